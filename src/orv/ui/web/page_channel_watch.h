// Watches whether a loaded page can serve the user: its web channel is set
// up and the page can still reach its server.
//
// The platform's pages reach the program only through the object
// "webBridge" on the page's QWebChannel, which their script builds from
// Qt's qwebchannel.js over `qt.webChannelTransport`, and reach the platform
// through their own requests. A page whose requests the engine lost (its
// network side was rebuilt under it) is drawn all the same, its load may end
// well or hang, and every later request of it goes nowhere: a login page
// whose button does nothing, a workbench whose cards open nothing. Such a
// page looks healthy to every load signal, so it is asked directly: a small
// check runs in the page's main world and, from time to time, sends a HEAD
// request for the page's site icon from the page itself (any answer of the
// server will do).
//
// `dead()` is reported when
//  - a check request of the page gets no answer (or fails) for `netBound`
//    while the server answers the program's own request for the same
//    resource (SiteReach): the page is cut off inside the engine. A server
//    that keeps the program waiting too, or cannot be reached, is slow or
//    away, not a reason to throw the page (and what the user typed into it)
//    away: the watch waits for it and logs which it was. A check the page
//    made while its server could not be reached (or one that failed) says
//    nothing of the page once the server answers again: the page then sends
//    a fresh check at once, and only that one or a later one is judged,
//    given the same margin (SiteReach's `confirm`) from its start;
//  - the page shows the engine's own error page once its load has ended;
//  - the page has loaded whole but has no qwebchannel.js for `bound`, or has
//    it but no channel for `stuckBound`;
//  - a load watched from its start (`watchLoad`) shows no document of its own
//    for `loadBound`.
// A page still loading whose checks are answered is slow, not dead: it is
// waited for however long its scripts take.
//
// The watch ends (`connected()`, reported once per document by
// `channelConnected()`) once the channel is up and a check sent after that
// was answered; with `setKeepWatching(true)` the checks go on until
// `stop()`, so a page that loses its network later is noticed too. A
// connected page that nobody uses is checked once `keepEvery` after it
// connected (the engine rebuilds its network side early, if at all), and
// from then on only every `keepGrowth` times that:
// a login page left open all day costs next to nothing. A key or a button
// of the mouse pressed in its view brings the pace back, with a check at
// once when the last one is older than `keepEvery`.
//
// An answer that the engine gives because the page goes away (it calls
// every pending script back with no value) is never judged.
//
// One watch at a time: `watch()`, `watchLoad()` and `stop()` forget an
// earlier one. Answers of a check that a new load of the page overtook are
// dropped. GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include "orv/ui/web/site_reach.h"

class QEvent;
class QTimer;
class QVariant;
class QWebEnginePage;

class PageChannelWatch : public QObject {
    Q_OBJECT
public:
    // Milliseconds; tests shorten them.
    struct Timings {
        int bound = 8000;        // loaded whole, without qwebchannel.js
        int stuckBound = 30000;  // loaded whole with qwebchannel.js, without a channel
        int netBound = 10000;    // a check request of the page without an answer
        int loadBound = 30000;   // from the start of a watched load to a document of its own
        int interval = 250;      // between two looks into the page
        int probeEvery = 2000;   // between two check requests while waiting
        int keepEvery = 15000;   // between two check requests once connected
        int keepGrowth = 8;      // a page nobody uses: keepEvery x this between two, after the first
        int reachAfter = 2000;   // a check waiting this long has the program ask the server itself
    };
    static Timings& timings();

    PageChannelWatch(QWebEnginePage* page, QObject* parent);

    // The page's current document has loaded (or is judged as loaded):
    // checks it now and on.
    void watch();
    // A load of the page is being started: its documents are checked from
    // now on, and the watch goes on after the load has ended.
    void watchLoad();
    void stop();
    void setKeepWatching(bool keep) { keep_ = keep; }
    bool watching() const { return watching_; }
    // The page's channel was seen up, and the page reached its server after
    // that, since the last watch.
    bool connected() const { return connected_; }
    // A document of the watched load (not the one it replaces) was seen.
    bool loadDocumentSeen() const { return documentSeen_; }
    // Why the watch last reported `dead()`.
    const char* reason() const { return reason_; }

    // The look into the page: `every` is the least time in milliseconds
    // between two check requests (negative: none now); `loadingOnly` (a
    // load is under way) sends none from a document that has loaded whole
    // and answers only for a document of the load `token` (stale: one of an
    // earlier load); otherwise the document shown is taken as the load's.
    // Answers an object with the fields web, complete, script, channel,
    // stale, check (the number of the last check request), state ("",
    // "pending", "ok", "failed") and age (milliseconds the pending request
    // has waited), answered and failed (how the check before this look
    // fared, also when this look sent the next one) and error (the engine's
    // own error page). `renew` sends a check even while one waits; the waiting one no
    // longer counts.
    static QString probeScript(int every, bool loadingOnly, int token, bool renew = false);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void dead();
    void channelConnected();

private:
    void start(bool fromLoad);
    void onLoadStarted();
    void onLoadFinished();
    void ask();
    void onAnswer(int generation, const QVariant& answer);
    void onServerAnswered();
    void judge(const QVariantMap& answer);
    void resetDocument();
    void giveUp(const char* why, qint64 ms);
    // The page's check requests go unanswered: waits, or gives up when the
    // page is cut off. Returns whether the watch gave up.
    bool judgeUnanswered(const QString& state);
    // Milliseconds until the next look into the page.
    int nextLook() const;
    // Input to the page is seen through its view's child widgets, which the
    // view makes as it shows a page.
    void watchInput();
    void onInput();

    QPointer<QWebEnginePage> page_;
    QTimer* askTimer_;
    SiteReach* reach_;
    SiteReach::Verdict told_ = SiteReach::Unknown;
    int generation_ = 0;
    int token_ = 0;
    bool watching_ = false;
    const char* reason_ = "";
    bool keep_ = false;
    bool awaitingLoadEnd_ = false;
    bool connected_ = false;
    bool asking_ = false;
    // The document being judged.
    bool documentSeen_ = false;
    bool channelSeen_ = false;
    bool checkNow_ = false;
    // The last check was answered (or just sent) and no other is wanted
    // before its time.
    bool idle_ = false;
    // The page is to send a fresh check at its next look, whatever waits.
    bool renew_ = false;
    bool lastFailed_ = false;
    // Only a check after this one tells of a cut-off (-1: any).
    int freshAfter_ = -1;
    int checkAtChannel_ = 0;
    int lastCheck_ = 0;
    // Between two checks of a connected page, and the last check answered
    // at that pace.
    int keepPace_ = 0;
    int pacedCheck_ = 0;
    QPointer<QObject> inputView_;
    qint64 badOffset_ = 0;
    QElapsedTimer loadClock_;      // since the watched load started
    QElapsedTimer completeClock_;  // since the document was seen loaded whole
    QElapsedTimer badClock_;       // since its check requests went unanswered
    QElapsedTimer checkClock_;     // since the last check request was seen sent
    QElapsedTimer freshClock_;     // since the first check after freshAfter_ was seen sent
};
