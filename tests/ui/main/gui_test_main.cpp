#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/config/user_config.h"
#include "orv/config/worker_settings.h"
#include "orv/net/orv_api.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/main/shell_resources.h"
#include "orv/ui/web/web_page_cookie.h"
#include "update.h"
#include "support/test_time.h"

// Under the sanitizer build: Qt 5.15's offscreen platform plugin never frees
// its screen at exit. Full stacks let the suppression name the plugin alone.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
// Qt WebEngine keeps its default profile's object root and the engine's
// threads until the process is gone.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:libQt5WebEngineCore.so\n";
}

namespace {
bool g_hasDisplay = true;
// Set by a suite whose cases share one signed-in main window.
bool g_sessionKeptThroughSuite = false;

// A private folder under `base`.
std::string makeTempDir(const std::string& base, const char* name) {
    std::string path = base + "/" + name + "_XXXXXX";
    if (!mkdtemp(&path[0])) return std::string();
    chmod(path.c_str(), 0700);
    return path;
}

// After each test, whatever its fixture did: the program's state as its
// log-out leaves it, so that the next test starts as a fresh process does
// even when the whole program runs in one process. A suite whose cases share
// one session has it ended once, after its last case.
class SessionEnd : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (!g_sessionKeptThroughSuite) gui_test::endSession();
    }
    void OnTestSuiteEnd(const ::testing::TestSuite&) override {
        if (!g_sessionKeptThroughSuite) return;
        g_sessionKeptThroughSuite = false;
        gui_test::endSession();
    }
};
}  // namespace

namespace gui_test {

bool hasDisplay() { return g_hasDisplay; }

void useSimulator() {
    orv_test::PlatformSim& sim = data_test::sim();
    ASSERT_TRUE(sim.running()) << sim.last_error();
    app_config_t* cfg = app_config_t::instance();
    const std::string base = sim.base_url();
    cfg->platform.api_host = base;
    cfg->platform.web_host = base;
    // What the browser's cookie store reports for the console's host-only
    // cookies on 127.0.0.1.
    cfg->platform.cookie_domain = "127.0.0.1";
    cfg->iot.host = base;
    cfg->iot.app_key = data_test::kIotAppKey;
    cfg->iot.app_secret = data_test::kIotAppSecret;
    // The app key the simulator's push service knows.
    cfg->push.app_key = "sim-push-key";
    // The main window's update checks stay on this machine too.
    cfg->update.host = base;
    update_set_host(base.c_str());
}

void keepSessionThroughSuite() { g_sessionKeptThroughSuite = true; }

void endSession() {
    // Windows the test let go with deleteLater go first: they still hold
    // connections to the singletons cleared below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    WebPageCookie::clearAll();
    user_config_t::instance()->clear();
    acount::instance()->clear();
    data_config_t::instance()->clear(true, true);
    QCoreApplication::processEvents();
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > test_time::bound_ms(ms)) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void whenWindow(const std::function<bool(QWidget*)>& match, const std::function<void(QWidget*)>& action, int ms) {
    // Owned by the application: a watch still waiting when the test ends
    // goes with it.
    auto* poll = new QTimer(QCoreApplication::instance());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, match, action, ms]() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && match(w)) {
                poll->stop();
                poll->deleteLater();
                action(w);
                return;
            }
        }
        if (clock->elapsed() > test_time::bound_ms(ms)) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(20);
}

bool clickButton(QWidget* box, const QString& text) {
    for (QPushButton* b : box->findChildren<QPushButton*>()) {
        if (b->isVisible() && b->text() == text) {
            b->click();
            return true;
        }
    }
    return false;
}

}  // namespace gui_test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    // Mesa's llvmpipe compiles every shader with its JIT, which allocates a
    // great deal; with the full stacks taken above for each allocation, one
    // web page took minutes to draw. softpipe has no JIT.
    setenv("GALLIUM_DRIVER", "softpipe", 0);
#endif
    // The data folder under $TMPDIR: the test launcher's folder of this process,
    // which it removes after the process and its children have ended, with
    // whatever they wrote late. The runtime folder stays under /tmp, where the
    // local sockets' paths stay short.
    const char* tmp = getenv("TMPDIR");
    const std::string dataHome = makeTempDir(tmp && *tmp ? tmp : "/tmp", "orv_ui_data");
    const std::string runtime = makeTempDir("/tmp", "orv_ui_run");
    if (!dataHome.empty()) setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    if (!runtime.empty()) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
#ifdef ORV_QWEBCHANNEL_JS
    setenv("ORV_SIM_QWEBCHANNEL_JS", ORV_QWEBCHANNEL_JS, 0);
#endif
    // xcb without a display (a run outside the test script, or the test
    // listing at build time): offscreen, and the tests that need X skip.
    if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) {
        g_hasDisplay = false;
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        g_hasDisplay = false;
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int rc = 0;
    {
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        initShellResources();
        AppInit::registerMetaTypes();
        connect_worker_to_settings(orv_api::instance()->worker(), app_config_t::instance(), acount::instance());
        data_test::start_log_capture();
        ::testing::UnitTest::GetInstance()->listeners().Append(new SessionEnd());
        rc = RUN_ALL_TESTS();
        data_test::stop_sim();
        // The web engine writes its profile (session storage, network
        // state, preferences) into the data folder as the application goes:
        // the folders are removed once it has gone, not before.
    }
    for (const std::string& dir : {dataHome, runtime}) {
        if (dir.empty()) continue;
        const std::string cmd = "rm -rf '" + dir + "'";
        const int ignored = system(cmd.c_str());
        (void)ignored;
    }
    return rc;
}
