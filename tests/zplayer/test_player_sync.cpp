// Presentation timing of the video path, driven by a clock the test moves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "video_manager.h"
#include "zplayer.h"

namespace {

using namespace zplayer;

class FakeClock : public SyncClock {
public:
    int64_t now = 100000;
    int64_t slept = 0;
    // Runs once at the next sleep (what happens while the presenter waits).
    std::function<void()> duringSleep;
    int64_t nowMs() override { return now; }
    void sleepMs(int ms) override {
        now += ms;
        slept += ms;
        if (auto f = std::move(duringSleep)) {
            duringSleep = nullptr;
            f();
        }
    }
};

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(player.video().frames().createPool(YuvFrameQueue::kInitialPoolBytes));
        player.video().setClock(&clock);
    }
    void TearDown() override { player.video().frames().clear(); }

    void queue(int64_t pts) {
        zplayer_video_frame_t f;
        std::memset(&f, 0, sizeof f);
        f.width = 16;
        f.height = 16;
        f.format = ZPLAYER_FORMAT_I420;
        f.data[0] = y.data();
        f.data[1] = u.data();
        f.data[2] = u.data();
        f.linesize[0] = 16;
        f.linesize[1] = f.linesize[2] = 8;
        f.pts = pts;
        ASSERT_TRUE(player.video().frames().push(f));
    }
    // Presents one picture; its pts, or -1 when none was due.
    int64_t present() {
        zplayer_video_frame_t f;
        if (!player.video().presentFrame(f)) return -1;
        int64_t pts = f.pts;
        player.video().frames().giveBack(f);
        return pts;
    }

    Zplayer player;
    FakeClock clock;
    std::vector<uint8_t> y = std::vector<uint8_t>(256, 16), u = std::vector<uint8_t>(64, 128);
};

TEST_F(SyncTest, VideoClockHoldsEachPictureForItsDuration) {
    player.setStreamType(1);  // no audio: the video follows the clock
    queue(1000);
    queue(1040);
    EXPECT_EQ(present(), 1000);  // the first picture goes at once
    EXPECT_EQ(clock.slept, 0);
    EXPECT_EQ(present(), 1040);
    EXPECT_EQ(clock.slept, 30);  // due 30 ms (40 less 10) after the first: one sleep until then
}

TEST_F(SyncTest, PictureNotDueWithin150msGoesBackToTheQueue) {
    player.setStreamType(1);
    queue(1000);
    queue(1400);
    EXPECT_EQ(present(), 1000);
    EXPECT_EQ(present(), -1);
    EXPECT_GE(clock.slept, 150);
    EXPECT_LT(clock.slept, 200);
    EXPECT_EQ(player.video().frames().size(), 1u);
    clock.now += 300;
    EXPECT_EQ(present(), 1400);
}

// A presenter whose thread was held up while pictures waited keeps its
// schedule: the waiting pictures go as they fall due (at once while it is
// behind) instead of each one a full interval after the late one.
TEST_F(SyncTest, PresenterHeldUpWithPicturesWaitingCatchesUp) {
    player.setStreamType(1);
    queue(1000);
    EXPECT_EQ(present(), 1000);
    queue(1040);
    EXPECT_EQ(present(), 1040);  // on time
    clock.slept = 0;
    clock.now += 300;  // held up
    queue(1080);
    queue(1120);
    queue(1160);
    EXPECT_EQ(present(), 1080);
    EXPECT_EQ(present(), 1120);  // still behind with 1160 waiting: at once
    EXPECT_EQ(clock.slept, 0);
}

// Without buffering, a late picture with nothing waiting behind it (the
// stream paused) starts a new schedule: the next one is held for its full
// interval.
TEST_F(SyncTest, LatePictureWithNothingWaitingStartsANewSchedule) {
    player.setStreamType(1);
    player.enableBufferingLogic(0);
    queue(1000);
    EXPECT_EQ(present(), 1000);
    queue(1040);
    EXPECT_EQ(present(), 1040);
    clock.now += 300;  // the stream paused
    queue(1080);
    EXPECT_EQ(present(), 1080);
    clock.slept = 0;
    queue(1120);
    EXPECT_EQ(present(), 1120);
    EXPECT_EQ(clock.slept, 30);
}

// A paused player resumed with pictures waiting goes on from where it was:
// the pause is not caught up with.
TEST_F(SyncTest, ResumedPlayerStartsANewSchedule) {
    player.setStreamType(1);
    queue(1000);
    EXPECT_EQ(present(), 1000);
    queue(1040);
    queue(1080);
    queue(1120);
    player.setState(STATE_PAUSED);
    EXPECT_EQ(present(), -1);
    clock.now += 300;
    player.setState(STATE_PLAYING);
    EXPECT_EQ(present(), 1040);
    clock.slept = 0;
    EXPECT_EQ(present(), 1080);
    EXPECT_EQ(clock.slept, 30);
}

// A picture waiting to fall due when the player pauses stays queued: the
// caller sees no new picture once the pause has returned, and the waiting
// one comes first after the resume.
TEST_F(SyncTest, PictureWaitingToFallDueStaysQueuedWhenThePlayerPauses) {
    player.setStreamType(1);
    queue(1000);
    queue(1040);
    EXPECT_EQ(present(), 1000);
    clock.duringSleep = [this] { player.setState(STATE_PAUSED); };
    EXPECT_EQ(present(), -1);
    EXPECT_EQ(player.video().frames().size(), 1u);
    player.setState(STATE_PLAYING);
    EXPECT_EQ(present(), 1040);
}

// With buffering, a stream that stops makes the player buffer anew; until
// then a late picture is the presenter's own delay, which it makes up even
// when nothing waits behind it yet.
TEST_F(SyncTest, LatePictureWithBufferingCatchesUp) {
    player.setStreamType(1);
    queue(1000);
    EXPECT_EQ(present(), 1000);
    queue(1040);
    EXPECT_EQ(present(), 1040);
    clock.now += 300;
    queue(1080);
    EXPECT_EQ(present(), 1080);
    clock.slept = 0;
    queue(1120);
    EXPECT_EQ(present(), 1120);
    EXPECT_EQ(clock.slept, 0);
}

TEST_F(SyncTest, CatchUpPresentsAtOnce) {
    player.setStreamType(1);
    queue(1000);
    queue(1400);
    EXPECT_EQ(present(), 1000);
    player.video().catchUp().store(true);
    EXPECT_EQ(present(), 1400);
    EXPECT_EQ(clock.slept, 0);
}

TEST_F(SyncTest, LateVideoAgainstAudioIsDroppedAndRaisesTheSyncLevel) {
    player.avsync().setAudioTime(1000);
    queue(1000);
    EXPECT_EQ(present(), 1000);
    player.avsync().setAudioTime(2000);  // audio runs 1 s ahead
    queue(1040);
    queue(1080);
    queue(1120);
    // 1040 and 1080 are dropped (more than 330 ms late with a successor);
    // the last one is shown and the level drop empties nothing more.
    EXPECT_EQ(present(), 1120);
    EXPECT_EQ(player.video().syncLevel(), 3);
    EXPECT_EQ(player.video().decoder().requestedLevel(), 3);
}

TEST_F(SyncTest, VideoWaitsForTheAudioClock) {
    player.avsync().setAudioTime(1000);
    queue(1000);
    EXPECT_EQ(present(), 1000);
    queue(1040);
    EXPECT_EQ(present(), -1);  // audio has not moved: hold
    player.avsync().setAudioTime(1035);
    EXPECT_EQ(present(), 1040);
}

// A seek flushes the video path while the presenter holds a picture of the
// old position that is not due yet: that picture is dropped, and the new
// position's first picture is shown at once instead of after the old one.
TEST_F(SyncTest, FlushWhileAPictureWaitsShowsTheNewPositionAtOnce) {
    player.avsync().setAudioTime(1000);
    queue(1000);
    EXPECT_EQ(present(), 1000);
    queue(1040);  // audio stays at 1000: held
    clock.duringSleep = [this] {
        player.video().flushDecoder();
        player.avsync().setAudioTime(0);  // the seek's audio clock
        queue(9000);
    };
    EXPECT_EQ(present(), 9000);
    EXPECT_EQ(player.video().frames().size(), 0u);
    EXPECT_EQ(player.video().lastPresentedPts(), 9000);
}

TEST_F(SyncTest, DoubleSpeedSkipsPicturesCloserThan25ms) {
    player.setStreamType(1);
    queue(1000);
    EXPECT_EQ(present(), 1000);
    player.video().setSpeed(2.0f);
    queue(1040);
    queue(1080);
    // 40 ms at double speed is 20 ms: 1040 is skipped while 1080 waits behind it.
    EXPECT_EQ(present(), 1080);
}

TEST(SyncRules, LevelTable) {
    struct Row {
        int level;
        int64_t diff;
        int want;
        bool drop;
    } rows[] = {
        {0, -50, 0, false}, {2, 20, 0, false}, {1, 60, 1, false},  {0, 150, 1, false}, {0, 300, 2, false},
        {3, 300, 3, false}, {0, 500, 3, true}, {0, 4500, 3, true}, {3, 4500, 5, true},
    };
    for (const Row& r : rows) {
        SyncLevelResult got = syncLevelFor(r.level, r.diff);
        EXPECT_EQ(got.level, r.want) << "level " << r.level << " diff " << r.diff;
        EXPECT_EQ(got.drop, r.drop) << "level " << r.level << " diff " << r.diff;
    }
}

TEST(SyncRules, AudioCorrectionTable) {
    struct Row {
        int64_t delay, diff, limit, want;
    } rows[] = {
        {40, -100, 500, 0},    // video behind audio: present sooner
        {40, -20, 500, 40},    // within the threshold: untouched
        {40, 0, 500, 40},      // in step
        {40, 60, 500, 80},     // video ahead: hold twice as long
        {200, 150, 500, 350},  // long delay: hold by the difference
        {40, 60, 30, 40},      // threshold beyond the limit: untouched
    };
    for (const Row& r : rows)
        EXPECT_EQ(audioCorrectedDelay(r.delay, r.diff, r.limit), r.want) << r.delay << "/" << r.diff;
}

TEST(FramePool, SizedForFourPicturesOfTheFormat) {
    EXPECT_EQ(framePoolMiB(ZPLAYER_FORMAT_I420, 1920, 1080), 12);
    // Packed RGBA (VP9 with alpha) at 1440p: four pictures, not one and a half.
    EXPECT_EQ(framePoolMiB(ZPLAYER_FORMAT_RGBA, 2560, 1440), 57);
    EXPECT_GE(framePoolMiB(ZPLAYER_FORMAT_RGBA, 2560, 1440) << 20,
              4 * pooledPictureBytes(ZPLAYER_FORMAT_RGBA, 2560, 1440));
    EXPECT_EQ(framePoolMiB(ZPLAYER_FORMAT_SURFACE, 1920, 1080), 0);
}

TEST(FramePool, PicturesQueuedAheadStayWithinTheirBudget) {
    struct Case {
        int format, width, height;
        size_t ahead;
    } cases[] = {
        {ZPLAYER_FORMAT_I420, 640, 360, 4},   {ZPLAYER_FORMAT_I420, 1280, 720, 4},
        {ZPLAYER_FORMAT_I420, 1920, 1080, 0}, {ZPLAYER_FORMAT_I420, 3840, 2160, 0},
        {ZPLAYER_FORMAT_RGBA, 1280, 720, 0},  {ZPLAYER_FORMAT_I420, 0, 0, 4},  // size not known yet
    };
    for (const Case& c : cases) {
        const size_t ahead = maxQueuedPictures(c.format, c.width, c.height);
        EXPECT_EQ(ahead, c.ahead) << c.width << "x" << c.height << " format " << c.format;
        // Queued pictures (one more right after a decode) and the presenter's own.
        if (ahead > 0) {
            EXPECT_LE((ahead + 2) * pooledPictureBytes(c.format, c.width, c.height), 8 << 20);
        }
    }
}

TEST(FramePool, FourRgbaPicturesFitAtOnce) {
    YuvFrameQueue q;
    const int w = 2560, h = 1440;
    ASSERT_TRUE(q.createPool(static_cast<size_t>(framePoolMiB(ZPLAYER_FORMAT_RGBA, w, h)) << 20));
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 7);
    zplayer_video_frame_t f;
    std::memset(&f, 0, sizeof f);
    f.width = w;
    f.height = h;
    f.format = ZPLAYER_FORMAT_RGBA;
    f.data[0] = px.data();
    f.linesize[0] = w * 4;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(q.push(f)) << i;
    zplayer_video_frame_t out;
    ASSERT_TRUE(q.popWait(out, 0));
    EXPECT_EQ(out.format, ZPLAYER_FORMAT_RGBA);
    EXPECT_EQ(out.linesize[0], w * h * 4);
    EXPECT_EQ(out.data[0][w * h * 4 - 1], 7);
    q.giveBack(out);
    q.clear();
}

}  // namespace
