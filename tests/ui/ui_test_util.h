// Small helpers of the widget tests: waiting on a condition with a deadline
// while the event loop runs, playing a widget's timer, and answering a modal
// dialog from inside its own loop.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace ui_test {

// Runs the event loop until `done` holds or `ms` pass; answers `done`.
inline bool waitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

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
