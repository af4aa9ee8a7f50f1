#include "common/timer/timer_thread.h"

#include <pthread.h>

#include <chrono>

namespace {

constexpr int32_t tick_ms = 100;

class clock_tick_source final : public timer_tick_source {
public:
    void wait_tick(std::unique_lock<std::mutex>& lock, std::condition_variable& wake) override {
        // A notification from stop() or a spurious wake-up ends the wait
        // early; the pass that follows still counts as a tick.
        wake.wait_for(lock, std::chrono::milliseconds(tick_ms));
    }
};

}  // namespace

// ---- manual_tick_source ----

void manual_tick_source::begin() {
    std::lock_guard<std::mutex> g(mutex_);
    // A stop that came while the previous worker was in a pass left its
    // interruption unused; it must not release the new worker.
    interrupted_ = false;
    last_tick_ = 0;
}

void manual_tick_source::wait_tick(std::unique_lock<std::mutex>& lock, std::condition_variable&) {
    // The timer's lock is let go while waiting, as the real wait does, so
    // tasks can be added and removed between ticks.
    lock.unlock();
    {
        std::unique_lock<std::mutex> g(mutex_);
        waiting_ = true;
        cond_.notify_all();
        cond_.wait(g, [this] { return granted_ > taken_ || interrupted_; });
        waiting_ = false;
        if (granted_ > taken_)
            ++taken_;
        else
            interrupted_ = false;
    }
    lock.lock();
}

void manual_tick_source::interrupt() {
    std::lock_guard<std::mutex> g(mutex_);
    interrupted_ = true;
    cond_.notify_all();
}

void manual_tick_source::pass_done(uint64_t tick) {
    std::lock_guard<std::mutex> g(mutex_);
    ++done_;
    last_tick_ = tick;
    cond_.notify_all();
}

bool manual_tick_source::advance(uint64_t ticks, int timeout_ms) {
    std::unique_lock<std::mutex> g(mutex_);
    const uint64_t target = done_ + ticks;
    granted_ += ticks;
    cond_.notify_all();
    return cond_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return done_ >= target; });
}

bool manual_tick_source::wait_until_waiting(int timeout_ms) {
    std::unique_lock<std::mutex> g(mutex_);
    return cond_.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return waiting_; });
}

uint64_t manual_tick_source::last_tick() const {
    std::lock_guard<std::mutex> g(mutex_);
    return last_tick_;
}

// ---- timer_thread ----

timer_thread::timer_thread(std::shared_ptr<timer_tick_source> ticks)
    : ticks_(ticks ? std::move(ticks) : std::make_shared<clock_tick_source>()) {}

timer_thread::~timer_thread() {
    // Owners stop the timer first; a timer still running here would take the
    // process down in std::thread's destructor, so it is stopped instead.
    if (worker_.joinable()) stop();
}

bool timer_thread::start(const char* name) {
    if (!stop_.load()) return true;
    stop_.store(false);
    ticks_->begin();
    worker_ = std::thread(&timer_thread::thread_main, this, std::string(name ? name : ""));
    return true;
}

void timer_thread::stop() {
    stop_.store(true);
    {
        std::lock_guard<std::mutex> g(lock_);
        wake_.notify_all();
    }
    ticks_->interrupt();
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> g(lock_);
    tasks_.clear();
}

bool timer_thread::add_task(int32_t id, int32_t interval, timer_callback callback, void* object) {
    if (!callback) return false;
    std::lock_guard<std::mutex> g(lock_);
    timer_task task;
    task.interval = interval;
    task.callback = callback;
    task.object = object;
    return tasks_.emplace(id, task).second;
}

void timer_thread::remove_task(int32_t id) {
    std::lock_guard<std::mutex> g(lock_);
    tasks_.erase(id);
}

void timer_thread::thread_main(std::string name) {
    if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    run();
}

void timer_thread::run() {
    uint64_t tick = 0;
    while (!stop_.load()) {
        {
            std::unique_lock<std::mutex> g(lock_);
            ticks_->wait_tick(g, wake_);
            ++tick;
        }
        std::map<int32_t, timer_task> pass;
        {
            std::lock_guard<std::mutex> g(lock_);
            pass = tasks_;
        }
        for (const auto& entry : pass) {
            const int32_t every = entry.second.interval / tick_ms;
            if (every > 0 && tick % static_cast<uint64_t>(every) == 0)
                entry.second.callback(entry.second.object, entry.first);
        }
        ticks_->pass_done(tick);
    }
}

// ---- global_timer ----

global_timer::global_timer() : timer_(new timer_thread()) { timer_->start("global_timer"); }

global_timer::~global_timer() { timer_->stop(); }

global_timer& global_timer::instance() {
    static global_timer timer;
    return timer;
}

bool global_timer::add_task(int32_t id, int32_t interval, timer_callback callback, void* object) {
    return timer_->add_task(id, interval, callback, object);
}

void global_timer::remove_task(int32_t id) { timer_->remove_task(id); }
