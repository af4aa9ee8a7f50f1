// Player core: message funnel, written frames, pause, groups, frame pulls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zplayer.h"
#include "zplayer_log.h"
#include "zplayer_win.h"

namespace {

using namespace zplayer;

// Exercises a player inside the test process: first the Zplayer class directly, then the exported
// C functions, then group timing on a replaced wall clock. Most tests open a zeroed parameter
// block with an external source, so the test itself supplies packets and pictures. What the
// library reports back is gathered in small collectors: Events takes message codes and handles,
// MissLog takes warning lines, both under a mutex. WallClockSeam makes time move just when a test
// adds to it, so the sync point limits can be hit to the millisecond.
struct Events {
    std::mutex mu;
    std::vector<int> codes;
    std::vector<intptr_t> handles;
    // A plain function pointer carries no object, so the user pointer brings the collector back.
    // It must stay alive as long as the player may send messages.
    static void cb(intptr_t h, int32_t code, int64_t, int64_t, void* user) {
        auto* e = static_cast<Events*>(user);
        std::lock_guard<std::mutex> lk(e->mu);
        e->codes.push_back(code);
        e->handles.push_back(h);
    }
    int count(int code) {
        std::lock_guard<std::mutex> lk(mu);
        int n = 0;
        for (int c : codes) n += c == code;
        return n;
    }
};

zplayer_open_param_t block(bool external, bool hevc = false) {
    zplayer_open_param_t b;
    // Clears the whole block, so players differ just by the two flags set below.
    std::memset(&b, 0, sizeof b);
    b.external_source = external ? 1 : 0;
    b.force_hevc = hevc ? 1 : 0;
    return b;
}

TEST(PlayerCore, OpenBlockLayout) {
    // Callers fill this block by its binary layout. The offsets 6036 and 6040 and the size 6044
    // leave four bytes for each of the two flags, at the very end and without tail padding.
    EXPECT_EQ(sizeof(zplayer_open_param_t), 6044u);
    EXPECT_EQ(offsetof(zplayer_open_param_t, force_hevc), 6036u);
    EXPECT_EQ(offsetof(zplayer_open_param_t, external_source), 6040u);
    EXPECT_EQ(sizeof(zplayer_status_t), 72u);
    EXPECT_EQ(sizeof(zplayer_recorder_param_t), 36u);
}

TEST(PlayerCore, HevcFailureIsReportedOnce) {
    // Declared before the players and so destroyed after them: a message sent while a player is
    // torn down still finds its collector.
    Events plain, forced;
    Zplayer a(block(true));
    Zplayer b(block(true, true));
    a.setMsgCallback(&Events::cb, &plain);
    b.setMsgCallback(&Events::cb, &forced);
    // The second round shows what repeats. The plain player passes both play failures on but just
    // one of two HEVC failures; the forced one turns its two play failures into a single HEVC
    // failure.
    for (int i = 0; i < 2; ++i) {
        a.postMessage(ZPLAYER_MSG_PLAY_FAILED, 1, 0);
        b.postMessage(ZPLAYER_MSG_PLAY_FAILED, 1, 0);
        a.postMessage(ZPLAYER_MSG_HEVC_FAILED, 0, 0);
    }
    EXPECT_EQ(plain.count(ZPLAYER_MSG_PLAY_FAILED), 2);
    EXPECT_EQ(plain.count(ZPLAYER_MSG_HEVC_FAILED), 1);
    EXPECT_EQ(forced.count(ZPLAYER_MSG_PLAY_FAILED), 0);
    EXPECT_EQ(forced.count(ZPLAYER_MSG_HEVC_FAILED), 1);
    EXPECT_EQ(plain.handles.front(), a.handle());
}

TEST(PlayerCore, ClearMessageEmptiesQueuesAndKeepsItsValue) {
    Zplayer p(block(true));
    ASSERT_TRUE(p.video().createPool(1 << 20));  // no decode thread takes it meanwhile
    uint8_t key[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    MediaPacket pk;
    pk.data = key;
    pk.length = sizeof key;
    pk.type = MEDIA_PACKET_H264;
    pk.key = 1;
    p.video().push(pk);
    EXPECT_GT(p.video().count(), 0u);
    // Handled within the call: the queue is checked straight afterwards, without any wait.
    p.postMessage(ZPLAYER_MSG_CLEAR_BUFFERS, 5, 0);
    EXPECT_EQ(p.video().count(), 0u);
    EXPECT_EQ(p.lastClearValue(), 5);
}

TEST(PlayerCore, WrittenFramesAreRefusedWhereTheyCannotPlay) {
    uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x10};
    uint8_t p_[] = {0, 0, 0, 1, 0x41, 0x9a, 0x00};
    Zplayer notExternal(block(false));
    EXPECT_EQ(notExternal.writeStream(1, idr, sizeof idr, 0, 0, 1, nullptr), -1);

    Zplayer p(block(true));
    // The same key frame is refused under stream type 10 and accepted under type 1 below, so the
    // type alone decides.
    EXPECT_EQ(p.writeStream(10, idr, sizeof idr, 0, 0, 1, nullptr), -1);
    EXPECT_EQ(p.writeStream(1, p_, sizeof p_, 0, 0, 0, nullptr), -1);  // a key frame is awaited
    EXPECT_EQ(p.writeStream(1, idr, sizeof idr, 0, 0, 1, nullptr), 0);
    EXPECT_EQ(p.writeStream(1, p_, sizeof p_, 40, 40, 0, nullptr), 0);
    EXPECT_EQ(p.video().codecId(), AV_CODEC_ID_H264);
    // A seek puts the player back to awaiting a key frame: the dependent frame at 80 is refused
    // although the one at 40 was taken, and the key frame at 120 opens the stream again.
    p.seekTo(0, 0);
    EXPECT_EQ(p.writeStream(1, p_, sizeof p_, 80, 80, 0, nullptr), -1);
    EXPECT_EQ(p.writeStream(1, idr, sizeof idr, 120, 120, 1, nullptr), 0);
}

TEST(PlayerCore, ForceHevcConfiguresTheDecoderAtOnce) {
    Zplayer p(block(true, true));
    // No frame has been written yet; the flag in the open block is enough to choose the codec.
    EXPECT_EQ(p.video().codecId(), AV_CODEC_ID_HEVC);
    EXPECT_STREQ(p.getMediaInfo().video_codec, "hevc");
}

TEST(PlayerCore, PauseRules) {
    Zplayer p(block(true));
    EXPECT_EQ(p.pause(1, 0), -1);  // live streams do not pause
    // With 1 as second argument the pause is accepted on the same live player. The result is 1
    // when the state changes and -1 when it is already the one asked for.
    EXPECT_EQ(p.pause(1, 1), 1);
    EXPECT_EQ(p.pause(1, 1), -1);
    EXPECT_EQ(p.state(), STATE_PAUSED);
    EXPECT_EQ(p.pause(0, 1), 1);
    EXPECT_EQ(p.pause(0, 1), -1);
    p.setState(STATE_CLOSED);
    EXPECT_EQ(p.pause(1, 1), -1);
}

TEST(PlayerCore, GroupsAreSharedAndJoinedOnce) {
    Zplayer a(block(true)), b(block(true));
    // The manager is a single instance for the process, so each test takes a group number of its
    // own.
    const int32_t gid = 7001;
    EXPECT_EQ(a.addToGroup(gid), 0);
    EXPECT_EQ(a.addToGroup(gid), -1);
    EXPECT_EQ(b.addToGroup(gid), 0);
    PlayerManager& pm = PlayerManager::instance();
    {
        comn::AutoCritSec g(pm.groupLock());
        // Two members after three calls: the refused second join of the first player was not
        // counted.
        EXPECT_EQ(pm.groups()[gid].members, 2);
    }
    a.avsync().setOwner(&a);                  // as the open does
    EXPECT_EQ(a.avsync().getCacheTime(), 0);  // members of a shared group do not buffer
    b.removeGroup();
    {
        comn::AutoCritSec g(pm.groupLock());
        EXPECT_EQ(pm.groups()[gid].members, 1);
    }
    EXPECT_EQ(a.groupTime(5000), 0);  // not synced yet
}

TEST(PlayerCore, KeepBufferingDuringTheFirstSecondsOfRecordedPlay) {
    Zplayer p(block(true));
    EXPECT_TRUE(p.keepBuffering());
    p.setPlayMode(PLAY_MODE_RECORD);
    // Nothing was played in between; the change of mode alone turns the answer.
    EXPECT_FALSE(p.keepBuffering());
    p.setPlayMode(0);  // ignored
    EXPECT_EQ(p.playMode(), PLAY_MODE_RECORD);
}

TEST(PlayerCore, PulledPicturesAreRateLimited) {
    Zplayer p(block(true));
    p.setStreamType(1);
    ASSERT_EQ(p.openAgent(), 0);
    p.video().renderer().stopThread();  // this test is the only consumer
    // I420 chroma has half the width and height of the luma. Both chroma planes can point at one
    // buffer because their content is the same.
    std::vector<uint8_t> y(64 * 64, 16), uv(32 * 32, 128);
    zplayer_video_frame_t f;
    std::memset(&f, 0, sizeof f);
    f.width = f.height = 64;
    f.format = ZPLAYER_FORMAT_I420;
    f.data[0] = y.data();
    f.data[1] = f.data[2] = uv.data();
    f.linesize[0] = 64;
    f.linesize[1] = f.linesize[2] = 32;
    f.pts = 1000;
    ASSERT_TRUE(p.video().frames().push(f));
    using Clock = std::chrono::steady_clock;
    // Taken before the pull, so the time measured from here is never shorter than the time since
    // the player handed out its picture.
    const auto beforeFirst = Clock::now();
    zplayer_video_frame_t out;
    ASSERT_EQ(p.getVideoFrame(&out), 0);
    EXPECT_EQ(out.width, 64);
    // Pulls within 35 ms of the last picture are refused; the first one after
    // that gets the held picture again (nothing newer is queued).
    zplayer_video_frame_t again;
    int r = p.getVideoFrame(&again);
    // Under 35 ms here means even less for the player, so the refusal is certain. On a machine
    // that stalled longer, either answer is right and the check is left out.
    if (Clock::now() - beforeFirst < std::chrono::milliseconds(35)) {
        EXPECT_EQ(r, -2);
    }
    // The five second bound ends the test with a failure instead of a hang if the picture never
    // comes.
    while (r == -2 && Clock::now() - beforeFirst < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        r = p.getVideoFrame(&again);
    }
    // The player counts whole milliseconds, so the bound may be short by one.
    EXPECT_GE(Clock::now() - beforeFirst, std::chrono::milliseconds(34));
    // A pull gives 0 for a new picture, -2 when it comes too soon and 1 for the held one; the
    // equal data pointer below shows that it is the same buffer.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(again.data[0], out.data[0]);
    p.releaseVideoFrame(&out);
    p.setState(STATE_CLOSED);
    EXPECT_EQ(p.getVideoFrame(&again), 1);
}

TEST(PlayerCore, StatusReportsQueuesAndSettings) {
    Zplayer p(block(true));
    zplayer_play_setting_t s = p.settings().snapshot();
    s.buffering_max_time = 4321;
    s.max_buffering_delay = 1234;
    p.settings().set(s);
    zplayer_status_t st;
    // A 32-bit field the call leaves unwritten would read 0x55555555, so the zeros expected below
    // cannot come about by luck.
    std::memset(&st, 0x55, sizeof st);
    ASSERT_EQ(p.getStatus(&st), 0);
    EXPECT_EQ(st.is_hls, 0);
    EXPECT_EQ(st.stream_type, 2);
    EXPECT_EQ(st.play_mode, PLAY_MODE_LIVE);
    EXPECT_EQ(st.video_packets, 0);
    EXPECT_EQ(st.buffering_max_time, 4321);
    EXPECT_EQ(st.max_buffering_delay, 1234);
}

// Lines the library logs at warning level while alive.
class MissLog {
public:
    // The lines are static and outlive each object, so they are emptied before the sink is set.
    // Two of these objects must not live at once, as they would share both lines and sink.
    MissLog() {
        {
            std::lock_guard<std::mutex> lk(s_lock);
            s_lines.clear();
        }
        zplayer::setLogSink(&MissLog::sink);
        zplayer::setLogEnabled(true, ZPLAYER_LOG_LEVEL_WARN);
    }
    ~MissLog() {
        zplayer::setLogEnabled(false, ZPLAYER_LOG_LEVEL_INFO);
        zplayer::setLogSink(nullptr);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lk(s_lock);
        return s_lines;
    }

private:
    static void sink(int level, const char* text, int length) {
        std::lock_guard<std::mutex> lk(s_lock);
        // Takes the text by its length, without relying on a terminating zero.
        if (level == ZPLAYER_LOG_LEVEL_WARN) s_lines.emplace_back(text, static_cast<size_t>(length));
    }
    static std::mutex s_lock;
    static std::vector<std::string> s_lines;
};
std::mutex MissLog::s_lock;
std::vector<std::string> MissLog::s_lines;

TEST(PlayerExports, HandlesAndMisses) {
    zplayer_open_param_t b = block(true);
    EXPECT_EQ(VX_CLOUD_Zplayer_Open(nullptr, nullptr), -1001);
    intptr_t h = VX_CLOUD_Zplayer_Open(&b, "sid");
    ASSERT_NE(h, 0);
    Events ev;
    // A zero handle argument takes the user value as the handle.
    EXPECT_EQ(VX_CLOUD_Zplayer_SetMsgCallBack(&Events::cb, reinterpret_cast<void*>(h), 0), 0);
    // Replaces the registration made just above, so the destroyed message counted at the end
    // arrives in this collector.
    EXPECT_EQ(VX_CLOUD_Zplayer_SetMsgCallBack(&Events::cb, &ev, h), 0);
    EXPECT_EQ(VX_CLOUD_Zplayer_getAudioVolumeHeight(h), 0);
    EXPECT_STREQ(VX_CLOUD_Zplayer_getHwDecoderName(h), "ffmpeg.mediacodec");
    int32_t info[2];
    EXPECT_EQ(VX_CLOUD_Zplayer_getAudioInfo(h, info), -993);
    EXPECT_EQ(VX_CLOUD_Zplayer_Snap(h, "/tmp/zplayer-never-written.jpg"), -1001);  // nothing shown yet
    // No player was opened under h + 8. The exports answer such a miss differently (0, -1, -1001
    // or a null pointer), so a caller has to know the value for each function.
    EXPECT_EQ(VX_CLOUD_Zplayer_setRefer(h + 8, "x"), 0);
    EXPECT_EQ(VX_CLOUD_Zplayer_writeStream(h + 8, 1, nullptr, 0, 0, 0, 1, nullptr), -1);
    EXPECT_EQ(VX_CLOUD_Zplayer_Position(h + 8), -1001);
    EXPECT_EQ(VX_CLOUD_Zplayer_getHwDecoderName(h + 8), nullptr);
    EXPECT_EQ(VX_CLOUD_Zplayer_getCacheDuration(h + 8), -1);
    EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);
    {
        // A close of an unknown handle is logged like every other miss.
        MissLog log;
        EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), -1001);
        const std::string want = "[Zplayer] has not findPlayer:" + std::to_string(static_cast<long>(h)) + "\n";
        EXPECT_EQ(log.lines(), std::vector<std::string>{want});
    }
    EXPECT_EQ(ev.count(ZPLAYER_MSG_DESTROYED), 1);
    EXPECT_EQ(VX_CLOUD_Zplayer_OpenVideoUrl(std::string(3000, 'a').c_str(), nullptr, 0), 0);
}

}  // namespace

namespace {

int64_t g_fakeWall = 0;
int64_t fakeWall() { return g_fakeWall; }

// Must be declared before the player in a test: it is then destroyed after it, and the player sees
// the false clock for its whole life.
struct WallClockSeam {
    WallClockSeam() {
        g_fakeWall = 1700000000000;
        Zplayer::setWallClock(&fakeWall);
    }
    ~WallClockSeam() { Zplayer::setWallClock(nullptr); }
};

// The packet just points at the caller's bytes, which must number at least 8 and outlive it.
MediaPacket videoPacket(uint8_t* data, int64_t pts, bool key) {
    MediaPacket p;
    p.data = data;
    p.length = 8;
    p.type = MEDIA_PACKET_H264;
    p.key = key ? 1 : 0;
    p.pts = pts;
    p.dts = pts;
    return p;
}

TEST(PlayerGroups, SyncPointNeedsRealPaceAfterTheFirstSecond) {
    WallClockSeam seam;
    Zplayer p(block(true));
    uint8_t bytes[8] = {0, 0, 0, 1, 0x65, 0, 0, 0};
    // A burst (stream time moving faster than the clock) is no sync point.
    int64_t pts = 0;
    // Each packet moves stream time by 40 ms and the clock by 5, so ten of them cover 400 ms of
    // stream in 50 ms. The key frames at 0 and 5 do not help.
    for (int i = 0; i < 10; ++i, pts += 40) {
        g_fakeWall += 5;
        EXPECT_FALSE(p.findSyncPoint(videoPacket(bytes, pts, i % 5 == 0)));
    }
    // Real pace with a key frame, but within the first second: still searching.
    g_fakeWall += 100;
    EXPECT_FALSE(p.findSyncPoint(videoPacket(bytes, pts, true)));
    // After a second, a key frame arriving slower than its time stamps advance.
    g_fakeWall += 1000;
    pts += 500;
    EXPECT_TRUE(p.findSyncPoint(videoPacket(bytes, pts, true)));
    EXPECT_TRUE(p.synced());
    // True marks the moment of the sync point once; afterwards synced() holds the state.
    EXPECT_FALSE(p.findSyncPoint(videoPacket(bytes, pts + 40, true)));
}

TEST(PlayerGroups, SyncPointIsForcedByAKeyFrameAfterEightSeconds) {
    WallClockSeam seam;
    Zplayer p(block(true));
    uint8_t bytes[8] = {0, 0, 0, 1, 0x40, 0x01, 0, 0};
    MediaPacket hevc = videoPacket(bytes, 0, false);
    hevc.type = MEDIA_PACKET_H265;  // only H.264 shows the real-pace pattern
    // The first packet starts the search time, so the eight seconds count from here.
    EXPECT_FALSE(p.findSyncPoint(hevc));
    g_fakeWall += 7999;
    hevc.key = 1;
    EXPECT_FALSE(p.findSyncPoint(hevc));
    // Exactly 8000 ms: the limit is inclusive, and just the key flag still decides between the
    // next two calls.
    g_fakeWall += 1;
    hevc.key = 0;
    EXPECT_FALSE(p.findSyncPoint(hevc));  // not a key frame
    hevc.key = 1;
    EXPECT_TRUE(p.findSyncPoint(hevc));
}

TEST(PlayerGroups, GroupMembersRebaseOntoTheLocalClock) {
    WallClockSeam seam;
    Zplayer p(block(true));
    ASSERT_EQ(p.addToGroup(7002), 0);
    uint8_t bytes[8] = {0, 0, 0, 1, 0x65, 0, 0, 0};
    MediaPacket first = videoPacket(bytes, 90000, true);
    // A decode time 40 ms before the presentation time shows that both are moved by the same base,
    // the first pts: 89960 - 90000 = -40.
    first.dts = 89960;
    p.onPacket(first, 1);
    EXPECT_EQ(first.pts, 0);  // before the sync point: relative to the first time stamp
    EXPECT_EQ(first.dts, -40);
    g_fakeWall += 8000;
    MediaPacket key = videoPacket(bytes, 98000, true);
    // The packet's times are rewritten in place, which is why the checks read the same object
    // after the call.
    p.onPacket(key, 1);
    EXPECT_TRUE(p.synced());
    EXPECT_EQ(key.pts, g_fakeWall);  // from now on on the local clock
    MediaPacket next = videoPacket(bytes, 98040, false);
    p.onPacket(next, 1);
    // The offset is fixed at the sync point: 98040 lands 40 ms after the key frame although the
    // clock has not moved since.
    EXPECT_EQ(next.pts, g_fakeWall + 40);
    EXPECT_EQ(p.groupTime(next.pts), 0) << "no member has played audio yet";
}

}  // namespace
