/*
 * Maps stream types to codecs and tells length-prefixed video from start-code video, repairing the
 * latter's start in place, and finds where a NAL unit ends.
 */
#include "media_helpers.h"

#include <cstring>

#include "comn/zclock.h"
#include "ffmpeg_build_ext.h"
#include "zplayer_log.h"

namespace zplayer {

AVCodecID streamTypeToCodecId(int streamType) {
    switch (streamType) {
        case 1:
            return AV_CODEC_ID_H264;
        case 2:
            return AV_CODEC_ID_HEVC;
        case 4:
            return AV_CODEC_ID_OPUS;
        case 5:
            return AV_CODEC_ID_PCM_S16LE;
        case 6:
            return AV_CODEC_ID_PCM_MULAW;
        case 7:
            return AV_CODEC_ID_PCM_ALAW;
        case 8:
            return AV_CODEC_ID_ADPCM_G726LE;
        case 9:
            return AV_CODEC_ID_MJPEG;
        default:
            return AV_CODEC_ID_AAC;
    }
}

static uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

int detectStreamFormat(const char* formatName, uint8_t* data, int length) {
    const char* name = formatName ? formatName : "";
    bool annexbByName = isHlsFormatName(name) || std::strcmp(name, "mpegts") == 0;
    if (!annexbByName) {
        if (!std::strcmp(name, "live_flv") || !std::strcmp(name, "flv") ||
            !std::strcmp(name, "mov,mp4,m4a,3gp,3g2,mj2")) {
            // The name still decides on a mismatch: a first length of 256 in 200 bytes is logged,
            // yet the result stays 1.
            if (length >= 4 && be32(data) > static_cast<uint32_t>(length))
                zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "!!! data not match result (avcc) !!!\n");
            return 1;
        }
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "!!! can not find format (avcc) !!! \n");
        // For an unknown name the bytes decide. 00 00 00 10 at the front of 20 bytes reads as
        // length 16, which fits, so the result is 1; otherwise the data is handled as Annex B
        // below.
        if (data && length > 4) {
            bool sc4 = data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
            bool sc3 = data[0] == 0 && data[1] == 0 && data[2] == 1;
            if (!sc4 && !sc3 && be32(data) < static_cast<uint32_t>(length)) return 1;
        }
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "!!!!! analyze failed (avcc) !!!!! \n");
    }
    if (data && length >= 3) {
        bool sc4 = length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
        // A three-byte start code also comes through here, and the writes leave it as it was.
        if (!sc4) {
            data[0] = 0;
            data[1] = 0;
            data[2] = 1;
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "!!! data not match result (annexb) (avcc) !!!\n");
        }
    }
    return 0;
}

int nalUnitLength(const uint8_t* data, int length) {
    if (!data || length < 5) return -1;
    // Starting at 4 skips the unit's own start code. In 00 00 00 01 65 88 00 00 01 the next one is
    // found at 6.
    for (int i = 4; i + 2 < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0) {
            if (i + 3 < length && data[i + 2] == 0 && data[i + 3] == 1) return i;
            if (data[i + 2] == 1) return i;
        }
    }
    return length;
}

int64_t nowMs() { return wallClockMs(); }

}  // namespace zplayer
