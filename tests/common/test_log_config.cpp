// Loggers, settings and the configuration text of the logging library.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "log_test_util.h"

using namespace varnel::xlog;
using logtest::settingsOf;
using logtest::waitFor;

namespace {

// gtest builds a new fixture for every test, so each one starts with its own manager, without
// loggers, settings or a configuration file left over from another test.
class LogConfig : public ::testing::Test {
protected:
    // Runs even when an ASSERT has left the test body early, so the writer is stopped before mgr
    // is destroyed.
    void TearDown() override { mgr.stopAtExit(); }
    // Settings act once the writer takes them; run it until they are in.
    template <class Pred>
    bool applied(Pred pred) {
        // The result is ignored on purpose: a test may call applied several times, and from the
        // second call on the writer is usually already running.
        mgr.start();  // refused while it runs
        return waitFor(pred);
    }
    LoggerManager mgr;
};

TEST_F(LogConfig, CreateLoggerHandsOutTenIdsThenRefuses) {
    EXPECT_EQ(mgr.CreateLogger("Main"), 0);
    // Id 0 belongs to "Main", so k1 gets 1, k2 gets 2 and so on up to LOGGER_MAX - 1. Ids are
    // handed out in order, without gaps.
    for (int id = 1; id < LOGGER_MAX; ++id) EXPECT_EQ(mgr.CreateLogger(("k" + std::to_string(id)).c_str()), id);
    // A refused key must not be left half registered, which the lookup on the next line confirms.
    EXPECT_EQ(mgr.CreateLogger("eleventh"), -1);
    EXPECT_EQ(mgr.findLogger("eleventh"), -1);
    // Existing keys still resolve once the table is full.
    EXPECT_EQ(mgr.CreateLogger("k9"), 9);
    EXPECT_EQ(mgr.getActiveLoggerCount(), LOGGER_MAX);
}

// Creating a logger cleans the key first, so the same name with spaces, line ends or a byte order
// mark leads to the same logger. Looking one up compares the text as given, including letter case.
TEST_F(LogConfig, CreateLoggerTrimsButFindLoggerIsExact) {
    EXPECT_EQ(mgr.CreateLogger(nullptr), -1);
    int id = mgr.CreateLogger("net");
    // The first logger a test creates gets 1 and not 0, because "Main" is in the table from the
    // start.
    ASSERT_EQ(id, 1);
    EXPECT_EQ(mgr.CreateLogger(" \tnet\r\n"), id);
    EXPECT_EQ(mgr.CreateLogger("\xEF\xBB\xBFnet "), id);
    EXPECT_EQ(mgr.findLogger(" net\r\n"), -1);
    EXPECT_EQ(mgr.findLogger("net"), id);
    EXPECT_EQ(mgr.findLogger("Net"), -1);
    LoggerSettings s = settingsOf(mgr, id);
    EXPECT_EQ(s.key, "net");
    EXPECT_EQ(s.name, "net");
    EXPECT_TRUE(s.enable);
    // Until configured, a new logger shows nothing and writes no file.
    EXPECT_EQ(s.level, LOG_LEVEL_NONE);
    EXPECT_EQ(s.file_level, LOG_LEVEL_INFO);
    EXPECT_FALSE(s.outfile);
    EXPECT_EQ(s.path, "./log/");
    EXPECT_EQ(s.kept_files, 30u);
}

TEST_F(LogConfig, PerLoggerOperationsRefuseIdsOutsideTheTable) {
    mgr.CreateLogger("one");  // ids 0 and 1 are valid now
    char buf[16] = "untouched";
    // One id below the table, the first one not yet handed out, and one past the end. Id 2 matters
    // most: it lies within the table's size but has no logger, so a check against LOGGER_MAX alone
    // would let it through.
    for (int id : {-1, 2, LOGGER_MAX}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(mgr.enableLogger(id, true));
        EXPECT_FALSE(mgr.setLoggerName(id, "n"));
        EXPECT_FALSE(mgr.setLoggerPath(id, "/tmp"));
        EXPECT_FALSE(mgr.setLoggerLevel(id, 0));
        EXPECT_FALSE(mgr.setLoggerFileLevel(id, 0));
        EXPECT_FALSE(mgr.setLoggerFileLine(id, true));
        EXPECT_FALSE(mgr.setLoggerDisplay(id, true));
        EXPECT_FALSE(mgr.setLoggerOutFile(id, true));
        EXPECT_FALSE(mgr.setLoggerLimitSize(id, 1));
        EXPECT_FALSE(mgr.setLoggerMonthDir(id, true));
        EXPECT_FALSE(mgr.setLoggerOutputCallback(id, nullptr));
        EXPECT_FALSE(mgr.setLoggerFileLimits(id, 1, 1));
        EXPECT_FALSE(mgr.isLoggerEnabled(id));
        EXPECT_FALSE(mgr.shouldLog(id, LOG_LEVEL_FATAL));
        EXPECT_FALSE(mgr.pushLog(id, LOG_LEVEL_FATAL, "x", nullptr, 0));
        EXPECT_FALSE(mgr.listLogFiles(id, buf, sizeof(buf)));
    }
    // The refused listLogFiles calls must not have written to the buffer, not even a terminator.
    EXPECT_STREQ(buf, "untouched");
    // Empty or oversized texts are refused too.
    EXPECT_FALSE(mgr.setLoggerName(1, nullptr));
    EXPECT_FALSE(mgr.setLoggerName(1, ""));
    EXPECT_FALSE(mgr.setLoggerPath(1, ""));
    // A text may have at most 8191 characters; 8192 is the first length refused.
    EXPECT_FALSE(mgr.setLoggerName(1, std::string(8192, 'n').c_str()));
    EXPECT_TRUE(mgr.setLoggerName(1, std::string(8191, 'n').c_str()));
    // 8190 characters plus the appended "/" still fit; 8191 do not.
    EXPECT_TRUE(mgr.setLoggerPath(1, std::string(8190, 'p').c_str()));
    EXPECT_FALSE(mgr.setLoggerPath(1, std::string(8191, 'p').c_str()));
}

// Setters only queue a change, so a test needs a sign that the writer has taken it. Changes are
// applied in the order they were queued, so once a later one shows, the earlier ones are in as
// well.
TEST_F(LogConfig, QueuedSettingsLandInOrder) {
    const struct {
        const char* in;
        const char* stored;
    } paths[] = {{"/tmp/a", "/tmp/a/"}, {"/tmp/b/", "/tmp/b/"}, {"C:\\logs\\", "C:\\logs\\"}};
    // A "/" is added only when the path does not already end in a slash or a backslash. The name
    // differs in every round, so a leftover from the round before cannot end the wait too early.
    for (const auto& p : paths) {
        mgr.setLoggerPath(0, p.in);
        mgr.setLoggerName(0, p.stored);  // marks the moment this path is in
        ASSERT_TRUE(applied([&] { return settingsOf(mgr, 0).name == p.stored; })) << p.in;
        EXPECT_EQ(settingsOf(mgr, 0).path, p.stored);
    }
    // A limit of 0 means no limit and is stored as the largest 32-bit value. The month setting
    // queued after it serves as the marker to wait for.
    mgr.setLoggerLimitSize(0, 0);
    mgr.setLoggerMonthDir(0, true);
    ASSERT_TRUE(applied([&] { return settingsOf(mgr, 0).monthdir; }));
    EXPECT_EQ(settingsOf(mgr, 0).limitsize, 0xFFFFFFFFu);
    // File limits and callbacks are stored at once, even with no writer.
    mgr.stop();
    // The writer has been stopped by now, so the values read below can only have been stored by
    // the call itself.
    EXPECT_TRUE(mgr.setLoggerFileLimits(0, 7, 3));
    EXPECT_EQ(settingsOf(mgr, 0).size_value, 7u);
    EXPECT_EQ(settingsOf(mgr, 0).kept_files, 3u);
}

// One text exercises the whole format: byte order mark, comment, spaces around names and values,
// and words in mixed case. "[mAiN]" reaches logger 0, so that key is matched whatever its letter
// case.
TEST_F(LogConfig, ConfigTextSectionsAndValues) {
    const char* text =
        "\xEF\xBB\xBF# a comment\n"
        "[mAiN]\n"
        "level = WARNING\n"
        "display=FALSE\n"
        "[net]\n"
        "  name = netlog \n"
        "path=/tmp/xlog_net\n"
        "outfile=1\n"
        "fileline=0\n"
        "enable=no\n"
        "limitsize=12abc\n"
        "monthdir=true\n"
        "colour=red\n"
        "[quiet]\n"
        "level=loud\n"
        "limitsize=x\n"
        "[off]\n"
        "enable=false\n";
    // Captures the output to prove that an unknown key (colour), an unknown level (loud) and a
    // limit without digits are passed over without a warning.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mgr.configFromText(text));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Sections are applied in byte order of their keys: Main, net, off, quiet.
    EXPECT_EQ(mgr.findLogger("net"), 1);
    EXPECT_EQ(mgr.findLogger("off"), 2);
    EXPECT_EQ(mgr.findLogger("quiet"), 3);
    // Waits on the last two sections to be applied. Once "off" is disabled, the settings of Main
    // and net, queued before it, are in too.
    ASSERT_TRUE(applied([&] { return !settingsOf(mgr, 2).enable && settingsOf(mgr, 3).limitsize == 0xFFFFFFFFu; }));

    LoggerSettings main = settingsOf(mgr, 0);
    EXPECT_EQ(main.level, LOG_LEVEL_WARN);
    // The level key changes only the level for display; the level for files keeps its default.
    EXPECT_EQ(main.file_level, LOG_LEVEL_INFO);
    EXPECT_FALSE(main.display);
    EXPECT_EQ(main.name, "Main");  // a section without name= names its logger by its key

    LoggerSettings net = settingsOf(mgr, 1);
    EXPECT_EQ(net.name, "netlog");
    EXPECT_EQ(net.path, "/tmp/xlog_net/");
    EXPECT_TRUE(net.outfile);
    EXPECT_FALSE(net.fileline);
    EXPECT_TRUE(net.enable);  // only "false" and "0" switch off
    // Only the leading digits of "12abc" count.
    EXPECT_EQ(net.limitsize, 12u);
    EXPECT_TRUE(net.monthdir);
    EXPECT_EQ(net.level, LOG_LEVEL_NONE);  // no level key
    EXPECT_EQ(net.file_level, LOG_LEVEL_INFO);

    LoggerSettings quiet = settingsOf(mgr, 3);
    EXPECT_EQ(quiet.level, LOG_LEVEL_NONE);   // unknown word leaves it
    EXPECT_EQ(quiet.limitsize, 0xFFFFFFFFu);  // no number: 0, which means no limit
}

TEST_F(LogConfig, ConfigWarningsCountCrLfPieces) {
    const char* text =
        "level=info\r\n"   // line 1: before any section
        "[cam]\r\n"        // 3
        "level=debug\r\n"  // 5
        "[CAM]\r\n"        // 7: another key, letter case counts
        "[cam]\r\n"        // 9: duplicate
        "level=error\r\n"  // 11: still the first [cam]
        "bogus=1\r\n";     // 13: unknown key, ignored silently
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mgr.configFromText(text));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "xlog configure warning: not found current logger name:[] at line:1, key=level, "
              "value=info\n"
              "xlog configure warning: duplicate logger key:[cam] at line:9\n");
    // Upper case sorts before lower case in byte order, so "CAM" gets the first free id although
    // "[cam]" comes first in the text.
    EXPECT_EQ(mgr.findLogger("CAM"), 1);
    EXPECT_EQ(mgr.findLogger("cam"), 2);
    // The duplicate header still selects the existing section, so the level after it replaces the
    // debug set before.
    ASSERT_TRUE(applied([&] { return settingsOf(mgr, 2).level == LOG_LEVEL_ERROR; }));
}

TEST_F(LogConfig, SameTextTwiceIsNotParsedAgain) {
    // The repeated "[cam]" is there for its warning: each parse of this text prints it, so silence
    // on the second call shows that the text was not parsed.
    const char* text = "[cam]\nlevel=debug\nstray\n[cam]\n";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mgr.configFromText(text));
    std::string first = testing::internal::GetCapturedStdout();
    EXPECT_NE(first.find("duplicate logger key:[cam]"), std::string::npos);
    int id = mgr.findLogger("cam");
    ASSERT_TRUE(applied([&] { return settingsOf(mgr, id).level == LOG_LEVEL_DEBUG; }));

    // Changes the level behind the configuration's back. If the same text were applied again, the
    // level would go back to debug.
    mgr.setLoggerLevel(id, LOG_LEVEL_FATAL);
    ASSERT_TRUE(waitFor([&] { return settingsOf(mgr, id).level == LOG_LEVEL_FATAL; }));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mgr.configFromText(text));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    mgr.stop();  // drains anything the second call might have queued
    EXPECT_EQ(settingsOf(mgr, id).level, LOG_LEVEL_FATAL);
    // The empty text sums to the initial 0: nothing to do, and true.
    LoggerManager fresh;
    EXPECT_TRUE(fresh.configFromText(""));
    // The fixture stops only its own manager, so this one has to be stopped here.
    fresh.stopAtExit();
}

TEST_F(LogConfig, ConfigFileIsOneShotAndReloadSkipsNewSections) {
    logtest::TempDir dir;
    std::string file = dir.sub("xlog.conf");
    EXPECT_FALSE(mgr.updateConfig());  // nothing given yet

    // A failed first call still counts: every later call is refused.
    testing::internal::CaptureStdout();
    // The file does not exist yet, so loading fails, but its path is kept. The second call is
    // refused and must not replace that path, as the reloads below show.
    EXPECT_FALSE(mgr.Config(file.c_str()));
    EXPECT_FALSE(mgr.Config("/other.conf"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " !!! !!! !!! !!!\n"
              " !!! !!! xlog load config file error. filename=" +
                  file +
                  " !!! !!! \n"
                  " !!! !!! !!! !!!\n"
                  " !!! !!! !!! !!!\n"
                  " !!! !!! xlog configure error: too many calls to Config. the old config file=" +
                  file +
                  ", the new config file=/other.conf !!! !!! \n"
                  " !!! !!! !!! !!!\n");

    // The stored path serves the reloads, which never create loggers.
    logtest::touch(file, "[cam]\nlevel=warn\n[extra]\nlevel=info\n");
    // Created by hand because a reload only updates loggers that exist. "[extra]" has none, so its
    // section is skipped and the reload still succeeds.
    mgr.CreateLogger("cam");
    EXPECT_TRUE(mgr.updateConfig());
    EXPECT_EQ(mgr.findLogger("extra"), -1);
    ASSERT_TRUE(applied([&] { return settingsOf(mgr, 1).level == LOG_LEVEL_WARN; }));
    EXPECT_TRUE(mgr.updateConfig());  // unchanged file: no-op

    ::unlink(file.c_str());
    testing::internal::CaptureStdout();
    // Unlike an unchanged file, a missing one is reported and returns false.
    EXPECT_FALSE(mgr.updateConfig());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("xlog load config file error. filename=" + file),
              std::string::npos);
    EXPECT_EQ(settingsOf(mgr, 1).level, LOG_LEVEL_WARN);  // earlier settings stay
}

TEST_F(LogConfig, ConfigFileCreatesLoggersAndStopsAtNul) {
    logtest::TempDir dir;
    std::string file = dir.sub("xlog.conf");
    std::string body = "[cam]\nlevel=warn\n";
    body += std::string(600, '#') + "\n";  // spans more than one read block
    body += "[late]\n";
    // Appended with push_back because a zero inside a string literal would end the text that +=
    // adds.
    body.push_back('\0');
    body += "[hidden]\n";
    logtest::touch(file, body);
    EXPECT_TRUE(mgr.Config(file.c_str()));
    EXPECT_EQ(mgr.findLogger("cam"), 1);
    // Found only if reading goes on past the long comment line; "[hidden]" stands after the zero
    // byte, where the text ends.
    EXPECT_EQ(mgr.findLogger("late"), 2);
    EXPECT_EQ(mgr.findLogger("hidden"), -1);
}

TEST_F(LogConfig, AutoUpdateReloadsTheFileOnTheWriter) {
    logtest::TempDir dir;
    std::string file = dir.sub("xlog.conf");
    logtest::touch(file, "[cam]\nlevel=warn\n");
    ASSERT_TRUE(mgr.Config(file.c_str()));
    // The test clock stands still until the test moves it. It is set before the writer starts, so
    // the writer never sees another time.
    logtest::clockMs() = logtest::utcMs(2020, 1, 2, 10, 0, 0, 0);
    mgr.setTimeSource(&logtest::testClock);
    EXPECT_TRUE(mgr.setAutoUpdate(5));
    ASSERT_TRUE(mgr.start());
    ASSERT_TRUE(waitFor([&] { return settingsOf(mgr, 1).level == LOG_LEVEL_WARN; }));
    logtest::touch(file, "[cam]\nlevel=error\n");
    // Real time passes here while the test clock does not, so the writer gets the chance to reload
    // too early and must not take it.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(settingsOf(mgr, 1).level, LOG_LEVEL_WARN);  // interval not passed yet
    // Moves the clock 6000 ms ahead, past the interval of 5 seconds, which makes the reload due.
    logtest::clockMs() += 6000;
    EXPECT_TRUE(waitFor([&] { return settingsOf(mgr, 1).level == LOG_LEVEL_ERROR; }));
}

TEST_F(LogConfig, ListLogFilesListsRegularFilesAndCutsToTheBuffer) {
    logtest::TempDir dir;
    std::string folder = dir.sub("logs/");
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "sub").c_str(), 0755);
    logtest::touch(folder + "a.log");
    logtest::touch(folder + "b.txt");
    mgr.setLoggerPath(0, folder.c_str());
    ASSERT_TRUE(applied([&] { return settingsOf(mgr, 0).path == folder; }));

    char buf[512];
    ASSERT_TRUE(mgr.listLogFiles(0, buf, sizeof(buf)));
    std::string list = buf;
    // The stored path already ends in "/" and the listing puts another one before the name, so
    // entries contain "//". Each entry ends with a comma, the last one too.
    std::string a = folder + "/a.log,", b = folder + "/b.txt,";
    // The order of directory entries is not defined, so the test compares the total length and
    // looks for each entry. The exact length also proves that the folder "sub" is not listed.
    EXPECT_EQ(list.size(), a.size() + b.size()) << list;
    EXPECT_NE(list.find(a), std::string::npos) << list;
    EXPECT_NE(list.find(b), std::string::npos) << list;

    char small[8];
    // Filled with a character other than zero so that the terminator must come from the call
    // itself.
    std::memset(small, 'z', sizeof(small));
    ASSERT_TRUE(mgr.listLogFiles(0, small, sizeof(small)));
    // Eight bytes hold seven characters and the terminator. The list is cut in the middle of an
    // entry and the call still returns true, so the result does not tell a caller that something
    // is missing.
    EXPECT_EQ(std::string(small), list.substr(0, 7));

    mgr.setLoggerPath(0, dir.sub("missing").c_str());
    ASSERT_TRUE(applied([&] { return settingsOf(mgr, 0).path == dir.sub("missing/"); }));
    std::strcpy(buf, "kept");
    // When the folder cannot be read, the call returns false and leaves the caller's buffer as it
    // was, instead of giving an empty list.
    EXPECT_FALSE(mgr.listLogFiles(0, buf, sizeof(buf)));
    EXPECT_STREQ(buf, "kept");
}

}  // namespace
