// Stand-ins for the embedded web pages until they are built: a web page tab
// that shows an empty page (with the real bridge), and the cookie and
// session watchers with the interfaces the main window and the tab model
// call. Each is replaced by the real class of the same name.
#pragma once

#include <QObject>
#include <QUrl>

#include "orv/ui/main/tab_page_widget.h"
#include "orv/ui/web/bridge/web_page_bridge.h"

class WebPageWidget : public TabPageWidget {
    Q_OBJECT
public:
    // Takes the bridge over; makes its own when it is null.
    WebPageWidget(QWidget* parent, const TabPageInfo* info, WebPageBridge* bridge = nullptr);
    ~WebPageWidget() override;

    WebPageBridge* bridge() const { return bridge_; }
    // How many times the page was (re)loaded.
    int loadCount() const { return loadCount_; }

public slots:
    void reload() override;

private:
    WebPageBridge* bridge_;
    int loadCount_ = 1;
};

class WebPageCookie {
public:
    static void clearAll();
};

// Reports, once started, that the previous enterprise's web session is gone.
class WebPageSession : public QObject {
    Q_OBJECT
public:
    WebPageSession(QObject* parent, const QUrl& url);

    void start();
    void stop();

signals:
    void sessionRemoved();

private:
    QUrl url_;
    bool started_ = false;
    bool stopped_ = false;
};
