// The web page tab with the real browser engine against the simulator's web
// host: the session's cookies before the first load, retries and the failed
// page, the page's bridge (further tabs, addresses, downloads, sign-out),
// and the main window opening the pages a page asks for.
#include <QApplication>
#include <QElapsedTimer>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineContextMenuData>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/utils/version_utils.h"
#include "data_test_env.h"
#include "gui_test_env.h"
#include "message_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/net/orv_worker.h"
#include "orv/ui/main/main_wnd.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orv/ui/web/page_channel_watch.h"
#include "orv/ui/web/site_reach.h"
#include "orv/ui/web/web_page_cookie.h"
#include "orv/ui/web/web_page_widget.h"
#include "orvapi.h"
#include "web_test_env.h"

namespace {

// Catches the addresses handed to the desktop's default handler.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QStringList urls;
public slots:
    void open(const QUrl& url) { urls << url.toString(); }
};

// Whether the page's script holds its bridge, asked in the page.
bool pageHasBridge(QWebEnginePage* page) {
    auto answer = std::make_shared<int>(-1);
    page->runJavaScript("!!window.webBridge", [answer](const QVariant& v) { *answer = v.toBool() ? 1 : 0; });
    data_test::wait_until([answer]() { return *answer >= 0; }, 10000);
    return *answer == 1;
}

TabPageInfo pageInfo(const char* id, const QString& url) {
    TabPageInfo info;
    info.id = id;
    info.name = QStringLiteral("页面");
    info.url = url;
    return info;
}

class WebPageWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        message_test::signInWithEnterprise(true);
        ASSERT_FALSE(HasFatalFailure());
        web_test::resetCookies();
        ASSERT_FALSE(HasFatalFailure());
    }

    void TearDown() override {
        // The tab's and the page watch's own account, for a failed test.
        if (HasFailure()) {
            for (const std::string& line : data_test::log_lines())
                if (line.find("[web") != std::string::npos) std::fprintf(stderr, "%s\n", line.c_str());
        }
        tab_.reset();
        PageChannelWatch::timings() = PageChannelWatch::Timings();
        SiteReach::timings() = SiteReach::Timings();
        WebPageCookie::clearAll();
        data_test::spin(50);
    }

    WebPageWidget* open(const char* id, const QString& url) {
        const TabPageInfo info = pageInfo(id, url);
        tab_.reset(new WebPageWidget(nullptr, &info, nullptr));
        tab_->resize(800, 600);
        tab_->show();
        return tab_.get();
    }

    static bool showsConsole(WebPageWidget* tab) {
        return tab->currentPage() == WebPageWidget::WebView && tab->webView()->title() == "KavroLumora" &&
               tab->webView()->url().path() == "/console/";
    }

    // The cookies of the newest request of the console page with this query.
    static Json::Value lastConsoleCookies(const std::string& queryCase) {
        const Json::Value all = data_test::requests("/console/");
        for (int i = static_cast<int>(all.size()) - 1; i >= 0; --i)
            if (all[i]["query"]["case"].asString() == queryCase) return all[i]["cookies"];
        return Json::Value();
    }

    static int consoleRequests(const std::string& queryCase) {
        const Json::Value all = data_test::requests("/console/");
        int n = 0;
        for (const Json::Value& r : all)
            if (r["query"]["case"].asString() == queryCase) ++n;
        return n;
    }

    static QString console(const char* queryCase, const char* view) {
        return QString::fromStdString(data_test::sim().base_url()) + "/console/?case=" + queryCase + "#/" + view;
    }

    std::unique_ptr<WebPageWidget> tab_;
};

TEST_F(WebPageWidgetTest, FormAndFailedLabel) {
    WebPageWidget* tab = open("form", console("form", "managelist"));
    EXPECT_EQ(tab->currentPage(), WebPageWidget::Loading);
    auto* stack = tab->findChild<QStackedWidget*>("stackedWidget");
    ASSERT_TRUE(stack);
    ASSERT_EQ(stack->count(), 3);
    EXPECT_EQ(stack->widget(0)->objectName(), QString("loadingPage"));
    EXPECT_EQ(stack->widget(1)->objectName(), QString("failedPage"));
    EXPECT_EQ(stack->widget(2)->objectName(), QString("webviewPage"));
    EXPECT_TRUE(tab->findChild<QWidget*>("loadingView"));
    auto* failed = tab->findChild<QLabel*>("failedView");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text(), QString("加载失败，请<a style=color:#2177ff; href=retry>重试</a>"));
    EXPECT_EQ(failed->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(tab->webView()->contextMenuPolicy(), Qt::CustomContextMenu);
}

// The first load carries every session cookie of the web host.
TEST_F(WebPageWidgetTest, LoadsWithTheSessionCookies) {
    WebPageWidget* tab = open("cookies", console("cookies", "managelist"));
    ASSERT_TRUE(data_test::wait_until([tab]() { return showsConsole(tab); }, 30000))
        << "page " << tab->currentPage() << " title " << tab->webView()->title().toStdString();
    for (const char* key : {"Q", "T", "qid", "token", "ent_id", "ver"})
        EXPECT_TRUE(WebPageCookie::isCookieKeyTracked(key)) << key;
    const Json::Value cookies = lastConsoleCookies("cookies");
    ASSERT_TRUE(cookies.isObject()) << "no request of the page";
    EXPECT_EQ(cookies["Q"].asString(), data_test::kQ);
    EXPECT_EQ(cookies["T"].asString(), data_test::kT);
    EXPECT_EQ(cookies["qid"].asString(), data_test::kQid);
    EXPECT_EQ(cookies["token"].asString(), acount::instance()->get_access_token());
    EXPECT_EQ(cookies["ent_id"].asString(), std::to_string(data_test::kEntId));
    EXPECT_EQ(cookies["ver"].asString(), get_app_version());
}

// With no current enterprise the tab neither writes nor waits for "ent_id",
// even when an earlier tab left the name tracked.
TEST_F(WebPageWidgetTest, NoCurrentEnterpriseNeedsNoEntIdCookie) {
    WebPageCookie::addCookieKey("ent_id");
    data_config_t::instance()->clear(true, false);
    ASSERT_EQ(data_config_t::instance()->get_current_ent_id(), 0);
    WebPageWidget* tab = open("no-ent", console("noent", "enterprise_create"));
    ASSERT_TRUE(data_test::wait_until([tab]() { return showsConsole(tab); }, 30000)) << "page " << tab->currentPage();
    EXPECT_FALSE(WebPageCookie::isCookieKeyTracked("ent_id"));
    const Json::Value cookies = lastConsoleCookies("noent");
    ASSERT_TRUE(cookies.isObject());
    EXPECT_FALSE(cookies.isMember("ent_id"));
    EXPECT_EQ(cookies["qid"].asString(), data_test::kQid);
}

// Unusable loads are retried three times in the tab's life, then the failed
// page shows; its link starts over with the tab's (new) address.
TEST_F(WebPageWidgetTest, RetriesThenFailedPageThenLink) {
    Json::Value drop;
    drop["path"] = "/console/";
    drop["query"]["case"] = "down";
    drop["fault"] = "drop";
    drop["times"] = -1;
    data_test::script(drop);
    WebPageWidget* tab = open("down", console("down", "managelist"));
    // Four loads (the first and three retries), the engine's start with the
    // first: a loaded machine takes a while over them.
    ASSERT_TRUE(data_test::wait_until([tab]() { return tab->currentPage() == WebPageWidget::Failed; }, 60000))
        << "page " << tab->currentPage() << ", retries " << tab->retryCount();
    EXPECT_EQ(tab->retryCount(), 3);
    EXPECT_GE(consoleRequests("down"), 1);

    // reload() keeps the count: the next unusable load shows the failed page.
    // (The load is counted as the view starts it: the engine may fail it on
    // a connection the server closed before, without a request of its own.)
    int starts = 0;
    QObject::connect(tab->webView(), &QWebEngineView::loadStarted, tab, [&starts]() { ++starts; });
    tab->reload();
    EXPECT_EQ(tab->currentPage(), WebPageWidget::Loading);
    ASSERT_TRUE(data_test::wait_until([&]() { return starts > 0 && tab->currentPage() == WebPageWidget::Failed; }, 30000))
        << "page " << tab->currentPage() << ", loads " << starts;
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(tab->retryCount(), 3);

    TabPageInfo up = pageInfo("down", console("up", "managelist"));
    ASSERT_TRUE(tab->updatePageInfo(&up));
    emit tab->findChild<QLabel*>("failedView")->linkActivated("anything");
    EXPECT_EQ(tab->retryCount(), 0);
    ASSERT_TRUE(data_test::wait_until([tab]() { return showsConsole(tab); }, 30000));
    EXPECT_EQ(lastConsoleCookies("up")["qid"].asString(), data_test::kQid);
}

// A failed load is one retry, also when the page watch sees the engine's
// error page of it: a server that refuses the connection (the error page
// comes at once) and one that closes it without an answer. The tab shows its
// failed page after four loads, the first and three retries, and the watch
// gives up no page that the tab had judged already.
TEST_F(WebPageWidgetTest, FailedLoadIsOneRetry) {
    struct Row {
        const char* name;
        bool refused;
    };
    const Row rows[] = {{"refused", true}, {"dropped", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        data_test::clear_log();
        QString url;
        if (row.refused) {
            // A port nothing listens on.
            url = "http://127.0.0.1:1/console/?case=refused#/managelist";
        } else {
            Json::Value drop;
            drop["path"] = "/console/";
            drop["query"]["case"] = row.name;
            drop["fault"] = "drop";
            drop["times"] = -1;
            data_test::script(drop);
            url = console(row.name, "managelist");
        }
        const TabPageInfo info = pageInfo(row.name, url);
        tab_.reset(new WebPageWidget(nullptr, &info, nullptr));
        WebPageWidget* tab = tab_.get();
        int starts = 0, deadReports = 0;
        QObject::connect(tab->webView(), &QWebEngineView::loadStarted, tab, [&starts]() { ++starts; });
        QObject::connect(tab->findChild<PageChannelWatch*>(), &PageChannelWatch::dead, tab,
                         [&deadReports]() { ++deadReports; });
        tab->resize(800, 600);
        tab->show();
        ASSERT_TRUE(data_test::wait_until([tab]() { return tab->currentPage() == WebPageWidget::Failed; }, 60000))
            << "page " << tab->currentPage() << ", retries " << tab->retryCount();
        EXPECT_EQ(tab->retryCount(), 3);
        EXPECT_EQ(starts, 4) << "loads before the failed page";
        EXPECT_EQ(deadReports, 0);
        if (!row.refused) {
            EXPECT_GE(consoleRequests(row.name), 4);
        }

        // The link starts over: four loads again.
        starts = 0;
        emit tab->findChild<QLabel*>("failedView")->linkActivated("retry");
        ASSERT_TRUE(data_test::wait_until([&]() { return starts > 0 && tab->currentPage() == WebPageWidget::Failed; },
                                          60000))
            << "page " << tab->currentPage() << ", retries " << tab->retryCount();
        EXPECT_EQ(starts, 4) << "loads after the link";
        EXPECT_EQ(deadReports, 0);
        // The last load reached its progress 100 before it failed: the failed
        // page stays, with its link, after the view's half second.
        QElapsedTimer shown;
        shown.start();
        data_test::wait_until([&shown]() { return shown.elapsed() > 1500; }, 5000);
        EXPECT_EQ(tab->currentPage(), WebPageWidget::Failed);
        tab_.reset();
        if (HasFailure()) break;  // the log of this row is told at the end
    }
}

// A page whose scripts were lost can never reach the program through its
// bridge: drawn with its load ended well (the script request failed), or
// with its load held open by the lost request while every other request of
// the page goes nowhere too (the engine lost its network side under it).
// Either way the tab loads it again, as a failed load.
TEST_F(WebPageWidgetTest, PageWhoseBridgeNeverConnectsIsLoadedAgain) {
    // A page loaded whole without qwebchannel.js cannot get it any more:
    // shortening this bound judges no sound page.
    PageChannelWatch::timings().bound = 3000;
    struct Row {
        const char* name;
        const char* lost;
    };
    const Row rows[] = {
        {"failed", R"({"method":"GET","path":"/console/qwebchannel.js","status":503,"times":1})"},
        {"held", R"([{"method":"GET","path":"/console/qwebchannel.js","fault":"stall","stall_ms":120000,"times":1},)"
                 R"( {"method":"HEAD","path":"/favicon.ico","fault":"stall","stall_ms":120000,"times":1}])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        data_test::clear_log();
        ASSERT_TRUE(data_test::sim().script(row.lost));
        WebPageWidget* tab = open(row.name, console(row.name, "managelist"));
        ASSERT_TRUE(data_test::wait_until(
            [tab]() { return showsConsole(tab) && pageHasBridge(tab->webView()->page()); }, 90000))
            << "page " << tab->currentPage() << ", retries " << tab->retryCount() << ", loads "
            << consoleRequests(row.name);
        // Loaded again once for its lost scripts.
        EXPECT_EQ(consoleRequests(row.name), 2);
        EXPECT_EQ(tab->retryCount(), 1);
        EXPECT_GE(data_test::request_count("/console/qwebchannel.js"), 2);
        tab_.reset();
        if (HasFailure()) break;  // the log of this row is told at the end
    }
}

// A page whose scripts are slow to come, while the page reaches its server,
// is waited for: not loaded again, and its bridge connects.
TEST_F(WebPageWidgetTest, PageWithSlowScriptsIsWaitedFor) {
    ASSERT_TRUE(data_test::sim().script(
        R"({"method":"GET","path":"/console/qwebchannel.js","delay_ms":35000,"pass":true,"times":1})"));
    WebPageWidget* tab = open("slow", console("slow", "managelist"));
    ASSERT_TRUE(data_test::wait_until(
        [tab]() { return showsConsole(tab) && pageHasBridge(tab->webView()->page()); }, 120000))
        << "page " << tab->currentPage() << ", retries " << tab->retryCount();
    EXPECT_EQ(consoleRequests("slow"), 1);
    EXPECT_EQ(tab->retryCount(), 0);
}

// A server that is slow, for the page and for the program alike, is waited
// for: the tab is not loaded again and its bridge connects. Every page
// request answered after 12 s; the page's check never answered.
TEST_F(WebPageWidgetTest, SlowServerIsWaitedFor) {
    struct Row {
        const char* name;
        const char* script;
    };
    const Row rows[] = {
        {"pages", R"({"path_regex":"/console/.*|/favicon\\.ico","delay_ms":12000,"pass":true,"times":-1})"},
        {"never", R"({"method":"HEAD","path":"/favicon.ico","fault":"stall","stall_ms":600000,"times":-1})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        data_test::reset_sim();
        data_test::clear_log();
        ASSERT_TRUE(data_test::sim().script(row.script));
        WebPageWidget* tab = open(row.name, console(row.name, "managelist"));
        ASSERT_TRUE(data_test::wait_until(
            [tab]() { return showsConsole(tab) && pageHasBridge(tab->webView()->page()); }, 120000))
            << "page " << tab->currentPage() << ", retries " << tab->retryCount();
        ASSERT_TRUE(data_test::wait_until(
            []() {
                for (const std::string& line : data_test::log_lines())
                    if (line.find("server slow") != std::string::npos) return true;
                return false;
            },
            90000));
        EXPECT_TRUE(showsConsole(tab));
        EXPECT_EQ(consoleRequests(row.name), 1);
        EXPECT_EQ(tab->retryCount(), 0);
        tab_.reset();
        if (HasFailure()) break;
    }
}

// A tab closed while its load is watched and the page's main thread is busy
// (a script of the page still runs): the page calls the watch's pending
// look back as it goes; nothing of that reaches the tab.
TEST_F(WebPageWidgetTest, ClosedInTheMiddleOfAWatchedLoad) {
    PageChannelWatch::timings().loadBound = 1000;
    Json::Value busy;
    busy["path"] = "/console/";
    busy["query"]["case"] = "busy";
    busy["headers"]["Content-Type"] = "text/html; charset=utf-8";
    busy["body"] = "<html><head><title>KavroLumora</title><script>var e = Date.now() + 8000;"
                   " while (Date.now() < e) {}</script></head><body>busy</body></html>";
    busy["times"] = -1;
    data_test::script(busy);
    WebPageWidget* tab = open("busy", console("busy", "managelist"));
    PageChannelWatch* watch = tab->findChild<PageChannelWatch*>();
    ASSERT_TRUE(watch);
    int deadReports = 0;
    QObject::connect(watch, &PageChannelWatch::dead, [&deadReports]() { ++deadReports; });
    ASSERT_TRUE(data_test::wait_until([]() { return consoleRequests("busy") >= 1; }, 60000));
    // Past the watch's bound for a document of the load.
    QElapsedTimer since;
    since.start();
    data_test::wait_until([&]() { return since.elapsed() > 2000; }, 5000);
    const int before = deadReports;
    tab_.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(deadReports, before);
}

// The engine calls a page's pending scripts back with no value as the page
// goes: the watch takes no such answer for a look into the page (here, a
// page that never got a document, whose load the watch judges past its
// bound at the first answer).
TEST(PageChannelWatchTest, AnswerOfAPageGoingAwayIsNotJudged) {
    PageChannelWatch::timings().loadBound = 0;
    auto* page = new QWebEnginePage();
    PageChannelWatch watch(page, nullptr);
    int deadReports = 0;
    QObject::connect(&watch, &PageChannelWatch::dead, [&deadReports]() { ++deadReports; });
    watch.watchLoad();
    delete page;
    QCoreApplication::processEvents();
    PageChannelWatch::timings() = PageChannelWatch::Timings();
    EXPECT_EQ(deadReports, 0);
}

// A title with "404" is a failed load even when the engine reports success.
TEST_F(WebPageWidgetTest, TitleWith404IsRetried) {
    Json::Value notFound;
    notFound["path"] = "/console/";
    notFound["query"]["case"] = "t404";
    notFound["headers"]["Content-Type"] = "text/html; charset=utf-8";
    notFound["body"] = "<html><head><title>Error 404</title></head><body>missing</body></html>";
    notFound["times"] = 1;
    data_test::script(notFound);
    WebPageWidget* tab = open("t404", console("t404", "managelist"));
    ASSERT_TRUE(data_test::wait_until([tab]() { return showsConsole(tab); }, 30000))
        << "page " << tab->currentPage() << " title " << tab->webView()->title().toStdString();
    EXPECT_GE(consoleRequests("t404"), 2);
    EXPECT_GE(tab->retryCount(), 1);
}

// The page's script reaches the program through "webBridge": further tabs,
// addresses, downloads and sign-out come out of the tab.
TEST_F(WebPageWidgetTest, PageCallsReachTheProgram) {
    WebPageWidget* tab = open("bridge", console("bridge", "managelist"));
    ASSERT_TRUE(data_test::wait_until([tab]() { return showsConsole(tab); }, 30000));
    QWebEnginePage* page = tab->webView()->page();
    ASSERT_TRUE(web_test::waitForBridge(page));

    std::unique_ptr<TabPageInfo> opened;
    QObject::connect(tab, &TabPageWidget::openPage, tab,
                     [&opened](TabPageInfo* info) { opened.reset(new TabPageInfo(*info)); });
    web_test::runJs(page,
                    "webBridge.onOpenPage(JSON.stringify({id: 'device_list', name: '设备', "
                    "url: location.origin + '/console/#/device/list', closable: 0, extend: {a: 1}}))");
    ASSERT_TRUE(data_test::wait_until([&opened]() { return opened != nullptr; }));
    EXPECT_EQ(opened->id, QString("device_list"));
    EXPECT_EQ(opened->name, QString("设备"));
    EXPECT_EQ(opened->url, QString::fromStdString(data_test::sim().base_url()) + "/console/#/device/list");
    EXPECT_FALSE(opened->closable);
    EXPECT_EQ(opened->extend, QString("{\"a\":1}"));

    QSignalSpy download(tab, &TabPageWidget::downloadUrl);
    web_test::runJs(page,
                    "webBridge.onDownloadUrl(JSON.stringify({url: location.origin + '/__sim/file/a.bin', "
                    "fileName: 'a.bin'}))");
    ASSERT_TRUE(data_test::wait_until([&download]() { return download.count() == 1; }));
    EXPECT_EQ(download.at(0).at(0).toString(),
              QString::fromStdString(data_test::sim().base_url()) + "/__sim/file/a.bin");
    EXPECT_EQ(download.at(0).at(1).toString(), QString("a.bin"));

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    web_test::runJs(page, "webBridge.onOpenUrl('https://help.example/guide')");
    const bool handed = data_test::wait_until([&catcher]() { return !catcher.urls.isEmpty(); });
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_TRUE(handed);
    EXPECT_EQ(catcher.urls, QStringList({"https://help.example/guide"}));

    QSignalSpy signOut(orv_api::instance()->worker(), &orv_worker::global_exception);
    web_test::runJs(page, "webBridge.onLogout()");
    ASSERT_TRUE(data_test::wait_until([&signOut]() { return signOut.count() == 1; }));
    EXPECT_EQ(signOut.at(0).at(0).toInt(), ORV_MULTI_TERMINAL_LOGIN);
}

// Addresses that a page hands over carry signatures and tokens in their
// query: the calls still get the whole address, the log only the address
// without its query (and a page text that cannot be read not at all).
TEST_F(WebPageWidgetTest, PageAddressesReachTheLogWithoutTheirQuery) {
    WebPageWidget* tab = open("bridge", console("bridge", "managelist"));
    ASSERT_TRUE(data_test::wait_until([tab]() { return showsConsole(tab); }, 30000));
    QWebEnginePage* page = tab->webView()->page();
    ASSERT_TRUE(web_test::waitForBridge(page));
    const QString origin = QString::fromStdString(data_test::sim().base_url());
    const QString query = "?sign=SECRET1&token=T0KEN2#frag";

    data_test::clear_log();
    std::unique_ptr<TabPageInfo> opened;
    QObject::connect(tab, &TabPageWidget::openPage, tab,
                     [&opened](TabPageInfo* info) { opened.reset(new TabPageInfo(*info)); });
    QSignalSpy download(tab, &TabPageWidget::downloadUrl);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    web_test::runJs(page,
                    "webBridge.onOpenPage(JSON.stringify({id: 'signed', name: '签名', url: location.origin + "
                    "'/console/signed" +
                        query + "', extend: {link: 'https://cdn.example/x.png" + query + "'}}))");
    web_test::runJs(page, "webBridge.onDownloadUrl(JSON.stringify({url: location.origin + '/__sim/file/a.bin" + query +
                              "', fileName: 'a.bin'}))");
    web_test::runJs(page, "webBridge.onOpenUrl('https://help.example/guide" + query + "')");
    web_test::runJs(page, "webBridge.onOpenPage('{\"url\": \"https://help.example/broken" + query + "')");
    const bool handed =
        data_test::wait_until([&]() { return opened != nullptr && download.count() == 1 && !catcher.urls.isEmpty(); });
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_TRUE(handed);
    EXPECT_EQ(opened->url, origin + "/console/signed" + query);
    EXPECT_EQ(download.at(0).at(0).toString(), origin + "/__sim/file/a.bin" + query);
    EXPECT_EQ(catcher.urls, QStringList({"https://help.example/guide" + query}));

    struct Expected {
        const char* call;
        std::string shown;
    };
    const std::vector<Expected> expected = {
        {"onOpenPage", (origin + "/console/signed").toStdString()},
        {"onOpenPage", "https://cdn.example/x.png\""},
        {"onDownloadUrl", (origin + "/__sim/file/a.bin\"").toStdString()},
        {"onOpenUrl", "https://help.example/guide"},
        {"onOpenPage", "<unparsable>"},
    };
    const std::vector<std::string> lines = data_test::log_lines();
    for (const Expected& e : expected) {
        bool found = false;
        for (const std::string& l : lines)
            if (l.find(std::string("[WebPageBridge]") + e.call) != std::string::npos &&
                l.find(e.shown) != std::string::npos)
                found = true;
        EXPECT_TRUE(found) << e.call << " " << e.shown;
    }
    for (const std::string& l : lines)
        for (const char* secret : {"SECRET1", "T0KEN2", "sign=", "frag"})
            EXPECT_EQ(std::string::npos, l.find(secret)) << secret << " in: " << l;
}

// Right-clicks on the page: the page background offers back and forward and
// shows no menu; an input field gets the engine's menu without "paste and
// match style".
TEST_F(WebPageWidgetTest, ContextMenuTrimsTheEngineMenu) {
    WebPageWidget* tab = open("menu", console("menu", "login"));
    ASSERT_TRUE(data_test::wait_until([tab]() { return showsConsole(tab); }, 30000));
    QWebEnginePage* page = tab->webView()->page();
    QWidget* surface = tab->webView()->focusProxy();
    ASSERT_TRUE(surface);
    // The title comes with the page's head; the sign-in form shows once the
    // body's scripts have run, which on a loaded machine is a while later.
    QVariantList box;
    ASSERT_TRUE(data_test::wait_until(
        [&box, page]() {
            box = web_test::runJs(page,
                                  "(function () { var r = document.getElementById('account')"
                                  ".getBoundingClientRect(); return r.height > 0 ? "
                                  "[r.left + 5, r.top + r.height / 2] : null; })()")
                      .toList();
            return box.size() == 2;
        },
        30000))
        << "the sign-in form did not show";
    const QPoint field(box[0].toInt(), box[1].toInt());
    QSignalSpy requests(tab->webView(), &QWidget::customContextMenuRequested);
    auto rightClick = [surface](const QPoint& at) {
        QTest::mousePress(surface, Qt::RightButton, Qt::NoModifier, at);
        QTest::mouseRelease(surface, Qt::RightButton, Qt::NoModifier, at);
    };

    rightClick(QPoint(5, tab->webView()->height() - 5));
    ASSERT_TRUE(data_test::wait_until([&requests]() { return requests.count() == 1; }));
    data_test::spin(100);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the background menu is not shown";

    rightClick(field);
    ASSERT_TRUE(data_test::wait_until([&requests]() { return requests.count() == 2; }));
    ASSERT_TRUE(data_test::wait_until([]() { return QApplication::activePopupWidget() != nullptr; }))
        << "the field's menu did not open (editable: " << page->contextMenuData().isContentEditable() << ")";
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->actions().contains(page->action(QWebEnginePage::Paste)));
    EXPECT_FALSE(menu->actions().contains(page->action(QWebEnginePage::PasteAndMatchStyle)));
    EXPECT_FALSE(menu->actions().contains(page->action(QWebEnginePage::Back)));
    menu->close();
}

// The home tab's page opens a management page: the main window shows it as
// a tab of its own, loaded with the session's cookies.
TEST_F(WebPageWidgetTest, MainWindowOpensThePagesAPageAsksFor) {
    // The window loads the account's data itself, as after a sign-in.
    data_config_t::instance()->clear(true, false);
    MainWnd wnd(nullptr);
    wnd.show();
    ASSERT_TRUE(data_test::wait_until([&wnd]() { return wnd.currentPageId() == "home"; }, 30000));
    auto* home = qobject_cast<WebPageWidget*>(wnd.page("home"));
    ASSERT_TRUE(home);
    ASSERT_TRUE(data_test::wait_until([home]() { return showsConsole(home); }, 30000))
        << "page " << home->currentPage() << " title " << home->webView()->title().toStdString() << " url "
        << home->webView()->url().toString().toStdString() << " info " << home->pageInfo().url.toStdString();
    ASSERT_TRUE(web_test::waitForBridge(home->webView()->page()));
    web_test::runJs(home->webView()->page(),
                    "webBridge.onOpenPage(JSON.stringify({id: 'role_list', name: '角色', "
                    "url: location.origin + '/console/?case=roles#/role/list'}))");
    ASSERT_TRUE(data_test::wait_until([&wnd]() { return wnd.currentPageId() == "role_list"; }));
    auto* roles = qobject_cast<WebPageWidget*>(wnd.page("role_list"));
    ASSERT_TRUE(roles);
    ASSERT_TRUE(data_test::wait_until([roles]() { return showsConsole(roles); }, 30000));
    const Json::Value cookies = lastConsoleCookies("roles");
    EXPECT_EQ(cookies["token"].asString(), acount::instance()->get_access_token());
    EXPECT_EQ(cookies["ent_id"].asString(), std::to_string(data_test::kEntId));
}

}  // namespace

#include "test_web_page_widget.moc"
