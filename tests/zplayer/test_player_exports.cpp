// The library driven through its exports only, by a caller written in C.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media_fixture.h"
#include "player_c_driver.h"
#include "zplayer_win.h"

namespace {

using zplayer_test::TempDir;
using zplayer_test::runFfmpeg;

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

class WrittenStream : public ::testing::TestWithParam<Case> {};

TEST_P(WrittenStream, PlaysPausesSnapsAndReportsInOrder) {
    const Case& c = GetParam();
    TempDir dir;
    std::string es = dir.file("in.es"), snap = dir.file("snap.jpg");
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                          ":rate=25 -t 2.4 -pix_fmt yuv420p " + c.encode + " " + es));
    c_drive_result r;
    ASSERT_EQ(c_drive_annexb(es.c_str(), c.streamType, c.width, c.height, snap.c_str(), &r), 0) << r.error;

    EXPECT_GE(r.frames_written, 55);
    EXPECT_EQ(r.bad_pictures, 0);
    // Most pictures reach the callback; a few may be skipped while catching up after the pause.
    EXPECT_GE(r.distinct_pictures, r.frames_written / 2);
    EXPECT_EQ(r.live_pause, -1);
    EXPECT_EQ(r.pause_result, 1);
    EXPECT_EQ(r.pause_again, -1);
    EXPECT_EQ(r.resume_result, 1);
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

INSTANTIATE_TEST_SUITE_P(
    Codecs, WrittenStream,
    ::testing::Values(
        Case{"H264", 1, 320, 240,
             "-c:v libx264 -preset ultrafast -g 25 -bf 0 -x264-params aud=1 -bsf:v h264_mp4toannexb -f h264"},
        Case{"H265", 2, 352, 288,
             "-c:v libx265 -preset ultrafast -x265-params aud=1:bframes=0:keyint=25:log-level=error -f hevc"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
