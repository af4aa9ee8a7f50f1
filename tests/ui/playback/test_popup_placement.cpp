// Pop-ups opened from a button or a field stay inside the available area of
// their screen: the placement rule on its own (a table of anchors near each
// edge), and the timeline's date picker opened the first time from a row
// near the bottom of the screen with the application's style sheet.
#include <QApplication>
#include <QCalendarWidget>
#include <QFile>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "orv/ui/common/popup_placement.h"
#include "orv/ui/resources/orv_resources.h"
#include "orv/ui/video/playback/time_line_parts.h"
#include "orv/ui/video/playback/video_time_line_widget.h"

using namespace data_test;

namespace {

TEST(PopupPlacement, OpensOnTheSideAskedForWhileItFitsElseInsideTheArea) {
    // A 1280 x 800 screen whose bottom 40 pixels are a task bar, and a
    // second screen to its right.
    const QRect area(0, 0, 1280, 760);
    const QRect second(1280, 0, 1024, 768);
    const struct {
        const char* what;
        QRect area;
        QRect anchor;
        QSize size;
        PopupSide side;
        int gap;
        Qt::Alignment align;
        QPoint expected;
    } cases[] = {
        {"room below", area, {100, 100, 55, 20}, {300, 280}, PopupSide::Below, 0, Qt::AlignLeft, {100, 120}},
        {"near the bottom: above", area, {100, 700, 55, 20}, {300, 280}, PopupSide::Below, 0, Qt::AlignLeft,
         {100, 420}},
        {"just fits below", area, {100, 460, 55, 20}, {300, 280}, PopupSide::Below, 0, Qt::AlignLeft, {100, 480}},
        {"one pixel short below", area, {100, 461, 55, 20}, {300, 280}, PopupSide::Below, 0, Qt::AlignLeft,
         {100, 181}},
        {"the task bar is no room", area, {100, 740, 55, 16}, {300, 100}, PopupSide::Below, 0, Qt::AlignLeft,
         {100, 640}},
        {"room above", area, {100, 500, 80, 48}, {120, 150}, PopupSide::Above, 0, Qt::AlignLeft, {100, 350}},
        {"near the top: below", area, {100, 10, 80, 48}, {120, 150}, PopupSide::Above, 0, Qt::AlignLeft, {100, 58}},
        {"right edge", area, {1250, 100, 20, 20}, {300, 200}, PopupSide::Below, 0, Qt::AlignLeft, {980, 120}},
        {"centred with a gap", area, {500, 100, 100, 30}, {200, 100}, PopupSide::Below, 5, Qt::AlignHCenter,
         {450, 135}},
        {"centred at the left edge", area, {10, 100, 20, 20}, {200, 100}, PopupSide::Below, 0, Qt::AlignHCenter,
         {0, 120}},
        {"right aligned", area, {500, 100, 100, 30}, {200, 100}, PopupSide::Below, 0, Qt::AlignRight, {400, 130}},
        {"no room either side", area, {100, 300, 50, 20}, {100, 700}, PopupSide::Below, 0, Qt::AlignLeft, {100, 60}},
        {"taller than the area", area, {100, 300, 50, 20}, {100, 900}, PopupSide::Above, 0, Qt::AlignLeft, {100, 0}},
        {"second screen, near its bottom", second, {1300, 740, 50, 20}, {300, 280}, PopupSide::Below, 0,
         Qt::AlignLeft, {1300, 460}},
        {"second screen, past its right", second, {2290, 100, 50, 20}, {300, 280}, PopupSide::Below, 0,
         Qt::AlignLeft, {2004, 120}},
    };
    for (const auto& c : cases) {
        const QPoint at = popupPosition(c.anchor, c.size, c.area, c.side, c.gap, c.align);
        EXPECT_EQ(c.expected, at) << c.what;
        if (c.size.height() <= c.area.height()) {
            EXPECT_TRUE(c.area.contains(QRect(at, c.size))) << c.what;
        }
    }
}

// The timeline's date picker, opened for the first time from a row whose
// field sits just above the bottom of the screen: the whole calendar (its
// last row holds the month's last days) is inside the screen's available
// area, above the field.
TEST(PopupPlacement, TimelineDatePickerOpensInsideTheScreenTheFirstTime) {
    initUiResources();
    QFile file(QStringLiteral(":/files/stylesheet.css"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    struct Restore {
        ~Restore() { qApp->setStyleSheet(QString()); }
    } restore;

    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(nullptr, screen);
    const QRect area = screen->availableGeometry();
    ASSERT_GT(area.height(), 400);

    VideoTimeLineWidget tl;
    tl.setToday([] { return QDate(2023, 11, 30); });
    tl.refreshDateRange();
    tl.setWindowFlags(Qt::FramelessWindowHint);
    tl.resize(82 + 720, VideoTimeLineWidget::kMaxShownRows * VideoTimeLineWidget::kRowHeight);
    tl.setVisibleRows(4, 0);
    tl.setChannelEnabled(3, true);
    tl.move(area.left() + 40, area.bottom() + 1 - tl.height() - 4);
    tl.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tl));
    QCustomDateTimeEdit* edit = tl.dateEdit(3);
    ASSERT_TRUE(wait_until([&] { return edit->isVisible() && edit->height() > 0; }));
    const QRect field(edit->mapToGlobal(QPoint(0, 0)), edit->size());
    ASSERT_TRUE(area.contains(field)) << "the field itself is on the screen";
    ASSERT_GT(field.bottom(), area.bottom() - 80) << "the field is near the bottom of the screen";

    QCalendarWidget* calendar = edit->calendarWidget();
    ASSERT_NE(nullptr, calendar);
    QWidget* popup = calendar->window();
    ASSERT_NE(&tl, popup);
    ASSERT_FALSE(popup->isVisible());
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(edit->width() - 5, edit->height() - 5));
    ASSERT_TRUE(wait_until([&] { return popup->isVisible(); })) << "the calendar did not open";
    QApplication::processEvents();

    const QRect shown = popup->frameGeometry();
    EXPECT_TRUE(area.contains(shown)) << "calendar at " << shown.x() << "," << shown.y() << " " << shown.width()
                                      << "x" << shown.height() << " leaves the area ending at " << area.bottom();
    EXPECT_LE(shown.bottom(), field.top()) << "the calendar covers its field";
    EXPECT_EQ(field.left(), shown.left());
    popup->hide();
}

}  // namespace
