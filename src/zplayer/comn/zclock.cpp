/*
 * Reads the system's realtime and monotonic clocks and scales them to the units the library uses.
 */
#include "comn/zclock.h"

#include <time.h>

namespace zplayer {

int gettimeofday(TimeVal* tv, void*) {
    if (!tv) return -1;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

int64_t wallClockMs() {
    TimeVal tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

uint32_t monotonicMs32() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // The cast keeps the low 32 bits, so the value wraps after about 49.7 days and differences
    // need unsigned 32-bit arithmetic.
    return static_cast<uint32_t>(ms);
}

}  // namespace zplayer
