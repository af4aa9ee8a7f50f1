// Thread base: start/stop conventions, exit codes, wake-up of a blocked body.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "comn/lock.h"
#include "comn/thread.h"

namespace {

using namespace std::chrono_literals;

class Worker : public comn::Thread {
public:
    bool ready = true;
    int result = 5;
    bool loopUntilStop = false;
    std::atomic<int> readyCalls{0}, runCalls{0}, exitCalls{0}, wakeCalls{0};
    comn::Event wake;

    ~Worker() override { stop(); }

protected:
    bool readyToRun() override {
        ++readyCalls;
        return ready;
    }
    int run() override {
        ++runCalls;
        while (loopUntilStop && !m_stop.load()) wake.wait(-1);  // blocked until woken
        return result;
    }
    void exitRun() override { ++exitCalls; }
    void wakeUp() override {
        ++wakeCalls;
        wake.set();
    }
};

bool waitIdle(comn::Thread& t) {
    for (int i = 0; i < 400 && t.isRunning(); ++i) std::this_thread::sleep_for(5ms);
    return !t.isRunning();
}

TEST(ThreadTest, ExitCodesAndHooks) {
    struct Case {
        bool ready;
        int result;
        int expectCode, expectRun;
    } cases[] = {{true, 5, 5, 1}, {false, 5, 1, 0}};
    for (const auto& c : cases) {
        Worker w;
        w.ready = c.ready;
        w.result = c.result;
        ASSERT_TRUE(w.start());
        // The body returns on its own; a later stop finds the thread gone.
        for (int i = 0; i < 400 && w.exitCalls == 0; ++i) std::this_thread::sleep_for(5ms);
        auto t0 = std::chrono::steady_clock::now();
        w.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
        EXPECT_EQ(w.exitCode(), c.expectCode);
        EXPECT_EQ(w.readyCalls.load(), 1);
        EXPECT_EQ(w.runCalls.load(), c.expectRun);
        EXPECT_EQ(w.exitCalls.load(), 1);
        EXPECT_FALSE(w.isRunning());
        EXPECT_EQ(w.threadId(), 0u);
    }
}

TEST(ThreadTest, StopWakesBlockedBodyAndRestartWorks) {
    Worker w;
    w.loopUntilStop = true;
    ASSERT_TRUE(w.start());
    for (int i = 0; i < 400 && w.runCalls == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(w.isRunning());
    EXPECT_FALSE(w.start());  // a second start while the first thread runs is refused
    auto t0 = std::chrono::steady_clock::now();
    w.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(w.wakeCalls.load(), 1);
    EXPECT_EQ(w.exitCode(), 5);
    EXPECT_FALSE(w.isRunning());

    // The same object runs again after a stop.
    w.wake.reset();
    ASSERT_TRUE(w.start());
    for (int i = 0; i < 400 && w.runCalls < 2; ++i) std::this_thread::sleep_for(5ms);
    w.stop();
    EXPECT_EQ(w.runCalls.load(), 2);
    EXPECT_EQ(w.exitCalls.load(), 2);
}

TEST(ThreadTest, StopRightAfterStartIsConsistent) {
    // Whether the stop lands before the body starts or after, the procedure
    // either runs all of its hooks or none of them (then with exit code 0).
    for (int i = 0; i < 200; ++i) {
        Worker w;
        w.loopUntilStop = true;
        ASSERT_TRUE(w.start());
        w.stop();
        EXPECT_TRUE(waitIdle(w));
        if (w.readyCalls == 0) {
            EXPECT_EQ(w.runCalls.load(), 0);
            EXPECT_EQ(w.exitCalls.load(), 0);
            EXPECT_EQ(w.exitCode(), 0);
        } else {
            EXPECT_EQ(w.exitCalls.load(), 1);
            EXPECT_EQ(w.exitCode(), 5);
        }
    }
}

}  // namespace
