/*
 * Puts the fixed ffmpeg options around the caller's arguments and turns the shell's wait status
 * into a bool.
 */
#include "ffmpeg_tool.h"

#include <cstdlib>
#include <sys/wait.h>

namespace orv_test {

bool runFfmpeg(const std::string& args) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " </dev/null";
    const int rc = std::system(cmd.c_str());
    // WEXITSTATUS has a meaning only after WIFEXITED; a missing ffmpeg shows up as the shell's
    // exit code 127.
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

}  // namespace orv_test
