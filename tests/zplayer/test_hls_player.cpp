// The HLS/VOD player through the exports: recordings served on 127.0.0.1
// play to completion with pictures, pause, seek, position reports, keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "hls.h"
#include "hls_fixture.h"
#include "mediaplayer.h"
#include "zplayer_win.h"

using namespace zplayer_test;
using Clock = std::chrono::steady_clock;

namespace {

// Collects what the callbacks of one player report while the test thread polls it. The lock guards
// the two vectors, the other figures are atomics. The player holds this object's address as its
// user pointer, so a Watch must stay alive for as long as the player may call back.
struct Watch {
    std::mutex lock;
    std::vector<int32_t> codes;
    std::vector<int> buffering;  // flags of the -996 records, repeats folded
    std::atomic<int> frames{0};
    std::atomic<int> pictures{0};  // distinct pictures in a row
    std::atomic<uint64_t> lastHash{0};
    std::atomic<int> width{0};

    static void onMessage(intptr_t, int32_t code, int64_t a, int64_t, void* user) {
        auto* w = static_cast<Watch*>(user);
        std::lock_guard<std::mutex> lk(w->lock);
        w->codes.push_back(code);
        if (code == -996) {
            // a carries the record's address; it is valid during the call.
            const int b = reinterpret_cast<const hls_buffering_t*>(static_cast<intptr_t>(a))->buffering;
            // A flag is stored when it differs from the last one: reports 1, 1, 0, 0, 1 leave 1,
            // 0, 1.
            if (w->buffering.empty() || w->buffering.back() != b) w->buffering.push_back(b);
        }
    }
    // Returns a copy made under the lock, so the caller can index it while further messages
    // arrive.
    std::vector<int> bufferingSequence() {
        std::lock_guard<std::mutex> lk(lock);
        return buffering;
    }
    static void onFrame(zplayer_video_frame_t* f, void* user) {
        auto* w = static_cast<Watch*>(user);
        w->width = f->width;
        ++w->frames;
        // The held picture comes again while nothing newer is due: count changes of content.
        uint64_t hash = 1469598103934665603ull;
        // Covers plane 0 alone, by whole lines of linesize bytes, so a change confined to the
        // other planes does not count as a new picture.
        const size_t n = static_cast<size_t>(f->linesize[0]) * static_cast<size_t>(f->height);
        // XOR followed by a multiplication makes the result depend on the order of the bytes.
        // Without a plane 0 the loop does not run and the hash keeps its start value.
        for (size_t i = 0; f->data[0] && i < n; ++i) hash = (hash ^ f->data[0][i]) * 1099511628211ull;
        // exchange stores the new hash and hands back the previous one in a single step. The
        // comparison reaches back one picture only: contents A, A, B, A count as three.
        if (hash != w->lastHash.exchange(hash)) ++w->pictures;
    }
    // Codes are never removed, so a code that came once stays seen. A repeated event, such as the
    // second of several seeks, has to be counted instead.
    bool seen(int32_t code) {
        std::lock_guard<std::mutex> lk(lock);
        for (int32_t c : codes)
            if (c == code) return true;
        return false;
    }
    bool waitCode(int32_t code, int ms) {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!seen(code) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Looks once more after the deadline, so a code that arrived during the last sleep still
        // counts.
        return seen(code);
    }
};

// Plays until the case's expectations hold, then closes; the close must be prompt.
struct TroubleCase {
    const char* name;
    // Path below the server's root, passed to server->url().
    std::string rel;
    // Fault rule for the simulator as JSON, null for a server that behaves.
    const char* script;
    int rate;            // bytes/s for the segments, 0 full speed
    int32_t expectCode;  // message that must arrive, 0 none
};

// All tests of the suite share one server, so a test that changes its rate or script has to leave
// it usable for the next.
class HlsPlayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set before any player opens, because SDL picks its audio driver at initialisation. The
        // dummy driver needs no sound device.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        server = HlsServer::startNew();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // A fatal failure in SetUp keeps gtest from running the test body, which would otherwise
    // dereference the null server.
    void SetUp() override { ASSERT_TRUE(server) << "recordings or simulator unavailable"; }

    // Opens without starting playback. Callbacks and key are in place before the caller runs
    // Play_Live, so the first messages and pictures are not missed. Returns 0 when the open fails.
    intptr_t open(const std::string& url, Watch& w, const char* key = nullptr) {
        intptr_t h = VX_CLOUD_Zplayer_OpenHls(url.c_str(), 0, 0, 0, 0, 0, nullptr);
        if (!h) return 0;
        VX_CLOUD_Zplayer_SetMsgCallBack(Watch::onMessage, &w, h);
        VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, Watch::onFrame, &w);
        if (key) VX_CLOUD_Zplayer_setDecryptKey(h, key, 0, 3, 0);
        return h;
    }
    // The ASSERTs in here leave this function, not the calling test, so a loop over cases goes on
    // with the next one.
    void playThroughTrouble(const TroubleCase& tc) {
        SCOPED_TRACE(tc.name);
        // Reset, configuration, script and rate come in this order, so that a case starts at full
        // speed and without the rules of the case before it.
        server->sim.reset();
        ASSERT_EQ(200,
                  server->sim
                      .request("POST", "/__sim/hls/config", "{\"dir\": \"" + HlsMedia::get().dir() + "\", \"rate\": 0}")
                      .status);
        if (tc.script) {
            ASSERT_TRUE(server->sim.script(tc.script));
        }
        if (tc.rate) {
            ASSERT_TRUE(server->setRate(tc.rate, "vod/seg"));
        }
        Watch w;
        intptr_t h = open(server->url(tc.rel), w);
        ASSERT_NE(0, h);
        ASSERT_EQ(0, VX_CLOUD_Zplayer_Play_Live(h));
        // From here on failures are EXPECTs: an early return would skip the close and leave the
        // player with the address of a dead Watch.
        EXPECT_TRUE(w.waitCode(-948, 5000)) << "ready";
        auto until = Clock::now() + std::chrono::seconds(5);
        while (w.frames.load() < 5 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(w.frames.load(), 5) << "what did arrive is shown";
        if (tc.expectCode) {
            EXPECT_TRUE(w.waitCode(tc.expectCode, 15000));
        }
        if (tc.rate) {
            until = Clock::now() + std::chrono::seconds(15);
            // Four folded entries mean on, off, on, off: the first fill, then one more wait in the
            // middle of playback.
            while (w.bufferingSequence().size() < 4 && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto seq = w.bufferingSequence();
            EXPECT_GE(seq.size(), 4u);
            // Folding already makes neighbours differ. This also pins the start: even entries are
            // 1, odd ones 0.
            for (size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(i % 2 == 0 ? 1 : 0, seq[i]) << i;
        } else {
            // Gives the trouble time to take hold, so that the close below meets a player in the
            // middle of it.
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
        auto t0 = Clock::now();
        EXPECT_EQ(0, VX_CLOUD_Zplayer_Close(h, 0));
        // The scripted stall lasts 20000 ms, so a close that waited for the server's answer would
        // miss this bound by far.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 1500);
        server->setRate(0);
    }
    static HlsServer* server;
};
HlsServer* HlsPlayer::server = nullptr;

}  // namespace

TEST_F(HlsPlayer, PlaysToCompletionWithPauseAndPositionReports) {
    Watch w;
    intptr_t h = open(server->url("vod/index.m3u8"), w);
    ASSERT_NE(0, h);
    ASSERT_EQ(0, VX_CLOUD_Zplayer_Play_Live(h));
    ASSERT_TRUE(w.waitCode(-948, 5000)) << "ready";
    auto until = Clock::now() + std::chrono::seconds(5);
    while (w.frames.load() < 5 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(w.frames.load(), 5);
    EXPECT_EQ(160, w.width.load());

    // Paused: neither position nor pictures move.
    EXPECT_EQ(1, VX_CLOUD_Zplayer_Pause(h, 0xFFFFFFFFu, 1));
    // Lets pictures already under way arrive before the reference values are taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t atPause = VX_CLOUD_Zplayer_Position(h);
    const int picturesAtPause = w.pictures.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Running playback would advance by about 500 ms during the sleep, so a tolerance of 100 still
    // tells paused from playing.
    EXPECT_LE(VX_CLOUD_Zplayer_Position(h), atPause + 100);
    // Compares pictures, not frames: the held picture may be delivered again during the pause,
    // which raises frames alone.
    EXPECT_EQ(w.pictures.load(), picturesAtPause) << "no new picture while paused";
    EXPECT_EQ(1, VX_CLOUD_Zplayer_Pause(h, 0, 1));
    EXPECT_TRUE(waitFor([&] { return w.pictures.load() > picturesAtPause; })) << "pictures move again";

    ASSERT_TRUE(w.waitCode(-974, 10000)) << "playback complete";
    EXPECT_EQ(4000, VX_CLOUD_Zplayer_Position(h));
    // Counts deliveries, repeats of a held picture included, so this is no count of distinct
    // pictures.
    EXPECT_GE(w.frames.load(), 40);
    EXPECT_TRUE(w.seen(-996)) << "buffering reports";
    EXPECT_TRUE(w.seen(-992)) << "audio started";
    EXPECT_EQ(0, VX_CLOUD_Zplayer_Close(h, 0));
}

TEST_F(HlsPlayer, SeekMovesThePosition) {
    Watch w;
    // A file path instead of a URL: the same export opens local recordings, without the server
    // taking part.
    intptr_t h = open(HlsMedia::get().file("long/index.m3u8"), w);
    ASSERT_NE(0, h);
    ASSERT_EQ(0, VX_CLOUD_Zplayer_Play_Live(h));
    ASSERT_TRUE(w.waitCode(-948, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(0, VX_CLOUD_Zplayer_SeekTo(h, 5500, 1));
    ASSERT_TRUE(w.waitCode(-972, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t pos = VX_CLOUD_Zplayer_Position(h);
    // About 300 ms after the landing the position should be near 5800. A landing on an earlier
    // picture would show up as a value below 5500.
    EXPECT_GE(pos, 5500) << "an accurate seek reports the landing time until playback reaches it";
    EXPECT_LT(pos, 7000) << "and plays on in real time from there";
    ASSERT_TRUE(w.waitCode(-974, 8000));
    EXPECT_EQ(0, VX_CLOUD_Zplayer_Close(h, 0));
}

// Opening and seeking wait on events, not on polls: the first picture and
// a picture after each seek come, also when the fetch thread already read
// the whole file and idles at its end (a wake-up lost there would leave the
// seek without a picture). How soon they come is a figure of
// bench_zplayer_vod, not a bound here: a loaded machine may take seconds.
TEST_F(HlsPlayer, FirstPictureAndEverySeekBringAPictureAlsoAtTheFileEnd) {
    Watch w;
    intptr_t h = open(HlsMedia::get().file("clip.mp4"), w);
    ASSERT_NE(0, h);
    ASSERT_EQ(0, VX_CLOUD_Zplayer_Play_Live(h));
    ASSERT_TRUE(waitFor([&] { return w.frames.load() > 0; }, std::chrono::milliseconds(20000))) << "first picture";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int64_t target : {3000, 500, 2000}) {
        SCOPED_TRACE(target);
        const int before = w.frames.load();
        // Counted before SeekTo, so a completion that comes at once is not mistaken for an old
        // one. waitCode would not do here, as the -972 of the first seek would satisfy it in the
        // later rounds.
        const size_t seeksDone = [&] {
            std::lock_guard<std::mutex> lk(w.lock);
            return static_cast<size_t>(std::count(w.codes.begin(), w.codes.end(), -972));
        }();
        ASSERT_EQ(0, VX_CLOUD_Zplayer_SeekTo(h, static_cast<uint32_t>(target), 0));
        ASSERT_TRUE(waitFor(
            [&] {
                std::lock_guard<std::mutex> lk(w.lock);
                return static_cast<size_t>(std::count(w.codes.begin(), w.codes.end(), -972)) > seeksDone;
            },
            std::chrono::milliseconds(20000)));
        // A picture from the target on: the seek back to 500 ms cannot be
        // met by the playback going on by itself.
        ASSERT_TRUE(waitFor(
            [&] {
                // The window is 1000 ms to either side: 2000 to 4000 for target 3000. For target
                // 500 the lower bound is negative, so only the limit of 1500 matters.
                const int64_t at = VX_CLOUD_Zplayer_Position(h);
                return w.frames.load() > before && at >= target - 1000 && at <= target + 1000;
            },
            std::chrono::milliseconds(20000)))
            << "picture after the seek, position " << VX_CLOUD_Zplayer_Position(h);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(0, VX_CLOUD_Zplayer_Close(h, 0));
}

TEST_F(HlsPlayer, EncryptedRecordingNeedsItsKey) {
    {
        // The inner scope closes the first player and ends its Watch, so the run with the wrong
        // key starts with empty records.
        Watch w;
        intptr_t h = open(server->url("aes/index.m3u8"), w, kHlsKeyHex);
        ASSERT_EQ(0, VX_CLOUD_Zplayer_Play_Live(h));
        auto until = Clock::now() + std::chrono::seconds(6);
        while (w.frames.load() < 10 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(w.frames.load(), 10);
        EXPECT_EQ(0, VX_CLOUD_Zplayer_Close(h, 0));
    }
    Watch w;
    intptr_t h = open(server->url("aes/index.m3u8"), w, "00112233445566778899aabbccddeeff");
    ASSERT_EQ(0, VX_CLOUD_Zplayer_Play_Live(h));
    auto until = Clock::now() + std::chrono::seconds(20);
    // A wrong key may show up as either of the two codes, so the first to arrive ends the wait.
    while (!w.seen(-931) && !w.seen(-930) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(w.seen(-931) || w.seen(-930)) << "open or analysis failure reported";
    EXPECT_EQ(0, w.frames.load());
    EXPECT_EQ(0, VX_CLOUD_Zplayer_Close(h, 0));
}

TEST_F(HlsPlayer, PlayTwiceAndCloseWhilePlaying) {
    Watch w;
    intptr_t h = open(server->url("vod/index.m3u8"), w);
    ASSERT_EQ(0, VX_CLOUD_Zplayer_Play_Live(h));
    ASSERT_TRUE(w.waitCode(-948, 5000));
    // The handle is the address of the mediaplayer object, which lets the test call playAgent
    // directly, beneath the exports.
    auto* player = reinterpret_cast<zplayer::mediaplayer*>(h);
    EXPECT_EQ(-899, player->playAgent()) << "one play at a time";
    auto t0 = Clock::now();
    EXPECT_EQ(0, VX_CLOUD_Zplayer_Close(h, 0));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 1500);
}

TEST_F(HlsPlayer, ServerTroubleReachesTheCallerAndNeverHangsTheClose) {
    // In the first case seg000 and seg001 are still served, so pictures appear before -975
    // arrives. An expectCode of 0 checks just the pictures and the prompt close.
    TroubleCase cases[] = {
        // Data ends 6 s before the duration: playback cannot continue.
        {"segments 404", "long/index.m3u8", R"({"path":"^/hls/long/seg00[2-7]\\.ts","status":404,"times":-1})", 0,
         -975},
        {"playlist that never ends", "live/index.m3u8", nullptr, 0, 0},
        {"segment server stalls", "vod/index.m3u8",
         R"({"path":"/hls/vod/seg002.ts","fault":"stall","stall_ms":20000,"times":-1})", 0, 0},
    };
    for (auto& tc : cases) playThroughTrouble(tc);
}

TEST_F(HlsPlayer, BufferingReportsFollowASlowServer) {
    // The player outruns the download and waits again: -996 reports buffering
    // on, off, on, off.
    playThroughTrouble({"server slowed down", "vod/index.m3u8", nullptr, 12000, 0});
}
