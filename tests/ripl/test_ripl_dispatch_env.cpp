// The dispatch URL's run-time override: the environment variable is read
// when the URL is first used, and a URL set by the caller wins over it. Its
// own executable, because the variable is read once per process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "ripl_client.h"

TEST(RiplDispatchUrl, EnvironmentAtFirstUseThenTheCallersUrl) {
    const std::string sim = "http://127.0.0.1:18080/dispatch";
    ASSERT_EQ(setenv(RIPL_DISPATCH_URL_ENV, sim.c_str(), 1), 0);
    EXPECT_EQ(ripl_dispatch_url(), sim);
    // Read once: a later change of the environment does not move the client.
    ASSERT_EQ(setenv(RIPL_DISPATCH_URL_ENV, "http://127.0.0.1:1/other", 1), 0);
    EXPECT_EQ(ripl_dispatch_url(), sim);
    ripl_set_dispatch_url("https://127.0.0.1:9/set");
    EXPECT_EQ(ripl_dispatch_url(), "https://127.0.0.1:9/set");
    unsetenv(RIPL_DISPATCH_URL_ENV);
}
