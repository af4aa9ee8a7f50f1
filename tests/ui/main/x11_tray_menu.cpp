// The tray icon's menu as a user opens it: a real system tray (trayer) and
// openbox on the test's X server, the signed-in main window closed to the
// tray, and right-clicks on the icon's embedded window through the X server.
// The very first opening shows the whole menu inside the screen, Escape and
// a click elsewhere close it, and its entry brings the window back.
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QSystemTrayIcon>

#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/ui/common/tray_icon_helper.h"
#include "orv/ui/main/main_wnd.h"
#include "screen_grab.h"
#include "video/x11_window_manager.h"

namespace {

constexpr int kDeadlineMs = 30000;
constexpr xcb_keysym_t kEscape = 0xff1b;

bool signInDemo(QWidget*, int, acount_info* out) { return data_test::fill_demo_login(out); }

std::string text(const QRect& r) {
    std::ostringstream out;
    out << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
    return out.str();
}

// Distinct colours of a picture, counted up to `enough`.
int colourCount(const QImage& img, int enough = 4) {
    QSet<QRgb> seen;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            seen.insert(img.pixel(x, y));
            if (seen.size() >= enough) return seen.size();
        }
    return seen.size();
}

// A system tray at the bottom right of the screen, as a desktop panel has it.
class Trayer {
public:
    ~Trayer() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        process_.waitForFinished(5000);
    }
    bool start() {
        process_.start(QStringLiteral("trayer"),
                       {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--heighttype", "pixel",
                        "--height", "32", "--SetDockType", "true", "--transparent", "false", "--tint", "0x404040"});
        return process_.waitForStarted(5000) &&
               data_test::wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kDeadlineMs);
    }

private:
    QProcess process_;
};

class TrayMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        ASSERT_TRUE(x_.ready()) << "no XTEST on the display";
        ASSERT_TRUE(openbox_.start()) << "openbox did not start";
        ASSERT_TRUE(trayer_.start()) << "no system tray came up (trayer)";
        gui_test::useSimulator();
        ASSERT_FALSE(HasFatalFailure());
        acount::instance()->set_login_runner(signInDemo);
        ASSERT_TRUE(acount::instance()->ensure_login(nullptr));
    }

    void TearDown() override {
        wnd_.reset();
        QCoreApplication::processEvents();
    }

    // Places on the X server are in device pixels, Qt's sizes are not.
    static qreal dpr() { return QGuiApplication::primaryScreen()->devicePixelRatio(); }
    static QRect device(const QRect& r) { return QRect(r.topLeft() * dpr(), r.size() * dpr()); }
    static QRect screen() { return device(QGuiApplication::primaryScreen()->geometry()); }
    QRect onScreen(QWidget* window) { return QRect(x_.origin(window->winId()), window->size() * dpr()); }

    // The tray icon's own window once the tray has embedded it: shown, on
    // the screen where the X server has it, and still there a moment later
    // (the tray grows and the window manager moves it to the edge).
    QRect embeddedIcon() {
        QRect last, now;
        int steady = 0;
        data_test::wait_until(
            [&] {
                QWidget* icon = nullptr;
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->inherits("QSystemTrayIconSys") && screen_test::exposed(w)) icon = w;
                now = icon ? onScreen(icon) : QRect();
                const bool placed = !now.isEmpty() && now.topLeft() != QPoint(0, 0) && screen().contains(now);
                steady = placed && now == last ? steady + 1 : 0;
                last = now;
                data_test::spin(50);
                return steady >= 5;
            },
            kDeadlineMs);
        return steady >= 5 ? now : QRect();
    }

    // Waits until the menu is open and shows each entry whole inside the
    // screen, its text drawn on its row; what was seen goes to `seen`.
    bool menuShownWhole(QMenu* menu, std::string& seen) {
        return data_test::wait_until(
            [&] {
                if (!screen_test::exposed(menu)) {
                    seen = "not shown";
                    return false;
                }
                shownAt_.start();
                const QRect at = onScreen(menu);
                seen = "at " + text(at) + " on a screen " + text(screen()) + ", entries:";
                for (QAction* a : menu->actions()) seen += " " + a->text().toStdString();
                if (!screen().contains(at) || menu->actions().size() != 2) return false;
                const QImage shot = screen_test::grab_screen(QRect(at.topLeft() / dpr(), menu->size()));
                for (QAction* a : menu->actions()) {
                    const QRect row = menu->actionGeometry(a);
                    if (row.height() < menu->fontMetrics().height() || !menu->rect().contains(row) ||
                        colourCount(shot.copy(device(row))) < 2) {
                        seen += ", the row of " + a->text().toStdString() + " (" + text(row) + ") is not drawn";
                        return false;
                    }
                }
                return true;
            },
            kDeadlineMs);
    }

    // A right-click on the icon. Two of them at one spot within the
    // double-click time make a double click, which opens no menu: the next
    // comes that long after the last menu was seen open (so after the X
    // server took the click that opened it).
    void rightClick(const QRect& icon) {
        if (shownAt_.isValid())
            data_test::wait_until([&] { return shownAt_.elapsed() > 2 * QApplication::doubleClickInterval(); },
                                  kDeadlineMs);
        x_.click(icon.center(), 3);
    }

    wm_test::XInput x_;
    QElapsedTimer shownAt_;
    wm_test::Openbox openbox_;
    Trayer trayer_;
    std::unique_ptr<MainWnd> wnd_;
};

TEST_F(TrayMenuTest, FirstRightClickShowsTheWholeMenuWhichEscapeAndAClickElsewhereClose) {
    wnd_ = std::make_unique<MainWnd>(nullptr);
    wnd_->show();
    ASSERT_TRUE(gui_test::waitFor([&] { return wnd_->currentPageId() == "home"; }, kDeadlineMs));
    // Closed to the tray, where the user finds it again.
    app_config_t::instance()->close_opt = 1;
    wnd_->close();
    ASSERT_TRUE(gui_test::waitFor([&] { return !wnd_->isVisible(); }, kDeadlineMs));
    const QRect icon = embeddedIcon();
    ASSERT_FALSE(icon.isEmpty()) << "the tray never embedded the icon";
    QMenu* menu = wnd_->trayIconHelper()->menu;
    ASSERT_NE(menu, nullptr);

    // The first opening of the process.
    std::string seen;
    rightClick(icon);
    ASSERT_TRUE(menuShownWhole(menu, seen)) << "first right-click: " << seen;
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("显示主窗口"));
    EXPECT_EQ(menu->actions().at(1)->text(), QStringLiteral("退出"));
    x_.tap(x_.keycode(kEscape));
    ASSERT_TRUE(data_test::wait_until([&] { return !menu->isVisible(); }, kDeadlineMs)) << "Escape left the menu open";

    // A click on the desktop, away from the menu and the tray.
    rightClick(icon);
    ASSERT_TRUE(menuShownWhole(menu, seen)) << "second right-click: " << seen;
    x_.click(QPoint(screen().width() / 4, screen().height() / 4));
    ASSERT_TRUE(data_test::wait_until([&] { return !menu->isVisible(); }, kDeadlineMs))
        << "a click elsewhere left the menu open";

    // Its first entry brings the window back.
    rightClick(icon);
    ASSERT_TRUE(menuShownWhole(menu, seen)) << "third right-click: " << seen;
    const QRect row = menu->actionGeometry(menu->actions().at(0));
    x_.click(device(row).translated(onScreen(menu).topLeft()).center());
    EXPECT_TRUE(gui_test::waitFor([&] { return wnd_->isVisible() && !menu->isVisible(); }, kDeadlineMs));
}

}  // namespace
