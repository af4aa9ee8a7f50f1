/*
 * Reference-counted media buffers. A buffer is a header whose ops table decides how it is cloned
 * and released: shared data sits in a second block behind a counted cell, inline data follows the
 * header, and wrapped or caller-supplied memory is left to its owner. A clone is a new header over
 * the same bytes. The packet table can be laid over another table and passes calls on to it. A
 * registry of 64 pool descriptors gives do_mbuf_alloc_1 its sizes.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sched.h>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "mbuf_internal.h"
#include "zplayer_log.h"

namespace {

// Each allocated header is preceded by one bookkeeping word (16 bytes to keep
// the header aligned) that release frees from.
constexpr size_t kPrefix = 16;
constexpr uint64_t kMagic = 0x6d6275665a504c52ull;

// A shared buffer counts twice: do_mbuf_alloc_2(100) adds 2 (header and data), a clone adds 1, and
// releasing both takes the 3 away again.
std::atomic<long> g_blocksInUse{0};

mbuf* headerIn(void* block) { return reinterpret_cast<mbuf*>(static_cast<uint8_t*>(block) + kPrefix); }
void* blockOf(mbuf* b) { return reinterpret_cast<uint8_t*>(b) - kPrefix; }

void* allocBlock(size_t extra) {
    void* blk = std::malloc(kPrefix + sizeof(mbuf) + extra);
    if (blk) {
        std::memcpy(blk, &kMagic, sizeof kMagic);
        g_blocksInUse.fetch_add(1, std::memory_order_relaxed);
    }
    return blk;
}

void freeBlock(void* blk) {
    uint64_t magic = 0;
    std::memcpy(blk, &magic, sizeof magic);
    std::free(blk);
    g_blocksInUse.fetch_sub(1, std::memory_order_relaxed);
}

void freeHeader(mbuf* b) { freeBlock(blockOf(b)); }

// A new header is a ring of one, linked to itself. pts is not set here, so a caller that needs it
// assigns it.
void initHeader(mbuf* b, mbuf_ref* ref, const mbuf_ops* ops, uint8_t* data, int length) {
    b->next = b;
    b->prev = b;
    b->ref = ref;
    b->ops = ops;
    b->data = data;
    b->base = data;
    b->length = length;
}

int32_t atomicAdd(mbuf_ref* ref, int32_t delta) { return __atomic_add_fetch(&ref->count, delta, __ATOMIC_ACQ_REL); }

// Data-block cell: lives at the start of a separate block (cell, then data).
constexpr size_t kCellSpace = 16;
// The cell is the start of the data's malloc block, so freeing the cell frees the data too.
// atomicAdd returns the new count, so exactly one caller sees 0.
int32_t dataCellAdjust(mbuf_ref* ref, int32_t delta) {
    int32_t n = atomicAdd(ref, delta);
    if (n == 0) {
        std::free(ref);
        g_blocksInUse.fetch_sub(1, std::memory_order_relaxed);
    }
    return n;
}

// Wrapper cell: lives in the block of a wrapped header, behind it; only counts.
int32_t wrapperCellAdjust(mbuf_ref* ref, int32_t delta) { return atomicAdd(ref, delta); }

mbuf_ref* wrapperCellOf(mbuf* b) { return reinterpret_cast<mbuf_ref*>(reinterpret_cast<uint8_t*>(b) + sizeof(mbuf)); }

mbuf* shareableClone(mbuf* b);
void shareableRelease(mbuf* b);
mbuf* noClone(mbuf*) { return nullptr; }
void wrappedRelease(mbuf* b);
void callerBlockRelease(mbuf*) {}

const mbuf_ops kShareableOps = {shareableClone, shareableRelease};
const mbuf_ops kSingleOps = {noClone, shareableRelease};
const mbuf_ops kWrappedOps = {shareableClone, wrappedRelease};
const mbuf_ops kCallerBlockOps = {noClone, callerBlockRelease};

// The header is allocated before the count goes up, so a failed clone leaves the count alone. The
// clone takes over b's current table, and base is copied afterwards because initHeader sets it
// equal to data, which may have moved on.
mbuf* shareableClone(mbuf* b) {
    if (!b || !b->ref || !b->ref->adjust) return nullptr;
    void* blk = allocBlock(0);
    if (!blk) return nullptr;
    mbuf* c = headerIn(blk);
    b->ref->adjust(b->ref, 1);
    initHeader(c, b->ref, b->ops, b->data, b->length);
    c->base = b->base;
    return c;
}

void shareableRelease(mbuf* b) {
    if (!b) return;
    if (b->ref && b->ref->adjust) b->ref->adjust(b->ref, -1);
    freeHeader(b);
}

// The count lives in the first header's block, so that block must outlast every clone. With
// original A and clone B, releasing A takes 2 to 1 and keeps its block; releasing B then reaches
// 0, frees B's header and finds A's block through the cell.
void wrappedRelease(mbuf* b) {
    if (!b) return;
    mbuf_ref* ref = b->ref;
    int32_t n = ref ? ref->adjust(ref, -1) : 0;
    bool cellIsMine = ref == wrapperCellOf(b);
    if (!cellIsMine) freeHeader(b);
    if (ref && n == 0) {
        // The cell sits right behind the first header, in that header's block.
        mbuf* owner = reinterpret_cast<mbuf*>(reinterpret_cast<uint8_t*>(ref) - sizeof(mbuf));
        freeHeader(owner);
    }
}

// ---- packet table ----

mbuf* packetClone(mbuf* b) {
    auto* rec = reinterpret_cast<zplayer::mbuf_packet_record*>(b->data);
    // The table underneath does the cloning. It copies b->ops, which is the packet table by now,
    // so the clone's release comes back through packetRelease.
    const mbuf_ops* prev = rec->prev_ops;
    mbuf* c = prev && prev->clone ? prev->clone(b) : nullptr;
    if (c) __atomic_add_fetch(&rec->count, 1, __ATOMIC_ACQ_REL);
    return c;
}

void packetRelease(mbuf* b) {
    auto* rec = reinterpret_cast<zplayer::mbuf_packet_record*>(b->data);
    const mbuf_ops* prev = rec->prev_ops;
    // The record lies in the buffer's own data, so the packet is freed and prev is read before the
    // table underneath may free that data.
    if (__atomic_sub_fetch(&rec->count, 1, __ATOMIC_ACQ_REL) == 0 && rec->avpkt) av_packet_free(&rec->avpkt);
    if (prev && prev->release) prev->release(b);
}

// ---- pool registry ----

struct mbuf_pool {
    mbuf* next;
    mbuf* prev;
    std::atomic<int> lock{0};
    std::atomic<std::thread::id> owner{};
    int nesting = 0;
    int refs = 0;
    unsigned listed = 0;
    unsigned max_count = 0;
    int size = 0;
    int shared = 0;
};

constexpr int kSlots = 64;
std::atomic<mbuf_pool*> g_pools[kSlots];
std::once_flag g_defaultOnce;

// Re-entrant: a thread that already owns the pool just nests deeper, and needs as many unlocks.
// Only the thread itself stores its own id, so another thread's change to owner cannot produce a
// false match.
void spinLock(mbuf_pool* p) {
    std::thread::id me = std::this_thread::get_id();
    if (p->owner.load(std::memory_order_acquire) == me) {
        ++p->nesting;
        return;
    }
    int expected = 0;
    while (!p->lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        // A failed exchange writes the value it saw into expected. Left at 1, the next try would
        // match a lock that is held.
        expected = 0;
        sched_yield();
    }
    p->owner.store(me, std::memory_order_relaxed);
    p->nesting = 1;
}

void spinUnlock(mbuf_pool* p) {
    if (--p->nesting > 0) return;
    // The owner is cleared while the lock is still held; done later, it could wipe the id of the
    // next holder.
    p->owner.store(std::thread::id(), std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    p->lock.store(0, std::memory_order_release);
}

mbuf_pool* newPool(int size, unsigned maxCount, int shared) {
    mbuf_pool* p = new (std::nothrow) mbuf_pool;
    if (!p) return nullptr;
    p->next = p->prev = nullptr;
    p->size = size;
    p->max_count = maxCount;
    p->shared = shared;
    p->refs = 1;
    return p;
}

// Slot 0 is reserved for this pool: mbuf_hget searches from slot 1, so it does not hand this one
// out.
void ensureDefaultPool() {
    std::call_once(g_defaultOnce, [] {
        mbuf_pool* p = newPool(static_cast<int>(sizeof(mbuf)), 0, 0);
        mbuf_pool* expected = nullptr;
        if (p && !g_pools[0].compare_exchange_strong(expected, p)) delete p;
    });
}

// Frees what the registry holds when the library goes away.
struct RegistryCleanup {
    ~RegistryCleanup() {
        for (auto& slot : g_pools) delete slot.exchange(nullptr);
    }
} g_registryCleanup;

// length must not be negative, since the cast to size_t would wrap; both callers check it. If the
// data block fails, the header block is given back.
mbuf* allocShared(int length) {
    void* blk = allocBlock(0);
    if (!blk) return nullptr;
    uint8_t* dataBlock = static_cast<uint8_t*>(std::malloc(kCellSpace + static_cast<size_t>(length)));
    if (!dataBlock) {
        freeBlock(blk);
        return nullptr;
    }
    g_blocksInUse.fetch_add(1, std::memory_order_relaxed);
    auto* cell = reinterpret_cast<mbuf_ref*>(dataBlock);
    cell->count = 1;
    cell->adjust = dataCellAdjust;
    mbuf* b = headerIn(blk);
    initHeader(b, cell, &kShareableOps, dataBlock + kCellSpace, length);
    return b;
}

mbuf* allocInline(int length) {
    if (length < 0) return nullptr;
    void* blk = allocBlock(static_cast<size_t>(length));
    if (!blk) return nullptr;
    mbuf* b = headerIn(blk);
    initHeader(b, nullptr, &kSingleOps, reinterpret_cast<uint8_t*>(b) + sizeof(mbuf), length);
    return b;
}

}  // namespace

namespace zplayer {

const mbuf_ops mbuf_packet_ops = {packetClone, packetRelease};

// Install once per buffer. A second call would store the packet table as its own predecessor, and
// release would then call itself without end.
void mbuf_install_packet_ops(mbuf* b, AVPacket* avpkt) {
    auto* rec = reinterpret_cast<mbuf_packet_record*>(b->data);
    rec->count = 1;
    rec->avpkt = avpkt;
    rec->prev_ops = b->ops;
    b->ops = &mbuf_packet_ops;
}

long mbuf_blocks_in_use() { return g_blocksInUse.load(); }

mbuf_pool_info mbuf_pool_query(int index) {
    mbuf_pool_info info{};
    if (index < 0 || index >= kSlots) return info;
    if (index == 0) ensureDefaultPool();
    mbuf_pool* p = g_pools[index].load();
    if (!p) return info;
    spinLock(p);
    info = mbuf_pool_info{true, p->size, p->max_count, p->shared, p->refs};
    spinUnlock(p);
    return info;
}

}  // namespace zplayer

extern "C" {

// Pools are keyed by size and shared. A first mbuf_hget(1500, 8, 1) takes slot 1 with one
// reference; the same key with 16 returns 1 again, now with two references and max_count 16. The
// result is -1 when no slot is free or memory runs out.
ZPLAYER_API int mbuf_hget(int size, unsigned max_count, int shared) {
    ensureDefaultPool();
    mbuf_pool* prepared = nullptr;
    for (;;) {
        int empty = -1;
        for (int i = 1; i < kSlots; ++i) {
            mbuf_pool* p = g_pools[i].load();
            if (!p) {
                if (empty < 0) empty = i;
                continue;
            }
            spinLock(p);
            if (p->size == size && p->shared == shared) {
                ++p->refs;
                if (max_count > p->max_count) p->max_count = max_count;
                spinUnlock(p);
                delete prepared;
                return i;
            }
            spinUnlock(p);
        }
        if (empty < 0) {
            delete prepared;
            return -1;
        }
        if (!prepared) prepared = newPool(size, max_count, shared);
        if (!prepared) return -1;
        mbuf_pool* expected = nullptr;
        if (g_pools[empty].compare_exchange_strong(expected, prepared)) return empty;
        // Another thread took the slot: look again (it may be our key).
    }
}

// The list is detached under the lock and released after it. The descriptor stays in its slot, so
// a later mbuf_hget with the same key gets the same index back.
ZPLAYER_API void mbuf_reap(int index) {
    if (index < 1 || index >= kSlots) return;
    mbuf_pool* p = g_pools[index].load();
    if (!p) return;
    mbuf* list = nullptr;
    spinLock(p);
    if (p->refs > 0 && --p->refs == 0) {
        list = p->next;
        p->next = p->prev = nullptr;
        p->listed = 0;
    }
    spinUnlock(p);
    // Listed buffers are chained through next and end at null.
    while (list) {
        mbuf* n = list->next == list ? nullptr : list->next;
        list->ops->release(list);
        list = n;
    }
}

ZPLAYER_API mbuf* do_mbuf_alloc_1(int index) {
    if (index < 1 || index >= kSlots) return nullptr;
    mbuf_pool* p = g_pools[index].load();
    if (!p) return nullptr;
    spinLock(p);
    int size = p->size;
    int shared = p->shared;
    spinUnlock(p);
    if (size < 0) return nullptr;
    return shared ? allocShared(size) : allocInline(size);
}

ZPLAYER_API mbuf* do_mbuf_alloc_2(int length, const char* tag, int line) {
    (void)tag;
    (void)line;
    if (length <= 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "mbuf malloc size <= 0 failed");
        return nullptr;
    }
    return allocShared(length);
}

ZPLAYER_API mbuf* do_mbuf_alloc_3(int length) { return allocInline(length); }

// The data stays the caller's and must outlive every clone, as release frees only headers and the
// cell behind the first one.
ZPLAYER_API mbuf* do_mbuf_alloc_4(void* data, int length) {
    if (length < 0) return nullptr;
    void* blk = allocBlock(sizeof(mbuf_ref) + 8);
    if (!blk) return nullptr;
    mbuf* b = headerIn(blk);
    mbuf_ref* cell = wrapperCellOf(b);
    cell->count = 1;
    cell->adjust = wrapperCellAdjust;
    initHeader(b, cell, &kWrappedOps, static_cast<uint8_t*>(data), length);
    return b;
}

ZPLAYER_API mbuf* do_mbuf_alloc_5(void* data, int length) {
    if (length < 0) return nullptr;
    void* blk = allocBlock(0);
    if (!blk) return nullptr;
    mbuf* b = headerIn(blk);
    initHeader(b, nullptr, &kSingleOps, static_cast<uint8_t*>(data), length);
    return b;
}

// The header takes the front of the caller's block and the rest is data: sizeof(mbuf) + 100 bytes
// give a length of 100. Release does nothing, so the caller frees the block once the buffer is out
// of use.
ZPLAYER_API mbuf* mbuf_alloc_6(void* block, int size) {
    // The header is sizeof(mbuf) on this platform; a smaller block cannot hold it.
    if (!block || size < static_cast<int>(sizeof(mbuf))) return nullptr;
    mbuf* b = static_cast<mbuf*>(block);
    initHeader(b, nullptr, &kCallerBlockOps, static_cast<uint8_t*>(block) + sizeof(mbuf),
               size - static_cast<int>(sizeof(mbuf)));
    return b;
}

}  // extern "C"
