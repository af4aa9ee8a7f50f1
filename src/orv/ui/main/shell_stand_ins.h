// Stand-ins for the services and pages that the main window uses before
// they are built: the top bar. They keep the interfaces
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

class TopBarWidget : public QWidget {
    Q_OBJECT
public:
    explicit TopBarWidget(QWidget* parent = nullptr);

signals:
    void onLogout(int mode);
    void openPage(TabPageInfo* info);
};
