// A user's walk through the signed-in main window under X against the
// simulator, with every real page in it and the settings a new user gets
// from the run command (the same script writes them): the home page opens
// the video tab through its "webBridge", the video tab switches live view,
// playback and events, a camera of the tree plays live (through the
// device-SDK stand-in) and its picture is drawn, the message tab loads, the
// home page opens a management page as a tab, and the window's close button
// ends it all without a crash. With the run command's demo mode the home
// page's video tab is the demo display's settings page.
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "player_test_env.h"
#include "run_settings_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/ui/main/main_wnd.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orv/ui/message/message_page_widget.h"
#include "orv/ui/video/control/device_info_widget.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/demo/demo_setting.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/video_living_page_widget.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "orv/ui/video/video_page_widget.h"
#include "orv/ui/web/web_page_widget.h"

namespace {

constexpr int kDeadlineMs = 30000;

// The program's warnings and errors, for a failure's message.
std::string logProblems() {
    data_test::flush_log();
    std::string out;
    for (const std::string& line : data_test::log_lines())
        if (line.find("LOG_WARN") != std::string::npos || line.find("LOG_ERROR") != std::string::npos) out += line;
    return out;
}

bool signInDemo(QWidget*, int, acount_info* out) { return data_test::fill_demo_login(out); }

// Asks the web tab's page, through its bridge, to open the tab `id`, and
// waits until that tab is current. A script runs in the document the view
// holds at that moment, and that need not be the page for good: on a busy
// machine the tab's first load can end on the view's empty document, which
// the tab shows and then replaces by loading its page again (it also loads
// again whenever its session cookies are reported again). A new document
// drops the request, so each one that finishes loading asks again until the
// tab has opened.
bool openFromPage(MainWnd* wnd, WebPageWidget* tab, const char* id, const QString& pageInfo) {
    QWebEnginePage* page = tab->webView()->page();
    const QString script = QStringLiteral(
                               "(function go() { if (window.webBridge) window.webBridge.onOpenPage(%1);"
                               " else setTimeout(go, 50); })();")
                               .arg(pageInfo);
    QObject guard;
    QObject::connect(page, &QWebEnginePage::loadFinished, &guard, [&](bool) {
        if (wnd->currentPageId() != id) page->runJavaScript(script);
    });
    page->runJavaScript(script);
    return gui_test::waitFor([&] { return wnd->currentPageId() == id; }, kDeadlineMs);
}

// Distinct colours of a picture (counted up to `enough`).
int colourCount(const QImage& img, int enough = 16) {
    QSet<QRgb> seen;
    for (int y = 0; y < img.height(); y += 4)
        for (int x = 0; x < img.width(); x += 4) {
            seen.insert(img.pixel(x, y));
            if (seen.size() >= enough) return seen.size();
        }
    return seen.size();
}

class ProgramWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        ASSERT_TRUE(player_test::prepare_device_media());
        ASSERT_TRUE(programDir_.isValid());
        gui_test::useRunSettings(programDir_.path(), "demo-recent", runOptions());
        ASSERT_FALSE(HasFatalFailure());
        app_config_t::instance()->close_opt = 0;
        acount::instance()->set_login_runner(signInDemo);
        ASSERT_TRUE(acount::instance()->ensure_login(nullptr));
    }

    // What the run command passes to the settings script.
    virtual QStringList runOptions() const { return {}; }

    QTemporaryDir programDir_;
    // The main window of the run's settings, on its workbench (the home
    // page's web view). A failure fails the calling test.
    void openWorkbench(std::unique_ptr<MainWnd>& wnd, WebPageWidget*& home) {
        wnd = std::make_unique<MainWnd>(nullptr);
        wnd->show();
        ASSERT_TRUE(gui_test::waitFor([&] { return wnd->currentPageId() == "home"; }, kDeadlineMs));
        home = qobject_cast<WebPageWidget*>(wnd->page("home"));
        ASSERT_NE(nullptr, home);
        ASSERT_TRUE(gui_test::waitFor([&] { return home->currentPage() == WebPageWidget::WebView; }, kDeadlineMs));
    }
};

// The run command in demo mode (ORV_RUN_DEMO=1).
class DemoRunWalkTest : public ProgramWalkTest {
protected:
    QStringList runOptions() const override { return {QStringLiteral("--demo")}; }
};

TEST_F(ProgramWalkTest, VideoMessagesManagementPageAndExit) {
    std::unique_ptr<MainWnd> wnd;
    WebPageWidget* home = nullptr;
    openWorkbench(wnd, home);
    ASSERT_FALSE(HasFatalFailure());

    // The home page opens the video tab.
    ASSERT_TRUE(
        openFromPage(wnd.get(), home, "video", QStringLiteral(R"('{"id":"video","name":"视频监控","closable":1}')")))
        << logProblems();
    auto* video = qobject_cast<VideoPageWidget*>(wnd->page("video"));
    ASSERT_NE(nullptr, video);
    ASSERT_TRUE(gui_test::waitFor(
        [&] { return video->pagesCreated() && video->currentView() == VideoPageWidget::kViewContent; }, kDeadlineMs));

    // Live view, playback, events and back to live view.
    VideoDataManager* hub = VideoDataManager::instance();
    for (int button : {1, 2, 0}) {
        video->navButton(button)->click();
        EXPECT_EQ(button, video->stack()->currentIndex());
        EXPECT_EQ(button, hub->videoPlayType());
        EXPECT_TRUE(video->navButton(button)->isChecked());
    }

    // A camera of Branch A, double-clicked in the tree, goes to a live
    // cell, whose report turns the camera's icon from idle.
    DeviceTreeWidget* tree = video->deviceTree();
    ASSERT_TRUE(gui_test::waitFor([&] { return tree->groupItem(data_test::kGroupA); }, kDeadlineMs));
    tree->onItemClicked(tree->groupItem(data_test::kGroupA), 0);
    ASSERT_TRUE(gui_test::waitFor([&] { return tree->findDeviceItem("dev-000001"); }, kDeadlineMs));
    tree->onItemDoubleClicked(tree->findDeviceItem("dev-000001"), 0);
    auto* live = qobject_cast<VideoLivingPageWidget*>(video->stack()->widget(0));
    ASSERT_NE(nullptr, live);
    ASSERT_NE(nullptr, live->panel()->cellAt(0));
    EXPECT_EQ("dev-000001", live->panel()->cellAt(0)->deviceId());
    EXPECT_TRUE(gui_test::waitFor(
        [&] { return tree->iconState(tree->findDeviceItem("dev-000001")) != DeviceTreeWidget::kStateIdle; },
        kDeadlineMs))
        << logProblems();
    // The camera plays: its session starts with the settings' app id and
    // SDK key, and its picture is drawn in the cell.
    XVideoWidget* surface = live->panel()->cellAt(0)->videoSurface();
    ASSERT_NE(nullptr, surface);
    EXPECT_TRUE(gui_test::waitFor([&] { return !surface->textureSize().isEmpty(); }, kDeadlineMs)) << logProblems();
    QImage picture;
    EXPECT_TRUE(gui_test::waitFor(
        [&] {
            picture = surface->grabFramebuffer();
            return !picture.isNull() && colourCount(picture) >= 16;
        },
        kDeadlineMs))
        << "the cell shows " << colourCount(picture) << " colours\n"
        << logProblems();
    // The camera is online and switched on: the cell must not take it for
    // switched off (1006) from the list record, which lacks the switch state.
    data_test::flush_log();
    for (const std::string& line : data_test::log_lines())
        EXPECT_EQ(std::string::npos, line.find("err_code:1006")) << line;

    // The camera's information, as its tree entry "设备信息" shows it: the
    // network as the camera reports it, and its product's picture.
    {
        std::shared_ptr<orv_device_data_t> device = data_config_t::instance()->get_device("dev-000001");
        ASSERT_TRUE(device);
        DeviceInfoWidget info(wnd.get(), device);
        auto* icon = info.findChild<QLabel*>(QStringLiteral("labelIcon"));
        ASSERT_NE(nullptr, icon);
        const QImage defaultPicture = icon->pixmap(Qt::ReturnByValue).toImage();
        info.show();
        EXPECT_TRUE(gui_test::waitFor(
            [&] {
                for (const char* name : {"labelSSID", "labelRSSI", "labelIP", "labelMac"})
                    if (info.valueLabel(name)->text() == QLatin1String("-")) return false;
                return true;
            },
            kDeadlineMs))
            << logProblems();
        EXPECT_TRUE(info.valueLabel("labelRSSI")->text().endsWith('%'))
            << info.valueLabel("labelRSSI")->text().toStdString();
        EXPECT_TRUE(
            gui_test::waitFor([&] { return icon->pixmap(Qt::ReturnByValue).toImage() != defaultPicture; }, kDeadlineMs))
            << "the product picture did not replace the default one\n"
            << logProblems();
        info.close();
    }

    // The message centre, as the top bar opens it.
    wnd->onOpenPage(TabPageInfo::messagePage());
    ASSERT_EQ("message", wnd->currentPageId());
    auto* messages = qobject_cast<MessagePageWidget*>(wnd->page("message"));
    ASSERT_NE(nullptr, messages);
    ASSERT_TRUE(gui_test::waitFor([&] { return messages->state() != MessagePageWidget::Loading; }, kDeadlineMs));
    EXPECT_EQ(MessagePageWidget::Ready, messages->state());

    // A management page opened from the home page: a web tab of its own
    // that loads the page with the session.
    wnd->onOpenPage(TabPageInfo::homePage());
    ASSERT_EQ("home", wnd->currentPageId());
    ASSERT_TRUE(openFromPage(wnd.get(), home, "device_list",
                             QStringLiteral(R"('{"id":"device_list","name":"设备","url":"%1"}')")
                                 .arg(QString::fromStdString(app_config_t::instance()->get_console_url(6)))))
        << logProblems();
    auto* devices = qobject_cast<WebPageWidget*>(wnd->page("device_list"));
    ASSERT_NE(nullptr, devices);
    ASSERT_TRUE(gui_test::waitFor([&] { return devices->currentPage() == WebPageWidget::WebView; }, kDeadlineMs));
    EXPECT_EQ(QStringLiteral("/console/"), devices->webView()->url().path());
    EXPECT_EQ(4, wnd->pageCount());

    // The close button ends the window with a camera playing and every
    // page open; the window and its pages go without a crash.
    wnd->findChild<QToolButton*>(QStringLiteral("closeBtn"))->click();
    EXPECT_FALSE(wnd->isVisible());
    wnd.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A demo run's workbench opens the demo display's settings page where the
// video page would be, and the page shows its choices.
TEST_F(DemoRunWalkTest, WorkbenchOpensTheDemoPages) {
    std::unique_ptr<MainWnd> wnd;
    WebPageWidget* home = nullptr;
    openWorkbench(wnd, home);
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(
        openFromPage(wnd.get(), home, "video", QStringLiteral(R"('{"id":"video","name":"视频监控","closable":1}')")))
        << logProblems();
    auto* demo = qobject_cast<DemoSetting*>(wnd->page("video"));
    ASSERT_NE(nullptr, demo) << "the video tab holds " << wnd->page("video")->metaObject()->className();
    auto* ok = demo->findChild<QPushButton*>(QStringLiteral("btnCommonOk"));
    ASSERT_NE(nullptr, ok);
    EXPECT_TRUE(gui_test::waitFor([&] { return ok->isVisible(); }, kDeadlineMs));
    EXPECT_EQ(QStringLiteral("确定"), ok->text());
    // Drawn: its boxes, texts and buttons, not a blank page.
    EXPECT_GE(colourCount(demo->grab().toImage()), 4);

    wnd->findChild<QToolButton*>(QStringLiteral("closeBtn"))->click();
    wnd.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace
