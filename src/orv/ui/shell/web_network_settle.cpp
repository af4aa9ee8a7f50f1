#include "orv/ui/shell/web_network_settle.h"

#include <QNetworkCookie>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include "common/log/xlog.h"

WebNetworkSettle::Timings& WebNetworkSettle::timings() {
    static Timings t;
    return t;
}

const char* WebNetworkSettle::probeName() { return "orv_network_side"; }

const char* WebNetworkSettle::probeOrigin() { return "http://network-side.invalid/"; }

WebNetworkSettle::WebNetworkSettle(QObject* parent)
    : QObject(parent), stepTimer_(new QTimer(this)), resendTimer_(new QTimer(this)), boundTimer_(new QTimer(this)) {
    for (QTimer* timer : {stepTimer_, resendTimer_, boundTimer_}) timer->setSingleShot(true);
    connect(stepTimer_, &QTimer::timeout, this, &WebNetworkSettle::sendProbe);
    connect(resendTimer_, &QTimer::timeout, this, &WebNetworkSettle::sendProbe);
    connect(boundTimer_, &QTimer::timeout, this, [this]() { finish(false); });
    lateTimer_ = new QTimer(this);
    lateTimer_->setSingleShot(true);
    connect(lateTimer_, &QTimer::timeout, this, [this]() { stopProbing(); });
}

void WebNetworkSettle::start(QWebEngineProfile* profile) {
    if (store_) disconnect(store_, nullptr, this, nullptr);
    store_ = profile->cookieStore();
    started_ = true;
    settled_ = false;
    rebuildSeen_ = false;
    replacing_ = false;
    first_ = sent_ + 1;
    probing_ = true;
    lateTimer_->stop();
    answered_ = 0;
    connect(store_, &QWebEngineCookieStore::cookieAdded, this, &WebNetworkSettle::onCookieAdded);
    connect(store_, &QWebEngineCookieStore::cookieRemoved, this, &WebNetworkSettle::onCookieRemoved);
    boundTimer_->start(timings().bound);
    clock_.start();
    // The first probe goes to the network side of this moment: the one the
    // rebuild will replace.
    sendProbe();
}

void WebNetworkSettle::sendProbe() {
    if (!probing_ || !store_) return;
    ++sent_;
    resendTimer_->start(timings().resend);
    store_->setCookie(QNetworkCookie(probeName(), QByteArray::number(sent_)), QUrl(QString::fromLatin1(probeOrigin())));
}

void WebNetworkSettle::onCookieRemoved(const QNetworkCookie& cookie) {
    if (cookie.name() == probeName()) replacing_ = true;
}

void WebNetworkSettle::onCookieAdded(const QNetworkCookie& cookie) {
    if (!probing_ || cookie.name() != probeName()) return;
    const bool replaced = replacing_;
    replacing_ = false;
    bool number = false;
    const int value = cookie.value().toInt(&number);
    if (!number) return;
    resendTimer_->stop();
    ++answered_;
    // Probes reach one network side in the order they were sent, so the
    // watch's first probe, sent before the rebuild could happen, finds no
    // earlier one wherever it lands; any later probe that finds none is on a
    // side that has not seen the first: the rebuilt one.
    if (value < first_) return;  // of an earlier watch
    if (value > first_ && !replaced) {
        // Not left in the cookie jar of the rebuilt side.
        store_->deleteCookie(cookie, QUrl(QString::fromLatin1(probeOrigin())));
        if (settled_) {
            LOG_WARN("[web]%s network side rebuilt after all, seen after %lld ms", "WebNetworkSettle::onCookieAdded",
                     static_cast<long long>(clock_.elapsed()));
            stopProbing();
            return;
        }
        finish(true);
        return;
    }
    stepTimer_->start(timings().step);
}

void WebNetworkSettle::stopProbing() {
    probing_ = false;
    stepTimer_->stop();
    resendTimer_->stop();
    lateTimer_->stop();
}

void WebNetworkSettle::finish(bool seen) {
    if (settled_) return;
    boundTimer_->stop();
    settled_ = true;
    rebuildSeen_ = seen;
    // A rebuild that comes after the bound is still told in the log (the
    // pages loaded meanwhile are left to their watch).
    if (seen)
        stopProbing();
    else
        lateTimer_->start(timings().bound * 4);
    if (seen)
        LOG_INFO("[web]%s network side rebuilt, seen after %lld ms and %d probes", "WebNetworkSettle::finish",
                 static_cast<long long>(clock_.elapsed()), sent_ - first_ + 1);
    else
        LOG_WARN("[web]%s no rebuild of the network side seen within %d ms (%d probes, %d answered), go on",
                 "WebNetworkSettle::finish", timings().bound, sent_ - first_ + 1, answered_);
    emit settledNow();
}

void WebNetworkSettle::whenSettled(QObject* context, std::function<void()> then) {
    if (settled()) {
        then();
        return;
    }
    auto* once = new QObject(this);
    QPointer<QObject> guard(context);
    connect(this, &WebNetworkSettle::settledNow, once, [once, guard, then]() {
        once->deleteLater();
        if (guard) then();
    });
    // Gone with the context.
    connect(context, &QObject::destroyed, once, &QObject::deleteLater);
}
