// Block pool carved out of one contiguous allocation. Blocks carry a 12-byte
// header (size, previous, next as offsets from the pool start) and live on
// either the used or the free list, both sorted by offset.
#pragma once

#include <cstddef>
#include <cstdint>

namespace comn {

class CMemPool {
public:
    static constexpr uint32_t kHeaderSize = 12;

    CMemPool() = default;
    ~CMemPool() { destroy(); }
    CMemPool(const CMemPool&) = delete;
    CMemPool& operator=(const CMemPool&) = delete;

    // false when a block exists already, size <= 24, or allocation fails.
    bool create(size_t size);
    void destroy();
    bool exists() const { return m_base != nullptr; }

    // Best fit; null when nothing fits or there is no pool.
    uint8_t* alloc(size_t n);
    // Frees the used block at this offset (no checks; see release).
    void free(uint32_t blockOffset);
    // Gives a payload back; any pointer that is not the payload of a live used
    // block of this pool is ignored.
    void release(const void* payload);

    uint32_t totalSize() const;
    // The pointer lies inside this pool's allocation.
    bool contains(const void* p) const {
        return m_base && p >= m_base && static_cast<const uint8_t*>(p) < m_base + header()->total;
    }
    // No block is in use.
    bool unused() const { return !m_base || header()->usedHead == 0; }

    struct Stats {
        uint32_t usedBlocks = 0;
        uint32_t freeBlocks = 0;
        uint64_t freeBytes = 0;
        uint32_t largestFree = 0;
        bool consistent = true;  // lists sorted, links mutual, sizes add up
    };
    Stats stats() const;

private:
    struct BlockHeader {
        uint32_t size;
        uint32_t prev;
        uint32_t next;
    };
    struct PoolHeader {
        uint32_t total;
        uint32_t usedHead;
        uint32_t freeHead;
    };
    PoolHeader* header() const { return reinterpret_cast<PoolHeader*>(m_base); }
    BlockHeader* block(uint32_t off) const { return reinterpret_cast<BlockHeader*>(m_base + off); }
    bool isUsedBlock(uint32_t off) const;

    uint8_t* m_base = nullptr;
};

}  // namespace comn
