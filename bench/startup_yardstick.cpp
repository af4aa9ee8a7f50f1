// The yardstick of bench_startup: a bare Qt WebEngine program that shows one
// web page in a window and nothing else, linked against Qt alone. bench_startup
// runs it beside the program in every round, on the same simulator page.
//
//   bench_startup_yardstick <url> <title>
//
// The engine runs as the program runs it ("--single-process", contexts
// shared with OpenGL widgets). Prints "page <ms>" when the page has loaded
// with the expected title and the window is shown, counted from the start
// time that the parent passed in ORV_BENCH_T0 (or from the process start),
// then ends without the engine's teardown; after it, the times of its
// steps (main entered, QApplication made, view shown, load finished).
#include <QApplication>
#include <QTimer>
#include <QWebEngineView>

#include <unistd.h>

#include <cstdio>

#include "startup_clock.h"

int main(int argc, char** argv) {
    const double mainMs = orv_bench::msSinceStart();
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_startup_yardstick <url> <title>\n");
        return 2;
    }
    const QUrl url(QString::fromLocal8Bit(argv[1]));
    const QString title = QString::fromLocal8Bit(argv[2]);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--single-process");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const double appMs = orv_bench::msSinceStart();
    QWebEngineView view;
    view.resize(420, 444);
    view.show();
    const double viewMs = orv_bench::msSinceStart();
    bool loaded = false;
    double loadedMs = -1;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) {
        loaded = ok;
        loadedMs = orv_bench::msSinceStart();
    });
    view.load(url);
    // Polled as bench_startup polls the program's login dialog.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        if (!loaded || !view.isVisible() || view.title() != title) return;
        std::printf("page %.1f main %.1f app %.1f view %.1f loaded %.1f\n", orv_bench::msSinceStart(), mainMs, appMs,
                    viewMs, loadedMs);
        std::fflush(stdout);
        _exit(0);
    });
    poll.start(5);
    QTimer::singleShot(60000, [&]() {
        std::fprintf(stderr, "bench_startup_yardstick: no page after 60 s (title \"%s\")\n", qPrintable(view.title()));
        _exit(5);
    });
    return app.exec();
}
