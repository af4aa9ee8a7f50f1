// Line records outlive the threads that composed them: a thread's lines
// are cut from blocks of that thread, which must stay valid until the
// writer has written the last of them, after the thread is gone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/log_test_util.h"

using namespace varnel::xlog;

namespace {

// Holds the writer inside the console callback of a line containing "HOLD".
struct Hold {
    std::mutex m;
    std::condition_variable cv;
    bool inside = false;
    bool open = false;
    static Hold& instance() {
        static Hold h;
        return h;
    }
    static int callback(int, int, const char* text) {
        Hold& h = instance();
        if (!std::strstr(text, "HOLD")) return 0;
        std::unique_lock<std::mutex> lk(h.m);
        h.inside = true;
        h.cv.notify_all();
        h.cv.wait(lk, [&] { return h.open; });
        return 0;
    }
    void release() {
        {
            std::lock_guard<std::mutex> g(m);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(LogRecords, LinesOfFinishedThreadsAreWrittenWhole) {
    logtest::useUtc();
    logtest::clockMs() = logtest::utcMs(2021, 3, 4, 5, 6, 7, 8);
    logtest::TempDir dir;
    const std::string folder = dir.sub("logs/");
    LoggerManager mgr;
    mgr.setTimeSource(&logtest::testClock);
    mgr.setLoggerPath(0, folder.c_str());
    mgr.setLoggerName(0, "rec");
    mgr.setLoggerOutFile(0, true);
    mgr.setLoggerLevel(0, LOG_LEVEL_FATAL);  // only the holding line reaches the console
    mgr.setLoggerOutputCallback(0, &Hold::callback);
    ASSERT_TRUE(mgr.start());
    ASSERT_TRUE(logtest::waitFor([&] { return logtest::settingsOf(mgr, 0).name == "rec"; }));

    ASSERT_TRUE(mgr.pushLog(0, LOG_LEVEL_FATAL, "HOLD", nullptr, 0));
    {
        std::unique_lock<std::mutex> lk(Hold::instance().m);
        ASSERT_TRUE(Hold::instance().cv.wait_for(lk, std::chrono::seconds(5), [] { return Hold::instance().inside; }));
    }
    // Lines of every size class, from threads that end before the writer
    // takes any of them: short ones share blocks, a long one stands alone.
    const int kThreads = 4, kLines = 3000;
    const std::string long_text(8500, 'L');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            char text[64];
            for (int i = 0; i < kLines; ++i) {
                std::snprintf(text, sizeof(text), "t=%d i=%d", t, i);
                mgr.pushLog(0, LOG_LEVEL_INFO, i == kLines / 2 ? long_text.c_str() : text, "rec.cpp", i);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mgr.getPendingCount(), static_cast<uint64_t>(kThreads * kLines));
    Hold::instance().release();
    ASSERT_TRUE(mgr.stop());

    std::vector<std::string> files = logtest::listFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    std::vector<std::string> lines = logtest::splitLines(logtest::readFile(folder + files[0]));
    ASSERT_EQ(lines.size(), static_cast<size_t>(2 + 1 + kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    size_t long_lines = 0;
    for (size_t n = 3; n < lines.size(); ++n) {
        const std::string& l = lines[n];
        ASSERT_EQ(l.rfind("2021-03-04 05:06:07.008[rec][", 0), 0u) << l;
        ASSERT_GE(l.size(), 2u);
        ASSERT_EQ(l.substr(l.size() - 2), "\r\n");
        if (l.find("LLLL") != std::string::npos) {
            EXPECT_EQ(l.size(), 8191u);
            ++long_lines;
            continue;
        }
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(l.c_str() + l.find(" t="), " t=%d i=%d", &t, &i), 2) << l;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        if (next[t] == kLines / 2) ++next[t];  // the long line's place
        ASSERT_EQ(i, next[t]) << l;
        ASSERT_NE(l.find(" (rec.cpp):" + std::to_string(i) + " \r\n"), std::string::npos) << l;
        ++next[t];
    }
    EXPECT_EQ(long_lines, static_cast<size_t>(kThreads));
    EXPECT_EQ(mgr.getPendingCount(), 0u);
}

}  // namespace
