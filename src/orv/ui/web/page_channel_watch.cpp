#include "orv/ui/web/page_channel_watch.h"

#include <QChildEvent>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWidget>

#include "common/log/xlog.h"

PageChannelWatch::Timings& PageChannelWatch::timings() {
    static Timings t;
    return t;
}

QString PageChannelWatch::probeScript(int every, bool loadingOnly, int token, bool renew) {
    // qwebchannel.js takes the transport's onmessage when a channel is made
    // on it; without the script, or before the page made its channel, it is
    // not a function. The check request's state lives in the document, so
    // a new document starts afresh. A request that the page's content
    // security policy blocks says nothing about the network: counted as
    // answered. Each document carries the token of the load it belongs to:
    // while a load is under way, a document of an earlier one (the one
    // being replaced, which may well have lost its network) is not judged;
    // once it has ended, the document shown is the load's own.
    return QStringLiteral(
               "(function (every, loadingOnly, token, adopt, renew) {"
               " var r = {web: false, complete: false, script: false, channel: false, check: 0, state: '', age: 0,"
               "  stale: false, error: false, answered: false, failed: false};"
               " try {"
               "  var w = window.__orvPageWatch;"
               "  if (w && w.token !== token) {"
               "   if (!adopt) { r.stale = true; return r; }"
               "   w.token = token;"
               "  }"
               "  r.web = location.protocol === 'http:' || location.protocol === 'https:';"
               "  r.error = location.protocol === 'chrome-error:';"
               "  r.complete = document.readyState === 'complete';"
               "  r.script = typeof window.QWebChannel === 'function';"
               "  var t = window.qt && window.qt.webChannelTransport;"
               "  r.channel = !!t && typeof t.onmessage === 'function';"
               "  if (!w) {"
               "   w = window.__orvPageWatch = {n: 0, state: '', at: 0, token: token,"
               "    url: location.origin + '/favicon.ico'};"
               "   document.addEventListener('securitypolicyviolation', function (e) {"
               "    if (e.blockedURI === w.url && w.state === 'pending') w.state = 'ok'; });"
               "  }"
               "  var now = performance.now();"
               "  r.answered = w.state === 'ok'; r.failed = w.state === 'failed';"
               "  if (r.web && every >= 0 && !(loadingOnly && r.complete) && (w.state !== 'pending' || renew)"
               "      && (w.n === 0 || now - w.at >= every)) {"
               "   var n = ++w.n; w.state = 'pending'; w.at = now;"
               "   fetch(w.url, {method: 'HEAD', cache: 'no-store', credentials: 'omit', redirect: 'manual'})"
               "    .then(function () { if (w.n === n) w.state = 'ok'; },"
               "          function () { if (w.n === n) w.state = 'failed'; });"
               "  }"
               "  r.check = w.n; r.state = w.state; r.age = w.state === 'pending' ? Math.round(now - w.at) : 0;"
               " } catch (e) {}"
               " return r;"
               "})(%1, %2, %3, %4, %5)")
        .arg(every)
        .arg(loadingOnly ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(token)
        .arg(loadingOnly ? QStringLiteral("false") : QStringLiteral("true"))
        .arg(renew ? QStringLiteral("true") : QStringLiteral("false"));
}

PageChannelWatch::PageChannelWatch(QWebEnginePage* page, QObject* parent)
    : QObject(parent), page_(page), askTimer_(new QTimer(this)), reach_(new SiteReach(this)) {
    askTimer_->setSingleShot(true);
    connect(askTimer_, &QTimer::timeout, this, &PageChannelWatch::ask);
    connect(page_, &QWebEnginePage::loadStarted, this, &PageChannelWatch::onLoadStarted);
    connect(page_, &QWebEnginePage::loadFinished, this, &PageChannelWatch::onLoadFinished);
    connect(reach_, &SiteReach::answered, this, &PageChannelWatch::onServerAnswered);
}

void PageChannelWatch::watch() { start(false); }

void PageChannelWatch::watchLoad() { start(true); }

void PageChannelWatch::start(bool fromLoad) {
    stop();
    watching_ = true;
    awaitingLoadEnd_ = fromLoad;
    ++token_;
    loadClock_.start();
    watchInput();
    ask();
}

void PageChannelWatch::watchInput() {
    QWidget* view = page_ ? page_->view() : nullptr;
    if (!view || view == inputView_) return;
    inputView_ = view;
    view->installEventFilter(this);
    for (QWidget* child : view->findChildren<QWidget*>()) child->installEventFilter(this);
}

bool PageChannelWatch::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (watched == inputView_) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child->isWidgetType()) child->installEventFilter(this);
        }
        break;
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        onInput();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void PageChannelWatch::onInput() {
    // Someone uses the page: a page that lost its network while nobody
    // looked is found out now, before what they do there is lost.
    if (!watching_ || !connected_ || keepPace_ <= timings().keepEvery) return;
    keepPace_ = timings().keepEvery;
    // The long pace comes back once a check made from now on is answered.
    pacedCheck_ = lastCheck_;
    if (!asking_) askTimer_->start(0);
}

void PageChannelWatch::stop() {
    ++generation_;
    askTimer_->stop();
    watching_ = false;
    awaitingLoadEnd_ = false;
    asking_ = false;
    connected_ = false;
    resetDocument();
}

void PageChannelWatch::resetDocument() {
    documentSeen_ = false;
    channelSeen_ = false;
    checkNow_ = false;
    checkAtChannel_ = 0;
    lastCheck_ = 0;
    keepPace_ = 0;
    pacedCheck_ = 0;
    badOffset_ = 0;
    idle_ = false;
    renew_ = false;
    lastFailed_ = false;
    freshAfter_ = -1;
    freshClock_.invalidate();
    checkClock_.invalidate();
    completeClock_.invalidate();
    badClock_.invalidate();
    reach_->end();
    told_ = SiteReach::Unknown;
}

void PageChannelWatch::onLoadStarted() {
    // Whatever was seen so far belongs to the document being replaced.
    ++generation_;
    asking_ = false;
    if (!watching_) {
        connected_ = false;
        return;
    }
    awaitingLoadEnd_ = true;
    ++token_;
    connected_ = false;
    resetDocument();
    loadClock_.start();
    if (!askTimer_->isActive()) askTimer_->start(timings().interval);
}

void PageChannelWatch::onLoadFinished() {
    if (!watching_ || !awaitingLoadEnd_) return;
    awaitingLoadEnd_ = false;
    ask();
}

void PageChannelWatch::ask() {
    if (!watching_ || asking_ || !page_) return;
    asking_ = true;
    const int generation = generation_;
    const Timings& t = timings();
    const int every = checkNow_ || renew_ ? 0 : (connected_ ? qMax(keepPace_, t.keepEvery) : t.probeEvery);
    QPointer<PageChannelWatch> self(this);
    // The engine calls back also when the page goes away (with no value):
    // the watch may be gone by then, or watching another document.
    page_->runJavaScript(probeScript(every, awaitingLoadEnd_, token_, renew_), [self, generation](const QVariant& result) {
        if (self) self->onAnswer(generation, result);
    });
}

void PageChannelWatch::onAnswer(int generation, const QVariant& answer) {
    if (generation != generation_ || !watching_) return;
    asking_ = false;
    // No value: the page went away under the script (or is going as its
    // owner is destroyed); nothing about the page's network.
    if (answer.isValid() && page_) judge(answer.toMap());
    if (watching_) askTimer_->start(nextLook());
}

void PageChannelWatch::onServerAnswered() {
    if (!watching_) return;
    // The page's check went out while its server was away (or failed, maybe
    // just before the server came back): the server answers now, and only a
    // check the page makes from now on can tell whether the page reaches it.
    if (!reach_->cameBack() && !lastFailed_) return;
    LOG_INFO("[web]%s the server answers%s: the page checks afresh", "PageChannelWatch::onServerAnswered",
             reach_->cameBack() ? " again" : "");
    freshAfter_ = lastCheck_;
    freshClock_.invalidate();
    renew_ = true;
    idle_ = false;
    if (!asking_) askTimer_->start(0);
}

int PageChannelWatch::nextLook() const {
    const Timings& t = timings();
    if (!connected_ || renew_) return t.interval;
    const int least = qMax(t.interval, 1000);
    // A connected page is looked at again when its next check is due (a
    // little after, so that the page's own clock has reached it too), not
    // every second: a login page left open all day costs next to nothing.
    // The look then finds the last check answered, or still waiting: a page
    // that lost its network since is noticed a check's interval later, and
    // from then on looked at every second.
    if (!idle_ || !checkClock_.isValid()) return least;
    return static_cast<int>(qMax<qint64>(least, qMax(keepPace_, t.keepEvery) - checkClock_.elapsed() + 50));
}

void PageChannelWatch::judge(const QVariantMap& a) {
    const Timings& t = timings();
    const bool web = a.value(QStringLiteral("web")).toBool();
    const bool complete = a.value(QStringLiteral("complete")).toBool();
    // While a load is under way, a document loaded whole is the one it
    // replaces.
    const bool ours = web && !a.value(QStringLiteral("stale")).toBool() && !(awaitingLoadEnd_ && complete);
    if (!ours) {
        // The engine's error page in place of the page: the load failed,
        // however its end was taken.
        if (!awaitingLoadEnd_ && a.value(QStringLiteral("error")).toBool()) {
            giveUp("the engine shows its error page", loadClock_.elapsed());
            return;
        }
        if (awaitingLoadEnd_ && !documentSeen_ && loadClock_.elapsed() > t.loadBound) giveUp("no document of the load", loadClock_.elapsed());
        return;
    }
    const int check = a.value(QStringLiteral("check")).toInt();
    if (check < lastCheck_) resetDocument();  // another document
    // The look that sends a check reports it at once: the check is about as
    // old as this answer.
    if (check != lastCheck_ || !checkClock_.isValid()) checkClock_.start();
    documentSeen_ = true;
    lastCheck_ = check;
    if (freshAfter_ >= 0 && check > freshAfter_) {
        renew_ = false;
        if (!freshClock_.isValid()) freshClock_.start();
    }

    QString state = a.value(QStringLiteral("state")).toString();
    // The check that failed since the last look may have been followed at
    // once by the next one: it failed all the same (a page checked seldom
    // would otherwise never show a failed check).
    if (state == QLatin1String("pending") && a.value(QStringLiteral("failed")).toBool())
        state = QStringLiteral("failed");
    // A check just sent, or answered: nothing to time until the next one
    // is due. One that has waited longer is timed closely.
    idle_ = state == QLatin1String("ok") ||
            (state == QLatin1String("pending") && a.value(QStringLiteral("age")).toLongLong() < t.reachAfter);
    // The check answered since the last look may have been followed at once
    // by the next one: its answer counts all the same.
    if (state == QLatin1String("ok") || a.value(QStringLiteral("answered")).toBool()) {
        if (told_ != SiteReach::Unknown)
            LOG_INFO("[web]%s the page reaches its server again", "PageChannelWatch::judge");
        badClock_.invalidate();
        reach_->end();
        told_ = SiteReach::Unknown;
        renew_ = false;
        freshAfter_ = -1;
        freshClock_.invalidate();
        // A connected page whose check at the first pace was answered is
        // checked at the long pace while nobody uses it.
        const int answeredCheck = state == QLatin1String("ok") ? check : check - 1;
        if (connected_ && answeredCheck > pacedCheck_) {
            pacedCheck_ = answeredCheck;
            keepPace_ = t.keepEvery * qMax(1, t.keepGrowth);
        }
    }
    lastFailed_ = state == QLatin1String("failed");
    if (state == QLatin1String("pending") || state == QLatin1String("failed")) {
        // A check that waits: the page is watched closely again.
        if (!idle_) keepPace_ = t.keepEvery;
        if (!badClock_.isValid()) {
            badClock_.start();
            badOffset_ = a.value(QStringLiteral("age")).toLongLong();
        }
        if (judgeUnanswered(state)) return;
    }
    if (checkNow_ && check > checkAtChannel_) checkNow_ = false;
    if (checkNow_) idle_ = false;
    if (!complete) return;
    if (!completeClock_.isValid()) completeClock_.start();

    if (a.value(QStringLiteral("channel")).toBool()) {
        if (!channelSeen_) {
            // The network is judged after the channel is up: a check request
            // sent from now on must be answered.
            channelSeen_ = true;
            checkAtChannel_ = check;
            checkNow_ = true;
        }
        if (!connected_ && state == QLatin1String("ok") && check > checkAtChannel_) {
            connected_ = true;
            // This check counts as the first one answered at the pace.
            keepPace_ = t.keepEvery;
            pacedCheck_ = check - 1;
            if (!keep_) {
                ++generation_;
                askTimer_->stop();
                watching_ = false;
            }
            emit channelConnected();
        }
        return;
    }
    const bool script = a.value(QStringLiteral("script")).toBool();
    if (completeClock_.elapsed() > (script ? t.stuckBound : t.bound))
        giveUp(script ? "its channel is not set up" : "it has no qwebchannel.js", completeClock_.elapsed());
}

bool PageChannelWatch::judgeUnanswered(const QString& state) {
    const Timings& t = timings();
    const qint64 waited = badClock_.elapsed() + badOffset_;
    // The program asks the server itself, at the same time as the page.
    if (page_ && (state == QLatin1String("failed") || waited >= t.reachAfter)) reach_->begin(page_->url());
    if (waited <= t.netBound) return false;
    SiteReach::Verdict verdict = reach_->verdict();
    // After the server came back, the page is judged by its checks from then
    // on alone, with the same margin from the first of them as the
    // program's answer had.
    if (verdict == SiteReach::CutOff && freshAfter_ >= 0 &&
        (!freshClock_.isValid() || freshClock_.elapsed() < reach_->confirm()))
        verdict = SiteReach::Unknown;
    if (verdict == SiteReach::CutOff) {
        giveUp(state == QLatin1String("failed") ? "page cut off: its check requests fail while the server answers"
                                                : "page cut off: its check request is not answered while the server answers",
               waited);
        return true;
    }
    if (verdict != told_ && verdict != SiteReach::Unknown) {
        told_ = verdict;
        LOG_INFO("[web]%s %s: the page's check request waits %lld ms, the page is kept", "PageChannelWatch::judge",
                 SiteReach::verdictName(verdict), static_cast<long long>(waited));
    }
    return false;
}

void PageChannelWatch::giveUp(const char* why, qint64 ms) {
    if (!watching_) return;
    LOG_INFO("[web]%s the page is dead: %s (%lld ms)", "PageChannelWatch::giveUp", why, static_cast<long long>(ms));
    reason_ = why;
    stop();
    emit dead();
}
