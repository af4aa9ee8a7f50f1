// The sanitizer build's leak check at a program's exit: a block lost by our
// own code fails the program, with the function that lost it named, while
// a system library that the program closed leaves no nameless leak behind.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

struct ProbeRun {
    int status = -1;
    std::string output;
};

ProbeRun runProbe(const std::string& steps) {
    ProbeRun run;
    const std::string command = std::string(LEAK_PROBE_PATH) + " " + steps + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST(LeakCheck, FailsOwnLeaksAndNotBlocksOfClosedSystemLibraries) {
    const struct {
        const char* steps;
        bool ownLeak;
    } cases[] = {
        {"system", false},
        {"own", true},
        {"system own", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        const ProbeRun run = runProbe(c.steps);
        ASSERT_TRUE(contains(run.output, "leak_probe: done")) << run.output;
        EXPECT_FALSE(contains(run.output, "<unknown module>")) << run.output;
        if (c.ownLeak) {
            EXPECT_NE(run.status, 0) << run.output;
            EXPECT_TRUE(contains(run.output, "Direct leak of 128 byte(s)")) << run.output;
            EXPECT_TRUE(contains(run.output, "leakOwnBlock")) << run.output;
        } else {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_FALSE(contains(run.output, "LeakSanitizer")) << run.output;
        }
    }
}

}  // namespace
