// Pooled packet queue: push copies the payload into the queue's own pool;
// consumers pop descriptors and hand the payload back with release().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "comn/lock.h"
#include "comn/media_packet.h"
#include "comn/mem_pool.h"

namespace comn {

class CMemQueue {
public:
    CMemQueue() = default;
    ~CMemQueue();
    CMemQueue(const CMemQueue&) = delete;
    CMemQueue& operator=(const CMemQueue&) = delete;

    // Pool set-up by the owner (audio path 1,024,000 bytes): one block of this size.
    bool createPool(size_t size);
    // A pool that starts with `initial` bytes and grows on demand (video path,
    // up to 15 MiB): when a packet finds no room, a further segment twice the
    // size of the last one is added while all of them stay within `limit`; a
    // segment whose packets have all gone back is freed again.
    bool createGrowingPool(size_t initial, size_t limit);
    // Bytes of all segments now allocated.
    size_t poolBytes();
    // Empties the queue and destroys the pool.
    void destroyPool();

    // Copies the payload into the pool and queues a descriptor pointing at it.
    // false (nothing queued) when the pool has no room or does not exist.
    bool push(const MediaPacket& packet);
    bool pop(MediaPacket& out);
    // index < 0 takes the first descriptor; index >= 0 copies that one and leaves it.
    bool popTimeWait(MediaPacket& out, int32_t timeoutMs, int64_t index = -1);
    int64_t lastPts();
    int64_t firstPts();
    // Newest minus oldest pts in one step (0 when empty).
    int64_t bufferedSpan();
    void clear();
    // Hands a popped payload back; foreign or stale pointers are ignored.
    void release(const void* payload);
    size_t count();

    // Waits up to timeoutMs for the next push (or releaseWaiters) without
    // taking anything; true when one came.
    bool waitForPush(int32_t timeoutMs);
    // Wakes every waiter of popTimeWait; a woken waiter never waits again.
    void releaseWaiters();

    CriticalSection& queueLock() { return m_queueLock; }
    CriticalSection& poolLock() { return m_poolLock; }
    CMemPool& pool() { return m_pool; }
    size_t poolSize() const { return m_poolSize; }

private:
    std::deque<MediaPacket> m_packets;
    CriticalSection m_queueLock;
    CriticalSection m_poolLock;
    std::condition_variable_any m_signal;
    uint64_t m_generation = 0;  // under m_queueLock
    size_t m_poolSize = 0;
    size_t m_limit = 0;  // growing pools only
    CMemPool m_pool;
    std::vector<std::unique_ptr<CMemPool>> m_segments;  // beyond the first; under m_poolLock

    uint8_t* allocLocked(size_t n);
    void releaseLocked(const void* payload);
};

}  // namespace comn
