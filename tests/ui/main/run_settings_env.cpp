/*
 * Runs the settings script as a child process, parses its standard output as shell assignments and
 * passes the results on: two values to the environment, the serials to the caller, the written
 * configuration to the app_config_t singleton. The singleton is replaced before the hosts and the
 * iot_init() fields are read from it, so that order must stay. An ASSERT that fails returns from
 * useRunSettings at once, and what was set before it, such as an environment variable, stays set.
 */
#include "run_settings_env.h"

#include <QProcess>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/utils/system_utils.h"
#include "common/utils/version_utils.h"
#include "data_test_env.h"
#include "iotlink.h"
#include "orv/config/app_config.h"
#include "orvapi.h"
#include "update.h"

namespace gui_test {

namespace {

// The value of NAME in the script's shell assignments (NAME=value or
// NAME='value').
std::string assignment(const QString& out, const char* name) {
    for (const QString& line : out.split('\n')) {
        if (!line.startsWith(QLatin1String(name) + '=')) continue;
        QString value = line.mid(static_cast<int>(std::strlen(name)) + 1);
        // Strips one outer pair of quotes: 'abc' gives abc. The size check keeps a lone quote from
        // counting as both ends.
        if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\'')) value = value.mid(1, value.size() - 2);
        return value.toStdString();
    }
    // A missing name and an empty value look the same to the caller.
    return std::string();
}

// N comes from the array itself, so a longer text is cut to N - 1 characters and still terminated.
template <size_t N>
void put(char (&dst)[N], const std::string& src) {
    std::snprintf(dst, N, "%s", src.c_str());
}

}  // namespace

void useRunSettings(const QString& programDir, const char* dataset, const QStringList& options,
                    QStringList* serials) {
    orv_test::PlatformSim& sim = data_test::sim();
    ASSERT_TRUE(sim.running()) << sim.last_error();
    if (dataset) {
        ASSERT_TRUE(sim.load_dataset(std::string("{\"name\": \"") + dataset + "\"}"));
    }
    QProcess script;
    script.start(QStringLiteral("python3"),
                 QStringList{QStringLiteral(ORV_WRITE_RUN_CONFIG), QStringLiteral("--ready"),
                             QString::fromStdString(sim.ready_json()), QStringLiteral("--program-dir"), programDir} +
                     options);
    ASSERT_TRUE(script.waitForFinished(60000)) << script.errorString().toStdString();
    const QString out = QString::fromUtf8(script.readAllStandardOutput());
    ASSERT_EQ(0, script.exitCode()) << script.readAllStandardError().toStdString();
    const std::string secret = assignment(out, "LICENSE_SECRET");
    ASSERT_FALSE(secret.empty()) << out.toStdString();
    setenv("TQNET_LICENSE_SECRET", secret.c_str(), 1);
    const std::string dispatch = assignment(out, "PUSH_DISPATCH_URL");
    ASSERT_FALSE(dispatch.empty()) << out.toStdString();
    setenv("RIPL_DISPATCH_URL", dispatch.c_str(), 1);
    if (serials) {
        // SERIALS=(SN1 SN2 ...): serial numbers need no quoting.
        QString list = QString::fromStdString(assignment(out, "SERIALS"));
        // (SN1 SN2) loses its brackets and splits into SN1 and SN2; () gives an empty list and
        // fails the check below.
        ASSERT_TRUE(list.startsWith('(') && list.endsWith(')')) << out.toStdString();
        *serials = list.mid(1, list.size() - 2).split(' ', Qt::SkipEmptyParts);
        ASSERT_FALSE(serials->isEmpty()) << out.toStdString();
    }

    app_config_t* cfg = app_config_t::instance();
    // Loaded into a separate object, so a failed load leaves the singleton as it was.
    app_config_t loaded(programDir.toStdString(), cfg->data_dir());
    ASSERT_TRUE(loaded.load()) << loaded.load_error();
    *cfg = loaded;
    orv_set_host(cfg->platform.api_host.c_str());
    update_set_host(cfg->update.host.c_str());
    iot_set_host(cfg->iot.host.c_str());
    iot_uninit();
    iot_init_data_t iot;
    std::memset(&iot, 0, sizeof(iot));
    put(iot.app_key, cfg->iot.app_key);
    put(iot.app_secret, cfg->iot.app_secret);
    put(iot.app_ver, get_app_version());
    put(iot.os_ver, get_platform_name());
    put(iot.device_id, get_machine_id());
    iot.beta = cfg->mode.is_beta;
    ASSERT_EQ(0, iot_init(&iot));
}

}  // namespace gui_test
