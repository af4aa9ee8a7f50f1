/*
 * Runs the video tab: it shows a content, loading or empty view, and inside the content one of the
 * stacked pages picked by the navigation buttons. The constructor builds the form, connects
 * signals and queues initPages, which creates the pages, asks for a missing tree and clicks the
 * first button. Tree signals from the data cache then switch the view, with treeFailed_ carrying a
 * failure across the start-up wait. Clicks pass through buttonClicked to showTab, which keeps
 * page, play type and button look in step.
 */
#include "orv/ui/video/video_page_widget.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include "common/json/json_helpers.h"
#include "common/log/xlog.h"
#include "orv/config/data_config.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/event/video_event_page_widget.h"
#include "orv/ui/video/playback/video_relay_page_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/video_living_page_widget.h"
#include "orv/ui/video/video_tip_dialogs.h"
#include "ui_video_page_widget.h"

// Each step that fails returns the default, invalid request. A missing did reads as -1 and is
// refused, while 0 passes. For example, id "cam7" with did 5000000000, beyond the 32-bit maximum
// of 2147483647, gives a valid request.
VideoPageWidget::JumpRequest VideoPageWidget::parseJumpRequest(const QString& extend) {
    JumpRequest r;
    if (extend.isEmpty()) return r;
    const QByteArray text = extend.toUtf8();
    const Json::Value root = json_parse(text.constData());
    const Json::Value data = json_get_member(root, "data");
    if (!data.isObject()) return r;
    const Json::Value info = json_get_member(data, "info");
    if (!info.isObject()) return r;
    r.id = QString::fromStdString(json_get_string(info, "id", ""));
    // Department ids are 64-bit: a 32-bit read would drop or misdirect the jump.
    r.did = json_get_int64(info, "did", -1);
    r.valid = r.did >= 0 && !r.id.isEmpty();
    return r;
}

// hub_ is declared before data_ in the class, so it is already set when data_ is taken from it;
// keep that order.
VideoPageWidget::VideoPageWidget(QWidget* parent, const TabPageInfo* info, VideoDataManager* hub)
    : TabPageWidget(parent, info), hub_(hub ? hub : VideoDataManager::instance()), data_(hub_->dataConfig()),
      ui_(new Ui::VideoPageWidget) {
    buildForm();
    LOG_INFO("[VideoPageWidget]%s begin", __FUNCTION__);
    hub_->setPageClosing(false);
    setView(kViewLoading);
    navButtons_[2]->hide();
    icons_ << QStringLiteral("icon_tab_live.png") << QStringLiteral("icon_tab_relay.png")
           << QStringLiteral("icon_tab_event.png");
    selectedIcons_ << QStringLiteral("icon_tab_live_selected.png") << QStringLiteral("icon_tab_relay_selected.png")
                   << QStringLiteral("icon_tab_event_selected.png");
    for (int i = 0; i < navButtons_.size(); ++i) {
        QToolButton* b = navButtons_[i];
        setButtonIcon(i, false);
        b->installEventFilter(this);
        connect(b, &QToolButton::clicked, this, &VideoPageWidget::buttonClicked);
        navActions_.add(b, [this, i] { showTab(i); });
    }
    // Connected before initPages runs, because its event pumping can already deliver these
    // signals.
    connect(data_, &data_config_t::group_tree_changed, this, &VideoPageWidget::onGroupTreeChanged);
    connect(data_, &data_config_t::group_get_tree_async_failed, this, &VideoPageWidget::onGroupTreeFailed);
    connect(data_, &data_config_t::get_ent_info_async_finish, this, &VideoPageWidget::on_get_ent_info_async_finish);
    connect(data_, &data_config_t::get_other_limit_info_async_finish, this,
            &VideoPageWidget::on_get_other_limit_info_async_finish);
    // Invoked by name, so initPages must stay a slot; queued, so it starts from the event loop
    // after construction has ended.
    QMetaObject::invokeMethod(this, "initPages", Qt::QueuedConnection);
}

VideoPageWidget::~VideoPageWidget() {
    LOG_INFO("[VideoPageWidget]%s begin", __FUNCTION__);
    // Null when the page is destroyed before initPages has finished.
    if (tipTimer_) {
        tipTimer_->stop();
        tipTimer_->deleteLater();
    }
    // Told before the base destructor deletes the child pages, so the flag is set while they go.
    hub_->setPageClosing(true);
    disconnect(data_, &data_config_t::group_tree_changed, this, &VideoPageWidget::onGroupTreeChanged);
    delete ui_;
}

void VideoPageWidget::buildForm() {
    setAttribute(Qt::WA_StyledBackground);
    ui_->setupUi(this);
    navBar_ = ui_->navBar;
    // This order fixes the indexes 0 to 2 that the icon lists, the stack and showTab share.
    navButtons_ << ui_->btnLiving << ui_->btnRelay << ui_->btnEvent;
    splitter_ = ui_->splitter;
    stackedPage_ = ui_->stackedPage;
    loading_ = ui_->loading;
    empty_ = ui_->empty;
    emptyLabel_ = ui_->label;

    // The tree needs the hub, so it is made here and put first in the
    // splitter. Among the splitter's children the stack stays before the
    // tree, so a search of the page by type meets the pages first, as it
    // always has.
    deviceTree_ = new DeviceTreeWidget(splitter_, hub_);
    deviceTree_->setObjectName(QStringLiteral("deviceTree"));
    QSizePolicy treePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    treePolicy.setHorizontalStretch(1);
    deviceTree_->setSizePolicy(treePolicy);
    deviceTree_->setMinimumWidth(200);
    deviceTree_->setMaximumWidth(400);
    splitter_->insertWidget(0, deviceTree_);
    stackedPage_->stackUnder(deviceTree_);
}

bool VideoPageWidget::pagesCreated() const { return stackedPage_->count() == 3; }

QString VideoPageWidget::emptyText() const { return view_ == kViewEmpty ? emptyLabel_->text() : QString(); }

void VideoPageWidget::setView(View view) {
    view_ = view;
    navBar_->setVisible(view == kViewContent);
    splitter_->setVisible(view == kViewContent);
    loading_->setVisible(view == kViewLoading);
    empty_->setVisible(view == kViewEmpty);
}

// The sheet set here replaces the button's whole own style sheet. The index must be a valid
// button, as navButtons_ is read without a range check.
void VideoPageWidget::setButtonIcon(int index, bool selected) {
    const QString icon = selected ? selectedIcons_.value(index) : icons_.value(index);
    navButtons_[index]->setStyleSheet(QStringLiteral("qproperty-icon: url(:/images/%1);").arg(icon));
}

// The limit counts from the start of the clock, so calls share one budget: if 350 ms have passed,
// a limit of 1000 waits 650 more, and a limit already passed returns at once. The page may be
// deleted inside the loop, so nothing here touches it afterwards and callers must check that it
// still exists.
void VideoPageWidget::pumpUntil(const QElapsedTimer& clock, int ms) {
    const qint64 left = ms - clock.elapsed();
    if (left <= 0) return;
    // Waits on events (no polling): the loop ends when the time is up.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(left), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void VideoPageWidget::initPages() {
    LOG_INFO("[VideoPageWidget]%s begin", __FUNCTION__);
    QPointer<VideoPageWidget> self(this);
    QElapsedTimer clock;
    clock.start();
    pumpUntil(clock, kFirstPumpMs);
    // Events run by the pump may have deleted the page; going on would use freed members.
    if (!self) return;
    const bool noTree = !data_->get_group_tree();

    // Pages are added in button order, since showTab uses the button's index as the stack index.
    // The stack becomes their parent and owns them.
    stackedPage_->addWidget(new VideoLivingPageWidget(nullptr, hub_));
    stackedPage_->addWidget(new VideoRelayPageWidget(nullptr, hub_));
    eventPage_ = new VideoEventPageWidget(nullptr, hub_);
    stackedPage_->addWidget(eventPage_);

    if (noTree) data_->group_get_tree_async(data_->get_current_ent_id(), nullptr);
    pumpUntil(clock, kStartupWaitMs);
    if (!self) return;
    // A failure that came in during the wait has already chosen the empty view, which must not
    // turn back into loading.
    if (!treeFailed_) setView(data_->get_group_tree() ? kViewContent : kViewLoading);
    data_->product_get_support_list_async();
    const JumpRequest jump = takeJumpRequest();
    if (jump.valid) deviceTree_->setPendingPlay(jump.did, jump.id);
    // Takes the same path as a user's click, ending in showTab(0). It works while the navigation
    // bar is hidden, because click() needs only an enabled button.
    navButtons_[0]->click();
    LOG_INFO("[VideoPageWidget]%s end", __FUNCTION__);

    const int64_t ent = data_->get_current_ent_id();
    data_->get_ent_info_async(ent, nullptr);
    data_->get_other_limit_info_async(ent, nullptr);
    tipTimer_ = new QTimer(this);
    tipTimer_->setInterval(kTipIntervalMs);
    connect(tipTimer_, &QTimer::timeout, this, &VideoPageWidget::checkTip);
    tipTimer_->start();
}

// Clearing the text makes a request count once: a later reload without new text does not jump
// again.
VideoPageWidget::JumpRequest VideoPageWidget::takeJumpRequest() {
    const JumpRequest r = parseJumpRequest(info_.extend);
    info_.extend.clear();
    return r;
}

// sender() is set only during a signal's delivery, so a direct call finds no button.
void VideoPageWidget::buttonClicked() { navActions_.run(sender()); }

void VideoPageWidget::showTab(int index) {
    // Until the pages exist the stack is left alone, but play type and button look still change.
    if (index < stackedPage_->count()) stackedPage_->setCurrentIndex(index);
    hub_->setVideoPlayType(index == 0 ? VEDEO_PLAY_LIVE : (index == 1 ? VEDEO_PLAY_PLAYBACK : VEDEO_PLAY_EVENT));
    for (int i = 0; i < navButtons_.size(); ++i) {
        navButtons_[i]->setChecked(i == index);
        setButtonIcon(i, i == index);
    }
}

void VideoPageWidget::onGroupTreeChanged(int64_t, int) {
    if (data_->get_group_tree()) {
        treeFailed_ = false;
        setView(kViewContent);
    } else {
        setView(kViewEmpty);
    }
}

void VideoPageWidget::onGroupTreeFailed(int64_t, int err_no, std::string, void*) {
    // Only a tree that cannot be had at all leaves the page empty. With a
    // tree in hand the failure is a refresh that did not come through (a
    // passing network error, say): the tree and the playing cells stay and
    // the user is told, to try again later.
    if (data_->get_group_tree()) {
        LOG_WARN("[VideoPageWidget]%s refresh failed err_no=%d, the tree shown stays", __FUNCTION__, err_no);
        ToastWidget::showToast(this, refreshFailedText(), kRefreshFailedToastMs, false);
        return;
    }
    // Also tells initPages, which may still be waiting, to leave the empty view in place.
    treeFailed_ = true;
    setView(kViewEmpty);
}

QString VideoPageWidget::refreshFailedText() { return QStringLiteral("设备列表刷新失败，请稍后重试"); }

void VideoPageWidget::on_get_ent_info_async_finish(int64_t ent_id, void*) {
    // An answer for an enterprise that is no longer the current one is ignored.
    if (ent_id == data_->get_current_ent_id()) entInfoArrived_ = true;
}

void VideoPageWidget::on_get_other_limit_info_async_finish(int64_t ent_id, void*) {
    if (ent_id == data_->get_current_ent_id()) limitInfoArrived_ = true;
}

void VideoPageWidget::reload() {
    const JumpRequest jump = takeJumpRequest();
    if (jump.valid) {
        navButtons_[0]->click();
        deviceTree_->setPendingPlay(jump.did, jump.id);
    }
    deviceTree_->refresh();
}

void VideoPageWidget::checkTip() {
    if (!window()->isActiveWindow()) return;
    ++tipTicks_;
    // Ticks count only while the window is active. With both answers in, the check passes at tick
    // 3, about 1.5 seconds; without them it goes ahead at tick 11, about 5.5 seconds.
    if (!(tipTicks_ > kTipLatestTicks || (entInfoArrived_ && limitInfoArrived_ && tipTicks_ > kTipEarliestTicks)))
        return;
    // Stopped before the modal tip, whose own event loop would otherwise keep firing this slot.
    tipTimer_->stop();
    if (!data_->is_over_limit()) return;
    if (limitTipRunner_)
        limitTipRunner_(this);
    else
        LimitTipWidget::showModal(this);
}

// Hovering shows the selected icon on an unchecked button. The checked one is skipped, so leaving
// it does not take its selected icon away. Other watched objects give index -1.
bool VideoPageWidget::eventFilter(QObject* watched, QEvent* event) {
    const int index = navButtons_.indexOf(qobject_cast<QToolButton*>(watched));
    if (index >= 0 && !navButtons_[index]->isChecked()) {
        if (event->type() == QEvent::Enter)
            setButtonIcon(index, true);
        else if (event->type() == QEvent::Leave)
            setButtonIcon(index, false);
    }
    return TabPageWidget::eventFilter(watched, event);
}

void VideoPageWidget::resizeEvent(QResizeEvent* event) {
    TabPageWidget::resizeEvent(event);
    // Handle 1 lies between the tree and the stack. At a page width of 1279 it cannot be dragged;
    // at 1280 it can.
    if (QSplitterHandle* handle = splitter_->handle(1)) handle->setEnabled(width() >= kSplitterMinWidth);
}
