// Watches the web engine's cookie store for the cookies of one web host and
// tells its owner when the tracked cookies are all present (cookiesAdded),
// all gone (sessionRemoved, then cookiesRemoved), or gone except the login
// cookies "Q" and "T" (sessionRemoved).
//
// The tracked names and the values the stores last reported are process-wide
// tables shared by every watcher, guarded by one mutex: a key that one tab
// tracks is tracked for all watchers until clearAll. The mutex is never held
// while a check emits, so a receiver may call back into any watcher.
//
// The store carries out writes and deletions later and reports each change
// through its cookieAdded and cookieRemoved signals; the tables change only
// with those reports. A caller that writes or deletes a batch raises the
// lock flag around it, so that one check runs at the end of the batch.
//
// Log lines name cookies, never their values. GUI thread only (the store
// reports there).
#pragma once

#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>

class QWebEngineCookieStore;

class WebPageCookie : public QObject {
    Q_OBJECT
public:
    // `url` is kept without its port (a path after a port goes too); the
    // watched domain is its host. Asks the store to report every cookie it
    // holds already.
    WebPageCookie(QObject* parent, const QUrl& url, QWebEngineCookieStore* store);
    ~WebPageCookie() override;

    const QUrl& url() const { return url_; }
    const QString& domain() const { return domain_; }

    static void addCookieKey(const QString& key);
    static void deleteCookieKey(const QString& key);
    static void deleteAllCookieKey();
    // Empties the tracked names and the reported values.
    static void clearAll();
    // Whether the name is tracked / its last reported value (read by tests
    // and owners; empty when none).
    static bool isCookieKeyTracked(const QString& key);
    static QString cookieValue(const QString& name);

    // Writes the cookie for url unless the last reported value is the same;
    // a changed value is deleted first.
    void setCookie(const QNetworkCookie& cookie);
    void deleteCookie(const QNetworkCookie& cookie);
    // Deletes every reported cookie, then everything in the store.
    void deleteAllCookies();
    // Deletes every reported cookie except "Q" and "T".
    void deleteSessionCookies();
    // Raises or lowers the lock flag; lowering runs the added-check (add
    // true) or the removed-check (add false).
    void setCookieLock(bool lock, bool add);

    void verifyCookiesAdded();
    void verifyCookiesRemoved();
    void verifySessionRemoved();

signals:
    void cookiesAdded();
    void cookiesRemoved();
    void sessionRemoved();

private slots:
    void cookieAdded(QNetworkCookie cookie);
    void cookieRemoved(QNetworkCookie cookie);

private:
    // Whether a store report is about a cookie this watcher follows.
    bool isWatched(const QNetworkCookie& cookie) const;
    // Keeps or erases a tracked name's value, then runs the matching check.
    void onStoreReport(const QNetworkCookie& cookie, bool added);
    void deleteMappedCookies(bool keepLogin, bool deleteStore);

    QUrl url_;
    QString domain_;
    QWebEngineCookieStore* store_;
    std::atomic<bool> lock_{false};
};
