// The top bar against the simulator's demo data (offscreen): the enterprise
// switcher (rows, confirmation, the switch reloading the data and dropping
// the old enterprise's late answers), the unread mark following pushed
// messages, the account menu and its pages, the face picture stored where
// the settings page reads it, and plain-text labels.
#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QListWidget>
#include <QPointer>
#include <QToolButton>
#include <QUrl>
#include <QWidgetAction>

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "common/utils/file_utils.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/net/orv_worker.h"
#include "orv/ui/common/list_combo_box.h"
#include "orv/ui/common/menu_widget.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orv/ui/setting/setting_dialog.h"
#include "orv/ui/topbar/acount_widget.h"
#include "orv/ui/topbar/top_bar_widget.h"
#include "shell_test_env.h"

namespace {

using shell_test::isMessageBoxWith;
using shell_test::kEntId2;
using shell_test::UrlRecorder;

class TopBarTest : public shell_test::ShellTest {
protected:
    // The check mark, name and line belong to the widget placed on the item, not to the item
    // itself. The result is null when the row has no such widget, which onlyMarked treats as a
    // failure.
    ComboBoxItemWidget* rowWidget(QListWidget* list, int row) {
        return qobject_cast<ComboBoxItemWidget*>(list->itemWidget(list->item(row)));
    }
    // Compares ids as 64-bit integers. The second demo enterprise's id is 2^53 + 3, which a double
    // could not hold exactly.
    int rowOf(QListWidget* list, int64_t id) {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toLongLong() == id) return i;
        // The caller must check for -1 before using the result as a row.
        return -1;
    }
    // Only `row` carries the check mark.
    bool onlyMarked(QListWidget* list, int row) {
        for (int i = 0; i < list->count(); ++i) {
            ComboBoxItemWidget* w = rowWidget(list, i);
            // For row 1 of three, rows 0 and 2 must be unchecked and row 1 checked. With row -1
            // the result is true only if no row at all is checked.
            if (!w || w->isChecked() != (i == row)) return false;
        }
        return true;
    }
};

// Builds a message as the push channel would deliver it. The id comes from the action alone, so
// two messages with the same action share an id, such as "pushed-device_alarm", even for different
// enterprises.
std::shared_ptr<orv_message_data_t> pushedMessage(int64_t entId, const char* action) {
    auto m = std::make_shared<orv_message_data_t>();
    // Fields not set below read as zero or as empty strings.
    std::memset(m.get(), 0, sizeof(*m));
    m->ent_id = entId;
    std::snprintf(m->action, sizeof(m->action), "%s", action);
    std::snprintf(m->id, sizeof(m->id), "pushed-%s", action);
    return m;
}

// Takes the switcher through the creation row, a cancelled question, a confirmed switch with an
// old request still in flight, and the current enterprise again. Each step starts from the
// selection the one before left, so the order matters.
TEST_F(TopBarTest, EnterpriseSwitchAsksReloadsAndDropsTheOldEnterprisesAnswers) {
    openWindow();
    // An ASSERT inside openWindow returns only from that method, so the test has to stop itself
    // here before it uses the window.
    ASSERT_FALSE(HasFatalFailure());
    TopBarWidget* bar = wnd_->findChild<TopBarWidget*>();
    ASSERT_TRUE(bar);
    ListComboBox* cmb = bar->findChild<ListComboBox*>("entsCmb");
    QListWidget* list = bar->findChild<QListWidget*>("entList");
    ASSERT_TRUE(cmb && list);
    data_config_t* data = data_config_t::instance();
    const int row1 = rowOf(list, data_test::kEntId);
    const int row2 = rowOf(list, kEntId2);
    ASSERT_TRUE(gui_test::waitFor(
        [&]() { return cmb->isVisible() && onlyMarked(list, rowOf(list, data_test::kEntId)); }, 10000));
    ASSERT_EQ(list->count(), 3);
    ASSERT_GE(row1, 0);
    ASSERT_GE(row2, 0);
    EXPECT_EQ(cmb->currentIndex(), row1);
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("创建企业"));
    // The creation row follows the two enterprises and carries id 0, which sets it apart from a
    // real enterprise.
    EXPECT_EQ(list->item(2)->data(Qt::UserRole).toLongLong(), 0);
    // The popup is closed, so isVisible() would be false for every line. isVisibleTo() asks
    // whether the line would show if its row did.
    EXPECT_TRUE(rowWidget(list, 2)->findChild<QFrame*>("line")->isVisibleTo(rowWidget(list, 2)));
    EXPECT_FALSE(rowWidget(list, row1)->findChild<QFrame*>("line")->isVisibleTo(rowWidget(list, row1)));
    // With plain text, an enterprise name containing markup is displayed as typed.
    EXPECT_EQ(rowWidget(list, row1)->findChild<QLabel*>("lable")->textFormat(), Qt::PlainText);
    // The box follows the name it shows: a text 140 wide gives a box of 200.
    EXPECT_EQ(cmb->width(), cmb->fontMetrics().horizontalAdvance(cmb->currentText()) + 60);

    // "创建企业" opens the creation page and leaves the current enterprise.
    TabPageInfo* opened = nullptr;
    QObject::connect(bar, &TopBarWidget::openPage, bar, [&opened](TabPageInfo* info) { opened = info; });
    // Setting the index emits the same change signal as a pick by the user. The handler must put
    // the old index back before this call returns, since the checks follow at once.
    cmb->setCurrentIndex(2);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->id, QStringLiteral("enterprise_create"));
    EXPECT_EQ(cmb->currentIndex(), row1);
    EXPECT_TRUE(onlyMarked(list, row1));

    // Cancelling the question changes nothing.
    QString asked;
    // The watch has to be set before the index changes: the question holds up setCurrentIndex
    // until it is answered, so nothing after that call could answer it.
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "是否切换到"); },
                         [&asked](QWidget* w) {
                             for (QLabel* l : w->findChildren<QLabel*>())
                                 if (l->text().contains("是否切换到")) asked = l->text();
                             gui_test::clickButton(w, "取消");
                         });
    cmb->setCurrentIndex(row2);
    EXPECT_EQ(asked, QStringLiteral("是否切换到Second Enterprise？切换后已打开的应用页面将关闭。"));
    EXPECT_EQ(data->get_current_ent_id(), data_test::kEntId);
    EXPECT_EQ(cmb->currentIndex(), row1);
    EXPECT_TRUE(onlyMarked(list, row1));

    // A department tree of the first enterprise answered late, after the switch.
    Json::Value late;
    late["path"] = "/v1/department/tree";
    late["delay_ms"] = 1500;
    late["pass"] = true;
    data_test::script(late);
    bool oldAnswered = false;
    // Listening on the worker shows the answer arriving even though the data layer drops it. The
    // id is checked because the second enterprise's tree is reported through the same signal.
    QObject::connect(orv_api::instance()->worker(), &orv_worker::group_get_tree_finished, bar,
                     [&oldAnswered](int64_t ent, std::shared_ptr<orv_data<std::shared_ptr<orv_group_data_t>>>) {
                         if (ent == data_test::kEntId) oldAnswered = true;
                     });
    // Sent while the first enterprise is still current; the 1500 ms delay keeps the request open
    // past the switch confirmed below.
    data->group_get_tree_async(data_test::kEntId);

    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "是否切换到"); },
                         [](QWidget* w) { gui_test::clickButton(w, "确定"); });
    cmb->setCurrentIndex(row2);
    EXPECT_EQ(data->get_current_ent_id(), kEntId2);
    // The late answer of the old enterprise is dropped, never stored.
    ASSERT_TRUE(gui_test::waitFor([&]() { return oldAnswered; }, 10000));
    // Other receivers of the same signal may have their calls queued. Running them first makes
    // sure that a wrongly stored tree would be seen by the next check.
    QCoreApplication::processEvents();
    std::shared_ptr<orv_group_data_ex_t> seen = data->get_group_tree();
    // No tree at all is fine, because the second enterprise's own answer may still be on its way.
    // Only a tree of the first one fails.
    EXPECT_TRUE(!seen || seen->ent_id == kEntId2);
    // The window reloads once the web session of the old enterprise is gone;
    // that report is what reloads it.
    if (wnd_->currentPageId() == "loading") wnd_->onEntChanged(false);
    ASSERT_TRUE(gui_test::waitFor(
        [&]() {
            // The shared pointer is taken once, so the null check and the id read concern the same
            // tree even if it is replaced meanwhile. Tree and home page are awaited together
            // because either can be the last to arrive.
            std::shared_ptr<orv_group_data_ex_t> tree = data->get_group_tree();
            return tree && tree->ent_id == kEntId2 && wnd_->currentPageId() == "home";
        },
        20000))
        << "tree of " << (data->get_group_tree() ? data->get_group_tree()->ent_id : 0) << ", page "
        << wnd_->currentPageId().toStdString();
    QCoreApplication::processEvents();
    std::shared_ptr<orv_group_data_ex_t> tree = data->get_group_tree();
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->ent_id, kEntId2);
    EXPECT_STREQ(tree->title, "Second HQ");
    EXPECT_EQ(cmb->currentIndex(), row2);
    EXPECT_TRUE(onlyMarked(list, row2));

    // Picking the current enterprise asks nothing.
    bool askedAgain = false;
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "是否切换到"); },
                         [&askedAgain](QWidget* w) {
                             askedAgain = true;
                             gui_test::clickButton(w, "取消");
                         },
                         500);
    // Setting an index that is already current emits nothing, so the signal is raised by hand to
    // reach the handler.
    emit cmb->currentIndexChanged(row2);
    // A condition that is never true makes this a plain delay that keeps events running. Its 600
    // ms outlast the 500 ms watch, so the flag is final when it is read.
    gui_test::waitFor([]() { return false; }, 600);
    EXPECT_FALSE(askedAgain);
}

TEST_F(TopBarTest, UnreadMarkFollowsPushedMessages) {
    openWindow();
    ASSERT_FALSE(HasFatalFailure());
    QToolButton* notice = wnd_->findChild<QToolButton*>("noticeBtn");
    ASSERT_TRUE(notice);
    data_config_t* data = data_config_t::instance();
    const int64_t ent = data->get_current_ent_id();
    ASSERT_GT(ent, 0);
    // The style sheet names the picture in use. Neither file name contains the other, so the
    // marked and unmarked checks cannot both match on one name.
    auto marked = [notice]() { return notice->styleSheet().contains("icon_notice_new.png"); };

    // A message for another enterprise leaves the mark off.
    data->on_push_message_received(pushedMessage(ent + 1, "device_alarm"));
    EXPECT_FALSE(marked());
    EXPECT_TRUE(notice->styleSheet().contains("icon_notice.png"));
    data->on_push_message_received(pushedMessage(ent, "device_alarm"));
    EXPECT_TRUE(marked());

    // Reading the category's first page clears the count and the mark.
    data->message_get_message_list_async(ent, "device_alarm", 0, 0, 20);
    // The mark goes only once the answer to the list request has come back, so it is awaited
    // rather than checked at once.
    ASSERT_TRUE(gui_test::waitFor([&]() { return !marked(); }, 10000));
    // Starting from -1 makes the check below fail if the call writes no count.
    int count = -1;
    data->get_unread_message_count(ent, "", &count);
    EXPECT_EQ(count, 0);
}

TEST_F(TopBarTest, NoticesOpenTheMessagePageOnlyWithAnEnterprise) {
    // A bar on its own, without openWindow, leaves the enterprise list unloaded, which is the
    // state this test has to begin in.
    TopBarWidget bar;
    TabPageInfo* opened = nullptr;
    QObject::connect(&bar, &TopBarWidget::openPage, &bar, [&opened](TabPageInfo* info) { opened = info; });
    QToolButton* notice = bar.findChild<QToolButton*>("noticeBtn");
    data_config_t* data = data_config_t::instance();

    // No enterprise loaded yet.
    ASSERT_EQ(data->get_current_ent_id(), 0);
    bool told = false;
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "请先创建企业。"); },
                         [&told](QWidget* w) {
                             told = true;
                             gui_test::clickButton(w, "确定");
                         });
    // The click returns only after the message box is answered, so the watch above must already be
    // in place and its flag can be checked directly.
    notice->click();
    EXPECT_TRUE(told);
    EXPECT_EQ(opened, nullptr);
    EXPECT_FALSE(bar.findChild<ListComboBox*>("entsCmb")->isVisibleTo(&bar));

    data->ent_get_list_async(nullptr);
    ASSERT_TRUE(gui_test::waitFor([&]() { return data->get_current_ent_id() > 0; }, 10000));
    EXPECT_TRUE(bar.findChild<ListComboBox*>("entsCmb")->isVisibleTo(&bar));
    notice->click();
    // Pages are compared by address, so messagePage() has to hand out the same object on every
    // call.
    EXPECT_EQ(opened, TabPageInfo::messagePage());
}

TEST_F(TopBarTest, AccountMenuOpensTheAccountPagesAndLogsOut) {
    app_config_t::instance()->platform.account_web_host = "https://passport.example";
    UrlRecorder recorder;
    // Addresses with this scheme go to the recorder instead of a real browser. The account pages
    // are reached through the simulator's own http address, so this one handler catches all of
    // them.
    QDesktopServices::setUrlHandler("http", &recorder, "open");
    TopBarWidget bar;
    bar.show();
    AcountWidget* acountWidget = bar.findChild<AcountWidget*>("acountWidget");
    QToolButton* button = bar.findChild<QToolButton*>("acountBtn");
    ASSERT_TRUE(acountWidget && button);
    EXPECT_EQ(bar.findChild<QLabel*>("acountLbl")->textFormat(), Qt::PlainText);
    int logouts = 0;
    int logoutMode = 0;
    QObject::connect(&bar, &TopBarWidget::onLogout, &bar, [&](int mode) {
        ++logouts;
        logoutMode = mode;
    });

    // Each row in turn: the menu lists the four rows, "on" holds while open.
    const QStringList rows = {QStringLiteral("个人信息"), QStringLiteral("修改密码"), QStringLiteral("注销帐号"),
                              QStringLiteral("安全退出")};
    for (const QString& pick : rows) {
        SCOPED_TRACE(pick.toStdString());
        QStringList seen;
        bool onWhileOpen = false;
        gui_test::whenWindow([](QWidget* w) { return qobject_cast<MenuWidget*>(w) != nullptr; },
                             [&](QWidget* w) {
                                 // Both states are read while the menu is still up, because
                                 // closing it resets them.
                                 onWhileOpen = acountWidget->isOn() && button->isChecked();
                                 QAction* chosen = nullptr;
                                 for (QAction* a : w->actions()) {
                                     if (a->isSeparator()) continue;
                                     seen << a->text();
                                     if (a->text() == pick) chosen = a;
                                 }
                                 // The menu closes before the action fires, the same order as a
                                 // real pick in a QMenu.
                                 w->close();
                                 if (chosen) chosen->trigger();
                             });
        button->click();
        // The list of texts shows that the menu was seen, and the second condition that its
        // closing has been handled. Without both, the next round could start on a half-closed
        // menu.
        ASSERT_TRUE(gui_test::waitFor([&]() { return !seen.isEmpty() && !acountWidget->isOn(); }, 5000));
        EXPECT_EQ(seen, rows);
        EXPECT_TRUE(onWhileOpen);
        EXPECT_FALSE(button->isChecked());
        // Past the guard against the click that closed the menu.
        gui_test::waitFor([]() { return false; }, AcountWidget::kReopenGuardMs + 50);
    }
    // The count is kept over all four rounds, so it also shows that the first three rows do not
    // log out.
    ASSERT_TRUE(gui_test::waitFor([&]() { return logouts == 1; }, 2000));
    EXPECT_EQ(logoutMode, 1);
    // The recorder is a local object, so the handler must not stay registered once it is gone.
    QDesktopServices::unsetUrlHandler("http");
    const QString transfer = QString::fromStdString(app_config_t::instance()->get_web_url(5));
    // Three of the four rows open a page; logging out opens none.
    ASSERT_EQ(recorder.urls.size(), 3);
    const char* targets[] = {"https://passport.example", "https://passport.example/profile/chuserpwd",
                             "https://passport.example/profile/accountlock"};
    for (int i = 0; i < 3; ++i) {
        const QUrl& url = recorder.urls[i];
        EXPECT_TRUE(url.toString().startsWith(transfer + "?url=")) << url.toString().toStdString();
        // The transfer address has its route behind a '#', so the "?url=" added at its end belongs
        // to the fragment and not to the query. Decoding the fragment gives the target address
        // back.
        EXPECT_EQ(url.fragment(QUrl::FullyDecoded), QStringLiteral("/transfer?url=") + targets[i]);
    }
    // The target is percent-encoded, ':' as %3A and '/' as %2F, so it travels as a single value.
    EXPECT_EQ(AcountWidget::acountPageUrl("/profile/chuserpwd"),
              transfer + "?url=https%3A%2F%2Fpassport.example%2Fprofile%2Fchuserpwd");

    // A click that lands right after the menu closed does not reopen it.
    bool reopened = false;
    gui_test::whenWindow([](QWidget* w) { return qobject_cast<MenuWidget*>(w) != nullptr; },
                         [&](QWidget* w) {
                             // Closing and clicking in direct succession puts the click inside the
                             // kReopenGuardMs period, where it must be ignored.
                             w->close();
                             button->click();
                         });
    button->click();
    gui_test::whenWindow([](QWidget* w) { return qobject_cast<MenuWidget*>(w) != nullptr; },
                         [&](QWidget* w) {
                             reopened = true;
                             w->close();
                         },
                         300);
    // Waits longer than the 300 ms watch, so a menu that did reopen would have been noticed by
    // now.
    gui_test::waitFor([]() { return false; }, 400);
    EXPECT_FALSE(reopened);
    EXPECT_FALSE(acountWidget->isOn());
}

TEST_F(TopBarTest, FaceIsStoredWhereTheSettingsPageReadsItAndOnlyUnderAUsableName) {
    // The picture is made in memory, 16 pixels wide, and that width is later the sign that the
    // label shows it.
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    Json::Value face;
    face["method"] = "GET";
    face["path"] = "/faces/me.png";
    face["times"] = -1;
    // JSON carries text only, so the binary PNG bytes travel as base64.
    face["body_base64"] = png.toBase64().toStdString();
    face["headers"]["Content-Type"] = "image/png";
    data_test::script(face);

    TopBarWidget bar;
    QLabel* img = bar.findChild<QLabel*>("acountImg");
    AcountWidget* acountWidget = bar.findChild<AcountWidget*>("acountWidget");
    std::vector<std::string> asked;
    // The direct connection notes a request in the very moment it is emitted, on the emitting
    // thread. A request is therefore in the list before its result can be counted.
    QObject::connect(
        orv_api::instance(), &orv_api::download_file, &bar,
        [&asked](std::string url, std::string path, std::string file, bool) {
            asked.push_back(url + " -> " + path + "/" + file);
        },
        Qt::DirectConnection);
    // Results as they reach the GUI thread: connected after the bar's own
    // connection, so a result counted here has been taken by the bar.
    std::vector<std::string> finished;
    QObject::connect(orv_api::instance()->worker(), &orv_worker::download_file_finished, &bar,
                     [&finished](std::shared_ptr<orv_data<std::pair<std::string, std::string>>> result) {
                         if (result) finished.push_back(result->data.first);
                     });
    const std::string base = data_test::sim().base_url();

    // Names without a usable last element ask for nothing: neither a refresh
    // asked for here nor the one the sign-in queues (delivered before the
    // next address is set).
    for (const char* bad : {"/faces/..", "/faces/.", "/faces/"}) {
        shell_test::setImgUrl(base + bad);
        ASSERT_TRUE(acount::instance()->relogin(nullptr, 0));
        acountWidget->refresh();
        QCoreApplication::processEvents();
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(asked.empty()) << bad << ": " << asked.front();
    }

    const std::string faceUrl = base + "/faces/me.png";
    shell_test::setImgUrl(faceUrl);
    ASSERT_TRUE(acount::instance()->relogin(nullptr, 0));
    const std::string path = acount::instance()->get_img_path();
    // The picture is shown once every download asked for it has ended (one
    // that ends after the picture is compared below would set it again).
    ASSERT_TRUE(gui_test::waitFor(
        [&]() {
            // All three conditions are needed: something was asked for, nothing is still running,
            // and the label holds the 16-pixel picture.
            return !asked.empty() && finished.size() == asked.size() && img->pixmap(Qt::ReturnByValue).width() == 16;
        },
        30000))
        << asked.size() << " asked, " << finished.size() << " finished";
    // One sign-in with a new address must lead to a single download, and that download must go to
    // the path the account reports for its picture.
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.back(), faceUrl + " -> " + path);
    EXPECT_TRUE(file_exists(path.c_str()));
    EXPECT_EQ(get_file_name(path), "me.png");

    // Another download's result leaves the picture.
    const QPixmap before = img->pixmap(Qt::ReturnByValue);
    const std::string other = faceUrl + "?other=1";
    // The address differs only in its query, so a bar that matched results by path or file name
    // would take this one for its own.
    orv_api::instance()->download_file(other, tmp_.path(), "other.png", false);
    ASSERT_TRUE(gui_test::waitFor([&]() { return !finished.empty() && finished.back() == other; }, 30000));
    EXPECT_TRUE(file_exists((tmp_.path() + "/other.png").c_str()));
    // Both downloads may hold the same image, so comparing pixels would prove nothing. The cache
    // key changes whenever a newly loaded pixmap is set, even an identical one.
    EXPECT_EQ(img->pixmap(Qt::ReturnByValue).cacheKey(), before.cacheKey());
}

TEST_F(TopBarTest, SettingsButtonOpensTheSettingsOrTheDeveloperDialog) {
    TopBarWidget bar;
    QToolButton* settings = bar.findChild<QToolButton*>("settingBtn");
    QString opened;
    // Sets a watch for whichever dialog comes up, notes its class and closes it. It has to be
    // called again before each click, as the click waits until its dialog is closed.
    auto closeFirstDialog = [&opened]() {
        gui_test::whenWindow(
            [](QWidget* w) { return w->inherits("SettingDialog") || w->inherits("VideoDownloadWidget"); },
            [&opened](QWidget* w) {
                opened = QString::fromLatin1(w->metaObject()->className());
                w->close();
            });
    };
    // The variable may be set in the environment the tests run in, so it is removed before the
    // ordinary case is checked.
    unsetenv("ORV_DEBUG_DIR");
    closeFirstDialog();
    settings->click();
    EXPECT_EQ(opened, QStringLiteral("SettingDialog"));

    // While the developer folder exists.
    setenv("ORV_DEBUG_DIR", tmp_.path().c_str(), 1);
    opened.clear();
    closeFirstDialog();
    settings->click();
    // Removed straight after the click, before the check, so that later tests in this process get
    // the ordinary dialog again.
    unsetenv("ORV_DEBUG_DIR");
    EXPECT_EQ(opened, QStringLiteral("VideoDownloadWidget"));
}

}  // namespace
