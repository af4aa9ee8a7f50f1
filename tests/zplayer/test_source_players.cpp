// Two HLS/VOD players on one shared input, through the exports: each shows
// its own video stream picture by picture, and closing one leaves the other
// playing to the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hls.h"
#include "media_fixture.h"
#include "zplayer_win.h"

namespace {

using namespace std::chrono_literals;
using orv_test::runFfmpeg;
using zplayer_test::TempDir;
using zplayer_test::waitFor;

const int g_driver = setenv("SDL_AUDIODRIVER", "dummy", 1);

struct Watch {
    std::mutex mu;
    std::vector<int32_t> codes;
    std::atomic<int> frames{0}, wrongSize{0};
    int width = 0;
    static void onMessage(intptr_t, int32_t code, int64_t, int64_t, void* user) {
        auto* w = static_cast<Watch*>(user);
        std::lock_guard<std::mutex> lk(w->mu);
        w->codes.push_back(code);
    }
    static void onFrame(zplayer_video_frame_t* f, void* user) {
        auto* w = static_cast<Watch*>(user);
        if (f->width != w->width) ++w->wrongSize;
        ++w->frames;
    }
    bool seen(int32_t code) {
        std::lock_guard<std::mutex> lk(mu);
        for (int32_t c : codes)
            if (c == code) return true;
        return false;
    }
};

class SharedPlayers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        // Two channels of one recording (75 pictures each) and its sound.
        ASSERT_TRUE(
            runFfmpeg("-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i testsrc2=size=128x96:rate=25 "
                      "-f lavfi -i sine=sample_rate=16000 -t 3 -map 0 -map 1 -map 2 -c:v libx264 -g 25 "
                      "-bf 0 -c:a aac " +
                      dir->file("two.mkv")));
    }
    static void TearDownTestSuite() { delete dir; }

    intptr_t open(Watch& w, int width, int streamId, int64_t uid) {
        const std::string url = dir->file("two.mkv");
        intptr_t h = VX_CLOUD_Zplayer_OpenHls(url.c_str(), 0, 0, 0, 0, 0, nullptr);
        if (!h) return 0;
        w.width = width;
        VX_CLOUD_Zplayer_SetMsgCallBack(Watch::onMessage, &w, h);
        VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, Watch::onFrame, &w);
        VX_CLOUD_Zplayer_setShared(h, streamId, streamId == 0, url.c_str(), uid);
        return h;
    }
    static TempDir* dir;
};
TempDir* SharedPlayers::dir = nullptr;

TEST_F(SharedPlayers, EachGetsItsPicturesAndOneCanLeave) {
    struct Case {
        const char* name;
        bool closeSecondEarly;
    };
    const Case cases[] = {{"both to the end", false}, {"second closed after a second", true}};
    int64_t uid = 4242;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watch w0, w1;
        intptr_t h0 = open(w0, 160, 0, uid);
        intptr_t h1 = open(w1, 128, 1, uid);
        ++uid;
        ASSERT_NE(h0, 0);
        ASSERT_NE(h1, 0);
        ASSERT_EQ(VX_CLOUD_Zplayer_Play_Live(h0), 0);
        ASSERT_EQ(VX_CLOUD_Zplayer_Play_Live(h1), 0);
        if (c.closeSecondEarly) {
            ASSERT_TRUE(waitFor([&] { return w1.frames.load() >= 25; }, 5000ms));
            EXPECT_EQ(VX_CLOUD_Zplayer_Close(h1, 0), 0);
            h1 = 0;
        }
        ASSERT_TRUE(waitFor([&] { return w0.seen(-974) && (h1 == 0 || w1.seen(-974)); }, 10000ms))
            << w0.frames.load() << " " << w1.frames.load();
        // Live play drops a picture that comes too late, which a loaded
        // machine (or a sanitizer build) does now and then: most of the 75
        // reach each watcher, up to the end.
        EXPECT_GE(w0.frames.load(), 60);
        EXPECT_EQ(w0.wrongSize.load(), 0);
        if (!c.closeSecondEarly) {
            EXPECT_GE(w1.frames.load(), 60);
        }
        EXPECT_EQ(w1.wrongSize.load(), 0);
        if (h1) {
            EXPECT_EQ(VX_CLOUD_Zplayer_Close(h1, 0), 0);
        }
        EXPECT_EQ(VX_CLOUD_Zplayer_Close(h0, 0), 0);
    }
}

}  // namespace
