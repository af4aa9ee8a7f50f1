#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "data_test_env.h"
#include "orv/ui/main/app_init.h"

// Under the sanitizer build: Qt 5.15's offscreen platform plugin never frees
// its screen at exit. Full stacks let the suppression name the plugin alone.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppInit::registerMetaTypes();
    data_test::start_log_capture();
    const int rc = RUN_ALL_TESTS();
    data_test::stop_sim();
    return rc;
}
