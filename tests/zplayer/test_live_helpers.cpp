// Media helpers and the stock-FFmpeg replacements of the live input.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ffmpeg_build_ext.h"
#include "media_helpers.h"

namespace {

using namespace zplayer;

TEST(LiveHelpers, StreamTypeCodecs) {
    struct Row {
        int type;
        AVCodecID id;
    } rows[] = {{1, AV_CODEC_ID_H264},      {2, AV_CODEC_ID_HEVC},      {3, AV_CODEC_ID_AAC},
                {4, AV_CODEC_ID_OPUS},      {5, AV_CODEC_ID_PCM_S16LE}, {6, AV_CODEC_ID_PCM_MULAW},
                {7, AV_CODEC_ID_PCM_ALAW},  {8, AV_CODEC_ID_ADPCM_G726LE}, {9, AV_CODEC_ID_MJPEG},
                {42, AV_CODEC_ID_AAC}};
    for (const Row& r : rows) EXPECT_EQ(streamTypeToCodecId(r.type), r.id) << r.type;
}

TEST(LiveHelpers, NalUnitLength) {
    const uint8_t a[] = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3};
    const uint8_t b[] = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68};
    const uint8_t c[] = {0, 0, 0, 1, 0x65, 1, 2, 3};
    EXPECT_EQ(nalUnitLength(a, sizeof a), 7);
    EXPECT_EQ(nalUnitLength(b, sizeof b), 7);
    EXPECT_EQ(nalUnitLength(c, sizeof c), 8);
    EXPECT_EQ(nalUnitLength(c, 4), -1);
}

TEST(LiveHelpers, StreamFormatDetection) {
    std::vector<uint8_t> avcc = {0, 0, 0, 4, 0x65, 1, 2, 3};
    EXPECT_EQ(detectStreamFormat("flv", avcc.data(), 8), 1);
    EXPECT_EQ(detectStreamFormat("mov,mp4,m4a,3gp,3g2,mj2", avcc.data(), 8), 1);
    EXPECT_EQ(detectStreamFormat("matroska", avcc.data(), 8), 1);  // decided by the data
    std::vector<uint8_t> annexb = {0, 0, 0, 1, 0x65, 1, 2, 3};
    EXPECT_EQ(detectStreamFormat("matroska", annexb.data(), 8), 0);
    for (const char* name : {"hls", "hls,applehttp", "mpegts"}) {
        std::vector<uint8_t> three = {9, 9, 9, 0x65, 1};
        EXPECT_EQ(detectStreamFormat(name, three.data(), 5), 0) << name;
        EXPECT_EQ(three[2], 1) << "first bytes become a start code";
    }
}

TEST(FfmpegExt, HlsNamesAndProbeHints) {
    EXPECT_TRUE(isHlsFormatName("hls"));
    EXPECT_TRUE(isHlsFormatName("hls,applehttp"));
    EXPECT_FALSE(isHlsFormatName("mpegts"));
    EXPECT_FALSE(isHlsFormatName(nullptr));

    struct Row {
        int type;
        bool group;
        int64_t probe;
    } rows[] = {{0, false, kMinStockProbeSize}, {1, false, kMinStockProbeSize}, {2, true, kGroupProbeSize},
                {1, true, kMinStockProbeSize}};
    for (const Row& r : rows) {
        AVFormatContext* ctx = avformat_alloc_context();
        ctx->probesize = 1234;
        applyProbeHints(ctx, r.type, r.group, 1500);
        EXPECT_EQ(ctx->probesize, r.probe) << r.type;
        EXPECT_GE(ctx->probesize, 32 * 1024);
        EXPECT_EQ(ctx->fps_probe_size, -1) << "left to FFmpeg";
        EXPECT_EQ(ctx->max_analyze_duration, 1500000);
        avformat_free_context(ctx);
    }
}

TEST(FfmpegExt, RepeatedNotFoundMeansGone) {
    GoneTracker t;
    EXPECT_FALSE(t.onOpenResult(AVERROR_HTTP_NOT_FOUND));
    EXPECT_FALSE(t.onOpenResult(AVERROR_HTTP_NOT_FOUND));
    EXPECT_FALSE(t.onOpenResult(AVERROR(ETIMEDOUT)));  // a transient failure starts the count again
    EXPECT_FALSE(t.onOpenResult(AVERROR_HTTP_OTHER_4XX));
    EXPECT_FALSE(t.onOpenResult(AVERROR_HTTP_NOT_FOUND));
    EXPECT_TRUE(t.onOpenResult(AVERROR_HTTP_NOT_FOUND));
    EXPECT_FALSE(isGoneError(AVERROR_HTTP_SERVER_ERROR));
}

}  // namespace
