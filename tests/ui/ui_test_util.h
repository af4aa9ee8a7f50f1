// Small helpers of the widget tests: playing a widget's timer and answering
// a modal dialog from inside its own loop. Waits on a condition use
// data_test::wait_until of the shared Qt fixtures.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace ui_test {

// The timer's deadline has come: deliver its timeout now. The caller checks
// first that the timer is running with the interval it expects.
inline void fireTimer(QTimer* timer) { QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection); }

// Runs `action` on the active modal widget once one is shown (from inside
// its modal loop); gives up after `ms`.
inline void whenModal(const std::function<void(QWidget*)>& action, int ms = 5000) {
    auto* poll = new QTimer();
    auto* clock = new QElapsedTimer();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, action, ms]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            poll->stop();
            poll->deleteLater();
            delete clock;
            action(modal);
        } else if (clock->elapsed() > ms) {
            poll->stop();
            poll->deleteLater();
            delete clock;
        }
    });
    poll->start(10);
}

}  // namespace ui_test
