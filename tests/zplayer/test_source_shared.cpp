// Shared sources: one reader feeding the sinks of several players by stream
// id, the registry's create/remove, and players going while others play.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "media_fixture.h"
#include "player_manager.h"
#include "shared_source.h"

namespace {

using namespace std::chrono_literals;
using zplayer::SharedSource;
using zplayer::SharedSourceManager;
using orv_test::runFfmpeg;
using zplayer_test::TempDir;
using zplayer_test::waitFor;

class SharedSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        // Streams 0 and 1 video (two channels of one recording), 2 audio.
        ASSERT_TRUE(
            runFfmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i testsrc2=size=64x48:rate=25 "
                      "-f lavfi -i sine=sample_rate=16000 -t 4 -map 0 -map 1 -map 2 -c:v libx264 -g 25 "
                      "-c:a aac " +
                      dir->file("two.mkv")));
        AVFormatContext* f = nullptr;
        ASSERT_GE(avformat_open_input(&f, dir->file("two.mkv").c_str(), nullptr, nullptr), 0);
        AVPacket* p = av_packet_alloc();
        while (av_read_frame(f, p) >= 0) {
            ++counts[p->stream_index];
            av_packet_unref(p);
        }
        av_packet_free(&p);
        avformat_close_input(&f);
    }
    static void TearDownTestSuite() { delete dir; }
    void TearDown() override { SharedSourceManager::closeAll(); }

    // What the master player does once it has analysed the input.
    void openAsMaster(SharedSource* s, int masterStream) {
        AVFormatContext* f = avformat_alloc_context();
        f->interrupt_callback.callback = &SharedSource::interruptCallback;
        f->interrupt_callback.opaque = s;
        ASSERT_GE(avformat_open_input(&f, dir->file("two.mkv").c_str(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(f, nullptr), 0);
        {
            std::lock_guard<std::mutex> lk(s->lock());
            s->input = f;
        }
        s->masterStreamId = masterStream;
        s->analysed = 1;
        ASSERT_TRUE(s->startReader());
    }

    // A player's fetch side: takes packets from its sink until told to stop.
    struct Taker {
        Taker(SharedSource* s, int id) : src(s), streamId(id) {
            thread = std::thread([this] {
                AVPacket* p = av_packet_alloc();
                while (!stop.load()) {
                    if (src->takePacket(streamId, p) == 0) {
                        std::lock_guard<std::mutex> lk(mu);
                        ++byStream[p->stream_index];
                        ++total;
                        av_packet_unref(p);
                    } else {
                        std::this_thread::sleep_for(2ms);
                    }
                }
                av_packet_free(&p);
            });
        }
        ~Taker() { finish(); }
        void finish() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
        int got() {
            std::lock_guard<std::mutex> lk(mu);
            return total;
        }
        SharedSource* src;
        int streamId;
        std::atomic<bool> stop{false};
        std::mutex mu;
        std::map<int, int> byStream;
        int total = 0;
        std::thread thread;
    };

    static TempDir* dir;
    static std::map<int, int> counts;
    int p1 = 0, p2 = 0, p3 = 0;  // stand-ins for players: only their addresses count
};
TempDir* SharedSourceTest::dir = nullptr;
std::map<int, int> SharedSourceTest::counts;

TEST_F(SharedSourceTest, EachPlayerGetsEveryPacketOfItsStreamAndTheMasterTheAudio) {
    auto a = SharedSourceManager::create("file:two.mkv", &p1, 0, 42);
    auto b = SharedSourceManager::create("file:two.mkv", &p2, 1, 42);
    EXPECT_EQ(a.first, 1);
    EXPECT_EQ(b.first, 0);
    ASSERT_EQ(a.second, b.second);
    openAsMaster(a.second, 0);
    Taker t0(a.second, 0), t1(a.second, 1);
    ASSERT_TRUE(waitFor([&] { return t0.got() == counts[0] + counts[2] && t1.got() == counts[1]; }))
        << t0.got() << " " << t1.got();
    t0.finish();
    t1.finish();
    EXPECT_EQ(t0.byStream[0], counts[0]);
    EXPECT_EQ(t0.byStream[2], counts[2]);  // audio goes to the master's sink only
    EXPECT_EQ(t1.byStream[1], counts[1]);
    EXPECT_EQ(t1.byStream.size(), 1u);
    EXPECT_TRUE(waitFor([&] { return a.second->lastReadError.load() == AVERROR_EOF; }));
}

TEST_F(SharedSourceTest, ClosingOnePlayerLeavesTheOtherPlaying) {
    auto a = SharedSourceManager::create("u", &p1, 0, 7);
    SharedSourceManager::create("u", &p2, 1, 7);
    SharedSource* s = a.second;
    openAsMaster(s, 0);
    auto t1 = std::make_unique<Taker>(s, 1);
    ASSERT_TRUE(waitFor([&] { return t1->got() >= 5; }));
    // The player is gone first, then its sink (as the player manager does it).
    t1.reset();
    SharedSourceManager::removeSink(7, &p2);
    EXPECT_EQ(s->sinkCount(), 1u);
    EXPECT_EQ(SharedSourceManager::find(7), s);
    Taker t0(s, 0);
    ASSERT_TRUE(waitFor([&] { return t0.got() == counts[0] + counts[2]; })) << t0.got();
    // The last player's close closes the source.
    t0.finish();
    SharedSourceManager::removeSink(7, &p1);
    EXPECT_EQ(SharedSourceManager::find(7), nullptr);
}

TEST_F(SharedSourceTest, ReadingWaitsForASecondPlayerAndRefusesBadIds) {
    auto a = SharedSourceManager::create("u", &p1, 0, 9);
    SharedSource* s = a.second;
    openAsMaster(s, 0);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(s->pendingPackets(0), 0u);
    auto bad = SharedSourceManager::create("u", &p3, 10, 9);
    EXPECT_EQ(bad.first, 0);
    EXPECT_EQ(s->sinkCount(), 1u);  // refused, yet attached to the source
    SharedSourceManager::create("u", &p2, 1, 9);
    ASSERT_TRUE(waitFor([&] { return s->pendingPackets(0) > 0 && s->pendingPackets(1) > 0; }));
    // A sink that nobody empties holds on: the reader slows down, drops nothing.
    std::this_thread::sleep_for(300ms);
    size_t held = s->pendingPackets(0);
    EXPECT_GT(held, 100u);
    EXPECT_LT(held, 120u);
}

TEST_F(SharedSourceTest, SeekEmptiesTheSinksAndReadsOnFromTheTarget) {
    auto a = SharedSourceManager::create("u", &p1, 0, 11);
    SharedSourceManager::create("u", &p2, 1, 11);
    SharedSource* s = a.second;
    openAsMaster(s, 0);
    ASSERT_TRUE(waitFor([&] { return s->pendingPackets(1) >= 60; }));
    s->requestSeek(1500);
    ASSERT_TRUE(waitFor([&] { return !s->seekPending(); }));
    AVPacket* p = av_packet_alloc();
    ASSERT_TRUE(waitFor([&] { return s->takePacket(1, p) == 0; }));
    AVRational tb = s->input->streams[1]->time_base;
    // Old packets are gone; reading goes on from the key frame before 1.5 s
    // (one every second).
    int64_t ms = av_rescale_q(p->pts, tb, AVRational{1, 1000});
    EXPECT_GE(ms, 900);
    EXPECT_LE(ms, 1500);
    av_packet_free(&p);
}

}  // namespace
