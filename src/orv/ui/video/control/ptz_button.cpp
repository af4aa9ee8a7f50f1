/*
 * Keeps one painter path per segment, in coordinates centred on the widget, and uses the same list
 * for hit testing and for drawing. A press looks up the segment, reports it and, for a sector,
 * starts the repeat timer; release and hide both finish through endPress(). Resizing rebuilds the
 * paths, whose list index is the segment number.
 */
#include "orv/ui/video/control/ptz_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QTimer>

namespace {

constexpr int kInnerRadius = 15;
const QColor kSectorColor(38, 38, 38, 180);
const QColor kCentreColor(255, 255, 255, 180);
const QColor kArrowColor(255, 255, 255, 180);
const QColor kPressedInner(58, 104, 192, 40);
const QColor kPressedOuter(58, 104, 192, 200);

}  // namespace

CustomPtzButton::CustomPtzButton(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    timer_ = new QTimer(this);
    timer_->setInterval(kRepeatMs);
    connect(timer_, &QTimer::timeout, this, &CustomPtzButton::timerButtonPressedFun);
    monotonic_.start();
    clock_ = [this]() { return monotonic_.elapsed(); };
    buildSegments();
}

void CustomPtzButton::setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

void CustomPtzButton::timerButtonPressedFun() { emit ptzButtonPress(pressedSegment_); }

// Qt measures the angles counter-clockwise from three o'clock, so 45 with a span of 90 is the top
// sector, 135 the left, 225 the bottom and 315 the right.
void CustomPtzButton::addSector(int startAngle, int span, const QColor& color) {
    const int r = radius_;
    QPainterPath path;
    path.moveTo(0, 0);
    path.arcTo(QRectF(-r, -r, 2 * r, 2 * r), startAngle, span);
    path.closeSubpath();
    QPainterPath inner;
    inner.addEllipse(QRectF(-r, -r, 2 * r, 2 * r).adjusted(innerOffset_, innerOffset_, -innerOffset_, -innerOffset_));
    paths_.append(path.subtracted(inner));
    QRadialGradient gradient(0, 0, r);
    gradient.setColorAt(0, color);
    gradient.setColorAt(1, color);
    brushes_.append(QBrush(gradient));
}

void CustomPtzButton::buildSegments() {
    // At a height of 120 the radius is 60 and the offset 45, which leaves a hole of radius 15. The
    // centre circle gets 60 - 45 + 2 = 17 and overlaps the sectors by 2 pixels; there segmentAt()
    // returns the sector, the earlier path.
    radius_ = height() / 2;
    innerOffset_ = radius_ - kInnerRadius;
    paths_.clear();
    brushes_.clear();
    for (int i = 0; i < 3; ++i) addSector(i * 90 + 45, 90, kSectorColor);
    addSector(315, 90, kSectorColor);
    QPainterPath centre;
    const int c = radius_ - innerOffset_ + 2;
    centre.addEllipse(QPointF(0, 0), c, c);
    paths_.append(centre);
    brushes_.append(QBrush(kCentreColor));
}

int CustomPtzButton::segmentAt(const QPoint& pos) const {
    const QPoint p = pos - QPoint(width() / 2, height() / 2);
    for (int i = 0; i < paths_.size(); ++i) {
        if (paths_.at(i).contains(p)) return i;
    }
    return -1;
}

void CustomPtzButton::mousePressEvent(QMouseEvent* event) {
    const int segment = segmentAt(event->pos());
    if (segment < 0) return;
    pressedSegment_ = segment;
    pressed_ = true;
    update();
    if (segment == SegmentCentre) {
        const qint64 now = clock_();
        // The first press passes whatever the clock reads. After a report at 5000, a press at 7000
        // is held back and one at 7001 is reported.
        if (!centreReported_ || lastCentreMs_ + kCentreIntervalMs < now) {
            emit ptzButtonPress(SegmentCentre);
            centreReported_ = true;
            lastCentreMs_ = now;
        }
        return;
    }
    emit ptzButtonPress(segment);
    timer_->start();
}

void CustomPtzButton::endPress() {
    // This guard lets release and hide both call in without reporting twice; pressed_ is cleared
    // before the signal, so a slot that hides the pad finds the press already over.
    if (!pressed_) return;
    pressed_ = false;
    timer_->stop();
    emit ptzButtonRelease(pressedSegment_);
    update();
}

void CustomPtzButton::mouseReleaseEvent(QMouseEvent*) { endPress(); }

void CustomPtzButton::hideEvent(QHideEvent* event) {
    endPress();
    QWidget::hideEvent(event);
}

void CustomPtzButton::mouseMoveEvent(QMouseEvent*) {
    if (pressed_) update();
}

void CustomPtzButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    buildSegments();
}

void CustomPtzButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.translate(width() / 2, height() / 2);
    for (int i = 0; i < paths_.size(); ++i) {
        if (pressed_ && i == pressedSegment_) {
            QRadialGradient gradient(0, 0, radius_);
            gradient.setColorAt(0, kPressedInner);
            gradient.setColorAt(1, kPressedOuter);
            painter.setBrush(gradient);
        } else {
            painter.setBrush(brushes_.at(i));
        }
        painter.drawPath(paths_.at(i));
    }
    const int c = qBound(4, width() / 20, 8);
    const int g = qBound(10, width() / 10, 20);
    const int r = radius_;
    for (int rotation = 0; rotation < 360; rotation += 90) {
        painter.save();
        painter.setBrush(kArrowColor);
        painter.rotate(rotation);
        // With width and height 200, c is 8, g is 20 and r is 100: the tip lies at y 80 and the
        // base at y 72, pointing outwards, before each quarter turn.
        const QPoint triangle[3] = {QPoint(0, r - g), QPoint(c, r - g - c), QPoint(-c, r - g - c)};
        painter.drawPolygon(triangle, 3);
        painter.restore();
    }
}
