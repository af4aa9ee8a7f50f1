// Start-up helpers: library log lines, the CA bundle choice, the private
// data folder and the signals that quit the program.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app_start.h"
#include "common/crash/crash_dump.h"
#include "common/log/program_logger.h"
#include "data_test_env.h"
#include "gui_test_env.h"
#include "quit_signals.h"

TEST(AppStartTest, LibraryLinesAreCutAndSupportLevelsRaised) {
    data_test::clear_log();
    // Lines below info are dropped: a support-library line at its level 1
    // arrives at 2, a client-library line at 1 does not.
    set_main_log_level(2);
    const std::string longLine(10000, 'a');
    orvLogCallback(2, longLine.c_str());
    xkbaseLogCallback(1, "support-line-at-1");
    orvLogCallback(1, "orv-line-at-1");
    data_test::flush_log();
    set_main_log_level(0);
    bool foundLong = false, foundSupport = false, foundOrv = false;
    for (const std::string& line : data_test::log_lines()) {
        const size_t as = std::count(line.begin(), line.end(), 'a');
        if (as > 8000) {
            foundLong = true;
            EXPECT_LE(as, 8191u);
        }
        if (line.find("support-line-at-1") != std::string::npos) foundSupport = true;
        if (line.find("orv-line-at-1") != std::string::npos) foundOrv = true;
    }
    EXPECT_TRUE(foundLong);
    EXPECT_TRUE(foundSupport);
    EXPECT_FALSE(foundOrv);
}

TEST(AppStartTest, CaBundleOnlyWhenTheFileExists) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    EXPECT_EQ(caBundlePath(folder), "");
    QDir(dir.path()).mkdir("curl-ca-bundle.crt");
    EXPECT_EQ(caBundlePath(folder), "") << "a folder of that name is no bundle";
    QDir(dir.path()).rmdir("curl-ca-bundle.crt");
    QFile f(dir.path() + "/curl-ca-bundle.crt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(caBundlePath(folder), folder + "/curl-ca-bundle.crt");
}

TEST(AppStartTest, DataFolderIsMadePrivate) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct stat st;
    // New, nested.
    const std::string fresh = dir.path().toStdString() + "/a/b/orvdesk";
    ASSERT_TRUE(makePrivateDir(fresh));
    ASSERT_EQ(0, stat(fresh.c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Existing and open to others.
    const std::string open = dir.path().toStdString() + "/open";
    ASSERT_EQ(0, mkdir(open.c_str(), 0755));
    chmod(open.c_str(), 0755);
    ASSERT_TRUE(makePrivateDir(open + "/"));
    ASSERT_EQ(0, stat(open.c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A link is not followed.
    const std::string target = dir.path().toStdString() + "/target";
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    chmod(target.c_str(), 0755);
    const std::string link = dir.path().toStdString() + "/link";
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    EXPECT_FALSE(makePrivateDir(link));
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// A crash leaves a notice for the next start only once the windows are up
// (before that the dump is written silently).
TEST(AppStartTest, CrashNoticeOnlyOnceTheWindowsAreUp) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    install_crash_handler((dir.path() + "/crash").toUtf8().constData(), "crash", crashCallback);
    std::string dump;
    g_uiStarted = 0;
    crashCallback();
    EXPECT_FALSE(take_crash_notice(&dump));
    g_uiStarted = 1;
    crashCallback();
    EXPECT_TRUE(take_crash_notice(&dump));
    EXPECT_FALSE(take_crash_notice(&dump)) << "the notice is shown once";
    g_uiStarted = 0;
}

namespace {

// The signals that reached `received`, in order.
struct QuitSignalLog {
    explicit QuitSignalLog(QuitSignals& quit) {
        QObject::connect(&quit, &QuitSignals::received, [this](int sig) { taken.push_back(sig); });
    }
    bool waitFor(int sig) {
        return gui_test::waitFor([&]() { return std::count(taken.begin(), taken.end(), sig) > 0; }, 30000);
    }
    std::vector<int> taken;
};

// Keeps a signal's disposition as the test found it.
struct SavedDisposition {
    explicit SavedDisposition(int sig) : sig(sig) { sigaction(sig, nullptr, &saved); }
    ~SavedDisposition() { sigaction(sig, &saved, nullptr); }
    int sig;
    struct sigaction saved;
};

}  // namespace

// Each signal that quits the program reaches the GUI thread, and the first
// starts the quit once: the ones that come while it runs (all three sit in
// the pipe before its first read) are not passed on. The handlers go with
// the object.
TEST(QuitSignalsTest, FirstOfTermIntAndHangUpStartsTheQuitOnce) {
    SavedDisposition hup(SIGHUP);
    signal(SIGHUP, SIG_DFL);
    {
        QuitSignals quit;
        QuitSignalLog log(quit);
        ASSERT_TRUE(quit.install());
        EXPECT_FALSE(quit.quitting());
        for (int sig : {SIGHUP, SIGTERM, SIGINT}) ASSERT_EQ(0, raise(sig));
        ASSERT_TRUE(log.waitFor(SIGHUP));
        EXPECT_EQ(std::vector<int>{SIGHUP}, log.taken);
        EXPECT_TRUE(quit.quitting());
    }
    struct sigaction now;
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(SIG_DFL, now.sa_handler) << "the hang-up's handler outlived the object";
}

// The program's own object keeps its handlers after it is gone, since the
// program's end still runs then: a quit signal there does not end the
// process; a thread of the object's says it in the log.
TEST(QuitSignalsTest, KeptHandlersOutliveTheObjectAndOnlyLog) {
    SavedDisposition term(SIGTERM), interrupt(SIGINT), hup(SIGHUP);
    signal(SIGHUP, SIG_DFL);
    data_test::clear_log();
    {
        QuitSignals quit;
        ASSERT_TRUE(quit.install());
        quit.keepUntilExit();
    }
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ASSERT_EQ(0, raise(sig));
    const auto said = [](int sig) {
        const std::string line = "QuitSignals signal " + std::to_string(sig) + ": the quit is already under way";
        const std::vector<std::string> lines = data_test::log_lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(line) != std::string::npos; });
    };
    EXPECT_TRUE(gui_test::waitFor([&]() { return said(SIGTERM) && said(SIGINT) && said(SIGHUP); }, 30000));
}

// main() catches the quit signals before anything else: one that comes
// before the object exists (the start-up's application object, settings,
// libraries and web engine) waits in the pipe that the object takes over,
// and is taken like any other once its event loop runs. The handlers the
// signals had before go back with the object.
TEST(QuitSignalsTest, SignalBeforeTheObjectWaitsForIt) {
    SavedDisposition term(SIGTERM), interrupt(SIGINT), hup(SIGHUP);
    signal(SIGHUP, SIG_DFL);
    ASSERT_TRUE(QuitSignals::catchEarly());
    ASSERT_TRUE(QuitSignals::catchEarly()) << "a second call keeps what the first put in place";
    ASSERT_EQ(0, raise(SIGINT));
    ASSERT_EQ(0, raise(SIGTERM));
    {
        QuitSignals quit;
        QuitSignalLog log(quit);
        ASSERT_TRUE(quit.install());
        ASSERT_TRUE(log.waitFor(SIGINT));
        EXPECT_EQ(std::vector<int>{SIGINT}, log.taken);
        EXPECT_TRUE(quit.quitting());
    }
    const std::pair<int, void (*)(int)> before[] = {
        {SIGTERM, term.saved.sa_handler}, {SIGINT, interrupt.saved.sa_handler}, {SIGHUP, SIG_DFL}};
    for (const auto& [sig, handler] : before) {
        struct sigaction now;
        sigaction(sig, nullptr, &now);
        EXPECT_EQ(handler, now.sa_handler) << "signal " << sig << "'s handler outlived the object";
    }
}

// Started under nohup, the program outlives its terminal: an ignored
// hang-up stays ignored, while SIGTERM still quits.
TEST(QuitSignalsTest, HangUpIgnoredAtStartStaysIgnored) {
    SavedDisposition hup(SIGHUP);
    signal(SIGHUP, SIG_IGN);
    QuitSignals quit;
    QuitSignalLog log(quit);
    ASSERT_TRUE(quit.install());
    ASSERT_EQ(0, raise(SIGHUP));
    ASSERT_EQ(0, raise(SIGTERM));
    // The pipe keeps the order: once SIGTERM is in, a hang-up taken before
    // it would be too.
    ASSERT_TRUE(log.waitFor(SIGTERM));
    EXPECT_EQ(std::vector<int>{SIGTERM}, log.taken);
}
