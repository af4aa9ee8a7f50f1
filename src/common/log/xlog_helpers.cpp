/*
 * Runs an object's run() on a POSIX thread, and builds a bounded counting semaphore from a mutex
 * and a condition variable.
 */
#include "common/log/xlog_helpers.h"

#include <pthread.h>

#include <chrono>

namespace varnel {
namespace xlog {

static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "thread handle must fit its field");

ThreadHelper::~ThreadHelper() = default;

void* ThreadHelper::threadProc(void* self) {
    static_cast<ThreadHelper*>(self)->run();
    return nullptr;
}

bool ThreadHelper::startThread() {
    // started_ stays true after run() has returned, so starting again needs a waitThread() first.
    if (started_) return false;
    pthread_t tid;
    if (pthread_create(&tid, nullptr, &ThreadHelper::threadProc, this) != 0) return false;
    handle_ = static_cast<uint64_t>(tid);
    started_ = true;
    return true;
}

void ThreadHelper::waitThread() {
    if (!started_) return;
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
    started_ = false;
    handle_ = 0;
}

bool SemHelper::wait(int timeout_ms) {
    std::unique_lock<std::mutex> lk(mutex_);
    // A count posted earlier is taken without sleeping, a spurious wake-up goes on waiting, and a
    // time-out of 0 or below only polls.
    if (!cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms), [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

bool SemHelper::post() {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (count_ >= max_) return false;
        ++count_;
    }
    cv_.notify_one();
    return true;
}

}  // namespace xlog
}  // namespace varnel
