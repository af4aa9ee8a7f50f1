// Statistics reporters, stepped by hand.
#include <gtest/gtest.h>

#include "comn/media_packet.h"
#include "statistics.h"

namespace {

using namespace zplayer;

// The first report is one sample, so it shows the raw counts. Eleven ticks run in all against a
// window of 5, and the count stays at 5 because older samples drop out.
TEST(Bandwidth, AveragesOverTheWindow) {
    CBandWidth bw;
    bw.setCallback(1, 5, nullptr, nullptr);  // no callback: no thread, the test steps it
    for (int i = 0; i < 25; ++i) bw.countReceived(MEDIA_PACKET_H264, 20000);
    bw.countReceived(MEDIA_PACKET_AUDIO, 300);
    BandwidthReport first = bw.tick();
    EXPECT_EQ(first.videoBytes, 500000u);  // one sample so far
    EXPECT_EQ(first.videoPackets, 25u);
    EXPECT_EQ(first.audioBytes, 300u);
    // H265 counts as video just like H264. These ticks also push the first sample, which holds the
    // only audio packet, out of the window, hence zero audio packets at the end.
    for (int s = 0; s < 9; ++s) {
        for (int i = 0; i < 25; ++i) bw.countReceived(MEDIA_PACKET_H265, 20000);
        bw.tick();
    }
    for (int i = 0; i < 25; ++i) bw.countReceived(MEDIA_PACKET_H264, 20000);
    BandwidthReport steady = bw.tick();
    EXPECT_EQ(steady.videoBytes, 500000u);
    EXPECT_EQ(steady.audioPackets, 0u);
    EXPECT_EQ(bw.sampleCount(), 5u);
}

TEST(Bandwidth, ConsumedRateNeedsTwoTimes) {
    CBandWidth bw;
    bw.setCallback(1, 5, nullptr, nullptr);
    // A single packet time spans no interval, so no rate can be formed and the report stays 0.
    bw.countConsumed(MEDIA_PACKET_H264, 1000, 40);
    BandwidthReport one = bw.tick();
    EXPECT_EQ(one.consumedPackets, 0u);
    // The packet counted before the first tick is still in the window: 1 + 25 = 26 packets, 26 *
    // 1000 bytes.
    for (int i = 0; i < 25; ++i) bw.countConsumed(MEDIA_PACKET_H264, 1000, 1000 + i * 40);
    bw.countConsumed(MEDIA_PACKET_AUDIO, 1000, 5000);  // audio is not consumed video
    BandwidthReport r = bw.tick();
    EXPECT_EQ(r.consumedPackets, 26u);  // 26 packets over about one second
    EXPECT_EQ(r.consumedBytes, 26000u);
}

// With no window, the second 100 bytes are counted but never show up in a report.
TEST(Bandwidth, WindowZeroReportsOnlyTheFirstSample) {
    CBandWidth bw;
    bw.setCallback(1, 0, nullptr, nullptr);
    bw.countReceived(MEDIA_PACKET_H264, 100);
    EXPECT_EQ(bw.tick().videoBytes, 100u);
    bw.countReceived(MEDIA_PACKET_H264, 100);
    EXPECT_EQ(bw.tick().videoBytes, 0u);
}

// The members are static because the callback is a plain function without a user pointer.
struct GpSeen {
    static int calls;
    static int64_t t, v, a;
    static void cb(intptr_t, int64_t time, int64_t video, int64_t audio) {
        ++calls;
        t = time;
        v = video;
        a = audio;
    }
};
int GpSeen::calls = 0;
int64_t GpSeen::t = 0, GpSeen::v = 0, GpSeen::a = 0;

TEST(PlayState, QuietPeriodsReportMinusOne) {
    GPPlayState gp;
    gp.setCallback(1, 1000, &GpSeen::cb);  // the thread would wait 1000 s: steps are ours
    gp.record(123456, 300, 200);
    PlayStateRecord r = gp.tick();
    EXPECT_EQ(GpSeen::calls, 1);
    EXPECT_EQ(GpSeen::t, 123456);
    EXPECT_EQ(r.videoSpan, 300);
    EXPECT_EQ(GpSeen::a, 200);
    // Nothing was recorded since the last tick: the callback still runs, with -1 in place of the
    // old values.
    gp.tick();
    EXPECT_EQ(GpSeen::t, -1);
    EXPECT_EQ(GpSeen::v, -1);
    gp.record(2, 3, 4);
    gp.tick();
    EXPECT_EQ(GpSeen::v, 3);
}

}  // namespace
