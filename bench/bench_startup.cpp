// Start-up times of the program against the simulator's demo data set:
//   1. from process start to the login page rendered (the console page
//      loaded and shown in the login dialog);
//   2. from the sign-in click to the main window showing its home page with
//      the account's data loaded.
// Each run is a fresh process (the parent starts itself with --child); the
// median and the spread of the runs are printed. Needs an X display (run
// under xvfb-run) for the embedded browser.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/bench_startup [runs]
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
#include "orv/ui/main/app_init.h"
#include "orv/ui/main/main_wnd.h"
#include "orv/ui/main/shell_resources.h"
#include "support/platform_sim.h"

namespace {

// Milliseconds since this process started (from /proc/self/stat).
double msSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // Field 22 of the file (index 19 after the command name): start time in clock ticks since boot.
    const double startTicks = fields.size() > 19 ? std::stod(fields[19]) : 0;
    std::ifstream up("/proc/uptime");
    double uptime = 0;
    up >> uptime;
    return (uptime - startTicks / sysconf(_SC_CLK_TCK)) * 1000.0;
}

bool isConsoleShown(LoginDialog* d) {
    return d->currentPage() == LoginDialog::WebView && d->webView()->title() == "KavroLumora" &&
           d->webView()->url().path() == "/console/";
}

// One start of the program, up to its home page. Prints "<login ms> <main ms>".
int child(int argc, char** argv, const std::string& programDir) {
    char dataHome[] = "/tmp/orv_bench_data_XXXXXX";
    char runtime[] = "/tmp/orv_bench_run_XXXXXX";
    if (!mkdtemp(dataHome) || !mkdtemp(runtime)) return 2;
    setenv("XDG_DATA_HOME", dataHome, 1);
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_startup: needs an X display (xvfb-run)\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    (void)programDir;
    if (initEnv() != 0) {
        std::fprintf(stderr, "bench_startup: settings not loaded: %s\n",
                     app_config_t::instance()->load_error().c_str());
        return 2;
    }
    initShellResources();
    AppInit::instance()->start();
    acount::instance()->set_login_runner(&LoginDialog::runModal);

    double loginMs = -1, mainMs = -1;
    QElapsedTimer signIn;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<LoginDialog*>(w);
            if (d && d->isVisible() && isConsoleShown(d) && loginMs < 0) {
                loginMs = msSinceProcessStart();
                signIn.start();
                d->webView()->page()->runJavaScript(
                    "(function go() { if (window.webBridge) document.getElementById('loginBtn').click();"
                    " else setTimeout(go, 5); })();");
            }
        }
    });
    poll.start(5);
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
    std::fflush(stdout);
    const std::string cmd = std::string("rm -rf '") + dataHome + "' '" + runtime + "'";
    const int ignored = system(cmd.c_str());
    (void)ignored;
    // The engine's teardown at exit is not part of the measure.
    _exit(mainMs < 0 ? 4 : 0);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string programDir = get_module_dir();
    if (argc > 1 && std::string(argv[1]) == "--child") return child(argc, argv, programDir);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    // The simulator with the demo data set; the program's settings beside
    // this binary point at it.
    setenv("ORV_SIM_QWEBCHANNEL_JS", ORV_QWEBCHANNEL_JS, 0);
    orv_test::PlatformSim sim;
    if (!sim.start({"--modules", "all", "--dataset", "demo"})) {
        std::fprintf(stderr, "bench_startup: simulator: %s\n", sim.last_error().c_str());
        return 2;
    }
    const std::string base = sim.base_url();
    std::ofstream(programDir + "/config.json")
        << "{\"orv\":{\"api_env\":\"test\",\"web_env\":\"test\"},\"iot\":{\"env\":\"test\"},\"update\":{\"env\":"
           "\"test\"},"
        << "\"ripl\":{\"app_key\":\"sim-push-key\"},\"log\":{\"level\":\"info\"},\"environments\":{\"test\":{"
        << "\"api_host\":\"" << base << "\",\"web_host\":\"" << base << "\",\"cookie_domain\":\"127.0.0.1\","
        << "\"iot_host\":\"" << base << "\",\"iot_app_key\":\"sim-iot-app\","
        << "\"iot_app_secret\":\"sim-iot-app-secret-7d1f\",\"update_host\":\"" << base << "\"}}}";

    std::vector<double> login, mainWnd;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.setProgram(QString::fromLocal8Bit(argv[0]));
        p.setArguments({"--child"});
        // The engine's messages go straight through: an unread pipe would
        // stall the child once full.
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start();
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            std::fprintf(stderr, "bench_startup: run %d failed (exit %d)\n", i, p.exitCode());
            p.kill();
            p.waitForFinished(5000);
            continue;
        }
        double a = -1, b = -1;
        if (std::sscanf(p.readAllStandardOutput().constData(), "%lf %lf", &a, &b) == 2) {
            login.push_back(a);
            mainWnd.push_back(b);
            std::printf("run %d: login page %.0f ms after process start, home page %.0f ms after sign-in\n", i, a, b);
        }
    }
    if (login.empty()) return 1;
    std::printf("process start -> login page rendered: median %.0f ms (min %.0f, max %.0f, %zu runs)\n", median(login),
                *std::min_element(login.begin(), login.end()), *std::max_element(login.begin(), login.end()),
                login.size());
    std::printf("sign-in -> main window with data: median %.0f ms (min %.0f, max %.0f)\n", median(mainWnd),
                *std::min_element(mainWnd.begin(), mainWnd.end()), *std::max_element(mainWnd.begin(), mainWnd.end()));
    sim.stop();
    return 0;
}
