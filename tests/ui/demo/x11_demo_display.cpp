// The demo display on a real X server: both groups' online cameras play live
// through the device-SDK stand-in in the two panels, each panel steps one
// camera at a time by hand, by its loop (with wrap-around) and by a jump
// from its device tree, and Esc ends the display with every stream closed.
// Under a window manager, with keys and clicks through the X server, one
// press of keypad Enter (or one click on OK) opens the display once.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "common/utils/file_utils.h"
#include "demo_test_env.h"
#include "orv/config/app_config.h"
#include "orv/config/user_config.h"
#include "orv/player/zplayer.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/demo/demo_device_widget.h"
#include "orv/ui/video/demo/demo_living_dialog.h"
#include "orv/ui/video/demo/demo_setting.h"
#include "orv/ui/video/demo/demo_video_living_widget.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "player_test_env.h"
#include "tqnet_test.h"
#include "x11_window_manager.h"

using namespace data_test;
using namespace demo_test;
using namespace live_test;

namespace {

bool hasGlDisplay() { return QGuiApplication::platformName() == "xcb"; }

// The X server's screen in device pixels as the test command made it
// (ORV_TEST_XVFB_SCREEN, "WxHxDepth"), empty when it did not say.
QSize askedScreen() {
    const char* spec = std::getenv("ORV_TEST_XVFB_SCREEN");
    int w = 0, h = 0;
    if (!spec || std::sscanf(spec, "%dx%d", &w, &h) != 2) return QSize();
    return QSize(w, h);
}

int colourCount(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

class DemoDisplay : public DemoFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(player_test::prepare_device_media()) << "ffmpeg could not make the camera's media";
        // Every demo camera plays the same media.
        const std::string dir = ORV_PLAYER_TEST_MEDIA_DIR;
        for (int i = 2; i <= 12; ++i) {
            char name[32];
            snprintf(name, sizeof(name), "/SN%06d.mp4", i);
            symlink((dir + "/SN000001.mp4").c_str(), (dir + name).c_str());
        }
        DemoFixture::SetUp();
        if (HasFatalFailure()) return;
        tqnet_test_reset();
        app_config_t* cfg = app_config_t::instance();
        saved_max_players_ = cfg->max_play_video_count;
        cfg->max_play_video_count = 9;
        cfg->online.api_app_key = "sim-web-app";
        AppInit::registerMetaTypes();
        qApp->installEventFilter(AppInit::instance());
        // List records carry no property values (a switched-off camera
        // cannot be told from one whose state is unknown): read the online
        // cameras' details once, as the hub's refreshing fetch does for a
        // record without stream data.
        load_devices(kGroupA);
        load_devices(kGroupB);
        for (int i = 1; i <= 11; i += 2) {
            const QString id = QStringLiteral("dev-%1").arg(i, 6, 10, QChar('0'));
            ASSERT_TRUE(cache_->get_device(id.toUtf8().constData())) << id.toStdString();
            cache_->get_device(id.toUtf8().constData())->media_stream = 0;
            ASSERT_TRUE(hub_->getCacheDeviceData(id.toStdString(), true));
        }
    }
    void TearDown() override {
        if (HasFailure()) {
            // The program's last log lines tell why a cell did not play.
            flush_log();
            const std::vector<std::string> lines = log_lines();
            for (size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i)
                std::fprintf(stderr, "log: %s\n", lines[i].c_str());
        }
        qApp->removeEventFilter(AppInit::instance());
        window_.reset();
        EXPECT_TRUE(wait_until([] { return zplayer::instance_count() == 0; }, 15000))
            << zplayer::instance_count() << " player objects left";
        app_config_t::instance()->max_play_video_count = saved_max_players_;
        DemoFixture::TearDown();
        tqnet_test_reset();
    }
    DemoSetting* makePage(const std::string& config) {
        make_dirs((user_config_t::instance()->user_folder + "/").c_str());
        write_text(DemoDeviceManager::configPath(), config);
        window_.reset(new QWidget());
        auto* layout = new QVBoxLayout(window_.get());
        auto* page = new DemoSetting(window_.get(), nullptr, manager_.get(), hub_.get());
        layout->addWidget(page);
        window_->show();
        QApplication::setActiveWindow(window_.get());
        EXPECT_TRUE(wait_until([&] { return window_->isActiveWindow(); }, 5000));
        return page;
    }
    static bool cellPlays(VideoWidget* cell) {
        return cell && cell->isVisible() && cell->videoSurface() && cell->videoSurface()->proxy()->pictures.load() >= 3;
    }
    static std::vector<std::string> cellDevices(DemoVideoLivingWidget* panel) {
        std::vector<std::string> out;
        for (VideoWidget* c : panel->panel()->cells())
            if (c->hasDevice()) out.push_back(c->deviceId());
        return out;
    }
    static QString pageInfo(DemoVideoLivingWidget* panel) { return panel->label("labelPageInfo")->text(); }

    std::unique_ptr<QWidget> window_;
    int saved_max_players_ = 9;
};

}  // namespace

TEST_F(DemoDisplay, RunsThroughTheLiveVideosOfTwoGroups) {
    if (!hasGlDisplay()) GTEST_SKIP() << "no X display (run under the test script's Xvfb)";
    DemoSetting* page = makePage(
        R"({"win_title": "Hall", "group1_id": 9007199254741002, "group2_id": 9007199254741003,
            "group1_page_size": 1, "group2_page_size": 3, "only_show_online": true})");
    bool ran = false;
    page->setDisplayRunner([&](DemoLivingDialog* display) {
        ran = true;
        EXPECT_TRUE(hub_->isDemoMode());
        DemoVideoLivingWidget* left = display->panel1();
        DemoVideoLivingWidget* right = display->panel2();
        ASSERT_TRUE(wait_until([&] { return left->groupId() == kGroupA && right->groupId() == kGroupB; }, 5000));
        EXPECT_EQ(QStringLiteral("Hall"), display->findChild<QLabel*>("labelTitle")->text());
        EXPECT_EQ(QStringLiteral("Branch A"), left->label("labelGroupTitle")->text());
        EXPECT_EQ(QStringLiteral("Branch B"), right->button("btnSelect")->text());

        // Online cameras only, each in its own group's panel.
        const std::vector<std::string> a = {"dev-000001", "dev-000003", "dev-000005"};
        const std::vector<std::string> b = {"dev-000007", "dev-000009", "dev-000011"};
        EXPECT_EQ(a, cellDevices(left));
        EXPECT_EQ(b, cellDevices(right));
        EXPECT_EQ(QStringLiteral("1/3"), pageInfo(left));
        EXPECT_EQ(QStringLiteral("1/3"), pageInfo(right));
        EXPECT_FALSE(left->button("btnPrePage")->isEnabled());
        EXPECT_TRUE(left->button("btnNextPage")->isEnabled());

        // One camera per page on the left, three on the right, all live.
        VideoPanelWidget* grid = left->panel();
        ASSERT_TRUE(wait_until([&] { return cellPlays(grid->cellAt(0)); }, 20000)) << "left panel shows no picture";
        EXPECT_FALSE(grid->cellAt(1)->isVisible());
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(wait_until([&] { return cellPlays(right->panel()->cellAt(i)); }, 20000)) << "right cell " << i;

        // By hand: one camera forward, and it plays.
        QTest::mouseClick(left->button("btnNextPage"), Qt::LeftButton);
        EXPECT_EQ(QStringLiteral("2/3"), pageInfo(left));
        EXPECT_TRUE(left->button("btnPrePage")->isEnabled());
        EXPECT_TRUE(grid->cellAt(1)->isVisible());
        EXPECT_FALSE(grid->cellAt(0)->isVisible());
        EXPECT_TRUE(wait_until([&] { return cellPlays(grid->cellAt(1)); }, 20000)) << "second camera shows no picture";

        // The loop steps every 20 ticks and wraps from the last camera.
        QTest::mouseClick(left->button("btnLoopPlay"), Qt::LeftButton);
        EXPECT_TRUE(left->isLoopPlaying());
        EXPECT_EQ(QStringLiteral("关闭轮播"), left->button("btnLoopPlay")->text());
        for (int i = 0; i < 19; ++i) left->doLoopPlayImpl();
        EXPECT_EQ(QStringLiteral("2/3"), pageInfo(left));
        left->doLoopPlayImpl();
        EXPECT_EQ(QStringLiteral("3/3"), pageInfo(left));
        EXPECT_FALSE(left->button("btnNextPage")->isEnabled());
        for (int i = 0; i < 20; ++i) left->doLoopPlayImpl();
        EXPECT_EQ(QStringLiteral("1/3"), pageInfo(left));
        EXPECT_TRUE(grid->cellAt(0)->isVisible());
        EXPECT_TRUE(wait_until([&] { return cellPlays(grid->cellAt(0)); }, 20000)) << "first camera again";
        QTest::mouseClick(left->button("btnLoopPlay"), Qt::LeftButton);
        EXPECT_FALSE(left->isLoopPlaying());
        EXPECT_EQ(QStringLiteral("自动轮播"), left->button("btnLoopPlay")->text());

        // A jump from the panel's tree: offline cameras do not count; a
        // camera of the other group changes nothing.
        QTest::mouseClick(right->button("btnSelect"), Qt::LeftButton);
        DemoDeviceWidget* tree = right->deviceTree();
        ASSERT_TRUE(wait_until([&] { return tree->isVisible() && tree->groupItem(kGroupB); }, 5000));
        EXPECT_EQ(3, tree->groupItem(kGroupB)->childCount());  // online devices only
        emit tree->deviceSelectChanged(QStringLiteral("dev-000002"));
        EXPECT_EQ(0, right->startIndex());
        emit tree->deviceSelectChanged(QStringLiteral("dev-000011"));
        EXPECT_EQ(2, right->startIndex());
        EXPECT_EQ(QStringLiteral("3/3"), pageInfo(right));

        // Esc ends the display.
        QTest::keyClick(display, Qt::Key_Escape);
        EXPECT_TRUE(wait_until([&] { return !display->isVisible(); }, 3000));
    });
    page->findChild<QLineEdit*>("eidtTitle")->setText(QStringLiteral("Hall"));
    page->findChild<QPushButton*>("btnCommonOk")->click();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(hub_->isDemoMode());
    EXPECT_EQ(0, hub_->playingCount(VEDEO_PLAY_LIVE));
}

// Page size 3 over a group's six cameras (offline ones included): a step
// moves one camera, so the last positions show empty cells.
TEST_F(DemoDisplay, ThreeCellPagesStepOneCameraAtATime) {
    if (!hasGlDisplay()) GTEST_SKIP() << "no X display (run under the test script's Xvfb)";
    DemoSetting* page = makePage(
        R"({"win_title": "Hall", "group1_id": 9007199254741002, "group2_id": 0,
            "group1_page_size": 3, "group2_page_size": 1, "only_show_online": false})");
    bool ran = false;
    page->setDisplayRunner([&](DemoLivingDialog* display) {
        ran = true;
        DemoVideoLivingWidget* left = display->panel1();
        ASSERT_TRUE(wait_until([&] { return left->panel()->usedCellCount() == 6; }, 5000));
        EXPECT_EQ(QStringLiteral("1/0"), pageInfo(display->panel2()));
        VideoPanelWidget* grid = left->panel();
        auto visible = [&] {
            std::vector<std::string> out;
            for (int i = 0; i < grid->cells().size(); ++i) {
                VideoWidget* c = grid->cellAt(i);
                if (c->isVisible()) out.push_back(c->hasDevice() ? c->deviceId() : std::string("-"));
            }
            return out;
        };
        EXPECT_EQ((std::vector<std::string>{"dev-000001", "dev-000002", "dev-000003"}), visible());
        const std::vector<std::vector<std::string>> steps = {
            {"dev-000002", "dev-000003", "dev-000004"},
            {"dev-000003", "dev-000004", "dev-000005"},
            {"dev-000004", "dev-000005", "dev-000006"},
            {"dev-000005", "dev-000006", "-"},
            {"dev-000006", "-", "-"},
            {"dev-000006", "-", "-"},
        };
        for (size_t s = 0; s < steps.size(); ++s) {
            QTest::mouseClick(left->button("btnNextPage"), Qt::LeftButton);
            EXPECT_EQ(steps[s], visible()) << "step " << s;
        }
        EXPECT_EQ(QStringLiteral("6/6"), pageInfo(left));
        EXPECT_FALSE(left->button("btnNextPage")->isEnabled());
        // The large cell holds the camera at the start index.
        int row = -1, col = -1, rows = 0, cols = 0;
        grid->cellLayout()->getItemPosition(grid->cellLayout()->indexOf(grid->cellAt(5)), &row, &col, &rows, &cols);
        EXPECT_EQ(2, rows);
        // A device not in the panel's list leaves it where it is.
        emit left->deviceTree()->deviceSelectChanged(QStringLiteral("dev-000009"));
        EXPECT_EQ(5, left->startIndex());
        emit left->deviceTree()->deviceSelectChanged(QStringLiteral("dev-000002"));
        EXPECT_EQ(1, left->startIndex());
        EXPECT_EQ(QStringLiteral("2/6"), pageInfo(left));
        display->close();
    });
    page->findChild<QPushButton*>("btnCommonOk")->click();
    EXPECT_TRUE(ran);
}

// The display covers the screen it opens on, whatever its size: the tool
// rows of the two panels give way rather than push its right edge, and
// with it the close button, past the screen. Run on screens of several
// sizes and scales (see CMakeLists.txt).
TEST_F(DemoDisplay, FitsTheScreenWithItsCloseButtonOnIt) {
    if (!hasGlDisplay()) GTEST_SKIP() << "no X display (run under the test script's Xvfb)";
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect area = screen->geometry();
    if (askedScreen().isValid()) {
        ASSERT_EQ(askedScreen(), area.size() * screen->devicePixelRatio()) << "the X server's screen";
    }
    // The program's style sheet gives the tools their widths.
    QFile css(QStringLiteral(":/files/stylesheet.css"));
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
    struct Unstyle {
        ~Unstyle() { qApp->setStyleSheet(QString()); }
    } unstyle;
    DemoSetting* page = makePage(
        R"({"win_title": "Hall", "group1_id": 9007199254741002, "group2_id": 9007199254741003,
            "group1_page_size": 3, "group2_page_size": 1, "only_show_online": false})");
    bool ran = false;
    page->setDisplayRunner([&](DemoLivingDialog* display) {
        ran = true;
        DemoVideoLivingWidget* left = display->panel1();
        DemoVideoLivingWidget* right = display->panel2();
        ASSERT_TRUE(wait_until([&] { return left->groupId() == kGroupA && right->groupId() == kGroupB; }, 5000));
        auto* close = display->findChild<QPushButton*>("btnClose");
        ASSERT_TRUE(close);
        const auto globalRect = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
        ASSERT_TRUE(wait_until([&] { return display->isVisible() && display->frameGeometry().width() > 0; }, 5000));
        // Not a row past the screen: its bottom edge shows.
        EXPECT_TRUE(screen->availableGeometry().contains(display->frameGeometry()))
            << "display " << display->frameGeometry().x() << "," << display->frameGeometry().y() << " "
            << display->frameGeometry().width() << "x" << display->frameGeometry().height() << " on a screen "
            << area.width() << "x" << area.height();
        const QRect closeRect = globalRect(close);
        EXPECT_TRUE(close->isVisible());
        EXPECT_TRUE(area.contains(closeRect)) << "close button at " << closeRect.x() << "," << closeRect.y();
        // Every tool of both panels stays on its panel and on the screen.
        for (DemoVideoLivingWidget* panel : {left, right}) {
            for (const char* name : {"btnSelect", "btnPrePage", "btnNextPage", "btnLoopPlay"}) {
                QPushButton* b = panel->button(name);
                EXPECT_TRUE(globalRect(panel).contains(globalRect(b))) << name;
                EXPECT_TRUE(area.contains(globalRect(b))) << name;
                EXPECT_GT(b->width(), 0) << name;
            }
        }
        // The screen shows the button's picture there, and the pointer's
        // click at its centre reaches it.
        QImage shot;
        EXPECT_TRUE(wait_until(
            [&] {
                shot = screen->grabWindow(0, closeRect.x(), closeRect.y(), closeRect.width(), closeRect.height())
                           .toImage();
                return !shot.isNull() && colourCount(shot) > 1;
            },
            10000))
            << "the close button's place on the screen is one colour";
        const QPoint centre = closeRect.center();
        EXPECT_EQ(close, QApplication::widgetAt(centre));
        QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->mapFromGlobal(centre));
        EXPECT_TRUE(wait_until([&] { return !display->isVisible(); }, 5000));
        if (display->isVisible()) display->close();
    });
    page->findChild<QPushButton*>("btnCommonOk")->click();
    EXPECT_TRUE(ran);
}

namespace {

// Counts the displays that open and ends each one with a tap of Escape
// through the X server once it has the focus. It works from a timer, which
// runs inside the display's modal loop, where the test's own code waits. A
// display that does not go within 30 seconds is closed by hand and counted.
class DisplayCloser : public QObject {
public:
    DisplayCloser(QWidget* page, wm_test::XInput& x) : page_(page), x_(x), escape_(x.keycode(0xff1b)) {
        qApp->installEventFilter(this);
        connect(&poll_, &QTimer::timeout, this, &DisplayCloser::check);
        poll_.start(20);
    }
    ~DisplayCloser() override { qApp->removeEventFilter(this); }
    bool hasEscapeKey() const { return escape_ != 0; }
    bool displayUp() const { return page_->findChild<DemoLivingDialog*>() != nullptr; }

    int opened = 0;
    int forced = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !event->spontaneous() && watched->inherits("DemoLivingDialog")) {
            ++opened;
            shown_.start();
        }
        return false;
    }

private:
    void check() {
        auto* display = page_->findChild<DemoLivingDialog*>();
        if (!display || !display->isVisible()) return;
        if (escaped_ < opened && display->isActiveWindow()) {
            ++escaped_;
            x_.tap(escape_);
        } else if (shown_.elapsed() > 30000) {
            ++forced;
            display->close();
        }
    }

    QWidget* page_;
    wm_test::XInput& x_;
    const xcb_keycode_t escape_;
    QTimer poll_;
    QElapsedTimer shown_;
    int escaped_ = 0;
};

// The settings page under openbox, keys and clicks through the X server.
class DemoDisplayKeys : public DemoDisplay {
protected:
    void SetUp() override {
        DemoDisplay::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(QStringLiteral("xcb"), QGuiApplication::platformName());
        ASSERT_TRUE(x_.ready()) << "the X server has no XTEST extension";
        ASSERT_TRUE(wm_.start()) << "openbox (scripts/setup-deps.sh installs it)";
    }
    void TearDown() override {
        DemoDisplay::TearDown();
        wm_.stop();
    }
    // A user's click on `w`, handled to its end.
    void clickOn(QWidget* w) {
        int releases = 0;
        EventProbe probe(w, QEvent::MouseButtonRelease, &releases);
        x_.click(x_.onScreen(w).center());
        ASSERT_TRUE(wait_until([&] { return releases > 0; }, 20000))
            << w->objectName().toStdString() << " never had the click";
    }

    // Counts the events of one type that an object receives.
    struct EventProbe : QObject {
        EventProbe(QObject* target, QEvent::Type type, int* count) : type_(type), count_(count) {
            target->installEventFilter(this);
        }
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == type_) ++*count_;
            return false;
        }
        QEvent::Type type_;
        int* count_;
    };

    wm_test::XInput x_;
    wm_test::Openbox wm_;
};

}  // namespace

// One press of keypad Enter in the title field opens the display once, also
// when the key goes up while the display runs (its loop is entered while
// the press is still on its way to the field); Escape then ends it for
// good. A click on OK does the same, and Return opens nothing (this page's
// buttons are no default buttons). Displays are counted as they open.
TEST_F(DemoDisplayKeys, OnePressOpensTheDisplayOnce) {
    DemoSetting* page = makePage(
        R"({"win_title": "Hall", "group1_id": 9007199254741002, "group2_id": 9007199254741003,
            "group1_page_size": 1, "group2_page_size": 3, "only_show_online": true})");
    ASSERT_TRUE(wm_test::show_managed(x_, window_.get())) << "the page never came up under openbox";
    auto* title = page->findChild<QLineEdit*>("eidtTitle");
    auto* ok = page->findChild<QPushButton*>("btnCommonOk");
    struct Way {
        const char* name;
        QWidget* focus;     // clicked first (which gives it the focus)
        xcb_keysym_t key;   // then tapped; 0: the click alone
        int displays;
    } ways[] = {
        {"keypad Enter in the title", title, 0xff8d, 1},
        {"click on OK", ok, 0, 1},
        {"Return in the title", title, 0xff0d, 0},
        {"keypad Enter again", title, 0xff8d, 1},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(wait_until([&] { return window_->isActiveWindow() && ok->isEnabled(); }, 20000));
        DisplayCloser closer(page, x_);
        ASSERT_TRUE(closer.hasEscapeKey());
        clickOn(way.focus);
        if (HasFatalFailure()) return;
        int keyReleases = 0;
        EventProbe probe(way.focus, QEvent::KeyRelease, &keyReleases);
        if (way.key) {
            ASSERT_TRUE(wait_until([&] { return window_->isActiveWindow() && way.focus->hasFocus(); }, 20000))
                << "the field never took the focus";
            const xcb_keycode_t code = x_.keycode(way.key);
            ASSERT_NE(0, code) << way.key;
            x_.tap(code);
        }
        // Checked from the test's own loop only: the press (or click) has
        // then been handled to its end, displays included.
        ASSERT_TRUE(wait_until(
            [&] { return (closer.opened > 0 || keyReleases > 0) && !closer.displayUp() && !page->isLoading(); },
            90000))
            << "the input was never handled";
        EXPECT_EQ(way.displays, closer.opened);
        EXPECT_EQ(0, closer.forced) << "a display did not end with Escape";
        EXPECT_FALSE(hub_->isDemoMode());
    }
}
