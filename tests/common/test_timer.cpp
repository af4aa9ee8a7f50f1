#include "common/timer/timer_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Collects the ids called during each pass, so a test can read which tasks
// fired on which tick.
struct recorder {
    std::mutex mutex;
    std::vector<int32_t> calls;      // in call order, all passes
    std::vector<int32_t> this_pass;  // since the last take()
    std::set<std::thread::id> threads;

    static void callback(void* object, int32_t id) {
        auto* self = static_cast<recorder*>(object);
        std::lock_guard<std::mutex> g(self->mutex);
        self->calls.push_back(id);
        self->this_pass.push_back(id);
        self->threads.insert(std::this_thread::get_id());
    }
    std::vector<int32_t> take() {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<int32_t> out;
        out.swap(this_pass);
        return out;
    }
};

class TimerThread : public ::testing::Test {
protected:
    void TearDown() override { timer.stop(); }

    // Runs `count` ticks one by one; the result maps each id to the tick
    // numbers (counted from `first`) on which it was called.
    std::map<int32_t, std::vector<uint64_t>> run_ticks(uint64_t count, uint64_t first = 1) {
        std::map<int32_t, std::vector<uint64_t>> fired;
        for (uint64_t i = 0; i < count; ++i) {
            EXPECT_TRUE(ticks->advance(1));
            for (int32_t id : rec.take()) fired[id].push_back(first + i);
        }
        return fired;
    }

    std::shared_ptr<manual_tick_source> ticks = std::make_shared<manual_tick_source>();
    timer_thread timer{ticks};
    recorder rec;
};

TEST_F(TimerThread, TasksFireOnTicksThatAreMultiplesOfTheirIntervalInTicks) {
    struct row {
        int32_t interval;
        std::vector<uint64_t> ticks;  // within ticks 1..12
    };
    const std::vector<row> rows = {
        {99, {}},
        {0, {}},
        {-100, {}},
        {100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {199, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {200, {2, 4, 6, 8, 10, 12}},
        {299, {2, 4, 6, 8, 10, 12}},
        {500, {5, 10}},
        {1200, {12}},
    };
    for (size_t i = 0; i < rows.size(); ++i)
        ASSERT_TRUE(timer.add_task(static_cast<int32_t>(i), rows[i].interval, &recorder::callback, &rec));
    ASSERT_TRUE(timer.start("test_timer"));

    auto fired = run_ticks(12);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(fired[static_cast<int32_t>(i)], rows[i].ticks) << "interval " << rows[i].interval;
}

TEST_F(TimerThread, FiringFollowsTheWorkersTickCountNotTheTimeOfAdding) {
    ASSERT_TRUE(timer.start("test_timer"));
    run_ticks(7);
    ASSERT_TRUE(timer.add_task(1, 500, &recorder::callback, &rec));
    auto fired = run_ticks(13, 8);
    EXPECT_EQ(fired[1], (std::vector<uint64_t>{10, 15, 20}));
}

TEST_F(TimerThread, TasksDueOnOneTickRunInAscendingIdOrderOnTheTimersThread) {
    for (int32_t id : {5, 2, 9}) ASSERT_TRUE(timer.add_task(id, 100, &recorder::callback, &rec));
    ASSERT_TRUE(timer.start("test_timer"));
    ASSERT_TRUE(timer.start("test_timer"));  // a second start adds no worker
    run_ticks(2);
    EXPECT_EQ(rec.calls, (std::vector<int32_t>{2, 5, 9, 2, 5, 9}));
    ASSERT_EQ(rec.threads.size(), 1u);
    EXPECT_NE(*rec.threads.begin(), std::this_thread::get_id());
}

TEST_F(TimerThread, AddRefusesNullCallbacksAndTakenIdsAndKeepsTheFirstTask) {
    recorder other;
    EXPECT_FALSE(timer.add_task(1, 100, nullptr, &rec));
    EXPECT_TRUE(timer.add_task(1, 200, &recorder::callback, &rec));
    EXPECT_FALSE(timer.add_task(1, 100, &recorder::callback, &other));
    EXPECT_FALSE(timer.add_task(2, 100, nullptr, &rec));
    ASSERT_TRUE(timer.start("test_timer"));
    auto fired = run_ticks(4);
    EXPECT_EQ(fired[1], (std::vector<uint64_t>{2, 4}));
    EXPECT_EQ(fired.count(2), 0u);
    EXPECT_TRUE(other.calls.empty());
}

struct self_removing {
    timer_thread* timer = nullptr;
    int calls = 0;
    static void callback(void* object, int32_t id) {
        auto* self = static_cast<self_removing*>(object);
        ++self->calls;
        self->timer->remove_task(id);
        // Re-adding under another id from inside a callback works as well.
        self->timer->add_task(id + 100, 100, &self_removing::callback, object);
    }
};

TEST_F(TimerThread, CallbackMayChangeTheTableWhichCountsFromTheNextTick) {
    self_removing sr;
    sr.timer = &timer;
    ASSERT_TRUE(timer.add_task(1, 100, &self_removing::callback, &sr));
    ASSERT_TRUE(timer.start("test_timer"));
    ASSERT_TRUE(ticks->advance(1));
    EXPECT_EQ(sr.calls, 1);  // task 101 was added during the pass: not called in it
    ASSERT_TRUE(ticks->advance(1));
    EXPECT_EQ(sr.calls, 2);  // 101 runs once and replaces itself by 201
    timer.stop();            // its last pass still calls 201, while `sr` lives
}

TEST_F(TimerThread, StopDropsTasksAndRestartCountsTicksFromZero) {
    ASSERT_TRUE(timer.add_task(1, 100, &recorder::callback, &rec));
    const auto begun = std::chrono::steady_clock::now();
    timer.stop();  // never started: returns at once and drops the task
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(50));

    ASSERT_TRUE(timer.start("test_timer"));
    run_ticks(5);
    EXPECT_TRUE(rec.calls.empty());

    ASSERT_TRUE(timer.add_task(2, 100, &recorder::callback, &rec));
    run_ticks(1);
    timer.stop();
    rec.take();
    ASSERT_TRUE(timer.add_task(3, 300, &recorder::callback, &rec));
    ASSERT_TRUE(timer.start("test_timer"));
    auto fired = run_ticks(6);
    EXPECT_EQ(fired.count(2), 0u);  // dropped by the stop
    EXPECT_EQ(fired[3], (std::vector<uint64_t>{3, 6}));
}

TEST_F(TimerThread, StopDuringTheWaitRunsOneLastPass) {
    ASSERT_TRUE(timer.add_task(1, 100, &recorder::callback, &rec));
    ASSERT_TRUE(timer.start("test_timer"));
    run_ticks(3);
    ASSERT_TRUE(ticks->wait_until_waiting());
    timer.stop();
    EXPECT_EQ(rec.take(), (std::vector<int32_t>{1}));
    EXPECT_EQ(ticks->last_tick(), 4u);
}

// The stated contract: removing a task does not wait for a pass in progress
// (a waiting remove would deadlock an owner that removes tasks under a mutex
// its own callback takes).
struct blocking_task {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    static void callback(void* object, int32_t) {
        auto* self = static_cast<blocking_task*>(object);
        self->entered.set_value();
        self->released.wait();
    }
};

TEST_F(TimerThread, RemoveDoesNotWaitForThePassInProgress) {
    blocking_task bt;
    ASSERT_TRUE(timer.add_task(1, 100, &blocking_task::callback, &bt));
    ASSERT_TRUE(timer.add_task(2, 100, &recorder::callback, &rec));
    ASSERT_TRUE(timer.start("test_timer"));
    auto pass = std::async(std::launch::async, [&] { return ticks->advance(1); });
    bt.entered.get_future().wait();

    auto removal = std::async(std::launch::async, [&] {
        timer.remove_task(1);
        timer.remove_task(2);
    });
    EXPECT_EQ(removal.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    bt.release.set_value();
    EXPECT_TRUE(pass.get());
    // Task 2 was removed while the pass ran on its copy: called once more.
    EXPECT_EQ(rec.take(), (std::vector<int32_t>{2}));
    ASSERT_TRUE(ticks->advance(1));
    EXPECT_TRUE(rec.take().empty());
}

// The one test on the real clock: the process-wide timer ticks by itself on
// its named thread.
struct named_call {
    std::mutex mutex;
    std::condition_variable called;
    std::string thread_name;
    int calls = 0;
    static void callback(void* object, int32_t) {
        auto* self = static_cast<named_call*>(object);
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        std::lock_guard<std::mutex> g(self->mutex);
        self->thread_name = name;
        ++self->calls;
        self->called.notify_all();
    }
};

TEST(GlobalTimer, RunsTasksOnItsOwnNamedThread) {
    // Static: a pass in progress may still call it once after the removal.
    static named_call nc;
    {
        std::lock_guard<std::mutex> g(nc.mutex);
        nc.calls = 0;
        nc.thread_name.clear();
    }
    ASSERT_TRUE(global_timer::instance().add_task(7, 100, &named_call::callback, &nc));
    EXPECT_FALSE(global_timer::instance().add_task(7, 100, &named_call::callback, &nc));
    std::unique_lock<std::mutex> lock(nc.mutex);
    EXPECT_TRUE(nc.called.wait_for(lock, std::chrono::seconds(3), [] { return nc.calls > 0; }));
    EXPECT_EQ(nc.thread_name, "global_timer");
    lock.unlock();
    global_timer::instance().remove_task(7);
}

}  // namespace
