// SIGTERM, SIGINT (Ctrl+C) and SIGHUP (the terminal that started the
// program closed) end the program through its own quit path, as the tray
// menu's "退出" does: the players close, the libraries shut down, the log
// is written to its end and the exit status is 0. A hang-up that was
// ignored when the program started (nohup) stays ignored.
//
// The handlers only write the signal's number into a pipe; the GUI thread
// reads it and emits `received`, so nothing but write(2) runs inside a
// handler. The crash handlers' signals (SEGV, BUS, ILL, FPE, ABRT) are left
// alone. A signal that arrives before the event loop runs waits in the pipe.
//
// GUI thread only; one object at a time, since a signal's handler belongs
// to the whole process. The destructor puts the previous handlers back.
#pragma once

#include <QObject>

#include <signal.h>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    static constexpr int kCount = 3;

    // Opens the pipe and installs the handlers; false (with a warning in
    // the log) when that fails, and the signals keep what they had.
    bool install();

signals:
    // SIGTERM, SIGINT or SIGHUP arrived; once for each.
    void received(int signal);

private:
    void onReadable();
    void uninstall();
    void closePipe();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
    struct sigaction previous_[kCount];
};
