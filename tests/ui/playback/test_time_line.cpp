// The recording timeline on its own: the ruler's scale and bars, dragging,
// segment lists (including one that begins on the day before), date picks,
// replay synchronisation, visible rows and resets. Local time is pinned to
// Asia/Shanghai (no daylight saving).
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <stdlib.h>
#include <time.h>

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "orv/ui/common/calendar_widget.h"
#include "orv/ui/resources/orv_resources.h"
#include "orv/ui/video/playback/time_line_parts.h"
#include "orv/ui/video/playback/video_time_line_widget.h"
#include "signal_catcher.h"

using namespace data_test;

namespace {

// 2023-11-15 00:00 local time.
const QDate kDay(2023, 11, 15);

// Gives local midnight of d in epoch seconds, so the result depends on the process's time zone and
// is only right once SetUpTestSuite has set it. With UTC+8, 2023-11-15 gives 1699977600, which is
// 16:00 UTC on the 14th.
int midnight(const QDate& d) { return static_cast<int>(QDateTime(d, QTime(0, 0)).toSecsSinceEpoch()); }
// Adds plain seconds to midnight without checking ranges. This equals wall-clock time only because
// the pinned zone has no daylight saving, so every day lasts 86400 seconds.
int at(const QDate& d, int h, int m, int s = 0) { return midnight(d) + h * 3600 + m * 60 + s; }

// Each pair is a start in epoch seconds and a length in seconds, not a start and an end: {at(kDay,
// 8, 0), 1800} covers 08:00 to 08:30.
TimeLineSegmentList segs(std::initializer_list<std::pair<int, int>> list) {
    TimeLineSegmentList out;
    for (const auto& p : list) out.append(TimeLineSegment{p.first, p.second});
    return out;
}

// Sends the event straight to w, bypassing the window system. sendEvent returns after the widget
// has handled it, so a test can check the effect on its next line. buttons is the state after the
// event: the left button for a press or move, none for a release.
void mouse(QWidget* w, QEvent::Type type, int x, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(x, 10), w->mapToGlobal(QPoint(x, 10)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Every test gets a new timeline with today fixed at 2023-11-18, four rows shown and all rows
// enabled. Tests that need a disabled row switch it off themselves.
class TimeLine : public ::testing::Test {
protected:
    // Runs once, before the first fixture object and its timeline are built. tzset makes the C
    // library read the new TZ value; the setting then stays for the rest of the process.
    static void SetUpTestSuite() {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }

    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so a machine without this zone's data
        // reports the cause here instead of many wrong times later.
        ASSERT_EQ(8 * 3600, QDateTime(kDay, QTime(0, 0)).offsetFromUtc()) << "TZ is not pinned to UTC+8";
        // The fixed date has to be in place before refreshDateRange, which derives the pickers'
        // limits from it.
        tl_.setToday([] { return kDay.addDays(3); });
        tl_.refreshDateRange();
        tl_.resize(82 + 720, 200);
        tl_.setVisibleRows(4, 0);
        tl_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tl_));
        // Rulers exactly 720 pixels wide.
        ASSERT_TRUE(wait_until([this] { return tl_.ruler(0)->width() > 0; }));
        // A new timeline starts with its rows disabled, and a disabled ruler ignores the mouse and
        // is passed over by syncChannels.
        for (int i = 0; i < VideoTimeLineWidget::kRows; ++i) tl_.setChannelEnabled(i, true);
    }

    // Fixes the width so that x values can be worked out by hand: the default span of 3600 s over
    // 720 px is 5 s a pixel, with the current position at x = 360.
    VideoCh* ruler720(int ch) {
        VideoCh* r = tl_.ruler(ch);
        r->setFixedWidth(720);
        return r;
    }

    VideoTimeLineWidget tl_;
};

TEST_F(TimeLine, StartsWithTheStatedLookAndEveryRowDisabledOnToday) {
    // A separate widget, because SetUp has already changed the date and the enabled rows of tl_.
    VideoTimeLineWidget fresh;
    EXPECT_EQ(0, fresh.margin());
    EXPECT_EQ(0, fresh.spacing());
    EXPECT_EQ(50, fresh.labWidth());
    EXPECT_EQ(2, fresh.lineWidth());
    EXPECT_EQ(QColor(33, 119, 255), fresh.lineColor());
    EXPECT_EQ(QColor(230, 230, 230), fresh.textColor());
    EXPECT_EQ(QColor(60, 60, 60), fresh.bgColor());
    EXPECT_EQ(QColor(240, 240, 240), fresh.videoChColor());
    EXPECT_EQ(QColor(77, 206, 247), fresh.videoDataColor());
    // Row indexes run from 0 to 8, and an index past the end gives null. The number labels count
    // from 1, so row 8 shows "9".
    ASSERT_NE(nullptr, fresh.ruler(8));
    EXPECT_EQ(nullptr, fresh.ruler(9));
    EXPECT_EQ("9", fresh.numberLabel(8)->text());
    // The label's style is derived from textColor: 230 is e6 in hexadecimal.
    EXPECT_EQ("color:#e6e6e6", fresh.numberLabel(0)->styleSheet());
    const int today = midnight(QDate::currentDate());
    for (int i = 0; i < 9; ++i) {
        EXPECT_FALSE(fresh.ruler(i)->isEnabled());
        EXPECT_FALSE(fresh.dateEdit(i)->isEnabled());
        EXPECT_EQ(today, fresh.ruler(i)->dayStart());
        EXPECT_EQ(today, fresh.ruler(i)->position());
        EXPECT_EQ(3600, fresh.ruler(i)->span());
    }
    // Style-sheet colours reach the rulers through the properties.
    fresh.setProperty("videoDataColor", QColor("#402177ff"));
    // Qt reads an eight-digit colour as alpha first: 40 is an alpha of 64, followed by 33, 119,
    // 255. Comparing whole colours proves that the alpha survives too.
    EXPECT_EQ(QColor("#402177ff"), fresh.ruler(3)->barColor());
}

TEST_F(TimeLine, ScaleTicksAndLabelsFollowTheScale) {
    VideoCh* r = ruler720(0);
    tl_.setChannelDate(0, midnight(kDay));
    tl_.setPoint(0, at(kDay, 0, 20), false);
    // 1-hour scale on 720 px: 5 s a pixel, ticks every 60 s (12 px).
    QList<VideoCh::ScaleMark> marks = r->scaleMarks(720);
    std::vector<VideoCh::ScaleMark> m(marks.begin(), marks.end());
    ASSERT_FALSE(m.empty());
    EXPECT_EQ("00:00", m[0].label.toStdString()) << "no ticks before the day start";
    // 00:00 lies 1200 s before the position, 240 px at 5 s a pixel, so it is drawn at 360 - 240 =
    // 120. The left edge would be 23:50 of the day before.
    EXPECT_EQ(120, m[0].x);
    EXPECT_EQ(10, m[0].height);
    // Each entry is x, tick height and label. Minutes get 6 px ticks, every fifth minute 10 px,
    // and only every tenth a label: x = 180 is 00:05, tall but unlabelled. The mark at x = 720,
    // exactly on the right edge, is included.
    std::vector<std::tuple<int, int, std::string>> want = {
        {132, 6, ""}, {180, 10, ""}, {240, 10, "00:10"}, {360, 10, "00:20"}, {720, 10, "00:50"}};
    for (const auto& w : want) {
        bool found = false;
        for (const auto& k : m)
            if (k.x == std::get<0>(w)) {
                found = true;
                EXPECT_EQ(std::get<1>(w), k.height) << k.x;
                EXPECT_EQ(std::get<2>(w), k.label.toStdString()) << k.x;
            }
        // Without this check an expected tick that is absent would pass unnoticed, since the
        // comparisons above run only on a match.
        EXPECT_TRUE(found) << std::get<0>(w);
    }
    EXPECT_EQ(51u, m.size());  // 00:00 .. 00:50 every minute

    // 10-hour scale: ticks every 10 min, 10-px ticks every 30 min, labels hourly.
    tl_.setTimeScale(10);
    // The span is now 36000 s, 50 s a pixel, so the window would run from 18:00 to 04:00. Cut at
    // midnight it leaves six hours of six ticks each, plus the closing one: 37 ticks and 7 labels.
    tl_.setPoint(0, at(kDay, 23, 0), false);
    marks = r->scaleMarks(720);
    m.assign(marks.begin(), marks.end());
    int labels = 0;
    for (const auto& k : m) {
        if (!k.label.isEmpty()) ++labels;
        EXPECT_TRUE(k.height == 10 || k.height == 6);
    }
    EXPECT_EQ("24:00", m.back().label.toStdString()) << "the day's end is labelled 24:00";
    EXPECT_EQ(7, labels);  // 18:00 .. 24:00, nothing beyond the day
    EXPECT_EQ(37u, m.size());
    tl_.setTimeScale(5);  // ignored
    EXPECT_EQ(36000, r->span());
}

TEST_F(TimeLine, BarsAreClippedToTheDayAndTheVisibleWindow) {
    VideoCh* r = ruler720(0);
    tl_.setChannelDate(0, midnight(kDay));
    tl_.setPoint(0, at(kDay, 0, 10), false);
    // One segment from the evening before to 00:05, one outside the window.
    r->setDatas(segs({{midnight(kDay) - 600, 900}, {at(kDay, 3, 0), 60}}), false);
    // A new list can move the position, and 00:10 lies in neither segment, so it is set again
    // before any x is worked out. The window is then 23:40 to 00:40.
    tl_.setPoint(0, at(kDay, 0, 10), false);
    const QList<QRect> bars = r->barRects(720, 32);
    // The segment at 03:00 yields no rectangle at all, not an empty one.
    ASSERT_EQ(1, bars.size());
    // Midnight is 600 s before the position: 360 - 120 = 240. The first segment runs from 23:50 to
    // 00:05, and the 300 s left after clipping are 60 px.
    EXPECT_EQ(240, bars[0].left());         // 00:00, clipped to the day
    EXPECT_EQ(300 - 240, bars[0].width());  // to 00:05
}

TEST_F(TimeLine, DraggingMovesBackInTimeWithinTheDayAndShowsTheTip) {
    VideoCh* r = ruler720(1);
    tl_.setChannelDate(1, midnight(kDay));
    tl_.setPoint(1, at(kDay, 8, 0), false);
    auto moved = catch_signal(&tl_, &VideoTimeLineWidget::timeChanged);
    auto selected = catch_signal(&tl_, &VideoTimeLineWidget::selectChanged);

    mouse(r, QEvent::MouseButtonPress, 300, Qt::LeftButton);
    mouse(r, QEvent::MouseMove, 400, Qt::LeftButton);
    EXPECT_EQ(at(kDay, 7, 51, 40), r->position());  // 100 px = 500 s back
    ASSERT_EQ(1u, moved->count());
    // The values are the row, the time in epoch seconds, a flag set when a row's day changes and
    // its segments must be loaded again, and a flag set when the time comes from the mouse.
    EXPECT_EQ(std::make_tuple(1, uint64_t(at(kDay, 7, 51, 40)), false, true), moved->last());
    EXPECT_TRUE(tl_.tip()->isVisible());
    EXPECT_EQ("07:51:40", tl_.tip()->text().toStdString());
    EXPECT_EQ(tl_.lineColor(), tl_.tip()->backgroundColor());

    // A position report meanwhile does not move a pressed ruler.
    tl_.setPoint(1, at(kDay, 9, 0), false);
    EXPECT_EQ(at(kDay, 7, 51, 40), r->position());

    // Far to the right: clamped at the day start.
    mouse(r, QEvent::MouseMove, 720 * 20, Qt::LeftButton);
    // The pointer is now 14100 px right of the press, 70500 s at 5 s a pixel. That is far more
    // than the eight hours between the starting position and midnight.
    EXPECT_EQ(midnight(kDay), r->position());
    mouse(r, QEvent::MouseButtonRelease, 720 * 20, Qt::NoButton);
    EXPECT_FALSE(tl_.tip()->isVisible());
    EXPECT_FALSE(r->isPressed());
    EXPECT_EQ(std::make_tuple(1, uint64_t(midnight(kDay)), false, true), moved->last());
    // The whole gesture, two moves included, selects the row once.
    ASSERT_EQ(1u, selected->count());
    EXPECT_EQ(1, std::get<0>(selected->last()));

    // A click on the selected channel's ruler reports the time only.
    tl_.setSelectedChannel(1);
    mouse(r, QEvent::MouseButtonPress, 10, Qt::LeftButton);
    mouse(r, QEvent::MouseButtonRelease, 10, Qt::NoButton);
    EXPECT_EQ(1u, selected->count());
    // A press and release without a move still counts as a report from the mouse.
    EXPECT_TRUE(std::get<3>(moved->last()));

    // A disabled ruler ignores the mouse.
    tl_.setChannelEnabled(1, false);
    const size_t before = moved->count();
    mouse(r, QEvent::MouseButtonPress, 10, Qt::LeftButton);
    mouse(r, QEvent::MouseMove, 200, Qt::LeftButton);
    EXPECT_EQ(before, moved->count());
}

// A position inside a segment is kept; any other goes to the start of the first segment, even if
// that is earlier. An empty list or a start before midnight gives the day start.
TEST_F(TimeLine, NewSegmentsKeepOrMoveThePositionButNeverOutOfTheDay) {
    struct Case {
        const char* name;
        int position;
        TimeLineSegmentList list;
        int want;
        bool logged;
    };
    const int d = midnight(kDay);
    const TimeLineSegmentList day = segs({{at(kDay, 8, 0), 1800}, {at(kDay, 9, 0), 900}});
    const std::vector<Case> cases = {
        {"inside", at(kDay, 8, 10), day, at(kDay, 8, 10), true},
        {"after", at(kDay, 12, 0), day, at(kDay, 8, 0), false},
        {"empty", at(kDay, 12, 0), TimeLineSegmentList(), d, false},
        // A recording that began at 23:50 the evening before.
        {"from the day before", at(kDay, 12, 0), segs({{d - 600, 1200}, {at(kDay, 9, 0), 60}}), d, false},
    };
    VideoCh* r = tl_.ruler(2);
    tl_.setChannelDate(2, d);
    for (const Case& c : cases) {
        tl_.setPoint(2, c.position, false);
        // Flushing before the count keeps lines logged by earlier steps from being taken for this
        // case's.
        flush_log();
        const size_t lines = log_lines().size();
        // Connected after setPoint and anew for each case, so the count covers setDatas alone. One
        // report is expected even when the position stays.
        auto changed = catch_signal(&tl_, &VideoTimeLineWidget::timeChanged);
        tl_.setDatas(2, c.list, true);
        EXPECT_EQ(c.want, r->position()) << c.name;
        EXPECT_GE(r->position(), r->dayStart()) << c.name;
        ASSERT_EQ(1u, changed->count()) << c.name;
        EXPECT_EQ(std::make_tuple(2, uint64_t(c.want), false, false), changed->last()) << c.name;
        flush_log();
        bool seen = false;
        const auto all = log_lines();
        for (size_t i = lines; i < all.size(); ++i)
            seen = seen || all[i].find("[VideoCh]VideoCh::setDatas, seek to") != std::string::npos;
        EXPECT_EQ(c.logged, seen) << c.name;
    }
    // Without emit nothing is reported.
    auto changed = catch_signal(&tl_, &VideoTimeLineWidget::timeChanged);
    tl_.setDatas(2, day, false);
    EXPECT_EQ(0u, changed->count());
}

TEST_F(TimeLine, PositionReportsOutsideTheDayAreIgnoredAndForceReports) {
    VideoCh* r = tl_.ruler(0);
    tl_.setChannelDate(0, midnight(kDay));
    auto changed = catch_signal(&tl_, &VideoTimeLineWidget::timeChanged);
    tl_.setPoint(0, midnight(kDay) - 1, true);
    // One second past the day's end, as the line before is one second ahead of its start. Row 9
    // does not exist and is ignored as well.
    tl_.setPoint(0, midnight(kDay) + 86401, true);
    tl_.setPoint(9, at(kDay, 1, 0), true);
    EXPECT_EQ(0u, changed->count());
    EXPECT_EQ(midnight(kDay), r->position());
    tl_.setPoint(0, at(kDay, 1, 0), false);
    EXPECT_EQ(0u, changed->count());
    tl_.setPoint(0, at(kDay, 2, 0), true);
    ASSERT_EQ(1u, changed->count());
    EXPECT_EQ(std::make_tuple(0, uint64_t(at(kDay, 2, 0)), false, false), changed->last());
}

TEST_F(TimeLine, PickingAnotherDayClearsTheBarsAndAsksForThatDay) {
    VideoCh* r = tl_.ruler(0);
    QCustomDateTimeEdit* edit = tl_.dateEdit(0);
    tl_.setChannelDate(0, midnight(kDay));
    edit->setDate(kDay);
    r->setDatas(segs({{at(kDay, 8, 0), 60}}), false);
    // The picker offers the last 365 days up to "today".
    EXPECT_EQ(kDay.addDays(3), edit->maximumDate());
    EXPECT_EQ(kDay.addDays(3 - 365), edit->minimumDate());

    auto changed = catch_signal(&tl_, &VideoTimeLineWidget::timeChanged);
    // Emitting the calendar's own signal stands in for a click on a day, without opening the
    // pop-up.
    auto* calendar = qobject_cast<QCustomCalendarWidget*>(edit->calendarWidget());
    ASSERT_NE(nullptr, calendar);
    // The same day again keeps the bars and asks for nothing.
    emit calendar->signalSetCalendarTime(kDay);
    EXPECT_EQ(0u, changed->count());
    EXPECT_EQ(1, r->segments().size());
    // The day before: bars gone at once, reload with its midnight.
    emit calendar->signalSetCalendarTime(kDay.addDays(-1));
    EXPECT_EQ(kDay.addDays(-1), edit->date());
    EXPECT_TRUE(r->segments().isEmpty());
    ASSERT_EQ(1u, changed->count());
    EXPECT_EQ(std::make_tuple(0, uint64_t(midnight(kDay.addDays(-1))), true, false), changed->last());

    // After midnight the range refresh admits the new day.
    tl_.setToday([] { return kDay.addDays(4); });
    tl_.refreshDateRange();
    EXPECT_EQ(kDay.addDays(4), edit->maximumDate());
}

TEST_F(TimeLine, SyncMovesEveryEnabledRowToTheSelectedRowsMoment) {
    const QDate other = kDay.addDays(-2);
    tl_.setChannelDate(0, midnight(other));
    tl_.setChannelDate(1, midnight(kDay));
    tl_.setChannelDate(2, midnight(kDay));
    tl_.setChannelDate(3, midnight(other));
    tl_.setPoint(2, at(kDay, 10, 30), false);
    tl_.setChannelEnabled(3, false);
    for (int i = 4; i < 9; ++i) tl_.setChannelEnabled(i, false);

    auto changed = catch_signal(&tl_, &VideoTimeLineWidget::timeChanged);
    ASSERT_TRUE(tl_.syncChannels(2));
    // Row 0 changed its day: only the reload; row 1 reports the moment.
    std::vector<std::tuple<int, uint64_t, bool, bool>> want = {{0, uint64_t(midnight(kDay)), true, false},
                                                               {1, uint64_t(at(kDay, 10, 30)), false, false}};
    // Comparing the full list also fixes the order and shows that neither the selected row 2 nor a
    // disabled row reports anything.
    EXPECT_EQ(want, changed->calls());
    EXPECT_EQ(kDay, tl_.dateEdit(0)->date());
    // Row 0 already stands at 10:30 although its reload was reported with midnight. The list that
    // arrives later covers 10:00 to 11:00, so the position falls inside a segment and is kept.
    EXPECT_EQ(at(kDay, 10, 30), tl_.ruler(0)->position());
    EXPECT_EQ(at(kDay, 10, 30), tl_.ruler(1)->position());
    // The disabled row stays where it was.
    EXPECT_EQ(midnight(other), tl_.ruler(3)->dayStart());
    // Row 0's segments arrive later and keep the synchronised moment.
    tl_.setDatas(0, segs({{at(kDay, 10, 0), 3600}}), true);
    EXPECT_EQ(at(kDay, 10, 30), tl_.ruler(0)->position());

    // A disabled row cannot lead a synchronisation, nor can an index outside 0 to 8.
    EXPECT_FALSE(tl_.syncChannels(3));
    EXPECT_FALSE(tl_.syncChannels(-1));
    EXPECT_FALSE(tl_.syncChannels(9));
}

TEST_F(TimeLine, VisibleRowsAndHeightFollowTheGridsPage) {
    struct Case {
        int rows, first, height;
    };
    // The height is 32 px a row for at most four rows, so 5 and 9 rows both give 128. Rows beyond
    // the fourth still count as shown: {4, 4} shows rows 4 to 7.
    for (const Case& c : std::vector<Case>{{1, 0, 32}, {3, 0, 96}, {4, 4, 128}, {5, 0, 128}, {9, 0, 128}, {1, 6, 32}}) {
        tl_.setVisibleRows(c.rows, c.first);
        EXPECT_EQ(c.height, tl_.minimumHeight()) << c.rows;
        EXPECT_EQ(c.height, tl_.maximumHeight()) << c.rows;
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(i >= c.first && i < c.first + c.rows, !tl_.row(i)->isHidden()) << c.rows << "/" << i;
    }
}

TEST_F(TimeLine, ResetPutsARowBackOnTodayDisabledAndEmpty) {
    tl_.setChannelDate(4, midnight(kDay));
    tl_.setDatas(4, segs({{at(kDay, 1, 0), 60}}), false);
    auto changed = catch_signal(&tl_, &VideoTimeLineWidget::timeChanged);
    // Row 4 is outside the four visible rows, so this also shows that a reset does not depend on
    // the row being on screen.
    tl_.resetChannel(4);
    const QDate today = kDay.addDays(3);
    EXPECT_TRUE(tl_.ruler(4)->segments().isEmpty());
    EXPECT_EQ(midnight(today), tl_.ruler(4)->dayStart());
    EXPECT_EQ(today, tl_.dateEdit(4)->date());
    EXPECT_FALSE(tl_.ruler(4)->isEnabled());
    EXPECT_FALSE(tl_.dateEdit(4)->isEnabled());
    ASSERT_EQ(1u, changed->count());
    EXPECT_EQ(std::make_tuple(4, uint64_t(midnight(today)), true, false), changed->last());
    tl_.resetChannels();
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(tl_.ruler(i)->isEnabled());
}

}  // namespace

// The application style sheet gives the timeline its colours through the
// properties: black rulers with translucent white scale and translucent blue
// bars, on a black panel. Read back from the rulers and from what they draw.
TEST(TimeLineLook, StyleSheetColoursReachTheRulers) {
    // The style sheet is a Qt resource, so the resources have to be registered before the file is
    // opened.
    initUiResources();
    QFile file(QStringLiteral(":/files/stylesheet.css"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    // The sheet applies to the whole application. The destructor removes it even when an ASSERT
    // returns early, and runs after tl is destroyed because tl is declared later.
    struct Restore {
        ~Restore() { qApp->setStyleSheet(QString()); }
    } restore;

    VideoTimeLineWidget tl;
    tl.resize(82 + 720, 200);
    tl.setVisibleRows(4, 0);
    tl.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tl));

    const QColor scale(QStringLiteral("#a5ffffff")), bars(QStringLiteral("#402177ff")), black(Qt::black);
    EXPECT_EQ(black, tl.bgColor());
    EXPECT_EQ(scale, tl.textColor());
    EXPECT_EQ(scale, tl.videoTextColor());
    EXPECT_EQ(black, tl.videoChColor());
    EXPECT_EQ(bars, tl.videoDataColor());
    for (int i = 0; i < VideoTimeLineWidget::kRows; ++i) {
        EXPECT_EQ(black, tl.ruler(i)->backgroundColor()) << i;
        EXPECT_EQ(scale, tl.ruler(i)->scaleColor()) << i;
        EXPECT_EQ(bars, tl.ruler(i)->barColor()) << i;
    }

    // Drawn: a ruler with a recording over its right half is black where
    // nothing is, has no magenta tick anywhere, and its bar is the blue over black.
    VideoCh* ruler = tl.ruler(0);
    tl.setChannelEnabled(0, true);
    tl.setPoint(0, static_cast<int>(ruler->dayStart()) + 12 * 3600, true);
    // The segment starts at 12:10, after the position, so the ruler moves there and the bar begins
    // at its middle. It lasts until 13:00, past the right edge at 12:40, and so fills the right
    // half.
    tl.setDatas(0, TimeLineSegmentList{TimeLineSegment{static_cast<int>(ruler->dayStart()) + 12 * 3600 + 600, 3000}}, false);
    const QImage image = ruler->grab().toImage();
    ASSERT_FALSE(image.isNull());
    int magenta = 0, blackPixels = 0, bluePixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.blue() > 200 && c.green() < 80) ++magenta;
            if (c.red() < 8 && c.green() < 8 && c.blue() < 8) ++blackPixels;
            // An alpha of 64 over black turns 33, 119, 255 into about 8, 30, 64: blue exceeds both
            // 40 and red plus 30. The grey scale marks have equal channels and are not counted.
            if (c.blue() > c.red() + 30 && c.blue() > 40) ++bluePixels;
        }
    EXPECT_EQ(0, magenta);
    // An eighth of the area is a loose lower bound: the left half has no bar, only scale marks.
    EXPECT_GT(blackPixels, image.width() * image.height() / 8);
    EXPECT_GT(bluePixels, 0);
    // The panel behind the rows is black too.
    EXPECT_EQ(black, tl.widget()->grab().toImage().pixelColor(1, 1));
}
