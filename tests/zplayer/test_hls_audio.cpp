// The HLS/VOD player's sound on SDL's disk driver, through the exports: a
// playback rate moves the position at that rate while the tone keeps its
// pitch, and volume 0 silences one player while another plays on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_test_tools.h"
#include "hls_fixture.h"
#include "media_fixture.h"
#include "zplayer_win.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zplayer_test::dominantFrequency;
using zplayer_test::HlsMedia;
using zplayer_test::readPcmFile;
using orv_test::runFfmpeg;
using zplayer_test::TempDir;
using zplayer_test::toneAmplitude;

std::string diskFile() { return "/tmp/zplayer_hls_audio_disk_" + std::to_string(getpid()) + ".raw"; }
// Before SDL is touched by anything in this process.
const int g_driver = setenv("SDL_AUDIODRIVER", "disk", 1) + setenv("SDL_DISKAUDIOFILE", diskFile().c_str(), 1);

struct Codes {
    std::mutex mu;
    std::vector<int32_t> seen;
    static void cb(intptr_t, int32_t code, int64_t, int64_t, void* user) {
        auto* c = static_cast<Codes*>(user);
        std::lock_guard<std::mutex> lk(c->mu);
        c->seen.push_back(code);
    }
    bool wait(int32_t code, std::chrono::milliseconds limit = 6000ms) {
        auto end = Clock::now() + limit;
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(mu);
                for (int32_t c : seen)
                    if (c == code) return true;
            }
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
    }
};

intptr_t openPlayer(const std::string& url, Codes& codes) {
    intptr_t h = VX_CLOUD_Zplayer_OpenHls(url.c_str(), 0, 0, 0, 0, 0, nullptr);
    if (h) VX_CLOUD_Zplayer_SetMsgCallBack(&Codes::cb, &codes, h);
    return h;
}

// Media milliseconds the position moved per wall millisecond over the window.
double positionRate(intptr_t h, std::chrono::milliseconds window) {
    const int64_t p0 = VX_CLOUD_Zplayer_Position(h);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(window);
    const int64_t p1 = VX_CLOUD_Zplayer_Position(h);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return (p1 - p0) / ms;
}

// The disk driver's output of everything played since the device opened; the
// device closes with its last source, so the file is complete once every
// player is closed.
std::vector<int16_t> takeOutput() {
    std::vector<int16_t> pcm = readPcmFile(diskFile());
    std::remove(diskFile().c_str());
    return pcm;
}

constexpr int kRate = 16000;   // the recordings' rate opens the device
constexpr size_t kWin = 1600;  // 100 ms

TEST(HlsAudio, PlaybackRateMovesThePositionAtThatRateAndKeepsThePitch) {
    ASSERT_TRUE(HlsMedia::get().ok());
    std::remove(diskFile().c_str());
    double fast = 0, slow = 0;
    {
        Codes codes;
        intptr_t h = openPlayer(HlsMedia::get().file("long/index.m3u8"), codes);  // 8 s, 440 Hz tone
        ASSERT_NE(0, h);
        // Set before the stream's format is known.
        VX_CLOUD_Zplayer_setPlayBackRate(h, 2.0f);
        ASSERT_EQ(0, VX_CLOUD_Zplayer_Play_Live(h));
        ASSERT_TRUE(codes.wait(-992)) << "audio started";
        std::this_thread::sleep_for(400ms);
        fast = positionRate(h, 1500ms);
        VX_CLOUD_Zplayer_setPlayBackRate(h, 0.5f);
        std::this_thread::sleep_for(500ms);
        slow = positionRate(h, 1500ms);
        EXPECT_EQ(0, VX_CLOUD_Zplayer_Close(h, 0));
    }
    EXPECT_NEAR(2.0, fast, 0.35);
    EXPECT_NEAR(0.5, slow, 0.12);

    std::vector<int16_t> pcm = takeOutput();
    ASSERT_GT(pcm.size(), 30 * kWin);
    // A rate change without pitch correction would put the tone at 880 or 220 Hz.
    int heard = 0, atPitch = 0, shifted = 0;
    for (size_t off = 0; off + kWin <= pcm.size(); off += kWin) {
        if (toneAmplitude(pcm.data() + off, kWin, 1, 0, kRate, 440) < 1000 &&
            toneAmplitude(pcm.data() + off, kWin, 1, 0, kRate, 880) < 1000 &&
            toneAmplitude(pcm.data() + off, kWin, 1, 0, kRate, 220) < 1000)
            continue;
        ++heard;
        const double f = dominantFrequency(pcm.data() + off, kWin, 1, kRate, 150, 1200, 10);
        if (std::fabs(f - 440) <= 20) ++atPitch;
        if (std::fabs(f - 880) <= 40 || std::fabs(f - 220) <= 20) ++shifted;
    }
    EXPECT_GE(heard, 30) << "about 3.5 s of sound";
    EXPECT_GE(atPitch, heard * 9 / 10);
    EXPECT_EQ(0, shifted);
}

TEST(HlsAudio, VolumeZeroSilencesThatPlayerOnly) {
    ASSERT_TRUE(HlsMedia::get().ok());
    TempDir dir;
    ASSERT_TRUE(
        runFfmpeg("-f lavfi -i testsrc=size=160x120:rate=15 -f lavfi -i sine=frequency=1000:sample_rate=16000 "
                  "-t 5 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 15 -c:a aac -b:a 32k "
                  "-movflags +faststart " +
                  dir.file("tone1000.mp4")));
    std::remove(diskFile().c_str());
    {
        Codes ca, cb;
        intptr_t a = openPlayer(HlsMedia::get().file("long/index.m3u8"), ca);  // 440 Hz
        intptr_t b = openPlayer(dir.file("tone1000.mp4"), cb);
        ASSERT_NE(0, a);
        ASSERT_NE(0, b);
        ASSERT_EQ(0, VX_CLOUD_Zplayer_Play_Live(a));
        ASSERT_TRUE(ca.wait(-992));
        ASSERT_EQ(0, VX_CLOUD_Zplayer_Play_Live(b));
        ASSERT_TRUE(cb.wait(-992));
        std::this_thread::sleep_for(900ms);
        VX_CLOUD_Zplayer_setAudioVolume(b, 0.0f);
        float v = -1;
        VX_CLOUD_Zplayer_getAudioVolume(b, &v);
        EXPECT_EQ(0.0f, v);
        std::this_thread::sleep_for(900ms);
        VX_CLOUD_Zplayer_setAudioVolume(b, 1.0f);
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(0, VX_CLOUD_Zplayer_Close(b, 0));
        EXPECT_EQ(0, VX_CLOUD_Zplayer_Close(a, 0));
    }
    std::vector<int16_t> pcm = takeOutput();
    ASSERT_GT(pcm.size(), 20 * kWin);

    // Per 100 ms: 'B' both tones, 'A' only the 440 Hz player, '-' neither
    // (or a window cut by a change).
    std::string map;
    int gapsA = 0;
    bool startedA = false;
    for (size_t off = 0; off + kWin <= pcm.size(); off += kWin) {
        const double ampA = toneAmplitude(pcm.data() + off, kWin, 1, 0, kRate, 440);
        const double ampB = toneAmplitude(pcm.data() + off, kWin, 1, 0, kRate, 1000);
        const bool hasA = ampA > 2500 && ampA < 6000;  // lavfi's sine is 1/8 of full scale
        if (hasA) startedA = true;
        if (startedA && ampA < 300) ++gapsA;
        map += hasA && ampB > 2500 && ampB < 6000 ? 'B' : hasA && ampB < 250 ? 'A' : '-';
    }
    // Both play, then only the muted one's tone is gone, then both again.
    const size_t both1 = map.find("BBB");
    ASSERT_NE(std::string::npos, both1) << map;
    const size_t muted = map.find("AAAAA", both1);
    ASSERT_NE(std::string::npos, muted) << map;
    EXPECT_NE(std::string::npos, map.find("BBB", muted)) << map;
    EXPECT_LE(gapsA, 2) << "the other player never stops; the close at the end may cut a window " << map;
}

}  // namespace
