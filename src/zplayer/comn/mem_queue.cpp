#include "comn/mem_queue.h"

#include <chrono>
#include <cstring>

namespace comn {

CMemQueue::~CMemQueue() { destroyPool(); }

bool CMemQueue::createPool(size_t size) {
    AutoCritSec g(m_poolLock);
    m_poolSize = size;
    return m_pool.create(size);
}

void CMemQueue::destroyPool() {
    AutoCritSec q(m_queueLock);
    AutoCritSec p(m_poolLock);
    m_packets.clear();
    m_pool.destroy();
}

bool CMemQueue::push(const MediaPacket& packet) {
    if (packet.length < 0 || (packet.length > 0 && !packet.data)) return false;
    MediaPacket copy = packet;
    {
        AutoCritSec p(m_poolLock);
        uint8_t* dst = m_pool.alloc(static_cast<size_t>(packet.length));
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

bool CMemQueue::popTimeWait(MediaPacket& out, int32_t timeoutMs, int64_t index) {
    std::unique_lock<CriticalSection> lk(m_queueLock);
    if (m_packets.empty()) {
        // Only a signal given after this waiter arrived counts; spurious
        // wake-ups wait on for the rest of the time.
        uint64_t gen = m_generation;
        auto limit = std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        if (!m_signal.wait_for(lk, limit, [&] { return m_generation != gen; })) return false;
        if (m_packets.empty()) return false;
    }
    if (index < 0) {
        out = m_packets.front();
        m_packets.pop_front();
        return true;
    }
    if (static_cast<uint64_t>(index) >= m_packets.size()) return false;
    out = m_packets[static_cast<size_t>(index)];
    return true;
}

bool CMemQueue::waitForPush(int32_t timeoutMs) {
    std::unique_lock<CriticalSection> lk(m_queueLock);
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
        m_pool.release(m_packets.front().data);
        m_packets.pop_front();
    }
}

void CMemQueue::release(const void* payload) {
    AutoCritSec p(m_poolLock);
    m_pool.release(payload);
}

size_t CMemQueue::count() {
    AutoCritSec q(m_queueLock);
    return m_packets.size();
}

void CMemQueue::releaseWaiters() {
    {
        AutoCritSec q(m_queueLock);
        ++m_generation;
    }
    m_signal.notify_all();
}

}  // namespace comn
