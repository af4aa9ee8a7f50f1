// The login page signed in from the keyboard, as a user does it: the login
// dialog under openbox with the simulator's login page, the focus put by a
// click through the X server and moved on with Tab, and the key tapped
// through the X server (XTEST), so that it goes through the application's
// key filter and the dialog's keypad-Enter rule to the page as a real key
// does. One press is one sign-in, whichever Enter key it is and wherever the
// focus is in the form.
#include <QElapsedTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineCookieStore>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "orv/config/acount.h"
#include "orv/ui/acount/login_dialog.h"
#include "orv/ui/shell/app_init.h"
#include "video/x11_window_manager.h"
#include "web/web_test_env.h"

namespace {

constexpr xcb_keysym_t kKeypadEnter = 0xff8d;
constexpr xcb_keysym_t kReturn = 0xff0d;
constexpr xcb_keysym_t kTab = 0xff09;

const char* const kSignIn = "/console/api/login";
// Requested by the page after the keys were handled: every request that the
// keys made was sent before it.
const char* const kMarker = "/__sim/echo/after-the-keys";

QString focusedElement(QWebEnginePage* page) {
    return web_test::runJs(page, QStringLiteral("document.activeElement ? document.activeElement.id : ''")).toString();
}

class LoginDialogKeys : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        gui_test::useSimulator();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(x_.ready()) << "the X server has no XTEST extension";
        ASSERT_TRUE(wm_.start()) << "openbox (scripts/setup-deps.sh installs it)";
        LoginDialog::Timings& t = LoginDialog::timings();
        t.loadDelay = 100;
        t.failedWait = 200;
        t.retryDelay = 100;
        t.cookieWait = 200;
        // As the program's start-up does.
        qApp->installEventFilter(AppInit::instance());
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const std::string& line : data_test::log_lines())
                if (line.find("[login]") != std::string::npos) std::fprintf(stderr, "%s\n", line.c_str());
        }
        qApp->removeEventFilter(AppInit::instance());
        dialog_.reset();
        LoginDialog::timings() = LoginDialog::Timings();
        wm_.stop();
    }

    // A fresh dialog under the window manager, nobody signed in, its page
    // shown with its bridge.
    void openDialog() {
        data_test::reset_sim();
        acount::instance()->clear();
        QWebEngineProfile::defaultProfile()->cookieStore()->deleteAllCookies();
        dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
        ASSERT_TRUE(wm_test::show_managed(x_, dialog_.get())) << "the dialog never came up under openbox";
        QWebEngineView* view = dialog_->webView();
        ASSERT_TRUE(gui_test::waitFor(
            [&]() {
                return dialog_->currentPage() == LoginDialog::WebView && view->url().path() == "/console/" &&
                       web_test::runJs(view->page(), QStringLiteral("!!window.webBridge && !!document.getElementById("
                                                            "'loginBtn').offsetWidth"))
                           .toBool();
            },
            60000))
            << "page " << dialog_->currentPage();
    }

    // A user's click on the page's element with this id; true once the
    // element has the focus in the active dialog.
    bool clickElement(const QString& id) {
        QWebEngineView* view = dialog_->webView();
        const QVariantList centre =
            web_test::runJs(view->page(), QStringLiteral("(function () { var r = document.getElementById('%1')"
                                                 ".getBoundingClientRect(); return [r.left + r.width / 2, "
                                                 "r.top + r.height / 2]; })()")
                                      .arg(id))
                .toList();
        if (centre.size() != 2) return false;
        const qreal zoom = view->zoomFactor();
        x_.click(x_.onScreen(view).topLeft() + QPoint(qRound(centre[0].toReal() * zoom), qRound(centre[1].toReal() * zoom)));
        return gui_test::waitFor(
            [&]() { return dialog_->isActiveWindow() && focusedElement(view->page()) == id; }, 20000);
    }

    void tap(xcb_keysym_t key) {
        const xcb_keycode_t code = x_.keycode(key);
        ASSERT_NE(0, code) << "no key gives keysym " << key;
        x_.tap(code);
    }

    wm_test::XInput x_;
    wm_test::Openbox wm_;
    std::unique_ptr<LoginDialog> dialog_;
};

}  // namespace

// One press of keypad Enter or Return on the focused 登录, or in a field of
// the form, sends the sign-in once. The page asks for a marker after the
// first sign-in has arrived: a second one, sent by the same press, would
// have reached the simulator before it.
TEST_F(LoginDialogKeys, OnePressSignsInOnce) {
    struct Row {
        const char* name;
        const char* click;  // the element clicked first
        bool tabOn;         // then Tab to 登录
        xcb_keysym_t key;
    } rows[] = {
        {"keypad Enter on 登录", "password", true, kKeypadEnter},
        {"Return on 登录", "password", true, kReturn},
        {"keypad Enter in the password field", "password", false, kKeypadEnter},
        {"Return in the password field", "password", false, kReturn},
        {"keypad Enter in the account field", "account", false, kKeypadEnter},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        openDialog();
        ASSERT_FALSE(HasFatalFailure());
        QWebEnginePage* page = dialog_->webView()->page();
        ASSERT_TRUE(clickElement(QString::fromLatin1(row.click)))
            << "the focus is on \"" << focusedElement(page).toStdString() << "\"";
        if (row.tabOn) {
            tap(kTab);
            ASSERT_TRUE(gui_test::waitFor([&]() { return focusedElement(page) == "loginBtn"; }, 20000))
                << "Tab left the focus on \"" << focusedElement(page).toStdString() << "\"";
        }
        ASSERT_EQ(0, data_test::request_count(kSignIn)) << "a sign-in before the key";
        bool accepted = false;
        QObject::connect(dialog_.get(), &QDialog::accepted, [&accepted]() { accepted = true; });

        tap(row.key);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(gui_test::waitFor([]() { return data_test::request_count(kSignIn) > 0; }, 30000))
            << "the key sent no sign-in";
        page->runJavaScript(QStringLiteral("var x = new XMLHttpRequest(); x.open('GET', '%1'); x.send();")
                                .arg(QString::fromLatin1(kMarker)));
        ASSERT_TRUE(gui_test::waitFor([]() { return data_test::request_count(kMarker) > 0; }, 30000))
            << "the page's marker never arrived";
        EXPECT_EQ(1, data_test::request_count(kSignIn));
        EXPECT_TRUE(gui_test::waitFor([&]() { return accepted; }, 30000)) << "page " << dialog_->currentPage();
        dialog_.reset();
    }
}
