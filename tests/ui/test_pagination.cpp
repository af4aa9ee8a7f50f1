/*
 * Drives a PaginationWidget through its setters, buttons and page field, and checks the child
 * widgets it updates and the signals it emits. The children are found by object name through small
 * helpers. Page indexes count from 0, while button texts and the page field count from 1; without
 * pages the index is -1 and the field shows 0. Several tests depend on the state left by earlier
 * steps, so the order of their calls matters.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "orv/ui/common/pagination_widget.h"
#include "orv/ui/common/toast_widget.h"

namespace {

QPushButton* button(PaginationWidget& w, const char* name) { return w.findChild<QPushButton*>(QLatin1String(name)); }

QString label(PaginationWidget& w) { return w.findChild<QLabel*>(QStringLiteral("labelPageInfo"))->text(); }

QLineEdit* edit(PaginationWidget& w) { return w.findChild<QLineEdit*>(QStringLiteral("editPage")); }

// The texts of the visible numbered buttons and the one that is checked.
QStringList shown(PaginationWidget& w, QString* checked) {
    QStringList texts;
    for (int i = 1; i <= 5; ++i) {
        QPushButton* b = w.findChild<QPushButton*>(QStringLiteral("btnPage%1").arg(i));
        // isHidden() reports an explicit hide, whereas isVisible() would be false for each button
        // as long as the pagination widget itself has not been shown.
        if (b->isHidden()) continue;
        texts << b->text();
        // Left untouched when no visible button is checked, so the caller's string stays empty.
        if (b->isChecked()) *checked = b->text();
    }
    return texts;
}

}  // namespace

TEST(PaginationTest, SlidingWindowOfFiveAsTable) {
    // The current page sits in the middle of the five buttons until the window meets an end. Index
    // 50 is page 51 and gives 49 to 53; index 99 is page 100, where the window stops at 96 to 100.
    // 51 rows make 6 pages, so index 5 gives 2 to 6.
    struct Case {
        int total;  // rows, 10 per page
        int index;
        const char* pages;
        const char* checked;
    } cases[] = {
        {1000, 0, "1 2 3 4 5", "1"},
        {1000, 2, "1 2 3 4 5", "3"},
        {1000, 3, "2 3 4 5 6", "4"},
        {1000, 50, "49 50 51 52 53", "51"},
        {1000, 97, "96 97 98 99 100", "98"},
        {1000, 99, "96 97 98 99 100", "100"},
        {30, 0, "1 2 3", "1"},
        {30, 2, "1 2 3", "3"},
        {51, 5, "2 3 4 5 6", "6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " rows, index " << c.index);
        PaginationWidget w;
        w.setTotalCount(c.total);
        w.setPageIndex(c.index, false);
        QString checked;
        EXPECT_EQ(shown(w, &checked).join(' '), QString::fromLatin1(c.pages));
        EXPECT_EQ(checked, QString::fromLatin1(c.checked));
        EXPECT_EQ(button(w, "btnPrePage")->isEnabled(), c.index > 0);
        EXPECT_EQ(button(w, "btnNextPage")->isEnabled(), c.index < w.pageCount() - 1);
        EXPECT_EQ(edit(w)->text(), QString::number(c.index + 1));
        EXPECT_EQ(label(w), QStringLiteral("共%1页").arg(w.pageCount()));
    }
}

TEST(PaginationTest, TotalsClampTheCurrentPage) {
    struct Case {
        int index;
        int total;
        // Rows divided by 10, rounded up: 25 rows give 3 pages, 9 give 1 and 11 give 2.
        int pages;
        int newIndex;
        // The signal comes only when the clamp moves the index: 5 becomes 2 with three pages,
        // while 2 stays and is silent.
        bool emitted;
    } cases[] = {
        {0, 0, 0, -1, true}, {5, 25, 3, 2, true}, {2, 25, 3, 2, false}, {0, 9, 1, 0, false}, {0, 11, 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " total " << c.total);
        PaginationWidget w;
        // There is no total yet, and the index is kept as given; setTotalCount() below is what
        // clamps it.
        w.setPageIndex(c.index, false);
        QSignalSpy changed(&w, &PaginationWidget::pageIndexChanged);
        w.setTotalCount(c.total);
        EXPECT_EQ(w.pageCount(), c.pages);
        EXPECT_EQ(w.pageIndex(), c.newIndex);
        // ASSERT, because at(0) below needs a recorded signal.
        ASSERT_EQ(changed.count(), c.emitted ? 1 : 0);
        if (c.emitted) {
            EXPECT_EQ(changed.at(0).at(0).toInt(), c.newIndex);
        }
    }
    PaginationWidget empty;
    empty.setTotalCount(0);
    QString checked;
    EXPECT_TRUE(shown(empty, &checked).isEmpty());
    EXPECT_FALSE(button(empty, "btnPrePage")->isEnabled());
    EXPECT_FALSE(button(empty, "btnNextPage")->isEnabled());
    EXPECT_EQ(edit(empty)->text(), QStringLiteral("0"));
    EXPECT_EQ(label(empty), QStringLiteral("共0页"));
    // With the page count switched off, the label gives the number of rows instead.
    empty.setShowPageCount(false);
    empty.setTotalCount(0);
    EXPECT_EQ(label(empty), QStringLiteral("共0条"));
    // A zero page size is not a division by zero: it just has no pages.
    empty.setPageSize(0);
    empty.setTotalCount(40);
    EXPECT_EQ(empty.pageCount(), 0);
}

TEST(PaginationTest, ButtonsAndJumpField) {
    PaginationWidget w;
    w.show();
    w.setTotalCount(120);  // 12 pages
    QSignalSpy changed(&w, &PaginationWidget::pageIndexChanged);
    EXPECT_FALSE(button(w, "btnPrePage")->isEnabled());
    EXPECT_TRUE(button(w, "btnPrePage")->text().isEmpty());
    EXPECT_TRUE(button(w, "btnNextPage")->text().isEmpty());

    // The index goes 1, 3, 3, 2. Going to page 4 slides the window to 2 to 6, so btnPage3 then
    // carries page 4, the current one, and clicking it emits 3 a second time.
    QTest::mouseClick(button(w, "btnNextPage"), Qt::LeftButton);
    EXPECT_EQ(w.pageIndex(), 1);
    QTest::mouseClick(button(w, "btnPage4"), Qt::LeftButton);
    EXPECT_EQ(w.pageIndex(), 3);
    // The numbered button of the current page emits again.
    QTest::mouseClick(button(w, "btnPage3"), Qt::LeftButton);  // shows page 4 now (2 3 4 5 6)
    EXPECT_EQ(w.pageIndex(), 3);
    QTest::mouseClick(button(w, "btnPrePage"), Qt::LeftButton);
    EXPECT_EQ(w.pageIndex(), 2);
    ASSERT_EQ(changed.count(), 4);
    EXPECT_EQ(changed.at(2).at(0).toInt(), 3);

    changed.clear();
    // Beyond the last page: 999 is cut to page 12, which is index 11.
    edit(w)->setText(QStringLiteral("999"));
    w.onPageEditReturnPressed();
    EXPECT_EQ(edit(w)->text(), QStringLiteral("12"));
    EXPECT_EQ(w.pageIndex(), 11);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 11);
    EXPECT_FALSE(button(w, "btnNextPage")->isEnabled());

    // An empty field counts as page 1.
    edit(w)->setText(QString());
    w.onPageEditReturnPressed();
    EXPECT_EQ(edit(w)->text(), QStringLiteral("1"));
    EXPECT_EQ(w.pageIndex(), 0);

    // No pages: any number shows the toast and changes nothing.
    w.setTotalCount(0);
    // Dropping the total to 0 moves the index from 0 to -1 and emits, so the spy is cleared after
    // it.
    changed.clear();
    edit(w)->setText(QStringLiteral("3"));
    w.onPageEditReturnPressed();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(w.pageIndex(), -1);
    // The toast is a child of the pagination widget, so it can be found by type alone.
    ToastWidget* toast = w.findChild<ToastWidget*>();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->text(), QStringLiteral("请输入正确的页码"));
    EXPECT_EQ(toast->timer()->interval(), 3000);

    // Hides the field together with the labels on both sides of it.
    w.setJumpVisible(false);
    EXPECT_TRUE(w.findChild<QLabel*>(QStringLiteral("labelGoto"))->isHidden());
    EXPECT_TRUE(edit(w)->isHidden());
    EXPECT_TRUE(w.findChild<QLabel*>(QStringLiteral("labelPage"))->isHidden());
    w.setTotalVisible(false);
    EXPECT_TRUE(w.findChild<QLabel*>(QStringLiteral("labelPageInfo"))->isHidden());
}

TEST(PaginationTest, RowsPerPageKeepsTheFirstRowInView) {
    PaginationWidget w;
    auto* combo = w.findChild<QComboBox*>(QStringLiteral("comboPage"));
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("10条/页"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("20条/页"));
    w.setTotalCount(95);
    w.setPageIndex(3, false);
    QSignalSpy sized(&w, &PaginationWidget::pageSizeChanged);
    // Index 3 at 10 rows per page starts at row 30, counted from 0. At 20 per page that row lies
    // on index 30 / 20 = 1, and 95 rows make 5 pages. The signal carries the new index first, then
    // the new size.
    combo->setCurrentIndex(1);
    ASSERT_EQ(sized.count(), 1);
    EXPECT_EQ(sized.at(0).at(0).toInt(), 1);
    EXPECT_EQ(sized.at(0).at(1).toInt(), 20);
    EXPECT_EQ(w.pageCount(), 5);
    EXPECT_EQ(w.pageSize(), 20);
    // Calls that do not come from the form's combo are ignored.
    w.onComboBoxIndexChanged(0);
    EXPECT_EQ(w.pageSize(), 20);
    EXPECT_EQ(sized.count(), 1);
}
