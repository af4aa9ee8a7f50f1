// Building the windows that a live-view session and the message centre build
// prints nothing on the terminal. Their classes connect their controls
// themselves, and several carry slots whose names read like a form's
// automatic connection (on_<object>_<signal>: the data-cache answers
// on_device_async_..._finish and the like); Qt warns about every such slot
// each time a form that asks for automatic connection is set up, three
// times per cell.
#include <QApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

#include "orv/ui/message/message_list_widget.h"
#include "orv/ui/message/message_page_widget.h"
#include "orv/ui/message/message_setting_widget.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/event/video_event_page_widget.h"
#include "orv/ui/video/event/video_play_widget.h"

namespace {

QStringList g_messages;

void collect(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) g_messages << text;
}

// Whatever Qt warned about while `build` ran.
QStringList warningsWhile(const std::function<void()>& build) {
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    build();
    QCoreApplication::processEvents();
    qInstallMessageHandler(previous);
    return g_messages;
}

TEST(FormWiring, WindowsWithDataSlotsBuildWithoutAutoConnectionWarnings) {
    struct Case {
        const char* window;
        std::function<void()> build;
    } cases[] = {
        {"live cell", [] { VideoWidget cell; }},
        {"message centre",
         [] {
             TabPageInfo info;
             info.id = QStringLiteral("message");
             info.name = QStringLiteral("消息");
             MessagePageWidget page(nullptr, &info);
         }},
        {"message list", [] { MessageListWidget list; }},
        {"message settings", [] { MessageSettingWidget settings; }},
        {"event page", [] { VideoEventPageWidget page(nullptr); }},
        {"clip player", [] { VideoPlayWidget player(nullptr); }},
    };
    for (const Case& c : cases) {
        QStringList autoConnection;
        for (const QString& line : warningsWhile(c.build))
            if (line.contains(QLatin1String("connectSlotsByName"))) autoConnection << line;
        EXPECT_TRUE(autoConnection.isEmpty()) << c.window << ":\n" << autoConnection.join('\n').toStdString();
    }
}

}  // namespace
