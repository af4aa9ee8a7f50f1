// Keeps a translucent top-level window (Qt::WA_TranslucentBackground)
// readable on a desktop that cannot blend it.
//
// Only a compositing manager blends a translucent window with what lies
// beneath it. Without one (a plain X window manager, a remote X session)
// every clear or half-clear pixel of the window shows black, so a tip, a
// tool bar or an overlay hides the pictures under it. There the window is
// cut (QWidget::setMask) to the pixels it paints with at least a given
// alpha: its panels and controls stay, drawn opaque, and the desktop shows
// through everywhere else. With a compositing manager nothing is changed.
//
// The shape follows the window: every paint, show, hide, move or resize of
// the window or of one of its widgets asks for a new shape, computed once
// the event loop is idle by drawing the window into an image (so the shape
// is what the window shows, whatever draws it: its own painting, style
// sheets, pictures). GUI thread only.
#pragma once

#include <QObject>
#include <QRegion>

class QWidget;

class SeeThroughWindow : public QObject {
    Q_OBJECT
public:
    // Pixels at or above this alpha belong to the shape. Alpha 1 stays out:
    // windows fill their clear parts with it to catch the mouse.
    static constexpr int kDefaultMinAlpha = 2;

    // Follows `window` for the window's life (it is the parent). Shapes the
    // window when no compositing manager runs (`hasCompositingManager`).
    explicit SeeThroughWindow(QWidget* window, int minAlpha = kDefaultMinAlpha);

    QWidget* window() const { return window_; }
    bool isShaping() const { return shaping_; }
    // Test seam, and for windows that know better: shape (true) or leave
    // the window whole (false, the mask is cleared).
    void setShaping(bool on);
    // A part of the window (its coordinates) kept in the shape even where
    // nothing is painted, e.g. a row that must catch the mouse.
    void setKeptRegion(const QRegion& region);
    // Asks for a new shape (several requests in one pass make one).
    void refresh();
    // Computes and applies the shape now (a no-op while not shaping).
    void applyNow();

    // The painted pixels of `window` at or above `minAlpha`, in its
    // coordinates; a pixel counts when any of its device pixels does.
    static QRegion paintedRegion(QWidget* window, int minAlpha);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);

    QWidget* window_;
    int minAlpha_;
    bool shaping_ = false;
    bool pending_ = false;
    bool drawing_ = false;
    QRegion kept_;
};
