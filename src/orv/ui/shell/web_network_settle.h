// Tells when the embedded browser's network side has settled after start-up
// or after its HTTP cache was cleared.
//
// Switching the default profile to "no HTTP cache" at start-up, and every
// clearing of its HTTP cache, makes the engine empty the profile's caches
// and, once that is done, build the profile's network side anew. Whatever touched the network before that
// belongs to the old side and is lost with it: a cookie set then is gone,
// and a page loaded then keeps the old side's loader, so that every later
// request of it (its scripts, its sign-in) goes nowhere. Nothing in the
// engine's API says when the rebuild has happened, so it is watched through
// the cookie store, which the engine binds to each new network side at once:
// a probe cookie (a session cookie, which no start restores) is set again
// and again on the current side; on the side that holds it, setting it
// replaces the earlier value (the store reports a removal before the
// addition), while the first one that reaches the rebuilt side is a plain
// addition. From then on the network side stays as it is, and pages loaded
// from then on keep working.
//
// Seen here: the rebuild within 0.1-17 s of the setting on a machine loaded
// to several times its cores, and now and then not at all (the engine's
// clearing does not end; the network side then stays as it is). So when no
// rebuild shows within the bound, the wait ends all the same, with a warning
// in the log, and the pages' own watch is left to notice a page that a
// later rebuild cut off. GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <functional>

class QNetworkCookie;
class QTimer;
class QWebEngineCookieStore;
class QWebEngineProfile;

class WebNetworkSettle : public QObject {
    Q_OBJECT
public:
    // Milliseconds; tests shorten them.
    struct Timings {
        int step = 20;       // between one answer of the store and the next probe
        int resend = 300;    // a probe the store has not answered is sent again
        int bound = 20000;   // longest wait for the rebuild
    };
    static Timings& timings();

    explicit WebNetworkSettle(QObject* parent = nullptr);

    // Starts watching; call right before (or right after) the setting or
    // the clearing that makes the engine rebuild the profile's network side.
    // Before is surer: the first probe then waits for the side that the
    // engine makes to do the clearing, even when the clearing ends at once.
    // Without a call, it counts as settled.
    void start(QWebEngineProfile* profile);
    bool settled() const { return !started_ || settled_; }
    // Settled because the rebuilt network side was seen (not by the bound).
    bool rebuildSeen() const { return rebuildSeen_; }
    // Runs `then` once settled: at once when it is, else later on the GUI
    // thread, unless `context` is gone by then.
    void whenSettled(QObject* context, std::function<void()> then);

    // The probe cookie's name and the address it is set for.
    static const char* probeName();
    static const char* probeOrigin();

signals:
    void settledNow();

private:
    void sendProbe();
    void onCookieAdded(const QNetworkCookie& cookie);
    void onCookieRemoved(const QNetworkCookie& cookie);
    void finish(bool seen);
    void stopProbing();

    QPointer<QWebEngineCookieStore> store_;
    QTimer* stepTimer_;
    QTimer* resendTimer_;
    QTimer* boundTimer_;
    QTimer* lateTimer_;
    int sent_ = 0;
    int first_ = 1;  // the watch's first probe
    int answered_ = 0;
    QElapsedTimer clock_;
    bool replacing_ = false;
    bool started_ = false;
    bool probing_ = false;
    bool settled_ = false;
    bool rebuildSeen_ = false;
};
