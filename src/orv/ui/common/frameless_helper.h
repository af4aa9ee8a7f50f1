// Mouse move and resize for the program's frameless windows.
//
// A FramelessHelper watches the mouse events of the top-level widgets added
// to it: a left-button drag that starts inside the title strip (the top
// titleHeight() pixels) moves the window, a drag that starts on a border
// (borderWidth() pixels, bounds inclusive) resizes it, hovering a border
// shows the matching resize cursor, and a press-release gesture that ends on
// another screen is reported. Optionally the move or resize is shown on a
// dashed rubber band first and applied on release.
//
// The title height belongs to each helper (default 30): every window sets
// its own right after addWidget, so one window's title strip never changes
// another's. The border width is one value for every helper (default 5).
//
// A registered window is also kept wholly inside the available area of its
// screen (fitWindowOnScreen): each time it is shown, after its own show
// handling and before the window system maps it, and each time the program
// resizes it (a window laid out for a larger screen, or for what a page
// asks, would have its title bar and × out of reach). The window's own
// moves and the user's resizes are left as they are.
//
// While a widget is registered it does not see its own press, release,
// move, leave and hover-move events; its children do. GUI thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <QRubberBand>

class QWidget;
class FramelessWindowState;

// Where a point lies on a window's frame.
struct BorderHitTest {
    bool onLeftEdge = false;
    bool onRightEdge = false;
    bool onTopEdge = false;
    bool onBottomEdge = false;
    bool onTopLeftEdge = false;
    bool onBottomLeftEdge = false;
    bool onTopRightEdge = false;
    bool onBottomRightEdge = false;
    bool onEdges = false;

    void reset() { *this = BorderHitTest(); }
    // Hit test of global point (x, y) against `frame` with border width b.
    void update(int x, int y, const QRect& frame, int b);
};

// The dashed band that previews a move or resize.
class LinuxRubberBand : public QRubberBand {
    Q_OBJECT
public:
    explicit LinuxRubberBand(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class FramelessHelper : public QObject {
    Q_OBJECT
public:
    explicit FramelessHelper(QObject* parent = nullptr);
    ~FramelessHelper() override;

    void addWidget(QWidget* w);
    void removeWidget(QWidget* w);

    void setMovable(bool movable);
    void setResizable(bool resizable);
    void setRubberBandOnMove(bool on);
    void setRubberBandOnResize(bool on);
    // 0 keeps the current value.
    void setTitleHeight(int height);
    static void setBorderWidth(int width);

    int titleHeight() const { return titleHeight_; }
    static int borderWidth();
    bool isMovable() const { return movable_; }
    bool isResizable() const { return resizable_; }
    bool rubberBandOnMove() const { return rubberBandOnMove_; }
    bool rubberBandOnResize() const { return rubberBandOnResize_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void onScreenNumChanged(int oldScreen, int newScreen);

private:
    friend class FramelessWindowState;

    void onWidgetDestroyed(QObject* object);

    QHash<QWidget*, FramelessWindowState*> states_;
    bool movable_ = true;
    bool resizable_ = true;
    bool rubberBandOnResize_ = false;
    bool rubberBandOnMove_ = false;
    int titleHeight_ = 30;
};
