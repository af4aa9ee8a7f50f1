#include "orv/ui/web/web_page_widget.h"

#include <QMenu>
#include <QNetworkCookie>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "common/log/xlog.h"
#include "common/net/http.h"
#include "common/utils/version_utils.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/web/bridge/web_page_bridge.h"
#include "orv/ui/web/page_channel_watch.h"
#include "orv/ui/web/web_context_menu.h"
#include "orv/ui/web/web_page_cookie.h"
#include "orv/utils/app_utils.h"
#include "ui_web_page_widget.h"

namespace {

const char* const kTrackedKeys[] = {"Q", "T", "qid", "token", "ent_id", "ver"};
const QString kEntId = QStringLiteral("ent_id");

}  // namespace

WebPageWidget::WebPageWidget(QWidget* parent, const TabPageInfo* info, WebPageBridge* bridge)
    : TabPageWidget(parent, info), ui_(new Ui::WebPageWidget) {
    ui_->setupUi(this);
    bridge_ = bridge ? bridge : new WebPageBridge();
    ui_->failedView->setText(styledLinkText(QStringLiteral("加载失败，请<a href=retry>重试</a>")));
    ui_->failedView->setContextMenuPolicy(Qt::NoContextMenu);
    connect(ui_->failedView, &QLabel::linkActivated, this, [this](const QString&) {
        retryCount_ = 0;
        load();
    });
    retryTimer_ = new QTimer(this);
    retryTimer_->setSingleShot(true);
    retryTimer_->setInterval(0);
    connect(retryTimer_, &QTimer::timeout, this, &WebPageWidget::load);
    initWebViewWnd();
}

WebPageWidget::~WebPageWidget() {
    // The view goes before this tab's other children, and its page calls
    // its pending scripts back and may end its load as it goes: nothing of
    // that reaches a tab being taken down.
    delete channelWatch_;
    channelWatch_ = nullptr;
    QObject::disconnect(ui_->webView, nullptr, this, nullptr);
    channel_->deregisterObject(bridge_);
    channel_->deleteLater();
    bridge_->deleteLater();
    cookie_->deleteLater();
    delete ui_;
}

QWebEngineView* WebPageWidget::webView() const { return ui_->webView; }

int WebPageWidget::currentPage() const { return ui_->stackedWidget->currentIndex(); }

void WebPageWidget::showPage(int page) { ui_->stackedWidget->setCurrentIndex(page); }

void WebPageWidget::initWebViewWnd() {
    QWebEngineView* view = ui_->webView;
    QWebEnginePage* page = view->page();
    const QUrl host(QString::fromStdString(app_config_t::instance()->platform.web_host));
    cookie_ = new WebPageCookie(nullptr, host, page->profile()->cookieStore());

    // With no current enterprise the page can get no "ent_id": a key left
    // tracked by an earlier tab would hold the first load back for ever.
    const int64_t entId = data_config_t::instance()->get_current_ent_id();
    for (const char* key : kTrackedKeys) {
        if (kEntId == QLatin1String(key) && entId == 0) {
            WebPageCookie::deleteCookieKey(kEntId);
            continue;
        }
        WebPageCookie::addCookieKey(QString::fromLatin1(key));
    }

    connect(cookie_, &WebPageCookie::cookiesAdded, this, [this]() {
        LOG_INFO("[web_page]cookiesAdded, load page %s", info_.id.toUtf8().constData());
        load();
    });

    connect(bridge_, &WebPageBridge::openPage, this, &TabPageWidget::openPage);
    connect(bridge_, &WebPageBridge::downloadUrl, this, &TabPageWidget::downloadUrl);

    channel_ = new QWebChannel();
    channel_->registerObject(QStringLiteral("webBridge"), bridge_);
    page->setWebChannel(channel_);
    bridge_->setPage(page);

    connect(view, &QWebEngineView::loadStarted, this, &WebPageWidget::onLoadStarted);
    connect(view, &QWebEngineView::loadProgress, this, &WebPageWidget::onLoadProgress);
    connect(view, &QWebEngineView::loadFinished, this, &WebPageWidget::onLoadFinished);
    channelWatch_ = new PageChannelWatch(page, this);
    connect(channelWatch_, &PageChannelWatch::dead, this, &WebPageWidget::onChannelDead);
    // A page that served the user: failed loads before it (a short outage,
    // say) do not count against the next ones.
    connect(channelWatch_, &PageChannelWatch::channelConnected, this, [this]() { retryCount_ = 0; });
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &WebPageWidget::onContextMenu);

    acount* session = acount::instance();
    const std::pair<const char*, std::string> cookies[] = {
        {"Q", session->get_q()},
        {"T", session->get_t()},
        {"qid", session->get_qid()},
        {"token", session->get_access_token()},
        {"ent_id", entId != 0 ? std::to_string(entId) : std::string()},
        {"ver", get_app_version()},
    };
    cookie_->setCookieLock(true, true);
    for (const auto& c : cookies) {
        if (kEntId == QLatin1String(c.first) && entId == 0) continue;
        cookie_->setCookie(QNetworkCookie(QByteArray(c.first), QByteArray::fromStdString(c.second)));
    }
    cookie_->setCookieLock(false, true);
}

void WebPageWidget::load() {
    // A load asked for now replaces a retry still to come.
    retryTimer_->stop();
    ++ownLoads_;
    channelWatch_->watchLoad();
    ui_->webView->load(QUrl(info_.url));
}

void WebPageWidget::reload() {
    showPage(Loading);
    ui_->webView->history()->clear();
    load();
}

void WebPageWidget::onLoadStarted() {
    awaitingOwnEnd_ = false;
    // A page address may carry a signature or token in its query: it stays out of the log.
    LOG_DEBUG("[web_page]loadStarted url=%s", zentoc::http::url_without_query(info_.url.toStdString()).c_str());
    if (!loadStart_) showPage(Loading);
    loadStart_ = false;
}

void WebPageWidget::onLoadProgress(int progress) {
    LOG_DEBUG("[web_page]loadProgress progress=%d, loadStart=%d", progress, loadStart_ ? 1 : 0);
    if (progress != 100) return;
    // The failed page stays: covered by the engine's error page of the last
    // failed load, it would leave the user without its retry link.
    QTimer::singleShot(500, this, [this]() {
        if (!loadStart_ && currentPage() != Failed) showPage(WebView);
    });
}

void WebPageWidget::onLoadFinished(bool ok) {
    QWebEngineView* view = ui_->webView;
    const QByteArray title = view->title().toUtf8();
    LOG_DEBUG("[web_page]loadFinished ok=%d, title=%s, url=%s, own loads=%d", ok ? 1 : 0, title.constData(),
              zentoc::http::url_without_query(view->url().toString().toStdString()).c_str(), ownLoads_);
    awaitingOwnEnd_ = false;
    if (retryTimer_->isActive()) {
        // The load was judged already (the page watch gave it up) and its
        // retry is on its way: its end counts no second time.
        LOG_DEBUG("[web_page]end of a load judged already: %s", info_.id.toUtf8().constData());
        return;
    }
    if (isViewStartEnd(ok)) {
        // The view's first, empty document, made as the tab's first load
        // began, ends after that load's start signal; the load goes on. Should
        // neither its end nor a document of it come within the bound of a
        // watched load (a slow server's page comes after many seconds), the
        // end was the load's after all.
        LOG_DEBUG("[web_page]end of the view's first document passed over: %s", info_.id.toUtf8().constData());
        startEndPassed_ = true;
        awaitingOwnEnd_ = true;
        QTimer::singleShot(PageChannelWatch::timings().loadBound, this, [this]() {
            if (!awaitingOwnEnd_ || channelWatch_->loadDocumentSeen()) return;
            awaitingOwnEnd_ = false;
            retryOrFail();
        });
        return;
    }
    if (ok && is_valid_page_title(title.constData())) {
        loadStart_ = true;
        showPage(WebView);
        // A load the page started itself (a link, an address change).
        if (!channelWatch_->watching()) channelWatch_->watch();
        return;
    }
    retryOrFail();
}

bool WebPageWidget::isViewStartEnd(bool ok) const {
    static const QString kBlank = QStringLiteral("about:blank");
    return ok && ownLoads_ == 1 && !startEndPassed_ && ui_->webView->url().toString() == kBlank &&
           QUrl(info_.url).toString() != kBlank;
}

void WebPageWidget::onChannelDead() {
    // Nothing on the page can reach the program (its scripts never ran, or
    // its requests are lost inside the engine), or the engine shows its
    // error page in its place.
    LOG_INFO("[web_page]the page is dead (%s), load again: %s", channelWatch_->reason(),
             info_.id.toUtf8().constData());
    loadStart_ = false;
    showPage(Loading);
    retryOrFail();
}

void WebPageWidget::retryOrFail() {
    // The load is judged: nothing of it (its end, the engine's error page
    // shown for it) is judged again. The watch hears of a load's end after
    // the tab, in the same signal: a retry started at once would have it
    // take this end, and the error page, for the new load's, and report the
    // one failed load once more. The retry starts once the signal is over.
    channelWatch_->stop();
    if (retryCount_ < 3) {
        ++retryCount_;
        retryTimer_->start();
        return;
    }
    showPage(Failed);
}

void WebPageWidget::onContextMenu(const QPoint& pos) {
    QMenu* menu = createTrimmedContextMenu(ui_->webView->page());
    if (menu) menu->popup(ui_->webView->mapToGlobal(pos));
}
