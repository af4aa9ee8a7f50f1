// The event page against the simulator (offscreen): a camera's events of a
// day and time range listed by type and time with their thumbnails, paged,
// filtered and sorted; the event without a clip; the replies the page must
// not take; a failed query; and the page's small widgets.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimeEdit>

#include <cstring>

#include <gtest/gtest.h>

#include "event_test_env.h"
#include "key_press.h"
#include "orv/ui/common/calendar_widget.h"
#include "orv/ui/common/pagination_widget.h"
#include "orv/ui/video/event/event_calendar_widget.h"
#include "orv/ui/video/event/event_item_widget.h"
#include "orv/ui/video/event/video_event_page_widget.h"
#include "signal_catcher.h"

using namespace data_test;
using namespace event_test;

namespace {

// Page tests usually begin with showRange, which picks the busy camera, sets the range and presses
// the filter button; they then read the page's state, events and cards, or drive its combo boxes
// and slots directly. Expected rows are computed from the simulator's schedule (event k starts at
// kDayTs + k * 120), so a change there moves them. Whatever the platform must answer is waited
// for, while a check straight after a call expects the page to have reacted before the call
// returned. The widget tests at the end build each widget alone, without the fixture.
class EventPage : public EventPageFixture {
protected:
    // findText gives -1 for a name that is not listed, and index 0 is the unfiltered entry, so a
    // caller has to check for more than 0.
    int typeIndex(const QString& name) const { return page_->typeCombo()->findText(name); }
};

TEST_F(EventPage, ListsTheDayByTimeAndTypeWithThumbnailsAndPages) {
    // The last clip starts at 24 * 2 = 48 minutes, exactly the end of the range: all 25 arrive
    // only if the end is included. The event without a clip, at 60 minutes, stays out.
    showRange(kDayTs, 48);
    ASSERT_EQ(VideoEventPageWidget::kStateList, page_->contentState());
    ASSERT_EQ(size_t(kClipCount), page_->events().size());
    EXPECT_EQ(QStringLiteral("Camera 3"), page_->deviceLabel()->text());
    // The end is shown as a time only, without its date. Both sides go through localTime, so the
    // expected text follows the machine's time zone.
    EXPECT_EQ(QStringLiteral("%1-%2").arg(localTime(kDayTs).toString("yyyy/MM/dd HH:mm"),
                                          localTime(kDayTs + 48 * 60).toString("HH:mm")),
              page_->calendarButton()->text());

    // Newest first, ten to a page, three pages.
    ASSERT_EQ(10, page_->listWidget()->count());
    EXPECT_EQ(3, page_->pagination()->pageCount());
    for (int r = 0; r < 10; ++r) {
        // Row 0 is event 24, an even number and so Motion; row 1 is event 23, Person; row 9 is
        // event 15.
        const int k = kClipCount - 1 - r;
        ASSERT_NE(nullptr, card(r));
        EXPECT_EQ(localTime(kDayTs + k * 120).toString("yyyy/MM/dd HH:mm:ss"), card(r)->titleMain()) << r;
        EXPECT_EQ(k % 2 ? QStringLiteral("Person") : QStringLiteral("Motion"), card(r)->titleSub()) << r;
        EXPECT_EQ(QStringLiteral("00:03"), card(r)->durationText());
    }
    // Plain and encrypted pictures both arrive, scaled to the card.
    ASSERT_TRUE(wait_until([&] {
        // The cards are looked up again on each poll, and a missing one only means waiting on. The
        // width is checked as well, since a picture that is there but not scaled must not pass.
        for (int r = 0; r < 10; ++r)
            if (!card(r) || card(r)->thumb().isNull() || card(r)->thumb().width() != 252) return false;
        return true;
    }, kAnswerWaitMs)) << "thumbnails";

    // Page indexes count from 0, so this is the third page: 25 - 2 * 10 = 5 rows, from event 4
    // down to event 0.
    page_->onPageIndexChanged(2);
    ASSERT_EQ(5, page_->listWidget()->count());
    EXPECT_EQ(localTime(kDayTs + 4 * 120).toString("yyyy/MM/dd HH:mm:ss"), card(0)->titleMain());
    EXPECT_EQ(localTime(kDayTs).toString("yyyy/MM/dd HH:mm:ss"), card(4)->titleMain());

    // Twenty to a page from page 2 (events 20..24) shows page 1 (events 20..24 of 20..39).
    page_->onPageSizeChanged(1, 20);
    EXPECT_EQ(5, page_->listWidget()->count());
    // The first argument is the page index and the second the page size; page 0 is full with 20 of
    // the 25 events.
    page_->onPageSizeChanged(0, 20);
    EXPECT_EQ(20, page_->listWidget()->count());
}

TEST_F(EventPage, FiltersByTypeAndSortsOldestFirst) {
    showRange(kDayTs, 48);
    ASSERT_EQ(size_t(kClipCount), page_->events().size());
    const int person = typeIndex(QStringLiteral("Person"));
    ASSERT_GT(person, 0);
    page_->typeCombo()->setCurrentIndex(person);
    page_->sortCombo()->setCurrentIndex(1);  // "正序"
    page_->filterButton()->click();
    ASSERT_TRUE(wait_until([&] { return page_->contentState() == VideoEventPageWidget::kStateList; }, kAnswerWaitMs));
    // The page was already in the list state before the click, so the state alone does not prove a
    // new answer. The count does: the odd events 1, 3 ... 23 are the 12 of a person.
    ASSERT_TRUE(wait_until([&] { return page_->events().size() == 12; }, kAnswerWaitMs));
    for (const auto& e : page_->events()) EXPECT_STREQ("human", e->event_type);
    // Event 0 is a motion event, so the oldest one of a person is event 1, 120 s later.
    EXPECT_EQ(localTime(kDayTs + 120).toString("yyyy/MM/dd HH:mm:ss"), card(0)->titleMain());
    const Json::Value last = requests("/v2/message/list")[requests("/v2/message/list").size() - 1];
    // The type has to travel in the query itself; a page that only hid rows of the full answer
    // would fail here.
    EXPECT_NE(std::string::npos, last["query_string"].asString().find("event_type=human"));
}

TEST_F(EventPage, EventWithoutClipShowsItsPictureCard) {
    // The clips end 12 minutes before this time, so the one-minute range holds this event alone.
    showRange(kNoClipTs, 1);
    ASSERT_EQ(size_t(1), page_->events().size());
    EXPECT_STREQ("", page_->events()[0]->video_url);
    ASSERT_NE(nullptr, card(0));
    // The product has no name for this event's type, so the card falls back to a general title.
    EXPECT_EQ(QStringLiteral("画面变化"), card(0)->titleSub());
    EXPECT_EQ(QString(), card(0)->durationText());
    ASSERT_TRUE(wait_until([&] { return !card(0)->thumb().isNull(); }, kAnswerWaitMs));
}

TEST_F(EventPage, EmptyRangeAndFailedQueryAreToldApart) {
    // The range ends half an hour before the first clip: the query succeeds with nothing in it,
    // which must not read as a failure.
    showRange(kDayTs - 3600, 30);
    EXPECT_EQ(VideoEventPageWidget::kStateNoVideo, page_->contentState());
    EXPECT_EQ(QStringLiteral("选择的时间段无视频"), page_->emptyText());

    Json::Value fault;
    fault["method"] = "GET";
    fault["path"] = "/v2/message/list";
    fault["status"] = 500;
    // The fault is used up by one request: the first click below meets the 500, the second gets
    // the real list.
    script(fault);
    page_->onTimeRangeChanged(localTime(kDayTs), localTime(kDayTs + 48 * 60));
    // The operation bar (with "刷新") is disabled in an empty state: "筛选".
    EXPECT_FALSE(page_->refreshButton()->isEnabled());
    page_->filterButton()->click();
    // Waiting for the end of loading, not for the failed state, lets a wrong outcome show at once
    // in the check below. It relies on the click entering the loading state before it returns;
    // otherwise the old no-video state would end the wait.
    ASSERT_TRUE(wait_until([&] { return page_->contentState() != VideoEventPageWidget::kStateLoading; }, kAnswerWaitMs));
    EXPECT_EQ(VideoEventPageWidget::kStateFailed, page_->contentState());
    EXPECT_EQ(QStringLiteral("加载失败"), page_->emptyText());

    // Once the platform answers again, "筛选" lists the range.
    page_->filterButton()->click();
    ASSERT_TRUE(wait_until([&] { return page_->contentState() == VideoEventPageWidget::kStateList; }, kAnswerWaitMs));
    EXPECT_EQ(size_t(kClipCount), page_->events().size());
    EXPECT_TRUE(page_->refreshButton()->isEnabled());
}

TEST_F(EventPage, FirstQueryOfACameraIsNotFilteredByTheFormerProductsType) {
    // A type chosen for an earlier product; this cache has no types yet.
    page_->typeCombo()->addItem(QStringLiteral("Person"), QStringLiteral("human"));
    page_->typeCombo()->setCurrentIndex(1);
    // Emitted directly because showRange would wait for the product's types, and this test is
    // about the query sent before they come. The stale entry must be gone as soon as the signal
    // returns.
    emit hub_->showEventList(kBusyDevice, -1);
    EXPECT_EQ(1, page_->typeCombo()->count());
    EXPECT_EQ(QStringLiteral("全部"), page_->typeCombo()->currentText());
    ASSERT_TRUE(wait_until([&] { return request_count("/v2/message/list") >= 1; }, kAnswerWaitMs));
    EXPECT_EQ(std::string::npos, requests("/v2/message/list")[0]["query_string"].asString().find("event_type=human"));
    // The product's types fill the filter when they arrive.
    ASSERT_TRUE(wait_until([&] { return page_->typeCombo()->count() == 4; }, kAnswerWaitMs));
    // Filling the filter must not select a type, or the list and the filter would disagree.
    EXPECT_EQ(0, page_->typeCombo()->currentIndex());
}

TEST_F(EventPage, RepliesForAnotherCameraOrRangeAreDropped) {
    showRange(kDayTs, 48);
    ASSERT_EQ(size_t(kClipCount), page_->events().size());
    const qint64 begin = localTime(kDayTs).toSecsSinceEpoch();
    const qint64 end = localTime(kDayTs + 48 * 60).toSecsSinceEpoch();
    // Emits the cache's finish signal by hand with this page as the context, so a reply can only
    // be told apart by its camera and range. It carries a single event: a page that took it would
    // no longer hold its 25.
    auto reply = [&](const char* pk, const char* dn, int64_t b, int64_t e) {
        auto result = std::make_shared<orv_data<std::vector<std::shared_ptr<iot_video_message_item_t>>>>();
        result->context = page_.get();
        auto item = std::make_shared<iot_video_message_item_t>();
        std::memset(item.get(), 0, sizeof(*item));
        std::strcpy(item->id, "late");
        item->ctime = kDayTs;
        result->data.push_back(item);
        emit cache_->device_async_get_video_message_finish(pk, dn, "devtoken-000001", b, e, result);
    };
    reply("pk_cam01", "SN000001", begin, end);      // the camera shown before
    reply("pk_cam01", kBusySn, begin - 3600, end);  // an earlier range of this camera
    EXPECT_EQ(size_t(kClipCount), page_->events().size());
    EXPECT_EQ(VideoEventPageWidget::kStateList, page_->contentState());

    // A department chosen: no camera, and a late reply changes nothing.
    emit hub_->showEventList(QString(), 5);
    EXPECT_EQ(QStringLiteral("请先选择设备"), page_->emptyText());
    EXPECT_EQ(QString(), page_->deviceLabel()->text());
    // This reply fits the former camera and range exactly; only the lack of a chosen camera can
    // keep it out.
    reply("pk_cam01", kBusySn, begin, end);
    EXPECT_EQ(QStringLiteral("请先选择设备"), page_->emptyText());
    page_->filterButton()->click();
    EXPECT_EQ(VideoEventPageWidget::kStateNoDevice, page_->contentState());
}

TEST_F(EventPage, EachCameraKeepsItsTimeRange) {
    showRange(kDayTs, 48);
    const QString busyRange = page_->calendarButton()->text();
    // A camera not shown before starts with the whole current day, not with the range of the
    // camera left behind.
    emit hub_->showEventList("dev-000001", -1);
    const QDate today = QDate::currentDate();
    EXPECT_EQ(QStringLiteral("%1 00:00-23:59").arg(today.toString("yyyy/MM/dd")), page_->calendarButton()->text());
    // The end is 23:59:00, with no seconds added.
    EXPECT_EQ(QDateTime(today, QTime(23, 59)).toSecsSinceEpoch(), page_->endTime().toSecsSinceEpoch());
    emit hub_->showEventList(kBusyDevice, -1);
    EXPECT_EQ(busyRange, page_->calendarButton()->text());
}

// ---- widgets -------------------------------------------------------------------------------------

TEST(EventWidgets, CardDurationAndTitles) {
    EventItemWidget card(7);
    const struct {
        int seconds;
        // Minutes are not carried into hours: 3725 s is 62 * 60 + 5, shown as 62:05. Zero and
        // negative lengths give no text.
        const char* text;
    } cases[] = {{59, "00:59"}, {60, "01:00"}, {3725, "62:05"}, {0, ""}, {-3, ""}};
    for (const auto& c : cases) {
        card.setDuration(c.seconds);
        EXPECT_EQ(QString::fromLatin1(c.text), card.durationText()) << c.seconds;
    }
    QSignalSpy spy(&card, &EventItemWidget::selectChanged);
    card.setChecked(true);
    ASSERT_EQ(1, spy.count());
    // The signal hands back the number given to the constructor, which tells the receiver which
    // card changed.
    EXPECT_EQ(7, spy.at(0).at(0).toInt());
    EXPECT_TRUE(spy.at(0).at(1).toBool());
    EXPECT_EQ(QString(), VideoEventPageWidget::formatEventTime(0));
}

TEST(EventWidgets, EmptyStateTexts) {
    EventEmptyWidget empty;
    EXPECT_EQ(QStringLiteral("请先选择设备"), empty.text());
    for (int type : {1, 2}) {
        empty.setType(type);
        EXPECT_EQ(QStringLiteral("选择的时间段无视频"), empty.text());
        EXPECT_FALSE(empty.showsNoDevicePicture());
    }
    empty.showFailure();
    EXPECT_EQ(QStringLiteral("加载失败"), empty.text());
    // A failure shown earlier must not stick: choosing a type again replaces it.
    empty.setType(0);
    EXPECT_TRUE(empty.showsNoDevicePicture());
}

TEST(EventWidgets, CalendarReportsTheRangeAsPickedAndMovesItsLimitsWithTheDay) {
    EventCalendarWidget calendar;
    QDate today(2024, 3, 1);
    // The variable is captured by reference, so changing it later moves the widget's day without
    // touching the clock.
    calendar.setTodaySource([&] { return today; });
    calendar.show();
    EXPECT_EQ(today, calendar.calendar()->maximumDate());
    EXPECT_EQ(today.addDays(-365), calendar.calendar()->minimumDate());
    calendar.calendar()->setSelectedDate(QDate(2024, 2, 20));
    // The begin is later than the end on purpose: the widget reports both on the picked day,
    // neither swapped nor moved to the next day.
    calendar.beginEdit()->setTime(QTime(22, 0));
    calendar.endEdit()->setTime(QTime(8, 0));
    QSignalSpy spy(&calendar, &EventCalendarWidget::timeRangeChanged);
    QPushButton* ok = calendar.findChild<QPushButton*>(QStringLiteral("btnCommonOk"));
    ASSERT_NE(nullptr, ok);
    ok->click();
    ASSERT_EQ(1, spy.count());
    EXPECT_EQ(QDateTime(QDate(2024, 2, 20), QTime(22, 0)), spy.at(0).at(0).toDateTime());
    EXPECT_EQ(QDateTime(QDate(2024, 2, 20), QTime(8, 0)), spy.at(0).at(1).toDateTime());
    EXPECT_FALSE(calendar.isVisible());
    // Shown again after midnight: the last selectable day moves on.
    today = today.addDays(1);
    calendar.show();
    EXPECT_EQ(QDate(2024, 3, 2), calendar.calendar()->maximumDate());
}

// Return and the keypad Enter in a time field, or with the focus where the
// popup puts it, report the range as 确定 does; the close button and 取消
// take no key.
TEST(EventWidgets, CalendarTakesEnterKeysAsOk) {
    for (const char* focus : {"", "timeEditBegin", "timeEditEnd"}) {
        for (const key_test::EnterKey& key : key_test::kEnterKeys) {
            SCOPED_TRACE(testing::Message() << key.name << " in " << (*focus ? focus : "the popup"));
            // Each key and focus pair gets a new popup, since accepting the range hides it.
            EventCalendarWidget calendar;
            calendar.setTodaySource([] { return QDate(2024, 3, 1); });
            ASSERT_TRUE(key_test::activate(&calendar));
            calendar.calendar()->setSelectedDate(QDate(2024, 2, 20));
            if (*focus) {
                auto* edit = calendar.findChild<QTimeEdit*>(QString::fromLatin1(focus));
                edit->setFocus();
                ASSERT_EQ(edit, QApplication::focusWidget());
            }
            calendar.beginEdit()->setTime(QTime(9, 30));
            QSignalSpy spy(&calendar, &EventCalendarWidget::timeRangeChanged);
            key_test::ClickLog clicks(&calendar);
            key_test::press(&calendar, key.key, key.modifiers);
            // The log must hold this one name; a click on the close or cancel button would add
            // another or replace it.
            EXPECT_EQ("btnCommonOk", clicks.names.join(',').toStdString());
            ASSERT_EQ(1, spy.count());
            EXPECT_EQ(QDateTime(QDate(2024, 2, 20), QTime(9, 30)), spy.at(0).at(0).toDateTime());
            EXPECT_FALSE(calendar.isVisible());
        }
    }
}

}  // namespace
