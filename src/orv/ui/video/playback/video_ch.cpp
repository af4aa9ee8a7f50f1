/*
 * Keeps one day, a position in it and a list of recorded segments, and paints them as a ruler that
 * slides under a fixed centre. Data, playback reports and drags all change the position, and the
 * paint helpers derive every x from it and the span. Mouse input is taken in an event filter the
 * widget installs on itself, and changes go out through timeChanged and selectChanged.
 */
#include "orv/ui/video/playback/video_ch.h"

#include <QDateTime>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "common/log/xlog.h"

namespace {

double todayStart() { return QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch() / 1000; }

QString twoDigits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

}  // namespace

VideoCh::VideoCh(int channel, QWidget* parent) : QWidget(parent), channel_(channel) {
    dayStart_ = todayStart();
    dayEnd_ = dayStart_ + kDaySeconds;
    position_ = dayStart_;
    installEventFilter(this);
    // The event filter also checks this, so a ruler cannot be dragged until someone enables it.
    setEnabled(false);
}

void VideoCh::setDatas(const TimeLineSegmentList& segments, bool emitSignal) {
    segments_ = segments;
    if (segments_.isEmpty()) {
        position_ = dayStart_;
    } else {
        const double first = segments_.first().start;
        // Added as double, since start plus duration could overflow an int. The list must be in
        // time order, because its first and last entries are taken as the outer limits; a position
        // in a gap between segments counts as inside and is kept.
        const double last = static_cast<double>(segments_.last().start) + segments_.last().duration;
        if (position_ >= first && position_ < last) {
            LOG_INFO("[VideoCh]%s, seek to %.2f", "VideoCh::setDatas", position_);
        } else {
            // A recording that began on the day before is clipped when
            // painted; the position stays within the shown day.
            position_ = std::min(std::max(first, dayStart_), dayEnd_);
        }
    }
    if (emitSignal) emit timeChanged(channel_, static_cast<uint64_t>(position_), false, false, false);
    update();
}

void VideoCh::setDate(int dayStart) {
    // The same day again is a no-op: the position stays and no reload is signalled.
    if (std::abs(dayStart - dayStart_) <= 0.1) return;
    dayStart_ = dayStart;
    position_ = dayStart;
    dayEnd_ = dayStart_ + kDaySeconds;
    emit timeChanged(channel_, static_cast<uint64_t>(dayStart), true, false, false);
    update();
}

bool VideoCh::setPoint(double time, bool force) {
    if (time < dayStart_ || time > dayEnd_) return false;
    // While the user drags, unforced reports are refused so that they do not pull the ruler away
    // from the pointer.
    if (pressed_ && !force) return false;
    position_ = time;
    // An unforced move is not signalled, so a playback report is not echoed as a time change.
    if (force) emit timeChanged(channel_, static_cast<uint64_t>(time), false, false, false);
    update();
    return true;
}

void VideoCh::setTimeScale(int scale) {
    // Scale 1 shows an hour with a label every 10 minutes and a tick each minute; scale 10 shows
    // ten hours with hourly labels and 10-minute ticks. Other values change nothing.
    if (scale == 1) {
        span_ = 3600;
        majorTick_ = 600;
        minorTick_ = 60;
    } else if (scale == 10) {
        span_ = 36000;
        majorTick_ = 3600;
        minorTick_ = 600;
    } else {
        return;
    }
    update();
}

QString VideoCh::timeText() const {
    if (!pressed_) return QString();
    const QTime t = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(position_)).time();
    return QStringLiteral("%1:%2:%3").arg(twoDigits(t.hour()), twoDigits(t.minute()), twoDigits(t.second()));
}

void VideoCh::setBackgroundColor(const QColor& color) {
    bgColor_ = color;
    update();
}

void VideoCh::setBarColor(const QColor& color) {
    barColor_ = color;
    update();
}

void VideoCh::setScaleColor(const QColor& color) {
    scaleColor_ = color;
    update();
}

QList<QRect> VideoCh::barRects(int width, int height) const {
    QList<QRect> rects;
    const double w = width;
    const int half = width / 2;
    const double viewStart = static_cast<int>(position_ - span_ / 2);
    const double viewEnd = static_cast<int>(position_ + span_ / 2);
    for (const TimeLineSegment& s : segments_) {
        double start = s.start;
        double end = start + s.duration;
        if (end < dayStart_ || start > dayEnd_) continue;
        start = std::max(start, dayStart_);
        end = std::min(end, dayEnd_);
        start = std::max(start, viewStart);
        end = std::min(end, viewEnd);
        // After clipping to the day and the view, a segment wholly outside the view has its end
        // before its start.
        if (end < start) continue;
        // At width 720 and span 3600, a segment that starts 900 s before the position gets x1 =
        // 360 - 900 * 720 / 3600 = 180.
        const int x1 = static_cast<int>(half + (start - position_) * w / span_);
        const int x2 = static_cast<int>(half + (end - position_) * w / span_);
        rects.append(QRect(x1, 0, x2 - x1, height));
    }
    return rects;
}

QList<VideoCh::ScaleMark> VideoCh::scaleMarks(int width) const {
    QList<ScaleMark> marks;
    const int span = static_cast<int>(span_);
    const double step = static_cast<double>(width) / span_;
    const double dayLength = dayEnd_ - dayStart_;
    // Steps through the span second by second and keeps the seconds that fall on a tick of the
    // day. With the position at 10:00:30 on the 1-hour scale, s = -30 gives secs = 36000, labelled
    // "10:00"; at width 720 its x is 1770 * 0.2 = 354.
    for (int s = -span / 2; s <= span / 2; ++s) {
        const double x = (s + span / 2) * step;
        const int secs = static_cast<int>(position_ - dayStart_ + s);
        if (secs < 0 || secs > dayLength || secs % minorTick_ != 0) continue;
        ScaleMark m;
        m.x = static_cast<int>(x);
        if (secs % majorTick_ != 0) {
            // Ticks halfway between labels are as tall as labelled ones: every 5 minutes at scale
            // 1, every half hour at scale 10.
            m.height = secs % (majorTick_ / 2) == 0 ? 10 : 6;
        } else {
            m.height = 10;
            m.label = QStringLiteral("%1:%2").arg(twoDigits(secs / 3600), twoDigits(secs % 3600 / 60));
        }
        marks.append(m);
    }
    return marks;
}

void VideoCh::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), bgColor_);

    painter.setPen(Qt::NoPen);
    painter.setBrush(barColor_);
    for (const QRect& r : barRects(w, h)) painter.drawRect(r);

    painter.setPen(scaleColor_);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(0, h, w, h);
    const QFontMetrics fm(font());
    for (const ScaleMark& m : scaleMarks(w)) {
        painter.drawLine(m.x, h, m.x, h - m.height);
        if (!m.label.isEmpty()) painter.drawText(m.x - fm.horizontalAdvance(m.label) / 2, h - 13, m.label);
    }
}

bool VideoCh::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && isEnabled()) {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                pressPoint_ = static_cast<QMouseEvent*>(event)->pos();
                pressed_ = true;
                update();
                break;
            }
            case QEvent::MouseMove: {
                auto* me = static_cast<QMouseEvent*>(event);
                if (me->buttons() == Qt::NoButton || width() <= 0) break;
                // Dragging right goes back in time: 10 pixels on a 720-pixel, one-hour ruler is
                // -50 s. Each move counts from the previous one, so pressPoint_ must be updated
                // below.
                position_ += static_cast<double>(pressPoint_.x() - me->pos().x()) * span_ / width();
                position_ = std::min(std::max(position_, dayStart_), dayEnd_);
                emit timeChanged(channel_, static_cast<uint64_t>(position_), false, true, true);
                pressPoint_ = me->pos();
                update();
                break;
            }
            case QEvent::MouseButtonRelease: {
                emit timeChanged(channel_, static_cast<uint64_t>(position_), false, false, true);
                emit selectChanged(channel_);
                update();
                // Cleared after the signals, so directly connected slots still see a pressed
                // ruler: timeText() gives a time and an unforced setPoint() is refused.
                pressed_ = false;
                break;
            }
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
