// Internal side of the HLS context: the context and stream records and the
// functions the fetch thread, the stream reads and the C API share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "comn/media_packet.h"
#include "decrypt_key_io.h"
#include "ffmpeg_build_ext.h"
#include "hls.h"
#include "hls_handle.h"
#include "mbuf_internal.h"
#include "zplayer_log.h"

#define HLS_TAG "[MediaPlayer]"
#define HLOG(level, fmt, ...) zplayer_log(level, fmt, HLS_TAG, ##__VA_ARGS__)

namespace zplayer {

constexpr int kHlsUrlSize = 4096;
constexpr int64_t kHlsNoAudio = INT64_MAX;

// The data area of a packet buffer.
using hls_packet_record = mbuf_packet_record;

inline hls_packet_record* hls_record(mbuf* b) { return reinterpret_cast<hls_packet_record*>(b->data); }

// Circular list of buffers behind a head whose links point to itself when empty.
inline void mbuf_list_init(mbuf* head) { head->next = head->prev = head; }
inline bool mbuf_list_empty(const mbuf* head) { return head->next == head; }
inline void mbuf_list_append(mbuf* head, mbuf* b) {
    b->prev = head->prev;
    b->next = head;
    head->prev->next = b;
    head->prev = b;
}
inline mbuf* mbuf_list_pop(mbuf* head) {
    if (mbuf_list_empty(head)) return nullptr;
    mbuf* b = head->next;
    head->next = b->next;
    b->next->prev = head;
    b->next = b->prev = b;
    return b;
}
// Releases every buffer of the list.
void mbuf_list_release(mbuf* head);

// Seam for the fetch thread's sleeps, so tests can count them.
using hls_sleep_fn = void (*)(int ms);
void hls_set_sleep_hook(hls_sleep_fn fn);
void hls_sleep(int ms);

struct hls_stream {
    HlsSpinLock lock;
    int index = -1;
    int32_t serial = 0;
    int64_t start_time = AV_NOPTS_VALUE;
    AVRational time_base{0, 1};
    AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec_id = AV_CODEC_ID_NONE;
    int64_t buffered = 0;  // ms
    mbuf packets{};        // list head
    hls_handle* handle = nullptr;
    hls_handle* ctx_handle = nullptr;  // counted back reference
    hls_stream_info_t info{};
};

struct hls_context {
    AVFormatContext* fmt = nullptr;
    hls_handle* self = nullptr;  // this context's handle (not a hold)
    hls_event_callback_t callback = nullptr;
    void* user = nullptr;
    // Events are delivered under the shared side; close takes the exclusive
    // side to turn them off, so none runs after hls_close returns.
    std::shared_mutex event_lock;
    bool events_on = true;
    HlsSpinLock lock;  // position, duration, seek and buffering fields
    hls_buffering_t pos{};

    char url[kHlsUrlSize] = {};

    // Streams (written by the fetch thread; the slots are read by consumers).
    std::vector<hls_handle*> streams;
    std::atomic<hls_handle*> audio{nullptr};
    std::atomic<hls_handle*> video{nullptr};

    // Seeking.
    std::atomic<int64_t> seek_pos{-1};
    int64_t last_seek_result = 0;
    int64_t end_reached = 0;
    int64_t file_start_time = AV_NOPTS_VALUE;
    int64_t audio_buffered = -1;
    int64_t video_buffered = -1;
    AVRational audio_tb{0, 1};
    AVBSFContext* bsf = nullptr;
    // Continuous time stamps across playlist discontinuities (fetch thread only).
    zplayer::TimestampContinuity ts_fix;
    bool shared_input_discont = false;  // the shared source's input declares discontinuities

    // Options of hls_open (copied: the caller may change or free its texts).
    std::string report_sid, referer, headers, cache_path;
    int64_t init_seek = 0;
    std::atomic<int> accurate{0};

    // State.
    std::atomic<int> abort_state{0};
    int first_buffering = 0;
    std::atomic<int> seek_in_progress{0};
    int audio_end = 0;
    int video_end_logged = 0;
    std::thread thread;
    bool thread_started = false;
    // Ends the fetch thread's waits early: a seek, an abort, a close or a
    // resumed cache is served at once instead of after the wait.
    std::mutex wake_lock;
    std::condition_variable wake_signal;
    bool wake_pending = false;
    bool setting_done = false;

    // Options of hls_setting.
    int fast_open = 0;
    int buffering_first = 0;
    int buffer_max = 0;
    int max_io_buffer = 0;
    int open_timeout = 0;
    int discontinuity = 0;
    int use_ipv4 = 0;
    int64_t max_read_ahead = 30000;
    int64_t max_cache_filesize = 0;

    // Open bookkeeping (fetch thread; the interrupt callback reads them).
    std::atomic<int> open_tries{0};
    std::atomic<int> opened{0};
    std::atomic<int64_t> open_start{0};
    std::atomic<int> open_timed_out{0};

    std::atomic<int64_t> landing_time{-1};
    int has_stream = 0;
    std::atomic<int> packet_hook{0};
    std::string key;
    int key_type = 0;
    void* shared = nullptr;
    int shared_index = -1;
    int shared_master = 0;
    int audio_index = -1;
    int video_index = -1;
    uint8_t read_once = 1;
    int select_video = -1;

    // Fetch-thread bookkeeping.
    hls_media_info_t media_info{};
    int ref_lost = 0;
    int read_errors = 0;
    bool read_since_seek = false;
    DecryptKeyIo key_io;
};

// The fetch thread's wait of up to ms (through the sleep hook's count), ended
// early by hls_wake; a wake that came while the thread was busy ends the next
// wait at once.
void hls_wait(hls_context* c, int ms);
void hls_wake(hls_context* c);

// Event delivery (nothing after hls_close turned events off).
void hls_emit(hls_context* c, int event, void* payload);
// Event 4 with a snapshot of the buffering record.
void hls_emit_buffering(hls_context* c);

// Fetch thread body (hls_fetch.cpp).
void hls_fetch_loop(hls_handle* h);
int hls_interrupt(void* opaque);

// Stream lists (hls_stream.cpp).
hls_handle* hls_stream_create(hls_context* c, hls_handle* ctx_handle, AVStream* st);
void hls_stream_queue(hls_context* c, hls_stream* s, mbuf* b);
// Empties a stream's list (fetch thread, after a seek).
void hls_stream_clear(hls_stream* s);
int stream_read(hls_handle* stream, int budget, mbuf* out);

int64_t hls_now_ms();

}  // namespace zplayer
