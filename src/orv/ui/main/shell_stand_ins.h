// Stand-ins for the services and pages that the main window uses before
// they are built: the top bar, the update glue, the push glue and message
// decoder, and the message, video and demo pages. They keep the interfaces
// the main window calls and show empty pages; each is replaced by the real
// class of the same name.
#pragma once

#include <QObject>
#include <QWidget>

#include <memory>
#include <string>

#include "orv/ui/main/tab_page_widget.h"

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

class RiplHelper : public QObject {
    Q_OBJECT
public:
    static RiplHelper* instance();
    bool init();
    bool connect(const char* clientId);
    void disconnect();
    void uninit();

    // The id of the running connection; empty when none.
    const std::string& clientId() const { return clientId_; }
    bool isConnected() const { return connected_; }

private:
    RiplHelper() = default;
    std::string clientId_;
    bool connected_ = false;
};

class message_utils : public QObject {
    Q_OBJECT
public:
    static message_utils* instance();
    void init();
    void uninit();

private:
    message_utils() = default;
};

class MessagePageWidget : public TabPageWidget {
    Q_OBJECT
public:
    MessagePageWidget(QWidget* parent, const TabPageInfo* info) : TabPageWidget(parent, info) {}
public slots:
    void reload() override {}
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
