/*
 * Holds the player's controls in a tool window of its own that lies over the picture. The setters
 * for loading, pause and message each show their own item in place of the others and end in
 * changed(), which settles the layout, gives the visible buttons' boxes to shape_ and asks for a
 * repaint. Double clicks and context menu requests land on this window first and are passed on to
 * the player, its parent widget. Hiding this window hides the player as well.
 */
#include "orv/ui/video/event/event_float_widget.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QSlider>

#include "orv/ui/common/see_through_window.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/video/control/loading_widget.h"
#include "orv/ui/video/event/video_play_widget.h"
#include "ui_event_float_widget.h"

namespace {

// Opacity of the bands at the window's outer edges, out of 255: about 65 percent black.
constexpr int kShadeAlpha = 166;

}  // namespace

// Qt::Tool makes this a top-level window although it has a parent, so parentWidget() still leads
// to the player while positions inside the two windows need not agree.
EventFloatWidget::EventFloatWidget(VideoPlayWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::CustomizeWindowHint), ui_(new Ui::EventFloatWidget) {
    ui_->setupUi(this);
    // These members are shortcuts to widgets the form created; the window owns them as its
    // children, so they must not be deleted through these pointers.
    btnVideoClose = ui_->btnVideoClose;
    btnVideoPre = ui_->btnVideoPre;
    btnVideoNext = ui_->btnVideoNext;
    btnVideoPauseBig = ui_->btnVideoPauseBig;
    btnVideoReplay = ui_->btnVideoReplay;
    btnVideoPause = ui_->btnVideoPause;
    btnVideoVolume = ui_->btnVideoVolume;
    btnVideoFullScreen = ui_->btnVideoFullScreen;
    btnVideoDownload = ui_->btnVideoDownload;
    sliderProgress = ui_->sliderProgress;
    setWindowOpacity(1.0);
    setAttribute(Qt::WA_TranslucentBackground);
    // Not transparent for the mouse: on a top-level window that makes the
    // whole window let clicks through on X11, its buttons too. Cut to its
    // controls (no compositing manager), it takes clicks only on them.
    makeInformingWindow(this);
    btnVideoClose->setText(QString());
    btnVideoPre->setText(QString());
    btnVideoNext->setText(QString());
    // The big pause button and the previous and next buttons start hidden, until showPauseButton()
    // or showNavigation() asks for them.
    btnVideoPauseBig->hide();
    btnVideoPre->hide();
    btnVideoNext->hide();
    // Must exist before the first changed(), which uses it without a test, as do the show and
    // resize handlers.
    shape_ = new SeeThroughWindow(this);
    changed();
}

EventFloatWidget::~EventFloatWidget() { delete ui_; }

QLabel* EventFloatWidget::titleLabel() const { return ui_->labelTitle; }

QLabel* EventFloatWidget::infoLabel() const { return ui_->labelInfo; }

QLabel* EventFloatWidget::beginLabel() const { return ui_->labelBegin; }

QLabel* EventFloatWidget::endLabel() const { return ui_->labelEnd; }

LoadingWidget* EventFloatWidget::loadingWidget() const { return ui_->loading; }

QWidget* EventFloatWidget::toolBar() const { return ui_->toolWidget; }

void EventFloatWidget::setTitle(const QString& text) {
    setPlatformText(ui_->labelTitle, text);
    changed();
}

void EventFloatWidget::setBeginText(const QString& text) { ui_->labelBegin->setText(text); }

void EventFloatWidget::setEndText(const QString& text) { ui_->labelEnd->setText(text); }

void EventFloatWidget::setFullScreenMode(bool on) {
    // Affects the painting only: paintEvent() draws the shaded bands in full screen mode and
    // nothing of its own otherwise.
    fullScreen_ = on;
    changed();
}

// Turning it on clears the big pause button, the message and the replay button out of the way.
// Turning it off hides only the loading indicator and does not bring those back.
void EventFloatWidget::showLoading(bool on) {
    if (on) {
        ui_->loading->show();
        btnVideoPauseBig->hide();
        ui_->labelInfo->hide();
        btnVideoReplay->hide();
    } else {
        ui_->loading->hide();
    }
    changed();
}

// Excludes the same rivals as showLoading(), so the last of these calls decides what is seen.
// Switching it off restores nothing.
void EventFloatWidget::showPauseButton(bool on) {
    if (on) {
        btnVideoPauseBig->show();
        ui_->loading->hide();
        ui_->labelInfo->hide();
        btnVideoReplay->hide();
    } else {
        btnVideoPauseBig->hide();
    }
    changed();
}

void EventFloatWidget::showNavigation(bool on) {
    btnVideoPre->setVisible(on);
    btnVideoNext->setVisible(on);
    changed();
}

// The replay button comes and goes with the message. The text is not used when `on` is false, and
// the label keeps its old one while hidden.
void EventFloatWidget::showMessage(bool on, const QString& text) {
    if (on) {
        setPlatformText(ui_->labelInfo, text);
        ui_->labelInfo->show();
        btnVideoReplay->show();
        btnVideoPauseBig->hide();
        ui_->loading->hide();
    } else {
        ui_->labelInfo->hide();
        btnVideoReplay->hide();
    }
    changed();
}

void EventFloatWidget::setVideoMode(bool on) {
    // With the times, the slider and their buttons hidden, the expanding spacer takes up the room
    // they leave; when they are shown it shrinks to nothing.
    if (on)
        ui_->toolStretch->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    else
        ui_->toolStretch->changeSize(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    for (QWidget* w : {static_cast<QWidget*>(ui_->labelBegin), static_cast<QWidget*>(ui_->labelEnd),
                       static_cast<QWidget*>(btnVideoPause), static_cast<QWidget*>(sliderProgress),
                       static_cast<QWidget*>(btnVideoVolume)})
        w->setVisible(on);
    // changeSize() does not tell the layout that a spacer already in it has changed, so the old
    // sizes would stay in use without this.
    ui_->horizontalLayout->invalidate();
    changed();
}

// The state is kept in shape_ alone, where paintEvent() reads it too.
bool EventFloatWidget::isMasking() const { return shape_->isShaping(); }

void EventFloatWidget::setMasking(bool masking) { shape_->setShaping(masking); }

// The shape follows what the window paints by itself; the buttons' whole
// boxes are kept in it besides, so that a click on a button's clear parts
// (between the strokes of its icon) reaches the button and not the picture.
void EventFloatWidget::changed() {
    // Applies pending layout changes now. After a show or hide the boxes collected below would
    // otherwise be those of the former arrangement.
    if (layout()) layout()->activate();
    QRegion buttons;
    // isVisibleTo() asks whether a button would show together with this window, so the region is
    // right even before the window itself is shown. mapTo() gives window coordinates for nested
    // buttons: a 32 by 32 button at (10, 5) in a bar at (0, 400) adds its box at (10, 405).
    for (QWidget* w : {static_cast<QWidget*>(btnVideoClose), static_cast<QWidget*>(btnVideoPre),
                       static_cast<QWidget*>(btnVideoNext), static_cast<QWidget*>(btnVideoPauseBig),
                       static_cast<QWidget*>(btnVideoReplay), static_cast<QWidget*>(btnVideoPause),
                       static_cast<QWidget*>(btnVideoVolume), static_cast<QWidget*>(btnVideoFullScreen),
                       static_cast<QWidget*>(btnVideoDownload), static_cast<QWidget*>(sliderProgress)})
        if (w->isVisibleTo(this)) buttons += QRect(w->mapTo(this, QPoint(0, 0)), w->size());
    shape_->setKeptRegion(buttons);
    update();
}

void EventFloatWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget* player = parentWidget();
    if (!player) return QWidget::mouseDoubleClickEvent(event);
    // The position is taken again from the global one, because the player has its own origin.
    QMouseEvent passed(event->type(), player->mapFromGlobal(event->globalPos()), event->windowPos(),
                       event->screenPos(), event->button(), event->buttons(), event->modifiers());
    QCoreApplication::sendEvent(player, &passed);
    // sendEvent() returns after the player has handled the event, so its answer can be handed back
    // to Qt as this window's own.
    event->setAccepted(passed.isAccepted());
}

void EventFloatWidget::contextMenuEvent(QContextMenuEvent* event) {
    QWidget* player = parentWidget();
    if (!player) return QWidget::contextMenuEvent(event);
    // Only the local position is converted; the global one stays, so a menu opened there appears
    // at the cursor.
    QContextMenuEvent passed(event->reason(), player->mapFromGlobal(event->globalPos()), event->globalPos(),
                             event->modifiers());
    QCoreApplication::sendEvent(player, &passed);
    event->setAccepted(passed.isAccepted());
}

void EventFloatWidget::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // Without a compositing manager the shaded bands could only be drawn
    // as black bars over the picture.
    if (!fullScreen_ || shape_->isShaping()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is fully transparent, so drawRect() fills the bands without drawing an outline.
    painter.setPen(QPen(QColor(255, 255, 255, 0), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));

    QRect top = rect();
    // A QRect's bottom row belongs to it, so the band has kBandHeight + 1 rows. If the constant
    // were 60 in a window 400 high, the top band would cover rows 0 to 60 and the lower one 339 to
    // 399.
    top.setBottom(kBandHeight);
    QLinearGradient topShade(top.topLeft(), top.bottomLeft());
    topShade.setColorAt(0, QColor(0, 0, 0, kShadeAlpha));
    topShade.setColorAt(1, QColor(0, 0, 0, 1));
    painter.setBrush(topShade);
    painter.drawRect(top);

    QRect bottom = rect();
    bottom.setTop(bottom.bottom() - kBandHeight);
    QLinearGradient bottomShade(bottom.topLeft(), bottom.bottomLeft());
    // Runs opposite to the top band, so both are darkest at the window's edge and fade towards the
    // picture.
    bottomShade.setColorAt(0, QColor(0, 0, 0, 1));
    bottomShade.setColorAt(1, QColor(0, 0, 0, kShadeAlpha));
    painter.setBrush(bottomShade);
    painter.drawRect(bottom);
}

void EventFloatWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    QWidget* player = parentWidget();
    // When the player was hidden first it is no longer visible here, and the test keeps the two
    // from hiding each other in turn.
    if (player && player->isVisible()) player->hide();
}

void EventFloatWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    changed();
}

void EventFloatWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new size moves the controls, so the region kept for clicks has to be collected again.
    changed();
}
