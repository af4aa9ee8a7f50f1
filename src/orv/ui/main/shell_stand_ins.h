// Stand-ins for the services and pages that the main window uses before
// they are built: the top bar and the update glue. They keep the interfaces
// the main window calls and show empty pages; each is replaced by the real
// class of the same name.
#pragma once

#include <QObject>
#include <QWidget>

#include <memory>
#include <string>

#include "orv/ui/main/tab_page_widget.h"
#include "orv/ui/video/demo/demo_setting.h"
#include "orv/ui/video/video_page_widget.h"

// Records of the update library (update.h).
struct update_last_version_data_t;
struct update_progress_data_t;

class TopBarWidget : public QWidget {
    Q_OBJECT
public:
    explicit TopBarWidget(QWidget* parent = nullptr);

signals:
    void onLogout(int mode);
    void openPage(TabPageInfo* info);
};

class UpdateHelper : public QObject {
    Q_OBJECT
public:
    static UpdateHelper* instance();
    void addDelayCheckTask(int seconds);
    void addPeriodicCheckTask(int seconds);

signals:
    void updateNewVersionPushed(int kind, std::shared_ptr<update_last_version_data_t> data);
    void updateProgressChanged(std::shared_ptr<update_progress_data_t> data);

private:
    UpdateHelper() = default;
};

