// Every window of the program, built against the simulator's demo data with
// the program's style sheet, as a user meets it: no visible button may be a
// blank box (no text, no picture that draws, no style-sheet image). The
// windows are opened the way the program opens them where that is a click
// or a call away: the signed-in main window with its top bar, the video tab
// (live view at 1, 4, 9 and 25 cells with cameras playing, the split
// picker, playback, events with the calendar and the clip player), the
// message centre, the settings dialog, the update prompt and progress window,
// the device-info dialog and the demo pages. With ORV_GALLERY_DIR set, each
// window is also saved as a picture (scripts/gallery.sh).
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QCursor>
#include <QDirIterator>
#include <QLabel>
#include <QFile>
#include <QCalendarWidget>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "button_audit.h"
#include "picture_audit.h"
#include "popup_audit.h"
#include "x11_window_manager.h"
#include "common/json/json_helpers.h"
#include "common/utils/file_utils.h"
#include "data_test_env.h"
#include "gui_test_env.h"
#include "player_test_env.h"
#include "support/platform_sim.h"
#include "update.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/config/user_config.h"
#include "orv/maint/update_helper.h"
#include "orv/ui/main/main_wnd.h"
#include "orv/ui/common/tray_icon_helper.h"
#include "orv/ui/web/web_page_widget.h"
#include "orv/ui/video/playback/time_line_parts.h"
#include "orv/player/orv_player.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orv/ui/shell/tab_page_widget.h"
#include "orv/ui/update/update_dialog.h"
#include "orv/ui/message/message_page_widget.h"
#include "orv/ui/setting/setting_dialog.h"
#include "orv/ui/video/control/device_info_widget.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/control/float_tool_widget.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/demo/demo_device_manager.h"
#include "orv/ui/video/demo/demo_living_dialog.h"
#include "orv/ui/video/demo/demo_setting.h"
#include "orv/ui/video/demo/demo_video_living_widget.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "orv/ui/video/playback/video_ch.h"
#include "orv/ui/video/playback/video_relay_page_widget.h"
#include "orv/ui/video/playback/video_time_line_widget.h"
#include "orv/ui/video/event/event_calendar_widget.h"
#include "orv/ui/video/event/video_event_page_widget.h"
#include "orv/ui/video/event/event_float_widget.h"
#include "orv/ui/video/event/video_play_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/video_living_page_widget.h"
#include "orv/ui/video/video_page_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/control/loading_widget.h"
#include "orv/ui/video/control/ptz_button.h"
#include "orv/ui/video/view_type_select_widget.h"

using looks_test::blankButtonStates;
using looks_test::clickAt;
using looks_test::clickOn;
using looks_test::isMenu;
using looks_test::lookFaults;
using looks_test::openPopup;
using looks_test::pointerTo;
using looks_test::popupFaults;
using looks_test::saveGallery;
using looks_test::settle;
using looks_test::waitInPlace;

namespace {

constexpr int kDeadlineMs = 60000;
// The simulator's busy camera (many events with clips) and its day in the
// "demo" data set; "demo-recent" moves it by whole days.
constexpr const char* kBusyDevice = "dev-000003";
constexpr int64_t kBusyDayTs = 1700481600;
// Camera 1 of Branch A has cloud storage: in "demo-recent" it records all
// the time up to the simulator's start.
constexpr const char* kCloudCamera = "dev-000001";
constexpr int64_t kGroupB = 9007199254741003LL;

bool signInDemo(QWidget*, int, acount_info* out) { return data_test::fill_demo_login(out); }

QString report(const QStringList& faults) { return faults.join(QLatin1Char('\n')); }

// A cell that shows its camera's picture: the spinner gone, the surface up
// and a picture uploaded to it since `uploadsBefore`.
bool showsPicture(VideoWidget* cell, int64_t uploadsBefore = 0) {
    LoadingWidget* spinner = cell->loadingWidget();
    XVideoWidget* surface = cell->videoSurface();
    return cell->isReadyOnce() && !(spinner && spinner->isVisible()) && surface->isVisible() &&
           surface->uploads() > uploadsBefore;
}

// What each cell holding a camera shows, for a failure's message.
QString cellStates(const QList<VideoWidget*>& cells) {
    QStringList out;
    for (VideoWidget* cell : cells) {
        LoadingWidget* spinner = cell->loadingWidget();
        out << QStringLiteral("%1: %2%3%4, %5 uploads")
                   .arg(QString::fromStdString(cell->deviceId()))
                   .arg(cell->isReadyOnce() ? QStringLiteral("ready") : QStringLiteral("not ready"))
                   .arg(spinner && spinner->isVisible() ? QStringLiteral(", spinning") : QString())
                   .arg(cell->videoSurface()->isVisible() ? QString() : QStringLiteral(", no surface"))
                   .arg(cell->videoSurface()->uploads());
    }
    return out.join(QStringLiteral("; "));
}

// Which cells of `root` show a picture drawn since the watch began. A cell
// that is shown again with a camera reopens its stream a moment after the
// show (and, when its stream changes, spins until the new one plays): it
// counts only once that reopen is due, twice its delay after the show (the
// earlier timer fires first), and it plays; any other cell once it draws anew.
class FreshPictures : public QObject {
public:
    explicit FreshPictures(QWidget* root) {
        for (VideoWidget* cell : root->findChildren<VideoWidget*>()) {
            uploads_[cell] = cell->videoSurface()->uploads();
            cell->installEventFilter(this);
        }
    }
    bool shows(VideoWidget* cell) const {
        if (reopening_.contains(cell) && !reopened_.contains(cell)) return false;
        return showsPicture(cell, uploads_.value(cell));
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* cell = qobject_cast<VideoWidget*>(o);
        if (e->type() == QEvent::Show && cell && cell->hasDevice()) {
            reopening_.insert(cell);
            reopened_.remove(cell);
            QTimer::singleShot(2 * VideoWidget::kReopenAfterShowMs, this, [this, cell] { reopened_.insert(cell); });
        }
        return false;
    }

private:
    QHash<VideoWidget*, int64_t> uploads_;
    QSet<VideoWidget*> reopening_;
    QSet<VideoWidget*> reopened_;
};

// The visible cells of `root` that hold a camera.
QList<VideoWidget*> cameraCells(QWidget* root) {
    QList<VideoWidget*> out;
    for (VideoWidget* cell : root->findChildren<VideoWidget*>())
        if (cell->isVisible() && cell->hasDevice()) out << cell;
    return out;
}

// Moves the pointer to `spot` (global) and waits until no camera cell of
// `root` is under it or shows its tools and PTZ pad: the pictures show the
// cameras as a viewer sees them, not a cell that a case before left the
// pointer on.
bool pointerOffCells(QWidget* root, const QPoint& spot) {
    if (!pointerTo(root, spot)) return false;
    return gui_test::waitFor(
        [&] {
            for (VideoWidget* c : cameraCells(root))
                if (c->underMouse() || c->overlay()->ptzButton()->isVisible()) return false;
            return true;
        },
        5000);
}

std::function<bool(QWidget*)> ofClass(const char* name) {
    return [name](QWidget* w) { return w->inherits(name); };
}

std::function<bool(QWidget*)> listOf(QComboBox* combo) {
    return [combo](QWidget* w) { return combo->view()->window() == w; };
}

TabPageInfo* videoPageInfo() {
    static TabPageInfo info;
    info.id = QStringLiteral("video");
    info.name = QStringLiteral("视频监控");
    info.closable = true;
    return &info;
}

// One main window for the whole run, signed in on the demo data, with the
// program's style sheet on the application as the program sets it. Each case
// leaves the window as it found it, on its home page with no player open:
// the cases run in one process for the gallery, and players a case left
// open would count against the live limit of the next.
class LooksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gui_test::keepSessionThroughSuite(); }
    static void TearDownTestSuite() {
        wnd_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    void TearDown() override {
        if (!wnd_ || IsSkipped()) return;
        // The pages the case opened close as their tabs' close buttons close
        // them, and their cells' players with them.
        auto* tabs = wnd_->findChild<QTabWidget*>(QStringLiteral("tabPageWidget"));
        ASSERT_NE(nullptr, tabs);
        QStringList closable;
        for (int i = 0; i < tabs->count(); ++i)
            if (auto* page = qobject_cast<TabPageWidget*>(tabs->widget(i)))
                if (page->pageInfo().closable) closable << page->pageInfo().id;
        for (const QString& id : closable) wnd_->onClosePage(id);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(gui_test::waitFor([] { return orv_player::player_count() == 0; }, kDeadlineMs))
            << orv_player::player_count() << " player(s) still open after the case";
        QStringList windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != wnd_.get() && w->isVisible())
                windows << QStringLiteral("%1 (%2)").arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()));
        EXPECT_TRUE(windows.isEmpty()) << "windows still open after the case: " << report(windows).toStdString();
    }

    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        if (wnd_) return;
        ASSERT_TRUE(player_test::prepare_device_media()) << "ffmpeg could not make the camera's media";
        // Every demo camera plays the same media.
        const std::string dir = ORV_PLAYER_TEST_MEDIA_DIR;
        for (int i = 2; i <= 25; ++i) {
            char name[32];
            snprintf(name, sizeof(name), "/SN%06d.mp4", i);
            if (symlink((dir + "/SN000001.mp4").c_str(), (dir + name).c_str()) != 0 && errno != EEXIST)
                FAIL() << "cannot link the media of " << name;
        }
        setenv("PLATFORM_SIM_IOT_LICENSE_SECRET", player_test::kLicenseSecret, 1);
        app_config_t::instance()->sdk_key = "0123456789abcdef";
        app_config_t::instance()->online.api_app_key = "sim-web-app";
        gui_test::useSimulator();
        ASSERT_FALSE(HasFatalFailure());
        // The data set the run script loads: its cloud cameras have
        // recordings up to now, so playback shows a day as a user finds it.
        ASSERT_TRUE(data_test::sim().load_dataset(R"({"name":"demo-recent"})"));
        const Json::Value iot = json_parse(data_test::sim().data().c_str())["iot"];
        const Json::Value window = iot["recording_window"];
        ASSERT_TRUE(window.isArray() && window.size() == 2u) << "demo-recent without its cloud recordings";
        recordingsEnd_ = window[1].asInt64();
        busyDayTs_ = kBusyDayTs + iot["time_shift_s"].asInt64();
        app_config_t* cfg = app_config_t::instance();
        cfg->close_opt = 0;
        cfg->ignore_version = INT_MAX;
        acount::instance()->set_login_runner(signInDemo);
        ASSERT_TRUE(acount::instance()->ensure_login(nullptr));

        QFile css(QStringLiteral(":/files/stylesheet.css"));
        ASSERT_TRUE(css.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
        // As the program's start-up does before its first window: icons
        // drawn at the screen's ratio, from their twins on a 2x screen.
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

        wnd_.reset(new MainWnd(nullptr));
        wnd_->resize(1280, 800);
        wnd_->show();
        ASSERT_TRUE(gui_test::waitFor([] { return wnd_->currentPageId() == "home"; }, kDeadlineMs));
        // The run at QT_SCALE_FACTOR=2 judges the pictures; it must draw at 2.
        const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
        ASSERT_EQ(scale, wnd_->devicePixelRatioF()) << "the windows are not drawn at the scale the run asks for";
    }

    // The video tab, open with its pages built, on the given page (0 live,
    // 1 playback, 2 events).
    VideoPageWidget* videoPage(int nav) {
        wnd_->onOpenPage(videoPageInfo());
        auto* video = qobject_cast<VideoPageWidget*>(wnd_->page("video"));
        if (!video) return nullptr;
        if (!gui_test::waitFor(
                [&] { return video->pagesCreated() && video->currentView() == VideoPageWidget::kViewContent; },
                kDeadlineMs))
            return nullptr;
        video->navButton(nav)->click();
        return video;
    }

    // Opens the department in the tree and answers the ids of its own
    // cameras, once they are listed (none when they are not within the
    // deadline).
    static QStringList loadGroup(VideoPageWidget* video, int64_t group) {
        DeviceTreeWidget* tree = video->deviceTree();
        QStringList cameras;
        if (!gui_test::waitFor([&] { return tree->groupItem(group); }, kDeadlineMs)) return cameras;
        tree->onItemClicked(tree->groupItem(group), 0);
        gui_test::waitFor(
            [&] {
                cameras.clear();
                for (int i = 1; i <= 40; ++i) {
                    const QString id = QStringLiteral("dev-%1").arg(i, 6, 10, QChar('0'));
                    QTreeWidgetItem* item = tree->findDeviceItem(id);
                    if (item && item->parent() == tree->groupItem(group)) cameras << id;
                }
                return !cameras.isEmpty();
            },
            kDeadlineMs);
        return cameras;
    }

    // Opens the department's own cameras from the tree as a user
    // double-clicks them (into the page the video tab shows), at most
    // `count`; answers how many.
    static int openCameras(VideoPageWidget* video, int64_t group, int count) {
        int opened = 0;
        for (const QString& id : loadGroup(video, group)) {
            if (opened == count) break;
            // List records carry no property values: an online camera's
            // details are read once, as the hub's refreshing fetch does, so
            // it is not taken for a switched-off one.
            const std::string sn = id.toStdString();
            std::shared_ptr<orv_device_data_t> device = data_config_t::instance()->get_device(sn.c_str());
            if (device && device->online) {
                device->media_stream = 0;
                VideoDataManager::instance()->getCacheDeviceData(sn, true);
            }
            video->deviceTree()->onItemDoubleClicked(video->deviceTree()->findDeviceItem(id), 0);
            ++opened;
        }
        return opened;
    }

    static std::unique_ptr<MainWnd> wnd_;
    // The end of the cloud recordings (the simulator's start) and the busy
    // camera's day, in this run's data set.
    static int64_t recordingsEnd_;
    static int64_t busyDayTs_;
};

std::unique_ptr<MainWnd> LooksTest::wnd_;
int64_t LooksTest::recordingsEnd_ = 0;
int64_t LooksTest::busyDayTs_ = 0;

// Pixels of `rect` (logical, in w) whose colour is within `tolerance` of
// `colour` in every channel, in a grab of w.
int pixelsNear(QWidget* w, const QRect& rect, QColor colour, int tolerance) {
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const qreal r = w->devicePixelRatioF();
    const QRect box = QRect(rect.topLeft() * r, rect.size() * r).intersected(img.rect());
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c(img.pixel(x, y));
            if (qAbs(c.red() - colour.red()) <= tolerance && qAbs(c.green() - colour.green()) <= tolerance &&
                qAbs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

// The settings page is white under its boxes, the scroll area's page too.
QStringList demoSettingFaults(DemoSetting* page) {
    QStringList out;
    auto* contents = page->findChild<QWidget*>(QStringLiteral("scrollAreaWidgetContents"));
    if (!contents) return {QStringLiteral("demo settings: no scrollAreaWidgetContents")};
    // Below the last box (the page's stretch) at both ends.
    for (const QPoint& at : {QPoint(6, contents->height() - 12), QPoint(contents->width() - 12, contents->height() - 12)}) {
        const QRect spot(contents->mapTo(page, at), QSize(6, 6));
        if (pixelsNear(page, spot, Qt::white, 0) != 36 * int(page->devicePixelRatioF() * page->devicePixelRatioF()))
            out << QStringLiteral("demo settings: the page is not white at %1,%2").arg(spot.x()).arg(spot.y());
    }
    return out;
}

// The page's scroll area draws no frame of its own: each of its edges is the
// page's white, before the display opens and after it closes alike (a frame
// drawn in part, a line down one side, showed after the display).
QStringList demoSettingEdgeFaults(DemoSetting* page, const QString& when) {
    QStringList out;
    auto* area = page->findChild<QWidget*>(QStringLiteral("scrollAreaList"));
    if (!area) return {QStringLiteral("demo settings: no scrollAreaList")};
    const QRect r(area->mapTo(page, QPoint(0, 0)), area->size());
    const qreal ratio = page->devicePixelRatioF();
    const struct {
        const char* name;
        QRect line;
    } edges[] = {
        {"left", QRect(r.left(), r.top(), 1, r.height())},
        {"right", QRect(r.right(), r.top(), 1, r.height())},
        {"top", QRect(r.left(), r.top(), r.width(), 1)},
        {"bottom", QRect(r.left(), r.bottom(), r.width(), 1)},
    };
    for (const auto& edge : edges) {
        const int all = qRound(edge.line.width() * ratio) * qRound(edge.line.height() * ratio);
        const int white = pixelsNear(page, edge.line, Qt::white, 0);
        if (white != all)
            out << QStringLiteral("demo settings %1: the scroll area's %2 edge is not the page's white (%3 of %4 pixels)")
                       .arg(when, QLatin1String(edge.name))
                       .arg(all - white)
                       .arg(all);
    }
    return out;
}

// The display's own title bar, its panels' group titles and a hovered cell
// each look as they are meant to: the dialog's and the panels' rules stay
// off the cells' overlays.
QStringList demoDisplayFaults(DemoLivingDialog* display, VideoWidget* cell) {
    QStringList out;
    for (auto* panel : display->findChildren<DemoVideoLivingWidget*>()) {
        QLabel* title = panel->label("labelGroupTitle");
        QWidget* bar = title->parentWidget();
        const int leftGap = title->x();
        const int rightGap = bar->width() - title->geometry().right() - 1;
        // At its own width, picture and all, between two equal stretches.
        if (leftGap < 20 || qAbs(leftGap - rightGap) > 2)
            out << QStringLiteral("demo display: %1's group title is not centred at its own width (%2 | %3 | %4)")
                       .arg(panel->objectName())
                       .arg(leftGap)
                       .arg(title->width())
                       .arg(rightGap);
    }
    FloatToolWidget* overlay = cell->overlay();
    QLabel* name = overlay->findChild<QLabel*>(QStringLiteral("labelTitle"));
    if (!name || !name->isVisible() || name->text().isEmpty()) {
        out << QStringLiteral("demo display: the hovered cell shows no camera name");
        return out;
    }
    // Its text is centred in the label: the label's middle must lie in the
    // row, which cuts off whatever lies below it.
    const int middle = name->geometry().center().y();
    if (middle < 0 || middle >= name->parentWidget()->height())
        out << QStringLiteral("demo display: the camera name (%1 high) is centred outside its %2-pixel row")
                   .arg(name->height())
                   .arg(name->parentWidget()->height());
    const QImage shown = name->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (shown != looks_test::grabWithoutPictures(name, false))
        out << QStringLiteral("demo display: the camera name is drawn over a style-sheet picture");
    // The name in its light blue, where the cell shows it.
    const QRect seen = name->geometry().intersected(name->parentWidget()->rect());
    if (pixelsNear(name->parentWidget(), seen, QColor(0xAB, 0xD7, 0xFF), 24) < 20)
        out << QStringLiteral("demo display: the camera name is not drawn in its row");
    for (QPushButton* b : overlay->findChild<QWidget*>(QStringLiteral("toolWidget"))->findChildren<QPushButton*>())
        if (b->isVisible() && b->width() >= 118)
            out << QStringLiteral("demo display: the cell's %1 takes the panel's tool-button look").arg(b->objectName());
    return out;
}

TEST_F(LooksTest, MainWindowWithTopBar) {
    // The home page is a web page, drawn by the web engine on a surface of
    // its own some time after its load ends: the picture is taken once the
    // window's content shows the page there (more than one colour).
    auto* home = qobject_cast<WebPageWidget*>(wnd_->page(QStringLiteral("home")));
    ASSERT_NE(nullptr, home);
    ASSERT_TRUE(gui_test::waitFor([&] { return home->currentPage() == WebPageWidget::WebView; }, kDeadlineMs))
        << "the home page did not load";
    QWebEngineView* view = home->webView();
    auto pageShows = [&] {
        const QImage drawn = wnd_->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const qreal ratio = wnd_->devicePixelRatioF();
        const QRect r(view->mapTo(wnd_.get(), QPoint(0, 0)) * ratio, view->size() * ratio);
        const QRect inside = r.adjusted(8, 8, -8, -8).intersected(drawn.rect());
        if (inside.isEmpty()) return false;
        const QRgb first = drawn.pixel(inside.topLeft());
        for (int y = inside.top(); y <= inside.bottom(); y += 2)
            for (int x = inside.left(); x <= inside.right(); x += 2)
                if (drawn.pixel(x, y) != first) return true;
        return false;
    };
    EXPECT_TRUE(gui_test::waitFor(pageShows, kDeadlineMs)) << "the home page is drawn in one colour";
    settle();
    saveGallery(wnd_.get(), QStringLiteral("main_window"));
    const QStringList faults = lookFaults(wnd_.get(), QStringLiteral("main window"));
    EXPECT_TRUE(faults.isEmpty()) << report(faults).toStdString();
}

TEST_F(LooksTest, LivePageAtEverySplit) {
    VideoPageWidget* video = videoPage(0);
    ASSERT_NE(nullptr, video);
    auto* live = qobject_cast<VideoLivingPageWidget*>(video->stack()->widget(0));
    ASSERT_NE(nullptr, live);
    QStringList faults;
    // Nine cameras first (their cells' tool bars and states show), then the
    // other splits over them.
    for (int split : {9, 1, 4, 25}) {
        FreshPictures fresh(live);
        live->onViewTypeChange(QString(), split, 0, 0);
        if (split == 9) {
            EXPECT_EQ(6, openCameras(video, data_test::kGroupA, 6));
            EXPECT_EQ(3, openCameras(video, kGroupB, 3));
        }
        // The nine cameras are online: the picture is taken once each cell
        // of the page the split shows that holds one plays it.
        EXPECT_TRUE(gui_test::waitFor(
            [&] {
                const QList<VideoWidget*> cells = cameraCells(live);
                for (VideoWidget* cell : cells)
                    if (!fresh.shows(cell)) return false;
                return !cells.isEmpty();
            },
            kDeadlineMs))
            << split << " cells: not every camera shows its picture: " << cellStates(cameraCells(live)).toStdString();
        EXPECT_TRUE(pointerOffCells(live, wnd_->mapToGlobal(QPoint(2, 2))))
            << split << " cells: a cell still shows its tools with the pointer off the grid";
        settle();
        saveGallery(wnd_.get(), QStringLiteral("live_%1").arg(split));
        faults << lookFaults(wnd_.get(), QStringLiteral("live view, %1 cells").arg(split));
    }
    EXPECT_TRUE(faults.isEmpty()) << report(faults).toStdString();
}

// The buttons under the live grid and on a playing cell's tool bar, in every
// state a user puts them in: under the pointer, pressed, checked (the record
// button while a recording runs, the sound and talk buttons when muted or
// on), checked under the pointer, disabled. Each state must show its picture,
// not just a coloured box.
TEST_F(LooksTest, LiveToolbarsInEveryState) {
    VideoPageWidget* video = videoPage(0);
    ASSERT_NE(nullptr, video);
    auto* live = qobject_cast<VideoLivingPageWidget*>(video->stack()->widget(0));
    ASSERT_NE(nullptr, live);
    live->onViewTypeChange(QString(), 4, 0, 0);
    auto playingCell = [&]() -> VideoWidget* {
        for (VideoWidget* cell : live->findChildren<VideoWidget*>())
            if (cell->isVisible() && cell->hasDevice() && cell->isReadyOnce() && !cell->isPlayback()) return cell;
        return nullptr;
    };
    // Camera 1 of Branch A is online.
    if (!playingCell()) {
        ASSERT_EQ(1, openCameras(video, data_test::kGroupA, 1));
    }
    ASSERT_TRUE(gui_test::waitFor([&] { return playingCell() != nullptr; }, kDeadlineMs));
    VideoWidget* cell = playingCell();
    // The pointer over the cell brings its tool bar up.
    ASSERT_TRUE(pointerTo(cell, cell->mapToGlobal(cell->rect().center())));
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(cell, &enter);
    FloatToolWidget* overlay = cell->overlay();
    ASSERT_TRUE(gui_test::waitFor([&] { return overlay->btnVideoRecord->isVisible(); }, kDeadlineMs));
    ASSERT_TRUE(overlay->btnVideoRecord->isCheckable());
    settle();
    QStringList blank = blankButtonStates(overlay, QStringLiteral("live cell tool bar"));

    // The main window need not lie wholly on the screen: the page tool bar's
    // bottom-right corner, where the split and full-screen buttons sit, is
    // brought onto it for the pointer.
    QWidget* pageTools = live->findChild<QWidget*>(QStringLiteral("toolWidget"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(nullptr, pageTools);
    const QPoint home = wnd_->pos();
    const QRect screen = wnd_->screen()->geometry();
    auto corner = [&] { return pageTools->mapToGlobal(QPoint(pageTools->width(), pageTools->height())); };
    const QPoint shift(qMin(0, screen.right() + 1 - corner().x()), qMin(0, screen.bottom() + 1 - corner().y()));
    if (!shift.isNull()) wnd_->move(home + shift);
    // Where a window manager has carried the move out.
    ASSERT_TRUE(waitInPlace(wnd_.get())) << "the main window is not on the screen where it was moved";
    ASSERT_TRUE(corner().x() <= screen.right() + 1 && corner().y() <= screen.bottom() + 1);
    blank << blankButtonStates(pageTools, QStringLiteral("live page tool bar"));
    wnd_->move(home);
    EXPECT_TRUE(waitInPlace(wnd_.get())) << "the main window did not get back";
    EXPECT_TRUE(blank.isEmpty()) << report(blank).toStdString();
}

TEST_F(LooksTest, SplitPicker) {
    VideoPageWidget* video = videoPage(0);
    ASSERT_NE(nullptr, video);
    auto* live = qobject_cast<VideoLivingPageWidget*>(video->stack()->widget(0));
    ASSERT_NE(nullptr, live);
    auto* open = live->findChild<QPushButton*>(QStringLiteral("btnView9"));
    ASSERT_NE(nullptr, open);
    open->click();
    ViewTypeSelectWidget* picker = live->picker();
    ASSERT_TRUE(gui_test::waitFor([&] { return picker->isVisible(); }, 5000));
    settle();
    saveGallery(picker, QStringLiteral("split_picker"));
    const QStringList faults =
        lookFaults(picker, QStringLiteral("split picker")) + popupFaults(picker, QStringLiteral("split picker"));
    picker->hide();
    EXPECT_TRUE(faults.isEmpty()) << report(faults).toStdString();
}

TEST_F(LooksTest, PlaybackPage) {
    VideoPageWidget* video = videoPage(1);
    ASSERT_NE(nullptr, video);
    ASSERT_EQ(1, video->stack()->currentIndex());
    auto* playback = qobject_cast<VideoRelayPageWidget*>(video->stack()->widget(1));
    ASSERT_NE(nullptr, playback);
    // Camera 1 from the cloud (the page's default source), on the day the
    // page opens; in the first hour after midnight that day has hardly any
    // recordings yet, and the day before is picked, as a user does.
    ASSERT_EQ(1, openCameras(video, data_test::kGroupA, 1));
    VideoWidget* cell = nullptr;
    ASSERT_TRUE(gui_test::waitFor(
        [&] {
            for (VideoWidget* c : cameraCells(playback->panel()))
                if (c->deviceId() == kCloudCamera) cell = c;
            return cell != nullptr;
        },
        kDeadlineMs))
        << "Camera 1 did not open";
    VideoCh* row = playback->timeline()->ruler(cell->videoIndex());
    ASSERT_NE(nullptr, row);
    const QDate day = QDateTime::fromSecsSinceEpoch(recordingsEnd_ - 3600).date();
    const int dayStart = int(QDateTime(day, QTime(0, 0)).toSecsSinceEpoch());
    if (day != QDate::currentDate()) {
        ASSERT_TRUE(gui_test::waitFor([&] { return row->isEnabled(); }, kDeadlineMs));
        playback->timeline()->setChannelDate(cell->videoIndex(), dayStart);
    }
    EXPECT_TRUE(gui_test::waitFor(
        [&] {
            return !row->segments().isEmpty() && row->segments().first().start >= dayStart &&
                   row->segments().first().start < dayStart + 86400;
        },
        kDeadlineMs))
        << "no cloud recordings on " << day.toString(Qt::ISODate).toStdString();
    const int64_t uploads = cell->videoSurface()->uploads();
    EXPECT_TRUE(gui_test::waitFor([&] { return showsPicture(cell, uploads + 5); }, kDeadlineMs))
        << "Camera 1 plays no recording: " << cell->overlay()->mainInfo().toStdString();
    EXPECT_TRUE(pointerOffCells(playback->panel(), wnd_->mapToGlobal(QPoint(2, 2))))
        << "Camera 1 still shows its tools with the pointer off the grid";
    settle();
    saveGallery(wnd_.get(), QStringLiteral("playback"));
    QStringList faults = lookFaults(wnd_.get(), QStringLiteral("playback page"));

    // The page's menus and the row's calendar, as a user clicks them.
    for (const char* name : {"btnPlaySpeed", "btnTimeScale", "btnCloudVideo"})
        faults << openPopup(QStringLiteral("popup_playback_%1").arg(QString::fromLatin1(name).mid(3).toLower()), isMenu,
                            clickOn(playback->button(name)));
    QCustomDateTimeEdit* date = playback->timeline()->dateEdit(cell->videoIndex());
    ASSERT_NE(nullptr, date);
    faults << openPopup(
        QStringLiteral("popup_playback_calendar"),
        [](QWidget* w) { return (w->windowFlags() & Qt::Popup) == Qt::Popup && w->findChild<QCalendarWidget*>(); },
        clickAt(date, QPoint(date->width() - 5, date->height() - 5)));
    EXPECT_TRUE(faults.isEmpty()) << report(faults).toStdString();
}

TEST_F(LooksTest, EventPageCalendarAndClipPlayer) {
    VideoPageWidget* video = videoPage(2);
    ASSERT_NE(nullptr, video);
    auto* events = qobject_cast<VideoEventPageWidget*>(video->stack()->widget(2));
    ASSERT_NE(nullptr, events);
    events->setMinimumLoadingMs(0);
    auto answered = [&] { return events->contentState() != VideoEventPageWidget::kStateLoading; };
    ASSERT_FALSE(loadGroup(video, data_test::kGroupA).isEmpty());
    emit VideoDataManager::instance()->showEventList(QString::fromLatin1(kBusyDevice), -1);
    ASSERT_TRUE(gui_test::waitFor(answered, kDeadlineMs));
    events->onTimeRangeChanged(QDateTime::fromSecsSinceEpoch(busyDayTs_, Qt::LocalTime),
                               QDateTime::fromSecsSinceEpoch(busyDayTs_ + 48 * 60, Qt::LocalTime));
    events->filterButton()->click();
    ASSERT_TRUE(gui_test::waitFor(answered, kDeadlineMs));
    ASSERT_EQ(VideoEventPageWidget::kStateList, events->contentState());
    settle(2000);
    saveGallery(wnd_.get(), QStringLiteral("events"));
    QStringList faults = lookFaults(wnd_.get(), QStringLiteral("event page"));

    events->calendarButton()->click();
    EventCalendarWidget* calendar = events->calendar();
    ASSERT_NE(nullptr, calendar);
    ASSERT_TRUE(gui_test::waitFor([&] { return calendar->isVisible(); }, 5000));
    settle();
    saveGallery(calendar, QStringLiteral("event_calendar"));
    faults << lookFaults(calendar, QStringLiteral("event calendar")) << popupFaults(calendar, QStringLiteral("event calendar"));
    calendar->hide();
    faults << openPopup(QStringLiteral("popup_event_type"), listOf(events->typeCombo()), clickOn(events->typeCombo()));
    faults << openPopup(QStringLiteral("popup_event_sort"), listOf(events->sortCombo()), clickOn(events->sortCombo()));

    QListWidget* list = events->listWidget();
    ASSERT_GT(list->count(), 0);
    emit list->itemDoubleClicked(list->item(0));
    VideoPlayWidget* player = events->player();
    ASSERT_NE(nullptr, player);
    ASSERT_TRUE(gui_test::waitFor([&] { return player->isVisible() && (player->hasPlayer() || player->hasError()); },
                                  kDeadlineMs));
    // Its picture is taken from the screen: the player and its overlay are
    // where the window manager has put them.
    EXPECT_TRUE(waitInPlace(player)) << "the clip player is not on the screen where it was put";
    EXPECT_TRUE(waitInPlace(player->overlay())) << "the clip player's overlay is not on the screen over it";
    settle(2000);
    saveGallery(player, QStringLiteral("clip_player"), true);
    faults << lookFaults(player, QStringLiteral("clip player"));
    player->hide();
    EXPECT_TRUE(faults.isEmpty()) << report(faults).toStdString();
}

TEST_F(LooksTest, MessageCentre) {
    wnd_->onOpenPage(TabPageInfo::messagePage());
    auto* messages = qobject_cast<MessagePageWidget*>(wnd_->page("message"));
    ASSERT_NE(nullptr, messages);
    ASSERT_TRUE(gui_test::waitFor([&] { return messages->state() != MessagePageWidget::Loading; }, kDeadlineMs));
    EXPECT_EQ(MessagePageWidget::Ready, messages->state());
    settle(1000);
    saveGallery(wnd_.get(), QStringLiteral("message_centre"));
    const QStringList faults = lookFaults(wnd_.get(), QStringLiteral("message centre"));
    EXPECT_TRUE(faults.isEmpty()) << report(faults).toStdString();
}

TEST_F(LooksTest, SettingsDialog) {
    SettingDialog dialog(wnd_.get());
    dialog.show();
    ASSERT_TRUE(gui_test::waitFor([&] { return dialog.isVisible(); }, 5000));
    settle();
    saveGallery(&dialog, QStringLiteral("settings"));
    const QStringList faults =
        lookFaults(&dialog, QStringLiteral("settings dialog")) + popupFaults(&dialog, QStringLiteral("settings dialog"));
    EXPECT_TRUE(faults.isEmpty()) << report(faults).toStdString();
}

TEST_F(LooksTest, UpdatePromptAndProgress) {
    // An update service that offers a newer version (whatever its start
    // chose); a check the user asks for prompts for it.
    orv_test::PlatformSim updates;
    ASSERT_TRUE(updates.start({"--modules", "update_service"})) << updates.last_error();
    const orv_test::SimReply offer = updates.request(
        "POST", "/__sim/update/release", R"({"offered": true, "force": false})", {{"Content-Type", "application/json"}});
    ASSERT_EQ(offer.status, 200) << offer.body;
    update_set_host(updates.base_url().c_str());
    struct HostBack {
        ~HostBack() { update_set_host(data_test::sim().base_url().c_str()); }
    } hostBack;
    bool prompted = false;
    QStringList blank;
    gui_test::whenWindow(
        [](QWidget* w) {
            if (!w->inherits("MessageBox")) return false;
            for (QLabel* l : w->findChildren<QLabel*>())
                if (l->text().contains(QStringLiteral("是否立即升级？"))) return true;
            return false;
        },
        [&](QWidget* box) {
            settle();
            saveGallery(box, QStringLiteral("update_prompt"));
            blank << lookFaults(box, QStringLiteral("update prompt")) << popupFaults(box, QStringLiteral("update prompt"));
            prompted = true;
            gui_test::clickButton(box, QStringLiteral("取消"));
        });
    UpdateHelper::instance()->checkUpdate(true);
    ASSERT_TRUE(gui_test::waitFor([&] { return prompted; }, kDeadlineMs)) << "no update prompt";

    UpdateDialog progress(wnd_.get());
    progress.show();
    ASSERT_TRUE(gui_test::waitFor([&] { return progress.isVisible(); }, 5000));
    settle();
    saveGallery(&progress, QStringLiteral("update_progress"));
    blank << lookFaults(&progress, QStringLiteral("update progress"));
    EXPECT_TRUE(blank.isEmpty()) << report(blank).toStdString();
}

TEST_F(LooksTest, DeviceInfoDialog) {
    VideoPageWidget* video = videoPage(0);
    ASSERT_NE(nullptr, video);
    ASSERT_FALSE(loadGroup(video, data_test::kGroupA).isEmpty());
    data_config_t* data = data_config_t::instance();
    ASSERT_TRUE(gui_test::waitFor([&] { return data->get_device("dev-000001") != nullptr; }, kDeadlineMs));
    DeviceInfoWidget dialog(wnd_.get(), data->get_device("dev-000001"));
    dialog.show();
    ASSERT_TRUE(gui_test::waitFor([&] { return dialog.isVisible(); }, 5000));
    settle(1500);
    saveGallery(&dialog, QStringLiteral("device_info"));
    const QStringList faults = lookFaults(&dialog, QStringLiteral("device-info dialog")) +
                               popupFaults(&dialog, QStringLiteral("device-info dialog"));
    EXPECT_TRUE(faults.isEmpty()) << report(faults).toStdString();
}

// The top bar's pop-ups, opened by a user's clicks: the enterprise list, the
// account menu, and the developer's clip-download dialog that the settings
// button opens while the developer folder exists.
TEST_F(LooksTest, TopBarPopups) {
    auto* combo = wnd_->findChild<QComboBox*>(QStringLiteral("entsCmb"));
    ASSERT_NE(nullptr, combo);
    ASSERT_TRUE(gui_test::waitFor([&] { return combo->isVisible() && combo->count() > 1; }, kDeadlineMs));
    QStringList faults = openPopup(QStringLiteral("popup_enterprise_list"), listOf(combo), clickOn(combo));
    auto* account = wnd_->findChild<QWidget*>(QStringLiteral("acountBtn"));
    ASSERT_NE(nullptr, account);
    faults << openPopup(QStringLiteral("popup_account_menu"), isMenu, clickOn(account));

    QTemporaryDir developer;
    ASSERT_TRUE(developer.isValid());
    qputenv("ORV_DEBUG_DIR", developer.path().toLocal8Bit());
    struct Unset {
        ~Unset() { qunsetenv("ORV_DEBUG_DIR"); }
    } unset;
    auto* settings = wnd_->findChild<QWidget*>(QStringLiteral("settingBtn"));
    ASSERT_NE(nullptr, settings);
    faults << openPopup(QStringLiteral("popup_clip_download"), ofClass("VideoDownloadWidget"), clickOn(settings));
    EXPECT_TRUE(faults.isEmpty()) << report(faults).toStdString();
}

// The video tab's pop-ups: the device tree's menus (on a camera, on a
// department, on the title button) and the loop-play dialog of the live page.
TEST_F(LooksTest, VideoTabPopups) {
    VideoPageWidget* video = videoPage(0);
    ASSERT_NE(nullptr, video);
    ASSERT_FALSE(loadGroup(video, data_test::kGroupA).isEmpty());
    DeviceTreeWidget* tree = video->deviceTree();
    QTreeWidget* view = tree->treeWidget();
    QStringList faults;
    const struct {
        const char* name;
        QTreeWidgetItem* item;
    } rows[] = {{"popup_tree_camera", tree->findDeviceItem(QStringLiteral("dev-000001"))},
                {"popup_tree_department", tree->groupItem(data_test::kGroupA)}};
    for (const auto& row : rows) {
        ASSERT_NE(nullptr, row.item) << row.name;
        // The tree lays its rows out a slice at a time: the row is clicked
        // once it lies in the view, and the view is shown: while the tree
        // loads (and until the next tick of its request timer after that)
        // a spinner stands in its place, and a click there reaches no row.
        view->scrollToItem(row.item);
        EXPECT_TRUE(gui_test::waitFor(
            [&] {
                if (!view->isVisible() || tree->isLoadingShown() || tree->deviceRequestsInFlight() > 0 ||
                    tree->groupRequestsInFlight() > 0)
                    return false;
                const QRect r = view->visualItemRect(row.item);
                return !r.isEmpty() && view->viewport()->rect().contains(r.center()) &&
                       view->itemAt(r.center()) == row.item;
            },
            kDeadlineMs))
            << row.name << ": the row is not shown";
        settle();
        faults << openPopup(QString::fromLatin1(row.name), isMenu,
                            clickAt(view->viewport(), view->visualItemRect(row.item).center(), 3));
    }
    faults << openPopup(QStringLiteral("popup_tree_title"), isMenu, clickOn(tree->titleButton(), 3));

    auto* live = qobject_cast<VideoLivingPageWidget*>(video->stack()->widget(0));
    ASSERT_NE(nullptr, live);
    faults << openPopup(QStringLiteral("popup_loop_play"), ofClass("LoopPlaySetting"),
                        clickOn(live->button("btnLoopPlay")));
    EXPECT_TRUE(faults.isEmpty()) << report(faults).toStdString();
}

// The bottom row of a dialog's buttons as drawn: between each button and the
// next, and between the last one and the dialog's right and bottom edges, a
// gap of the dialog's own background at least `gap` pixels (logical) wide.
QStringList buttonRowFaults(QWidget* dialog, const QStringList& names, int gap, const QString& name) {
    QStringList out;
    QList<QWidget*> buttons;
    for (const QString& n : names) {
        auto* b = dialog->findChild<QWidget*>(n);
        if (!b || !b->isVisible()) return {QStringLiteral("%1: no %2 shown").arg(name, n)};
        buttons << b;
    }
    const QImage drawn = dialog->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const qreal ratio = dialog->devicePixelRatioF();
    const auto box = [&](QWidget* w) {
        const QRect r(w->mapTo(dialog, QPoint(0, 0)), w->size());
        return QRect(qRound(r.x() * ratio), qRound(r.y() * ratio), qRound(r.width() * ratio), qRound(r.height() * ratio));
    };
    // The background: the dialog's colour just above the row's first button.
    const QRect first = box(buttons.first());
    const QRgb background = drawn.pixel(first.left(), qMax(0, first.top() - 2));
    // Pixels in `span` (device) of the background colour on the button's middle line.
    const auto clear = [&](int from, int to, int y) {
        int n = 0;
        for (int x = from; x < to; ++x)
            if (drawn.rect().contains(x, y) && drawn.pixel(x, y) == background) ++n;
        return n;
    };
    const int need = qRound(gap * ratio);
    for (int i = 0; i < buttons.size(); ++i) {
        const QRect b = box(buttons[i]);
        const int y = b.center().y();
        // Right of it: up to the next button, or to the dialog's right edge
        // (its last column is the dialog's border).
        const int to = i + 1 < buttons.size() ? box(buttons[i + 1]).left() : drawn.width() - qRound(ratio);
        const int free = clear(b.right() + 1, to, y);
        if (to - b.right() - 1 < need || free < need)
            out << QStringLiteral("%1: %2 has %3 px of background to its right (wants %4)")
                       .arg(name, names[i])
                       .arg(free)
                       .arg(need);
        // Below it: to the dialog's bottom edge.
        int below = 0;
        for (int yy = b.bottom() + 1; yy < drawn.height() - qRound(ratio); ++yy)
            if (drawn.pixel(b.center().x(), yy) == background) ++below;
        if (below < need)
            out << QStringLiteral("%1: %2 has %3 px of background below it (wants %4)")
                       .arg(name, names[i])
                       .arg(below)
                       .arg(need);
    }
    return out;
}

// The live page's pop-ups, opened by a user's clicks: a playing cell's
// context menu (right-click on the cell) and the split picker's 新增窗口分割
// dialog (the picker's "+").
TEST_F(LooksTest, LivePagePopups) {
    VideoPageWidget* video = videoPage(0);
    ASSERT_NE(nullptr, video);
    auto* live = qobject_cast<VideoLivingPageWidget*>(video->stack()->widget(0));
    ASSERT_NE(nullptr, live);
    live->onViewTypeChange(QString(), 4, 0, 0);
    ASSERT_EQ(1, openCameras(video, data_test::kGroupA, 1));
    VideoWidget* cell = nullptr;
    ASSERT_TRUE(gui_test::waitFor(
        [&] {
            const QList<VideoWidget*> cells = cameraCells(live);
            cell = cells.isEmpty() ? nullptr : cells.first();
            return cell && showsPicture(cell);
        },
        kDeadlineMs))
        << "the camera shows no picture: " << cellStates(cameraCells(live)).toStdString();
    QStringList faults = openPopup(QStringLiteral("popup_live_cell_menu"), isMenu, clickOn(cell, 3));

    ViewTypeSelectWidget* picker = live->picker();
    // The split button sits at the window's bottom right, which need not lie
    // on the screen; the picker is placed on it.
    live->button("btnView9")->click();
    ASSERT_TRUE(gui_test::waitFor([&] { return picker->isVisible(); }, kDeadlineMs)) << "the split picker did not open";
    EXPECT_TRUE(waitInPlace(picker)) << "the split picker is not on the screen where it was put";
    // With the focus, as a window manager gives it to a window it shows
    // (the picker hides when it loses the focus).
    picker->activateWindow();
    ASSERT_TRUE(gui_test::waitFor([&] { return picker->isActiveWindow(); }, kDeadlineMs)) << "the picker has no focus";
    faults << openPopup(QStringLiteral("popup_split_create"), ofClass("CreateViewTypeWidget"),
                        clickOn(picker->button("btnCreate")), [](QWidget* dialog) {
                            return buttonRowFaults(dialog, {QStringLiteral("btnCommonCancel"), QStringLiteral("btnCommonOk")},
                                                   10, QStringLiteral("split dialog"));
                        });
    // 取消 brings the picker back; it closes as its own × closes it.
    EXPECT_TRUE(gui_test::waitFor([&] { return picker->isVisible(); }, kDeadlineMs)) << "the picker closed with its dialog";
    picker->hide();
    EXPECT_TRUE(faults.isEmpty()) << report(faults).toStdString();
}

// After the pop-ups of the normal windows: once the demo display has been
// up, the first right-click on the device tree in the same process opens no
// menu.
TEST_F(LooksTest, DemoPages) {
    // The demo settings of a previous run: two departments chosen.
    const std::string folder = user_config_t::instance()->user_folder;
    ASSERT_FALSE(folder.empty());
    make_dirs((folder + "/").c_str());
    data_test::write_text(DemoDeviceManager::configPath(),
                          R"({"win_title": "Hall", "group1_id": 9007199254741002, "group2_id": 9007199254741003,
                              "group1_page_size": 3, "group2_page_size": 3, "only_show_online": false})");
    QWidget window;
    window.setObjectName(QStringLiteral("demoWindow"));
    window.resize(1280, 800);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new DemoSetting(&window, nullptr);
    layout->addWidget(page);
    window.show();
    ASSERT_TRUE(gui_test::waitFor([&] { return page->isVisible(); }, 5000));
    settle(1500);
    saveGallery(&window, QStringLiteral("demo_setting"));
    QStringList faults = lookFaults(&window, QStringLiteral("demo settings"));

    faults << demoSettingFaults(page);
    faults << demoSettingEdgeFaults(page, QStringLiteral("before the display"));

    bool ran = false;
    page->setDisplayRunner([&](DemoLivingDialog* display) {
        ran = true;
        display->resize(1280, 800);
        display->show();
        // However the look ends, the display closes as a visitor closes it.
        struct CloseDisplay {
            DemoLivingDialog* display;
            ~CloseDisplay() {
                auto* bar = display->findChild<QWidget*>(QStringLiteral("titleBar"), Qt::FindDirectChildrenOnly);
                if (auto* close = bar ? bar->findChild<QPushButton*>(QStringLiteral("btnClose")) : nullptr)
                    close->click();
            }
        } closeDisplay{display};
        if (!gui_test::waitFor([&] { return display->isVisible(); }, 5000)) return;
        // The first playing camera of the left panel, with the pointer over
        // it (near its corner: at 2x the screen may be smaller than the
        // display), as a visitor points at it.
        auto* left = display->findChild<DemoVideoLivingWidget*>(QStringLiteral("widgetLiving1"));
        VideoWidget* cell = nullptr;
        if (left)
            gui_test::waitFor(
                [&] {
                    for (VideoWidget* c : left->panel()->cells())
                        if (c->isVisible() && c->hasDevice() && c->overlay()->isVisible()) cell = c;
                    return cell != nullptr;
                },
                kDeadlineMs);
        if (!cell) {
            ADD_FAILURE() << "no camera opened in the demo display's left panel";
            return;
        }
        EXPECT_TRUE(gui_test::waitFor(
            [&] {
                const QList<VideoWidget*> cells = cameraCells(display);
                for (VideoWidget* c : cells)
                    if (!showsPicture(c)) return false;
                return !cells.isEmpty();
            },
            kDeadlineMs))
            << "the demo display's cameras show no pictures";
        EXPECT_TRUE(pointerTo(cell, cell->mapToGlobal(QPoint(24, 24))))
            << "the display is not on the screen where it was put";
        EXPECT_TRUE(gui_test::waitFor([&] { return cell->underMouse(); }, 15000)) << "the pointer did not reach the cell";
        settle();
        faults << lookFaults(display, QStringLiteral("demo display"));
        faults << demoDisplayFaults(display, cell);
        // The picture shows the display as a visitor watches it: the
        // pointer on the title, no cell's tools and PTZ pad over a camera.
        auto* bar = display->findChild<QWidget*>(QStringLiteral("titleBar"), Qt::FindDirectChildrenOnly);
        QLabel* title = bar ? bar->findChild<QLabel*>(QStringLiteral("labelTitle")) : nullptr;
        ASSERT_NE(nullptr, title);
        EXPECT_TRUE(pointerOffCells(display, title->mapToGlobal(title->rect().center())))
            << "a cell still shows its tools with the pointer on the title";
        settle();
        saveGallery(display, QStringLiteral("demo_display"));
        QCursor::setPos(0, 0);
    });
    auto* ok = page->findChild<QPushButton*>(QStringLiteral("btnCommonOk"));
    ASSERT_NE(nullptr, ok);
    ok->click();
    // The display has closed and gone (the click returns after it).
    EXPECT_EQ(QStringLiteral("确定"), ok->text());
    faults << demoSettingEdgeFaults(page, QStringLiteral("after the display"));
    window.close();
    EXPECT_TRUE(ran) << "the demo display did not open";
    EXPECT_TRUE(faults.isEmpty()) << report(faults).toStdString();
}

// The tray icon's menu: a real right-click on the icon where a system tray
// shows it; without a tray, what Qt does on that click (the menu put at the
// pointer, then the icon told of its context click), near the screen's
// bottom-right corner where a tray sits.
TEST_F(LooksTest, TrayMenu) {
    QSystemTrayIcon* icon = wnd_->trayIconHelper()->trayIcon;
    QWidget* shownIcon = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QSystemTrayIconSys") && w->isVisible()) shownIcon = w;
    std::function<bool()> open = [icon] {
        const QRect screen = wnd_->screen()->geometry();
        const QPoint at(screen.right() - 8, screen.bottom() - 8);
        QCursor::setPos(at);
        if (QMenu* menu = icon->contextMenu()) menu->popup(at);
        emit icon->activated(QSystemTrayIcon::Context);
        return true;
    };
    if (shownIcon) open = clickOn(shownIcon, 3);
    const QStringList faults = openPopup(QStringLiteral("popup_tray_menu"), isMenu, open);
    EXPECT_TRUE(faults.isEmpty()) << report(faults).toStdString();
}

// The blur check's ground, for every picture the program has: its twin
// has detail that the plain picture blown up twofold lacks.
TEST(PictureAudit, TellsEveryTwinFromItsPlainPictureBlownUp) {
    QDirIterator it(QStringLiteral(":/images"), {QStringLiteral("*@2x.png")}, QDir::Files, QDirIterator::Subdirectories);
    int checked = 0;
    QStringList missed;
    while (it.hasNext()) {
        const QString twin = it.next();
        const QString plain = twin.left(twin.size() - 7) + QStringLiteral(".png");
        const QImage one(plain), two(twin);
        ASSERT_FALSE(one.isNull()) << plain.toStdString();
        ASSERT_EQ(one.size() * 2, two.size()) << twin.toStdString();
        const QImage blown = one.scaled(one.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // A twin with nothing finer than its plain picture (a flat fill with
        // straight lines on whole pixels) loses nothing blown up.
        const bool finer = two.convertToFormat(QImage::Format_ARGB32) != blown.convertToFormat(QImage::Format_ARGB32);
        if (finer && looks_test::blownUp(two, two.rect()))
            missed << twin + QStringLiteral(": taken for a blown-up picture");
        if (!looks_test::blownUp(blown, blown.rect())) missed << plain + QStringLiteral(" blown up: not found");
        ++checked;
    }
    EXPECT_GT(checked, 80);
    EXPECT_TRUE(missed.isEmpty()) << report(missed).toStdString();
}

}  // namespace
