// The logging library's implementation: up to ten loggers, a queue of
// records and one writer thread that does all console and file output.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

#include "common/log/xlog.h"
#include "common/log/xlog_helpers.h"

namespace varnel {
namespace xlog {

// Setting changes travel through the queue with these record types.
enum log_record_type : int {
    LOG_RECORD_LINE = 0,
    LOG_RECORD_ENABLE = 1,
    LOG_RECORD_NAME = 2,
    LOG_RECORD_PATH = 3,
    LOG_RECORD_LEVEL = 4,
    LOG_RECORD_FILE_LEVEL = 5,
    LOG_RECORD_FILE_LINE = 6,
    LOG_RECORD_DISPLAY = 7,
    LOG_RECORD_OUT_FILE = 8,
    LOG_RECORD_LIMIT_SIZE = 9,
    LOG_RECORD_MONTH_DIR = 10,
};

// One queued item: a complete line, or a setting with its value and text.
// A record is sized to its text and cut from a block that belongs to the
// calling thread; a block is freed when its last record has been written.
// So memory follows what waits in the queue, not the longest line possible,
// and neither callers nor the writer meet at the allocator for each line.
struct RecordChunk;
struct LogRecord {
    LogRecord* next;     // link of the queue
    RecordChunk* chunk;  // the block it was cut from, or null when allocated alone
    int id;
    int type;
    int value;
    int level;
    int64_t seconds;
    uint32_t milliseconds;
    int length;
    char text[1];  // length bytes and a terminating zero

    // A record with room for `length` text bytes and the terminator; null
    // when memory runs out. Freed with LogRecord::free, on any thread.
    static LogRecord* make(size_t length);
    static void free(LogRecord* rec);
};

// One logger. Callers read the thresholds and switches without a lock, so
// those are atomics; the writer alone touches the file state.
struct LoggerState {
    std::string key;
    std::string name;             // changed under the settings lock
    std::string path = "./log/";  // changed under the settings lock
    std::atomic<int> level{LOG_LEVEL_NONE};
    std::atomic<int> file_level{LOG_LEVEL_INFO};
    std::atomic<bool> display{true};
    std::atomic<bool> outfile{false};
    std::atomic<bool> monthdir{false};
    std::atomic<uint32_t> limitsize{100};
    std::atomic<bool> enable{false};
    std::atomic<bool> fileline{true};
    std::atomic<log_output_callback> callback{nullptr};
    std::atomic<uint32_t> size_value{10};
    std::atomic<uint32_t> kept_files{30};
    int64_t file_time = 0;
    uint32_t roll_index = 0;
    uint32_t written_length = 0;
    FILE* file = nullptr;

    // The name that callers put into lines. Every name ever set is kept
    // alive, so a caller composing a line never reads a freed text.
    std::atomic<const char*> line_name{""};
    std::vector<std::unique_ptr<std::string>> line_names;
};

// A copy of a logger's settings, for diagnostics and tests.
struct LoggerSettings {
    std::string key;
    std::string name;
    std::string path;
    int level;
    int file_level;
    bool display;
    bool outfile;
    bool monthdir;
    uint32_t limitsize;
    bool enable;
    bool fileline;
    log_output_callback callback;
    uint32_t size_value;
    uint32_t kept_files;
};

class LoggerManager : public ThreadHelper, public ILogManager {
public:
    // Milliseconds since 1970-01-01 00:00 UTC; replaceable so that tests can
    // move the wall clock (day roll-over, auto-update).
    typedef int64_t (*time_source)();

    LoggerManager();
    ~LoggerManager() override;

    bool Config(const char* path) override;
    bool configFromText(const char* text) override;
    int CreateLogger(const char* key) override;
    bool start() override;
    bool stop() override;
    int findLogger(const char* key) override;
    bool shouldLog(int id, int level) override;
    bool pushLog(int id, int level, const char* text, const char* file, int line) override;
    bool enableLogger(int id, bool enable) override;
    bool setLoggerName(int id, const char* name) override;
    bool setLoggerPath(int id, const char* folder) override;
    bool setLoggerLevel(int id, int level) override;
    bool setLoggerFileLevel(int id, int level) override;
    bool setLoggerFileLine(int id, bool on) override;
    bool setLoggerDisplay(int id, bool on) override;
    bool setLoggerOutFile(int id, bool on) override;
    bool setLoggerLimitSize(int id, unsigned int mib) override;
    bool setLoggerMonthDir(int id, bool on) override;
    bool setLoggerOutputCallback(int id, log_output_callback cb) override;
    bool setLoggerFileLimits(int id, unsigned int size_value, unsigned int kept_files) override;
    bool setAutoUpdate(int seconds) override;
    bool updateConfig() override;
    bool isLoggerEnabled(int id) override;
    uint64_t getTotalWriteCount() override;
    uint64_t getTotalWriteBytes() override;
    uint64_t getPendingCount() override;
    int getActiveLoggerCount() override;
    bool listLogFiles(int id, char* buffer, int size) override;

    // The writer thread's body.
    void run() override;

    // Set before start(); null restores the system clock.
    void setTimeSource(time_source source);
    // Idle rounds of 100 ms before the writer starts trimming folders (100);
    // set before start().
    void setTrimAfterIdleRounds(uint64_t rounds) { trim_after_rounds_ = rounds; }
    int64_t nowMs() const;

    bool getLoggerSettings(int id, LoggerSettings* out);
    const std::string& processName() const { return process_name_; }
    const std::string& processIdText() const { return process_id_; }

    void printToConsole(log_output_callback cb, int id, const char* text, int level);
    bool openLogger(const LogRecord* rec);
    bool closeLogger(int id);

    // Deletes the oldest of this logger's own files (name + "_" ... ".log")
    // while the folder holds more of them than kept_files. Other files in
    // the folder are neither counted nor touched.
    static void removeOldLogFiles(const std::string& folder, const std::string& name, uint32_t kept_files);
    static bool makeLogDirs(const std::string& path);
    static bool isDirectory(const std::string& path);

    // Executable base name without extension, or "MainLog".
    static std::string readProcessName();
    static std::string processNameFromPath(const std::string& path);

    static const char* levelName(int level);

    // Stops the writer for good (it drains the queue first) and closes every
    // file; start() is refused afterwards.
    void stopAtExit();

private:
    bool validId(int id) const { return id >= 0 && id <= last_id_.load(std::memory_order_acquire); }
    bool queueSetting(int id, int type, int value, const char* text, size_t length);
    void enqueue(LogRecord* rec, bool is_line);
    LogRecord* takeRecord();
    bool queueEmpty();
    void applySetting(const LogRecord* rec);
    void handleLine(LogRecord* rec);
    void idleRound();
    void waitIdle();
    void wakeWriter();
    void writerExit();
    void setLineName(LoggerState& s, const std::string& name);
    void removeOldLogFiles(int id);
    bool applyConfigText(const char* text, bool create_loggers);
    bool readConfigFile(const std::string& path, std::string* text);

    std::atomic<bool> running_{false};
    std::atomic<bool> quit_{false};
    std::unique_ptr<SemHelper> started_sem_;
    LockHelper settings_lock_;
    std::atomic<int> auto_update_{0};
    std::atomic<int> byte_sum_{0};
    std::string process_id_;
    std::string process_name_;
    std::string config_path_;
    bool config_set_ = false;
    std::map<std::string, int> keys_;
    std::atomic<int> last_id_{0};
    LoggerState loggers_[LOGGER_MAX];

    // Callers push records onto `inbox_` with one compare-and-swap each, so
    // a caller never waits for another caller or for the writer. The writer
    // takes the whole inbox at once and turns it into `batch_`, oldest first.
    // Callers' and the writer's fields sit on cache lines of their own.
    alignas(64) std::atomic<LogRecord*> inbox_{nullptr};
    alignas(64) LogRecord* batch_ = nullptr;
    LockHelper queue_lock_;  // guards the callback and the file limits
    LockHelper console_lock_;

    std::atomic<uint64_t> lines_written_{0};
    std::atomic<uint64_t> bytes_written_{0};
    alignas(64) std::atomic<uint64_t> lines_queued_{0};
    alignas(64) std::atomic<uint64_t> lines_taken_{0};

    alignas(64) std::atomic<time_source> time_source_{nullptr};
    std::mutex control_;  // serialises start, stop and shutdown
    std::mutex idle_mutex_;
    std::condition_variable idle_cv_;
    bool wake_ = false;                        // under idle_mutex_
    std::atomic<bool> writer_waiting_{false};  // the writer sleeps in an idle round

    // Writer-thread state.
    int flush_counts_[LOGGER_MAX] = {};
    // Local calendar day of each logger's file time, kept to spare a time
    // conversion per line.
    int file_day_[LOGGER_MAX] = {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN,
                                 INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN};
    int64_t file_day_seconds_[LOGGER_MAX] = {};
    uint64_t idle_rounds_ = 0;
    bool round_open_ = false;  // an idle round was cut short by a wake-up
    std::chrono::steady_clock::time_point idle_deadline_;
    uint64_t trim_after_rounds_ = 100;
    int64_t last_config_check_ = 0;
};

}  // namespace xlog
}  // namespace varnel
