#include "orv/ui/video/demo/demo_video_living_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

#include "common/log/xlog.h"
#include "common/utils/text_utils.h"
#include "orv/ui/video/demo/demo_device_manager.h"
#include "orv/ui/video/demo/demo_device_widget.h"
#include "orv/ui/common/record_text.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/video/hub/named_widgets.h"
#include "orv/ui/video/video_panel_widget.h"

namespace {

unsigned long long addressOf(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

DemoVideoLivingWidget::DemoVideoLivingWidget(QWidget* parent, DemoDeviceManager* manager, VideoDataManager* hub)
    : QWidget(parent),
      manager_(manager ? manager : DemoDeviceManager::instance()),
      hub_(hub ? hub : VideoDataManager::instance()) {
    setObjectName(QStringLiteral("DemoVideoLivingWidget"));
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
    videoPanel_->closeAll();
    LOG_INFO("end[%llx]", addressOf(this));
}

void DemoVideoLivingWidget::buildForm() {
    resize(594, 431);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);

    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setMinimumHeight(55);
    titleBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->addStretch();
    QLabel* title = makeNamedLabel(titleBar, "labelGroupTitle", tr("分组名称"));
    title->setAlignment(Qt::AlignCenter);
    title->setTextFormat(Qt::PlainText);
    // A group title of any length is elided to the bar, not widening it.
    title->setSizePolicy(QSizePolicy::Ignored, title->sizePolicy().verticalPolicy());
    // Takes the bar's width (its text is centred), so a title elided to it
    // never collapses between the stretches.
    titleRow->addWidget(title, 1);
    titleRow->addStretch();
    outer->addWidget(titleBar);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("widgetPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setSpacing(6);
    panelLayout->setContentsMargins(16, 16, 16, 20);

    auto* tools = new QWidget(panel);
    tools->setObjectName(QStringLiteral("toolWidget"));
    tools->setMaximumHeight(48);
    auto* row = new QHBoxLayout(tools);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    QPushButton* select = makeNamedButton(tools, "btnSelect", tr("加载设备"));
    // The drop-down icon sits at the right end.
    select->setLayoutDirection(Qt::RightToLeft);
    row->addWidget(select);
    row->addStretch();
    row->addWidget(makeNamedButton(tools, "btnPrePage", tr("上一页")));
    QLabel* info = makeNamedLabel(tools, "labelPageInfo");
    info->setAlignment(Qt::AlignCenter);
    row->addWidget(info);
    row->addWidget(makeNamedButton(tools, "btnNextPage", tr("下一页")));
    row->addStretch();
    row->addWidget(makeNamedButton(tools, "btnLoopPlay", tr("自动轮播")));
    QPushButton* closeAll = makeNamedButton(tools, "btnCloseAll", tr("关闭全部"));
    closeAll->hide();
    row->addWidget(closeAll);
    panelLayout->addWidget(tools);

    videoPanel_ = new VideoPanelWidget(panel, hub_);
    videoPanel_->setObjectName(QStringLiteral("videoPanel"));
    videoPanel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    panelLayout->addWidget(videoPanel_);
    outer->addWidget(panel);

    for (QPushButton* b : tools->findChildren<QPushButton*>())
        connect(b, &QPushButton::clicked, this, &DemoVideoLivingWidget::btnClicked);
    const auto tool = [tools](const char* name) { return tools->findChild<QPushButton*>(QString::fromLatin1(name)); };
    toolActions_.add(tool("btnCloseAll"), [this] {
        videoPanel_->closeAll();
        updatePageInfo();
    });
    toolActions_.add(tool("btnPrePage"), [this] { doPrePage(); });
    toolActions_.add(tool("btnNextPage"), [this] { doNextPage(); });
    toolActions_.add(tool("btnLoopPlay"), [this] { toggleLoop(); });
    toolActions_.add(select, [this, select] { showDeviceList(select); });
}

QPushButton* DemoVideoLivingWidget::button(const char* objectName) const {
    return findChild<QPushButton*>(QString::fromLatin1(objectName));
}

QLabel* DemoVideoLivingWidget::label(const char* objectName) const {
    return findChild<QLabel*>(QString::fromLatin1(objectName));
}

// ---- content --------------------------------------------------------------------------

void DemoVideoLivingWidget::setPageSize(int cells) {
    videoPanel_->setCustomColumns(-1);
    videoPanel_->setPageSize(cells, false);
    videoPanel_->setViewTypeKey(QString());
}

bool DemoVideoLivingWidget::passesOnlineRule(const orv_device_data_t& d) const {
    return !manager_->onlyShowOnline() || d.online == 1;
}

void DemoVideoLivingWidget::setGroup(int64_t groupId) {
    groupId_ = groupId;
    if (const auto node = manager_->dataConfig()->get_group(groupId)) {
        const QString title = recordText(node->title);
        setPlatformText(label("labelGroupTitle"), title, Qt::ElideRight);
        button("btnSelect")->setText(title);
    }
    manager_->getGroupDevices(groupId, devices_);
    // Copied: playing a device runs the hub's receivers at once, and they
    // may ask the manager again.
    const data_config_t::device_list_t devices = devices_;
    for (const auto& d : devices) {
        if (!d || !passesOnlineRule(*d)) continue;
        hub_->addDevice(d);
        hub_->playVideo(recordText(d->id), 1, VEDEO_PLAY_LIVE, true);
    }
}

void DemoVideoLivingWidget::updatePageInfo() {
    label("labelPageInfo")->setText(QStringLiteral("%1/%2").arg(startIndex_ + 1).arg(videoPanel_->usedCellCount()));
}

void DemoVideoLivingWidget::updateButtons() {
    const int used = videoPanel_->usedCellCount();
    button("btnPrePage")->setEnabled(startIndex_ > 0);
    button("btnNextPage")->setEnabled(startIndex_ < used - 1);
}

void DemoVideoLivingWidget::showFromStart() {
    videoPanel_->showPageAt(startIndex_);
    updatePageInfo();
}

// ---- buttons, steps and loop ----------------------------------------------------------

void DemoVideoLivingWidget::btnClicked() {
    QObject* from = sender();
    if (!from) return;
    toolActions_.run(from);
    updateButtons();
}

void DemoVideoLivingWidget::showDeviceList(QPushButton* b) {
    deviceTree_->setFixedSize(b->width(), 400);
    deviceTree_->setRootGroup(groupId_);
    deviceTree_->move(b->parentWidget()->mapToGlobal(b->geometry().bottomLeft()) + QPoint(0, 5));
    deviceTree_->show();
}

void DemoVideoLivingWidget::toggleLoop() {
    if (loopPlaying_) {
        // Loop play hid the cells' hover toolbars; they come back.
        videoPanel_->setLoopPlayingAll(true);
        loopTimer_->stop();
        loopPlaying_ = false;
        button("btnLoopPlay")->setText(tr("自动轮播"));
    } else {
        loopTimer_->start();
        loopPlaying_ = true;
        button("btnLoopPlay")->setText(tr("关闭轮播"));
    }
}

void DemoVideoLivingWidget::doBeginLoopPlay() {
    if (!loopPlaying_) toggleLoop();
}

void DemoVideoLivingWidget::doStopLoopPlay() {
    if (loopPlaying_) toggleLoop();
}

void DemoVideoLivingWidget::doLoopPlayImpl() {
    if (++loopTicks_ < kLoopLength) return;
    loopTicks_ = 0;
    if (startIndex_ >= videoPanel_->usedCellCount() - 1)
        startIndex_ = 0;
    else
        ++startIndex_;
    showFromStart();
    updateButtons();
}

void DemoVideoLivingWidget::doNextPage(bool) { doNextPage(); }

void DemoVideoLivingWidget::doNextPage() {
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
    updatePageInfo();
    updateButtons();
}

void DemoVideoLivingWidget::doStopLiving(QString sn, int channelId, int) {
    if (!manager_->isGroupDevice(groupId_, sn)) return;
    videoPanel_->closeVideo(sn.toStdString(), channelId);
    updateButtons();
}

void DemoVideoLivingWidget::doSelectItem(QString sn, int, int index, VedeoPlayType type) {
    if (type != VEDEO_PLAY_LIVE) return;
    if (!manager_->isGroupDevice(groupId_, sn)) return;
    videoPanel_->selectCell(sn.toStdString(), index);
    updatePageInfo();
}
