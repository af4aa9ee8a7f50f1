/*
 * Turns one number, startIndex_, into what the grid shows: the step buttons, the loop timer and a
 * pick in the tree each move it and then call showFromStart(). Videos arrive by a detour:
 * setGroup() hands the devices to the hub, and doPlayLiving(), bound to the hub's playLiving
 * signal, puts a video into the panel. The hub's signals are filtered by groupId_, so that must be
 * set before the hub is asked to play. showFromStart() refreshes the page label but not the step
 * buttons, which updateButtons() enables or disables separately.
 */
#include "orv/ui/video/demo/demo_video_living_widget.h"

#include <QLabel>
#include <QTimer>

#include <cstring>

#include "common/log/xlog.h"
#include "common/utils/text_utils.h"
#include "orv/ui/video/demo/demo_device_manager.h"
#include "orv/ui/video/demo/demo_device_widget.h"
#include "orv/ui/common/popup_placement.h"
#include "orv/ui/common/record_text.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "ui_demo_video_living_widget.h"

namespace {

// The %llx in the log lines needs exactly an unsigned long long; going through uintptr_t gives
// that type whatever the pointer's width.
unsigned long long addressOf(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

DemoVideoLivingWidget::DemoVideoLivingWidget(QWidget* parent, DemoDeviceManager* manager, VideoDataManager* hub)
    : QWidget(parent),
      manager_(manager ? manager : DemoDeviceManager::instance()),
      hub_(hub ? hub : VideoDataManager::instance()),
      ui_(new Ui::DemoVideoLivingWidget) {
    // Has to come first: it creates videoPanel_, which updatePageInfo() and updateButtons() read
    // at the end of this constructor.
    buildForm();
    loopTimer_ = new QTimer(this);
    loopTimer_->setInterval(kLoopTickMs);
    connect(loopTimer_, &QTimer::timeout, this, &DemoVideoLivingWidget::doLoopPlayImpl);

    deviceTree_ = new DemoDeviceWidget(this, manager_, hub_);
    deviceTree_->setGroupOnly(false);
    deviceTree_->applyTreeStyle();
    connect(deviceTree_, &DemoDeviceWidget::deviceSelectChanged, this, &DemoVideoLivingWidget::onDeviceSelectChanged);

    connect(hub_, &VideoDataManager::playLiving, this, &DemoVideoLivingWidget::doPlayLiving);
    connect(hub_, &VideoDataManager::stopLiving, this, &DemoVideoLivingWidget::doStopLiving);
    connect(hub_, &VideoDataManager::selectItem, this, &DemoVideoLivingWidget::doSelectItem);
    updatePageInfo();
    updateButtons();
}

DemoVideoLivingWidget::~DemoVideoLivingWidget() {
    LOG_INFO("begin [%llx]", addressOf(this));
    // Closes the videos while the panel and the form still exist; the panel itself is a child
    // widget and is deleted later, by the QWidget base.
    videoPanel_->closeAll();
    delete ui_;
    LOG_INFO("end[%llx]", addressOf(this));
}

void DemoVideoLivingWidget::buildForm() {
    ui_->setupUi(this);
    ui_->widgetPanel->setAttribute(Qt::WA_StyledBackground);
    // The grid takes the hub, which a form cannot pass.
    videoPanel_ = new VideoPanelWidget(ui_->widgetPanel, hub_);
    videoPanel_->setObjectName(QStringLiteral("videoPanel"));
    videoPanel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui_->panelLayout->addWidget(videoPanel_);

    // Buttons are found by walking the tool row, so one added to the form is connected without a
    // change here, but it does nothing of its own until it gets an entry in toolActions_.
    for (QPushButton* b : ui_->toolWidget->findChildren<QPushButton*>()) {
        connect(b, &QPushButton::clicked, this, &DemoVideoLivingWidget::btnClicked);
        // Elided when the row is narrower than the buttons' full widths; the
        // row never grows for a text.
        setPlatformButtonText(b, b->text());
    }
    toolActions_.add(ui_->btnCloseAll, [this] {
        videoPanel_->closeAll();
        updatePageInfo();
    });
    toolActions_.add(ui_->btnPrePage, [this] { doPrePage(); });
    toolActions_.add(ui_->btnNextPage, [this] { doNextPage(); });
    toolActions_.add(ui_->btnLoopPlay, [this] { toggleLoop(); });
    toolActions_.add(ui_->btnSelect, [this] { showDeviceList(ui_->btnSelect); });
}

// Finds the button by its name in the form and gives null for an unknown name. A button renamed in
// the form must be renamed in the calls here too.
QPushButton* DemoVideoLivingWidget::button(const char* objectName) const {
    return findChild<QPushButton*>(QString::fromLatin1(objectName));
}

QLabel* DemoVideoLivingWidget::label(const char* objectName) const {
    return findChild<QLabel*>(QString::fromLatin1(objectName));
}

// ---- content --------------------------------------------------------------------------

void DemoVideoLivingWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitGroupTitle();
}

void DemoVideoLivingWidget::fitGroupTitle() {
    QLabel* title = ui_->labelGroupTitle;
    // Elided to the bar, not to the label's own width: the label is as wide
    // as its text, so that width would only ever shrink.
    const QMargins bar = ui_->titleLayout->contentsMargins();
    // What the label needs besides its text. With a size hint of 108 and a text 100 wide the
    // padding is 8; in a 400 wide panel with bar margins of 10 on each side the text then gets 400
    // - 10 - 10 - 8 = 372. A panel too narrow for that gives a negative room, which is raised to
    // 0.
    const int padding = title->sizeHint().width() - title->fontMetrics().horizontalAdvance(title->text());
    const int room = width() - bar.left() - bar.right() - padding;
    setPlatformText(title, platformText(title), Qt::ElideRight, qMax(0, room));
}

void DemoVideoLivingWidget::setPageSize(int cells) {
    videoPanel_->setCustomColumns(-1);
    videoPanel_->setPageSize(cells, false);
    videoPanel_->setViewTypeKey(QString());
}

// setGroup() and onDeviceSelectChanged() must apply the same rule, because the second counts
// positions among the devices the first has played.
bool DemoVideoLivingWidget::passesOnlineRule(const orv_device_data_t& d) const {
    return !manager_->onlyShowOnline() || d.online == 1;
}

void DemoVideoLivingWidget::setGroup(int64_t groupId) {
    groupId_ = groupId;
    // For a group that cannot be found the title and the button keep their former texts, while the
    // device list is still fetched anew.
    if (const auto node = manager_->dataConfig()->get_group(groupId)) {
        const QString title = recordText(node->title);
        setPlatformText(ui_->labelGroupTitle, title);
        fitGroupTitle();
        setPlatformButtonText(button("btnSelect"), title);
    }
    manager_->getGroupDevices(groupId, devices_);
    // Copied: playing a device runs the hub's receivers at once, and they
    // may ask the manager again.
    const data_config_t::device_list_t devices = devices_;
    for (const auto& d : devices) {
        if (!d || !passesOnlineRule(*d)) continue;
        // The hub gets the whole record first, since the play request that follows names the
        // device by its id alone.
        hub_->addDevice(d);
        hub_->playVideo(recordText(d->id), 1, VEDEO_PLAY_LIVE, true);
    }
}

void DemoVideoLivingWidget::updatePageInfo() {
    // The start index counts from 0 and the label from 1: index 2 with 5 used cells reads "3/5".
    label("labelPageInfo")->setText(QStringLiteral("%1/%2").arg(startIndex_ + 1).arg(videoPanel_->usedCellCount()));
}

void DemoVideoLivingWidget::updateButtons() {
    const int used = videoPanel_->usedCellCount();
    button("btnPrePage")->setEnabled(startIndex_ > 0);
    // With 4 used cells the last index is 3, and 3 < 3 turns Next off. With none used, 0 < -1 is
    // false as well, so both buttons are off at index 0.
    button("btnNextPage")->setEnabled(startIndex_ < used - 1);
}

void DemoVideoLivingWidget::showFromStart() {
    videoPanel_->showPageAt(startIndex_);
    updatePageInfo();
}

// ---- buttons, steps and loop ----------------------------------------------------------

void DemoVideoLivingWidget::btnClicked() {
    QObject* from = sender();
    // sender() is null when the slot is called directly and not through a signal.
    if (!from) return;
    toolActions_.run(from);
    // Done here for all buttons, because doPrePage() and doNextPage() leave the enabled states
    // alone.
    updateButtons();
}

void DemoVideoLivingWidget::showDeviceList(QPushButton* b) {
    deviceTree_->setFixedSize(b->width(), 400);
    // Set at each opening, so that the list follows the group last given to setGroup().
    deviceTree_->setRootGroup(groupId_);
    placePopup(deviceTree_, b, PopupSide::Below, 5);
    deviceTree_->show();
}

void DemoVideoLivingWidget::toggleLoop() {
    if (loopPlaying_) {
        // Loop play hid the cells' hover toolbars; they come back.
        videoPanel_->setLoopPlayingAll(true);
        loopTimer_->stop();
        loopPlaying_ = false;
        setPlatformButtonText(button("btnLoopPlay"), tr("自动轮播"));
    } else {
        loopTimer_->start();
        loopPlaying_ = true;
        setPlatformButtonText(button("btnLoopPlay"), tr("关闭轮播"));
    }
}

void DemoVideoLivingWidget::doBeginLoopPlay() {
    // toggleLoop() flips the state, so without this test a repeated begin would stop the loop.
    if (!loopPlaying_) toggleLoop();
}

void DemoVideoLivingWidget::doStopLoopPlay() {
    if (loopPlaying_) toggleLoop();
}

void DemoVideoLivingWidget::doLoopPlayImpl() {
    // Ticks 1 to 19 only count; the 20th starts the count over and moves the view, so a step comes
    // about every 20 seconds.
    if (++loopTicks_ < kLoopLength) return;
    loopTicks_ = 0;
    // Wraps after the last used cell: with 3 cells the index runs 0, 1, 2, 0. With no used cell
    // the limit is -1 and the index stays 0.
    if (startIndex_ >= videoPanel_->usedCellCount() - 1)
        startIndex_ = 0;
    else
        ++startIndex_;
    showFromStart();
    // The timer does not pass through btnClicked(), so the buttons are refreshed here.
    updateButtons();
}

void DemoVideoLivingWidget::doNextPage(bool) { doNextPage(); }

void DemoVideoLivingWidget::doNextPage() {
    // Stepping by hand stops at the last used cell, where the loop would go back to the first.
    if (startIndex_ >= videoPanel_->usedCellCount() - 1) return;
    ++startIndex_;
    showFromStart();
}

void DemoVideoLivingWidget::doPrePage(bool) { doPrePage(); }

void DemoVideoLivingWidget::doPrePage() {
    if (startIndex_ <= 0) return;
    --startIndex_;
    showFromStart();
}

// Turns a picked device into a start index by counting the devices that setGroup() played. With
// only online devices shown and a list of A (offline), B and C, picking C gives 1, not 2. This
// holds as long as the cells follow the list's order. An id that is not found, or is filtered out,
// changes nothing.
void DemoVideoLivingWidget::onDeviceSelectChanged(QString deviceId) {
    const std::string id = deviceId.toStdString();
    int position = 0;
    for (const auto& d : devices_) {
        if (!d || !passesOnlineRule(*d)) continue;
        if (id == field_text(d->id)) {
            startIndex_ = position;
            showFromStart();
            updateButtons();
            return;
        }
        ++position;
    }
}

// ---- hub signals ----------------------------------------------------------------------

void DemoVideoLivingWidget::doPlayLiving(QString sn, int channelId, bool autoNewPage) {
    if (!manager_->isGroupDevice(groupId_, sn)) return;
    videoPanel_->playVideo(sn.toStdString(), channelId, play_source_value(PlaySource::Live), autoNewPage);
    // A new video can raise the number of used cells, which both the label and the Next button
    // depend on.
    updatePageInfo();
    updateButtons();
}

void DemoVideoLivingWidget::doStopLiving(QString sn, int channelId, int) {
    if (!manager_->isGroupDevice(groupId_, sn)) return;
    videoPanel_->closeVideo(sn.toStdString(), channelId);
    updateButtons();
}

void DemoVideoLivingWidget::doSelectItem(QString sn, int, int index, VedeoPlayType type) {
    // Selections of other play types are not for this panel, which shows live video.
    if (type != VEDEO_PLAY_LIVE) return;
    if (!manager_->isGroupDevice(groupId_, sn)) return;
    videoPanel_->selectCell(sn.toStdString(), index);
    updatePageInfo();
}
