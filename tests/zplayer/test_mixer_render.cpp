// Process-wide mixer on SDL's dummy driver: the mix of one period, source
// buffers, the demand figure, format conversion and the device's life.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "audio_render_sdl.h"
#include "audio_test_tools.h"

namespace {

using zplayer::AudioRenderSDL;
using zplayer::AudioSource;
using zplayer_test::asBytes;
using zplayer_test::dominantFrequency;
using zplayer_test::makeTone;

// Before SDL is touched by anything in this process.
const int g_driver = setenv("SDL_AUDIODRIVER", "dummy", 1);

// The size is in bytes and should be even, since samples take two: 1000 bytes give 500 samples.
std::vector<uint8_t> constantPcm(int16_t value, int bytes) {
    std::vector<int16_t> s(bytes / 2, value);
    return asBytes(s);
}

TEST(MixerMix, OnePeriodOfSources) {
    struct Src {
        int16_t value;
        int bytes;
        float volume;
        bool paused;
    };
    struct Case {
        const char* name;
        std::vector<Src> sources;
        int16_t expected;
        // Bytes left in each source after one mix, in the same order as sources. A source that was
        // mixed loses exactly one period, and a skipped one loses nothing.
        std::vector<int> fillAfter;
    };
    const int len = 4096;
    // Volume works in whole per cents: 0.555 becomes 55, so 10000 gives 5500, and -199 at 50 per
    // cent is -99.5, cut to -99. A source with less than a full period, such as 1000 of 4096
    // bytes, adds nothing to the mix.
    const std::vector<Case> cases = {
        {"positive full scale clamps", {{32767, len, 1.0f, false}, {32767, len, 1.0f, false}}, 32767, {0, 0}},
        {"negative full scale clamps", {{-32768, len, 1.0f, false}, {-32768, len, 1.0f, false}}, -32768, {0, 0}},
        {"volume 0.555 mixes at 55 per cent", {{10000, len, 0.555f, false}}, 5500, {0}},
        {"negative samples truncate toward zero", {{-199, len, 0.5f, false}}, -99, {0}},
        {"short source is skipped and keeps its data",
         {{1000, 1000, 1.0f, false}, {7, len, 1.0f, false}},
         7,
         {1000, 0}},
        {"paused source is skipped and keeps its data", {{1000, len, 1.0f, true}, {7, len, 1.0f, false}}, 7, {len, 0}},
        {"two sources add", {{1000, len + 100, 1.0f, false}, {-300, len, 1.0f, false}}, 700, {100, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<AudioSource>> srcs;
        for (const Src& s : c.sources) {
            srcs.emplace_back(new AudioSource);
            auto pcm = constantPcm(s.value, s.bytes);
            srcs.back()->write(pcm.data(), static_cast<int>(pcm.size()));
            srcs.back()->setVolume(s.volume);
            srcs.back()->setPaused(s.paused);
        }
        // Prefilled with a value that no case expects, so a sample the mixer failed to overwrite,
        // or added to instead of replacing, would show up.
        std::vector<int16_t> out(len / 2, 12345);
        AudioRenderSDL::instance().mix(reinterpret_cast<uint8_t*>(out.data()), len);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], c.expected) << "sample " << i;
        for (size_t i = 0; i < srcs.size(); ++i) EXPECT_EQ(srcs[i]->fill(), c.fillAfter[i]) << "source " << i;
    }
}

TEST(MixerSource, OverfullWriteIsDroppedWhole) {
    AudioSource s;
    auto big = constantPcm(1, AudioSource::kBufferSize - 100);
    s.write(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(s.fill(), AudioSource::kBufferSize - 100);
    // Only 100 bytes are free, so a 200-byte write is refused entirely instead of being cut to
    // fit. The 100-byte write that follows fills the buffer to its last byte.
    auto more = constantPcm(1, 200);
    s.write(more.data(), 200);
    EXPECT_EQ(s.fill(), AudioSource::kBufferSize - 100);
    s.write(more.data(), 100);
    EXPECT_EQ(s.fill(), AudioSource::kBufferSize);
}

TEST(MixerSource, WantedKeepsAboutHalfOfThreeHundredMs) {
    AudioSource s;
    ASSERT_EQ(s.open(48000, 2), 0);
    EXPECT_EQ(AudioRenderSDL::instance().deviceState(), AudioRenderSDL::kStatePaused);
    // 48 kHz stereo with 16-bit samples is 192,000 bytes a second, so 150 ms is 28,800. An empty
    // write returns the same figure without adding data, and 9600 bytes (50 ms) bring it down to
    // 19,200.
    EXPECT_EQ(s.wanted(), 28800);
    EXPECT_EQ(s.write(nullptr, 0), 28800);
    auto pcm = constantPcm(5, 9600);
    EXPECT_EQ(s.write(pcm.data(), 9600), 19200);
    EXPECT_EQ(s.bufferedMs(), 50u);
    s.setPaused(true);
    EXPECT_EQ(s.wanted(), 0);  // a paused player's audio thread waits instead of filling
    s.setPaused(false);
    // The fill is now 49,600 bytes, well past the 28,800 target, and the demand stops at 0 instead
    // of going negative.
    s.write(constantPcm(5, 40000).data(), 40000);
    EXPECT_EQ(s.wanted(), 0);
}

TEST(MixerSource, OtherFormatIsConvertedToTheDevice) {
    AudioSource first;
    // Opened first so that the device runs at 16 kHz stereo. It never gets data, so it adds
    // nothing to the periods mixed below.
    ASSERT_EQ(first.open(16000, 2), 0);
    AudioSource narrow;
    ASSERT_EQ(narrow.open(8000, 1), 0);
    ASSERT_EQ(AudioRenderSDL::instance().deviceSampleRate(), 16000);
    auto tone = asBytes(makeTone(440, 8000, 1, 1.0, 8000));
    int w = narrow.write(tone.data(), static_cast<int>(tone.size()));
    // One second at 16 kHz stereo is 64,000 bytes (less the resampler's delay).
    EXPECT_NEAR(narrow.fill(), 64000, 1000);
    EXPECT_EQ(w, 0);
    EXPECT_NEAR(static_cast<double>(narrow.bufferedMs()), 1000.0, 20.0);

    // What the device plays still has the source's pitch.
    std::vector<int16_t> mixed;
    std::vector<int16_t> period(2048);
    // Fourteen periods take 57,344 bytes, less than the roughly 64,000 buffered, so no period is
    // skipped for lack of data and the tone has no gaps.
    for (int i = 0; i < 14; ++i) {
        AudioRenderSDL::instance().mix(reinterpret_cast<uint8_t*>(period.data()), 4096);
        mixed.insert(mixed.end(), period.begin(), period.end());
    }
    double f = dominantFrequency(mixed.data(), mixed.size() / 2, 2, 16000, 200, 2000, 5);
    EXPECT_NEAR(f, 440, 10);
    // The wanted figure is in the producer's own bytes: 150 ms of 8 kHz mono.
    while (narrow.fill() >= 4096) AudioRenderSDL::instance().mix(reinterpret_cast<uint8_t*>(period.data()), 4096);
    int left = narrow.fill();
    // The shortfall is counted in device bytes and scaled to the source, whose byte rate is a
    // quarter of the device's. With 2004 bytes left, 7596 / 4 is 1899, and clearing the low bit
    // gives 1898, a whole number of samples.
    EXPECT_EQ(narrow.wanted(), ((9600 - left) * 8000 / 32000) & ~1);
}

TEST(MixerDevice, ClosesWithTheLastSourceAndReopensWithTheNewFormat) {
    AudioRenderSDL& r = AudioRenderSDL::instance();
    {
        AudioSource a;
        ASSERT_EQ(a.open(8000, 1), 0);
        {
            AudioSource b;
            ASSERT_EQ(b.open(44100, 2), 0);
            EXPECT_EQ(r.deviceSampleRate(), 8000);  // fixed by the first source
        }
        EXPECT_TRUE(r.deviceOpen());
        r.resumeDevice();
        EXPECT_EQ(r.deviceState(), AudioRenderSDL::kStatePlaying);
        r.pauseDevice();
        EXPECT_EQ(r.deviceState(), AudioRenderSDL::kStatePaused);
        // The device is playing again when the last source goes out of scope, so the close is
        // tested on a running device.
        r.resumeDevice();
    }
    EXPECT_FALSE(r.deviceOpen());
    EXPECT_EQ(r.deviceState(), AudioRenderSDL::kStateClosed);
    AudioSource c;
    ASSERT_EQ(c.open(44100, 2), 0);
    EXPECT_EQ(r.deviceSampleRate(), 44100);
    EXPECT_EQ(r.deviceChannels(), 2);
}

TEST(MixerDevice, SourcesComeAndGoWhileTheDeviceRuns) {
    AudioRenderSDL& r = AudioRenderSDL::instance();
    // Holds the device open and its format fixed while the other sources come and go, and is the
    // one source still counted at the end.
    AudioSource anchor;
    ASSERT_EQ(anchor.open(16000, 1), 0);
    r.resumeDevice();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Even threads produce 8 kHz mono and odd ones 16 kHz stereo, so neither matches the
            // 16 kHz mono device and both have to be converted while it runs.
            auto tone = asBytes(makeTone(300 + 100 * t, 8000 * (1 + t % 2), 1 + t % 2, 0.05, 3000));
            while (!stop.load()) {
                AudioSource s;
                s.open(8000 * (1 + t % 2), 1 + t % 2);
                s.setVolume(0.5f);
                for (int i = 0; i < 5; ++i) s.write(tone.data(), static_cast<int>(tone.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(r.sourceCount(), 1u);
    EXPECT_TRUE(r.deviceOpen());
}

}  // namespace
