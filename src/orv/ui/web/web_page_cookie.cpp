/*
 * Turns the store's separate cookie reports into answers about the whole tracked set. A report
 * passes isWatched into onStoreReport, which updates the shared tables and then runs the added or
 * the removed check; the checks read the tables through checkKeys and emit. Writes and deletions
 * only ask the store, so their effect on the tables comes back later along the same path. While a
 * watcher's lock flag is up, its checks return at once.
 */
#include "orv/ui/web/web_page_cookie.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QWebEngineCookieStore>

#include "common/log/xlog.h"
#include "orv/utils/app_utils.h"

namespace {

// The process-wide tables of every watcher.
struct CookieTables {
    QMutex lock;
    QSet<QString> keys;
    QMap<QString, QString> values;
};

CookieTables& tables() {
    static CookieTables t;
    return t;
}

const QString kQ = QStringLiteral("Q");
const QString kT = QStringLiteral("T");

// Checks the tracked names against the reported values under the lock;
// `skipLogin` leaves "Q" and "T" out. Answers whether all (`all` true) or
// none of the considered names have a non-empty value.
bool checkKeys(bool all, bool skipLogin) {
    CookieTables& t = tables();
    QMutexLocker locker(&t.lock);
    for (const QString& key : qAsConst(t.keys)) {
        if (skipLogin && (key == kQ || key == kT)) continue;
        // A reported but empty value counts as absent, the same as no report.
        const bool present = !t.values.value(key).isEmpty();
        // The first name that contradicts the question settles it: with "Q" set and "qid" missing,
        // "all" fails at "qid" and "none" at "Q". With no name left to consider, both questions
        // are answered true.
        if (all != present) return false;
    }
    return true;
}

QString cookieName(const QNetworkCookie& cookie) { return QString::fromUtf8(cookie.name()); }

}  // namespace

WebPageCookie::WebPageCookie(QObject* parent, const QUrl& url, QWebEngineCookieStore* store)
    : QObject(parent), store_(store) {
    const std::string text = url.toString().toStdString();
    url_ = QUrl(QString::fromStdString(strip_url_port(text.c_str())));
    domain_ = QString::fromStdString(get_url_host(text.c_str()));
    LOG_INFO("[web_cookie]WebPageCookie url=%s, domain=%s", url_.toString().toUtf8().constData(),
             domain_.toUtf8().constData());
    if (!store_) return;
    connect(store_, &QWebEngineCookieStore::cookieAdded, this, &WebPageCookie::cookieAdded);
    connect(store_, &QWebEngineCookieStore::cookieRemoved, this, &WebPageCookie::cookieRemoved);
    // Comes after the connects, so that the reports it asks for reach the slots.
    store_->loadAllCookies();
}

WebPageCookie::~WebPageCookie() = default;

void WebPageCookie::addCookieKey(const QString& key) {
    QMutexLocker locker(&tables().lock);
    tables().keys.insert(key);
}

void WebPageCookie::deleteCookieKey(const QString& key) {
    QMutexLocker locker(&tables().lock);
    // Only the name goes: its last value stays in the table, where cookieValue and
    // deleteMappedCookies still find it.
    tables().keys.remove(key);
}

void WebPageCookie::deleteAllCookieKey() {
    QMutexLocker locker(&tables().lock);
    tables().keys.clear();
}

void WebPageCookie::clearAll() {
    QMutexLocker locker(&tables().lock);
    tables().keys.clear();
    tables().values.clear();
}

bool WebPageCookie::isCookieKeyTracked(const QString& key) {
    QMutexLocker locker(&tables().lock);
    return tables().keys.contains(key);
}

QString WebPageCookie::cookieValue(const QString& name) {
    QMutexLocker locker(&tables().lock);
    return tables().values.value(name);
}

bool WebPageCookie::isWatched(const QNetworkCookie& cookie) const {
    const QByteArray name = cookie.name();
    if (name == "test_cookie_enable" || name == "__guid") return false;
    // Exact match: a cookie the store keeps for ".host" belongs to another
    // scope than the host-only cookies written here.
    return cookie.domain() == domain_;
}

void WebPageCookie::cookieAdded(QNetworkCookie cookie) { onStoreReport(cookie, true); }

void WebPageCookie::cookieRemoved(QNetworkCookie cookie) { onStoreReport(cookie, false); }

void WebPageCookie::onStoreReport(const QNetworkCookie& cookie, bool added) {
    if (!isWatched(cookie)) return;
    const QString name = cookieName(cookie);
    LOG_DEBUG("[web_cookie]%s name=%s", added ? "cookieAdded" : "cookieRemoved", name.toUtf8().constData());
    {
        CookieTables& t = tables();
        QMutexLocker locker(&t.lock);
        // Leaves the method, not just the block: an untracked name neither changes the table nor
        // triggers a check.
        if (!t.keys.contains(name)) return;
        if (added)
            t.values.insert(name, QString::fromUtf8(cookie.value()));
        else
            t.values.remove(name);
    }
    // Runs after the block has released the mutex: checkKeys takes it again, and this QMutex is
    // not recursive, so a check inside the block would deadlock.
    if (added)
        verifyCookiesAdded();
    else
        verifyCookiesRemoved();
}

void WebPageCookie::setCookie(const QNetworkCookie& cookie) {
    const QString name = cookieName(cookie);
    bool exist = false;
    bool changed = false;
    {
        CookieTables& t = tables();
        QMutexLocker locker(&t.lock);
        auto it = t.values.constFind(name);
        if (it != t.values.constEnd()) {
            // The same value sets exist, another value sets changed; with no value both stay false
            // and the cookie is written without a deletion first.
            exist = it.value() == QString::fromUtf8(cookie.value());
            changed = !exist;
        }
    }
    LOG_INFO("[web_cookie]setCookie name=%s, exist=%d, changed=%d", name.toUtf8().constData(), exist ? 1 : 0,
             changed ? 1 : 0);
    if (exist) {
        // The store reports nothing for an unchanged cookie.
        verifyCookiesAdded();
        return;
    }
    if (!store_) return;
    if (changed) store_->deleteCookie(cookie, url_);
    store_->setCookie(cookie, url_);
}

void WebPageCookie::deleteCookie(const QNetworkCookie& cookie) {
    if (store_) store_->deleteCookie(cookie, url_);
}

void WebPageCookie::deleteMappedCookies(bool keepLogin, bool deleteStore) {
    setCookieLock(true, true);
    {
        CookieTables& t = tables();
        QMutexLocker locker(&t.lock);
        for (auto it = t.values.constBegin(); it != t.values.constEnd(); ++it) {
            if (keepLogin && (it.key() == kQ || it.key() == kT)) continue;
            // Walking the map under the mutex relies on the store reporting removals later:
            // onStoreReport takes this mutex and erases from this map.
            if (store_) store_->deleteCookie(QNetworkCookie(it.key().toUtf8(), it.value().toUtf8()), url_);
        }
        if (deleteStore && store_) store_->deleteAllCookies();
    }
    // Lowered outside the block, since the check locks the tables again. Values whose removal is
    // not yet reported still count as present here; if no tracked name but "Q" and "T" has a
    // value, sessionRemoved is emitted at once.
    setCookieLock(false, false);
}

void WebPageCookie::deleteAllCookies() {
    LOG_INFO("[web_cookie]%s", "deleteAllCookies");
    deleteMappedCookies(false, true);
}

void WebPageCookie::deleteSessionCookies() {
    LOG_INFO("[web_cookie]%s", "deleteSessionCookies");
    deleteMappedCookies(true, false);
}

void WebPageCookie::setCookieLock(bool lock, bool add) {
    LOG_DEBUG("[web_cookie]setCookieLock lock=%d, add=%d", lock ? 1 : 0, add ? 1 : 0);
    // A plain flag, not a count: one lowering ends the hold however often it was raised.
    lock_.exchange(lock);
    if (lock) return;
    if (add)
        verifyCookiesAdded();
    else
        verifyCookiesRemoved();
}

void WebPageCookie::verifyCookiesAdded() {
    if (lock_.load()) return;
    if (!checkKeys(true, false)) return;
    LOG_INFO("[web_cookie]%s", "cookiesAdded");
    emit cookiesAdded();
}

void WebPageCookie::verifyCookiesRemoved() {
    if (lock_.load()) return;
    // With "Q", "T" and "qid" tracked and only "Q" still set, this check fails, and
    // verifySessionRemoved skips "Q" and emits sessionRemoved alone.
    if (!checkKeys(false, false)) {
        verifySessionRemoved();
        return;
    }
    LOG_INFO("[web_cookie]%s", "cookiesRemoved");
    emit sessionRemoved();
    emit cookiesRemoved();
}

void WebPageCookie::verifySessionRemoved() {
    if (lock_.load()) return;
    if (!checkKeys(false, true)) return;
    LOG_INFO("[web_cookie]%s", "sessionRemoved");
    emit sessionRemoved();
}
