// The toolbar of the full-screen video grid: a bar that hides above the top
// edge of its screen (one pixel row left on the screen to catch the mouse),
// slides down when the mouse touches that edge and slides back up when the
// mouse leaves it. Its buttons page the grid, start or stop loop play and
// leave full screen; it only asks the hub for these and shows the page
// information the hub sends back.
//
// Positions are relative to the top of the parent's screen, so the bar
// works on a screen that does not start at y = 0. Every 20 ms step moves it
// by 10 pixels; after a touch or a leave the slide waits until the clock has
// moved on (a monotonic clock, so neither midnight nor a clock change can
// freeze it). Without a compositing manager the bar is cut to its panel
// (SeeThroughWindow). GUI thread only.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <limits>

#include "orv/ui/common/sender_actions.h"

class QTimer;
class SeeThroughWindow;
class VideoDataManager;

namespace Ui {
class FullScreenToolbar;
}

class FullScreenToolbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 537;
    static constexpr int kHeight = 80;
    static constexpr int kShownY = 56;
    static constexpr int kHiddenY = -79;
    static constexpr int kStepPx = 10;
    static constexpr int kTickMs = 20;
    static constexpr int kShownHoldMs = 1000;

    // `hub` is the hub whose signals the buttons emit and whose page
    // information the bar shows (the process-wide hub when null).
    explicit FullScreenToolbar(QWidget* parent, VideoDataManager* hub = nullptr);
    ~FullScreenToolbar() override;

    // Test seams: a monotonic clock in ms, and the global cursor position.
    void setClock(std::function<int64_t()> clock);
    void setCursorSource(std::function<QPoint()> cursor);
    // The screen the bar belongs to (the parent's screen at construction;
    // tests place it elsewhere). Sets the bar's width.
    void setScreenRect(const QRect& screen);

    // The bar's top edge relative to its screen's top, and whether it slides
    // down (true) or up.
    int barY() const { return y_; }
    bool isShowing() const { return showing_; }
    int shownTime() const { return shownTime_; }
    bool isLoopPlaying() const { return loop_; }
    // The global rectangle of the visible panel when fully down.
    QRect panelRect() const;

public slots:
    // The four buttons; the button that sent it decides.
    void onClicked();
    void checkWindowPos();
    void doUpdaePageInfo(int currentPage, int totalPage, bool isLoopPlaying);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void moveToBarY();
    void updateCatchRow();
    void toggleLoopPlay();

    Ui::FullScreenToolbar* ui_;
    VideoDataManager* hub_;
    SeeThroughWindow* shape_ = nullptr;
    SenderActions<> actions_;
    bool loop_ = false;
    QTimer* timer_;
    int y_ = 0;
    int64_t startTime_ = -1;
    bool showing_ = true;
    int x_ = 0;
    int top_ = 0;  // top of the parent's screen
    // Where a window manager last put the bar instead (nowhere yet).
    QPoint placedAt_{std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
    int shownTime_ = 0;
    std::function<int64_t()> clock_;
    std::function<QPoint()> cursor_;
};
