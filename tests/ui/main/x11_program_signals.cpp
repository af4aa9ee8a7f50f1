// The whole program under X ends on SIGTERM, on SIGINT (Ctrl+C) and on
// SIGHUP (its terminal closed) through its own quit path while six cameras
// play. The program (its own main() and start-up, with a user inside that
// signs in and plays the cameras: program_driver.cpp) runs as a process of
// its own, from a folder that holds the settings the run command writes,
// against the simulator; the simulator's login page signs in by itself.
// Once every cell draws its camera, the test sends the signal and wants the
// process to end by itself with status 0, every player it opened closed
// after the signal and the libraries' shut-down in its log.
// The same signal sent again while the quit runs (a session manager that
// sends SIGTERM twice, Ctrl+C pressed twice) neither ends the program nor
// starts the quit again: it is only logged. The driver holds the program's
// end until the test saw that line, so the second signal lands where the
// rows ask, and the program cannot be gone before it: once the log shows
// the quit beginning, and after runApp returned, while the application
// object is destroyed (where the process used to end by the signal).
//
// A signal during the start, before the main window (ProgramEarlySignalTest),
// ends the program the same way: at each of a table of moments, found by
// what the program leaves where the test sees it (its handler in the
// process's status, the single-instance lock file, the log file, the log's
// line once the libraries are set up, the first events handled, the
// sign-in's dialog made), the test sends SIGTERM or SIGINT and wants status
// 0, the quit in the log and the start gone no further, no process of the
// program's left and its lock free.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <thread>

#include "data_test_env.h"
#include "support/ffmpeg_tool.h"
#include "gui_test_env.h"
#include "run_settings_env.h"

namespace {

// Sign-in, the video tab and six cameras on a busy machine.
constexpr int kPlayingDeadlineMs = 180000;
// The quit path after the signal; it takes about a second on a quiet machine.
constexpr int kExitDeadlineMs = 60000;

const char* const kPlaying = "ORV_DRIVER playing 6";
// The driver holds the program's end (ORV_DRIVER_HOLD_END).
const char* const kEnding = "ORV_DRIVER ending";

// When the test sends the signal a second time, if at all.
enum class Again {
    kNo,
    kAsTheQuitBegins,  // once the log says the first one started the quit
    kAtTheEnd,         // once runApp returned, in the application's destructor
};

struct SignalCase {
    int sig;
    Again again;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << "signal " << c.sig
        << (c.again == Again::kNo         ? ", once"
            : c.again == Again::kAtTheEnd ? ", again at the end"
                                          : ", again as the quit begins");
}

QString quittingLine(int sig) { return QStringLiteral("QuitSignals signal %1: quitting").arg(sig); }
QString repeatedLine(int sig) {
    return QStringLiteral("QuitSignals signal %1: the quit is already under way").arg(sig);
}

// The text of every log file under `dir`.
QString logText(const QString& dir) {
    QString text;
    QDirIterator it(dir, {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
    }
    return text;
}

// The player handles that `pattern` (one capture) names in `log` from `from` on.
QSet<QString> handles(const QString& log, int from, const QString& pattern) {
    QSet<QString> found;
    QRegularExpressionMatchIterator it = QRegularExpression(pattern).globalMatch(log, from);
    while (it.hasNext()) found.insert(it.next().captured(1));
    return found;
}

// The line of `text` that holds position `at`.
QString lineAt(const QString& text, int at) {
    const int from = text.lastIndexOf(QLatin1Char('\n'), at) + 1;
    const int to = text.indexOf(QLatin1Char('\n'), at);
    return text.mid(from, to < 0 ? -1 : to - from).trimmed();
}

// The program run by a test: its folders, the run command's settings for
// the simulator, and the process (not started yet).
class ProgramProcessTest : public ::testing::Test {
protected:
    // With `cameras`, the clip that every camera plays; with `holdEnd`, the
    // driver holds the program's end (ORV_DRIVER_HOLD_END).
    void prepare(bool cameras, bool holdEnd) {
        ASSERT_TRUE(root_.isValid());
        for (const char* sub : {"program", "data", "run", "media"}) ASSERT_TRUE(QDir(root_.path()).mkdir(sub));
        QFile::setPermissions(path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QStringList serials;
        gui_test::useRunSettings(path("program"), "demo-recent", {}, &serials);
        ASSERT_FALSE(HasFatalFailure());
        // The console page presses its sign-in button by itself, as in the
        // run command without a display.
        orv_test::SimReply r = data_test::sim().request("POST", "/__sim/web_console", R"({"auto_login": true})",
                                                        {{"Content-Type", "application/json"}});
        ASSERT_EQ(200, r.status) << r.body;

        // One clip (picture and sound) serves every camera, as in the run command.
        if (cameras) {
            const QString clip = path("media/.clip.mp4");
            ASSERT_TRUE(orv_test::runFfmpeg(
                "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=16000"
                " -t 4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -b:a 32k '" +
                clip.toStdString() + "'"));
            for (const QString& sn : serials)
                ASSERT_TRUE(QFile::link(clip, path("media/") + sn + ".mp4")) << sn.toStdString();
        }

        // The settings are read from the program's own folder.
        const QString program = path("program/orvdesk_driven");
        if (::link(ORVDESK_DRIVEN_PATH, program.toUtf8().constData()) != 0) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(ORVDESK_DRIVEN_PATH), program));
        }
        process_.setProgram(program);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
        env.insert(QStringLiteral("TQNET_MEDIA_DIR"), path("media"));
        if (holdEnd) env.insert(QStringLiteral("ORV_DRIVER_HOLD_END"), QStringLiteral("1"));
#if defined(__SANITIZE_ADDRESS__)
        // Under the sanitizer the program's memory errors are still caught,
        // but not the leak check at its exit: it reports the caches that the
        // web engine, ICU and HarfBuzz keep until the process is gone, with
        // stacks that end inside those libraries (the program runs with
        // short stacks, else it would not start its web views in time), and
        // would make every clean exit a status of 1.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
#endif
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                         [this]() { driverLines_ += QString::fromUtf8(process_.readAllStandardOutput()); });
    }

    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
        // A program that crashed left its dump in its data folder, which
        // goes with the test's folder: its head (the signal and the
        // backtrace, not the memory map) is the failure's best witness.
        if (HasFailure()) {
            QDirIterator it(path("data"), {QStringLiteral("*.dmp")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile dump(it.next());
                if (!dump.open(QIODevice::ReadOnly)) continue;
                const QString text = QString::fromUtf8(dump.readAll());
                const int maps = text.indexOf(QStringLiteral("\nmaps:"));
                std::printf("crash dump %s:\n%s\n", qPrintable(dump.fileName()), qPrintable(text.left(maps)));
            }
        }
    }

    QString path(const char* sub) const { return root_.path() + QLatin1Char('/') + QLatin1String(sub); }

    // The driver's last report, for a failure's message.
    std::string lastStep() const {
        const QStringList lines = driverLines_.split('\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? std::string("(none)") : lines.last().toStdString();
    }

    // The last `lines` lines of the program's log, for a failure's message:
    // where a program that never got going stopped.
    std::string logTail(int lines) const {
        const QStringList all = logText(path("data/orvdesk/log")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return all.mid(qMax(0, all.size() - lines)).join(QLatin1Char('\n')).toStdString();
    }

    // How the process ended, for a failure's message.
    std::string endedAs() const {
        return process_.exitStatus() == QProcess::CrashExit ? "by a signal"
                                                            : "with status " + std::to_string(process_.exitCode());
    }

    QTemporaryDir root_;
    QProcess process_;
    QString driverLines_;
};

class ProgramSignalTest : public ProgramProcessTest, public ::testing::WithParamInterface<SignalCase> {
protected:
    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        prepare(true, GetParam().again != Again::kNo);
    }
};

TEST_P(ProgramSignalTest, EndsThroughItsQuitPathWithCamerasPlaying) {
    const int sig = GetParam().sig;
    const Again again = GetParam().again;
    process_.start();
    ASSERT_TRUE(process_.waitForStarted(30000)) << process_.errorString().toStdString();
    ASSERT_TRUE(gui_test::waitFor(
        [this]() { return driverLines_.contains(kPlaying) || process_.state() == QProcess::NotRunning; },
        kPlayingDeadlineMs))
        << "the driver's last step: " << lastStep() << "\nthe program's log ends:\n" << logTail(40);
    ASSERT_TRUE(driverLines_.contains(kPlaying)) << "the program ended early; the driver's last step: " << lastStep();

    const pid_t pid = static_cast<pid_t>(process_.processId());
    ASSERT_EQ(0, ::kill(pid, sig));
    QElapsedTimer quitting;
    quitting.start();
    if (again != Again::kNo) {
        // The driver holds the end, so the program is still there for the
        // second signal and for as long as its line has not come.
        const bool reached = gui_test::waitFor(
            [&]() {
                if (process_.state() == QProcess::NotRunning) return true;
                if (again == Again::kAtTheEnd) return driverLines_.contains(kEnding);
                return logText(path("data/orvdesk/log")).contains(quittingLine(sig));
            },
            kExitDeadlineMs);
        ASSERT_TRUE(reached) << "the quit did not get to the second signal's point; the driver's last step: "
                             << lastStep();
        ASSERT_NE(QProcess::NotRunning, process_.state())
            << "ended before the second signal: " << endedAs() << "; the driver's last step: " << lastStep();
        ASSERT_EQ(0, ::kill(pid, sig));
        gui_test::waitFor(
            [&]() {
                return process_.state() == QProcess::NotRunning ||
                       logText(path("data/orvdesk/log")).contains(repeatedLine(sig));
            },
            kExitDeadlineMs);
        process_.closeWriteChannel();
    }
    const bool ended =
        gui_test::waitFor([this]() { return process_.state() == QProcess::NotRunning; }, kExitDeadlineMs);
    ASSERT_TRUE(ended) << "still running " << kExitDeadlineMs / 1000 << " s after signal " << sig;
    std::printf("ended %lld ms after signal %d\n", static_cast<long long>(quitting.elapsed()), sig);
    EXPECT_EQ(QProcess::NormalExit, process_.exitStatus()) << "ended by a signal";
    EXPECT_EQ(0, process_.exitCode());

    // The quit path ran to its end: the signal was taken, then the libraries
    // shut down and the log was written up to that.
    const QString log = logText(path("data/orvdesk/log"));
    const int quitAt = log.indexOf(quittingLine(sig));
    ASSERT_GE(quitAt, 0) << "the signal was not taken";
    EXPECT_EQ(1, log.count(quittingLine(sig))) << "the quit was started more than once";
    if (again == Again::kNo) {
        EXPECT_FALSE(log.contains(repeatedLine(sig)));
    } else {
        const int repeatedAt = log.indexOf(repeatedLine(sig));
        EXPECT_EQ(1, log.count(repeatedLine(sig))) << "the second signal is not said once in the log";
        EXPECT_GT(repeatedAt, quitAt);
        // The whole line (which thread took it), for the record.
        if (repeatedAt >= 0) std::printf("%s\n", qPrintable(lineAt(log, repeatedAt)));
    }
    for (const QString& line : {QStringLiteral("ripl::uninit"), QStringLiteral("update_impl::uninit"),
                                QStringLiteral("player_close_manager::deal_work_run end")})
        EXPECT_GT(log.indexOf(line, quitAt), quitAt) << line.toStdString() << " is not in the log after the signal";
    // Every player the cells opened was closed to its end, the last ones by
    // the quit path.
    const QString openedAs = QStringLiteral("VX_CLOUD_Zplayer_Open ret\\[([1-9]\\d*)\\]");
    const QString closedAs = QStringLiteral("zplayer close end ([1-9]\\d*)");
    const QSet<QString> opened = handles(log, 0, openedAs);
    const QSet<QString> closed = handles(log, 0, closedAs);
    EXPECT_GE(opened.size(), 6) << "the cells' players are not in the log";
    EXPECT_TRUE(closed.contains(opened)) << "players left open: "
                                         << QStringList((opened - closed).values()).join(' ').toStdString();
    EXPECT_FALSE(handles(log, quitAt, closedAs).isEmpty()) << "no player was closed by the quit path";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest,
                         // Each signal again where the program used to end by
                         // it; Ctrl+C pressed twice also as the quit begins
                         // (the other two take the same way there).
                         ::testing::Values(SignalCase{SIGTERM, Again::kNo}, SignalCase{SIGINT, Again::kNo},
                                           SignalCase{SIGHUP, Again::kNo}, SignalCase{SIGTERM, Again::kAtTheEnd},
                                           SignalCase{SIGINT, Again::kAtTheEnd}, SignalCase{SIGHUP, Again::kAtTheEnd},
                                           SignalCase{SIGINT, Again::kAsTheQuitBegins}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             const int sig = info.param.sig;
                             const std::string name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP";
                             switch (info.param.again) {
                                 case Again::kNo:
                                     return name;
                                 case Again::kAsTheQuitBegins:
                                     return name + "_AgainAsTheQuitBegins";
                                 case Again::kAtTheEnd:
                                     return name + "_AgainAtTheEnd";
                             }
                             return name;
                         });

// The moments of a start at which ProgramEarlySignalTest sends its signal,
// in the order of the start; each is found by what the program leaves
// where the test can see it, as soon as it is there. The first is the
// earliest that any program can take a signal: before it, from the exec
// on, the dynamic loader maps and links the program's libraries (a few
// tenths of a second here, the web engine's the most), and a signal then
// takes its default action whatever the program would do.
enum class Moment {
    kCaught,       // the process catches the signal (its status says so): main() has begun
    kLockTaken,    // its single-instance lock file is there: the application object was made
    kLogOpened,    // its log file is there: the settings, the log and the libraries are being set up
    kLibrariesUp,  // the log has the libraries' versions: the Qt side and the web engine come next
    kFirstEvents,  // the driver's first report: the first events are handled (web engine set-up or sign-in)
    kSignInMade,   // the log says the sign-in's dialog is made: its page loads as the web engine starts
};

struct EarlySignalCase {
    int sig;
    Moment moment;
};

const char* momentName(Moment m) {
    switch (m) {
        case Moment::kCaught:
            return "AsSoonAsCaught";
        case Moment::kLockTaken:
            return "OnceTheLockIsTaken";
        case Moment::kLogOpened:
            return "OnceTheLogIsOpened";
        case Moment::kLibrariesUp:
            return "OnceTheLibrariesAreUp";
        case Moment::kFirstEvents:
            return "AsTheFirstEventsAreHandled";
        case Moment::kSignInMade:
            return "OnceTheSignInIsMade";
    }
    return "?";
}

void PrintTo(const EarlySignalCase& c, std::ostream* os) { *os << "signal " << c.sig << ", " << momentName(c.moment); }

// The driver's report once the program's first events are handled.
const char* const kFirstEventsLine = "ORV_DRIVER events";
// The log's line once the settings, the log and the libraries are set up.
const char* const kLibrariesLine = "initEnv app=";
// The log's lines when the sign-in's dialog comes, is made and goes.
const char* const kSignInBegun = "LoginDialog::LoginDialog begin";
const char* const kSignInMadeLine = "LoginDialog::LoginDialog end";
const char* const kSignInEnded = "LoginDialog::~LoginDialog";

// Whether /proc says that process `pid` catches signal `sig` (its handler
// is in place).
bool catches(pid_t pid, int sig) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:")) continue;
        bool ok = false;
        const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && (mask >> (sig - 1) & 1) != 0;
    }
    return false;
}

// The processes whose environment holds `entry` ("NAME=value"): the
// program and whatever it started, which inherit it.
QStringList processesWith(const QByteArray& entry) {
    QStringList found;
    const QByteArray wanted = entry + '\0';
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.isEmpty() || !pid.at(0).isDigit()) continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly)) continue;
        const QByteArray env = '\0' + environ.readAll();
        if (!env.contains('\0' + wanted)) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QString what = pid;
        if (cmdline.open(QIODevice::ReadOnly))
            what += QLatin1Char(' ') + QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' '));
        found << what.trimmed();
    }
    return found;
}

class ProgramEarlySignalTest : public ProgramProcessTest, public ::testing::WithParamInterface<EarlySignalCase> {
protected:
    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        prepare(false, false);
    }

    // Whether the start reached `moment`.
    bool reached(Moment moment, pid_t pid) const {
        switch (moment) {
            case Moment::kCaught:
                return catches(pid, GetParam().sig);
            case Moment::kLockTaken:
                return !QDir(path("run")).entryList({QStringLiteral("*.lock")}, QDir::Files).isEmpty();
            case Moment::kLogOpened:
                return !QDir(path("data/orvdesk/log")).entryList({QStringLiteral("*.log")}, QDir::Files).isEmpty();
            case Moment::kLibrariesUp:
                return logText(path("data/orvdesk/log")).contains(QLatin1String(kLibrariesLine));
            case Moment::kFirstEvents:
                return driverLines_.contains(QLatin1String(kFirstEventsLine));
            case Moment::kSignInMade:
                return logText(path("data/orvdesk/log")).contains(QLatin1String(kSignInMadeLine));
        }
        return false;
    }
};

// How long the start may take to reach a moment on a busy machine.
constexpr int kStartDeadlineMs = 120000;

TEST_P(ProgramEarlySignalTest, EndsThroughItsQuitPath) {
    const int sig = GetParam().sig;
    const Moment moment = GetParam().moment;
    process_.start();
    ASSERT_TRUE(process_.waitForStarted(30000)) << process_.errorString().toStdString();
    const pid_t pid = static_cast<pid_t>(process_.processId());
    QElapsedTimer sinceStart;
    sinceStart.start();
    // The moments are a few tenths of a second apart on a quiet machine:
    // the files and /proc are looked at every millisecond, the driver's
    // output read in between.
    bool there = false;
    while (!(there = reached(moment, pid)) && process_.state() != QProcess::NotRunning &&
           sinceStart.elapsed() < kStartDeadlineMs) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(there) << "the start did not get to " << momentName(moment)
                       << (process_.state() == QProcess::NotRunning ? "; the program ended " + endedAs() : "")
                       << "\nthe program's log ends:\n"
                       << logTail(20);
    ASSERT_EQ(0, ::kill(pid, sig));
    std::printf("signal %d sent %lld ms after the start\n", sig, static_cast<long long>(sinceStart.elapsed()));

    const bool ended =
        gui_test::waitFor([this]() { return process_.state() == QProcess::NotRunning; }, kExitDeadlineMs);
    ASSERT_TRUE(ended) << "still running " << kExitDeadlineMs / 1000 << " s after signal " << sig
                       << "; the program's log ends:\n"
                       << logTail(20);
    EXPECT_EQ(QProcess::NormalExit, process_.exitStatus()) << "ended by a signal; the program's log ends:\n"
                                                           << logTail(20);
    EXPECT_EQ(0, process_.exitCode()) << endedAs();

    // The quit path ran to its end: the signal was taken once, and the
    // start went no further (a sign-in that had begun ended) and the log
    // was written up to that.
    const QString log = logText(path("data/orvdesk/log"));
    const int quitAt = log.indexOf(quittingLine(sig));
    EXPECT_GE(quitAt, 0) << "the signal was not taken; the program's log ends:\n" << logTail(20);
    EXPECT_EQ(1, log.count(quittingLine(sig))) << "the quit was started more than once";
    if (quitAt >= 0) {
        EXPECT_LT(log.indexOf(QLatin1String(kSignInBegun), quitAt), 0)
            << "the sign-in began after the signal; the log ends:\n"
            << logTail(20);
        if (log.lastIndexOf(QLatin1String(kSignInBegun), quitAt) >= 0) {
            EXPECT_GT(log.indexOf(QLatin1String(kSignInEnded), quitAt), quitAt)
                << "the sign-in's end is not in the log after the signal; the log ends:\n"
                << logTail(20);
        }
    }

    // Nothing of the program's is left: no process that it started (they
    // inherit its runtime folder), and its single-instance lock is free.
    const QByteArray marker = "XDG_RUNTIME_DIR=" + path("run").toLocal8Bit();
    QStringList left;
    gui_test::waitFor(
        [&]() {
            left = processesWith(marker);
            return left.isEmpty();
        },
        10000);
    EXPECT_TRUE(left.isEmpty()) << "left running: " << left.join(QStringLiteral("; ")).toStdString();
    const QStringList locks = QDir(path("run")).entryList({QStringLiteral("*.lock")}, QDir::Files);
    EXPECT_FALSE(locks.isEmpty()) << "the program took no single-instance lock";
    for (const QString& name : locks) {
        const int fd = ::open((path("run") + QLatin1Char('/') + name).toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << name.toStdString();
        EXPECT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB)) << name.toStdString() << " is still held";
        ::close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ProgramEarlySignalTest,
    ::testing::Values(EarlySignalCase{SIGTERM, Moment::kCaught}, EarlySignalCase{SIGINT, Moment::kCaught},
                      EarlySignalCase{SIGTERM, Moment::kLockTaken}, EarlySignalCase{SIGINT, Moment::kLockTaken},
                      EarlySignalCase{SIGTERM, Moment::kLogOpened}, EarlySignalCase{SIGINT, Moment::kLogOpened},
                      EarlySignalCase{SIGTERM, Moment::kLibrariesUp}, EarlySignalCase{SIGINT, Moment::kLibrariesUp},
                      EarlySignalCase{SIGTERM, Moment::kFirstEvents}, EarlySignalCase{SIGINT, Moment::kFirstEvents},
                      EarlySignalCase{SIGTERM, Moment::kSignInMade}, EarlySignalCase{SIGINT, Moment::kSignInMade}),
    [](const ::testing::TestParamInfo<EarlySignalCase>& info) {
        return std::string(info.param.sig == SIGTERM ? "SIGTERM_" : "SIGINT_") + momentName(info.param.moment);
    });

}  // namespace
