/*
 * Follows jobs through qt_thread_pool, from submit to what their future reports: completion, the
 * job's own exception, or a broken promise when the job was dropped unrun. Several tests use a
 * one-thread pool and block its thread, which makes it certain which jobs are running and which
 * are waiting. The last tests turn to the borrowed global Qt pool, the runnable behind a job and
 * its debug lines, captured through a logger callback into a list under a mutex.
 */
#include "orv/utils/qt_thread_pool.h"

#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <string>

#include "common/log/program_logger.h"
#include "common/log/xlog.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// get uses the future up, so this can be asked once per future. A job that completed gives false;
// an exception of another type passes through and fails the test.
bool is_broken_promise(std::future<void>& f) {
    try {
        f.get();
    } catch (const std::future_error& e) {
        return e.code() == std::future_errc::broken_promise;
    }
    return false;
}

// A gate that jobs wait on until the test opens it.
struct gate {
    std::promise<void> opened;
    // Initialised from `opened`, so it must stay declared after it. Being shared, it serves
    // several waiters, and a wait after the opening returns at once. open may be called only once,
    // as a second set_value throws.
    std::shared_future<void> wait_for_it{opened.get_future().share()};
    void open() { opened.set_value(); }
    void wait() const { wait_for_it.wait(); }
};

TEST(QtThreadPool, FuturesCarryCompletionAndErrorsAndOtherJobsGoOn) {
    qt_thread_pool pool(false, 2);
    std::atomic<int> ran{0};
    std::atomic<Qt::HANDLE> job_thread{nullptr};

    auto ok = pool.submit([&] {
        job_thread = QThread::currentThreadId();
        ++ran;
    });
    auto failed = pool.submit([] { throw std::runtime_error("job failed"); });
    ok.get();
    EXPECT_NE(job_thread.load(), QThread::currentThreadId());
    EXPECT_THROW(
        {
            try {
                failed.get();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "job failed");
                // Thrown again so that EXPECT_THROW around it still sees the exception after its
                // text was compared.
                throw;
            }
        },
        std::runtime_error);

    // The pool goes on after a throwing job, and a job whose future was
    // dropped at once still runs.
    pool.submit([&] { ++ran; });
    pool.submit([&] { ++ran; }).get();
    // With two threads the last job may finish before the one whose future was dropped, so get
    // alone does not prove a count of 3. The poll allows 200 * 5 ms, one second.
    for (int i = 0; i < 200 && ran.load() < 3; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ran.load(), 3);
}

TEST(QtThreadPool, ClosedPoolRunsNothingAndBreaksThePromiseAtOnce) {
    qt_thread_pool pool(false, 2);
    // On an open pool close gives false and on a closed one true, while open below gives true both
    // times; the results do not mean the same thing.
    EXPECT_FALSE(pool.close());
    EXPECT_TRUE(pool.close());

    bool called = false;
    auto captured = std::make_shared<int>(1);
    // The weak pointer does not keep the value alive, and the move leaves the job as its only
    // owner. Expiry therefore proves that the job and any copy of it were destroyed.
    std::weak_ptr<int> watch = captured;
    auto f = pool.submit([&called, c = std::move(captured)] { called = true; });
    // The job and what it captured are gone before submit returned.
    EXPECT_TRUE(watch.expired());
    ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(is_broken_promise(f));
    EXPECT_FALSE(called);

    EXPECT_TRUE(pool.open());
    EXPECT_TRUE(pool.open());
    pool.submit([&called] { called = true; }).get();
    EXPECT_TRUE(called);
}

TEST(QtThreadPool, NoSubmittedJobIsLostWhileOpen) {
    qt_thread_pool pool(false, 3);
    constexpr int per_thread = 250;
    std::atomic<int> ran{0};
    // Each submitting thread fills a list of its own, so the lists need no lock; they are read
    // only after the threads are joined.
    std::vector<std::future<void>> futures[4];
    std::vector<std::thread> submitters;
    for (auto& list : futures)
        submitters.emplace_back([&pool, &ran, &list] {
            for (int i = 0; i < per_thread; ++i) list.push_back(pool.submit([&ran] { ++ran; }));
        });
    for (auto& t : submitters) t.join();
    for (auto& list : futures)
        for (auto& f : list) EXPECT_NO_THROW(f.get());
    EXPECT_EQ(ran.load(), 4 * per_thread);
}

TEST(QtThreadPool, OneThreadRunsJobsStrictlyOneAfterAnother) {
    qt_thread_pool pool(false, 1);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<int> order;
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 8; ++i)
        futures.push_back(pool.submit([&, i] {
            int now = ++running;
            int seen = most.load();
            // Raises the peak to `now` unless another job already stored a higher one; a failed
            // exchange reloads `seen`. With two jobs at once, now = 2 and seen = 1 would leave 2
            // and fail the test.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
            std::this_thread::sleep_for(2ms);
            // The vector has no lock: this is sound only because the pool has one thread, so
            // raising the count would need one here.
            order.push_back(i);
            --running;
        }));
    for (auto& f : futures) f.get();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(QtThreadPool, ClearDropsExactlyTheWaitingJobs) {
    qt_thread_pool pool(false, 1);
    gate g;
    std::atomic<bool> started{false};
    // Holds the only thread, so the two jobs submitted after it must still be queued when clear is
    // called.
    auto running = pool.submit([&] {
        started = true;
        g.wait();
    });
    while (!started.load()) std::this_thread::sleep_for(1ms);
    bool waiting_ran = false;
    auto waiting1 = pool.submit([&] { waiting_ran = true; });
    auto waiting2 = pool.submit([&] { waiting_ran = true; });

    pool.clear();
    // Looked at while the gate is still shut, so it is clear itself that settles the future and
    // not a later turn of the thread.
    EXPECT_EQ(waiting1.wait_for(0s), std::future_status::ready);
    g.open();
    EXPECT_NO_THROW(running.get());
    EXPECT_TRUE(is_broken_promise(waiting1));
    EXPECT_TRUE(is_broken_promise(waiting2));
    EXPECT_FALSE(waiting_ran);
}

// Jobs of the program's workers use their owner; the owner's pool must not
// outlive it with a job still running.
TEST(QtThreadPool, DestructorWaitsForRunningJobsAndDropsQueuedOnes) {
    // These outlive the block because the job, the opener and the checks use them up to or after
    // the pool's end.
    std::atomic<bool> finished{false};
    std::future<void> queued;
    gate g;
    std::thread opener;
    {
        qt_thread_pool pool(false, 1);
        std::atomic<bool> started{false};
        pool.submit([&] {
            started = true;
            g.wait();
            // Keeps the job running a little after the gate opens, so a destructor that did not
            // wait for its end would be caught with `finished` still false.
            std::this_thread::sleep_for(20ms);
            finished = true;
        });
        queued = pool.submit([] {});
        while (!started.load()) std::this_thread::sleep_for(1ms);
        // The gate must be opened from another thread: this one is about to block in the pool's
        // destructor, waiting for the very job that waits on the gate.
        opener = std::thread([&g] {
            std::this_thread::sleep_for(50ms);
            g.open();
        });
    }
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(is_broken_promise(queued));
    opener.join();
}

TEST(QtThreadPool, BorrowedGlobalPoolGetsTheCountAndOutlivesTheWrapper) {
    QThreadPool* global = QThreadPool::globalInstance();
    // The global pool is shared by the whole process, and the wrapper leaves its count changed, so
    // the old one is kept and put back at the end.
    const int before = global->maxThreadCount();
    {
        qt_thread_pool pool(true, 0);
        // A count of 0 stands for Qt's ideal thread count.
        EXPECT_EQ(global->maxThreadCount(), QThread::idealThreadCount());
    }
    {
        qt_thread_pool pool(true, 3);
        pool.submit([] {}).get();
    }
    EXPECT_EQ(global->maxThreadCount(), 3);
    std::atomic<bool> ran{false};
    // With auto delete on, the pool deletes the runnable after running it, so r must not be
    // touched once it was started.
    qt_thread_runnable* r = new qt_thread_runnable([&ran] { ran = true; }, true);
    global->start(r);
    EXPECT_TRUE(global->waitForDone(5000));
    EXPECT_TRUE(ran.load());
    global->setMaxThreadCount(before);
}

// The debug lines follow one job through its runnable; a refused job leaves
// none, since no runnable is made for it.
std::mutex g_lines_mutex;
std::vector<std::string> g_lines;
int capture_line(int, int, const char* text) {
    std::lock_guard<std::mutex> g(g_lines_mutex);
    // Keeps other log lines out, as the test below counts the captured ones exactly.
    if (std::strstr(text, "[thread_pool]")) g_lines.push_back(text);
    return 0;
}

TEST(QtThreadPool, DebugLinesFollowTheRunnableAndNoneForRefusedJobs) {
    char tmpl[] = "/tmp/orv_pool_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    auto* mgr = varnel::xlog::ILogManager::getInstance();
    init_main_logger((std::string(tmpl) + "/").c_str(), "pooltest", 0, 0);
    set_main_log_level(varnel::xlog::LOG_LEVEL_DEBUG);
    mgr->setLoggerDisplay(0, true);
    mgr->setLoggerOutputCallback(0, &capture_line);
    auto flushed = [&] {
        // Lines are delivered with a delay, so the list may be read only once none are pending;
        // the wait gives up after 500 * 2 ms, one second.
        for (int i = 0; i < 500 && mgr->getPendingCount() > 0; ++i) std::this_thread::sleep_for(2ms);
    };
    auto take = [] {
        std::lock_guard<std::mutex> g(g_lines_mutex);
        std::vector<std::string> out;
        // The swap also empties the shared list, so each call returns only the lines since the
        // previous one.
        out.swap(g_lines);
        return out;
    };

    {
        qt_thread_pool pool(false, 1);
        pool.close();
        // wait and not get: the pool is closed, and get would throw the broken promise.
        pool.submit([] {}).wait();
        flushed();
        EXPECT_TRUE(take().empty());

        pool.open();
        pool.submit([] {}).wait();
    }  // the pool is gone: its runnable has been deleted
    flushed();
    const auto lines = take();
    // Undone before the checks, so a failing ASSERT cannot leave the capture on for later tests.
    mgr->setLoggerOutputCallback(0, nullptr);
    set_main_log_level(varnel::xlog::LOG_LEVEL_NONE);
    std::filesystem::remove_all(tmpl);

    ASSERT_EQ(lines.size(), 3u);
    // Group 1 is the function, 2 the object's address, 3 the thread and 5 the auto delete digit,
    // which only some lines carry.
    const std::regex pattern(
        R"(\[thread_pool\]qt_thread_runnable::(~?qt_thread_runnable|run) this=(0x[0-9a-f]+), thread=(0x[0-9a-f]+)(, auto_delete=(\d))?)");
    std::smatch m[3];
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(std::regex_search(lines[i], m[i], pattern)) << lines[i];
    EXPECT_EQ(m[0][1], "qt_thread_runnable");
    EXPECT_EQ(m[0][5], "1");
    EXPECT_EQ(m[1][1], "run");
    EXPECT_EQ(m[2][1], "~qt_thread_runnable");
    EXPECT_EQ(m[0][2], m[1][2]);
    EXPECT_EQ(m[1][2], m[2][2]);
    EXPECT_NE(m[0][3], m[1][3]);  // made on this thread, run on the pool's
    EXPECT_EQ(m[1][3], m[2][3]);  // deleted by the pool after running
}

TEST(QtThreadPool, RunnableWithoutJobDoesNothing) {
    // Lives on the stack, so auto delete must be off. Calling an empty std::function throws, so
    // run has to check for a job first.
    qt_thread_runnable r(std::function<void()>(), false);
    EXPECT_FALSE(r.autoDelete());
    EXPECT_NO_THROW(r.run());
}

}  // namespace
