#include "quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/log/xlog.h"

namespace {

constexpr int kQuitSignals[QuitSignals::kCount] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, read by the handler.
volatile sig_atomic_t g_writeFd = -1;

// What catchEarly put in place until an object takes it over.
struct EarlyCatch {
    bool held = false;
    int fds[2] = {-1, -1};
    struct sigaction previous[QuitSignals::kCount] = {};
};
EarlyCatch g_early;

void onQuitSignal(int sig) {
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    // A full pipe drops the byte: the ones already in it end the program.
    const ssize_t written = write(g_writeFd, &number, 1);
    (void)written;
    errno = savedErrno;
}

void logRepeated(int sig) { LOG_INFO("[app]%s signal %d: the quit is already under way", "QuitSignals", sig); }

// Opens the pipe (read end fds[0]) and points the quit signals' handlers at
// it, keeping their earlier ones in `previous`. Logs nothing. False when it
// failed, with nothing left changed: *failed is 0 when the pipe could not be
// opened, else the signal whose handler could not be set; errno says why.
bool catchSignals(int fds[2], struct sigaction previous[QuitSignals::kCount], int* failed) {
    *failed = 0;
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fds[0] = fds[1] = -1;
        return false;
    }
    g_writeFd = fds[1];
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < QuitSignals::kCount; ++i) {
        // A program started under nohup keeps ignoring the hang-up: its
        // terminal closing is not meant to end it.
        if (kQuitSignals[i] == SIGHUP && sigaction(SIGHUP, nullptr, &previous[i]) == 0 &&
            previous[i].sa_handler == SIG_IGN)
            continue;
        if (sigaction(kQuitSignals[i], &action, &previous[i]) != 0) {
            const int error = errno;
            for (int j = 0; j < i; ++j) sigaction(kQuitSignals[j], &previous[j], nullptr);
            g_writeFd = -1;
            close(fds[0]);
            close(fds[1]);
            fds[0] = fds[1] = -1;
            errno = error;
            *failed = kQuitSignals[i];
            return false;
        }
    }
    return true;
}

// Reads the pipe once the GUI thread no longer does, up to the process's
// exit. The logger outlives every static, so a line from here is either
// written or, once the logger has stopped, dropped.
void logLateSignals(int fd) {
    unsigned char numbers[16];
    for (;;) {
        const ssize_t n = read(fd, numbers, sizeof(numbers));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) logRepeated(numbers[i]);
    }
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {}

QuitSignals::~QuitSignals() {
    if (installed_ && keep_)
        handOver();
    else
        uninstall();
}

bool QuitSignals::catchEarly() {
    if (g_early.held) return true;
    int failed = 0;
    g_early.held = catchSignals(g_early.fds, g_early.previous, &failed);
    return g_early.held;
}

bool QuitSignals::install() {
    if (installed_) return true;
    if (g_early.held) {
        // The signals caught since the program's start are in the pipe.
        g_early.held = false;
        fds_[0] = g_early.fds[0];
        fds_[1] = g_early.fds[1];
        for (int i = 0; i < kCount; ++i) previous_[i] = g_early.previous[i];
    } else {
        int failed = 0;
        if (!catchSignals(fds_, previous_, &failed)) {
            if (failed == 0)
                LOG_WARN("[app]no pipe for the quit signals: %s", std::strerror(errno));
            else
                LOG_WARN("[app]cannot handle signal %d: %s", failed, std::strerror(errno));
            return false;
        }
    }
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::onReadable);
    installed_ = true;
    // The tray's "退出" or the main window's close ends the event loop
    // without a signal; what still runs after it is the quit too.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this]() { quitting_ = true; });
    return true;
}

void QuitSignals::keepUntilExit() { keep_ = true; }

bool QuitSignals::takePending() {
    if (installed_) onReadable();
    return quitting_;
}

void QuitSignals::handOver() {
    delete notifier_;
    notifier_ = nullptr;
    const int fd = fds_[0];
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    try {
        std::thread(logLateSignals, fd).detach();
    } catch (const std::system_error& e) {
        // The handlers still keep the program alive; the lines are lost.
        LOG_WARN("[app]no thread for the quit signals: %s", e.what());
    }
}

void QuitSignals::uninstall() {
    if (!installed_) return;
    installed_ = false;
    for (int i = 0; i < kCount; ++i) sigaction(kQuitSignals[i], &previous_[i], nullptr);
    closePipe();
}

void QuitSignals::closePipe() {
    g_writeFd = -1;
    delete notifier_;
    notifier_ = nullptr;
    close(fds_[0]);
    close(fds_[1]);
    fds_[0] = fds_[1] = -1;
}

void QuitSignals::onReadable() {
    unsigned char numbers[16];
    for (;;) {
        const ssize_t n = read(fds_[0], numbers, sizeof(numbers));
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (quitting_) {
                logRepeated(numbers[i]);
                continue;
            }
            quitting_ = true;
            LOG_INFO("[app]%s signal %d: quitting", "QuitSignals", numbers[i]);
            emit received(numbers[i]);
        }
    }
}
