#include "shell_test_env.h"

#include <QCoreApplication>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/maint/update_helper.h"
#include "orvapi.h"
#include "update.h"

namespace shell_test {

namespace {

std::string g_imgUrl;

bool testLoginRunner(QWidget*, int, acount_info* out) {
    if (!data_test::fill_demo_login(out)) return false;
    out->img_url = g_imgUrl;
    return true;
}

}  // namespace

orv_test::PlatformSim& updateSim() {
    static orv_test::PlatformSim* sim = nullptr;
    if (!sim) {
        sim = new orv_test::PlatformSim();
        sim->start({"--modules", "update_service"});
    }
    return *sim;
}

void setRelease(const std::string& json) {
    orv_test::SimReply r =
        updateSim().request("POST", "/__sim/update/release", json, {{"Content-Type", "application/json"}});
    ASSERT_EQ(200, r.status) << r.body;
}

void setImgUrl(const std::string& url) { g_imgUrl = url; }

bool isMessageBoxWith(QWidget* w, const QString& text) {
    if (!w->inherits("MessageBox")) return false;
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->text().contains(text)) return true;
    return false;
}

void ShellTest::SetUp() {
    gui_test::useSimulator();
    ASSERT_FALSE(HasFatalFailure());
    // The demo data set has a second enterprise; loaded once, before the
    // first sign-in of the process.
    static bool demoLoaded = false;
    if (!demoLoaded) {
        ASSERT_TRUE(data_test::sim().load_dataset(R"({"name":"demo"})"));
        acount::instance()->clear();
        demoLoaded = true;
    }
    ASSERT_TRUE(updateSim().running()) << updateSim().last_error();
    update_set_host(updateSim().base_url().c_str());
    ASSERT_TRUE(updateSim().reset());
    app_config_t* cfg = app_config_t::instance();
    cfg->close_opt = 0;
    // No optional offer from the check after sign-in unless a test asks.
    cfg->ignore_version = INT_MAX;
    cfg->storage_path = tmp_.path();
    const std::string base = data_test::sim().base_url();
    cfg->feedback.service_url = base + "/feedback";
    cfg->feedback.channel_id = "0a1b2c3d4e5f6071";
    cfg->feedback.signing_secret = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    setenv("XDG_CONFIG_HOME", (tmp_.path() + "/xdg").c_str(), 1);
    const std::string stub = tmp_.path() + "/elevate.sh";
    data_test::write_text(stub, "#!/bin/sh\necho \"$@\" > '" + tmp_.path() + "/installer_started'\n");
    chmod(stub.c_str(), 0700);
    setenv("ORVDESK_RUN_AS_ADMIN", stub.c_str(), 1);
    g_imgUrl.clear();
    acount::instance()->set_login_runner(testLoginRunner);
    ASSERT_TRUE(acount::instance()->ensure_login(nullptr));
}

void ShellTest::TearDown() {
    wnd_.reset();
    QCoreApplication::processEvents();
    // The next test downloads into an empty cache: an installer kept from
    // this one would be taken as complete and no download would run.
    UpdateHelper* update = UpdateHelper::instance();
    update->stopUpdate();
    EXPECT_TRUE(gui_test::waitFor([update]() { return !update->isUpdating(); }, 20000)) << "the download did not stop";
    update->clearAllCache();
    // The window's check tasks go with the update handle. A periodic task
    // left behind would keep the update library's shared timer running, and
    // the next window's check after sign-in would come on that timer's next
    // round number of seconds instead of five seconds after the window.
    UpdateHelper::releaseInstance();
}

void ShellTest::openWindow() {
    wnd_.reset(new MainWnd(nullptr));
    wnd_->show();
    ASSERT_TRUE(gui_test::waitFor([this]() { return wnd_->currentPageId() == "home"; }, 20000))
        << "current page: " << wnd_->currentPageId().toStdString();
}

std::string ShellTest::installerStarted() const { return data_test::read_file(tmp_.path() + "/installer_started"); }

}  // namespace shell_test
