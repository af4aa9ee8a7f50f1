// The login dialog: hosts the platform's web login page, captures the
// session cookies "Q" and "T" from the browser's cookie store, receives the
// account from the page's script through the bridge "webBridge", and signs
// in to the platform API with qid, Q and T. Accepted with a complete record
// (or an empty one when the page reported a log-out).
//
// Modes (acount_login_mode): 0 the first sign-in; any other mode first runs
// the in-process log-out (LogoutHelper), and mode 1 also ends the platform
// session through the API.
//
// A page shown for sign-in whose script has not set up its web channel
// within a bound, or that is cut off from its server inside the engine
// (PageChannelWatch), could never sign in: it counts as a failed load and is
// loaded again, and the failed page with its retry link shows once the
// retries are used up. A server that is slow or away for the program too is
// waited for, the page kept as it is. The failed loads count afresh once a
// page has connected.
//
// Every load of the page is judged once: by its own end, or by the load
// time-out (judged like a finished load, a failed one when no document of
// the load itself arrived); whichever comes second is ignored. A load that
// the page watch gives up while it runs is ended, and its end judges it as
// a failed one: one failed load, one retry. Waits inside the dialog run
// nested event loops without user input. GUI thread only.
#pragma once

#include <QDialog>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include "orv/config/acount.h"
#include "orv/net/orv_data.h"
#include "orv/ui/web/site_reach.h"

class BroadcastMsgHelper;
class FramelessHelper;
class LoginWebBridge;
class MyWebEnginePage;
class PageChannelWatch;
class QTimer;
class QWebChannel;
class QWebEngineView;

namespace Ui {
class LoginDialog;
}

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    enum Page { Loading = 0, Failed = 1, WebView = 2, LoggingIn = 3 };

    // Times of the dialog's waits, in milliseconds; tests shorten them.
    struct Timings {
        int loadDelay = 500;      // before each scheduled load
        int loadTimeout = 15000;  // a load still running is judged as finished
        int accountWait = 3000;   // for the page's account once Q is there
        int failedWait = 2000;    // clean-up before the failed page shows
        int retryDelay = 2000;    // from the retry link to the load
        int cookieWait = 2000;    // log-out: from deleting the cookies to clearing the caches
        int answerTimeout = 5000; // a page request without any answer is made again, once per load
        int verCookieWait = 3000; // for the store to take the "ver" cookie before the page is requested
    };
    static Timings& timings();

    LoginDialog(QWidget* parent, int mode);
    ~LoginDialog() override;

    // The login runner of acount: runs a dialog modally and, when it was
    // accepted, copies its record into `out`.
    static bool runModal(QWidget* parent, int mode, acount_info* out);

    const acount_info& acountInfo() const { return acountInfo_; }
    int loginFailedCount() const { return loginFailedCount_; }
    int mode() const { return mode_; }
    int currentPage() const;
    QWebEngineView* webView() const;
    // The login address: web host + "/console/#/login".
    static QUrl loginUrl();

public slots:
    void onWebViewLoadStarted();
    void onWebViewLoadFinished(bool ok);
    void onWebViewUrlChanged(QUrl url);
    void onWebViewCookieAdded(QNetworkCookie cookie);
    void onWebViewCookieRemoved(QNetworkCookie cookie);
    void onWebBridgeClosed();
    void onWebBridgeSizeChanged(int width, int height);
    void onWebBridgeLogin(acount_info* info);
    void onWebBridgeLogout();
    void onWebBridgeLoginFailed(int errCode, QString errMsg);
    void onOrvLogin(std::shared_ptr<orv_data<orv_user_login_data_t>> result);
    void onTimeOutLoadFinished();

private:
    void initWindow();
    void initFailedPage();
    void initWebViewPage();
    void loadLoginData();
    void loadLogoutData();
    void showPage(int page);
    void showContextMenu(const QPoint& pos);
    void onKeyPressedEx(QObject* receiver, int key, Qt::KeyboardModifiers modifiers);
    void clearBrowserSession();
    void loadLoginPage();
    void setVerCookieAndLoad();
    void requestLoginPage();
    void onNoAnswer();
    void onReachVerdict();
    void stopAnswerWatch();
    void onChannelDead();
    // A load that cannot serve a sign-in: loaded again, or the failed page
    // once more than three have failed (the retry link counts afresh).
    void retryOrFail();
    bool isPlatformCookie(const QNetworkCookie& cookie) const;

    int mode_;
    int loginFailedCount_ = 0;
    acount_info acountInfo_;
    QString lastUrl_;
    // Whether the running load was judged already (by its end or its
    // time-out).
    bool loadJudged_ = true;
    // The page watch gave the running load up: its end is a failed one.
    bool deadLoad_ = false;
    QTimer* loadTimer_ = nullptr;
    // Runs from a load's start until the first answer to its page request;
    // the request is made again when it runs out (once until a load is
    // judged).
    QTimer* answerTimer_ = nullptr;
    bool answerReissued_ = false;
    // While the page request waits: whether the server answers the program.
    SiteReach* pageReach_ = nullptr;
    QTimer* reachTimer_ = nullptr;
    SiteReach::Verdict reachTold_ = SiteReach::Unknown;
    // The load was made again: the failed end of the dropped request, when
    // the engine reports one, is not judged.
    bool ignoreDroppedEnd_ = false;
    // The page is requested only once the cookie store has taken the "ver"
    // cookie set for it (or the wait for it ran out).
    QMetaObject::Connection verCookieAdded_;
    QTimer* verTimer_ = nullptr;
    MyWebEnginePage* page_ = nullptr;
    PageChannelWatch* channelWatch_ = nullptr;
    QWebChannel* channel_ = nullptr;
    LoginWebBridge* bridge_ = nullptr;
    FramelessHelper* frameless_ = nullptr;
    BroadcastMsgHelper* broadcast_ = nullptr;
    Ui::LoginDialog* ui_;
};

// The in-process log-out before a new sign-in: ends the platform session
// (mode 1 only), deletes the browser's cookies, then empties the per-account
// settings, the session and every cache; emits `logouted` at the end.
class LogoutHelper : public QObject {
    Q_OBJECT
public:
    explicit LogoutHelper(int mode);

    void run();

signals:
    void logouted();

private:
    void stepStopBackgroundTasks();
    void stepLogoutCloud();
    void stepRemoveCookies();
    void stepClearCache();

    int mode_;
};
