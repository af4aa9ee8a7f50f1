// The program exports exactly the object-storage module's entry points and
// the logger's getInstance: every other symbol linked into it stays local.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

TEST(ProgramExports, OnlyTheStorageModuleAndTheLogger) {
    const std::string cmd = std::string("nm -D --defined-only '") + ORVDESK_EXE + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::set<std::string> found;
    char line[4096];
    while (std::fgets(line, sizeof(line), p)) {
        char addr[64], type[8], name[2048];
        if (std::sscanf(line, "%63s %7s %2047s", addr, type, name) == 3 && type[0] >= 'A' && type[0] <= 'Z')
            found.insert(name);
    }
    ASSERT_EQ(0, ::pclose(p));
    std::set<std::string> wanted = {"xk_oss_init", "xk_oss_cleanup",
                                    "_ZN6varnel4xlog11ILogManager11getInstanceEv"};
#ifdef ORV_SANITIZER_BUILD
    // Keeps the system libraries loaded for the leak check; never in a release.
    wanted.insert("dlclose");
#endif
    EXPECT_EQ(wanted, found);
}

}  // namespace
