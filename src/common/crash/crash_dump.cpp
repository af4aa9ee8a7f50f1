/*
 * Records a fatal signal as a text dump and leaves word of it for a later run.
 * install_crash_handler has to come first: it fills the fixed-size globals with folder, prefix,
 * callback, notice path and UTC offset, then registers the signal handler. On a crash, control
 * goes from on_crash_signal through crash_filter to write_crash_dump, then to the callback, and
 * last to the system's default action. The handler works from those globals and stack buffers
 * because it may not allocate. crash_leave_notice stores the path of the last dump in a small
 * file, which take_crash_notice reads and removes.
 */
#include "common/crash/crash_dump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "common/utils/file_utils.h"

// Nothing below the "handler side" mark may allocate, lock or call into code
// that might: the heap, stdio or the logger may be what broke.

namespace {

constexpr size_t max_name_chars = 259;
// A dump is found again at the next start by walking the dump folder: a
// path the walk would skip is a dump never uploaded and never counted
// against the folder's bound, so such a dump is not written at all.
constexpr size_t max_path_chars = walk_dir_max_path < max_name_chars ? walk_dir_max_path : max_name_chars;
// The capacities count the terminating zero, so a folder may have at most 1023 characters and a
// prefix at most 511.
constexpr size_t folder_capacity = 1024;
constexpr size_t prefix_capacity = 512;
constexpr size_t path_capacity = 1024;
// Must hold the handler's whole call chain, including a 4096-byte read buffer, path buffers of
// 1024 bytes and 128 backtrace pointers.
constexpr size_t alt_stack_size = 128 * 1024;
constexpr int handled_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr const char notice_name[] = "last_crash";

// Set by the first installation and never cleared, so a later call cannot change the globals under
// a running handler.
std::atomic<bool> g_installed{false};
// 1 while a dump or the callback is in progress; crash_filter uses it to turn away a second crash.
std::atomic<int> g_writing{0};
static_assert(std::atomic<int>::is_always_lock_free, "the writing flag is used in a signal handler");

char g_folder[folder_capacity];
// False when the text was too long to store. No dump is made then, since a shortened folder would
// put it in the wrong place.
bool g_folder_fits = true;
char g_prefix[prefix_capacity];
bool g_prefix_fits = true;
crash_callback g_callback = nullptr;
// Local time in the handler is UTC plus this offset, taken at installation:
// localtime_r takes a lock and may read the zone files. A change of daylight
// saving time after installation shifts the dump name by that hour.
long g_utc_offset = 0;
// Empty until a dump has been written to its end, and emptied again when the next one begins.
char g_last_dump[path_capacity];
char g_notice_path[path_capacity];

// ---- handler side: async-signal-safe helpers ----

size_t text_length(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Appends `s` to out[len..size); false when it does not fit.
bool append(char* out, size_t size, size_t& len, const char* s) {
    const size_t n = text_length(s);
    // Using >= keeps one byte for the terminating zero: with size 8 and len 5, two more characters
    // fit and three are refused. On refusal out and len stay unchanged.
    if (len + n >= size) return false;
    for (size_t i = 0; i < n; ++i) out[len++] = s[i];
    out[len] = 0;
    return true;
}

// Decimal (or hex with `base` 16), zero-padded to `width` digits.
bool append_number(char* out, size_t size, size_t& len, uint64_t value, int width, int base = 10) {
    // Digits come out lowest first and are reversed below: 7 with width 2 gives "70", then "07".
    // Twenty digits are enough for the largest 64-bit value in decimal. The do-while makes zero
    // print as "0" even with width 0.
    char digits[24];
    int n = 0;
    do {
        const int d = static_cast<int>(value % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value && n < 20);
    while (n < width && n < 20) digits[n++] = '0';
    char text[24];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = 0;
    return append(out, size, len, text);
}

bool append_signed(char* out, size_t size, size_t& len, long value) {
    if (value < 0) {
        if (!append(out, size, len, "-")) return false;
        // Adding 1 before negating avoids overflow for the smallest long, whose positive
        // counterpart does not fit in a long. For -5: -(-4) is 4, plus 1 is 5.
        return append_number(out, size, len, static_cast<uint64_t>(-(value + 1)) + 1, 0);
    }
    return append_number(out, size, len, static_cast<uint64_t>(value), 0);
}

void write_all(int fd, const char* data, size_t len) {
    while (len) {
        // write may take only part of the data or be interrupted by a signal, so the loop goes on
        // with the rest. Any other error drops the remainder silently, as the handler has nowhere
        // to report it.
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void write_text(int fd, const char* s) { write_all(fd, s, text_length(s)); }

// Creates every folder on the way to the file `path` (not the file itself).
void make_parent_dirs(const char* path) {
    char buf[path_capacity];
    size_t len = text_length(path);
    if (len >= sizeof(buf)) return;
    std::memcpy(buf, path, len + 1);
    // Starts at 1 so that the leading slash of an absolute path is not cut to an empty name. For
    // "/a/b/x.dmp" this creates "/a", then "/a/b". Results of mkdir are ignored because existing
    // folders are the normal case; a real failure shows when the caller opens the file.
    for (size_t i = 1; i < len; ++i) {
        if (buf[i] == '/') {
            buf[i] = 0;
            ::mkdir(buf, 0755);
            buf[i] = '/';
        }
    }
}

crash_time local_time_now() {
    // days-from-civil inverted (proleptic Gregorian), valid for any epoch day.
    const int64_t t = static_cast<int64_t>(::time(nullptr)) + g_utc_offset;
    int64_t days = t / 86400;
    int64_t secs = t % 86400;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1
    // becomes day -1, second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Moves day 0 to 1 March of year 0, so the leap day falls at the end of the counted year.
    // Traced for 1970-01-01: z = 719468, era = 4, doe = 135080, yoe = 369, doy = 306, mp = 10,
    // which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    crash_time ct;
    ct.year = static_cast<int>(year);
    ct.month = static_cast<int>(month);
    ct.day = static_cast<int>(day);
    ct.hour = static_cast<int>(secs / 3600);
    ct.minute = static_cast<int>(secs / 60 % 60);
    ct.second = static_cast<int>(secs % 60);
    return ct;
}

// Reads TracerPid from /proc/self/status: non-zero while a debugger (or any
// other tracer) is attached.
bool debugger_attached() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    // When the status cannot be read, the answer is "no debugger", so a dump is still written.
    if (fd < 0) return false;
    char buf[4096];
    size_t len = 0;
    // Reads until end of file or a full buffer, keeping one byte for the zero that stops the scans
    // below.
    while (len < sizeof(buf) - 1) {
        const ssize_t n = ::read(fd, buf + len, sizeof(buf) - 1 - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += static_cast<size_t>(n);
    }
    ::close(fd);
    buf[len] = 0;
    static const char key[] = "TracerPid:";
    const size_t key_len = sizeof(key) - 1;
    for (size_t i = 0; i + key_len <= len; ++i) {
        // Accepts the key at the start of a line only, so the same text inside another field's
        // value does not match.
        if ((i == 0 || buf[i - 1] == '\n') && std::memcmp(buf + i, key, key_len) == 0) {
            size_t p = i + key_len;
            while (buf[p] == ' ' || buf[p] == '\t') ++p;
            // The kernel writes 0 for "no tracer", and a process id never starts with 0, so the
            // first digit decides.
            return buf[p] >= '1' && buf[p] <= '9';
        }
    }
    return false;
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// Copies through a stack buffer until end of file. The size is not asked for beforehand, as files
// under /proc report 0.
void copy_file_to(int out_fd, const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        write_all(out_fd, buf, static_cast<size_t>(n));
    }
    ::close(fd);
}

void on_crash_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    // The result is not needed: whether or not a dump was made, the signal goes on to the default
    // action.
    crash_filter(sig, info, context);
    // Hand the signal back to the system's default action: the process ends
    // with it, and a debugger (when one is attached) gets to see it.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // The signal is blocked while its handler runs, so the raise below leaves it pending and it
    // takes effect when the handler returns. The default action must be in place before that, or
    // this handler would be entered again.
    errno = saved_errno;
    ::raise(sig);
}

}  // namespace

// ---- handler side ----

size_t format_dump_path(char* out, size_t size, const char* folder, const char* prefix, const crash_time& t) {
    // Returns the length of the path, or 0 with an empty text in out when the name or path is too
    // long. Prefix "app" on 5 January 2024 at 09:03:07 gives
    // "<folder>/app_2024_01_05_09_03_07_0.dmp".
    if (!out || size == 0) return 0;
    out[0] = 0;
    char name[max_name_chars + 2];
    size_t n = 0;
    bool ok = true;
    if (prefix && prefix[0]) ok = append(name, sizeof(name), n, prefix) && append(name, sizeof(name), n, "_");
    ok = ok && append_number(name, sizeof(name), n, static_cast<uint64_t>(t.year), 4) &&
         append(name, sizeof(name), n, "_") &&
         append_number(name, sizeof(name), n, static_cast<uint64_t>(t.month), 2) &&
         append(name, sizeof(name), n, "_") && append_number(name, sizeof(name), n, static_cast<uint64_t>(t.day), 2) &&
         append(name, sizeof(name), n, "_") && append_number(name, sizeof(name), n, static_cast<uint64_t>(t.hour), 2) &&
         append(name, sizeof(name), n, "_") &&
         append_number(name, sizeof(name), n, static_cast<uint64_t>(t.minute), 2) &&
         append(name, sizeof(name), n, "_") &&
         append_number(name, sizeof(name), n, static_cast<uint64_t>(t.second), 2) &&
         append(name, sizeof(name), n, "_0.dmp");
    // The name buffer can hold 260 characters, one more than allowed, so the length is checked
    // again here. Date and ending take 25 characters and the underscore one, which leaves 233 for
    // the prefix.
    if (!ok || n > max_name_chars) return 0;
    size_t len = 0;
    // The limit counts the terminating zero, hence the + 1; append then refuses any path longer
    // than max_path_chars.
    const size_t limit = size < max_path_chars + 1 ? size : max_path_chars + 1;
    if (!append(out, limit, len, folder ? folder : "") || !append(out, limit, len, "/") ||
        !append(out, limit, len, name)) {
        out[0] = 0;
        return 0;
    }
    return len;
}

void write_crash_dump(int sig, const siginfo_t* info) {
    if (!info) return;
    // Cleared before anything can fail, so a failed attempt does not leave the path of an earlier
    // dump to be reported.
    g_last_dump[0] = 0;
    if (!g_folder_fits || !g_prefix_fits) return;
    const crash_time t = local_time_now();
    char path[path_capacity];
    if (!format_dump_path(path, sizeof(path), g_folder, g_prefix, t)) return;
    make_parent_dirs(path);
    // Names are exact to the second, so a second dump within the same second replaces the first.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;

    char line[256];
    size_t len = 0;
    append(line, sizeof(line), len, "signal: ");
    append_signed(line, sizeof(line), len, sig);
    append(line, sizeof(line), len, " (");
    append(line, sizeof(line), len, signal_name(sig));
    append(line, sizeof(line), len, ")\ncode: ");
    append_signed(line, sizeof(line), len, info->si_code);
    if (info->si_code > 0 && sig != SIGABRT) {
        // Only a fault raised by the kernel carries an address.
        append(line, sizeof(line), len, "\naddress: 0x");
        // Sixteen hex digits cover a 64-bit address; 0x10 is written as 0x0000000000000010.
        append_number(line, sizeof(line), len, reinterpret_cast<uintptr_t>(info->si_addr), 16, 16);
    }
    append(line, sizeof(line), len, "\npid: ");
    append_signed(line, sizeof(line), len, static_cast<long>(::getpid()));
    append(line, sizeof(line), len, "\nthread: ");
    append_signed(line, sizeof(line), len, static_cast<long>(::syscall(SYS_gettid)));
    append(line, sizeof(line), len, "\ntime: ");
    append_number(line, sizeof(line), len, static_cast<uint64_t>(t.year), 4);
    append(line, sizeof(line), len, "-");
    append_number(line, sizeof(line), len, static_cast<uint64_t>(t.month), 2);
    append(line, sizeof(line), len, "-");
    append_number(line, sizeof(line), len, static_cast<uint64_t>(t.day), 2);
    append(line, sizeof(line), len, " ");
    append_number(line, sizeof(line), len, static_cast<uint64_t>(t.hour), 2);
    append(line, sizeof(line), len, ":");
    append_number(line, sizeof(line), len, static_cast<uint64_t>(t.minute), 2);
    append(line, sizeof(line), len, ":");
    append_number(line, sizeof(line), len, static_cast<uint64_t>(t.second), 2);
    append(line, sizeof(line), len, "\n\nbacktrace:\n");
    // The header goes out before the stack is walked, so it is already in the file if walking a
    // damaged stack fails.
    write_all(fd, line, len);

    void* frames[128];
    // Deeper stacks are cut to 128 frames. backtrace_symbols_fd writes straight to the descriptor,
    // whereas backtrace_symbols would allocate its result.
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, fd);

    // The memory map lets the raw addresses above be matched to a library and an offset within it,
    // since load addresses differ from run to run.
    write_text(fd, "\nmaps:\n");
    copy_file_to(fd, "/proc/self/maps");
    ::close(fd);

    len = text_length(path);
    // Both buffers have path_capacity bytes, so the copy with its zero fits.
    std::memcpy(g_last_dump, path, len + 1);
}

int crash_filter(int sig, siginfo_t* info, void* context) {
    if (debugger_attached()) return 0;
    // exchange tests and sets in one step, so of two threads crashing together just one goes on to
    // write.
    if (g_writing.exchange(1)) return 0;
    write_crash_dump(sig, info);
    // Runs inside the signal handler, so the callback has to keep to the same limits as the code
    // here. The flag is still set, so a crash_filter call during the callback returns 0. The
    // return value 1 means the crash was handled here, even if no dump could be written.
    if (g_callback) g_callback();
    g_writing.store(0);
    return 1;
}

void crash_leave_notice() {
    // Empty before installation, or when the notice path was too long to store.
    if (!g_notice_path[0]) return;
    make_parent_dirs(g_notice_path);
    const int fd = ::open(g_notice_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // Writes an empty file when no dump was made, so the crash itself is still reported.
    write_text(fd, g_last_dump);
    ::close(fd);
}

// ---- installation and the program's side ----

crash_signal_handler install_crash_handler(const char* folder, const char* prefix, crash_callback callback) {
    // A repeated call changes nothing and returns null, the same value as when there was no
    // earlier SIGSEGV handler to hand back.
    if (g_installed.exchange(true)) return nullptr;

    std::string dir = (folder && folder[0]) ? std::string(folder) : get_module_dir();
    // Strictly smaller, because the copy includes the terminating zero.
    g_folder_fits = dir.size() < sizeof(g_folder);
    if (g_folder_fits) std::memcpy(g_folder, dir.c_str(), dir.size() + 1);
    if (prefix) {
        const size_t n = std::strlen(prefix);
        g_prefix_fits = n < sizeof(g_prefix);
        if (g_prefix_fits) std::memcpy(g_prefix, prefix, n + 1);
    }
    g_callback = callback;
    const std::string notice = dir + "/" + notice_name;
    if (g_folder_fits && notice.size() < sizeof(g_notice_path))
        std::memcpy(g_notice_path, notice.c_str(), notice.size() + 1);

    const time_t now = ::time(nullptr);
    struct tm local;
    // tm_gmtoff is in seconds east of UTC, for example 3600 for UTC+1. If the conversion fails,
    // the offset stays 0 and dump names carry UTC.
    if (::localtime_r(&now, &local)) g_utc_offset = local.tm_gmtoff;

    // backtrace() loads the unwinder on first use, which allocates: do that
    // now rather than inside the handler.
    void* warm[2];
    ::backtrace(warm, 2);

    // A crash from a stack overflow has no stack left to run the handler on.
    void* stack = ::mmap(nullptr, alt_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Without the mapping the handlers are still installed and run on the normal stack. The
    // setting applies to the calling thread only, and the mapping is kept for the life of the
    // process because the kernel may use it at any time.
    if (stack != MAP_FAILED) {
        stack_t ss;
        std::memset(&ss, 0, sizeof(ss));
        ss.ss_sp = stack;
        ss.ss_size = alt_stack_size;
        ::sigaltstack(&ss, nullptr);
    }

    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = &on_crash_signal;
    // SA_SIGINFO selects the three-argument handler that receives the fault details; SA_ONSTACK
    // makes it run on the alternate stack where the thread has one.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // Blocks all handled signals during the handler, so that, say, a SIGABRT sent to this thread
    // does not interrupt a SIGSEGV dump halfway.
    for (int sig : handled_signals) sigaddset(&sa.sa_mask, sig);
    crash_signal_handler previous = nullptr;
    // Comes last, since a signal may arrive as soon as the first handler is registered and
    // everything it reads must be ready.
    for (int sig : handled_signals) {
        struct sigaction old;
        std::memset(&old, 0, sizeof(old));
        ::sigaction(sig, &sa, &old);
        // sa_sigaction is valid only with SA_SIGINFO; a plain handler or the default action gives
        // null. Only the earlier SIGSEGV handler is returned.
        if (sig == SIGSEGV && (old.sa_flags & SA_SIGINFO)) previous = old.sa_sigaction;
    }
    return previous;
}

// Builds a name by the handler's rules, with the folder and prefix stored at installation, but for
// the current moment. It runs outside the handler, so it may use localtime_r and gets daylight
// saving right. An empty result means no valid path could be built.
std::string make_dump_path() {
    const time_t now = ::time(nullptr);
    struct tm local;
    if (!::localtime_r(&now, &local)) return std::string();
    // tm counts years from 1900 and months from 0.
    crash_time t{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    char path[path_capacity];
    if (!g_folder_fits || !g_prefix_fits || !format_dump_path(path, sizeof(path), g_folder, g_prefix, t))
        return std::string();
    return path;
}

// Each notice is reported once. True means that a crash was noted, and the path may still be empty
// if no dump was written or the notice could not be read.
bool take_crash_notice(std::string* dump_path) {
    if (!g_notice_path[0] || !file_exists(g_notice_path)) return false;
    char* data = nullptr;
    int len = 0;
    std::string text;
    if (read_file(g_notice_path, &data, &len, "rb")) {
        text.assign(data, static_cast<size_t>(len));
        delete[] data;
    }
    // Removed even after a failed read, so that one crash is not announced at every start.
    remove_file(g_notice_path);
    if (dump_path) *dump_path = text;
    return true;
}
