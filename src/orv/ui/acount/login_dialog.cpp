#include "orv/ui/acount/login_dialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "common/log/xlog.h"
#include "common/utils/version_utils.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/config/user_config.h"
#include "orv/net/orv_api.h"
#include "orv/net/orv_worker.h"
#include "orv/ui/acount/login_web_bridge.h"
#include "orv/ui/shell/web_network_settle.h"
#include "orv/ui/web/page_channel_watch.h"
#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/common/my_web_engine_page.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/shell/broadcast_msg_helper.h"
#include "orv/ui/web/web_context_menu.h"
#include "orv/utils/app_utils.h"
#include "orv/ui/resources/pictures.h"
#include "ui_login_dialog.h"

namespace {

QWebEngineProfile* profile() { return QWebEngineProfile::defaultProfile(); }

// Puts the "ver" cookie on the request of the login page itself. The cookie
// store holds it too, but only as a session cookie: when the engine rebuilds
// the profile's network side (it does once the HTTP cache has been emptied)
// the new side starts without it, and a page requested then would go out
// without the version. Cookies that the store has for the page replace this
// header, so it only counts when the store has none.
class VerCookieInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    VerCookieInterceptor(QObject* parent, QByteArray version)
        : QWebEngineUrlRequestInterceptor(parent), version_(std::move(version)) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame) return;
        const QUrl page = LoginDialog::loginUrl();
        const QUrl url = info.requestUrl();
        if (url.scheme() != page.scheme() || url.host() != page.host() || url.port() != page.port() ||
            url.path() != page.path())
            return;
        info.setHttpHeader(QByteArrayLiteral("Cookie"), QByteArrayLiteral("ver=") + version_);
    }

private:
    QByteArray version_;
};

// Runs the event loop without user input, in steps of at most 10 ms, until
// `done` holds or `ms` have passed.
void waitWithoutInput(int ms, const std::function<bool()>& done = nullptr) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!(done && done())) {
        const qint64 left = ms - elapsed.elapsed();
        if (left <= 0) break;
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(qMin<qint64>(10, left)), &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

}  // namespace

LoginDialog::Timings& LoginDialog::timings() {
    static Timings t;
    return t;
}

QUrl LoginDialog::loginUrl() { return QUrl(QString::fromStdString(app_config_t::instance()->get_console_url(0))); }

LoginDialog::LoginDialog(QWidget* parent, int mode) : QDialog(parent), mode_(mode), ui_(new Ui::LoginDialog) {
    LOG_INFO("[logout]%s begin", "LoginDialog::LoginDialog");
    ui_->setupUi(this);
    ui_->logoImg->setPixmap(loadPicture(QStringLiteral(":/images/icon_logo.png")));
    ui_->appLbl->setPixmap(loadPicture(QStringLiteral(":/images/icon_app.png")));
    initWindow();
    loadTimer_ = new QTimer(this);
    loadTimer_->setInterval(timings().loadTimeout);
    connect(loadTimer_, &QTimer::timeout, this, &LoginDialog::onTimeOutLoadFinished);
    answerTimer_ = new QTimer(this);
    answerTimer_->setSingleShot(true);
    answerTimer_->setInterval(timings().answerTimeout);
    connect(answerTimer_, &QTimer::timeout, this, &LoginDialog::onNoAnswer);
    pageReach_ = new SiteReach(this);
    // Nothing of the page is shown yet: a request made again too early
    // costs only the request.
    pageReach_->setConfirm(1000);
    reachTimer_ = new QTimer(this);
    reachTimer_->setInterval(250);
    connect(reachTimer_, &QTimer::timeout, this, &LoginDialog::onReachVerdict);
    verTimer_ = new QTimer(this);
    verTimer_->setSingleShot(true);
    connect(verTimer_, &QTimer::timeout, this, [this]() {
        LOG_WARN("[login]%s the cookie store did not report the ver cookie, load without waiting",
                 "LoginDialog::loadLoginPage");
        requestLoginPage();
    });
    if (mode_ == ACOUNT_LOGIN_FIRST)
        loadLoginData();
    else
        loadLogoutData();
    LOG_INFO("[logout]%s end", "LoginDialog::LoginDialog");
}

LoginDialog::~LoginDialog() {
    LOG_INFO("[login]%s", "LoginDialog::~LoginDialog");
    // The page calls its pending scripts back as it goes, and the view may
    // report the end of its load: the watch goes first, and nothing of the
    // view or the page reaches a dialog being taken down.
    delete channelWatch_;
    channelWatch_ = nullptr;
    QObject::disconnect(ui_->webView, nullptr, this, nullptr);
    if (page_) {
        QObject::disconnect(page_, nullptr, this, nullptr);
        QObject::disconnect(page_->profile()->cookieStore(), nullptr, this, nullptr);
    }
    loadTimer_->stop();
    stopAnswerWatch();
    verTimer_->stop();
    disconnect(verCookieAdded_);
    // The view must let go of the page before the page goes.
    ui_->webView->setPage(nullptr);
    delete ui_;
    delete frameless_;
    delete broadcast_;
    delete page_;
    delete channel_;
    delete bridge_;
}

bool LoginDialog::runModal(QWidget* parent, int mode, acount_info* out) {
    LoginDialog* dialog = new LoginDialog(parent, mode);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (accepted && out) *out = dialog->acountInfo();
    delete dialog;
    return accepted;
}

int LoginDialog::currentPage() const { return ui_->stackedWidget->currentIndex(); }

QWebEngineView* LoginDialog::webView() const { return ui_->webView; }

void LoginDialog::initWindow() {
    setWindowTitle(QStringLiteral("KavroLumora"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    onWebBridgeSizeChanged(400, 394);
    frameless_ = new FramelessHelper();
    frameless_->addWidget(this);
    frameless_->setTitleHeight(qMax(ui_->topBarWidget->height(), ui_->topBarWidget->minimumHeight()));
    frameless_->setMovable(true);
    frameless_->setResizable(false);
    connect(ui_->minBtn, &QToolButton::clicked, this, &QWidget::showMinimized);
    connect(ui_->closeBtn, &QToolButton::clicked, this, &QWidget::close);
    connect(AppInit::instance(), &AppInit::keyPressedEx, this, &LoginDialog::onKeyPressedEx);
    broadcast_ = new BroadcastMsgHelper();
    connect(broadcast_, &BroadcastMsgHelper::exit, this, &QWidget::close);
    initFailedPage();
    if (mode_ == ACOUNT_LOGIN_FIRST) initWebViewPage();
}

void LoginDialog::initFailedPage() {
    ui_->failedView->setText(styledLinkText(QStringLiteral("登录失败，请<a href=retry>重试")));
    ui_->failedView->setContextMenuPolicy(Qt::NoContextMenu);
    connect(ui_->failedView, &QLabel::linkActivated, this, [this](const QString&) {
        showPage(Loading);
        QTimer::singleShot(timings().retryDelay, this, [this]() {
            loginFailedCount_ = 0;
            LOG_INFO("[logout]%s retry click", "LoginDialog::initFailedPage");
            AppInit::instance()->webNetwork()->whenSettled(this, [this]() {
                channelWatch_->watchLoad();
                ui_->webView->load(loginUrl());
            });
        });
    });
}

void LoginDialog::initWebViewPage() {
    if (page_) return;
    QWebEngineView* view = ui_->webView;
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &LoginDialog::showContextMenu);
    page_ = new MyWebEnginePage(this);
    page_->setUrlRequestInterceptor(new VerCookieInterceptor(page_, QByteArray::fromStdString(get_app_version())));
    view->setPage(page_);
    bridge_ = new LoginWebBridge();
    channel_ = new QWebChannel();
    channel_->registerObject(QStringLiteral("webBridge"), bridge_);
    page_->setWebChannel(channel_);
    channelWatch_ = new PageChannelWatch(page_, this);
    // The page stays in view until the user signs in: it is watched all
    // that time, so that a page that loses its network is not left with a
    // button that does nothing.
    channelWatch_->setKeepWatching(true);
    connect(channelWatch_, &PageChannelWatch::dead, this, &LoginDialog::onChannelDead);
    // A page that served the user: the loads that failed before it (a short
    // outage, say) do not count against the next ones.
    connect(channelWatch_, &PageChannelWatch::channelConnected, this, [this]() {
        if (loginFailedCount_ == 0) return;
        LOG_INFO("[login]%s the page is connected, failed loads counted afresh", "LoginDialog::initWebViewPage");
        loginFailedCount_ = 0;
    });

    connect(view, &QWebEngineView::loadStarted, this, &LoginDialog::onWebViewLoadStarted);
    connect(view, &QWebEngineView::loadFinished, this, &LoginDialog::onWebViewLoadFinished);
    connect(view, &QWebEngineView::urlChanged, this, &LoginDialog::onWebViewUrlChanged);
    // Any progress, or a move to another address (a redirect), means the
    // page request was answered. The view takes the address asked for as
    // the load starts, before or after its start signal as the engine's
    // threads run: that says nothing of an answer.
    connect(view, &QWebEngineView::loadProgress, this, [this](int progress) {
        if (progress > 0) stopAnswerWatch();
    });
    connect(view, &QWebEngineView::urlChanged, this, [this](const QUrl& url) {
        if (url.isEmpty() || url.adjusted(QUrl::RemoveFragment) == loginUrl().adjusted(QUrl::RemoveFragment)) return;
        stopAnswerWatch();
    });
    QWebEngineCookieStore* store = page_->profile()->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &LoginDialog::onWebViewCookieAdded);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &LoginDialog::onWebViewCookieRemoved);
    connect(bridge_, &LoginWebBridge::closed, this, &LoginDialog::onWebBridgeClosed);
    connect(bridge_, &LoginWebBridge::sizeChanged, this, &LoginDialog::onWebBridgeSizeChanged);
    // The record lives on the bridge's stack: it must be taken during the call.
    connect(bridge_, &LoginWebBridge::login, this, &LoginDialog::onWebBridgeLogin, Qt::DirectConnection);
    connect(bridge_, &LoginWebBridge::logout, this, &LoginDialog::onWebBridgeLogout);
    connect(bridge_, &LoginWebBridge::loginFailed, this, &LoginDialog::onWebBridgeLoginFailed);
    connect(orv_api::instance()->worker(), &orv_worker::user_login_finished, this, &LoginDialog::onOrvLogin);
}

void LoginDialog::loadLoginData() {
    QTimer::singleShot(timings().loadDelay, this, &LoginDialog::loadLoginPage);
}

void LoginDialog::loadLoginPage() {
    // The page and its cookie go out on the network side that stays: one
    // made before the engine's start-up rebuild would lose them (and so
    // every request of the page, its sign-in too).
    AppInit::instance()->webNetwork()->whenSettled(this, [this]() { setVerCookieAndLoad(); });
}

void LoginDialog::setVerCookieAndLoad() {
    const QByteArray version = QByteArray::fromStdString(get_app_version());
    QWebEngineCookieStore* store = page_->profile()->cookieStore();
    // The store takes a cookie on the engine's own thread, and while the
    // profile's network side is being (re)built it only queues it: a page
    // requested right after setCookie can go out without it. The page is
    // requested once the store reports the cookie as added.
    disconnect(verCookieAdded_);
    verCookieAdded_ = connect(store, &QWebEngineCookieStore::cookieAdded, this, [this, version](const QNetworkCookie& c) {
        if (c.name() == "ver" && c.value() == version) requestLoginPage();
    });
    verTimer_->start(timings().verCookieWait);
    store->setCookie(QNetworkCookie(QByteArrayLiteral("ver"), version), loginUrl());
}

void LoginDialog::requestLoginPage() {
    disconnect(verCookieAdded_);
    verTimer_->stop();
    // A load asked for while the engine still winds up an earlier one (held
    // open by requests it lost) may start without a start signal of its
    // own: it is judged all the same, by its end or its time-out, instead of
    // leaving the loading page up for good.
    loadJudged_ = false;
    deadLoad_ = false;
    loadTimer_->start();
    // The load is watched from its start: its time-out tells a document of
    // its own from the one it replaces.
    channelWatch_->watchLoad();
    ui_->webView->load(loginUrl());
}

void LoginDialog::stopAnswerWatch() {
    answerTimer_->stop();
    reachTimer_->stop();
    pageReach_->end();
    reachTold_ = SiteReach::Unknown;
}

void LoginDialog::onNoAnswer() {
    // The engine rebuilds the profile's network side when it has emptied
    // its HTTP cache; a page request made just before that rebuild is
    // cancelled inside the engine and its load never ends (nothing reaches
    // the server). Such a request is made again on the new network side,
    // instead of at the load time-out; a server that keeps the program
    // waiting too is slow, and its answer is waited for.
    pageReach_->begin(loginUrl());
    reachTimer_->start();
}

void LoginDialog::onReachVerdict() {
    const SiteReach::Verdict verdict = pageReach_->verdict();
    if (verdict != SiteReach::CutOff) {
        if (verdict != reachTold_ && verdict != SiteReach::Unknown) {
            reachTold_ = verdict;
            LOG_INFO("[login]%s no answer to the page request yet, %s: waiting", "LoginDialog::onReachVerdict",
                     SiteReach::verdictName(verdict));
        }
        return;
    }
    stopAnswerWatch();
    // Once only: a server that takes the request and never answers is left
    // to the time-out.
    LOG_INFO("[login]%s no answer to the page request, the server answers: page cut off, load again",
             "LoginDialog::onReachVerdict");
    answerReissued_ = true;
    // The failed end of the dropped load is not judged; the load time-out
    // runs from here.
    ignoreDroppedEnd_ = true;
    loadTimer_->start();
    ui_->webView->stop();
    loadLoginPage();
}

void LoginDialog::loadLogoutData() {
    showPage(Loading);
    acountInfo_.clear();
    lastUrl_.clear();
    LogoutHelper* helper = new LogoutHelper(mode_);
    connect(helper, &LogoutHelper::logouted, this, [this, helper]() {
        helper->deleteLater();
        initWebViewPage();
        loadLoginData();
    });
    helper->run();
}

void LoginDialog::onWebViewLoadStarted() {
    loadJudged_ = false;
    showPage(Loading);
    loadTimer_->start();
    if (!answerReissued_) {
        answerTimer_->setInterval(timings().answerTimeout);
        answerTimer_->start();
    }
}

void LoginDialog::onTimeOutLoadFinished() {
    // A load that has not ended in time is judged as if it had finished. One
    // that has not shown a document of its own yet (no page arrived: the
    // view still shows the page it replaces, whose title says nothing of
    // this load) is a failed load and is retried like one; shown as it is,
    // it would leave the old page, a blank view or the engine's error page
    // that nothing ever replaces.
    const bool pageArrived = channelWatch_->watching() ? channelWatch_->loadDocumentSeen()
                                                       : !ui_->webView->title().isEmpty();
    LOG_INFO("[login]%s page arrived=%d", "LoginDialog::onTimeOutLoadFinished", pageArrived ? 1 : 0);
    // The stuck load is ended first: a new load while it still runs would
    // start no load of its own that could be judged.
    ignoreDroppedEnd_ = false;
    if (!pageArrived) ui_->webView->stop();
    onWebViewLoadFinished(pageArrived);
}

void LoginDialog::onWebViewLoadFinished(bool ok) {
    const QString title = ui_->webView->title();
    LOG_INFO("[login]%s ok=%d, title=%s", "LoginDialog::onWebViewLoadFinished", ok ? 1 : 0, title.toUtf8().constData());
    if (ignoreDroppedEnd_) {
        ignoreDroppedEnd_ = false;
        if (!ok && !loadJudged_) {
            LOG_INFO("[login]%s end of the dropped request ignored", "LoginDialog::onWebViewLoadFinished");
            return;
        }
    }
    loadTimer_->stop();
    stopAnswerWatch();
    if (loadJudged_) {
        // The end of a load that its time-out judged already.
        LOG_INFO("[login]%s late end ignored", "LoginDialog::onWebViewLoadFinished");
        return;
    }
    loadJudged_ = true;
    answerReissued_ = false;
    const bool dead = deadLoad_;
    deadLoad_ = false;

    const bool good = !dead && ok && is_valid_page_title(title.toUtf8().constData());
    if (!good) {
        retryOrFail();
        return;
    }
    if (!acountInfo_.q.empty()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 100);
        waitWithoutInput(timings().accountWait, [this]() { return !acountInfo_.qid.empty(); });
    }
    if (!acountInfo_.qid.empty()) return;
    if (acountInfo_.q.empty()) {
        LOG_INFO("[login]%s acountInfo.q empty, show Page::WebView", "LoginDialog::onWebViewLoadFinished");
        showPage(WebView);
        channelWatch_->watch();
        return;
    }
    // Q without an account from the page: a stale session; start afresh.
    LOG_INFO("[login]%s acountInfo.q is not empty", "LoginDialog::onWebViewLoadFinished");
    clearBrowserSession();
    loadLoginData();
}

void LoginDialog::retryOrFail() {
    // The next load is watched afresh; this one is judged.
    channelWatch_->stop();
    ++loginFailedCount_;
    if (loginFailedCount_ > 3) {
        LOG_INFO("[login]%s loginFailedCount > 3", "LoginDialog::onWebViewLoadFinished");
        showPage(Failed);
    } else {
        LOG_INFO("[login]%s auto retry", "LoginDialog::onWebViewLoadFinished");
        loadLoginData();
    }
}

void LoginDialog::onChannelDead() {
    // The page is drawn, but its scripts never ran or it can no longer reach
    // its server (its requests are lost inside the engine), or no page of
    // the load came: 登录 on it would do nothing for good.
    LOG_WARN("[login]%s the page is dead (%s), load again", "LoginDialog::onChannelDead", channelWatch_->reason());
    showPage(Loading);
    if (!loadJudged_) {
        // The load still runs, held open by its lost requests: it is ended,
        // and its end (or, should none come, its time-out) judges it as the
        // failed load it is. Judged here as well, one failed load would
        // count twice and be loaded again twice.
        deadLoad_ = true;
        ui_->webView->stop();
        return;
    }
    // Its lost requests may still hold the load open (the time-out judged
    // it): a new load while it runs would start no load that can be judged.
    ui_->webView->stop();
    retryOrFail();
}

void LoginDialog::onWebViewUrlChanged(QUrl url) {
    QString text = url.toString();
    const int query = text.indexOf(QLatin1Char('?'));
    if (query >= 0) text.truncate(query);
    if (!text.isEmpty() && text == lastUrl_) showPage(WebView);
    lastUrl_ = text;
}

bool LoginDialog::isPlatformCookie(const QNetworkCookie& cookie) const {
    return cookie.domain() == QString::fromStdString(app_config_t::instance()->platform.cookie_domain);
}

void LoginDialog::onWebViewCookieAdded(QNetworkCookie cookie) {
    if (!isPlatformCookie(cookie)) return;
    const QByteArray name = cookie.name();
    LOG_INFO("[login]%s domain=%s, name=%s", "LoginDialog::onWebViewCookieAdded", cookie.domain().toUtf8().constData(),
             name.constData());
    if (name == "Q")
        acountInfo_.q = cookie.value().toStdString();
    else if (name == "T")
        acountInfo_.t = cookie.value().toStdString();
}

void LoginDialog::onWebViewCookieRemoved(QNetworkCookie cookie) {
    if (!isPlatformCookie(cookie)) return;
    const QByteArray name = cookie.name();
    LOG_INFO("[login]%s domain=%s, name=%s", "LoginDialog::onWebViewCookieRemoved",
             cookie.domain().toUtf8().constData(), name.constData());
    if (name == "Q")
        acountInfo_.q.clear();
    else if (name == "T")
        acountInfo_.t.clear();
}

void LoginDialog::onWebBridgeClosed() {
    // The page's close request: the dialog stays open; only the close button
    // and the installer's exit message close it.
    LOG_INFO("[login]%s", "LoginDialog::onWebBridgeClosed");
}

void LoginDialog::onWebBridgeSizeChanged(int width, int height) {
    LOG_DEBUG("[login]%s width=%d, height=%d", "LoginDialog::onWebBridgeSizeChanged", width, height);
    const int topBar = qMax(ui_->topBarWidget->height(), ui_->topBarWidget->minimumHeight());
    const int w = width + 20;
    const int h = topBar + height + 20;
    const QRect g = geometry();
    int x, y;
    if (g.left() != 0 || g.top() != 0) {
        x = g.left() - (w - g.width()) / 2;
        y = g.top() - (h - g.height()) / 2;
    } else {
        const QRect screen = widgetScreenGeometry(parentWidget());
        x = screen.x() + (screen.width() - g.width()) / 2;
        y = screen.y() + (screen.height() - g.height()) / 2;
    }
    setGeometry(x, y, w, h);
}

void LoginDialog::onWebBridgeLogin(acount_info* info) {
    if (!info) {
        showPage(Failed);
        return;
    }
    info->q = acountInfo_.q;
    info->t = acountInfo_.t;
    acountInfo_ = *info;
    showPage(LoggingIn);
    emit orv_api::instance()->user_login(acountInfo_.qid, acountInfo_.q, acountInfo_.t);
}

void LoginDialog::onOrvLogin(std::shared_ptr<orv_data<orv_user_login_data_t>> result) {
    LOG_INFO("[login]%s ok=%d", "LoginDialog::onOrvLogin", result ? result->err_no : -1);
    if (result && result->err_no == 0) {
        const orv_user_login_data_t& data = result->data;
        acountInfo_.access_token.assign(data.access_token, strnlen(data.access_token, sizeof(data.access_token)));
        acountInfo_.push_key.assign(data.push_key, strnlen(data.push_key, sizeof(data.push_key)));
        accept();
        return;
    }
    LOG_INFO("[logout]%s show page failed", "LoginDialog::onOrvLogin");
    showPage(Failed);
}

void LoginDialog::onWebBridgeLoginFailed(int errCode, QString errMsg) {
    LOG_INFO("[login]%s err_code=%d, err_msg=%s", "LoginDialog::onWebBridgeLoginFailed", errCode,
             errMsg.toUtf8().constData());
    showPage(Failed);
}

void LoginDialog::onWebBridgeLogout() {
    acountInfo_.clear();
    lastUrl_.clear();
    accept();
}

void LoginDialog::clearBrowserSession() {
    lastUrl_.clear();
    acountInfo_.clear();
    // Once the cache is empty the engine builds the profile's network side
    // anew, as at start-up: the cookies are deleted, and the next page is
    // loaded, on the side that stays (deleted on the old one, they would
    // come back from the cookie database).
    WebNetworkSettle* network = AppInit::instance()->webNetwork();
    network->start(profile());
    profile()->clearHttpCache();
    network->whenSettled(this, []() { profile()->cookieStore()->deleteAllCookies(); });
}

void LoginDialog::showPage(int page) {
    if (page == Failed) {
        clearBrowserSession();
        waitWithoutInput(timings().failedWait);
    }
    ui_->stackedWidget->setCurrentIndex(page);
}

void LoginDialog::showContextMenu(const QPoint& pos) {
    QMenu* menu = createTrimmedContextMenu(page_);
    if (menu) menu->popup(ui_->webView->mapToGlobal(pos));
}

void LoginDialog::onKeyPressedEx(QObject* receiver, int key, Qt::KeyboardModifiers modifiers) {
    if (key != Qt::Key_Enter || !receiver) return;
    // The page has the key itself and takes it as Return: a Return sent as
    // well would press its button (or submit its form) a second time.
    if (AppInit::keyReachesWebView(receiver)) return;
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Return, modifiers, QString(), false, 1);
    QCoreApplication::sendEvent(receiver, &event);
}

LogoutHelper::LogoutHelper(int mode) : mode_(mode) {}

void LogoutHelper::run() {
    LOG_INFO("[logout]%s start", "LogoutHelper::run");
    if (mode_ == ACOUNT_LOGIN_LOGOUT) {
        stepLogoutCloud();
        return;
    }
    stepStopBackgroundTasks();
    stepRemoveCookies();
}

void LogoutHelper::stepLogoutCloud() {
    LOG_INFO("[logout]%s", "LogoutHelper::stepLogoutCloud");
    orv_worker* worker = orv_api::instance()->worker();
    // Whatever the answer, the local log-out goes on.
    connect(worker, &orv_worker::user_logout_finished, this, [this, worker](std::shared_ptr<orv_data<void*>>) {
        disconnect(worker, &orv_worker::user_logout_finished, this, nullptr);
        stepStopBackgroundTasks();
        stepRemoveCookies();
    });
    emit orv_api::instance()->user_logout();
}

void LogoutHelper::stepStopBackgroundTasks() { LOG_INFO("[logout]%s", "LogoutHelper::stepStopBackgroundTasks"); }

void LogoutHelper::stepRemoveCookies() {
    LOG_INFO("[logout]%s", "LogoutHelper::stepRemoveCookies");
    profile()->cookieStore()->deleteAllCookies();
    QTimer::singleShot(LoginDialog::timings().cookieWait, this, &LogoutHelper::stepClearCache);
}

void LogoutHelper::stepClearCache() {
    LOG_INFO("[logout]%s", "LogoutHelper::stepClearCache");
    user_config_t::instance()->clear();
    acount::instance()->clear();
    data_config_t::instance()->clear(true, true);
    LOG_INFO("[logout]%s stop", "LogoutHelper::stepClearCache");
    emit logouted();
}
