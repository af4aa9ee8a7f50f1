// How a benchmark says what failed it: each figure it could not take
// ("no result: ...") and each verdict it missed ("MISSED: ..."), one a line
// after a line "failed:" at the end of its output, where the runner
// (run_all.sh through entry_result.sh) reads them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// The verdict on a median of ours against the yardstick's median for the
// same work, as "player 1.20x ok (target 1.5x)"; a miss is added to
// `failures` under `what`.
inline std::string ratio_verdict(const std::string& what, double median, double yardstick, double target,
                                 std::vector<std::string>* failures) {
    const double r = median / std::max(yardstick, 0.1);
    char buf[96];
    std::snprintf(buf, sizeof buf, "player %.2fx %s (target %.1fx)", r, r <= target ? "ok" : "MISSED", target);
    if (r > target) failures->push_back("MISSED: " + what + ": " + buf);
    return buf;
}

// Lists `failures` at the end of the output; the benchmark's exit status.
inline int report_failures(const std::vector<std::string>& failures) {
    if (failures.empty()) return 0;
    std::printf("\nfailed:\n");
    for (const std::string& f : failures) std::printf("  %s\n", f.c_str());
    return 1;
}

}  // namespace bench
