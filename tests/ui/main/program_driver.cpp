// The user of the whole-program signal tests, built into a copy of the
// program (its own main() and start-up, see CMakeLists.txt): once the
// sign-in is done, it opens the video tab, puts the live view at nine cells
// and plays the six online cameras of two departments from the device tree.
// It writes each step it reached to standard output ("ORV_DRIVER <step>"):
// "events" once the first events are handled, the last, "ORV_DRIVER playing 6",
// once every cell draws its camera's picture.
// The test then sends the signal. Nothing here ends the program.
// With ORV_DRIVER_HOLD_END set, the program's end waits inside the
// application's destructor, after runApp returned ("ORV_DRIVER ending"),
// until standard input has a line or closes: a test sends a second signal
// there, in the part of the quit that runs after the event loop, and lets
// the program go on once it saw the signal taken.
#include <QApplication>
#include <QCoreApplication>
#include <QSet>
#include <QStackedWidget>
#include <QTreeWidgetItem>
#include <QTimer>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "orv/ui/main/main_wnd.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "orv/ui/video/video_living_page_widget.h"
#include "orv/ui/video/video_page_widget.h"

namespace {

constexpr int kTickMs = 100;

class ProgramDriver : public QObject {
public:
    explicit ProgramDriver(QObject* parent) : QObject(parent) {
        connect(&tick_, &QTimer::timeout, this, &ProgramDriver::step);
        // The application is still being made: the first events handled
        // (at the latest in the login dialog's event loop) start the timer,
        // and say so.
        QMetaObject::invokeMethod(
            this,
            [this]() {
                report(QStringLiteral("events"));
                tick_.start(kTickMs);
            },
            Qt::QueuedConnection);
    }

private:
    enum Step { kSignIn, kVideoTab, kCameras, kCells, kDone };

    static void report(const QString& text) {
        std::printf("ORV_DRIVER %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    }

    static MainWnd* mainWindow() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* wnd = qobject_cast<MainWnd*>(w);
            if (wnd && wnd->isVisible()) return wnd;
        }
        return nullptr;
    }

    // The online cameras of two departments (the data set's online cameras
    // have odd numbers), opened from the device tree as a user does.
    static const QList<QPair<qint64, QStringList>>& departments() {
        static const QList<QPair<qint64, QStringList>> list = {
            {9007199254741002LL, {"dev-000001", "dev-000003", "dev-000005"}},
            {9007199254741003LL, {"dev-000007", "dev-000009", "dev-000011"}},
        };
        return list;
    }

    void step() {
        MainWnd* wnd = mainWindow();
        if (!wnd) return;
        switch (step_) {
            case kSignIn:
                if (wnd->currentPageId() != QLatin1String("home")) return;
                report(QStringLiteral("home"));
                wnd->onOpenPageEx(QStringLiteral(R"({"id":"video","name":"视频监控","closable":1})"));
                step_ = kVideoTab;
                return;
            case kVideoTab: {
                auto* video = qobject_cast<VideoPageWidget*>(wnd->page(QStringLiteral("video")));
                if (!video || !video->pagesCreated() || video->currentView() != VideoPageWidget::kViewContent) return;
                live_ = qobject_cast<VideoLivingPageWidget*>(video->stack()->widget(0));
                tree_ = video->deviceTree();
                if (!live_ || !tree_) return;
                report(QStringLiteral("video"));
                live_->onViewTypeChange(QString(), 9, 0, 0);
                step_ = kCameras;
                return;
            }
            case kCameras: {
                // A department's cameras show once it was clicked open.
                QList<QTreeWidgetItem*> items;
                for (const auto& department : departments()) {
                    QTreeWidgetItem* group = tree_->groupItem(department.first);
                    if (!group) return;
                    if (!opened_.contains(department.first)) {
                        opened_.insert(department.first);
                        tree_->onItemClicked(group, 0);
                    }
                    for (const QString& id : department.second) {
                        QTreeWidgetItem* item = tree_->findDeviceItem(id);
                        if (!item) return;
                        items << item;
                    }
                }
                report(QStringLiteral("tree"));
                for (QTreeWidgetItem* item : items) tree_->onItemDoubleClicked(item, 0);
                cells_ = items.size();
                step_ = kCells;
                return;
            }
            case kCells: {
                int drawing = 0;
                for (int i = 0; i < cells_; ++i) {
                    VideoWidget* cell = live_->panel()->cellAt(i);
                    XVideoWidget* surface = cell ? cell->videoSurface() : nullptr;
                    if (surface && !surface->textureSize().isEmpty()) ++drawing;
                }
                if (drawing != reported_) {
                    reported_ = drawing;
                    report(QStringLiteral("cells %1").arg(drawing));
                }
                if (drawing < cells_) return;
                report(QStringLiteral("playing %1").arg(cells_));
                step_ = kDone;
                tick_.stop();
                return;
            }
            case kDone:
                return;
        }
    }

    QTimer tick_;
    Step step_ = kSignIn;
    VideoLivingPageWidget* live_ = nullptr;
    DeviceTreeWidget* tree_ = nullptr;
    QSet<qint64> opened_;
    int cells_ = 0;
    int reported_ = -1;
};

void holdAtEnd() {
    std::printf("ORV_DRIVER ending\n");
    std::fflush(stdout);
    // A signal whose handler does not ask for restarts interrupts the
    // read: read on.
    char c = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') return;
    }
}

// Runs as the application object is made, before main() goes on: the driver
// lives as long as the application.
void startDriver() {
    new ProgramDriver(QCoreApplication::instance());
    if (std::getenv("ORV_DRIVER_HOLD_END")) qAddPostRoutine(holdAtEnd);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
