/*
 * Repeats a HEAD request to the page's server while a round is active and keeps the outcome in a
 * few flags and a clock, from which the verdict is worked out on demand. Each finished reply
 * updates that state and arms a timer for the next request. Ending a round raises the generation
 * number, so a timer left from it does nothing.
 */
#include "orv/ui/web/site_reach.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include "orv/ui/web/page_route.h"

SiteReach::Timings& SiteReach::timings() {
    static Timings t;
    return t;
}

SiteReach::SiteReach(QObject* parent) : QObject(parent) {}

SiteReach::~SiteReach() { abortPending(); }

const char* SiteReach::verdictName(Verdict v) {
    switch (v) {
    case Slow:
        return "server slow";
    case Unreachable:
        return "server unreachable";
    case CutOff:
        return "page cut off";
    case Unknown:
        break;
    }
    return "unknown";
}

void SiteReach::begin(const QUrl& page) {
    QUrl target;
    target.setScheme(page.scheme());
    target.setHost(page.host());
    target.setPort(page.port());
    target.setPath(QStringLiteral("/favicon.ico"));
    // Another page of the same site keeps the running round, its clocks and its flags.
    if (active_ && target == target_) return;
    end();
    target_ = target;
    active_ = true;
    send();
}

void SiteReach::end() {
    ++generation_;
    active_ = false;
    failed_ = false;
    missed_ = false;
    cameBack_ = false;
    answeredClock_.invalidate();
    abortPending();
}

void SiteReach::abortPending() {
    if (!pending_) return;
    QNetworkReply* reply = pending_;
    // abort() emits finished() at once, so the pointer is cleared and the connection cut first, or
    // onFinished() would take the abort for a timeout.
    pending_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

SiteReach::Verdict SiteReach::verdict() const {
    if (!active_) return Unknown;
    // The server has answered: nothing to tell until the margin is over.
    if (answeredClock_.isValid()) return answeredClock_.elapsed() >= confirm() ? CutOff : Unknown;
    if (failed_) return Unreachable;
    // After a timeout Slow gives way to Unknown for about 4 s by default: 2 s until the next
    // request, 2 s until that one counts as slow.
    return pending_ && pendingClock_.elapsed() >= timings().slow ? Slow : Unknown;
}

void SiteReach::send() {
    if (!active_ || pending_) return;
    if (!net_) net_ = new QNetworkAccessManager(this);
    // The page's own way to its server, or the verdict would judge another.
    net_->setProxy(page_route::proxyFor(target_));
    QNetworkRequest request(target_);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(timings().give);
    pending_ = net_->head(request);
    pendingClock_.start();
    QNetworkReply* reply = pending_;
    connect(reply, &QNetworkReply::finished, this, [this, reply]() { onFinished(reply); });
}

void SiteReach::onFinished(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply != pending_) return;
    pending_ = nullptr;
    // Any status line is the server's answer, an error status too; a request
    // that ran out of time says only that the server is slow.
    bool cameNow = false;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        failed_ = false;
        // Later answers leave the clock alone; restarted every 2 s, it would never reach the
        // default margin of 5 s.
        if (!answeredClock_.isValid()) {
            answeredClock_.start();
            cameBack_ = missed_;
            missed_ = false;
            cameNow = true;
        }
    } else if (reply->error() == QNetworkReply::OperationCanceledError ||
               reply->error() == QNetworkReply::TimeoutError) {
        failed_ = false;
        missed_ = true;
        answeredClock_.invalidate();
    } else {
        failed_ = true;
        missed_ = true;
        answeredClock_.invalidate();
    }
    const int generation = generation_;
    QTimer::singleShot(timings().every, this, [this, generation]() {
        if (generation == generation_) send();
    });
    // Emitted last, with the timer already armed, so a slot that calls end() also cancels the next
    // request.
    if (cameNow) emit answered();
}
