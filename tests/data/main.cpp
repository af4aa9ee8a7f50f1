#include <QCoreApplication>

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/worker_settings.h"
#include "orv/net/orv_api.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Settings the tests save (the last enterprise, per-user files) go to a
    // folder of this run, never to the user's own data folder.
    char data_home[] = "/tmp/orv_data_home_XXXXXX";
    const bool own_home = mkdtemp(data_home) != nullptr;
    if (own_home) setenv("XDG_DATA_HOME", data_home, 1);
    QCoreApplication app(argc, argv);
    // The program's start-up wiring: the facade's worker reads the settings
    // and the account through providers.
    connect_worker_to_settings(orv_api::instance()->worker(), app_config_t::instance(), acount::instance());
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
