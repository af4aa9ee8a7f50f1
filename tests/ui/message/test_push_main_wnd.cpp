// The main window drives the push client: it binds with the session's access
// token after the first sign-in and after a new one; a kick from the server
// ends the push client and nothing else happens (no new sign-in, no new
// connection, no thread left behind).
#include <gtest/gtest.h>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "message_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/net/orv_worker.h"
#include "orv/ui/main/main_wnd.h"
#include "orvapi.h"

TEST(PushMainWnd, BindsAfterEachSignInAndAKickEndsOnlyThePushClient) {
    message_test::signInWithEnterprise(false);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The window loads the account's data itself, from an empty cache.
    data_config_t::instance()->clear(true, false);
    std::unique_ptr<MainWnd> wnd(new MainWnd(nullptr));
    wnd->show();
    ASSERT_TRUE(gui_test::waitFor([&wnd]() { return wnd->currentPageId() == "home"; }, 20000));
    const std::string first = acount::instance()->get_access_token();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(data_test::wait_until([&first]() { return data_test::bound_push_client() == first; }))
        << "bound: " << data_test::bound_push_client();

    // A session error and a new sign-in: the client binds with the new token.
    gui_test::whenWindow([](QWidget* w) { return w->inherits("MessageBox"); },
                         [](QWidget* box) { gui_test::clickButton(box, "确定"); });
    const int runsBefore = message_test::loginRuns();
    emit orv_api::instance()->worker()->global_exception(ORV_ACCOUNT_EXPIRED, "expired");
    ASSERT_TRUE(gui_test::waitFor(
        [&wnd, runsBefore]() {
            return message_test::loginRuns() > runsBefore && wnd->isVisible() && !MainWnd::isSessionEnding();
        },
        30000));
    const std::string second = acount::instance()->get_access_token();
    EXPECT_NE(second, first);
    ASSERT_TRUE(data_test::wait_until([&second]() { return data_test::bound_push_client() == second; }))
        << "bound: " << data_test::bound_push_client();

    // The kick.
    const int runs = message_test::loginRuns();
    const int connections = data_test::push_connection_count();
    const QString pageBefore = wnd->currentPageId();
    // The web pages' engine starts and ends threads of its own at any time:
    // the push client's thread is told by its name.
    EXPECT_EQ(message_test::threadsNamed(message_test::kPushClientThread), 1) << message_test::threadNames();
    ASSERT_TRUE(data_test::sim()
                    .request("POST", "/__sim/push/send", R"({"frames":[{"kind":"kick","prop":"kf:1"}]})",
                             {{"Content-Type", "application/json"}})
                    .status == 200);
    ASSERT_TRUE(data_test::wait_until([]() { return data_test::bound_push_client().empty(); }));
    EXPECT_TRUE(data_test::wait_until(
        []() { return message_test::threadsNamed(message_test::kPushClientThread) == 0; }, 20000))
        << "the push client's thread still runs: " << message_test::threadNames();
    data_test::spin(1000);
    EXPECT_EQ(message_test::loginRuns(), runs) << "a kick asks for no new sign-in";
    EXPECT_TRUE(wnd->isVisible());
    EXPECT_FALSE(MainWnd::isSessionEnding());
    EXPECT_EQ(wnd->currentPageId(), pageBefore);
    EXPECT_EQ(data_test::push_connection_count(), connections) << "no new push connection";
    EXPECT_EQ(acount::instance()->get_access_token(), second);

    wnd.reset();
    QCoreApplication::processEvents();
}
