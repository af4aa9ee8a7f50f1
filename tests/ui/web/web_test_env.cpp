/*
 * Helpers for tests that drive the embedded browser: they empty its cookies, run scripts in a
 * page, shorten the login dialog's waits and print chosen log lines. The engine answers later
 * through callbacks, so the helpers poll a flag until it is set or a time limit passes. The
 * cookies belong to the default profile and the timings are shared, so changes to either outlast
 * the test that makes them.
 */
#include "web_test_env.h"

#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "data_test_env.h"
#include "orv/ui/acount/login_dialog.h"
#include "orv/ui/web/web_page_cookie.h"

namespace web_test {

// A failed ASSERT returns from this function alone; a caller that must stop has to check
// HasFatalFailure() itself.
void resetCookies() {
    // The store carries nothing out before the profile has loaded a page:
    // one page, kept for the process, loads once.
    static QWebEnginePage* warm = nullptr;
    if (!warm) {
        warm = new QWebEnginePage(QWebEngineProfile::defaultProfile());
        bool loaded = false;
        QObject::connect(warm, &QWebEnginePage::loadFinished, [&loaded]() { loaded = true; });
        warm->load(QUrl("about:blank"));
        ASSERT_TRUE(data_test::wait_until([&loaded]() { return loaded; }, 20000)) << "the browser engine did not start";
        // The handler holds a reference to the local flag, so it must not outlive this block.
        QObject::disconnect(warm, &QWebEnginePage::loadFinished, nullptr, nullptr);
    }
    WebPageCookie::clearAll();
    QWebEngineCookieStore* store = QWebEngineProfile::defaultProfile()->cookieStore();
    store->deleteAllCookies();
    // The store works its requests off in order: once a cookie written after
    // the deletion is reported, the deletion is done.
    bool marked = false;
    const QByteArray name = "test_reset_mark";
    QMetaObject::Connection c =
        QObject::connect(store, &QWebEngineCookieStore::cookieAdded, [&marked, name](const QNetworkCookie& cookie) {
            if (cookie.name() == name) marked = true;
        });
    QNetworkCookie mark(name, "1");
    store->setCookie(mark, QUrl("http://reset.invalid/"));
    const bool done = data_test::wait_until([&marked]() { return marked; }, 10000);
    // Cut before the ASSERT below can return, since the handler refers to locals.
    QObject::disconnect(c);
    store->deleteCookie(mark, QUrl("http://reset.invalid/"));
    ASSERT_TRUE(done) << "the cookie store did not answer";
}

QVariant runJs(QWebEnginePage* page, const QString& script, int ms) {
    // Shared with the callback, which may still run after a timeout has ended this call.
    auto result = std::make_shared<QVariant>();
    auto done = std::make_shared<bool>(false);
    page->runJavaScript(script, [result, done](const QVariant& v) {
        *result = v;
        *done = true;
    });
    if (!data_test::wait_until([done]() { return *done; }, ms)) return QVariant();
    return *result;
}

// A try without an answer in 2000 ms gives an invalid QVariant, which counts as false.
bool waitForBridge(QWebEnginePage* page, int ms) {
    return data_test::wait_until(
        [page]() { return runJs(page, "typeof webBridge !== 'undefined' && webBridge !== null", 2000).toBool(); }, ms);
}

void shortenLoginSteps() {
    LoginDialog::Timings& t = LoginDialog::timings();
    t.loadDelay = 100;
    t.failedWait = 200;
    t.retryDelay = 100;
    t.cookieWait = 200;
}

// Puts back the defaults, not the values held before shortenLoginSteps().
void restoreLoginSteps() { LoginDialog::timings() = LoginDialog::Timings(); }

void printLog(std::initializer_list<const char*> tags) {
    for (const std::string& line : data_test::log_lines())
        for (const char* tag : tags)
            if (line.find(tag) != std::string::npos) {
                // A line with several of the tags is printed once.
                std::fprintf(stderr, "%s\n", line.c_str());
                break;
            }
}

}  // namespace web_test
