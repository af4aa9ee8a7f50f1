// Runs the ffmpeg command-line tool, which the tests use to generate their
// media files at run time.
//
//   ASSERT_TRUE(orv_test::runFfmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -t 1 " + out));
#pragma once

#include <string>

namespace orv_test {

// Runs "ffmpeg -nostdin -hide_banner -loglevel error -y <args>" through the
// shell (quote paths that may hold spaces) with stdin from /dev/null; true
// when the tool exited with code 0.
bool runFfmpeg(const std::string& args);

}  // namespace orv_test
