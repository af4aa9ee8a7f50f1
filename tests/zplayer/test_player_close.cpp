// Closing players while their threads are busy, and many at once; the
// redraw of a paused player.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "ffmpeg_wrap.h"
#include "hls.h"
#include "hls_fixture.h"
#include "media_fixture.h"
#include "mediaplayer.h"
#include "video_manager.h"
#include "zplayer.h"
#include "zplayer_win.h"

namespace {

using orv_test::runFfmpeg;
using zplayer::VideoRenderSDL;
using zplayer::YuvFrameQueue;
using zplayer_test::Demuxed;
using zplayer_test::HlsMedia;
using zplayer_test::TempDir;
using zplayer_test::waitFor;

struct Counts {
    std::atomic<int> frames{0}, destroyed{0};
    static void onFrame(zplayer_video_frame_t*, void* user) { static_cast<Counts*>(user)->frames++; }
    static void onMsg(intptr_t, int32_t code, int64_t, int64_t, void* user) {
        if (code == ZPLAYER_MSG_DESTROYED) static_cast<Counts*>(user)->destroyed++;
    }
};

// Callbacks and a fingerprint of the picture each one carried.
struct Pictures {
    std::atomic<int> callbacks{0}, distinct{0};
    std::atomic<uint64_t> last{0};
    static void onFrame(zplayer_video_frame_t* f, void* user) {
        auto* p = static_cast<Pictures*>(user);
        uint64_t sum = 1469598103934665603ULL;
        const size_t n = static_cast<size_t>(f->width) * f->height * 4;
        for (size_t i = 0; i < n; i += 97) sum = (sum ^ f->data[0][i]) * 1099511628211ULL;
        if (p->last.exchange(sum) != sum) p->distinct++;
        p->callbacks++;
    }
};

zplayer::Zplayer* playerOf(intptr_t h) {
    return static_cast<zplayer::Zplayer*>(reinterpret_cast<zplayer::ManagedPlayer*>(h));
}

zplayer::VideoManager& videoOf(intptr_t h) { return playerOf(h)->video(); }

// Runs a call that joins player threads on a thread of its own. A call still
// running after the deadline is a deadlock: its thread can never be joined,
// so the test says so and ends the process instead of leaving it to the
// test's time-out.
template <class F>
int returnsWithin(const char* what, F call, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::promise<int> result;
    std::future<int> done = result.get_future();
    std::thread([call, r = std::move(result)]() mutable { r.set_value(call()); }).detach();
    if (done.wait_for(limit * test_time::kFactor) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: %s: did not return within %lld s (deadlock)\n", what,
                     static_cast<long long>(limit.count() * test_time::kFactor));
        std::fflush(stderr);
        _exit(3);
    }
    return done.get();
}

int closeWithin(intptr_t h, const char* what) {
    return returnsWithin(what, [h] { return VX_CLOUD_Zplayer_Close(h, 0); });
}

// Waits for a condition that another thread makes true; false after 30 s.
template <class F>
bool waitLong(F f) {
    return waitFor(f, std::chrono::milliseconds(30000));
}

class CloseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        dir = new TempDir();
        file = dir->file("clip.mp4");
        ASSERT_TRUE(
            runFfmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -t 4 -pix_fmt yuv420p -c:v libx264 "
                      "-preset ultrafast -g 25 -bf 0 " +
                      file));
        std::string es = dir->file("clip.h264");
        ASSERT_TRUE(runFfmpeg("-i " + file + " -c copy -bsf:v h264_mp4toannexb -f h264 " + es));
        packets = new Demuxed();
        ASSERT_TRUE(packets->open(es, AVMEDIA_TYPE_VIDEO));
    }
    static void TearDownTestSuite() {
        delete packets;
        packets = nullptr;
        delete dir;
    }
    void SetUp() override { ASSERT_TRUE(packets && !packets->packets().empty()) << "media fixture missing"; }

    // A caller-written player with frames queued faster than real time.
    static intptr_t fedPlayer(Counts& c, int frames) {
        zplayer_open_param_t param;
        std::memset(&param, 0, sizeof param);
        param.external_source = 1;
        intptr_t h = VX_CLOUD_Zplayer_Open(&param, nullptr);
        VX_CLOUD_Zplayer_setStreamType(h, 1);
        VX_CLOUD_Zplayer_SetMsgCallBack(&Counts::onMsg, &c, h);
        VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, &Counts::onFrame, &c);
        VX_CLOUD_Zplayer_Play_Live(h);
        int64_t pts = 0;
        for (int i = 0; i < frames && i < static_cast<int>(packets->packets().size()); ++i) {
            auto& p = packets->packets()[i];
            VX_CLOUD_Zplayer_writeStream(h, 1, p.bytes.data(), static_cast<int>(p.bytes.size()), pts, pts, p.packet.key,
                                         nullptr);
            pts += 40;
        }
        return h;
    }
    // A URL player reading a local file: its demux thread floods the queue.
    static intptr_t filePlayer(Counts& c, int previewMs = 0) {
        intptr_t h = VX_CLOUD_Zplayer_OpenVideoUrl(file.c_str(), nullptr, 0);
        VX_CLOUD_Zplayer_setStreamType(h, 1);
        if (previewMs) VX_CLOUD_Zplayer_setPreviewDuration(h, previewMs);
        VX_CLOUD_Zplayer_SetMsgCallBack(&Counts::onMsg, &c, h);
        VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, &Counts::onFrame, &c);
        VX_CLOUD_Zplayer_Play_Live(h);
        return h;
    }

    // Closes every player from a thread of its own, all at once; the number of closes that succeeded.
    static int closeAllAtOnce(const std::vector<intptr_t>& handles) {
        std::atomic<int> ok{0};
        std::vector<std::thread> closers;
        for (intptr_t h : handles) closers.emplace_back([&ok, h] { ok += VX_CLOUD_Zplayer_Close(h, 0) == 0; });
        for (auto& t : closers) t.join();
        return ok.load();
    }

    static TempDir* dir;
    static std::string file;
    static Demuxed* packets;
};
TempDir* CloseTest::dir = nullptr;
std::string CloseTest::file;
Demuxed* CloseTest::packets = nullptr;

TEST_F(CloseTest, WhileFramesAreStillBeingDecoded) {
    for (int round = 0; round < 3; ++round) {
        Counts c;
        intptr_t h = fedPlayer(c, 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * round));
        EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);
        EXPECT_EQ(c.destroyed.load(), 1);
    }
}

TEST_F(CloseTest, WhileTheDemuxThreadIsFeeding) {
    Counts c;
    intptr_t h = filePlayer(c);
    ASSERT_NE(h, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the queue is full by now
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(c.destroyed.load(), 1);
}

TEST_F(CloseTest, RightAfterThePreviewEnded) {
    for (int round = 0; round < 3; ++round) {
        Counts c;
        intptr_t h = filePlayer(c, 1000);
        // The preview ends on the first key frame a second in; the input is
        // then closed on a thread of its own while we close the player.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 * round));
        EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);
        EXPECT_EQ(c.destroyed.load(), 1);
    }
}

// The input thread held at the start of its first attempt, before it takes
// its lock to read the key, until its close has asked it to stop: the close
// must not hold that lock while it waits for the thread.
struct HeldAttempt {
    static std::atomic<int> armed, held;
    static void hook(zplayer::FfmpegWrap* input) {
        if (!armed.exchange(0)) return;
        ++held;
        waitLong([input] { return input->isStopping(); });
    }
};
std::atomic<int> HeldAttempt::armed{0}, HeldAttempt::held{0};

TEST_F(CloseTest, WhileTheInputThreadStartsItsFirstAttempt) {
    zplayer::FfmpegWrap::setAttemptHook(&HeldAttempt::hook);
    HeldAttempt::held = 0;
    HeldAttempt::armed = 1;
    Counts c;
    intptr_t h = VX_CLOUD_Zplayer_OpenVideoUrl(file.c_str(), nullptr, 0);
    ASSERT_NE(h, 0);
    VX_CLOUD_Zplayer_setStreamType(h, 1);
    VX_CLOUD_Zplayer_SetMsgCallBack(&Counts::onMsg, &c, h);
    VX_CLOUD_Zplayer_setDecryptKey(h, "0123456789abcdef", 0, 1, 0);
    ASSERT_EQ(VX_CLOUD_Zplayer_Play_Live(h), 0);
    const bool reached = waitLong([] { return HeldAttempt::held.load() == 1; });
    EXPECT_TRUE(reached) << "the input thread never began an attempt";
    EXPECT_EQ(closeWithin(h, "close while the input thread starts"), 0);
    EXPECT_EQ(c.destroyed.load(), 1);
    zplayer::FfmpegWrap::setAttemptHook(nullptr);
}

// A message callback that comes back into its player while the player is
// being destroyed: pause (the player lock) once the player is closed and,
// for a live player, a picture pull (the video path's fetch lock) once its
// video path is going. The thread that calls it is joined by the close, so
// the close must hold neither lock while it waits.
struct ReentrantCallback {
    bool pullsPicture = false;
    std::atomic<bool> armed{false};
    std::atomic<int> entered{0}, answered{0};
    static void onMsg(intptr_t h, int32_t code, int64_t, int64_t, void* user) {
        auto* self = static_cast<ReentrantCallback*>(user);
        if (code != ZPLAYER_MSG_VIDEO_FRAME || !self->armed.exchange(false)) return;
        ++self->entered;
        zplayer::Zplayer* p = playerOf(h);
        waitLong([p] { return p->state() == zplayer::STATE_CLOSED; });
        p->pause(1, 1);
        if (self->pullsPicture) {
            waitLong([p] { return p->video().exiting(); });
            zplayer_video_frame_t f;
            std::memset(&f, 0, sizeof f);
            p->video().fetchFrame(0, &f);
        }
        ++self->answered;
    }
};

TEST_F(CloseTest, WhileAPictureCallbackComesBackIntoThePlayer) {
    struct Case {
        const char* name;
        bool hls;
    };
    for (const Case& k : {Case{"live", false}, Case{"hls", true}}) {
        SCOPED_TRACE(k.name);
        if (k.hls) {
            ASSERT_TRUE(HlsMedia::get().ok()) << "recordings missing";
        }
        ReentrantCallback cb;
        cb.pullsPicture = !k.hls;  // an HLS/VOD player's threads end before its video path goes
        cb.armed = true;
        intptr_t h;
        if (k.hls) {
            const std::string url = HlsMedia::get().file("vod/index.m3u8");
            h = VX_CLOUD_Zplayer_OpenHls(url.c_str(), 0, 0, 0, 0, 0, nullptr);
            ASSERT_NE(h, 0);
            VX_CLOUD_Zplayer_SetMsgCallBack(&ReentrantCallback::onMsg, &cb, h);
            VX_CLOUD_Zplayer_Play_Live(h);
        } else {
            zplayer_open_param_t param;
            std::memset(&param, 0, sizeof param);
            param.external_source = 1;
            h = VX_CLOUD_Zplayer_Open(&param, nullptr);
            ASSERT_NE(h, 0);
            VX_CLOUD_Zplayer_setStreamType(h, 1);
            VX_CLOUD_Zplayer_SetMsgCallBack(&ReentrantCallback::onMsg, &cb, h);
            VX_CLOUD_Zplayer_Play_Live(h);
            int64_t pts = 0;
            for (int i = 0; i < 30 && i < static_cast<int>(packets->packets().size()); ++i, pts += 40) {
                auto& p = packets->packets()[i];
                VX_CLOUD_Zplayer_writeStream(h, 1, p.bytes.data(), static_cast<int>(p.bytes.size()), pts, pts,
                                             p.packet.key, nullptr);
            }
        }
        const bool entered = waitLong([&] { return cb.entered.load() == 1; });
        EXPECT_TRUE(entered) << "no picture reached the callback";
        EXPECT_EQ(closeWithin(h, k.hls ? "hls close during a callback" : "live close during a callback"), 0);
        EXPECT_EQ(cb.answered.load(), entered ? 1 : 0);
    }
}

// The view taken away (its render thread stopped) while the thread's frame
// callback comes back into the player (pause takes the player lock).
struct ReentrantFrameCallback {
    std::atomic<bool> armed{false};
    std::atomic<int> entered{0}, answered{0};
    zplayer::Zplayer* player = nullptr;
    static void onFrame(zplayer_video_frame_t*, void* user) {
        auto* self = static_cast<ReentrantFrameCallback*>(user);
        if (!self->armed.exchange(false)) return;
        ++self->entered;
        zplayer::Zplayer* p = self->player;
        waitLong([p] { return p->video().renderer().threadStopped(); });
        p->pause(1, 1);
        ++self->answered;
    }
};

TEST_F(CloseTest, ViewTakenAwayWhileAFrameCallbackComesBackIntoThePlayer) {
    Counts c;
    ReentrantFrameCallback cb;
    intptr_t h = fedPlayer(c, 30);
    ASSERT_NE(h, 0);
    cb.player = playerOf(h);
    cb.armed = true;
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, &ReentrantFrameCallback::onFrame, &cb);
    const bool entered = waitLong([&] { return cb.entered.load() == 1; });
    EXPECT_TRUE(entered) << "no picture reached the frame callback";
    returnsWithin("view taken away during a frame callback", [h] {
        VX_CLOUD_Zplayer_setView(h, 0);
        return 0;
    });
    EXPECT_EQ(cb.answered.load(), entered ? 1 : 0);
    EXPECT_EQ(closeWithin(h, "close after the view went"), 0);
}

// A paused player whose view comes back from the background shows its last
// picture again (the close tests' fixture feeds it).
TEST_F(CloseTest, PausedPlayerBackInFrontDeliversItsLastPictureAgain) {
    Counts c;
    Pictures seen;
    intptr_t h = fedPlayer(c, 20);
    ASSERT_NE(h, 0);
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, &Pictures::onFrame, &seen);
    ASSERT_TRUE(waitFor([&] { return seen.distinct.load() >= 3; })) << "pictures are delivered";

    // A playing player back in front has nothing to redraw: its pictures move.
    VX_CLOUD_Zplayer_inBackGround(h, 1);
    VX_CLOUD_Zplayer_inBackGround(h, 0);
    EXPECT_FALSE(videoOf(h).redrawPending());

    ASSERT_EQ(VX_CLOUD_Zplayer_Pause(h, 1, 1), 1);
    // The picture on screen while paused (a picture that was on its way may still land).
    uint64_t held = 0;
    ASSERT_TRUE(waitFor([&] {
        held = seen.last.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return seen.callbacks.load() > 0 && seen.last.load() == held;
    }));
    const int distinctAtPause = seen.distinct.load();

    VX_CLOUD_Zplayer_inBackGround(h, 1);
    EXPECT_FALSE(videoOf(h).redrawPending()) << "going to the background asks for nothing";
    const uint64_t servedBefore = videoOf(h).redrawsServed();
    VX_CLOUD_Zplayer_inBackGround(h, 0);
    const int callbacksAtReturn = seen.callbacks.load();
    ASSERT_TRUE(waitFor([&] { return videoOf(h).redrawsServed() == servedBefore + 1; })) << "the redraw is served";
    EXPECT_FALSE(videoOf(h).redrawPending());
    EXPECT_TRUE(waitFor([&] { return seen.callbacks.load() > callbacksAtReturn; }));
    EXPECT_EQ(seen.last.load(), held) << "the held picture, not another one";
    EXPECT_EQ(seen.distinct.load(), distinctAtPause);
    EXPECT_EQ(videoOf(h).redrawsServed(), servedBefore + 1) << "one request, one redraw";

    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, nullptr, nullptr);
    EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);
}

TEST_F(CloseTest, ManyAtOnce) {
    constexpr int kPlayers = 8;
    std::vector<Counts> counts(kPlayers);
    std::vector<intptr_t> handles;
    for (int i = 0; i < kPlayers; ++i) handles.push_back(i % 2 ? fedPlayer(counts[i], 30) : filePlayer(counts[i]));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(closeAllAtOnce(handles), kPlayers);
    for (auto& c : counts) EXPECT_EQ(c.destroyed.load(), 1);
    for (intptr_t h : handles) EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), -1001);
}

// Every render thread that is converting a picture for the frame callback
// takes this long, and reads the whole picture afterwards, as the conversion
// does (a read of a freed pool shows under AddressSanitizer here, where it
// would not inside libswscale).
struct SlowConversion {
    static std::atomic<int> delayMs, inside, started;
    static std::atomic<uint64_t> sink;
    static void observe(const zplayer_video_frame_t& f) {
        ++inside;
        ++started;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        uint64_t sum = 0;
        if (f.data[1] && f.data[2]) {
            // An I420 picture read in place from the decoder's planes.
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane ? f.width / 2 : f.width, h = plane ? f.height / 2 : f.height;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) sum += f.data[plane][static_cast<size_t>(y) * f.linesize[plane] + x];
            }
        } else {
            const int64_t n = zplayer::pooledPictureBytes(f.format, f.width, f.height);
            for (int64_t i = 0; i < n; ++i) sum += f.data[0][i];
        }
        sink += sum;
        --inside;
    }
};
std::atomic<int> SlowConversion::delayMs{0}, SlowConversion::inside{0}, SlowConversion::started{0};
std::atomic<uint64_t> SlowConversion::sink{0};

class CloseWhileConverting : public CloseTest {
protected:
    void SetUp() override {
        CloseTest::SetUp();
        ASSERT_TRUE(HlsMedia::get().ok()) << "recordings missing";
        SlowConversion::delayMs = 150;
        VideoRenderSDL::setConversionObserver(&SlowConversion::observe);
    }
    void TearDown() override {
        VideoRenderSDL::setConversionObserver(nullptr);
        SlowConversion::delayMs = 0;
    }
    static intptr_t hlsPlayer(Counts& c) {
        const std::string url = HlsMedia::get().file("vod/index.m3u8");
        intptr_t h = VX_CLOUD_Zplayer_OpenHls(url.c_str(), 0, 0, 0, 0, 0, nullptr);
        VX_CLOUD_Zplayer_SetMsgCallBack(&Counts::onMsg, &c, h);
        VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, &Counts::onFrame, &c);
        VX_CLOUD_Zplayer_Play_Live(h);
        return h;
    }
};

// Live and HLS players closed together while each render thread is inside a
// conversion: every close waits for its conversion, and no pool is freed
// under one.
TEST_F(CloseWhileConverting, ThePictureOutlivesTheConversion) {
    constexpr int kRounds = 3, kPlayers = 6;
    const uint64_t destroyedBefore = YuvFrameQueue::poolsDestroyedWhileReferenced();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<Counts> counts(kPlayers);
        std::vector<intptr_t> handles;
        for (int i = 0; i < kPlayers; ++i) {
            handles.push_back(i % 3 == 2 ? hlsPlayer(counts[i]) : fedPlayer(counts[i], 60));
            ASSERT_NE(handles.back(), 0);
        }
        ASSERT_TRUE(waitFor([] { return SlowConversion::inside.load() == kPlayers; }))
            << "render threads converting: " << SlowConversion::inside.load();
        EXPECT_EQ(closeAllAtOnce(handles), kPlayers);
        EXPECT_EQ(SlowConversion::inside.load(), 0) << "a close returned before its render thread stopped";
        for (auto& c : counts) EXPECT_EQ(c.destroyed.load(), 1);
        EXPECT_EQ(YuvFrameQueue::poolsDestroyedWhileReferenced(), destroyedBefore)
            << "a pool was freed while its picture was being converted";
    }
}

// One player at a time, closed as soon as its first conversion has started.
TEST_F(CloseWhileConverting, RightAfterTheFirstConversionStarted) {
    const uint64_t destroyedBefore = YuvFrameQueue::poolsDestroyedWhileReferenced();
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Counts c;
        const int started = SlowConversion::started.load();
        intptr_t h = round % 4 == 3 ? hlsPlayer(c) : fedPlayer(c, 30);
        ASSERT_NE(h, 0);
        ASSERT_TRUE(waitFor([&] { return SlowConversion::started.load() > started; }));
        EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);
        EXPECT_EQ(SlowConversion::inside.load(), 0);
        EXPECT_EQ(c.destroyed.load(), 1);
    }
    EXPECT_EQ(YuvFrameQueue::poolsDestroyedWhileReferenced(), destroyedBefore);
}

}  // namespace
