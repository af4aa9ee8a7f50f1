/*
 * Checks the application helpers against the real system. Folders and the desktop entry are made
 * under a temp root that the XDG variables point into, while the URL and title checks are plain
 * tables without that fixture. Programs to start are shell scripts written into the same root.
 * They report through files, which the tests poll for, because run_as_admin can return long before
 * the script is done. ORVDESK_RUN_AS_ADMIN has to be set before a start, since it names the
 * elevation helper.
 */
#include "orv/utils/app_utils.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_time.h"

// Handed to posix_spawn so that the probe inherits what set_env changed in this process,
// ORVDESK_RUN_AS_ADMIN included.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string instead of an error; wait_for and pid_in
// build on that when a script never reported.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A temp folder and an environment variable pointing into it, both undone
// afterwards.
class AppUtils : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orv_apputils_XXXXXX";
        // mkdtemp replaces the X characters in place, so tmpl must be a writable array and root
        // may be taken from it only after the call.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override {
        // A variable that did not exist before the test is unset again, not set to an empty text,
        // because programs may treat the two differently.
        for (const auto& saved : env)
            if (saved.second.first)
                setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
            else
                unsetenv(saved.first.c_str());
        fs::remove_all(root);
    }
    void set_env(const std::string& name, const std::string& value) {
        // Only the first change of a name saves the old value. A test that sets one variable
        // several times, as the failure cases below do, still gets back the value from before the
        // test.
        if (!env.count(name)) {
            const char* old = std::getenv(name.c_str());
            // The old text is copied before setenv runs, as the pointer from getenv may not stay
            // valid after it. The flag keeps a missing variable apart from an empty one.
            env[name] = {old != nullptr, old ? old : ""};
        }
        setenv(name.c_str(), value.c_str(), 1);
    }

    fs::path root;
    // Keyed by variable name; the pair holds whether the variable was set before the test and, if
    // so, its old value.
    std::map<std::string, std::pair<bool, std::string>> env;
};

TEST_F(AppUtils, DataFolderIsMadeOnlyWhenAsked) {
    // Neither "share" nor "deeper" exists yet, so making the data folder has to make its parents
    // too.
    const fs::path data_home = root / "share" / "deeper";
    set_env("XDG_DATA_HOME", data_home.string());
    const std::string expected = (data_home / "orvdesk").string();

    EXPECT_EQ(get_app_data_dir(false), expected);
    // Checks the parent and not just the final folder: a plain query must leave nothing behind,
    // and this has to be looked at before the creating call.
    EXPECT_FALSE(fs::exists(data_home));
    EXPECT_EQ(get_app_data_dir(true), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(get_app_data_dir(true), expected);  // already there
}

TEST_F(AppUtils, AutoStartRoundTripThroughTheDesktopEntry) {
    set_env("XDG_CONFIG_HOME", (root / "config").string());
    const fs::path entry = root / "config" / "autostart" / "orvdesk.desktop";
    const std::string command = "\"/opt/orv desk/orvdesk\" -auto_start";

    EXPECT_FALSE(is_auto_start("orvdesk"));
    // Switching off what is already off counts as success, since the wanted state holds; the
    // command plays no part when the flag is false.
    EXPECT_TRUE(set_auto_start("orvdesk", "", false));  // off for a missing entry
    EXPECT_TRUE(set_auto_start("orvdesk", command.c_str(), true));
    EXPECT_TRUE(is_auto_start("orvdesk"));
    EXPECT_FALSE(is_auto_start("other"));
    const std::string text = read_all(entry);
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the group header.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    // The line breaks on both sides pin the whole line: the quoted path with its space must be
    // stored unchanged, with nothing before or after it.
    EXPECT_NE(text.find("\nExec=" + command + "\n"), std::string::npos) << text;

    EXPECT_TRUE(set_auto_start("orvdesk", nullptr, false));
    EXPECT_FALSE(is_auto_start("orvdesk"));
    EXPECT_FALSE(fs::exists(entry));

    // Refused requests, and a request whose result does not hold.
    EXPECT_FALSE(set_auto_start(nullptr, command.c_str(), true));
    EXPECT_FALSE(set_auto_start("orvdesk", nullptr, true));
    EXPECT_FALSE(set_auto_start("orvdesk", "", true));
    EXPECT_FALSE(is_auto_start(nullptr));
}

TEST_F(AppUtils, AutoStartCommandCannotAddKeysOrFieldCodes) {
    set_env("XDG_CONFIG_HOME", (root / "config").string());
    // Unescaped, the line break would start a second key, Hidden=true, in the entry, and the
    // percent sign would start a field code. The expected line holds a backslash and an n in place
    // of the break, and 100% becomes 100%%.
    ASSERT_TRUE(set_auto_start("orvdesk", "\"/opt/100%/orvdesk\" -auto_start\nHidden=true", true));
    const std::string text = read_all(root / "config" / "autostart" / "orvdesk.desktop");
    EXPECT_EQ(text.find("\nHidden="), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=\"/opt/100%%/orvdesk\" -auto_start\\nHidden=true\n"), std::string::npos) << text;
}

TEST_F(AppUtils, AutoStartWriteThatDoesNotLandIsReportedAsFailure) {
    set_env("XDG_CONFIG_HOME", (root / "config").string());
    fs::create_directories(root / "config");
    // A plain file in the folder's place makes the write fail even for root, which missing
    // permissions would not. The unnamed stream is closed at the end of the statement, so the file
    // is there before the call.
    std::ofstream(root / "config" / "autostart") << "a file where the folder belongs";
    EXPECT_FALSE(set_auto_start("orvdesk", "\"/bin/true\" -auto_start", true));
    EXPECT_FALSE(is_auto_start("orvdesk"));
}

TEST(AppUtilsUrl, HostAndPortTexts) {
    struct row {
        const char* url;
        const char* host;
        const char* without_port;
    };
    // The expected texts without port fit a cut at the second colon. After a scheme that is the
    // port's colon, and the path goes with it; "web.example.com:80/a" has just one colon and stays
    // whole; in the login row the second colon belongs to the inner http.
    const std::vector<row> rows = {
        {"https://api.example.com:8443/v1/list?x=1", "api.example.com", "https://api.example.com"},
        {"http://web.example.com/path", "web.example.com", "http://web.example.com/path"},
        {"web.example.com:80/a", "web.example.com", "web.example.com:80/a"},
        {"https://a.example.com/login?back=http://b.example.com:81/", "a.example.com",
         "https://a.example.com/login?back=http"},
        {"https://h.example.com", "h.example.com", "https://h.example.com"},
        {"", "", ""},
        {nullptr, "", ""},
    };
    for (const auto& r : rows) {
        // Building a std::string from a null pointer is undefined, so the null row needs a label
        // of its own.
        const std::string label = r.url ? r.url : "(null)";
        EXPECT_EQ(get_url_host(r.url), r.host) << label;
        EXPECT_EQ(strip_url_port(r.url), r.without_port) << label;
    }
}

TEST(AppUtilsUrl, PageTitles) {
    const std::vector<std::pair<const char*, bool>> rows = {
        {"Console", true},      {"", true},
        {nullptr, false},       {"Error 404 Not Found", false},
        {"about:blank", false}, {"x about:blank y", false},
    };
    for (const auto& r : rows) EXPECT_EQ(is_valid_page_title(r.first), r.second) << (r.first ? r.first : "(null)");
}

TEST_F(AppUtils, ReadTextFileStopsAtTheFirstZeroByte) {
    const fs::path file = root / "text.css";
    {
        std::ofstream out(file, std::ios::binary);
        out << "body{}\n";
        // The zero byte needs put, as a string literal sent through << would end at it. The
        // closing brace then flushes the file before it is read.
        out.put('\0');
        out << "ignored";
    }
    EXPECT_EQ(read_text_file(file.c_str()), "body{}\n");
    EXPECT_EQ(read_text_file((root / "missing").c_str()), "");
    EXPECT_EQ(read_text_file(nullptr), "");
}

// Stub programs record their arguments and working folder.
class RunAsAdmin : public AppUtils {
protected:
    // The script writes its folder and one bracketed line per argument to a .tmp file and then
    // renames it, so whoever sees `out` sees it complete. The brackets show where arguments were
    // split: [two words] is one argument, [two] and [words] would be two.
    fs::path make_stub(const std::string& name, const fs::path& out) {
        return make_script(name, "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > \"" + out.string() +
                                     ".tmp\"\nmv \"" + out.string() + ".tmp\" \"" + out.string() + "\"\n");
    }
    // A stub that writes its process id into `out`, waits for the file `go`
    // (a minute at most, so it always ends) and then writes its arguments
    // into `out`.went.
    fs::path make_waiting_stub(const std::string& name, const fs::path& out, const fs::path& go) {
        const std::string o = out.string();
        // The limit is 1200 rounds of 0.05 s, which makes 60 s. $$ is the shell's own process id,
        // and both files are renamed into place, so neither is read half written.
        return make_script(name, "echo $$ > \"" + o + ".tmp\"; mv \"" + o + ".tmp\" \"" + o +
                                     "\"\ni=0\nwhile [ ! -e \"" + go.string() +
                                     "\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\n"
                                     "for a in \"$@\"; do echo \"[$a]\"; done > \"" +
                                     o + ".went.tmp\"\nmv \"" + o + ".went.tmp\" \"" + o + ".went\"\n");
    }
    fs::path make_script(const std::string& name, const std::string& body) {
        const fs::path script = root / name;
        std::ofstream(script) << "#!/bin/sh\n" << body;
        // A file made by ofstream has no execute permission, and without it the start would be
        // refused.
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
    // The condition is tested before the clock, so one that already holds returns at once. False
    // means the time ran out; the limit goes through test_time::bound_ms first.
    static bool wait_until(const std::function<bool()>& done, int ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_time::bound_ms(ms));
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // The result of the wait is ignored on purpose of the return value: after a timeout the text
    // is empty, and the caller's comparison fails.
    static std::string wait_for(const fs::path& out) {
        wait_until([&out]() { return fs::exists(out); });
        return read_all(out);
    }
    // Gives -1 when the script never reported, which callers catch with a check for a value above
    // 0. stol stops at the line break that echo adds.
    static long pid_in(const fs::path& out) {
        const std::string text = wait_for(out);
        return text.empty() ? -1 : std::stol(text);
    }
};

// What /proc tells of a process; nothing once it is gone (reaped).
struct ProcState {
    // The one-letter state as the kernel prints it; 'Z' is a zombie, a process that has ended but
    // was not yet collected by its parent.
    char state = 0;
    long ppid = 0;
    long session = 0;
};
std::optional<ProcState> proc_state(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The program name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last one. From "42 (a) b) S 1 42 42" the rest is " S 1 42 42": state S,
    // parent 1, group 42, session 42.
    const size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(name_end + 1));
    ProcState st;
    long group = 0;
    // The group is read only to step over it to the session field.
    rest >> st.state >> st.ppid >> group >> st.session;
    return st;
}

TEST_F(RunAsAdmin, StartsTheProgramDetachedWithItsArgumentsAndFolder) {
    set_env("ORVDESK_RUN_AS_ADMIN", "");
    const fs::path out = root / "installer.out";
    const fs::path stub = make_stub("installer.sh", out);
    const fs::path work = root / "work";
    fs::create_directories(work);

    ASSERT_TRUE(run_as_admin(stub.c_str(), "/S \"two words\"", work.c_str(), 1));
    // The working folder comes first, from pwd. The quotes in the parameter text group two words
    // into one argument and are not passed on.
    EXPECT_EQ(wait_for(out), work.string() + "\n[/S]\n[two words]\n");
}

// The installer runs in a session of its own, so the end of the program's
// terminal does not end it, and once it ends it does not stay behind as a
// zombie of the program.
TEST_F(RunAsAdmin, StartedProgramLeadsItsOwnSessionAndIsReapedWhenItEnds) {
    set_env("ORVDESK_RUN_AS_ADMIN", "");
    const fs::path out = root / "installer.pid";
    const fs::path go = root / "go";
    const fs::path stub = make_waiting_stub("installer.sh", out, go);

    ASSERT_TRUE(run_as_admin(stub.c_str(), "--quiet", nullptr, 1));
    const long pid = pid_in(out);
    ASSERT_GT(pid, 0);
    // The script is still waiting for `go` here, so its process entry can be examined without a
    // race against its end.
    const std::optional<ProcState> running = proc_state(pid);
    ASSERT_TRUE(running);
    // A session's id is the process id of its leader, so equality shows that the program leads a
    // session of its own.
    EXPECT_EQ(running->session, pid);
    EXPECT_NE(running->state, 'Z');

    std::ofstream(go).close();
    EXPECT_EQ(wait_for(fs::path(out.string() + ".went")), "[--quiet]\n");
    std::optional<ProcState> last;
    // A zombie still has its /proc entry, so this ends only after the process was collected. The
    // assignment keeps the last state seen for the failure message.
    EXPECT_TRUE(wait_until([&]() { return !(last = proc_state(pid)); }))
        << "still in the process table, state " << (last ? last->state : '?');
}

// The program that starts the installer (with threads of its own busy
// allocating) ends at once; the installer runs on and gets its arguments.
TEST_F(RunAsAdmin, StartedProgramOutlivesTheProgramThatStartedIt) {
    set_env("ORVDESK_RUN_AS_ADMIN", "");
    const fs::path out = root / "installer.pid";
    const fs::path go = root / "go";
    const fs::path stub = make_waiting_stub("installer.sh", out, go);

    const std::string probe = ORV_RUN_AS_ADMIN_PROBE;
    // The probe insists on exactly two arguments after its own name, so the parameters travel as
    // one string and are split later by run_as_admin.
    const char* argv[] = {probe.c_str(), stub.c_str(), "/S \"two words\"", nullptr};
    pid_t starter = -1;
    ASSERT_EQ(0, ::posix_spawn(&starter, probe.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ));
    int status = -1;
    // Once waitpid returns the starter is gone, so everything checked from here on concerns a
    // program without it.
    ASSERT_EQ(starter, ::waitpid(starter, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    ASSERT_EQ(0, WEXITSTATUS(status)) << "run_as_admin did not report the start";

    const long pid = pid_in(out);
    ASSERT_GT(pid, 0);
    const std::optional<ProcState> running = proc_state(pid);
    ASSERT_TRUE(running) << "the installer ended with the program that started it";
    EXPECT_NE(running->state, 'Z');
    EXPECT_EQ(running->session, pid);
    std::ofstream(go).close();
    EXPECT_EQ(wait_for(fs::path(out.string() + ".went")), "[/S]\n[two words]\n");
}

// Starts made while other threads allocate all run their program: nothing
// runs in the child between the fork and the program that could wait for a
// lock one of those threads held (an allocator's, under the sanitizers).
TEST_F(RunAsAdmin, StartsWhileOtherThreadsAllocateAllRun) {
    set_env("ORVDESK_RUN_AS_ADMIN", "");
    // Each start passes its own target path as $1, which lets the test tell exactly which starts
    // ran.
    const fs::path stub = make_script("installer.sh", "echo ran > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n");
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 4; ++i)
        busy.emplace_back([&stop, i] {
            std::vector<std::unique_ptr<char[]>> kept(64);
            // n runs from 1 to 4093 and begins again, and slot n % 64 is replaced each time. The
            // fourth thread asks for up to 4093 * 4 = 16372 bytes, so blocks of many sizes are
            // freed and allocated without pause.
            for (size_t n = 1; !stop.load(std::memory_order_relaxed); n = n % 4093 + 1) {
                kept[n % kept.size()].reset(new char[n * (i + 1)]);
                kept[n % kept.size()][0] = 1;
            }
        });
    constexpr int kStarts = 40;
    int started = 0;
    for (int i = 0; i < kStarts; ++i)
        started += run_as_admin(stub.c_str(), (root / std::to_string(i)).c_str(), nullptr, 1);
    // The allocating threads are stopped only after the last start, so all 40 starts happen under
    // load.
    stop = true;
    for (std::thread& t : busy) t.join();
    EXPECT_EQ(started, kStarts);
    std::string missing;
    EXPECT_TRUE(wait_until(
        [&]() {
            // Rebuilt on each poll, so the failure message names just the starts still absent at
            // the last look.
            missing.clear();
            for (int i = 0; i < kStarts; ++i)
                if (!fs::exists(root / std::to_string(i))) missing += " " + std::to_string(i);
            return missing.empty();
        },
        30000))
        << "started but never ran:" << missing;
}

// A start that cannot happen is reported, never taken for a running
// installer.
TEST_F(RunAsAdmin, StartThatCannotHappenIsReportedAsFailure) {
    const fs::path out = root / "ran.out";
    const fs::path stub = make_stub("installer.sh", out);
    const fs::path no_exec = root / "no_exec.sh";
    std::ofstream(no_exec) << "#!/bin/sh\nexit 0\n";
    fs::permissions(no_exec, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path no_program = root / "setup.exe";
    // This file may be executed but holds no program, so the start fails at a later point than for
    // no_exec, which lacks the permission.
    std::ofstream(no_program) << std::string(512, '\x01');
    fs::permissions(no_program, fs::perms::owner_all);
    // The last three rows use the working stub, so a failure there can come only from the folder
    // or the helper.
    const struct {
        const char* what;
        std::string program;
        std::string folder;
        std::string helper;
    } cases[] = {
        {"missing program", (root / "missing").string(), "", ""},
        {"not executable", no_exec.string(), "", ""},
        {"no program at all", no_program.string(), "", ""},
        {"folder that is not there", stub.string(), (root / "no such folder").string(), ""},
        {"missing elevation helper", stub.string(), "", (root / "no-such-helper").string()},
        {"elevation helper not in PATH", stub.string(), "", "no-such-helper-orvdesk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_env("ORVDESK_RUN_AS_ADMIN", c.helper);
        EXPECT_FALSE(run_as_admin(c.program.c_str(), "", c.folder.c_str(), 1));
    }
    set_env("ORVDESK_RUN_AS_ADMIN", "");
    EXPECT_FALSE(run_as_admin(nullptr, "", nullptr, 1));
    // Covers the rows that use the stub: a start reported as failed must not have run the program
    // either.
    EXPECT_FALSE(fs::exists(out));
}

// The helper is named by its path or, as "pkexec" is, by a name looked up
// in PATH; it gets the program and its arguments.
TEST_F(RunAsAdmin, ElevationHelperFromTheSettingRunsTheProgram) {
    const fs::path out = root / "helper.out";
    const fs::path helper = make_stub("pkexec", out);
    // The temp root goes in front, so the plain name finds the stub before an installed pkexec;
    // the old PATH stays because the stub needs mv.
    set_env("PATH", root.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    for (const std::string& setting : {helper.string(), std::string("pkexec")}) {
        SCOPED_TRACE(setting);
        // Without this the second round would find the first round's file and pass without its
        // helper having run.
        fs::remove(out);
        set_env("ORVDESK_RUN_AS_ADMIN", setting);
        // The setup program need not exist: the stub only records the program path it was given
        // and never runs it.
        ASSERT_TRUE(run_as_admin("/opt/orvdesk/setup", "--quiet", root.c_str(), 1));
        EXPECT_EQ(wait_for(out), root.string() + "\n[/opt/orvdesk/setup]\n[--quiet]\n");
    }
}

}  // namespace
