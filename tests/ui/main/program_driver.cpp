// The user of the whole-program signal tests, built into a copy of the
// program (its own main() and start-up, see CMakeLists.txt): once the
// sign-in is done, it opens the video tab, puts the live view at nine cells
// and plays nine online cameras, as "播放全部" on a department would. It
// writes each step it reached to standard output ("ORV_DRIVER <step>"); the
// last, "ORV_DRIVER playing 9", once every cell draws its camera's picture.
// The test then sends the signal. Nothing here ends the program.
#include <QApplication>
#include <QCoreApplication>
#include <QStackedWidget>
#include <QTimer>

#include <cstdio>

#include "orv/ui/main/main_wnd.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "orv/ui/video/video_living_page_widget.h"
#include "orv/ui/video/video_page_widget.h"

namespace {

constexpr int kCells = 9;
constexpr int kTickMs = 100;

class ProgramDriver : public QObject {
public:
    explicit ProgramDriver(QObject* parent) : QObject(parent) {
        connect(&tick_, &QTimer::timeout, this, &ProgramDriver::step);
        // The application is still being made: the first event loop (the
        // login dialog's) starts the timer.
        QMetaObject::invokeMethod(this, [this]() { tick_.start(kTickMs); }, Qt::QueuedConnection);
    }

private:
    enum Step { kSignIn, kVideoTab, kCells, kDone };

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

    // The nine cameras: the data set's online ones have odd numbers.
    static QStringList cameras() {
        QStringList ids;
        for (int i = 0; i < kCells; ++i) ids << QStringLiteral("dev-%1").arg(2 * i + 1, 6, 10, QLatin1Char('0'));
        return ids;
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
                if (!live_) return;
                report(QStringLiteral("video"));
                live_->onViewTypeChange(QString(), kCells, 0, 0);
                VideoDataManager::instance()->playVideoList(cameras(), VEDEO_PLAY_LIVE, true);
                step_ = kCells;
                return;
            }
            case kCells: {
                int drawing = 0;
                for (int i = 0; i < kCells; ++i) {
                    VideoWidget* cell = live_ ? live_->panel()->cellAt(i) : nullptr;
                    XVideoWidget* surface = cell ? cell->videoSurface() : nullptr;
                    if (surface && !surface->textureSize().isEmpty()) ++drawing;
                }
                if (drawing != reported_) {
                    reported_ = drawing;
                    report(QStringLiteral("cells %1").arg(drawing));
                }
                if (drawing < kCells) return;
                report(QStringLiteral("playing %1").arg(kCells));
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
    int reported_ = -1;
};

// Runs as the application object is made, before main() goes on: the driver
// lives as long as the application.
void startDriver() { new ProgramDriver(QCoreApplication::instance()); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
