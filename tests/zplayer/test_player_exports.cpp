// The library driven through its exports only, by a caller written in C.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media_fixture.h"
#include "player_c_driver.h"
#include "zplayer_win.h"

namespace {

using orv_test::runFfmpeg;
using zplayer_test::Demuxed;
using zplayer_test::TempDir;

bool jpegSize(const std::string& path, int& w, int& h) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
    bool ok = avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams == 1 &&
              fmt->streams[0]->codecpar->codec_id == AV_CODEC_ID_MJPEG;
    if (ok) {
        w = fmt->streams[0]->codecpar->width;
        h = fmt->streams[0]->codecpar->height;
    }
    avformat_close_input(&fmt);
    return ok;
}

int indexOf(const std::vector<int>& v, int code) {
    auto it = std::find(v.begin(), v.end(), code);
    return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

struct Case {
    const char* name;
    int streamType;
    int width, height;
    const char* encode;
};

// Named in the test list (and CTest's names) by its case, not by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WrittenStream : public ::testing::TestWithParam<Case> {};

// Writes the video packets of `file` into the live player `h` at 25 a second,
// as a camera would, going on from picture `k` of a stream that began at
// `start`. False when the file cannot be read.
bool writePaced(intptr_t h, const std::string& file, std::chrono::steady_clock::time_point start, int64_t& k) {
    Demuxed d;
    if (!d.open(file, AVMEDIA_TYPE_VIDEO)) return false;
    for (auto& p : d.packets()) {
        const int64_t pts = k * 40;
        VX_CLOUD_Zplayer_writeStream(h, 1, p.bytes.data(), static_cast<int>(p.bytes.size()), pts, pts, p.packet.key,
                                     nullptr);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * ++k));
    }
    return true;
}

TEST_P(WrittenStream, PlaysPausesSnapsAndReportsInOrder) {
    const Case& c = GetParam();
    TempDir dir;
    std::string es = dir.file("in.es"), snap = dir.file("snap.jpg");
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                          ":rate=25 -t 2.4 -pix_fmt yuv420p " + c.encode + " " + es));
    c_drive_result r;
    ASSERT_EQ(c_drive_annexb(es.c_str(), c.streamType, c.width, c.height, snap.c_str(), &r), 0) << r.error;
    EXPECT_STREQ(r.error, "");

    EXPECT_GE(r.frames_written, 55);
    EXPECT_EQ(r.bad_pictures, 0);
    // Most pictures reach the callback; a few may be skipped while catching up after the pause.
    EXPECT_GE(r.distinct_pictures, r.frames_written / 2);
    EXPECT_EQ(r.live_pause, -1);
    EXPECT_EQ(r.pause_result, 1);
    EXPECT_EQ(r.pause_again, -1);
    EXPECT_EQ(r.resume_result, 1);
    // Pause does not wait for a picture the presenter had already taken.
    EXPECT_LE(r.in_flight_at_pause, 1);
    EXPECT_EQ(r.distinct_while_paused, 0);
    EXPECT_GT(r.after_resume, 0);
    EXPECT_GT(r.after_speed, 0);
    EXPECT_GT(r.callbacks, r.distinct_pictures) << "the held picture is delivered again while nothing newer is due";

    EXPECT_EQ(r.snap_result, 0);
    int w = 0, h = 0;
    ASSERT_TRUE(jpegSize(snap, w, h));
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);

    EXPECT_EQ(r.close_result, 0);
    EXPECT_EQ(r.close_again, -1001);

    std::vector<int> ev(r.events, r.events + r.event_count);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.front(), ZPLAYER_MSG_BUFFERING_START);
    EXPECT_EQ(ev.back(), ZPLAYER_MSG_DESTROYED);
    int done = indexOf(ev, ZPLAYER_MSG_BUFFERING_END);
    int sizeChange = indexOf(ev, ZPLAYER_MSG_VIDEO_SIZE_CHANGE);
    int size = indexOf(ev, ZPLAYER_MSG_VIDEO_SIZE);
    int frame = indexOf(ev, ZPLAYER_MSG_VIDEO_FRAME);
    ASSERT_GE(done, 0);
    ASSERT_GE(sizeChange, 0);
    EXPECT_EQ(size, sizeChange + 1);
    EXPECT_LT(done, frame);
    EXPECT_LT(size, frame);
    EXPECT_EQ(std::count(ev.begin(), ev.end(), ZPLAYER_MSG_VIDEO_SIZE_CHANGE), 1);
    EXPECT_EQ(std::count(ev.begin(), ev.end(), ZPLAYER_MSG_DESTROYED), 1);
    EXPECT_GE(std::count(ev.begin(), ev.end(), ZPLAYER_MSG_VIDEO_FRAME), r.frames_written - 2);
}

// The centre pixel of the first picture of an H.264 file, decoded with
// libavcodec: {Y, U, V}.
bool centreYuv(const std::string& file, std::array<int, 3>& yuv) {
    Demuxed d;
    if (!d.open(file, AVMEDIA_TYPE_VIDEO)) return false;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    bool got = false;
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        for (auto& p : d.packets()) {
            pkt->data = p.bytes.data();
            pkt->size = static_cast<int>(p.bytes.size());
            avcodec_send_packet(ctx, pkt);
            if (avcodec_receive_frame(ctx, f) == 0) {
                int x = f->width / 2, y = f->height / 2;
                yuv = {f->data[0][y * f->linesize[0] + x], f->data[1][(y / 2) * f->linesize[1] + x / 2],
                       f->data[2][(y / 2) * f->linesize[2] + x / 2]};
                got = true;
                break;
            }
        }
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return got;
}

struct CentreColours {
    std::mutex lock;
    std::map<int, std::array<int, 4>> byWidth;  // last centre RGBA seen at each picture width
    static void onFrame(zplayer_video_frame_t* f, void* user) {
        auto* c = static_cast<CentreColours*>(user);
        if (f->format != ZPLAYER_FORMAT_RGBA || !f->data[0]) return;
        const uint8_t* px = f->data[0] + (f->height / 2) * f->linesize[0] + (f->width / 2) * 4;
        std::lock_guard<std::mutex> lk(c->lock);
        c->byWidth[f->width] = {px[0], px[1], px[2], px[3]};
    }
};

// Pictures reach the frame callback converted as full-range BT.601, the way
// the window shows them, before and after the picture size changes.
TEST(FrameCallback, ColoursStayFullRangeAcrossASizeChange) {
    TempDir dir;
    const std::string enc = " -t 1 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 25 -bf 0 -f h264 ";
    std::string small = dir.file("small.h264"), large = dir.file("large.h264");
    ASSERT_TRUE(runFfmpeg("-f lavfi -i color=c=0xD0C8C0:size=160x120:rate=25" + enc + small));
    ASSERT_TRUE(runFfmpeg("-f lavfi -i color=c=0x2050D0:size=320x240:rate=25" + enc + large));
    std::map<int, std::array<int, 3>> yuv;
    ASSERT_TRUE(centreYuv(small, yuv[160]));
    ASSERT_TRUE(centreYuv(large, yuv[320]));

    CentreColours seen;
    zplayer_open_param_t param{};
    param.external_source = 1;
    intptr_t h = VX_CLOUD_Zplayer_Open(&param, nullptr);
    ASSERT_NE(h, 0);
    VX_CLOUD_Zplayer_setStreamType(h, 1);
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, &CentreColours::onFrame, &seen);
    ASSERT_EQ(VX_CLOUD_Zplayer_Play_Live(h), 0);
    const auto start = std::chrono::steady_clock::now();
    int64_t k = 0;
    for (const std::string& file : {small, large}) ASSERT_TRUE(writePaced(h, file, start, k));
    EXPECT_TRUE(zplayer_test::waitFor([&] {
        std::lock_guard<std::mutex> lk(seen.lock);
        return seen.byWidth.count(320) == 1;
    })) << "a picture after the size change";
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, nullptr, nullptr);
    EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);

    std::lock_guard<std::mutex> lk(seen.lock);
    for (int width : {160, 320}) {
        SCOPED_TRACE("width " + std::to_string(width));
        ASSERT_EQ(seen.byWidth.count(width), 1u);
        const double y = yuv[width][0], u = yuv[width][1] - 128.0, v = yuv[width][2] - 128.0;
        const double want[3] = {y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u};
        const std::array<int, 4>& got = seen.byWidth[width];
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], std::clamp(want[i], 0.0, 255.0), 4.0) << "channel " << i;
        EXPECT_EQ(got[3], 255);
    }
}

// A caller that takes the pictures as decoded gets the I420 planes and no
// RGBA picture, and converts with the library's scaler at a size of its own
// choosing, with the colours of the RGBA callback.
struct PlanarPictures {
    std::mutex lock;
    int planar = 0, other = 0, width = 0, height = 0;
    // Centre colour of the conversions at half and at a quarter of the size
    // (widths of whole groups of 16 pixels and even heights, converted in
    // two steps) and at widths that are not (one step); the scaler is made
    // anew at each change.
    std::array<std::array<int, 4>, 4> centre{};
    // Bytes written past the end of a conversion.
    int overruns = 0;
    zplayer_scaler_t* scaler = nullptr;
    static void onFrame(zplayer_video_frame_t* f, void* user) {
        auto* c = static_cast<PlanarPictures*>(user);
        std::lock_guard<std::mutex> lk(c->lock);
        if (f->format != ZPLAYER_FORMAT_I420 || !f->data[0] || !f->data[1] || !f->data[2]) {
            ++c->other;
            return;
        }
        ++c->planar;
        c->width = f->width;
        c->height = f->height;
        static const int sizes[4][2] = {{160, 120}, {80, 60}, {156, 116}, {168, 120}};
        const int k = c->planar % 4;
        const int w = sizes[k][0], h = sizes[k][1];
        const size_t bytes = static_cast<size_t>(w) * h * 4;
        // A guard row after the picture.
        std::vector<uint8_t> rgba(bytes + static_cast<size_t>(w) * 4, 0xA5);
        if (VX_CLOUD_Zplayer_ScaleToRGBA(&c->scaler, f, rgba.data(), w * 4, w, h) != 0) return;
        for (size_t i = bytes; i < rgba.size(); ++i)
            if (rgba[i] != 0xA5) ++c->overruns;
        const uint8_t* px = rgba.data() + (static_cast<size_t>(h / 2) * w + w / 2) * 4;
        c->centre[k] = {px[0], px[1], px[2], px[3]};
    }
};

TEST(FrameCallback, PlanarPicturesComeAsDecodedAndScaleWithTheRGBAColours) {
    TempDir dir;
    const std::string file = dir.file("clip.h264");
    ASSERT_TRUE(
        runFfmpeg("-f lavfi -i color=c=0x2050D0:size=320x240:rate=25 -t 1 -pix_fmt yuv420p -c:v libx264 "
                  "-preset ultrafast -g 25 -bf 0 -f h264 " +
                  file));
    std::array<int, 3> yuv{};
    ASSERT_TRUE(centreYuv(file, yuv));

    PlanarPictures seen;
    zplayer_open_param_t param{};
    param.external_source = 1;
    intptr_t h = VX_CLOUD_Zplayer_Open(&param, nullptr);
    ASSERT_NE(h, 0);
    EXPECT_EQ(-1, VX_CLOUD_Zplayer_SetZVideoFrameFormat(h, ZPLAYER_FORMAT_BGRA));
    EXPECT_EQ(0, VX_CLOUD_Zplayer_SetZVideoFrameFormat(h, ZPLAYER_FORMAT_I420));
    VX_CLOUD_Zplayer_setStreamType(h, 1);
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, &PlanarPictures::onFrame, &seen);
    ASSERT_EQ(VX_CLOUD_Zplayer_Play_Live(h), 0);
    int64_t k = 0;
    ASSERT_TRUE(writePaced(h, file, std::chrono::steady_clock::now(), k));
    EXPECT_TRUE(zplayer_test::waitFor([&] {
        std::lock_guard<std::mutex> lk(seen.lock);
        return seen.planar >= 10;
    }));
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, nullptr, nullptr);
    EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);

    std::lock_guard<std::mutex> lk(seen.lock);
    EXPECT_EQ(0, seen.other);
    EXPECT_EQ(0, seen.overruns);
    EXPECT_EQ(320, seen.width);
    EXPECT_EQ(240, seen.height);
    const double y = yuv[0], u = yuv[1] - 128.0, v = yuv[2] - 128.0;
    const double want[3] = {y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u};
    for (const std::array<int, 4>& centre : seen.centre) {
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(centre[i], std::clamp(want[i], 0.0, 255.0), 4.0) << "channel " << i;
        EXPECT_EQ(centre[3], 255);
    }
    VX_CLOUD_Zplayer_FreeScaler(seen.scaler);
    // Bad arguments are refused.
    zplayer_scaler_t* none = nullptr;
    zplayer_video_frame_t empty{};
    uint8_t px[16];
    EXPECT_EQ(-1, VX_CLOUD_Zplayer_ScaleToRGBA(&none, &empty, px, 8, 2, 2));
    EXPECT_EQ(nullptr, none);
}

// A caller that keeps the pictures of the planar callback instead of
// copying them reads each one unchanged after the call, after later
// pictures were decoded and after the player closed; only the picture of
// the call in progress can be kept.
struct KeptPictures {
    struct Kept {
        zplayer_picture_t* handle;
        zplayer_video_frame_t frame;
        std::vector<uint8_t> y, u, v;  // the planes' bytes during the call
    };
    std::mutex lock;
    std::vector<Kept> kept;
    int refused = 0, others = 0;
    zplayer_video_frame_t last{};
    static std::vector<uint8_t> plane(const zplayer_video_frame_t& f, int i) {
        const int w = i ? (f.width + 1) / 2 : f.width, h = i ? (f.height + 1) / 2 : f.height;
        std::vector<uint8_t> bytes;
        for (int r = 0; r < h; ++r)
            bytes.insert(bytes.end(), f.data[i] + static_cast<size_t>(r) * f.linesize[i],
                         f.data[i] + static_cast<size_t>(r) * f.linesize[i] + w);
        return bytes;
    }
    static void onFrame(zplayer_video_frame_t* f, void* user) {
        auto* c = static_cast<KeptPictures*>(user);
        std::lock_guard<std::mutex> lk(c->lock);
        // A record pointing elsewhere is not the picture of this call.
        zplayer_video_frame_t other = *f;
        other.data[1] = f->data[2];
        if (VX_CLOUD_Zplayer_KeepPicture(&other) != nullptr) ++c->others;
        c->last = *f;
        zplayer_picture_t* h = VX_CLOUD_Zplayer_KeepPicture(f);
        if (!h) {
            ++c->refused;
            return;
        }
        c->kept.push_back({h, *f, plane(*f, 0), plane(*f, 1), plane(*f, 2)});
    }
};

TEST(FrameCallback, PlanarPicturesKeptPastTheCallStayIntactAfterTheClose) {
    TempDir dir;
    const std::string file = dir.file("clip.h264");
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p -c:v libx264 "
                          "-preset ultrafast -g 25 -bf 0 -f h264 " +
                          file));
    KeptPictures seen;
    zplayer_open_param_t param{};
    param.external_source = 1;
    intptr_t h = VX_CLOUD_Zplayer_Open(&param, nullptr);
    ASSERT_NE(h, 0);
    ASSERT_EQ(0, VX_CLOUD_Zplayer_SetZVideoFrameFormat(h, ZPLAYER_FORMAT_I420));
    VX_CLOUD_Zplayer_setStreamType(h, 1);
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, &KeptPictures::onFrame, &seen);
    ASSERT_EQ(VX_CLOUD_Zplayer_Play_Live(h), 0);
    int64_t k = 0;
    ASSERT_TRUE(writePaced(h, file, std::chrono::steady_clock::now(), k));
    EXPECT_TRUE(zplayer_test::waitFor([&] {
        std::lock_guard<std::mutex> lk(seen.lock);
        return seen.kept.size() >= 20;
    }));
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, nullptr, nullptr);
    EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);

    std::lock_guard<std::mutex> lk(seen.lock);
    EXPECT_EQ(0, seen.refused);
    EXPECT_EQ(0, seen.others);
    // Outside the callback nothing is kept, not even the last picture.
    EXPECT_EQ(nullptr, VX_CLOUD_Zplayer_KeepPicture(&seen.last));
    EXPECT_EQ(nullptr, VX_CLOUD_Zplayer_KeepPicture(nullptr));
    std::set<std::vector<uint8_t>> distinct;
    for (KeptPictures::Kept& p : seen.kept) {
        EXPECT_EQ(p.y, KeptPictures::plane(p.frame, 0));
        EXPECT_EQ(p.u, KeptPictures::plane(p.frame, 1));
        EXPECT_EQ(p.v, KeptPictures::plane(p.frame, 2));
        distinct.insert(p.y);
        VX_CLOUD_Zplayer_ReleasePicture(p.handle);
    }
    // The test picture moves: kept pictures are not one buffer seen again.
    EXPECT_GE(distinct.size(), 10u);
    VX_CLOUD_Zplayer_ReleasePicture(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, WrittenStream,
    ::testing::Values(
        Case{"H264", 1, 320, 240,
             "-c:v libx264 -preset ultrafast -g 25 -bf 0 -x264-params aud=1 -bsf:v h264_mp4toannexb -f h264"},
        Case{"H265", 2, 352, 288,
             "-c:v libx265 -preset ultrafast -x265-params aud=1:bframes=0:keyint=25:log-level=error -f hevc"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
