#include <QApplication>

#include "app_start.h"
#include "common/utils/file_utils.h"
#include "common/utils/system_utils.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/main/app_ipc.h"
#include "quit_signals.h"

int main(int argc, char* argv[]) {
    // First of all: a quit signal during the start-up below (the application
    // object, the settings and libraries, the web engine) waits in a pipe
    // until runApp takes it and ends the start through the quit path.
    QuitSignals::catchEarly();
    preferXcbOnWayland();
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // The web views and the video cells' OpenGL widgets share contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    // The lock is kept until the process ends; a second start only asks the
    // first one to come to the front.
    if (is_already_running(get_module_name().c_str())) {
        AppIpc::instance()->send(QString::fromLatin1(AppIpc::kShowMainWnd));
        return 0;
    }
    if (initEnv() != 0) return -1;
    AppIpc::instance()->listen();
    return runApp(app);
}
