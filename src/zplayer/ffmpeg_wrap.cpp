/*
 * Runs one input on a worker thread: run() opens the URL, openStream() reads it until it ends or
 * fails, and packets go to the owning Zplayer through onPacket() with their times in milliseconds.
 * From the result run() decides whether to finish or to go round again with a fresh format
 * context. Blocking FFmpeg calls are bounded by interruptCallback(), which compares the clock with
 * a base time the thread renews before opening, before probing and before each read. Closing
 * raises an abort flag, waits for the thread and only then clears m_owner, because the reading
 * code uses the owner throughout.
 */
#include "ffmpeg_wrap.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "audio_decoder.h"
#include "comn/zclock.h"
#include "decrypt_key_io.h"
#include "media_helpers.h"
#include "zplayer.h"
#include "zplayer_log.h"

namespace zplayer {

namespace {
const char* const kTag = "[FfmpegWrap]";
const char* const kATag = "[AudioManager]";

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// FFmpeg's levels grow with verbosity, so anything above AV_LOG_INFO is dropped and anything below
// it, warnings included, is logged as an error. Text beyond 511 characters is cut.
void logBridge(void*, int level, const char* fmt, va_list vl) {
    if (level > AV_LOG_INFO) return;
    char line[512];
    std::vsnprintf(line, sizeof line, fmt, vl);
    zplayer_log(level < AV_LOG_INFO ? ZPLAYER_LOG_LEVEL_ERROR : ZPLAYER_LOG_LEVEL_INFO, "%s %s \n", kTag, line);
}

// FFmpeg's log callback is global to the process, so the first thread to run installs it for every
// instance.
std::once_flag g_logOnce;

// Shared by all instances; run() calls it just before each open.
std::atomic<FfmpegWrap::AttemptHook> g_attemptHook{nullptr};

const char* errText(int err, char* buf, size_t n) {
    av_strerror(err, buf, n);
    return buf;
}

// AV_NOPTS_VALUE passes through unscaled so that it can still be recognised. Multiplying before
// dividing keeps the precision: 3003 ticks at 1/90000 give 33 ms, with the fraction dropped.
int64_t toMs(int64_t t, AVRational tb) {
    if (t == AV_NOPTS_VALUE) return t;
    if (tb.den == 0) return t;
    return t * tb.num * 1000 / tb.den;
}
}  // namespace

FfmpegWrap::FfmpegWrap(Zplayer* owner, const char* url) : m_owner(owner) {
    std::memset(m_url, 0, sizeof m_url);
    if (url) std::strncpy(m_url, url, kUrlSize - 1);
    m_interrupt.self = this;
}

FfmpegWrap::~FfmpegWrap() {
    // The thread works on m_fmt and m_bsf, so it has to end before either is freed.
    stop();
    closeInput();
    av_bsf_free(&m_bsf);
}

// The hook is found through opaque while the context still exists, since closing frees the context
// and nulls m_fmt. Comparing io_open first shows that opaque really holds a DecryptKeyIo. A second
// call does nothing.
void FfmpegWrap::closeInput() {
    if (!m_fmt) return;
    // The key hook serves the demuxer's own closes too: it goes after the input.
    DecryptKeyIo* hook =
        m_fmt->io_open == DecryptKeyIo::hookOpen() ? static_cast<DecryptKeyIo*>(m_fmt->opaque) : nullptr;
    avformat_close_input(&m_fmt);
    delete hook;
}

bool FfmpegWrap::allocContext() {
    // An existing context also gives false, so run() tests m_fmt before it takes false for a
    // failed allocation.
    if (m_fmt) return false;
    m_fmt = avformat_alloc_context();
    return m_fmt != nullptr;
}

void FfmpegWrap::setAttemptHook(AttemptHook hook) { g_attemptHook.store(hook); }

void FfmpegWrap::setDecryptKey(const char* key, int keyType) {
    // Key and type change under one lock, so run() cannot pair a new key with an old type. They
    // take effect at the next open.
    comn::AutoCritSec g(m_lock);
    m_key = key ? key : "";
    m_keyType = keyType;
}

int FfmpegWrap::closeFile() {
    bool running;
    {
        comn::AutoCritSec g(m_lock);
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s closeFile\n", kTag);
        running = isRunning() || m_running.load();
        // Makes interruptCallback() return 1, so that a blocked open or read gives up now instead
        // of running into its timeout while stop() waits.
        if (running) m_abortRead.store(true);
    }
    // The thread takes the lock itself before every open (for the key): it is
    // joined without it, or a close right as the thread starts never ends.
    if (running) {
        stop();
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Delete vod FfmpegWrap\n", kTag);
    } else {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s closeFile with out stop ffmpeg !!!\n", kTag);
        stop();
    }
    comn::AutoCritSec g(m_lock);
    m_owner.store(nullptr);
    return 0;
}

// A non-zero result makes FFmpeg abandon the blocking call. A cleared owner aborts at once, since
// the limits below come from its settings.
int FfmpegWrap::interruptCallback(void* ctx) {
    auto* in = static_cast<Interrupt*>(ctx);
    FfmpegWrap* self = in->self;
    Zplayer* owner = self->m_owner.load();
    if (!owner) return 1;
    const uint32_t now = monotonicMs32();
    const uint32_t base = in->base.load();
    int32_t openTimeout;
    {
        std::lock_guard<std::mutex> lk(owner->settings().mutex());
        openTimeout = owner->settings().raw().open_timeout;
    }
    // The unsigned difference survives the wrap of the 32-bit clock: base 0xFFFFFFFB and now 5
    // give 10. Read as signed, it is negative while base lies in the future, which run() uses to
    // grant extra time. The open timeout counts only while m_openCount is below 3.
    if (openTimeout != 0 && self->m_openCount.load() < 3 && static_cast<int32_t>(now - base) > openTimeout) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s ffmpeg can abort \n", kTag);
        return 1;
    }
    if (static_cast<int32_t>(now - base) > static_cast<int32_t>(kReadTimeoutMs)) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO,
                    owner->appMode() ? "%s Brelto av_net_callback exit current = %u pCurrent = %u \n"
                                     : "%s av_net_callback exit current = %u pCurrent = %u \n",
                    kTag, now, base);
        return 1;
    }
    if (self->m_abortRead.load() || self->m_stop.load()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s av_net_callback exit abort read \n", kTag);
        return 1;
    }
    return 0;
}

// Keeps instant failures from turning into a busy loop; an attempt that took 100 ms or more needs
// no pause. The wait is up to 2 seconds in 20 ms steps, so a stop is noticed quickly. With an open
// timeout set, the first two failed attempts wait just one step, as m_openCount has already been
// raised to 1 or 2 by then.
void FfmpegWrap::pauseAfterAttempt(uint32_t started) {
    if (!m_reopen.load()) return;
    if (static_cast<int32_t>(monotonicMs32() - started) >= 100) return;
    Zplayer* owner = m_owner.load();
    int32_t openTimeout = 0;
    if (owner) {
        std::lock_guard<std::mutex> lk(owner->settings().mutex());
        openTimeout = owner->settings().raw().open_timeout;
    }
    bool oneStep = openTimeout != 0 && m_openCount.load() < 3;
    for (int waited = 0; waited < 2000 && !m_stop.load(); waited += 20) {
        sleepMs(20);
        if (oneStep) break;
    }
}

int FfmpegWrap::run() {
    std::call_once(g_logOnce, [] { av_log_set_callback(logBridge); });
    m_running.store(true);
    char err[AV_ERROR_MAX_STRING_SIZE];
    while (!m_stop.load()) {
        Zplayer* owner = m_owner.load();
        if (!owner) break;
        // With m_reopen cleared the thread idles here rather than exits, until the flag is set
        // again or a stop comes.
        if (!m_reopen.load()) {
            sleepMs(15);
            continue;
        }
        if (!m_fmt && !allocContext()) {
            sleepMs(100);
            continue;
        }
        zplayer_play_setting_t s = owner->settings().snapshot();
        const bool inGroup = owner->groupId() != 0;
        const uint32_t started = monotonicMs32();
        // Early attempts with an open timeout, outside a group, are timed from now. The others get
        // a base kReadTimeoutMs ahead, so with no open timeout set such an open may take twice
        // kReadTimeoutMs before it is aborted.
        uint32_t base =
            (s.open_timeout != 0 && m_openCount.load() < 3 && !inGroup) ? started : started + kReadTimeoutMs;
        m_interrupt.base.store(base);
        m_fmt->interrupt_callback.callback = &FfmpegWrap::interruptCallback;
        m_fmt->interrupt_callback.opaque = &m_interrupt;
        if (s.skip_detect_fullstreaminfo) {
            applyProbeHints(m_fmt, owner->streamType(), inGroup, s.analyze_duration);
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s zplayer setting is skip full streaminfo detect!! \n", kTag);
        }
        AVDictionary* opts = nullptr;
        if (AttemptHook hook = g_attemptHook.load()) hook(this);
        std::string key;
        int keyType;
        {
            // The key is copied out so that the lock is not held during the open, which can block
            // for long while closeFile() needs the same lock.
            comn::AutoCritSec g(m_lock);
            key = m_key;
            keyType = m_keyType;
        }
        // Our own additions travel in the options only where stock FFmpeg has them.
        int transport = owner->transport();
        if (transport == 1) av_dict_set(&opts, "rtsp_transport", "tcp", 0);
        if (transport == 2) av_dict_set(&opts, "rtsp_flags", "prefer_tcp", 0);
        if (!key.empty() && (keyType == 1 || keyType == 2)) installKeyHook(m_fmt, key);

        // Taken before the open, because after a failure there is no context left to read opaque
        // from.
        DecryptKeyIo* hook =
            m_fmt->io_open == DecryptKeyIo::hookOpen() ? static_cast<DecryptKeyIo*>(m_fmt->opaque) : nullptr;
        int ret = avformat_open_input(&m_fmt, m_url, nullptr, &opts);
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s flv url=%s \n", kTag, m_url);
        m_openCount.fetch_add(1);
        if (ret < 0) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avformat_open_input %s\n", kTag, errText(ret, err, sizeof err));
            // A failed open frees the context; the hook object is ours to free.
            m_fmt = nullptr;
            delete hook;
            // When RTSP over TCP answers with invalid data, transport 0 makes the next round send
            // neither of the two options above and leaves the choice to FFmpeg.
            if ((transport == 1 || transport == 2) && ret == AVERROR_INVALIDDATA &&
                std::strncmp(m_url, "rtsp://", 7) == 0) {
                owner->setTransport(0);
                zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s rstp open failed , try connect by udp, flv url=%s \n", kTag,
                            m_url);
            }
            // A single 404 is retried like other failures; the third gone-like one in a row parks
            // the loop and reports the failure to the owner.
            if (m_gone.onOpenResult(ret)) {
                zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s source is gone, stop retrying \n", kTag);
                m_reopen.store(false);
                owner->postMessage(ZPLAYER_MSG_PLAY_FAILED, 1, 0);
            }
        } else {
            m_gone.onOpenResult(0);
            // Ends the opening phase: from here the open timeout no longer applies, neither to
            // reads nor to later reopens.
            m_openCount.store(3);
            int r = openStream(base);
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s do_run ret %d\n", kTag, r);
            // Branch order matters. A live playlist that reaches its end finishes even in app
            // mode, through flags and without a message, whereas app mode reconnects after the end
            // of any other input. Results other than AVERROR_EOF, including the 0 of a failed
            // setup, lead to a reconnect.
            if (isLiveHlsPlaylist(m_fmt) || (m_fmt && m_fmt->iformat && isHlsFormatName(m_fmt->iformat->name) &&
                                             r == AVERROR_EOF && m_fmt->duration == AV_NOPTS_VALUE)) {
                if (r == AVERROR_EOF) {
                    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s live m3u8 finished \n", kTag);
                    owner->video().streamFinished().store(true);
                    owner->endFlag().store(true);
                    m_reopen.store(false);
                } else {
                    reconnect();
                }
            } else if (owner->appMode()) {
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s retry FfmpegWrap \n", kTag);
                reconnect();
            } else if (r == AVERROR_EOF) {
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s receive eof msg \n", kTag);
                owner->postMessage(ZPLAYER_MSG_PLAY_COMPLETE, 0, 0);
                m_reopen.store(false);
            } else {
                reconnect();
            }
        }
        pauseAfterAttempt(started);
        // FFmpeg leaves the options it did not use in the dictionary, so it is freed after every
        // attempt.
        av_dict_free(&opts);
        // After reconnect() or a failed open m_fmt is already null, and only the allocation has an
        // effect.
        if (m_reopen.load() && !m_stop.load()) {
            closeInput();
            allocContext();
        }
    }
    m_running.store(false);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s ffmpeg thread exit \n", kTag);
    return 0;
}

// Brings playback back to its starting state between two connections. Audio is emptied and left to
// go idle first, then the decoder and the input are closed, and the clocks are reset last. The
// reconnecting flag stays up throughout and is lowered even when a stop cuts the work short.
void FfmpegWrap::reconnect() {
    Zplayer* owner = m_owner.load();
    if (!owner) return;
    AudioPath& audio = owner->audio();
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s set reconnect start \n", kATag);
    audio.setReconnecting(true);
    audio.clear();
    // Without running audio output there is nothing to drain, so the wait is skipped. Otherwise it
    // also ends on m_stop, or stop() could wait forever.
    if (owner->streamType() == 1 || !audio.started()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s video is only ,audio must be idle", kATag);
    } else {
        while (!audio.idle() && !m_stop.load()) sleepMs(15);
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s audio render cleared \n", kATag);
    // Has to come before closeInput(), which frees the stream parameters read here.
    if (m_fmt && m_audioIndex >= 0 && m_fmt->streams[m_audioIndex]->codecpar->codec_id == AV_CODEC_ID_AAC)
        audio.closeOutDecoder();
    audio.clearDecoderOpen();
    closeInput();
    if (!m_stop.load()) {
        owner->video().flushDecoder();
        audio.clear();
        audio.resetFirstPlay();
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "AudioManager::resetRtmpReconnectParam \n");
        // The new connection's time stamps need not continue the old ones, so the audio clock and
        // sync state start afresh.
        owner->avsync().setAudioTime(0);
        owner->resetSyncState();
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s set reconnect finish \n", kATag);
    audio.setReconnecting(false);
}

// Also called from the read loop while no audio stream is known. If none is found, m_audioIndex
// stays negative and a later packet triggers another try.
void FfmpegWrap::findAudio() {
    Zplayer* owner = m_owner.load();
    int idx = av_find_best_stream(m_fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (idx < 0) return;
    m_audioIndex = idx;
    AVCodecParameters* par = m_fmt->streams[idx]->codecpar;
    AVRational tb = m_fmt->streams[idx]->time_base;
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO,
                "%s audio codec_id:0x%x, sample rate: %d, channels: %d, fmt:%d, layout:%lld, timebase: %d %d\n", kTag,
                par->codec_id, par->sample_rate, par->ch_layout.nb_channels, par->format,
                static_cast<long long>(par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0),
                tb.num, tb.den);
    {
        std::lock_guard<std::mutex> lk(owner->mediaInfoLock());
        zplayer_media_info_t& mi = owner->mediaInfo();
        mi.audio_codec = avcodec_get_name(par->codec_id);
        mi.channels = par->ch_layout.nb_channels;
        mi.sample_rate = par->sample_rate;
        // Bits per second divided by 8000 give kilobytes per second: 128000 becomes 16.
        mi.audio_rate = static_cast<int32_t>(par->bit_rate / 8000);
    }
    // The channel mask is valid only in native order; for other layouts 0 is passed instead.
    AudioExtraFormat extra{
        par->format, 0,
        static_cast<int64_t>(par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0)};
    owner->audio().setFormat(par->sample_rate, par->ch_layout.nb_channels, par->codec_id, &extra, m_fmt);
}

// Returns false only for an RTSP video stream whose size is still unknown, which makes
// openStream() give up and run() reconnect. Having no video stream at all counts as true, and the
// caller checks m_videoIndex.
bool FfmpegWrap::findVideo(bool rtsp) {
    Zplayer* owner = m_owner.load();
    int idx = av_find_best_stream(m_fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (idx < 0) return true;
    AVStream* st = m_fmt->streams[idx];
    AVCodecParameters* par = st->codecpar;
    if (rtsp && (par->width == 0 || par->height == 0)) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s [rtsp] retry for video codec info video_width=%d,video_height=%d\n",
                    kTag, par->width, par->height);
        return false;
    }
    m_videoIndex = idx;
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s codec: %d, timebase num: %d, den: %d\n", kTag, par->codec_id,
                st->time_base.num, st->time_base.den);
    {
        std::lock_guard<std::mutex> lk(owner->mediaInfoLock());
        zplayer_media_info_t& mi = owner->mediaInfo();
        mi.width = par->width;
        mi.height = par->height;
        // Integer division drops the fraction, so 30000/1001 is reported as 29. A zero denominator
        // means the rate is unknown and gives 15.
        mi.fps = st->avg_frame_rate.den ? st->avg_frame_rate.num / st->avg_frame_rate.den : 15;
        mi.video_codec = avcodec_get_name(par->codec_id);
        mi.pixel_format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
        mi.video_rate = static_cast<int32_t>(par->bit_rate / 8000);
    }
    m_extradata.assign(par->extradata, par->extradata + (par->extradata ? par->extradata_size : 0));
    makeFilter();
    comn::AutoCritSec g(owner->video().codecLock());
    owner->video().setCodecId(par->codec_id);
    return true;
}

// Builds the filter that turns length-prefixed H.264 or HEVC into start-code form. m_bsf stays
// null for other codecs and after a failure, and handleVideo() then passes packets on unfiltered.
void FfmpegWrap::makeFilter() {
    av_bsf_free(&m_bsf);
    if (m_videoIndex < 0) return;
    AVStream* st = m_fmt->streams[m_videoIndex];
    AVCodecID id = st->codecpar->codec_id;
    if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC) return;
    const AVBitStreamFilter* f = av_bsf_get_by_name(id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb" : "h264_mp4toannexb");
    // The chain stops at the first failure. Parameters and time base have to be in place before
    // av_bsf_init, hence the assignment inside the condition.
    if (!f || av_bsf_alloc(f, &m_bsf) < 0 || avcodec_parameters_copy(m_bsf->par_in, st->codecpar) < 0 ||
        (m_bsf->time_base_in = st->time_base, av_bsf_init(m_bsf) < 0)) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s av_bitstream_filter_init fail\n", kTag);
        av_bsf_free(&m_bsf);
    }
}

int FfmpegWrap::openStream(uint32_t& base) {
    if (m_stop.load()) return 0;
    Zplayer* owner = m_owner.load();
    m_audioIndex = m_videoIndex = -1;
    m_audioSeq = m_videoSeq = 0;
    m_firstVideo = false;
    m_seenKey = false;
    // Restarts the clock so that probing gets a full kReadTimeoutMs, whatever the open has used
    // up.
    base = monotonicMs32();
    m_interrupt.base.store(base);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s my_avformat_find_stream_info start\n", kTag);
    int ret = avformat_find_stream_info(m_fmt, nullptr);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s my_avformat_find_stream_info end\n", kTag);
    if (ret < 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avformat_find_stream_info fail ret=%d\n", kTag, ret);
        return 0;
    }
    // HLS delivers in segments, so arrival is bursty. The changed settings go back to the owner,
    // where the snapshot taken in the loop below picks them up.
    if (m_fmt->iformat && m_fmt->iformat->long_name &&
        std::strstr(m_fmt->iformat->long_name, "Apple HTTP Live Streaming")) {
        zplayer_play_setting_t s = owner->settings().snapshot();
        s.use_sound_speed = 0;
        s.use_rtmp_delay_reconnection = 0;
        s.use_framedrop_first = 0;
        owner->settings().set(s);
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s stream count: %d\n", kTag, static_cast<int>(m_fmt->nb_streams));
    const bool rtsp = owner->ntpPosition();
    const int type = owner->streamType();
    if (type != 1) findAudio();
    if (type != 0 && !findVideo(rtsp)) return 0;
    // This only reports; reading goes on, and the loop keeps looking for the stream with each
    // packet.
    if ((type == 0 && m_audioIndex < 0) || (type == 1 && m_videoIndex < 0)) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s no specified stream \n", kTag);
        owner->postMessage(ZPLAYER_MSG_NO_SPECIFIED_STREAM, 0, 0);
    }
    AVPacket* pkt = av_packet_alloc();
    int r = 0;
    while (!m_stop.load()) {
        // Renewed for each packet, so the timeout limits a single read and not the whole session.
        base = monotonicMs32();
        m_interrupt.base.store(base);
        zplayer_play_setting_t s = owner->settings().snapshot();
        if (s.use_rtmp_delay_reconnection) {
            int64_t wall, first;
            if (owner->audio().firstPlay(wall, first) && (owner->groupId() == 0 || owner->groupTime(first) != 0)) {
                // Lag is the real time since first play minus the progress of the audio clock.
                // With 10000 ms passed and 7000 ms played it is 3000, and a limit of 2000 would
                // force a reconnect through r = -1.
                int64_t lag = (nowMs() - wall) - (owner->avsync().audioTime() - first);
                if (lag > s.duration_delay_reconnection) {
                    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s rtmp reconnection needed \n", kATag);
                    owner->audio().resetFirstPlay();
                    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s rtmp need reconnection \n", kTag);
                    r = -1;
                    break;
                }
            }
        }
        r = av_read_frame(m_fmt, pkt);
        if (r < 0) {
            char err[AV_ERROR_MAX_STRING_SIZE];
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s av_read_frame fail: %s\n", kTag, errText(r, err, sizeof err));
            // An ended input, an I/O error or an abort by interruptCallback() (AVERROR_EXIT)
            // leaves the loop. Other errors count as passing and are retried after a short sleep.
            if (r == AVERROR_EOF || (m_fmt->pb && m_fmt->pb->eof_reached) || r == AVERROR(EIO) || r == AVERROR_EXIT)
                break;
            sleepMs(15);
            continue;
        }
        // Streams can turn up after probing. The search comes before the dispatch below, so the
        // packet that reveals a stream is already delivered.
        if ((type != 0 && m_videoIndex < 0) || (type != 1 && m_audioIndex < 0)) {
            if (type == 2)
                zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s retry init_stream audio = %d video = %d \n", kTag,
                            m_audioIndex, m_videoIndex);
            if (type != 1 && m_audioIndex < 0) findAudio();
            if (type != 0 && m_videoIndex < 0) {
                findVideo(false);
                if (m_videoIndex >= 0) {
                    AVCodecParameters* par = m_fmt->streams[m_videoIndex]->codecpar;
                    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s video_width=%d,video_height=%d\n", kTag, par->width,
                                par->height);
                }
            }
        }
        if (pkt->stream_index == m_videoIndex && m_videoIndex >= 0 && type != 0) {
            handleVideo(pkt, rtsp);
        } else if (pkt->stream_index == m_audioIndex && m_audioIndex >= 0 && type != 1) {
            handleAudio(pkt);
        } else {
            zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s drop a packet stream_index = %d pts = %lld \n", kTag,
                        pkt->stream_index, static_cast<long long>(pkt->pts));
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return r;
}

void FfmpegWrap::handleVideo(AVPacket* pkt, bool rtsp) {
    Zplayer* owner = m_owner.load();
    m_firstVideo = true;
    (void)rtsp;
    size_t sdSize = 0;
    uint8_t* sd = av_packet_get_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, &sdSize);
    // Parameter sets can change in mid-stream. The new ones also go into codecpar, in a
    // zero-padded buffer as FFmpeg requires, because makeFilter() copies its input parameters from
    // there.
    if (sd && sdSize > 0 && (sdSize != m_extradata.size() || std::memcmp(sd, m_extradata.data(), sdSize) != 0)) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s find new extra data replace the old one", kTag);
        m_extradata.assign(sd, sd + sdSize);
        AVCodecParameters* par = m_fmt->streams[m_videoIndex]->codecpar;
        av_freep(&par->extradata);
        par->extradata = static_cast<uint8_t*>(av_mallocz(sdSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (par->extradata) {
            std::memcpy(par->extradata, sd, sdSize);
            par->extradata_size = static_cast<int>(sdSize);
        }
        makeFilter();
        if (!m_bsf) zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s av_bitstream_filter_init fail2\n", kTag);
    }
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    // openStream() clears m_seenKey, so every connection starts again at a key frame.
    if (!m_seenKey && !key) return;  // nothing decodes before the first key frame
    m_seenKey = true;
    AVRational tb = m_fmt->streams[m_videoIndex]->time_base;
    AVPacket* out = nullptr;
    if (m_bsf) {
        // Sending moves the packet's contents into the filter, so a clone is sent and pkt keeps
        // its flags and times for use below. If any step fails, out becomes null and the original
        // data is used.
        AVPacket* in = av_packet_clone(pkt);
        out = av_packet_alloc();
        if (!in || !out || av_bsf_send_packet(m_bsf, in) < 0 || av_bsf_receive_packet(m_bsf, out) < 0) {
            av_packet_free(&out);
        }
        av_packet_free(&in);
    }
    AVPacket* use = out ? out : pkt;
    MediaPacket mp;
    mp.data = use->data;
    mp.length = use->size;
    mp.type = MEDIA_PACKET_H264;
    // Numbered after the key frame check, so packets dropped there leave no gap in the sequence.
    mp.seq = m_videoSeq++;
    mp.key = key ? 1 : 0;
    // Falls back to the decoding time when the packet has no presentation time.
    mp.pts = toMs(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, tb);
    mp.dts = toMs(pkt->dts, tb);
    mp.duration = toMs(pkt->duration, tb);
    owner->onPacket(mp, 1);
    // Freed only after onPacket() returns, since mp.data may point into it; a null packet is fine
    // here.
    av_packet_free(&out);
}

// Audio needs no filter or key frame check and has its own sequence. Unlike video, a missing pts
// is not replaced by the dts but goes on as AV_NOPTS_VALUE.
void FfmpegWrap::handleAudio(AVPacket* pkt) {
    Zplayer* owner = m_owner.load();
    AVRational tb = m_fmt->streams[m_audioIndex]->time_base;
    MediaPacket mp;
    mp.data = pkt->data;
    mp.length = pkt->size;
    mp.type = MEDIA_PACKET_AUDIO;
    mp.seq = m_audioSeq++;
    mp.key = 0;
    mp.pts = toMs(pkt->pts, tb);
    mp.dts = toMs(pkt->dts, tb);
    owner->onPacket(mp, 1);
}

}  // namespace zplayer
