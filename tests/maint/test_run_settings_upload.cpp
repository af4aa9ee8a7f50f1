// A feedback with logs under the run command's settings, end to end: the
// simulator runs as the run command starts it, scripts/write-run-config.py
// writes the program's settings beside the program (this test program, in
// a folder of its own), the program's start-up (initEnv) reads them and sets
// up the log upload, and the data layer sends the feedback and then the
// zipped log folder, as the feedback page does. The simulator's object
// store must receive the archive.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "app_start.h"
#include "common/json/json_helpers.h"
#include "common/utils/file_utils.h"
#include "common/utils/text_utils.h"
#include "data_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/net/orv_api.h"
#include "signal_catcher.h"
#include "support/platform_sim.h"

namespace {

constexpr int kDeadlineMs = 60000;
// The demo account (the simulator's data set).
constexpr const char* kQid = "10001";
constexpr const char* kQ = "q.cookie.10001";
constexpr const char* kT = "t.cookie.10001";

Json::Value logDispatchState(orv_test::PlatformSim& sim) {
    return json_parse(sim.request("GET", "/__sim/log_dispatch").body.c_str());
}

class RunSettingsUpload : public ::testing::Test {
protected:
    void SetUp() override {
        // As scripts/run.sh starts it.
        ASSERT_TRUE(sim_.start({"--tls", "--modules", "all", "--dataset", "demo-recent"})) << sim_.last_error();
        QProcess script;
        script.start(
            QStringLiteral("python3"),
            {QStringLiteral(ORV_WRITE_RUN_CONFIG), QStringLiteral("--ready"), QString::fromStdString(sim_.ready_json()),
             QStringLiteral("--program-dir"), QString::fromStdString(get_module_dir())});
        ASSERT_TRUE(script.waitForFinished(60000)) << script.errorString().toStdString();
        ASSERT_EQ(0, script.exitCode()) << script.readAllStandardError().toStdString();
    }

    void TearDown() override {
        // The settings carry the simulator's secrets: none stays behind.
        const QString dir = QString::fromStdString(get_module_dir());
        QFile::remove(dir + "/config.json");
        QFile::remove(dir + "/curl-ca-bundle.crt");
        QDir(dir + "/oss.pem").removeRecursively();
        sim_.stop();
    }

    orv_test::PlatformSim sim_;
};

TEST_F(RunSettingsUpload, FeedbackWithLogsReachesTheObjectStore) {
    ASSERT_EQ(0, initEnv()) << app_config_t::instance()->load_error();
    app_config_t* cfg = app_config_t::instance();
    EXPECT_EQ(sim_.base_url(), cfg->support.dispatch_base_url);

    // Signed in through the data layer, as the login dialog leaves it.
    orv_api* api = orv_api::instance();
    auto login = data_test::catch_signal(api->worker(), &orv_worker::user_login_finished);
    emit api->user_login(kQid, kQ, kT);
    ASSERT_TRUE(login->wait(1, kDeadlineMs));
    ASSERT_EQ(0, login->result()->err_no) << login->result()->err_msg;
    acount* session = acount::instance();
    session->set_qid(kQid);
    session->set_q(kQ);
    session->set_t(kT);
    session->set_access_token(login->result()->data.access_token);

    // The feedback page: the feedback first, then (it was accepted, with
    // "send logs" ticked) the log folder under the feedback's id.
    const std::string feedbackId = new_guid_text();
    auto feedback = data_test::catch_signal(api->worker(), &orv_worker::feedback_finished);
    emit api->feedback("owner", "feedback", "the picture stalls [" + feedbackId + "]", nullptr);
    ASSERT_TRUE(feedback->wait(1, kDeadlineMs));
    ASSERT_EQ(0, feedback->result()->err_no) << feedback->result()->err_msg;
    emit api->upload_log(cfg->platform.app_data_path + "/log", feedbackId, nullptr);

    Json::Value state;
    ASSERT_TRUE(data_test::wait_until(
        [&] {
            state = logDispatchState(sim_);
            return state["objects"].size() > 0;
        },
        kDeadlineMs))
        << json_to_string(state, true, 6);
    ASSERT_EQ(1u, state["dispatches"].size());
    const Json::Value& dispatch = state["dispatches"][0];
    EXPECT_EQ(200, dispatch["status"].asInt());
    EXPECT_NE(std::string::npos, dispatch["query"].asString().find("&reqid=" + feedbackId + "&"))
        << dispatch["query"].asString();
    EXPECT_NE(std::string::npos, dispatch["form"].asString().find("ext=zip&module=log&")) << dispatch["form"];

    // The object is the zipped log folder: a zip archive that holds the
    // program's log file.
    const Json::Value& object = state["objects"][0];
    EXPECT_EQ("Kavro", object["provider"].asString());
    EXPECT_EQ(0u, object["key"].asString().find("logs/log/")) << object["key"].asString();
    const QByteArray zip = QByteArray::fromBase64(QByteArray::fromStdString(object["data_base64"].asString()));
    ASSERT_GE(zip.size(), 22);
    EXPECT_TRUE(zip.startsWith("PK\x03\x04")) << zip.left(16).toHex().toStdString();
    EXPECT_TRUE(zip.contains(".log")) << "no log file in the archive";
    EXPECT_EQ(static_cast<int>(object["size"].asInt()), zip.size());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The program's data folder (logs, crash dumps, user options) lives in
    // a folder of its own, never the user's.
    QTemporaryDir data;
    if (data.isValid()) setenv("XDG_DATA_HOME", data.path().toUtf8().constData(), 1);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
