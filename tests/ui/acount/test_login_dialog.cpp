// The login dialog against the simulator's console page.
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QNetworkCookie>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "common/utils/version_utils.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/ui/acount/login_dialog.h"
#include "orv/ui/acount/login_web_bridge.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/shell/web_network_settle.h"
#include "orv/ui/web/page_channel_watch.h"
#include "orv/ui/web/site_reach.h"
#include "web/web_test_env.h"

namespace {

TEST(LoginWebBridgeTest, UserInfoFields) {
    struct Case {
        const char* json;
        const char* qid;
        const char* nickname;
        int type;
        int64_t timestamp;
    } cases[] = {
        {R"({"qid":"10001","nickname":"Owner","username":"owner","img_url":"http://x/f.png",)"
         R"("login_email":"o@example.com","timestamp":1700000000,"type":"formal"})",
         "10001", "Owner", 2, 1700000000},
        {R"({"qid":"7","type":"mobile"})", "7", "", 1, 0},
        {R"({"qid":"7","type":"Mobile"})", "7", "", 0, 0},
        {R"({"qid":"7","type":3,"timestamp":"x"})", "7", "", 0, 0},
        {"not json", "", "", 0, 0},
        {"[1,2]", "", "", 0, 0},
    };
    for (const Case& c : cases) {
        acount_info info;
        info.q = "left over";
        LoginWebBridge::parseUserInfo(QString::fromUtf8(c.json), &info);
        EXPECT_EQ(info.qid, c.qid) << c.json;
        EXPECT_EQ(info.nickname, c.nickname) << c.json;
        EXPECT_EQ(info.type, c.type) << c.json;
        EXPECT_EQ(info.timestamp, c.timestamp) << c.json;
        EXPECT_TRUE(info.q.empty()) << c.json;
    }
    acount_info full;
    LoginWebBridge::parseUserInfo(QString::fromUtf8(cases[0].json), &full);
    EXPECT_EQ(full.username, "owner");
    EXPECT_EQ(full.img_url, "http://x/f.png");
    EXPECT_EQ(full.login_email, "o@example.com");
}

// The console page has loaded and the dialog shows it.
bool isConsoleShown(LoginDialog* dialog) {
    return dialog->currentPage() == LoginDialog::WebView && dialog->webView()->title() == "KavroLumora" &&
           dialog->webView()->url().path() == "/console/";
}

// Whether the page's script holds its bridge, asked in the page.
bool pageHasBridge(QWebEnginePage* page) {
    auto answer = std::make_shared<int>(-1);
    page->runJavaScript("!!window.webBridge", [answer](const QVariant& v) { *answer = v.toBool() ? 1 : 0; });
    gui_test::waitFor([answer]() { return *answer >= 0; }, 10000);
    return *answer == 1;
}

// Clicks the console's sign-in button once the page's bridge is connected.
void clickSignIn(LoginDialog* dialog) {
    dialog->webView()->page()->runJavaScript(
        "(function go() { if (window.webBridge) document.getElementById('loginBtn').click();"
        " else setTimeout(go, 50); })();");
}

// Whether the program's log has a line with this text since it was cleared.
bool logHas(const char* text) {
    for (const std::string& line : data_test::log_lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

class LoginDialogTest : public ::testing::Test {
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
        // The dialog's own account of what happened, for a failed test.
        if (HasFailure()) web_test::printLog({"[login]", "[logout]", "[web]"});
        dialog_.reset();
        web_test::restoreLoginSteps();
        PageChannelWatch::timings() = PageChannelWatch::Timings();
        SiteReach::timings() = SiteReach::Timings();
    }

    // A row of its own: a fresh simulator, nobody signed in, no cookies.
    static void startRow() {
        data_test::reset_sim();
        acount::instance()->clear();
        QWebEngineProfile::defaultProfile()->cookieStore()->deleteAllCookies();
    }

    void openAtWebView() {
        dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
        dialog_->show();
        ASSERT_TRUE(gui_test::waitFor([this]() { return isConsoleShown(dialog_.get()); }, 60000))
            << "page " << dialog_->currentPage();
    }

    std::unique_ptr<LoginDialog> dialog_;
};

TEST_F(LoginDialogTest, SignsInThroughTheConsolePage) {
    // What the cookie store reports as the domain of the console's cookies.
    QStringList domains;
    auto conn = QObject::connect(QWebEngineProfile::defaultProfile()->cookieStore(),
                                 &QWebEngineCookieStore::cookieAdded, [&domains](const QNetworkCookie& c) {
                                     if (c.name() == "Q") domains << c.domain();
                                 });
    openAtWebView();
    EXPECT_EQ(dialog_->windowTitle(), QString("KavroLumora"));
    // The "ver" cookie went with the page request.
    const Json::Value pages = data_test::requests("/console/");
    ASSERT_GE(pages.size(), 1u) << data_test::sim().requests();
    EXPECT_TRUE(pages[pages.size() - 1]["cookies"].isMember("ver"));

    data_test::clear_log();
    bool accepted = false;
    QObject::connect(dialog_.get(), &QDialog::accepted, [&accepted]() { accepted = true; });
    clickSignIn(dialog_.get());
    ASSERT_TRUE(gui_test::waitFor([&]() { return accepted; }, 30000)) << "page " << dialog_->currentPage();
    QObject::disconnect(conn);
    ASSERT_FALSE(domains.isEmpty());
    EXPECT_EQ(domains.first(), QString("127.0.0.1"));

    const acount_info& info = dialog_->acountInfo();
    EXPECT_EQ(info.qid, data_test::kQid);
    EXPECT_EQ(info.q, data_test::kQ);
    EXPECT_EQ(info.t, data_test::kT);
    EXPECT_EQ(info.username, "owner");
    EXPECT_EQ(info.type, 2);
    EXPECT_FALSE(info.access_token.empty());
    EXPECT_EQ(info.push_key, data_test::kPushKey);
    EXPECT_TRUE(info.is_valid());

    // The cookies reach the dialog before the page reports the account, and
    // no log line carries a cookie value or the token.
    int cookieLine = -1, loginLine = -1, i = 0;
    for (const std::string& line : data_test::log_lines()) {
        if (cookieLine < 0 && line.find("onWebViewCookieAdded") != std::string::npos &&
            line.find("name=T") != std::string::npos)
            cookieLine = i;
        if (loginLine < 0 && line.find("LoginWebBridge::onLogin") != std::string::npos) loginLine = i;
        EXPECT_EQ(line.find(data_test::kQ), std::string::npos) << line;
        EXPECT_EQ(line.find(info.access_token), std::string::npos) << line;
        ++i;
    }
    ASSERT_GE(cookieLine, 0);
    ASSERT_GE(loginLine, 0);
    EXPECT_LT(cookieLine, loginLine);
}

// The page's first request carries the "ver" cookie, also while the
// profile's network side is rebuilt as the dialog sets the cookie (it is,
// once the HTTP cache has been emptied, as the program does at start-up and
// before a fresh load): the store only queues a cookie then, and a page
// requested right after setting it went out without it now and then.
TEST_F(LoginDialogTest, FirstPageRequestCarriesTheVerCookie) {
    const std::string version = get_app_version();
    ASSERT_FALSE(version.empty());
    for (int delay : {0, 10, 40, 100, 250}) {
        data_test::reset_sim();
        LoginDialog::timings().loadDelay = delay;
        QWebEngineProfile::defaultProfile()->cookieStore()->deleteAllCookies();
        QWebEngineProfile::defaultProfile()->clearHttpCache();
        dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
        dialog_->show();
        ASSERT_TRUE(gui_test::waitFor([this]() { return isConsoleShown(dialog_.get()); }, 60000))
            << "page " << dialog_->currentPage() << ", load delay " << delay;
        const Json::Value pages = data_test::requests("/console/");
        ASSERT_GE(pages.size(), 1u) << data_test::sim().requests();
        EXPECT_EQ(version, pages[0]["cookies"]["ver"].asString()) << "load delay " << delay;
        dialog_.reset();
    }
}

TEST_F(LoginDialogTest, PageReportedFailureShowsTheFailedPageAndRetryLoadsAgain) {
    openAtWebView();
    ASSERT_EQ(200,
              data_test::sim().request("POST", "/__sim/web_console", R"({"next_login":"fail","err_code":7})").status);
    clickSignIn(dialog_.get());
    ASSERT_TRUE(gui_test::waitFor([this]() { return dialog_->currentPage() == LoginDialog::Failed; }, 30000));
    EXPECT_TRUE(dialog_->acountInfo().q.empty());
    EXPECT_TRUE(dialog_->acountInfo().qid.empty());
    QLabel* failed = dialog_->findChild<QLabel*>("failedView");
    ASSERT_TRUE(failed);
    const int loads = data_test::request_count("/console/");
    emit failed->linkActivated("retry");
    EXPECT_EQ(dialog_->currentPage(), LoginDialog::Loading);
    ASSERT_TRUE(gui_test::waitFor([this]() { return isConsoleShown(dialog_.get()); }, 60000));
    EXPECT_GT(data_test::request_count("/console/"), loads);
    EXPECT_EQ(dialog_->loginFailedCount(), 0);
}

TEST_F(LoginDialogTest, PageLogoutAcceptsWithNobodySignedIn) {
    openAtWebView();
    ASSERT_EQ(200, data_test::sim().request("POST", "/__sim/web_console", R"({"next_login":"logout"})").status);
    bool accepted = false;
    QObject::connect(dialog_.get(), &QDialog::accepted, [&accepted]() { accepted = true; });
    clickSignIn(dialog_.get());
    ASSERT_TRUE(gui_test::waitFor([&]() { return accepted; }, 30000));
    EXPECT_FALSE(dialog_->acountInfo().is_valid());
    EXPECT_TRUE(dialog_->acountInfo().qid.empty());
}

// A load is judged once: by its end, or by its time-out; the other is ignored.
TEST_F(LoginDialogTest, EachLoadIsJudgedOnce) {
    openAtWebView();
    // Scheduled reloads stay out of the way of this test.
    LoginDialog::timings().loadDelay = 600000;
    dialog_->onWebViewLoadStarted();
    dialog_->onWebViewLoadFinished(false);
    EXPECT_EQ(dialog_->loginFailedCount(), 1);
    dialog_->onWebViewLoadFinished(false);
    EXPECT_EQ(dialog_->loginFailedCount(), 1) << "a late end counted again";

    // The time-out judges a load whose title is valid as finished; its late
    // (failed) end is not counted.
    dialog_->onWebViewLoadStarted();
    EXPECT_EQ(dialog_->currentPage(), LoginDialog::Loading);
    dialog_->onTimeOutLoadFinished();
    EXPECT_EQ(dialog_->currentPage(), LoginDialog::WebView);
    dialog_->onWebViewLoadFinished(false);
    EXPECT_EQ(dialog_->loginFailedCount(), 1);
    EXPECT_EQ(dialog_->currentPage(), LoginDialog::WebView);
}

// A page request that is never answered: the time-out counts the load as a
// failed one and the retry brings the console, instead of a blank view that
// waits for ever.
TEST_F(LoginDialogTest, LoadWithoutAnyPageIsRetriedAtItsTimeOut) {
    // Long enough for the retry's own load on a loaded machine: the bound
    // judges that one too.
    LoginDialog::timings().loadTimeout = 6000;
    // The time-out, not the early request of a page without an answer.
    LoginDialog::timings().answerTimeout = 600000;
    ASSERT_TRUE(data_test::sim().script(R"({"method":"GET","path":"/console/","fault":"stall","stall_ms":20000})"));
    dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
    dialog_->show();
    ASSERT_TRUE(gui_test::waitFor([this]() { return isConsoleShown(dialog_.get()); }, 30000))
        << "page " << dialog_->currentPage() << ", title \"" << dialog_->webView()->title().toStdString() << "\"";
    EXPECT_EQ(dialog_->loginFailedCount(), 1);
    EXPECT_GE(data_test::request_count("/console/"), 2);
}

// A page request that the engine drops before it reaches the server (when it
// rebuilds its network side at start-up) gets no answer at all: it is made
// again after a second, with the "ver" cookie, and the console shows long
// before the 15 s load time-out, without counting a failed load. Here the
// server holds the first request unanswered, which the dialog sees the same
// way. The failed-load count tells the early request from the time-out's
// retry, on a machine of any speed. The view takes the address asked for as
// the load starts, before or after the start signal as the engine's threads
// run (after it on a loaded machine): the second row has it come after.
TEST_F(LoginDialogTest, PageRequestWithoutAnswerIsMadeAgainBeforeTheTimeOut) {
    ASSERT_EQ(LoginDialog::timings().loadTimeout, 15000);
    for (const bool addressAfterStart : {false, true}) {
        SCOPED_TRACE(addressAfterStart ? "the address after the start signal" : "as the engine reports");
        startRow();
        ASSERT_TRUE(data_test::sim().script(R"({"method":"GET","path":"/console/","fault":"stall","stall_ms":30000})"));
        dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
        if (addressAfterStart) {
            QWebEngineView* view = dialog_->webView();
            QObject::connect(view, &QWebEngineView::loadStarted, view, [view]() {
                QTimer::singleShot(0, view, [view]() { emit view->urlChanged(LoginDialog::loginUrl()); });
            });
        }
        dialog_->show();
        ASSERT_TRUE(gui_test::waitFor([this]() { return isConsoleShown(dialog_.get()); }, 60000))
            << "page " << dialog_->currentPage() << ", title \"" << dialog_->webView()->title().toStdString() << "\"";
        EXPECT_EQ(dialog_->loginFailedCount(), 0);
        const Json::Value pages = data_test::requests("/console/");
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_TRUE(pages[1]["cookies"].isMember("ver"));
        dialog_.reset();
    }
}

// Once per load: a server that takes the request again and never answers is
// judged by the load time-out, as before.
TEST_F(LoginDialogTest, PageRequestIsMadeAgainOnlyOncePerLoad) {
    // Both bounds shortened alike: the request is made again well before the
    // load's time-out.
    LoginDialog::timings().answerTimeout = 1000;
    LoginDialog::timings().loadTimeout = 4000;
    ASSERT_TRUE(data_test::sim().script(
        R"({"method":"GET","path":"/console/","fault":"stall","stall_ms":30000,"times":2})"));
    dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
    dialog_->show();
    ASSERT_TRUE(gui_test::waitFor([this]() { return isConsoleShown(dialog_.get()); }, 60000))
        << "page " << dialog_->currentPage();
    // The first load: its request and the one made again, then its
    // time-out; the next load is answered (made again too when its answer
    // comes late under load).
    EXPECT_EQ(dialog_->loginFailedCount(), 1);
    EXPECT_GE(data_test::request_count("/console/"), 3);
    EXPECT_LE(data_test::request_count("/console/"), 4);
}

TEST_F(LoginDialogTest, FourthBadLoadShowsTheFailedPage) {
    openAtWebView();
    LoginDialog::timings().loadDelay = 600000;
    for (int i = 1; i <= 3; ++i) {
        dialog_->onWebViewLoadStarted();
        dialog_->onWebViewLoadFinished(false);
        EXPECT_EQ(dialog_->loginFailedCount(), i);
        EXPECT_EQ(dialog_->currentPage(), LoginDialog::Loading);
    }
    dialog_->onWebViewLoadStarted();
    dialog_->onWebViewLoadFinished(true);  // "about:blank" or "404" titles are bad too; here the title is good
    EXPECT_EQ(dialog_->loginFailedCount(), 3) << "a good load does not reset the count";
    dialog_->onWebViewLoadStarted();
    dialog_->onWebViewLoadFinished(false);
    EXPECT_EQ(dialog_->loginFailedCount(), 4);
    EXPECT_EQ(dialog_->currentPage(), LoginDialog::Failed);
}

// The engine rebuilds the profile's network side (here: a change of the
// cache type, as at start-up once the engine has emptied the cache) while
// the console page waits for its scripts. Their requests are lost with the
// old network side, and so is every later request of that document: the
// page is drawn, its load ends well, but its bridge never connects and
// 登录 does nothing. The dialog notices the page without a bridge and loads
// it again; the sign-in then works. Two ways of losing the scripts: the
// rebuild while the server holds the script request, and a server that
// drops it.
TEST_F(LoginDialogTest, PageWhoseBridgeNeverConnectsIsLoadedAgain) {
    PageChannelWatch::timings().bound = 3000;
    struct Row {
        const char* name;
        const char* script;
        bool rebuild;
    };
    const Row rows[] = {
        {"rebuild", R"({"method":"GET","path":"/console/qwebchannel.js","fault":"stall","stall_ms":8000,"times":1})",
         true},
        {"drop", R"({"method":"GET","path":"/console/qwebchannel.js","status":503,"times":1})", false},
    };
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        startRow();
        ASSERT_TRUE(data_test::sim().script(row.script));
        dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
        dialog_->show();
        if (row.rebuild) {
            ASSERT_TRUE(gui_test::waitFor(
                []() { return data_test::request_count("/console/qwebchannel.js") >= 1; }, 60000));
            // Each change of the cache type rebuilds the network side.
            profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
            profile->setHttpCacheType(QWebEngineProfile::NoCache);
        }
        // The page is loaded again and its bridge connects.
        ASSERT_TRUE(gui_test::waitFor(
            [this]() { return isConsoleShown(dialog_.get()) && pageHasBridge(dialog_->webView()->page()); }, 60000))
            << "page " << dialog_->currentPage() << ", pages " << data_test::request_count("/console/")
            << ", scripts " << data_test::request_count("/console/qwebchannel.js");
        EXPECT_GE(data_test::request_count("/console/"), 2);
        EXPECT_EQ(dialog_->loginFailedCount(), 1);

        bool accepted = false;
        QObject::connect(dialog_.get(), &QDialog::accepted, [&accepted]() { accepted = true; });
        clickSignIn(dialog_.get());
        ASSERT_TRUE(gui_test::waitFor([&]() { return accepted; }, 30000)) << "page " << dialog_->currentPage();
        EXPECT_TRUE(dialog_->acountInfo().is_valid());
        EXPECT_EQ(data_test::request_count("/console/api/login"), 1);
        dialog_.reset();
    }
}

// Starts the dialog's page at once, then clicks 登录 and waits for the
// dialog to accept: the sign-in the user gets.
void expectSignInAfterClick(LoginDialog* dialog, bool onePost = true) {
    bool accepted = false;
    QObject::connect(dialog, &QDialog::accepted, [&accepted]() { accepted = true; });
    clickSignIn(dialog);
    ASSERT_TRUE(gui_test::waitFor([&]() { return accepted; }, 30000)) << "page " << dialog->currentPage();
    EXPECT_TRUE(dialog->acountInfo().is_valid());
    if (onePost) {
        EXPECT_EQ(data_test::request_count("/console/api/login"), 1);
    }
}

// A load that the page watch gives up while it still runs (no page of it
// came within the watch's bound) is one failed load: ended, counted once and
// loaded again once, so the failed page comes after four loads, the first
// and three retries. The link then starts afresh and signs in.
TEST_F(LoginDialogTest, LoadGivenUpByThePageWatchIsOneFailedLoad) {
    PageChannelWatch::timings().loadBound = 2000;
    // The watch, not the dialog's own time-out or early request.
    LoginDialog::timings().loadTimeout = 600000;
    LoginDialog::timings().answerTimeout = 600000;
    ASSERT_TRUE(data_test::sim().script(
        R"({"method":"GET","path":"/console/","fault":"stall","stall_ms":60000,"times":-1})"));
    dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
    int starts = 0;
    QObject::connect(dialog_->webView(), &QWebEngineView::loadStarted, dialog_.get(), [&starts]() { ++starts; });
    dialog_->show();
    ASSERT_TRUE(gui_test::waitFor([this]() { return dialog_->currentPage() == LoginDialog::Failed; }, 90000))
        << "page " << dialog_->currentPage() << ", failed loads " << dialog_->loginFailedCount();
    EXPECT_EQ(dialog_->loginFailedCount(), 4);
    EXPECT_EQ(starts, 4) << "loads before the failed page";
    EXPECT_GE(data_test::request_count("/console/"), 4);
    EXPECT_TRUE(logHas("no document of the load"));

    data_test::reset_sim();
    emit dialog_->findChild<QLabel*>("failedView")->linkActivated("retry");
    ASSERT_TRUE(gui_test::waitFor(
        [this]() { return isConsoleShown(dialog_.get()) && pageHasBridge(dialog_->webView()->page()); },
        WebNetworkSettle::timings().bound + 60000))
        << "page " << dialog_->currentPage();
    EXPECT_EQ(dialog_->loginFailedCount(), 0);
    data_test::clear_log();
    expectSignInAfterClick(dialog_.get());
}

// At start-up the engine empties the profile's caches and then builds its
// network side anew; a page loaded before that loses every later request
// (its scripts, its sign-in) and a cookie set before it is gone. The
// dialog's first page waits until the engine has settled: it is loaded on
// the side that stays, keeps its cookie and signs in.
TEST_F(LoginDialogTest, FirstPageWaitsUntilTheEngineHasSettled) {
    LoginDialog::timings().loadDelay = 0;
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    app_config_t config(data.path().toStdString(), data.path().toStdString());
    AppInit::initWebEngine(config);
    WebNetworkSettle* settle = AppInit::instance()->webNetwork();
    ASSERT_FALSE(settle->settled());

    dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
    int loads = 0;
    bool settledAtFirstLoad = false;
    QObject::connect(dialog_->webView(), &QWebEngineView::loadStarted, [&]() {
        if (loads++ == 0) settledAtFirstLoad = settle->settled();
    });
    dialog_->show();
    ASSERT_TRUE(gui_test::waitFor(
        [this]() { return isConsoleShown(dialog_.get()) && pageHasBridge(dialog_->webView()->page()); },
        WebNetworkSettle::timings().bound + 60000))
        << "page " << dialog_->currentPage();
    EXPECT_TRUE(settledAtFirstLoad);
    // (The engine's clearing may, rarely, never end on a loaded machine: then
    // no rebuild comes, the wait ends at its bound, and what follows holds
    // as well.)
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(dialog_->loginFailedCount(), 0);

    // The "ver" cookie that the dialog set before its page is in the jar
    // that the page sees.
    auto cookies = std::make_shared<QString>();
    auto answered = std::make_shared<bool>(false);
    dialog_->webView()->page()->runJavaScript("document.cookie", [cookies, answered](const QVariant& v) {
        *cookies = v.toString();
        *answered = true;
    });
    ASSERT_TRUE(gui_test::waitFor([answered]() { return *answered; }, 10000));
    const QString ver = QStringLiteral("ver=") + QString::fromStdString(get_app_version());
    EXPECT_TRUE(cookies->contains(ver)) << cookies->toStdString();
    expectSignInAfterClick(dialog_.get());
}

// A page that loses its network after its scripts arrived (its bridge is
// connected, the page is drawn) answers 登录 with nothing: the dialog
// notices that the page's own requests no longer reach the server, loads it
// again, and the sign-in works. Lost by the engine (its network side rebuilt
// under the page) or by the server (it holds every later request of the
// page).
TEST_F(LoginDialogTest, PageThatLosesItsNetworkAfterItsScriptsIsLoadedAgain) {
    struct Row {
        const char* name;
        bool rebuild;
    };
    const Row rows[] = {{"rebuild", true}, {"server", false}};
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        startRow();
        openAtWebView();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(gui_test::waitFor([this]() { return pageHasBridge(dialog_->webView()->page()); }, 30000));
        const int pagesBefore = data_test::request_count("/console/");
        if (row.rebuild) {
            profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
            profile->setHttpCacheType(QWebEngineProfile::NoCache);
        } else {
            // The server holds the page's next check and its sign-in: the
            // page's requests go nowhere from now on.
            ASSERT_TRUE(data_test::sim().script(
                R"([{"method":"HEAD","path":"/favicon.ico","fault":"stall","stall_ms":120000,"times":1},)"
                R"( {"method":"POST","path":"/console/api/login","fault":"stall","stall_ms":120000,"times":1}])"));
            // A click on the page that lost its network.
            clickSignIn(dialog_.get());
        }
        ASSERT_TRUE(gui_test::waitFor(
            [&]() {
                return data_test::request_count("/console/") > pagesBefore && isConsoleShown(dialog_.get()) &&
                       pageHasBridge(dialog_->webView()->page());
            },
            90000))
            << "page " << dialog_->currentPage() << ", pages " << data_test::request_count("/console/");
        EXPECT_EQ(dialog_->loginFailedCount(), 1);
        data_test::clear_log();
        // (The held sign-in of the page that lost its network is logged when
        // the server lets it go.)
        expectSignInAfterClick(dialog_.get(), row.rebuild);
        dialog_.reset();
    }
}

// A page whose scripts are slow to come is not dead: it is waited for, not
// loaded again, and signs in once they are there.
TEST_F(LoginDialogTest, PageWithSlowScriptsIsWaitedForAndSignsIn) {
    ASSERT_TRUE(data_test::sim().script(
        R"({"method":"GET","path":"/console/qwebchannel.js","delay_ms":25000,"pass":true,"times":1})"));
    dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
    dialog_->show();
    ASSERT_TRUE(gui_test::waitFor(
        [this]() { return isConsoleShown(dialog_.get()) && pageHasBridge(dialog_->webView()->page()); }, 90000))
        << "page " << dialog_->currentPage() << ", pages " << data_test::request_count("/console/");
    // Never judged a failed load (the page request itself may be made
    // twice: one that gets no answer at all in its first second is).
    EXPECT_EQ(dialog_->loginFailedCount(), 0);
    expectSignInAfterClick(dialog_.get());
}

// A page that never gets its bridge, load after load, ends on the failed
// page with its retry link (never a dead page), and the link starts afresh.
TEST_F(LoginDialogTest, PageWithoutBridgeEveryTimeShowsTheFailedPage) {
    PageChannelWatch::timings().bound = 1000;
    ASSERT_TRUE(data_test::sim().script(R"({"method":"GET","path":"/console/qwebchannel.js","status":503,"times":-1})"));
    dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
    dialog_->show();
    ASSERT_TRUE(gui_test::waitFor([this]() { return dialog_->currentPage() == LoginDialog::Failed; }, 90000))
        << "page " << dialog_->currentPage() << ", failed loads " << dialog_->loginFailedCount();
    EXPECT_EQ(dialog_->loginFailedCount(), 4);
    EXPECT_GE(data_test::request_count("/console/"), 4);

    // The server is whole again: the link's load is whole.
    data_test::reset_sim();
    QLabel* failed = dialog_->findChild<QLabel*>("failedView");
    ASSERT_TRUE(failed);
    emit failed->linkActivated("retry");
    // The failed page cleared the HTTP cache, after which the engine builds
    // its network side anew: the link's page waits for that (at most the
    // bound), and it can sign in.
    ASSERT_TRUE(gui_test::waitFor(
        [this]() { return isConsoleShown(dialog_.get()) && pageHasBridge(dialog_->webView()->page()); },
        WebNetworkSettle::timings().bound + 60000))
        << "page " << dialog_->currentPage();
    EXPECT_EQ(dialog_->loginFailedCount(), 0);
    EXPECT_TRUE(AppInit::instance()->webNetwork()->settled());
    data_test::clear_log();
    expectSignInAfterClick(dialog_.get());
}

// A server that is slow, for the page and for the program alike, is waited
// for: the page is neither loaded again nor given up, and 登录 signs in on
// the first click. The bound of the page's check is shortened, and the
// delays with it (each twice the bound): every page request answered late
// (later than the dialog's early look for an answer, too); the page's check
// answered late; the check never answered; the check's connection closed
// without an answer.
TEST_F(LoginDialogTest, SlowServerIsWaitedForAndSignsInOnTheFirstClick) {
    PageChannelWatch::timings().netBound = 4000;
    struct Row {
        const char* name;
        const char* script;
    };
    const Row rows[] = {
        {"pages", R"({"path_regex":"/console/.*|/favicon\\.ico","delay_ms":8000,"pass":true,"times":-1})"},
        {"check late", R"({"method":"HEAD","path":"/favicon.ico","delay_ms":8000,"pass":true,"times":-1})"},
        {"check never", R"({"method":"HEAD","path":"/favicon.ico","fault":"stall","stall_ms":600000,"times":-1})"},
        {"check dropped", R"({"method":"HEAD","path":"/favicon.ico","fault":"drop","times":-1})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        startRow();
        data_test::clear_log();
        ASSERT_TRUE(data_test::sim().script(row.script));
        dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
        dialog_->show();
        ASSERT_TRUE(gui_test::waitFor(
            [this]() { return isConsoleShown(dialog_.get()) && pageHasBridge(dialog_->webView()->page()); }, 120000))
            << "page " << dialog_->currentPage() << ", pages " << data_test::request_count("/console/");
        // The page's check has waited past its bound, and the server kept
        // the program waiting too (or could not be reached).
        ASSERT_TRUE(gui_test::waitFor([]() { return logHas("server slow") || logHas("server unreachable"); }, 90000));
        expectSignInAfterClick(dialog_.get());
        EXPECT_EQ(data_test::request_count("/console/"), 1);
        EXPECT_EQ(dialog_->loginFailedCount(), 0);
        EXPECT_FALSE(logHas("the page is dead"));
        dialog_.reset();
        if (HasFailure()) break;
    }
}

// The server stops for a while (its process held) while the user has typed
// into the page: the page is kept as it is, with what was typed, and signs
// in once the server is back.
TEST_F(LoginDialogTest, ShortOutageKeepsThePageWithWhatWasTyped) {
    openAtWebView();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(gui_test::waitFor([this]() { return pageHasBridge(dialog_->webView()->page()); }, 30000));
    QWebEnginePage* page = dialog_->webView()->page();
    web_test::runJs(page, "document.getElementById('password').value = 'typed-by-the-user'");
    const int pages = data_test::request_count("/console/");
    data_test::clear_log();
    const pid_t sim = data_test::sim().pid();
    ASSERT_GT(sim, 0);
    ASSERT_EQ(0, ::kill(sim, SIGSTOP));
    // The page's check waits past its bound while the server is stopped;
    // the server is let go whatever happens.
    const bool waited = gui_test::waitFor([]() { return logHas("server slow") || logHas("the page is dead"); }, 90000);
    ::kill(sim, SIGCONT);
    ASSERT_TRUE(waited);
    ASSERT_TRUE(gui_test::waitFor([]() { return logHas("reaches its server again") || logHas("the page is dead"); },
                                  60000));
    EXPECT_FALSE(logHas("the page is dead"));
    EXPECT_EQ(dialog_->currentPage(), LoginDialog::WebView);
    EXPECT_EQ(web_test::runJs(page, "document.getElementById('password').value").toString(),
              QString("typed-by-the-user"));
    EXPECT_EQ(data_test::request_count("/console/"), pages);
    EXPECT_EQ(dialog_->loginFailedCount(), 0);
    expectSignInAfterClick(dialog_.get());
}

// A page cut off again and again, each time loaded again and sound: the
// failed loads start afresh once a page has connected, so short outages do
// not add up to the failed page.
TEST_F(LoginDialogTest, CutOffPagesOneAfterAnotherDoNotAddUp) {
    // The page's checks come often; the bounds that judge them stay.
    PageChannelWatch::timings().keepEvery = 2000;
    openAtWebView();
    ASSERT_FALSE(HasFatalFailure());
    for (int outage = 1; outage <= 4; ++outage) {
        SCOPED_TRACE(outage);
        ASSERT_TRUE(gui_test::waitFor([this]() { return pageHasBridge(dialog_->webView()->page()); }, 60000));
        ASSERT_TRUE(gui_test::waitFor([this]() { return dialog_->loginFailedCount() == 0; }, 60000));
        const int pages = data_test::request_count("/console/");
        // The server holds the page's next check only: the page is cut off
        // from it, while the program still reaches it.
        ASSERT_TRUE(data_test::sim().script(
            R"({"method":"HEAD","path":"/favicon.ico","fault":"stall","stall_ms":120000,"times":1})"));
        ASSERT_TRUE(gui_test::waitFor(
            [&]() {
                return data_test::request_count("/console/") > pages &&
                       dialog_->currentPage() != LoginDialog::Loading;
            },
            90000))
            << "page " << dialog_->currentPage();
        ASSERT_NE(dialog_->currentPage(), LoginDialog::Failed);
    }
    ASSERT_TRUE(gui_test::waitFor(
        [this]() { return isConsoleShown(dialog_.get()) && pageHasBridge(dialog_->webView()->page()); }, 60000));
    data_test::clear_log();
    expectSignInAfterClick(dialog_.get());
}

// After a cut-off, every reload's request is held by the server past the
// load's time-out and then closed (the engine's own retry of it too): the
// time-out judges each load by a document of its own (the old page's title
// says nothing of it), so each is a failed load. The dialog ends on its failed
// page, never on the engine's error page (nor the old page), and stays there
// once the held requests have closed; the link then signs in.
TEST_F(LoginDialogTest, ReloadHeldPastItsTimeOutNeverEndsOnTheEngineErrorPage) {
    PageChannelWatch::timings().keepEvery = 2000;
    // A sound load of the page must end well inside the time-out, in this
    // build's time too; the held requests outlast it several times over.
    const int timeOut = test_time::bound_ms(5000);
    const int stall = 4 * timeOut;
    LoginDialog::timings().loadTimeout = timeOut;
    // The time-out, not the early request of a page without an answer.
    LoginDialog::timings().answerTimeout = 600000;
    openAtWebView();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(gui_test::waitFor([this]() { return pageHasBridge(dialog_->webView()->page()); }, 30000));
    const int pages = data_test::request_count("/console/");
    ASSERT_TRUE(data_test::sim().script(
        QStringLiteral(R"([{"method":"HEAD","path":"/favicon.ico","fault":"stall","stall_ms":%1,"times":1},)"
                       R"( {"method":"GET","path":"/console/","fault":"stall","stall_ms":%2,"times":-1}])")
            .arg(test_time::bound_ms(120000))
            .arg(stall)
            .toStdString()));
    // The page cut off, then three held reloads: the failed page.
    bool otherPageShown = false;
    ASSERT_TRUE(gui_test::waitFor(
        [&]() {
            if (dialog_->currentPage() == LoginDialog::WebView && data_test::request_count("/console/") > pages + 1)
                otherPageShown = true;
            return dialog_->currentPage() == LoginDialog::Failed;
        },
        test_time::bound_ms(120000)))
        << "page " << dialog_->currentPage() << ", pages " << data_test::request_count("/console/") << ", title "
        << dialog_->webView()->title().toStdString();
    EXPECT_FALSE(otherPageShown) << "a held reload was shown as a page";
    EXPECT_EQ(dialog_->loginFailedCount(), 4);
    EXPECT_GE(data_test::request_count("/console/"), pages + 3);
    // Past the last held request's close: still the failed page, not the
    // engine's error page.
    QElapsedTimer held;
    held.start();
    gui_test::waitFor([&]() { return held.elapsed() > stall + 2000; }, stall + 20000);
    EXPECT_EQ(dialog_->currentPage(), LoginDialog::Failed);

    data_test::reset_sim();
    emit dialog_->findChild<QLabel*>("failedView")->linkActivated("retry");
    ASSERT_TRUE(gui_test::waitFor(
        [this]() { return isConsoleShown(dialog_.get()) && pageHasBridge(dialog_->webView()->page()); },
        WebNetworkSettle::timings().bound + 60000))
        << "page " << dialog_->currentPage();
    EXPECT_EQ(dialog_->loginFailedCount(), 0);
    EXPECT_EQ(web_test::runJs(dialog_->webView()->page(), "location.protocol").toString(), QString("http:"));
    data_test::clear_log();
    expectSignInAfterClick(dialog_.get());
}

// The dialog taken down while its page's load is watched and the page's
// main thread is busy (a script of the page still runs): the page calls the
// watch's pending look back as it goes; nothing of that reaches the dialog.
TEST_F(LoginDialogTest, ClosedInTheMiddleOfAWatchedLoad) {
    PageChannelWatch::timings().loadBound = 1000;
    ASSERT_TRUE(data_test::sim().script(
        R"({"method":"GET","path":"/console/","headers":{"Content-Type":"text/html; charset=utf-8"},)"
        R"("body":"<html><head><title>KavroLumora</title><script>var e = Date.now() + 8000;)"
        R"( while (Date.now() < e) {}</script></head><body>busy</body></html>","times":-1})"));
    dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
    PageChannelWatch* watch = dialog_->findChild<PageChannelWatch*>();
    ASSERT_TRUE(watch);
    int deadReports = 0;
    QObject::connect(watch, &PageChannelWatch::dead, [&deadReports]() { ++deadReports; });
    dialog_->show();
    ASSERT_TRUE(gui_test::waitFor([]() { return data_test::request_count("/console/") >= 1; }, 60000));
    // Past the watch's bound for a document of the load.
    QElapsedTimer since;
    since.start();
    gui_test::waitFor([&]() { return since.elapsed() > 2000; }, 5000);
    const int before = deadReports;
    dialog_.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(deadReports, before);
}

class KeyCounter : public QObject {
public:
    int returns = 0, others = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            (k->key() == Qt::Key_Return ? returns : others)++;
            return true;
        }
        return false;
    }
};

TEST_F(LoginDialogTest, KeypadEnterActsAsReturnAndEscapeIsIgnored) {
    openAtWebView();
    QWidget target;
    KeyCounter counter;
    target.installEventFilter(&counter);
    emit AppInit::instance()->keyPressedEx(&target, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(counter.returns, 1);
    emit AppInit::instance()->keyPressedEx(&target, Qt::Key_A, Qt::NoModifier);
    EXPECT_EQ(counter.returns, 1);
    EXPECT_EQ(counter.others, 0);

    qApp->installEventFilter(AppInit::instance());
    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    qApp->removeEventFilter(AppInit::instance());
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_EQ(dialog_->result(), 0);
}

}  // namespace
