// A page watched for good (as the login page is) while its server goes away
// and comes back: killed, and started again on the same port after the
// equivalent of 30 s and of 3 minutes, with the page connected for a while
// before (its checks at their idle pace). The page is kept, with what was
// typed into it, and never loaded again. And the log names the cause of a
// stalled check only once the program has asked the server itself.
#include <QObject>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "orv/ui/web/page_channel_watch.h"
#include "page_outage.h"
#include "support/test_time.h"
#include "web_test_env.h"

namespace {

class WatchedPage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        gui_test::useSimulator();
        ASSERT_FALSE(HasFatalFailure());
        data_test::reset_sim();
        web_test::resetCookies();
        ASSERT_FALSE(HasFatalFailure());
        outage_test::shortenBounds();
        data_test::clear_log();
    }

    void TearDown() override {
        if (HasFailure()) web_test::printLog({"[web]"});
        // The watch goes before the page it looks into.
        watch_.reset();
        view_.reset();
        outage_test::restoreBounds();
        data_test::spin(50);
    }

    // The console page in a view, with a channel carrying "webBridge" as
    // the program's pages have, watched from its load on and for good.
    void openConnected() {
        view_.reset(new QWebEngineView());
        view_->resize(800, 600);
        QWebEnginePage* page = view_->page();
        channel_ = new QWebChannel(page);
        channel_->registerObject(QStringLiteral("webBridge"), new QObject(channel_));
        page->setWebChannel(channel_);
        watch_.reset(new PageChannelWatch(page, nullptr));
        watch_->setKeepWatching(true);
        QObject::connect(watch_.get(), &PageChannelWatch::dead, [this]() { ++dead_; });
        QObject::connect(watch_.get(), &PageChannelWatch::channelConnected, [this]() { ++connected_; });
        view_->show();
        watch_->watchLoad();
        view_->load(QUrl(QString::fromStdString(data_test::sim().base_url()) + "/console/#/login"));
        ASSERT_TRUE(data_test::wait_until([this]() { return connected_ > 0 || dead_ > 0; }, 60000));
        ASSERT_EQ(dead_, 0);
    }

    QWebEnginePage* page() const { return view_->page(); }

    std::unique_ptr<QWebEngineView> view_;
    QWebChannel* channel_ = nullptr;
    std::unique_ptr<PageChannelWatch> watch_;
    int dead_ = 0;
    int connected_ = 0;
};

struct Outage {
    const char* name;
    int ms;  // the outage with the bounds shortened
};

void PrintTo(const Outage& o, std::ostream* os) { *os << o.name; }

class PageServerRestartTest : public WatchedPage, public ::testing::WithParamInterface<Outage> {};

TEST_P(PageServerRestartTest, PageIsKeptWithWhatWasTyped) {
    openConnected();
    ASSERT_FALSE(HasFatalFailure());
    outage_test::markAndType(page());
    const int keepEvery = PageChannelWatch::timings().keepEvery;
    // Connected for a while: two checks at the idle pace.
    ASSERT_TRUE(
        outage_test::waitForChecks(page(), 2, keepEvery + outage_test::longestPace() + test_time::bound_ms(10000)));
    data_test::clear_log();
    outage_test::killAndRestart(page(), test_time::bound_ms(GetParam().ms));
    ASSERT_FALSE(HasFatalFailure());
    // The page reaches its server again (or is given up).
    const int from = outage_test::pageCheck(page()).n;
    ASSERT_TRUE(data_test::wait_until(
        [&]() {
            const outage_test::PageCheck c = outage_test::pageCheck(page());
            return (c.n > from && c.state == "ok") || dead_ > 0;
        },
        60000));
    // Past the margin the old verdict came after, and a whole check later.
    ASSERT_TRUE(outage_test::waitForChecks(page(), 1, outage_test::longestPace() + test_time::bound_ms(10000)));
    EXPECT_EQ(dead_, 0);
    EXPECT_FALSE(outage_test::logHas("the page is dead"));
    EXPECT_TRUE(watch_->watching());
    EXPECT_TRUE(outage_test::markAndTypedKept(page()));
    // Nothing loaded the page since the server came back.
    EXPECT_EQ(data_test::request_count("/console/"), 0);
    EXPECT_EQ(outage_test::pageCheck(page()).state, QString("ok"));
}

INSTANTIATE_TEST_SUITE_P(Outages, PageServerRestartTest,
                         ::testing::Values(Outage{"For30s", 12000}, Outage{"For3min", 60000}),
                         [](const ::testing::TestParamInfo<Outage>& info) { return std::string(info.param.name); });

class PageCheckLogTest : public WatchedPage {};

// A connected page whose check alone stalls, while the server answers the
// program at once: the page is cut off, and the log never called the server
// slow on the way.
TEST_F(PageCheckLogTest, StalledCheckIsNotCalledSlowWhileTheServerAnswers) {
    openConnected();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(outage_test::waitForChecks(page(), 1, outage_test::longestPace() + test_time::bound_ms(10000)));
    data_test::clear_log();
    ASSERT_TRUE(data_test::sim().script(
        R"({"method":"HEAD","path":"/favicon.ico","fault":"stall","stall_ms":120000,"times":1})"));
    ASSERT_TRUE(data_test::wait_until([this]() { return dead_ > 0; }, 60000));
    EXPECT_TRUE(outage_test::logHas("page cut off"));
    EXPECT_FALSE(outage_test::logHas("server slow"));
}

}  // namespace
