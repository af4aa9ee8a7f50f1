// A background thread that calls registered functions periodically.
//
// The worker counts ticks of 100 ms and calls every task whose interval, in
// whole ticks, divides the tick number. Callbacks run one after another on the
// worker, never under the table lock, so a callback may add or remove tasks of
// its own timer (the change counts from the next tick).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef void (*timer_callback)(void* object, int32_t id);

struct timer_task {
    int32_t interval = 0;  // milliseconds; only whole multiples of 100 count
    timer_callback callback = nullptr;
    void* object = nullptr;  // handed back to the callback, not owned
};

// What the worker waits on between two ticks. The default waits 100 ms on the
// monotonic clock; tests put in a source that hands out ticks on demand, so
// they drive the timer without sleeping.
class timer_tick_source {
public:
    virtual ~timer_tick_source() = default;
    // Called by start() on the owner's thread before a new worker is made.
    virtual void begin() {}
    // Called on the worker with the timer's lock held. Returns when the next
    // tick is due, or earlier once `wake` has been notified by stop().
    virtual void wait_tick(std::unique_lock<std::mutex>& lock, std::condition_variable& wake) = 0;
    // Called by stop() right after it has notified `wake`.
    virtual void interrupt() {}
    // Called on the worker after the pass of tick `tick` has ended.
    virtual void pass_done(uint64_t tick) {}
};

// Hands out ticks only when asked: advance(n) lets the worker run n passes and
// returns once they have ended. A stop() releases a waiting worker at once.
class manual_tick_source : public timer_tick_source {
public:
    void begin() override;
    void wait_tick(std::unique_lock<std::mutex>& lock, std::condition_variable& wake) override;
    void interrupt() override;
    void pass_done(uint64_t tick) override;
    // False when the passes did not end within `timeout_ms` (no worker runs).
    bool advance(uint64_t ticks = 1, int timeout_ms = 5000);
    // Returns once the worker waits for its next tick; false after `timeout_ms`.
    bool wait_until_waiting(int timeout_ms = 5000);
    // Number of the last pass that ended (0 before the first one).
    uint64_t last_tick() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    uint64_t granted_ = 0;
    uint64_t taken_ = 0;
    uint64_t done_ = 0;
    uint64_t last_tick_ = 0;
    bool interrupted_ = false;
    bool waiting_ = false;
};

class timer_thread {
public:
    // A null source means the real 100 ms clock.
    explicit timer_thread(std::shared_ptr<timer_tick_source> ticks = nullptr);
    ~timer_thread();
    timer_thread(const timer_thread&) = delete;
    timer_thread& operator=(const timer_thread&) = delete;

    // Starts a worker unless one runs already; `name` (at most 15 characters)
    // also names the thread for the system. Always true; a thread that cannot
    // be created raises std::system_error.
    bool start(const char* name);
    // Stops and joins the worker, then drops every task. Never from a callback.
    void stop();
    bool add_task(int32_t id, int32_t interval, timer_callback callback, void* object);
    // Does not wait for a pass in progress: a task removed meanwhile may still
    // be called once in that pass, so its object must outlive the pass.
    void remove_task(int32_t id);

private:
    void thread_main(std::string name);
    void run();

    std::atomic<bool> stop_{true};
    std::thread worker_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::map<int32_t, timer_task> tasks_;
    std::shared_ptr<timer_tick_source> ticks_;
};

// The program's one process-wide timer, running on the thread "global_timer"
// from the first call of instance() until process exit.
class global_timer {
public:
    static global_timer& instance();
    bool add_task(int32_t id, int32_t interval, timer_callback callback, void* object);
    void remove_task(int32_t id);

private:
    global_timer();
    ~global_timer();
    global_timer(const global_timer&) = delete;
    global_timer& operator=(const global_timer&) = delete;

    std::unique_ptr<timer_thread> timer_;
};
