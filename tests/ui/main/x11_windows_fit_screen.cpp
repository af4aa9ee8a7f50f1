// Every top-level window of the program lies inside the screen's available
// area, as the X server has it, with the program's own high-DPI setting
// (scale factors passed through unrounded: on the test's 100-dpi X server
// 1.04 at 1x and 2.08 at 2x): first on the bare X server, then under
// openbox, which places and constrains the windows as a desktop does.
#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "x11_window_manager.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/ui/acount/login_dialog.h"
#include "orv/ui/common/message_box.h"
#include "orv/ui/main/main_wnd.h"
#include "orv/ui/setting/setting_dialog.h"
#include "orv/ui/update/update_dialog.h"
#include "orv/ui/video/control/device_info_widget.h"
#include "orv/ui/video/demo/demo_living_dialog.h"
#include "orv/ui/video/event/video_play_widget.h"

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

// Why `w` does not lie inside its screen's available area, in Qt's pixels
// or on the X server; empty when it does.
QString outside(QWidget* w, XScreen& x) {
    QScreen* screen = w->screen();
    if (!screen) return QStringLiteral("on no screen");
    const QRect area = screen->availableGeometry();
    if (!area.contains(w->frameGeometry()))
        return QStringLiteral("%1 on an area of %2 (ratio %3)")
            .arg(text(w->frameGeometry()), text(area))
            .arg(screen->devicePixelRatio());
    const QRect shown = x.framed(w->winId());
    const QRect work = x.workArea();
    if (shown.isEmpty() || !work.contains(shown))
        return QStringLiteral("%1 on the X server's %2 (ratio %3)").arg(text(shown), text(work)).arg(screen->devicePixelRatio());
    return QString();
}

// One window of the table: opens it, calls `check` with it while it is
// shown, and closes it again.
struct Window {
    const char* name;
    std::function<void(const std::function<void(QWidget*)>& check)> open;
};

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

    // Shows a window and waits until the X server shows it and, under a
    // window manager, the manager has taken it in (and placed it).
    static bool show(QWidget* w) {
        if (underWm_) {
            wm_test::XInput x;
            return wm_test::show_managed(x, w);
        }
        w->show();
        return gui_test::waitFor([w] { return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed(); },
                                 kDeadlineMs);
    }

    // Each window as the program opens it; `main` is the signed-in main window.
    std::vector<Window> windows(MainWnd* main) {
        return {
            {"main window", [main](auto check) { check(main); }},
            {"login dialog",
             [](auto check) {
                 LoginDialog dialog(nullptr, 0);
                 dialog.show();
                 // Its size is what the login page asks for once loaded.
                 gui_test::waitFor([&] { return dialog.currentPage() == LoginDialog::WebView; }, kDeadlineMs);
                 if (show(&dialog)) check(&dialog);
             }},
            {"settings dialog",
             [main](auto check) {
                 SettingDialog dialog(main);
                 if (show(&dialog)) check(&dialog);
             }},
            {"update progress",
             [main](auto check) {
                 UpdateDialog dialog(main);
                 if (show(&dialog)) check(&dialog);
             }},
            {"device information",
             [main](auto check) {
                 DeviceInfoWidget dialog(main, nullptr);
                 if (show(&dialog)) check(&dialog);
             }},
            {"clip player",
             [main](auto check) {
                 VideoPlayWidget player(main);
                 if (show(&player)) check(&player);
                 player.hide();
             }},
            {"message box",
             [main](auto check) {
                 MessageBoxW box(main, MessageBoxW::Information, QStringLiteral("KavroLumora"),
                                 QStringLiteral("安装程序启动失败，请稍后重试。"), MessageBoxW::Ok, QString(), true, 0,
                                 QString(), false, 0, QString(), false, MessageBoxW::Ok, QString(), false);
                 if (show(&box)) check(&box);
             }},
            {"demo display",
             [](auto check) {
                 // It shows itself as it is built, as the program runs it.
                 std::unique_ptr<DemoLivingDialog> display(new DemoLivingDialog(nullptr));
                 if (show(display.get())) check(display.get());
             }},
        };
    }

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
            window.open([&](QWidget* w) {
                checked = true;
                // Where the window manager has carried out its placing.
                if (!gui_test::waitFor([&] { return outside(w, x).isEmpty(); }, 10000)) fault = outside(w, x);
            });
            EXPECT_TRUE(checked) << window.name << " " << when << ": not shown";
            EXPECT_TRUE(fault.isEmpty()) << window.name << " " << when << ": " << fault.toStdString();
        }
    }
};

bool WindowsFitTheScreen::underWm_ = false;

TEST_F(WindowsFitTheScreen, OnTheBareServerAndUnderAWindowManager) {
    MainWnd main(nullptr);
    checkEveryWindow(&main, "without a window manager");
    wm_test::Openbox openbox;
    ASSERT_TRUE(openbox.start()) << "openbox did not start";
    underWm_ = true;
    checkEveryWindow(&main, "under openbox");
    underWm_ = false;
}

}  // namespace
