/*
 * Lets the user move and resize windows that have no system frame. FramelessHelper filters the
 * events of the registered windows and hands the mouse ones to a FramelessWindowState per window.
 * That state checks the pointer against the frame's edges, remembers at the press what was
 * grabbed, and on later moves changes either the window or a rubber band whose geometry the window
 * takes over at the release. The states read the helper's settings when an event arrives, so a
 * changed setting also reaches windows registered earlier. Apart from the gestures, the helper
 * fits windows on the screen when they are shown or resized by the program.
 */
#include "orv/ui/common/frameless_helper.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QWidget>
#include <QWindow>

#include "orv/ui/common/widget_utils.h"

namespace {

int g_borderWidth = 5;

// The band shows a move only for a press in the frame's top strip of this
// height, whatever the title height of the window.
constexpr int kRubberBandMoveStrip = 30;

// The number is a position in the application's current screen list, so it can shift when screens
// come or go; -1 means no screen.
int screenNumberOf(const QWidget* w) {
    const QScreen* screen = w->screen();
    return screen ? QGuiApplication::screens().indexOf(const_cast<QScreen*>(screen)) : -1;
}

}  // namespace

// Point and frame must be in the same coordinates; the callers use global ones. Both ends of a
// band count: a frame at x 100, 400 wide, with b = 5 has its left edge at 100 to 105 and its right
// edge at 495 to 500. A corner also sets the flags of its two edges, so corners have to be tested
// before single edges.
void BorderHitTest::update(int x, int y, const QRect& frame, int b) {
    const int fx = frame.x(), fy = frame.y(), w = frame.width(), h = frame.height();
    onLeftEdge = x >= fx && x <= fx + b;
    onRightEdge = x >= fx + w - b && x <= fx + w;
    onTopEdge = y >= fy && y <= fy + b;
    onBottomEdge = y >= fy + h - b && y <= fy + h;
    onTopLeftEdge = onTopEdge && onLeftEdge;
    onBottomLeftEdge = onBottomEdge && onLeftEdge;
    onTopRightEdge = onTopEdge && onRightEdge;
    onBottomRightEdge = onBottomEdge && onRightEdge;
    onEdges = onLeftEdge || onRightEdge || onTopEdge || onBottomEdge;
}

LinuxRubberBand::LinuxRubberBand(QWidget* parent) : QRubberBand(QRubberBand::Rectangle, parent) {
    QPalette pal = palette();
    pal.setBrush(QPalette::WindowText, QBrush(Qt::lightGray));
    setPalette(pal);
    repaint();
}

void LinuxRubberBand::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    QPen pen(Qt::red, 1, Qt::DashLine);
    painter.setPen(pen);
    painter.drawControl(QStyle::CE_FocusFrame, option);
}

// Gesture state of one registered window.
class FramelessWindowState {
public:
    FramelessWindowState(FramelessHelper* helper, QWidget* w) : helper_(helper), widget_(w) {
        windowFlags_ = w->windowFlags();
        // Tracking and hover events report the pointer with no button held, which the resize
        // cursors need.
        w->setMouseTracking(true);
        w->setAttribute(Qt::WA_Hover, true);
        previousScreen_ = currentScreen_ = screenNumberOf(w);
        updateRubberBand();
    }
    ~FramelessWindowState() {
        // Null once forgetWidget has run; then only the band is left to delete.
        if (widget_) {
            widget_->setMouseTracking(false);
            widget_->setAttribute(Qt::WA_Hover, false);
            // setWindowFlags hides a visible window, so it is called only when the flags really
            // differ from those at registration.
            if (widget_->windowFlags() != windowFlags_) widget_->setWindowFlags(windowFlags_);
        }
        delete rubberBand_;
    }

    // The widget is being destroyed: the state must not touch it any more.
    void forgetWidget() { widget_ = nullptr; }

    // Keeps a band only while at least one of the two settings wants it, so the other methods test
    // the pointer before use. The band has no parent: it is a window of its own, not clipped to
    // the widget, and this state owns it.
    void updateRubberBand() {
        if (!helper_->rubberBandOnMove_ && !helper_->rubberBandOnResize_) {
            delete rubberBand_;
            rubberBand_ = nullptr;
        } else if (!rubberBand_) {
            rubberBand_ = new LinuxRubberBand();
        }
    }

    void handle(QEvent* event) {
        if (!widget_->isVisible()) return;
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                onPress(static_cast<QMouseEvent*>(event));
                break;
            case QEvent::MouseButtonRelease:
                onRelease(static_cast<QMouseEvent*>(event));
                break;
            case QEvent::MouseMove:
                onMove(static_cast<QMouseEvent*>(event));
                break;
            case QEvent::Leave:
                // During a drag the pointer may leave the window, and the resize cursor stays
                // until the button is up.
                if (!leftPressed_) restoreCursor();
                break;
            case QEvent::HoverMove:
                if (helper_->resizable_) updateCursor(widget_->mapToGlobal(static_cast<QHoverEvent*>(event)->pos()));
                break;
            default:
                break;
        }
    }

    int previousScreen() const { return previousScreen_; }
    int currentScreen() const { return currentScreen_; }
    // A resize of the frame by the user's drag is under way.
    bool resizing() const { return leftPressed_ && pressHit_.onEdges && helper_->resizable_; }

private:
    void onPress(QMouseEvent* e) {
        if (e->button() != Qt::LeftButton) return;
        // The screen last known becomes the previous one. A window dragged from screen 0 to screen
        // 1 has 0 and 0 after the press and 0 and 1 after the release, which eventFilter reports
        // as a change.
        previousScreen_ = currentScreen_;
        currentScreen_ = screenNumberOf(widget_);
        leftPressed_ = true;
        pressedInTitle_ = e->pos().y() < helper_->titleHeight_;
        const QRect frame = widget_->frameGeometry();
        const QPoint g = e->globalPos();
        pressHit_.update(g.x(), g.y(), frame, g_borderWidth);
        // The pointer's offset inside the frame stays fixed for the whole move: a press at (150,
        // 120) on a frame at (100, 100) gives (50, 20), and a pointer at (200, 130) then puts the
        // window at (150, 110).
        dragX_ = g.x() - frame.x();
        dragY_ = g.y() - frame.y();
        if (!rubberBand_) return;
        if (pressHit_.onEdges) {
            if (helper_->rubberBandOnResize_) {
                rubberBand_->setGeometry(frame);
                rubberBand_->show();
            }
        } else if (helper_->rubberBandOnMove_ && g.y() >= frame.y() && g.y() < frame.y() + kRubberBandMoveStrip) {
            // The band starts exactly on the frame, so a release without any move leaves the
            // window where it is.
            rubberBand_->setGeometry(frame);
            rubberBand_->show();
        }
    }

    void onRelease(QMouseEvent* e) {
        if (e->button() != Qt::LeftButton) return;
        currentScreen_ = screenNumberOf(widget_);
        leftPressed_ = false;
        pressedInTitle_ = false;
        pressHit_.reset();
        if (rubberBand_ && rubberBand_->isVisible()) {
            rubberBand_->hide();
            // leftPressed_ is already false here, so resizing() is too, and eventFilter fits the
            // window on the screen if this changes its size.
            widget_->setGeometry(rubberBand_->geometry());
        }
    }

    void onMove(QMouseEvent* e) {
        const QPoint g = e->globalPos();
        if (!leftPressed_) {
            if (helper_->resizable_) updateCursor(g);
            return;
        }
        // Resizing comes before moving because the top border overlaps the title: with a border of
        // 5, a press 3 pixels below the top resizes. The edges are those of the press, so the drag
        // goes on when the pointer runs off the border.
        if (helper_->resizable_ && pressHit_.onEdges) {
            resizeTo(g);
        } else if (helper_->movable_ && pressedInTitle_) {
            const QPoint to(g.x() - dragX_, g.y() - dragY_);
            if (helper_->rubberBandOnMove_ && rubberBand_)
                rubberBand_->move(to);
            else
                widget_->move(to);
        }
    }

    void restoreCursor() {
        // Only a cursor set by updateCursor is taken back, so one that the window set for itself
        // survives.
        if (!cursorChanged_) return;
        widget_->unsetCursor();
        cursorChanged_ = false;
    }

    void updateCursor(const QPoint& g) {
        // A maximized or full-screen window offers no resize cursor, and one left from before is
        // removed.
        if (widget_->isFullScreen() || widget_->isMaximized()) {
            restoreCursor();
            return;
        }
        hoverHit_.update(g.x(), g.y(), widget_->frameGeometry(), g_borderWidth);
        Qt::CursorShape shape;
        if (hoverHit_.onTopLeftEdge || hoverHit_.onBottomRightEdge)
            shape = Qt::SizeFDiagCursor;
        else if (hoverHit_.onTopRightEdge || hoverHit_.onBottomLeftEdge)
            shape = Qt::SizeBDiagCursor;
        else if (hoverHit_.onLeftEdge || hoverHit_.onRightEdge)
            shape = Qt::SizeHorCursor;
        else if (hoverHit_.onTopEdge || hoverHit_.onBottomEdge)
            shape = Qt::SizeVerCursor;
        else {
            restoreCursor();
            return;
        }
        widget_->setCursor(shape);
        cursorChanged_ = true;
    }

    void resizeTo(const QPoint& g) {
        const bool onBand = helper_->rubberBandOnResize_ && rubberBand_;
        // Each step starts from the present geometry, of the band if it stands in for the window,
        // and puts only the grabbed edges at the pointer.
        const QRect old = onBand ? rubberBand_->frameGeometry() : widget_->frameGeometry();
        int left = old.left(), top = old.top(), right = old.right(), bottom = old.bottom();
        if (pressHit_.onTopLeftEdge) {
            left = g.x();
            top = g.y();
        } else if (pressHit_.onBottomLeftEdge) {
            left = g.x();
            bottom = g.y();
        } else if (pressHit_.onTopRightEdge) {
            right = g.x();
            top = g.y();
        } else if (pressHit_.onBottomRightEdge) {
            right = g.x();
            bottom = g.y();
        } else if (pressHit_.onLeftEdge) {
            left = g.x();
        } else if (pressHit_.onRightEdge) {
            right = g.x();
        } else if (pressHit_.onTopEdge) {
            top = g.y();
        } else if (pressHit_.onBottomEdge) {
            bottom = g.y();
        }
        QRect r(QPoint(left, top), QPoint(right, bottom));
        // The pointer has crossed the opposite edge; the step is dropped and the last geometry
        // stays.
        if (!r.isValid()) return;
        // Too narrow a step is undone in width only, while the height may still follow. With a
        // minimum of 200 and a frame from 100 to 349, dragging the left edge to 200 would leave
        // 150, so the left side returns to 100. An unchanged left side means the right one was
        // dragged, and that one is restored instead.
        if (r.width() < widget_->minimumWidth()) {
            if (left == old.left())
                r.setRight(old.right());
            else
                r.setLeft(old.left());
        }
        if (r.height() < widget_->minimumHeight()) {
            if (top == old.top())
                r.setBottom(old.bottom());
            else
                r.setTop(old.top());
        }
        if (onBand)
            rubberBand_->setGeometry(r);
        else
            widget_->setGeometry(r);
    }

    FramelessHelper* helper_;
    LinuxRubberBand* rubberBand_ = nullptr;
    QWidget* widget_;
    int dragX_ = 0;
    int dragY_ = 0;
    // Set at the press and kept until the release, apart from hoverHit_, which follows the free
    // pointer for the cursor's shape.
    BorderHitTest pressHit_;
    BorderHitTest hoverHit_;
    bool leftPressed_ = false;
    bool cursorChanged_ = false;
    bool pressedInTitle_ = false;
    Qt::WindowFlags windowFlags_;
    int previousScreen_ = -1;
    int currentScreen_ = -1;
};

FramelessHelper::FramelessHelper(QObject* parent) : QObject(parent) {}

FramelessHelper::~FramelessHelper() {
    // Works on a copy of the keys, because take() changes the map during the loop. Deleting a
    // state gives its window back the flags it was registered with.
    const QList<QWidget*> keys = states_.keys();
    for (QWidget* w : keys) delete states_.take(w);
}

void FramelessHelper::addWidget(QWidget* w) {
    // A second state for the same window would overwrite the first in the map and leak it.
    if (!w || states_.contains(w)) return;
    states_.insert(w, new FramelessWindowState(this, w));
    w->installEventFilter(this);
    // A window registered from its own show event is mapped next.
    if (QWindow* window = w->windowHandle()) window->installEventFilter(this);
    connect(w, &QObject::destroyed, this, &FramelessHelper::onWidgetDestroyed);
}

void FramelessHelper::onWidgetDestroyed(QObject* object) {
    // The key is only compared, never used as a widget: by now the object
    // is no longer one.
    FramelessWindowState* state = states_.take(static_cast<QWidget*>(object));
    if (!state) return;
    // Must come before the delete, or the state's destructor would call into a widget that is
    // already gone.
    state->forgetWidget();
    delete state;
}

void FramelessHelper::removeWidget(QWidget* w) {
    FramelessWindowState* state = states_.take(w);
    if (!state) return;
    w->removeEventFilter(this);
    if (QWindow* window = w->windowHandle()) window->removeEventFilter(this);
    disconnect(w, &QObject::destroyed, this, &FramelessHelper::onWidgetDestroyed);
    // Deleted last: restoring the window's flags can set off events, and by now the filters are
    // off.
    delete state;
}

void FramelessHelper::setMovable(bool movable) { movable_ = movable; }

void FramelessHelper::setResizable(bool resizable) { resizable_ = resizable; }

void FramelessHelper::setRubberBandOnMove(bool on) {
    rubberBandOnMove_ = on;
    // Windows already registered get or lose their band at once.
    for (FramelessWindowState* s : qAsConst(states_)) s->updateRubberBand();
}

void FramelessHelper::setRubberBandOnResize(bool on) {
    rubberBandOnResize_ = on;
    for (FramelessWindowState* s : qAsConst(states_)) s->updateRubberBand();
}

void FramelessHelper::setTitleHeight(int height) {
    // Zero keeps the present height.
    if (height != 0) titleHeight_ = height;
}

void FramelessHelper::setBorderWidth(int width) {
    // The width is shared by the windows of all helpers; zero keeps the present one.
    if (width != 0) g_borderWidth = width;
}

int FramelessHelper::borderWidth() { return g_borderWidth; }

bool FramelessHelper::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType()) {
        // A registered window's native window is being shown: the widget's
        // show event, where a window centres itself, has been handled.
        if (event->type() == QEvent::Show) {
            // A native window does not lead back to its widget here, so the registered widgets are
            // searched for the one that owns it.
            for (auto it = states_.cbegin(); it != states_.cend(); ++it)
                if (it.key()->windowHandle() == watched) fitWindowOnScreen(it.key());
        }
        return QObject::eventFilter(watched, event);
    }
    auto* w = static_cast<QWidget*>(watched);
    FramelessWindowState* state = states_.value(w);
    if (!state) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        // Installing a filter that is already there only moves it to the front, so repeating this
        // at each show adds no second call.
        case QEvent::Show:
            // The native window exists now (and anew after a change of flags).
            if (QWindow* window = w->windowHandle()) window->installEventFilter(this);
            break;
        // A user's drag is left out, since fitting the window during it would work against the
        // pointer.
        case QEvent::Resize:
            // The program's own resizes only: the window system's answers
            // come as spontaneous events.
            if (!event->spontaneous() && w->isVisible() && !state->resizing()) fitWindowOnScreen(w);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Leave:
        case QEvent::HoverMove:
            state->handle(event);
            // Compared after handle(), which has just updated the current screen for a left
            // release.
            if (event->type() == QEvent::MouseButtonRelease && state->previousScreen() != state->currentScreen())
                emit onScreenNumChanged(state->previousScreen(), state->currentScreen());
            // These events end here whether or not a gesture used them: the registered window's
            // own mouse, leave and hover-move handlers do not get them. Its child widgets are not
            // filtered and keep theirs.
            return true;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}
