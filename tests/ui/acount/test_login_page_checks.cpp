// How often the login page, once connected, checks that it still reaches
// its server: seldom while nobody uses it, and at once when someone does.
#include <QTest>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "orv/config/acount.h"
#include "orv/ui/acount/login_dialog.h"
#include "orv/ui/web/page_channel_watch.h"
#include "orv/ui/web/site_reach.h"
#include "support/test_time.h"
#include "web/web_test_env.h"

namespace {

// Times (seconds, the simulator's clock) of the check requests that the page
// itself sent: the engine's requests, not the program's own.
std::vector<double> pageChecks() {
    std::vector<double> times;
    for (const Json::Value& r : data_test::requests("/favicon.ico")) {
        if (r["method"].asString() != "HEAD") continue;
        bool engine = false;
        for (const std::string& name : r["headers"].getMemberNames())
            if (QString::fromStdString(name).compare("user-agent", Qt::CaseInsensitive) == 0)
                engine = QString::fromStdString(r["headers"][name].asString()).contains("QtWebEngine");
        if (engine) times.push_back(r["time"].asDouble());
    }
    return times;
}

class LoginPageChecks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        gui_test::useSimulator();
        ASSERT_FALSE(HasFatalFailure());
        data_test::reset_sim();
        web_test::shortenLoginSteps();
        QWebEngineProfile::defaultProfile()->cookieStore()->deleteAllCookies();
        acount::instance()->clear();
    }

    void TearDown() override {
        if (HasFailure()) web_test::printLog({"[login]", "[web]"});
        dialog_.reset();
        web_test::restoreLoginSteps();
        PageChannelWatch::timings() = PageChannelWatch::Timings();
        SiteReach::timings() = SiteReach::Timings();
    }

    std::unique_ptr<LoginDialog> dialog_;
};

TEST_F(LoginPageChecks, IdlePageIsCheckedEverLessOftenAndAtOnceWhenUsed) {
    const int every = 1000;
    PageChannelWatch::timings().keepEvery = every;
    PageChannelWatch::timings().keepGrowth = 8;
    dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
    dialog_->resize(438, 498);
    dialog_->show();
    ASSERT_TRUE(gui_test::waitFor(
        [this]() { return dialog_->currentPage() == LoginDialog::WebView && dialog_->webView()->title() == "KavroLumora"; },
        60000));
    QWebEnginePage* page = dialog_->webView()->page();
    ASSERT_TRUE(web_test::waitForBridge(page, 30000));

    // The checks once connected: the first a pace after the connection, the
    // next ones at the long pace (8 s). The page's own clock keeps them at
    // least that far apart on any machine.
    const size_t start = pageChecks().size();
    ASSERT_TRUE(gui_test::waitFor([start]() { return pageChecks().size() >= start + 4; }, test_time::bound_ms(120000)))
        << pageChecks().size() - start << " checks";
    std::vector<double> checks = pageChecks();
    std::vector<double> gaps;
    for (size_t i = start + 1; i < checks.size(); ++i) gaps.push_back(checks[i] - checks[i - 1]);
    ASSERT_GE(gaps.size(), 3u);
    EXPECT_GE(gaps[gaps.size() - 1], 7.8) << "the long pace: " << gaps[gaps.size() - 2] << ", " << gaps.back();
    EXPECT_GE(gaps[gaps.size() - 2], 7.8);

    // Someone uses the page: a check at once, long before the next one at
    // the pace (at least 8 s after the last).
    const size_t before = pageChecks().size();
    const double last = pageChecks().back();
    QWidget* input = dialog_->webView()->focusProxy();
    ASSERT_TRUE(input);
    QTest::keyClick(input, Qt::Key_Shift);
    ASSERT_TRUE(gui_test::waitFor([before]() { return pageChecks().size() > before; }, test_time::bound_ms(30000)));
    EXPECT_LT(pageChecks()[before] - last, 7.5) << "the check after the key press came at the pace";
    EXPECT_EQ(dialog_->currentPage(), LoginDialog::WebView);
}

}  // namespace
