// The full-screen exit hint: a translucent, click-through window that fades
// in over the full-screen widget, 56 pixels below its top, and tells the
// user how to leave full screen. At most one exists; it deletes itself once
// its display time has passed.
//
// Every 100 ms tick adds 100 ms: from 100 to 1000 ms the opacity follows
// (0.1 to 1.0), then it stays opaque until the elapsed time exceeds the
// display time. GUI thread only.
#pragma once

#include <QWidget>

class QTimer;

namespace Ui {
class EscTip;
}

class EscTip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 100;

    // Creates the hint over `parent` for `msec` when none exists, then shows
    // it. A hint that exists keeps its display time.
    static void showTip(QWidget* parent, int msec);
    // Stops and deletes the hint, if any.
    static void hideTip();
    // The hint that exists now, or null.
    static EscTip* current();

    ~EscTip() override;

    int elapsed() const { return elapsed_; }
    int displayTime() const { return msec_; }

public slots:
    // One step of the 100 ms timer.
    void tick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    EscTip(QWidget* parent, int msec);

    Ui::EscTip* ui_;
    QTimer* timer_;
    int msec_;
    int elapsed_ = 0;
};
