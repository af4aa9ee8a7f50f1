// A main-window tab that shows one page of the platform's web site.
//
// Before the first load the signed-in session's cookies are written into the
// default profile's cookie store and the tab waits, with the loading page
// up and without a time-out, until the store has reported every tracked
// cookie back (WebPageCookie::cookiesAdded); every later cookiesAdded loads
// the page again. The page's script reaches the program through the bridge
// "webBridge" on the tab's web channel; the bridge's openPage and downloadUrl
// are re-emitted as the tab's own, synchronously.
//
// A load whose engine result is a failure, or whose title contains "404" or
// "about:blank", or a page whose script has not set up its web channel
// within a bound, or that is cut off from its server inside the engine
// (PageChannelWatch: a load held open by lost requests ends no other way),
// is retried once the signal that told of it is over, three times at most
// until a page has connected (which starts the count again, as does the
// failed page's retry link); after that the failed page with its retry link
// shows. A server that is slow or away
// for the program too is waited for. A failed load is one retry, whether its
// end or the watch tells of it first. Only the tab's own loads are judged,
// not the end of the view's first, empty document. The context menu of the page background (back and forward)
// is not shown; the engine's menu elsewhere loses "paste and match style".
//
// GUI thread only.
#pragma once

#include <QPoint>

#include "orv/ui/shell/tab_page_widget.h"

class PageChannelWatch;
class QTimer;
class QWebChannel;
class QWebEngineView;
class WebPageBridge;
class WebPageCookie;

namespace Ui {
class WebPageWidget;
}

class WebPageWidget : public TabPageWidget {
    Q_OBJECT
public:
    enum Page { Loading = 0, Failed = 1, WebView = 2 };

    // Takes the bridge over; makes a plain WebPageBridge when it is null.
    WebPageWidget(QWidget* parent, const TabPageInfo* info, WebPageBridge* bridge = nullptr);
    ~WebPageWidget() override;

    WebPageBridge* bridge() const { return bridge_; }
    WebPageCookie* cookieWatcher() const { return cookie_; }
    QWebEngineView* webView() const;
    int currentPage() const;
    int retryCount() const { return retryCount_; }

public slots:
    // Loads the page's url; the shown page does not change.
    void load();
    // Shows the loading page, forgets the view's history and loads the url.
    void reload() override;

private:
    void initWebViewWnd();
    void showPage(int page);
    void onLoadStarted();
    void onLoadProgress(int progress);
    void onLoadFinished(bool ok);
    void onChannelDead();
    // The end reported is that of the view's first, empty document, not of
    // the tab's first load.
    bool isViewStartEnd(bool ok) const;
    // A failed load: loads again while automatic retries are left, else
    // shows the failed page.
    void retryOrFail();
    void onContextMenu(const QPoint& pos);

    Ui::WebPageWidget* ui_;
    QWebChannel* channel_ = nullptr;
    WebPageBridge* bridge_ = nullptr;
    WebPageCookie* cookie_ = nullptr;
    PageChannelWatch* channelWatch_ = nullptr;
    int retryCount_ = 0;
    // Starts the retry of a failed load once the signal that told of the
    // failure is over.
    QTimer* retryTimer_ = nullptr;
    // A load finished with a usable page; cleared when a load starts.
    bool loadStart_ = false;
    // Loads the tab asked for; the view's first, empty document may end
    // after the first of them started (passed over once, startEndPassed_),
    // and that load's own end is then awaited.
    int ownLoads_ = 0;
    bool startEndPassed_ = false;
    bool awaitingOwnEnd_ = false;
};
