// The login dialog's page while the platform's server goes away: killed and
// started again on the same port after the equivalent of 30 s and of 3
// minutes, the page kept with what the user typed and 登录 signing in with
// it; a server that stays away ends on the failed page, and 重试 signs in
// once it is back.
#include <QLabel>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "orv/config/acount.h"
#include "orv/ui/acount/login_dialog.h"
#include "orv/ui/web/page_channel_watch.h"
#include "support/test_time.h"
#include "web/page_outage.h"
#include "web/web_test_env.h"

namespace {

bool isConsoleShown(LoginDialog* dialog) {
    return dialog->currentPage() == LoginDialog::WebView && dialog->webView()->title() == "KavroLumora" &&
           dialog->webView()->url().path() == "/console/";
}

// Clicks the console's 登录 once the page's bridge is there, and waits for
// the dialog to accept.
void expectSignIn(LoginDialog* dialog) {
    bool accepted = false;
    QObject::connect(dialog, &QDialog::accepted, [&accepted]() { accepted = true; });
    dialog->webView()->page()->runJavaScript(
        "(function go() { if (window.webBridge) document.getElementById('loginBtn').click();"
        " else setTimeout(go, 50); })();");
    ASSERT_TRUE(gui_test::waitFor([&]() { return accepted; }, 30000)) << "page " << dialog->currentPage();
    EXPECT_TRUE(dialog->acountInfo().is_valid());
    EXPECT_EQ(data_test::request_count("/console/api/login"), 1);
}

class LoginServerAway : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        gui_test::useSimulator();
        ASSERT_FALSE(HasFatalFailure());
        data_test::reset_sim();
        web_test::shortenLoginSteps();
        QWebEngineProfile::defaultProfile()->cookieStore()->deleteAllCookies();
        acount::instance()->clear();
        outage_test::shortenBounds();
    }

    void TearDown() override {
        if (HasFailure()) web_test::printLog({"[login]", "[web]"});
        dialog_.reset();
        web_test::restoreLoginSteps();
        outage_test::restoreBounds();
    }

    // The page shown and connected, then left for two checks at their idle
    // pace, with the user's text typed in.
    void openConnectedAndType() {
        dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
        dialog_->show();
        ASSERT_TRUE(gui_test::waitFor(
            [this]() {
                return isConsoleShown(dialog_.get()) && web_test::waitForBridge(dialog_->webView()->page(), 1000);
            },
            60000))
            << "page " << dialog_->currentPage();
        outage_test::markAndType(page());
        ASSERT_TRUE(outage_test::waitForChecks(page(), 2,
                                               PageChannelWatch::timings().keepEvery + outage_test::longestPace() +
                                                   test_time::bound_ms(10000)));
        ASSERT_EQ(dialog_->loginFailedCount(), 0);
    }

    QWebEnginePage* page() const { return dialog_->webView()->page(); }

    std::unique_ptr<LoginDialog> dialog_;
};

struct Outage {
    const char* name;
    int ms;  // the outage with the bounds shortened
};

void PrintTo(const Outage& o, std::ostream* os) { *os << o.name; }

class LoginServerRestartTest : public LoginServerAway, public ::testing::WithParamInterface<Outage> {};

TEST_P(LoginServerRestartTest, PageKeepsWhatWasTypedAndSignsIn) {
    openConnectedAndType();
    ASSERT_FALSE(HasFatalFailure());
    data_test::clear_log();
    outage_test::killAndRestart(page(), test_time::bound_ms(GetParam().ms));
    ASSERT_FALSE(HasFatalFailure());
    // The page reaches its server again (or is given up and loaded anew).
    const int from = outage_test::pageCheck(page()).n;
    ASSERT_TRUE(gui_test::waitFor(
        [&]() {
            const outage_test::PageCheck c = outage_test::pageCheck(page());
            return (c.n > from && c.state == "ok") || c.n < from || outage_test::logHas("the page is dead");
        },
        60000));
    // Past the margin the old verdict came after, and a whole check later.
    ASSERT_TRUE(outage_test::waitForChecks(page(), 1,
                                           outage_test::longestPace() + test_time::bound_ms(10000)));
    EXPECT_FALSE(outage_test::logHas("the page is dead"));
    EXPECT_EQ(dialog_->currentPage(), LoginDialog::WebView);
    EXPECT_TRUE(outage_test::markAndTypedKept(page()));
    EXPECT_EQ(data_test::request_count("/console/"), 0);
    EXPECT_EQ(dialog_->loginFailedCount(), 0);
    expectSignIn(dialog_.get());
}

INSTANTIATE_TEST_SUITE_P(Outages, LoginServerRestartTest,
                         ::testing::Values(Outage{"For30s", 12000}, Outage{"For3min", 60000}),
                         [](const ::testing::TestParamInfo<Outage>& info) { return std::string(info.param.name); });

class LoginServerGoneTest : public LoginServerAway {};

// The server stays away: the page is kept while it is away, 登录 ends on
// the failed page, and 重试 signs in once the server is back.
TEST_F(LoginServerGoneTest, SignInEndsOnTheFailedPageAndRetryWorksOnceBack) {
    openConnectedAndType();
    ASSERT_FALSE(HasFatalFailure());
    data_test::clear_log();
    // Held before the kill: the fixture fails a test that reaches for a
    // simulator that is not running.
    orv_test::PlatformSim& sim = data_test::sim();
    sim.kill_now();
    ASSERT_TRUE(gui_test::waitFor([]() { return outage_test::logHas("server unreachable"); },
                                  outage_test::longestPace() + test_time::bound_ms(20000)));
    EXPECT_EQ(dialog_->currentPage(), LoginDialog::WebView);
    EXPECT_TRUE(outage_test::markAndTypedKept(page()));
    page()->runJavaScript("document.getElementById('loginBtn').click()");
    const bool failed =
        gui_test::waitFor([this]() { return dialog_->currentPage() == LoginDialog::Failed; }, 30000);
    const bool up = sim.start_on_same_port();
    ASSERT_TRUE(up) << sim.last_error();
    ASSERT_TRUE(failed) << "page " << dialog_->currentPage();
    QLabel* failedView = dialog_->findChild<QLabel*>("failedView");
    ASSERT_TRUE(failedView);
    EXPECT_TRUE(failedView->text().contains(QString::fromUtf8("登录失败，请")) &&
                failedView->text().contains(QString::fromUtf8("重试")))
        << failedView->text().toStdString();
    emit failedView->linkActivated("retry");
    ASSERT_TRUE(gui_test::waitFor(
        [this]() {
            return isConsoleShown(dialog_.get()) && web_test::waitForBridge(dialog_->webView()->page(), 1000);
        },
        60000))
        << "page " << dialog_->currentPage();
    expectSignIn(dialog_.get());
}

}  // namespace
