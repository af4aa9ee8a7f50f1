// The cell grid and the live page on a real X server (the cells draw with
// OpenGL): layouts, playing into the next free cell, paging with its
// debounce, add-page and close-all, drag to swap, full screen of the grid or
// one cell (also under a window manager), loop play, and a camera played
// from the device tree by double click.
#include <QApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <ctime>

#include "common/utils/time_utils.h"
#include "key_press.h"
#include "live_test_env.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/tips/esc_tip.h"
#include "orv/ui/video/tips/full_screen_toolbar.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/video_living_page_widget.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "orv/ui/video/view_type_manager.h"

using namespace data_test;
using namespace live_test;

namespace {

struct Place {
    int row, col, rows, cols;
};

Place placeOf(VideoPanelWidget* grid, int index) {
    QGridLayout* l = grid->cellLayout();
    const int at = l->indexOf(grid->cellAt(index));
    Place p{-1, -1, 0, 0};
    if (at >= 0) l->getItemPosition(at, &p.row, &p.col, &p.rows, &p.cols);
    return p;
}

int g_clock_shift_s = 0;
int shifted_realtime(struct timespec* ts) {
    const int rc = clock_gettime(CLOCK_REALTIME, ts);
    ts->tv_sec += g_clock_shift_s;
    return rc;
}

class LiveView : public LiveFixture {
protected:
    void SetUp() override {
        LiveFixture::SetUp();
        if (HasFatalFailure()) return;
        load_devices(kGroupA);
        load_devices(kGroupB);
        views_.reset(new ViewTypeManager());
        page_.reset(new VideoLivingPageWidget(nullptr, hub_.get(), views_.get()));
        page_->resize(1000, 700);
        page_->show();
        ASSERT_TRUE(wait_until([&] { return page_->isVisible(); }));
        grid_ = page_->panel();
    }
    void TearDown() override {
        page_.reset();
        views_.reset();
        LiveFixture::TearDown();
    }
    QString cam(int i) const { return QStringLiteral("dev-%1").arg(i, 6, 10, QChar('0')); }
    void play(int i, bool autoNewPage = false) { hub_->playVideo(cam(i), 1, VEDEO_PLAY_LIVE, autoNewPage); }

    std::unique_ptr<ViewTypeManager> views_;
    std::unique_ptr<VideoLivingPageWidget> page_;
    VideoPanelWidget* grid_ = nullptr;
};

void drag(QWidget* grid, QWidget* from, const QPoint& toGlobal) {
    const QPoint start = from->mapToGlobal(from->rect().center());
    QMouseEvent press(QEvent::MouseButtonPress, grid->mapFromGlobal(start), start, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(grid, &press);
    QMouseEvent move(QEvent::MouseMove, grid->mapFromGlobal(toGlobal), toGlobal, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(grid, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, grid->mapFromGlobal(toGlobal), toGlobal, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grid, &release);
}

}  // namespace

TEST_F(LiveView, StandardFixedAndCustomLayouts) {
    const struct {
        int count;
        std::vector<Place> places;  // of the first cells of the page
    } cases[] = {
        {1, {{0, 0, 1, 1}}},
        {4, {{0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}}},
        {9, {{0, 0, 1, 1}, {0, 1, 1, 1}, {0, 2, 1, 1}, {1, 0, 1, 1}}},
        {16, {{0, 3, 1, 1}, {1, 0, 1, 1}}},
        {25, {{0, 3, 1, 1}, {0, 4, 1, 1}}},
        {2, {{0, 0, 1, 1}, {1, 0, 1, 1}}},
        {3, {{0, 0, 2, 2}, {2, 0, 1, 1}, {2, 1, 1, 1}}},
        {6, {{0, 0, 2, 2}, {0, 2, 1, 1}, {1, 2, 1, 1}, {2, 2, 1, 1}, {2, 1, 1, 1}, {2, 0, 1, 1}}},
        {8,
         {{0, 0, 3, 3},
          {0, 3, 1, 1},
          {1, 3, 1, 1},
          {2, 3, 1, 1},
          {3, 3, 1, 1},
          {3, 2, 1, 1},
          {3, 1, 1, 1},
          {3, 0, 1, 1}}},
        {13, {{0, 0, 1, 1}, {0, 1, 1, 1}, {0, 2, 1, 1}, {0, 3, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}, {1, 1, 2, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        grid_->setPageSize(c.count, false);
        EXPECT_EQ(c.count, grid_->pageSize());
        EXPECT_EQ(c.count, grid_->totalCells());
        const int first = c.count == 16 || c.count == 25 ? 3 : 0;
        for (size_t k = 0; k < c.places.size(); ++k) {
            const Place p = placeOf(grid_, first + static_cast<int>(k));
            EXPECT_EQ(c.places[k].row, p.row) << k;
            EXPECT_EQ(c.places[k].col, p.col) << k;
            EXPECT_EQ(c.places[k].rows, p.rows) << k;
            EXPECT_EQ(c.places[k].cols, p.cols) << k;
        }
        for (int i = 0; i < grid_->cells().size(); ++i) EXPECT_EQ(i < c.count, grid_->cellAt(i)->isVisible()) << i;
    }
    // A user split of 2 x 3 is a plain grid of three columns; 13 cells in
    // four columns are rows of 4, 4, 4 and 1.
    page_->onViewTypeChange(QStringLiteral("mine_2_3_1"), -1, 2, 3);
    EXPECT_EQ(6, grid_->pageSize());
    EXPECT_EQ(3, grid_->customColumns());
    EXPECT_EQ(QStringLiteral("mine_2_3_1"), grid_->viewTypeKey());
    EXPECT_EQ(1, placeOf(grid_, 3).row);
    EXPECT_EQ(0, placeOf(grid_, 3).col);
    EXPECT_EQ(1, placeOf(grid_, 0).rows);
    grid_->setCustomColumns(4);
    grid_->setPageSize(13, false);
    EXPECT_EQ(3, placeOf(grid_, 12).row);
    EXPECT_EQ(0, placeOf(grid_, 12).col);
    EXPECT_EQ(1, placeOf(grid_, 6).rows);
}

TEST_F(LiveView, PlaysIntoTheNextFreeCellAndPages) {
    for (int i = 1; i <= 4; ++i) play(i);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cam(i + 1).toStdString(), grid_->cellAt(i)->deviceId()) << i;
    EXPECT_EQ(3, grid_->selectedIndex());  // the last cell is reused
    play(5);
    EXPECT_EQ(cam(5).toStdString(), grid_->cellAt(3)->deviceId());
    EXPECT_EQ(1, grid_->pageCount());
    // Played in a row (play all, loop play), a full grid gets a new page.
    play(6, true);
    EXPECT_EQ(8, grid_->totalCells());
    EXPECT_EQ(cam(6).toStdString(), grid_->cellAt(4)->deviceId());
    EXPECT_EQ(0, grid_->currentPage());  // the shown page stays
    // Playing again a camera that plays selects its cell.
    ASSERT_TRUE(wait_until([&] { return hub_->isVideoPlaying(cam(6).toStdString(), 1, VEDEO_PLAY_LIVE); }));
    play(6);
    EXPECT_EQ(1, grid_->currentPage());
    EXPECT_EQ(4, grid_->selectedIndex());

    // The split shrinks: no camera closes, cells regroup into pages of one.
    page_->onViewTypeChange(QString(), 1, -1, -1);
    EXPECT_EQ(5, grid_->totalCells());
    EXPECT_EQ(4, grid_->currentPage());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(grid_->cellAt(i)->hasDevice()) << i;
    page_->onViewTypeChange(QString(), 4, -1, -1);

    // Add page, then close all: one page of the current size, cell 0 selected.
    page_->button("btnCreateNext")->click();
    EXPECT_EQ(12, grid_->totalCells());
    page_->button("btnCloseAll")->click();
    EXPECT_EQ(4, grid_->totalCells());
    EXPECT_EQ(0, grid_->currentPage());
    EXPECT_EQ(0, grid_->selectedIndex());
    for (VideoWidget* c : grid_->cells()) EXPECT_FALSE(c->hasDevice());
    for (int i : {1, 2, 3, 5, 6}) EXPECT_FALSE(hub_->isVideoPlaying(cam(i).toStdString(), 1, VEDEO_PLAY_LIVE)) << i;
}

TEST_F(LiveView, PagingDebounceUsesAMonotonicClock) {
    grid_->addPage(false);
    grid_->addPage(false);  // three pages
    int64_t now = 1000;
    grid_->setClock([&] { return now; });
    grid_->nextPage(true);
    EXPECT_EQ(1, grid_->currentPage());
    now += 5;
    grid_->nextPage(true);  // within 10 ms: dropped
    EXPECT_EQ(1, grid_->currentPage());
    now += 10;
    grid_->prePage(false);
    EXPECT_EQ(0, grid_->currentPage());

    // The default clock is monotonic: a wall clock set back a day does not
    // stop paging.
    grid_->setClock(nullptr);
    grid_->gotoPage(2, true);
    EXPECT_EQ(2, grid_->currentPage());
    g_clock_shift_s = -86400;
    time_seam::set_realtime_source(shifted_realtime);
    QTest::qWait(20);
    grid_->gotoPage(0, true);
    time_seam::set_realtime_source(nullptr);
    g_clock_shift_s = 0;
    EXPECT_EQ(0, grid_->currentPage());
}

TEST_F(LiveView, PageButtons) {
    for (int i = 0; i < 11; ++i) grid_->addPage(false);  // 12 pages
    grid_->gotoPage(5, false);
    page_->doNextPage(false);
    page_->doPrePage(false);
    QSignalSpy info(hub_.get(), &VideoDataManager::updaePageInfo);
    page_->doSelectItem(QString(), 1, 5 * 4, VEDEO_PLAY_LIVE);
    ASSERT_GE(info.count(), 1);
    EXPECT_EQ(5, info.last()[0].toInt());
    EXPECT_EQ(12, info.last()[1].toInt());
    // Five buttons: 4 5 6 7 8 with 6 checked.
    QStringList texts;
    for (QPushButton* b : page_->pageButtons()) texts << (b->isHidden() ? QString("-") : b->text());
    EXPECT_EQ((QStringList{"4", "5", "6", "7", "8"}), texts);
    EXPECT_TRUE(page_->pageButtons()[2]->isChecked());
    EXPECT_FALSE(page_->pageButtons()[1]->isChecked());
    EXPECT_TRUE(page_->button("btnCreateNext")->isHidden());
    page_->doSelectItem(QString(), 1, 47, VEDEO_PLAY_LIVE);
    EXPECT_EQ((QList<int>{8, 9, 10, 11}), page_->pageNumbers());
    EXPECT_FALSE(page_->button("btnCreateNext")->isHidden());
    EXPECT_TRUE(page_->pageButtons()[4]->isHidden());
}

// Every toolbar button reaches the page through btnClicked, and through
// nothing else: with those connections gone a click does nothing.
TEST_F(LiveView, ToolbarButtonsReachThePageThroughBtnClickedOnly) {
    for (int i = 0; i < 2; ++i) grid_->addPage(false);  // three pages
    page_->button("btnCreateNext")->click();
    ASSERT_EQ(4, grid_->pageCount()) << "the add-page button works";
    page_->pageButtons()[0]->click();
    ASSERT_EQ(0, grid_->currentPage()) << "a page button works";
    for (QPushButton* b : page_->findChildren<QPushButton*>()) {
        if (b->parentWidget() != page_->pageButtons()[0]->parentWidget()) continue;  // the toolbar's only
        EXPECT_TRUE(QObject::disconnect(b, &QPushButton::clicked, page_.get(), &VideoLivingPageWidget::btnClicked))
            << b->objectName().toStdString();
    }
    page_->button("btnCreateNext")->click();
    page_->pageButtons()[2]->click();
    page_->button("btnNextPage")->click();
    EXPECT_EQ(4, grid_->pageCount());
    EXPECT_EQ(0, grid_->currentPage());
}

TEST_F(LiveView, DragSwapsLiveCellsAndTellsTheHub) {
    play(1);
    play(3);
    ASSERT_TRUE(wait_until([&] { return hub_->isVideoPlaying(cam(3).toStdString(), 1, VEDEO_PLAY_LIVE); }));
    VideoWidget* first = grid_->cellAt(0);
    VideoWidget* second = grid_->cellAt(1);
    drag(grid_, first, second->mapToGlobal(second->rect().center()));
    EXPECT_EQ(second, grid_->cellAt(0));
    EXPECT_EQ(first, grid_->cellAt(1));
    EXPECT_EQ(1, first->videoIndex());
    EXPECT_EQ(1, grid_->selectedIndex());
    EXPECT_EQ(1, hub_->getVideoIndex(cam(1).toStdString(), 1, VEDEO_PLAY_LIVE));
    EXPECT_EQ(0, hub_->getVideoIndex(cam(3).toStdString(), 1, VEDEO_PLAY_LIVE));
    // So playing camera 1 again selects the cell that now holds it.
    QSignalSpy selected(hub_.get(), &VideoDataManager::selectItem);
    play(1);
    ASSERT_GE(selected.count(), 1);
    EXPECT_EQ(1, selected[0][2].toInt());
    EXPECT_TRUE(grid_->cellAt(1)->isSameDevice(cam(1).toStdString(), 1));

    // Dropped outside every cell, the camera closes; an empty cell cannot be dragged.
    drag(grid_, grid_->cellAt(0), grid_->mapToGlobal(QPoint(-50, -50)));
    EXPECT_FALSE(grid_->cellAt(0)->hasDevice());
    VideoWidget* empty = grid_->cellAt(2);
    drag(grid_, empty, grid_->cellAt(1)->mapToGlobal(QPoint(5, 5)));
    EXPECT_EQ(empty, grid_->cellAt(2));
}

TEST_F(LiveView, FullScreenOfTheGridAndOfOneCell) {
    play(1);
    page_->doFullScreen(true);
    ASSERT_TRUE(hub_->isFullScreen());
    EXPECT_EQ(grid_, hub_->currentFullScreenWidget());
    EXPECT_TRUE(grid_->isWindow());
    ASSERT_TRUE(wait_until([&] { return grid_->windowState() & Qt::WindowFullScreen; }));
    EXPECT_TRUE(hub_->isFullScreenToolBarVisible());

    // One cell alone inside the full-screen grid; "esc" returns to the grid,
    // a second "esc" to the page.
    grid_->setFullScreenMode(true, 0);
    EXPECT_EQ(0, grid_->fullScreenCell());
    EXPECT_EQ(1, grid_->pageSize());
    grid_->keyPressed(QStringLiteral("esc"));
    EXPECT_EQ(-1, grid_->fullScreenCell());
    EXPECT_EQ(4, grid_->pageSize());
    EXPECT_TRUE(grid_->isWindow());
    grid_->keyPressed(QStringLiteral("esc"));
    EXPECT_FALSE(hub_->isFullScreen());
    EXPECT_FALSE(grid_->isWindow());
    EXPECT_TRUE(grid_->isVisible());
    grid_->keyPressed(QStringLiteral("esc"));  // nothing full screen: nothing happens
    EXPECT_FALSE(hub_->isFullScreen());

    // A cell straight from the page: grid and cell go full screen together.
    grid_->setFullScreenMode(true, 0);
    EXPECT_TRUE(grid_->isWindow());
    EXPECT_EQ(grid_->cellAt(0), hub_->currentFullScreenWidget());
    grid_->setFullScreenMode(false, -1);
    EXPECT_FALSE(hub_->isFullScreen());
    EXPECT_EQ(4, grid_->pageSize());
}

TEST_F(LiveView, LoopPlayTurnsPagesOnItsTicks) {
    grid_->addPage(false);
    grid_->addPage(false);
    page_->setIntervalAsker([](QWidget*, int seconds) { return seconds; });
    page_->button("btnLoopPlay")->click();
    ASSERT_TRUE(page_->isLoopPlaying());
    EXPECT_TRUE(hub_->isLoopPlaying());
    EXPECT_EQ(QStringLiteral("关闭轮播"), page_->button("btnLoopPlay")->text());
    EXPECT_TRUE(hub_->isFullScreen());
    page_->loopTimer()->stop();  // the test gives the ticks
    int64_t now = 1000;
    grid_->setClock([&] { return now; });
    std::vector<int> pages;
    for (int t = 0; t < 80; ++t) {
        now += 11;  // beyond the grid's debounce
        page_->doLoopPlayImpl();
        if (t % 20 == 19) pages.push_back(grid_->currentPage());
    }
    grid_->setClock(nullptr);
    EXPECT_EQ((std::vector<int>{1, 2, 0, 1}), pages);
    // "esc" leaves full screen and ends loop play.
    grid_->keyPressed(QStringLiteral("esc"));
    EXPECT_FALSE(page_->isLoopPlaying());
    EXPECT_FALSE(hub_->isLoopPlaying());
    EXPECT_EQ(QStringLiteral("自动轮播"), page_->button("btnLoopPlay")->text());

    // Over a department: its cameras are played first, in new pages as needed.
    grid_->closeAll();
    emit hub_->beginLoopPlay(kGroupA);
    EXPECT_TRUE(page_->isLoopPlaying());
    EXPECT_EQ(6, grid_->usedCellCount());
    page_->doStopLoopPlay();
    EXPECT_FALSE(hub_->isFullScreen());

    // A cancelled interval changes nothing.
    page_->setIntervalAsker([](QWidget*, int) { return 0; });
    page_->doBeginLoopPlay(-1);
    EXPECT_FALSE(page_->isLoopPlaying());
    EXPECT_FALSE(hub_->isFullScreen());
}

// 自动轮播 asks for the interval in its dialog: the seconds typed there and
// Return (or the keypad Enter) start loop play with them; Escape starts
// nothing.
TEST_F(LiveView, EnterInTheIntervalDialogStartsLoopPlay) {
    qApp->installEventFilter(AppInit::instance());
    grid_->addPage(false);
    struct Answer {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int seconds;  // 0: loop play does not start
    };
    std::vector<Answer> answers;
    for (const key_test::EnterKey& k : key_test::kEnterKeys) answers.push_back({k.name, k.key, k.modifiers, 45});
    answers.push_back({"Escape", Qt::Key_Escape, Qt::NoModifier, 0});
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        bool asked = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (asked || !modal || !modal->inherits("LoopPlaySetting")) return;
            asked = true;  // the wait below turns the event loop: this runs once
            if (!key_test::activate(modal)) {
                ADD_FAILURE() << "the dialog never became active";
                modal->close();
                return;
            }
            auto* edit = modal->findChild<QLineEdit*>("editValue");
            EXPECT_EQ(edit, QApplication::focusWidget());
            EXPECT_EQ(QStringLiteral("20"), edit->text());
            key_test::retype(edit, QStringLiteral("45"));
            key_test::press(modal, a.key, a.modifiers);
        });
        poll.start(10);
        // Returns once the dialog has been answered.
        QTest::mouseClick(page_->button("btnLoopPlay"), Qt::LeftButton);
        poll.stop();
        EXPECT_TRUE(asked);
        EXPECT_EQ(a.seconds != 0, page_->isLoopPlaying());
        if (!page_->isLoopPlaying()) continue;
        EXPECT_EQ(a.seconds, page_->loopInterval());
        EXPECT_TRUE(hub_->isFullScreen());
        page_->doStopLoopPlay();
        ASSERT_TRUE(wait_until([&] { return !hub_->isFullScreen(); }, 20000));
    }
    qApp->removeEventFilter(AppInit::instance());
}

TEST_F(LiveView, DoubleClickInTheTreePlaysInTheNextFreeCell) {
    DeviceTreeWidget tree(nullptr, hub_.get(), api_.get());
    tree.show();
    ASSERT_TRUE(wait_until([&] { return tree.groupItem(kGroupA) && !tree.isLoadingShown(); }));
    tree.onItemClicked(tree.groupItem(kGroupA), 0);
    ASSERT_TRUE(wait_until([&] { return tree.findDeviceItem(cam(3)) && tree.findDeviceItem(cam(5)); }));
    play(1);
    tree.onItemDoubleClicked(tree.findDeviceItem(cam(3)), 0);
    tree.onItemDoubleClicked(tree.findDeviceItem(cam(5)), 0);
    EXPECT_EQ(cam(3).toStdString(), grid_->cellAt(1)->deviceId());
    EXPECT_EQ(cam(5).toStdString(), grid_->cellAt(2)->deviceId());
    ASSERT_TRUE(
        wait_until([&] { return tree.iconState(tree.findDeviceItem(cam(5))) != DeviceTreeWidget::kStateIdle; }));
}

// The grid picks the next cell itself: the cell only shows the selection and
// the hub hears it from the grid once, never through the cell's signal.
TEST_F(LiveView, DoubleClickSelectsTheNextCellWithoutTheCellsSignal) {
    DeviceTreeWidget tree(nullptr, hub_.get(), api_.get());
    tree.show();
    ASSERT_TRUE(wait_until([&] { return tree.groupItem(kGroupA) && !tree.isLoadingShown(); }));
    tree.onItemClicked(tree.groupItem(kGroupA), 0);
    ASSERT_TRUE(wait_until([&] { return tree.findDeviceItem(cam(3)); }));
    std::vector<std::unique_ptr<QSignalSpy>> cellSignals;
    for (VideoWidget* c : grid_->cells()) cellSignals.emplace_back(new QSignalSpy(c, &VideoWidget::onItemSelected));
    QSignalSpy hubSelections(hub_.get(), &VideoDataManager::livingSelectChanged);

    tree.onItemDoubleClicked(tree.findDeviceItem(cam(3)), 0);
    EXPECT_EQ(cam(3).toStdString(), grid_->cellAt(0)->deviceId());
    EXPECT_EQ(1, grid_->selectedIndex());
    EXPECT_TRUE(grid_->cellAt(1)->isSelected());
    EXPECT_FALSE(grid_->cellAt(0)->isSelected());
    EXPECT_EQ(1, hub_->selectedIndex(VEDEO_PLAY_LIVE));
    ASSERT_EQ(1, hubSelections.count());
    EXPECT_EQ(1, hubSelections.at(0).at(2).toInt());
    for (size_t i = 0; i < cellSignals.size(); ++i) EXPECT_EQ(0, cellSignals[i]->count()) << i;
}

TEST_F(LiveView, FullScreenUnderAWindowManager) {
    QProcess wm;
    wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!wm.waitForStarted(5000)) GTEST_SKIP() << "openbox is not installed (scripts/setup-deps.sh installs it)";
    auto wmRunning = [] {
        QProcess p;
        p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        p.waitForFinished(3000);
        return p.readAllStandardOutput().contains("window id");
    };
    ASSERT_TRUE(wait_until(wmRunning, 10000));
    page_->doFullScreen(true);
    const QString id = QString::number(grid_->winId());
    auto netState = [&] {
        QProcess p;
        p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE")});
        p.waitForFinished(3000);
        return QString::fromLatin1(p.readAllStandardOutput());
    };
    EXPECT_TRUE(wait_until([&] { return netState().contains("_NET_WM_STATE_FULLSCREEN"); }, 10000))
        << netState().toStdString();
    const QRect screen = grid_->screen()->geometry();
    EXPECT_TRUE(wait_until([&] { return grid_->geometry() == screen; }, 5000));
    // The toolbar and the exit hint stay above the full-screen grid.
    ASSERT_TRUE(hub_->fullScreenToolBar());
    EXPECT_TRUE(hub_->fullScreenToolBar()->isVisible());
    auto stackOrder = [] {
        QProcess p;
        p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
        p.waitForFinished(3000);
        return QString::fromLatin1(p.readAllStandardOutput());
    };
    auto above = [&](WId top) {
        const QString order = stackOrder();
        const int g = order.indexOf(QStringLiteral("0x%1").arg(grid_->winId(), 0, 16));
        const int t = order.indexOf(QStringLiteral("0x%1").arg(top, 0, 16));
        return g >= 0 && t > g;
    };
    EXPECT_TRUE(wait_until([&] { return above(hub_->fullScreenToolBar()->winId()); }, 5000))
        << stackOrder().toStdString();
    grid_->keyPressed(QStringLiteral("esc"));
    EXPECT_FALSE(hub_->isFullScreen());
    EXPECT_FALSE(grid_->isWindow());
    wm.terminate();
    wm.waitForFinished(5000);
}

// Playing a list of cameras again (play all, loop play over a department)
// selects a camera whose cell failed and opens it again in that cell, even
// when the grid was full: no page is appended and no other camera is
// replaced.
TEST_F(LiveView, FailedCameraOfAFullGridOpensAgainInItsOwnCell) {
    for (int i = 1; i <= 4; ++i) play(i, true);
    ASSERT_EQ(1, grid_->pageCount());
    ASSERT_EQ(cam(2).toStdString(), grid_->cellAt(1)->deviceId());
    // The camera of cell 1 fails.
    emit hub_->playerVideoStart(cam(2), 1, 1, -1, VEDEO_PLAY_LIVE);
    ASSERT_TRUE(hub_->isVideoFailed(cam(2).toStdString(), 1, VEDEO_PLAY_LIVE));

    QSignalSpy stops(hub_.get(), &VideoDataManager::playerVideoStop);
    QSignalSpy starts(hub_.get(), &VideoDataManager::playerVideoStart);
    hub_->playVideoList({cam(1), cam(2), cam(3), cam(4)}, VEDEO_PLAY_LIVE, true);
    // Whatever opens again (cameras of this test may fail at once, so others
    // can come round too) does so in its own cell.
    for (const auto& args : starts) {
        const QString id = args[0].toString();
        EXPECT_EQ(id.right(1).toInt() - 1, args[2].toInt()) << id.toStdString();
    }
    EXPECT_EQ(1, grid_->pageCount());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cam(i + 1).toStdString(), grid_->cellAt(i)->deviceId()) << i;
    for (const auto& args : stops) {
        const QString id = args[0].toString();
        EXPECT_EQ(id.right(1).toInt() - 1, args[2].toInt()) << id.toStdString() << " closed in another cell";
    }
    EXPECT_EQ(1, hub_->getVideoIndex(cam(2).toStdString(), 1, VEDEO_PLAY_LIVE));
    EXPECT_EQ(2, hub_->getVideoIndex(cam(3).toStdString(), 1, VEDEO_PLAY_LIVE));
    EXPECT_EQ(0, grid_->currentPage());
}
