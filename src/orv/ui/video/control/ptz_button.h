// The circular PTZ direction pad drawn over a live picture: four quarter-ring
// sectors (0 up, 1 left, 2 down, 3 right) around a centre button (4).
//
// A press on a sector reports it at once and every 300 ms while held; the
// release reports it once. A press on the centre is reported at most once per
// two seconds (monotonic time, so a wall-clock change cannot block it) and
// does not repeat. Hiding the pad during a press ends the press: the timer
// stops and the release is reported, so the camera never keeps moving behind
// a pad that the user can no longer see.
#pragma once

#include <QBrush>
#include <QElapsedTimer>
#include <QList>
#include <QPainterPath>
#include <QWidget>

#include <functional>

class QTimer;

class CustomPtzButton : public QWidget {
    Q_OBJECT
public:
    enum Segment { SegmentUp = 0, SegmentLeft = 1, SegmentDown = 2, SegmentRight = 3, SegmentCentre = 4 };

    static constexpr int kRepeatMs = 300;
    static constexpr qint64 kCentreIntervalMs = 2000;

    explicit CustomPtzButton(QWidget* parent = nullptr);

    // Test seam: the monotonic millisecond clock of the centre's debounce.
    void setClock(std::function<qint64()> clock);

    int outerRadius() const { return radius_; }
    bool isPressed() const { return pressed_; }
    QTimer* repeatTimer() const { return timer_; }
    // The segment under a point in widget coordinates; -1 outside all.
    int segmentAt(const QPoint& pos) const;

signals:
    void ptzButtonPress(int segment);
    void ptzButtonRelease(int segment);

public slots:
    void timerButtonPressedFun();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildSegments();
    void addSector(int startAngle, int span, const QColor& color);
    void endPress();

    int radius_ = 0;
    int innerOffset_ = 0;
    QList<QPainterPath> paths_;
    QList<QBrush> brushes_;
    int pressedSegment_ = 0;
    bool pressed_ = false;
    QTimer* timer_;
    std::function<qint64()> clock_;
    QElapsedTimer monotonic_;
    bool centreReported_ = false;
    qint64 lastCentreMs_ = 0;
};
