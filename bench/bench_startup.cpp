// Start-up times of the program against the simulator's demo data set:
//   1. from process start to the login page rendered (the console page
//      loaded and shown in the login dialog);
//   2. from the sign-in click to the main window showing its home page with
//      the account's data loaded;
// and, with --enterprise, the same where the account's enterprise holds
// DEVICES cameras spread over DEPARTMENTS departments (the simulator's bulk
// tree). Each run is a fresh process (the parent starts itself with
// --child) that goes through the program's own start-up steps; the median
// and the spread of the runs are printed, with the median time of each step
// of the way to the login page. Needs an X display (run under xvfb-run) for
// the embedded browser. Each run has a data folder of its own, as a user's
// program has: two programs never share one (a second start hands over to
// the first). A run that shows no login page within a minute ends with what
// the login dialog shows, and the parent adds how many requests for the
// login page the simulator received in that run.
//
// Beside each run, in the same round, the bare WebEngine program
// bench_startup_yardstick (Qt alone, the same engine flags) loads the same
// login page from the same simulator; rounds alternate which of the two goes
// first. Each round prints both times and their ratio, and the end the
// median and spread of each. Both count from the moment the parent starts
// the process. The login dialog waits 500 ms before its first load, which
// the bare program does not; a third start in each round (--child
// --page-only) runs the program to its login page with that wait set to 0,
// to show what the rest of the program's start-up costs beside the bare
// program.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/bench_startup [runs]
//       [--enterprise [DEVICES=20000] [DEPARTMENTS=200]] [--same-data] [--alone]
//
// --alone: the program's runs only (no yardstick, no start without the wait).
//
// --same-data: all runs share one data folder, so each start after the
// first finds the browser profile (cookie database, storage) that the one
// before it left, as a user's program does.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QWebEngineView>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app_start.h"
#include "common/utils/file_utils.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/ui/acount/login_dialog.h"
#include "orv/ui/main/main_wnd.h"
#include "startup_clock.h"
#include "support/platform_sim.h"

namespace {

// The demo data set's enterprise of the demo account.
const int64_t kDemoEntId = 9007199254740993LL;

// How long a run may take to show the login page, and the parent's bound on
// a whole run.
constexpr int kLoginDeadlineMs = 60000;
constexpr int kRunDeadlineMs = 120000;
// The bound for the login page from the start of its first load.
constexpr int kFirstPageMs = 2000;

// Milliseconds since the parent started this process.
double msSinceProcessStart() { return orv_bench::msSinceStart(); }

bool isConsoleShown(LoginDialog* d) {
    return d->currentPage() == LoginDialog::WebView && d->webView()->title() == "KavroLumora" &&
           d->webView()->url().path() == "/console/";
}

// Steps of the way to the login page, in the order they are reached.
const char* const kSteps[] = {"main", "app", "env", "ui", "dialog", "load", "loaded", "login"};
constexpr int kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);

// One start of the program, up to its home page. Prints "page <login ms>
// <first page ms>" when the login page shows, then "<login ms> <main ms>"
// and, on a last line, the time of each step after process start.
int child(int argc, char** argv) {
    double marks[kStepCount];
    std::fill(marks, marks + kStepCount, -1.0);
    auto mark = [&marks](int step) {
        if (marks[step] < 0) marks[step] = msSinceProcessStart();
    };
    mark(0);
    char freshData[] = "/tmp/orv_bench_data_XXXXXX";
    char runtime[] = "/tmp/orv_bench_run_XXXXXX";
    // With --same-data every run starts over the data folder that the runs
    // before it left, as a user's program does from its second start on (the
    // browser's cookie database and storage are there already).
    const char* sameData = getenv("ORV_BENCH_SAME_DATA");
    const bool keepData = sameData && *sameData;
    if ((!keepData && !mkdtemp(freshData)) || !mkdtemp(runtime)) return 2;
    const std::string dataHome = keepData ? std::string(sameData) : std::string(freshData);
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    auto removeFolders = [&]() {
        const std::string cmd =
            std::string("rm -rf '") + runtime + "'" + (keepData ? std::string() : " '" + dataHome + "'");
        const int ignored = system(cmd.c_str());
        (void)ignored;
    };
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_startup: needs an X display (xvfb-run)\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    mark(1);
    if (initEnv() != 0) {
        std::fprintf(stderr, "bench_startup: settings not loaded: %s\n",
                     app_config_t::instance()->load_error().c_str());
        return 2;
    }
    mark(2);
    // As runApp does up to the sign-in.
    prepareUi(app);
    acount::instance()->set_login_runner(&LoginDialog::runModal);
    mark(3);
    // --page-only: the start ends at the login page, with the dialog's wait
    // before its first load set to 0 (a measure of what the program costs
    // beside that wait; the program itself keeps it).
    const bool pageOnly = argc > 2 && std::string(argv[2]) == "--page-only";
    if (pageOnly) LoginDialog::timings().loadDelay = 0;

    double loginMs = -1, mainMs = -1;
    QElapsedTimer signIn;
    QTimer poll;
    LoginDialog* seen = nullptr;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<LoginDialog*>(w);
            if (!d || !d->isVisible()) continue;
            mark(4);
            if (d != seen) {
                seen = d;
                QObject::connect(d->webView(), &QWebEngineView::loadStarted, [&]() { mark(5); });
                QObject::connect(d->webView(), &QWebEngineView::loadFinished, [&]() { mark(6); });
            }
            if (isConsoleShown(d) && loginMs < 0) {
                mark(7);
                loginMs = marks[7];
                // At once: a run that stalls later (sign-in) still tells
                // when its login page came.
                std::printf("page %.1f %.1f\n", loginMs, marks[5] >= 0 ? marks[7] - marks[5] : -1.0);
                std::fflush(stdout);
                if (pageOnly) {
                    for (double m : marks) std::printf(" %.1f", m);
                    std::printf("\n");
                    std::fflush(stdout);
                    removeFolders();
                    _exit(0);
                }
                signIn.start();
                d->webView()->page()->runJavaScript(
                    "(function go() { if (window.webBridge) document.getElementById('loginBtn').click();"
                    " else setTimeout(go, 5); })();");
            }
        }
    });
    poll.start(5);
    // A run stuck on its way to the login page says where it stands.
    QTimer::singleShot(kLoginDeadlineMs, [&]() {
        if (loginMs >= 0) return;
        std::fprintf(stderr,
                     "bench_startup: no login page after %d ms (dialog %s, page %d, title \"%s\", url %s; log "
                     "in %s)\n",
                     kLoginDeadlineMs, seen ? "shown" : "not shown", seen ? seen->currentPage() : -1,
                     seen ? qPrintable(seen->webView()->title()) : "",
                     seen ? qPrintable(seen->webView()->url().toString()) : "", dataHome.c_str());
        std::fflush(stderr);
        _exit(5);
    });
    if (!acount::instance()->ensure_login(nullptr)) return 3;
    poll.stop();
    MainWnd wnd(nullptr);
    wnd.show();
    QElapsedTimer deadline;
    deadline.start();
    while (wnd.currentPageId() != "home" && deadline.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (wnd.currentPageId() == "home") mainMs = signIn.elapsed();
    std::printf("%.1f %.1f\n", loginMs, mainMs);
    for (double m : marks) std::printf(" %.1f", m);
    std::printf("\n");
    std::fflush(stdout);
    removeFolders();
    // The engine's teardown at exit is not part of the measure.
    _exit(mainMs < 0 ? 4 : 0);
}

// Requests for the login page that the simulator received since its log was
// last emptied.
int consolePageRequests(orv_test::PlatformSim& sim) {
    const orv_test::SimReply pages = sim.request("GET", "/__sim/requests?path=/console/");
    const size_t key = pages.body.find("\"count\":");
    return key == std::string::npos ? -1 : atoi(pages.body.c_str() + key + 8);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

void printSpread(const char* what, const std::vector<double>& v, const char* unit) {
    std::printf("%s: median %.2f%s (min %.2f, max %.2f, %zu runs)\n", what, median(v), unit,
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
}

// ORV_BENCH_WRAP: a command that each run is started under, "%s" standing
// for "program-<round>", "nowait-<round>" or "bare-<round>", for a profile
// of each start:
//   ORV_BENCH_WRAP="perf record -g -o /tmp/startup-%s.data --"
void wrap(QProcess& p, const char* which, int round) {
    const char* wrapper = getenv("ORV_BENCH_WRAP");
    if (!wrapper || !*wrapper) return;
    QString line = QString::fromLocal8Bit(wrapper);
    line.replace(QStringLiteral("%s"), QStringLiteral("%1-%2").arg(QLatin1String(which)).arg(round));
    QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList args = words.mid(1);
    args << p.program() << p.arguments();
    p.setProgram(words.first());
    p.setArguments(args);
}

// Starts `p` with the time of the start in its environment (the children
// count from it).
void startTimed(QProcess& p, int round) {
    wrap(p, "program", round);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORV_BENCH_T0"), QString::number(orv_bench::monotonicNs()));
    p.setProcessEnvironment(env);
    p.start();
}

// One start of the program up to its login page with no wait before the
// first load; its time to the page, or -1.
double runWithoutWait(const char* self, int round, QByteArray* steps) {
    QProcess p;
    p.setProgram(QString::fromLocal8Bit(self));
    p.setArguments({"--child", "--page-only"});
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wrap(p, "nowait", round);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORV_BENCH_T0"), QString::number(orv_bench::monotonicNs()));
    p.setProcessEnvironment(env);
    p.start();
    double ms = -1, first = -1;
    QByteArray out;
    if (p.waitForStarted(kRunDeadlineMs) && p.waitForFinished(kRunDeadlineMs)) out = p.readAllStandardOutput();
    const QList<QByteArray> lines = out.split('\n');
    if (lines.size() > 1) {
        const QList<QByteArray> marks = lines[1].simplified().split(' ');
        for (int s = 0; s < kStepCount && s < marks.size(); ++s)
            *steps += QByteArray(" ") + kSteps[s] + " " + QByteArray::number(marks[s].toDouble(), 'f', 0);
    }
    if (p.exitCode() != 0 || std::sscanf(out.constData(), "page %lf %lf", &ms, &first) != 2) {
        std::fprintf(stderr, "bench_startup: the start without the first-load wait failed\n");
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    return ms;
}

// One start of the bare WebEngine program on the login page; its time to the
// page, or -1. Each start has data folders of its own, or the shared one
// with --same-data.
double runYardstick(const std::string& programDir, const QString& url, const char* sharedData, int round,
                    QByteArray* steps) {
    char data[] = "/tmp/orv_bench_bare_XXXXXX";
    char runtime[] = "/tmp/orv_bench_run_XXXXXX";
    if ((!sharedData && !mkdtemp(data)) || !mkdtemp(runtime)) return -1;
    QProcess p;
    p.setProgram(QString::fromStdString(programDir + "/bench_startup_yardstick"));
    p.setArguments({url, QStringLiteral("KavroLumora")});
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wrap(p, "bare", round);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromLocal8Bit(sharedData ? sharedData : data));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromLocal8Bit(runtime));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ORV_BENCH_T0"), QString::number(orv_bench::monotonicNs()));
    p.setProcessEnvironment(env);
    p.start();
    double ms = -1;
    if (p.waitForStarted(kRunDeadlineMs) && p.waitForFinished(kRunDeadlineMs) && p.exitCode() == 0) {
        const QByteArray out = p.readAllStandardOutput().trimmed();
        if (std::sscanf(out.constData(), "page %lf", &ms) != 1) ms = -1;
        if (steps) *steps = out;
    } else {
        std::fprintf(stderr, "bench_startup: the bare WebEngine program failed: %s\n", qPrintable(p.errorString()));
        p.kill();
        p.waitForFinished(5000);
    }
    const std::string cmd =
        std::string("rm -rf '") + runtime + "'" + (sharedData ? std::string() : " '" + std::string(data) + "'");
    const int ignored = system(cmd.c_str());
    (void)ignored;
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    // Each run's line shows up as it ends, also when the output is a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string programDir = get_module_dir();
    if (argc > 1 && std::string(argv[1]) == "--child") return child(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    bool sameData = false;
    const auto flag = std::find(args.begin(), args.end(), std::string("--same-data"));
    if (flag != args.end()) {
        sameData = true;
        args.erase(flag);
    }
    // --alone: the program's runs only, without the yardstick and the start
    // without the wait (first_page_starts.sh counts the program's pages).
    bool alone = false;
    const auto aloneFlag = std::find(args.begin(), args.end(), std::string("--alone"));
    if (aloneFlag != args.end()) {
        alone = true;
        args.erase(aloneFlag);
    }
    const int runs = args.size() > 0 ? std::max(1, atoi(args[0].c_str())) : 5;
    int devices = 0, departments = 0;
    if (args.size() > 1 && args[1] == "--enterprise") {
        devices = args.size() > 2 ? std::max(1, atoi(args[2].c_str())) : 20000;
        departments = args.size() > 3 ? std::max(1, atoi(args[3].c_str())) : 200;
    }
    char sharedData[] = "/tmp/orv_bench_data_XXXXXX";
    if (sameData) {
        if (!mkdtemp(sharedData)) return 2;
        setenv("ORV_BENCH_SAME_DATA", sharedData, 1);
    }

    // The simulator with the demo data set; the program's settings beside
    // this binary point at it.
    setenv("ORV_SIM_QWEBCHANNEL_JS", ORV_QWEBCHANNEL_JS, 0);
    orv_test::PlatformSim sim;
    // ORV_BENCH_SIM_PORT: a fixed port, for a packet capture beside the runs.
    std::vector<std::string> simArgs = {"--modules", "all", "--dataset", "demo"};
    if (const char* port = getenv("ORV_BENCH_SIM_PORT")) simArgs.insert(simArgs.end(), {"--port", port});
    // ORV_BENCH_SIM_VERBOSE: the simulator logs each request it answers.
    if (getenv("ORV_BENCH_SIM_VERBOSE")) simArgs.push_back("--verbose");
    if (!sim.start(simArgs)) {
        std::fprintf(stderr, "bench_startup: simulator: %s\n", sim.last_error().c_str());
        return 2;
    }
    const std::string base = sim.base_url();
    if (devices > 0) {
        // The demo account's own enterprise, the one the main window opens.
        const std::string body = "{\"ent_id\": " + std::to_string(kDemoEntId) +
                                 ", \"departments\": " + std::to_string(departments) +
                                 ", \"devices\": " + std::to_string(devices) + "}";
        const orv_test::SimReply reply = sim.request("POST", "/__sim/orv/tree", body, {}, 60000);
        if (reply.status != 200) {
            std::fprintf(stderr, "bench_startup: could not build the enterprise (%d)\n", reply.status);
            return 2;
        }
        std::printf("enterprise of %d cameras in %d departments\n", devices, departments);
    }
    std::ofstream(programDir + "/config.json")
        << "{\"orv\":{\"api_env\":\"test\",\"web_env\":\"test\"},\"iot\":{\"env\":\"test\"},\"update\":{\"env\":"
           "\"test\"},"
        << "\"ripl\":{\"app_key\":\"sim-push-key\"},\"log\":{\"level\":\"info\"},\"environments\":{\"test\":{"
        << "\"api_host\":\"" << base << "\",\"web_host\":\"" << base << "\",\"cookie_domain\":\"127.0.0.1\","
        << "\"iot_host\":\"" << base << "\",\"iot_app_key\":\"sim-iot-app\","
        << "\"iot_app_secret\":\"sim-iot-app-secret-7d1f\",\"update_host\":\"" << base << "\"}}}";

    std::vector<double> login, mainWnd, bare, ratio, noWait, noWaitRatio;
    std::vector<std::vector<double>> steps(kStepCount);
    // Starts whose login page was shown within kFirstPageMs of its first load.
    int firstPageInTime = 0;
    // The yardstick's own data folders, as the program's runs have theirs.
    char bareShared[] = "/tmp/orv_bench_bare_XXXXXX";
    if (sameData && !mkdtemp(bareShared)) return 2;
    const QString loginUrl = QString::fromStdString(base + "/console/#/login");
    for (int i = 0; i < runs; ++i) {
        // Which of the two goes first alternates, so that a machine whose
        // load changes during the round moves both alike.
        double yard = -1;
        QByteArray bareSteps;
        if (!alone && i % 2 == 0) yard = runYardstick(programDir, loginUrl, sameData ? bareShared : nullptr, i, &bareSteps);
        QProcess p;
        p.setProgram(QString::fromLocal8Bit(argv[0]));
        p.setArguments({"--child"});
        // The engine's messages go straight through: an unread pipe would
        // stall the child once full.
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.request("DELETE", "/__sim/requests");
        startTimed(p, i);
        if (!p.waitForStarted(kRunDeadlineMs)) {
            std::fprintf(stderr, "bench_startup: run %d did not start: %s\n", i, qPrintable(p.errorString()));
            continue;
        }
        const bool ended = p.waitForFinished(kRunDeadlineMs);
        if (!ended || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            const QByteArray shown = p.readAllStandardOutput();
            double pageMs = -1, firstPage = -1;
            const int at = shown.indexOf("page ");
            if (at >= 0 && std::sscanf(shown.constData() + at, "page %lf %lf", &pageMs, &firstPage) == 2 &&
                firstPage >= 0 && firstPage <= kFirstPageMs)
                ++firstPageInTime;
            std::fprintf(stderr,
                         "bench_startup: run %d failed (%s %d; login page requests received: %d; login page %s)\n",
                         i, !ended ? "hung, pid" : p.exitStatus() != QProcess::NormalExit ? "crashed" : "exit",
                         !ended ? int(p.processId()) : p.exitCode(), consolePageRequests(sim),
                         pageMs < 0 ? "not shown"
                                    : qPrintable(QStringLiteral("shown %1 ms after its load started").arg(firstPage)));
            if (!ended) {
                // Where each thread of the hung run stands.
                const std::string gdb = "gdb -p " + std::to_string(p.processId()) +
                                        " -batch -ex 'thread apply all bt 30' >/tmp/bench_startup_hang_" +
                                        std::to_string(p.processId()) + ".txt 2>&1";
                const int ignored = system(gdb.c_str());
                (void)ignored;
            }
            p.kill();
            p.waitForFinished(5000);
            continue;
        }
        QByteArray directSteps;
        const double direct = alone ? -1 : runWithoutWait(argv[0], i, &directSteps);
        if (!alone && i % 2 == 1) yard = runYardstick(programDir, loginUrl, sameData ? bareShared : nullptr, i, &bareSteps);
        double a = -1, b = -1;
        QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
        if (!lines.isEmpty() && lines[0].startsWith("page ")) lines.removeFirst();
        if (lines.size() >= 2 && std::sscanf(lines[0].constData(), "%lf %lf", &a, &b) == 2) {
            const QList<QByteArray> marks = lines[1].simplified().split(' ');
            for (int s = 0; s < kStepCount && s < marks.size(); ++s) steps[s].push_back(marks[s].toDouble());
            login.push_back(a);
            mainWnd.push_back(b);
            const double firstPage = steps[7].back() - steps[5].back();
            if (steps[5].back() >= 0 && firstPage <= kFirstPageMs) ++firstPageInTime;
            std::printf(
                "run %d: login page %.0f ms after process start (%.0f ms after its load started, %d page "
                "requests), home page %.0f ms after sign-in\n",
                i, a, firstPage, consolePageRequests(sim), b);
            std::printf("run %d steps (ms after process start):", i);
            for (int s = 0; s < kStepCount; ++s) std::printf(" %s %.0f", kSteps[s], steps[s].back());
            std::printf("\n");
            if (yard > 0) {
                bare.push_back(yard);
                ratio.push_back(a / yard);
                std::printf("run %d: bare WebEngine program %.0f ms to the same page; ratio %.2f (bare: %s)\n", i,
                            yard, a / yard, bareSteps.constData());
                if (direct > 0) {
                    noWait.push_back(direct);
                    noWaitRatio.push_back(direct / yard);
                    std::printf("run %d: program without the %d ms wait before its first load %.0f ms; ratio %.2f "
                                "(steps:%s)\n",
                                i, LoginDialog::timings().loadDelay, direct, direct / yard, directSteps.constData());
                }
            }
        }
    }
    std::printf("first page within %d ms of its load: %d of %d starts\n", kFirstPageMs, firstPageInTime, runs);
    if (login.empty()) return 1;
    std::printf("process start -> login page rendered: median %.0f ms (min %.0f, max %.0f, %zu runs)\n", median(login),
                *std::min_element(login.begin(), login.end()), *std::max_element(login.begin(), login.end()),
                login.size());
    std::printf("sign-in -> main window with data: median %.0f ms (min %.0f, max %.0f)\n", median(mainWnd),
                *std::min_element(mainWnd.begin(), mainWnd.end()), *std::max_element(mainWnd.begin(), mainWnd.end()));
    if (!bare.empty()) {
        printSpread("bare WebEngine program -> same page", bare, "ms");
        printSpread("ratio program / bare WebEngine program", ratio, "");
        if (!noWait.empty()) {
            printSpread("program without the wait before its first load -> login page", noWait, "ms");
            printSpread("ratio program without that wait / bare WebEngine program", noWaitRatio, "");
        }
    }
    std::printf("steps to the login page (median ms after process start):");
    for (int s = 0; s < kStepCount; ++s) std::printf(" %s %.0f", kSteps[s], median(steps[s]));
    std::printf("\n");
    if (sameData) {
        const std::string cmd = std::string("rm -rf '") + bareShared + "'";
        const int ignored = system(cmd.c_str());
        (void)ignored;
    }
    sim.stop();
    return 0;
}
