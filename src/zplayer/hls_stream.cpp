// Per-stream packet lists of the HLS context, the reads that feed the player,
// the buffered-time accounting and the buffering state.
#include <new>

#include "hls_context.h"

namespace zplayer {

namespace {

// Times are compared as unsigned values, so -1 is larger than any other.
inline bool ugt(int64_t a, int64_t b) { return static_cast<uint64_t>(a) > static_cast<uint64_t>(b); }
// With -1 for an absent stream the other value wins: umin(-1, 3000) is 3000.
inline int64_t umin(int64_t a, int64_t b) { return ugt(a, b) ? b : a; }
// umax(-1, 3000) is -1, so updateLatch uses it only once both values are known.
inline int64_t umax(int64_t a, int64_t b) { return ugt(a, b) ? a : b; }

// A buffered value that takes part in comparisons: -1 means not there, and
// the no-audio marker is not a real amount either.
inline bool known(int64_t v) { return v != -1 && v != kHlsNoAudio; }

int64_t pktPts(mbuf* b) { return hls_record(b)->packet.pts; }

// Span of a non-empty list.
int64_t listSpan(hls_stream* s, bool negativeAs5000) {
    // Newest minus oldest timestamp, so a list of one packet spans 0.
    int64_t span = pktPts(s->packets.prev) - pktPts(s->packets.next);
    // Timestamps that jump back, say from 9000 to 2000, give 5000 or 7000 depending on the flag.
    if (span < 0) return negativeAs5000 ? 5000 : -span;
    return span;
}

// latch[0] from the audio and video buffered values (context lock held).
void updateLatch(hls_context* c) {
    // Normally the smaller amount counts. Beyond a gap of 15000 the larger does: audio 1000 and
    // video 20000 give 20000, so one starved stream does not hold the level down.
    c->pos.latch[0] = umin(c->audio_buffered, c->video_buffered);
    if (known(c->audio_buffered) && known(c->video_buffered)) {
        int64_t d = c->audio_buffered - c->video_buffered;
        if (d > 15000 || d < -15000) c->pos.latch[0] = umax(c->audio_buffered, c->video_buffered);
    }
}

// Starts buffering (context lock held).
void startBuffering(hls_context* c, const char* line) {
    // latch[1] is the level hls_stream_queue must reach to end buffering. The first time it is
    // buffering_first, afterwards buffer_max.
    c->pos.buffering = 1;
    if (c->first_buffering) {
        c->pos.latch[1] = c->buffering_first;
        c->first_buffering = 0;
    } else {
        c->pos.latch[1] = c->buffer_max;
    }
    HLOG(ZPLAYER_LOG_LEVEL_INFO, line, static_cast<int>(c->pos.latch[1]));
}

// Runs from the last hls_handle_drop of the stream's cell and gives back the context holder taken
// in hls_stream_create.
void streamFree(void* content) {
    auto* s = static_cast<hls_stream*>(content);
    HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s stream_free \n");
    mbuf_list_release(&s->packets);
    if (s->ctx_handle) hls_handle_unref(s->ctx_handle);
    delete s;
}

// Moves at most one packet to out and returns 1, 0 when none is there yet, or -1 at the end. The
// stream lock is taken before the context lock, as in readAudio and hls_stream_queue; mixing the
// order could deadlock. Events wait in flags until both locks are released.
int readVideo(hls_context* c, hls_stream* s, mbuf* out) {
    bool send4 = false, send5 = false;
    int result = 0;
    // True when the context's audio handle is this very stream; this read then drives position and
    // buffering.
    const bool master = c->audio.load() == s->handle;
    s->lock.lock();
    mbuf* b = mbuf_list_pop(&s->packets);
    c->lock.lock();
    const bool seekPending = c->seek_pos.load() != -1;
    if (b) {
        result = 1;
        const int64_t pts = pktPts(b);
        mbuf_list_append(out, b);
        if ((master || c->audio_end) && !seekPending) {
            // Video moves the position only forward. The cap keeps it below den, which marks the
            // end: den 60000 and pts 60010 give 59999.
            if (c->pos.num <= pts) c->pos.num = pts < 0 ? 0 : pts;
            if (c->pos.den > 0 && c->pos.num >= c->pos.den) c->pos.num = c->pos.den - 1;
        }
    }
    const bool empty = mbuf_list_empty(&s->packets);
    if (empty) {
        s->buffered = 0;
        // The read that takes the last packet still returns 1; the next one returns -1.
        if (!b && c->end_reached) result = -1;
    } else {
        s->buffered = listSpan(s, false);
    }
    if (c->video_buffered != -1) {
        c->video_buffered = s->buffered;
        updateLatch(c);
    }
    if (master) {
        if (c->end_reached && empty) {
            // Once num equals den, further reads at the end do not emit again.
            if (c->pos.num != c->pos.den) {
                c->pos.num = c->pos.den;
                send4 = true;
            }
        } else if (c->pos.latch[0] == 0 && !c->end_reached) {
            startBuffering(c, "%s video set buffering time %d\n");
            send4 = true;
        }
    }
    // The data ended more than 5000 short of the duration, as with den 60000 and num 50000. A
    // master stream has just set num to den, so this does not fire for it.
    if (c->end_reached && empty && c->audio_end && c->pos.den > 0 && c->pos.den - c->pos.num > 5000) {
        HLOG(ZPLAYER_LOG_LEVEL_WARN, "%s stream_read_video return error \n");
        send5 = true;
    }
    if (result == -1 && !c->video_end_logged) {
        c->video_end_logged = 1;
        HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s video end \n");
    }
    c->lock.unlock();
    s->lock.unlock();
    if (send4) hls_emit_buffering(c);
    if (send5) hls_emit(c, HLS_EVENT_CANNOT_CONTINUE, nullptr);
    return result;
}

int readAudio(hls_context* c, hls_stream* s, int budget, mbuf* out) {
    bool send4 = false, send5 = false;
    int result = 0;
    s->lock.lock();
    // Without budget nothing is moved, but the accounting below still runs.
    mbuf* b = budget > 0 ? mbuf_list_pop(&s->packets) : nullptr;
    c->lock.lock();
    if (b) {
        // A moved packet always reads as a positive result.
        result = hls_record(b)->packet.length > 0 ? hls_record(b)->packet.length : 1;
        const int64_t pts = pktPts(b);
        mbuf_list_append(out, b);
        // While a seek is pending, packets from the old place must not overwrite the position.
        // Otherwise audio sets it directly, backwards too, unlike video.
        if (c->seek_pos.load() == -1) {
            c->pos.num = pts < 0 ? 0 : pts;
            if (c->pos.den > 0 && c->pos.num > c->pos.den - 1) c->pos.num = c->pos.den - 1;
        }
    }
    const bool empty = mbuf_list_empty(&s->packets);
    if (empty) {
        s->buffered = 0;
        if (!b && c->end_reached) result = -1;
    } else {
        s->buffered = listSpan(s, true);
    }
    c->audio_buffered = s->buffered;
    updateLatch(c);
    if (!(c->end_reached && empty)) {
        if (c->pos.latch[0] == 0 && !c->end_reached) {
            startBuffering(c, "%s audio set buffering time %d\n");
            send4 = true;
        }
    } else {
        // Audio may end before video, so the error also needs video_end_logged.
        if (c->pos.den > 0 && c->pos.den - c->pos.num > 5000 && c->video_end_logged) {
            HLOG(ZPLAYER_LOG_LEVEL_WARN, "%s stream_read_audio return error \n");
            send5 = true;
        }
        send4 = true;
    }
    if (result == -1) {
        if (!c->audio_end) {
            c->audio_end = 1;
            HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s audio end \n");
        }
    } else if (result > 0 && c->audio_end) {
        // Packets can arrive again after the end. audio_end must then fall, or readVideo would go
        // on moving the position beside the audio.
        c->audio_end = 0;
        HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s audio end flag reset \n");
    }
    c->lock.unlock();
    s->lock.unlock();
    if (send5) hls_emit(c, HLS_EVENT_CANNOT_CONTINUE, nullptr);
    if (send4) hls_emit_buffering(c);
    return result;
}

}  // namespace

hls_handle* hls_stream_create(hls_context* c, hls_handle* ctx_handle, AVStream* st) {
    auto* s = new (std::nothrow) hls_stream;
    if (!s) return nullptr;
    s->index = st->index;
    s->start_time = st->start_time;
    s->time_base = st->time_base;
    s->kind = st->codecpar->codec_type;
    s->codec_id = st->codecpar->codec_id;
    mbuf_list_init(&s->packets);
    s->handle = hls_handle_new(s, streamFree);
    if (!s->handle) {
        delete s;
        return nullptr;
    }
    // A holder keeps the context's cell allocated but not its content, so streams do not keep a
    // closed context alive. It is taken after the last step that can fail, so the error path has
    // only s to delete.
    hls_handle_ref(ctx_handle);
    s->ctx_handle = ctx_handle;
    // No extra holder is taken for the list: it and the caller share the one from hls_handle_new.
    c->streams.insert(c->streams.begin(), s->handle);
    return s->handle;
}

void hls_stream_clear(hls_stream* s) {
    s->lock.lock();
    mbuf_list_release(&s->packets);
    s->buffered = 0;
    s->lock.unlock();
}

void hls_stream_queue(hls_context* c, hls_stream* s, mbuf* b) {
    bool send4 = false;
    // Read before the append, since a reader may take b away once the lock is released.
    const int64_t pts = pktPts(b);
    s->lock.lock();
    int64_t sb = 0;
    if (!mbuf_list_empty(&s->packets)) {
        const int64_t first = pktPts(s->packets.next);
        // Distance from the oldest packet: first 1000 and pts 4000 give 3000. A pts before the
        // first counts as 5000, and a packet for an empty list as 0.
        sb = pts < first ? 5000 : pts - first;
    }
    mbuf_list_append(&s->packets, b);
    c->lock.lock();
    if (s->kind == AVMEDIA_TYPE_AUDIO)
        c->audio_buffered = sb;
    else if (c->video_buffered != -1)
        c->video_buffered = sb;
    if (c->audio_buffered != -1 && c->video_buffered != -1) {
        int64_t d = c->audio_buffered - c->video_buffered;
        if (d < 15000 && d > -15000) sb = umin(c->audio_buffered, c->video_buffered);
    }
    s->buffered = sb;
    // Queueing only raises latch[0]; reads recompute it. Being unsigned, a latch[0] of -1 is never
    // exceeded.
    if (ugt(sb, c->pos.latch[0])) {
        c->pos.latch[0] = sb;
        // Reaching the target is enough: with latch[1] at 2000, an sb of 2000 ends buffering.
        if (c->pos.buffering == 1 && !ugt(c->pos.latch[1], sb)) c->pos.buffering = 0;
        send4 = true;
    }
    c->lock.unlock();
    s->lock.unlock();
    if (send4) hls_emit_buffering(c);
}

int stream_read(hls_handle* stream, int budget, mbuf* out) {
    if (!stream || !out) return -1;
    HlsUse<hls_stream> s(stream);
    if (!s) return -1;
    HlsUse<hls_context> c(s->ctx_handle);
    if (!c) return -1;
    int result = 0;
    // Copied and unlocked first, because the read functions take the stream lock before this one.
    c->lock.lock();
    const int buffering = c->pos.buffering;
    const int64_t audioBuffered = c->audio_buffered;
    c->lock.unlock();
    if (s->kind == AVMEDIA_TYPE_AUDIO) {
        // Audio is held back while buffering. Video is too, unless audio_buffered is 0, when its
        // packets may still flow.
        if (buffering == 0) result = readAudio(c.get(), s.get(), budget, out);
    } else if (!(buffering == 1 && audioBuffered != 0)) {
        result = readVideo(c.get(), s.get(), out);
    }
    // With a seek pending the end is not final, so the caller is told to try again.
    if (result == -1 && c->seek_pos.load() != -1) result = 0;
    return result;
}

}  // namespace zplayer

using namespace zplayer;

extern "C" {

ZPLAYER_API int hls_stream_read(hls_handle* stream, int budget, mbuf* out_list) {
    return stream_read(stream, budget, out_list);
}

// A holder keeps the cell, not the packets: once the stream is closed, reads return -1.
ZPLAYER_API void hls_stream_hold(hls_handle* stream) {
    if (stream) hls_handle_ref(stream);
}

ZPLAYER_API void hls_stream_release(hls_handle* stream) {
    if (stream) hls_handle_unref(stream);
}

ZPLAYER_API int hls_has_stream(hls_handle* stream) {
    if (!stream) return 0;
    HlsUse<hls_stream> s(stream);
    if (!s) return 0;
    s->lock.lock();
    const bool any = !mbuf_list_empty(&s->packets);
    s->lock.unlock();
    return any ? 1 : 0;
}

ZPLAYER_API int64_t hls_cache_duration(hls_handle* h) {
    if (!h) return -1;
    HlsUse<hls_context> c(h);
    if (!c) return -1;
    c->lock.lock();
    // Takes the larger of the two amounts, with an absent stream counting as 0.
    int64_t v = c->audio_buffered == -1 ? 0 : c->audio_buffered;
    if (c->video_buffered != -1 && c->video_buffered > v) v = c->video_buffered;
    if (c->end_reached && c->pos.den > 0) {
        // Near the end the remaining time is reported instead: v 9600, num 50000 and den 60000
        // make 60100, so v becomes 10000. The wide type keeps the sum from overflowing.
        const __int128 reach = static_cast<__int128>(v) + c->pos.num + 500;
        if (reach > c->pos.den) v = c->pos.den - c->pos.num;
    }
    c->lock.unlock();
    return v;
}

ZPLAYER_API int hls_stop_cache(hls_handle* h, int64_t* position, int force) {
    if (!h) return -1;
    HlsUse<hls_context> c(h);
    if (!c) return -1;
    hls_handle* video = c->video.load();
    hls_handle* target = video ? video : c->audio.load();
    if (!target) {
        HLOG(ZPLAYER_LOG_LEVEL_WARN, "%s hls_stop_cache ret as stream not opened \n");
        return -1;
    }
    int64_t best = -1;
    {
        HlsUse<hls_stream> s(target);
        if (s) {
            s->lock.lock();
            // Walks back from the newest packet to the latest key packet; without video the newest
            // audio packet will do.
            for (mbuf* b = s->packets.prev; b != &s->packets; b = b->prev) {
                if (!video || hls_record(b)->packet.key) {
                    best = pktPts(b);
                    break;
                }
            }
            s->lock.unlock();
        }
    }
    HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s stop cache find video best pos = %lld \n", static_cast<long long>(best));
    // Written on failure too, so the caller may get -1 here, also with force and a result of 0.
    if (position) *position = best;
    if (best != -1 || force) {
        c->abort_state = 2;
        return 0;
    }
    HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s stop cache not find a pos \n");
    return -1;
}

}  // extern "C"
