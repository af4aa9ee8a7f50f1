/*
 * Formats a log line into a fixed stack buffer and passes it to the callback that is set, or else
 * writes it to stderr. The switch, the minimum level and the callback are separate atomics, so
 * logging takes no lock.
 */
#include "zplayer_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "comn/zclock.h"

namespace zplayer {

namespace {
std::atomic<bool> g_enabled{false};
std::atomic<int> g_minLevel{ZPLAYER_LOG_LEVEL_INFO};
std::atomic<zplayer_log_callback_t> g_sink{nullptr};
}  // namespace

void setLogEnabled(bool enabled, int minLevel) {
    g_minLevel.store(minLevel);
    g_enabled.store(enabled);
}

void setLogSink(zplayer_log_callback_t sink) { g_sink.store(sink); }
bool logEnabled() { return g_enabled.load(); }
int logMinLevel() { return g_minLevel.load(); }

void zplayer_log(int level, const char* format, ...) {
    if (!g_enabled.load(std::memory_order_relaxed) || level < g_minLevel.load(std::memory_order_relaxed)) return;
    // Loaded once, so a callback swapped meanwhile cannot turn a line built without the time and
    // thread prefix into a stderr line, or the reverse.
    zplayer_log_callback_t sink = g_sink.load();
    char buf[kLogLineSize];
    int used = 0;
    if (!sink) {
        TimeVal tv;
        gettimeofday(&tv, nullptr);
        long long us = static_cast<long long>(tv.tv_sec) * 1000000LL + tv.tv_usec;
        int n = std::snprintf(buf, sizeof buf, "[%lld][%d] ", us, static_cast<int>(syscall(SYS_gettid)));
        used = (n < 0) ? 0 : (n >= kLogLineSize ? kLogLineSize - 1 : n);
    }
    va_list ap;
    va_start(ap, format);
    // A message that outgrows the buffer is cut, its closing newline included.
    std::vsnprintf(buf + used, sizeof buf - used, format, ap);
    va_end(ap);
    buf[kLogLineSize - 1] = '\0';
    int len = static_cast<int>(std::strlen(buf));
    if (sink) {
        sink(level, buf, len);
    } else {
        // No debugger output here: the line goes to stderr in one write.
        ssize_t w = ::write(STDERR_FILENO, buf, static_cast<size_t>(len));
        (void)w;
    }
}

}  // namespace zplayer
