/*
 * Turns the choice of a camera into a page of event cards. showAlarmList and getData send a query
 * through sendQuery, the matching reply fills events_, and the pagination widget's signals then
 * make updatePage build the cards for one slice of events_. The same slice goes to the clip
 * player, so a card's row is also its clip's index there. sent_ and querySent_ tie a reply to the
 * latest query, thumbRows_ ties a late thumbnail to its row, and state_ records what the list area
 * shows. A new time range, type or sort order is only remembered when chosen and takes effect with
 * the next query.
 */
#include "orv/ui/video/event/video_event_page_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include "orv/config/data_config.h"
#include "common/utils/text_utils.h"
#include "orv/ui/common/circular_progress_bar_widget.h"
#include "orv/ui/common/date_text.h"
#include "orv/ui/common/pagination_widget.h"
#include "orv/ui/common/popup_placement.h"
#include "orv/ui/common/record_text.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/video/event/event_calendar_widget.h"
#include "orv/ui/video/event/event_item_widget.h"
#include "orv/ui/video/event/thumb_manager.h"
#include "orv/ui/video/event/video_play_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/resources/pictures.h"
#include "ui_video_event_page_widget.h"

namespace {

// Item data of a card: its position in events_ and its row on the page shown. With 10 cards a
// page, the first card of the third page has index 20 and row 0.
constexpr int kRoleIndex = Qt::UserRole + 1;
constexpr int kRoleRow = Qt::UserRole + 2;
// Delay before a resized page fits the device name again, to catch a label width that changes
// after the resize event.
constexpr int kDeviceNameRetryMs = 100;

// The paging bar's own layout keeps clear of the page's right edge.
constexpr int kPageBarRightMargin = 32;

// The cards of the rows shown, in row order.
QList<EventItemWidget*> cards(const QListWidget* list) {
    // A row without a card is left out, so a position in the result need not equal a list row.
    QList<EventItemWidget*> out;
    for (int i = 0; i < list->count(); ++i)
        if (auto* card = qobject_cast<EventItemWidget*>(list->itemWidget(list->item(i)))) out << card;
    return out;
}

// Fills the type filter with "全部" and the given types, "全部" chosen,
// without a change signal; the types' names are remembered in names.
void fillTypeFilter(QComboBox* combo, const VideoEventPageWidget::event_type_list_t& types,
                    QMap<QString, QString>* names) {
    combo->blockSignals(true);
    combo->clear();
    combo->addItem(QStringLiteral("全部"));
    for (const auto& t : types) {
        // Null entries are skipped. The code becomes the item's data, which sendQuery later reads
        // back as the filter.
        if (!t) continue;
        const QString code = recordText(t->event_type);
        const QString name = recordText(t->name);
        // The map is only added to, never cleared, so a name learned from an earlier product still
        // titles an event whose code is missing from the current types. A code known to both takes
        // the newer name.
        names->insert(code, name);
        combo->addItem(name, code);
    }
    combo->setCurrentIndex(0);
    combo->blockSignals(false);
}

}  // namespace

// data_ is taken from hub_, so hub_ has to stay declared before data_ in the class: members are
// initialised in declaration order, not in the order of this list.
VideoEventPageWidget::VideoEventPageWidget(QWidget* parent, VideoDataManager* hub)
    : QWidget(parent),
      hub_(hub ? hub : VideoDataManager::instance()),
      data_(hub_->dataConfig()),
      ui_(new Ui::VideoEventPageWidget) {
    ui_->setupUi(this);
    if (ui_->widgetPage->layout()) ui_->widgetPage->layout()->setContentsMargins(0, 0, kPageBarRightMargin, 0);
    setAttribute(Qt::WA_StyledBackground);
    ui_->widgetContainer->setAttribute(Qt::WA_StyledBackground);

    // The player belongs to the main window, not to this page, so it neither hides nor dies with
    // the page by itself. hideEvent and the destructor handle that, and player_ is a QPointer
    // because the main window may delete the player first.
    player_ = new VideoPlayWidget(findMainWindow(), data_);
    calendar_ = new EventCalendarWidget(this);
    const QPixmap image = loadPicture(QStringLiteral(":/images/icon_default_image.png"));
    if (!image.isNull()) defaultThumb_ = scaledPicture(image, pictureSize(image) / 2);

    connect(ui_->listWidget, &QListWidget::itemDoubleClicked, this, &VideoEventPageWidget::itemDoubleClicked);
    connect(calendar_, &EventCalendarWidget::timeRangeChanged, this, &VideoEventPageWidget::onTimeRangeChanged);
    connect(calendar_, &EventCalendarWidget::widgetShow, this, &VideoEventPageWidget::onCalendarShow);
    connect(hub_, &VideoDataManager::showEventList, this, &VideoEventPageWidget::showAlarmList);

    initUi();
    // Takes the calendar's starting range into begin_ and end_ and onto the button. No device is
    // chosen yet, so nothing is stored in ranges_.
    onTimeRangeChanged(calendar_->beginTime(), calendar_->endTime());
    connect(ThumbManager::instance(), &ThumbManager::onGetThumb, this, &VideoEventPageWidget::onGetThumb);
    // state_ already starts as kStateNoDevice, but the widget that shows it is created only by
    // this call.
    showEmptyState(true, EventEmptyWidget::kNoDevice);
    updateOperateState();
}

VideoEventPageWidget::~VideoEventPageWidget() {
    delete loading_;
    loading_ = nullptr;
    delete empty_;
    empty_ = nullptr;
    if (player_) {
        // The player's closeEvent refuses to close and merely hides unless closing is enabled.
        // Closing a visible player runs its hideEvent, which stops the clip and may wait in an
        // event loop for it. player_ is therefore read again for the delete; if the player has
        // gone meanwhile, that deletes null.
        player_->setCloseEnabled(true);
        player_->close();
        delete player_.data();
    }
    delete calendar_;
    calendar_ = nullptr;
    delete ui_;
}

void VideoEventPageWidget::initUi() {
    clickHandlers_.add(ui_->btnCalendar, [this] { showCalendar(); });
    clickHandlers_.add(ui_->btnGetData, [this] { getData(); });
    checkHandlers_.add(ui_->btnShowSelect, [this](bool checked) { setCardsSelectable(checked); });
    checkHandlers_.add(ui_->btnSelectAll, [this](bool checked) { toggleAllCards(checked); });
    checkHandlers_.add(ui_->btnRefresh, [this](bool checked) { refresh(checked); });
    comboHandlers_.add(ui_->comboSortType, [this] { takeSortOrder(); });
    connect(ui_->btnGetData, &QPushButton::clicked, this, &VideoEventPageWidget::btnClicked);
    connect(ui_->btnCalendar, &QPushButton::clicked, this, &VideoEventPageWidget::btnClicked);
    // Every button of the bar is connected, including those without an entry in checkHandlers_,
    // because btnCheckBoxClicked also refreshes the bar's texts and counts after a click.
    const QList<QAbstractButton*> buttons = ui_->widgetOperate->findChildren<QAbstractButton*>();
    for (QAbstractButton* b : buttons)
        connect(b, &QAbstractButton::clicked, this, &VideoEventPageWidget::btnCheckBoxClicked);
    // Set before the signals are connected, so that it cannot start updatePage while the page is
    // still being built. pageSize_ starts from the same constant.
    ui_->widgetPage->setPageSize(kDefaultPageSize);
    connect(ui_->widgetPage, &PaginationWidget::pageIndexChanged, this, &VideoEventPageWidget::onPageIndexChanged);
    connect(ui_->widgetPage, &PaginationWidget::pageSizeChanged, this, &VideoEventPageWidget::onPageSizeChanged);
    connect(ui_->comboAlarmType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &VideoEventPageWidget::onComboBoxIndexChanged);
    connect(ui_->comboSortType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &VideoEventPageWidget::onComboBoxIndexChanged);
    ui_->comboAlarmType->addItem(QStringLiteral("全部"));
    // The item data is the value takeSortOrder copies into descending_: true for newest first,
    // false for oldest first.
    ui_->comboSortType->addItem(QStringLiteral("倒序"), true);
    ui_->comboSortType->addItem(QStringLiteral("正序"), false);
    for (QComboBox* c : {ui_->comboAlarmType, ui_->comboSortType}) {
        c->setView(new QListView(c));
        c->setCurrentIndex(0);
    }
}

VideoPlayWidget* VideoEventPageWidget::player() const { return player_.data(); }

QListWidget* VideoEventPageWidget::listWidget() const { return ui_->listWidget; }

QComboBox* VideoEventPageWidget::typeCombo() const { return ui_->comboAlarmType; }

QComboBox* VideoEventPageWidget::sortCombo() const { return ui_->comboSortType; }

QPushButton* VideoEventPageWidget::filterButton() const { return ui_->btnGetData; }

QPushButton* VideoEventPageWidget::calendarButton() const { return ui_->btnCalendar; }

QCheckBox* VideoEventPageWidget::refreshButton() const { return ui_->btnRefresh; }

QLabel* VideoEventPageWidget::deviceLabel() const { return ui_->labelDeviceName; }

PaginationWidget* VideoEventPageWidget::pagination() const { return ui_->widgetPage; }

// ---- device and query ----------------------------------------------------------------------------

void VideoEventPageWidget::showAlarmList(QString id, int /*channel*/) {
    deviceId_ = id;
    if (id.isEmpty()) {
        showEmptyState(true, EventEmptyWidget::kNoDevice);
        ui_->labelDeviceName->clear();
        productKey_.clear();
        deviceName_.clear();
        token_.clear();
        deviceTitle_.clear();
        // A reply still under way belongs to no device now.
        querySent_ = false;
        return;
    }
    // Refreshing the record can run events, so the page may be deleted or given another camera
    // before the call returns. Nothing of the page may be touched until self has been checked.
    QPointer<VideoEventPageWidget> self(this);
    std::shared_ptr<orv_device_data_t> device = hub_->getCacheDeviceData(id.toStdString(), true);
    if (!self || !device) return;
    // A newer request arrived while the record was refreshed: it wins.
    if (deviceId_ != id) return;

    productKey_ = field_text(device->product_key);
    deviceName_ = field_text(device->sn);
    token_ = field_text(device->token);
    deviceTitle_ = field_text(device->title);
    // The player asks for play URLs with these values and compares its replies with them, so they
    // have to follow the camera before updatePage hands over its clips.
    if (player_) player_->setDeviceInfo(productKey_, deviceName_, token_, deviceTitle_);
    updateDeviceName();

    // A camera chosen before gets its last range back. A new one gets today from 00:00:00 to
    // 23:59:00 local time, stored at once because onTimeRangeChanged updates only an entry that
    // already exists.
    auto it = ranges_.find(id);
    if (it != ranges_.end()) {
        begin_ = it->begin;
        end_ = it->end;
    } else {
        const QDate today = QDate::currentDate();
        begin_ = QDateTime(today, QTime(0, 0, 0, 0), Qt::LocalTime);
        end_ = QDateTime(today, QTime(23, 59, 0, 0), Qt::LocalTime);
        ranges_.insert(id, EventTimeRange{begin_, end_, id});
    }
    updateTimeRangeText();

    // Cleared before the request because the reply handler may run inside the call; clearing it
    // afterwards would lose that answer and reset a filter just filled.
    typesAnswered_ = false;
    data_->product_get_event_type_list_async(productKey_.c_str(), token_.c_str(), this);
    // Types not answered at once: the filter must not carry the former
    // product's type into this camera's first query.
    if (!typesAnswered_) {
        eventTypes_.clear();
        fillTypeFilter(ui_->comboAlarmType, eventTypes_, &typeNames_);
    }
    sendQuery();
    showLoadingState(true);
}

// Sends the query for the current device, range and type, and records it for the reply handler.
// "全部" has no item data, so it sends an empty type code. The record must be complete before the
// request goes out, since a reply delivered during the call is compared with it.
void VideoEventPageWidget::sendQuery() {
    const QString code = ui_->comboAlarmType->currentData(Qt::UserRole).toString();
    sent_.productKey = productKey_;
    sent_.deviceName = deviceName_;
    sent_.begin = begin_.toSecsSinceEpoch();
    sent_.end = end_.toSecsSinceEpoch();
    querySent_ = true;
    data_->device_get_video_message_async(productKey_.c_str(), deviceName_.c_str(), token_.c_str(), sent_.begin,
                                          sent_.end, code.toUtf8().constData(), 1, this);
}

// Repeats the query for the current camera with the range and type now chosen. While the spinner's
// minimum time runs, another camera may be selected; sendQuery reads the members afterwards, so it
// asks for the camera selected by then. An empty device name after the wait means that no camera
// is selected any more.
void VideoEventPageWidget::getData() {
    if (deviceName_.empty()) {
        showEmptyState(true, EventEmptyWidget::kNoDevice);
        return;
    }
    showLoadingState(true);
    // The spinner shows for a moment even when the answer is quick; events
    // (replies, clicks) are handled meanwhile.
    if (minLoadingMs_ > 0) {
        QPointer<VideoEventPageWidget> self(this);
        QEventLoop loop;
        QTimer::singleShot(minLoadingMs_, &loop, &QEventLoop::quit);
        loop.exec();
        if (!self) return;
        if (deviceName_.empty()) return;
    }
    sendQuery();
}

void VideoEventPageWidget::on_device_async_get_cloud_message_finish(
    std::string product_key, std::string device_name, std::string /*token*/, int64_t start_time, int64_t end_time,
    std::shared_ptr<orv_data<std::vector<std::shared_ptr<iot_video_message_item_t>>>> result) {
    // The cache's signal reaches every connected receiver; the context is the pointer given with
    // the request and tells this page's replies from those of others.
    if (!result || result->context != this) return;
    // Only the reply of the query sent last: a late one for another camera or
    // range would replace the list shown.
    if (!querySent_ || product_key != sent_.productKey || device_name != sent_.deviceName ||
        start_time != sent_.begin || end_time != sent_.end)
        return;
    // One reply per query: a second one with the same device and range finds no query open and is
    // dropped.
    querySent_ = false;

    showEmptyState(false, EventEmptyWidget::kNoVideo);
    showLoadingState(false);
    events_.clear();
    if (result->err_no != 0) {
        showEmptyState(true, -1);
        return;
    }
    // Null entries are dropped here, which is what lets updatePage use each event without a check.
    for (const auto& e : result->data)
        if (e) events_.push_back(e);
    // Newest first is made by reversing the reply, so it relies on events arriving oldest first.
    // The order is applied only here: choosing another one leaves the events already loaded as
    // they are.
    if (descending_) std::reverse(events_.begin(), events_.end());
    if (events_.empty()) {
        showEmptyState(true, EventEmptyWidget::kNoVideo);
        return;
    }
    // No cards are built here directly. The total comes first so that the pages exist, then the
    // first page is selected, and its signal leads through onPageIndexChanged to updatePage.
    ui_->widgetPage->setTotalCount(static_cast<int>(events_.size()));
    ui_->widgetPage->setPageIndex(0, true);
}

void VideoEventPageWidget::on_product_async_get_event_type_list_finish(
    std::string product_key, std::string /*token*/,
    std::shared_ptr<orv_data<std::vector<std::shared_ptr<iot_event_type_data_t>>>> result) {
    if (!result || result->context != this) return;
    // The types of a product that is no longer shown must not fill the filter.
    if (product_key != productKey_) return;
    typesAnswered_ = true;
    eventTypes_.clear();
    if (result->err_no != 0) return;
    eventTypes_ = result->data;
    fillTypeFilter(ui_->comboAlarmType, eventTypes_, &typeNames_);
}

// ---- pages -----------------------------------------------------------------------------------

void VideoEventPageWidget::onPageIndexChanged(int index) {
    pageIndex_ = index;
    updatePage();
    updateOperateState();
}

void VideoEventPageWidget::onPageSizeChanged(int index, int size) {
    pageIndex_ = index;
    pageSize_ = size;
    updatePage();
    updateOperateState();
}

// Rebuilds the cards, the thumbnail rows and the player's list for the current page. setTotalCount
// can report a new page index from inside this call; onPageIndexChanged then stores it, and
// rebuilding_ stops the nested rebuild. The slice is computed only afterwards, so it uses the
// corrected index.
void VideoEventPageWidget::updatePage() {
    if (rebuilding_) return;
    rebuilding_ = true;
    ui_->listWidget->clear();
    thumbRows_.clear();
    ThumbManager::instance()->clearOldThumbs();
    const int count = static_cast<int>(events_.size());
    // May pull the page index back (reported through onPageIndexChanged).
    ui_->widgetPage->setTotalCount(count);
    // With 23 events, 10 a page and page index 2, first is 20 and last is 23, giving rows 0 to 2.
    // A page past the end gives first above last and so no cards.
    const int first = std::max(0, pageIndex_ * pageSize_);
    const int last = std::min(count, (pageIndex_ + 1) * pageSize_);

    event_list_t clips;
    for (int i = first, r = 0; i < last; ++i, ++r) {
        const std::shared_ptr<iot_video_message_item_t>& e = events_[static_cast<size_t>(i)];
        clips.push_back(e);
        auto* item = new QListWidgetItem();
        item->setSizeHint(QSize(kCardWidth, kCardHeight));
        item->setData(kRoleIndex, i);
        item->setData(kRoleRow, r);
        ui_->listWidget->addItem(item);

        auto* card = new EventItemWidget(i, ui_->listWidget);
        card->resize(kCardWidth, kCardHeight);
        card->setDuration(e->duration);
        card->setTitleMain(formatEventTime(e->ctime));
        const QString code = recordText(e->event_type);
        card->setTitleSub(typeNames_.contains(code) ? typeNames_.value(code) : QStringLiteral("画面变化"));
        card->setThumb(defaultThumb_);
        card->show();
        connect(card, &EventItemWidget::selectChanged, this, &VideoEventPageWidget::onSelectChanged);
        ui_->listWidget->setItemWidget(item, card);
        item->setSelected(true);

        const std::string name = productKey_ + "_" + field_text(e->id);
        // Entered before the request, so that a thumbnail delivered during the call already finds
        // its row. The product key is part of the name, which keeps equal event ids of different
        // products apart.
        thumbRows_[name] = r;
        // As many pixels as the card shows on the screen, sharp at 2x too.
        ThumbManager::instance()->getThumb(field_text(e->image_url), e->image_encrypt, field_text(e->image_secretkey),
                                           name, qRound(kCardWidth * pictureRatio()));
    }
    // The list holds exactly the clips of this page in row order, as itemDoubleClicked passes a
    // row to playVideo.
    if (player_) player_->setVideoList(clips);
    rebuilding_ = false;
}

// Zero means no time and gives an empty text. Only the low 32 bits are used, read as unsigned, so
// -1 would count as 4294967295 seconds after 1970.
QString VideoEventPageWidget::formatEventTime(int64_t time) {
    if (time == 0) return QString();
    return dateText(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(static_cast<uint32_t>(time)), Qt::LocalTime));
}

void VideoEventPageWidget::onGetThumb(QString name, QPixmap pixmap) {
    // Names not on this page are ignored, such as the player's own pictures or a thumbnail of a
    // page left since. A null picture leaves the default one on the card.
    auto it = thumbRows_.find(name.toStdString());
    if (it == thumbRows_.end() || pixmap.isNull()) return;
    QListWidgetItem* item = ui_->listWidget->item(it->second);
    if (!item) return;
    // Fetched at the screen's pixels: shown at the card's size.
    QPixmap picture = pixmap;
    picture.setDevicePixelRatio(pictureRatio());
    if (auto* card = qobject_cast<EventItemWidget*>(ui_->listWidget->itemWidget(item))) card->setThumb(picture);
}

void VideoEventPageWidget::itemDoubleClicked(QListWidgetItem* item) {
    if (!item || !player_) return;
    const int row = item->data(kRoleRow).toInt();
    player_->playVideo(row);
    player_->showNormal();
}

// ---- content states ------------------------------------------------------------------------------

void VideoEventPageWidget::setContent(ContentState state) {
    state_ = state;
    const bool list = state == kStateList;
    ui_->listWidget->setVisible(list);
    ui_->widgetPage->setVisible(list);
    ui_->widgetOperate->setEnabled(list);
    if (loading_) loading_->setVisible(state == kStateLoading);
    if (empty_) empty_->setVisible(state == kStateNoDevice || state == kStateNoVideo || state == kStateFailed);
}

void VideoEventPageWidget::showLoadingState(bool show) {
    if (!show) {
        // Ends only the loading state, so an empty or failed view set meanwhile stays.
        if (state_ == kStateLoading) setContent(kStateList);
        return;
    }
    if (!loading_) {
        loading_ = new CircularProgressBarWidget(ui_->widgetAll);
        ui_->widgetAll->layout()->addWidget(loading_);
    }
    setContent(kStateLoading);
}

// type -1 is a failed query; 0 no device; any other value nothing in the range.
void VideoEventPageWidget::showEmptyState(bool show, int type) {
    if (!show) {
        // Ends only the empty and failed states; a running spinner is left for showLoadingState to
        // end.
        if (state_ != kStateList && state_ != kStateLoading) setContent(kStateList);
        return;
    }
    if (!empty_) {
        empty_ = new EventEmptyWidget(ui_->widgetAll);
        ui_->widgetAll->layout()->addWidget(empty_);
    }
    if (type < 0) {
        empty_->showFailure();
        setContent(kStateFailed);
    } else {
        empty_->setType(type);
        setContent(type == EventEmptyWidget::kNoDevice ? kStateNoDevice : kStateNoVideo);
    }
}

QString VideoEventPageWidget::emptyText() const {
    // Asks whether the view would show if the page did, so the text can be read while the page
    // itself is hidden.
    return empty_ && empty_->isVisibleTo(const_cast<VideoEventPageWidget*>(this)) ? empty_->text() : QString();
}

// ---- time range ----------------------------------------------------------------------------------

void VideoEventPageWidget::onTimeRangeChanged(QDateTime begin, QDateTime end) {
    begin_ = begin;
    end_ = end;
    updateTimeRangeText();
    // The range is remembered for the camera shown, and showAlarmList restores it when that camera
    // is chosen again. No query is sent from here.
    auto it = ranges_.find(deviceId_);
    if (!deviceId_.isEmpty() && it != ranges_.end()) {
        it->begin = begin;
        it->end = end;
    }
}

void VideoEventPageWidget::onCalendarShow(bool shown) { ui_->btnCalendar->setChecked(shown); }

void VideoEventPageWidget::updateTimeRangeText() {
    ui_->btnCalendar->setText(
        QStringLiteral("%1-%2").arg(dateText(begin_, kDateMinuteFormat), dateText(end_, kMinuteFormat)));
}

void VideoEventPageWidget::btnClicked() {
    clickHandlers_.run(sender());
}

void VideoEventPageWidget::showCalendar() {
    keepPopupPlaced(calendar_, ui_->btnCalendar, PopupSide::Below, 5, Qt::AlignHCenter);
    calendar_->show();
    // A click flips a checkable button, so one made while the calendar is open would uncheck it;
    // the button should stay checked as long as the calendar shows.
    ui_->btnCalendar->setChecked(true);
}

// ---- operation bar -------------------------------------------------------------------------------

int VideoEventPageWidget::selectedCount() const {
    int n = 0;
    for (EventItemWidget* card : cards(ui_->listWidget))
        if (card->isChecked()) ++n;
    return n;
}

void VideoEventPageWidget::updateOperateState() {
    const int checked = selectedCount();
    if (ui_->btnShowSelect->isChecked()) {
        ui_->btnShowSelect->setText(QStringLiteral("取消"));
        // An empty list has 0 of 0 cards checked, which must not count as everything selected.
        // With 10 cards, 3 checked offer "全选" and 10 checked offer "全不选".
        const bool all = checked > 0 && checked == ui_->listWidget->count();
        ui_->btnSelectAll->setText(all ? QStringLiteral("全不选") : QStringLiteral("全选"));
        ui_->btnSelectAll->show();
        ui_->labelSelectCount->setText(QStringLiteral("已选中%1个").arg(checked));
        ui_->labelSelectCount->show();
    } else {
        ui_->btnShowSelect->setText(QStringLiteral("选择"));
        ui_->btnSelectAll->hide();
        ui_->labelSelectCount->hide();
    }
    ui_->btnDownload->setEnabled(checked > 0);
    // Clips are saved one at a time from the clip player.
    ui_->btnDownload->hide();
    ui_->btnShowSelect->hide();
}

void VideoEventPageWidget::btnCheckBoxClicked(bool checked) {
    QPointer<VideoEventPageWidget> self(this);
    // The refresh handler waits with events running, and the page can be deleted in that time;
    // updateOperateState would then use freed memory.
    if (checkHandlers_.run(sender(), checked) && !self) return;
    updateOperateState();
}

void VideoEventPageWidget::setCardsSelectable(bool selectable) {
    for (EventItemWidget* card : cards(ui_->listWidget)) card->setSelectable(selectable);
}

void VideoEventPageWidget::toggleAllCards(bool) {
    // Decided once before the loop, because checking cards changes the count. With 3 of 10 checked
    // all become checked; with 10 of 10 all are cleared. The button's own checked state is
    // ignored.
    const bool all = selectedCount() == ui_->listWidget->count();
    for (EventItemWidget* card : cards(ui_->listWidget)) card->setChecked(!all);
}

// May delete the page (getData waits with events running).
void VideoEventPageWidget::refresh(bool) { getData(); }

void VideoEventPageWidget::onComboBoxIndexChanged(int) {
    comboHandlers_.run(sender());
}

void VideoEventPageWidget::takeSortOrder() { descending_ = ui_->comboSortType->currentData(Qt::UserRole).toBool(); }

void VideoEventPageWidget::onSelectChanged(int, bool) { updateOperateState(); }

// ---- device label and visibility -----------------------------------------------------------------

void VideoEventPageWidget::updateDeviceName() {
    const QString title = QString::fromStdString(deviceTitle_);
    const QFontMetrics fm(ui_->labelDeviceName->font());
    const int width = ui_->labelDeviceName->width();
    // A title may exceed the label by up to kElideSlack pixels before it is cut: at a label width
    // of 200, a title of 240 stays whole and one of 241 is elided.
    const bool elide = fm.horizontalAdvance(title) > width + kElideSlack;
    setPlatformText(ui_->labelDeviceName, title, elide ? Qt::ElideRight : Qt::ElideNone, width);
}

void VideoEventPageWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateDeviceName();
    QTimer::singleShot(kDeviceNameRetryMs, this, &VideoEventPageWidget::updateDeviceName);
}

void VideoEventPageWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The unique connection keeps a second show event without a hide between them from delivering
    // each reply twice.
    connect(data_, &data_config_t::device_async_get_video_message_finish, this,
            &VideoEventPageWidget::on_device_async_get_cloud_message_finish, Qt::UniqueConnection);
    connect(data_, &data_config_t::product_async_get_event_type_list_finish, this,
            &VideoEventPageWidget::on_product_async_get_event_type_list_finish, Qt::UniqueConnection);
}

void VideoEventPageWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The player is a window of its own, so it would stay on the screen when the page is hidden.
    // Hiding it also stops its clip, through its own hideEvent.
    if (player_) player_->hide();
    disconnect(data_, &data_config_t::device_async_get_video_message_finish, this,
               &VideoEventPageWidget::on_device_async_get_cloud_message_finish);
    disconnect(data_, &data_config_t::product_async_get_event_type_list_finish, this,
               &VideoEventPageWidget::on_product_async_get_event_type_list_finish);
}
