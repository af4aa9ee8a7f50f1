/*
 * Passes media packets on through memory that the queue owns. push() copies the payload into the
 * pool, queues a descriptor and wakes a waiter; after pop() the consumer keeps the bytes until
 * release() returns the block. m_queueLock covers the descriptors and the wake-up counter,
 * m_poolLock the pool and its segments. Code that holds both takes the queue lock first; push()
 * takes them one after the other.
 */
#include "comn/mem_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace comn {

CMemQueue::~CMemQueue() { destroyPool(); }

bool CMemQueue::createPool(size_t size) {
    AutoCritSec g(m_poolLock);
    m_poolSize = size;
    // A limit of 0 marks a fixed pool, to which allocLocked() adds no segments.
    m_limit = 0;
    return m_pool.create(size);
}

bool CMemQueue::createGrowingPool(size_t initial, size_t limit) {
    AutoCritSec g(m_poolLock);
    m_poolSize = limit;
    m_limit = std::max(initial, limit);
    return m_pool.create(initial);
}

size_t CMemQueue::poolBytes() {
    AutoCritSec g(m_poolLock);
    size_t bytes = m_pool.totalSize();
    for (const auto& seg : m_segments) bytes += seg->totalSize();
    return bytes;
}

// Payloads that were popped but not released lose their memory too, so consumers must have
// finished with them.
void CMemQueue::destroyPool() {
    AutoCritSec q(m_queueLock);
    AutoCritSec p(m_poolLock);
    m_packets.clear();
    m_segments.clear();
    m_pool.destroy();
}

uint8_t* CMemQueue::allocLocked(size_t n) {
    if (uint8_t* dst = m_pool.alloc(n)) return dst;
    for (const auto& seg : m_segments)
        if (uint8_t* dst = seg->alloc(n)) return dst;
    if (!m_pool.exists() || m_limit == 0) return nullptr;
    size_t have = m_pool.totalSize();
    for (const auto& seg : m_segments) have += seg->totalSize();
    // A segment holds the packet with its block and the pool's headers.
    const size_t fits = n + 2 * CMemPool::kHeaderSize + 4;
    const size_t last = m_segments.empty() ? m_pool.totalSize() : m_segments.back()->totalSize();
    if (have >= m_limit || m_limit - have < fits) return nullptr;
    // Starting with 1 MiB and a limit of 15 MiB, small packets add segments of 2, 4 and 8 MiB, and
    // then the pool is full. A packet larger than the doubled size gets a segment that just fits
    // it, and the limit cuts the last one short.
    const size_t bytes = std::min(std::max(2 * last, fits), m_limit - have);
    auto seg = std::make_unique<CMemPool>();
    if (!seg->create(bytes)) return nullptr;
    uint8_t* dst = seg->alloc(n);
    m_segments.push_back(std::move(seg));
    return dst;
}

void CMemQueue::releaseLocked(const void* payload) {
    // Without further segments the first pool decides alone, and its release() ignores pointers it
    // does not know.
    if (m_pool.contains(payload) || m_segments.empty()) {
        m_pool.release(payload);
        return;
    }
    for (auto it = m_segments.begin(); it != m_segments.end(); ++it) {
        if (!(*it)->contains(payload)) continue;
        (*it)->release(payload);
        // Back to the first segment's size once a burst has passed.
        if ((*it)->unused()) m_segments.erase(it);
        return;
    }
}

bool CMemQueue::push(const MediaPacket& packet) {
    if (packet.length < 0 || (packet.length > 0 && !packet.data)) return false;
    MediaPacket copy = packet;
    {
        AutoCritSec p(m_poolLock);
        // The copy runs under the pool lock only, so a long one does not hold up pop(). An empty
        // packet also takes a block and therefore fails as well when the pool is full.
        uint8_t* dst = allocLocked(static_cast<size_t>(packet.length));
        if (!dst) return false;
        if (packet.length > 0) std::memcpy(dst, packet.data, static_cast<size_t>(packet.length));
        copy.data = dst;
    }
    {
        AutoCritSec q(m_queueLock);
        m_packets.push_back(copy);
        ++m_generation;
    }
    m_signal.notify_one();
    return true;
}

bool CMemQueue::pop(MediaPacket& out) {
    AutoCritSec q(m_queueLock);
    if (m_packets.empty()) return false;
    out = m_packets.front();
    m_packets.pop_front();
    return true;
}

// A negative timeout does not wait at all. The caller must not hold m_queueLock: waiting unlocks
// this recursive mutex only once, so an outer hold would keep every push() out.
bool CMemQueue::popTimeWait(MediaPacket& out, int32_t timeoutMs, int64_t index) {
    std::unique_lock<CriticalSection> lk(m_queueLock);
    if (m_packets.empty()) {
        // Only a signal given after this waiter arrived counts; spurious
        // wake-ups wait on for the rest of the time.
        uint64_t gen = m_generation;
        auto limit = std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        if (!m_signal.wait_for(lk, limit, [&] { return m_generation != gen; })) return false;
        // releaseWaiters() also ends the wait, and another consumer may have been faster, so the
        // queue can still be empty.
        if (m_packets.empty()) return false;
    }
    if (index < 0) {
        out = m_packets.front();
        m_packets.pop_front();
        return true;
    }
    if (static_cast<uint64_t>(index) >= m_packets.size()) return false;
    // The descriptor stays queued and its payload still belongs to the queue, so a caller that
    // only peeked must not release it.
    out = m_packets[static_cast<size_t>(index)];
    return true;
}

bool CMemQueue::waitForPush(int32_t timeoutMs) {
    std::unique_lock<CriticalSection> lk(m_queueLock);
    // Packets already in the queue do not count; only a change of the counter after this point
    // does.
    const uint64_t gen = m_generation;
    return m_signal.wait_for(lk, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                             [&] { return m_generation != gen; });
}

int64_t CMemQueue::lastPts() {
    AutoCritSec q(m_queueLock);
    return m_packets.empty() ? 0 : m_packets.back().pts;
}

int64_t CMemQueue::firstPts() {
    AutoCritSec q(m_queueLock);
    return m_packets.empty() ? 0 : m_packets.front().pts;
}

int64_t CMemQueue::bufferedSpan() {
    AutoCritSec q(m_queueLock);
    return m_packets.empty() ? 0 : m_packets.back().pts - m_packets.front().pts;
}

void CMemQueue::clear() {
    AutoCritSec q(m_queueLock);
    AutoCritSec p(m_poolLock);
    while (!m_packets.empty()) {
        releaseLocked(m_packets.front().data);
        m_packets.pop_front();
    }
}

void CMemQueue::release(const void* payload) {
    AutoCritSec p(m_poolLock);
    releaseLocked(payload);
}

size_t CMemQueue::count() {
    AutoCritSec q(m_queueLock);
    return m_packets.size();
}

void CMemQueue::releaseWaiters() {
    {
        AutoCritSec q(m_queueLock);
        // Counting under the lock keeps a waiter from testing the old value and then missing the
        // notification.
        ++m_generation;
    }
    m_signal.notify_all();
}

}  // namespace comn
