// Block pool and pooled packet queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "comn/mem_pool.h"
#include "comn/mem_queue.h"
#include "comn/zclock.h"

namespace {

using namespace std::chrono_literals;
using comn::CMemPool;
using comn::CMemQueue;

TEST(MemPoolTest, CreateAllocSplitAndMerge) {
    CMemPool pool;
    EXPECT_EQ(pool.alloc(4), nullptr);  // no pool yet
    EXPECT_FALSE(pool.create(24));
    ASSERT_TRUE(pool.create(1024));
    EXPECT_FALSE(pool.create(2048));  // exists already
    auto s = pool.stats();
    EXPECT_EQ(s.freeBlocks, 1u);
    EXPECT_EQ(s.largestFree, 1012u);

    // Zero bytes still gives a payload (a 12-byte block).
    uint8_t* z = pool.alloc(0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(pool.stats().largestFree, 1000u);
    pool.release(z);
    EXPECT_EQ(pool.stats().largestFree, 1012u);

    // A free block at most 12 bytes larger than needed is taken whole; more splits.
    uint8_t* whole = pool.alloc(988);  // needs 1000, free block 1012: taken whole
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(pool.stats().freeBlocks, 0u);
    pool.release(whole);
    uint8_t* split = pool.alloc(984);  // needs 996, free 1012: 16 over -> split
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(pool.stats().freeBlocks, 1u);
    EXPECT_EQ(pool.stats().largestFree, 16u);
    pool.release(split);

    // Larger than the largest free block: null.
    EXPECT_EQ(pool.alloc(1001), nullptr);
    EXPECT_EQ(pool.alloc(SIZE_MAX), nullptr);
    EXPECT_EQ(pool.alloc(0xFFFFFFFFu), nullptr);
}

TEST(MemPoolTest, ReleaseInAnyOrderEndsWithOneBlock) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        CMemPool pool;
        ASSERT_TRUE(pool.create(64 * 1024));
        std::vector<uint8_t*> live;
        for (int i = 0; i < 200; ++i) {
            if (!live.empty() && rng() % 3 == 0) {
                size_t k = rng() % live.size();
                pool.release(live[k]);
                live.erase(live.begin() + static_cast<long>(k));
            } else {
                size_t n = rng() % 700;
                uint8_t* p = pool.alloc(n);
                if (!p) continue;
                std::memset(p, 0xAB, n);  // the whole payload is the caller's
                live.push_back(p);
            }
            ASSERT_TRUE(pool.stats().consistent);
        }
        std::shuffle(live.begin(), live.end(), rng);
        for (uint8_t* p : live) pool.release(p);
        auto s = pool.stats();
        EXPECT_TRUE(s.consistent);
        EXPECT_EQ(s.usedBlocks, 0u);
        EXPECT_EQ(s.freeBlocks, 1u);
        EXPECT_EQ(s.largestFree, 64u * 1024 - 12);
    }
}

TEST(MemPoolTest, ForeignStaleAndInteriorPointersAreIgnored) {
    CMemPool pool;
    ASSERT_TRUE(pool.create(4096));
    uint8_t* a = pool.alloc(100);
    uint8_t* b = pool.alloc(100);
    uint8_t* c = pool.alloc(100);
    ASSERT_TRUE(a && b && c);
    pool.release(b);  // b stays a free block of its own between a and c
    auto before = pool.stats();

    uint8_t outside[64] = {};
    const uint8_t* bad[] = {
        b,                  // already released (its links look valid)
        a + 4,    a + 40,   // into the middle of a payload
        a + 1,              // unaligned
        a - 12,   a - 200,  // the pool header and before the pool
        c + 5000,           // past the end
        outside,  nullptr,
    };
    for (const uint8_t* p : bad) {
        pool.release(p);
        auto s = pool.stats();
        EXPECT_TRUE(s.consistent);
        EXPECT_EQ(s.usedBlocks, before.usedBlocks);
        EXPECT_EQ(s.freeBlocks, before.freeBlocks);
    }
    // Forged links inside a payload must not be followed.
    std::memset(a, 0xFF, 100);
    pool.release(a + 24);
    EXPECT_TRUE(pool.stats().consistent);
    pool.release(a);
    pool.release(c);
    EXPECT_EQ(pool.stats().freeBlocks, 1u);
}

TEST(MemPoolTest, RandomPointerReleaseFuzz) {
    CMemPool pool;
    ASSERT_TRUE(pool.create(8192));
    std::mt19937 rng(11);
    std::vector<uint8_t*> live;
    for (int i = 0; i < 20000; ++i) {
        int op = static_cast<int>(rng() % 4);
        if (op == 0) {
            size_t n = rng() % 300;
            if (uint8_t* p = pool.alloc(n)) {
                if (rng() % 2) std::memset(p, static_cast<int>(rng()), n);  // junk that looks like links
                live.push_back(p);
            }
        } else if (op == 1 && !live.empty()) {
            size_t k = rng() % live.size();
            pool.release(live[k]);
            live.erase(live.begin() + static_cast<long>(k));
        } else {
            // A pointer anywhere around the pool, aligned or not.
            uint8_t* base = live.empty() ? nullptr : live[rng() % live.size()];
            if (base) pool.release(base + static_cast<int>(rng() % 64) - 32);
        }
    }
    // Whatever was released by the junk pointers must be a real used block; the lists stay sound.
    EXPECT_TRUE(pool.stats().consistent);
}

MediaPacket packetOf(const std::vector<uint8_t>& bytes, int64_t pts, int32_t seq = 0) {
    MediaPacket p;
    p.data = const_cast<uint8_t*>(bytes.data());
    p.length = static_cast<int32_t>(bytes.size());
    p.type = MEDIA_PACKET_H264;
    p.pts = pts;
    p.dts = pts;
    p.seq = seq;
    return p;
}

TEST(MemQueueTest, PushPopPeekAndPts) {
    CMemQueue q;
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    EXPECT_FALSE(q.push(packetOf(bytes, 1)));  // no pool: nothing queued
    EXPECT_EQ(q.count(), 0u);
    ASSERT_TRUE(q.createPool(256));
    EXPECT_EQ(q.lastPts(), 0);
    EXPECT_EQ(q.firstPts(), 0);

    ASSERT_TRUE(q.push(packetOf(bytes, 100, 1)));
    bytes[0] = 9;  // the queue holds its own copy
    ASSERT_TRUE(q.push(packetOf(bytes, 140, 2)));
    EXPECT_EQ(q.firstPts(), 100);
    EXPECT_EQ(q.lastPts(), 140);
    EXPECT_EQ(q.bufferedSpan(), 40);

    std::vector<uint8_t> big(400, 1);
    EXPECT_FALSE(q.push(packetOf(big, 200)));  // longer than the largest free block
    EXPECT_EQ(q.count(), 2u);

    MediaPacket out;
    EXPECT_FALSE(q.popTimeWait(out, 10, 2));
    ASSERT_TRUE(q.popTimeWait(out, 10, 1));
    EXPECT_EQ(out.seq, 2);
    EXPECT_EQ(q.count(), 2u);  // peek leaves it
    ASSERT_TRUE(q.pop(out));
    EXPECT_EQ(out.pts, 100);
    EXPECT_EQ(out.data[0], 1);
    EXPECT_EQ(out.length, 5);
    q.release(out.data);
    q.clear();
    EXPECT_EQ(q.count(), 0u);
    EXPECT_FALSE(q.pop(out));
    auto s = q.pool().stats();
    EXPECT_EQ(s.usedBlocks, 0u);
    EXPECT_EQ(s.freeBlocks, 1u);
}

TEST(MemQueueTest, TimedPopWaitsForPushOrTimesOut) {
    CMemQueue q;
    ASSERT_TRUE(q.createPool(4096));
    MediaPacket out;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.popTimeWait(out, 50));
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 45ms);
    EXPECT_LT(waited, 1000ms);

    std::vector<uint8_t> bytes(10, 7);
    std::thread producer([&] {
        std::this_thread::sleep_for(30ms);
        q.push(packetOf(bytes, 42));
    });
    t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(q.popTimeWait(out, 2000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    EXPECT_EQ(out.pts, 42);
    q.release(out.data);
    producer.join();

    // Releasing the waiters ends a wait at once with nothing.
    std::thread waker([&] {
        std::this_thread::sleep_for(30ms);
        q.releaseWaiters();
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.popTimeWait(out, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
    waker.join();
}

TEST(MemQueueTest, ConcurrentProducersAndConsumersLoseNothing) {
    // Small pool so producers hit "full" and retry, as the owners do.
    CMemQueue q;
    ASSERT_TRUE(q.createPool(64 * 1024));
    constexpr int kProducers = 4, kConsumers = 3, kPerProducer = 3000;
    std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
    std::atomic<int> produced{0}, consumed{0}, corrupt{0};
    std::atomic<bool> done{false};
    auto deadline = std::chrono::steady_clock::now() + 20s;

    std::vector<std::thread> ts;
    for (int p = 0; p < kProducers; ++p)
        ts.emplace_back([&, p] {
            std::vector<uint8_t> buf(1500);
            for (int i = 0; i < kPerProducer; ++i) {
                int id = p * kPerProducer + i;
                size_t len = 8 + static_cast<size_t>(id % 1400);
                for (size_t k = 0; k < len; ++k) buf[k] = static_cast<uint8_t>(id + k);
                MediaPacket pk = packetOf(std::vector<uint8_t>(), id, id);
                pk.data = buf.data();
                pk.length = static_cast<int32_t>(len);
                while (!q.push(pk)) {
                    if (std::chrono::steady_clock::now() > deadline) return;
                    std::this_thread::yield();
                }
                ++produced;
            }
        });
    for (int c = 0; c < kConsumers; ++c)
        ts.emplace_back([&] {
            MediaPacket out;
            while (std::chrono::steady_clock::now() < deadline) {
                if (!q.popTimeWait(out, 20)) {
                    if (done.load() && q.count() == 0) return;
                    continue;
                }
                int id = out.seq;
                bool ok = out.length == 8 + id % 1400;
                for (int k = 0; ok && k < out.length; ++k) ok = out.data[k] == static_cast<uint8_t>(id + k);
                if (!ok) ++corrupt;
                if (id >= 0 && id < static_cast<int>(seen.size())) ++seen[static_cast<size_t>(id)];
                q.release(out.data);
                ++consumed;
            }
        });
    for (int p = 0; p < kProducers; ++p) ts[static_cast<size_t>(p)].join();
    done = true;
    for (size_t i = kProducers; i < ts.size(); ++i) ts[i].join();

    EXPECT_EQ(produced.load(), kProducers * kPerProducer);
    EXPECT_EQ(consumed.load(), kProducers * kPerProducer);
    EXPECT_EQ(corrupt.load(), 0);
    for (auto& s : seen) ASSERT_EQ(s.load(), 1);
    auto st = q.pool().stats();
    EXPECT_TRUE(st.consistent);
    EXPECT_EQ(st.usedBlocks, 0u);
    EXPECT_EQ(st.freeBlocks, 1u);
}

TEST(MemQueueTest, GrowingPoolGrowsWithinItsLimitAndShrinksBack) {
    CMemQueue q;
    constexpr size_t kFirst = 4096, kLimit = 4096 + 8192 + 16384;
    ASSERT_TRUE(q.createGrowingPool(kFirst, kLimit));
    EXPECT_EQ(q.poolBytes(), kFirst);
    // A packet larger than the first segment gets a segment of its own.
    std::vector<uint8_t> big(6000, 0x5A);
    ASSERT_TRUE(q.push(packetOf(big, 0, 0)));
    // A packet that no segment within the limit can hold is refused.
    EXPECT_FALSE(q.push(packetOf(std::vector<uint8_t>(kLimit), 1, 1)));
    int pushed = 1;
    for (int i = 1; i < 100; ++i) {
        if (!q.push(packetOf(std::vector<uint8_t>(1000, static_cast<uint8_t>(i)), i, i))) break;
        ++pushed;
    }
    EXPECT_EQ(q.poolBytes(), kLimit);  // full: every segment that fits was added
    EXPECT_GT(pushed, 20);
    EXPECT_LT(pushed, 30);
    MediaPacket out;
    for (int i = 0; i < pushed; ++i) {
        ASSERT_TRUE(q.popTimeWait(out, 0));
        ASSERT_EQ(out.seq, i);
        const uint8_t want = i == 0 ? 0x5A : static_cast<uint8_t>(i);
        EXPECT_EQ(out.data[0], want);
        EXPECT_EQ(out.data[out.length - 1], want);
        q.release(out.data);
    }
    // Once the burst has gone back, only the first segment stays.
    EXPECT_EQ(q.poolBytes(), kFirst);
    EXPECT_TRUE(q.pool().stats().consistent);
    EXPECT_EQ(q.pool().stats().usedBlocks, 0u);
    // Stale and foreign pointers are ignored, as with one block.
    q.release(out.data);
    q.release(big.data());
    ASSERT_TRUE(q.push(packetOf(big, 7, 7)));
    q.clear();
    EXPECT_EQ(q.poolBytes(), kFirst);
}

TEST(ClockTest, WallClockAndNullOut) {
    EXPECT_EQ(zplayer::gettimeofday(nullptr, nullptr), -1);
    zplayer::TimeVal tv{};
    EXPECT_EQ(zplayer::gettimeofday(&tv, nullptr), 0);
    EXPECT_GT(tv.tv_sec, 1600000000);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    int64_t ms = zplayer::wallClockMs();
    EXPECT_LE(std::llabs(ms - (tv.tv_sec * 1000 + tv.tv_usec / 1000)), 1000);
}

}  // namespace
