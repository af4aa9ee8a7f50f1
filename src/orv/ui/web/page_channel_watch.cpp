#include "orv/ui/web/page_channel_watch.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>

PageChannelWatch::Timings& PageChannelWatch::timings() {
    static Timings t;
    return t;
}

const char* PageChannelWatch::probeScript() {
    // qwebchannel.js takes the transport's onmessage when a channel is made
    // on it; without the script, or before the page made its channel, it is
    // not a function.
    return "(function () { try { var t = window.qt && window.qt.webChannelTransport;"
           " return !!t && typeof t.onmessage === 'function'; } catch (e) { return false; } })()";
}

PageChannelWatch::PageChannelWatch(QWebEnginePage* page, QObject* parent)
    : QObject(parent), page_(page), askTimer_(new QTimer(this)), boundTimer_(new QTimer(this)) {
    askTimer_->setSingleShot(true);
    boundTimer_->setSingleShot(true);
    connect(askTimer_, &QTimer::timeout, this, &PageChannelWatch::ask);
    connect(boundTimer_, &QTimer::timeout, this, &PageChannelWatch::giveUp);
    connect(page_, &QWebEnginePage::loadStarted, this, &PageChannelWatch::onLoadStarted);
    connect(page_, &QWebEnginePage::loadFinished, this, &PageChannelWatch::onLoadFinished);
}

void PageChannelWatch::watch() { start(timings().bound, false); }

void PageChannelWatch::watchLoad() { start(timings().loadBound, true); }

void PageChannelWatch::start(int bound, bool afterLoad) {
    stop();
    watching_ = true;
    awaitingLoadEnd_ = afterLoad;
    boundTimer_->start(bound);
    if (!afterLoad) ask();
}

void PageChannelWatch::stop() {
    ++generation_;
    askTimer_->stop();
    boundTimer_->stop();
    watching_ = false;
    awaitingLoadEnd_ = false;
    asking_ = false;
    connected_ = false;
}

void PageChannelWatch::onLoadStarted() {
    // Whatever was checked so far belongs to the document being replaced.
    ++generation_;
    askTimer_->stop();
    asking_ = false;
    if (watching_) {
        awaitingLoadEnd_ = true;
    } else {
        connected_ = false;
    }
}

void PageChannelWatch::onLoadFinished() {
    if (!watching_ || !awaitingLoadEnd_) return;
    awaitingLoadEnd_ = false;
    ask();
}

void PageChannelWatch::ask() {
    if (!watching_ || awaitingLoadEnd_ || asking_) return;
    asking_ = true;
    const int generation = generation_;
    QPointer<PageChannelWatch> self(this);
    // The engine calls back also when the page goes away (with no value):
    // the watch may be gone by then, or watching another document.
    page_->runJavaScript(QString::fromLatin1(probeScript()), [self, generation](const QVariant& result) {
        if (self) self->onAnswer(generation, result.toBool());
    });
}

void PageChannelWatch::onAnswer(int generation, bool up) {
    if (generation != generation_ || !watching_) return;
    asking_ = false;
    if (up) {
        stop();
        connected_ = true;
        return;
    }
    askTimer_->start(timings().interval);
}

void PageChannelWatch::giveUp() {
    if (!watching_) return;
    stop();
    emit dead();
}
