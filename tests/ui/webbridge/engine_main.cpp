#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "data_test_env.h"
#include "orv/ui/shell/app_init.h"

namespace engine_test {
bool g_hasDisplay = true;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The browser engine refuses to start its sandbox as root.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
#ifdef ORV_QWEBCHANNEL_JS
    // The simulator serves Qt's web-channel script from this file.
    setenv("ORV_SIM_QWEBCHANNEL_JS", ORV_QWEBCHANNEL_JS, 0);
#endif
    // xcb without a display (a run outside the test script, or the test
    // listing at build time): the tests skip.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY"))) {
        engine_test::g_hasDisplay = false;
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    AppInit::registerMetaTypes();
    data_test::start_log_capture();
    const int rc = RUN_ALL_TESTS();
    // The browser engine sometimes hangs in its own teardown at exit; the
    // tests are over by then.
    std::fflush(nullptr);
    std::_Exit(rc);
}
