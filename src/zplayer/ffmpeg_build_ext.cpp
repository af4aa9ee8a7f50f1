/*
 * Tunes probing, classifies open failures and shifts packet times. The free functions keep no
 * state, while GoneTracker counts failures in a row and TimestampContinuity keeps one offset per
 * input plus each stream's expected next time. Packets therefore have to go through apply() in
 * reading order, with reset() called before those read after a seek.
 */
#include "ffmpeg_build_ext.h"

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "zplayer_log.h"

namespace zplayer {

bool isHlsFormatName(const char* name) {
    return name && (std::strcmp(name, "hls") == 0 || std::strcmp(name, "hls,applehttp") == 0);
}

bool isLiveHlsPlaylist(const AVFormatContext* ctx) {
    // The HLS demuxer sets a duration only once the playlist carries its end marker.
    return ctx && ctx->iformat && isHlsFormatName(ctx->iformat->name) && ctx->duration == AV_NOPTS_VALUE;
}

void applyProbeHints(AVFormatContext* ctx, int streamType, bool inGroup, int analyzeDurationMs) {
    if (!ctx) return;
    // Values outside 1 to 19999 ms leave the context's own limit alone. The field is in
    // microseconds, so 500 ms becomes 500000.
    if (analyzeDurationMs > 0 && analyzeDurationMs < 20000)
        ctx->max_analyze_duration = static_cast<int64_t>(analyzeDurationMs) * 1000;
    // The single-stream case below overrides this: an audio-only group member ends with 32768
    // bytes, not 409600.
    if (inGroup) ctx->probesize = kGroupProbeSize;
    // Single-stream inputs once asked for tiny probes; stock FFmpeg needs a real byte budget.
    if (streamType == 0 || streamType == 1) ctx->probesize = kMinStockProbeSize;
    if (ctx->probesize < kMinStockProbeSize) ctx->probesize = kMinStockProbeSize;
}

bool isGoneError(int err) { return err == AVERROR_HTTP_NOT_FOUND || err == AVERROR_HTTP_OTHER_4XX; }

bool GoneTracker::onOpenResult(int err) {
    if (isGoneError(err))
        ++m_count;
    else
        m_count = 0;
    return m_count >= kGoneAfter;
}

void TimestampContinuity::reset() {
    m_offsetUs = 0;
    m_tracks.clear();
}

void TimestampContinuity::apply(const AVFormatContext* fmt, AVPacket* pkt) {
    apply(fmt, pkt, fmt && fmt->iformat && (fmt->iformat->flags & AVFMT_TS_DISCONT));
}

void TimestampContinuity::apply(const AVFormatContext* fmt, AVPacket* pkt, bool declaresDiscontinuities) {
    if (!declaresDiscontinuities || !fmt || !pkt) return;
    const int index = pkt->stream_index;
    if (index < 0 || static_cast<unsigned>(index) >= fmt->nb_streams) return;
    const int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (ts == AV_NOPTS_VALUE) return;
    const AVRational tb = fmt->streams[index]->time_base;
    if (tb.num <= 0 || tb.den <= 0) return;
    if (m_tracks.size() <= static_cast<size_t>(index)) m_tracks.resize(index + 1, Track{kUnknown, kUnknown, 0});
    Track& t = m_tracks[index];
    int64_t at = av_rescale_q(ts, tb, AV_TIME_BASE_Q) + m_offsetUs;
    if (t.nextUs != kUnknown) {
        const int64_t delta = at - t.nextUs;
        if (delta < -kBackUs || delta > kAheadUs) {
            // If 10000000 us was expected and the packet says 0, delta is -10000000, the offset
            // grows by 10000000 and the packet lands on 10000000.
            m_offsetUs -= delta;
            at -= delta;
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s time stamps jump by %lld ms in stream %d, offset now %lld ms\n",
                        "[TsFix]", static_cast<long long>(delta / 1000), index,
                        static_cast<long long>(m_offsetUs / 1000));
        }
    }
    if (m_offsetUs != 0) {
        const int64_t off = av_rescale_q(m_offsetUs, AV_TIME_BASE_Q, tb);
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += off;
        if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += off;
    }
    // Only a forward step is remembered, so a repeated or slightly earlier time cannot make the
    // estimate zero or negative.
    if (t.lastUs != kUnknown && at > t.lastUs) t.stepUs = at - t.lastUs;
    const int64_t dur = pkt->duration > 0 ? av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q) : t.stepUs;
    t.lastUs = at;
    t.nextUs = at + dur;
}

}  // namespace zplayer
