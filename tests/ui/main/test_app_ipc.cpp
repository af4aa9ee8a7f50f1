// The local command channel: a second start's "show_main_wnd" brings the
// running instance's window to the front; other texts are only logged; of
// the commands that arrive together only the last counts.
#include <QLocalSocket>
#include <QMainWindow>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "gui_test_env.h"
#include "orv/ui/main/app_ipc.h"

namespace {

// SetUp calls listen() on the shared instance before each test and nothing here stops it, so the
// call must also succeed when already listening. lastBatch() is read from that instance too and
// can still hold an earlier test's commands.
class AppIpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(AppIpc::instance()->listen());
        window_.resize(300, 200);
    }

    // Writes the bytes on one connection and waits until they were read.
    static void sendRaw(const QByteArray& bytes) {
        QLocalSocket socket;
        socket.connectToServer(AppIpc::serverName());
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(bytes);
        ASSERT_TRUE(socket.waitForBytesWritten(2000));
        socket.disconnectFromServer();
    }

    QMainWindow window_;
};

TEST_F(AppIpcTest, SocketIsPrivateToTheUser) {
    EXPECT_TRUE(AppIpc::serverName().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/"));
    struct stat st;
    ASSERT_EQ(0, stat(AppIpc::serverName().toLocal8Bit().constData(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Masks the group and other bits: mode 0600 gives 0, while 0755 would leave 055.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(AppIpcTest, ShowMainWndShowsAMinimisedWindowNormal) {
    window_.showMinimized();
    ASSERT_TRUE(window_.isMinimized());
    ASSERT_TRUE(AppIpc::instance()->send(AppIpc::kShowMainWnd));
    EXPECT_TRUE(gui_test::waitFor([this]() { return !window_.isMinimized(); }, 5000));
    EXPECT_TRUE(window_.isVisible());
    EXPECT_EQ(AppIpc::instance()->lastBatch(), QStringList{"show_main_wnd"});
}

TEST_F(AppIpcTest, ShowMainWndShowsAHiddenWindow) {
    window_.show();
    window_.hide();
    ASSERT_TRUE(AppIpc::instance()->send(AppIpc::kShowMainWnd));
    EXPECT_TRUE(gui_test::waitFor([this]() { return window_.isVisible(); }, 5000));
}

TEST_F(AppIpcTest, OnlyTheLastCommandOfABatchActs) {
    // Each batch differs from the one before, so the wait below cannot be met by the previous
    // case's result. The last row shows that the match is exact: a trailing space makes it another
    // command.
    struct Case {
        QByteArray bytes;
        QStringList batch;
        bool shown;
    } cases[] = {
        {"show_main_wnd\nhello\n", {"show_main_wnd", "hello"}, false},
        {"hello\nshow_main_wnd\n", {"hello", "show_main_wnd"}, true},
        {"show_main\n", {"show_main"}, false},
        {"show_main_wnd \n", {"show_main_wnd "}, false},
    };
    for (const Case& c : cases) {
        window_.show();
        window_.hide();
        sendRaw(c.bytes);
        ASSERT_TRUE(gui_test::waitFor([&]() { return AppIpc::instance()->lastBatch() == c.batch; }, 5000))
            << c.bytes.constData();
        // Lets a pending show take effect before the visibility is compared, which matters for the
        // rows that expect the window to stay hidden.
        QCoreApplication::processEvents();
        EXPECT_EQ(window_.isVisible(), c.shown) << c.bytes.constData();
    }
}

TEST_F(AppIpcTest, OverlongCommandIsDropped) {
    window_.show();
    window_.hide();
    QByteArray bytes(AppIpc::kMaxCommandBytes + 10, 'x');
    sendRaw(bytes);
    // A later command on a new connection still works.
    ASSERT_TRUE(AppIpc::instance()->send("marker"));
    // The batch must be exactly marker, so none of the x bytes, sent without a newline, may run
    // into the next connection's command.
    ASSERT_TRUE(gui_test::waitFor([]() { return AppIpc::instance()->lastBatch() == QStringList{"marker"}; }, 5000));
    EXPECT_FALSE(window_.isVisible());
}

}  // namespace
