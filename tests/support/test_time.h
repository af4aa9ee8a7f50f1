#pragma once
// How long a test waits for an event: under the sanitizer build instrumented
// code, full stacks and software drawing make every step several times
// slower, so each wait's bound is stretched by the same factor as the tests'
// time limits (ORV_TEST_TIME_FACTOR in tests/CMakeLists.txt).
namespace test_time {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kFactor = 4;
#else
constexpr int kFactor = 1;
#endif

// A bound of `ms` milliseconds for this build.
constexpr int bound_ms(int ms) { return ms * kFactor; }

}  // namespace test_time
