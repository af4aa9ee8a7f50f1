// Tells why a page's own requests go unanswered: the page is cut off inside
// the browser engine (its requests are lost there), or its server is slow or
// away. Only the first is mended by loading the page again; the second is
// waited out, the page kept as it is with whatever the user typed into it.
//
// While the page's requests go unanswered (`begin()` until `end()`), the
// program asks the page's server itself, through its own network stack, for
// the same small resource the page asks for (a HEAD request for the site's
// icon; any answer of the server counts), one request at a time, again
// every `every` milliseconds after an answer or a failure. The verdict:
//  - CutOff: the server answered one of these requests at least `confirm`
//    milliseconds ago, and the page's requests still go unanswered (a server
//    that comes back answers the page and the program alike within moments;
//    the margin keeps the two apart on a loaded machine);
//  - Unreachable: the program's last request failed (refused, reset, no
//    route) and no answer came since;
//  - Slow: the program's request has waited `slow` milliseconds or more for
//    its answer too (one just sent says nothing yet);
//  - Unknown: nothing to tell yet (nothing asked, a request just sent, or
//    the server answered less than `confirm` ago).
//
// `answered()` tells when the server answers after no answer in this round
// (at the first answer, and again after each failure); `cameBack()` whether
// the server could not be reached (a request failed or ran out of time)
// before that answer: a request the page made in that time says nothing
// about the page.
//
// GUI thread only; requests run on the network stack's own thread.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

class SiteReach : public QObject {
    Q_OBJECT
public:
    enum Verdict { Unknown, Slow, Unreachable, CutOff };

    // Milliseconds; tests shorten them.
    struct Timings {
        int confirm = 5000;   // from the server's answer to the program to "cut off"
        int every = 2000;     // between the end of one request and the next
        int give = 30000;     // a request still without an answer is made again
        int slow = 2000;      // a request waiting this long: the server is slow
    };
    static Timings& timings();

    explicit SiteReach(QObject* parent);
    ~SiteReach() override;

    // The site is the page's scheme, host and port; its icon is asked for.
    void begin(const QUrl& page);
    void end();
    bool active() const { return active_; }
    // The margin after the server's answer (default: the timings' confirm).
    void setConfirm(int ms) { confirm_ = ms; }
    int confirm() const { return confirm_ >= 0 ? confirm_ : timings().confirm; }
    // The server's answer came after a request of this round that did not
    // reach it.
    bool cameBack() const { return answeredClock_.isValid() && cameBack_; }
    Verdict verdict() const;
    static const char* verdictName(Verdict v);

signals:
    void answered();

private:
    void send();
    void onFinished(QNetworkReply* reply);
    void abortPending();

    QNetworkAccessManager* net_ = nullptr;
    QNetworkReply* pending_ = nullptr;
    QUrl target_;
    bool active_ = false;
    bool failed_ = false;
    bool missed_ = false;    // a request of this round did not reach the server
    bool cameBack_ = false;  // the answer came after such a request
    int generation_ = 0;
    int confirm_ = -1;
    QElapsedTimer answeredClock_;  // since the server answered the program
    QElapsedTimer pendingClock_;   // since the pending request was sent
};
