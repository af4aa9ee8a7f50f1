/*
 * Passes as soon as the test binary builds, links and starts.
 */
#include <gtest/gtest.h>

TEST(Build, FoundationLinks) { SUCCEED(); }
