// The process-wide timer of the update checks.
//
// It drives one foundation timer thread (named "update", 100 ms ticks) that
// runs only while at least one task exists: the first add starts it, and the
// removal of the last task stops it on a short-lived stopper thread (a removal
// may come from a task callback on the timer thread itself, which cannot join
// its own thread).
//
// A task is a function object. The timer thread calls it outside every lock
// of this class, after copying it out of the table; a task's function must
// therefore not hold raw pointers to objects that may be freed meanwhile
// (the handles pass a weak reference).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "common/timer/timer_thread.h"

namespace update {

class update_timer {
public:
    typedef std::function<void(int32_t id)> task_function;

    // Created on first use, kept until the library is unloaded.
    static update_timer& instance();

    // A task id (1, 2, ...), or 0 when refused (no function, or the timer
    // thread could not be started). The interval is in milliseconds; only
    // whole 100 ms ticks count, below 100 the task never fires.
    int32_t add_task(int32_t interval_ms, task_function fn);
    // Removes the task; the timer stops once no task is left. A call of the
    // task that is already under way still completes.
    void remove_task(int32_t id);

    ~update_timer();

private:
    update_timer();
    update_timer(const update_timer&) = delete;
    update_timer& operator=(const update_timer&) = delete;

    static void dispatch(void* object, int32_t id);
    void stop_if_idle();

    timer_thread timer_;
    std::mutex id_mutex_;  // the id set, the running flag and the stop decision
    std::set<int32_t> ids_;
    int32_t next_id_ = 1;
    bool running_ = false;
    bool stopper_pending_ = false;
    std::thread stopper_;

    std::mutex fn_mutex_;  // never held while the timer thread is joined
    std::map<int32_t, task_function> functions_;
};

}  // namespace update
