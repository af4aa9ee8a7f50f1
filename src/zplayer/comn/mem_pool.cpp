/*
 * Hands out and takes back blocks of varying size inside one malloc'ed area. alloc() moves the
 * best fitting block from the free to the used list and splits off a large surplus; free() moves
 * it back and merges it with free neighbours. Links are offsets from the start of the area, and 0
 * can end a list because the pool header lies there. Nothing here locks, so callers must serialise
 * their calls.
 */
#include "comn/mem_pool.h"

#include <cstdlib>
#include <initializer_list>
#include <limits>

#include "zplayer_log.h"

namespace comn {

bool CMemPool::create(size_t size) {
    // The pool header and one block header take 24 bytes, so only a larger area can hold a
    // payload. The upper bound keeps sizes and offsets within 32 bits.
    if (m_base || size <= 24 || size > std::numeric_limits<uint32_t>::max()) return false;
    m_base = static_cast<uint8_t*>(std::malloc(size));
    if (!m_base) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s alloc memory failed return false \n", "[Zplayer]");
        return false;
    }
    PoolHeader* h = header();
    h->total = static_cast<uint32_t>(size);
    h->usedHead = 0;
    h->freeHead = kHeaderSize;
    BlockHeader* b = block(kHeaderSize);
    // A block's size includes its own header: a pool of 1000 bytes starts as one free block of 988
    // at offset 12.
    b->size = static_cast<uint32_t>(size) - kHeaderSize;
    b->prev = 0;
    b->next = 0;
    return true;
}

void CMemPool::destroy() {
    if (!m_base) return;
    PoolHeader* h = header();
    for (uint32_t head : {h->usedHead, h->freeHead}) {
        uint32_t off = head;
        // No more blocks than this fit into the area, so the walk ends even if damaged links form
        // a loop.
        uint32_t guard = h->total / kHeaderSize + 1;
        while (off && guard--) {
            BlockHeader* b = block(off);
            uint32_t next = b->next;
            b->prev = b->next = 0;
            off = next;
        }
    }
    h->total = 0;
    h->usedHead = h->freeHead = 0;
    std::free(m_base);
    m_base = nullptr;
}

uint32_t CMemPool::totalSize() const { return m_base ? header()->total : 0; }

uint8_t* CMemPool::alloc(size_t n) {
    if (!m_base) return nullptr;
    // Leaves room for the rounding and the header, so the 32-bit sum below cannot wrap.
    if (n > std::numeric_limits<uint32_t>::max() - kHeaderSize - 3) return nullptr;
    // Rounds the payload up to a multiple of 4 and adds the header: 10 bytes need 12 + 12 = 24. A
    // request for 0 bytes still takes a 12-byte block.
    uint32_t need = static_cast<uint32_t>((n + 3) & ~static_cast<size_t>(3)) + kHeaderSize;
    PoolHeader* h = header();

    uint32_t best = 0;
    for (uint32_t off = h->freeHead; off; off = block(off)->next) {
        uint32_t sz = block(off)->size;
        if (sz == need) {
            best = off;
            break;
        }
        if (sz > need && (!best || sz < block(best)->size)) best = off;
    }
    if (!best) return nullptr;

    BlockHeader* b = block(best);
    // Splits only if the rest is larger than a bare header. With a need of 24, a block of 36 is
    // handed out whole, while one of 40 leaves a free block of 16. Surplus that is not split off
    // stays in the block's size, so free() gets it back.
    if (b->size > need + kHeaderSize) {
        // Split: the rest becomes a free block right behind, in the front part's place.
        uint32_t restOff = best + need;
        BlockHeader* rest = block(restOff);
        rest->size = b->size - need;
        rest->prev = best;
        rest->next = b->next;
        if (b->next) block(b->next)->prev = restOff;
        b->next = restOff;
        b->size = need;
    }

    // Unlink from the free list.
    if (b->prev)
        block(b->prev)->next = b->next;
    else
        h->freeHead = b->next;
    if (b->next) block(b->next)->prev = b->prev;

    // Insert into the used list in offset order.
    uint32_t prevUsed = 0;
    for (uint32_t off = h->usedHead; off && off < best; off = block(off)->next) prevUsed = off;
    b->prev = prevUsed;
    if (prevUsed) {
        b->next = block(prevUsed)->next;
        block(prevUsed)->next = best;
    } else {
        b->next = h->usedHead;
        h->usedHead = best;
    }
    if (b->next) block(b->next)->prev = best;
    return m_base + best + kHeaderSize;
}

void CMemPool::free(uint32_t off) {
    PoolHeader* h = header();
    BlockHeader* b = block(off);

    if (b->prev)
        block(b->prev)->next = b->next;
    else
        h->usedHead = b->next;
    if (b->next) block(b->next)->prev = b->prev;

    uint32_t prevFree = 0;
    for (uint32_t f = h->freeHead; f && f < off; f = block(f)->next) prevFree = f;
    uint32_t nextFree = prevFree ? block(prevFree)->next : h->freeHead;

    uint32_t cur = off;
    // Blocks that touch are merged, first with the free block in front, then with the one behind.
    // Freeing offset 36, size 24, between free blocks at 12 (size 24) and 60 (size 40) grows the
    // first to 48 and then to 88.
    if (prevFree && prevFree + block(prevFree)->size == off) {
        block(prevFree)->size += b->size;
        cur = prevFree;
    } else {
        b->prev = prevFree;
        b->next = nextFree;
        if (prevFree)
            block(prevFree)->next = off;
        else
            h->freeHead = off;
    }
    BlockHeader* c = block(cur);
    if (nextFree && cur + c->size == nextFree) {
        BlockHeader* n = block(nextFree);
        c->size += n->size;
        c->next = n->next;
        if (n->next) block(n->next)->prev = cur;
    } else if (nextFree) {
        c->next = nextFree;
        block(nextFree)->prev = cur;
    } else {
        c->next = 0;
    }
}

bool CMemPool::isUsedBlock(uint32_t off) const {
    // Walking the used list is bounded by the block count, like free() itself;
    // link checks alone would accept a block that is already on the free list.
    const PoolHeader* h = header();
    uint32_t guard = h->total / kHeaderSize + 1;
    for (uint32_t u = h->usedHead; u && guard--;) {
        if (u == off) return true;
        // The list is sorted, so passing the offset proves the block is not in use. A link that
        // points outside the area ends the walk before it is followed.
        if (u > off || u < kHeaderSize || u > h->total - kHeaderSize) return false;
        u = block(u)->next;
    }
    return false;
}

void CMemPool::release(const void* payload) {
    if (!m_base || !payload) return;
    const PoolHeader* h = header();
    ptrdiff_t d = static_cast<const uint8_t*>(payload) - m_base;
    // The first payload lies behind the pool header and a block header, at 24, and payloads start
    // at multiples of 4. Other distances are dropped before any block header is read.
    if (d < static_cast<ptrdiff_t>(2 * kHeaderSize) || d > static_cast<ptrdiff_t>(h->total) || (d & 3) != 0) return;
    uint32_t off = static_cast<uint32_t>(d) - kHeaderSize;
    if (!isUsedBlock(off)) return;
    free(off);
}

CMemPool::Stats CMemPool::stats() const {
    Stats s;
    if (!m_base) return s;
    const PoolHeader* h = header();
    // The pool header and the blocks of both lists must add up to the total; a lost or doubly
    // listed block shows up as a different sum.
    uint64_t sum = kHeaderSize;
    uint32_t guard = h->total / kHeaderSize + 1;
    for (int list = 0; list < 2; ++list) {
        uint32_t prev = 0;
        uint32_t lastEnd = 0;
        for (uint32_t off = list ? h->freeHead : h->usedHead; off; off = block(off)->next) {
            if (!guard--) {
                s.consistent = false;
                break;
            }
            const BlockHeader* b = block(off);
            if (b->prev != prev || off <= prev) s.consistent = false;
            if (list && prev && lastEnd == off) s.consistent = false;  // unmerged neighbours
            sum += b->size;
            if (list) {
                ++s.freeBlocks;
                s.freeBytes += b->size;
                if (b->size > s.largestFree) s.largestFree = b->size;
            } else {
                ++s.usedBlocks;
            }
            lastEnd = off + b->size;
            prev = off;
        }
    }
    if (sum != h->total) s.consistent = false;
    return s;
}

}  // namespace comn
