// The grid of video cells that the live and playback pages embed. It owns an
// ordered list of cells (a cell's position is its index, and the cell knows
// it), shows one page of them at a time in a standard layout chosen by the
// number of cells per page or in rows of a custom column count, keeps the
// selected cell (where the next camera opens) and advances it after every
// open, pages with a 10 ms debounce measured on a monotonic clock (so a
// wall clock set back never stops paging or loop play), takes the whole grid
// or one cell to full screen and back, follows the application keys "esc"
// and "alt+enter" while shown, and lets the user swap two live cells, or
// close one, by dragging it.
//
// Full screen: the grid becomes a frameless window in the window manager's
// full-screen state (showFullScreen; showNormal on the way back, with its
// saved flags), so panels and docks do not cover it. Every change is
// reported to the hub, which keeps the stack of full-screen widgets.
//
// After a drag swap the hub's window index of each moved camera is updated
// (state kept, nothing emitted), so a later play of such a camera selects
// the right cell.
//
// At most 1000 cells; cells are never removed, only hidden; hidden cells
// keep their cameras. GUI thread only.
#pragma once

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QGridLayout;
class VideoDataManager;
class VideoWidget;

class VideoPanelWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxCells = 1000;
    static constexpr int kPageDebounceMs = 10;
    static constexpr int kLeaveSettleMs = 50;
    static constexpr int kLeaveSliceMs = 20;

    // `hub` (null: the process's hub) is handed to every cell.
    explicit VideoPanelWidget(QWidget* parent = nullptr, VideoDataManager* hub = nullptr);
    ~VideoPanelWidget() override;

    // Test seam: the monotonic milliseconds of the paging debounce.
    void setClock(std::function<int64_t()> clock);

    bool playVideo(std::string id, int channel, int playType, bool autoNewPage);
    bool closeVideo(std::string id, int channel);
    bool closeAll();
    void selectCell(std::string id, int index);
    void setPageSize(int count, bool force);
    void setCustomColumns(int columns);
    void setViewTypeKey(const QString& key) { viewTypeKey_ = key; }
    bool addPage(bool relayout);
    void showPageAt(int first);
    void nextPage(bool manual);
    void prePage(bool manual);
    void gotoPage(int page, bool manual);
    void setFullScreenMode(bool full, int cellIndex);
    bool pauseAll(bool pause);
    bool reopenAll(int value);
    bool setPlaybackRateAll(float rate);
    bool refreshActivity();
    void setLoopPlayingAll(bool on);
    void ensureCells();

    int currentPage() const { return pageSize_ > 0 ? first_ / pageSize_ : 0; }
    int pageCount() const;
    int firstIndex() const { return first_; }
    int pageSize() const { return pageSize_; }
    int selectedIndex() const { return selected_; }
    int customColumns() const { return customColumns_; }
    QString viewTypeKey() const { return viewTypeKey_; }
    bool hasPrevPage() const { return first_ - pageSize_ >= 0; }
    bool hasNextPage() const { return total_ - 1 >= first_ + pageSize_; }
    int usedCellCount() const;
    int totalCells() const { return total_; }
    int fullScreenCell() const { return fullScreenCell_; }
    const QList<VideoWidget*>& cells() const { return cells_; }
    VideoWidget* cellAt(int index) const { return cells_.value(index, nullptr); }
    QGridLayout* cellLayout() const { return gridLayout_; }

public slots:
    void change_video(int first, int count);
    void onItemSelected(int index);
    void onItemFullScreen(int index, bool full);
    void onFullSreenItemClick();
    void keyPressed(const QString& key);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pageChangeAllowed();
    void recomputeTotal(int count);
    VideoWidget* visibleCellAt(const QPoint& globalPos) const;
    void swapCells(VideoWidget* source, VideoWidget* target);
    void resetDrag();
    void setDemoSpacing(int spacing);
    // Selects a cell the grid chose itself: the cell only shows it, and the
    // grid does what onItemSelected does, without the cell's signal coming
    // back to it.
    void markCellSelected(VideoWidget* cell);

    VideoDataManager* hub_;
    std::function<int64_t()> clock_;
    QGridLayout* gridLayout_ = nullptr;
    QList<VideoWidget*> cells_;
    int total_ = 4;
    int first_ = 0;
    int pageSize_ = 4;
    int selected_ = 0;
    bool gridFull_ = false;
    QPointer<VideoWidget> dragSource_;
    QPointer<VideoWidget> dropTarget_;
    bool dragArmed_ = false;
    bool dragging_ = false;
    bool overTarget_ = false;
    Qt::WindowFlags savedWindowFlags_;
    int savedPageSize_ = -1;
    int savedFirst_ = -1;
    int fullScreenCell_ = -1;
    bool panelWasFullScreen_ = false;
    int64_t lastPageChangeMs_ = 0;
    bool pageChanged_ = false;
    int customColumns_ = -1;
    int previousCustomColumns_ = -1;
    QString viewTypeKey_;
    QPixmap dragPixmap_;
    bool keysConnected_ = false;
};
