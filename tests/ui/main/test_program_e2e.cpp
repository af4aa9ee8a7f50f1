// The program end to end under X, with the run command's settings: sign-in
// through the simulator's console page, the main window with the account's
// data, a second start of the program, the user's log-out and a sign-in on
// another terminal (1006).
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "run_settings_env.h"
#include "orv/config/acount.h"
#include "orv/config/data_config.h"
#include "orv/ui/acount/login_dialog.h"
#include "orv/ui/main/app_ipc.h"
#include "orv/ui/main/main_wnd.h"
#include "orv/ui/topbar/top_bar_widget.h"
#include "common/utils/system_utils.h"

namespace {

constexpr int kPageDeadlineMs = 60000;

bool isLoginAtWebView(QWidget* w) {
    auto* dialog = qobject_cast<LoginDialog*>(w);
    return dialog && dialog->currentPage() == LoginDialog::WebView && dialog->webView()->title() == "KavroLumora" &&
           dialog->webView()->url().path() == "/console/";
}

void clickSignIn(QWidget* w) {
    qobject_cast<LoginDialog*>(w)->webView()->page()->runJavaScript(
        "(function go() { if (window.webBridge) document.getElementById('loginBtn').click();"
        " else setTimeout(go, 50); })();");
}

// Starts the program a second time and waits for it to end.
int secondStart() {
    QProcess p;
    p.setProgram(QStringLiteral(ORVDESK_PATH));
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start();
    if (!p.waitForStarted(10000)) return -100;
    if (!gui_test::waitFor([&p]() { return p.state() == QProcess::NotRunning; }, 30000)) {
        p.kill();
        p.waitForFinished(5000);
        return -101;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -102;
}

// Another terminal signs the same account in: the program's token becomes
// an old one.
void signInElsewhere() {
    const std::string path = "/v1/user/login?qid=10001&req_id=0123456789abcdef0123456789abcdef&version=9.9.9";
    orv_test::SimReply r = data_test::sim().request(
        "POST", path, R"({"from":"pc","client_type":"3","q":"","t":"","device_id":""})",
        {{"Content-Type", "application/json"}, {"Cookie", std::string("Q=") + data_test::kQ + "; T=" + data_test::kT}});
    ASSERT_EQ(r.status, 200) << r.body;
}

class ProgramE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        ASSERT_TRUE(programDir_.isValid());
        gui_test::useRunSettings(programDir_.path());
        ASSERT_FALSE(HasFatalFailure());
        LoginDialog::Timings& t = LoginDialog::timings();
        t.loadDelay = 100;
        t.failedWait = 200;
        t.cookieWait = 200;
        acount::instance()->set_login_runner(&LoginDialog::runModal);
    }

    QTemporaryDir programDir_;
};

TEST_F(ProgramE2ETest, SignInSecondStartLogoutAndSignInElsewhere) {
    // This process is the running instance.
    ASSERT_FALSE(is_already_running("orvdesk"));
    ASSERT_TRUE(AppIpc::instance()->listen());

    // First sign-in. A second start while the login dialog is up raises the
    // dialog; then the console's button signs in.
    int secondWhileLogin = -1;
    bool loginRaised = false;
    gui_test::whenWindow(
        isLoginAtWebView,
        [&](QWidget* w) {
            w->showMinimized();
            secondWhileLogin = secondStart();
            loginRaised = gui_test::waitFor([w]() { return !w->isMinimized(); }, 10000);
            clickSignIn(w);
        },
        kPageDeadlineMs);
    ASSERT_TRUE(acount::instance()->ensure_login(nullptr));
    EXPECT_EQ(secondWhileLogin, 0);
    EXPECT_TRUE(loginRaised);
    EXPECT_TRUE(acount::instance()->is_login());
    EXPECT_EQ(acount::instance()->get_qid(), data_test::kQid);

    MainWnd wnd(nullptr);
    wnd.show();
    ASSERT_TRUE(gui_test::waitFor([&wnd]() { return wnd.currentPageId() == "home"; }, 30000))
        << wnd.currentPageId().toStdString();
    EXPECT_EQ(data_config_t::instance()->get_current_ent_id(), data_test::kEntId);
    EXPECT_NE(data_config_t::instance()->get_current_user(), nullptr);
    EXPECT_TRUE(data_test::wait_until(
        []() { return data_test::bound_push_client() == acount::instance()->get_access_token(); }, 10000))
        << "bound: " << data_test::bound_push_client();

    // A second start with the window minimised: it comes back, the second
    // process ends with 0.
    wnd.showMinimized();
    ASSERT_TRUE(wnd.isMinimized());
    EXPECT_EQ(secondStart(), 0);
    EXPECT_TRUE(gui_test::waitFor([&wnd]() { return !wnd.isMinimized() && wnd.isVisible(); }, 10000));

    // The user's log-out: confirmed, the platform session ends, cookies and
    // caches are gone when the login page shows again.
    const std::string firstToken = acount::instance()->get_access_token();
    gui_test::whenWindow([](QWidget* w) { return w->inherits("MessageBox"); },
                         [](QWidget* box) { EXPECT_TRUE(gui_test::clickButton(box, "确定")); });
    bool stateChecked = false;
    gui_test::whenWindow(
        isLoginAtWebView,
        [&](QWidget* w) {
            EXPECT_FALSE(wnd.isVisible());
            EXPECT_FALSE(acount::instance()->is_login());
            EXPECT_EQ(data_config_t::instance()->get_ent_count(), 0);
            EXPECT_EQ(data_test::request_count("/v1/user/logout"), 1);
            const Json::Value pages = data_test::requests("/console/");
            EXPECT_FALSE(pages[pages.size() - 1]["cookies"].isMember("Q"));
            stateChecked = true;
            clickSignIn(w);
        },
        kPageDeadlineMs);
    // Log out as the account menu's "安全退出" does.
    emit wnd.findChild<TopBarWidget*>()->onLogout(ACOUNT_LOGIN_LOGOUT);
    EXPECT_TRUE(stateChecked);
    ASSERT_TRUE(wnd.isVisible());
    ASSERT_TRUE(gui_test::waitFor([&wnd]() { return wnd.currentPageId() == "home"; }, 30000));
    EXPECT_TRUE(acount::instance()->is_login());
    EXPECT_NE(acount::instance()->get_access_token(), firstToken);
    EXPECT_TRUE(data_test::wait_until(
        []() { return data_test::bound_push_client() == acount::instance()->get_access_token(); }, 10000))
        << "bound: " << data_test::bound_push_client();

    // Signed in on another terminal: the next request answers 1006, the user
    // is told and signs in again (without a platform log-out).
    signInElsewhere();
    QString boxText;
    gui_test::whenWindow([](QWidget* w) { return w->inherits("MessageBox"); },
                         [&boxText](QWidget* box) {
                             for (QLabel* l : box->findChildren<QLabel*>()) boxText += l->text();
                             EXPECT_TRUE(gui_test::clickButton(box, "确定"));
                         });
    gui_test::whenWindow(
        isLoginAtWebView, [](QWidget* w) { clickSignIn(w); }, kPageDeadlineMs);
    data_config_t::instance()->ent_get_list_async(nullptr);
    ASSERT_TRUE(gui_test::waitFor([&boxText]() { return !boxText.isEmpty(); }, 30000));
    EXPECT_TRUE(boxText.contains(QStringLiteral("该账号在其他地方登录，若需继续使用，请重新登录。")))
        << boxText.toStdString();
    ASSERT_TRUE(gui_test::waitFor(
        [&wnd]() { return wnd.isVisible() && !MainWnd::isSessionEnding() && wnd.currentPageId() == "home"; },
        kPageDeadlineMs));
    EXPECT_EQ(data_test::request_count("/v1/user/logout"), 1);
    EXPECT_TRUE(acount::instance()->is_login());
}

}  // namespace
