// One row's ruler of the recording timeline: one day of one playback
// window's recordings. A time scale (1 or 10 hours wide, centred on the
// channel's position) and the recorded stretches as bars; the position sits
// under the middle of the ruler and the user drags the ruler to move it.
//
// The position always lies within the shown day [dayStart, dayEnd]: drags
// are clamped, reports from outside the day are ignored, and a new segment
// list that starts before the day (a recording that began the evening
// before) puts the position at the day start, not into the previous day.
//
// A time t maps to x = W/2 + (t - position) * W / span.
// GUI thread only.
#pragma once

#include <QColor>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>

// One recorded stretch in whole seconds: start since 1970, duration.
struct TimeLineSegment {
    int start = 0;
    int duration = 0;
};
typedef QList<TimeLineSegment> TimeLineSegmentList;

class VideoCh : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRulerHeight = 32;
    static constexpr int kDaySeconds = 86400;

    // A tick of the scale as painted: x, how far up from the bottom edge it
    // reaches, and its label (empty for unlabelled ticks).
    struct ScaleMark {
        int x = 0;
        int height = 0;
        QString label;
    };

    // Shows today (local midnight) at the 1-hour scale, disabled.
    explicit VideoCh(int channel, QWidget* parent = nullptr);

    void setDatas(const TimeLineSegmentList& segments, bool emitSignal);
    void setDate(int dayStart);
    // Moves the position; false when nothing changed (outside the day, or
    // a drag runs and force is false).
    bool setPoint(double time, bool force);
    void setTimeScale(int scale);
    // "hh:mm:ss" of the position in local time while the ruler is pressed,
    // otherwise empty.
    QString timeText() const;

    void setBackgroundColor(const QColor& color);
    void setBarColor(const QColor& color);
    void setScaleColor(const QColor& color);

    int channel() const { return channel_; }
    double dayStart() const { return dayStart_; }
    double dayEnd() const { return dayEnd_; }
    double position() const { return position_; }
    double span() const { return span_; }
    int majorTick() const { return majorTick_; }
    int minorTick() const { return minorTick_; }
    bool isPressed() const { return pressed_; }
    const TimeLineSegmentList& segments() const { return segments_; }
    QColor backgroundColor() const { return bgColor_; }
    QColor barColor() const { return barColor_; }
    QColor scaleColor() const { return scaleColor_; }

    // What paintEvent draws, for a ruler `width` pixels wide (the scale
    // needs the font only for label placement, which is not returned).
    QList<QRect> barRects(int width, int height) const;
    QList<ScaleMark> scaleMarks(int width) const;

signals:
    void timeChanged(int channel, uint64_t time, bool reload, bool moving = false, bool byUser = false);
    void selectChanged(int channel);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int channel_;
    double dayStart_ = 0;
    double dayEnd_ = 0;
    double position_ = 0;
    double span_ = 3600;
    int majorTick_ = 600;
    int minorTick_ = 60;
    QColor bgColor_{240, 240, 240};
    QColor barColor_{77, 206, 247};
    QColor scaleColor_{255, 0, 255};
    TimeLineSegmentList segments_;
    QPoint pressPoint_;
    bool pressed_ = false;
};
