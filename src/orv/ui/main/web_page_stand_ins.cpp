/*
 * Gives a web tab that passes its bridge's page and download requests on as its own signals, and a
 * session watcher that reports removal at most once.
 */
#include "orv/ui/main/web_page_stand_ins.h"

#include <QTimer>

WebPageWidget::WebPageWidget(QWidget* parent, const TabPageInfo* info, WebPageBridge* bridge)
    : TabPageWidget(parent, info), bridge_(bridge ? bridge : new WebPageBridge()) {
    bridge_->setParent(this);
    connect(bridge_, &WebPageBridge::openPage, this, &TabPageWidget::openPage);
    connect(bridge_, &WebPageBridge::downloadUrl, this, &TabPageWidget::downloadUrl);
}

WebPageWidget::~WebPageWidget() = default;

void WebPageWidget::reload() { ++loadCount_; }

void WebPageCookie::clearAll() {}

WebPageSession::WebPageSession(QObject* parent, const QUrl& url) : QObject(parent), url_(url) {}

void WebPageSession::start() {
    if (started_) return;
    started_ = true;
    // Deferred to the event loop, so start() returns before sessionRemoved is emitted and a stop()
    // made in between still suppresses it.
    QTimer::singleShot(0, this, [this]() {
        if (!stopped_) emit sessionRemoved();
    });
}

void WebPageSession::stop() { stopped_ = true; }
