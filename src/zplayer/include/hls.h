/*
 * HLS/VOD fetching context of the media library (plain C interface).
 *
 * A context opens one URL (HLS playlist, MP4, FLV, MPEG-TS or a local file),
 * downloads ahead on a fetch thread of its own, keeps the demuxed packets per
 * stream, serves them to a consumer and reports what happens through one
 * event callback. Every 64-bit argument travels whole.
 */
#ifndef ZPLAYER_HLS_H
#define ZPLAYER_HLS_H

#include <stdint.h>

#include "mbuf.h"
#include "zplayer_win.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shared-ownership cell behind every handle (contexts and streams).
 * refs: holders of the cell; uses: active users of the content plus one for
 * the owner; closed: set once by the owner's release; destroy runs with the
 * content when the last use is dropped. */
typedef struct hls_handle {
    int32_t refs;
    int32_t uses;
    int32_t closed;
    void* content;
    void (*destroy)(void* content);
} hls_handle;

/* Events of the callback; payloads as noted. */
enum {
    HLS_EVENT_STREAM_ADDED = 1,    /* hls_stream_info_t* */
    HLS_EVENT_SEEK_DONE = 2,       /* int64_t*: position ms, -1 when the seek failed */
    HLS_EVENT_FREED = 3,           /* none */
    HLS_EVENT_BUFFERING = 4,       /* hls_buffering_t* (valid during the call) */
    HLS_EVENT_CANNOT_CONTINUE = 5, /* none */
    HLS_EVENT_ANALYSE_FAILED = 6,  /* int32_t*: error code */
    HLS_EVENT_OPENED = 7,          /* AVFormatContext* */
    HLS_EVENT_ROTATION = 8,        /* int32_t*: degrees */
    HLS_EVENT_SEEK_FLUSHED = 9,    /* none */
    HLS_EVENT_TOO_LARGE = 10,      /* none */
    HLS_EVENT_DOWNLOADED = 11,     /* none */
    HLS_EVENT_NO_AUDIO = 12,       /* none */
    HLS_EVENT_OPEN_FAILED = 13,    /* int32_t*: error code */
    HLS_EVENT_MEDIA_INFO = 14,     /* hls_media_info_t* */
    HLS_EVENT_PACKET_READ = 15,    /* MediaPacket* */
    HLS_EVENT_ACCURATE_SEEK = 16,  /* hls_accurate_seek_t* */
    HLS_EVENT_PACKET_HOOK = 17     /* AVPacket*: the callee may replace its data */
};

/* (user value, event, payload); runs on the fetch thread, on the caller of
 * hls_open (event 4 once) and on consumer threads during reads (4 and 5). */
typedef void (*hls_event_callback_t)(void* user, int event, void* payload);

/* Buffering record (event 4). */
typedef struct hls_buffering_t {
    int32_t buffering; /* 1 while the consumer must wait */
    int32_t unused;
    int64_t latch[2]; /* buffered ms, buffering target ms */
    int64_t num;      /* play position ms */
    int64_t den;      /* duration ms, -1 unknown */
} hls_buffering_t;

/* Stream record (event 1). */
typedef struct hls_stream_info_t {
    hls_handle* stream;
    int32_t a0v1; /* 0 audio, 1 video */
    int64_t zero;
    float frame_rate;
    int32_t codec_id;
    int32_t channels;
    int32_t sample_rate;
    int32_t bits_per_sample;
    int32_t unused1;
    int32_t sample_format;
    int32_t unused2;
    int64_t channel_layout;
} hls_stream_info_t;

/* Media information (event 14); same layout as zplayer_media_info_t. */
typedef struct hls_media_info_t {
    int32_t width;
    int32_t height;
    int32_t fps;
    const char* video_codec;
    const char* pixel_format;
    const char* audio_codec;
    int32_t channels;
    int32_t sample_rate;
    int32_t video_rate;
    int32_t audio_rate;
} hls_media_info_t;

/* Accurate-seek progress (event 16): state 1 started, 2 a video packet
 * before the target (packet set), 3 the target was reached (packet set). */
typedef struct hls_accurate_seek_t {
    int32_t state;
    const void* packet; /* MediaPacket* */
} hls_accurate_seek_t;

/* Null when the callback or URL is null or the URL has 4096 characters or
 * more (errno EINVAL), or memory is short (errno ENOMEM). The texts are copied. */
ZPLAYER_API hls_handle* hls_open(const char* url, hls_event_callback_t callback, void* user, int64_t seek_pos,
                                 int accurate_seek, const char* report_sid, const char* referer, const char* headers);

/* Stores the options and starts the fetch thread; non-zero when it started.
 * Called once per handle, after the key and hook settings. */
ZPLAYER_API int hls_setting(hls_handle* h, int fast_open, int buffering_first, int buffer_max, int max_io_buffer,
                            const char* cache_path, int64_t max_read_ahead, int64_t max_cache_filesize,
                            int open_timeout, int discontinuity, int use_ipv4, int shared_stream_index,
                            int shared_master, void* shared_source, int select_video_stream);

/* Key of an encrypted input (AES-128 HLS): 32 hex digits or 16 bytes of text.
 * Used when the fetch thread opens the input. Never logged. */
ZPLAYER_API void hls_set_decrypt_key(hls_handle* h, const char* key, int key_type);
ZPLAYER_API void hls_set_zpacket_callback(hls_handle* h, int enable);

/* 0 with position and duration in ms (duration -1 unknown); -1 on failure. */
ZPLAYER_API int hls_pos_get(hls_handle* h, int64_t* position, int64_t* duration);
ZPLAYER_API int64_t hls_cache_duration(hls_handle* h);
/* 0 when queued; -1 for a negative position, an unknown or zero duration or
 * a position beyond the duration. */
ZPLAYER_API int hls_seek(hls_handle* h, int64_t position, int accurate);
ZPLAYER_API int hls_seek_wait(hls_handle* h);
ZPLAYER_API void hls_seek_complete(hls_handle* h);
ZPLAYER_API int hls_stop_cache(hls_handle* h, int64_t* position, int force);
ZPLAYER_API int hls_resume_cache(hls_handle* h);
/* 1 when the stream (from event 1) has queued packets. */
ZPLAYER_API int hls_has_stream(hls_handle* stream);
ZPLAYER_API void hls_abort(hls_handle* h);
/* Ends the fetch thread, silences the callback and releases the handle. */
ZPLAYER_API void hls_close(hls_handle* h);

/* Reads a stream of event 1: moves queued packet buffers (each holding a
 * packet record whose MediaPacket describes it) to the end of out_list, a
 * list head whose links point to itself when empty. 1 video packet moved,
 * the byte length of a moved audio packet, 0 nothing now, -1 end of stream. */
ZPLAYER_API int hls_stream_read(hls_handle* stream, int budget, mbuf* out_list);
/* A consumer's own hold on a stream handle, and its release. */
ZPLAYER_API void hls_stream_hold(hls_handle* stream);
ZPLAYER_API void hls_stream_release(hls_handle* stream);

/* The HLS/VOD/file player: url, a kept value, the initial seek position
 * (ms), two unused values, the accurate-seek flag. The player, or null. */
ZPLAYER_API void* hls_player_create(const char* url, int keep, int64_t seek_pos, int unused1, int unused2,
                                    int accurate);
/* Creates and registers an HLS/VOD/file player; its handle, or 0. It plays
 * after VX_CLOUD_Zplayer_Play_Live like any player. */
ZPLAYER_API intptr_t VX_CLOUD_Zplayer_OpenHls(const char* url, int keep, int64_t seek_pos, int unused1, int unused2,
                                              int accurate, const char* session_id);

#ifdef __cplusplus
}
#endif

#endif
