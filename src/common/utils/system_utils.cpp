// Machine facts, the single-instance guard and starting programs.
#include "common/utils/system_utils.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/utils/file_utils.h"
#include "common/utils/text_utils.h"

extern char** environ;

namespace {

constexpr size_t kCaptureChunk = 2047;

// A child with default start-up settings: no descriptors but 0-2 (and the
// ones redirected onto them), every signal at its default action and none
// blocked, whatever the parent has set for itself.
class spawn_setup {
public:
    spawn_setup() {
        actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        attr_ok_ = posix_spawnattr_init(&attr_) == 0;
        ok_ = actions_ok_ && attr_ok_;
        if (!ok_) return;
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setsigmask(&attr_, &none);
    }
    ~spawn_setup() {
        if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
        if (attr_ok_) posix_spawnattr_destroy(&attr_);
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;

    void redirect(int fd, int target) {
        if (ok_) ok_ = posix_spawn_file_actions_adddup2(&actions_, fd, target) == 0;
    }
    // The program starts in this folder; one that cannot be entered fails
    // the start.
    void change_dir(const char* dir) {
        if (ok_) ok_ = posix_spawn_file_actions_addchdir_np(&actions_, dir) == 0;
    }
    // The child leads a session of its own, so the hang-up or interrupt of
    // our terminal does not reach it.
    void new_session() { flags_ |= POSIX_SPAWN_SETSID; }

    // Returns the child's id, or -1 when it could not be started (the
    // program missing or not executable included). With `search_path` a
    // name without "/" is looked up in PATH, as a shell does.
    pid_t spawn(const char* path, char* const* argv, bool search_path = false) {
        if (!ok_) return -1;
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        if (posix_spawnattr_setflags(&attr_, flags_) != 0) return -1;
        pid_t pid = -1;
        const int rc = search_path ? ::posix_spawnp(&pid, path, &actions_, &attr_, argv, environ)
                                   : ::posix_spawn(&pid, path, &actions_, &attr_, argv, environ);
        return rc == 0 ? pid : -1;
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    short flags_ = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    bool ok_ = false;
    bool actions_ok_ = false;
    bool attr_ok_ = false;
};

// Reaps a child that nobody waits for, so it does not stay a zombie.
void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until this process ends.
    }
}

std::vector<char*> make_argv(const char* program, const std::vector<const char*>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    return argv;
}

std::string first_line_of(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return std::string();
    char buf[256] = {0};
    const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    buf[n] = 0;
    std::vector<std::string> lines;
    if (split(buf, "\r\n", lines) == 0) return std::string();
    return trim(lines[0].c_str(), " \t");
}

// The folder of the guard's lock file: the runtime folder when there is one
// (private to the user by its nature), else a folder of our own under the
// user's cache folder, never a folder that every user can write to, where
// anyone could hold the lock file or put a link in its place.
constexpr const char* kLockFolderName = "single-instance";

// Creates every missing folder of an absolute path with mode 0700.
void make_private_dirs(const std::string& path) {
    for (size_t sep = path.find('/', 1); sep != std::string::npos; sep = path.find('/', sep + 1))
        ::mkdir(path.substr(0, sep).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
}

// Opens the lock folder as a descriptor: the runtime folder as it is, the
// fallback created 0700 and accepted only when it is a real folder (not a
// link) owned by us; its mode is narrowed to 0700 when wider. -1 on failure.
int open_lock_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
        return ::open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
        cache = xdg;
    } else {
        const std::string home = get_home_dir();
        if (home.empty() || home[0] != '/') return -1;
        cache = home + "/.cache";
    }
    const std::string folder = cache + "/" + kLockFolderName;
    make_private_dirs(folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string lock_file_name(const char* name) {
    std::string file(name);
    for (char& c : file) {
        if (c == '/' || c == '\\') c = '_';
    }
    return file + ".lock";
}

}  // namespace

std::string get_platform_name() { return "win"; }

std::string get_function_name(const char* signature) {
    if (!signature) return std::string();
    std::string s(signature);
    const size_t paren = s.find('(');
    if (paren != std::string::npos) s.resize(paren);
    const size_t space = s.rfind(' ');
    if (space != std::string::npos) s.erase(0, space + 1);
    return s;
}

bool is_already_running(const char* name) {
    if (!name || !*name) return false;
    const int folder = open_lock_folder();
    if (folder < 0) return false;
    // Never through a link, and only a regular file of ours: a file that
    // someone else made (or a FIFO or device) would let them hold the guard;
    // O_NONBLOCK keeps a FIFO at that place from holding up the open.
    const int fd =
        ::openat(folder, lock_file_name(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    ::close(folder);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (rc != 0) {
        const bool held_elsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return held_elsewhere;
    }
    // The descriptor stays open for the life of the process: the lock goes
    // with it, also when the process dies.
    return false;
}

bool start_process(const char* program, const char* const* args, int count) {
    if (!program || !*program) return false;
    std::vector<const char*> list;
    for (int i = 0; args && i < count; ++i) {
        if (args[i]) list.push_back(args[i]);
    }
    std::vector<char*> argv = make_argv(program, list);
    const pid_t pid = spawn_setup().spawn(program, argv.data());
    if (pid < 0) return false;
    reap_in_background(pid);
    return true;
}

bool start_detached(const char* program, const std::vector<std::string>& args, const char* dir) {
    if (!program || !*program) return false;
    std::vector<const char*> list;
    for (const std::string& a : args) list.push_back(a.c_str());
    std::vector<char*> argv = make_argv(program, list);
    spawn_setup setup;
    if (dir && *dir) setup.change_dir(dir);
    setup.new_session();
    const pid_t pid = setup.spawn(program, argv.data(), true);
    if (pid < 0) return false;
    reap_in_background(pid);
    return true;
}

bool run_and_capture(const char* command, std::string& output) {
    if (!command) return false;
    output.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;

    const char* argv[] = {"/bin/sh", "-c", command, nullptr};
    pid_t pid;
    {
        spawn_setup setup;
        setup.redirect(fds[1], STDOUT_FILENO);
        setup.redirect(fds[1], STDERR_FILENO);
        pid = setup.spawn("/bin/sh", const_cast<char* const*>(argv));
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return false;
    }
    char buf[kCaptureChunk + 1];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, kCaptureChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf[n] = 0;
        output.append(buf);  // each piece as text, up to a zero byte
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return true;
}

std::string get_board_uuid() { return first_line_of("/etc/machine-id"); }

std::string get_cpu_id() { return first_line_of("/var/lib/dbus/machine-id"); }

std::string make_machine_id(const std::string& board, const std::string& cpu) {
    const std::string& source = !board.empty() ? board : !cpu.empty() ? cpu : std::string("unknown");
    return md5_hex(source.c_str());
}

std::string get_machine_id() {
    static std::once_flag once;
    static std::string cached;
    std::call_once(once, [] {
        std::string board = get_board_uuid();
        cached = make_machine_id(board, board.empty() ? get_cpu_id() : std::string());
    });
    return cached;
}

std::vector<std::string> get_local_ipv4_list() {
    std::vector<std::string> list;
    struct ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return list;
    for (const struct ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;  // all of 127.0.0.0/8
        char text[INET_ADDRSTRLEN] = {0};
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) list.emplace_back(text);
    }
    ::freeifaddrs(all);
    return list;
}
