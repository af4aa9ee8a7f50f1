/*
 * Reference-counted packet buffers of the media library (plain C interface).
 * Every buffer is given up through the release operation of its own table:
 *     b->ops->release(b);
 */
#ifndef ZPLAYER_MBUF_H
#define ZPLAYER_MBUF_H

#include <stdint.h>

#include "zplayer_win.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mbuf mbuf;

/* Shared-data reference cell: adjust adds delta atomically, returns the new count. */
typedef struct mbuf_ref {
    int32_t count;
    int32_t (*adjust)(struct mbuf_ref* ref, int32_t delta);
} mbuf_ref;

typedef struct mbuf_ops {
    mbuf* (*clone)(mbuf* b); /* a new header sharing the data, or null */
    void (*release)(mbuf* b);
} mbuf_ops;

struct mbuf {
    mbuf* next; /* list links; a lone buffer points to itself */
    mbuf* prev;
    mbuf_ref* ref;
    const mbuf_ops* ops;
    uint8_t* data;
    uint8_t* base;
    int64_t pts; /* user field, not set by the allocators */
    int32_t length;
    uint32_t user; /* user word, not set by the allocators */
};

/* Pool registry: index 1..63, or -1 when full. */
ZPLAYER_API int mbuf_hget(int size, unsigned max_count, int shared);
ZPLAYER_API void mbuf_reap(int index);

ZPLAYER_API mbuf* do_mbuf_alloc_1(int index);
ZPLAYER_API mbuf* do_mbuf_alloc_2(int length, const char* tag, int line);
ZPLAYER_API mbuf* do_mbuf_alloc_3(int length);
ZPLAYER_API mbuf* do_mbuf_alloc_4(void* data, int length);
ZPLAYER_API mbuf* do_mbuf_alloc_5(void* data, int length);
/* Turns a caller block of size bytes into a buffer (header at its start);
 * null when the block cannot hold the header. */
ZPLAYER_API mbuf* mbuf_alloc_6(void* block, int size);

#ifdef __cplusplus
}
#endif

#endif
