// Time helpers.
//
// Time stamps are signed 64-bit milliseconds since 1970-01-01 00:00 UTC, read
// straight from the system's real-time clock (never through a local-time
// round trip, which is an hour off in the repeated autumn hour).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include <sys/time.h>

// ---- time ---------------------------------------------------------------

int64_t now_ms();
// Milliseconds of the monotonic clock (its start is arbitrary): for
// intervals and deadlines, which a change of the wall clock must not move.
// Not affected by the test seam below.
int64_t steady_ms();
// Seconds and microseconds of the same reading (microseconds = ms * 1000).
// Returns 0.
int now_timeval(struct timeval* tv);
// Local time "YYYY-MM-DD hh:mm:ss.mmm".
std::string now_text();

namespace time_seam {
// Test seam: replaces the real-time clock read by now_ms (null restores
// clock_gettime(CLOCK_REALTIME)).
typedef int (*realtime_source)(struct timespec* ts);
void set_realtime_source(realtime_source source);
}  // namespace time_seam
