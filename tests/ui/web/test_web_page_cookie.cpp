// The cookie watcher and the session on the default profile's real cookie
// store: what the store reports back decides every signal.
#include <QNetworkCookie>
#include <QSignalSpy>
#include <QStringList>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <memory>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "orv/ui/web/web_page_cookie.h"
#include "orv/ui/web/web_page_session.h"
#include "web_test_env.h"

namespace {

// The port and the path are there for the watcher to strip. What is left gives the domain
// "web.test", which the reports are matched against.
const QUrl kHost("http://web.test:8080/console/");

// Sets name and value only. A test about domains has to set the domain itself, as the dotted
// cookie does; otherwise the URL given with the write decides the host.
QNetworkCookie cookie(const char* name, const char* value) { return QNetworkCookie(name, value); }

// The tracked names and their values sit behind static calls, so all watchers of the process share
// them, and so would successive tests. Each test therefore tracks its own keys first and the
// fixture clears them at the end.
class WebPageCookieTest : public ::testing::Test {
protected:
    // A fatal failure inside a helper only returns from that helper, so it has to be asked for
    // here before going on.
    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        web_test::resetCookies();
        ASSERT_FALSE(HasFatalFailure());
        // The profile's store outlives the test, so both connections take receiver_ as their
        // context and end with the fixture.
        store_ = QWebEngineProfile::defaultProfile()->cookieStore();
        // Every report of the store for any host, in order: "+name" / "-name".
        QObject::connect(store_, &QWebEngineCookieStore::cookieAdded, &receiver_,
                         [this](const QNetworkCookie& c) { reports_ << "+" + c.domain() + "/" + c.name(); });
        // Adds and removals share one list, so a test can compare their order and not just their
        // number.
        QObject::connect(store_, &QWebEngineCookieStore::cookieRemoved, &receiver_,
                         [this](const QNetworkCookie& c) { reports_ << "-" + c.domain() + "/" + c.name(); });
    }

    // Runs after a skipped or failed SetUp too, so it relies on static state only and not on
    // store_.
    void TearDown() override { WebPageCookie::clearAll(); }

    static void track(std::initializer_list<const char*> keys) {
        for (const char* k : keys) WebPageCookie::addCookieKey(k);
    }

    // Writes the cookies as a tab does: one batch under the lock.
    static void writeBatch(WebPageCookie& w, std::initializer_list<std::pair<const char*, const char*>> cookies) {
        // The lock keeps a half-written batch from being judged: checks asked for while it is up
        // wait for the unlock.
        w.setCookieLock(true, true);
        for (const auto& c : cookies) w.setCookie(cookie(c.first, c.second));
        // When the shared table already holds every tracked value, cookiesAdded comes out within
        // this call; otherwise it follows the store's reports.
        w.setCookieLock(false, true);
    }

    // A report that came before the call counts as well, so clear reports_ first to wait for a
    // repeat. The match is exact: "+.web.test/a" is not "+web.test/a".
    bool waitReport(const QString& report, int ms = 10000) {
        return data_test::wait_until([this, report]() { return reports_.contains(report); }, ms);
    }

    QWebEngineCookieStore* store_ = nullptr;
    QObject receiver_;
    QStringList reports_;
};

TEST_F(WebPageCookieTest, UrlLosesItsPortAndDomainIsTheHost) {
    WebPageCookie w(nullptr, kHost, store_);
    EXPECT_EQ(w.url(), QUrl("http://web.test"));
    EXPECT_EQ(w.domain(), QString("web.test"));
    WebPageCookie plain(nullptr, QUrl("https://web.test/a/b"), store_);
    EXPECT_EQ(plain.url(), QUrl("https://web.test/a/b"));
    EXPECT_EQ(plain.domain(), QString("web.test"));
}

// The first watcher waits for the store; a second one finds the same values
// and loads at its unlock without asking the store; a changed value is
// deleted, then written, and every watcher reports the new set.
TEST_F(WebPageCookieTest, AddedWhenStoreReportsEveryTrackedKey) {
    track({"Q", "T", "qid"});
    WebPageCookie first(nullptr, kHost, store_);
    QSignalSpy firstAdded(&first, &WebPageCookie::cookiesAdded);
    writeBatch(first, {{"Q", "q1"}, {"T", "t1"}, {"qid", "7"}});
    EXPECT_EQ(firstAdded.count(), 0) << "nothing is reported before the store answers";
    ASSERT_TRUE(data_test::wait_until([&]() { return firstAdded.count() == 1; }));
    EXPECT_EQ(WebPageCookie::cookieValue("Q"), QString("q1"));
    EXPECT_EQ(WebPageCookie::cookieValue("qid"), QString("7"));

    WebPageCookie second(nullptr, kHost, store_);
    QSignalSpy secondAdded(&second, &WebPageCookie::cookiesAdded);
    data_test::spin(300);  // whatever the store reports to the new watcher lands first
    // The new watcher may already have raised signals of its own, so the counts below are taken
    // relative to here.
    const int reportsBefore = reports_.size();
    const int firstBefore = firstAdded.count();
    const int secondBefore = secondAdded.count();
    writeBatch(second, {{"Q", "q1"}, {"T", "t1"}, {"qid", "7"}});
    // No event loop runs between the unlock and this line, so the signal must have come from the
    // unlock itself.
    EXPECT_EQ(secondAdded.count(), secondBefore + 1) << "unchanged values: added at the unlock";
    // Gives a needless write time to be reported; without the pause the next check could pass too
    // early.
    data_test::spin(300);
    EXPECT_EQ(reports_.size(), reportsBefore) << "an unchanged cookie is not written again";
    EXPECT_EQ(firstAdded.count(), firstBefore);

    reports_.clear();
    second.setCookie(cookie("qid", "8"));
    ASSERT_TRUE(data_test::wait_until([&]() { return WebPageCookie::cookieValue("qid") == "8"; }));
    // The second watcher is at two, one from its unlock and one from this change; the first gets
    // only the change.
    ASSERT_TRUE(data_test::wait_until(
        [&]() { return secondAdded.count() == secondBefore + 2 && firstAdded.count() == firstBefore + 1; }));
    EXPECT_EQ(reports_, QStringList({"-web.test/qid", "+web.test/qid"}));
}

TEST_F(WebPageCookieTest, EmptyKeySetPassesEveryCheck) {
    WebPageCookie::deleteAllCookieKey();
    WebPageCookie w(nullptr, kHost, store_);
    // Three separate spies could not show the order across signals, so all three write to one
    // list.
    QStringList order;
    QObject::connect(&w, &WebPageCookie::cookiesAdded, [&order]() { order << "added"; });
    QObject::connect(&w, &WebPageCookie::sessionRemoved, [&order]() { order << "session"; });
    QObject::connect(&w, &WebPageCookie::cookiesRemoved, [&order]() { order << "removed"; });
    w.setCookieLock(true, true);
    w.verifyCookiesAdded();
    w.verifyCookiesRemoved();
    EXPECT_TRUE(order.isEmpty()) << "checks wait while the lock is up";
    w.setCookieLock(false, true);
    w.setCookieLock(false, false);
    // With no key tracked, "all present" and "all absent" both hold, so each signal comes, and
    // just once over both unlocks.
    EXPECT_EQ(order, QStringList({"added", "session", "removed"}));
}

// A tracked cookie with an empty value is absent; with only the login
// cookies left, the removed-check reports the session gone, not all cookies.
TEST_F(WebPageCookieTest, EmptyValueCountsAsAbsent) {
    track({"Q", "e"});
    WebPageCookie w(nullptr, kHost, store_);
    QSignalSpy added(&w, &WebPageCookie::cookiesAdded);
    QSignalSpy session(&w, &WebPageCookie::sessionRemoved);
    QSignalSpy removed(&w, &WebPageCookie::cookiesRemoved);
    writeBatch(w, {{"Q", "q"}, {"e", ""}});
    // The store does take and report the empty cookie. Waiting for both reports makes the zero
    // count below mean something.
    ASSERT_TRUE(waitReport("+web.test/Q"));
    ASSERT_TRUE(waitReport("+web.test/e"));
    EXPECT_EQ(added.count(), 0);
    w.verifyCookiesRemoved();
    EXPECT_EQ(session.count(), 1);
    EXPECT_EQ(removed.count(), 0);
}

TEST_F(WebPageCookieTest, OtherHostsDottedDomainsAndUntrackedNamesChangeNothing) {
    // "test_cookie_enable" is tracked here and still gets no value, so while it stays in the set
    // the set cannot be complete.
    track({"a", "test_cookie_enable"});
    WebPageCookie w(nullptr, kHost, store_);
    QSignalSpy added(&w, &WebPageCookie::cookiesAdded);
    // Written straight to the store, so the watcher can learn of these cookies only from the
    // reports.
    store_->setCookie(cookie("a", "other"), QUrl("http://other.test/"));
    QNetworkCookie dotted = cookie("a", "dotted");
    dotted.setDomain(".web.test");
    store_->setCookie(dotted, QUrl("http://web.test/"));
    store_->setCookie(cookie("b", "untracked"), QUrl("http://web.test/"));
    store_->setCookie(cookie("test_cookie_enable", "1"), QUrl("http://web.test/"));
    // All four reports must be in before the values are checked, since a value still on its way
    // would look empty as well.
    ASSERT_TRUE(waitReport("+other.test/a"));
    ASSERT_TRUE(waitReport("+.web.test/a"));
    ASSERT_TRUE(waitReport("+web.test/b"));
    ASSERT_TRUE(waitReport("+web.test/test_cookie_enable"));
    EXPECT_TRUE(WebPageCookie::cookieValue("a").isEmpty());
    EXPECT_TRUE(WebPageCookie::cookieValue("b").isEmpty());
    EXPECT_TRUE(WebPageCookie::cookieValue("test_cookie_enable").isEmpty());
    EXPECT_EQ(added.count(), 0);
    // The reports of the watched host itself do count.
    WebPageCookie::deleteCookieKey("test_cookie_enable");
    // "a" is now the only tracked key, so this single write completes the set.
    w.setCookie(cookie("a", "mine"));
    ASSERT_TRUE(data_test::wait_until([&]() { return added.count() == 1; }));
    EXPECT_EQ(WebPageCookie::cookieValue("a"), QString("mine"));
}

TEST_F(WebPageCookieTest, SessionCookiesGoLoginCookiesStay) {
    track({"Q", "T", "s1", "s2"});
    WebPageCookie w(nullptr, kHost, store_);
    QSignalSpy added(&w, &WebPageCookie::cookiesAdded);
    writeBatch(w, {{"Q", "q"}, {"T", "t"}, {"s1", "1"}, {"s2", "2"}});
    ASSERT_TRUE(data_test::wait_until([&]() { return added.count() == 1; }));
    QSignalSpy session(&w, &WebPageCookie::sessionRemoved);
    QSignalSpy removed(&w, &WebPageCookie::cookiesRemoved);
    w.deleteSessionCookies();
    // Waits for one or more, so that a signal sent per deleted cookie shows up as a wrong count on
    // the next line.
    ASSERT_TRUE(data_test::wait_until([&]() { return session.count() >= 1; }));
    EXPECT_EQ(session.count(), 1);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(WebPageCookie::cookieValue("Q"), QString("q"));
    EXPECT_TRUE(WebPageCookie::cookieValue("s1").isEmpty());
    EXPECT_TRUE(WebPageCookie::cookieValue("s2").isEmpty());

    w.deleteAllCookies();
    ASSERT_TRUE(data_test::wait_until([&]() { return removed.count() == 1; }));
    EXPECT_TRUE(WebPageCookie::cookieValue("Q").isEmpty());
    EXPECT_TRUE(WebPageCookie::cookieValue("T").isEmpty());
}

// The main window's session: one connection however often it starts, every
// start deletes the enterprise's cookies again, nothing after stop.
TEST_F(WebPageCookieTest, SessionStartsConnectsOnceAndStops) {
    track({"Q", "T", "ent_id"});
    WebPageCookie tab(nullptr, kHost, store_);
    QSignalSpy added(&tab, &WebPageCookie::cookiesAdded);
    writeBatch(tab, {{"Q", "q"}, {"T", "t"}, {"ent_id", "1"}});
    ASSERT_TRUE(data_test::wait_until([&]() { return added.count() == 1; }));

    // The session is given no store, yet it sees the tab's cookies through the shared tables.
    WebPageSession s(nullptr, kHost);
    QSignalSpy removed(&s, &WebPageSession::sessionRemoved);
    s.stop();
    EXPECT_FALSE(s.isStarted());
    s.start();
    EXPECT_TRUE(s.isStarted());
    ASSERT_TRUE(data_test::wait_until([&]() { return removed.count() == 1; }));
    EXPECT_TRUE(WebPageCookie::cookieValue("ent_id").isEmpty());
    EXPECT_EQ(WebPageCookie::cookieValue("Q"), QString("q"));
    // Nothing left to delete: the second start reports at once, once.
    s.start();
    // Checked without waiting: 2 means one more report, where a doubled connection would have
    // added two.
    EXPECT_EQ(removed.count(), 2);

    s.stop();
    EXPECT_FALSE(s.isStarted());
    tab.setCookie(cookie("ent_id", "2"));
    ASSERT_TRUE(data_test::wait_until([&]() { return WebPageCookie::cookieValue("ent_id") == "2"; }));
    tab.deleteCookie(cookie("ent_id", "2"));
    // The deletion has been through the store by now, so a session still connected would have had
    // its chance to report.
    ASSERT_TRUE(data_test::wait_until([&]() { return WebPageCookie::cookieValue("ent_id").isEmpty(); }));
    EXPECT_EQ(removed.count(), 2) << "a stopped session reports nothing";
    // Started again, it deletes and reports again.
    tab.setCookie(cookie("ent_id", "3"));
    // The value must be in the table before the start; otherwise there would be nothing to delete
    // and the report would come at once.
    ASSERT_TRUE(data_test::wait_until([&]() { return WebPageCookie::cookieValue("ent_id") == "3"; }));
    s.start();
    ASSERT_TRUE(data_test::wait_until([&]() { return removed.count() == 3; }));
}

TEST_F(WebPageCookieTest, ClearAllEmptiesTheTables) {
    track({"x"});
    WebPageCookie w(nullptr, kHost, store_);
    w.setCookie(cookie("x", "1"));
    ASSERT_TRUE(data_test::wait_until([&]() { return WebPageCookie::cookieValue("x") == "1"; }));
    // Shows that the key and its value were there, so that their absence below is the work of
    // clearAll.
    EXPECT_TRUE(WebPageCookie::isCookieKeyTracked("x"));
    WebPageCookie::clearAll();
    EXPECT_FALSE(WebPageCookie::isCookieKeyTracked("x"));
    EXPECT_TRUE(WebPageCookie::cookieValue("x").isEmpty());
}

}  // namespace
