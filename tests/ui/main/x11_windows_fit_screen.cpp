// Every top-level window of the program lies inside the screen's available
// area, as the X server has it, with the program's own high-DPI setting
// (scale factors passed through unrounded: on the test's 100-dpi X server
// 1.04 at 1x and 2.08 at 2x): first on the bare X server, then under
// openbox, which places and constrains the windows as a desktop does. Also
// on screens smaller than some windows' forms (1366x768 at 1.25, 1280x800
// at 2), where such a window is cut to the area; its × is then drawn where
// the X server shows the screen. There the main window's content scrolls:
// its title row, its account menu and the video page's tool bar are laid
// out whole, and each of their controls is brought into view with the
// window's scroll bars.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "button_audit.h"
#include "gui_test_env.h"
#include "popup_audit.h"
#include "support/test_time.h"
#include "x11_window_manager.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/ui/acount/login_dialog.h"
#include "orv/ui/common/message_box.h"
#include "orv/ui/common/popup_placement.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/main/main_wnd.h"
#include "orv/ui/setting/setting_dialog.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/topbar/acount_widget.h"
#include "orv/ui/update/update_dialog.h"
#include "orv/ui/video/control/device_info_widget.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/demo/demo_living_dialog.h"
#include "orv/ui/video/event/event_calendar_widget.h"
#include "orv/ui/video/event/video_download_widget.h"
#include "orv/ui/video/event/video_play_widget.h"
#include "orv/ui/video/video_tip_dialogs.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "orv/ui/video/video_living_page_widget.h"
#include "orv/ui/video/video_page_widget.h"
#include "orv/ui/video/view_type_select_widget.h"

namespace {

constexpr int kDeadlineMs = 30000;

bool signInDemo(QWidget*, int, acount_info* out) { return data_test::fill_demo_login(out); }

// The X server's view: a window's rectangle with the frame a window manager
// put around it, and the part of the screen that windows may take (the
// manager's work area, else the whole screen), in device pixels.
class XScreen {
public:
    XScreen() : c_(xcb_connect(nullptr, nullptr)) {}
    ~XScreen() { xcb_disconnect(c_); }
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    QRect framed(WId window) {
        const QRect client = x_.geometry(window);
        QRect r = client;
        const std::vector<uint32_t> extents = cardinals(static_cast<xcb_window_t>(window), "_NET_FRAME_EXTENTS");
        if (extents.size() == 4) r.adjust(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
        return r;
    }
    // Where the X server shows `widget` (device pixels).
    QRect shown(QWidget* widget) {
        QWidget* top = widget->window();
        const qreal ratio = top->devicePixelRatioF();
        const QPoint at = widget->mapTo(top, QPoint(0, 0));
        return QRect(x_.origin(top->winId()) + QPoint(qRound(at.x() * ratio), qRound(at.y() * ratio)),
                     QSize(qRound(widget->width() * ratio), qRound(widget->height() * ratio)));
    }
    QRect workArea() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const QRect whole(0, 0, screen->width_in_pixels, screen->height_in_pixels);
        const std::vector<uint32_t> area = cardinals(screen->root, "_NET_WORKAREA");
        if (area.size() < 4) return whole;
        return whole.intersected(QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3])));
    }

private:
    std::vector<uint32_t> cardinals(xcb_window_t window, const char* name) {
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 1, static_cast<uint16_t>(strlen(name)), name), nullptr);
        std::vector<uint32_t> out;
        if (!atom || atom->atom == XCB_ATOM_NONE) {
            free(atom);
            return out;
        }
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 16), nullptr);
        if (reply && reply->format == 32) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            out.assign(v, v + xcb_get_property_value_length(reply) / 4);
        }
        free(reply);
        free(atom);
        return out;
    }

    xcb_connection_t* c_;
    wm_test::XInput x_;
};

QString text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Qt's rectangle of the top-level `w` with its frame. Qt reads the frame's
// size from the window manager's frame window, once per framing; read while
// the manager swaps the frame of a window shown again (the old frame is gone:
// Qt logs a BadWindow), it stays wrong and the rectangle reads empty for good.
// The window's own rectangle stands in then: the frame as the X server shows
// it is checked on its own.
QRect qtFrame(QWidget* w) {
    const QRect frame = w->frameGeometry();
    return frame.isEmpty() ? w->geometry() : frame;
}

// Why `w` does not lie inside its screen's available area, in Qt's pixels
// or on the X server; empty when it does.
QString outside(QWidget* w, XScreen& x) {
    QScreen* screen = w->screen();
    if (!screen) return QStringLiteral("on no screen");
    const QRect area = screen->availableGeometry();
    if (!area.contains(qtFrame(w)))
        return QStringLiteral("%1 on an area of %2 (ratio %3)")
            .arg(text(qtFrame(w)), text(area))
            .arg(screen->devicePixelRatio());
    const QRect shown = x.framed(w->winId());
    const QRect work = x.workArea();
    if (shown.isEmpty() || !work.contains(shown))
        return QStringLiteral("%1 on the X server's %2 (ratio %3)").arg(text(shown), text(work)).arg(screen->devicePixelRatio());
    return QString();
}

// Why the window's × does not show on the screen: it lies outside the X
// server's work area, or the screen shows one colour where it is (nothing
// of it drawn); empty when it shows.
QString crossHidden(QAbstractButton* cross, XScreen& x) {
    if (!cross->isVisible()) return QStringLiteral("the × is hidden");
    const QRect at = x.shown(cross);
    if (!x.workArea().contains(at)) return QStringLiteral("the × at %1 lies off the screen").arg(text(at));
    // The screen as the X server has it, in its own pixels.
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (!screen.rect().contains(at)) return QStringLiteral("the × at %1 is not on the grab of the screen").arg(text(at));
    QSet<QRgb> colours;
    for (int yy = at.top(); yy <= at.bottom(); ++yy)
        for (int xx = at.left(); xx <= at.right(); ++xx) colours.insert(screen.pixel(xx, yy));
    if (colours.size() < 2) return QStringLiteral("the × at %1 shows one colour").arg(text(at));
    return QString();
}

// Why `control` is not shown whole where it is now: hidden, cut by a widget
// around it (a scroll area's viewport, the window's edge), under another
// widget, or off the screen; empty when a user sees all of it.
QString notShown(QWidget* control, XScreen& x) {
    if (!control->isVisible()) return QStringLiteral("hidden");
    QWidget* top = control->window();
    QRect r = control->rect();
    for (QWidget* w = control; w != top; w = w->parentWidget()) {
        r.translate(w->pos());
        if (!w->parentWidget()->rect().contains(r))
            return QStringLiteral("cut by %1 at %2").arg(looks_test::objectPath(w->parentWidget(), top), text(r));
    }
    QWidget* at = top->childAt(control->mapTo(top, control->rect().center()));
    if (at != control && !control->isAncestorOf(at))
        return QStringLiteral("under %1").arg(at ? looks_test::objectPath(at, top) : QStringLiteral("nothing"));
    const QRect shown = x.shown(control);
    if (!x.workArea().contains(shown)) return QStringLiteral("at %1, off the screen").arg(text(shown));
    return QString();
}

// The scroll bars a user has to bring `control` into view: the shown ones
// of the scroll areas around it and of the window's outermost scroll areas
// (one may carry a part of the window beside it along).
QList<QScrollBar*> barsFor(QWidget* control) {
    QList<QScrollBar*> bars;
    for (QScrollBar* bar : control->window()->findChildren<QScrollBar*>()) {
        if (!bar->isVisible() || bar->maximum() <= bar->minimum()) continue;
        QList<QAbstractScrollArea*> areas;
        for (QWidget* w = bar->parentWidget(); w; w = w->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) areas << area;
        if (!areas.isEmpty() && (areas.size() == 1 || areas.first()->isAncestorOf(control))) bars << bar;
    }
    return bars;
}

// Moves the scroll bars a user has (barsFor) through their ranges until
// `control` is shown whole, and leaves them there; answers why it never is.
QString unreachable(QWidget* control, XScreen& x) {
    const QList<QScrollBar*> bars = barsFor(control);
    constexpr int kSteps = 16;
    std::function<bool(int)> tryFrom = [&](int i) {
        if (i == bars.size()) return notShown(control, x).isEmpty();
        QScrollBar* bar = bars[i];
        for (int step = 0; step <= kSteps; ++step) {
            bar->setValue(bar->minimum() + (bar->maximum() - bar->minimum()) * step / kSteps);
            if (tryFrom(i + 1)) return true;
        }
        return false;
    };
    if (tryFrom(0)) return QString();
    return QStringLiteral("%1 (with %2 scroll bars to move)").arg(notShown(control, x)).arg(bars.size());
}

// What `audit` finds once the window has settled: asked again until it finds
// nothing, for as long as the test's other events may take. A layout that
// stays wrong is found; one that a busy machine lays out late is not.
QStringList settled(const std::function<QStringList()>& audit) {
    QStringList found;
    gui_test::waitFor(
        [&] {
            found = audit();
            return found.isEmpty();
        },
        kDeadlineMs);
    return found;
}

// One window of the table: opens it, calls `check` with it while it is
// shown, and closes it again. `cross` names the window's × (a child, or a
// child of the child named `crossIn`), null for a window without one.
struct Window {
    const char* name;
    std::function<void(const std::function<void(QWidget*)>& check)> open;
    const char* cross = nullptr;
    const char* crossIn = nullptr;
};

// Why the window, or its ×, is not wholly on the screen once the window
// manager has carried out its placing; empty when it is.
QString offScreen(QWidget* w, const Window& window, XScreen& x) {
    if (!gui_test::waitFor([&] { return outside(w, x).isEmpty(); }, kDeadlineMs)) return outside(w, x);
    if (!window.cross) return QString();
    QWidget* in = window.crossIn ? w->findChild<QWidget*>(QLatin1String(window.crossIn)) : w;
    auto* cross = in ? in->findChild<QAbstractButton*>(QLatin1String(window.cross)) : nullptr;
    if (!cross) return QStringLiteral("no × named %1").arg(QLatin1String(window.cross));
    // Drawn once the window's first paint has reached the screen.
    if (!gui_test::waitFor([&] { return crossHidden(cross, x).isEmpty(); }, kDeadlineMs)) return crossHidden(cross, x);
    return QString();
}

// The names the title row shows: the enterprise's and the account's. Null
// keeps the data set's own ("boss" for the account).
struct Names {
    // Before the pictures' names ("" for the data set's names).
    const char* tag;
    const char* ent = nullptr;
    const char* account = nullptr;
};

// Gives the current enterprise and the signed-in account (its remark there,
// the name the top bar shows) these names in the simulator's data.
void setNames(const Names& names) {
    Json::Value data = data_test::parse(data_test::sim().data());
    Json::Value& orv = data["orv"];
    const std::string ent = std::to_string(data_test::kEntId);
    ASSERT_TRUE(orv["ents"].isMember(ent) && orv["members"][ent].isMember(data_test::kQid)) << "no demo enterprise";
    orv["ents"][ent]["name"] = names.ent;
    orv["members"][ent][data_test::kQid]["remark"] = names.account;
    Json::Value body;
    body["data"]["orv"] = orv;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    ASSERT_TRUE(data_test::sim().load_dataset(Json::writeString(writer, body)));
}

// Why the label does not show `whole` as plain text, whole or cut at its end
// with an ellipsis, inside its width; empty when it does.
QString nameFault(QLabel* label, const QString& whole) {
    const QString shown = label->text();
    if (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(shown))
        return QStringLiteral("\"%1\" is read as markup").arg(shown);
    const QString ellipsis(QChar(0x2026));
    if (shown != whole && !(shown.endsWith(ellipsis) && whole.startsWith(shown.chopped(1))))
        return QStringLiteral("shows \"%1\" for \"%2\"").arg(shown, whole);
    if (label->fontMetrics().horizontalAdvance(shown) > label->contentsRect().width())
        return QStringLiteral("\"%1\" is wider than its %2 pixels").arg(shown).arg(label->contentsRect().width());
    return QString();
}

class WindowsFitTheScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        // As the program starts: scale factors passed through.
        ASSERT_EQ(QByteArray("1"), qgetenv("QT_ENABLE_HIGHDPI_SCALING"));
        app_config_t::instance()->online.api_app_key = "sim-web-app";
        gui_test::useSimulator();
        ASSERT_FALSE(HasFatalFailure());
        app_config_t* cfg = app_config_t::instance();
        cfg->close_opt = 0;
        cfg->ignore_version = INT_MAX;
        acount::instance()->set_login_runner(signInDemo);
        ASSERT_TRUE(acount::instance()->ensure_login(nullptr));
    }

    void TearDown() override {
        qApp->setStyleSheet(QString());
        underWm_ = false;
    }

    // The program's style sheet on the application, as its start sets it,
    // until the test ends: it sizes the title row's parts, the menus' rows
    // and the tool bars' buttons.
    static void useProgramStyleSheet() {
        QFile css(QStringLiteral(":/files/stylesheet.css"));
        ASSERT_TRUE(css.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
    }

    // Shows a window and waits until the X server shows it and, under a
    // window manager, the manager has taken it in (and placed it).
    static bool show(QWidget* w) {
        QElapsedTimer clock;
        clock.start();
        showFault_.clear();
        if (underWm_) {
            wm_test::XInput x;
            // Mapped by the manager, and framed: while it puts its frame
            // around a window, Qt reads the window's place as empty.
            if (!wm_test::show_managed(x, w)) {
                showFault_ = QStringLiteral("not taken in by the window manager after %1 ms (visible %2, exposed %3)")
                                 .arg(clock.elapsed())
                                 .arg(w->isVisible())
                                 .arg(screen_test::exposed(w));
                return false;
            }
            if (!gui_test::waitFor([w] { return !qtFrame(w).isEmpty(); }, kDeadlineMs)) {
                const QRect onX = x.geometry(w->winId());
                showFault_ = QStringLiteral("its place reads empty after %1 ms (widget %2x%3, window %4x%5, X %6x%7, visible %8)")
                                 .arg(clock.elapsed())
                                 .arg(w->width())
                                 .arg(w->height())
                                 .arg(w->windowHandle() ? w->windowHandle()->width() : -1)
                                 .arg(w->windowHandle() ? w->windowHandle()->height() : -1)
                                 .arg(onX.width())
                                 .arg(onX.height())
                                 .arg(w->isVisible());
                return false;
            }
            return true;
        }
        w->show();
        if (gui_test::waitFor([w] { return screen_test::exposed(w); }, kDeadlineMs)) return true;
        showFault_ = QStringLiteral("not exposed after %1 ms (visible %2)").arg(clock.elapsed()).arg(w->isVisible());
        return false;
    }
    // Why the last show() failed.
    static QString showFault_;

    // Waits until a window that shows itself (a modal one) is exposed and,
    // under a window manager, taken in.
    static bool shown(QWidget* w) {
        wm_test::XInput x;
        return gui_test::waitFor(
            [&] {
                return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed() &&
                       (!underWm_ || (x.managed(w->winId()) && !qtFrame(w).isEmpty()));
            },
            kDeadlineMs);
    }

    // A modal window as the program runs it: `run` opens it and returns once
    // it closes; `check` is called from inside its loop while it is shown,
    // and the window is then closed.
    static void modal(const char* className, const std::function<void()>& run, const std::function<void(QWidget*)>& check) {
        gui_test::whenWindow([className](QWidget* w) { return w->inherits(className); },
                             [check](QWidget* w) {
                                 QPointer<QWidget> window(w);
                                 if (shown(w)) check(w);
                                 if (window) window->close();
                             },
                             kDeadlineMs);
        run();
    }

    // Each window as the program opens it; `main` is the signed-in main window.
    std::vector<Window> windows(MainWnd* main) {
        // The top bar's buttons: an anchor for the pop-ups opened below a button.
        QWidget* anchor = main->findChild<QWidget*>(QStringLiteral("settingBtn"));
        return {
            {"main window", [main](auto check) { check(main); }, "closeBtn"},
            {"login dialog",
             [](auto check) {
                 LoginDialog dialog(nullptr, 0);
                 dialog.show();
                 // Its size is what the login page asks for once loaded.
                 gui_test::waitFor([&] { return dialog.currentPage() == LoginDialog::WebView; }, kDeadlineMs);
                 if (show(&dialog)) check(&dialog);
             },
             "closeBtn"},
            {"settings dialog",
             [main](auto check) {
                 SettingDialog dialog(main);
                 if (show(&dialog)) check(&dialog);
             },
             "closeBtn"},
            {"update progress",
             [main](auto check) {
                 UpdateDialog dialog(main);
                 if (show(&dialog)) check(&dialog);
             }},
            {"device information",
             [main](auto check) {
                 DeviceInfoWidget dialog(main, nullptr);
                 if (show(&dialog)) check(&dialog);
             },
             "btnClose"},
            {"clip player",
             [main](auto check) {
                 VideoPlayWidget player(main);
                 if (show(&player)) check(&player);
                 player.hide();
             },
             "btnVideoClose"},
            {"clip download",
             [](auto check) { modal("VideoDownloadWidget", [] { VideoDownloadWidget::showDialog(nullptr); }, check); },
             "btnClose"},
            {"message box",
             [main](auto check) {
                 MessageBoxW box(main, MessageBoxW::Information, QStringLiteral("KavroLumora"),
                                 QStringLiteral("安装程序启动失败，请稍后重试。"), MessageBoxW::Ok, QString(), true, 0,
                                 QString(), false, 0, QString(), false, MessageBoxW::Ok, QString(), false);
                 if (show(&box)) check(&box);
             }},
            {"loop-play dialog",
             [main](auto check) { modal("LoopPlaySetting", [main] { LoopPlaySetting::getInterval(main, 30); }, check); },
             "btnClose"},
            {"live limit tip",
             [main](auto check) { modal("LimitTipWidget", [main] { LimitTipWidget::showModal(main); }, check); },
             "btnClose"},
            {"split picker",
             [main, anchor](auto check) {
                 ViewTypeSelectWidget picker(main);
                 picker.show();
                 placePopup(&picker, anchor, PopupSide::Below, 0, Qt::AlignHCenter);
                 if (show(&picker)) check(&picker);
             },
             "btnClose"},
            {"custom split dialog",
             [main](auto check) {
                 modal("CreateViewTypeWidget", [main] { CreateViewTypeWidget::showDialog(main, nullptr); }, check);
             },
             "btnClose"},
            {"event calendar",
             [main, anchor](auto check) {
                 EventCalendarWidget calendar(main);
                 keepPopupPlaced(&calendar, anchor, PopupSide::Below, 5, Qt::AlignHCenter);
                 if (show(&calendar)) check(&calendar);
             },
             "btnClose"},
            {"demo display",
             [](auto check) {
                 // It shows itself as it is built, as the program runs it.
                 std::unique_ptr<DemoLivingDialog> display(new DemoLivingDialog(nullptr));
                 if (show(display.get())) check(display.get());
             },
             "btnClose", "titleBar"},
        };
    }

    void layOutMainWindow(const Names& names);

    // The main window is built once, as the program builds it, and shown
    // anew for each round (a window manager places a window as it maps it).
    static bool underWm_;

    void checkEveryWindow(MainWnd* main, const char* when) {
        main->hide();
        ASSERT_TRUE(show(main));
        XScreen x;
        for (const Window& window : windows(main)) {
            bool checked = false;
            QString fault;
            // A modal window is shown by the program, not by show(): no
            // reason of an earlier window is told for it.
            showFault_.clear();
            window.open([&](QWidget* w) {
                checked = true;
                fault = offScreen(w, window, x);
            });
            EXPECT_TRUE(checked) << window.name << " " << when << ": not shown: " << showFault_.toStdString();
            EXPECT_TRUE(fault.isEmpty()) << window.name << " " << when << ": " << fault.toStdString();
        }
    }
};

bool WindowsFitTheScreen::underWm_ = false;
QString WindowsFitTheScreen::showFault_;

TEST_F(WindowsFitTheScreen, OnTheBareServerAndUnderAWindowManager) {
    MainWnd main(nullptr);
    checkEveryWindow(&main, "without a window manager");
    wm_test::Openbox openbox;
    ASSERT_TRUE(openbox.start()) << "openbox did not start";
    underWm_ = true;
    checkEveryWindow(&main, "under openbox");
    underWm_ = false;
}

// The signed-in main window under openbox, as a user finds it on this
// screen with these names: its title row (logo, enterprise box, bell,
// settings, the account button showing the account's name, the window's
// buttons), the account menu opened by a click through the X server and the
// video page's tool bar are each laid out whole (no widget below its
// layout's minimum or over a sibling, no text cut), and each of their
// controls is brought into view by the window's scroll bars; where the
// screen holds the form's minimum, the window shows no scroll bar at all,
// the video page's tool bar and grid included. Names the row has no room
// for are cut at their end, shown as written.
void WindowsFitTheScreen::layOutMainWindow(const Names& names) {
    if (names.ent) setNames(names);
    ASSERT_FALSE(HasFatalFailure());
    const QString tag = QLatin1String(names.tag);
    const QString account = names.account ? QString::fromUtf8(names.account) : QStringLiteral("boss");
    MainWnd main(nullptr);
    ASSERT_TRUE(show(&main));
    XScreen x;
    ASSERT_TRUE(gui_test::waitFor([&] { return outside(&main, x).isEmpty(); }, kDeadlineMs)) << outside(&main, x).toStdString();
    auto* name = main.findChild<QLabel*>(QStringLiteral("acountLbl"));
    auto* ents = main.findChild<QComboBox*>(QStringLiteral("entsCmb"));
    QWidget* topBar = main.findChild<QWidget*>(QStringLiteral("topBarWidget"));
    QWidget* tabs = main.findChild<QWidget*>(QStringLiteral("tabPageWidget"));
    ASSERT_TRUE(name && ents && topBar && tabs);
    ASSERT_TRUE(gui_test::waitFor([&] { return platformText(name) == account && ents->count() > 1; }, kDeadlineMs))
        << "the top bar shows \"" << platformText(name).toStdString() << "\" and " << ents->count() << " enterprise rows";
    if (names.ent) {
        const QString ent = QString::fromUtf8(names.ent);
        ASSERT_TRUE(gui_test::waitFor([&] { return ents->currentText().startsWith(ent.left(3)); }, kDeadlineMs))
            << "the enterprise box shows \"" << ents->currentText().toStdString() << "\"";
    }
    const QString screen = QStringLiteral("%1x%2").arg(x.workArea().width()).arg(x.workArea().height());

    // The form's minimum, 1024 x 768: on a screen that holds it nothing scrolls.
    const QSize area = main.screen()->availableGeometry().size();
    const bool holdsForm = area.width() >= 1024 && area.height() >= 768;
    const auto noBars = [&](const char* when) {
        if (!holdsForm) return;
        // Laid out with what the window holds now: a bar comes after its layout.
        looks_test::settle();
        const QStringList bars = settled([&] {
            QStringList out;
            for (QScrollBar* bar : barsFor(main.findChild<QWidget*>(QStringLiteral("closeBtn"))))
                out << looks_test::objectPath(bar, &main);
            return out;
        });
        EXPECT_TRUE(bars.isEmpty()) << "scroll bars " << when << " on a screen of " << area.width() << " x "
                                    << area.height() << ": " << bars.join(QStringLiteral(", ")).toStdString();
    };
    noBars("under the home page");

    QStringList faults = settled([&] {
        return looks_test::layoutFaults(main.centralWidget(), QStringLiteral("title row"), {tabs}) +
               looks_test::popupFaults(topBar, QStringLiteral("top bar"));
    });
    looks_test::settle();
    looks_test::saveScreen(&main, QStringLiteral("fit_%1main_window").arg(tag));
    // The scroll areas show or hide their bars a moment after their content changes.
    faults << settled([&] {
        QStringList out;
        for (const char* control : {"entsCmb", "noticeBtn", "settingBtn", "acountBtn", "minBtn", "maxBtn", "closeBtn"}) {
            auto* w = main.findChild<QWidget*>(QLatin1String(control));
            const QString why = w ? unreachable(w, x) : QStringLiteral("missing");
            if (!why.isEmpty()) out << QStringLiteral("title row: %1 is never shown whole: %2").arg(QLatin1String(control), why);
        }
        return out;
    });
    const QString nameWrong = nameFault(name, account);
    if (!nameWrong.isEmpty()) faults << QStringLiteral("title row: the account's name %1").arg(nameWrong);
    // The menu drops from the account button where the user sees it.
    auto* accountBtn = main.findChild<QWidget*>(QStringLiteral("acountBtn"));
    ASSERT_TRUE(unreachable(accountBtn, x).isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    looks_test::settle();
    looks_test::saveScreen(&main, QStringLiteral("fit_%1title_row_end").arg(tag));
    faults << looks_test::openPopup(QStringLiteral("fit_%1account_menu").arg(tag), looks_test::isMenu,
                                    looks_test::clickOn(accountBtn),
                                    [](QWidget* menu) { return looks_test::layoutFaults(menu, QStringLiteral("account menu")); });

    main.onOpenPageEx(QStringLiteral(R"({"id":"video","name":"视频监控","closable":1})"));
    auto* video = qobject_cast<VideoPageWidget*>(main.page(QStringLiteral("video")));
    ASSERT_NE(nullptr, video);
    ASSERT_TRUE(gui_test::waitFor(
        [&] { return video->pagesCreated() && video->currentView() == VideoPageWidget::kViewContent; }, kDeadlineMs))
        << "the video page did not open";
    auto* live = qobject_cast<VideoLivingPageWidget*>(video->stack()->widget(0));
    ASSERT_NE(nullptr, live);
    QWidget* bar = live->findChild<QWidget*>(QStringLiteral("toolWidget"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(nullptr, bar);
    const auto shownButtons = [bar] {
        QList<QPushButton*> out;
        for (QPushButton* button : bar->findChildren<QPushButton*>())
            if (button->isVisible()) out << button;
        return out;
    };
    EXPECT_TRUE(gui_test::waitFor([&] { return shownButtons().size() >= 4; }, kDeadlineMs))
        << "the video page's tool bar shows " << shownButtons().size() << " buttons";
    noBars("under the video page");
    // The grid and the device tree lay out what they hold themselves.
    faults << settled([&] {
        return looks_test::layoutFaults(video, QStringLiteral("video page"), {live->panel(), video->deviceTree()}) +
               looks_test::popupFaults(bar, QStringLiteral("video tool bar"));
    });
    faults << settled([&] {
        QStringList out;
        for (QPushButton* button : shownButtons()) {
            const QString why = unreachable(button, x);
            if (!why.isEmpty())
                out << QStringLiteral("video tool bar: %1 is never shown whole: %2").arg(button->objectName(), why);
        }
        // With no scroll bar to move, the whole grid is in the window.
        if (holdsForm) {
            const QString why = notShown(live->panel(), x);
            if (!why.isEmpty()) out << QStringLiteral("video page: the grid is not shown whole: %1").arg(why);
        }
        return out;
    });
    // Pictures of the bar's two ends, scrolled to as a user scrolls to them.
    const QList<QPushButton*> buttons = shownButtons();
    if (!buttons.isEmpty()) {
        for (QPushButton* end : {buttons.first(), buttons.last()}) {
            unreachable(end, x);
            looks_test::settle();
            looks_test::saveScreen(&main, QStringLiteral("fit_%1video_bar_%2").arg(tag, end == buttons.first() ? "start" : "end"));
        }
    }
    EXPECT_TRUE(faults.isEmpty()) << "on a screen of " << screen.toStdString() << ":\n"
                                  << faults.join(QLatin1Char('\n')).toStdString();
}

// The signed-in main window under openbox with the data set's names, laid
// out whole (layOutMainWindow).
TEST_F(WindowsFitTheScreen, MainWindowLaidOutWholeUnderAWindowManager) {
    wm_test::Openbox openbox;
    ASSERT_TRUE(openbox.start()) << "openbox did not start";
    underWm_ = true;
    useProgramStyleSheet();
    ASSERT_FALSE(HasFatalFailure());
    layOutMainWindow({""});
}

// The same with an enterprise and an account named at length, and named
// with markup: the names are cut to the room the title row has, never
// widening the window's content (which then scrolled at the default size,
// its tool bar and grid cut), and shown as written.
TEST_F(WindowsFitTheScreen, LongNamesElideInTheTitleRowUnderAWindowManager) {
    wm_test::Openbox openbox;
    ASSERT_TRUE(openbox.start()) << "openbox did not start";
    underWm_ = true;
    useProgramStyleSheet();
    ASSERT_FALSE(HasFatalFailure());
    struct Restore {
        ~Restore() { data_test::sim().load_dataset(R"({"name":"demo"})"); }
    } restore;
    const Names rows[] = {
        {"long_", "杭州市西湖区智慧城市安防运营中心有限公司", "张伟（安防运维部主管）"},
        {"markup_", "<b>EntX</b><img src=x>", "<b>BossX</b><img src=x>"},
    };
    for (const Names& names : rows) {
        SCOPED_TRACE(names.account);
        // Each window from a fresh sign-in, as the program starts.
        gui_test::endSession();
        ASSERT_TRUE(acount::instance()->ensure_login(nullptr));
        layOutMainWindow(names);
        if (HasFatalFailure()) return;
    }
}

// The account menu of an account widget narrower than the menu's rows (its
// form lets it shrink to 50 pixels), opened by a click through the X
// server: the menu takes its rows' width, so no row reaches past its edge
// with its text cut there.
TEST_F(WindowsFitTheScreen, AccountMenuNoNarrowerThanItsRows) {
    useProgramStyleSheet();
    ASSERT_FALSE(HasFatalFailure());
    AcountWidget account;
    account.setFixedWidth(50);
    ASSERT_TRUE(show(&account));
    const QStringList faults = looks_test::openPopup(
        QStringLiteral("fit_narrow_account_menu"), looks_test::isMenu, looks_test::clickOn(&account),
        [](QWidget* menu) { return looks_test::layoutFaults(menu, QStringLiteral("account menu")); });
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// The settings dialog as a user opens it from the top bar, under openbox:
// inside the screen's available area with its × shown, and closed by
// Escape typed on the keyboard (which goes where the window manager put
// the focus, past the program's application-wide key filter).
TEST_F(WindowsFitTheScreen, SettingsDialogClosesOnEscapeUnderAWindowManager) {
    wm_test::Openbox openbox;
    ASSERT_TRUE(openbox.start()) << "openbox did not start";
    underWm_ = true;
    // The program's key filter on the application, as its start installs it.
    qApp->installEventFilter(AppInit::instance());
    struct Bare {
        ~Bare() {
            qApp->removeEventFilter(AppInit::instance());
            underWm_ = false;
        }
    } bare;
    MainWnd main(nullptr);
    ASSERT_TRUE(show(&main));
    auto* button = main.findChild<QAbstractButton*>(QStringLiteral("settingBtn"));
    ASSERT_NE(nullptr, button);
    // The key is typed on a connection that stays open: the X server may
    // drop what a connection sent just before it closed.
    auto input = std::make_shared<wm_test::XInput>();
    ASSERT_TRUE(input->ready()) << "the X server has no XTEST extension";
    const xcb_keycode_t escape = input->keycode(0xff1b);
    ASSERT_NE(0, escape);

    struct Seen {
        QString fault;
        bool typed = false;
        bool closed = false;
        // Escape did nothing: the dialog was closed by the test.
        bool forced = false;
    };
    auto seen = std::make_shared<Seen>();
    gui_test::whenWindow(
        [](QWidget* w) { return w->inherits("SettingDialog"); },
        [seen, input, escape](QWidget* w) {
            QPointer<QDialog> dialog(qobject_cast<QDialog*>(w));
            QObject::connect(dialog, &QDialog::finished, [seen] { seen->closed = true; });
            const auto giveUp = [&](const QString& why) {
                seen->fault = why;
                seen->forced = true;
                if (dialog) dialog->reject();
            };
            XScreen x;
            if (!shown(w)) return giveUp(QStringLiteral("never taken in by the window manager"));
            const QString off = offScreen(w, {"settings dialog", nullptr, "closeBtn"}, x);
            if (!off.isEmpty()) return giveUp(off);
            if (!gui_test::waitFor([&] { return dialog && dialog->isActiveWindow(); }, kDeadlineMs))
                seen->fault = QStringLiteral("never got the keyboard's focus");
            input->tap(escape);
            seen->typed = true;
            QTimer::singleShot(test_time::bound_ms(kDeadlineMs), dialog.data(), [seen, dialog] {
                if (!dialog || !dialog->isVisible()) return;
                seen->forced = true;
                dialog->reject();
            });
        },
        kDeadlineMs);
    // The button's own way: the dialog runs modally from its click.
    QTimer::singleShot(0, button, &QAbstractButton::click);
    ASSERT_TRUE(gui_test::waitFor([&] { return seen->closed; }, 3 * kDeadlineMs)) << "the settings dialog did not open";
    EXPECT_TRUE(seen->fault.isEmpty()) << seen->fault.toStdString();
    EXPECT_TRUE(seen->typed);
    EXPECT_FALSE(seen->forced) << "Escape did not close the settings dialog";
}

}  // namespace
