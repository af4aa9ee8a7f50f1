// The clock of the start-up benchmark and its yardstick: milliseconds since
// the parent asked for the start (ORV_BENCH_T0, CLOCK_MONOTONIC in
// nanoseconds, set just before the process is started), else since the
// process started (/proc, in clock ticks).
#pragma once

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orv_bench {

inline long long monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

inline double msSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // Field 22 of the file (index 19 after the command name): start time in clock ticks since boot.
    const double startTicks = fields.size() > 19 ? std::stod(fields[19]) : 0;
    std::ifstream up("/proc/uptime");
    double uptime = 0;
    up >> uptime;
    return (uptime - startTicks / sysconf(_SC_CLK_TCK)) * 1000.0;
}

inline double msSinceStart() {
    static const char* t0 = getenv("ORV_BENCH_T0");
    if (t0 && *t0) return (monotonicNs() - atoll(t0)) / 1e6;
    return msSinceProcessStart();
}

}  // namespace orv_bench
