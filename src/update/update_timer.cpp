#include "update_timer.h"

#include <system_error>
#include <utility>

namespace update {

update_timer& update_timer::instance() {
    static update_timer timer;
    return timer;
}

update_timer::update_timer() = default;

update_timer::~update_timer() {
    std::thread stopper;
    {
        std::lock_guard<std::mutex> lock(id_mutex_);
        stopper = std::move(stopper_);
    }
    if (stopper.joinable()) stopper.join();
    std::lock_guard<std::mutex> lock(id_mutex_);
    timer_.stop();
    running_ = false;
    ids_.clear();
}

void update_timer::dispatch(void* object, int32_t id) {
    update_timer* self = static_cast<update_timer*>(object);
    task_function fn;
    {
        std::lock_guard<std::mutex> lock(self->fn_mutex_);
        auto it = self->functions_.find(id);
        if (it == self->functions_.end()) return;  // removed while this pass was under way
        fn = it->second;
    }
    fn(id);
}

int32_t update_timer::add_task(int32_t interval_ms, task_function fn) {
    // The stop decision is taken under id_mutex_ too, so a task added here can
    // never be dropped by a stopper that saw the set empty a moment earlier.
    std::lock_guard<std::mutex> lock(id_mutex_);
    const int32_t id = next_id_++;
    if (next_id_ <= 0) next_id_ = 1;
    if (!fn) return 0;
    {
        std::lock_guard<std::mutex> fl(fn_mutex_);
        if (functions_.count(id)) return 0;
        functions_[id] = std::move(fn);
    }
    if (!timer_.add_task(id, interval_ms, &update_timer::dispatch, this)) {
        std::lock_guard<std::mutex> fl(fn_mutex_);
        functions_.erase(id);
        return 0;
    }
    ids_.insert(id);
    if (!running_) {
        try {
            running_ = timer_.start("update");
        } catch (const std::system_error&) {
            running_ = false;
        }
        if (!running_) {
            timer_.remove_task(id);
            ids_.erase(id);
            std::lock_guard<std::mutex> fl(fn_mutex_);
            functions_.erase(id);
            return 0;
        }
    }
    return id;
}

void update_timer::remove_task(int32_t id) {
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(id_mutex_);
        timer_.remove_task(id);
        ids_.erase(id);
        {
            std::lock_guard<std::mutex> fl(fn_mutex_);
            functions_.erase(id);
        }
        if (!ids_.empty() || !running_ || stopper_pending_)
            return;  // a pending stopper decides on the set as it is then
        // No stopper is pending, so the previous one (if any) has taken its
        // decision and is only returning: joining it cannot block on the
        // timer thread, even when this call comes from that thread.
        stopper_pending_ = true;
        finished = std::move(stopper_);
        stopper_ = std::thread(&update_timer::stop_if_idle, this);
    }
    if (finished.joinable()) finished.join();
}

void update_timer::stop_if_idle() {
    std::lock_guard<std::mutex> lock(id_mutex_);
    if (ids_.empty() && running_) {
        timer_.stop();
        running_ = false;
    }
    stopper_pending_ = false;
}

}  // namespace update
