// The writer thread: line format, files, rolling, trimming, console output
// and the timing of queued against immediate settings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_test_util.h"

using namespace varnel::xlog;
using logtest::readFile;
using logtest::settingsOf;
using logtest::splitLines;
using logtest::utcMs;
using logtest::waitFor;

namespace {

// Console output callback that records lines and can hold the writer
// inside a line whose text contains "BLOCK", so that a test can act while
// the writer is known to be busy.
struct Gate {
    // Guards open, inside and lines, which the writer changes in callback() while the test thread
    // reads or sets them.
    std::mutex m;
    std::condition_variable cv;
    // While this is true a "BLOCK" line passes straight through, so a test has to call close()
    // before it pushes one.
    bool open = true;
    // Set by the first "BLOCK" line and cleared only by reset(), not by release(). A second
    // waitInside() in the same test would therefore return at once.
    bool inside = false;
    std::vector<std::string> lines;

    // The instance is shared by all tests in the process, so lines and flags of the previous test
    // have to go first.
    void reset() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        inside = false;
        lines.clear();
    }
    void close() {
        std::lock_guard<std::mutex> g(m);
        open = false;
    }
    void release() {
        {
            std::lock_guard<std::mutex> g(m);
            open = true;
        }
        // Notifies after the lock is dropped, so the woken writer does not run into a mutex that
        // is still held.
        cv.notify_all();
    }
    bool waitInside() {
        std::unique_lock<std::mutex> lk(m);
        // The predicate covers a writer that got inside before the wait began. After three seconds
        // the result is false, so a stuck writer fails the test instead of hanging it.
        return cv.wait_for(lk, std::chrono::seconds(3), [this] { return inside; });
    }
    size_t count(const std::string& needle) {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        // Adds 0 or 1 for each line, so a line counts once however often it contains the needle.
        for (const auto& l : lines) n += l.find(needle) != std::string::npos;
        return n;
    }
    static int callback(int, int, const char* text) {
        Gate& g = instance();
        std::unique_lock<std::mutex> lk(g.m);
        // Recorded before the hold, so count() finds a "BLOCK" line even while the writer is still
        // waiting in it.
        g.lines.push_back(text);
        if (std::strstr(text, "BLOCK")) {
            g.inside = true;
            g.cv.notify_all();
            // The wait gives up the mutex, which lets the test call count() and release() while
            // the writer is held.
            g.cv.wait(lk, [&] { return g.open; });
        }
        return 0;
    }
    // The callback is a plain function pointer without a context argument, so it needs a static
    // object to reach its state.
    static Gate& instance() {
        static Gate g;
        return g;
    }
};

// The kernel's thread id, which is the number expected in each log line; std::thread::id does not
// offer it portably.
int threadId() { return static_cast<int>(::syscall(SYS_gettid)); }

class LogWriter : public ::testing::Test {
protected:
    void SetUp() override {
        logtest::useUtc();
        Gate::instance().reset();
        // With a fixed clock, stamps and file names are predictable: this moment gives
        // "13:04:05.007" in a line and "202001021304" in a file name.
        logtest::clockMs() = utcMs(2020, 1, 2, 13, 4, 5, 7);
        mgr.setTimeSource(&logtest::testClock);
        folder = dir.sub("logs/");
    }
    void TearDown() override {
        // The gate must open before the stop. If a failed ASSERT left the test early, the writer
        // may still wait in the callback and could not finish.
        Gate::instance().release();
        mgr.stopAtExit();
    }
    // Logger 0 writes files into `folder` under `name`, console off.
    void fileLogger(const char* name) {
        mgr.setLoggerPath(0, folder.c_str());
        mgr.setLoggerName(0, name);
        mgr.setLoggerDisplay(0, false);
        mgr.setLoggerOutFile(0, true);
    }
    // A failed ASSERT here returns from this helper only; the calling test runs on with its
    // failure recorded.
    void startAndSettle(const char* name) {
        ASSERT_TRUE(mgr.start());
        // Lines take the name at composition: wait until the writer set it.
        ASSERT_TRUE(waitFor([&] { return settingsOf(mgr, 0).name == name; }));
    }
    // Builds the expected name as name_minute_pid_index.log, so index 1 of "roll" at 23:58 ends in
    // "_001.log".
    std::string fileName(const char* name, const char* minute, int index) {
        char idx[8];
        std::snprintf(idx, sizeof(idx), "%03d", index);
        return std::string(name) + "_" + minute + "_" + mgr.processIdText() + "_" + idx + ".log";
    }

    // Comes before mgr so that it is destroyed after it.
    logtest::TempDir dir;
    std::string folder;
    LoggerManager mgr;
};

TEST_F(LogWriter, ProcessTexts) {
    // A short process id is padded to at least six characters. The stoul below reads base 10, so
    // leading zeros do not change the value.
    EXPECT_GE(mgr.processIdText().size(), 6u);
    EXPECT_EQ(std::stoul(mgr.processIdText()), static_cast<unsigned long>(::getpid()));
    EXPECT_EQ(mgr.processName(), "common_test_log_writer");
    EXPECT_EQ(settingsOf(mgr, 0).name, mgr.processName());
    // Only the last extension of the last path part is cut: "a.b.c" gives "a.b", and the dot in
    // the folder "orv.d" does not matter. A path that ends in a slash leaves no name and falls
    // back to "MainLog".
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/home/u/.local/bin/orvdesk", "orvdesk"},
        {"/opt/orv.d/orvdesk.bin", "orvdesk"},
        {"/usr/bin/a.b.c", "a.b"},
        {"orvdesk", "orvdesk"},
        {"/opt/app/", "MainLog"},
    };
    for (const auto& c : cases) EXPECT_EQ(LoggerManager::processNameFromPath(c.path), c.name) << c.path;
}

TEST_F(LogWriter, LinesHaveTheExactFormatAndFileName) {
    fileLogger("orvdesk");
    startAndSettle("orvdesk");
    const std::string tid = std::to_string(threadId());
    EXPECT_TRUE(mgr.pushLog(0, LOG_LEVEL_WARN, "[http]get failed", "/src/common/net/http.cpp", 42));
    // Backslashes separate folders too, so the line shows just "x.cpp".
    EXPECT_TRUE(mgr.pushLog(0, LOG_LEVEL_ERROR, "win", "C:\\src\\x.cpp", 7));
    EXPECT_TRUE(mgr.pushLog(0, LOG_LEVEL_INFO, "no file", nullptr, 0));
    // Longer than a line may be, so it gets cut; the check on lines[5] shows where.
    EXPECT_TRUE(mgr.pushLog(0, LOG_LEVEL_INFO, std::string(9000, 'w').c_str(), "f.cpp", 1));
    // DEBUG is 1, below the file threshold 2 and the console threshold 7, so the call itself
    // reports the refusal.
    EXPECT_FALSE(mgr.pushLog(0, LOG_LEVEL_DEBUG, "below both thresholds", nullptr, 0));
    mgr.setLoggerFileLine(0, false);
    // Switching the file suffix off is queued and lines are composed when pushed. Without this
    // wait the next line could still carry "(f.cpp):1".
    ASSERT_TRUE(waitFor([&] { return !settingsOf(mgr, 0).fileline; }));
    EXPECT_TRUE(mgr.pushLog(0, LOG_LEVEL_FATAL, "fileline off", "f.cpp", 1));
    ASSERT_TRUE(mgr.stop());

    ASSERT_EQ(logtest::listFiles(folder), std::vector<std::string>{fileName("orvdesk", "202001021304", 0)});
    std::vector<std::string> lines = splitLines(readFile(folder + fileName("orvdesk", "202001021304", 0)));
    // Two start lines plus the five accepted pushes; the refused DEBUG line leaves no trace.
    ASSERT_EQ(lines.size(), 7u);
    const std::string stamp = "2020-01-02 13:04:05.007[orvdesk][";
    // The first line still carries the process name, since "orvdesk" was only queued when it was
    // composed.
    EXPECT_EQ(lines[0].rfind("2020-01-02 13:04:05.007[" + mgr.processName() + "][", 0), 0u);
    EXPECT_NE(lines[0].find("] LOG_ALARM -----------------  xlog thread started!   "
                            "---------------------------- \r\n"),
              std::string::npos);
    // The start lines are composed before the writer takes the settings
    // queued ahead of them, so they show the state as it was at start.
    EXPECT_NE(lines[1].find("] LOG_ALARM logger id=0 key=Main name=" + mgr.processName() +
                            " path=./log/ level=7 levelForFile=2 display=1 \r\n"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2], stamp + tid + "] LOG_WARN  [http]get failed (http.cpp):42 \r\n");
    EXPECT_EQ(lines[3], stamp + tid + "] LOG_ERROR win (x.cpp):7 \r\n");
    EXPECT_EQ(lines[4], stamp + tid + "] LOG_INFO  no file \r\n");
    EXPECT_EQ(lines[5].size(), 8191u);
    EXPECT_EQ(lines[5].substr(0, stamp.size()), stamp);
    // The cut keeps the line end: three 'w' at 8186 to 8188 and "\r\n" at 8189 and 8190 make 8191
    // bytes. The closing space and the "(f.cpp):1" suffix are lost.
    EXPECT_EQ(lines[5].substr(8186), "www\r\n");
    EXPECT_EQ(lines[6], stamp + tid + "] LOG_FATAL fileline off \r\n");
    // The start lines count as written lines too.
    EXPECT_EQ(mgr.getTotalWriteCount(), 7u);
    EXPECT_EQ(mgr.getPendingCount(), 0u);
}

TEST_F(LogWriter, ThreadsWriteWholeLinesInTheirOwnOrder) {
    fileLogger("mt");
    startAndSettle("mt");
    const int kThreads = 8, kLines = 2000;
    // Sized before the threads start and each thread writes just its own slot, so no lock is
    // needed; the slots are read after the joins.
    std::vector<int> tids(kThreads);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            tids[t] = threadId();
            char text[64];
            for (int i = 0; i < kLines; ++i) {
                std::snprintf(text, sizeof(text), "t=%d i=%d", t, i);
                // t is also passed as the line number, so a line mixed from two threads would not
                // match the full comparison below.
                mgr.pushLog(0, LOG_LEVEL_INFO, text, "worker.cpp", t);
            }
        });
    for (auto& th : threads) th.join();
    ASSERT_TRUE(mgr.stop());

    std::vector<std::string> lines = splitLines(readFile(folder + fileName("mt", "202001021304", 0)));
    // 8 * 2000 lines and the two start lines make 16002.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + 2));
    std::vector<int> next(kThreads, 0);
    const std::string stamp = "2020-01-02 13:04:05.007[mt][";
    // Begins at 2 to skip the start lines, which carry no "t=" text.
    for (size_t n = 2; n < lines.size(); ++n) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(lines[n].c_str() + lines[n].find(" t="), " t=%d i=%d", &t, &i), 2) << lines[n];
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Lines of different threads may interleave freely, but each thread's own numbers have to
        // run 0, 1, 2 without gap or repeat.
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        ++next[t];
        ASSERT_EQ(lines[n], stamp + std::to_string(tids[t]) + "] LOG_INFO  t=" + std::to_string(t) +
                                " i=" + std::to_string(i) + " (worker.cpp):" + std::to_string(t) + " \r\n");
    }
    EXPECT_EQ(mgr.getTotalWriteCount(), static_cast<uint64_t>(kThreads * kLines + 2));
}

TEST_F(LogWriter, LoweringActsAtOnceRaisingWaitsForTheQueue) {
    Gate& gate = Gate::instance();
    int cam = mgr.CreateLogger("cam");
    mgr.setLoggerOutputCallback(0, &Gate::callback);
    // The console threshold is 7 at first, which would keep INFO lines away from the callback.
    mgr.setLoggerLevel(0, LOG_LEVEL_INFO);
    EXPECT_FALSE(mgr.shouldLog(0, LOG_LEVEL_FATAL));  // no writer yet
    ASSERT_TRUE(mgr.start());
    EXPECT_TRUE(mgr.shouldLog(0, LOG_LEVEL_INFO));
    EXPECT_FALSE(mgr.shouldLog(cam, LOG_LEVEL_DEBUG));  // console 7, file 2
    gate.close();
    ASSERT_TRUE(mgr.pushLog(0, LOG_LEVEL_INFO, "BLOCK", nullptr, 0));
    ASSERT_TRUE(gate.waitInside());

    // The writer is held: only at-once changes can show now.
    EXPECT_TRUE(mgr.pushLog(0, LOG_LEVEL_INFO, "queued before the raise", nullptr, 0));
    mgr.setLoggerLevel(0, LOG_LEVEL_ERROR);
    mgr.setLoggerFileLevel(0, LOG_LEVEL_ERROR);
    // The raise to ERROR waits in the queue behind the held line, so callers are still judged by
    // the old threshold 2.
    EXPECT_TRUE(mgr.shouldLog(0, LOG_LEVEL_INFO));
    // Taken, but the writer will judge it under the raised thresholds.
    EXPECT_TRUE(mgr.pushLog(0, LOG_LEVEL_INFO, "queued after the raise", nullptr, 0));
    // Lowering both thresholds of cam, from 7 and 2 to 0, does not need the writer and shows while
    // it is held.
    mgr.setLoggerLevel(cam, LOG_LEVEL_TRACE);
    mgr.setLoggerFileLevel(cam, LOG_LEVEL_TRACE);
    EXPECT_TRUE(mgr.shouldLog(cam, LOG_LEVEL_TRACE));
    // Switching off is queued like a raise, so the logger still counts as enabled until the writer
    // gets there.
    mgr.enableLogger(cam, false);
    EXPECT_TRUE(mgr.isLoggerEnabled(cam));
    // Counts the two waiting lines only. The queued setting changes are not included, nor is
    // "BLOCK", which the writer has already taken.
    EXPECT_EQ(mgr.getPendingCount(), 2u);
    // "BLOCK" is not in this number yet, because a line is counted after its output has returned.
    const uint64_t written = mgr.getTotalWriteCount();

    gate.release();
    // This change was queued last. Once it shows, the earlier raises are in force as well, so the
    // checks on logger 0 below need no wait of their own.
    ASSERT_TRUE(waitFor([&] { return !mgr.isLoggerEnabled(cam); }));
    EXPECT_FALSE(mgr.shouldLog(cam, LOG_LEVEL_FATAL));
    EXPECT_TRUE(mgr.enableLogger(cam, true));
    EXPECT_TRUE(mgr.isLoggerEnabled(cam));  // switching on is at once
    EXPECT_FALSE(mgr.shouldLog(0, LOG_LEVEL_INFO));
    EXPECT_FALSE(mgr.pushLog(0, LOG_LEVEL_INFO, "after the raise", nullptr, 0));
    ASSERT_TRUE(waitFor([&] { return mgr.getPendingCount() == 0; }));
    ASSERT_TRUE(mgr.stop());
    EXPECT_EQ(gate.count("queued before the raise"), 1u);
    // The needle matches both texts: the line the writer dropped under the new thresholds and the
    // one pushLog refused.
    EXPECT_EQ(gate.count("after the raise"), 0u);
    EXPECT_EQ(mgr.getTotalWriteCount(), written + 2);  // BLOCK and the line before the raise
}

TEST_F(LogWriter, FilesRollByDayAndSize) {
    Gate& gate = Gate::instance();
    fileLogger("roll");
    mgr.setLoggerLimitSize(0, 1);
    mgr.setLoggerDisplay(0, true);
    // Together with the display switch this sends INFO lines to the callback, which the gate needs
    // to hold the writer.
    mgr.setLoggerLevel(0, LOG_LEVEL_INFO);
    mgr.setLoggerOutputCallback(0, &Gate::callback);
    logtest::clockMs() = utcMs(2020, 1, 2, 23, 58, 0, 0);
    startAndSettle("roll");

    // 1 MiB roll size: the line that finds more than 1048576 bytes written
    // starts index 001, so a file passes the size by at most one line.
    const std::string big(8000, 'b');
    // At least 140 * 8000 = 1120000 bytes, which passes 1048576 once but not twice, so exactly one
    // roll by size is expected.
    for (int i = 0; i < 140; ++i) mgr.pushLog(0, LOG_LEVEL_INFO, big.c_str(), nullptr, 0);

    // A line stamped before midnight but written after it stays in the old
    // day's file.
    logtest::clockMs() = utcMs(2020, 1, 2, 23, 59, 59, 999);
    gate.close();
    mgr.pushLog(0, LOG_LEVEL_INFO, "BLOCK", nullptr, 0);
    ASSERT_TRUE(gate.waitInside());
    mgr.pushLog(0, LOG_LEVEL_INFO, "last of the day", nullptr, 0);
    // The clock moves while the writer is held. "last of the day" can keep its old stamp only
    // because pushLog took the time, not the writer.
    logtest::clockMs() = utcMs(2020, 1, 3, 0, 0, 0, 0);
    mgr.pushLog(0, LOG_LEVEL_INFO, "first of the day", nullptr, 0);
    gate.release();

    // A setting change closes the file; the next line opens one named after
    // its own minute, with the same index.
    ASSERT_TRUE(waitFor([&] { return mgr.getPendingCount() == 0; }));
    // Moved only after the queue is empty, so the lines of the new day's first file are already
    // dealt with.
    logtest::clockMs() = utcMs(2020, 1, 3, 0, 5, 0, 0);
    // Serves as the setting that closes the file. The next file is still expected directly in the
    // folder, not in a month folder.
    mgr.setLoggerMonthDir(0, true);
    mgr.pushLog(0, LOG_LEVEL_INFO, "after a setting", nullptr, 0);
    ASSERT_TRUE(mgr.stop());

    const std::string f0 = fileName("roll", "202001022358", 0);
    const std::string f1 = fileName("roll", "202001022358", 1);
    // The new day begins at index 000 again, although the old day had reached 001.
    const std::string f2 = fileName("roll", "202001030000", 0);
    const std::string f3 = fileName("roll", "202001030005", 0);
    ASSERT_EQ(logtest::listFiles(folder), (std::vector<std::string>{f0, f1, f2, f3}));
    std::string t0 = readFile(folder + f0);
    // Every line after the two start lines has the same length here, so the last one gives the
    // permitted excess.
    const size_t line_len = splitLines(t0).back().size();
    EXPECT_GT(t0.size(), 1048576u);
    EXPECT_LE(t0.size(), 1048576u + line_len);
    std::string t1 = readFile(folder + f1);
    EXPECT_NE(t1.find("last of the day"), std::string::npos);
    // Start lines, big lines, then "BLOCK" and "last of the day". No line is lost or doubled at
    // the roll.
    EXPECT_EQ(splitLines(t0).size() + splitLines(t1).size(), 2u + 140u + 2u);
    // A file opened by a roll gets no start lines of its own.
    EXPECT_EQ(splitLines(readFile(folder + f2)).size(), 1u);
    EXPECT_NE(readFile(folder + f2).find("2020-01-03 00:00:00.000[roll]"), std::string::npos);
    EXPECT_NE(readFile(folder + f3).find("after a setting"), std::string::npos);
}

TEST_F(LogWriter, StopDrainsTheQueueAndSwitchesLoggersOff) {
    fileLogger("stop");
    int cam = mgr.CreateLogger("cam");
    startAndSettle("stop");
    for (int i = 0; i < 500; ++i) mgr.pushLog(0, LOG_LEVEL_INFO, "drained", nullptr, 0);
    ASSERT_TRUE(mgr.stop());
    // With no writer left to stop, the second call reports false.
    EXPECT_FALSE(mgr.stop());
    // The 2 + 1 start lines are the "thread started" line and one line for each of the two
    // loggers, all written to logger 0's file.
    EXPECT_EQ(splitLines(readFile(folder + fileName("stop", "202001021304", 0))).size(), 2u + 1u + 500u);
    EXPECT_FALSE(mgr.isLoggerEnabled(0));
    EXPECT_FALSE(mgr.isLoggerEnabled(cam));
    EXPECT_EQ(mgr.getActiveLoggerCount(), 0);
    EXPECT_FALSE(mgr.shouldLog(0, LOG_LEVEL_FATAL));

    // A new start finds every logger off: no start lines, nothing taken.
    uint64_t written = mgr.getTotalWriteCount();
    ASSERT_TRUE(mgr.start());
    EXPECT_FALSE(mgr.shouldLog(0, LOG_LEVEL_FATAL));
    // Takes effect at once, so the push below needs no wait.
    EXPECT_TRUE(mgr.enableLogger(0, true));
    EXPECT_TRUE(mgr.pushLog(0, LOG_LEVEL_INFO, "again", nullptr, 0));
    ASSERT_TRUE(mgr.stop());
    // The total runs on across a restart, and "again" is the only line added to it.
    EXPECT_EQ(mgr.getTotalWriteCount(), written + 1);
}

TEST_F(LogWriter, UnopenableFileSwitchesFileOutputOffUntilSetAgain) {
    // A regular file in the place of a folder makes "plain/sub" impossible to create.
    logtest::touch(dir.sub("plain"));
    mgr.setLoggerPath(0, dir.sub("plain/sub").c_str());  // below a regular file
    mgr.setLoggerName(0, "bad");
    mgr.setLoggerOutFile(0, true);
    mgr.setLoggerLevel(0, LOG_LEVEL_INFO);
    mgr.setLoggerOutputCallback(0, &Gate::callback);
    startAndSettle("bad");
    ASSERT_TRUE(waitFor([&] { return !settingsOf(mgr, 0).outfile; }));  // the start lines failed
    // Only the first start line met the file; later ones may still be on
    // their way. Hold the writer inside this line's callback: every earlier
    // line is fully counted then, and this one not yet.
    Gate::instance().close();
    mgr.pushLog(0, LOG_LEVEL_INFO, "console only BLOCK", nullptr, 0);
    ASSERT_TRUE(Gate::instance().waitInside());
    uint64_t before = mgr.getTotalWriteCount();
    Gate::instance().release();
    // Needs no wait, because the callback recorded the line before it began to hold the writer.
    EXPECT_EQ(Gate::instance().count("console only"), 1u);
    ASSERT_TRUE(waitFor([&] { return mgr.getTotalWriteCount() == before + 1; }));

    mgr.setLoggerPath(0, folder.c_str());
    // The writer cleared this switch after the failed open, so the test sets it again along with
    // the usable path.
    mgr.setLoggerOutFile(0, true);
    mgr.pushLog(0, LOG_LEVEL_INFO, "back in a file", nullptr, 0);
    ASSERT_TRUE(mgr.stop());
    std::vector<std::string> files = logtest::listFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    std::string text = readFile(folder + files[0]);
    EXPECT_NE(text.find("back in a file"), std::string::npos);
    // Lines pushed while file output was off are not kept back for a later file.
    EXPECT_EQ(text.find("console only"), std::string::npos);
}

TEST_F(LogWriter, TrimmingDeletesOnlyTheOldestOwnFiles) {
    ::mkdir(folder.c_str(), 0755);
    std::vector<std::string> own;
    // i gives the day and the hour, so names sort by age: i = 12 becomes
    // "orvdesk_202001021200_004321_000.log".
    for (int i = 0; i < 15; ++i) {
        char name[96];
        std::snprintf(name, sizeof(name), "orvdesk_2020010%d%02d00_%06d_%03d.log", 1 + i / 10, i, 4321, 0);
        own.push_back(name);
        logtest::touch(folder + name);
    }
    const std::vector<std::string> foreign = {
        "a_first.txt",                              // sorts before everything
        "orvdesk.log",                              // our name, not our pattern
        "orvdesk_x_202001010000_004321_000.log",    // another logger named orvdesk_x
        "orvdesk_202001010000_004321_000.log.bak",  // not a .log
        "orvdesk_2020010100_004321_000.log",        // short time field
        "crash_202001010000.dmp",
    };
    for (const auto& f : foreign) logtest::touch(folder + f);
    ::mkdir((folder + "orvdesk_200001010000_004321_000.log").c_str(), 0755);  // a folder

    // 15 own files against a limit of 10: the five oldest go. The foreign files and the folder
    // neither count towards the limit nor get deleted.
    LoggerManager::removeOldLogFiles(folder, "orvdesk", 10);
    std::vector<std::string> left = logtest::listFiles(folder);
    for (const auto& f : foreign) EXPECT_NE(std::find(left.begin(), left.end(), f), left.end()) << f;
    EXPECT_NE(std::find(left.begin(), left.end(), "orvdesk_200001010000_004321_000.log"), left.end());
    std::sort(own.begin(), own.end());
    // After the sort, indexes 0 to 4 are the oldest and must be gone, while 5 to 14 must remain.
    for (size_t i = 0; i < own.size(); ++i)
        EXPECT_EQ(std::find(left.begin(), left.end(), own[i]) != left.end(), i >= 5) << own[i];

    LoggerManager::removeOldLogFiles(folder, "orvdesk", 20);  // under the limit: nothing
    EXPECT_EQ(logtest::listFiles(folder).size(), left.size());
    LoggerManager::removeOldLogFiles(dir.sub("missing"), "orvdesk", 0);  // no folder: no-op
}

TEST_F(LogWriter, IdleWriterTrimsEachLoggersOwnFiles) {
    ::mkdir(folder.c_str(), 0755);
    const std::vector<std::string> old_own = {"trim_201901010000_000001_000.log", "trim_201901020000_000001_000.log",
                                              "trim_201901030000_000001_000.log"};
    for (const auto& f : old_own) logtest::touch(folder + f);
    // Sorts before every log file, so trimming by mere position in the listing would hit it first.
    logtest::touch(folder + "aaa_notes.txt");
    logtest::touch(folder + "other_201801010000_000001_000.log");  // another logger's
    fileLogger("trim");
    // The last argument is the number of files to keep. Three old files and the current one make
    // four, so the two oldest are deleted.
    mgr.setLoggerFileLimits(0, 10, 2);
    // One idle round is enough to start the trimming, which keeps the wait below short.
    mgr.setTrimAfterIdleRounds(1);
    startAndSettle("trim");
    mgr.pushLog(0, LOG_LEVEL_INFO, "current", nullptr, 0);
    const std::string current = fileName("trim", "202001021304", 0);
    // The folder goes from six entries, once the current file exists, down to four: two own files
    // and two that belong to others.
    ASSERT_TRUE(waitFor([&] { return logtest::listFiles(folder).size() == 4; }));
    EXPECT_EQ(logtest::listFiles(folder),
              (std::vector<std::string>{"aaa_notes.txt", "other_201801010000_000001_000.log", old_own[2], current}));
}

TEST_F(LogWriter, MakeLogDirsCreatesEveryLevel) {
    // An empty path asks for no folder and counts as success.
    EXPECT_TRUE(LoggerManager::makeLogDirs(""));
    // Backslash and slash both separate levels, so this has to create a, a/b and a/b/c.
    std::string deep = dir.sub("a\\b/c");
    EXPECT_TRUE(LoggerManager::makeLogDirs(deep));
    EXPECT_TRUE(LoggerManager::isDirectory(dir.sub("a/b/c")));
    logtest::touch(dir.sub("file"));
    EXPECT_FALSE(LoggerManager::makeLogDirs(dir.sub("file/x/")));
    EXPECT_FALSE(LoggerManager::isDirectory(dir.sub("file")));
}

// Console output goes through fd 1; these tests swap it for a pipe or a
// terminal and give it back before checking.
class ConsoleCapture {
public:
    explicit ConsoleCapture(int fd) {
        // Text already buffered in stdout belongs to the old target and would otherwise come out
        // on the swapped descriptor.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(fd, STDOUT_FILENO);
    }
    ~ConsoleCapture() { restore(); }
    // May be called more than once: saved_ becomes -1 after the first run, so the destructor then
    // does nothing. The flush sends buffered text to the swapped target before fd 1 changes back.
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

private:
    int saved_ = -1;
};

// Reads what is there now without waiting. With O_NONBLOCK an empty descriptor gives -1 and a
// closed one 0, and both end the loop. The flag stays set on the descriptor afterwards.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST_F(LogWriter, ConsoleWithoutATerminalPrintsOnlyUncolouredLevels) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    mgr.setLoggerLevel(0, LOG_LEVEL_TRACE);
    mgr.setLoggerName(0, "con");
    {
        // The capture ends with this block, after the writer has stopped, so later gtest messages
        // reach the real output.
        ConsoleCapture cap(fds[1]);
        ASSERT_TRUE(mgr.start());
        ASSERT_TRUE(waitFor([&] { return settingsOf(mgr, 0).name == "con"; }));
        mgr.pushLog(0, LOG_LEVEL_DEBUG, "plain debug", nullptr, 0);
        mgr.pushLog(0, LOG_LEVEL_WARN, "coloured warn", nullptr, 0);
        ASSERT_TRUE(mgr.stop());
    }
    ::close(fds[1]);
    // The writer has stopped, so everything it printed is already in the pipe and a single drain
    // collects it.
    std::string out = drain(fds[0]);
    ::close(fds[0]);
    // An exact comparison: besides the warning, the start lines must be missing as well, since
    // their level is also a coloured one.
    EXPECT_EQ(out, "2020-01-02 13:04:05.007[con][" + std::to_string(threadId()) + "] LOG_DEBUG plain debug \r\n");
}

TEST_F(LogWriter, ConsoleOnATerminalColoursEachLineAndResets) {
    // A pseudo-terminal pair: the slave stands in for fd 1 and is a terminal to the writer, while
    // the test reads from the master. O_NOCTTY keeps it from becoming the controlling terminal of
    // the test process.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Raw mode stops the terminal layer from rewriting output. By default it may turn "\n" into
    // "\r\n", and the exact text below would not match.
    struct termios tio;
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);

    mgr.setLoggerLevel(0, LOG_LEVEL_INFO);
    mgr.setLoggerName(0, "tty");
    {
        ConsoleCapture cap(slave);
        ASSERT_TRUE(mgr.start());
        ASSERT_TRUE(waitFor([&] { return settingsOf(mgr, 0).name == "tty"; }));
        mgr.pushLog(0, LOG_LEVEL_WARN, "careful", nullptr, 0);
        mgr.pushLog(0, LOG_LEVEL_ERROR, "broken", nullptr, 0);
        ASSERT_TRUE(mgr.stop());
    }
    std::string out;
    // Each drain removes what it reads, so the pieces are collected in out. The result is not
    // checked here, because the expectations below report a missing line.
    waitFor(
        [&] {
            out += drain(master);
            return out.find("broken") != std::string::npos;
        },
        1000);
    ::close(slave);
    ::close(master);
    const std::string head = "2020-01-02 13:04:05.007[tty][" + std::to_string(threadId()) + "] ";
    // The reset code comes after the line break, so each line closes its own colour: 33 (yellow)
    // for WARN, 31 (red) for ERROR.
    EXPECT_NE(out.find("\033[33m" + head + "LOG_WARN  careful \r\n\033[0m"), std::string::npos) << out;
    EXPECT_NE(out.find("\033[31m" + head + "LOG_ERROR broken \r\n\033[0m"), std::string::npos) << out;
    EXPECT_NE(out.find("\033[32m"), std::string::npos);  // the start lines (level 5)
}

}  // namespace
