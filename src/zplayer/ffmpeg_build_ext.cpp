#include "ffmpeg_build_ext.h"

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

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
    if (analyzeDurationMs > 0 && analyzeDurationMs < 20000)
        ctx->max_analyze_duration = static_cast<int64_t>(analyzeDurationMs) * 1000;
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


}  // namespace zplayer
