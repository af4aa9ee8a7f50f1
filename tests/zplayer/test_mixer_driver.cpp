// The mixer leaves the driver variable as it finds it and still gets a
// running device when the machine's drivers cannot open one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string probe(const std::string& env, const std::string& arg) {
    std::string cmd = env + " '" + std::string(MIXER_PROBE) + "' " + arg + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[256] = {0};
    std::string out = fgets(buf, sizeof buf, p) ? buf : "";
    pclose(p);
    return out;
}

TEST(MixerDriver, VariableIsLeftAloneAndTheDeviceOpens) {
    struct Case {
        const char* env;
        const char* arg;
        const char* expectVar;
        const char* expectDriverPrefix;  // empty: any driver
    };
    const Case cases[] = {
        {"", "unset", "(unset)", ""},
        {"SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null", "", "disk", "disk"},
        {"SDL_AUDIODRIVER=directsound", "", "directsound", "dummy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        std::string out = probe(c.env, c.arg);
        char var[64] = {0}, drv[64] = {0};
        int rc = -99;
        ASSERT_EQ(std::sscanf(out.c_str(), "%63s %d %63s", var, &rc, drv), 3) << out;
        EXPECT_STREQ(var, c.expectVar);
        EXPECT_EQ(rc, 0);
        EXPECT_NE(std::string(drv), "(none)");
        if (*c.expectDriverPrefix) {
            EXPECT_EQ(std::string(drv), c.expectDriverPrefix);
        }
    }
}

}  // namespace
