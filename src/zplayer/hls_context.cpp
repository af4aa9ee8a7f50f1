// The HLS context: handle model, options and the exported hls_* operations.
#include "hls_context.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

namespace zplayer {

namespace {

std::atomic<hls_sleep_fn> g_sleepHook{nullptr};

// FFmpeg reads a return of 1 as an order to abort, so with this callback installed by hls_free no
// blocking I/O can hold up the closing of the input.
int interruptNever(void*) { return 1; }

// Runs as the content destructor given to hls_handle_new. The audio and video slots each carry a
// hold from hls_handle_ref, apart from the entry in streams, so both are given back even when they
// name the same stream, as in a clip without audio. The network deinit pairs with the init in
// hls_open.
void hls_free(void* content) {
    auto* c = static_cast<hls_context*>(content);
    // The format context's callbacks point at the handle cell, which may go
    // with the streams released below.
    if (c->fmt) c->fmt->interrupt_callback = AVIOInterruptCB{interruptNever, nullptr};
    hls_handle* audio = c->audio.exchange(nullptr);
    hls_handle* video = c->video.exchange(nullptr);
    if (audio) hls_handle_unref(audio);
    if (video) hls_handle_unref(video);
    for (hls_handle* s : c->streams) hls_handle_release(s);
    c->streams.clear();
    if (c->bsf) av_bsf_free(&c->bsf);
    if (c->fmt) avformat_close_input(&c->fmt);
    avformat_network_deinit();
    hls_event_callback_t cb;
    void* user;
    {
        // The exclusive side waits out a delivery still running in hls_emit. Callback and user are
        // copied so that the call below runs unlocked, and the lock, a member of c, is released
        // before the delete. After hls_close cb is null.
        std::unique_lock<std::shared_mutex> lk(c->event_lock);
        cb = c->events_on ? c->callback : nullptr;
        user = c->user;
    }
    if (cb) cb(user, HLS_EVENT_FREED, nullptr);
    delete c;
    HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s hls_free \n");
}

}  // namespace

void hls_set_sleep_hook(hls_sleep_fn fn) { g_sleepHook.store(fn); }

void hls_sleep(int ms) {
    if (hls_sleep_fn fn = g_sleepHook.load()) fn(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The flag is tested before blocking, which also filters spurious wakeups, and cleared under
// wake_lock on the way out, so several hls_wake calls between two waits shorten just one. The hook
// does not replace the wait, which still takes place.
void hls_wait(hls_context* c, int ms) {
    if (hls_sleep_fn fn = g_sleepHook.load()) fn(ms);
    std::unique_lock<std::mutex> lk(c->wake_lock);
    c->wake_signal.wait_for(lk, std::chrono::milliseconds(ms), [c] { return c->wake_pending; });
    c->wake_pending = false;
}

void hls_wake(hls_context* c) {
    {
        std::lock_guard<std::mutex> lk(c->wake_lock);
        c->wake_pending = true;
    }
    c->wake_signal.notify_all();
}

int64_t hls_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void mbuf_list_release(mbuf* head) {
    while (mbuf* b = mbuf_list_pop(head)) b->ops->release(b);
}

void hls_emit(hls_context* c, int event, void* payload) {
    std::shared_lock<std::shared_mutex> lk(c->event_lock);
    if (c->events_on && c->callback) c->callback(c->user, event, payload);
}

// Copies pos under the spin lock and reports after unlocking, so the callback may call
// hls_pos_get, which takes the same lock. The payload is a local copy, good only until the
// callback returns.
void hls_emit_buffering(hls_context* c) {
    c->lock.lock();
    hls_buffering_t snapshot = c->pos;
    c->lock.unlock();
    hls_emit(c, HLS_EVENT_BUFFERING, &snapshot);
}

}  // namespace zplayer

using namespace zplayer;

extern "C" {

// Only allocates and records; nothing is opened until hls_setting starts the fetch thread. A URL
// of 4095 characters still fits with its terminator, 4096 is refused with EINVAL. The first
// buffering event is sent from in here, before the caller has the handle.
ZPLAYER_API hls_handle* hls_open(const char* url, hls_event_callback_t callback, void* user, int64_t seek_pos,
                                 int accurate_seek, const char* report_sid, const char* referer, const char* headers) {
    if (!callback || !url || std::strlen(url) >= static_cast<size_t>(kHlsUrlSize)) {
        errno = EINVAL;
        return nullptr;
    }
    HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s hls hls_open test  %s \n", url);
    avformat_network_init();
    auto* c = new (std::nothrow) hls_context;
    if (!c) {
        avformat_network_deinit();
        errno = ENOMEM;
        return nullptr;
    }
    c->fmt = avformat_alloc_context();
    if (!c->fmt) {
        delete c;
        avformat_network_deinit();
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(c->url, url, std::strlen(url) + 1);
    c->callback = callback;
    c->user = user;
    c->pos.buffering = 1;
    c->pos.den = -1;
    c->init_seek = seek_pos;
    c->accurate = accurate_seek;
    c->report_sid = report_sid ? report_sid : "";
    c->referer = referer ? referer : "";
    c->headers = headers ? headers : "";
    hls_handle* h = hls_handle_new(c, hls_free);
    if (!h) {
        avformat_free_context(c->fmt);
        delete c;
        avformat_network_deinit();
        errno = ENOMEM;
        return nullptr;
    }
    c->self = h;
    hls_emit_buffering(c);
    return h;
}

// Works once per context, as setting_done is latched before anything else, and returns 1 only when
// the fetch thread was started. The options are stored before that thread exists, so it needs no
// lock to read them; pos is locked because hls_pos_get and event snapshots read it too.
ZPLAYER_API int hls_setting(hls_handle* h, int fast_open, int buffering_first, int buffer_max, int max_io_buffer,
                            const char* cache_path, int64_t max_read_ahead, int64_t max_cache_filesize,
                            int open_timeout, int discontinuity, int use_ipv4, int shared_stream_index,
                            int shared_master, void* shared_source, int select_video_stream) {
    if (!h) return 0;
    HlsUse<hls_context> c(h);
    if (!c || c->setting_done) return 0;
    c->setting_done = true;
    HLOG(ZPLAYER_LOG_LEVEL_INFO,
         "%s hls_setting fastopen=%d,buffering_first=%d,buffer_max=%d max_io_buffer = %d select_video_stream = %d \n",
         fast_open, buffering_first, buffer_max, max_io_buffer, select_video_stream);
    c->fast_open = fast_open;
    c->buffering_first = buffering_first;
    c->buffer_max = shared_source ? buffering_first : buffer_max;
    c->max_io_buffer = max_io_buffer;
    c->cache_path = cache_path ? cache_path : "";
    c->max_read_ahead = max_read_ahead != 0 ? max_read_ahead : 30000;
    c->max_cache_filesize = max_cache_filesize;
    c->open_timeout = open_timeout;
    c->discontinuity = discontinuity;
    c->use_ipv4 = use_ipv4;
    c->shared_index = shared_stream_index;
    c->shared_master = shared_master;
    c->shared = shared_source;
    c->select_video = select_video_stream;
    if (select_video_stream > 0) {
        c->fast_open = 0;
        HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s ignore fast_open option,because the selected video stream \n");
    }
    c->lock.lock();
    c->pos.latch[1] = buffering_first;
    c->lock.unlock();
    HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s init set buffering time %d\n", buffering_first);
    // The thread's own hold and use, given back when it ends.
    hls_handle_ref(h);
    if (!hls_handle_use(h)) {
        hls_handle_unref(h);
        return 0;
    }
    try {
        c->thread = std::thread(hls_fetch_loop, h);
    } catch (...) {
        hls_handle_drop(h);
        hls_handle_unref(h);
        return 0;
    }
    c->thread_started = true;
    return 1;
}

ZPLAYER_API void hls_set_decrypt_key(hls_handle* h, const char* key, int key_type) {
    if (!h) return;
    HlsUse<hls_context> c(h);
    if (!c || c->opened.load()) return;
    c->key = key ? key : "";
    c->key_type = key_type;
    if (!c->key.empty() && !c->key_io.setKey(c->key.c_str()))
        HLOG(ZPLAYER_LOG_LEVEL_ERROR, "%s decryption key of type %d is not 16 bytes, not used \n", key_type);
}

ZPLAYER_API void hls_set_zpacket_callback(hls_handle* h, int enable) {
    if (!h) return;
    HlsUse<hls_context> c(h);
    if (c) c->packet_hook = enable ? 1 : 0;
}

// A pending seek's target is reported in place of the old position: with num 5000 and a seek to
// 60000 waiting, position is 60000. Duration is -1 until known and 0 after a failed open. Either
// pointer may be null.
ZPLAYER_API int hls_pos_get(hls_handle* h, int64_t* position, int64_t* duration) {
    if (!h) return -1;
    HlsUse<hls_context> c(h);
    if (!c) return -1;
    c->lock.lock();
    int64_t pending = c->seek_pos.load();
    if (position) *position = pending != -1 ? pending : c->pos.num;
    if (duration) *duration = c->pos.den;
    c->lock.unlock();
    return 0;
}

// Records the target and wakes the fetch thread, which seeks in doSeek; a return of 0 means
// accepted, not done. Targets are refused while the duration is unknown. One equal to the duration
// moves back a second, 60000 to 59000.
ZPLAYER_API int hls_seek(hls_handle* h, int64_t position, int accurate) {
    if (!h) return -1;
    HlsUse<hls_context> c(h);
    if (!c || position < 0) return -1;
    c->lock.lock();
    const int64_t duration = c->pos.den;
    if (duration <= 0 || position > duration) {
        c->lock.unlock();
        return -1;
    }
    if (position == duration) {
        HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s hls_seek pos (%lld) >= total duration(%lld),fix it \n",
             static_cast<long long>(position), static_cast<long long>(duration));
        // A clip under a second would give a negative target, which reads
        // as "no seek" while the seek flags stay set.
        position = duration > 1000 ? duration - 1000 : 0;
    }
    if (c->pos.num == c->pos.den) {
        c->end_reached = 0;
        HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s seekto current pos.num == pos.den \n");
    }
    HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s seek in net pos = %lld \n", static_cast<long long>(position));
    c->seek_pos = position;
    c->first_buffering = 1;
    c->accurate = accurate;
    // While this is set hls_interrupt returns 1, which breaks off a read blocked in FFmpeg so that
    // the thread reaches the seek.
    c->seek_in_progress = 1;
    c->landing_time = -1;
    c->lock.unlock();
    hls_wake(c.get());
    return 0;
}

// readLoop resets seek_pos only after doSeek returns, so the answer stays 1 during the seek
// itself, not just while it waits.
ZPLAYER_API int hls_seek_wait(hls_handle* h) {
    if (!h) return 0;
    HlsUse<hls_context> c(h);
    return c && c->seek_pos.load() != -1 ? 1 : 0;
}

ZPLAYER_API void hls_seek_complete(hls_handle* h) {
    if (!h) return;
    HlsUse<hls_context> c(h);
    if (c) c->accurate = 0;
}

ZPLAYER_API int hls_resume_cache(hls_handle* h) {
    if (!h) return -1;
    HlsUse<hls_context> c(h);
    if (!c) return -1;
    c->abort_state = 0;
    hls_wake(c.get());
    return 0;
}

ZPLAYER_API void hls_abort(hls_handle* h) {
    if (!h) return;
    HlsUse<hls_context> c(h);
    if (c) {
        c->abort_state = 1;
        hls_wake(c.get());
    }
}

// The order matters: abort and wake come first so the thread starts to leave, then events go off,
// then the join. Taking event_lock exclusively waits for a running callback, and the thread's last
// events then reach nobody, so what user points at is no longer needed once this returns.
ZPLAYER_API void hls_close(hls_handle* h) {
    if (!h) return;
    {
        HlsUse<hls_context> c(h);
        if (c) {
            c->abort_state = 1;
            hls_wake(c.get());
            {
                std::unique_lock<std::shared_mutex> lk(c->event_lock);
                c->events_on = false;
                c->user = nullptr;
            }
            if (c->thread_started) {
                const int tid = static_cast<int>(syscall(SYS_gettid));
                HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s hls_close wait object tid %d start \n", tid);
                if (c->thread.joinable()) {
                    // A thread cannot join itself, so a close made on the fetch thread detaches
                    // it; the thread's own hold keeps the cell until its loop ends.
                    if (c->thread.get_id() == std::this_thread::get_id())
                        c->thread.detach();
                    else
                        c->thread.join();
                }
                HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s hls_close wait object tid %d end \n", tid);
                c->thread_started = false;
            }
        }
    }
    // Given back even when the content is already gone, so the cell never leaks.
    hls_handle_release(h);
}

}  // extern "C"
