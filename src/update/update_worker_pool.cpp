/*
 * Runs jobs in submission order on a fixed set of threads: submit appends under the lock, a worker
 * takes the front job, and shutdown sets a flag that workers act on only once the queue is empty.
 */
#include "update_worker_pool.h"

#include <utility>

namespace update {

update_worker_pool::update_worker_pool(int threads) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back(&update_worker_pool::worker_loop, this);
}

update_worker_pool::~update_worker_pool() { shutdown(); }

std::future<void> update_worker_pool::submit(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    std::future<void> result = task.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return result;  // the task dies unrun: its future holds a broken promise
        jobs_.push_back(std::move(task));
    }
    cond_.notify_one();
    return result;
}

void update_worker_pool::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    cond_.notify_all();
    for (std::thread& t : workers_) {
        if (t.joinable()) t.join();
    }
    // With the joined threads gone, the destructor's call after an explicit shutdown finds nothing
    // to join.
    workers_.clear();
}

void update_worker_pool::worker_loop() {
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cond_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // closed and drained
            task = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run outside the lock so other workers can proceed; packaged_task stores a thrown
        // exception in the job's future.
        task();
    }
}

}  // namespace update
