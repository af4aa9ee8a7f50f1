// SIGTERM, SIGINT (Ctrl+C) and SIGHUP (the terminal that started the
// program closed) end the program through its own quit path, as the tray
// menu's "退出" does: the players close, the libraries shut down, the log
// is written to its end and the exit status is 0. A hang-up that was
// ignored when the program started (nohup) stays ignored.
//
// The first of them starts the quit. Once the quit is under way (that
// signal taken, or the application's event loop ended another way), a
// further one neither starts it again nor ends the program half-way: a
// session manager that sends SIGTERM twice, or Ctrl+C pressed twice, only
// gets a line in the log.
//
// The handlers only write the signal's number into a pipe; the GUI thread
// reads it, logs it and emits `received`, so nothing but write(2) runs
// inside a handler. The crash handlers' signals (SEGV, BUS, ILL, FPE, ABRT)
// are left alone. A signal that arrives before the event loop runs waits in
// the pipe.
//
// The program's start-up takes a while (the application object, the
// settings and libraries, the web engine) before the object exists: main()
// catches the signals first of all (`catchEarly`), and the object takes the
// handlers and the pipe over, so a signal at any moment from main() on
// waits in the pipe until the object (or its event loop) acts on it, and
// never ends the process by itself. (Before main(), while the dynamic
// loader maps and links the libraries, no handler of the program's can be
// in place.)
//
// GUI thread only; one object at a time, since a signal's handler belongs
// to the whole process. The destructor puts the previous handlers back,
// unless `keepUntilExit` was called.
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

    // Opens the pipe and installs the handlers for the program's first
    // moments, before the application object exists: signals that come then
    // wait in the pipe for an object's `install`, which takes both over (and
    // the signals' earlier handlers, which it puts back in turn). For
    // main(), before any other thread runs; needs neither Qt nor the log.
    // True when they are in place (also when they already were); false when
    // the pipe or a handler could not be had (the signals keep what they
    // had, and `install` tries again).
    static bool catchEarly();

    // Takes over what `catchEarly` put in place, or else opens the pipe and
    // installs the handlers; false (with a warning in the log) when that
    // fails, and the signals keep what they had.
    bool install();

    // For an object whose end is the program's end: the handlers and the
    // pipe then outlive it up to the process's exit, since after it the
    // program still destroys its application and statics and joins its
    // worker threads, and a default handler would end it half-way. From
    // the destructor on, a thread of its own reads the pipe and logs each
    // signal as a quit already under way.
    void keepUntilExit();

    // Takes a quit signal that waits in the pipe now rather than at the
    // event loop's next turn (for a start-up that is not to go on after
    // one). True when the quit is under way: a quit signal was taken, now
    // or before, or the application's event loop ended.
    bool takePending();

    // A quit signal was taken, or the application's event loop ended.
    bool quitting() const { return quitting_; }

signals:
    // SIGTERM, SIGINT or SIGHUP arrived while no quit was under way; once.
    void received(int signal);

private:
    void onReadable();
    void uninstall();
    void handOver();
    void closePipe();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
    bool keep_ = false;
    bool quitting_ = false;
    struct sigaction previous_[kCount];
};
