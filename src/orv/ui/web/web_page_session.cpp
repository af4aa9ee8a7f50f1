/*
 * Passes the watcher's sessionRemoved on as its own between start and stop, with started_ keeping
 * that link single.
 */
#include "orv/ui/web/web_page_session.h"

#include <QWebEngineProfile>

#include "common/log/xlog.h"
#include "orv/ui/web/web_page_cookie.h"

WebPageSession::WebPageSession(QObject* parent, const QUrl& url)
    : QObject(parent), cookie_(new WebPageCookie(this, url, QWebEngineProfile::defaultProfile()->cookieStore())) {}

// The watcher is a child: it goes with the session, whoever deletes it.
WebPageSession::~WebPageSession() = default;

void WebPageSession::start() {
    LOG_INFO("[web_session]%s", "start");
    // Connected before the deletion, whose closing check can emit sessionRemoved at once when no
    // session cookie is left; the exchange keeps a repeated start from connecting twice.
    if (!started_.exchange(true))
        connection_ = connect(cookie_, &WebPageCookie::sessionRemoved, this, &WebPageSession::onSessionRemoved);
    cookie_->deleteSessionCookies();
}

void WebPageSession::stop() {
    if (!started_.exchange(false)) return;
    LOG_INFO("[web_session]%s", "stop");
    disconnect(connection_);
}

void WebPageSession::onSessionRemoved() { emit sessionRemoved(); }
