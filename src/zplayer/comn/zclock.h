// Clocks of the media library.
#pragma once

#include <cstdint>

namespace zplayer {

struct TimeVal {
    int64_t tv_sec;
    int64_t tv_usec;
};

// Wall clock (seconds and microseconds since 1970); the second argument is
// ignored. -1 when tv is null. Kept in this namespace so it never meets glibc's.
int gettimeofday(TimeVal* tv, void* unused);

// The library's millisecond time stamp: seconds * 1000 + microseconds / 1000.
int64_t wallClockMs();

// Monotonic milliseconds since an arbitrary start, wrapping at 32 bits.
uint32_t monotonicMs32();

}  // namespace zplayer
