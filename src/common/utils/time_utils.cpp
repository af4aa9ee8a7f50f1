/*
 * Reads the wall clock in milliseconds through one replaceable source and breaks the reading into
 * seconds and milliseconds for the timeval and text forms. steady_ms uses its own clock and shares
 * nothing with them.
 */
#include "common/utils/time_utils.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

std::atomic<time_seam::realtime_source> g_source{nullptr};

int64_t read_realtime_ms() {
    struct timespec ts {};
    // Loaded once into a local, so a source reset by another thread cannot turn null between the
    // test and the call. A failing clock gives 0.
    time_seam::realtime_source src = g_source.load(std::memory_order_acquire);
    if (src ? src(&ts) != 0 : clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Floor division, so instants before 1970 keep a millisecond part in 0..999.
void split_ms(int64_t ms, time_t* sec, int* milli) {
    int64_t s = ms / 1000;
    // The remainder takes the sign of ms: -1500 gives -1 and -500, corrected below to -2 seconds
    // and 500 ms.
    int64_t r = ms % 1000;
    if (r < 0) {
        r += 1000;
        --s;
    }
    *sec = static_cast<time_t>(s);
    *milli = static_cast<int>(r);
}

}  // namespace

void time_seam::set_realtime_source(realtime_source source) { g_source.store(source, std::memory_order_release); }

int64_t now_ms() { return read_realtime_ms(); }

int64_t steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int now_timeval(struct timeval* tv) {
    if (!tv) return 0;
    time_t sec;
    int milli;
    split_ms(read_realtime_ms(), &sec, &milli);
    tv->tv_sec = sec;
    tv->tv_usec = milli * 1000;
    return 0;
}

std::string now_text() {
    time_t sec;
    int milli;
    split_ms(read_realtime_ms(), &sec, &milli);
    struct tm lt {};
    // Fills the caller's own struct, so threads do not share a result.
    localtime_r(&sec, &lt);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d.%03d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min, lt.tm_sec, milli);
    return buf;
}
