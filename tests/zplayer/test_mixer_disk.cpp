// Two players' sources on SDL's disk driver: the written PCM holds both tones
// at their volumes, at their own pitch, and muting or pausing one leaves the
// other playing without a gap.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio_render_sdl.h"
#include "audio_test_tools.h"

namespace {

using zplayer::AudioRenderSDL;
using zplayer::AudioSource;
using zplayer_test::asBytes;
using zplayer_test::makeTone;
using zplayer_test::readPcmFile;
using zplayer_test::toneAmplitude;

std::string diskFile() { return "/tmp/zplayer_mixer_disk_" + std::to_string(getpid()) + ".raw"; }

// Before SDL is touched by anything in this process.
const int g_driver = setenv("SDL_AUDIODRIVER", "disk", 1) + setenv("SDL_DISKAUDIOFILE", diskFile().c_str(), 1);

// Feeds a source the way an audio thread does: write, then wait while it wants nothing.
class Feeder {
public:
    Feeder(AudioSource& s, std::vector<int16_t> tone) : m_src(s), m_pcm(asBytes(tone)) {
        m_thread = std::thread([this] { run(); });
    }
    ~Feeder() {
        m_stop = true;
        m_thread.join();
    }

private:
    void run() {
        const int chunk = 640;  // 20 ms at 16 kHz mono
        size_t pos = 0;
        while (!m_stop.load()) {
            if (m_src.wanted() <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            int n = static_cast<int>(std::min<size_t>(chunk, m_pcm.size() - pos));
            m_src.write(m_pcm.data() + pos, n);
            pos = (pos + n) % m_pcm.size();
        }
    }
    AudioSource& m_src;
    std::vector<uint8_t> m_pcm;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(MixerDisk, TwoPlayersMixAtTheirVolumesAndOneCanBeMutedOrPaused) {
    std::remove(diskFile().c_str());
    {
        AudioSource a, b;
        ASSERT_EQ(a.open(16000, 1), 0);  // fixes the device format
        ASSERT_EQ(b.open(8000, 1), 0);   // converted on write
        b.setVolume(0.5f);
        AudioRenderSDL::instance().resumeDevice();
        // Whole periods of each tone so the loop point is seamless.
        Feeder fa(a, makeTone(500, 16000, 1, 1.0, 8000));
        Feeder fb(b, makeTone(1000, 8000, 1, 1.0, 8000));
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        b.setVolume(0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        b.setVolume(0.5f);
        b.setPaused(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::vector<int16_t> pcm = readPcmFile(diskFile());
    std::remove(diskFile().c_str());
    ASSERT_GT(pcm.size(), 16000u);

    const size_t win = 1600;  // 100 ms
    int both = 0, onlyA = 0, bothAfterOnlyA = 0, startedA = 0, gapsA = 0;
    for (size_t off = 0; off + win <= pcm.size(); off += win) {
        double ampA = toneAmplitude(pcm.data() + off, win, 1, 0, 16000, 500);
        double ampB = toneAmplitude(pcm.data() + off, win, 1, 0, 16000, 1000);
        bool hasA = ampA > 7000 && ampA < 9000;
        if (hasA) startedA = 1;
        if (startedA && ampA < 100) ++gapsA;
        if (hasA && ampB > 3500 && ampB < 4500) {
            ++both;
            if (onlyA) ++bothAfterOnlyA;
        } else if (hasA && ampB < 200) {
            ++onlyA;
        }
    }
    // The last window may be cut short when the device closes.
    EXPECT_GE(both, 5);
    EXPECT_GE(onlyA, 6);
    EXPECT_EQ(bothAfterOnlyA, 0);
    EXPECT_LE(gapsA, 1);
}

}  // namespace
