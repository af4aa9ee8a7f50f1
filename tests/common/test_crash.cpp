/*
 * Checks how dump paths are formed, what a crashing process leaves on disk, and how waiting dumps
 * are listed and trimmed. Crashes happen in child processes, so the parent outlives the signal and
 * judges the result by the exit status and by the files under a temp folder both can see. Nothing
 * a child changes in memory reaches the parent, so a check made inside a child has to be reported
 * through its exit code. In each crashing child the handler is installed before the fault is
 * raised.
 */
#include "common/crash/crash_dump.h"
#include "common/crash/crash_dump_queue.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Exported (the test links with -rdynamic), so the backtrace names it.
volatile int g_after_fault = 0;
// SIGSEGV comes from a real null write and the other signals from raise(). The attribute
// no_sanitize keeps the undefined-behaviour sanitizer from catching that write first, while
// noinline and C linkage give the backtrace a separate frame with an unmangled name to search for.
extern "C" __attribute__((noinline, no_sanitize("undefined"))) void crash_test_fault_here(int sig) {
    if (sig == SIGSEGV) {
        // The pointee is volatile so that the compiler keeps a store whose result nobody reads.
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else {
        raise(sig);
    }
    g_after_fault = 1;  // keeps this frame: no tail call into raise()
}

namespace {

// Each test gets its own folder; the handler itself is installed only in the
// child processes that the tests start.
class CrashDump : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orv_crash_XXXXXX";
        // A fatal failure in SetUp() keeps gtest from running the test body, so no test works with
        // an empty root.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }

    // Looks at one level only and in directory order, so callers may rely on positions only when
    // there is at most one dump. A missing folder counts as no dumps instead of throwing, which
    // the tests that expect none need.
    std::vector<fs::path> dumps_in(const fs::path& folder) const {
        std::vector<fs::path> out;
        if (fs::exists(folder))
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().extension() == ".dmp") out.push_back(e.path());
        return out;
    }
    static std::string read_all(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path root;
};

TEST(CrashDumpPath, NameFollowsPrefixAndLocalTimeWithinTheLengthLimits) {
    // The fields hold calendar values as written, so month 3 appears as "03", unlike the
    // zero-based month of struct tm.
    const crash_time t{2024, 3, 5, 7, 8, 9};
    char out[1024];
    struct row {
        std::string folder;
        const char* prefix;
        std::string expected;
    };
    // An empty and a null prefix give the same name, without a leading underscore.
    const std::vector<row> rows = {
        {"/data/crash", "crash", "/data/crash/crash_2024_03_05_07_08_09_0.dmp"},
        {"/data/crash", "", "/data/crash/2024_03_05_07_08_09_0.dmp"},
        {"/data/crash", nullptr, "/data/crash/2024_03_05_07_08_09_0.dmp"},
        {"/d", "crash", "/d/crash_2024_03_05_07_08_09_0.dmp"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const size_t n = format_dump_path(out, sizeof(out), rows[i].folder.c_str(), rows[i].prefix, t);
        EXPECT_EQ(std::string(out), rows[i].expected);
        EXPECT_EQ(n, rows[i].expected.size());
    }

    // The whole path stays within what the folder walk lists (255
    // characters); the name within 259.
    const std::string base_name = "2024_03_05_07_08_09_0.dmp";  // 25 characters
    // 254 - 25 - 2 gives 227 letters; with the leading slash, the separator and the name the path
    // has 254 characters. One more letter reaches 255 and is accepted; two reach 256, which
    // returns 0 and leaves an empty string.
    const std::string folder = "/" + std::string(254 - base_name.size() - 2, 'f');
    EXPECT_EQ(format_dump_path(out, sizeof(out), folder.c_str(), "", t), 254u);
    EXPECT_EQ(format_dump_path(out, sizeof(out), (folder + "g").c_str(), "", t), 255u);
    EXPECT_EQ(format_dump_path(out, sizeof(out), (folder + "gg").c_str(), "", t), 0u);
    EXPECT_STREQ(out, "");
    // 233 letters, an underscore and the 25 characters make a name of exactly 259; the next prefix
    // has one letter more and makes 260.
    const std::string prefix(259 - base_name.size() - 1, 'p');
    EXPECT_EQ(format_dump_path(out, sizeof(out), "", prefix.c_str(), t), 0u);  // name fits, path not
    const std::string too_long_prefix(259 - base_name.size(), 'p');
    EXPECT_EQ(format_dump_path(out, sizeof(out), "", too_long_prefix.c_str(), t), 0u);
    EXPECT_EQ(format_dump_path(out, 10, "/d", "crash", t), 0u);  // caller's buffer too small
}

// The name serves twice: as the suffix of the test's name and as the text expected in the dump's
// signal line, such as "(SIGSEGV)" after the number.
struct crash_row {
    int sig;
    const char* name;
};
// The case's name, not gtest's dump of the row's bytes (which holds a
// pointer and so changed from build to build).
void PrintTo(const crash_row& row, std::ostream* os) { *os << row.name; }

// CrashDump already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CrashDumpSignals : public CrashDump, public ::testing::WithParamInterface<crash_row> {};

TEST_P(CrashDumpSignals, ChildWritesTheDumpWithBacktraceAndEndsWithTheSignal) {
    const crash_row row = GetParam();
    // None of these three levels exists yet, so a dump can appear only if the code under test
    // creates the whole chain.
    const fs::path folder = root / "nested" / "levels" / "crash";
    // The name's time has whole seconds, so it is checked against a range taken around the child's
    // run, not against one exact value.
    const time_t before = time(nullptr);
    // The child must die of the signal itself, so a handler that wrote its dump and then exited
    // normally would fail here. The _exit(0) is reached only if the fault did not end the process,
    // and that fails too.
    EXPECT_EXIT(
        {
            install_crash_handler(folder.c_str(), "crash", &crash_leave_notice);
            crash_test_fault_here(row.sig);
            _exit(0);
        },
        ::testing::KilledBySignal(row.sig), "");
    const time_t after = time(nullptr);

    const auto dumps = dumps_in(folder);
    ASSERT_EQ(dumps.size(), 1u);
    std::smatch m;
    const std::string name = dumps[0].filename().string();
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(crash_(\d{4})_(\d\d)_(\d\d)_(\d\d)_(\d\d)_(\d\d)_0\.dmp)")))
        << name;
    struct tm when = {};
    when.tm_year = std::stoi(m[1]) - 1900;
    when.tm_mon = std::stoi(m[2]) - 1;
    when.tm_mday = std::stoi(m[3]);
    when.tm_hour = std::stoi(m[4]);
    when.tm_min = std::stoi(m[5]);
    when.tm_sec = std::stoi(m[6]);
    // -1 lets mktime() work out whether daylight saving applies to this local time; a fixed 0
    // could put the result an hour off in summer.
    when.tm_isdst = -1;
    const time_t stamped = mktime(&when);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);

    const std::string text = read_all(dumps[0]);
    EXPECT_NE(text.find("signal: " + std::to_string(row.sig) + " (" + row.name + ")"), std::string::npos) << text;
    const size_t bt = text.find("\nbacktrace:\n");
    const size_t maps = text.find("\nmaps:\n");
    ASSERT_NE(bt, std::string::npos);
    ASSERT_NE(maps, std::string::npos);
    // Only the part between the two headings is searched, so the function's name cannot be matched
    // by text elsewhere in the dump.
    const std::string backtrace = text.substr(bt, maps - bt);
    EXPECT_NE(backtrace.find("crash_test_fault_here"), std::string::npos) << backtrace;
    // The kernel labels the main thread's stack this way in a process's memory map, so finding it
    // shows that the section has real content and not just its heading.
    EXPECT_NE(text.find("[stack]", maps), std::string::npos);

    // The callback left a notice for the next start, naming the dump.
    EXPECT_EXIT(
        {
            install_crash_handler(folder.c_str(), "crash", nullptr);
            std::string path;
            const bool first = take_crash_notice(&path);
            const bool second = take_crash_notice(&path);
            _exit(first && !second && path == dumps[0].string() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Taking the notice consumes it: the child got true and then false, and the parent sees no
    // file left.
    EXPECT_FALSE(fs::exists(folder / "last_crash"));
}

// The last argument names each instance after its signal, so a failure reads ".../SIGBUS" instead
// of ".../2". gtest needs these names to be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Signals, CrashDumpSignals,
                         ::testing::Values(crash_row{SIGSEGV, "SIGSEGV"}, crash_row{SIGABRT, "SIGABRT"},
                                           crash_row{SIGBUS, "SIGBUS"}, crash_row{SIGILL, "SIGILL"},
                                           crash_row{SIGFPE, "SIGFPE"}),
                         [](const ::testing::TestParamInfo<crash_row>& info) { return std::string(info.param.name); });

int g_callback_runs = 0;
void count_callback() { ++g_callback_runs; }

// The second install must return null, otherwise the child leaves with status 3, which is not a
// death by signal. The dump then shows which settings held: first folder, prefix "one".
TEST_F(CrashDump, SecondInstallChangesNothing) {
    const fs::path first = root / "first";
    const fs::path second = root / "second";
    EXPECT_EXIT(
        {
            install_crash_handler(first.c_str(), "one", &crash_leave_notice);
            if (install_crash_handler(second.c_str(), "two", &count_callback) != nullptr) _exit(3);
            raise(SIGSEGV);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    const auto dumps = dumps_in(first);
    ASSERT_EQ(dumps.size(), 1u);
    // rfind() with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(dumps[0].filename().string().rfind("one_", 0), 0u);
    // count_callback writes no file, so this notice can only come from the callback given to the
    // first install.
    EXPECT_TRUE(fs::exists(first / "last_crash"));
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(CrashDump, WithoutFolderTheDumpGoesBesideTheExecutable) {
    const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
    // The pid is read in the parent before the child starts, so both use the same prefix, and test
    // processes running side by side do not count each other's dumps.
    const std::string prefix = "exe_dir_probe_" + std::to_string(getpid());
    EXPECT_EXIT(
        {
            install_crash_handler(nullptr, prefix.c_str(), nullptr);
            raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    int found = 0;
    for (const auto& e : fs::directory_iterator(exe_dir))
        if (e.path().filename().string().rfind(prefix + "_", 0) == 0) {
            ++found;
            // The executable's folder lies outside root, so TearDown() would not remove this dump.
            fs::remove(e.path());
        }
    EXPECT_EQ(found, 1);
}

// A traced process hands its crash to the debugger: no dump, no callback, and
// the signal still ends it.
TEST_F(CrashDump, DebuggerAttachedPassesTheCrashOn) {
    const fs::path folder = root / "crash";
    // A plain fork() instead of EXPECT_EXIT, because the parent has to act as the tracer and
    // answer each stop of the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Status 77 tells the parent that tracing was refused, which skips the test instead of
        // failing it.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
        // Stops the child once, so that the parent is already in its wait loop as tracer before
        // the handler is installed and the fault happens.
        raise(SIGSTOP);
        install_crash_handler(folder.c_str(), "crash", &crash_leave_notice);
        crash_test_fault_here(SIGSEGV);
        _exit(0);
    }
    int status = 0;
    for (;;) {
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (!WIFSTOPPED(status)) break;
        const int sig = WSTOPSIG(status);
        // A traced child stops at each signal until the tracer decides. The SIGSTOP is swallowed
        // by passing 0, while the others are handed on with their number. Swallowing the SIGSEGV
        // would only run the faulting store again, and the loop would not end.
        ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(sig == SIGSTOP ? 0 : sig)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_TRUE(dumps_in(folder).empty());
    EXPECT_FALSE(fs::exists(folder / "last_crash"));
}

// Dumps waiting for upload: listed oldest first (links, folders and other
// files left out), and cut to a number of dumps and of bytes by removing the
// oldest first.
TEST_F(CrashDump, WaitingDumpsAreCutOldestFirstToTheirCountAndBytes) {
    const fs::path folder = root / "crash";
    struct File {
        const char* name;
        size_t size;
        int age;  // seconds before now
    };
    // Ordered by age, oldest first, so that the index also gives the expected position in the
    // listing. The sizes add up to 1000 bytes, and the file in "sub" shows that subfolders are
    // searched.
    const std::vector<File> files = {
        {"crash_a.dmp", 400, 50}, {"sub/crash_b.dmp", 300, 40}, {"crash_c.dmp", 200, 30},
        {"crash_d.dmp", 100, 20}, {"crash_e.dmp", 0, 10},
    };
    struct Case {
        const char* what;
        size_t max_count;
        uint64_t max_bytes;
        std::vector<std::string> removed;
    };
    // With 599 bytes allowed, removing crash_a leaves 600, still one too many, so crash_b goes as
    // well and 300 remain. With 600 allowed, crash_a is enough. With 50 allowed, even crash_d's
    // 100 bytes are too much and only the empty crash_e stays.
    for (const Case& c : std::vector<Case>{
             {"within both bounds", 5, 1000, {}},
             {"one dump too many", 4, 1000, {"crash_a.dmp"}},
             {"bytes over by one", 5, 599, {"crash_a.dmp", "crash_b.dmp"}},
             {"bytes exactly at the bound", 5, 600, {"crash_a.dmp"}},
             {"count and bytes", 2, 10000, {"crash_a.dmp", "crash_b.dmp", "crash_c.dmp"}},
             {"only the newest fits", 5, 50, {"crash_a.dmp", "crash_b.dmp", "crash_c.dmp", "crash_d.dmp"}},
             {"nothing kept", 0, 10000, {"crash_a.dmp", "crash_b.dmp", "crash_c.dmp", "crash_d.dmp", "crash_e.dmp"}},
         }) {
        SCOPED_TRACE(c.what);
        // Trimming deletes files, so each case starts from a freshly built folder.
        fs::remove_all(folder);
        fs::create_directories(folder / "sub");
        const auto now = fs::file_time_type::clock::now();
        for (const File& f : files) {
            std::ofstream(folder / f.name, std::ios::binary) << std::string(f.size, 'x');
            // Set after the temporary stream above has closed; its final write would otherwise
            // renew the time. Without explicit ages, files made this quickly could tie and have no
            // clear oldest.
            fs::last_write_time(folder / f.name, now - std::chrono::seconds(f.age));
        }
        // Three decoys follow: a file with another extension, a folder with ".dmp" inside its
        // name, and a link that would count crash_a twice.
        std::ofstream(folder / "last_crash") << "not a dump";
        fs::create_directory(folder / "old.dmp.d");
        fs::create_symlink(folder / "crash_a.dmp", folder / "link.dmp");

        std::vector<crash_dump_entry> dumps = list_crash_dumps(folder.string());
        ASSERT_EQ(files.size(), dumps.size());
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ((folder / files[i].name).string(), dumps[i].path);
            EXPECT_EQ(files[i].size, dumps[i].size);
        }
        std::vector<crash_dump_entry> failed;
        // Deletes the files and also takes their entries out of dumps, so afterwards the vector
        // holds just the survivors. The return value lists the removed ones, oldest first.
        const std::vector<crash_dump_entry> dropped = trim_crash_dumps(dumps, c.max_count, c.max_bytes, &failed);
        EXPECT_TRUE(failed.empty());
        std::vector<std::string> names;
        for (const crash_dump_entry& e : dropped) names.push_back(fs::path(e.path).filename().string());
        EXPECT_EQ(c.removed, names);
        EXPECT_EQ(files.size() - c.removed.size(), dumps.size());
        for (const File& f : files) {
            const bool gone =
                std::find(c.removed.begin(), c.removed.end(), fs::path(f.name).filename().string()) != c.removed.end();
            EXPECT_EQ(!gone, fs::exists(folder / f.name)) << f.name;
        }
        EXPECT_TRUE(fs::exists(folder / "last_crash"));
        // is_symlink() looks at the link itself. exists() would follow it and report false once
        // crash_a is gone.
        EXPECT_TRUE(fs::is_symlink(folder / "link.dmp"));
    }
    EXPECT_TRUE(list_crash_dumps((root / "missing").string()).empty());
}

// Whatever the handler writes, the next start finds again: with the
// program's "/crash" folder under data folders of every length around the
// walk's limit, every dump on the disk is listed for upload, and a dump is
// written as long as its path fits that limit.
TEST_F(CrashDump, EveryDumpWrittenIsListedForUpload) {
    // Used only for its length of 31 characters; the dumps written below carry the real time in
    // the same layout.
    const std::string name = "crash_2024_03_05_07_08_09_0.dmp";  // the program's prefix
    for (size_t data_length = 214; data_length <= 222; ++data_length) {
        SCOPED_TRACE("data folder of " + std::to_string(data_length) + " bytes");
        // Nested, so that no single folder name passes the system's limit.
        std::string data = root.string();
        ASSERT_LT(data.size() + 2, data_length);
        while (data.size() < data_length) {
            // One byte is kept for the slash. From a 21-byte root, a target of 214 is reached with
            // parts of 100 and 91 letters: 21 + 101 + 92.
            const size_t part = std::min<size_t>(100, data_length - data.size() - 1);
            data += "/" + std::string(part, 'd');
        }
        ASSERT_EQ(data_length, data.size());
        const std::string folder = data + "/crash";
        // The child must die of the signal at each length, also where the path is too long for a
        // dump to be written.
        EXPECT_EXIT(
            {
                install_crash_handler(folder.c_str(), "crash", &crash_leave_notice);
                crash_test_fault_here(SIGSEGV);
                _exit(0);
            },
            ::testing::KilledBySignal(SIGSEGV), "");
        const auto on_disk = dumps_in(folder);
        const std::vector<crash_dump_entry> listed = list_crash_dumps(folder);
        ASSERT_EQ(on_disk.size(), listed.size());
        for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(on_disk[i].string(), listed[i].path);
        // "/crash", a slash and the name add 38 bytes, so data folders of 214 to 217 bytes fit
        // (217 + 38 = 255) and those of 218 to 222 do not.
        const bool fits = folder.size() + 1 + name.size() <= 255;
        EXPECT_EQ(fits ? 1u : 0u, on_disk.size());
        // The first nested folder has 100 letters at each of these lengths, so removing it clears
        // the whole tree of this round.
        fs::remove_all(root / std::string(100, 'd'));
    }
}

}  // namespace
