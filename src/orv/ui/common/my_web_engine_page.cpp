#include "orv/ui/common/my_web_engine_page.h"

#include "common/log/xlog.h"
#include "orv/utils/app_utils.h"

namespace {

// The link schemes the desktop browser may be asked to open.
const std::initializer_list<const char*> kLinkSchemes = {"http", "https", "mailto"};

}  // namespace

MyWebEnginePage::MyWebEnginePage(QObject* parent) : QWebEnginePage(parent) {}

MyWebEnginePage::~MyWebEnginePage() { delete child_; }

bool MyWebEnginePage::isLinkAllowed(const QUrl& url) {
    return is_url_scheme_allowed(url.toString().toUtf8().constData(), kLinkSchemes);
}

QWebEnginePage* MyWebEnginePage::createWindow(WebWindowType) {
    if (!child_) child_ = new MyWebEnginePage(this);
    return child_;
}

bool MyWebEnginePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (type != NavigationTypeLinkClicked) return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    const QByteArray text = url.toString().toUtf8();
    // Only the scheme is logged: a link's address may carry tokens.
    if (!open_in_browser_if_allowed(text.constData(), kLinkSchemes))
        LOG_WARN("refused to open a link of scheme \"%s\" in the desktop browser", url.scheme().toUtf8().constData());
    return false;
}
