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
#include <cstring>
#include <new>
#include <set>

namespace varnel {
namespace xlog {
namespace {

const char* const kLevelNames[] = {"LOG_TRACE", "LOG_DEBUG", "LOG_INFO ", "LOG_WARN ",
                                   "LOG_ERROR", "LOG_ALARM", "LOG_FATAL"};

// SGR foreground colours for levels 2 to 6: cyan, yellow, red, green, magenta.
const char* const kLevelColours[] = {"\033[36m", "\033[33m", "\033[31m", "\033[32m", "\033[35m"};
const char kColourReset[] = "\033[0m";

int64_t systemNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// localtime_r takes a process-wide lock in glibc; lines of one thread mostly
// share their second, so one cached conversion per thread saves that lock.
void localTime(int64_t seconds, struct tm* out) {
    thread_local int64_t cached_seconds = INT64_MIN;
    thread_local struct tm cached_tm;
    if (seconds != cached_seconds) {
        time_t t = static_cast<time_t>(seconds);
        if (!localtime_r(&t, &cached_tm)) std::memset(&cached_tm, 0, sizeof(cached_tm));
        cached_seconds = seconds;
    }
    *out = cached_tm;
}

int dayKey(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tmv;
    if (!localtime_r(&t, &tmv)) return -1;
    return tmv.tm_year * 1000 + tmv.tm_yday;
}

int currentThreadId() {
    thread_local int tid = static_cast<int>(::syscall(SYS_gettid));
    return tid;
}

bool isWhite(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

// Drops a leading UTF-8 byte order mark, then white space and any of the
// extra characters from both ends.
std::string trimText(const std::string& in, const char* extra = "") {
    size_t b = 0;
    if (in.size() >= 3 && static_cast<unsigned char>(in[0]) == 0xEF && static_cast<unsigned char>(in[1]) == 0xBB &&
        static_cast<unsigned char>(in[2]) == 0xBF)
        b = 3;
    size_t e = in.size();
    auto strip = [extra](char c) { return isWhite(c) || (c != '\0' && std::strchr(extra, c)); };
    while (b < e && strip(in[b])) ++b;
    while (e > b && strip(in[e - 1])) --e;
    return in.substr(b, e - b);
}

std::string lowerText(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool isRegularEntry(const std::string& folder, const struct dirent* e) {
    if (e->d_type == DT_REG) return true;
    if (e->d_type != DT_UNKNOWN) return false;
    struct stat st;
    std::string full = folder + "/" + e->d_name;
    return ::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool allDigits(const std::string& s, size_t b, size_t e) {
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
    std::string rest = file.substr(prefix.size(), file.size() - prefix.size() - 4);
    size_t u1 = rest.find('_');
    if (u1 != 12 || !allDigits(rest, 0, 12)) return false;
    size_t u2 = rest.find('_', u1 + 1);
    if (u2 == std::string::npos || u2 - u1 - 1 < 6 || !allDigits(rest, u1 + 1, u2)) return false;
    return rest.size() - u2 - 1 >= 3 && allDigits(rest, u2 + 1, rest.size());
}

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
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.erase(dot);
    return base.empty() ? std::string("MainLog") : base;
}

std::string LoggerManager::readProcessName() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "MainLog";
    return processNameFromPath(std::string(buf, static_cast<size_t>(n)));
}

LoggerManager::LoggerManager() {
    char pid[32];
    std::snprintf(pid, sizeof(pid), "%06u", static_cast<unsigned>(::getpid()));
    process_id_ = pid;
    process_name_ = readProcessName();
    LoggerState& main = loggers_[0];
    main.key = "Main";
    main.name = process_name_;
    setLineName(main, main.name);
    main.enable = true;
    keys_["Main"] = 0;
}

LoggerManager::~LoggerManager() {
    stopAtExit();
    LockGuard g(queue_lock_);
    for (LogRecord* rec : queue_) delete rec;
    queue_.clear();
    for (LogRecord* rec : taken_) delete rec;
    taken_.clear();
}

void LoggerManager::stopAtExit() {
    std::lock_guard<std::mutex> lk(control_);
    {
        std::lock_guard<std::mutex> il(idle_mutex_);
        quit_ = true;
        running_ = false;
    }
    idle_cv_.notify_all();
    waitThread();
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
    last_id_.store(id, std::memory_order_release);
    return id;
}

int LoggerManager::findLogger(const char* key) {
    if (!key) return -1;
    LockGuard g(settings_lock_);
    auto it = keys_.find(key);
    return it == keys_.end() ? -1 : it->second;
}

bool LoggerManager::shouldLog(int id, int level) {
    if (!validId(id) || !running_.load(std::memory_order_relaxed)) return false;
    const LoggerState& s = loggers_[id];
    return s.enable.load(std::memory_order_relaxed) &&
           (level >= s.level.load(std::memory_order_relaxed) || level >= s.file_level.load(std::memory_order_relaxed));
}

bool LoggerManager::pushLog(int id, int level, const char* text, const char* file, int line) {
    // The level-name table has seven entries; anything else has no line form.
    if (level < LOG_LEVEL_TRACE || level > LOG_LEVEL_FATAL || !shouldLog(id, level)) return false;
    LogRecord* rec = new (std::nothrow) LogRecord;
    if (!rec) return false;
    rec->id = id;
    rec->type = LOG_RECORD_LINE;
    rec->value = 0;
    rec->level = level;
    int64_t ms = nowMs();
    int64_t secs = ms / 1000;
    int64_t rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        --secs;
    }
    rec->seconds = secs;
    rec->milliseconds = static_cast<uint32_t>(rem);
    struct tm t;
    localTime(secs, &t);

    const LoggerState& s = loggers_[id];
    const char* name = s.line_name.load(std::memory_order_acquire);
    if (!text) text = "";
    int n;
    if (file && s.fileline.load(std::memory_order_relaxed)) {
        const char* base = file;
        for (const char* p = file; *p; ++p)
            if (*p == '/' || *p == '\\') base = p + 1;
        n = std::snprintf(rec->text, sizeof(rec->text), "%d-%02d-%02d %02d:%02d:%02d.%03u[%s][%d] %s %s (%s):%d \r\n",
                          t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, rec->milliseconds,
                          name, currentThreadId(), kLevelNames[level], text, base, line);
    } else {
        n = std::snprintf(rec->text, sizeof(rec->text), "%d-%02d-%02d %02d:%02d:%02d.%03u[%s][%d] %s %s \r\n",
                          t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, rec->milliseconds,
                          name, currentThreadId(), kLevelNames[level], text);
    }
    int len = n < 0 ? 0 : (n >= LOG_LINE_BUFFER ? LOG_LINE_BUFFER - 1 : n);
    if (len >= 2) {
        // A cut line still ends with a line end.
        rec->text[len - 2] = '\r';
        rec->text[len - 1] = '\n';
    }
    rec->text[len] = '\0';
    rec->length = len;
    enqueue(rec, true);
    return true;
}

// ---------------------------------------------------------------- settings

void LoggerManager::enqueue(LogRecord* rec, bool is_line) {
    LockGuard g(queue_lock_);
    queue_.push_back(rec);
    if (is_line) lines_queued_.fetch_add(1, std::memory_order_relaxed);
}

bool LoggerManager::queueSetting(int id, int type, int value, const char* text, size_t length) {
    if (!validId(id) || length > static_cast<size_t>(LOG_LINE_BUFFER - 1)) return false;
    LogRecord* rec = new (std::nothrow) LogRecord;
    if (!rec) return false;
    rec->id = id;
    rec->type = type;
    rec->value = value;
    rec->level = 0;
    rec->seconds = 0;
    rec->milliseconds = 0;
    rec->length = static_cast<int>(length);
    if (length) std::memcpy(rec->text, text, length);
    enqueue(rec, false);
    return true;
}

bool LoggerManager::enableLogger(int id, bool enable) {
    if (!validId(id)) return false;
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
    if (f.back() != '/' && f.back() != '\\') f += '/';
    return queueSetting(id, LOG_RECORD_PATH, 0, f.data(), f.size());
}

bool LoggerManager::setLoggerLevel(int id, int level) {
    if (!validId(id)) return false;
    // Lowering acts at once; raising waits for the lines queued before it.
    if (level < loggers_[id].level.load()) loggers_[id].level = level;
    return queueSetting(id, LOG_RECORD_LEVEL, level, nullptr, 0);
}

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
    uint32_t v = mib == 0 ? 0xFFFFFFFFu : mib;
    return queueSetting(id, LOG_RECORD_LIMIT_SIZE, static_cast<int>(v), nullptr, 0);
}

bool LoggerManager::setLoggerMonthDir(int id, bool on) {
    return queueSetting(id, LOG_RECORD_MONTH_DIR, on ? 1 : 0, nullptr, 0);
}

bool LoggerManager::setLoggerOutputCallback(int id, log_output_callback cb) {
    if (!validId(id)) return false;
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

bool LoggerManager::configFromText(const char* text) { return applyConfigText(text, true); }

bool LoggerManager::updateConfig() {
    std::string path;
    {
        LockGuard g(settings_lock_);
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
        std::string key = trimText(eq == std::string::npos ? raw : raw.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : trimText(raw.substr(eq + 1));
        if (!key.empty() && key[0] != '#') {
            if (key[0] == '[') {
                std::string name = trimText(key, "[]");
                if (lowerText(name) == "main") name = "Main";
                current = name;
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
        running_ = false;
    }
    idle_cv_.notify_all();
    waitThread();
    return true;
}

void LoggerManager::run() {
    {
        std::lock_guard<std::mutex> il(idle_mutex_);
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
    started_sem_->post();
    std::memset(flush_counts_, 0, sizeof(flush_counts_));
    idle_rounds_ = 0;
    last_config_check_ = nowMs() / 1000;

    for (;;) {
        LogRecord* rec = takeRecord();
        if (!rec) {
            idleRound();
            if ((!running_ || quit_) && queueEmpty()) break;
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
            delete rec;
            continue;
        }
        if (rec->type != LOG_RECORD_LINE) {
            applySetting(rec);
            closeLogger(rec->id);
            delete rec;
            continue;
        }
        handleLine(rec);
    }
    writerExit();
}

LogRecord* LoggerManager::takeRecord() {
    // Everything queued so far moves over in one swap, so the writer meets
    // the callers at the lock once per batch instead of once per record.
    if (taken_.empty()) {
        LockGuard g(queue_lock_);
        if (queue_.empty()) return nullptr;
        taken_.swap(queue_);
    }
    LogRecord* rec = taken_.front();
    taken_.pop_front();
    return rec;
}

bool LoggerManager::queueEmpty() {
    LockGuard g(queue_lock_);
    return queue_.empty() && taken_.empty();
}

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
    if (!s.enable || (rec->level < s.level && rec->level < s.file_level)) {
        delete rec;
        return;
    }
    if (s.display && rec->level >= s.level) printToConsole(s.callback.load(), rec->id, rec->text, rec->level);
    // There is no debugger output channel on this platform.
    if (s.outfile) {
        if (!openLogger(rec)) {
            delete rec;
            return;
        }
        size_t len = static_cast<size_t>(rec->length);
        if (len > 0 && std::fwrite(rec->text, 1, len, s.file) < len) {
            std::fflush(s.file);
            std::fclose(s.file);
            s.file = nullptr;
        }
        s.written_length += static_cast<uint32_t>(rec->length);
        ++flush_counts_[rec->id];
    }
    lines_written_.fetch_add(1, std::memory_order_relaxed);
    bytes_written_.fetch_add(static_cast<uint64_t>(rec->length), std::memory_order_relaxed);
    delete rec;
}

void LoggerManager::idleRound() {
    ++idle_rounds_;
    int last = last_id_.load();
    for (int id = 0; id <= last; ++id) {
        LoggerState& s = loggers_[id];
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
    std::unique_lock<std::mutex> lk(idle_mutex_);
    idle_cv_.wait_for(lk, std::chrono::milliseconds(100), [this] { return !running_ || quit_; });
}

void LoggerManager::writerExit() {
    int last = last_id_.load();
    for (int id = 0; id <= last; ++id) {
        LoggerState& s = loggers_[id];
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
    if (!s.enable || !s.outfile || rec->level < s.file_level) return false;
    struct tm line_tm;
    localTime(rec->seconds, &line_tm);
    if (file_day_seconds_[rec->id] != s.file_time || file_day_[rec->id] == INT_MIN) {
        file_day_[rec->id] = dayKey(s.file_time);
        file_day_seconds_[rec->id] = s.file_time;
    }
    if (line_tm.tm_year * 1000 + line_tm.tm_yday == file_day_[rec->id]) {
        // MiB to bytes; sizes of 4096 MiB and more would wrap in 32 bits and
        // roll at every line, so they count as the no-limit size instead.
        uint64_t roll_size = static_cast<uint64_t>(s.limitsize.load()) << 20;
        if (roll_size > 0xFFF00000ull) roll_size = 0xFFF00000ull;
        if (s.written_length > roll_size) {
            ++s.roll_index;
            if (s.file) {
                std::fflush(s.file);
                std::fclose(s.file);
                s.file = nullptr;
            }
        }
    } else {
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
    std::vector<char> file_name(name.size() + process_id_.size() + 64);
    std::snprintf(file_name.data(), file_name.size(), "%s_%04d%02d%02d%02d%02d_%s_%03u.log", name.c_str(),
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, process_id_.c_str(), s.roll_index);
    std::string full = folder + file_name.data();
    s.file = std::fopen(full.c_str(), "ab");
    if (!s.file) {
        s.outfile = false;
        return false;
    }
    return true;
}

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
        LockGuard g(settings_lock_);
        folder = loggers_[id].path;
        name = loggers_[id].name;
    }
    if (!folder.empty()) removeOldLogFiles(folder, name, loggers_[id].kept_files.load());
}

void LoggerManager::removeOldLogFiles(const std::string& folder, const std::string& name, uint32_t kept_files) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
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
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool LoggerManager::makeLogDirs(const std::string& path) {
    if (path.empty()) return true;
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.back() != '/') p += '/';
    for (size_t pos = p.find('/'); pos != std::string::npos; pos = p.find('/', pos + 1)) {
        std::string sub = p.substr(0, pos);
        if (sub.empty() || isDirectory(sub)) continue;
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
    static LoggerManager* instance = new LoggerManager();
    static InstanceCloser closer{instance};
    return instance;
}

ILogManager* ILogManager::getInstance() { return moduleInstance(); }

}  // namespace xlog
}  // namespace varnel
