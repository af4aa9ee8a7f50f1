/*
 * Builds the live page in code, a video grid above a row of buttons, and turns three kinds of
 * input into calls on the grid: button clicks, hub signals and the loop timer. Clicks arrive in
 * btnClicked, which runs the sender's entry in the action table; previous and next page go out to
 * the hub instead of straight to the grid. After a page change, updatePageButtons rebuilds the
 * page numbers from the grid and reports the position to the hub. Loop play is tied to full
 * screen: starting it enters full screen, and leaving full screen stops it.
 */
#include "orv/ui/video/video_living_page_widget.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>
#include <set>
#include <string>

#include "common/utils/text_utils.h"
#include "orv/config/app_config.h"
#include "orv/ui/common/popup_placement.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "orv/ui/video/video_tip_dialogs.h"
#include "orv/ui/video/view_type_select_widget.h"

namespace {

// Left-to-right order of the toolbar. A null entry becomes a stretch in buildForm and is skipped
// when the clicks are connected. The names double as the lookup keys of button(), so a renamed
// entry must be renamed at its lookups too.
const char* const kToolButtons[] = {"btnCloseAll", "btnLoopPlay", nullptr,        "btnPrePage", "btnPage1",
                                    "btnPage2",    "btnPage3",    "btnPage4",     "btnPage5",   "btnCreateNext",
                                    "btnNextPage", nullptr,       "btnView1",     "btnView4",   "btnView9",
                                    "btnView16",   "btnView25",   "btnFullScreen"};

// Must match the btnPage1 to btnPage5 entries above; updatePageButtons also has the number 5
// written into its trimming.
constexpr int kPageButtonCount = 5;

}  // namespace

VideoLivingPageWidget::VideoLivingPageWidget(QWidget* parent, VideoDataManager* hub, ViewTypeManager* viewTypes,
                                             app_config_t* config)
    : QWidget(parent),
      hub_(hub ? hub : VideoDataManager::instance()),
      config_(config ? config : app_config_t::instance()),
      intervalAsker_(&LoopPlaySetting::getInterval) {
    // Comes first because the rest of the constructor needs the grid and the buttons that it
    // creates.
    buildForm();
    picker_ = new ViewTypeSelectWidget(this, viewTypes);

    // Read once here and then kept current by the signal, so the play and stop slots can test the
    // copy.
    demoMode_ = hub_->isDemoMode();
    connect(hub_, &VideoDataManager::demoModeChanged, this, [this](bool demo) { demoMode_ = demo; });
    connect(hub_, &VideoDataManager::playLiving, this, &VideoLivingPageWidget::doPlayLiving);
    connect(hub_, &VideoDataManager::stopLiving, this, &VideoLivingPageWidget::doStopLiving);
    connect(hub_, &VideoDataManager::selectItem, this,
            [this](QString sn, int channel, int index, VedeoPlayType type) { doSelectItem(sn, channel, index, type); });
    connect(hub_, &VideoDataManager::beginLoopPlay, this, &VideoLivingPageWidget::doBeginLoopPlay);
    connect(hub_, &VideoDataManager::stopLoopPlay, this, &VideoLivingPageWidget::doStopLoopPlay);
    connect(hub_, &VideoDataManager::exitFullScreen, this, &VideoLivingPageWidget::doExitFullScreen);
    connect(hub_, &VideoDataManager::nextPage, this, &VideoLivingPageWidget::doNextPage);
    connect(hub_, &VideoDataManager::prePage, this, &VideoLivingPageWidget::doPrePage);
    connect(hub_, &VideoDataManager::fullScreenStatusChanged, this, &VideoLivingPageWidget::doFullScreenStatusChanged);

    for (const char* name : kToolButtons) {
        if (!name) continue;
        QPushButton* b = button(name);
        b->setText(QString());
        connect(b, &QPushButton::clicked, this, &VideoLivingPageWidget::btnClicked);
    }
    button("btnCloseAll")->setText(QStringLiteral("关闭全部"));
    button("btnLoopPlay")->setText(QStringLiteral("自动轮播"));
    button("btnCreateNext")->setText(QStringLiteral("+"));
    button("btnNextPage")->setText(QStringLiteral("下一页"));
    button("btnPrePage")->setText(QStringLiteral("上一页"));
    for (int i = 1; i <= kPageButtonCount; ++i)
        pageButtons_.append(button(QStringLiteral("btnPage%1").arg(i).toLatin1().constData()));
    // Needs pageButtons_ filled, since it adds one action for each button in that list.
    buildToolActions();
    for (const char* name : {"btnView1", "btnView4", "btnView9", "btnView16", "btnView25"})
        viewButtons_.append(button(name));
    button("btnView1")->hide();
    button("btnView4")->hide();
    button("btnView16")->hide();
    button("btnView25")->hide();
    button("btnView4")->setCheckable(false);
    // btnView9 stays visible at any limit, as it opens the split picker. A limit of 26 or more
    // shows both larger splits, 17 to 25 shows only btnView16, and 16 or less shows neither.
    if (config_->max_play_video_count > 25) {
        button("btnView16")->show();
        button("btnView25")->show();
    } else if (config_->max_play_video_count > 16) {
        button("btnView16")->show();
    }
    loopTimer_ = new QTimer(this);
    loopTimer_->setInterval(kLoopTickMs);
    connect(loopTimer_, &QTimer::timeout, this, &VideoLivingPageWidget::doLoopPlayImpl);
    // Both refreshes read the grid and the button lists, so they come after those are filled; the
    // second also sends the hub its first page report.
    updateNavButtons();
    updatePageButtons();
    connect(picker_, &ViewTypeSelectWidget::viewTypeChange, this, &VideoLivingPageWidget::onViewTypeChange);
}

// The grid is a child widget, which Qt deletes only after this body, so it still exists while the
// hub clears its live videos.
VideoLivingPageWidget::~VideoLivingPageWidget() { hub_->clearLivingVideos(); }

void VideoLivingPageWidget::setIntervalAsker(std::function<int(QWidget*, int)> asker) {
    // An empty function restores the default dialog, so intervalAsker_ can be called without a
    // check; calling an empty std::function would throw.
    intervalAsker_ = asker ? std::move(asker) : std::function<int(QWidget*, int)>(&LoopPlaySetting::getInterval);
}

void VideoLivingPageWidget::buildForm() {
    setObjectName(QStringLiteral("VideoLivingPageWidget"));
    resize(1506, 478);
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    videoPanel = new VideoPanelWidget(this, hub_);
    videoPanel->setObjectName(QStringLiteral("videoPanel"));
    videoPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(videoPanel);
    toolWidget = new QWidget(this);
    toolWidget->setObjectName(QStringLiteral("toolWidget"));
    toolWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    toolWidget->setMaximumHeight(48);
    auto* tools = new QHBoxLayout(toolWidget);
    tools->setSpacing(0);
    tools->setContentsMargins(16, 0, 0, 0);
    for (const char* name : kToolButtons) {
        if (!name) {
            tools->addStretch();
            continue;
        }
        auto* b = new QPushButton(toolWidget);
        b->setObjectName(QString::fromLatin1(name));
        tools->addWidget(b);
    }
    layout->addWidget(toolWidget);
}

// Searches the toolbar only and gives null for an unknown name. The callers here use the result
// unchecked, so they must pass a name from kToolButtons.
QPushButton* VideoLivingPageWidget::button(const char* objectName) const {
    return toolWidget->findChild<QPushButton*>(QString::fromLatin1(objectName));
}

// The picker is given the grid's present layout at each opening; the user's choice comes back
// through onViewTypeChange.
void VideoLivingPageWidget::showSplitPicker() {
    QPushButton* b = button("btnView9");
    picker_->show();
    picker_->setCurrent(videoPanel->viewTypeKey(), videoPanel->pageSize(), videoPanel->customColumns());
    placePopup(picker_, b, PopupSide::Above, 0, Qt::AlignHCenter);
}

void VideoLivingPageWidget::gotoShownPage(int at) {
    // The list can be shorter than the row of buttons, so the position is checked first. It holds
    // zero-based pages, while the button texts are one higher.
    if (at < 0 || at >= pageNumbers_.size()) return;
    videoPanel->gotoPage(pageNumbers_[at], true);
    // Needed even if the page stays the same: a checkable button toggles itself when clicked, and
    // this sets the check mark back on the current page. The numbers may shift as well, so the
    // same button can then stand for another page.
    updatePageButtons();
}

void VideoLivingPageWidget::buildToolActions() {
    toolActions_.add(button("btnView9"), [this] { showSplitPicker(); });
    toolActions_.add(button("btnFullScreen"), [this] { doFullScreen(true); });
    toolActions_.add(button("btnCreateNext"), [this] {
        videoPanel->addPage(true);
        updatePageButtons();
    });
    toolActions_.add(button("btnCloseAll"), [this] {
        videoPanel->closeAll();
        updatePageButtons();
    });
    toolActions_.add(button("btnPrePage"), [this] {
        hub_->requestPrePage(true);
        // Restarts the interval, so that during loop play a page turned by hand stays for the full
        // time.
        loopTicks_ = 0;
    });
    toolActions_.add(button("btnNextPage"), [this] {
        hub_->requestNextPage(true);
        loopTicks_ = 0;
    });
    toolActions_.add(button("btnLoopPlay"), [this] {
        if (loopPlaying_)
            doStopLoopPlay();
        else
            doBeginLoopPlay(-1);
    });
    for (int i = 0; i < pageButtons_.size(); ++i) toolActions_.add(pageButtons_[i], [this, i] { gotoShownPage(i); });
    // The split buttons have no action: btnClicked only refreshes their
    // checked state.
}

void VideoLivingPageWidget::btnClicked() {
    // sender() is only set while a signal is being delivered, so this slot finds no button when
    // called directly.
    toolActions_.run(sender());
    // Undoes the toggle that a click causes on a checkable split button, and updates previous and
    // next after the action.
    updateNavButtons();
}

void VideoLivingPageWidget::doPlayLiving(QString sn, int channelId, bool autoNewPage) {
    if (demoMode_) return;
    videoPanel->playVideo(sn.toStdString(), channelId, play_source_value(PlaySource::Live), autoNewPage);
    updatePageButtons();
    updateNavButtons();
}

void VideoLivingPageWidget::doStopLiving(QString sn, int channelId, int) {
    if (demoMode_) return;
    videoPanel->closeVideo(sn.toStdString(), channelId);
    updateNavButtons();
}

void VideoLivingPageWidget::doSelectItem(QString sn, int, int index, int type) {
    if (type != VEDEO_PLAY_LIVE) return;
    videoPanel->selectCell(sn.toStdString(), index);
    updatePageButtons();
}

void VideoLivingPageWidget::doLoopPlayImpl() {
    // With an interval of 20 and one tick per second, ticks 1 to 19 return here and the 20th turns
    // the page.
    if (++loopTicks_ < loopInterval_) return;
    loopTicks_ = 0;
    const int cur = videoPanel->currentPage();
    const int pages = videoPanel->pageCount();
    // The last page wraps to the first: with 4 pages, page 3 is followed by page 0. The false
    // argument marks a turn that was not made by hand.
    if (pages == cur + 1)
        videoPanel->gotoPage(0, false);
    else if (cur < pages)
        videoPanel->nextPage(false);
    updatePageButtons();
}

void VideoLivingPageWidget::doBeginLoopPlay(int64_t groupId) {
    const int interval = intervalAsker_(videoPanel, kDefaultLoopSeconds);
    // A result of zero or less ends the start before anything has changed.
    if (interval <= 0) return;
    // -1 means no department, as the toolbar button passes it: the pages already in the grid are
    // looped.
    if (groupId != -1) {
        const int max = hub_->maxVideoCount();
        bool full = false;
        data_config_t::device_list_t list;
        if (!hub_->hasSearchText()) {
            hub_->loadGroupDevicesWithTip(groupId, list, max, &full, QString());
        } else {
            data_config_t::device_list_t candidates;
            hub_->loadGroupDevicesWithTip(groupId, candidates, max, &full, hub_->searchText());
            std::set<std::string> ids;
            // With a search text, the filtered load is merged with the configuration's search
            // list. insert().second is true only for an id not seen before, so a device found by
            // both is added once. collectGroupDevices then fills the list from these candidates,
            // given the same maximum.
            for (const auto& d : candidates)
                if (d) ids.insert(field_text(d->id));
            for (const auto& d : hub_->dataConfig()->get_device_search_list())
                if (d && ids.insert(field_text(d->id)).second) candidates.push_back(d);
            hub_->collectGroupDevices(groupId, candidates, list, max);
        }
        if (full)
            ToastWidget::showToast(this, QStringLiteral("最大支持 %1 个摄像头进行查看").arg(max), kLimitToastMs, false);
        // An empty list skips only the playing; loop play still starts on the pages already there.
        if (!list.empty()) {
            QStringList ids;
            for (const auto& d : list)
                if (d) ids.append(QString::fromStdString(field_text(d->id)));
            hub_->playVideoList(ids, VEDEO_PLAY_LIVE, true);
        }
    }
    loopInterval_ = interval;
    loopTicks_ = 0;
    doFullScreen(true);
    loopTimer_->start();
    updatePageButtons();
    loopPlaying_ = true;
    button("btnLoopPlay")->setText(QStringLiteral("关闭轮播"));
    // On a fresh start updatePageButtons has just reported with loopPlaying_ still false, so this
    // second report is the one that tells the hub that the loop runs.
    hub_->reportPageInfo(videoPanel->currentPage(), videoPanel->pageCount(), true);
    hub_->setLoopPlaying(true);
}

void VideoLivingPageWidget::doStopLoopPlay() {
    // loopPlaying_ is still true during this call, so a status signal raised inside it re-enters
    // this method through doFullScreenStatusChanged. The steps below must therefore give the same
    // end state when run twice.
    doFullScreen(false);
    videoPanel->setLoopPlayingAll(true);
    loopTimer_->stop();
    loopPlaying_ = false;
    hub_->setLoopPlaying(false);
    button("btnLoopPlay")->setText(QStringLiteral("自动轮播"));
    hub_->reportPageInfo(videoPanel->currentPage(), videoPanel->pageCount(), false);
}

// Neither stops the timer nor hides the toolbar here; the loop is ended by
// doFullScreenStatusChanged once the hub no longer reports full screen.
void VideoLivingPageWidget::doExitFullScreen() {
    videoPanel->setFullScreenMode(false, -1);
    videoPanel->setLoopPlayingAll(true);
}

void VideoLivingPageWidget::doNextPage(bool manual) {
    videoPanel->nextPage(manual);
    updatePageButtons();
}

void VideoLivingPageWidget::doPrePage(bool manual) {
    videoPanel->prePage(manual);
    updatePageButtons();
}

void VideoLivingPageWidget::doGetCloudConfig() {}

void VideoLivingPageWidget::doFullScreen(bool full) {
    videoPanel->setFullScreenMode(full, -1);
    // Asks the hub for the state reached instead of relying on the argument, so the toolbar
    // follows the real mode. The page report comes after the toolbar is shown, because the bar
    // takes its page information from the hub.
    if (hub_->isFullScreen()) {
        hub_->showFullScreenToolBar(videoPanel, true);
        reportPageInfo();
    } else {
        hub_->showFullScreenToolBar(videoPanel, false);
    }
}

void VideoLivingPageWidget::doFullScreenStatusChanged(QWidget*, bool) {
    updateNavButtons();
    updatePageButtons();
    // Leaving full screen by any route that signals the change ends loop play. The loopPlaying_
    // test keeps a stopped loop from being stopped again.
    if (!hub_->isFullScreen() && loopPlaying_) doStopLoopPlay();
    reportPageInfo();
}

void VideoLivingPageWidget::reportPageInfo() {
    hub_->reportPageInfo(videoPanel->currentPage(), videoPanel->pageCount(), loopPlaying_);
}

void VideoLivingPageWidget::updateVideoPanelRect() {
    // A grid that is its own window is reported from (0, 0), otherwise from its global position.
    // The loading tip centres on this rectangle: a grid of 800x600 at (100, 50) has its centre at
    // (499, 349), which puts the 300x60 tip at (349, 319).
    const QPoint origin = videoPanel->isWindow() ? QPoint(0, 0) : videoPanel->mapToGlobal(QPoint(0, 0));
    hub_->setVideoPanelRect(QRect(origin, videoPanel->size()));
}

void VideoLivingPageWidget::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    updateVideoPanelRect();
}

void VideoLivingPageWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateVideoPanelRect();
}

void VideoLivingPageWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateVideoPanelRect();
}

void VideoLivingPageWidget::onViewTypeChange(QString key, int count, int rows, int cols) {
    // Custom columns apply only when both rows and columns are given; otherwise -1 clears them. A
    // call with count 0, 3 rows and 4 columns gives 4 columns and a page size of 12.
    videoPanel->setCustomColumns(rows > 0 && cols > 0 ? cols : -1);
    if (count <= 0) {
        if (rows <= 0 || cols <= 0) return;
        count = rows * cols;
    }
    videoPanel->setPageSize(count, false);
    videoPanel->setViewTypeKey(key);
    hub_->setViewCount(count);
    updatePageButtons();
}

void VideoLivingPageWidget::updateNavButtons() {
    button("btnPrePage")->setEnabled(videoPanel->hasPrevPage());
    button("btnNextPage")->setEnabled(videoPanel->hasNextPage());
    static const int kSizes[] = {1, 4, 9, 16, 25};
    // kSizes runs parallel to viewButtons_. A size outside it, such as 12, falls back to index 0,
    // which is btnView1; the constructor hides that button, so no visible split looks selected.
    int checked = 0;
    for (int i = 0; i < 5; ++i)
        if (videoPanel->pageSize() == kSizes[i]) checked = i;
    for (int i = 0; i < viewButtons_.size(); ++i) {
        // Must precede setChecked, which Qt ignores on a button that is not checkable.
        viewButtons_[i]->setCheckable(true);
        viewButtons_[i]->setChecked(i == checked);
    }
}

void VideoLivingPageWidget::updatePageButtons() {
    const int cur = videoPanel->currentPage();
    const int pages = videoPanel->pageCount();
    pageNumbers_.clear();
    // Collects up to four pages on either side of the current one, then drops leading pages more
    // than two before it while over five remain. With 10 pages and page 4 current, 0 to 8 shrinks
    // to 2 to 8, and the five buttons read 3 to 7. With no pages the list stays empty and all page
    // buttons are hidden.
    for (int p = std::max(0, cur - 4); p <= std::min(pages - 1, cur + 4); ++p) pageNumbers_.append(p);
    while (pageNumbers_.size() > 5 && pageNumbers_.first() < cur - 2) pageNumbers_.removeFirst();
    QPushButton* create = button("btnCreateNext");
    // The add button appears only while the last page is current, and takes the place of one
    // number if there are five: on page 9 of 10 pages, 5 to 9 becomes 6 to 9, shown as 7 to 10 and
    // the plus.
    if (!pageNumbers_.isEmpty() && pageNumbers_.last() == pages - 1 && pageNumbers_.last() == cur) {
        create->show();
        if (pageNumbers_.size() == 5) pageNumbers_.removeFirst();
    } else {
        create->hide();
    }
    for (int i = 0; i < pageButtons_.size(); ++i) {
        QPushButton* b = pageButtons_[i];
        b->setCheckable(true);
        if (i < pageNumbers_.size()) {
            b->setText(QStringLiteral("%1").arg(pageNumbers_[i] + 1));
            b->setChecked(pageNumbers_[i] == cur);
            b->show();
        } else {
            b->hide();
        }
    }
    hub_->reportPageInfo(cur, pages, loopPlaying_);
}
