// The audio path on its own: buffering decisions and their messages, the
// audio thread's decoding into the mixer source, the audio clock, the
// catch-up speed and the playback rate (both keep the pitch), stale and
// group drops, the external PCM consumer, the level meter and full queues.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_manager.h"
#include "audio_test_tools.h"
#include "media_fixture.h"
#include "play_settings.h"

namespace {

using namespace std::chrono_literals;
using zplayer::AudioManager;
using zplayer::AudioOwner;
using zplayer_test::Demuxed;
using zplayer_test::dominantFrequency;
using orv_test::runFfmpeg;
using zplayer_test::TempDir;
using zplayer_test::waitFor;

// Set during static initialization, before main and so before a test can open an audio device. The
// last argument replaces a value already in the environment.
const int g_driver = setenv("SDL_AUDIODRIVER", "dummy", 1);

// Plays the part of the player that AudioManager asks for its settings and reports to. Tests turn
// the atomics while the audio path runs; the settings, posted messages and audio times are guarded
// by mu, and the copy methods let a test inspect them without holding it. Several answers are
// fixed, among them groupSynced and videoHasPackets, which are false.
class FakeOwner : public AudioOwner {
public:
    FakeOwner() { s = zplayer::PlaySettings().snapshot(); }
    int32_t previewDuration() override { return preview; }
    bool bufferingLogic() override { return logic; }
    int32_t groupId() override { return group; }
    bool groupSynced() override { return false; }
    int64_t groupTime(int64_t) override { return groupT; }
    int32_t playMode() override { return mode; }
    int32_t streamType() override { return 2; }
    bool isCore() override { return true; }
    bool appMode() override { return false; }
    bool isClosed() override { return closed; }
    bool externalSource() override { return external; }
    void setBuffering(bool on) override { buffering = on; }
    bool firstBufferingDone() override { return firstDone; }
    void setFirstBufferingDone() override { firstDone = true; }
    bool videoInBackground() override { return false; }
    bool videoHasPackets() override { return false; }
    zplayer_play_setting_t playSettings() override {
        std::lock_guard<std::mutex> lk(mu);
        return s;
    }
    bool keepBuffering() override { return keep; }
    void postMessage(int32_t code, int64_t a, int64_t b) override {
        std::lock_guard<std::mutex> lk(mu);
        posted.push_back({code, a, b});
    }
    int64_t syncCacheTime() override { return cacheTime; }
    void setSyncAudioTime(int64_t pts) override {
        std::lock_guard<std::mutex> lk(mu);
        audioTimes.push_back(pts);
    }
    // Counts the call and leaves cacheTime as it is, so a test's threshold stays where it was set.
    void lengthenSyncCacheTime() override { ++lengthened; }
    void setAudioMediaInfo(int rate, int ch, const char* codec) override {
        infoRate = rate;
        infoChannels = ch;
        infoCodec = codec ? codec : "";
    }

    struct Msg {
        int32_t code;
        int64_t a, b;
    };
    std::vector<Msg> postedCopy() {
        std::lock_guard<std::mutex> lk(mu);
        return posted;
    }
    std::vector<int64_t> audioTimesCopy() {
        std::lock_guard<std::mutex> lk(mu);
        return audioTimes;
    }
    void settings(const std::function<void(zplayer_play_setting_t&)>& f) {
        std::lock_guard<std::mutex> lk(mu);
        f(s);
    }

    std::mutex mu;
    zplayer_play_setting_t s;
    std::atomic<int32_t> preview{0}, group{0}, mode{1};
    std::atomic<int64_t> groupT{0}, cacheTime{300};
    std::atomic<bool> logic{true}, closed{false}, external{false}, buffering{false}, firstDone{false}, keep{true};
    std::atomic<int> lengthened{0};
    std::vector<Msg> posted;
    std::vector<int64_t> audioTimes;
    int infoRate = 0, infoChannels = 0;
    std::string infoCodec;
};

// Direct messages of the path (buffering start and end).
struct Direct {
    std::mutex mu;
    std::vector<int32_t> codes;
    static void cb(intptr_t, int32_t code, int64_t, int64_t, void* user) {
        auto* d = static_cast<Direct*>(user);
        std::lock_guard<std::mutex> lk(d->mu);
        d->codes.push_back(code);
    }
    std::vector<int32_t> copy() {
        std::lock_guard<std::mutex> lk(mu);
        return codes;
    }
};

// External PCM consumer.
struct Consumer {
    std::mutex mu;
    std::vector<int16_t> pcm;
    std::vector<int64_t> times;
    static void cb(void* user, int32_t one, int32_t zero, const uint8_t* data, int32_t len, int64_t t, int32_t bits) {
        auto* c = static_cast<Consumer*>(user);
        // Calls with other fixed arguments are dropped, so a wrong one shows up as missing
        // samples.
        if (one != 1 || zero != 0 || bits != 256) return;
        std::lock_guard<std::mutex> lk(c->mu);
        const int16_t* s = reinterpret_cast<const int16_t*>(data);
        c->pcm.insert(c->pcm.end(), s, s + len / 2);
        c->times.push_back(t);
    }
    size_t samples() {
        std::lock_guard<std::mutex> lk(mu);
        return pcm.size();
    }
};

int countCode(const std::vector<int32_t>& v, int32_t code) {
    int n = 0;
    for (int32_t c : v) n += c == code;
    return n;
}

// The tone is rendered and demuxed once and shared by the suite; owner, direct and am are new for
// each test. am is declared last and is therefore destroyed first, while the owner and the
// callback target still exist.
class AudioManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        // 440 Hz, 16 kHz mono AAC, 14 s: enough for a 12 s backlog.
        ASSERT_TRUE(runFfmpeg("-f lavfi -i sine=frequency=440:sample_rate=16000 -t 14 -c:a aac -b:a 32k " +
                              dir->file("tone.aac")));
        tone = new Demuxed;
        ASSERT_TRUE(tone->open(dir->file("tone.aac"), AVMEDIA_TYPE_AUDIO));
    }
    static void TearDownTestSuite() {
        delete tone;
        delete dir;
    }
    void TearDown() override {
        // By now the test body's locals are gone but am has not been shut down, so a test that
        // registers a local consumer must clear it itself. uninit comes before the owner is
        // detached.
        am.uninit();
        am.setOwner(nullptr);
    }
    void start(bool withCallback = true) {
        ASSERT_TRUE(am.init(&owner));
        if (withCallback) am.setMsgCallback(&Direct::cb, &direct, 77);
    }
    // Pushes the packets from `from` up to but not including `to`, stopping early at the end of
    // the tone. A failed ASSERT leaves this helper only, not the calling test.
    void push(size_t from, size_t to) {
        auto& pk = tone->packets();
        for (size_t i = from; i < to && i < pk.size(); ++i) ASSERT_EQ(am.pushPacket(pk[i].packet), 1);
    }
    void setFormat() { ASSERT_EQ(am.setFormat(16000, 1, AV_CODEC_ID_AAC, nullptr, nullptr), 0); }

    static TempDir* dir;
    static Demuxed* tone;
    FakeOwner owner;
    Direct direct;
    AudioManager am;
};
TempDir* AudioManagerTest::dir = nullptr;
Demuxed* AudioManagerTest::tone = nullptr;

TEST_F(AudioManagerTest, BufferingByPacketCountSendsStartThenEnd) {
    owner.settings([](zplayer_play_setting_t& s) {
        s.buffering_type = 1;
        s.buffering_first = 6;
    });
    start();
    ASSERT_TRUE(waitFor([&] { return countCode(direct.copy(), -950) == 1; }));
    EXPECT_TRUE(owner.buffering.load());
    // Five packets are one short of buffering_first = 6, so after 50 ms there must still be no end
    // message.
    push(0, 5);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(countCode(direct.copy(), -949), 0);
    push(5, 6);
    // Checked without waiting: the sixth push itself must have sent -949 by the time it returns.
    EXPECT_EQ(countCode(direct.copy(), -949), 1);
    EXPECT_FALSE(owner.buffering.load());
    EXPECT_TRUE(owner.firstDone.load());
    EXPECT_TRUE(am.bufferingDone());
}

TEST_F(AudioManagerTest, BufferingByCacheTimeAndItsLogicSwitch) {
    // Packets are 64 ms apart, so the first span of 256 ms stays below this and the second of 512
    // ms reaches it. Both checks follow the push directly.
    owner.cacheTime = 500;
    start();
    push(0, 5);  // 4 x 64 ms span
    EXPECT_FALSE(am.bufferingDone());
    push(5, 9);  // 8 x 64 = 512 ms
    EXPECT_TRUE(am.bufferingDone());
    EXPECT_EQ(countCode(direct.copy(), -949), 1);

    // Switched off later, after a -950: the thread sends -949 by itself.
    AudioManager other;
    FakeOwner o2;
    Direct d2;
    ASSERT_TRUE(other.init(&o2));
    other.setMsgCallback(&Direct::cb, &d2, 78);
    ASSERT_TRUE(waitFor([&] { return countCode(d2.copy(), -950) == 1; }));
    // No packet was pushed to this manager, so neither a packet count nor a cache time can end the
    // buffering; the switch alone must.
    o2.logic = false;
    ASSERT_TRUE(waitFor([&] { return countCode(d2.copy(), -949) == 1; }));
    other.uninit();
}

TEST_F(AudioManagerTest, WithoutBufferingLogicPlaysAtOnceAndKeepsTheClock) {
    owner.logic = false;
    start();
    setFormat();
    EXPECT_EQ(owner.infoRate, 16000);
    EXPECT_EQ(owner.infoCodec, "aac");
    ASSERT_TRUE(waitFor([&] { return am.decoderReady(); }));
    push(0, 20);
    ASSERT_TRUE(waitFor([&] { return owner.audioTimesCopy().size() >= 10; }));
    auto d = direct.copy();
    EXPECT_EQ(countCode(d, -950), 0);
    EXPECT_EQ(countCode(d, -949), 0);
    auto posted = owner.postedCopy();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted[0].code, -992);
    EXPECT_EQ(posted[0].a, 0);
    auto times = owner.audioTimesCopy();
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);
    int64_t wall, pts;
    EXPECT_TRUE(am.firstPlay(wall, pts));
}

TEST_F(AudioManagerTest, PlaybackRateKeepsThePitch) {
    const float rates[] = {0.5f, 1.5f, 2.0f};
    for (float rate : rates) {
        SCOPED_TRACE(rate);
        AudioManager m;
        FakeOwner o;
        o.logic = false;
        Consumer c;
        ASSERT_TRUE(m.init(&o));
        m.setSourceCallback(&Consumer::cb, &c, 0, nullptr, 0);
        ASSERT_EQ(m.setFormat(16000, 1, AV_CODEC_ID_AAC, nullptr, nullptr), 0);
        ASSERT_TRUE(waitFor([&] { return m.decoderReady(); }));
        m.setPlaybackRate(rate);
        auto& pk = tone->packets();
        const size_t n = 20;  // 1.28 s of input
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(m.pushPacket(pk[i].packet), 1);
        ASSERT_TRUE(waitFor([&] { return m.count() == 0; }, 8000ms));
        // An empty queue means the last packet was taken, not that its samples have arrived; the
        // pause gives them time.
        std::this_thread::sleep_for(100ms);
        // Shut down before c.mu is taken: a callback waiting for that lock could otherwise stall
        // the shutdown. m also outlives o and c, being declared first, so it must be done with
        // them here.
        m.uninit();
        std::lock_guard<std::mutex> lk(c.mu);
        // The input is 20 x 1024 = 20480 samples. Rate 2.0 yields about 10240, so 6000 is a floor
        // for all three rates and leaves samples to analyse after the skip.
        ASSERT_GT(c.pcm.size(), 6000u);
        // The time stretch changes the length, not the pitch.
        EXPECT_NEAR(static_cast<double>(c.pcm.size()) / (n * 1024), 1.0 / rate, 0.3 / rate);
        size_t skip = 2048;
        double f = dominantFrequency(c.pcm.data() + skip, c.pcm.size() - skip, 1, 16000, 200, 1200, 2);
        EXPECT_NEAR(f, 440, 8);
    }
}

TEST_F(AudioManagerTest, CatchUpSpeedFollowsTheBacklogAndKeepsThePitch) {
    owner.logic = false;
    owner.settings([](zplayer_play_setting_t& s) {
        s.use_sound_speed = 1;
        s.duration_sound_speed_1 = 10000;
        s.sound_speed_1 = 2.0f;
        s.buffering_max_time = 11000;
    });
    Consumer c;
    start();
    // Declared after c and so destroyed before it: when a failed ASSERT leaves the test early, the
    // callback is removed while c still exists. am belongs to the fixture and outlives both.
    struct Clear {
        AudioManager& m;
        ~Clear() { m.setSourceCallback(nullptr, nullptr, 0, nullptr, 0); }
    } clearAtEnd{am};
    am.setSourceCallback(&Consumer::cb, &c, 0, nullptr, 0);
    // A 12 s backlog before anything decodes.
    auto& pk = tone->packets();
    // With packets 64 ms apart the loop stops after pts 189 x 64 = 12096, that is 190 packets.
    size_t n = 0;
    while (n < pk.size() && pk[n].packet.pts < 12100) ASSERT_EQ(am.pushPacket(pk[n++].packet), 1);
    // Set after the queue is filled so that the audio thread meets the whole backlog at once;
    // decoding while the packets came in would keep it shorter.
    setFormat();
    ASSERT_TRUE(waitFor([&] { return am.catchUpSpeed() == 2.0f; }));
    ASSERT_TRUE(waitFor([&] { return c.samples() >= 16000; }, 4000ms));
    {
        std::lock_guard<std::mutex> lk(c.mu);
        double f = dominantFrequency(c.pcm.data() + 4096, c.pcm.size() - 4096, 1, 16000, 200, 1200, 2);
        EXPECT_NEAR(f, 440, 8);
    }
    // Once the backlog is at or below buffering_max_time the speed returns to 1.
    EXPECT_TRUE(waitFor([&] { return am.catchUpSpeed() == 1.0f; }, 4000ms));
    EXPECT_LE(am.getCacheDuration(), 11000);
    am.setSourceCallback(nullptr, nullptr, 0, nullptr, 0);  // c goes before the fixture's path
}

TEST_F(AudioManagerTest, StaleAndGroupDrops) {
    struct Case {
        const char* name;
        int32_t group;
        int64_t groupTime;
        int32_t mode;
        int32_t maxDelay;
        // Used by the group case only; the catch-up case derives its bounds from the newest
        // packet.
        int64_t firstDecodedAtLeast;
    };
    const Case cases[] = {
        // Behind the group time with a queue spanning over 600 ms: drop to pts + 400.
        {"group member behind the group", 5, 1000, 1, 2000, 400},
        // Catch-up play mode: drop to newest - max_buffering_delay.
        {"stale audio in catch-up mode", 0, 0, 2, 500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioManager m;
        FakeOwner o;
        o.logic = false;
        o.group = c.group;
        o.groupT = c.groupTime;
        o.mode = c.mode;
        o.settings([&](zplayer_play_setting_t& s) { s.max_buffering_delay = c.maxDelay; });
        ASSERT_TRUE(m.init(&o));
        auto& pk = tone->packets();
        for (size_t i = 0; i < 16; ++i) ASSERT_EQ(m.pushPacket(pk[i].packet), 1);  // 0 .. 960 ms
        ASSERT_EQ(m.setFormat(16000, 1, AV_CODEC_ID_AAC, nullptr, nullptr), 0);
        ASSERT_TRUE(waitFor([&] { return !o.postedCopy().empty(); }));
        // b of the first posted message is taken as the pts of the first packet that got decoded.
        int64_t firstPts = o.postedCopy()[0].b;
        if (c.group) {
            // The head is at 0 and the group at 1000 with 960 ms queued, so audio before 400 goes;
            // at 64 ms steps the first packet left is 448.
            EXPECT_GE(firstPts, c.firstDecodedAtLeast);
            EXPECT_EQ(o.audioTimesCopy().at(0), 0);  // the dropped packet still moves the clock
        } else {
            const int64_t newest = pk[15].packet.pts;
            // The newest pts is 960 and the delay 500, so the first packet decoded must lie from
            // 460 up to but not including 524: that is 512. The window is one packet wide, so
            // dropping one too many fails as well.
            EXPECT_GE(firstPts, newest - c.maxDelay);
            EXPECT_LT(firstPts, newest - c.maxDelay + 64);
        }
        m.uninit();
    }
}

TEST_F(AudioManagerTest, ExternalConsumerTimesStartAtItsStartTime) {
    owner.logic = false;
    Consumer c;
    std::vector<uint8_t> small(100);
    start();
    struct Clear {
        AudioManager& m;
        ~Clear() { m.setSourceCallback(nullptr, nullptr, 0, nullptr, 0); }
    } clearAtEnd{am};
    const int64_t S = 5000000;
    am.setSourceCallback(&Consumer::cb, &c, S, nullptr, 0);
    // Had it replaced the first, times would start near 1 and the check against S + 90 below would
    // fail.
    am.setSourceCallback(&Consumer::cb, &c, 1, nullptr, 0);  // ignored: one is registered
    setFormat();
    std::this_thread::sleep_for(100ms);
    push(0, 20);
    ASSERT_TRUE(waitFor([&] { return c.samples() >= 8 * 1024; }));
    {
        std::lock_guard<std::mutex> lk(c.mu);
        // Start time plus the time since registration (about 100 ms and the decode).
        EXPECT_GE(c.times[0], S + 90);
        EXPECT_LT(c.times[0], S + 1000);
        for (size_t i = 1; i < c.times.size(); ++i) EXPECT_GE(c.times[i], c.times[i - 1]);
    }
    // A copy buffer smaller than a chunk gets nothing.
    am.setSourceCallback(nullptr, nullptr, 0, nullptr, 0);
    Consumer c2;
    am.setSourceCallback(&Consumer::cb, &c2, 0, small.data(), static_cast<int32_t>(small.size()));
    const uint8_t pcm[400] = {0};
    // 400 bytes do not fit the 100-byte copy buffer and nothing is delivered; 100 bytes just fit
    // and arrive as 50 samples.
    EXPECT_EQ(am.sourceCallbackInternal(pcm, 400, 0), -1);
    EXPECT_EQ(am.sourceCallbackInternal(pcm, 100, 0), 0);
    EXPECT_EQ(c2.samples(), 50u);
    // c2 is declared after clearAtEnd and is destroyed before it runs, so the callback has to be
    // cleared by hand here. The checks above are EXPECTs, which lets control reach this line.
    am.setSourceCallback(nullptr, nullptr, 0, nullptr, 0);
}

TEST_F(AudioManagerTest, LevelMeterAndUnderrun) {
    // Low enough for the ten packets pushed below, spanning 576 ms, to end the buffering, after
    // which the queue runs empty.
    owner.cacheTime = 100;
    start();
    am.enableMeter();
    setFormat();
    push(0, 10);
    ASSERT_TRUE(waitFor([&] { return am.meterLevels().size() == 8; }));
    int64_t avg = 0;
    ASSERT_TRUE(am.meterAverage(avg));
    // Mean absolute value of a sine is 2/pi of its amplitude (lavfi's sine is 1/8 full scale).
    EXPECT_NEAR(static_cast<double>(avg), 4096 * 2 / M_PI, 400);
    // Running dry sends buffering start again and lengthens the cache time.
    ASSERT_TRUE(waitFor([&] { return countCode(direct.copy(), -950) >= 2; }));
    EXPECT_GE(owner.lengthened.load(), 1);
    EXPECT_FALSE(am.bufferingDone());
}

TEST_F(AudioManagerTest, PreviewAndSoundOffPlayNothingAndFullQueuesWait) {
    owner.logic = false;
    owner.preview = 3000;
    start();
    setFormat();
    push(0, 10);
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(owner.postedCopy().empty());
    EXPECT_EQ(am.count(), 10u);

    owner.preview = 0;
    am.setSoundOn(false);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(am.count(), 10u);  // sound off keeps the queue

    // Fill the pool, then: an external-source player gives up with -399
    // after ten 10 ms waits; a closed player loses the packet.
    std::vector<uint8_t> big(100000, 1);
    MediaPacket p;
    p.data = big.data();
    p.length = static_cast<int32_t>(big.size());
    p.type = MEDIA_PACKET_AUDIO;
    // push returns false when the pool has no room, while pushPacket waits. Sound is still off, so
    // nothing drains the pool and it stays full for the checks below.
    while (am.push(p)) {}
    owner.external = true;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(am.pushPacket(p), -399);
    auto waited = std::chrono::steady_clock::now() - t0;
    // Ten waits of 10 ms make 100; the bound of 90 allows for clock rounding, and the upper one
    // shows that the call gives up.
    EXPECT_GE(waited, 90ms);
    EXPECT_LT(waited, 1000ms);
    owner.external = false;
    // 0 is neither a success nor -399, so it marks a call that has not returned.
    std::atomic<int> result{0};
    std::thread pusher([&] { result = am.pushPacket(p); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(result.load(), 0);  // still waiting
    owner.closed = true;
    pusher.join();
    // A closed player still reports 1, though the packet is lost, so this result does not prove
    // that a packet was queued.
    EXPECT_EQ(result.load(), 1);
}

}  // namespace
