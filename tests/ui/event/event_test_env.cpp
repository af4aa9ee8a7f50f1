#include "event_test_env.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>

#include "orv/ui/video/event/event_item_widget.h"
#include "orv/ui/video/event/video_event_page_widget.h"

namespace event_test {

void EventFixture::SetUp() {
    LiveFixture::SetUp();
    if (HasFatalFailure()) return;
    // The busy camera's department.
    load_devices(data_test::kGroupA);
}

void EventPageFixture::SetUp() {
    EventFixture::SetUp();
    if (HasFatalFailure()) return;
    page_.reset(new VideoEventPageWidget(nullptr, hub_.get()));
    page_->setMinimumLoadingMs(0);
    page_->resize(1100, 800);
    page_->show();
    ASSERT_TRUE(data_test::wait_until([&] { return page_->isVisible(); }));
}

void EventPageFixture::TearDown() {
    page_.reset();
    LiveFixture::TearDown();
}

EventItemWidget* EventPageFixture::card(int row) const {
    QListWidget* list = page_->listWidget();
    return row < list->count() ? qobject_cast<EventItemWidget*>(list->itemWidget(list->item(row))) : nullptr;
}

void EventPageFixture::showRange(int64_t from, int minutes) {
    auto answered = [&] { return page_->contentState() != VideoEventPageWidget::kStateLoading; };
    emit hub_->showEventList(kBusyDevice, -1);
    ASSERT_TRUE(data_test::wait_until(answered, kAnswerWaitMs));
    // The product's event types too: the cards take their type names, and
    // the filter its entries, from them. Under load they can come after the
    // camera's first list.
    ASSERT_TRUE(data_test::wait_until([&] { return page_->typeCombo()->count() > 1; }, kAnswerWaitMs));
    page_->onTimeRangeChanged(localTime(from), localTime(from + minutes * 60));
    page_->filterButton()->click();
    ASSERT_TRUE(data_test::wait_until(answered, kAnswerWaitMs));
}

}  // namespace event_test
