/*
 * Composes log lines on the calling threads, queues them on an atomic list and lets one writer
 * thread print them and store them in rolling files. pushLog builds the finished line in a
 * LogRecord and enqueue links it into inbox_; run() fetches batches through takeRecord and hands
 * lines to handleLine. Many setters send their change through the same queue, so it takes effect
 * in order with the lines around it. Open files, batch_ and the flush counts belong to the writer,
 * while names and paths are shared under settings_lock_. When the queue is dry, idleRound flushes,
 * trims old files and sleeps.
 */
#include "common/log/logger_manager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

namespace varnel {
namespace xlog {
namespace {

// Each name is padded to nine characters, because pushLog copies exactly nine bytes and counts
// nine in the line length. The index is the level, 0 to 6.
const char* const kLevelNames[] = {"LOG_TRACE", "LOG_DEBUG", "LOG_INFO ", "LOG_WARN ",
                                   "LOG_ERROR", "LOG_ALARM", "LOG_FATAL"};

// SGR foreground colours for levels 2 to 6: cyan, yellow, red, green, magenta.
const char* const kLevelColours[] = {"\033[36m", "\033[33m", "\033[31m", "\033[32m", "\033[35m"};
const char kColourReset[] = "\033[0m";

// Lines stay in this buffer until it fills, an idle round flushes it or the file is closed, so a
// killed process can lose the last part of a file.
const size_t kFileBufferBytes = 64 * 1024;

// How many queued lines may pass before a sleeping writer is woken (a power
// of two).
const uint64_t kWakeEveryLines = 4096;

int64_t systemNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// localtime_r takes a process-wide lock in glibc; lines of one thread mostly
// share their second, so one cached conversion per thread saves that lock.
void localTime(int64_t seconds, struct tm* out) {
    // INT64_MIN marks the cache as empty, so the first call converts. A failed conversion is
    // cached as an all-zero tm, which keeps the result defined.
    thread_local int64_t cached_seconds = INT64_MIN;
    thread_local struct tm cached_tm;
    if (seconds != cached_seconds) {
        time_t t = static_cast<time_t>(seconds);
        if (!localtime_r(&t, &cached_tm)) std::memset(&cached_tm, 0, sizeof(cached_tm));
        cached_seconds = seconds;
    }
    *out = cached_tm;
}

// Gives one number per local day, for comparing a file's day with a line's: 1 March 2025 has
// tm_year 125 and tm_yday 59, which makes 125059. The factor 1000 keeps years apart, as tm_yday
// stays below 366. A failed conversion gives -1.
int dayKey(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tmv;
    if (!localtime_r(&t, &tmv)) return -1;
    return tmv.tm_year * 1000 + tmv.tm_yday;
}

int currentThreadId() {
    // The id is fetched by a system call once per thread and kept, as each line carries it.
    thread_local int tid = static_cast<int>(::syscall(SYS_gettid));
    return tid;
}

// "YYYY-MM-DD HH:MM:SS." of a second in local time. A thread's lines mostly
// share their second, so the text is made once per second and thread.
struct SecondText {
    int64_t seconds = INT64_MIN;
    int length = 0;
    char text[48];
};

const SecondText& secondText(int64_t seconds) {
    thread_local SecondText cached;
    if (cached.seconds != seconds) {
        struct tm t;
        localTime(seconds, &t);
        int n = std::snprintf(cached.text, sizeof(cached.text), "%d-%02d-%02d %02d:%02d:%02d.", t.tm_year + 1900,
                              t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        // snprintf returns the length it wanted, not what it stored, so a longer text is clamped
        // to the 47 bytes that fit. The usual text, such as "2025-03-01 14:05:09.", has 20.
        cached.length = n < 0 ? 0 : (n >= static_cast<int>(sizeof(cached.text)) ? sizeof(cached.text) - 1 : n);
        cached.seconds = seconds;
    }
    return cached;
}

// Decimal text of v into out (room for 12 bytes); returns its length.
int decimalText(int v, char* out) {
    char rev[12];
    int n = 0;
    // The sign is removed in unsigned arithmetic because negating INT_MIN as an int would
    // overflow. For -42, u is 42, rev collects "24", and out receives "-42" with length 3. No
    // terminator is written.
    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    do {
        rev[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    int len = 0;
    if (v < 0) out[len++] = '-';
    while (n) out[len++] = rev[--n];
    return len;
}

// Appends pieces to a line, cutting at `cap` bytes as a bounded snprintf
// into a buffer of cap + 1 bytes would.
class LineBuilder {
public:
    // `out` needs room for `cap` bytes plus the terminator, which the caller writes itself. Pieces
    // beyond `cap` are dropped silently and length() stays at or below it.
    LineBuilder(char* out, size_t cap) : out_(out), cap_(cap) {}
    void add(const char* p, size_t n) {
        if (len_ >= cap_) return;
        if (n > cap_ - len_) n = cap_ - len_;
        std::memcpy(out_ + len_, p, n);
        len_ += n;
    }
    void add(char c) {
        if (len_ < cap_) out_[len_++] = c;
    }
    size_t length() const { return len_; }

private:
    char* out_;
    size_t cap_;
    size_t len_ = 0;
};

bool isWhite(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

// Drops a leading UTF-8 byte order mark, then white space and any of the
// extra characters from both ends.
std::string trimText(const std::string& in, const char* extra = "") {
    size_t b = 0;
    if (in.size() >= 3 && static_cast<unsigned char>(in[0]) == 0xEF && static_cast<unsigned char>(in[1]) == 0xBB &&
        static_cast<unsigned char>(in[2]) == 0xBF)
        b = 3;
    size_t e = in.size();
    // The '\0' test is needed because strchr also finds the terminator of `extra`, so a zero byte
    // would count as a character to strip.
    auto strip = [extra](char c) { return isWhite(c) || (c != '\0' && std::strchr(extra, c)); };
    while (b < e && strip(in[b])) ++b;
    while (e > b && strip(in[e - 1])) --e;
    return in.substr(b, e - b);
}

// Changes ASCII letters only, so the result does not depend on the process locale.
std::string lowerText(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Some file systems do not fill in d_type, and only then is the extra lstat made. A symbolic link
// does not count as a regular file on either path.
bool isRegularEntry(const std::string& folder, const struct dirent* e) {
    if (e->d_type == DT_REG) return true;
    if (e->d_type != DT_UNKNOWN) return false;
    struct stat st;
    std::string full = folder + "/" + e->d_name;
    return ::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool allDigits(const std::string& s, size_t b, size_t e) {
    // An empty range is not a number, so a name with nothing between two underscores is refused.
    if (b >= e) return false;
    for (size_t i = b; i < e; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// name + "_" + 12-digit minute + "_" + process id + "_" + index + ".log"
bool isOwnLogFile(const std::string& file, const std::string& name) {
    const std::string prefix = name + "_";
    if (file.size() < prefix.size() + 4 || file.compare(0, prefix.size(), prefix) != 0 ||
        file.compare(file.size() - 4, 4, ".log") != 0)
        return false;
    // For logger "server" and "server_202503011405_004321_000.log" the rest is
    // "202503011405_004321_000": the first underscore is at 12, six digits follow, then three. A
    // file of logger "server_x" leaves "x_2025..." with its underscore at 1 and is refused, so
    // trimming one logger spares the other's files.
    std::string rest = file.substr(prefix.size(), file.size() - prefix.size() - 4);
    size_t u1 = rest.find('_');
    if (u1 != 12 || !allDigits(rest, 0, 12)) return false;
    size_t u2 = rest.find('_', u1 + 1);
    if (u2 == std::string::npos || u2 - u1 - 1 < 6 || !allDigits(rest, u1 + 1, u2)) return false;
    return rest.size() - u2 - 1 >= 3 && allDigits(rest, u2 + 1, rest.size());
}

// Holds what a section means before its keys are read. A reload starts from these values too, so a
// key removed from the text goes back to the default here, not to the value in use.
struct SectionConf {
    std::string key;
    std::string name;
    std::string path = "./log/";
    int level = LOG_LEVEL_NONE;
    bool display = true;
    bool outfile = false;
    bool monthdir = false;
    bool enable = true;
    bool fileline = true;
    uint32_t limitsize = 100;
};

// The words are compared exactly, so the caller lowers the case first. An unknown word returns
// `fallback`, which leaves the section's level as it was.
int levelFromWord(const std::string& w, int fallback) {
    static const struct {
        const char* word;
        int level;
    } table[] = {{"trace", 0},   {"all", 0},   {"debug", 1}, {"info", 2}, {"warn", 3},
                 {"warning", 3}, {"error", 4}, {"alarm", 5}, {"fatal", 6}};
    for (const auto& t : table)
        if (w == t.word) return t.level;
    return fallback;
}

uint32_t leadingNumber(const std::string& s) {
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so v never exceeds 32 bits before the next multiplication and
        // the 64-bit product cannot overflow. "250mb" gives 250, and a text without a leading
        // digit gives 0.
        if (v > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(v);
}

void printBanner(const std::string& middle) {
    std::printf(" !!! !!! !!! !!!\n");
    std::printf("%s\n", middle.c_str());
    std::printf(" !!! !!! !!! !!!\n");
    std::fflush(stdout);
}

}  // namespace

const char* LoggerManager::levelName(int level) { return level >= 0 && level <= 6 ? kLevelNames[level] : ""; }

std::string LoggerManager::processNameFromPath(const std::string& path) {
    // Cut at the last "/" first, so that a dot in a folder name (".local")
    // never shortens the name.
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last extension is cut: "server.bin" gives "server" and "a.tar.gz" gives "a.tar". A
    // name such as ".local" becomes empty and falls back to "MainLog".
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.erase(dot);
    return base.empty() ? std::string("MainLog") : base;
}

std::string LoggerManager::readProcessName() {
    char buf[PATH_MAX];
    // readlink does not terminate the text, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "MainLog";
    return processNameFromPath(std::string(buf, static_cast<size_t>(n)));
}

LoggerManager::LoggerManager() {
    char pid[32];
    // Six digits with leading zeros are the shortest process id that isOwnLogFile accepts; a
    // shorter form here would keep old files from being recognised and removed.
    std::snprintf(pid, sizeof(pid), "%06u", static_cast<unsigned>(::getpid()));
    process_id_ = pid;
    process_name_ = readProcessName();
    LoggerState& main = loggers_[0];
    main.key = "Main";
    main.name = process_name_;
    setLineName(main, main.name);
    main.enable = true;
    // Id 0 is taken by the main logger from the start, so CreateLogger("Main") returns 0 and new
    // loggers begin at 1.
    keys_["Main"] = 0;
}

LoggerManager::~LoggerManager() {
    stopAtExit();
    // Records can remain when they were queued after the writer's last look at the inbox. Both
    // lists can be walked here because stopAtExit has already waited for the writer.
    for (LogRecord* list : {inbox_.exchange(nullptr), batch_}) {
        while (list) {
            LogRecord* next = list->next;
            LogRecord::free(list);
            list = next;
        }
    }
    batch_ = nullptr;
}

// A block of records cut by one thread. While the thread cuts from it,
// `refs` holds a large bias from which the writer counts records down; when
// the thread moves on, it takes back the bias less the records it cut. So
// the cutting thread touches no shared counter per record, and the block is
// freed when `refs` reaches zero.
struct RecordChunk {
    alignas(64) std::atomic<uint64_t> refs;  // the writer's, on a cache line of its own
    alignas(64) uint64_t records;            // cut so far; the cutting thread's own
    // Offset of the next free byte from the start of the block. It begins at kChunkHead and is
    // reset only when the memory is set up as a new block.
    size_t used;
};

namespace {

const size_t kChunkBytes = 64 * 1024;
// The head is rounded up to a multiple of 64 and comes to 128 bytes, which leaves 65408 for
// records. With records of at most 8192 bytes, a block holds at least seven.
const size_t kChunkHead = (sizeof(RecordChunk) + 63) & ~size_t(63);
// Larger records are allocated alone, so a block holds many lines.
const size_t kChunkRecordMax = kChunkBytes / 8;

// Written-out blocks wait here for reuse, so a steady stream of lines
// neither grows the heap nor touches fresh pages for each block. Freeing
// them while lines flow would hand pages back to the system and fault them
// in again (and make the system interrupt every caller's core to drop the
// old mappings), so the pool is cut back to a few blocks only when the
// writer has found the queue dry: memory follows the largest backlog of the
// last burst, then shrinks.
const size_t kSpareChunksKept = 16;

struct SpareChunks {
    std::mutex lock;
    std::vector<void*> blocks;
    ~SpareChunks() {
        for (void* b : blocks) std::free(b);
    }
};

SpareChunks& spareChunks() {
    // Left in place at exit: threads may still free blocks then.
    static SpareChunks* spares = new SpareChunks;
    return *spares;
}

void* takeChunkMemory() {
    SpareChunks& spares = spareChunks();
    {
        std::lock_guard<std::mutex> g(spares.lock);
        // The block returned last is handed out first. Its old bytes are left in place, so a new
        // record must not be read before its fields are set.
        if (!spares.blocks.empty()) {
            void* b = spares.blocks.back();
            spares.blocks.pop_back();
            return b;
        }
    }
    // A new block is touched whole at once: its pages fault in here, on
    // one line in hundreds, instead of one by one under the lines that
    // follow.
    void* b = std::aligned_alloc(64, kChunkBytes);
    if (b) std::memset(b, 0, kChunkBytes);
    return b;
}

// Far above the number of records one block can hold, so the writer cannot reach zero while the
// thread still cuts. With 300 records cut and 120 freed, refs is 2^40 - 120; retiring subtracts
// 2^40 - 300 and leaves 180, one for each record still out.
const uint64_t kChunkBias = uint64_t(1) << 40;

void dropChunkRefs(RecordChunk* chunk, uint64_t count) {
    // fetch_sub returns the value before the subtraction, so equality with `count` means the
    // counter has just reached zero and this caller alone releases the block. That can be the
    // writer or the cutting thread, whichever comes last.
    if (!chunk || chunk->refs.fetch_sub(count, std::memory_order_acq_rel) != count) return;
    chunk->~RecordChunk();
    SpareChunks& spares = spareChunks();
    {
        std::lock_guard<std::mutex> g(spares.lock);
        // push_back may need memory to grow the list. If it gets none, the block goes to the heap
        // below instead of an exception leaving the release path.
        try {
            spares.blocks.push_back(chunk);
            return;
        } catch (const std::bad_alloc&) {}
    }
    std::free(chunk);
}

void trimSpareChunks() {
    std::vector<void*> extra;
    {
        SpareChunks& spares = spareChunks();
        std::lock_guard<std::mutex> g(spares.lock);
        if (spares.blocks.size() <= kSpareChunksKept) return;
        extra.assign(spares.blocks.begin() + kSpareChunksKept, spares.blocks.end());
        spares.blocks.resize(kSpareChunksKept);
    }
    // The surplus is freed after the lock is released, so threads that need a block do not wait
    // for the heap.
    for (void* b : extra) std::free(b);
}

// The calling thread's current block; its reference goes at thread exit.
struct ThreadChunk {
    RecordChunk* chunk = nullptr;
    ~ThreadChunk() { retire(); }
    void retire() {
        if (chunk) dropChunkRefs(chunk, kChunkBias - chunk->records);
        chunk = nullptr;
    }
};

}  // namespace

LogRecord* LogRecord::make(size_t length) {
    // Counts the header, the text and its terminator, rounded up to 16 bytes so that the next
    // record in the block starts aligned. Only `next` and `chunk` are set in this function; the
    // caller fills the other fields.
    const size_t need = (offsetof(LogRecord, text) + length + 1 + 15) & ~size_t(15);
    if (need > kChunkRecordMax) {
        LogRecord* rec = static_cast<LogRecord*>(std::malloc(need));
        if (!rec) return nullptr;
        rec->next = nullptr;
        rec->chunk = nullptr;
        return rec;
    }
    thread_local ThreadChunk current;
    RecordChunk* c = current.chunk;
    if (!c || c->used + need > kChunkBytes) {
        void* mem = takeChunkMemory();
        if (!mem) return nullptr;
        // The old block is given up only once new memory is in hand. If the allocation fails, the
        // thread keeps its block and later, smaller records can still use the space left in it.
        current.retire();
        c = new (mem) RecordChunk{{kChunkBias}, 0, kChunkHead};
        current.chunk = c;
    }
    LogRecord* rec = reinterpret_cast<LogRecord*>(reinterpret_cast<char*>(c) + c->used);
    c->used += need;
    ++c->records;
    rec->next = nullptr;
    rec->chunk = c;
    return rec;
}

void LogRecord::free(LogRecord* rec) {
    // A null `chunk` marks a record that make() allocated alone with malloc.
    if (rec->chunk)
        dropChunkRefs(rec->chunk, 1);
    else
        std::free(rec);
}

void LoggerManager::stopAtExit() {
    std::lock_guard<std::mutex> lk(control_);
    {
        std::lock_guard<std::mutex> il(idle_mutex_);
        // quit_ is not cleared again, so start() refuses from here on. Both flags change under
        // idle_mutex_, as otherwise the writer could test them, miss the notification and sleep
        // until its deadline.
        quit_ = true;
        running_ = false;
    }
    idle_cv_.notify_all();
    waitThread();
    // The files belong to the writer, so they are closed only after waitThread. This also catches
    // files that writerExit skipped because their logger was disabled.
    for (LoggerState& s : loggers_) {
        if (s.file) {
            std::fflush(s.file);
            std::fclose(s.file);
            s.file = nullptr;
        }
    }
}

void LoggerManager::setTimeSource(time_source source) { time_source_.store(source); }

int64_t LoggerManager::nowMs() const {
    time_source src = time_source_.load(std::memory_order_relaxed);
    return src ? src() : systemNowMs();
}

// pushLog reads the name through a bare pointer without a lock, so earlier strings stay in
// line_names instead of being freed; each rename adds one. CreateLogger and applySetting call this
// with settings_lock_ already held, so that lock has to allow re-entry by its owner.
void LoggerManager::setLineName(LoggerState& s, const std::string& name) {
    LockGuard g(settings_lock_);
    s.line_names.emplace_back(new std::string(name));
    s.line_name.store(s.line_names.back()->c_str(), std::memory_order_release);
}

// ---------------------------------------------------------------- loggers

int LoggerManager::CreateLogger(const char* key) {
    if (!key) return -1;
    std::string k = trimText(key);
    LockGuard g(settings_lock_);
    auto it = keys_.find(k);
    // Asking for an existing key returns its id, so callers can create a logger without checking
    // first. The key is trimmed before the lookup.
    if (it != keys_.end() && it->second != -1) return it->second;
    int id = last_id_.load() + 1;
    if (id >= LOGGER_MAX) {
        printToConsole(nullptr, 0,
                       "xlog: CreateLogger can not create|writeover, because loggerid need < "
                       "LOGGER_MAX! \r\n",
                       LOG_LEVEL_FATAL);
        return -1;
    }
    LoggerState& s = loggers_[id];
    s.key = k;
    s.name = k;
    setLineName(s, k);
    keys_[k] = id;
    s.enable = true;
    // The new id is published last with release order, so a thread that reads it with acquire
    // order finds the logger's state filled in.
    last_id_.store(id, std::memory_order_release);
    return id;
}

int LoggerManager::findLogger(const char* key) {
    if (!key) return -1;
    LockGuard g(settings_lock_);
    auto it = keys_.find(key);
    return it == keys_.end() ? -1 : it->second;
}

// A line passes if either the console or the file wants it; handleLine and openLogger later test
// each target separately. With level 4 and file level 2, an info line (2) is accepted for the file
// alone. Nothing passes while the writer is not running.
bool LoggerManager::shouldLog(int id, int level) {
    if (!validId(id) || !running_.load(std::memory_order_relaxed)) return false;
    const LoggerState& s = loggers_[id];
    return s.enable.load(std::memory_order_relaxed) &&
           (level >= s.level.load(std::memory_order_relaxed) || level >= s.file_level.load(std::memory_order_relaxed));
}

bool LoggerManager::pushLog(int id, int level, const char* text, const char* file, int line) {
    // The level-name table has seven entries; anything else has no line form.
    if (level < LOG_LEVEL_TRACE || level > LOG_LEVEL_FATAL || !shouldLog(id, level)) return false;
    int64_t ms = nowMs();
    // Division rounds toward zero, so times before 1970 need the correction below: -1 ms gives
    // second 0 and remainder -1, which become second -1 and 999 ms.
    int64_t secs = ms / 1000;
    int64_t rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        --secs;
    }
    const SecondText& when = secondText(secs);

    // The line, composed once straight into a record of its own size:
    // "date time.ms[name][thread] LEVEL text (file):line \r\n", or without
    // " (file):line" when there is no file or fileline is off.
    const LoggerState& s = loggers_[id];
    // Pairs with the release store in setLineName, so the characters behind the pointer are
    // visible. The pointer stays valid because old names are kept.
    const char* name = s.line_name.load(std::memory_order_acquire);
    if (!text) text = "";
    const size_t name_len = std::strlen(name);
    const size_t text_len = std::strlen(text);
    char tid[12];
    const int tid_len = decimalText(currentThreadId(), tid);
    const char* base = nullptr;
    size_t base_len = 0;
    char line_no[12];
    int line_len = 0;
    if (file && s.fileline.load(std::memory_order_relaxed)) {
        base = file;
        // Both kinds of slash end a folder name, so "src/common/a.cpp" is logged as "a.cpp".
        for (const char* p = file; *p; ++p)
            if (*p == '/' || *p == '\\') base = p + 1;
        base_len = std::strlen(base);
        line_len = decimalText(line, line_no);
    }
    // This sum has to match the pieces added below one by one: 3 for milliseconds, 1 for "[", 2
    // for "][", 2 for "] ", 9 for the level and so on. If a piece is added without being counted
    // here, the end of the line is cut off.
    size_t full = static_cast<size_t>(when.length) + 3 + 1 + name_len + 2 + tid_len + 2 + 9 + 1 + text_len + 1 + 2;
    if (base) full += 1 + base_len + 2 + line_len + 1;
    const size_t cap = full < static_cast<size_t>(LOG_LINE_BUFFER - 1) ? full : LOG_LINE_BUFFER - 1;

    LogRecord* rec = LogRecord::make(cap);
    if (!rec) return false;
    rec->id = id;
    rec->type = LOG_RECORD_LINE;
    rec->value = 0;
    rec->level = level;
    rec->seconds = secs;
    rec->milliseconds = static_cast<uint32_t>(rem);

    // The remainder is 0 to 999 and always gives three digits: 7 becomes "007".
    const char msec[3] = {static_cast<char>('0' + rem / 100), static_cast<char>('0' + rem / 10 % 10),
                          static_cast<char>('0' + rem % 10)};
    LineBuilder b(rec->text, cap);
    b.add(when.text, static_cast<size_t>(when.length));
    b.add(msec, 3);
    b.add('[');
    b.add(name, name_len);
    b.add("][", 2);
    b.add(tid, static_cast<size_t>(tid_len));
    b.add("] ", 2);
    b.add(kLevelNames[level], 9);
    b.add(' ');
    b.add(text, text_len);
    b.add(' ');
    if (base) {
        b.add('(');
        b.add(base, base_len);
        b.add("):", 2);
        b.add(line_no, static_cast<size_t>(line_len));
        b.add(' ');
    }
    b.add("\r\n", 2);
    const size_t len = b.length();
    if (len >= 2) {
        // A cut line still ends with a line end.
        rec->text[len - 2] = '\r';
        rec->text[len - 1] = '\n';
    }
    rec->text[len] = '\0';
    rec->length = static_cast<int>(len);
    enqueue(rec, true);
    return true;
}

// ---------------------------------------------------------------- settings

void LoggerManager::enqueue(LogRecord* rec, bool is_line) {
    // Counted before it is visible, so the writer never takes more lines
    // than were counted and the pending count cannot wrap.
    uint64_t n = is_line ? lines_queued_.fetch_add(1, std::memory_order_relaxed) : 0;
    // The record becomes the new head of the list. When another thread gets in first, the exchange
    // reloads `head` and the loop links to that one instead. The release order makes the record's
    // fields visible to takeRecord.
    LogRecord* head = inbox_.load(std::memory_order_relaxed);
    do {
        rec->next = head;
    } while (!inbox_.compare_exchange_weak(head, rec, std::memory_order_release, std::memory_order_relaxed));
    // A writer asleep in its idle round would let a fast stream of lines
    // pile up for up to 100 ms; every so many lines it is woken instead.
    if ((n & (kWakeEveryLines - 1)) == kWakeEveryLines - 1 && writer_waiting_.load(std::memory_order_relaxed))
        wakeWriter();
}

// Carries a settings change as a record, so the writer applies it after the lines queued before
// it. `text` may be null when `length` is 0. True means the change was queued, not that it is in
// force.
bool LoggerManager::queueSetting(int id, int type, int value, const char* text, size_t length) {
    if (!validId(id) || length > static_cast<size_t>(LOG_LINE_BUFFER - 1)) return false;
    LogRecord* rec = LogRecord::make(length);
    if (!rec) return false;
    rec->id = id;
    rec->type = type;
    rec->value = value;
    rec->level = 0;
    rec->seconds = 0;
    rec->milliseconds = 0;
    rec->length = static_cast<int>(length);
    if (length) std::memcpy(rec->text, text, length);
    rec->text[length] = '\0';
    enqueue(rec, false);
    return true;
}

bool LoggerManager::enableLogger(int id, bool enable) {
    if (!validId(id)) return false;
    // Enabling acts at once, so lines logged right after the call pass shouldLog. Disabling waits
    // in the queue: lines queued before it are still written, and those after it are dropped by
    // handleLine.
    if (enable) loggers_[id].enable = true;
    return queueSetting(id, LOG_RECORD_ENABLE, enable ? 1 : 0, nullptr, 0);
}

bool LoggerManager::setLoggerName(int id, const char* name) {
    if (!name || !*name) return false;
    return queueSetting(id, LOG_RECORD_NAME, 0, name, std::strlen(name));
}

bool LoggerManager::setLoggerPath(int id, const char* folder) {
    if (!folder || !*folder) return false;
    std::string f = folder;
    // openLogger joins folder and file name without a separator, so the stored path has to end
    // with one.
    if (f.back() != '/' && f.back() != '\\') f += '/';
    return queueSetting(id, LOG_RECORD_PATH, 0, f.data(), f.size());
}

bool LoggerManager::setLoggerLevel(int id, int level) {
    if (!validId(id)) return false;
    // Lowering acts at once; raising waits for the lines queued before it.
    if (level < loggers_[id].level.load()) loggers_[id].level = level;
    return queueSetting(id, LOG_RECORD_LEVEL, level, nullptr, 0);
}

// Follows the same rule as setLoggerLevel: a lower level opens shouldLog immediately, while a
// higher one must not reach handleLine before the lines already accepted.
bool LoggerManager::setLoggerFileLevel(int id, int level) {
    if (!validId(id)) return false;
    if (level < loggers_[id].file_level.load()) loggers_[id].file_level = level;
    return queueSetting(id, LOG_RECORD_FILE_LEVEL, level, nullptr, 0);
}

bool LoggerManager::setLoggerFileLine(int id, bool on) {
    return queueSetting(id, LOG_RECORD_FILE_LINE, on ? 1 : 0, nullptr, 0);
}

bool LoggerManager::setLoggerDisplay(int id, bool on) {
    return queueSetting(id, LOG_RECORD_DISPLAY, on ? 1 : 0, nullptr, 0);
}

bool LoggerManager::setLoggerOutFile(int id, bool on) {
    return queueSetting(id, LOG_RECORD_OUT_FILE, on ? 1 : 0, nullptr, 0);
}

bool LoggerManager::setLoggerLimitSize(int id, unsigned int mib) {
    // 0 means no limit and travels as the largest 32-bit value. It passes through the record's int
    // and is cast back in applySetting, which keeps the bits.
    uint32_t v = mib == 0 ? 0xFFFFFFFFu : mib;
    return queueSetting(id, LOG_RECORD_LIMIT_SIZE, static_cast<int>(v), nullptr, 0);
}

bool LoggerManager::setLoggerMonthDir(int id, bool on) {
    return queueSetting(id, LOG_RECORD_MONTH_DIR, on ? 1 : 0, nullptr, 0);
}

bool LoggerManager::setLoggerOutputCallback(int id, log_output_callback cb) {
    if (!validId(id)) return false;
    // Not queued, unlike the level or path, so the new callback also receives lines that were
    // already waiting.
    LockGuard g(queue_lock_);
    loggers_[id].callback = cb;
    return true;
}

bool LoggerManager::setLoggerFileLimits(int id, unsigned int size_value, unsigned int kept_files) {
    if (!validId(id)) return false;
    LockGuard g(queue_lock_);
    loggers_[id].size_value = size_value;
    loggers_[id].kept_files = kept_files;
    return true;
}

// Sets how many seconds have to pass before the writer reads the config file again; 0 turns this
// off. run() looks at it only when the queue is dry.
bool LoggerManager::setAutoUpdate(int seconds) {
    auto_update_ = seconds;
    return true;
}

bool LoggerManager::isLoggerEnabled(int id) { return validId(id) && loggers_[id].enable.load(); }

uint64_t LoggerManager::getTotalWriteCount() { return lines_written_.load(); }
uint64_t LoggerManager::getTotalWriteBytes() { return bytes_written_.load(); }
uint64_t LoggerManager::getPendingCount() { return lines_queued_.load() - lines_taken_.load(); }

int LoggerManager::getActiveLoggerCount() {
    int n = 0;
    int last = last_id_.load();
    for (int id = 0; id <= last; ++id)
        if (loggers_[id].enable.load()) ++n;
    return n;
}

bool LoggerManager::getLoggerSettings(int id, LoggerSettings* out) {
    if (!validId(id) || !out) return false;
    const LoggerState& s = loggers_[id];
    // Shows what is in force now; a change still waiting in the queue does not appear yet.
    LockGuard g(settings_lock_);
    out->key = s.key;
    out->name = s.name;
    out->path = s.path;
    out->level = s.level;
    out->file_level = s.file_level;
    out->display = s.display;
    out->outfile = s.outfile;
    out->monthdir = s.monthdir;
    out->limitsize = s.limitsize;
    out->enable = s.enable;
    out->fileline = s.fileline;
    out->callback = s.callback;
    out->size_value = s.size_value;
    out->kept_files = s.kept_files;
    return true;
}

bool LoggerManager::listLogFiles(int id, char* buffer, int size) {
    if (!validId(id)) return false;
    std::string folder;
    {
        LockGuard g(settings_lock_);
        folder = loggers_[id].path;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    std::string list;
    while (const struct dirent* e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        if (!isRegularEntry(folder, e)) continue;
        list += folder;
        list += "/";
        list += e->d_name;
        list += ",";
    }
    ::closedir(dir);
    if (buffer && size > 0) {
        // One byte is kept for the terminator: a size of 10 takes at most 9 bytes of the list. A
        // longer list is cut, possibly inside a name, and the result is still true.
        size_t n = list.size() < static_cast<size_t>(size) ? list.size() : static_cast<size_t>(size) - 1;
        std::memcpy(buffer, list.data(), n);
        buffer[n] = '\0';
    }
    return true;
}

// ---------------------------------------------------------------- configuration

bool LoggerManager::readConfigFile(const std::string& path, std::string* text) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char block[512];
    size_t n;
    while ((n = std::fread(block, 1, sizeof(block), f)) > 0) text->append(block, n);
    std::fclose(f);
    return true;
}

bool LoggerManager::Config(const char* path) {
    std::string p = path ? path : "";
    std::string old;
    bool refused;
    {
        LockGuard g(settings_lock_);
        // The flag is tested and set under one lock, so of two simultaneous calls only one goes
        // on. Reading the file and printing happen after the lock is released.
        refused = config_set_;
        old = config_path_;
        if (!refused) {
            // Stored even when the file cannot be read: Config is a one-shot.
            config_set_ = true;
            config_path_ = p;
        }
    }
    if (refused) {
        printBanner(" !!! !!! xlog configure error: too many calls to Config. the old config file=" + old +
                    ", the new config file=" + p + " !!! !!! ");
        return false;
    }
    std::string text;
    if (!readConfigFile(p, &text)) {
        printBanner(" !!! !!! xlog load config file error. filename=" + p + " !!! !!! ");
        return false;
    }
    return applyConfigText(text.c_str(), true);
}

// Leaves config_path_ and config_set_ alone, so settings given as text are not reloaded by
// updateConfig and a later Config call is still accepted.
bool LoggerManager::configFromText(const char* text) { return applyConfigText(text, true); }

bool LoggerManager::updateConfig() {
    std::string path;
    {
        LockGuard g(settings_lock_);
        // Without an earlier Config call there is no path to read. Sections for unknown loggers
        // are skipped on a reload, because applyConfigText is told not to create any.
        if (!config_set_) return false;
        path = config_path_;
    }
    std::string text;
    if (!readConfigFile(path, &text)) {
        printBanner(" !!! !!! xlog load config file error. filename=" + path + " !!! !!! ");
        return false;
    }
    return applyConfigText(text.c_str(), false);
}

bool LoggerManager::applyConfigText(const char* text, bool create_loggers) {
    if (!text) return false;
    uint32_t sum = 0;
    for (const char* p = text; *p; ++p) sum += static_cast<unsigned char>(*p);
    // The same text again is a no-op.
    if (static_cast<int>(sum) == byte_sum_.load()) return true;
    byte_sum_ = static_cast<int>(sum);

    // The whole text is read into this map before any logger is touched, so each logger gets its
    // final values once.
    std::map<std::string, SectionConf> sections;
    std::string current;
    int line_no = 0;
    const char* p = text;
    for (;;) {
        const char* e = p;
        while (*e && *e != '\r' && *e != '\n') ++e;
        ++line_no;
        std::string raw(p, static_cast<size_t>(e - p));
        size_t eq = raw.find('=');
        // trimText also drops a byte order mark, which would otherwise hide the "[" of a header on
        // the first line. A line without "=" is all key and has an empty value.
        std::string key = trimText(eq == std::string::npos ? raw : raw.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : trimText(raw.substr(eq + 1));
        if (!key.empty() && key[0] != '#') {
            if (key[0] == '[') {
                // White space and brackets are stripped together, so "[ net ]" names "net". Any
                // spelling of main becomes "Main", the key the constructor registered.
                std::string name = trimText(key, "[]");
                if (lowerText(name) == "main") name = "Main";
                current = name;
                // A repeated header selects the section that exists already: its keys are merged,
                // and the later value of a key wins.
                if (sections.find(name) == sections.end()) {
                    SectionConf c;
                    c.key = name;
                    c.name = name;
                    sections.emplace(name, c);
                } else {
                    std::printf("xlog configure warning: duplicate logger key:[%s] at line:%d\n", name.c_str(),
                                line_no);
                }
            } else {
                auto it = sections.find(current);
                if (it == sections.end()) {
                    std::printf(
                        "xlog configure warning: not found current logger name:[%s] at "
                        "line:%d, key=%s, value=%s\n",
                        current.c_str(), line_no, key.c_str(), value.c_str());
                } else {
                    SectionConf& c = it->second;
                    std::string k = lowerText(key);
                    std::string v = lowerText(value);
                    // Everything except "false" and "0" switches on, including an empty value.
                    bool on = !(v == "false" || v == "0");
                    if (k == "path")
                        c.path = value;
                    else if (k == "name")
                        c.name = value;
                    else if (k == "level")
                        c.level = levelFromWord(v, c.level);
                    else if (k == "display")
                        c.display = on;
                    else if (k == "outfile")
                        c.outfile = on;
                    else if (k == "monthdir")
                        c.monthdir = on;
                    else if (k == "fileline")
                        c.fileline = on;
                    else if (k == "enable")
                        c.enable = on;
                    else if (k == "limitsize")
                        c.limitsize = leadingNumber(v);
                }
            }
        }
        // The last line may end with the text itself, so the end is tested only after that line
        // has been handled. The empty line seen between "\r" and "\n" has no key and is skipped.
        if (!*e) break;
        p = e + 1;
    }
    std::fflush(stdout);

    for (const auto& entry : sections) {
        const SectionConf& c = entry.second;
        int id = findLogger(entry.first.c_str());
        if (id < 0) {
            if (!create_loggers) continue;
            id = CreateLogger(entry.first.c_str());
            if (id < 0) continue;
        }
        // These calls queue their changes, so lines logged before the reload keep the old
        // settings. An empty name or path is refused by its setter and leaves the present one. The
        // file level has no key in the text and goes back to LOG_LEVEL_INFO each time.
        enableLogger(id, c.enable);
        setLoggerName(id, c.name.c_str());
        setLoggerPath(id, c.path.c_str());
        setLoggerLevel(id, c.level);
        setLoggerFileLevel(id, LOG_LEVEL_INFO);
        setLoggerFileLine(id, c.fileline);
        setLoggerDisplay(id, c.display);
        setLoggerOutFile(id, c.outfile);
        setLoggerLimitSize(id, c.limitsize);
        setLoggerMonthDir(id, c.monthdir);
    }
    return true;
}

// ---------------------------------------------------------------- writer

bool LoggerManager::start() {
    std::lock_guard<std::mutex> lk(control_);
    if (running_ || quit_) return false;
    // A writer from an earlier start that has not come up yet is still ours.
    if (hasThread()) return false;
    // A fresh semaphore for each start, made before the thread because run() posts to it. The wait
    // below decides the result, and control_ stays held meanwhile, so stop() cannot come in
    // between.
    started_sem_.reset(new SemHelper(64));
    if (!startThread()) {
        std::printf("xlog: create xlog thread error! \r\n\n");
        std::fflush(stdout);
        return false;
    }
    return started_sem_->wait(3000);
}

bool LoggerManager::stop() {
    std::lock_guard<std::mutex> lk(control_);
    if (!running_) return false;
    {
        std::lock_guard<std::mutex> il(idle_mutex_);
        // Changed under idle_mutex_ so that the writer cannot miss it between testing its
        // condition and going to sleep. pushLog refuses new lines from here on, while run() still
        // handles those already queued.
        running_ = false;
    }
    idle_cv_.notify_all();
    waitThread();
    return true;
}

void LoggerManager::run() {
    {
        std::lock_guard<std::mutex> il(idle_mutex_);
        // stopAtExit may have set quit_ before this thread came up. running_ then stays false, and
        // the loop below only empties the queue and ends.
        if (!quit_) running_ = true;
    }
    pushLog(0, LOG_LEVEL_ALARM, "-----------------  xlog thread started!   ----------------------------", nullptr, 0);
    int last = last_id_.load();
    for (int id = 0; id <= last; ++id) {
        LoggerState& s = loggers_[id];
        if (!s.enable) continue;
        std::string key, name, path;
        {
            LockGuard g(settings_lock_);
            key = s.key;
            name = s.name;
            path = s.path;
        }
        std::string line = "logger id=" + std::to_string(id) + " key=" + key + " name=" + name + " path=" + path +
                           " level=" + std::to_string(s.level.load()) +
                           " levelForFile=" + std::to_string(s.file_level.load()) +
                           " display=" + (s.display ? "1" : "0");
        pushLog(0, LOG_LEVEL_ALARM, line.c_str(), nullptr, 0);
    }
    // Posted after the opening lines are queued, so they come before any line logged after start()
    // has returned successfully.
    started_sem_->post();
    std::memset(flush_counts_, 0, sizeof(flush_counts_));
    idle_rounds_ = 0;
    last_config_check_ = nowMs() / 1000;

    for (;;) {
        LogRecord* rec = takeRecord();
        if (!rec) {
            idleRound();
            // Both conditions are needed: a stop request alone would drop lines that arrived
            // during the idle round.
            if ((!running_ || quit_) && queueEmpty()) break;
            // Reached only when the queue is dry, so a steady stream of lines delays the reload.
            // The check time moves on even if the reload fails, so a missing file is tried again
            // after the interval and not in each round.
            int interval = auto_update_.load();
            if (interval != 0) {
                int64_t now = nowMs() / 1000;
                if (now - last_config_check_ > interval) {
                    updateConfig();
                    last_config_check_ = now;
                }
            }
            continue;
        }
        if (!validId(rec->id)) {
            LogRecord::free(rec);
            continue;
        }
        if (rec->type != LOG_RECORD_LINE) {
            applySetting(rec);
            // Closing the file after each setting makes the next line open one by the new name,
            // folder or switches. Within the same minute and with the same name and index, it
            // appends to the same file.
            closeLogger(rec->id);
            LogRecord::free(rec);
            continue;
        }
        handleLine(rec);
    }
    writerExit();
}

LogRecord* LoggerManager::takeRecord() {
    // Everything queued so far moves over in one exchange, newest first;
    // reversing it gives the batch in queue order.
    if (!batch_) {
        // Lines pushed as 1, 2, 3 arrive linked as 3, 2, 1; moving each to the front of batch_
        // restores 1, 2, 3. New lines gather in the inbox and wait until this batch is used up.
        LogRecord* list = inbox_.exchange(nullptr, std::memory_order_acquire);
        while (list) {
            LogRecord* next = list->next;
            list->next = batch_;
            batch_ = list;
            list = next;
        }
        if (!batch_) return nullptr;
    }
    LogRecord* rec = batch_;
    batch_ = rec->next;
    return rec;
}

// Only the writer may ask this, because batch_ has no lock or atomic access.
bool LoggerManager::queueEmpty() { return !batch_ && !inbox_.load(std::memory_order_acquire); }

// Runs on the writer thread, between the lines queued before and after the change. The strings are
// changed under settings_lock_ because getLoggerSettings and listLogFiles read them from other
// threads.
void LoggerManager::applySetting(const LogRecord* rec) {
    LoggerState& s = loggers_[rec->id];
    switch (rec->type) {
        case LOG_RECORD_ENABLE:
            s.enable = rec->value != 0;
            break;
        case LOG_RECORD_NAME: {
            std::string v(rec->text, static_cast<size_t>(rec->length));
            LockGuard g(settings_lock_);
            s.name = v;
            setLineName(s, v);
            break;
        }
        case LOG_RECORD_PATH: {
            std::string v(rec->text, static_cast<size_t>(rec->length));
            LockGuard g(settings_lock_);
            s.path = v;
            break;
        }
        case LOG_RECORD_LEVEL:
            s.level = rec->value;
            break;
        case LOG_RECORD_FILE_LEVEL:
            s.file_level = rec->value;
            break;
        case LOG_RECORD_FILE_LINE:
            s.fileline = rec->value != 0;
            break;
        case LOG_RECORD_DISPLAY:
            s.display = rec->value != 0;
            break;
        case LOG_RECORD_OUT_FILE:
            s.outfile = rec->value != 0;
            break;
        case LOG_RECORD_LIMIT_SIZE:
            s.limitsize = static_cast<uint32_t>(rec->value);
            break;
        case LOG_RECORD_MONTH_DIR:
            s.monthdir = rec->value != 0;
            break;
        default:
            break;
    }
}

void LoggerManager::handleLine(LogRecord* rec) {
    lines_taken_.fetch_add(1, std::memory_order_relaxed);
    LoggerState& s = loggers_[rec->id];
    // Tested again because the settings may have changed between pushLog and here, for instance
    // through a disable record that was queued earlier.
    if (!s.enable || (rec->level < s.level && rec->level < s.file_level)) {
        LogRecord::free(rec);
        return;
    }
    if (s.display && rec->level >= s.level) printToConsole(s.callback.load(), rec->id, rec->text, rec->level);
    // There is no debugger output channel on this platform.
    if (s.outfile) {
        if (!openLogger(rec)) {
            LogRecord::free(rec);
            return;
        }
        size_t len = static_cast<size_t>(rec->length);
        // The unlocked call is enough because only the writer uses the file. After a short write
        // the file is closed, and the next line that goes to a file tries to open one again.
        if (len > 0 && ::fwrite_unlocked(rec->text, 1, len, s.file) < len) {
            std::fflush(s.file);
            std::fclose(s.file);
            s.file = nullptr;
        }
        s.written_length += static_cast<uint32_t>(rec->length);
        ++flush_counts_[rec->id];
    }
    lines_written_.fetch_add(1, std::memory_order_relaxed);
    bytes_written_.fetch_add(static_cast<uint64_t>(rec->length), std::memory_order_relaxed);
    LogRecord::free(rec);
}

void LoggerManager::idleRound() {
    // A round woken early by a backlog goes on sleeping towards its own end
    // once the queue is dry again; flushing and trimming stay at one round
    // per 100 ms however often the writer is woken.
    if (round_open_) {
        waitIdle();
        return;
    }
    // The deadline is fixed before the work below, so flushing and trimming count towards the 100
    // ms instead of being added to them.
    idle_deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    ++idle_rounds_;
    int last = last_id_.load();
    for (int id = 0; id <= last; ++id) {
        LoggerState& s = loggers_[id];
        // A logger whose file is closed in this round is left out of the trimming until the next
        // one.
        bool trim = true;
        if (s.enable) {
            if (flush_counts_[id] > 0) {
                if (s.file) std::fflush(s.file);
                flush_counts_[id] = 0;
            }
        } else if (s.file) {
            std::fflush(s.file);
            std::fclose(s.file);
            s.file = nullptr;
            trim = false;
        }
        if (idle_rounds_ >= trim_after_rounds_ && trim) removeOldLogFiles(id);
    }
    trimSpareChunks();
    waitIdle();
}

void LoggerManager::waitIdle() {
    std::unique_lock<std::mutex> lk(idle_mutex_);
    writer_waiting_.store(true, std::memory_order_relaxed);
    // The condition is tested before sleeping as well, so a stop or wake that came while the
    // writer was busy ends the wait at once.
    idle_cv_.wait_until(lk, idle_deadline_, [this] { return !running_ || quit_ || wake_; });
    writer_waiting_.store(false, std::memory_order_relaxed);
    // Stays true only when a wake ended the sleep before the deadline. idleRound then sleeps on
    // for the rest of the round without repeating its work.
    round_open_ = wake_ && running_ && !quit_ && std::chrono::steady_clock::now() < idle_deadline_;
    wake_ = false;
}

void LoggerManager::wakeWriter() {
    {
        std::lock_guard<std::mutex> il(idle_mutex_);
        wake_ = true;
    }
    idle_cv_.notify_all();
}

void LoggerManager::writerExit() {
    int last = last_id_.load();
    for (int id = 0; id <= last; ++id) {
        LoggerState& s = loggers_[id];
        // Loggers that were enabled are switched off here, and start() does not switch them on
        // again: after a stop each needs enableLogger before it takes lines.
        if (!s.enable) continue;
        s.enable = false;
        if (s.file) {
            std::fflush(s.file);
            std::fclose(s.file);
            s.file = nullptr;
        }
    }
    running_ = false;
}

void LoggerManager::printToConsole(log_output_callback cb, int id, const char* text, int level) {
    // A callback replaces the console altogether. Without one, levels below info are printed
    // plainly wherever stdout leads, while info to fatal need a terminal.
    if (cb) {
        cb(id, level, text);
        return;
    }
    if (level < LOG_LEVEL_INFO || level > LOG_LEVEL_FATAL) {
        std::fputs(text, stdout);
        std::fflush(stdout);
        return;
    }
    LockGuard g(console_lock_);
    // Colour only on a terminal; elsewhere these lines are not printed.
    if (!::isatty(STDOUT_FILENO)) return;
    std::fputs(kLevelColours[level - LOG_LEVEL_INFO], stdout);
    std::fputs(text, stdout);
    std::fputs(kColourReset, stdout);
    std::fflush(stdout);
}

bool LoggerManager::openLogger(const LogRecord* rec) {
    if (!validId(rec->id)) {
        printToConsole(nullptr, rec->id, "xlog: openLogger can not open, invalide logger id! \r\n", LOG_LEVEL_FATAL);
        return false;
    }
    LoggerState& s = loggers_[rec->id];
    // A line that was accepted only for the console ends here, before it can open or roll a file.
    if (!s.enable || !s.outfile || rec->level < s.file_level) return false;
    struct tm line_tm;
    // The line's own time decides its day, not the present: a line logged just before midnight and
    // written after it still belongs to the old day.
    localTime(rec->seconds, &line_tm);
    // The file's day is computed once per opening and kept, as file_time changes only when a file
    // is opened. INT_MIN marks a logger that has no stored day yet.
    if (file_day_seconds_[rec->id] != s.file_time || file_day_[rec->id] == INT_MIN) {
        file_day_[rec->id] = dayKey(s.file_time);
        file_day_seconds_[rec->id] = s.file_time;
    }
    if (line_tm.tm_year * 1000 + line_tm.tm_yday == file_day_[rec->id]) {
        // MiB to bytes; sizes of 4096 MiB and more would wrap in 32 bits and
        // roll at every line, so they count as the no-limit size instead.
        uint64_t roll_size = static_cast<uint64_t>(s.limitsize.load()) << 20;
        if (roll_size > 0xFFF00000ull) roll_size = 0xFFF00000ull;
        // Tested before writing, so a file may pass its limit by the last line. The default of 100
        // MiB is 104857600 bytes; the first line after that count is exceeded opens the next
        // index.
        if (s.written_length > roll_size) {
            ++s.roll_index;
            if (s.file) {
                std::fflush(s.file);
                std::fclose(s.file);
                s.file = nullptr;
            }
        }
    } else {
        // The index starts again at 0 for a new day. No file is made at midnight itself; the first
        // line of the new day opens it.
        s.roll_index = 0;
        if (s.file) {
            std::fflush(s.file);
            std::fclose(s.file);
            s.file = nullptr;
        }
    }
    if (s.file) return true;

    s.file_time = rec->seconds;
    s.written_length = 0;
    std::string name, folder;
    {
        LockGuard g(settings_lock_);
        name = s.name;
        folder = s.path;
    }
    if (!isDirectory(folder)) makeLogDirs(folder);
    const struct tm& t = line_tm;
    // The 64 spare bytes cover the twelve-digit minute, the underscores, an index of up to ten
    // digits, ".log" and the terminator, so the length of the name cannot cause a cut.
    std::vector<char> file_name(name.size() + process_id_.size() + 64);
    std::snprintf(file_name.data(), file_name.size(), "%s_%04d%02d%02d%02d%02d_%s_%03u.log", name.c_str(),
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, process_id_.c_str(), s.roll_index);
    std::string full = folder + file_name.data();
    s.file = std::fopen(full.c_str(), "ab");
    if (!s.file) {
        // File output is switched off for this logger, so later lines do not retry the open one by
        // one. It stays off until a queued out-file setting, such as one from a config reload,
        // turns it on.
        s.outfile = false;
        return false;
    }
    // Lines arrive in batches; a larger buffer turns a batch into a few
    // writes. Only this thread touches the file.
    std::setvbuf(s.file, nullptr, _IOFBF, kFileBufferBytes);
    return true;
}

// Returns false when no file was open, which is common as run() calls it after each setting.
// roll_index and file_time stay, so the next opening on the same day goes on with the same index.
bool LoggerManager::closeLogger(int id) {
    if (!validId(id)) {
        printToConsole(nullptr, id, "xlog: closeLogger can not close, invalide logger id! \r\n", LOG_LEVEL_FATAL);
        return false;
    }
    LoggerState& s = loggers_[id];
    if (!s.file) return false;
    std::fflush(s.file);
    std::fclose(s.file);
    s.file = nullptr;
    return true;
}

// ---------------------------------------------------------------- files

void LoggerManager::removeOldLogFiles(int id) {
    std::string folder, name;
    {
        // Both strings are copied so that the folder scan below does not hold up threads waiting
        // for settings_lock_.
        LockGuard g(settings_lock_);
        folder = loggers_[id].path;
        name = loggers_[id].name;
    }
    if (!folder.empty()) removeOldLogFiles(folder, name, loggers_[id].kept_files.load());
}

void LoggerManager::removeOldLogFiles(const std::string& folder, const std::string& name, uint32_t kept_files) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    // The set sorts by name, and after the common prefix the name starts with the minute of
    // opening, so the oldest file comes first. With five files and kept_files at 3, the first two
    // are removed.
    std::set<std::string> files;
    while (const struct dirent* e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        if (!isRegularEntry(folder, e) || !isOwnLogFile(e->d_name, name)) continue;
        files.insert(folder + "/" + e->d_name);
    }
    ::closedir(dir);
    while (files.size() > kept_files) {
        ::unlink(files.begin()->c_str());
        files.erase(files.begin());
    }
}

bool LoggerManager::isDirectory(const std::string& path) {
    // stat follows links, so a link to a folder counts as a folder. Any failure gives false.
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool LoggerManager::makeLogDirs(const std::string& path) {
    if (path.empty()) return true;
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.back() != '/') p += '/';
    // Creates one level at a time: "./log/a" tries ".", "./log" and "./log/a", skipping those that
    // exist. An absolute path gives an empty first part, which is skipped too.
    for (size_t pos = p.find('/'); pos != std::string::npos; pos = p.find('/', pos + 1)) {
        std::string sub = p.substr(0, pos);
        if (sub.empty() || isDirectory(sub)) continue;
        // Another process may create the folder between the check and mkdir. That counts as
        // success, but only if the name now is a folder and not a file.
        if (::mkdir(sub.c_str(), 0755) != 0 && !(errno == EEXIST && isDirectory(sub))) return false;
    }
    return true;
}

// ---------------------------------------------------------------- instance

namespace {
// Stops the writer and closes the files at normal exit, but leaves the
// object in place: a static destroyed after this one may still log, and
// then finds a stopped logger instead of freed memory.
struct InstanceCloser {
    LoggerManager* mgr;
    ~InstanceCloser() { mgr->stopAtExit(); }
};
}  // namespace

ILogManager* moduleInstance() {
    // Both statics are set up once, on the first call, even with several threads. The object comes
    // first because the closer keeps its pointer and uses it at exit.
    static LoggerManager* instance = new LoggerManager();
    static InstanceCloser closer{instance};
    return instance;
}

ILogManager* ILogManager::getInstance() { return moduleInstance(); }

}  // namespace xlog
}  // namespace varnel
