// See-through windows on the test script's Xvfb, which runs no compositing
// manager: the exit hint, the full-screen toolbar, the timeline's drag tip
// and the toast lie over a backdrop, and the screen must show the backdrop
// beside their panels, not black. Also the toolbar's place when something
// else (a window manager) moves it.
#include <QApplication>
#include <QCursor>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "data_test_env.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/ui/common/compositing_check.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/playback/time_line_parts.h"
#include "orv/ui/video/tips/esc_tip.h"
#include "orv/ui/video/tips/full_screen_toolbar.h"
#include "screen_grab.h"

using data_test::wait_until;
using screen_test::Backdrop;

namespace {

bool window_manager_running();

class SeeThrough : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QString("xcb"), QGuiApplication::platformName());
        // The test script's Xvfb has none; with one these windows are blended
        // and nothing is to be seen here.
        ASSERT_FALSE(hasCompositingManager());
        ASSERT_TRUE(wait_until([] { return !window_manager_running(); }, 60000)) << "a window manager stays";
        backdrop_.reset(new Backdrop(QRect(40, 40, 900, 420)));
        backdrop_->show();
        ASSERT_TRUE(wait_until([&] { return screen_test::exposed(backdrop_.get()); }, 5000));
    }
    void TearDown() override {
        EscTip::hideTip();
        backdrop_.reset();
    }
    QPoint at(QWidget* w, int x, int y) const { return w->mapToGlobal(QPoint(x, y)); }

    std::unique_ptr<Backdrop> backdrop_;
    orv_api api_;
    data_config_t cache_{&api_};
    VideoDataManager hub_{&cache_};
};

// Counts the moves of a widget to one position.
class MoveCounter : public QObject {
public:
    MoveCounter(QWidget* w, QPoint to) : to_(to) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move && static_cast<QWidget*>(watched)->pos() == to_) ++count;
        return false;
    }

private:
    QPoint to_;
};

// Moves a window the way a window manager does: a request of another
// client to the X server, which the window's owner learns of afterwards.
void wm_move(QWidget* w, QPoint to) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(0, xcb_connection_has_error(c));
    const uint32_t values[] = {static_cast<uint32_t>(to.x()), static_cast<uint32_t>(to.y())};
    xcb_configure_window(c, static_cast<xcb_window_t>(w->winId()), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(c);
    xcb_disconnect(c);
}

// Whether a window manager runs on the display (one test of the live view
// starts one for a while; it would take the moves of these tests for its own).
bool window_manager_running() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool owned = false;
    if (xcb_connection_has_error(c) == 0) {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 5, "WM_S0"), nullptr);
        if (atom) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            if (owner) {
                owned = owner->owner != XCB_NONE;
                free(owner);
            }
            free(atom);
        }
    }
    xcb_disconnect(c);
    return owned;
}

// Where the X server has the window now.
QPoint server_pos(QWidget* w) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    QPoint at(-100000, -100000);
    if (xcb_connection_has_error(c) == 0) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, static_cast<xcb_window_t>(w->winId()), screen->root, 0, 0), nullptr);
        if (r) {
            at = QPoint(r->dst_x, r->dst_y);
            free(r);
        }
    }
    xcb_disconnect(c);
    return at;
}

}  // namespace

// Each window, over the backdrop: the points beside its panel or pill show
// the backdrop, its panel's middle does not.
TEST_F(SeeThrough, TipsShowThePictureBesideTheirPanels) {
    struct Case {
        const char* name;
        std::function<QWidget*()> open;
        std::function<std::vector<QPoint>(QWidget*)> clear;
    };
    std::unique_ptr<TimeFlowTip> flowTip;
    const Case cases[] = {
        {"exit hint",
         [&] {
             EscTip::showTip(backdrop_.get(), 60000);
             return static_cast<QWidget*>(EscTip::current());
         },
         // Outside the rounded corners.
         [&](QWidget* w) { return std::vector<QPoint>{at(w, 0, 0), at(w, w->width() - 1, w->height() - 1)}; }},
        {"drag time tip",
         [&] {
             flowTip.reset(new TimeFlowTip(backdrop_.get()));
             flowTip->setBackgroundColor(QColor(33, 119, 255));
             flowTip->setTextColor(QColor(230, 230, 230));
             flowTip->setText(QStringLiteral("12:34:56"));
             flowTip->move(backdrop_->mapToGlobal(QPoint(300, 200)));
             flowTip->show();
             return static_cast<QWidget*>(flowTip.get());
         },
         // Left and right of the blue pill, and above it.
         [&](QWidget* w) {
             return std::vector<QPoint>{at(w, 3, 12), at(w, w->width() - 4, 12), at(w, w->width() / 2, 0)};
         }},
        {"toast",
         [&] {
             return static_cast<QWidget*>(
                 ToastWidget::showToast(backdrop_.get(), QStringLiteral("saved"), 60000, true));
         },
         [&](QWidget* w) { return std::vector<QPoint>{at(w, 0, 0), at(w, w->width() - 1, 0)}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* w = c.open();
        ASSERT_TRUE(w);
        ASSERT_TRUE(wait_until([&] { return screen_test::exposed(w); }, 5000));
        const std::vector<QPoint> drawn{at(w, w->width() / 2, w->height() / 2)};
        QImage last;
        EXPECT_TRUE(screen_test::shows_backdrop(*backdrop_, w, c.clear(w), drawn, 15000, &last))
            << "screen at the first clear point: " << std::hex << last.pixel(c.clear(w)[0] - last.rect().topLeft());
        w->hide();
    }
}

// The toolbar fully down over the backdrop: the backdrop shows left and right
// of its 537-pixel panel, across the whole 80 pixels of the window; hidden,
// the one row left on the screen still spans the whole width.
TEST_F(SeeThrough, FullScreenToolbarShowsThePictureBesideItsPanel) {
    FullScreenToolbar bar(backdrop_.get(), &hub_);
    bar.setScreenRect(backdrop_->geometry());
    QPoint cursor = backdrop_->geometry().topLeft() + QPoint(backdrop_->width() / 2, 0);
    bar.setCursorSource([&] { return cursor; });
    bar.show();
    ASSERT_TRUE(wait_until([&] { return screen_test::exposed(&bar); }, 5000));
    ASSERT_EQ(FullScreenToolbar::kHiddenY, bar.barY());
    ASSERT_TRUE(wait_until([&] { return !(bar.mask() & QRegion(0, 79, 10, 1)).isEmpty(); }, 5000));
    // The last row, left of the panel: kept for the mouse.
    EXPECT_TRUE(bar.mask().contains(QPoint(3, bar.height() - 1)));

    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&bar, &enter);
    cursor = bar.panelRect().center();
    ASSERT_TRUE(wait_until([&] { return bar.barY() == FullScreenToolbar::kShownY; }, 5000));
    const int panelLeft = (bar.width() - FullScreenToolbar::kPanelWidth) / 2;
    std::vector<QPoint> clear;
    for (int y : {0, 40, 79}) {
        clear.push_back(at(&bar, 10, y));
        clear.push_back(at(&bar, panelLeft - 10, y));
        clear.push_back(at(&bar, bar.width() - 10, y));
    }
    const std::vector<QPoint> drawn{at(&bar, bar.width() / 2, 40)};
    QImage last;
    EXPECT_TRUE(screen_test::shows_backdrop(*backdrop_, &bar, clear, drawn, 15000, &last))
        << std::hex << last.pixel(clear[1] - last.rect().topLeft());
}

// A window manager may put a new window on the screen whatever position it
// asked for; the toolbar goes back above the top edge, and the picture under
// it shows again.
TEST_F(SeeThrough, ToolbarMovedOnTheScreenGoesBackAboveTheEdge) {
    FullScreenToolbar bar(backdrop_.get(), &hub_);
    bar.setScreenRect(backdrop_->geometry());
    bar.setCursorSource([&] { return backdrop_->geometry().center(); });
    bar.show();
    ASSERT_TRUE(wait_until([&] { return screen_test::exposed(&bar); }, 5000));
    const QPoint hidden = backdrop_->geometry().topLeft() + QPoint(0, FullScreenToolbar::kHiddenY);
    // Hidden for the bar and for the X server both, so that a move of
    // another client comes after the bar's own.
    auto atHidden = [&] { return bar.pos() == hidden && server_pos(&bar) == hidden; };
    ASSERT_TRUE(wait_until(atHidden, 5000));

    // What a window manager does: the window moves without the bar asking.
    // Asked again until the bar has seen it: a window manager running for a
    // while on the shared display (one test starts one) takes such requests.
    auto moveUntilSeen = [&](MoveCounter& counter, QPoint to) {
        const int before = counter.count;
        return wait_until(
            [&] {
                if (counter.count > before) return true;
                wm_move(&bar, to);
                return false;
            },
            20000);
    };
    MoveCounter moves(&bar, backdrop_->geometry().topLeft());
    ASSERT_TRUE(moveUntilSeen(moves, backdrop_->geometry().topLeft())) << "the move did not arrive";
    ASSERT_TRUE(wait_until(atHidden, 5000)) << bar.pos().x() << "," << bar.pos().y();
    EXPECT_EQ(FullScreenToolbar::kHiddenY, bar.barY());
    const std::vector<QPoint> clear{at(backdrop_.get(), backdrop_->width() / 2, 40),
                                    at(backdrop_.get(), backdrop_->width() / 2, 70)};
    EXPECT_TRUE(screen_test::shows_backdrop(*backdrop_, &bar, clear, std::vector<QPoint>{}));

    // A window manager that keeps a few rows of the bar on the screen (as
    // openbox does): the bar asks once, then stays, and the row on the top
    // edge is the one that catches the mouse; the hidden panel is not drawn.
    const QPoint kept = hidden + QPoint(0, 5);
    MoveCounter keptMoves(&bar, kept);
    ASSERT_TRUE(moveUntilSeen(keptMoves, kept));
    ASSERT_TRUE(wait_until(atHidden, 5000)) << "the bar did not ask again";
    ASSERT_TRUE(moveUntilSeen(keptMoves, kept));
    const int edgeRow = -FullScreenToolbar::kHiddenY - 5;
    ASSERT_TRUE(wait_until([&] { return bar.mask().contains(QPoint(3, edgeRow)); }, 5000));
    EXPECT_EQ(kept, bar.pos());
    EXPECT_FALSE(bar.mask().contains(QPoint(3, bar.height() - 1)));
    const std::vector<QPoint> uncovered{at(backdrop_.get(), 3, 1), at(backdrop_.get(), backdrop_->width() / 2, 2)};
    const std::vector<QPoint> edge{at(backdrop_.get(), 3, 0), at(backdrop_.get(), backdrop_->width() - 3, 0)};
    EXPECT_TRUE(screen_test::shows_backdrop(*backdrop_, &bar, uncovered, edge));
}
