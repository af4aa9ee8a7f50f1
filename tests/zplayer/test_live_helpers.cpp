// Media helpers and the stock-FFmpeg replacements of the live input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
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
    } rows[] = {{1, AV_CODEC_ID_H264},     {2, AV_CODEC_ID_HEVC},         {3, AV_CODEC_ID_AAC},
                {4, AV_CODEC_ID_OPUS},     {5, AV_CODEC_ID_PCM_S16LE},    {6, AV_CODEC_ID_PCM_MULAW},
                {7, AV_CODEC_ID_PCM_ALAW}, {8, AV_CODEC_ID_ADPCM_G726LE}, {9, AV_CODEC_ID_MJPEG},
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
    } rows[] = {{0, false, kMinStockProbeSize},
                {1, false, kMinStockProbeSize},
                {2, true, kGroupProbeSize},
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

// Packets of a two-stream input (90 kHz), times given in ms; each row feeds one
// packet and says where its decoding time must come out.
TEST(LiveHelpers, TimestampsStayContinuousAcrossDiscontinuities) {
    struct Row {
        int stream;
        int64_t inMs, durMs, outMs;
        bool seekBefore;
    };
    const Row rows[] = {
        {0, 1000, 40, 1000, false},
        {1, 1000, 20, 1000, false},
        {0, 1040, 40, 1040, false},
        {1, 1020, 20, 1020, false},
        {0, 1130, 40, 1130, false},  // 50 ms late: jitter, kept
        {0, 1100, 40, 1100, false},  // 70 ms back: within the tolerance, kept
        // Discontinuity: the next segment starts again at 0. Video finds it
        // first; audio moves by the same offset, so the two stay in step.
        {0, 0, 40, 1140, false},
        {1, 0, 20, 1140, false},
        {0, 40, 40, 1180, false},
        {1, 20, 20, 1160, false},
        // A leap of a minute ahead is closed up too.
        {0, 60000, 40, 1220, false},
        {1, 60000, 20, 1220, false},
        {1, 60020, 20, 1240, false},
        // A seek: time stamps as the input gives them again.
        {0, 5000, 40, 5000, true},
        {1, 5000, 20, 5000, false},
        {0, 5040, 40, 5040, false},
    };
    AVFormatContext* fmt = avformat_alloc_context();
    ASSERT_NE(fmt, nullptr);
    fmt->iformat = av_find_input_format("mpegts");
    ASSERT_NE(fmt->iformat, nullptr);
    for (int i = 0; i < 2; ++i) avformat_new_stream(fmt, nullptr)->time_base = AVRational{1, 90000};
    AVPacket* pkt = av_packet_alloc();
    TimestampContinuity fix;
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE("row " + std::to_string(n++));
        if (r.seekBefore) fix.reset();
        pkt->stream_index = r.stream;
        pkt->dts = r.inMs * 90;
        pkt->pts = pkt->dts + 80 * 90;  // presentation later than decoding, as with reordered pictures
        pkt->duration = r.durMs * 90;
        fix.apply(fmt, pkt);
        EXPECT_EQ(pkt->dts, r.outMs * 90);
        EXPECT_EQ(pkt->pts - pkt->dts, 80 * 90);
    }
    // An input whose format declares no discontinuities is left alone.
    fmt->iformat = av_find_input_format("mov");
    ASSERT_NE(fmt->iformat, nullptr);
    TimestampContinuity plain;
    for (int64_t ms : {1000, 0}) {
        pkt->stream_index = 0;
        pkt->dts = pkt->pts = ms * 90;
        plain.apply(fmt, pkt);
        EXPECT_EQ(pkt->dts, ms * 90);
    }
    av_packet_free(&pkt);
    fmt->iformat = nullptr;
    avformat_free_context(fmt);
}

}  // namespace
