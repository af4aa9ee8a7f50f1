/*
 * Animates a frame number and draws the icon turned by it. The looping animation writes the pixmap
 * property, setPixmap() stores the frame and asks for a repaint, and paintEvent() converts the
 * frame to an angle.
 */
#include "orv/ui/video/control/loading_widget.h"
#include "orv/ui/resources/pictures.h"

#include <QPainter>
#include <QPropertyAnimation>

namespace {

constexpr int kSteps = 10;
constexpr int kTurnMs = 1000;
constexpr qreal kDegreesPerStep = 36;

}  // namespace

LoadingWidget::LoadingWidget(QWidget* parent)
    : QWidget(parent),
      icon_(loadPicture(QStringLiteral(":/images/icon_loading.png"))),
      animation_(new QPropertyAnimation(this, "pixmap", this)) {
    animation_->setDuration(kTurnMs);
    animation_->setLoopCount(-1);
    // Key times run from 0/9 to 9/9 with values 1 to 10, so frame 1 is 36 degrees and frame 10 is
    // a full 360.
    for (int i = 0; i < kSteps; ++i) animation_->setKeyValueAt(qreal(i) / (kSteps - 1), i + 1);
    // A widget starts hidden; showing it starts the turning.
}

QSize LoadingWidget::sizeHint() const { return QSize(25, 25); }

void LoadingWidget::setPixmap(int frame) {
    frame_ = frame;
    update();
}

void LoadingWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const int hw = width() / 2, hh = height() / 2;
    // Moving the origin to the centre makes the icon turn in place, not about its top-left corner.
    painter.translate(hw, hh);
    painter.rotate(frame_ * kDegreesPerStep);
    painter.translate(-hw, -hh);
    painter.drawPixmap(QRect(0, 0, width(), height()), icon_);
}

void LoadingWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    animation_->start();
}

void LoadingWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    animation_->stop();
}
