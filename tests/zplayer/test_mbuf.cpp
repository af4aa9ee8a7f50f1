// Packet buffers: allocators, sharing and release, pool registry, hostile input.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "mbuf.h"
#include "mbuf_internal.h"
#include "zplayer_log.h"

namespace {

// Goes through the buffer's own table, so one call serves whichever allocator made it. The pointer
// must not be used afterwards, since the header may be gone.
void release(mbuf* b) { b->ops->release(b); }

TEST(MbufTest, AllocatorsAndTheirTables) {
    static_assert(sizeof(mbuf) == 64, "header of the 64-bit build");
    uint8_t caller[32] = {1, 2, 3};
    struct Case {
        const char* name;
        mbuf* b;
        int length;
        bool clones;
        uint8_t* expectData;  // null: library-owned data
    } cases[] = {
        {"alloc_2 shared", do_mbuf_alloc_2(100, "t", __LINE__), 100, true, nullptr},
        {"alloc_3 inline", do_mbuf_alloc_3(50), 50, false, nullptr},
        {"alloc_3 empty", do_mbuf_alloc_3(0), 0, false, nullptr},
        {"alloc_4 wrapped", do_mbuf_alloc_4(caller, 32), 32, true, caller},
        {"alloc_5 caller memory", do_mbuf_alloc_5(caller, 32), 32, false, caller},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.b, nullptr);
        // A fresh buffer is linked to itself in both directions, a ring of one, rather than
        // holding null links.
        EXPECT_EQ(c.b->next, c.b);
        EXPECT_EQ(c.b->prev, c.b);
        EXPECT_EQ(c.b->length, c.length);
        EXPECT_EQ(c.b->data, c.b->base);
        if (c.expectData) {
            EXPECT_EQ(c.b->data, c.expectData);
        }
        // Caller memory is left out because the check after the loop expects its first byte to be
        // unchanged, and an empty buffer has nothing to fill.
        if (c.length && !c.expectData)
            std::memset(c.b->data, 0x5C, static_cast<size_t>(c.length));  // all of it is writable
        // Tables that cannot share answer with null, which is the expected result for the inline
        // and caller-memory cases and not an error.
        mbuf* clone = c.b->ops->clone(c.b);
        EXPECT_EQ(clone != nullptr, c.clones);
        if (clone) {
            EXPECT_EQ(clone->data, c.b->data);
            EXPECT_EQ(clone->length, c.b->length);
            EXPECT_EQ(clone->ops, c.b->ops);
            // The original goes first on purpose: reading byte 99 of the 100-byte shared buffer
            // through the clone then shows that the data belongs to both holders.
            release(c.b);  // the clone keeps the data alive
            if (!c.expectData) {
                EXPECT_EQ(clone->data[c.length - 1], 0x5C);
            }
            release(clone);
        } else {
            release(c.b);
        }
    }
    EXPECT_EQ(caller[0], 1);  // caller memory untouched
}

TEST(MbufTest, CallerBlockAndBadArguments) {
    // The header is built at the very start of the block, so the array needs an alignment that
    // suits the struct, which a plain byte array does not promise.
    alignas(16) uint8_t block[128];
    mbuf* b = mbuf_alloc_6(block, 128);
    ASSERT_EQ(static_cast<void*>(b), static_cast<void*>(block));
    EXPECT_EQ(b->data, block + sizeof(mbuf));
    // The header takes its 64 bytes out of the block, so 128 bytes leave 64 for data.
    EXPECT_EQ(b->length, 128 - static_cast<int>(sizeof(mbuf)));
    EXPECT_EQ(b->ops->clone(b), nullptr);
    release(b);  // does nothing

    // The block is still ours after the release, so it can be used again. This is the smallest
    // size accepted: 64 bytes hold the header and leave a length of 0.
    mbuf* exact = mbuf_alloc_6(block, sizeof(mbuf));
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->length, 0);

    // Blocks that cannot hold the header are refused, never written past.
    std::unique_ptr<uint8_t[]> small(new uint8_t[40]);
    EXPECT_EQ(mbuf_alloc_6(small.get(), 40), nullptr);
    EXPECT_EQ(mbuf_alloc_6(block, -1), nullptr);
    EXPECT_EQ(mbuf_alloc_6(nullptr, 128), nullptr);
    EXPECT_EQ(do_mbuf_alloc_3(-5), nullptr);
    EXPECT_EQ(do_mbuf_alloc_4(block, -5), nullptr);
    EXPECT_EQ(do_mbuf_alloc_5(block, -5), nullptr);
    // Valid pool indices run from 1 to 63. Slot 0 is registered, as PoolRegistry checks, but
    // allocating from it gives null just like the indices outside the table.
    for (int idx : {-1, 0, 64, 1000}) EXPECT_EQ(do_mbuf_alloc_1(idx), nullptr);
}

std::vector<std::string> g_lines;
// Copies the text into a string, so the recorded line does not depend on the logger's buffer after
// the call returns.
void sink(int, const char* text, int) { g_lines.emplace_back(text); }

TEST(MbufTest, SharedAllocOfNothingIsLoggedAndRefused) {
    zplayer::setLogSink(&sink);
    zplayer::setLogEnabled(true, 0);
    g_lines.clear();
    EXPECT_EQ(do_mbuf_alloc_2(0, "x", 1), nullptr);
    EXPECT_EQ(do_mbuf_alloc_2(-10, "x", 1), nullptr);
    // Logging is switched off and the sink removed before the assertions, because a failing ASSERT
    // leaves the test at once and would otherwise keep the sink installed for later tests.
    zplayer::setLogEnabled(false, 2);
    zplayer::setLogSink(nullptr);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], "mbuf malloc size <= 0 failed");
}

TEST(MbufTest, WrappedBufferOutlivedByItsClone) {
    // The count covers the whole process, so the test compares against its starting value instead
    // of expecting zero.
    const long blocksBefore = zplayer::mbuf_blocks_in_use();
    std::vector<uint8_t> mem(64, 0x33);
    mbuf* w = do_mbuf_alloc_4(mem.data(), 64);
    ASSERT_NE(w, nullptr);
    mbuf* c1 = w->ops->clone(w);
    // A clone of a clone joins the same cell as the first header, so w, c1 and c2 together make a
    // count of 3. Each release below takes one off.
    mbuf* c2 = c1->ops->clone(c1);
    ASSERT_TRUE(c1 && c2);
    EXPECT_EQ(w->ref->count, 3);
    release(w);  // the first header's block stays: it holds the cell
    EXPECT_EQ(c1->ref->count, 2);
    EXPECT_EQ(c1->data[10], 0x33);
    release(c2);
    // c1 and the first header's block, which holds the cell
    EXPECT_EQ(zplayer::mbuf_blocks_in_use(), blocksBefore + 2);
    release(c1);  // the last one frees the wrapper block, never the caller's memory
    EXPECT_EQ(zplayer::mbuf_blocks_in_use(), blocksBefore);
    EXPECT_EQ(mem[63], 0x33);
}

TEST(MbufTest, PoolRegistry) {
    // Sizes chosen so this test owns its keys (the registry is process-wide).
    int a = mbuf_hget(70001, 10, 0);
    ASSERT_GE(a, 1);
    EXPECT_LE(a, 63);
    // A repeated request can only raise max_count: 10, then 5 leaves it at 10, then 20 lifts it to
    // 20. Each of the three calls also adds a reference, even when the maximum stays.
    EXPECT_EQ(mbuf_hget(70001, 5, 0), a);  // same key: same index, max_count not lowered
    EXPECT_EQ(zplayer::mbuf_pool_query(a).max_count, 10u);
    EXPECT_EQ(mbuf_hget(70001, 20, 0), a);
    EXPECT_EQ(zplayer::mbuf_pool_query(a).max_count, 20u);
    EXPECT_EQ(zplayer::mbuf_pool_query(a).refs, 3);
    int s = mbuf_hget(70001, 1, 1);  // shared flag is part of the key
    EXPECT_NE(s, a);

    mbuf* plain = do_mbuf_alloc_1(a);
    mbuf* shared = do_mbuf_alloc_1(s);
    ASSERT_TRUE(plain && shared);
    EXPECT_EQ(plain->length, 70001);
    EXPECT_EQ(plain->ops->clone(plain), nullptr);
    mbuf* sc = shared->ops->clone(shared);
    ASSERT_NE(sc, nullptr);
    // The buffers go back before the reaps below, while both pools still have references.
    release(sc);
    release(shared);
    release(plain);

    for (int i = 0; i < 3; ++i) mbuf_reap(a);
    EXPECT_EQ(zplayer::mbuf_pool_query(a).refs, 0);
    mbuf_reap(a);  // extra reaps are harmless
    EXPECT_EQ(zplayer::mbuf_pool_query(a).refs, 0);
    // Dropping to zero references does not erase the key, so the same size and flag find the old
    // slot again. This adds a reference, which the next reap takes back.
    EXPECT_EQ(mbuf_hget(70001, 1, 0), a);  // revived in the same slot
    mbuf_reap(a);
    mbuf_reap(s);
    // Reaping slot 0 or an index outside the table must change nothing; the query below confirms
    // that the default entry is still there.
    for (int idx : {-3, 0, 64}) mbuf_reap(idx);

    auto def = zplayer::mbuf_pool_query(0);
    EXPECT_TRUE(def.registered);
    EXPECT_EQ(def.size, static_cast<int>(sizeof(mbuf)));
}

TEST(MbufTest, PacketTableFreesThePacketWithTheLastHolder) {
    const long blocksBefore = zplayer::mbuf_blocks_in_use();
    // The data area has to be large enough for the packet record, which is read from its first
    // byte further down.
    mbuf* b = do_mbuf_alloc_2(sizeof(zplayer::mbuf_packet_record), "avpacket_alloc_buffer", __LINE__);
    ASSERT_NE(b, nullptr);
    AVPacket* pkt = av_packet_alloc();
    ASSERT_EQ(av_new_packet(pkt, 1000), 0);
    // A reference of our own shows when the packet lets go of its data.
    AVBufferRef* watch = av_buffer_ref(pkt->buf);
    ASSERT_NE(watch, nullptr);
    // From here the buffer owns the packet, so the test never frees it itself. The last release
    // does that.
    zplayer::mbuf_install_packet_ops(b, pkt);
    auto* rec = reinterpret_cast<zplayer::mbuf_packet_record*>(b->data);
    mbuf* c = b->ops->clone(b);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rec->count, 2);
    EXPECT_EQ(zplayer::mbuf_blocks_in_use(), blocksBefore + 3);  // two headers, one shared data area
    release(b);
    EXPECT_EQ(rec->count, 1);
    EXPECT_NE(rec->avpkt, nullptr);
    // The two references are the packet's own and watch. When the packet is freed only watch is
    // left, and unreferencing it at the end frees the 1000 bytes.
    EXPECT_EQ(av_buffer_get_ref_count(watch), 2);
    release(c);  // frees the packet and the shared data
    EXPECT_EQ(av_buffer_get_ref_count(watch), 1);
    EXPECT_EQ(zplayer::mbuf_blocks_in_use(), blocksBefore);
    av_buffer_unref(&watch);
}

TEST(MbufTest, RandomOperationFuzz) {
    const long blocksBefore = zplayer::mbuf_blocks_in_use();
    std::mt19937 rng(99);
    std::vector<mbuf*> live;
    std::vector<std::vector<uint8_t>> callerMem(8, std::vector<uint8_t>(256, 1));
    for (int i = 0; i < 20000; ++i) {
        int op = static_cast<int>(rng() % 6);
        // Lengths run from -20 to 279, so refused negative and zero sizes turn up among the valid
        // ones.
        int len = static_cast<int>(rng() % 300) - 20;
        mbuf* b = nullptr;
        switch (op) {
            case 0:
                b = do_mbuf_alloc_2(len, "fuzz", i);
                break;
            case 1:
                b = do_mbuf_alloc_3(len);
                break;
            case 2:
                // Negative lengths pass through to be refused. Others are wrapped to stay inside
                // the 256-byte caller block, so 279 becomes 23.
                b = do_mbuf_alloc_4(callerMem[rng() % 8].data(), len < 0 ? len : len % 256);
                break;
            case 3:
                b = do_mbuf_alloc_5(callerMem[rng() % 8].data(), len < 0 ? len : len % 256);
                break;
            case 4:
                if (!live.empty()) b = live[rng() % live.size()]->ops->clone(live[rng() % live.size()]);
                break;
            default:
                if (!live.empty()) {
                    size_t k = rng() % live.size();
                    release(live[k]);
                    // A released buffer must leave the list, or the final loop would release it a
                    // second time.
                    live.erase(live.begin() + static_cast<long>(k));
                }
        }
        if (b) {
            // Only the allocators with library-owned data are written to. Clones are left alone as
            // well, since they may share a caller block that has to stay all ones.
            if (b->length > 0 && op <= 1) b->data[b->length - 1] = 7;
            live.push_back(b);
        }
    }
    for (mbuf* b : live) release(b);
    // Every header and data area is freed with its last holder.
    EXPECT_EQ(zplayer::mbuf_blocks_in_use(), blocksBefore);
    for (const auto& m : callerMem) EXPECT_EQ(m, std::vector<uint8_t>(256, 1)) << "caller memory is never written";
}

TEST(MbufTest, ConcurrentRegistryAndSharing) {
    std::atomic<int> errors{0};
    mbuf* shared = do_mbuf_alloc_2(64, "t", 0);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Three sizes and two flags give six keys, and threads with the same parity
                // compete for the same three. Each request is paired with a reap in the same
                // round.
                int idx = mbuf_hget(60000 + (i % 3), 1, t % 2);
                if (idx < 1) ++errors;
                mbuf* c = shared->ops->clone(shared);
                if (!c)
                    ++errors;
                else
                    c->ops->release(c);
                mbuf_reap(idx);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(errors.load(), 0);
    // Read after the joins, when no thread can still hold a clone, so only the original reference
    // remains.
    EXPECT_EQ(shared->ref->count, 1);
    release(shared);
    // Each key got exactly one slot.
    std::set<int> idx;
    for (int k = 0; k < 3; ++k)
        for (int sh = 0; sh < 2; ++sh) {
            int i = mbuf_hget(60000 + k, 1, sh);
            idx.insert(i);
            mbuf_reap(i);
        }
    EXPECT_EQ(idx.size(), 6u);
}

// Fills the process-wide registry, so it runs last.
TEST(MbufTest, ZRegistryFull) {
    // Taken before the table fills up, so that the last check can look for a key known to be
    // registered.
    int a = mbuf_hget(70001, 1, 0);
    // Filling every slot: the first request past the 63rd gives -1; slot 0 is never handed out.
    std::set<int> seen;
    int got = 0;
    // Eighty new keys are more than the 63 usable slots, so the loop ends at the break. Nothing is
    // reaped here, and the table stays full for the two checks after it.
    for (int i = 0; i < 80; ++i) {
        int idx = mbuf_hget(80000 + i, 1, 0);
        if (idx < 0) break;
        EXPECT_NE(idx, 0);
        seen.insert(idx);
        ++got;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(got));
    EXPECT_EQ(mbuf_hget(90000, 1, 0), -1);
    EXPECT_EQ(mbuf_hget(70001, 1, 0), a);  // registered keys still found
}

}  // namespace
