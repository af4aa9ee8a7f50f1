/*
 * Plays a recorded stream on two threads: one feeds video packets to the decoder, the other turns
 * audio packets into PCM chunks and writes them to the mixer source, setting the A/V clock as it
 * goes. The source opened by playAgent reports through onDemuxEvent and handleEvent, which store
 * streams, seek results and buffering state in a shared context and wake the threads. That context
 * lives in a counted cell, which its users borrow through HlsUse. closeSource ends a play in a
 * fixed order: threads, source, then the cell.
 */
#include "mediaplayer.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

#include "hls_context.h"
#include "player_manager.h"
#include "zplayer_log.h"

namespace zplayer {

namespace {

const char kTag[] = "[MediaPlayer]";
// As pause_until this means an open-ended pause, because clockMs() stays below it.
constexpr int64_t kForever = INT64_MAX;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs as the cell's free function. Both threads must be joined by then, since destroying a
// joinable std::thread terminates the process. The exchanges take each held stream out once.
void playerContextFree(void* content) {
    auto* pc = static_cast<hls_player_context*>(content);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s player_context_free \n", kTag);
    mbuf_list_release(&pc->pcm);
    if (hls_handle* s = pc->audio_stream.exchange(nullptr)) hls_stream_release(s);
    if (hls_handle* s = pc->video_stream.exchange(nullptr)) hls_stream_release(s);
    delete pc;
}

// Allocator pair handed to the packet hook.
zplayer_zpacket_t* zpacketAlloc(uint8_t* data, int32_t size, int32_t packetClass) {
    // With data given, the record only borrows it. With null data and a positive size, it
    // allocates a buffer with the padding FFmpeg readers need and marks it in reserved1.
    auto* p = new (std::nothrow) zplayer_zpacket_t{};
    if (!p) return nullptr;
    if (!data && size > 0) {
        data = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!data) {
            delete p;
            return nullptr;
        }
        p->reserved1 = 1;  // owns its data
    }
    p->data = data;
    p->size = size;
    p->packet_class = packetClass;
    return p;
}

// Frees the record alone. Data marked by reserved1 has to be freed separately before this, as
// packetHook does.
void zpacketFree(zplayer_zpacket_t** packet) {
    if (!packet || !*packet) return;
    delete *packet;
    *packet = nullptr;
}

const zplayer_zpacket_allocator_t kAllocator = {zpacketAlloc, zpacketFree};

}  // namespace

// The flags are set under the lock and stay up until a waiter takes them, so a wake that comes
// just before the wait is not lost.
void hls_player_context::wake() {
    {
        std::lock_guard<std::mutex> lk(wake_lock);
        wake_video = wake_audio = true;
    }
    wake_signal.notify_all();
}

// Returns after a wake or after ms, without telling which; the loopers check their state again
// either way. The caller's own flag alone is cleared, so one looper cannot use up the other's
// wake.
void hls_player_context::waitFor(bool& flag, int ms) {
    std::unique_lock<std::mutex> lk(wake_lock);
    wake_signal.wait_for(lk, std::chrono::milliseconds(ms), [&flag] { return flag; });
    flag = false;
}

// Pause ends and the clock after the end of audio are measured on the steady clock, so a change of
// the system time does not shift them.
int64_t mediaplayer::clockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

mediaplayer::mediaplayer(const char* url, int keep, int64_t seekPos, int unused1, int unused2, int accurate)
    : Zplayer(), m_keep(keep), m_seekPos(seekPos), m_unused1(unused1), m_unused2(unused2), m_accurate(accurate) {
    m_core = false;
    m_am = audioManagerOf(audio());
    if (!url) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s url is nil \n", kTag);
    } else {
        // Longer URLs do not fit; the platform keeps play URLs under 1024.
        std::strncpy(m_url, url, sizeof m_url - 1);
        // strncpy writes no terminator when the URL fills the space it is given.
        m_url[sizeof m_url - 1] = '\0';
    }
}

mediaplayer::~mediaplayer() {
    // The state goes to closed first, so pause refuses from here on. closeSource then joins the
    // threads while the members they use still exist.
    m_state.store(STATE_CLOSED);
    closeSource();
    std::fill(m_key.begin(), m_key.end(), '\0');
}

int mediaplayer::playAgent() {
    comn::AutoCritSec g(m_playLock);
    // closeSource sets m_stopped, so a play request that arrives after the close starts nothing
    // and still returns 0.
    if (m_stopped.load()) return 0;
    if (m_cell) return -899;
    auto* pc = new (std::nothrow) hls_player_context;
    if (!pc) return -1001;
    mbuf_list_init(&pc->pcm);
    pc->player = this;
    hls_handle* cell = hls_handle_new(pc, playerContextFree);
    if (!cell) {
        delete pc;
        return -1001;
    }
    void* user = nullptr;
    // The callback is put into the context before the threads and the source start, as events read
    // it from there.
    if (zplayer_msg_callback_t cb = msgCallback(&user)) {
        pc->callback = cb;
        pc->user = user;
    }
    m_cell = cell;
    // The threads idle until stream events arrive. With stream type 0 there is no video thread,
    // which is why closeSource tests joinable before each join.
    pc->audio_thread = std::thread(&mediaplayer::audioLooper, this, cell);
    if (m_streamType.load() != 0) pc->video_thread = std::thread(&mediaplayer::videoLooper, this, cell);

    // The local strings keep the c_str pointers valid for the whole hls_open call. A closed player
    // passes null for all three.
    const bool closed = m_state.load() == STATE_CLOSED;
    const std::string sid = closed ? std::string() : sessionId();
    const std::string ref = closed ? std::string() : referer();
    const std::string hdr = closed ? std::string() : headers();
    m_hls = hls_open(m_url, onDemuxEvent, cell, m_seekPos, m_accurate, closed ? nullptr : sid.c_str(),
                     ref.empty() ? nullptr : ref.c_str(), hdr.empty() ? nullptr : hdr.c_str());
    if (!m_hls) {
        // closeSource takes m_playLock itself and joins threads whose callbacks may want it, so
        // the lock is given up first.
        g.release();
        closeSource();
        return -1000;
    }
    if (!m_key.empty()) hls_set_decrypt_key(m_hls, m_key.c_str(), m_keyType);
    if (m_packetCb) hls_set_zpacket_callback(m_hls, 1);
    zplayer_play_setting_t s = m_settings.snapshot();
    std::string cachePath;
    int32_t limits[4];
    {
        // Path and limits are copied under one lock so that they belong together. Without a path,
        // both limits go to the source as 0.
        std::lock_guard<std::mutex> lk(m_textLock);
        cachePath = m_cachePath;
        std::memcpy(limits, m_cacheLimits, sizeof limits);
    }
    hls_setting(m_hls, s.huikan_skip_detect_fullstreaminfo, s.huikan_buffering_first, s.huikan_buffering_max_time,
                s.max_io_buffer, cachePath.empty() ? nullptr : cachePath.c_str(), cachePath.empty() ? 0 : limits[0],
                cachePath.empty() ? 0 : limits[1], s.huikan_reopen_time, s.huikan_use_hls_discontinuity, s.use_ipv4,
                m_sharedStreamId, m_sharedMaster, m_sharedSource, m_selectedVideoStream.load());
    return 0;
}

// The callback is kept in three places: the player, the video side and a running context.
// playAgent copies it only at the start, so a change during play has to reach the context as well.
int mediaplayer::setMsgCallback(zplayer_msg_callback_t cb, void* user) {
    {
        std::lock_guard<std::mutex> lk(m_cbLock);
        m_msgCb = cb;
        m_msgUser = user;
    }
    m_video->setMsgCallback(cb, user, handle());
    comn::AutoCritSec g(m_playLock);
    if (m_cell) {
        if (HlsUse<hls_player_context> pc{m_cell}) {
            pc->callback = cb;
            pc->user = user;
        }
    }
    return 0;
}

void mediaplayer::postBoth(int32_t code) { postMessage(code, 0, 0); }

void mediaplayer::onDemuxEvent(void* user, int event, void* payload) {
    auto* cell = static_cast<hls_handle*>(user);
    if (!cell) return;
    if (event == HLS_EVENT_FREED) return;  // the cell is released by closeSource
    HlsUse<hls_player_context> pc(cell);
    // While cache_stopped is set, events are dropped and not kept for later. stopCache sets it and
    // resumeCache clears it.
    if (!pc || pc->cache_stopped.load()) return;
    pc->player->handleEvent(pc.get(), event, payload);
}

void mediaplayer::handleEvent(hls_player_context* pc, int event, void* payload) {
    // Calls the context's copy of the callback right here, on the thread that delivered the event.
    auto direct = [pc, this](int32_t code, int64_t a, int64_t b) {
        if (pc->callback) pc->callback(handle(), code, a, b, pc->user);
    };
    // The audio and video threads go on at once after what they may wait for.
    struct WakeAfter {
        hls_player_context* pc;
        bool on;
        // The wake runs as handleEvent returns, after the switch has stored the new state. A case
        // can still turn it on, as a buffering change and the end of an accurate seek do.
        ~WakeAfter() {
            if (on) pc->wake();
        }
    } wakeAfter{pc, event == HLS_EVENT_STREAM_ADDED || event == HLS_EVENT_SEEK_DONE || event == HLS_EVENT_OPENED ||
                        event == HLS_EVENT_SEEK_FLUSHED};
    switch (event) {
        case HLS_EVENT_STREAM_ADDED: {
            auto* info = static_cast<hls_stream_info_t*>(payload);
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s info->a0v1 = %d ready\n", kTag, info->a0v1);
            // The context needs its own hold on the stream. Replacing a stream releases the hold
            // on the old one, and playerContextFree releases the last.
            hls_stream_hold(info->stream);
            if (info->a0v1 == 0) {
                // The record is filled before the pointer is stored, because audioLooper goes on
                // to read audio_info as soon as it sees a stream.
                pc->audio_info = *info;
                if (hls_handle* old = pc->audio_stream.exchange(info->stream)) hls_stream_release(old);
            } else {
                pc->video_info = *info;
                if (hls_handle* old = pc->video_stream.exchange(info->stream)) hls_stream_release(old);
                pc->last_output = clockMs();
                pc->audio_clock = 0;
            }
            break;
        }
        case HLS_EVENT_SEEK_DONE: {
            const int64_t result = *static_cast<int64_t*>(payload);
            // A failed seek is passed on with -1, and the queued PCM, the decoders and the clock
            // stay as they are.
            if (result == -1) {
                direct(ZPLAYER_MSG_SEEK_DONE, -1, -1);
                break;
            }
            // PCM from the old position is dropped and the PCM clock restarts at the seek result.
            // pcm_lock keeps the audio thread from adding or taking chunks halfway through.
            pc->pcm_lock.lock();
            mbuf_list_release(&pc->pcm);
            pc->pcm_pending = 0;
            pc->pcm_start = result;
            pc->pcm_written = 0;
            pc->pcm_lock.unlock();
            pc->audio_clock = result;
            pc->last_output = clockMs();
            {
                comn::AutoCritSec g(m_decoderLock);
                m_video->flushDecoder();
            }
            // The audio decoder is in use on the audio thread, so this only leaves a request;
            // audioLooper sets the codec up again before its next step.
            pc->audio_reset = true;
            {
                comn::AutoCritSec g(m_avsync.lock());
                m_avsync.setAudioTime(0);
            }
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s current audio pts %lld \n", "[AVSYNC]", 0LL);
            direct(ZPLAYER_MSG_SEEK_DONE, 0, 0);
            break;
        }
        case HLS_EVENT_BUFFERING: {
            auto* rec = static_cast<hls_buffering_t*>(payload);
            if (pc->exit.load()) break;
            // buffering_reported turns repeated reports into edges: the background message is
            // posted at most once per buffering period, and the flag drops when buffering ends.
            if (rec->buffering && !pc->buffering_reported.load()) {
                if (m_state.load() != STATE_CLOSED && m_video->streamInBackground().load()) {
                    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s report host in background now \n", "[Zplayer]");
                    postMessage(ZPLAYER_MSG_BACKGROUND, 0, 0);
                }
                pc->buffering_reported = true;
            } else if (!rec->buffering && pc->buffering_reported.load()) {
                if (!m_firstBufferingLogged.exchange(true))
                    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s first buffering complete \n", "[Zplayer]");
                pc->buffering_reported = false;
            }
            // waiting at 1 holds both loopers. The exchange shows whether the value changed, so
            // progress reports with the same state wake nobody.
            if (rec->num != rec->den && pc->waiting.exchange(rec->buffering) != rec->buffering) wakeAfter.on = true;
            direct(ZPLAYER_MSG_BUFFERING_STATE, reinterpret_cast<intptr_t>(rec), 0);
            break;
        }
        case HLS_EVENT_CANNOT_CONTINUE:
            if (!pc->exit.load()) direct(ZPLAYER_MSG_PLAY_FAILED, 1, 0);
            break;
        case HLS_EVENT_ANALYSE_FAILED:
        case HLS_EVENT_OPEN_FAILED: {
            const int32_t code = *static_cast<int32_t*>(payload);
            direct(event == HLS_EVENT_OPEN_FAILED ? ZPLAYER_MSG_OPEN_FAILED : ZPLAYER_MSG_ANALYSE_FAILED, code, code);
            break;
        }
        case HLS_EVENT_OPENED:
            // videoLooper and packetHook test fmt for null, as they can run before this event.
            pc->fmt = static_cast<AVFormatContext*>(payload);
            direct(ZPLAYER_MSG_READY, 0, 0);
            break;
        case HLS_EVENT_ROTATION: {
            const int32_t d = *static_cast<int32_t*>(payload);
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s rotate %d \n", kTag, d);
            pc->rotation = d;
            // Only quarter turns set the flag; a rotation of 180 leaves it as it is.
            if (d == 90 || d == -90 || d == 270 || d == -270) m_video->rotate() = true;
            direct(ZPLAYER_MSG_ROTATE, d, d);
            break;
        }
        case HLS_EVENT_SEEK_FLUSHED:
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "Zplayer yuv queue release all buffer \n");
            m_video->dropHeld();
            break;
        case HLS_EVENT_TOO_LARGE:
            direct(ZPLAYER_MSG_CACHE_TOO_LARGE, 0, 0);
            break;
        case HLS_EVENT_DOWNLOADED: {
            std::lock_guard<std::mutex> lk(m_textLock);
            if (!m_cachePath.empty() && !m_videoCacheFinished.exchange(true))
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s video cache finish \n", kTag);
            break;
        }
        case HLS_EVENT_NO_AUDIO: {
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s no audio stream \n", kTag);
            comn::AutoCritSec g(m_avsync.lock());
            m_avsync.setNoAudio(true);
            break;
        }
        case HLS_EVENT_MEDIA_INFO: {
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s got media info \n", kTag);
            static_assert(sizeof(hls_media_info_t) == sizeof(zplayer_media_info_t), "same record");
            std::lock_guard<std::mutex> lk(m_mediaInfoLock);
            std::memcpy(&m_mediaInfo, payload, sizeof m_mediaInfo);
            break;
        }
        case HLS_EVENT_PACKET_READ:
            countBandwidth(*static_cast<MediaPacket*>(payload));
            break;
        case HLS_EVENT_ACCURATE_SEEK: {
            // State 1 starts dropping pictures, state 2 brings packets from before the target, and
            // state 3 brings the packet the seek lands on. Its pts is kept in landing for
            // getPlayPos.
            auto* a = static_cast<hls_accurate_seek_t*>(payload);
            if (a->state == 1) {
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s auccurate_seeking start.\n", kTag);
                m_video->seekDrop() = true;
            } else if (a->state == 2 && a->packet) {
                // Decoded for the reference chain, never shown.
                comn::AutoCritSec g(m_decoderLock);
                AVFormatContext* fmt = pc->fmt.load();
                // The video thread is held back during a seek and may not have opened the decoder
                // yet. Opened here, it is found open by videoLooper, which then leaves it alone.
                if (fmt && !m_video->decoder().isOpen()) {
                    int idx = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
                    if (idx >= 0) m_video->setCodec(fmt->streams[idx]->codecpar->codec_id, fmt->streams[idx]);
                }
                m_video->decoder().decode(*static_cast<const MediaPacket*>(a->packet));
            } else if (a->state == 3 && a->packet) {
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s auccurate_seeking finish.\n", kTag);
                pc->landing = static_cast<const MediaPacket*>(a->packet)->pts;
                m_video->seekDrop() = false;
                wakeAfter.on = true;
            }
            break;
        }
        case HLS_EVENT_PACKET_HOOK:
            packetHook(pc, static_cast<AVPacket*>(payload));
            break;
        default:
            break;
    }
}

void mediaplayer::packetHook(hls_player_context* pc, AVPacket* pkt) {
    void* user = nullptr;
    zplayer_zpacket_callback_t cb = packetCallback(&user);
    AVFormatContext* fmt = pc->fmt.load();
    // Without a callback, a format context or a valid stream index, the packet passes through
    // unchanged.
    if (!cb || !pkt || !fmt || pkt->stream_index < 0 || pkt->stream_index >= static_cast<int>(fmt->nb_streams)) return;
    const AVCodecID id = fmt->streams[pkt->stream_index]->codecpar->codec_id;
    const int cls = id == AV_CODEC_ID_H264   ? 1
                    : id == AV_CODEC_ID_HEVC ? 2
                    : id == AV_CODEC_ID_AAC  ? 3
                    : id == AV_CODEC_ID_OPUS ? 4
                                             : 0;
    zplayer_zpacket_t* zp = zpacketAlloc(pkt->data, pkt->size, cls);
    if (!zp) return;
    // An ADTS header starts with twelve set bits: FF F1 passes, since F1 & F0 is F0.
    const bool sync = pkt->size > 4 && pkt->data[0] == 0xFF && (pkt->data[1] & 0xF0) == 0xF0;
    if (cls == 1 || cls == 2) {
        // 1 stands for length-prefixed data and 0 for data starting with 00 00 01 or 00 00 00 01.
        // Packets under 4 bytes get 0.
        zp->format = (pkt->size >= 4 && !(pkt->data[0] == 0 && pkt->data[1] == 0 &&
                                          (pkt->data[2] == 1 || (pkt->data[2] == 0 && pkt->data[3] == 1))))
                         ? 1
                         : 0;
    } else if (cls == 3) {
        const char* name = fmt->iformat ? fmt->iformat->name : "";
        // For AAC the container name decides whether ADTS headers are expected; the bytes decide
        // only for unknown names. A mismatch is logged and does not change format.
        if (!std::strcmp(name, "hls") || !std::strcmp(name, "hls,applehttp") || !std::strcmp(name, "mpegts") ||
            !std::strcmp(name, "live_flv") || !std::strcmp(name, "flv")) {
            zp->format = 1;
        } else if (!std::strcmp(name, "mov,mp4,m4a,3gp,3g2,mj2")) {
            zp->format = 0;
        } else {
            zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "!!! can not find format (adts) !!! \n");
            zp->format = sync ? 1 : 0;
        }
        if (!zp->format && sync) zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "!!! data not match result (adts) !!!\n");
    }
    // zp stays owned by this method, so the callback must not free it. Returning zp or null keeps
    // the packet's data as it was.
    zplayer_zpacket_t* back = cb(&kAllocator, zp, user);
    if (back && back != zp && back->data && back->data != pkt->data && back->size > 0) {
        // The replacement is copied into a reference-counted buffer with zeroed padding. The old
        // buffer is dropped only after the copy, so a failed allocation leaves the packet intact
        // and data pointing into the old packet can still be read.
        AVBufferRef* buf = av_buffer_alloc(static_cast<size_t>(back->size) + AV_INPUT_BUFFER_PADDING_SIZE);
        if (buf) {
            std::memcpy(buf->data, back->data, static_cast<size_t>(back->size));
            std::memset(buf->data + back->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
            av_buffer_unref(&pkt->buf);
            pkt->buf = buf;
            pkt->data = buf->data;
            pkt->size = back->size;
        }
        // zpacketFree deletes the record alone, so its data goes first, and only if zpacketAlloc
        // allocated it.
        if (back->reserved1) av_free(back->data);
        zpacketFree(&back);
    }
    zpacketFree(&zp);
}

bool mediaplayer::paused(hls_player_context* pc) { return pc->pause_until.load() > clockMs(); }

// Returns 50 when three pictures are already held, which limits decoding ahead, and otherwise the
// result of the stream read. forced lifts that limit and is cleared, here and in the member, once
// a picture is there.
int mediaplayer::videoStep(hls_player_context* pc, bool& forced) {
    if (m_video->frames().size() >= 3 && !forced) return 50;
    if (forced && !m_video->frames().empty()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s vtb reset force one frame flag \n", kTag);
        forced = false;
        m_forceOneFrame = false;
    }
    mbuf head;
    mbuf_list_init(&head);
    int r = hls_stream_read(pc->video_stream.load(), 0, &head);
    while (mbuf* b = mbuf_list_pop(&head)) {
        pc->video_end = false;
        // p points into b's data, so b is released only after the decoder is done with it.
        const MediaPacket& p = hls_record(b)->packet;
        countBandwidth(p);
        {
            comn::AutoCritSec g(m_decoderLock);
            m_video->decoder().decode(p);
        }
        b->ops->release(b);
    }
    return r;
}

void mediaplayer::videoLooper(hls_handle* cell) {
    // Borrowing the context for the whole run of the thread keeps it alive while the loop uses it.
    HlsUse<hls_player_context> use(cell);
    hls_player_context* pc = use.get();
    if (!pc) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s looper_video exit as mediaplayer exit \n", kTag);
        return;
    }
    bool decoderReady = false;
    while (!pc->exit.load()) {
        bool forced = m_forceOneFrame.load();
        // A forced frame gets past a pause, so a seek made while paused still shows its picture.
        // It does not get past buffering or a running seek.
        if ((paused(pc) && !forced) || pc->waiting.load() == 1 || hls_seek_wait(m_hls)) {
            pc->waitVideo(40);
            continue;
        }
        if (forced) zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s vtb force one video frame\n", kTag);
        if (!pc->video_stream.load()) {
            // A missing video stream counts as ended, so that audio alone can complete the play.
            pc->video_end = true;
            pc->waitVideo(20);
            continue;
        }
        // Tried again each round until the format context yields a video stream.
        if (!decoderReady) {
            comn::AutoCritSec g(m_decoderLock);
            AVFormatContext* fmt = pc->fmt.load();
            const int idx = fmt ? av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
            if (idx >= 0 && !m_video->decoder().isOpen())
                m_video->setCodec(fmt->streams[idx]->codecpar->codec_id, fmt->streams[idx]);
            decoderReady = idx >= 0;
        }
        int r = videoStep(pc, forced);
        if (r == -1) {
            // Completion is posted by whichever looper ends second. Here video is still open and
            // audio has ended; audioLooper tests the opposite case. Setting video_end then keeps
            // this branch from running again.
            if (!pc->video_end.load() && pc->audio_end.load()) {
                // seekTo arms this flag, and the exchange makes the drain happen once per arming.
                // The zeroed packet asks the decoder for the pictures it still holds, and
                // completion waits until the held ones are gone.
                if (pc->frames_to_flush.exchange(false)) {
                    comn::AutoCritSec g(m_decoderLock);
                    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s flush video frames %d \n", kTag, 1);
                    MediaPacket drain{};
                    m_video->decoder().decode(drain);
                }
                if (m_video->frames().empty()) {
                    pc->video_end = true;
                    postMessage(ZPLAYER_MSG_PLAY_COMPLETE, 0, 0);
                }
            }
            pc->waitVideo(20);
        } else if (r == 50 || r == 0) {
            // Any other result means there may be more to read, so the loop goes on without
            // waiting.
            pc->waitVideo(20);
        }
    }
}

// Falls back to 1.0 when there is no audio manager or the rate is zero, negative or not finite,
// because the result scales time stamps.
float mediaplayer::playbackRate() {
    const float r = m_am ? m_am->playbackRate() : 1.0f;
    return std::isfinite(r) && r > 0.0f ? r : 1.0f;
}

void mediaplayer::decodeAudio(hls_player_context* pc, mbuf* packets) {
    // 70 ms of 16-bit samples: at 44100 Hz stereo that is 3087 frames, or 12348 bytes.
    const int bytesPerChunk = (m_sampleRate * 70 / 1000) * m_channels * 2;
    FFmpeg_AudioDecoder& decoder = m_am->decoder();
    while (mbuf* b = mbuf_list_pop(packets)) {
        const MediaPacket in = hls_record(b)->packet;
        pc->pcm_lock.lock();
        // A packet older than the PCM base means the position went back. With a base of 5000 and a
        // packet at 3000, the queued PCM is dropped and the line below sets the base to 3000.
        if (in.pts < pc->pcm_start) {
            mbuf_list_release(&pc->pcm);
            pc->pcm_pending = 0;
            pc->pcm_written = 0;
        }
        if (pc->pcm_written == 0 && mbuf_list_empty(&pc->pcm)) pc->pcm_start = in.pts;
        pc->pcm_lock.unlock();
        MediaPacket out{};
        const bool ok = decoder.decode(in, out);
        b->ops->release(b);
        if (!ok || !out.data || out.length <= 0 || bytesPerChunk <= 0) continue;
        // A chunk holds 70 ms of output, which is more or less media time at
        // another playback rate.
        const float rate = decoder.playbackRate();
        const double mediaPerChunk = 70.0 * (std::isfinite(rate) && rate > 0.0f ? rate : 1.0f);
        for (int off = 0, k = 0; off < out.length; off += bytesPerChunk, ++k) {
            const int len = std::min(bytesPerChunk, out.length - off);
            mbuf* chunk = nullptr;
            for (int tries = 0; !chunk && tries < 3; ++tries) {
                chunk = do_mbuf_alloc_2(len, "mediaplayer::decode_audio", __LINE__);
                if (!chunk) zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s alloc mem failed ,len = %d \n", kTag, len);
            }
            // After three failed tries the rest of this packet's PCM is skipped, and decoding goes
            // on with the next packet.
            if (!chunk) break;
            std::memcpy(chunk->data, out.data + off, static_cast<size_t>(len));
            // At rate 2.0 a chunk covers 140 ms of media, so the third chunk of a packet at 1000
            // gets pts 1280.
            chunk->pts = out.pts + static_cast<int64_t>(mediaPerChunk * k);
            pc->pcm_lock.lock();
            mbuf_list_append(&pc->pcm, chunk);
            pc->pcm_pending += len;
            pc->pcm_lock.unlock();
        }
    }
}

// Moves queued chunks to the mixer source while it has room, setting the A/V clock after each one.
// Returns the room left in milliseconds: 19200 bytes at 192000 bytes per second are 100.
int mediaplayer::writePcm(hls_player_context* pc) {
    const int bps = m_sampleRate * m_channels * 2;
    if (bps <= 0) return 0;
    AudioSource& source = m_am->source();
    int wanted = source.wanted();
    bool moved = false;
    while (wanted > 0 && !pc->exit.load()) {
        pc->pcm_lock.lock();
        mbuf* chunk = mbuf_list_pop(&pc->pcm);
        if (chunk) pc->pcm_pending -= chunk->length;
        pc->pcm_lock.unlock();
        if (!chunk) break;
        bool soundOn;
        {
            comn::AutoCritSec g(audio().soundLock());
            soundOn = audio().soundOn();
        }
        // With sound off the chunk is not written but still counted, so the clock keeps moving;
        // the sleep stops the queue from draining at once.
        if (soundOn) {
            wanted = source.write(chunk->data, chunk->length);
            m_am->sourceCallbackInternal(chunk->data, chunk->length, chunk->pts);
        } else {
            sleepMs(40);
            wanted = source.wanted();
        }
        // What is queued ahead of this chunk plays at the current rate.
        const int64_t queuedMs = (static_cast<int64_t>(AudioRenderSDL::instance().deviceQueuedBytes()) * 1000) / bps +
                                 static_cast<int64_t>(source.bufferedMs());
        // A chunk is heard only after what is queued before it. With pts 10000, 100 ms queued and
        // rate 2.0, the clock is set to 9800.
        const int64_t pts = chunk->pts - static_cast<int64_t>(queuedMs * static_cast<double>(playbackRate()));
        m_lastAudioPts = pts;
        {
            comn::AutoCritSec g(m_avsync.lock());
            m_avsync.setAudioTime(pts);
        }
        zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s current audio pts %lld \n", "[AVSYNC]", static_cast<long long>(pts));
        pc->pcm_lock.lock();
        pc->pcm_written += chunk->length;
        pc->pcm_lock.unlock();
        chunk->ops->release(chunk);
        moved = true;
    }
    if (moved) m_audioMoved = true;
    pc->pcm_lock.lock();
    // The play clock comes from bytes written. With a base of 5000, 384000 bytes at 192000 per
    // second and rate 1.5, it is 5000 + 2000 * 1.5 = 8000.
    const int64_t clock =
        pc->pcm_start + static_cast<int64_t>(pc->pcm_written * 1000 / bps * static_cast<double>(playbackRate()));
    pc->pcm_lock.unlock();
    if (moved && clock != pc->audio_clock.load()) {
        pc->audio_clock = clock;
        pc->last_output = clockMs();
    }
    return wanted > 0 ? static_cast<int>(static_cast<int64_t>(wanted) * 1000 / bps) : 0;
}

// One round: read and decode if the queued PCM is shorter than the free room, then write. Returns
// 50 when there is no room, -1 at the end of the stream with nothing queued, and otherwise 0 or a
// small positive number.
int mediaplayer::audioStep(hls_player_context* pc) {
    m_audioMoved = false;
    const int bps = m_sampleRate * m_channels * 2;
    const int freeMs = bps > 0 ? static_cast<int>(static_cast<int64_t>(m_am->source().wanted()) * 1000 / bps) : 0;
    // This also covers an unset output format, where bps is 0, so the division by bps below always
    // has a positive divisor.
    if (freeMs < 1) return 50;
    // The pending PCM is measured in output time: at another playback rate
    // its pts span says nothing about how long it plays.
    pc->pcm_lock.lock();
    const bool empty = mbuf_list_empty(&pc->pcm);
    const int64_t pendingMs = pc->pcm_pending * 1000 / bps;
    pc->pcm_lock.unlock();
    int r = 0;
    if (empty || pendingMs < freeMs) {
        mbuf head;
        mbuf_list_init(&head);
        r = hls_stream_read(pc->audio_stream.load(), freeMs, &head);
        if (!mbuf_list_empty(&head)) {
            m_audioMoved = true;
            pc->audio_end = false;
            decodeAudio(pc, &head);
            // The exchange lets the start message go out once per player, not again after a seek.
            if (!m_audioReadyReported.exchange(true)) {
                hls_handle* v = pc->video_stream.load();
                const int withVideo = v && m_streamType.load() != 0 && hls_has_stream(v) ? 1 : 0;
                postMessage(ZPLAYER_MSG_AUDIO_START, withVideo, pc->pcm_start);
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s audio is ready to start play with video = %d \n", kTag,
                            withVideo);
            }
        }
    }
    pc->pcm_lock.lock();
    const bool nothing = mbuf_list_empty(&pc->pcm);
    pc->pcm_lock.unlock();
    // The end of the stream counts only when the queue is empty too; until then the remaining PCM
    // is still written.
    if (r == -1 && nothing) return -1;
    const int f = writePcm(pc);
    // With no room left the result is 30, with 20 ms left it is 15, and from 30 ms on it is 0.
    return f < 30 ? (40 - f) * 3 / 4 : 0;
}

bool mediaplayer::setUpAudio(hls_player_context* pc, bool reopen) {
    const hls_stream_info_t& info = pc->audio_info;
    AudioExtraFormat extra{info.sample_format, 0, info.channel_layout};
    const AVCodecID codec = static_cast<AVCodecID>(info.codec_id);
    if (reopen) {
        // A fresh codec state after a seek; the output stays as it is.
        return m_am->decoder().setParameters(info.sample_rate, info.channels, codec, &extra, pc->fmt.load()) == 0;
    }
    // Unlike the reopen path, the first set-up also configures the output, and its failure goes to
    // the callback as -101.
    if (m_am->setFormat(info.sample_rate, info.channels, codec, &extra, pc->fmt.load()) != 0) {
        if (pc->callback) pc->callback(handle(), ZPLAYER_MSG_ANALYSE_FAILED, -101, -101, pc->user);
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s audio_decoder_init failed\n", kTag);
        return false;
    }
    bool soundOn;
    {
        comn::AutoCritSec g(audio().soundLock());
        soundOn = audio().soundOn();
    }
    if (!soundOn && playSound() != 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s audio output cannot be switched on \n", kTag);
        return false;
    }
    // Byte and time conversions use the decoder's output format, which may differ from the
    // stream's, with at most two channels.
    m_sampleRate = m_am->decoder().outputSampleRate();
    m_channels = std::min(2, m_am->decoder().outputChannels());
    // The shared device runs for every player; pausing this player pauses its own source.
    if (m_state.load() == STATE_PAUSED) audio().pauseOutput(true);
    return true;
}

void mediaplayer::audioLooper(hls_handle* cell) {
    HlsUse<hls_player_context> use(cell);
    hls_player_context* pc = use.get();
    if (!pc) return;
    pc->audio_running = true;
    bool ready = false;
    bool endNoted = false;
    int64_t endTime = 0;
    while (!pc->exit.load()) {
        if (paused(pc) || pc->waiting.load() == 1 || hls_seek_wait(m_hls)) {
            pc->waitAudio(10);
            continue;
        }
        if (!pc->audio_stream.load()) {
            pc->audio_end = true;
            pc->waitAudio(50);
            continue;
        }
        if (!m_am) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s audio_decoder_init failed\n", kTag);
            break;
        }
        // Reading and clearing in one step keeps a seek that arrives during the set-up: its
        // request stays for the next round. ready is false the first time, which selects the full
        // set-up, and true for later resets.
        const bool reset = pc->audio_reset.exchange(false);
        if (!ready || reset) {
            if (!setUpAudio(pc, ready)) break;
            ready = true;
        }
        int r = audioStep(pc);
        if (r == -1) {
            // Done once per end. The last audio time left out what was still queued, so the
            // source's buffered part is added: 9800 with 200 ms buffered becomes 10000.
            if (!endNoted) {
                endNoted = true;
                comn::AutoCritSec g(m_avsync.lock());
                const int64_t t = m_avsync.audioTime() + static_cast<int64_t>(m_am->source().bufferedMs());
                m_avsync.setAudioTime(t);
                pc->audio_clock = t;
                endTime = clockMs();
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s audio stream closed last audio pts %lld \n", kTag,
                            static_cast<long long>(t));
            }
            // The counterpart of the check in videoLooper, for when video ended first. The test of
            // audio_end keeps it from being posted again each round.
            if (!pc->audio_end.load() && pc->video_end.load()) postMessage(ZPLAYER_MSG_PLAY_COMPLETE, 0, 0);
            pc->audio_end = true;
        } else {
            endNoted = false;
            endTime = 0;
            // Go on at once while data moves; at a high playback rate a pause
            // per packet would starve the output.
            if (r != 50 && (r != 0 || m_audioMoved)) continue;
        }
        // Each round adds the time since the last one: with endTime 100 and t 150 the clock moves
        // on by 50.
        if (pc->audio_end.load() && endTime) {
            // With the audio at its end the video keeps the clock going.
            const int64_t t = clockMs();
            comn::AutoCritSec g(m_avsync.lock());
            m_avsync.setAudioTime(m_avsync.audioTime() + (t - endTime));
            endTime = t;
        }
        pc->waitAudio(pc->audio_end.load() ? 50 : 10);
    }
    pc->audio_running = false;
}

int64_t mediaplayer::getPlayPos() {
    comn::AutoCritSec g(m_playLock);
    if (!m_hls || !m_cell) return 0;
    int64_t pos = 0, dur = 0;
    if (hls_pos_get(m_hls, &pos, &dur) != 0) return 0;
    HlsUse<hls_player_context> pc(m_cell);
    if (!pc) return 0;
    const int64_t landing = pc->landing.load();
    // After an accurate seek the source position can lag behind the landing point. With landing
    // 62000 and pos 60000 this reports 62000; once pos reaches it, landing goes back to -1 and pos
    // is used again.
    if (landing != -1) {
        if (landing > pos)
            pos = landing;
        else
            pc->landing = -1;
    }
    // A negative duration does not limit the position.
    if (dur >= 0 && pos > dur) pos = dur;
    if (pc->video_end.load() && pc->audio_end.load()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s video play complete \n", kTag);
        return dur;
    }
    return pos;
}

int mediaplayer::seekTo(int64_t positionMs, int flag) {
    {
        std::lock_guard<std::mutex> lk(m_textLock);
        // With a cache path set the request is ignored, yet the result is 0.
        if (!m_cachePath.empty()) {
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s can not seek as caching the video now \n", kTag);
            return 0;
        }
    }
    comn::AutoCritSec g(m_playLock);
    if (!m_hls || !m_cell) return -979;
    HlsUse<hls_player_context> pc(m_cell);
    if (!pc) return -979;
    hls_seek(m_hls, positionMs, flag);
    // Clearing the end flags lets a finished play run again and report completion again. The
    // forced frame makes the new picture appear even during a pause. The outcome of the seek
    // arrives later as an event.
    pc->video_end = false;
    pc->audio_end = false;
    pc->frames_to_flush = true;
    m_forceOneFrame = true;
    pc->wake();
    return 0;
}

int mediaplayer::pause(int ms, int) {
    comn::AutoCritSec g(m_playLock);
    if (!m_cell || m_state.load() == STATE_CLOSED) return -979;
    HlsUse<hls_player_context> pc(m_cell);
    if (!pc) return -979;
    m_state.store(STATE_PLAYING);
    const uint32_t value = static_cast<uint32_t>(ms);
    // -1 becomes 0xFFFFFFFF and pauses without an end. Other values pause for that many
    // milliseconds, and 0 resumes at once, since paused() needs pause_until to lie ahead of the
    // clock. The state is paused only for -1.
    if (value == 0xFFFFFFFFu) {
        m_state.store(STATE_PAUSED);
        pc->pause_until = kForever;
        // Only this player's sound stops: the device serves every player.
        audio().pauseOutput(true);
    } else {
        pc->pause_until = clockMs() + value;
        audio().pauseOutput(false);
    }
    pc->wake();
    return 1;
}

int mediaplayer::setPacketCallback(zplayer_zpacket_callback_t cb, void* user) {
    {
        std::lock_guard<std::mutex> lk(m_cbLock);
        m_packetCb = cb;
        m_packetUser = user;
    }
    // A running source is switched right away; before a play, playAgent turns the hook on from the
    // stored callback.
    comn::AutoCritSec g(m_playLock);
    if (m_hls) hls_set_zpacket_callback(m_hls, cb ? 1 : 0);
    return 0;
}

int mediaplayer::closeSource() {
    hls_handle* cell;
    {
        // The play is taken out under the lock; its threads are joined
        // without it, as their callbacks may come back into this player.
        comn::AutoCritSec g(m_playLock);
        // m_stopped stays set, so this player cannot start a play again. A second close finds no
        // cell and no source and only pauses and clears the audio.
        m_stopped = true;
        cell = m_cell;
        m_cell = nullptr;
    }
    if (cell) {
        if (auto* pc = static_cast<hls_player_context*>(__atomic_load_n(&cell->content, __ATOMIC_ACQUIRE))) {
            // exit is set before the wake, so a sleeping looper sees it at once and does not wait
            // out its timeout. This method must not run on either looper, because a thread cannot
            // join itself.
            pc->exit = true;
            pc->wake();
            const unsigned tid = static_cast<unsigned>(syscall(SYS_gettid));
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s pthread_join tid %u start \n", kTag, tid);
            if (pc->audio_thread.joinable()) pc->audio_thread.join();
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s pthread_join tid %u end \n", kTag, tid);
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s pthread_join tid_vid %u start \n", kTag, tid);
            if (pc->video_thread.joinable()) pc->video_thread.join();
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s pthread_join tid_vid %u end \n", kTag, tid);
        }
    }
    // The threads read the context until they end; it goes after them.
    hls_handle* hls;
    {
        comn::AutoCritSec g(m_playLock);
        hls = m_hls;
        m_hls = nullptr;
    }
    // What this play left in the mixer source is not heard any more.
    audio().pauseOutput(true);
    audio().clear();
    if (hls) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s hls abort \n", kTag);
        hls_abort(hls);
        hls_close(hls);
    }
    // The source was given the cell as its callback argument, so this reference is dropped only
    // after hls_close.
    if (cell) hls_handle_release(cell);
    return 0;
}

int64_t mediaplayer::getCacheDuration() {
    comn::AutoCritSec g(m_playLock);
    return m_hls ? hls_cache_duration(m_hls) : -1;
}

int mediaplayer::stopCache(int64_t* position, int flag) {
    comn::AutoCritSec g(m_playLock);
    if (!m_hls) return -1;
    int r = hls_stop_cache(m_hls, position, flag);
    // Events are cut off only when the source really stopped caching; after a failed call they
    // keep coming.
    if (r == 0 && m_cell)
        if (HlsUse<hls_player_context> pc{m_cell}) pc->cache_stopped = true;
    return r;
}

int mediaplayer::resumeCache() {
    comn::AutoCritSec g(m_playLock);
    if (!m_hls) return -1;
    int r = hls_resume_cache(m_hls);
    if (r == 0 && m_cell)
        if (HlsUse<hls_player_context> pc{m_cell}) pc->cache_stopped = false;
    return r;
}

// The old key text is overwritten before it is replaced. A null key means none. The key reaches
// the source in playAgent, so it has to be set before that.
int mediaplayer::setDecryptKey(const char* key, int keyType) {
    std::fill(m_key.begin(), m_key.end(), '\0');
    m_key = key ? key : "";
    m_keyType = keyType;
    return 0;
}

int mediaplayer::setSharedStream(int streamId, int, int64_t uid) {
    m_sharedStreamId = streamId;
    m_shared = true;
    m_sharedUid = uid;
    return 0;
}

// These values reach the source through hls_setting in playAgent, so a call made after the start
// has no effect on the running play.
int mediaplayer::attachSharedSource(int created, SharedSource* source) {
    m_sharedMaster = created;
    m_sharedSource = source;
    return 0;
}

}  // namespace zplayer

using zplayer::mediaplayer;
using zplayer::PlayerManager;

extern "C" {

ZPLAYER_API void* hls_player_create(const char* url, int keep, int64_t seek_pos, int unused1, int unused2,
                                    int accurate) {
    return new (std::nothrow) mediaplayer(url, keep, seek_pos, unused1, unused2, accurate);
}

ZPLAYER_API intptr_t VX_CLOUD_Zplayer_OpenHls(const char* url, int keep, int64_t seek_pos, int unused1, int unused2,
                                              int accurate, const char* session_id) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_OpenHls\n", "[Zplayer]");
    // The void pointer was made from a mediaplayer pointer, so it is cast back to exactly that
    // type. Nothing is opened here yet; that happens in playAgent.
    auto* p = static_cast<mediaplayer*>(hls_player_create(url, keep, seek_pos, unused1, unused2, accurate));
    if (!p) return 0;
    p->setSessionId(session_id);
    PlayerManager::instance().registerPlayer(p);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_OpenHls success handle = %ld\n", "[Zplayer]",
                static_cast<long>(p->handle()));
    return p->handle();
}

}  // extern "C"
