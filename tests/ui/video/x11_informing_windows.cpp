// Windows that sit over another window, under a window manager (openbox) on
// a real X server, as the screen shows them: the clip player's overlay stays
// above its player whatever the user does with the player (its title reads
// on the screen, a click on its × closes the player), and each informing
// window (toasts, the exit hint, the drag-time tip, the loading tip) shows
// above the window it informs. The loading tip runs without a Qt warning.
// Clicks are the X server's own (XTEST): they reach the window that the
// window manager shows at that point, as a user's do.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "data_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/resources/orv_resources.h"
#include "orv/ui/video/event/event_float_widget.h"
#include "orv/ui/video/event/thumb_manager.h"
#include "orv/ui/video/event/video_downloader.h"
#include "orv/ui/video/event/video_play_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/playback/time_line_parts.h"
#include "orv/ui/video/tips/esc_tip.h"
#include "orv/ui/video/tips/load_device_list_tip.h"
#include "screen_grab.h"
#include "signal_catcher.h"
#include "x11_window_manager.h"

using namespace data_test;
using screen_test::Backdrop;
using wm_test::XInput;

namespace {

// The Qt warnings of the process while one is installed.
class WarningLog {
public:
    WarningLog() {
        log_ = this;
        previous_ = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog() {
        qInstallMessageHandler(previous_);
        log_ = nullptr;
    }
    const QStringList& warnings() const { return warnings_; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (log_ && type == QtWarningMsg) log_->warnings_.append(text);
        if (log_ && log_->previous_) log_->previous_(type, context, text);
    }
    static WarningLog* log_;
    QtMessageHandler previous_ = nullptr;
    QStringList warnings_;
};

WarningLog* WarningLog::log_ = nullptr;

// A main window that shows the backdrop's stripes.
class StripedMain : public QMainWindow {
public:
    StripedMain() {
        setCentralWidget(new Backdrop(QRect()));
        setGeometry(80, 60, 1000, 640);
    }
    QWidget* stripes() const { return centralWidget(); }
};

// The share of the pixels `top` shows (its shape, or its whole rectangle
// while it has none) over `stripes` at which the screen shows something
// else than the stripes: near 1 when `top` is above, 0 when it is under.
double coveredShare(XInput& x, QWidget* top, QWidget* stripes) {
    const QPoint topAt = x.onScreen(top).topLeft();
    const QPoint stripesAt = x.onScreen(stripes).topLeft();
    const QRect area = x.onScreen(top).intersected(x.onScreen(stripes));
    if (area.isEmpty()) return 0;
    const QRegion shown = top->mask().isEmpty() ? QRegion(top->rect()) : top->mask();
    const QImage screen = screen_test::grab_screen(area);
    int all = 0, other = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2) {
            if (!shown.contains(QPoint(x, y) - topAt)) continue;
            ++all;
            const QRgb stripe = Backdrop::colourAt(x - stripesAt.x());
            if (!screen_test::near_colour(screen.pixel(QPoint(x, y) - area.topLeft()), stripe)) ++other;
        }
    return all ? double(other) / all : 0;
}

class OverOtherWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QString("xcb"), QGuiApplication::platformName());
        ASSERT_TRUE(x_.ready()) << "the X server has no XTEST extension";
        ASSERT_TRUE(wm_.start()) << "openbox (scripts/setup-deps.sh installs it)";
        // The program's looks: the clip player's title is white on its dark strip.
        initUiResources();
        QFile css(QStringLiteral(":/files/stylesheet.css"));
        ASSERT_TRUE(css.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
    }
    void TearDown() override {
        EscTip::hideTip();
        qApp->setStyleSheet(QString());
        wm_.stop();
    }

    // Who is who in the window manager's stacking order, bottom to top.
    std::string stacking(const std::vector<std::pair<QWidget*, const char*>>& names) {
        std::string out;
        for (WId id : x_.stacking()) {
            std::string name = QString::number(id, 16).toStdString();
            for (const auto& n : names)
                if (n.first->windowHandle() && n.first->winId() == id) name = n.second;
            out += (out.empty() ? "" : ", ") + name;
        }
        return out;
    }

    XInput x_;
    wm_test::Openbox wm_;
};

// The clip player as the event page opens it: over the main window, showing
// an event (here one without clip or picture, whose title is all there is).
struct ClipPlayerOverMain {
    TempDir dir;
    ThumbManager thumbs{dir.path() + "/thumb"};
    VideoDownloader downloader{nullptr};
    orv_api api;
    data_config_t cache{&api};
    StripedMain main;
    std::unique_ptr<VideoPlayWidget> player;

    // Opens it; a failure tells which window never came up.
    void open(XInput& x) {
        ASSERT_TRUE(wm_test::show_managed(x, &main)) << "the main window never came up";
        player.reset(new VideoPlayWidget(&main, &cache, &thumbs, &downloader));
        auto item = std::make_shared<iot_video_message_item_t>();
        std::memset(item.get(), 0, sizeof(*item));
        std::snprintf(item->id, sizeof(item->id), "ev1");
        std::snprintf(item->title, sizeof(item->title), "移动侦测");
        item->ctime = 1765857600;
        player->setDeviceInfo(std::string(kCamPk), kCamSn, kCamToken, "Camera 1");
        player->setVideoList({item});
        ASSERT_TRUE(player->playVideo(0));
        player->show();
        ASSERT_TRUE(wait_until(
            [&] {
                return screen_test::exposed(player.get()) && x.managed(player->winId()) &&
                       player->overlay()->isVisible();
            },
            20000))
            << "the player never came up";
    }
};

TEST_F(OverOtherWindows, ClipPlayerKeepsItsControlsAboveIt) {
    ClipPlayerOverMain opened;
    ASSERT_NO_FATAL_FAILURE(opened.open(x_));
    StripedMain& main = opened.main;
    std::unique_ptr<VideoPlayWidget>& player = opened.player;
    EventFloatWidget* overlay = player->overlay();

    // The title's box on the screen: white letters on the dark strip, within
    // the player.
    const auto titleReads = [&] {
        QLabel* title = overlay->titleLabel();
        const QRect box = x_.onScreen(title);
        if (!x_.onScreen(player.get()).contains(box)) return false;
        const QImage image = screen_test::grab_screen(box);
        int dark = 0, all = 0, brightest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int v = qGray(image.pixel(x, y));
                ++all;
                if (v <= 64) ++dark;
                brightest = qMax(brightest, v);
            }
        return all > 0 && dark >= all / 2 && brightest >= 200;
    };
    // The overlay covers the player on the screen: the X server has it where
    // it has the player, as large (up to the overlay's greatest width).
    // Qt takes its own moves and resizes as done at once; the window manager
    // carries them out when it gets to them.
    const auto covered = [&] {
        const QRect shown = x_.geometry(player->winId());
        return shown == player->geometry() &&
               x_.geometry(overlay->winId()) ==
                   QRect(shown.topLeft(), shown.size().boundedTo(overlay->maximumSize()));
    };
    const auto names = [&] {
        const auto place = [&](QWidget* w) {
            const QRect qt = w->geometry(), server = x_.geometry(w->winId());
            return QString(QStringLiteral("Qt %1,%2 %3x%4, X %5,%6 %7x%8"))
                .arg(qt.x()).arg(qt.y()).arg(qt.width()).arg(qt.height())
                .arg(server.x()).arg(server.y()).arg(server.width()).arg(server.height())
                .toStdString();
        };
        return stacking({{&main, "main"}, {player.get(), "player"}, {overlay, "overlay"}}) + "; player " +
               place(player.get()) + "; overlay " + place(overlay);
    };
    const QPoint aside = x_.onScreen(&main).bottomLeft() + QPoint(20, -20);
    const struct {
        const char* name;
        std::function<bool()> act;  // true once the player is there
    } steps[] = {
        {"shown", [] { return true; }},
        {"activated again",
         [&] {
             x_.click(aside);
             if (!wait_until([&] { return main.isActiveWindow(); }, 20000)) return false;
             // Into the picture, where the overlay lets clicks through.
             QWidget* video = player->videoWindow();
             const QRect picture = x_.onScreen(video);
             x_.click(picture.topLeft() + QPoint(picture.width() / 4, picture.height() / 3));
             return wait_until([&] { return player->isActiveWindow(); }, 20000);
         }},
        {"raised",
         [&] {
             player->raise();
             return true;
         }},
        {"moved",
         [&] {
             const QPoint to = player->pos() + QPoint(40, 30);
             player->move(to);
             return wait_until([&] { return x_.geometry(player->winId()).topLeft() == to; }, 20000);
         }},
        {"resized",
         [&] {
             const QSize to = player->size() + QSize(60, 40);
             player->resize(to);
             return wait_until([&] { return x_.geometry(player->winId()).size() == to; }, 20000);
         }},
        {"closed with the × and opened again",
         [&] {
             // The user's click on the × closes the player.
             QPushButton* close = overlay->btnVideoClose;
             if (!wait_until([&] { return overlay->mask().contains(close->mapTo(overlay, close->rect().center())); },
                             20000)) {
                 ADD_FAILURE() << "the overlay's shape left the × out";
                 return false;
             }
             x_.click(x_.onScreen(close).center());
             if (!wait_until([&] { return !player->isVisible(); }, 20000)) {
                 ADD_FAILURE() << "the × did not close the player";
                 return false;
             }
             // Shown again, it is centred on the main window (at the size
             // it had), and stays there: not in the screen's corner.
             const QSize had = player->size();
             const QPoint centred = main.pos() + QPoint((main.width() - had.width()) / 2,
                                                        (main.height() - had.height()) / 2);
             player->show();
             if (!wait_until([&] { return screen_test::exposed(player.get()) && overlay->isVisible(); }, 20000))
                 return false;
             if (!wait_until([&] { return x_.geometry(player->winId()).topLeft() == centred; }, 20000)) {
                 ADD_FAILURE() << "the player shown again is not centred on the main window ("
                               << centred.x() << "," << centred.y() << ")";
                 return false;
             }
             return true;
         }},
        {"full screen",
         [&] {
             overlay->btnVideoFullScreen->click();
             return wait_until([&] { return player->isFullScreen() && screen_test::exposed(player.get()); }, 20000);
         }},
        {"left full screen",
         [&] {
             overlay->btnVideoFullScreen->click();
             return wait_until([&] { return !player->isFullScreen() && screen_test::exposed(player.get()); }, 20000);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.act()) << "the step did not take place; stacking: " << names();
        ASSERT_TRUE(wait_until(covered, 20000)) << "the overlay does not cover the player; stacking: " << names();
        ASSERT_TRUE(wait_until(titleReads, 20000)) << "the title is not on the screen; stacking: " << names();
    }
}

// A busy window manager answers moves late, and an answer may tell of a
// place the window had before. Here the player's second move waits in
// openbox's queue while the answers come in this order: the player's first
// place (the overlay follows it back and asks for that place), the overlay's
// and the player's new place (Qt then has the overlay on the player and asks
// for nothing); openbox then carries out the overlay's ask for the first
// place last.
TEST_F(OverOtherWindows, ClipPlayerOverlayComesBackAfterLateAnswersOfTheWindowManager) {
    ClipPlayerOverMain opened;
    ASSERT_NO_FATAL_FAILURE(opened.open(x_));
    VideoPlayWidget* player = opened.player.get();
    EventFloatWidget* overlay = player->overlay();
    const QRect first = player->geometry(), from = first.translated(-30, 20), to = from.translated(40, 30);
    player->move(from.topLeft());
    ASSERT_TRUE(wait_until(
        [&] { return x_.geometry(player->winId()) == from && x_.geometry(overlay->winId()) == from; }, 20000))
        << "openbox never moved the player and its overlay";
    wm_test::HoldStill held(static_cast<pid_t>(wm_.pid()), 15000);
    ASSERT_TRUE(held.held());

    player->move(to.topLeft());
    x_.tellPlace(player->winId(), first);
    ASSERT_TRUE(wait_until([&] { return player->geometry() == first; }, 10000));
    // Qt reads the answers in the order they were sent.
    x_.tellPlace(overlay->winId(), to);
    x_.tellPlace(player->winId(), to);
    ASSERT_TRUE(wait_until([&] { return player->geometry() == to; }, 10000));
    held.letGo();

    QRect shown, covering;
    EXPECT_TRUE(wait_until(
        [&] {
            shown = x_.geometry(player->winId());
            covering = x_.geometry(overlay->winId());
            return shown.topLeft() == to.topLeft() && covering == shown;
        },
        20000))
        << "the player is at " << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height()
        << ", the overlay at " << covering.x() << "," << covering.y() << " " << covering.width() << "x"
        << covering.height();
}

// Each informing window, shown over the window it informs (which shows
// stripes and is active); the test deletes both.
struct Informed {
    std::unique_ptr<QWidget> window;
    QWidget* stripes = nullptr;
};

Informed backdrop(const QRect& geometry, Qt::WindowStates state = Qt::WindowNoState) {
    Informed in;
    in.window.reset(new Backdrop(geometry));
    in.window->setWindowState(state);
    in.stripes = in.window.get();
    return in;
}

const struct {
    const char* name;
    std::function<Informed()> informed;
    std::function<QWidget*(QWidget* informed)> show;
} kInformers[] = {
    {"toast over its parent", [] { return backdrop(QRect(200, 150, 700, 450)); },
     [](QWidget* informed) -> QWidget* {
         return ToastWidget::showToast(informed, QStringLiteral("视频播放完毕，正在加载下一个视频"), 600000, true);
     }},
    {"toast on the main window",
     [] {
         Informed in;
         auto* main = new StripedMain;
         in.window.reset(main);
         in.stripes = main->stripes();
         return in;
     },
     [](QWidget* informed) -> QWidget* {
         return ToastWidget::showToast(informed, QStringLiteral("文件下载开始"), 600000, false);
     }},
    {"exit hint over full screen", [] { return backdrop(QRect(100, 100, 800, 500), Qt::WindowFullScreen); },
     [](QWidget* informed) -> QWidget* {
         EscTip::showTip(informed, 600000);
         return EscTip::current();
     }},
    {"drag-time tip over the timeline",
     [] {
         Informed in = backdrop(QRect(150, 120, 900, 560));
         auto* timeline = new QWidget(in.window.get());
         timeline->setObjectName(QStringLiteral("timeline"));
         timeline->setGeometry(0, 460, 900, 100);
         return in;
     },
     [](QWidget* informed) -> QWidget* {
         // Where the time line puts it while the user drags: above the
         // ruler, over the page.
         QWidget* timeline = informed->findChild<QWidget*>(QStringLiteral("timeline"));
         auto* tip = new TimeFlowTip(timeline);
         tip->setBackgroundColor(QColor(33, 119, 255));
         tip->setTextColor(Qt::white);
         tip->setText(QStringLiteral("2026-12-15 10:00:00"));
         tip->move(timeline->mapToGlobal(QPoint((timeline->width() - tip->width()) / 2, -tip->height())));
         tip->show();
         return tip;
     }},
};

TEST_F(OverOtherWindows, InformingWindowsShowAboveWhatTheyInform) {
    for (const auto& informer : kInformers) {
        SCOPED_TRACE(informer.name);
        Informed informed = informer.informed();
        ASSERT_TRUE(wm_test::show_managed(x_, informed.window.get())) << "the informed window never came up";
        ASSERT_TRUE(wait_until([&] { return informed.window->isActiveWindow(); }, 20000));
        QPointer<QWidget> window = informer.show(informed.window.get());
        ASSERT_TRUE(window);
        ASSERT_TRUE(wait_until([&] { return screen_test::exposed(window) && x_.managed(window->winId()); }, 20000))
            << "the informing window never came up";
        double share = 0;
        EXPECT_TRUE(wait_until([&] { return (share = coveredShare(x_, window, informed.stripes)) >= 0.9; }, 20000))
            << "only " << share << " of it shows; stacking: "
            << stacking({{informed.window.get(), "informed"}, {window, "informing"}});
        EscTip::hideTip();
        delete window;
    }
}

// 播放全部: the loading tip over the main window while a department's first
// page of devices is slow to come.
TEST_F(OverOtherWindows, LoadingTipShowsAboveTheMainWindowWithoutAWarning) {
    TempDir dir;
    sim();
    orv_user_logout();
    reset_sim();
    app_config_t* cfg = app_config_t::instance();
    cfg->last_ent_id = 0;
    cfg->platform.web_host = sim().base_url();
    cfg->platform.app_data_path = dir.path();
    orv_api api;
    data_config_t cache(&api);
    VideoDataManager hub(&cache);
    sign_in_demo_account(&api);
    ASSERT_FALSE(HasFatalFailure());
    auto changed = catch_signal(&cache, &data_config_t::ent_changed);
    cache.ent_get_list_async();
    ASSERT_TRUE(changed->wait());
    auto tree = catch_signal(&cache, &data_config_t::group_tree_changed);
    cache.group_get_tree_async(kEntId);
    ASSERT_TRUE(tree->wait());
    ASSERT_TRUE(cache.get_group(kGroupA));
    // No page comes before the client gives up on it (and it tries again).
    Json::Value stall;
    stall["path"] = "/v1/device/list";
    stall["fault"] = "stall";
    stall["times"] = -1;
    script(stall);

    StripedMain main;
    ASSERT_TRUE(wm_test::show_managed(x_, &main)) << "the main window never came up";
    ASSERT_TRUE(wait_until([&] { return main.isActiveWindow(); }, 20000));
    auto finished = catch_signal(&cache, &data_config_t::device_async_get_list_finish);
    WarningLog log;
    // The tip's loop runs the loading, which runs the event loop in slices:
    // the look at the screen is a timer's, that never waits itself.
    bool cameUp = false, above = false;
    double share = 0;
    std::string order;
    QElapsedTimer clock;
    clock.start();
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        LoadDeviceListTip* tip = LoadDeviceListTip::current();
        if (!tip) return;
        cameUp = cameUp || (screen_test::exposed(tip) && x_.managed(tip->winId()));
        if (cameUp) above = (share = coveredShare(x_, tip, main.stripes())) >= 0.9;
        if (!above && clock.elapsed() < test_time::bound_ms(20000)) return;
        order = stacking({{&main, "main"}, {tip, "tip"}});
        look.stop();
        // Its time runs out: the loading gives up.
        for (int i = 0; i < 1300 && !tip->isCancelled(); ++i) tip->tick();
    });
    look.start();
    data_config_t::device_list_t out;
    bool full = false;
    hub.loadGroupDevicesWithTip(kGroupA, out, 100, &full, QString());
    look.stop();
    EXPECT_TRUE(cameUp) << "the tip never came up";
    EXPECT_TRUE(above) << "only " << share << " of the tip shows; stacking: " << order;
    EXPECT_EQ(nullptr, LoadDeviceListTip::current());
    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join(QLatin1Char('\n')).toStdString();
    // The client's own tries end before the cache goes.
    reset_sim();
    EXPECT_TRUE(finished->wait(1, 60000));
    acount::instance()->clear();
    orv_user_logout();
}

}  // namespace
