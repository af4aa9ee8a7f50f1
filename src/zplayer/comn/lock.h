// Locking primitives of the media library. Critical sections may be re-entered
// by the thread that holds them, so they are recursive mutexes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace comn {

using CriticalSection = std::recursive_mutex;

// Scoped guard over a critical section; release() leaves early, twice is harmless.
template <class Mutex = CriticalSection>
class ScopedGuard {
public:
    explicit ScopedGuard(Mutex& m) : m_mutex(&m) { m_mutex->lock(); }
    ~ScopedGuard() { release(); }
    void release() {
        if (m_mutex) {
            m_mutex->unlock();
            m_mutex = nullptr;
        }
    }
    ScopedGuard(const ScopedGuard&) = delete;
    ScopedGuard& operator=(const ScopedGuard&) = delete;

private:
    Mutex* m_mutex;
};

using AutoCritSec = ScopedGuard<CriticalSection>;

// Manual-reset event.
class Event {
public:
    void set() {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_set = true;
        m_cond.notify_all();
    }
    void reset() {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_set = false;
    }
    bool isSet() {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_set;
    }
    // true when set, false on time-out; a negative timeout waits forever.
    bool wait(int timeoutMs) {
        std::unique_lock<std::mutex> lk(m_mutex);
        if (timeoutMs < 0) {
            m_cond.wait(lk, [this] { return m_set; });
            return true;
        }
        return m_cond.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_set = false;
};

}  // namespace comn
