// The main window against the simulator: data after a sign-in, the tab
// rules, close and tray behaviour, session ends.
#include <QDialog>
#include <QLocalSocket>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <QToolButton>
#include <QSystemTrayIcon>

#include <signal.h>

#include <cstring>

#include <QScreen>

#include <gtest/gtest.h>

#include "app_start.h"

#include "data_test_env.h"
#include "gui_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/net/orv_worker.h"
#include "orv/ui/common/tray_icon_helper.h"
#include "orv/ui/main/builtin_pages.h"
#include "orv/ui/main/data_helper.h"
#include "orv/ui/main/main_wnd.h"
#include "orv/ui/shell/broadcast_msg_helper.h"
#include "orv/ui/video/demo/demo_setting.h"
#include "orv/ui/video/video_page_widget.h"
#include "orvapi.h"

namespace {

// Signs the account in with the library, as the login dialog would; `accept`
// false refuses the sign-in.
bool g_acceptLogin = true;
int g_loginRuns = 0;

bool testLoginRunner(QWidget*, int, acount_info* out) {
    ++g_loginRuns;
    if (!g_acceptLogin) return false;
    return data_test::fill_demo_login(out);
}

class MainWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui_test::useSimulator();
        ASSERT_FALSE(HasFatalFailure());
        g_acceptLogin = true;
        app_config_t::instance()->close_opt = 0;
        acount::instance()->set_login_runner(testLoginRunner);
        ASSERT_TRUE(acount::instance()->ensure_login(nullptr));
    }

    void TearDown() override {
        wnd_.reset();
        QCoreApplication::processEvents();
    }

    void openWindow() {
        wnd_.reset(new MainWnd(nullptr));
        wnd_->show();
        ASSERT_TRUE(gui_test::waitFor([this]() { return wnd_->currentPageId() == "home"; }, 20000))
            << "current page: " << wnd_->currentPageId().toStdString();
    }

    QTabWidget* tabs() const { return wnd_->findChild<QTabWidget*>("tabPageWidget"); }

    static TabPageInfo page(const char* id, const char* name, const char* url) {
        TabPageInfo info;
        info.id = id;
        info.name = name;
        info.url = url;
        return info;
    }

    std::unique_ptr<MainWnd> wnd_;
};

TEST_F(MainWndTest, SignInLoadsDataAndOpensHome) {
    wnd_.reset(new MainWnd(nullptr));
    // Built hidden: the loading page waits for the window to be shown.
    EXPECT_EQ(wnd_->pageCount(), 0);
    wnd_->show();
    EXPECT_EQ(wnd_->currentPageId(), QString("loading"));
    ASSERT_TRUE(gui_test::waitFor([this]() { return wnd_->currentPageId() == "home"; }, 20000));
    EXPECT_EQ(wnd_->pageCount(), 1);
    EXPECT_GT(data_config_t::instance()->get_ent_count(), 0);
    EXPECT_EQ(data_config_t::instance()->get_current_ent_id(), data_test::kEntId);
    EXPECT_EQ(wnd_->dataHelper()->loadedMask & 3, 3);
    EXPECT_TRUE(data_config_t::instance()->get_current_user() != nullptr);
    // The push client is known by the session's access token.
    EXPECT_FALSE(acount::instance()->get_access_token().empty());
    EXPECT_TRUE(data_test::wait_until(
        []() { return data_test::bound_push_client() == acount::instance()->get_access_token(); }, 10000))
        << "bound: " << data_test::bound_push_client();
    EXPECT_EQ(wnd_->windowTitle(), QString("KavroLumora"));
    // The form's minimum, cut to a screen smaller than it (the offscreen
    // screen is 800x600): the window never reaches past the screen.
    const QRect area = wnd_->screen()->availableGeometry();
    EXPECT_EQ(wnd_->minimumSize(), QSize(1024, 768).boundedTo(area.size()));
    EXPECT_TRUE(area.contains(wnd_->frameGeometry()));
}

TEST_F(MainWndTest, OpenSameDescriptorSelectsAndChangedUrlReloads) {
    openWindow();
    TabPageInfo a = page("web-a", "A", "http://a/1");
    wnd_->onOpenPage(&a);
    TabPageInfo b = page("web-b", "B", "http://b/1");
    wnd_->onOpenPage(&b);
    auto* pageA = qobject_cast<WebPageWidget*>(wnd_->page("web-a"));
    ASSERT_TRUE(pageA);
    EXPECT_EQ(wnd_->currentPageId(), QString("web-b"));
    wnd_->onOpenPage(&a);
    EXPECT_EQ(wnd_->currentPageId(), QString("web-a"));
    EXPECT_EQ(pageA->pageInfo().url, QString("http://a/1"));
    TabPageInfo a2 = page("web-a", "A", "http://a/2");
    wnd_->onOpenPage(&a2);
    EXPECT_EQ(pageA->pageInfo().url, QString("http://a/2"));
    EXPECT_EQ(pageA->currentPage(), WebPageWidget::Loading);
    EXPECT_TRUE(gui_test::waitFor([pageA]() { return pageA->webView()->url() == QUrl("http://a/2"); }, 20000));
    EXPECT_EQ(pageA->objectName(), QString("web-a"));
}

TEST_F(MainWndTest, OpenPageExFromJson) {
    openWindow();
    struct Case {
        const char* json;
        const char* id;
        bool opened;
        bool closable;
    } cases[] = {
        {R"({"id":"x","name":"y","url":"z"})", "x", true, true},
        {R"({"id":"x0","name":"y0","url":"z","closable":0})", "x0", true, false},
        {R"({"id":"x1","url":"z"})", "x1", false, false},
        {R"(not json)", "x2", false, false},
    };
    for (const Case& c : cases) {
        wnd_->onOpenPageEx(QString::fromUtf8(c.json));
        TabPageWidget* p = wnd_->page(c.id);
        EXPECT_EQ(p != nullptr, c.opened) << c.json;
        if (!p) continue;
        const int index = tabs()->indexOf(p);
        auto* caption = qobject_cast<TabIconTextWidget*>(tabs()->tabBar()->tabButton(index, QTabBar::LeftSide));
        ASSERT_TRUE(caption) << c.json;
        EXPECT_EQ(caption->text(), p->pageInfo().name);
        QWidget* close = tabs()->tabBar()->tabButton(index, QTabBar::RightSide);
        EXPECT_EQ(qobject_cast<TabCloseButton*>(close) != nullptr, c.closable) << c.json;
        if (c.closable) {
            qobject_cast<TabCloseButton*>(close)->findChild<QToolButton*>("closeBtn")->click();
            EXPECT_EQ(wnd_->page(c.id), nullptr) << c.json;
        }
    }
}

TEST_F(MainWndTest, ExclusivePageReplacesAllTabsAndHidesTheBar) {
    openWindow();
    TabPageInfo a = page("web-a", "A", "u"), b = page("web-b", "B", "u");
    wnd_->onOpenPage(&a);
    wnd_->onOpenPage(&b);
    ASSERT_EQ(tabs()->count(), 3);
    wnd_->onOpenPage(TabPageInfo::failedPage());
    EXPECT_EQ(tabs()->count(), 1);
    EXPECT_EQ(wnd_->pageCount(), 1);
    EXPECT_EQ(wnd_->currentPageId(), QString("failed"));
    EXPECT_TRUE(tabs()->tabBar()->autoHide());
    EXPECT_FALSE(tabs()->tabBar()->isVisible());
    // A plain page closes the exclusive one; the bar comes back with a second tab.
    wnd_->onOpenPage(&a);
    EXPECT_EQ(wnd_->page("failed"), nullptr);
    EXPECT_EQ(tabs()->count(), 1);
    wnd_->onOpenPage(&b);
    EXPECT_TRUE(tabs()->tabBar()->isVisible());
}

TEST_F(MainWndTest, FailedPageRetryLoadsAgain) {
    openWindow();
    wnd_->onOpenPage(TabPageInfo::failedPage());
    auto* failed = qobject_cast<FailedPageWidget*>(wnd_->page("failed"));
    ASSERT_TRUE(failed);
    emit failed->linkActivated("retry");
    EXPECT_EQ(wnd_->currentPageId(), QString("loading"));
    // The enterprise and the user are loaded already: the missing loads are
    // asked again and the home page follows the user record.
    wnd_->dataHelper()->loadedMask = 0;
    emit data_config_t::instance()->ent_list_changed(0, kChangeReset);
    emit data_config_t::instance()->user_list_changed(acount::instance()->get_qid(), kChangeReset);
    EXPECT_EQ(wnd_->currentPageId(), QString("home"));
}

// Requests while the window is hidden are dropped, but the last built-in
// page among them opens when the window is shown again.
TEST_F(MainWndTest, HiddenWindowKeepsTheLastBuiltInPageForItsReturn) {
    openWindow();
    wnd_->hide();
    TabPageInfo web = page("web-a", "A", "u");
    wnd_->onOpenPage(TabPageInfo::loadingPage());
    wnd_->onOpenPage(&web);
    EXPECT_EQ(wnd_->page("web-a"), nullptr);
    EXPECT_EQ(wnd_->currentPageId(), QString("home"));
    wnd_->onOpenPage(TabPageInfo::failedPage());
    wnd_->show();
    EXPECT_EQ(wnd_->currentPageId(), QString("failed"));
    EXPECT_EQ(wnd_->page("web-a"), nullptr);
    // Shown again without anything dropped: nothing changes.
    wnd_->hide();
    wnd_->show();
    EXPECT_EQ(wnd_->currentPageId(), QString("failed"));
}

TEST_F(MainWndTest, CloseFollowsTheCloseOption) {
    openWindow();
    app_config_t::instance()->close_opt = 0;
    EXPECT_TRUE(wnd_->close());
    EXPECT_FALSE(wnd_->isVisible());

    wnd_->show();
    app_config_t::instance()->close_opt = 1;
    EXPECT_FALSE(wnd_->close());
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_FALSE(wnd_->isVisible());
    } else {
        // No tray to come back from: the window goes to the task bar only.
        EXPECT_TRUE(wnd_->isVisible());
        EXPECT_TRUE(wnd_->isMinimized());
    }
    // The tray menu's exit always ends it.
    QMenu menu;
    emit wnd_->trayIconHelper()->showContextMenu(&menu);
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions().at(0)->text(), QString("显示主窗口"));
    EXPECT_EQ(menu.actions().at(1)->text(), QString("退出"));
    emit wnd_->trayIconHelper()->showContextMenu(&menu);
    EXPECT_EQ(menu.actions().size(), 2);
    menu.actions().at(1)->trigger();
    EXPECT_TRUE(wnd_->quitRequested());
    EXPECT_FALSE(wnd_->isVisible());
}

// A refused new sign-in ends the program even when closing only hides.
TEST_F(MainWndTest, RefusedNewSignInQuits) {
    openWindow();
    app_config_t::instance()->close_opt = 1;
    g_acceptLogin = false;
    gui_test::whenWindow([](QWidget* w) { return w->inherits("MessageBox"); },
                         [](QWidget* box) { gui_test::clickButton(box, "确定"); });
    emit orv_api::instance()->worker()->global_exception(ORV_ACCOUNT_EXPIRED, "expired");
    ASSERT_TRUE(gui_test::waitFor([this]() { return wnd_->quitRequested(); }, 20000));
    EXPECT_FALSE(wnd_->isVisible());
    EXPECT_FALSE(MainWnd::isSessionEnding());
}

TEST_F(MainWndTest, LogoutCancelledAndOtherCodesChangeNothing) {
    openWindow();
    const int runs = g_loginRuns;
    // While the confirmation is open, a session error is ignored; Cancel
    // then leaves everything as it was.
    gui_test::whenWindow([](QWidget* w) { return w->inherits("MessageBox"); },
                         [](QWidget* box) {
                             EXPECT_TRUE(MainWnd::isSessionEnding());
                             emit orv_api::instance()->worker()->global_exception(ORV_MULTI_TERMINAL_LOGIN, "x");
                             QCoreApplication::processEvents();
                             gui_test::clickButton(box, "取消");
                         });
    wnd_->onLogout(ACOUNT_LOGIN_LOGOUT);
    QCoreApplication::processEvents();
    EXPECT_EQ(g_loginRuns, runs);
    EXPECT_TRUE(wnd_->isVisible());
    EXPECT_EQ(wnd_->currentPageId(), QString("home"));
    EXPECT_FALSE(MainWnd::isSessionEnding());
    // Other codes are not session ends.
    emit orv_api::instance()->worker()->global_exception(1005, "x");
    QCoreApplication::processEvents();
    EXPECT_EQ(g_loginRuns, runs);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWndTest, DoubleClickInTheTitleRowTogglesMaximised) {
    openWindow();
    ASSERT_FALSE(wnd_->isMaximized());
    QTest::mouseDClick(wnd_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(wnd_->width() / 2, 300));
    EXPECT_FALSE(wnd_->isMaximized());
    QTest::mouseDClick(wnd_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(wnd_->width() / 2, 10));
    EXPECT_TRUE(wnd_->isMaximized());
    EXPECT_TRUE(wnd_->findChild<QWidget*>("restoreBtn")->isVisibleTo(wnd_.get()));
    EXPECT_FALSE(wnd_->findChild<QWidget*>("maxBtn")->isVisibleTo(wnd_.get()));
    QTest::mouseDClick(wnd_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(wnd_->width() / 2, 10));
    EXPECT_FALSE(wnd_->isMaximized());
}

// The program ends when it is asked to, and only then: each case runs the
// program's own event loop (runApp, after the start-up's settings of the Qt
// side), acts on its main window and sees whether the loop ends. Where it
// must not end, the case lets the loop turn and then ends it itself.
class ProgramQuitTest : public MainWndTest {
protected:
    // runApp's results besides the event loop's own 0.
    static constexpr int kStillRunning = 42;
    static constexpr int kTimedOut = 99;

    void SetUp() override {
        MainWndTest::SetUp();
        // Qt's own setting, which the program starts with.
        qApp->setQuitOnLastWindowClosed(true);
    }

    void TearDown() override {
        qApp->setQuitOnLastWindowClosed(false);
        acount::instance()->set_login_runner(testLoginRunner);
        MainWndTest::TearDown();
    }

    // Ends the event loop with kStillRunning after it has turned `turns`
    // more times, so that what was posted before is delivered first.
    static void endAfterTurns(int turns) {
        QTimer::singleShot(0, qApp, [turns]() {
            if (turns <= 1)
                QCoreApplication::exit(kStillRunning);
            else
                endAfterTurns(turns - 1);
        });
    }

    // runApp's result with `act` run on its main window once shown.
    int runProgram(const std::function<void(MainWnd*)>& act, bool ends) {
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, []() { QCoreApplication::exit(kTimedOut); });
        deadline.start(60000);
        gui_test::whenWindow([](QWidget* w) { return qobject_cast<MainWnd*>(w) != nullptr; },
                             [act, ends](QWidget* w) {
                                 act(static_cast<MainWnd*>(w));
                                 if (!ends) endAfterTurns(3);
                             });
        return runApp(*qApp);
    }

    // Answers the session-end message box with 确定.
    static void confirmSessionEnd() {
        gui_test::whenWindow([](QWidget* w) { return w->inherits("MessageBox"); },
                             [](QWidget* box) { EXPECT_TRUE(gui_test::clickButton(box, "确定")); });
    }
};

// A new sign-in after the session ended: the login dialog (a child of the
// hidden main window) closes with nothing else on the screen, and the event
// loop turns before the main window is back, as it does when other events
// wait in the same turn. The program goes on with the window shown.
bool signInWhileHidden(QWidget* parent, int, acount_info* out) {
    EXPECT_FALSE(parent->isVisible());
    QDialog dialog(parent);
    QTimer::singleShot(0, &dialog, &QDialog::accept);
    EXPECT_EQ(QDialog::Accepted, dialog.exec());
    QCoreApplication::processEvents();
    return data_test::fill_demo_login(out);
}

TEST_F(ProgramQuitTest, EndsOnlyWhenAsked) {
    const struct {
        const char* what;
        int closeOpt;
        std::function<void(MainWnd*)> act;
        bool ends;
    } cases[] = {
        {"× with 关闭程序", 0,
         [](MainWnd* w) { w->findChild<QToolButton*>(QStringLiteral("closeBtn"))->click(); }, true},
        {"× with 最小化程序", 1,
         [](MainWnd* w) { w->findChild<QToolButton*>(QStringLiteral("closeBtn"))->click(); }, false},
        {"tray 退出", 1,
         [](MainWnd* w) {
             QMenu menu;
             emit w->trayIconHelper()->showContextMenu(&menu);
             menu.actions().at(1)->trigger();
         },
         true},
        {"the installer's exit message", 0,
         [](MainWnd*) {
             QLocalSocket socket;
             socket.connectToServer(BroadcastMsgHelper::serverName());
             ASSERT_TRUE(socket.waitForConnected(10000)) << socket.errorString().toStdString();
             socket.write(BroadcastMsgHelper::kMessage);
             ASSERT_TRUE(socket.waitForBytesWritten(10000));
         },
         true},
        {"a refused new sign-in", 1,
         [](MainWnd* w) {
             g_acceptLogin = false;
             acount::instance()->set_login_runner(testLoginRunner);
             confirmSessionEnd();
             w->onLogout(ACOUNT_LOGIN_EXPIRED);
         },
         true},
        {"a new sign-in while the window is hidden", 0,
         [](MainWnd* w) {
             acount::instance()->set_login_runner(signInWhileHidden);
             confirmSessionEnd();
             w->onLogout(ACOUNT_LOGIN_EXPIRED);
             EXPECT_TRUE(w->isVisible());
         },
         false},
        {"SIGTERM", 1, [](MainWnd*) { raise(SIGTERM); }, true},
        {"SIGINT", 1, [](MainWnd*) { raise(SIGINT); }, true},
    };
    for (const auto& c : cases) {
        app_config_t::instance()->close_opt = c.closeOpt;
        g_acceptLogin = true;
        ASSERT_TRUE(acount::instance()->ensure_login(nullptr)) << c.what;
        EXPECT_EQ(c.ends ? 0 : kStillRunning, runProgram(c.act, c.ends)) << c.what;
        acount::instance()->set_login_runner(testLoginRunner);
    }
}

TEST(DataHelperTest, RequiredLoadsDecide) {
    acount::instance()->set_qid("10001");
    data_config_t* d = data_config_t::instance();
    struct Case {
        const char* what;
        std::function<void()> emitSignals;
        std::vector<bool> results;  // loadFinished values, in order
        int mask;
    } cases[] = {
        {"list then user",
         [d]() {
             emit d->ent_list_changed(0, kChangeReset);
             emit d->user_list_changed("10001", kChangeReset);
         },
         {true},
         3},
        {"another account's user record", [d]() { emit d->user_list_changed("10002", kChangeReset); }, {}, 0},
        {"user record not replaced whole", [d]() { emit d->user_list_changed("10001", kChangeDetails); }, {}, 0},
        {"list failed", [d]() { emit d->ent_get_list_async_failed(5, "x", nullptr); }, {false}, 0},
        {"own user failed", [d]() { emit d->user_info_get_async_failed(1, "10001", 5, "x", nullptr); }, {false}, 0},
        {"other user failed", [d]() { emit d->user_info_get_async_failed(1, "10002", 5, "x", nullptr); }, {}, 0},
        {"optional failures count as loaded",
         [d]() {
             emit d->group_get_tree_async_failed(1, 5, "x", nullptr);
             emit d->role_get_list_async_failed(1, 5, "x", nullptr);
             emit d->product_get_support_list_async_failed(5, "x", nullptr);
             emit d->message_get_category_list_async_failed(5, "x", nullptr);
         },
         {},
         0x3c},
        {"group tree of a sub-group does not count", [d]() { emit d->group_tree_changed(7, kChangeReset); }, {}, 0},
        {"ignored once complete",
         [d]() {
             emit d->ent_list_changed(0, kChangeReset);
             emit d->user_list_changed("10001", kChangeReset);
             emit d->ent_get_list_async_failed(5, "x", nullptr);
             emit d->role_list_changed(0, kChangeReset);
         },
         {true},
         3},
    };
    for (const Case& c : cases) {
        DataHelper helper;
        std::vector<bool> results;
        QObject::connect(&helper, &DataHelper::loadFinished, [&results](bool ok) { results.push_back(ok); });
        c.emitSignals();
        EXPECT_EQ(results, c.results) << c.what;
        EXPECT_EQ(helper.loadedMask, c.mask) << c.what;
    }
}

}  // namespace
