#include <QApplication>

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "data_test_env.h"

// Under the sanitizer build: Qt 5.15's offscreen platform plugin never frees
// its screen at exit, and under X the session bus library keeps a read
// buffer. Full stacks let the suppressions name those libraries alone.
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
// The live page's cells draw with OpenGL on X: the software driver keeps two
// small blocks from the window's first OpenGL composition; the driver is
// unloaded by exit, so its frames have no module name and only the X
// platform plugin that composes names them. The clip player's media library
// draws through SDL's OpenGL renderer, where only its draw call names them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libdbus-1.so\nleak:libQt5XcbQpa.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\n"
           "leak:zplayer::VideoRenderSDL::renderFrame\nleak:XVideoWidget::warmUpDraw\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Widgets need no display: the offscreen platform unless the caller
    // chose one (test discovery runs without CTest's environment).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    char data_home[] = "/tmp/orv_ui_home_XXXXXX";
    const bool own_home = mkdtemp(data_home) != nullptr;
    if (own_home) setenv("XDG_DATA_HOME", data_home, 1);
    avoid_jit_driver_under_sanitizer();
    QApplication app(argc, argv);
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
