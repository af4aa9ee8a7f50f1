#include "orv/ui/common/popup_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "orv/ui/common/widget_utils.h"

namespace {

// Start of a span of `length` inside [lo, hi] (both inclusive), as close to
// `want` as the span allows; `lo` when the span is longer than the room.
int clampSpan(int want, int length, int lo, int hi) { return std::max(lo, std::min(want, hi - length + 1)); }

class PopupKeeper : public QObject {
public:
    PopupKeeper(QWidget* popup, QWidget* anchor, PopupSide side, int gap, Qt::Alignment align)
        : QObject(popup), popup_(popup) {
        set(anchor, side, gap, align);
        popup->installEventFilter(this);
    }

    void set(QWidget* anchor, PopupSide side, int gap, Qt::Alignment align) {
        anchor_ = anchor;
        side_ = side;
        gap_ = gap;
        align_ = align;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == popup_ && (event->type() == QEvent::Show ||
                                  (event->type() == QEvent::Resize && popup_->isVisible())))
            placePopup(popup_, anchor_, side_, gap_, align_);
        return false;
    }

private:
    QWidget* popup_;
    QPointer<QWidget> anchor_;
    PopupSide side_ = PopupSide::Below;
    int gap_ = 0;
    Qt::Alignment align_ = Qt::AlignLeft;
};

}  // namespace

QPoint popupPosition(const QRect& anchor, const QSize& size, const QRect& area, PopupSide side, int gap,
                     Qt::Alignment align) {
    int x = anchor.left();
    if (align & Qt::AlignHCenter)
        x = anchor.left() + (anchor.width() - size.width()) / 2;
    else if (align & Qt::AlignRight)
        x = anchor.right() - size.width() + 1;
    x = clampSpan(x, size.width(), area.left(), area.right());

    const int below = anchor.bottom() + 1 + gap;
    const int above = anchor.top() - gap - size.height();
    const bool roomBelow = below + size.height() - 1 <= area.bottom();
    const bool roomAbove = above >= area.top();
    int y = side == PopupSide::Below ? below : above;
    if (side == PopupSide::Below && !roomBelow && roomAbove) y = above;
    if (side == PopupSide::Above && !roomAbove && roomBelow) y = below;
    y = clampSpan(y, size.height(), area.top(), area.bottom());
    return QPoint(x, y);
}

QRect popupArea(const QRect& anchor, QWidget* anchorWidget) {
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen && anchorWidget) screen = anchorWidget->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect globalRect(QWidget* w) { return w ? QRect(w->mapToGlobal(QPoint(0, 0)), w->size()) : QRect(); }

void placePopup(QWidget* popup, QWidget* anchor, PopupSide side, int gap, Qt::Alignment align) {
    if (!popup || !anchor) return;
    const QRect at = globalRect(anchor);
    const QRect area = popupArea(at, anchor);
    if (area.isEmpty()) return;
    const QPoint to = popupPosition(at, popup->frameGeometry().size(), area, side, gap, align);
    if (popup->frameGeometry().topLeft() != to) popup->move(to);
    // Taller or wider than the area: cut to it, its bottom edge and buttons
    // otherwise hang past the screen.
    fitWindowOnScreen(popup);
}

void keepPopupPlaced(QWidget* popup, QWidget* anchor, PopupSide side, int gap, Qt::Alignment align) {
    if (!popup) return;
    PopupKeeper* keeper = nullptr;
    for (QObject* child : popup->children())
        if ((keeper = dynamic_cast<PopupKeeper*>(child))) break;
    if (keeper)
        keeper->set(anchor, side, gap, align);
    else
        new PopupKeeper(popup, anchor, side, gap, align);
    if (popup->isVisible()) placePopup(popup, anchor, side, gap, align);
}
