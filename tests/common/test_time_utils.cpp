// Time, version and system helpers.
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/utils/file_utils.h"
#include "common/utils/system_utils.h"
#include "common/utils/text_utils.h"
#include "common/utils/time_utils.h"
#include "common/utils/version_utils.h"
#include "orv_version.h"
#include "utils_test_util.h"

using utils_test::get_file;
using utils_test::put_file;
using utils_test::shell;
using utils_test::temp_dir;
using utils_test::trim_newline;

namespace {

// Sets TZ for the scope of a test.
class scoped_tz {
public:
    explicit scoped_tz(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~scoped_tz() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

struct timespec g_fake_now;
int fake_clock(struct timespec* ts) {
    *ts = g_fake_now;
    return 0;
}

int64_t system_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits (bounded) until a file has content.
std::string wait_for_file(const std::string& path) {
    for (int i = 0; i < 250; ++i) {
        std::string s = get_file(path);
        if (!s.empty() && s.back() == '\n') return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return get_file(path);
}

}  // namespace

TEST(Clock, NowMsIsUtcInAnyZone) {
    for (const char* tz : {"UTC", "Europe/Berlin", "America/St_Johns", "Asia/Kathmandu"}) {
        scoped_tz zone(tz);
        const int64_t before = system_ms();
        const int64_t now = now_ms();
        const int64_t after = system_ms();
        EXPECT_LE(before, now) << tz;
        EXPECT_LE(now, after) << tz;
        struct timeval tv;
        EXPECT_EQ(now_timeval(&tv), 0);
        EXPECT_NEAR(double(tv.tv_sec) * 1000 + tv.tv_usec / 1000, double(system_ms()), 1000.0);
        EXPECT_EQ(tv.tv_usec % 1000, 0);
    }
}

// The autumn change in Berlin repeats 02:00-03:00 local time. Both passes
// through 02:30 are different instants, and the stamps must keep them apart
// (a round trip through local calendar time puts one of them 3600 s off).
TEST(Clock, RepeatedAutumnHourAndTextForm) {
    scoped_tz zone("Europe/Berlin");
    struct {
        time_t sec;
        long ms;
        const char* text;
    } cases[] = {
        {1698539400, 123, "2023-10-29 02:30:00.123"},  // 00:30 UTC, still summer time
        {1698543000, 456, "2023-10-29 02:30:00.456"},  // 01:30 UTC, winter time
        {1688212800, 7, "2023-07-01 14:00:00.007"},
        {0, 0, "1970-01-01 01:00:00.000"},
    };
    time_seam::set_realtime_source(fake_clock);
    for (const auto& c : cases) {
        g_fake_now.tv_sec = c.sec;
        g_fake_now.tv_nsec = c.ms * 1000000 + 999;  // sub-millisecond part is dropped
        EXPECT_EQ(now_ms(), int64_t(c.sec) * 1000 + c.ms);
        EXPECT_EQ(now_text(), c.text);
        // The date tool agrees on the local wall-clock text.
        EXPECT_EQ(trim_newline(shell("TZ=Europe/Berlin date -d @" + std::to_string(c.sec) + " '+%F %T'")),
                  std::string(c.text).substr(0, 19));
        struct timeval tv;
        now_timeval(&tv);
        EXPECT_EQ(tv.tv_sec, c.sec);
        EXPECT_EQ(tv.tv_usec, c.ms * 1000);
    }
    time_seam::set_realtime_source(nullptr);
    EXPECT_NEAR(double(now_ms()), double(system_ms()), 1000.0);
}

// Intervals are measured on the monotonic clock: a wall clock set back (here
// through the seam, to 1970) does not move them.
TEST(Clock, SteadyMsFollowsTheMonotonicClockOnly) {
    const auto mono_ms = [] {
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    time_seam::set_realtime_source(fake_clock);
    g_fake_now.tv_sec = 0;
    g_fake_now.tv_nsec = 0;
    const int64_t before = mono_ms();
    const int64_t first = steady_ms();
    const int64_t second = steady_ms();
    const int64_t after = mono_ms();
    time_seam::set_realtime_source(nullptr);
    EXPECT_LE(before, first);
    EXPECT_LE(first, second);
    EXPECT_LE(second, after);
}

TEST(Versions, CompareAndFormat) {
    struct {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"1.2.10", "1.2.9", 1},
        {"1.2", "1.2.0.0", 0},
        {nullptr, "1.0", 1},
        {"1.0", nullptr, -1},
        {nullptr, nullptr, 0},
        {"2", "10", -1},
        {"1.2.3.4", "1.2.3.5", -1},
        {"1.x.3", "1.0.0", 0},
        {"", "0.0.0.0", 0},
        {"3.1.7", "3.1.6.99", 1},
        {"2147483647", "-2147483647", 1},  // no overflow on extreme parts
    };
    for (const auto& c : cases) {
        const int r = compare_version(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
    }
    EXPECT_EQ(compare_version("1.2.10", "1.2.7"), 3);
    EXPECT_EQ(format_version(3, 1, 7, 0), "3.1.7");
    EXPECT_EQ(format_version(3, 1, 7, 2), "3.1.7.2");
}

TEST(Versions, FilesAndModules) {
    const std::string expected =
        format_version(ORV_VERSION_MAJOR, ORV_VERSION_MINOR, ORV_VERSION_BUILD, ORV_VERSION_REVISION);
    temp_dir dir;
    put_file(dir / "plain.txt", "no version here");
    put_file(dir / "empty", "");

    EXPECT_EQ(get_file_version(nullptr), "A");
    EXPECT_EQ(get_file_version(dir.path().c_str()), "A");
    EXPECT_EQ(get_file_version((dir / "missing").c_str()), "A");
    EXPECT_EQ(get_file_version((dir / "plain.txt").c_str()), "B");
    EXPECT_EQ(get_file_version((dir / "empty").c_str()), "B");
    EXPECT_EQ(get_file_version("/bin/sh"), "B");  // an ELF file without our record
    EXPECT_EQ(get_file_version(get_module_path().c_str()), expected);
    EXPECT_EQ(get_app_version(), expected);
    EXPECT_EQ(get_app_version(), expected);

    unsigned a = 99, b = 99, c = 99, d = 99;
    EXPECT_EQ(get_file_version_numbers(nullptr, &a, &b, &c, &d), -1);
    EXPECT_EQ(get_file_version_numbers((dir / "plain.txt").c_str(), &a, &b, &c, &d), -2);
    EXPECT_EQ(a, 99u);  // written only on success
    EXPECT_EQ(get_file_version_numbers(get_module_path().c_str(), &a, nullptr, &c, nullptr), 0);
    EXPECT_EQ(a, unsigned(ORV_VERSION_MAJOR));
    EXPECT_EQ(c, unsigned(ORV_VERSION_BUILD));

    const module_handle self = get_this_module_handle(false);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(get_module_version(self), expected);
    EXPECT_EQ(get_this_module_handle(true), self);
    EXPECT_EQ(get_module_version_by_name(get_module_name().c_str()), expected);
    EXPECT_EQ(get_module_version_numbers_by_name("libnot-loaded.so", &a, &b, &c, &d), -7);
    EXPECT_EQ(get_module_version_by_name("libnot-loaded.so"), "");
    EXPECT_EQ(get_module_version_numbers_by_name("libc.so.6", &a, &b, &c, &d), -2);  // loaded, no record
    EXPECT_EQ(get_module_version_numbers(nullptr, &a, &b, &c, &d), -8);
    int on_stack = 0;
    EXPECT_EQ(get_module_version_numbers(&on_stack, &a, &b, &c, &d), -8);
}

TEST(System, NamesAndPlatform) {
    EXPECT_EQ(get_platform_name(), "win");
    struct {
        const char *sig, *name;
    } cases[] = {
        {"int __cdecl ns::cls::fn(int a, char* b)", "ns::cls::fn"},
        {"void __stdcall worker::run(void)", "worker::run"},
        {"plain", "plain"},
        {"f(int x)", "f"},
        {"std::string a::b() const", "a::b"},
    };
    for (const auto& c : cases) EXPECT_EQ(get_function_name(c.sig), c.name);
    EXPECT_EQ(get_function_name(nullptr), "");
}

// One guard across processes: a second process sees the first, and the lock
// goes when its holder exits.
TEST(System, SingleInstanceAcrossProcesses) {
    temp_dir runtime;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const std::string name = "orvdesk.test\\guard/" + std::to_string(::getpid());

    // Holder process: takes the guard, reports, and waits for a byte on the pipe.
    int report[2], release[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const char r = is_already_running(name.c_str()) ? '1' : '0';
        (void)!::write(report[1], &r, 1);
        char x;
        (void)!::read(release[0], &x, 1);
        ::_exit(0);
    }
    char r = 0;
    ASSERT_EQ(::read(report[0], &r, 1), 1);
    EXPECT_EQ(r, '0');                              // the first one runs alone
    EXPECT_TRUE(is_already_running(name.c_str()));  // this process is the second
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_FALSE(is_already_running(name.c_str()));  // freed with its holder
    EXPECT_TRUE(is_already_running(name.c_str()));   // and now held by us

    const pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0) ::_exit(is_already_running(name.c_str()) ? 1 : 0);
    ::waitpid(second, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);

    EXPECT_FALSE(is_already_running(nullptr));
    for (int fd : {report[0], report[1], release[0], release[1]}) ::close(fd);
    if (old)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

namespace {

// Sets or clears environment variables for one test and puts them back.
class scoped_env {
public:
    void set(const char* key, const char* value) {
        if (saved_.find(key) == saved_.end()) {
            const char* old = std::getenv(key);
            saved_[key] = old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
        }
        if (value)
            ::setenv(key, value, 1);
        else
            ::unsetenv(key);
    }
    ~scoped_env() {
        for (const auto& kv : saved_) {
            if (kv.second.first)
                ::setenv(kv.first.c_str(), kv.second.second.c_str(), 1);
            else
                ::unsetenv(kv.first.c_str());
        }
    }

private:
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

// What a second process sees: true when the guard is held.
bool held_for_another_process(const std::string& name) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(is_already_running(name.c_str()) ? 1 : 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

}  // namespace

// The lock file is never reached through a link and must be a regular file:
// a link at its place is not followed (a dangling one would otherwise create
// its target), and a FIFO there is not taken as the guard. Neither gives a
// guard that another process would see.
TEST(System, SingleInstanceLockRefusesLinksAndOtherFiles) {
    temp_dir runtime;
    temp_dir elsewhere;
    scoped_env env;
    env.set("XDG_RUNTIME_DIR", runtime.path().c_str());
    const std::string tag = std::to_string(::getpid());

    struct Case {
        const char* what;
        std::function<void(const std::string& lock)> make;
    };
    const std::string target = elsewhere / "target";
    put_file(elsewhere / "existing", "keep");
    const std::vector<Case> cases = {
        {"dangling link", [&](const std::string& lock) { ASSERT_EQ(::symlink(target.c_str(), lock.c_str()), 0); }},
        {"link to a file of ours",
         [&](const std::string& lock) { ASSERT_EQ(::symlink((elsewhere / "existing").c_str(), lock.c_str()), 0); }},
        {"fifo", [&](const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        {"folder", [&](const std::string& lock) { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "orvdesk.lock-test." + tag + "." + std::to_string(++n);
        const std::string lock = runtime / (name + ".lock");
        ASSERT_NO_FATAL_FAILURE(c.make(lock));
        EXPECT_FALSE(is_already_running(name.c_str()));
        EXPECT_FALSE(held_for_another_process(name)) << "nothing was locked";
        EXPECT_FALSE(file_exists(target.c_str())) << "a link was followed";
        EXPECT_EQ(get_file(elsewhere / "existing"), "keep");
    }
    // A plain run in the same folder still works.
    const std::string name = "orvdesk.lock-test." + tag + ".plain";
    EXPECT_FALSE(is_already_running(name.c_str()));
    EXPECT_TRUE(held_for_another_process(name));
}

// A lock file that another user owns is refused (needs root to make one).
TEST(System, SingleInstanceLockRefusesAFileOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    temp_dir runtime;
    scoped_env env;
    env.set("XDG_RUNTIME_DIR", runtime.path().c_str());
    const std::string name = "orvdesk.lock-test." + std::to_string(::getpid()) + ".foreign";
    const std::string lock = runtime / (name + ".lock");
    put_file(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(is_already_running(name.c_str()));
    EXPECT_FALSE(held_for_another_process(name));
}

// Without a runtime folder the lock goes into a private folder under the
// user's cache folder (created 0700, also when the cache folder is missing),
// never into the shared temp folder; a wider mode on it is narrowed.
TEST(System, SingleInstanceFallbackFolderIsPrivate) {
    temp_dir home;
    scoped_env env;
    env.set("XDG_RUNTIME_DIR", nullptr);
    const std::string name = "orvdesk.lock-test." + std::to_string(::getpid());
    struct stat st;

    env.set("XDG_CACHE_HOME", (home / "cache/deeper").c_str());
    EXPECT_FALSE(is_already_running(name.c_str()));
    ASSERT_EQ(::lstat((home / "cache/deeper/single-instance").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(file_exists((home / "cache/deeper/single-instance/" + name + ".lock").c_str()));
    EXPECT_TRUE(held_for_another_process(name));
    EXPECT_FALSE(file_exists(("/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock").c_str()));

    // No cache folder set: ~/.cache, with a folder of ours that was too open.
    env.set("XDG_CACHE_HOME", nullptr);
    env.set("HOME", home.path().c_str());
    ASSERT_TRUE(make_dirs((home / ".cache/single-instance/").c_str()));
    ASSERT_EQ(::chmod((home / ".cache/single-instance").c_str(), 0755), 0);
    const std::string second = name + ".home";
    EXPECT_FALSE(is_already_running(second.c_str()));
    ASSERT_EQ(::lstat((home / ".cache/single-instance").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(file_exists((home / ".cache/single-instance/" + second + ".lock").c_str()));
    EXPECT_TRUE(held_for_another_process(second));

    // A link in place of the private folder is not used.
    temp_dir other;
    env.set("HOME", other.path().c_str());
    ASSERT_TRUE(make_dirs((other / ".cache/").c_str()));
    ASSERT_TRUE(make_dirs((other / "shared/").c_str()));
    ASSERT_EQ(::symlink((other / "shared").c_str(), (other / ".cache/single-instance").c_str()), 0);
    const std::string third = name + ".linked";
    EXPECT_FALSE(is_already_running(third.c_str()));
    EXPECT_FALSE(held_for_another_process(third));
    EXPECT_FALSE(file_exists((other / "shared/" + third + ".lock").c_str()));
}

// Arguments reach the program whole, also with spaces, and so does a program
// path with spaces.
TEST(System, StartProcessKeepsArguments) {
    temp_dir dir;
    ASSERT_TRUE(make_dirs((dir / "folder with space/").c_str()));
    const std::string prog = dir / "folder with space/show args.sh";
    put_file(prog,
             "#!/bin/sh\nout=\"$1\"; shift\nprintf '%s|' \"$#\" \"$@\" > \"$out.part\"\necho >> \"$out.part\"\n"
             "mv \"$out.part\" \"$out\"\n");
    ASSERT_EQ(::chmod(prog.c_str(), 0755), 0);
    const std::string out = dir / "args.txt";
    const char* args[] = {out.c_str(), "a b", nullptr, "", "c \"d\""};
    ASSERT_TRUE(start_process(prog.c_str(), args, 5));
    EXPECT_EQ(wait_for_file(out), "3|a b||c \"d\"|\n");  // the null entry is left out

    EXPECT_FALSE(start_process((dir / "no such program").c_str(), args, 1));
    EXPECT_FALSE(start_process(nullptr, args, 1));
}

TEST(System, RunAndCapture) {
    std::string out = "stale";
    ASSERT_TRUE(run_and_capture("printf 'out\\n'; printf 'err\\n' >&2; printf '%s' 'a b'; exit 3", out));
    EXPECT_EQ(out, "out\nerr\na b");
    ASSERT_TRUE(run_and_capture("head -c 10000 /dev/zero | tr '\\0' x", out));
    EXPECT_EQ(out, std::string(10000, 'x'));
    // The child starts with default signal handling, not with what the
    // program set for itself.
    struct sigaction old_pipe;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    ASSERT_TRUE(run_and_capture("grep SigIgn /proc/self/status", out));
    ASSERT_EQ(out.rfind("SigIgn:\t", 0), 0u) << out;
    const unsigned long long ignored = std::strtoull(out.c_str() + 8, nullptr, 16);
    // Signals 1-31 (glibc keeps its own internal ones, 32 and 33, ignored).
    EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << out;
    ::sigaction(SIGPIPE, &old_pipe, nullptr);

    std::string untouched = "keep";
    EXPECT_FALSE(run_and_capture(nullptr, untouched));
    EXPECT_EQ(untouched, "keep");
}

TEST(System, MachineId) {
    EXPECT_EQ(make_machine_id("", ""), "ad921d60486366258809553a3db49a4a");  // md5("unknown")
    EXPECT_EQ(make_machine_id("", "cpu-1"), md5_hex("cpu-1"));
    EXPECT_EQ(make_machine_id("board", "cpu-1"), md5_hex("board"));

    std::string board = trim_newline(get_file("/etc/machine-id"));
    board = board.substr(0, board.find('\n'));
    EXPECT_EQ(get_board_uuid(), board);
    const std::string id = get_machine_id();
    EXPECT_EQ(id.size(), 32u);
    if (!board.empty()) {
        EXPECT_EQ(id, trim_newline(shell("head -n1 /etc/machine-id | tr -d '\\n' | md5sum | cut -d' ' -f1")));
    }
    EXPECT_EQ(get_machine_id(), id);
}

TEST(System, LocalIpv4List) {
    const std::vector<std::string> list = get_local_ipv4_list();
    for (const std::string& ip : list) {
        struct in_addr a;
        EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &a), 1) << ip;
        EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
    }
    if (::access("/usr/sbin/ip", X_OK) == 0 || ::access("/sbin/ip", X_OK) == 0) {
        const std::string ref = shell(
            "PATH=$PATH:/usr/sbin:/sbin ip -4 -o addr show up | awk '{split($4,a,\"/\"); print a[1]}' | grep -v "
            "'^127\\.'");
        std::set<std::string> want;
        std::vector<std::string> lines;
        split(ref.c_str(), "\n", lines);
        want.insert(lines.begin(), lines.end());
        EXPECT_EQ(std::set<std::string>(list.begin(), list.end()), want);
    }
}
