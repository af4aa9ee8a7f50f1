// The main window's hold on the web session of the current enterprise. Each
// start deletes the web cookies of the previous enterprise (every tracked
// cookie except the login cookies "Q" and "T") from the default profile's
// store, and the session reports sessionRemoved once the store has removed
// them; stop ends the reports until the next start. GUI thread only.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QUrl>

#include <atomic>

class WebPageCookie;

class WebPageSession : public QObject {
    Q_OBJECT
public:
    // Watches the cookies of `url`'s host in the default profile's store.
    WebPageSession(QObject* parent, const QUrl& url);
    ~WebPageSession() override;

    // The first start connects the watcher; every start deletes the session
    // cookies again.
    void start();
    // Nothing when not started.
    void stop();

    WebPageCookie* cookie() const { return cookie_; }
    bool isStarted() const { return started_.load(); }

signals:
    void sessionRemoved();

private slots:
    void onSessionRemoved();

private:
    WebPageCookie* cookie_;
    std::atomic<bool> started_{false};
    QMetaObject::Connection connection_;
};
