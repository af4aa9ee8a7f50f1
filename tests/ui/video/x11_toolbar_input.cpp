// The full-screen toolbar and the exit hint on a real X server (the test
// script's Xvfb): both windows are transparent for mouse events, yet the
// toolbar must see the pointer touch the top edge of its screen and leave
// it again. The pointer is moved through the X server, so enter and leave
// come as they come from a user.
#include <QApplication>
#include <QCursor>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/video/tips/esc_tip.h"
#include "orv/ui/video/tips/full_screen_toolbar.h"
#include "orv/ui/video/hub/video_data_manager.h"

using data_test::wait_until;

TEST(ToolbarOnX11, SlidesOnTheTopEdgeAndBackOnLeave) {
    ASSERT_EQ(QString("xcb"), QGuiApplication::platformName());
    orv_api api;
    data_config_t cache(&api);
    VideoDataManager hub(&cache);
    QWidget page;
    const QRect screen = widgetScreenGeometry(nullptr);
    page.setGeometry(screen);
    page.show();
    ASSERT_TRUE(
        wait_until([&] { return page.isVisible() && page.windowHandle() && page.windowHandle()->isExposed(); }, 5000));

    hub.setFullScreen(&page, true);
    ASSERT_TRUE(EscTip::current());
    EXPECT_TRUE(EscTip::current()->isVisible());
    hub.showFullScreenToolBar(&page, true);
    FullScreenToolbar* bar = hub.fullScreenToolBar();
    ASSERT_TRUE(bar);
    const QRect full = widgetScreenGeometry(&page);
    ASSERT_TRUE(wait_until([&] { return bar->windowHandle() && bar->windowHandle()->isExposed(); }, 5000));
    EXPECT_EQ(full.top() - 79, bar->y());

    // The whole top edge catches the mouse, not only above the panel (the
    // bar may be cut to its panel where nothing blends it).
    for (int x : {full.center().x(), full.left() + 2}) {
        SCOPED_TRACE(x);
        QCursor::setPos(full.center());
        ASSERT_TRUE(wait_until([&] { return QCursor::pos() == full.center(); }, 2000));
        QCursor::setPos(x, full.top());
        EXPECT_TRUE(wait_until([&] { return bar->barY() == FullScreenToolbar::kShownY; }, 5000));
        EXPECT_EQ(nullptr, EscTip::current());

        // Off the window: up again at once.
        QCursor::setPos(full.center());
        EXPECT_TRUE(wait_until([&] { return bar->barY() == FullScreenToolbar::kHiddenY; }, 5000));
    }

    hub.showFullScreenToolBar(&page, false);
    hub.setFullScreen(&page, false);
    EXPECT_FALSE(hub.isFullScreen());
}
