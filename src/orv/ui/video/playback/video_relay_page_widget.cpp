/*
 * Joins a grid of playback cells, a timeline with a row per cell and a toolbar into one page, with
 * the hub as the link between them. Toolbar clicks and menus act on the grid and timeline and
 * store source, scale and speed in the hub; the hub's reports come back as slots that update rows
 * and buttons. Cell index and row index are the same number, so after anything that may turn the
 * grid's page or change its size the timeline's visible rows are set again. Button and menu states
 * are read back from the hub and the grid, not kept here.
 */
#include "orv/ui/video/playback/video_relay_page_widget.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include "orv/player/play_source.h"
#include "orv/ui/common/popup_placement.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/video/playback/video_time_line_widget.h"
#include "orv/ui/video/panel/video_panel_widget.h"

namespace {

// The null entry becomes a stretching spacer that pushes the buttons after it to the right. The
// names become object names, which button() looks up.
const char* const kToolButtons[] = {"btnCloseAll",   "btnPlayAll",   "btnPlaySpeed",  nullptr,
                                    "btnReplaySync", "btnTimeScale", "btnCloudVideo", "btnView1",
                                    "btnView4",      "btnView9",     "btnFullScreen"};

const char* const kPauseIcon = "qproperty-icon: url(:/images/icon_video_pause.png);";
const char* const kPlayIcon = "qproperty-icon: url(:/images/icon_video_play.png);";

// Record sources as the hub keeps them, and the grid's play types for them.
constexpr int kSourceSdCard = 0;
constexpr int kPlayTypeSdCard = play_source_value(PlaySource::DeviceRecording);
constexpr int kPlayTypeCloud = play_source_value(PlaySource::CloudRecording);

QString sdCardLabel() { return QStringLiteral("SD卡录像"); }
QString cloudLabel() { return QStringLiteral("云存录像"); }

}  // namespace

VideoRelayPageWidget::VideoRelayPageWidget(QWidget* parent, VideoDataManager* hub)
    : QWidget(parent), hub_(hub ? hub : VideoDataManager::instance()) {
    // Must come first: the connections below need the timeline, and button() needs the toolbar.
    buildForm();
    setAttribute(Qt::WA_StyledBackground);

    connect(hub_, &VideoDataManager::playRelay, this, &VideoRelayPageWidget::doPlayRelay);
    connect(hub_, &VideoDataManager::stopRelay, this, &VideoRelayPageWidget::doStopRelay);
    connect(hub_, &VideoDataManager::playerGetVideoTimeLineFinished, this,
            &VideoRelayPageWidget::doPlayerGetVideoTimeLineFinished);
    connect(hub_, &VideoDataManager::playerPlaybackTimePointChanged, this,
            &VideoRelayPageWidget::doPlayerPlaybackTimePointChanged);
    connect(hub_, &VideoDataManager::playerVideoStart, this, &VideoRelayPageWidget::doPlayerVideoStart);
    connect(hub_, &VideoDataManager::playerVideoStop, this, &VideoRelayPageWidget::doPlayerVideoStop);
    connect(hub_, &VideoDataManager::playerVideoPause, this, &VideoRelayPageWidget::doPlayerVideoPause);
    connect(hub_, &VideoDataManager::selectItem, this, &VideoRelayPageWidget::doSelectItem);
    connect(hub_, &VideoDataManager::playbackSelectChanged, this, &VideoRelayPageWidget::doPlaybackSelectChanged);
    // Timeline moves go straight to the hub, not through a slot of this page.
    connect(videoTimeline, &VideoTimeLineWidget::timeChanged, hub_, &VideoDataManager::doTimeChanged);
    connect(videoTimeline, &VideoTimeLineWidget::selectChanged, this, &VideoRelayPageWidget::doTimeLineSelectChanged);
    connect(hub_, &VideoDataManager::fullScreenStatusChanged, this, &VideoRelayPageWidget::doFullScreenStatusChanged);

    viewButtons = {button("btnView1"), button("btnView4")};
    button("btnView9")->hide();
    initControls();
}

VideoRelayPageWidget::~VideoRelayPageWidget() {
    // The grid closes its players as it goes; their stop reports must not
    // reach this half-destroyed page, nor timeline moves the hub.
    disconnect(hub_, nullptr, this, nullptr);
    disconnect(videoTimeline, nullptr, hub_, nullptr);
    dateTimer_->stop();
    delete dateTimer_;
    dateTimer_ = nullptr;
    // Deleted by hand so that its players are gone before the hub's relay list is cleared. Left to
    // QWidget's destructor, the grid would be destroyed after this body has run. A child deleted
    // early leaves its parent's list, so it is not deleted twice.
    delete videoPanel;
    videoPanel = nullptr;
    hub_->clearRelayVideos();
}

void VideoRelayPageWidget::buildForm() {
    setObjectName(QStringLiteral("VideoRelayPageWidget"));
    resize(901, 701);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    videoPanel = new VideoPanelWidget(this, hub_);
    videoPanel->setObjectName(QStringLiteral("videoPanel"));
    videoPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(videoPanel);

    videoTimeline = new VideoTimeLineWidget(this);
    videoTimeline->setObjectName(QStringLiteral("videoTimeline"));
    videoTimeline->setMinimumHeight(32);
    layout->addWidget(videoTimeline);

    toolWidget = new QWidget(this);
    toolWidget->setObjectName(QStringLiteral("toolWidget"));
    toolWidget->setFixedHeight(48);
    auto* tools = new QHBoxLayout(toolWidget);
    tools->setObjectName(QStringLiteral("horizontalLayout"));
    tools->setSpacing(0);
    tools->setContentsMargins(16, 0, 0, 0);
    for (const char* name : kToolButtons) {
        if (!name) {
            tools->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
            continue;
        }
        auto* b = new QPushButton(toolWidget);
        b->setObjectName(QString::fromLatin1(name));
        tools->addWidget(b);
    }
    layout->addWidget(toolWidget);

    videoTimeline->raise();
    videoPanel->raise();
    toolWidget->raise();
}

QPushButton* VideoRelayPageWidget::button(const char* objectName) const {
    // Gives null for a name that is not in the toolbar. Callers use the result unchecked, so each
    // name passed here must also stand in kToolButtons.
    return toolWidget->findChild<QPushButton*>(QString::fromLatin1(objectName));
}

void VideoRelayPageWidget::initControls() {
    // All buttons share one slot, btnClicked(), which finds the action by sender.
    for (QPushButton* b : toolWidget->findChildren<QPushButton*>()) {
        b->setText(QString());
        connect(b, &QPushButton::clicked, this, &VideoRelayPageWidget::btnClicked);
    }
    buildToolActions();
    button("btnCloseAll")->setText(QStringLiteral("关闭全部"));
    button("btnPlayAll")->setText(QStringLiteral("全部播放"));
    button("btnPlaySpeed")->setText(QStringLiteral("倍速"));
    button("btnReplaySync")->setText(QStringLiteral("回放同步"));
    button("btnTimeScale")->setText(QStringLiteral("时间刻度"));
    button("btnPlayAll")->setIconSize(QSize(20, 20));
    // Only a starting look: updateToolButtons() below sets text and icon from the hub's paused
    // count.
    button("btnPlayAll")->setStyleSheet(QString::fromLatin1(kPauseIcon));

    auto makeMenu = [this](QPushButton* owner, const QStringList& labels) {
        auto* menu = new QMenu(this);
        menu->setWindowFlag(Qt::NoDropShadowWindowHint);
        // Lets eventFilter() of this page position the menu.
        menu->installEventFilter(this);
        for (const QString& label : labels) {
            QAction* a = menu->addAction(label);
            a->setCheckable(true);
        }
        owner->setMenu(menu);
        return menu;
    };

    // The order of the labels is the source number: index 0 is the SD card, index 1 the cloud.
    // Reordering them would change what is stored in the hub.
    sourceMenu_ = makeMenu(button("btnCloudVideo"), {sdCardLabel(), cloudLabel()});
    connect(sourceMenu_, &QMenu::triggered, this, [this](QAction* a) {
        const int source = sourceMenu_->actions().indexOf(a);
        if (source < 0) return;
        // Stored before updateSourceMenu(), which reads the source back from the hub.
        hub_->setRecordSource(source);
        updateSourceMenu();
        videoPanel->reopenAll(source == kSourceSdCard ? kPlayTypeSdCard : kPlayTypeCloud);
        button("btnCloudVideo")->setText(a->text());
    });

    scaleMenu_ = makeMenu(button("btnTimeScale"), {QStringLiteral("1 分钟"), QStringLiteral("10 分钟")});
    connect(scaleMenu_, &QMenu::triggered, this, [this](QAction* a) {
        const int at = scaleMenu_->actions().indexOf(a);
        if (at < 0) return;
        const int scale = at == 0 ? 1 : 10;
        videoTimeline->setTimeScale(scale);
        hub_->setTimeScale(scale);
        // Qt toggles a checkable action when it is clicked, so choosing the current scale again
        // would uncheck it. Setting the marks from the hub restores exactly one; the speed and
        // source menus do the same.
        updateScaleMenu();
    });

    speedLabels = QStringList{QStringLiteral("0.5 倍速"), QStringLiteral("1 倍速"), QStringLiteral("1.25 倍速"),
                              QStringLiteral("1.5 倍速"), QStringLiteral("2 倍速"), QStringLiteral("4 倍速")};
    // Parallel to speedLabels: the label's index picks the value, so both lists must keep the same
    // length and order. "1.5 倍速" is at index 3 and gives 1.5.
    speedValues = {0.5f, 1.0f, 1.25f, 1.5f, 2.0f, 4.0f};
    speedMenu_ = makeMenu(button("btnPlaySpeed"), speedLabels);
    connect(speedMenu_, &QMenu::triggered, this, [this](QAction* a) {
        const int at = speedLabels.indexOf(a->text());
        if (at < 0) return;
        const float speed = speedValues[at];
        videoPanel->setPlaybackRateAll(speed);
        hub_->setPlaybackSpeed(speed);
        updateSpeedMenu();
    });

    // Matches the grid's initial page of four cells from index 0.
    videoTimeline->setVisibleRows(4, 0);
    // The hub's scale outlives the page: a new page starts with it.
    videoTimeline->setTimeScale(hub_->timeScale());
    // The three menu updates need the menus and their actions, so they can run only after all of
    // them are built.
    updateToolButtons();
    updateSourceMenu();
    updateScaleMenu();
    updateSpeedMenu();

    dateTimer_ = new QTimer(this);
    dateTimer_->setInterval(kDateRefreshMs);
    connect(dateTimer_, &QTimer::timeout, videoTimeline, &VideoTimeLineWidget::refreshDateRange);
    dateTimer_->start();
}

void VideoRelayPageWidget::syncVisibleRows() {
    // Reads the page back from the grid, which decides itself where a page starts, so callers must
    // change the grid first and call this afterwards.
    videoTimeline->setVisibleRows(videoPanel->pageSize(), videoPanel->firstIndex());
}

// ---- toolbar --------------------------------------------------------------------------------

void VideoRelayPageWidget::setSplit(int n) {
    videoPanel->setPageSize(n, false);
    syncVisibleRows();
    updateToolButtons();
}

void VideoRelayPageWidget::buildToolActions() {
    toolActions_.add(button("btnView1"), [this] { setSplit(1); });
    toolActions_.add(button("btnView4"), [this] { setSplit(4); });
    toolActions_.add(button("btnView9"), [this] { setSplit(9); });
    toolActions_.add(button("btnFullScreen"), [this] { videoPanel->setFullScreenMode(true, -1); });
    // The grid is closed before the rows are reset, so that stop reports arriving while it closes
    // cannot undo the reset.
    toolActions_.add(button("btnCloseAll"), [this] {
        videoPanel->closeAll();
        videoTimeline->resetChannels();
        videoTimeline->setVisibleRows(videoPanel->pageSize(), 0);
    });
    toolActions_.add(button("btnPlayAll"), [this] {
        // Pauses all only when nothing is paused; otherwise resumes all. With three windows
        // running and one paused, a click resumes the fourth.
        videoPanel->pauseAll(hub_->pausedCount() == 0);
        updateToolButtons();
    });
    toolActions_.add(button("btnReplaySync"), [this] { videoTimeline->syncChannels(videoPanel->selectedIndex()); });
    // Speed, scale and source have no action here: they open their menus.
}

// Relies on sender(), so it works only when invoked by a button's signal, not by a direct call.
void VideoRelayPageWidget::btnClicked() { toolActions_.run(sender()); }

void VideoRelayPageWidget::updateToolButtons() {
    const int size = videoPanel->pageSize();
    button("btnView1")->setCheckable(true);
    button("btnView4")->setCheckable(true);
    // Set explicitly each time because a click on a checkable button toggles it. A page of 9
    // leaves both buttons unchecked.
    button("btnView1")->setChecked(size != 4 && size != 9);
    button("btnView4")->setChecked(size == 4);
    QPushButton* playAll = button("btnPlayAll");
    // Uses the same test as the button's action, so the label names what the next click does: one
    // paused window is enough to offer play.
    if (hub_->pausedCount() > 0) {
        playAll->setText(QStringLiteral("全部播放"));
        playAll->setStyleSheet(QString::fromLatin1(kPlayIcon));
    } else {
        playAll->setText(QStringLiteral("全部暂停"));
        playAll->setStyleSheet(QString::fromLatin1(kPauseIcon));
    }
    playAll->setEnabled(hub_->playingCount(VEDEO_PLAY_PLAYBACK) > 0);
}

void VideoRelayPageWidget::updateSpeedMenu() {
    for (QAction* a : speedMenu_->actions()) {
        const int at = speedLabels.indexOf(a->text());
        // Exact comparison of floats works for a speed picked from the menu, since that is the
        // table's own value. A speed that is not in the table leaves every entry unchecked.
        a->setChecked(at >= 0 && speedValues[at] == hub_->playbackSpeed());
    }
}

void VideoRelayPageWidget::updateScaleMenu() {
    const QList<QAction*> actions = scaleMenu_->actions();
    actions[0]->setChecked(hub_->timeScale() == 1);
    actions[1]->setChecked(hub_->timeScale() == 10);
}

void VideoRelayPageWidget::updateSourceMenu() {
    const QList<QAction*> actions = sourceMenu_->actions();
    // The button's text follows the source as well, so it shows the current choice while the menu
    // is closed.
    const bool sd = hub_->recordSource() == kSourceSdCard;
    actions[0]->setChecked(sd);
    actions[1]->setChecked(!sd);
    button("btnCloudVideo")->setText(sd ? actions[0]->text() : actions[1]->text());
}

// ---- hub reports ----------------------------------------------------------------------------

void VideoRelayPageWidget::doPlayRelay(QString sn, int channelId, bool /*autoNewPage*/) {
    const int max = hub_->maxVideoCount();
    // The limit comes from the hub and is compared with the cells in use: with a limit of 4 and 4
    // cells used, nothing is opened and the toast names the limit.
    if (videoPanel->usedCellCount() < max) {
        const int playType = hub_->recordSource() == 1 ? kPlayTypeCloud : kPlayTypeSdCard;
        videoPanel->playVideo(sn.toStdString(), channelId, playType, false);
        // Opening turns the grid to the page of the window it used.
        syncVisibleRows();
    } else {
        ToastWidget::showToast(this, QStringLiteral("最大支持 %1 个摄像头进行查看").arg(max), kLimitToastMs, false);
    }
}

void VideoRelayPageWidget::doStopRelay(QString sn, int channelId, int index) {
    videoPanel->closeVideo(sn.toStdString(), channelId);
    videoTimeline->resetChannel(index);
}

void VideoRelayPageWidget::doSelectItem(QString sn, int /*channelId*/, int index, VedeoPlayType type) {
    // The hub reports selections of other play types too; those must not move this grid.
    if (type != VEDEO_PLAY_PLAYBACK) return;
    videoPanel->selectCell(sn.toStdString(), index);
    // The selected cell may be on another page of the grid, so the rows follow.
    syncVisibleRows();
}

void VideoRelayPageWidget::doPlayerGetVideoTimeLineFinished(QString sn, int channelId, int index) {
    VideoTimeSegmentList segments;
    // The report carries only the camera and the index; the segments themselves are fetched here.
    // If there are none, an empty list still goes to the row, replacing what it showed.
    hub_->getVideoTimeLine(sn.toStdString(), channelId, segments);
    TimeLineSegmentList pairs;
    pairs.reserve(static_cast<int>(segments.size()));
    for (const VideoTimeSegment& s : segments) {
        TimeLineSegment t;
        // Milliseconds to whole seconds, dropping the fraction: 1700000000500 becomes 1700000000.
        // The division comes before the cast because an int cannot hold the milliseconds.
        t.start = static_cast<int>(s.start / 1000);
        t.duration = static_cast<int>(s.length / 1000);
        pairs.append(t);
    }
    videoTimeline->setDatas(index, pairs, true);
}

void VideoRelayPageWidget::doPlayerPlaybackTimePointChanged(QString, int, int index, int ts) {
    videoTimeline->setPoint(index, ts, false);
}

void VideoRelayPageWidget::doPlayerVideoStart(QString, int, int index, int, VedeoPlayType type) {
    // Live windows use the same signals and their own indexes, which would otherwise be taken for
    // timeline rows.
    if (type == VEDEO_PLAY_LIVE) return;
    updateToolButtons();
    // The row can be dragged from now on.
    videoTimeline->setChannelEnabled(index, true);
}

void VideoRelayPageWidget::doPlayerVideoStop(QString, int, int index, VedeoPlayType type) {
    if (type == VEDEO_PLAY_LIVE) return;
    // Runs for a playback window however it was stopped, so the row does not keep the recordings
    // of a camera that is gone.
    videoTimeline->resetChannel(index);
    updateToolButtons();
}

void VideoRelayPageWidget::doPlayerVideoPause(QString, int, int, bool) { updateToolButtons(); }

void VideoRelayPageWidget::doTimeLineSelectChanged(int index) {
    // The timeline knows just the row, so there is no camera id to pass.
    videoPanel->selectCell(std::string(), index);
    syncVisibleRows();
}

void VideoRelayPageWidget::doPlaybackSelectChanged(QString, int, int index) {
    // The other direction of doTimeLineSelectChanged(): there a row selects a cell, here the hub's
    // playback selection marks the row.
    videoTimeline->setSelectedChannel(index);
}

void VideoRelayPageWidget::doFullScreenStatusChanged(QWidget*, bool) {
    updateToolButtons();
    // Leaving a cell's full screen lays the grid's page out again.
    syncVisibleRows();
}

// ---- events -----------------------------------------------------------------------------------

bool VideoRelayPageWidget::eventFilter(QObject* watched, QEvent* event) {
    QMenu* menu = qobject_cast<QMenu*>(watched);
    if (menu && (menu == speedMenu_ || menu == scaleMenu_ || menu == sourceMenu_)) {
        QPushButton* owner = menu == speedMenu_   ? button("btnPlaySpeed")
                             : menu == scaleMenu_ ? button("btnTimeScale")
                                                  : button("btnCloudVideo");
        // Qt opens a button's menu below it; the toolbar is at the bottom of the page, so the menu
        // is placed above. This runs on each event of the three menus, so the position also
        // follows a change of size, and the event is still passed on.
        placePopup(menu, owner, PopupSide::Above);
    }
    return QWidget::eventFilter(watched, event);
}

void VideoRelayPageWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Rows 0 to 3 are cleared when the hub has no camera for them, which drops anything left from
    // before the page was hidden; rows in use keep their data.
    for (int i = 0; i < 4; ++i)
        if (hub_->getRelayKey(i).isEmpty()) videoTimeline->resetChannel(i);
}
