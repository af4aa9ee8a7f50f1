/*
 * Takes the platform simulator away from under a loaded web page and brings it back, so a test can
 * see what the page noticed and kept. The shortened bounds sit in objects shared through
 * timings(), so a test that calls shortenBounds must call restoreBounds before others rely on the
 * defaults. Progress is read from a counter and state that the page's own script holds in
 * window.__orvPageWatch.
 */
#include "page_outage.h"

#include <QElapsedTimer>
#include <QVariant>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "orv/ui/web/page_channel_watch.h"
#include "orv/ui/web/site_reach.h"
#include "support/test_time.h"
#include "web_test_env.h"

namespace outage_test {

void shortenBounds() {
    PageChannelWatch::Timings& w = PageChannelWatch::timings();
    w.netBound = test_time::bound_ms(3000);
    w.keepEvery = test_time::bound_ms(6000);
    w.keepGrowth = 2;
    w.probeEvery = test_time::bound_ms(500);
    w.reachAfter = test_time::bound_ms(500);
    SiteReach::Timings& r = SiteReach::timings();
    r.confirm = test_time::bound_ms(1000);
    r.every = test_time::bound_ms(300);
    r.give = test_time::bound_ms(8000);
    r.slow = test_time::bound_ms(500);
}

int longestPace() {
    const PageChannelWatch::Timings& w = PageChannelWatch::timings();
    // One growth step on the base interval: 6000 and 2 give 12000 ms if bound_ms leaves its
    // argument unchanged.
    return w.keepEvery * w.keepGrowth;
}

void restoreBounds() {
    PageChannelWatch::timings() = PageChannelWatch::Timings();
    SiteReach::timings() = SiteReach::Timings();
}

PageCheck pageCheck(QWebEnginePage* page) {
    const QVariantMap m =
        web_test::runJs(page, "(function () { var w = window.__orvPageWatch;"
                              " return w ? {n: w.n, state: w.state} : {n: -1, state: ''}; })()",
                        5000)
            .toMap();
    PageCheck c;
    // The script yields an object even without a watch (n is -1), so an empty map means no usable
    // answer came back.
    if (m.isEmpty()) return c;
    c.n = m.value("n").toInt();
    c.state = m.value("state").toString();
    return c;
}

bool waitForChecks(QWebEnginePage* page, int count, int ms) {
    const int from = pageCheck(page).n;
    // Without a watch there is no count to start from. Otherwise the target is relative: from 4, a
    // count of 2 waits for 6.
    if (from < 0) return false;
    return data_test::wait_until([&]() { return pageCheck(page).n >= from + count; }, ms);
}

void markAndType(QWebEnginePage* page) {
    web_test::runJs(page,
                    "window.__outageMark = 'kept'; document.getElementById('password').value = 'typed-by-the-user'");
}

bool markAndTypedKept(QWebEnginePage* page) {
    // A reload makes a new window object and drops the mark, so both values survive only in the
    // same document.
    return web_test::runJs(page,
                           "window.__outageMark === 'kept' &&"
                           " document.getElementById('password').value === 'typed-by-the-user'")
        .toBool();
}

void killAndRestart(QWebEnginePage* page, int outageMs) {
    orv_test::PlatformSim& sim = data_test::sim();
    ASSERT_TRUE(sim.running());
    sim.kill_now();
    QElapsedTimer away;
    away.start();
    data_test::wait_until([&]() { return away.elapsed() >= outageMs; }, outageMs + 5000);
    // The page's next check goes out into the outage too.
    const int last = pageCheck(page).n;
    // Requiring a number above last rules out a failure recorded earlier.
    const bool failed = data_test::wait_until(
        [&]() {
            const PageCheck c = pageCheck(page);
            return c.n > last && c.state == "failed";
        },
        longestPace() + test_time::bound_ms(10000));
    // Restart comes before the assertion on failed, so a failed expectation does not leave the
    // simulator down.
    const bool up = sim.start_on_same_port();
    ASSERT_TRUE(up) << sim.last_error();
    ASSERT_TRUE(failed) << "the page made no check that failed in the outage";
}

bool logHas(const char* text) {
    for (const std::string& line : data_test::log_lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace outage_test
