// The program's logger set-up, the level words, and the call-site macros.
#include <gtest/gtest.h>

#include <string>

#include "common/log/program_logger.h"
#include "log_test_util.h"

using namespace varnel::xlog;
using logtest::settingsOf;
using logtest::waitFor;

namespace {

// Only the six exact lower-case words have a meaning. Null, empty, padded, longer or differently
// cased text yields 2, the same number as "info". "none" is the one word on which the scales
// differ: 7 for the program, 5 for the four library parsers.
TEST(LogLevelWords, ExactCaseSensitiveMatch) {
    const struct {
        const char* text;
        int program;
        int library;
    } cases[] = {
        {"trace", 0, 0}, {"debug", 1, 1},   {"info", 2, 2},  {"warn", 3, 3},  {"error", 4, 4},  {"none", 7, 5},
        {nullptr, 2, 2}, {"", 2, 2},        {"Info", 2, 2},  {"DEBUG", 2, 2}, {"None", 2, 2},   {" none", 2, 2},
        {"all", 2, 2},   {"warning", 2, 2}, {"alarm", 2, 2}, {"fatal", 2, 2}, {"errors", 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(parse_log_level(c.text), c.program);
        EXPECT_EQ(parse_orv_log_level(c.text), c.library);
        EXPECT_EQ(parse_iot_log_level(c.text), c.library);
        EXPECT_EQ(parse_update_log_level(c.text), c.library);
        EXPECT_EQ(parse_ripl_log_level(c.text), c.library);
    }
}

class ProgramLogger : public ::testing::Test {
protected:
    void SetUp() override { logtest::useUtc(); }
    // Also runs after tests that stopped the manager themselves or never started it, so stopAtExit
    // has to accept a manager without a writer.
    void TearDown() override { mgr.stopAtExit(); }
    // Declared before mgr and therefore destroyed after it, so the folder object outlives the
    // manager that writes into it.
    logtest::TempDir dir;
    LoggerManager mgr;
};

TEST_F(ProgramLogger, InitCreatesTheFolderAndStartsTheWriter) {
    std::string folder = dir.sub("data/log/");
    // A null name and zero limits ask for init_logger's own values: size value 0xa00000 and 10
    // kept files. That 10 is not the 30 a manager holds when nothing was set up.
    init_logger(&mgr, folder.c_str(), nullptr, 0, 0);
    EXPECT_TRUE(LoggerManager::isDirectory(folder));
    EXPECT_TRUE(mgr.shouldLog(0, LOG_LEVEL_INFO));
    EXPECT_FALSE(mgr.shouldLog(0, LOG_LEVEL_DEBUG));
    // The other settings are read once, without waiting, so they must all have taken effect by the
    // time outfile shows.
    ASSERT_TRUE(waitFor([&] { return settingsOf(mgr, 0).outfile; }));
    LoggerSettings s = settingsOf(mgr, 0);
    EXPECT_EQ(s.path, folder);
    EXPECT_EQ(s.name, mgr.processName());  // no name keeps the process name
    EXPECT_EQ(s.size_value, 0xa00000u);
    EXPECT_EQ(s.kept_files, 10u);
    EXPECT_EQ(s.level, LOG_LEVEL_INFO);
    EXPECT_EQ(s.file_level, LOG_LEVEL_INFO);
    EXPECT_TRUE(s.display);
    EXPECT_TRUE(s.fileline);
    EXPECT_EQ(s.limitsize, 100u);  // the size value does not change the roll size
    ASSERT_TRUE(mgr.stop());
    std::vector<std::string> files = logtest::listFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    // rfind with position 0 matches only at the start, which makes this a prefix test.
    EXPECT_EQ(files[0].rfind(mgr.processName() + "_", 0), 0u);
    EXPECT_NE(logtest::readFile(folder + files[0]).find("xlog thread started!"), std::string::npos);
}

TEST_F(ProgramLogger, InitKeepsGivenNameAndLimits) {
    // The folder is given without a closing slash; the stored path is expected to have one.
    init_logger(&mgr, dir.sub("log").c_str(), "orvdesk", 0xa00000, 20);
    ASSERT_TRUE(waitFor([&] { return settingsOf(mgr, 0).name == "orvdesk"; }));
    EXPECT_EQ(settingsOf(mgr, 0).path, dir.sub("log/"));
    EXPECT_EQ(settingsOf(mgr, 0).kept_files, 20u);
}

TEST_F(ProgramLogger, NullFolderLeavesEverythingStopped) {
    // Without a folder the call has no effect at all: kept_files stays 30 instead of becoming 1,
    // and stop() returns false because no writer runs.
    init_logger(&mgr, nullptr, "orvdesk", 1, 1);
    EXPECT_FALSE(mgr.shouldLog(0, LOG_LEVEL_FATAL));
    EXPECT_FALSE(mgr.stop());
    LoggerSettings s = settingsOf(mgr, 0);
    EXPECT_EQ(s.kept_files, 30u);
    EXPECT_FALSE(s.outfile);
}

TEST_F(ProgramLogger, LevelSetsBothThresholdsAndIgnoresOutOfRange) {
    init_logger(&mgr, dir.sub("log/").c_str(), nullptr, 0, 0);
    set_logger_level(&mgr, static_cast<unsigned>(parse_log_level("debug")));
    EXPECT_TRUE(mgr.shouldLog(0, LOG_LEVEL_DEBUG));  // lowering: at once
    // Valid thresholds end at 7 (none), so 8 is the first bad value. -1 becomes the largest
    // unsigned number and checks the far end.
    for (unsigned bad : {8u, static_cast<unsigned>(-1)}) {
        set_logger_level(&mgr, bad);
        // The line serves as a marker: when nothing is pending any more, the writer has caught up,
        // and a wrongly accepted level would show in the settings.
        mgr.pushLog(0, LOG_LEVEL_DEBUG, "sync", nullptr, 0);
        ASSERT_TRUE(waitFor([&] { return mgr.getPendingCount() == 0; }));
        EXPECT_EQ(settingsOf(mgr, 0).level, LOG_LEVEL_DEBUG);
        EXPECT_EQ(settingsOf(mgr, 0).file_level, LOG_LEVEL_DEBUG);
    }
    set_logger_level(&mgr, static_cast<unsigned>(parse_log_level("none")));
    ASSERT_TRUE(waitFor([&] { return settingsOf(mgr, 0).file_level == LOG_LEVEL_NONE; }));
    for (int level = LOG_LEVEL_TRACE; level <= LOG_LEVEL_FATAL; ++level) EXPECT_FALSE(mgr.shouldLog(0, level)) << level;
}

TEST_F(ProgramLogger, BadConfigurationNeverStopsLogging) {
    init_logger(&mgr, dir.sub("log/").c_str(), "bad", 0, 0);
    // Holds unclosed and empty section heads, lines without key or '=', and a number too large for
    // 64 bits.
    std::string junk = "[\n[]\n=\n==x\n[cam\nlevel\nlimitsize=99999999999999999999\n";
    // Starts at 1 because a zero byte would end the C string and hide the text appended after it.
    for (int c = 1; c < 256; ++c) junk.push_back(static_cast<char>(c));
    junk += "\n[cam]]]\nname=cam\n";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mgr.configFromText(junk.c_str()));
    EXPECT_FALSE(mgr.Config(dir.sub("missing.conf").c_str()));
    EXPECT_FALSE(mgr.updateConfig());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(mgr.pushLog(0, LOG_LEVEL_ERROR, "still logging", nullptr, 0));
    ASSERT_TRUE(mgr.stop());
    std::vector<std::string> files = logtest::listFiles(dir.sub("log/"));
    // All files are joined, so the check does not depend on which one received the line.
    std::string all;
    for (const auto& f : files) all += logtest::readFile(dir.sub("log/") + f);
    EXPECT_NE(all.find("still logging"), std::string::npos);
}

int g_formatted = 0;
// The side effect shows whether a macro evaluated its arguments: a skipped call site must leave
// the counter alone.
int formatted() { return ++g_formatted; }

// Runs on the module's own instance, as the program does.
TEST(MainLogger, CallSitesFormatOnlyTakenLines) {
    logtest::useUtc();
    logtest::TempDir dir;
    LOG_ERROR("[test]%s before set-up %d", __func__, formatted());
    EXPECT_EQ(g_formatted, 0);

    init_main_logger(dir.sub("log/").c_str(), "prog", 0, 20);
    ILogManager* mgr = moduleInstance();
    EXPECT_EQ(mgr, ILogManager::getInstance());
    set_main_log_level(static_cast<unsigned>(parse_log_level("warn")));
    // Raising waits for the writer, which has then taken the name as well.
    ASSERT_TRUE(waitFor([&] { return !mgr->shouldLog(0, LOG_LEVEL_INFO); }));
    LOG_INFO("[test]%s filtered %d", __func__, formatted());
    EXPECT_EQ(g_formatted, 0);
    // The LOG_WARN call must stay on the very next line, because its number is compared with the
    // one in the log text.
    const int line = __LINE__ + 1;
    LOG_WARN("[test]%s taken %d", __func__, formatted());
    EXPECT_EQ(g_formatted, 1);
    ASSERT_TRUE(mgr->stop());

    std::vector<std::string> files = logtest::listFiles(dir.sub("log/"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("prog_", 0), 0u);
    std::string text = logtest::readFile(dir.sub("log/") + files[0]);
    EXPECT_NE(text.find("[prog]["), std::string::npos);
    // TestBody is what __func__ gives inside a gtest case. LOG_WARN is followed by two spaces,
    // which pads it to the width of LOG_ERROR.
    EXPECT_NE(text.find(" LOG_WARN  [test]TestBody taken 1 (test_log_program.cpp):" + std::to_string(line) + " \r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("filtered"), std::string::npos);
}

}  // namespace
