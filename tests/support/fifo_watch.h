#pragma once
// A FIFO at a path where code expects a file, for tests of code that must
// never wait on one. The watch makes a hang a failed assertion rather than a
// test that runs into its time limit: once its bound has passed it opens the
// FIFO for writing and for reading and closes it again, over and over, so
// that a reader blocked in its open or read sees the end of the FIFO and a
// writer blocked in its open gets past it; stop() then tells whether that was
// needed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace orv_test {

class FifoWatch {
public:
    FifoWatch(const std::string& path, int bound_ms) : path_(path) {
        made_ = ::mkfifo(path.c_str(), 0600) == 0;
        thread_ = std::thread([this, bound_ms]() { run(bound_ms); });
    }
    ~FifoWatch() { stop(); }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    bool made() const { return made_; }
    // Ends the watch; true when the bound passed before, so a reader may have
    // been let go by the watch.
    bool stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cond_.notify_all();
        if (thread_.joinable()) thread_.join();
        return released_.load();
    }

private:
    void run(int bound_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (cond_.wait_for(lock, std::chrono::milliseconds(bound_ms), [this]() { return stopping_; })) return;
        released_ = true;
        while (!stopping_) {
            lock.unlock();
            // Neither open waits: without a reader the first fails at once
            // (ENXIO). A blocked writer gets a reader that is gone again.
            for (int mode : {O_WRONLY, O_RDONLY}) {
                const int fd = ::open(path_.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
            lock.lock();
            cond_.wait_for(lock, std::chrono::milliseconds(50), [this]() { return stopping_; });
        }
    }

    std::string path_;
    bool made_ = false;
    std::atomic<bool> released_{false};
    std::mutex mutex_;
    std::condition_variable cond_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orv_test
