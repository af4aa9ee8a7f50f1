// Logging library interface. Each module that links the common foundation
// has its own instance (ILogManager::getInstance is exported per module).
#pragma once

#include <cstdint>
#include <cstdio>

#if defined(__GNUC__)
#define XLOG_EXPORT __attribute__((visibility("default")))
#define XLOG_LOCAL __attribute__((visibility("hidden")))
#else
#define XLOG_EXPORT
#define XLOG_LOCAL
#endif

namespace varnel {
namespace xlog {

enum log_level : int {
    LOG_LEVEL_TRACE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_ALARM = 5,
    LOG_LEVEL_FATAL = 6,
    LOG_LEVEL_NONE = 7,  // threshold only: lets no line through
};

constexpr int LOGGER_MAX = 10;
constexpr int LOG_LINE_BUFFER = 8192;

// Receives a logger's console output: (logger id, level, line text).
typedef int (*log_output_callback)(int id, int level, const char* text);

class ILogManager {
public:
    virtual ~ILogManager() = default;
    virtual bool Config(const char* path) = 0;
    virtual bool configFromText(const char* text) = 0;
    virtual int CreateLogger(const char* key) = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual int findLogger(const char* key) = 0;
    virtual bool shouldLog(int id, int level) = 0;
    virtual bool pushLog(int id, int level, const char* text, const char* file, int line) = 0;
    virtual bool enableLogger(int id, bool enable) = 0;
    virtual bool setLoggerName(int id, const char* name) = 0;
    virtual bool setLoggerPath(int id, const char* folder) = 0;
    virtual bool setLoggerLevel(int id, int level) = 0;
    virtual bool setLoggerFileLevel(int id, int level) = 0;
    virtual bool setLoggerFileLine(int id, bool on) = 0;
    virtual bool setLoggerDisplay(int id, bool on) = 0;
    virtual bool setLoggerOutFile(int id, bool on) = 0;
    virtual bool setLoggerLimitSize(int id, unsigned int mib) = 0;
    virtual bool setLoggerMonthDir(int id, bool on) = 0;
    virtual bool setLoggerOutputCallback(int id, log_output_callback cb) = 0;
    virtual bool setLoggerFileLimits(int id, unsigned int size_value, unsigned int kept_files) = 0;
    virtual bool setAutoUpdate(int seconds) = 0;
    virtual bool updateConfig() = 0;
    virtual bool isLoggerEnabled(int id) = 0;
    virtual uint64_t getTotalWriteCount() = 0;
    virtual uint64_t getTotalWriteBytes() = 0;
    virtual uint64_t getPendingCount() = 0;
    virtual int getActiveLoggerCount() = 0;
    virtual bool listLogFiles(int id, char* buffer, int size) = 0;

    // The module's single instance, built on first use.
    XLOG_EXPORT static ILogManager* getInstance();
};

// The same instance, reached without the exported name. Call sites use this:
// a program that links a client library ahead of the foundation would
// otherwise bind its getInstance references to the library's export and
// log into the library's instance.
XLOG_LOCAL ILogManager* moduleInstance();

}  // namespace xlog
}  // namespace varnel

// Call-site pattern: ask first, format only when the line will be taken,
// into a fixed buffer (longer text is cut), then hand it over.
#define XLOG_ID(id, level, ...)                                                    \
    do {                                                                           \
        ::varnel::xlog::ILogManager* xlog_mgr_ = ::varnel::xlog::moduleInstance(); \
        if (xlog_mgr_->shouldLog((id), (level))) {                                 \
            char xlog_buf_[::varnel::xlog::LOG_LINE_BUFFER];                       \
            std::snprintf(xlog_buf_, sizeof(xlog_buf_), __VA_ARGS__);              \
            xlog_mgr_->pushLog((id), (level), xlog_buf_, __FILE__, __LINE__);      \
        }                                                                          \
    } while (0)

#define XLOG(level, ...) XLOG_ID(0, (level), __VA_ARGS__)
#define LOG_TRACE(...) XLOG(::varnel::xlog::LOG_LEVEL_TRACE, __VA_ARGS__)
#define LOG_DEBUG(...) XLOG(::varnel::xlog::LOG_LEVEL_DEBUG, __VA_ARGS__)
#define LOG_INFO(...) XLOG(::varnel::xlog::LOG_LEVEL_INFO, __VA_ARGS__)
#define LOG_WARN(...) XLOG(::varnel::xlog::LOG_LEVEL_WARN, __VA_ARGS__)
#define LOG_ERROR(...) XLOG(::varnel::xlog::LOG_LEVEL_ERROR, __VA_ARGS__)
#define LOG_ALARM(...) XLOG(::varnel::xlog::LOG_LEVEL_ALARM, __VA_ARGS__)
#define LOG_FATAL(...) XLOG(::varnel::xlog::LOG_LEVEL_FATAL, __VA_ARGS__)
