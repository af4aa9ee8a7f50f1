// Delayed and periodic checks on the shared update timer (100 ms ticks, a
// thread named "update" that exists only while a task does), and handles
// destroyed while their jobs and timer tasks are under way.
#include <dirent.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "update_test_env.h"

namespace update_test {
namespace {

using std::chrono::milliseconds;
using clock_type = std::chrono::steady_clock;

int update_timer_threads() {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        n += name == "update";
    }
    closedir(dir);
    return n;
}

bool wait_timer_threads(int expected, int timeout_ms = 3000) {
    const auto end = clock_type::now() + milliseconds(timeout_ms);
    while (clock_type::now() < end) {
        if (update_timer_threads() == expected) return true;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return update_timer_threads() == expected;
}

long ms_since(clock_type::time_point t0, clock_type::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(t - t0).count());
}

class UpdateScheduleTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        // Timing below counts from the timer's start, so no task may be left.
        ASSERT_TRUE(wait_timer_threads(0));
    }
};

TEST_F(UpdateScheduleTest, DelayCheckFiresOnceAfterItsDelay) {
    void* h = make_handle();
    void* idle = make_handle();
    ASSERT_TRUE(h && idle);
    QueryRecorder rec, never;
    const auto t0 = clock_type::now();
    ASSERT_EQ(0, update_add_delay_check_task(h, 1, &QueryRecorder::callback, &rec));
    // A delay of 0 registers a task that never fires.
    ASSERT_EQ(0, update_add_delay_check_task(idle, 0, &QueryRecorder::callback, &never));
    EXPECT_TRUE(wait_timer_threads(1));

    ASSERT_TRUE(rec.wait_calls(1, 5000));
    const auto first = rec.last();
    EXPECT_GE(ms_since(t0, first.at), 950);
    EXPECT_EQ(0, first.err_no);
    EXPECT_EQ(1, first.record.has_new);
    EXPECT_STREQ("1.2.0.1", first.record.version);
    EXPECT_TRUE(logged("update_impl::on_delay_check_timer this="));

    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(1u, rec.count());
    EXPECT_EQ(0u, never.count());
    EXPECT_EQ(1u, requests("/upgrade/getNewVersion").size());
    // Nothing is left to remove once the task has fired.
    EXPECT_EQ(0, update_remove_delay_check_task(h));
    // The idle task still keeps the timer running; removing it stops it.
    EXPECT_TRUE(wait_timer_threads(1));
    EXPECT_EQ(0, update_remove_delay_check_task(idle));
    EXPECT_TRUE(wait_timer_threads(0));
}

TEST_F(UpdateScheduleTest, ASecondDelayTaskReplacesTheFirst) {
    void* h = make_handle();
    ASSERT_NE(nullptr, h);
    QueryRecorder first, second;
    const auto t0 = clock_type::now();
    ASSERT_EQ(0, update_add_delay_check_task(h, 1, &QueryRecorder::callback, &first));
    ASSERT_EQ(0, update_add_delay_check_task(h, 2, &QueryRecorder::callback, &second));
    ASSERT_TRUE(second.wait_calls(1, 6000));
    EXPECT_GE(ms_since(t0, second.last().at), 1950);
    EXPECT_EQ(0u, first.count());
    EXPECT_TRUE(wait_timer_threads(0));
    EXPECT_EQ(0u, first.count());
    EXPECT_EQ(1u, second.count());
}

TEST_F(UpdateScheduleTest, PeriodicCheckRepeatsUntilRemoved) {
    void* h = make_handle();
    ASSERT_NE(nullptr, h);
    QueryRecorder rec;
    const auto t0 = clock_type::now();
    ASSERT_EQ(0, update_add_periodic_check_task(h, 1, &QueryRecorder::callback, &rec));
    ASSERT_TRUE(rec.wait_calls(3, 8000));
    const auto calls = rec.all();
    EXPECT_GE(ms_since(t0, calls[0].at), 950);
    for (size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GE(ms_since(calls[i - 1].at, calls[i].at), 600) << i;
        EXPECT_EQ(0, calls[i].err_no);
    }
    EXPECT_TRUE(logged("update_impl::on_periodic_check_timer this="));

    // A failing service is reported by the periodic check as well.
    script(R"({"path": "/upgrade/getNewVersion", "status": 502, "times": -1})");
    const size_t before = rec.count();
    ASSERT_TRUE(rec.wait_calls(before + 1, 3000));
    EXPECT_EQ(4, rec.last().err_no);
    EXPECT_EQ(1, rec.last().record.has_new);  // the stored record

    ASSERT_EQ(0, update_remove_periodic_check_task(h));
    ASSERT_TRUE(wait_timer_threads(0));
    const size_t after = rec.count();
    std::this_thread::sleep_for(milliseconds(1300));
    EXPECT_EQ(after, rec.count());
}

TEST_F(UpdateScheduleTest, TimerRunsOnlyWhileATaskExists) {
    void* h = make_handle();
    ASSERT_NE(nullptr, h);
    QueryRecorder rec;
    ASSERT_EQ(0, update_add_delay_check_task(h, 100, &QueryRecorder::callback, &rec));
    ASSERT_EQ(0, update_add_periodic_check_task(h, 100, &QueryRecorder::callback, &rec));
    EXPECT_TRUE(wait_timer_threads(1));
    ASSERT_EQ(0, update_remove_delay_check_task(h));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(wait_timer_threads(1));
    ASSERT_EQ(0, update_remove_periodic_check_task(h));
    ASSERT_TRUE(wait_timer_threads(0));

    // Started again by the next task, whose delay counts from that start.
    const auto t0 = clock_type::now();
    ASSERT_EQ(0, update_add_delay_check_task(h, 1, &QueryRecorder::callback, &rec));
    EXPECT_TRUE(wait_timer_threads(1));
    ASSERT_TRUE(rec.wait_calls(1, 5000));
    EXPECT_GE(ms_since(t0, rec.last().at), 950);
    EXPECT_LE(ms_since(t0, rec.last().at), 4000);
    EXPECT_TRUE(wait_timer_threads(0));

    // Destroying a handle removes its tasks.
    ASSERT_EQ(0, update_add_periodic_check_task(h, 100, &QueryRecorder::callback, &rec));
    EXPECT_TRUE(wait_timer_threads(1));
    destroy_handle(h);
    EXPECT_TRUE(wait_timer_threads(0));
}

TEST_F(UpdateScheduleTest, DestroyWhileADownloadRuns) {
    set_release(R"({"size": 300000, "rate": 150000})");
    update_config_t cfg = config();
    void* h = nullptr;
    ASSERT_EQ(0, update_create_handle(&cfg, &h));
    ASSERT_EQ(0, query(h));
    std::unique_ptr<ProgressRecorder> rec(new ProgressRecorder());
    ASSERT_EQ(0, update_start_update(h, true, &ProgressRecorder::callback, rec.get()));
    ASSERT_TRUE(rec->wait_progress(1, 10000));

    const auto t0 = clock_type::now();
    ASSERT_EQ(0, update_destroy_handle(h));
    EXPECT_LT(ms_since(t0, clock_type::now()), 300);  // does not wait for the download
    const size_t at_destroy = rec->count();
    ASSERT_TRUE(wait_freed(h, 20000));
    // The handle lived until its download job had ended, and no progress
    // reached the caller after destroy returned.
    const long run_end = log_index("update_impl::start_update_thread end");
    const long freed = log_index("update_impl::~update_impl");
    ASSERT_GE(run_end, 0);
    EXPECT_LT(run_end, freed);
    EXPECT_LT(log_index("update_impl::delete_later end"), freed);
    EXPECT_EQ(at_destroy, rec->count());
}

// Handles destroyed around the moment their timer tasks fire: a late timer
// call must find the handle gone (ASan would report a use after free), and
// no callback may reach a caller whose destroy has returned.
TEST_F(UpdateScheduleTest, DestroyRacesTheTimer) {
    const int kRounds = 4;
    const int kHandles = 4;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<void*> handles;
        std::vector<std::unique_ptr<QueryRecorder>> recs;
        for (int i = 0; i < kHandles; ++i) {
            update_config_t cfg = config();
            void* h = nullptr;
            ASSERT_EQ(0, update_create_handle(&cfg, &h));
            recs.emplace_back(new QueryRecorder());
            ASSERT_EQ(0, update_add_periodic_check_task(h, 1, &QueryRecorder::callback, recs.back().get()));
            ASSERT_EQ(0, update_add_delay_check_task(h, 1, &QueryRecorder::callback, recs.back().get()));
            handles.push_back(h);
        }
        // Land the destroys around the first tick of the tasks.
        std::this_thread::sleep_for(milliseconds(940 + 20 * round));
        std::vector<size_t> counts;
        for (int i = 0; i < kHandles; ++i) {
            ASSERT_EQ(0, update_destroy_handle(handles[i]));
            counts.push_back(recs[i]->count());
        }
        for (int i = 0; i < kHandles; ++i) ASSERT_TRUE(wait_freed(handles[i]));
        for (int i = 0; i < kHandles; ++i) EXPECT_EQ(counts[i], recs[i]->count()) << round << "/" << i;
        ASSERT_TRUE(wait_timer_threads(0));
    }
}

}  // namespace
}  // namespace update_test
