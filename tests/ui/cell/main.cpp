#include <QApplication>

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "orv/config/app_config.h"
#include "orv/ui/resources/orv_resources.h"
#include "player_test_env.h"

// Under the sanitizer build: Qt 5.15's platform plugins keep their screens
// and the Mesa driver its caches until exit. Full stacks let the
// suppressions name those libraries alone.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

// Also under the sanitizer: Mesa's llvmpipe registers the unwind tables of
// its JIT code with libgcc, which allocates while it holds its unwinder lock;
// the full stack taken for that allocation needs the same lock, and the
// process deadlocks in its first OpenGL draw. softpipe has no JIT.
static void avoid_jit_driver_under_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    setenv("GALLIUM_DRIVER", "softpipe", 0);
#endif
}
// The software driver keeps two small blocks from the first draw of a
// context; the driver is unloaded by exit, so its frames have no module name
// and only our draw calls (the first paint, or the warm-up draw before it)
// name them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libqxcb.so\nleak:libQt5XcbQpa.so\nleak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\nleak:libLLVM\nleak:libxcb\nleak:libfontconfig.so\nleak:libdbus-1.so\n"
           "leak:XVideoWidget::paintGL\nleak:XVideoWidget::warmUpDraw\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs without CTest's environment (and without a display).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    char data_home[] = "/tmp/orv_cell_home_XXXXXX";
    const bool own_home = mkdtemp(data_home) != nullptr;
    if (own_home) setenv("XDG_DATA_HOME", data_home, 1);
    if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The simulator signs camera licences with the secret the SDK stand-in
    // checks them against.
    setenv("PLATFORM_SIM_IOT_LICENSE_SECRET", player_test::kLicenseSecret, 1);
    setenv("TQNET_LICENSE_SECRET", player_test::kLicenseSecret, 1);
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    avoid_jit_driver_under_sanitizer();
    QApplication app(argc, argv);
    initUiResources();
    app_config_t::instance()->sdk_key = "0123456789abcdef";
    data_test::start_log_capture();
    int rc = RUN_ALL_TESTS();
    data_test::stop_sim();
    if (own_home) {
        const std::string cmd = std::string("rm -rf '") + data_home + "'";
        const int ignored = system(cmd.c_str());
        (void)ignored;
    }
    return rc;
}
