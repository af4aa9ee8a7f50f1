// A small first-in first-out pool of worker threads owned by one handle.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace update {

class update_worker_pool {
public:
    explicit update_worker_pool(int threads = 2);
    // Shuts down (running every job queued so far) unless that was done.
    ~update_worker_pool();
    update_worker_pool(const update_worker_pool&) = delete;
    update_worker_pool& operator=(const update_worker_pool&) = delete;

    // Queues a job and wakes one worker. A closed pool drops the job; its
    // future then reports a broken promise.
    std::future<void> submit(std::function<void()> job);

    // Closes the pool and waits for every worker, which first run all jobs
    // queued before the close. Must not be called from one of its workers.
    void shutdown();

private:
    void worker_loop();

    std::mutex mutex_;
    std::condition_variable cond_;
    bool closed_ = false;
    std::deque<std::packaged_task<void()>> jobs_;
    std::vector<std::thread> workers_;
};

}  // namespace update
