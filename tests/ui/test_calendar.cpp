/*
 * Checks the calendar and list title widgets by driving them with setters and synthetic mouse
 * clicks, then reading back pixels, texts, sizes and signals. Cell painting is tested off screen:
 * a subclass paints one date into a small image, and a helper gathers the colours found there. The
 * date picker and title tests find child widgets by object name or accessor, so those names are
 * part of what is checked. Signal spies are created just before the click under test, so their
 * counts cover that click and what follows it.
 */
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "orv/ui/common/calendar_widget.h"
#include "orv/ui/common/list_title_widget.h"

namespace {

// Exposes the cell painting of the calendar.
class PaintableCalendar : public QBaseCalendarWidget {
public:
    // The override reaches the protected paintCell without showing a window. The image starts
    // transparent, so a pixel the painting leaves out keeps alpha 0 and cannot equal an opaque
    // qRgb value in the checks.
    QImage cell(const QDate& date) const {
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintCell(&painter, QRect(0, 0, 40, 30), date);
        return image;
    }
};

// The colours used in a cell picture other than the white background.
QSet<QRgb> inkColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    // Removes opaque white alone. An unpainted transparent pixel would stay in the set as black
    // with alpha 0, which fails the light grey check on late dates.
    colours.remove(qRgb(255, 255, 255));
    return colours;
}

}  // namespace

TEST(CalendarTest, CellPaintingFollowsSelectionTodayAndMaximum) {
    PaintableCalendar calendar;
    const QDate today = QDate::currentDate();
    // The limit of ten days ahead separates the dates used below: three days away is allowed,
    // twenty days ahead is not.
    calendar.setMaximumDate(today.addDays(10));
    EXPECT_TRUE(calendar.tableView() != nullptr);
    EXPECT_EQ(calendar.locale().language(), QLocale::Chinese);
    EXPECT_FALSE(calendar.isNavigationBarVisible());

    // The selected date (here today) is a blue cell.
    calendar.setSelectedDate(today);
    const QImage selected = calendar.cell(today);
    // Pixel (1, 1) is near the corner, away from the day number, so it samples the cell
    // background.
    EXPECT_EQ(selected.pixel(1, 1), qRgb(33, 119, 255));

    // Another day up to the maximum: white cell with dark text.
    const QDate other = today.addDays(today.day() > 15 ? -3 : 3);
    // The offset keeps the other day in the month of today: day 16 gives 13, and day 15 gives 18.
    // A difference in painting therefore cannot come from a change of month.
    const QImage plain = calendar.cell(other);
    EXPECT_EQ(plain.pixel(1, 1), qRgb(255, 255, 255));
    EXPECT_FALSE(inkColours(plain).isEmpty());

    // After the maximum: only faint grey ink, never blue.
    const QImage late = calendar.cell(today.addDays(20));
    // Black at alpha 64 over white gives about 255 - 64 = 191 per channel, and smoothed glyph
    // edges are lighter still. The bound of 150 leaves room for rounding, and equal channels rule
    // out any blue.
    for (QRgb c : inkColours(late)) {
        EXPECT_EQ(qRed(c), qGreen(c));
        EXPECT_EQ(qGreen(c), qBlue(c));
        EXPECT_GT(qRed(c), 150) << "alpha 64 black on white is light grey";
    }
}

TEST(CalendarTest, DatePickerNavigationSelectionAndClose) {
    QCustomCalendarWidget calendar;
    calendar.setSelectedDate(QDate(2020, 12, 15));
    calendar.setCurrentPage(2020, 12);
    QLabel* label = calendar.findChild<QLabel*>(QStringLiteral("CalendarDataLabel"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("2020年12月"));
    // One step forward from December must also advance the year. The two steps back below cross
    // the same boundary the other way, from January 2021 through December to November 2020.
    QTest::mouseClick(calendar.findChild<QPushButton*>(QStringLiteral("CalendarRightMonthBtn")), Qt::LeftButton);
    EXPECT_EQ(label->text(), QStringLiteral("2021年1月"));
    QTest::mouseClick(calendar.findChild<QPushButton*>(QStringLiteral("CalendarLeftMonthBtn")), Qt::LeftButton);
    QTest::mouseClick(calendar.findChild<QPushButton*>(QStringLiteral("CalendarLeftMonthBtn")), Qt::LeftButton);
    EXPECT_EQ(label->text(), QStringLiteral("2020年11月"));
    EXPECT_EQ(calendar.selectedDate(), QDate(2020, 12, 15)) << "paging months keeps the selection";

    QPushButton* today = calendar.findChild<QPushButton*>(QStringLiteral("CalendarTodayBtn"));
    ASSERT_TRUE(today);
    EXPECT_EQ(today->text(), QStringLiteral("回到今天"));
    EXPECT_EQ(today->size(), QSize(64, 24));
    // The page is still November 2020 and the selection is in December, so this click has to
    // change both the selection and the month shown.
    QTest::mouseClick(today, Qt::LeftButton);
    EXPECT_EQ(calendar.selectedDate(), QDate::currentDate());
    EXPECT_EQ(label->text(),
              QStringLiteral("%1年%2月").arg(QDate::currentDate().year()).arg(QDate::currentDate().month()));

    calendar.setSelectedDate(QDate(2021, 3, 7));
    QSignalSpy chosen(&calendar, &QCustomCalendarWidget::signalSetCalendarTime);
    QSignalSpy activated(&calendar, &QCalendarWidget::activated);
    QTest::mouseClick(calendar.findChild<QPushButton*>(QStringLiteral("CalendarCloseBtn")), Qt::LeftButton);
    // Closing reports the current selection through both signals, once each. The count is asserted
    // fatally because at(0) on an empty spy would read out of range.
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toDate(), QDate(2021, 3, 7));
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toDate(), QDate(2021, 3, 7));

    EXPECT_TRUE(calendar.findChild<QWidget*>(QStringLiteral("CalendarTopWidget")));
    EXPECT_EQ(calendar.findChild<QWidget*>(QStringLiteral("CalendarCloseWidget"))->height(), 32);
}

TEST(ListTitleTest, TitlesColumnsAndSelectAll) {
    QOrvListTitleWidget title;
    title.show();
    EXPECT_TRUE(title.checkBox()->isHidden());
    // Seven titles go in, but the checks cover columns 0 to 4. Index 5 is already out of range for
    // columnWidth, which answers 0 for it as it does for -1.
    title.setTitles({"a", "b", "c", "d", "e", "f", "g"});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(title.titleLabel(i)->text(), QString(QChar('a' + i)));
    EXPECT_EQ(title.titleLabel(0)->objectName(), QStringLiteral("labelTitle0"));

    EXPECT_EQ(title.columnWidth(5), 0);
    EXPECT_EQ(title.columnWidth(-1), 0);
    EXPECT_EQ(title.columnWidth(1), 120);
    // A positive width pins the column by setting the label's minimum and maximum to the same
    // value. A width of 0 releases it again, back to minimum 0 and Qt's largest maximum.
    title.setColumnWidth(3, 90);
    EXPECT_EQ(title.titleLabel(3)->minimumWidth(), 90);
    EXPECT_EQ(title.titleLabel(3)->maximumWidth(), 90);
    title.setColumnWidth(2, 0);
    EXPECT_EQ(title.titleLabel(2)->minimumWidth(), 0);
    EXPECT_EQ(title.titleLabel(2)->maximumWidth(), QWIDGETSIZE_MAX);
    title.setColumnWidth(9, 50);  // ignored

    title.checkBox()->show();
    QSignalSpy select(&title, &QOrvListTitleWidget::selectChanged);
    // A check box reacts to clicks on its indicator or text, not on its whole rectangle, so the
    // click is placed 5 pixels from the left at mid height, where the indicator is.
    QTest::mouseClick(title.checkBox(), Qt::LeftButton, Qt::NoModifier, QPoint(5, title.checkBox()->height() / 2));
    ASSERT_EQ(select.count(), 1);
    EXPECT_TRUE(select.at(0).at(0).toBool());
    title.setChecked(false);
    EXPECT_FALSE(title.isChecked());
    EXPECT_EQ(select.count(), 1) << "setting the box sends nothing";
}
