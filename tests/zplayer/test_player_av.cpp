// Written audio and video together: the pictures follow the audio clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "media_fixture.h"
#include "zplayer_win.h"

namespace {

using orv_test::runFfmpeg;
using zplayer_test::Demuxed;
using zplayer_test::TempDir;

// Collects what the callbacks report while the test thread polls it, hence the atomic counter and
// the mutex around the code list. It is passed as the raw user pointer, so it must outlive the
// callbacks.
struct Seen {
    std::atomic<int> frames{0};
    std::mutex mu;
    std::vector<int> codes;
    static void onFrame(zplayer_video_frame_t*, void* user) { static_cast<Seen*>(user)->frames++; }
    static void onMsg(intptr_t, int32_t code, int64_t, int64_t, void* user) {
        auto* s = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> lk(s->mu);
        s->codes.push_back(code);
    }
    int count(int code) {
        std::lock_guard<std::mutex> lk(mu);
        return static_cast<int>(std::count(codes.begin(), codes.end(), code));
    }
};

TEST(PlayerAv, WrittenAudioAndVideoPlayInStep) {
    // The final 0 keeps a driver already set in the environment; otherwise the dummy driver lets
    // the test run without a sound device.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    TempDir dir;
    std::string ts = dir.file("av.ts");
    // Three seconds at 25 frames per second give about 75 pictures. With no B-frames, pts order is
    // also decoding order, so sorting by pts below keeps the video decodable.
    ASSERT_TRUE(
        runFfmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=16000 "
                  "-t 3 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 25 -bf 0 -c:a aac -ac 1 " +
                  ts));
    Demuxed video, audio;
    ASSERT_TRUE(video.open(ts, AVMEDIA_TYPE_VIDEO));
    ASSERT_TRUE(audio.open(ts, AVMEDIA_TYPE_AUDIO));
    struct Item {
        int type;
        zplayer_test::DemuxedPacket* p;
    };
    // Items point into the packet lists of the two demuxers, which must stay alive and unchanged
    // until the last write.
    std::vector<Item> items;
    for (auto& p : video.packets()) items.push_back({1, &p});
    for (auto& p : audio.packets()) items.push_back({3, &p});
    // The stable sort leaves video ahead of audio where both have the same pts, since video was
    // added first.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.p->packet.pts < b.p->packet.pts; });

    zplayer_open_param_t param;
    std::memset(&param, 0, sizeof param);
    param.external_source = 1;
    intptr_t h = VX_CLOUD_Zplayer_Open(&param, nullptr);
    ASSERT_NE(h, 0);
    Seen seen;
    VX_CLOUD_Zplayer_SetMsgCallBack(&Seen::onMsg, &seen, h);
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, &Seen::onFrame, &seen);
    ASSERT_EQ(VX_CLOUD_Zplayer_Play_Live(h), 0);
    zplayer_audio_format_t fmt{16000, 1, 0};
    auto start = std::chrono::steady_clock::now();
    const int64_t base = items.front().p->packet.pts;
    for (const Item& it : items) {
        // Writes at real-time pace, reading pts as milliseconds: a packet 40 after the base is due
        // 40 ms after start. Deadlines count from start, so time spent in earlier writes does not
        // add up.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(it.p->packet.pts - base));
        VX_CLOUD_Zplayer_writeStream(h, it.type, it.p->bytes.data(), static_cast<int>(it.p->bytes.size()),
                                     it.p->packet.pts, it.p->packet.dts, it.p->packet.key,
                                     it.type == 3 ? &fmt : nullptr);
    }
    int32_t info[2] = {0, 0};
    // Polled, because the audio format is not expected to be available as soon as the writes end.
    EXPECT_TRUE(zplayer_test::waitFor([&] { return VX_CLOUD_Zplayer_getAudioInfo(h, info) == 0; }));
    EXPECT_EQ(info[0], 16000);
    EXPECT_EQ(info[1], 1);
    EXPECT_TRUE(zplayer_test::waitFor([&] { return seen.count(ZPLAYER_MSG_AUDIO_START) >= 1; }));
    // 40 of the roughly 75 pictures are enough, which leaves room for late or dropped ones on a
    // slow machine.
    EXPECT_TRUE(zplayer_test::waitFor([&] { return seen.frames.load() >= 40; }))
        << "pictures keep pace with the audio clock";
    EXPECT_LE(VX_CLOUD_Zplayer_getAVSync(h), 3);
    // Frame delivery is detached first, but the message callback stays registered, so seen has to
    // live through the close.
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, nullptr, nullptr);
    EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);
}

}  // namespace
