// Watches whether a loaded page has set up its web channel.
//
// The platform's pages reach the program only through the object
// "webBridge" on the page's QWebChannel, which their script builds from
// Qt's qwebchannel.js over `qt.webChannelTransport`. A page whose scripts
// never arrived (the engine lost their requests while it rebuilt its
// network side) is drawn all the same, and its load ends well or hangs on
// the lost requests; either way it can never reach the program: a login
// page whose button does nothing, a workbench whose cards open nothing.
// Such a page looks healthy to every load signal, so it is asked directly:
// a small check runs in the page's main world until the page's channel
// listens on the transport, and `dead()` is reported when it does not
// within the bound. The caller loads the page again.
//
// One watch at a time: `watch()`, `watchLoad()` and `stop()` forget an
// earlier one. Answers of a check that a new load of the page overtook are
// dropped. GUI thread only.
#pragma once

#include <QDeadlineTimer>
#include <QObject>

class QTimer;
class QWebEnginePage;

class PageChannelWatch : public QObject {
    Q_OBJECT
public:
    // Milliseconds; tests shorten them.
    struct Timings {
        int bound = 8000;       // from the end of a load to the page's channel
        int loadBound = 30000;  // from the start of a load to the page's channel
        int interval = 250;     // between two checks
    };
    static Timings& timings();

    PageChannelWatch(QWebEnginePage* page, QObject* parent);

    // The page's current document has loaded: checks it now and until the
    // bound has passed.
    void watch();
    // A load of the page is being started: the checks begin once a load
    // has ended; the bound covers the load too (a load held open by lost
    // requests never ends).
    void watchLoad();
    void stop();
    bool watching() const { return watching_; }
    // The page's channel was seen listening since the last watch.
    bool connected() const { return connected_; }

    // The check run in the page: true when a QWebChannel listens on the
    // transport that the program installs.
    static const char* probeScript();

signals:
    void dead();

private:
    void start(int bound, bool afterLoad);
    void onLoadStarted();
    void onLoadFinished();
    void ask();
    void onAnswer(int generation, bool up);
    void giveUp();

    QWebEnginePage* page_;
    QTimer* askTimer_;
    QTimer* boundTimer_;
    int generation_ = 0;
    bool watching_ = false;
    bool awaitingLoadEnd_ = false;
    bool connected_ = false;
    bool asking_ = false;
};
