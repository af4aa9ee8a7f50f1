// Internal side of the packet buffers: the packet table that the HLS context
// lays over a shared buffer holding a packet record.
#pragma once

#include "comn/media_packet.h"
#include "mbuf.h"

struct AVPacket;

namespace zplayer {

// Data area of a packet buffer (allocate it with do_mbuf_alloc_2 of
// sizeof(mbuf_packet_record)). Clones share it; the demuxer packet is freed
// with the last of them.
struct mbuf_packet_record {
    int32_t count;
    int32_t unused;
    MediaPacket packet;
    AVPacket* avpkt;
    const mbuf_ops* prev_ops;
};

extern const mbuf_ops mbuf_packet_ops;

// Sets the record's count to 1, keeps the buffer's table in the record and
// puts the packet table over the buffer. The buffer's data must hold a record.
void mbuf_install_packet_ops(mbuf* b, AVPacket* avpkt);

// Pool descriptor fields, for inspection.
struct mbuf_pool_info {
    bool registered;
    int size;
    unsigned max_count;
    int shared;
    int refs;
};
mbuf_pool_info mbuf_pool_query(int index);

// Blocks (buffer headers and shared data areas) allocated and not yet freed
// in this process; a balanced use brings it back to where it started.
long mbuf_blocks_in_use();

}  // namespace zplayer
