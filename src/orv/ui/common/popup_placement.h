// Where a pop-up opened from a button or a field goes: beside its anchor on
// the side asked for, and always inside the available area of the screen it
// opens on (task bars and docks excluded). A pop-up that hangs past the edge
// of the screen has rows nobody can reach (the last days of a month in a
// date picker), so when the side asked for has no room the pop-up opens on
// the other side, and when neither has room it is pushed inside the area; a
// pop-up larger than the area is cut to it (fitWindowOnScreen).
//
// placePopup() places a pop-up once, for the size it has; keepPopupPlaced()
// places it again each time it is shown or resized, for pop-ups whose size
// is only known once they are shown (style sheets and layouts apply at the
// first show) or which something else moves (Qt's own placement of a date
// edit's calendar and of a menu). GUI thread only.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

class QWidget;

enum class PopupSide { Below, Above };

// The top-left corner of a pop-up of `size` for an anchor `anchor` (both in
// global coordinates) inside `area`: `gap` pixels beyond the anchor's edge
// on `side`, its horizontal edge set by `align` (Qt::AlignLeft: left edges
// aligned, Qt::AlignHCenter: centred on the anchor, Qt::AlignRight: right
// edges aligned). A pop-up larger than the area keeps its top-left corner
// inside it.
QPoint popupPosition(const QRect& anchor, const QSize& size, const QRect& area, PopupSide side, int gap = 0,
                     Qt::Alignment align = Qt::AlignLeft);

// The available geometry of the screen that shows the middle of `anchor`
// (its global rectangle); the anchor widget's screen, then the primary
// screen, when no screen holds that point.
QRect popupArea(const QRect& anchor, QWidget* anchorWidget = nullptr);

// The global rectangle of `w` (empty for null).
QRect globalRect(QWidget* w);

// Moves the top-level `popup` beside `anchor` by popupPosition() for its
// current frame size, and cuts it to its screen's available area where it
// is larger. Nothing when either is null.
void placePopup(QWidget* popup, QWidget* anchor, PopupSide side, int gap = 0, Qt::Alignment align = Qt::AlignLeft);

// placePopup() whenever `popup` is shown or resized (a show is handled before
// the pop-up appears on screen), and at once when it is visible. The rule
// goes with the pop-up; a later call replaces it.
void keepPopupPlaced(QWidget* popup, QWidget* anchor, PopupSide side, int gap = 0,
                     Qt::Alignment align = Qt::AlignLeft);
