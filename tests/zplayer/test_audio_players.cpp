// Two players fed through the exports mix into the one SDL device (disk
// driver): both tones at their volumes, the 8 kHz G.711 one converted to the
// device's 16 kHz, and muting or pausing one leaves the other playing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_export_driver.h"
#include "audio_test_tools.h"
#include "media_fixture.h"
#include "zplayer_win.h"

namespace {

using namespace std::chrono_literals;
using zplayer_test::PacedWriter;
using zplayer_test::readPcmFile;
using orv_test::runFfmpeg;
using zplayer_test::TempDir;
using zplayer_test::toneAmplitude;
using zplayer_test::waitFor;

std::string diskFile() { return "/tmp/zplayer_players_disk_" + std::to_string(getpid()) + ".raw"; }
const int g_driver = setenv("SDL_AUDIODRIVER", "disk", 1) + setenv("SDL_DISKAUDIOFILE", diskFile().c_str(), 1);

struct Events {
    std::mutex mu;
    std::vector<int32_t> codes;
    static void cb(intptr_t, int32_t code, int64_t, int64_t, void* user) {
        auto* e = static_cast<Events*>(user);
        std::lock_guard<std::mutex> lk(e->mu);
        e->codes.push_back(code);
    }
    bool has(int32_t code) {
        std::lock_guard<std::mutex> lk(mu);
        for (int32_t c : codes)
            if (c == code) return true;
        return false;
    }
};

TEST(AudioPlayers, TwoPlayersMixAndOneCanBeMutedOrPaused) {
    TempDir dir;
    ASSERT_TRUE(runFfmpeg("-f lavfi -i sine=frequency=500:sample_rate=16000 -t 2 -c:a aac -b:a 64k -f adts " +
                          dir.file("a.aac")));
    ASSERT_TRUE(runFfmpeg("-f lavfi -i sine=frequency=1000:sample_rate=8000 -t 2 -f alaw " + dir.file("b.alaw")));
    std::remove(diskFile().c_str());
    {
        intptr_t a = zplayer_test::openWrittenPlayer(0);
        intptr_t b = zplayer_test::openWrittenPlayer(0);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        Events ea, eb;
        VX_CLOUD_Zplayer_SetMsgCallBack(&Events::cb, &ea, a);
        VX_CLOUD_Zplayer_SetMsgCallBack(&Events::cb, &eb, b);
        ASSERT_EQ(VX_CLOUD_Zplayer_Play_Live(a), 0);
        ASSERT_EQ(VX_CLOUD_Zplayer_Play_Live(b), 0);
        VX_CLOUD_Zplayer_setAudioVolume(b, 0.5f);
        {
            // The AAC player opens the device first, so it plays at 16 kHz.
            PacedWriter wa(a, zplayer_test::aacFrames(dir.file("a.aac")), zplayer_audio_format_t{16000, 1, 0}, true);
            ASSERT_TRUE(waitFor([&] { return ea.has(-992); }));
            PacedWriter wb(b, zplayer_test::alawFrames(dir.file("b.alaw"), 8000), zplayer_audio_format_t{8000, 1, 0},
                           true);
            ASSERT_TRUE(waitFor([&] { return eb.has(-992); }));
            int32_t info[2] = {0, 0};
            EXPECT_EQ(VX_CLOUD_Zplayer_getAudioInfo(b, info), 0);
            EXPECT_EQ(info[0], 8000);
            std::this_thread::sleep_for(1000ms);
            VX_CLOUD_Zplayer_setAudioVolume(b, 0.0f);
            std::this_thread::sleep_for(600ms);
            VX_CLOUD_Zplayer_setAudioVolume(b, 0.5f);
            EXPECT_EQ(VX_CLOUD_Zplayer_Pause(b, 1, 1), 1);
            std::this_thread::sleep_for(600ms);
            wb.stop();
            wa.stop();
        }
        EXPECT_EQ(VX_CLOUD_Zplayer_Close(b, 0), 0);
        EXPECT_EQ(VX_CLOUD_Zplayer_Close(a, 0), 0);
    }
    std::vector<int16_t> pcm = readPcmFile(diskFile());
    std::remove(diskFile().c_str());
    ASSERT_GT(pcm.size(), 16000u);

    // lavfi's sine is 1/8 of full scale; the G.711 player plays at half volume.
    const size_t win = 1600;  // 100 ms at 16 kHz
    int both = 0, onlyA = 0, bothAfterOnlyA = 0, started = 0, gapsA = 0;
    for (size_t off = 0; off + win <= pcm.size(); off += win) {
        double ampA = toneAmplitude(pcm.data() + off, win, 1, 0, 16000, 500);
        double ampB = toneAmplitude(pcm.data() + off, win, 1, 0, 16000, 1000);
        bool hasA = ampA > 3400 && ampA < 4800;
        if (hasA && !started) started = 1;
        if (started && ampA < 300) ++gapsA;
        if (hasA && ampB > 1600 && ampB < 2500) {
            ++both;
            if (onlyA) ++bothAfterOnlyA;
        } else if (hasA && ampB < 250 && both) {
            // Only after both played: on a loaded machine the AAC player can
            // play alone for a while before the G.711 player's first samples.
            ++onlyA;
        }
    }
    EXPECT_GE(both, 6);
    EXPECT_GE(onlyA, 8);  // muted, then paused: the other player goes on
    EXPECT_EQ(bothAfterOnlyA, 0);
    EXPECT_LE(gapsA, 2);  // the closes at the end may cut the last windows
}

}  // namespace
