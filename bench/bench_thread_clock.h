// The calling thread's own clocks, for telling a stall of the GUI thread
// that our code caused from one the scheduler caused on a loaded machine.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

// Nanoseconds the calling thread has waited on a run queue (runnable, no
// CPU), from /proc; 0 where the kernel keeps no schedstat. The file is the
// first caller's: call from one thread only.
inline int64_t run_delay_ns() {
    static FILE* f = std::fopen(("/proc/self/task/" + std::to_string(gettid()) + "/schedstat").c_str(), "r");
    if (!f) return 0;
    long long run = 0, wait = 0;
    std::rewind(f);
    std::fflush(f);
    if (std::fscanf(f, "%lld %lld", &run, &wait) != 2) return 0;
    return wait;
}

// Microseconds of CPU time the calling thread has used.
inline int64_t thread_cpu_us() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace bench
