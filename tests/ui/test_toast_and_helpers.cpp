/*
 * Exercises small desktop UI pieces separately: a toast that deletes itself, picture and geometry
 * helpers, the tray icon helper, menu rows, a combo box list and the link scheme filter. Input is
 * produced by hand: tray activations are called as methods, mouse moves are built and sent to the
 * menu, and the toast's timer is fired directly. Expected positions are worked out from the live
 * geometry of the parent, window or screen, so the checks hold for different screen sizes and
 * fonts.
 */
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTimer>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include "orv/ui/common/list_combo_box.h"
#include "orv/ui/common/menu_widget.h"
#include "orv/ui/common/my_web_engine_page.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/common/tray_icon_helper.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/shell/app_init.h"
#include "orv/utils/app_utils.h"
#include "ui_test_util.h"

namespace {

// Objects released with deleteLater() are freed only when their DeferredDelete event is delivered.
// This delivers the pending ones for all receivers at once, without running an event loop.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

// The display time counts from construction; when the toast's clock reaches
// it the toast hides and deletes itself, and not before.
TEST(ToastTest, LivesForItsDisplayTimeThenDeletesItself) {
    // QPointer turns null when the toast is destroyed, so the test can watch the self-deletion
    // without holding a dangling pointer.
    QPointer<ToastWidget> toast = ToastWidget::showToast(nullptr, QStringLiteral("文件下载开始"), 2000, false);
    ASSERT_TRUE(toast);
    QTimer* timer = toast->timer();
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->objectName(), QStringLiteral("toastTimer"));
    EXPECT_EQ(timer->parent(), toast.data());
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 2000);
    EXPECT_TRUE(toast->isVisible());
    EXPECT_TRUE(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(toast->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(toast->focusPolicy(), Qt::NoFocus);

    // Flushing before the timer fires shows that neither construction nor showing has already
    // queued a deletion.
    flushDeletes();
    ASSERT_TRUE(toast) << "the toast must live until its time is up";
    ui_test::fireTimer(timer);
    // The toast must still exist here: the timeout hides it at once but only queues the deletion,
    // which the next flush carries out.
    EXPECT_FALSE(toast->isVisible());
    EXPECT_FALSE(timer->isActive());
    flushDeletes();
    EXPECT_TRUE(toast.isNull());
}

TEST(ToastTest, SizedOnceAndPlacedBelowTheParentsCentre) {
    QWidget parent;
    parent.setGeometry(200, 100, 600, 400);
    parent.show();
    ToastWidget toast(&parent, QStringLiteral("文件下载成功：/tmp/a.pdf"), 3000, true);
    EXPECT_FALSE(toast.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    toast.show();
    const QSize text = toast.fontMetrics().size(Qt::TextDontClip, toast.text());
    // The padding is 100 across and 20 down. For a text of 180 x 16 the toast is 280 x 36, and its
    // offset in the parent is (600 - 280) / 2 = 160 across and 182 + 36 + 20 = 238 down.
    const QSize size(text.width() + 100, text.height() + 20);
    EXPECT_EQ(toast.size(), size);
    const QPoint g = parent.mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(toast.pos(),
              QPoint(g.x() + (600 - size.width()) / 2, g.y() + (400 - size.height()) / 2 + size.height() + 20));
    // A new text after the first show does not resize it.
    toast.hide();
    toast.setText(QStringLiteral("a much longer text than before, a much longer text than before"));
    toast.show();
    EXPECT_EQ(toast.size(), size);
}

TEST(ToastTest, WithoutParentItIsCentredOnTheMainWindow) {
    QMainWindow main;
    main.setGeometry(50, 60, 800, 500);
    main.show();
    // No window is passed in, so the toast has to find the main window among the application's own
    // windows.
    ToastWidget toast(nullptr, QStringLiteral("请输入正确的页码"), 3000, true);
    toast.show();
    // The main window's position is its frame's.
    EXPECT_EQ(toast.pos(),
              QPoint(main.x() + (main.width() - toast.width()) / 2, main.y() + (main.height() - toast.height()) / 2));
}

TEST(WidgetUtilsTest, PicturesAndLinks) {
    QPixmap source(64, 48);
    source.fill(Qt::red);
    // Without a radius the side is the longer edge, so 64 x 48 gives 64 x 64. With radius 20 the
    // side is 40, and pixel (0, 0), about 28 from the centre, lies outside the circle.
    EXPECT_EQ(circlePixmap(source).size(), QSize(64, 64));
    const QPixmap round = circlePixmap(source, 20);
    ASSERT_EQ(round.size(), QSize(40, 40));
    const QImage image = round.toImage();
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "corners are transparent";
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::red));
    EXPECT_TRUE(circlePixmap(QPixmap()).isNull());
    // A height of 0 repeats the width instead of keeping the proportions, which would give about
    // 22. With both sides given, the source is stretched to exactly that size.
    EXPECT_EQ(scaledPixmap(source, 30, 0).size(), QSize(30, 30));
    EXPECT_EQ(scaledPixmap(source, 30, 10).size(), QSize(30, 10));

    EXPECT_EQ(styledLinkText(QStringLiteral("plain text")), QStringLiteral("plain text"));
    EXPECT_EQ(styledLinkText(QStringLiteral("<a href=\"x\">x</a> and <a href=\"y\">y</a>")),
              QStringLiteral("<a style=color:#2177ff; href=\"x\">x</a> and <a style=color:#2177ff; href=\"y\">y</a>"));
}

TEST(WidgetUtilsTest, GeometryHelpers) {
    // This holds only while no QMainWindow is alive, so tests that create one must destroy it
    // before they end.
    EXPECT_EQ(findMainWindow(), nullptr);
    QWidget parent;
    parent.setGeometry(100, 100, 500, 300);
    QWidget child(&parent);
    child.resize(100, 50);
    centerOnParent(&child);
    // centerOnParent works in screen coordinates and adds the parent's position: 100 + (500 - 100)
    // / 2 = 300. centerInParent leaves that position out and gives 200 across and 125 down.
    EXPECT_EQ(child.pos(), QPoint(100 + 200, 100 + 125));
    centerInParent(&child);
    EXPECT_EQ(child.pos(), QPoint(250 - 50, 150 - 25));
    centerOnParent(nullptr);
    centerInParent(nullptr);
    setFullScreenGeometry(nullptr);

    QWidget top;
    top.resize(100, 50);
    // A widget without a parent is centred in the primary screen's available area, which leaves
    // out panels and docks.
    centerInParent(&top);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(top.pos(), QPoint(area.x() + area.width() / 2 - 50, area.y() + area.height() / 2 - 25));
    top.show();
    setFullScreenGeometry(&top);
    const QRect full = QGuiApplication::primaryScreen()->geometry();
    // The whole screen, not a row past it.
    EXPECT_EQ(top.geometry(), full);

    EXPECT_EQ(screenRect(0), full);
    // A valid index gives the full screen, while a negative or too large one falls back to the
    // primary screen's available area. A null widget gets the same fallback.
    EXPECT_EQ(screenRect(-1), area);
    EXPECT_EQ(screenRect(99), area);
    EXPECT_EQ(widgetScreenGeometry(nullptr), area);
    EXPECT_EQ(widgetScreenSize(&top), full.size());
    EXPECT_EQ(screenSize(0), full.size());
}

TEST(TrayIconHelperTest, ActivationReasons) {
    // The spies store signal arguments as QVariant, so the types must be registered before the
    // spies are created.
    AppInit::registerMetaTypes();
    TrayIconHelper helper;
    QSignalSpy window(&helper, &TrayIconHelper::showWindow);
    QSignalSpy menu(&helper, &TrayIconHelper::showContextMenu);
    helper.onActivated(QSystemTrayIcon::Context);
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu.at(0).at(0).value<QMenu*>(), helper.menu);
    helper.onActivated(QSystemTrayIcon::DoubleClick);
    helper.onActivated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(window.count(), 2);
    // Other activation reasons emit neither signal, so both counts stay as they were.
    helper.onActivated(QSystemTrayIcon::MiddleClick);
    helper.onActivated(QSystemTrayIcon::Unknown);
    EXPECT_EQ(window.count(), 2);
    EXPECT_EQ(menu.count(), 1);
    EXPECT_EQ(helper.trayIcon->contextMenu(), helper.menu);
}

// The menu belongs to the desktop widget; a helper that outlives it (the
// process-wide one ends after the application) must not touch it.
TEST(TrayIconHelperTest, EndsAfterItsMenuIsGone) {
    auto* helper = new TrayIconHelper();
    delete helper->menu;
    delete helper;
    SUCCEED();
}

TEST(MenuWidgetTest, RowsFollowTheMouse) {
    MenuWidget menu;
    auto* first = new MenuItemWidget(QStringLiteral("设置"), true);
    auto* second = new MenuItemWidget(QPixmap(), QStringLiteral("退出"), false);
    for (MenuItemWidget* row : {first, second}) {
        auto* action = new QWidgetAction(&menu);
        // The action takes ownership of the row and the menu owns the action, so nothing is
        // deleted by hand.
        action->setDefaultWidget(row);
        menu.addAction(action);
    }
    menu.show();
    EXPECT_FALSE(first->property("hover").toBool());
    EXPECT_FALSE(first->findChild<QLabel*>(QStringLiteral("icon"))->isVisible()) << "no picture, no icon";
    EXPECT_TRUE(first->findChild<QLabel*>(QStringLiteral("indicator"))->isVisible());
    EXPECT_FALSE(second->findChild<QLabel*>(QStringLiteral("indicator"))->isVisible());

    const QPoint inFirst = menu.actionGeometry(menu.actions().at(0)).center();
    // The move goes to the menu and not to the row, so the menu itself must work out which row
    // lies under the point.
    QMouseEvent move(QEvent::MouseMove, inFirst, menu.mapToGlobal(inFirst), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&menu, &move);
    EXPECT_TRUE(first->property("hover").toBool());
    EXPECT_TRUE(first->findChild<QLabel*>(QStringLiteral("text"))->property("hover").toBool());
    EXPECT_FALSE(second->property("hover").toBool());

    const QPoint inSecond = menu.actionGeometry(menu.actions().at(1)).center();
    QMouseEvent move2(QEvent::MouseMove, inSecond, menu.mapToGlobal(inSecond), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&menu, &move2);
    // Entering the second row has to clear the first, so that one row at most is highlighted.
    EXPECT_FALSE(first->property("hover").toBool());
    EXPECT_TRUE(second->property("hover").toBool());
    menu.hide();
}

TEST(ListComboBoxTest, ListScrollsToTopOnOpenAndClose) {
    QWidget window;
    auto* view = new QListView();
    QStringList items;
    for (int i = 0; i < 200; ++i) items << QString::number(i);
    auto* model = new QStringListModel(items, &window);
    ListComboBox combo(&window, view);
    combo.setModel(model);
    // setView hands the combo's model to the view, so the list has its rows before the popup
    // opens.
    combo.setView(view);
    window.show();
    combo.showPopup();
    view->scrollToBottom();
    // If the rows fitted without scrolling, the value would be 0 anyway and the last check would
    // prove nothing.
    ASSERT_GT(view->verticalScrollBar()->value(), 0);
    combo.hidePopup();
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
}

// Links from pages go to the desktop browser only with these schemes.
TEST(LinkSchemeTest, AllowListAsTable) {
    struct Case {
        const char* url;
        bool page;  // http, https, mailto
        bool web;   // http, https
    } cases[] = {
        {"http://example.com/a", true, true},
        {"https://example.com/a?b=c", true, true},
        {"HTTPS://EXAMPLE.COM/", true, true},
        {"mailto:support@example.com", true, false},
        {"file:///etc/passwd", false, false},
        {"smb://server/share", false, false},
        {"javascript:alert(1)", false, false},
        {"ftp://example.com/f", false, false},
        {"myapp://run", false, false},
        {"/relative/path", false, false},
        {"", false, false},
        {nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(null)");
        // The mailto row tells the two lists apart, since it passes only the first. The upper-case
        // row shows that schemes are compared without regard to case.
        EXPECT_EQ(is_url_scheme_allowed(c.url, {"http", "https", "mailto"}), c.page);
        EXPECT_EQ(is_url_scheme_allowed(c.url, {"http", "https"}), c.web);
        if (c.url) {
            EXPECT_EQ(MyWebEnginePage::isLinkAllowed(QUrl(QString::fromUtf8(c.url))), c.page);
        }
    }
    // A refused address returns false, so no browser is started by the test.
    EXPECT_FALSE(open_in_browser_if_allowed("file:///etc/passwd", {"http", "https", "mailto"}));
}
