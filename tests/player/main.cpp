#include <QCoreApplication>

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "orv/config/app_config.h"
#include "player_test_env.h"

// Under the sanitizer build with a display in the environment (the test
// script's Xvfb), the session bus library keeps a read buffer until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char data_home[] = "/tmp/orv_player_home_XXXXXX";
    const bool own_home = mkdtemp(data_home) != nullptr;
    if (own_home) setenv("XDG_DATA_HOME", data_home, 1);
    if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The simulator signs camera licences with the same secret the SDK
    // stand-in checks them against.
    setenv("PLATFORM_SIM_IOT_LICENSE_SECRET", player_test::kLicenseSecret, 1);
    setenv("TQNET_LICENSE_SECRET", player_test::kLicenseSecret, 1);
    QCoreApplication app(argc, argv);
    // The device SDK key a deployment sets (16 lower-case hex digits).
    app_config_t::instance()->sdk_key = "0123456789abcdef";
    data_test::start_log_capture();
    int rc = RUN_ALL_TESTS();
    data_test::stop_sim();
    if (own_home) {
        const std::string cmd = std::string("rm -rf '") + data_home + "'";
        const int ignored = system(cmd.c_str());
        (void)ignored;
    }
    return rc;
}
