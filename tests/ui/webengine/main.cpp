#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// Under the sanitizer build: Qt 5.15's offscreen platform plugin never frees
// its screen at exit. Full stacks let the suppression name the plugin alone.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // The engine, started with "--single-process", sometimes crashes or hangs
    // in its own teardown at exit; the tests are over by then, so leave
    // without running it.
    std::fflush(nullptr);
    std::_Exit(result);
}
