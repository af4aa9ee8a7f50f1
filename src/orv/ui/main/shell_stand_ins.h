// Stand-ins for the services and pages that the main window uses before
// they are built: the top bar, and the video
// and demo pages. They keep the interfaces
// the main window calls and show empty pages; each is replaced by the real
// class of the same name.
#pragma once

#include <QObject>
#include <QWidget>

#include <memory>
#include <string>

#include "orv/ui/main/tab_page_widget.h"

class TopBarWidget : public QWidget {
    Q_OBJECT
public:
    explicit TopBarWidget(QWidget* parent = nullptr);

signals:
    void onLogout(int mode);
    void openPage(TabPageInfo* info);
};

class VideoPageWidget : public TabPageWidget {
    Q_OBJECT
public:
    VideoPageWidget(QWidget* parent, const TabPageInfo* info) : TabPageWidget(parent, info) {}
public slots:
    void reload() override {}
};

class DemoSetting : public TabPageWidget {
    Q_OBJECT
public:
    DemoSetting(QWidget* parent, const TabPageInfo* info) : TabPageWidget(parent, info) {}
public slots:
    void reload() override {}
};
