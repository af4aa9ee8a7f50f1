// Thread, lock and semaphore wrappers used by the logging library.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace varnel {
namespace xlog {

// A thread whose procedure calls run() and returns 0.
class ThreadHelper {
public:
    ThreadHelper() = default;
    ThreadHelper(const ThreadHelper&) = delete;
    ThreadHelper& operator=(const ThreadHelper&) = delete;
    virtual ~ThreadHelper();
    virtual void run() = 0;

    // Launches the thread; false when it could not be created.
    bool startThread();
    // Joins the thread without limit; no-op when none was started.
    void waitThread();
    bool hasThread() const { return started_; }

private:
    static void* threadProc(void* self);

    uint64_t handle_ = 0;  // pthread_t
    bool started_ = false;
};

// A lock that the same thread may take again.
class LockHelper {
public:
    LockHelper() = default;
    LockHelper(const LockHelper&) = delete;
    LockHelper& operator=(const LockHelper&) = delete;
    virtual ~LockHelper() = default;
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

class LockGuard {
public:
    explicit LockGuard(LockHelper& lock) : lock_(lock) { lock_.lock(); }
    ~LockGuard() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    LockHelper& lock_;
};

// Counting semaphore: count starts at 0 and never passes the maximum.
class SemHelper {
public:
    explicit SemHelper(int maximum = 64) : max_(maximum) {}
    SemHelper(const SemHelper&) = delete;
    SemHelper& operator=(const SemHelper&) = delete;
    virtual ~SemHelper() = default;

    // True when a count was taken within the time-out.
    bool wait(int timeout_ms);
    // False when the count is already at its maximum.
    bool post();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
    int max_;
};

}  // namespace xlog
}  // namespace varnel
