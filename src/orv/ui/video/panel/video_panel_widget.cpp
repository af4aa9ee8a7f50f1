/*
 * Runs a paged grid of camera cells: opening cameras, turning pages, full screen and drag and
 * drop. Cells sit in one growing list; first_ and pageSize_ pick the window of it on screen,
 * total_ bounds the part that paging can reach, and selected_ is where the next camera opens.
 * Operations that alter these values generally finish in change_video, which rebuilds the layout
 * and marks the selection again. Code that raises total_ calls ensureCells before the new cells
 * are used. The hub is told of the selection, the full-screen state and the cells that cameras
 * move to.
 */
#include "orv/ui/video/panel/video_panel_widget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QMainWindow>
#include <QMouseEvent>

#include "common/log/xlog.h"
#include "common/utils/time_utils.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"

namespace {

// Top-left grid position, then row and column span, in the order QGridLayout::addWidget takes
// them.
struct cell_place_t {
    int row, col, rows, cols;
};

// Pages with one large cell: positions relative to the page's first cell.
const QList<cell_place_t>* fixedLayout(int count) {
    static const QList<cell_place_t> three = {{0, 0, 2, 2}, {2, 0, 1, 1}, {2, 1, 1, 1}};
    // A 3x3 grid: the large cell takes the top-left 2x2, the others run down the right column and
    // then leftwards along the bottom row.
    static const QList<cell_place_t> six = {{0, 0, 2, 2}, {0, 2, 1, 1}, {1, 2, 1, 1},
                                            {2, 2, 1, 1}, {2, 1, 1, 1}, {2, 0, 1, 1}};
    static const QList<cell_place_t> eight = {{0, 0, 3, 3}, {0, 3, 1, 1}, {1, 3, 1, 1}, {2, 3, 1, 1},
                                              {3, 3, 1, 1}, {3, 2, 1, 1}, {3, 1, 1, 1}, {3, 0, 1, 1}};
    // A 4x4 grid whose large cell is the seventh, in the middle; the twelve small ones surround
    // it.
    static const QList<cell_place_t> thirteen = {{0, 0, 1, 1}, {0, 1, 1, 1}, {0, 2, 1, 1}, {0, 3, 1, 1}, {1, 0, 1, 1},
                                                 {2, 0, 1, 1}, {1, 1, 2, 2}, {1, 3, 1, 1}, {2, 3, 1, 1}, {3, 0, 1, 1},
                                                 {3, 1, 1, 1}, {3, 2, 1, 1}, {3, 3, 1, 1}};
    // Null tells change_video to fill plain rows instead.
    switch (count) {
        case 3:
            return &three;
        case 6:
            return &six;
        case 8:
            return &eight;
        case 13:
            return &thirteen;
        default:
            return nullptr;
    }
}

// Square pages get the root of their count. Other counts fall to one column, which change_video
// ignores when a fixed layout exists.
int standardColumns(int count) {
    switch (count) {
        case 1:
            return 1;
        case 4:
            return 2;
        case 9:
            return 3;
        case 16:
            return 4;
        case 25:
            return 5;
        default:
            return 1;
    }
}

}  // namespace

VideoPanelWidget::VideoPanelWidget(QWidget* parent, VideoDataManager* hub)
    : QWidget(parent), hub_(hub ? hub : VideoDataManager::instance()), clock_(steady_ms) {
    setObjectName(QStringLiteral("VideoPanelWidget"));
    resize(400, 300);
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(2);
    gridLayout_ = new QGridLayout();
    gridLayout_->setObjectName(QStringLiteral("gridLayout"));
    gridLayout_->setSpacing(3);
    outer->addLayout(gridLayout_, 0, 0);
    // The same 15 pixels that setFullScreenMode restores through setDemoSpacing when full screen
    // ends.
    if (hub_->isDemoMode()) {
        gridLayout_->setHorizontalSpacing(15);
        gridLayout_->setVerticalSpacing(15);
        gridLayout_->setContentsMargins(0, 0, 0, 0);
    }
    dragPixmap_ = QPixmap(QStringLiteral(":/images/drag_drop.png"));
    ensureCells();
    change_video(0, 4);
}

VideoPanelWidget::~VideoPanelWidget() {
    // Every camera of the grid is closed before its cells go.
    for (int i = 0; i < cells_.size() && i < kMaxCells; ++i)
        if (cells_[i]->hasDevice()) cells_[i]->closePlayer(true);
}

// An empty function falls back to steady_ms, so pageChangeAllowed can call clock_ without a test.
void VideoPanelWidget::setClock(std::function<int64_t()> clock) { clock_ = clock ? std::move(clock) : steady_ms; }

int VideoPanelWidget::pageCount() const {
    if (pageSize_ <= 0) return 1;
    // Rounds up: 9 cells at 4 a page give (9 + 3) / 4 = 3 pages. An empty grid still counts as one
    // page.
    const int pages = (total_ + pageSize_ - 1) / pageSize_;
    return pages < 1 ? 1 : pages;
}

// Position of the last occupied cell plus one, not the number of cameras: cameras in cells 0 and 5
// give 6, since the gap between them must stay reachable.
int VideoPanelWidget::usedCellCount() const {
    for (int i = cells_.size() - 1; i >= 0; --i)
        if (cells_[i]->hasDevice()) return i + 1;
    return 0;
}

// Only adds cells. When total_ shrinks, the surplus cells stay in the list, so cells_.size() may
// exceed total_ and loops check the bound they need. A cell's video index equals its list
// position, which swapCells also keeps. New cells stay hidden until change_video puts them on the
// page.
void VideoPanelWidget::ensureCells() {
    while (cells_.size() < total_) {
        auto* cell = new VideoWidget(this, hub_);
        cell->setVideoIndex(cells_.size());
        cell->hide();
        cells_.append(cell);
        if (cell->videoIndex() == selected_) cell->showSelected(true);
        connect(cell, &VideoWidget::onItemSelected, this, &VideoPanelWidget::onItemSelected);
        connect(cell, &VideoWidget::onItemFullScreen, this, &VideoPanelWidget::onItemFullScreen);
    }
}

// ---- layout ---------------------------------------------------------------------------

void VideoPanelWidget::change_video(int first, int count) {
    if (count <= 0) return;
    // Hidden while it is rebuilt, unless the caller keeps it hidden.
    const bool shown = !isHidden();
    // A full-screen panel stays up during the rebuild; hiding it would take the whole window off
    // the screen for a moment.
    if (shown && !hub_->isFullScreen()) hide();

    // The old page may have been any range, so every cell leaves the layout. Removing one does not
    // delete it; the panel still owns it as parent.
    for (VideoWidget* cell : cells_) {
        gridLayout_->removeWidget(cell);
        cell->setSelected(false);
    }
    pageSize_ = count;
    first_ = first;

    // Custom columns win over the fixed layouts: 6 cells with 3 custom columns make two plain
    // rows, with no large cell.
    const QList<cell_place_t>* fixed = customColumns_ > 0 ? nullptr : fixedLayout(count);
    const int columns = customColumns_ > 0 ? customColumns_ : standardColumns(count);
    for (int k = 0; k < count; ++k) {
        // A page may reach past the cells created so far; those places stay empty.
        VideoWidget* cell = cells_.value(first + k, nullptr);
        if (!cell) continue;
        if (fixed) {
            const cell_place_t& p = fixed->at(k);
            gridLayout_->addWidget(cell, p.row, p.col, p.rows, p.cols);
        } else {
            // With 3 columns, k = 5 lands in row 1, column 2.
            gridLayout_->addWidget(cell, k / columns, k % columns);
        }
    }
    for (int i = 0; i < cells_.size(); ++i) cells_[i]->setVisible(i >= first && i < first + count);
    // Restores the mark cleared above and reports it to the hub. The selected cell may lie on
    // another page, as paging does not move the selection.
    if (selected_ >= 0 && selected_ < total_ && selected_ < cells_.size()) markCellSelected(cells_[selected_]);
    if (shown) show();
    for (int i = first; i < first + count && i < total_ && i < cells_.size(); ++i) {
        cells_[i]->updateVideo();
        cells_[i]->setLayoutMode(count);
    }
}

void VideoPanelWidget::setPageSize(int count, bool force) {
    if (count <= 0) return;
    const int old = pageSize_;
    pageSize_ = count;
    // A changed column setting forces a new layout even at the same count, so setCustomColumns has
    // to come before this call.
    if (count == old && customColumns_ == previousCustomColumns_ && !force) return;
    recomputeTotal(count);
    ensureCells();
    if (selected_ > total_ - 1) selected_ = 0;
    // Shows the page holding the selection: cell 6 at 4 a page gives 6 - 2 = 4, so cells 4 to 7.
    change_video(selected_ - selected_ % count, count);
}

// Fills up to whole pages: with the last camera in cell 4 and 4 a page, 5 used cells become 8. No
// cameras leave one page.
void VideoPanelWidget::recomputeTotal(int count) {
    total_ = usedCellCount();
    int pages = (total_ + count - 1) / count;
    if (pages < 1) pages = 1;
    if (pages * count > total_) total_ = pages * count;
}

// Only records the value; the layout changes at the next setPageSize or change_video. Zero or less
// selects the built-in layouts.
void VideoPanelWidget::setCustomColumns(int columns) {
    previousCustomColumns_ = customColumns_;
    customColumns_ = columns;
}

// ---- playing --------------------------------------------------------------------------

bool VideoPanelWidget::playVideo(std::string id, int channel, int playType, bool autoNewPage) {
    if (selected_ < 0) return false;
    // gridFull_ means an open has taken the last cell, leaving the selection nowhere to advance.
    // With 4 cells and cell 3 selected, total_ becomes 8 and the camera goes to cell 4.
    if (autoNewPage && gridFull_) {
        if (total_ + pageSize_ <= kMaxCells) {
            total_ += pageSize_;
            ensureCells();
        }
        selected_ += 1;
        if (selected_ < total_) markCellSelected(cells_[selected_]);
    }
    // Also reached when kMaxCells kept the new page from being added: there is no cell to open in.
    if (selected_ > total_ - 1) return false;
    // Brings the selected cell's page into view. If the page debounce refuses, the camera still
    // opens, off screen. With autoNewPage the page on screen is not turned here.
    if (!autoNewPage) {
        const int page = selected_ / pageSize_;
        if (page != currentPage() && page >= 0 && page < pageCount() && pageChangeAllowed())
            change_video(page * pageSize_, pageSize_);
    }
    const bool ok = cells_[selected_]->open(id, channel, playType, play_source_of(playType) == PlaySource::Live);
    // Success moves the selection on, so consecutive opens fill consecutive cells; after a failure
    // it stays and the next open tries the same cell.
    if (ok) {
        if (selected_ + 1 < total_) {
            selected_ += 1;
            gridFull_ = false;
        } else {
            gridFull_ = true;
        }
    }
    if (selected_ < total_) markCellSelected(cells_[selected_]);
    return ok;
}

// Closes the first matching cell only. The cell keeps its place and total_ is unchanged, so the
// other cameras do not shift.
bool VideoPanelWidget::closeVideo(std::string id, int channel) {
    for (int i = 0; i < cells_.size() && i < kMaxCells; ++i) {
        if (cells_[i]->isSameDevice(id, channel)) {
            cells_[i]->closePlayer(true);
            return true;
        }
    }
    return false;
}

bool VideoPanelWidget::closeAll() {
    for (int i = 0; i < cells_.size() && i < kMaxCells; ++i)
        if (cells_[i]->hasDevice()) cells_[i]->closePlayer(true);
    selected_ = 0;
    gridFull_ = false;
    // Has to follow the closing, because recomputeTotal keeps every page up to the last cell that
    // still has a device.
    recomputeTotal(pageSize_);
    ensureCells();
    change_video(0, pageSize_);
    return true;
}

void VideoPanelWidget::selectCell(std::string, int index) {
    // Surplus cells beyond total_ are refused too, though they exist.
    if (index < 0 || index >= total_ || index >= cells_.size()) return;
    // The chosen cell is the next one to open (the hub selects the cell of a
    // failed camera before it opens it again): a grid that was full no
    // longer sends that open to a new page past the last cell.
    gridFull_ = false;
    markCellSelected(cells_[index]);
    if (index < first_ || index >= first_ + pageSize_) {
        // Steps in whole pages from the current first_: from 4 at 4 a page, index 9 gives 8. The
        // debounce does not apply here.
        int start = first_;
        while (index < start) start -= pageSize_;
        while (index >= start + pageSize_) start += pageSize_;
        change_video(start, pageSize_);
    }
}

bool VideoPanelWidget::pauseAll(bool pause) {
    for (int i = 0; i < cells_.size() && i < kMaxCells; ++i)
        if (cells_[i]->hasDevice()) cells_[i]->puasePlay(pause);
    return true;
}

bool VideoPanelWidget::reopenAll(int value) {
    for (int i = 0; i < cells_.size() && i < kMaxCells; ++i)
        if (cells_[i]->hasDevice()) cells_[i]->reopenStream(value);
    return true;
}

bool VideoPanelWidget::setPlaybackRateAll(float rate) {
    for (int i = 0; i < cells_.size() && i < kMaxCells; ++i)
        if (cells_[i]->hasDevice()) cells_[i]->setPlaybackRate(rate);
    return true;
}

bool VideoPanelWidget::refreshActivity() {
    for (int i = 0; i < cells_.size() && i < kMaxCells; ++i)
        if (cells_[i]->hasDevice()) cells_[i]->updateActiveTime();
    return true;
}

// Unlike the other calls for the whole grid, this one reaches cells without a device as well.
void VideoPanelWidget::setLoopPlayingAll(bool on) {
    for (VideoWidget* cell : cells_) cell->setLoopPlaying(on);
}

// ---- pages ----------------------------------------------------------------------------

bool VideoPanelWidget::addPage(bool relayout) {
    if (total_ + pageSize_ > kMaxCells) return false;
    total_ += pageSize_;
    ensureCells();
    // Without relayout the new cells merely exist, hidden, until the user pages to them.
    if (relayout) change_video(first_, pageSize_);
    return true;
}

void VideoPanelWidget::showPageAt(int first) {
    refreshActivity();
    // Makes this the last page, whether total_ grows or shrinks: first 8 at 4 a page gives 12.
    // nextPage then stops here.
    total_ = first + pageSize_;
    ensureCells();
    change_video(first, pageSize_);
}

// Records the time when it allows a change, so callers check the page range first; otherwise a
// pointless request would block the next real one. A refusal does not prolong the wait. The first
// change passes, and a clock that went backwards is refused.
bool VideoPanelWidget::pageChangeAllowed() {
    const int64_t now = clock_();
    if (pageChanged_ && (now - lastPageChangeMs_ < 0 || now - lastPageChangeMs_ < kPageDebounceMs)) return false;
    pageChanged_ = true;
    lastPageChangeMs_ = now;
    return true;
}

void VideoPanelWidget::nextPage(bool manual) {
    // On the last page, such as first_ 4 with 4 a page and 8 cells, 8 > 7 ends the call.
    if (first_ + pageSize_ > total_ - 1) return;
    if (!pageChangeAllowed()) return;
    if (manual) refreshActivity();
    QElapsedTimer t;
    t.start();
    change_video(first_ + pageSize_, pageSize_);
    LOG_INFO("next page const %d", static_cast<int>(t.elapsed()));
}

void VideoPanelWidget::prePage(bool manual) {
    if (first_ - pageSize_ < 0) return;
    if (!pageChangeAllowed()) return;
    if (manual) refreshActivity();
    QElapsedTimer t;
    t.start();
    change_video(first_ - pageSize_, pageSize_);
    LOG_INFO("pre page const %d", static_cast<int>(t.elapsed()));
}

void VideoPanelWidget::gotoPage(int page, bool manual) {
    if (page < 0 || page >= pageCount() || page == currentPage()) return;
    if (!pageChangeAllowed()) return;
    if (manual) refreshActivity();
    change_video(page * pageSize_, pageSize_);
}

// ---- selection and keys ---------------------------------------------------------------

void VideoPanelWidget::onItemSelected(int index) {
    // Shared by clicks and markCellSelected. Only visible cells are unmarked here; change_video
    // clears the rest when it rebuilds the page.
    selected_ = index;
    for (VideoWidget* cell : cells_)
        if (cell->isVisible() && cell->videoIndex() != index && cell->isSelected()) cell->setSelected(false);
    hub_->reportSelectedIndex(index);
}

void VideoPanelWidget::markCellSelected(VideoWidget* cell) {
    cell->showSelected(true);
    onItemSelected(cell->videoIndex());
}

void VideoPanelWidget::onItemFullScreen(int index, bool full) { setFullScreenMode(full, index); }

void VideoPanelWidget::onFullSreenItemClick() {}

void VideoPanelWidget::keyPressed(const QString& key) {
    if (key == QLatin1String("esc")) {
        // The key signal is application-wide, so a panel reacts only if it or one of its cells is
        // the one in full screen.
        if (hub_->currentFullScreenWidget() == this || fullScreenCell_ != -1) setFullScreenMode(false, -1);
    } else if (key == QLatin1String("alt+enter")) {
        setFullScreenMode(true, -1);
    }
}

void VideoPanelWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The flag prevents a second connection, which would handle each key twice. Hidden panels hear
    // no keys.
    if (!keysConnected_) {
        connect(AppInit::instance(), &AppInit::keyPressed, this, &VideoPanelWidget::keyPressed);
        keysConnected_ = true;
    }
}

void VideoPanelWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (keysConnected_) {
        disconnect(AppInit::instance(), &AppInit::keyPressed, this, &VideoPanelWidget::keyPressed);
        keysConnected_ = false;
    }
}

// ---- full screen ----------------------------------------------------------------------

void VideoPanelWidget::setDemoSpacing(int spacing) {
    if (!hub_->isDemoMode()) return;
    gridLayout_->setHorizontalSpacing(spacing);
    gridLayout_->setVerticalSpacing(spacing);
    gridLayout_->setContentsMargins(0, 0, 0, 0);
}

// Full screen has two levels: the panel as a window of its own, and one cell enlarged inside it. A
// cellIndex of -1 means the panel alone; on leaving, fullScreenCell_ decides and the argument is
// not used.
void VideoPanelWidget::setFullScreenMode(bool full, int cellIndex) {
    if (full) {
        if (hub_->isFullScreen() && fullScreenCell_ != -1) return;
        setDemoSpacing(10);
        // Remembers whether the panel was already full screen before the cell, so that leaving
        // steps back one level or all the way.
        panelWasFullScreen_ = hub_->currentFullScreenWidget() == this;
        if (hub_->currentFullScreenWidget() != this) {
            // Saved before they are replaced. Changing window flags hides a widget in Qt, so it
            // has to be shown again afterwards.
            savedWindowFlags_ = windowFlags();
            setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
            setFullScreenGeometry(this);
            // The window manager's full-screen state keeps panels and docks
            // below the grid.
            showFullScreen();
            hub_->setFullScreen(this, true);
        }
        if (cellIndex >= 0 && cellIndex < cells_.size()) {
            VideoWidget* cell = cells_[cellIndex];
            cell->hide();
            // Saved before change_video overwrites both: enlarging cell 5 of page 4 to 7 stores 4
            // and 4, then lays out cell 5 alone.
            savedPageSize_ = pageSize_;
            savedFirst_ = first_;
            fullScreenCell_ = cellIndex;
            change_video(cellIndex, 1);
            hub_->showFullScreenToolBar(this, false);
            if (hub_->currentFullScreenWidget() != cell) hub_->setFullScreen(cell, true);
        }
        QMainWindow* main = findMainWindow();
        if (main && main->isVisible()) main->hide();
        return;
    }

    if (!hub_->isFullScreen()) return;
    setDemoSpacing(15);
    VideoWidget* cell = fullScreenCell_ >= 0 && fullScreenCell_ < cells_.size() ? cells_[fullScreenCell_] : nullptr;
    // Returns to the page saved when a cell was enlarged; -1 means none was. reportFirst tells the
    // hub that the cell has left before the page is rebuilt; otherwise the caller reports it
    // afterwards.
    auto restorePage = [this, cell](bool reportFirst) {
        if (savedPageSize_ == -1) return;
        if (cell) cell->hide();
        if (reportFirst && cell) hub_->setFullScreen(cell, false);
        change_video(savedFirst_, savedPageSize_);
        savedPageSize_ = savedFirst_ = fullScreenCell_ = -1;
    };
    // One level back: the panel remains a full-screen window and gets its grid and toolbar again.
    if (panelWasFullScreen_) {
        panelWasFullScreen_ = false;
        restorePage(false);
        hub_->showFullScreenToolBar(this, true);
        if (cell) hub_->setFullScreen(cell, false);
        return;
    }
    hub_->showFullScreenToolBar(this, false);
    hide();
    if (QMainWindow* main = findMainWindow()) main->show();
    // This hides the panel again, hence showNormal, which must come before restorePage so that
    // change_video sees a shown panel.
    setWindowFlags(savedWindowFlags_);
    showNormal();
    restorePage(true);
    hub_->setFullScreen(this, false);
    QElapsedTimer settle;
    settle.start();
    // Lets the window changes take effect before returning. User input is held back meanwhile, so
    // a key or click cannot start another mode change inside this loop.
    while (settle.elapsed() < kLeaveSettleMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, kLeaveSliceMs);
}

// ---- drag and drop --------------------------------------------------------------------

VideoWidget* VideoPanelWidget::visibleCellAt(const QPoint& globalPos) const {
    // Compares in screen coordinates, so a point in the spacing between cells, or outside the
    // panel, gives null.
    for (VideoWidget* cell : cells_) {
        if (!cell->isVisible()) continue;
        if (QRect(cell->mapToGlobal(QPoint(0, 0)), cell->size()).contains(globalPos)) return cell;
    }
    return nullptr;
}

void VideoPanelWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragSource_ = visibleCellAt(event->globalPos());
        // Empty cells and playback cells cannot be dragged. dragSource_ is set for them too, but
        // release acts only once dragging_ is true.
        if (dragSource_ && dragSource_->hasDevice() && !dragSource_->isPlayback()) dragArmed_ = true;
    }
    QWidget::mousePressEvent(event);
}

void VideoPanelWidget::mouseMoveEvent(QMouseEvent* event) {
    if (dragArmed_) {
        // Override cursors stack in Qt: pushed once per drag, to match the single restore in
        // resetDrag.
        if (!dragging_) QApplication::setOverrideCursor(QCursor(dragPixmap_));
        dragging_ = true;
        overTarget_ = false;
        dropTarget_ = visibleCellAt(event->globalPos());
        overTarget_ = dropTarget_ != nullptr;
    }
    QWidget::mouseMoveEvent(event);
}

void VideoPanelWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ && dragSource_) {
        // Letting go outside every visible cell closes the dragged camera; letting go on its own
        // cell changes nothing.
        if (!overTarget_) {
            dragSource_->closePlayer(true);
        } else if (dropTarget_ && dropTarget_ != dragSource_) {
            swapCells(dragSource_, dropTarget_);
        }
    }
    resetDrag();
    QWidget::mouseReleaseEvent(event);
}

void VideoPanelWidget::resetDrag() {
    // Tested before the flag is cleared, as only a started drag has pushed a cursor.
    if (dragging_) QApplication::restoreOverrideCursor();
    dragArmed_ = false;
    dragging_ = false;
    overTarget_ = false;
    dragSource_ = nullptr;
    dropTarget_ = nullptr;
}

// The widgets trade places and each camera stays in its own. Dragging cell 1 onto cell 3 swaps
// list entries and video indexes together, keeping the two equal.
void VideoPanelWidget::swapCells(VideoWidget* source, VideoWidget* target) {
    const int from = cells_.indexOf(source);
    const int to = cells_.indexOf(target);
    if (from < 0 || to < 0) return;
    target->setFocus();
    cells_.swapItemsAt(from, to);
    source->setVideoIndex(to);
    target->setVideoIndex(from);
    // The hub keeps each playing camera's window: move it with its cell.
    for (VideoWidget* cell : {source, target})
        if (cell->hasDevice())
            hub_->setVideoIndex(cell->deviceId(), cell->channel(), videoPlayTypeOf(cell->playSource()),
                                cell->videoIndex());
    // The selection follows the dragged camera to its new position; change_video then places both
    // cells by the new list order.
    selected_ = to;
    markCellSelected(source);
    change_video(first_, pageSize_);
}
