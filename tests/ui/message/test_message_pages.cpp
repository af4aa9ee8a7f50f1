// The message centre against the simulator's enterprise platform: the list
// pages by time cursor, page 0 always starts at the present, replies of
// other requesters or of superseded requests are ignored, a failed load says
// so; the page's category tree and unread dots; the settings page.
#include <algorithm>
#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "message_test_env.h"
#include "orv/config/data_config.h"
#include "orv/config/user_config.h"
#include "orv/ui/common/pagination_widget.h"
#include "orv/ui/message/message_item_widget.h"
#include "orv/ui/message/message_list_widget.h"
#include "orv/ui/message/message_page_widget.h"
#include "orv/ui/message/message_setting_widget.h"
#include "orv/ui/video/event/video_play_widget.h"

namespace {

constexpr int64_t kFirstCtime = 1700000000000LL;  // + i * 60000 for msg-00i, i = 1..20

struct Reply {
    std::string category;
    int64_t ts;
    int size;
    void* context;
    int err;
};

// Records every list reply the data cache hands out.
class ReplyLog {
public:
    ReplyLog() {
        QObject::connect(data_config_t::instance(), &data_config_t::message_async_get_message_list_finish, &guard_,
                         [this](int64_t, std::string category, int64_t ts, int, int size, int,
                                std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_message_data_t>>>> r) {
                             replies.push_back({category, ts, size, r ? r->context : nullptr, r ? r->err_no : -1});
                         });
    }
    bool waitFor(size_t count) {
        return data_test::wait_until([this, count]() { return replies.size() >= count; });
    }
    std::vector<Reply> replies;

private:
    QObject guard_;
};

QString rowIndexText(QListWidget* list, int row) {
    QWidget* w = list->itemWidget(list->item(row));
    QLabel* l = w ? w->findChild<QLabel*>("labelTitleIndex") : nullptr;
    return l ? l->text() : QString();
}

int unread(const char* category) {
    int n = 0;
    data_config_t::instance()->get_unread_message_count(data_test::kEntId, category, &n);
    return n;
}

std::shared_ptr<orv_message_data_t> pushed(const char* category) {
    auto m = make_record<orv_message_data_t>(&delete_message_record);
    std::snprintf(m->id, sizeof(m->id), "push-1");
    std::snprintf(m->action, sizeof(m->action), "%s", category);
    m->ent_id = data_test::kEntId;
    m->ctime = 1;
    return m;
}

using ListResult = std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_message_data_t>>>>;

ListResult fakeResult(void* context, int count) {
    auto r = std::make_shared<orv_data<std::vector<std::shared_ptr<orv_message_data_t>>>>();
    r->context = context;
    for (int i = 0; i < count; ++i) {
        auto m = make_record<orv_message_data_t>(&delete_message_record);
        std::snprintf(m->id, sizeof(m->id), "fake-%d", i);
        m->ctime = 5000 - i;
        r->data.push_back(m);
    }
    return r;
}

class MessagePagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        message_test::signInWithEnterprise();
        ASSERT_FALSE(HasFatalFailure());
    }
};

}  // namespace

TEST_F(MessagePagesTest, ListPagesByTimeCursorAndPageZeroStartsAtThePresent) {
    ReplyLog log;
    MessageListWidget list;
    list.resize(900, 700);
    list.show();
    ASSERT_TRUE(log.waitFor(1));
    // The first request of a new list: all categories, cursor 0, 5 pages of 10.
    EXPECT_EQ(log.replies[0].category, "");
    EXPECT_EQ(log.replies[0].ts, 0);
    EXPECT_EQ(log.replies[0].size, 50);
    EXPECT_EQ(log.replies[0].context, &list);
    ASSERT_TRUE(data_test::wait_until([&list]() { return list.records().size() == 20u; }));
    auto* rows = list.findChild<QListWidget*>("listWidget");
    auto* pager = list.findChild<PaginationWidget*>("widgetPage");
    ASSERT_EQ(rows->count(), 10);
    EXPECT_EQ(rowIndexText(rows, 0), "1");
    EXPECT_EQ(rowIndexText(rows, 9), "10");
    EXPECT_EQ(pager->totalCount(), 20);
    EXPECT_EQ(pager->pageCount(), 2);
    ASSERT_EQ(list.messageTimes().size(), 20u);
    EXPECT_EQ(list.messageTimes()[0], kFirstCtime + 20 * 60000) << "newest first";
    EXPECT_EQ(MessageListWidget::formatTime(list.messageTimes()[0]).size(), 19);

    // Page 2 of the pager (index 1): from the time of the 11th message.
    const int64_t cursor = list.messageTimes()[10];
    pager->setPageIndex(1, true);
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.replies[1].ts, cursor);
    EXPECT_EQ(log.replies[1].size, 50);
    ASSERT_TRUE(data_test::wait_until([&]() { return !list.isLoading() && rows->count() > 0; }));
    EXPECT_EQ(rowIndexText(rows, 0), "11");
    ASSERT_GT(list.messageTimes().size(), 10u);
    EXPECT_EQ(list.messageTimes()[10], cursor) << "page 2 starts with the message at its cursor";

    // A refresh on page 2 asks from that page's first message time; a
    // category from the tree and the refresh of page 0 start at the present
    // again.
    ASSERT_GT(list.messageTimes().size(), 10u);
    const int64_t pageTwoStart = list.messageTimes()[10];
    list.findChild<QPushButton*>("btnRefresh")->click();
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.replies[2].ts, pageTwoStart);
    list.setCategory("100000");
    EXPECT_TRUE(list.messageTimes().empty());
    EXPECT_EQ(pager->pageIndex(), 0);
    list.load(true);
    ASSERT_TRUE(log.waitFor(4));
    EXPECT_EQ(log.replies[3].category, "100000");
    EXPECT_EQ(log.replies[3].ts, 0);
    ASSERT_TRUE(data_test::wait_until([&list]() { return list.records().size() == 20u; }));
    list.findChild<QPushButton*>("btnRefresh")->click();
    ASSERT_TRUE(log.waitFor(5));
    EXPECT_EQ(log.replies[4].ts, 0);
}

TEST_F(MessagePagesTest, ListIgnoresRepliesOfOthersAndOfSupersededRequests) {
    ReplyLog log;
    MessageListWidget list;
    ASSERT_TRUE(data_test::wait_until([&list]() { return list.records().size() == 20u; }));
    data_config_t* data = data_config_t::instance();
    struct Case {
        const char* what;
        std::string category;
        int64_t ts;
        int size;
        void* context;
        bool applied;
    } cases[] = {
        {"another requester", "", 0, 50, nullptr, false},
        {"another category", "100000", 0, 50, &list, false},
        {"an earlier page's cursor", "", kFirstCtime + 10 * 60000, 50, &list, false},
        {"another limit", "", 0, 30, &list, false},
        {"the latest request", "", 0, 50, &list, true},
    };
    for (const Case& c : cases) {
        emit data->message_async_get_message_list_finish(data_test::kEntId, c.category, c.ts, 0, c.size, 0,
                                                         fakeResult(c.context, 3));
        EXPECT_EQ(list.records().size(), c.applied ? 3u : 20u) << c.what;
        EXPECT_EQ(list.messageTimes().size(), c.applied ? 3u : 20u) << c.what;
    }
}

TEST_F(MessagePagesTest, FailedLoadShowsFailureAndKeepsTheUnreadMarks) {
    MessageListWidget list;
    list.show();
    ASSERT_TRUE(data_test::wait_until([&list]() { return list.records().size() == 20u; }));
    data_config_t::instance()->on_push_message_received(pushed("100000"));
    const int before = unread("100000");
    ASSERT_GT(before, 0);
    Json::Value fail;
    fail["path"] = "/v2/message/channel/notification/list";
    fail["status"] = 500;
    data_test::script(fail);
    ReplyLog log;
    list.setCategory("100000");
    list.load(true);
    ASSERT_TRUE(log.waitFor(1));
    ASSERT_NE(log.replies[0].err, 0);
    ASSERT_NE(list.emptyWidget(), nullptr);
    EXPECT_TRUE(list.emptyWidget()->isVisible());
    EXPECT_EQ(list.emptyWidget()->text(), QStringLiteral("加载失败"));
    EXPECT_EQ(unread("100000"), before) << "a failed first page clears no unread mark";
    // The next load works and shows the list again.
    list.load(true);
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.replies[1].err, 0);
    EXPECT_FALSE(list.emptyWidget()->isVisible());
    EXPECT_EQ(unread("100000"), 0);
}

TEST_F(MessagePagesTest, OpeningAMessageHandsTheClipToThePlayer) {
    MessageListWidget list;
    ASSERT_TRUE(data_test::wait_until([&list]() { return list.records().size() == 20u; }));
    auto r = fakeResult(&list, 3);
    const char* extends[] = {
        R"({"product_key":"pk","sn":"SN1","token":"tk","message_id":"m1",)"
        R"("video_info":"{\"url\":\"https://v/1\",\"encrypt\":\"chacha2\",\"secretkey\":\"k\",\"duration\":\"12\"}",)"
        R"("image_info":"{\"url\":\"https://i/1\",\"encrypt\":\"AES256\"}"})",
        R"({"product_key":"pk","sn":"SN1","token":"tk","image_info":"{\"url\":\"x\"}"})",
        "not json",
    };
    for (int i = 0; i < 3; ++i) {
        r->data[i]->extend = strdup(extends[i]);
        r->data[i]->ctime = 1700000000999LL;
    }
    emit data_config_t::instance()->message_async_get_message_list_finish(data_test::kEntId, "", 0, 0, 50, 0, r);
    ASSERT_EQ(list.records().size(), 3u);
    VideoPlayWidget* player = list.clipPlayer();
    list.onItemOpen(1);
    list.onItemOpen(2);
    list.onItemOpen(7);
    EXPECT_EQ(player->playCount(), 0);
    list.onItemOpen(0);
    ASSERT_EQ(player->playCount(), 1);
    EXPECT_FALSE(player->hoverNavigation());
    EXPECT_EQ(player->productKey(), "pk");
    ASSERT_EQ(player->videoList().size(), 1u);
    const auto& clip = *player->videoList()[0];
    EXPECT_STREQ(clip.id, "m1");
    EXPECT_EQ(clip.ctime, 1700000000);
    EXPECT_STREQ(clip.video_url, "https://v/1");
    EXPECT_EQ(clip.video_encrypt, 1);
    EXPECT_EQ(clip.duration, 12);
    EXPECT_EQ(clip.image_encrypt, 2);
}

TEST(MessageItem, RowTexts) {
    MessageItemWidget row(0);
    row.setSource("/SN000001");
    EXPECT_EQ(row.findChild<QLabel*>("labelTitleFrom")->text(), "SN000001");
    row.resize(600, 40);
    row.setContent(QString(400, 'x'));
    EXPECT_TRUE(row.findChild<QLabel*>("labelTitleMain")->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(row.content().size(), 400);
}

// Every id is shown whole in its column, whatever its length and glyphs:
// in lines that each fit the column, in a row tall enough for them all.
TEST_F(MessagePagesTest, IdsShowWholeInTheirColumn) {
    const QString ids[] = {
        QStringLiteral("alert-0123456789abcdef"),  // a pushed alert's, 22 characters
        QString(22, 'W'),
        QString(22, '1'),
        QStringLiteral("msg-001"),
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWX"),
        QString(63, 'm'),  // as long as a record holds
        QString::fromUtf8("报警消息编号一二三四五六七八九十"),
    };
    const int count = static_cast<int>(sizeof(ids) / sizeof(ids[0]));
    for (int pixelSize : {0, 18}) {  // the application's font, and a larger one
        SCOPED_TRACE(pixelSize);
        MessageListWidget list;
        if (pixelSize) {
            QFont font = list.font();
            font.setPixelSize(pixelSize);
            list.setFont(font);
        }
        list.resize(900, 700);
        list.show();
        ASSERT_TRUE(data_test::wait_until([&list]() { return list.records().size() == 20u; }));
        auto r = fakeResult(&list, count);
        for (int i = 0; i < count; ++i)
            std::snprintf(r->data[i]->id, sizeof(r->data[i]->id), "%s", ids[i].toUtf8().constData());
        emit data_config_t::instance()->message_async_get_message_list_finish(data_test::kEntId, "", 0, 0, 50, 0, r);
        auto* rows = list.findChild<QListWidget*>("listWidget");
        ASSERT_EQ(rows->count(), count);
        auto label = [rows](int i) {
            QWidget* row = rows->itemWidget(rows->item(i));
            return row ? row->findChild<QLabel*>("labelTitleMsgId") : nullptr;
        };
        // Laid out: each label as tall as its lines, inside its row.
        EXPECT_TRUE(data_test::wait_until([&]() {
            for (int i = 0; i < count; ++i) {
                QLabel* l = label(i);
                if (!l || !l->isVisible() || l->height() < l->heightForWidth(l->width()) ||
                    l->geometry().bottom() >= l->parentWidget()->height())
                    return false;
            }
            return true;
        }));
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(ids[i].toStdString());
            QLabel* l = label(i);
            ASSERT_NE(l, nullptr);
            const QFontMetrics metrics = l->fontMetrics();
            const QStringList lines = l->text().split(QLatin1Char('\n'));
            EXPECT_EQ(lines.join(QString()), ids[i]);
            for (const QString& line : lines)
                EXPECT_LE(metrics.horizontalAdvance(line), l->contentsRect().width()) << line.toStdString();
            EXPECT_GE(l->height(), l->heightForWidth(l->width())) << "lines cut off at the bottom";
            EXPECT_LT(l->geometry().bottom(), l->parentWidget()->height()) << "the row cuts the label";
            auto* row = qobject_cast<MessageItemWidget*>(l->parentWidget());
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->messageId(), ids[i]);
        }
    }
}

TEST_F(MessagePagesTest, PageShowsCategoriesAndUnreadDots) {
    data_config_t* data = data_config_t::instance();
    std::unique_ptr<MessagePageWidget> shown = message_test::openMessagePage();
    ASSERT_FALSE(HasFatalFailure());
    MessagePageWidget& page = *shown;
    auto* tree = page.findChild<QTreeWidget*>("categoryTreeWidget");
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    auto title = [&page](int i) { return message_test::categoryTitle(&page, i); };
    EXPECT_EQ(title(0)->title(), QStringLiteral("全部信息"));
    EXPECT_EQ(title(1)->title(), QStringLiteral("视频消息"));
    EXPECT_FALSE(page.findChild<QPushButton*>("btnSetting")->isVisible());
    // The first load of "全部信息" cleared the enterprise's marks.
    ASSERT_TRUE(data_test::wait_until([&]() { return !title(0)->hasUnread(); }));

    data->on_push_message_received(pushed("100000"));
    EXPECT_TRUE(title(0)->hasUnread());
    EXPECT_TRUE(title(1)->hasUnread());
    auto other = pushed("100000");
    other->ent_id = data_test::kEntId + 1;
    data->on_push_message_received(other);
    EXPECT_TRUE(title(1)->hasUnread());

    // A click on the category loads it from the present; its marks go.
    // The first load's reply for "全部信息" may still be on its way on a
    // loaded machine, so the click's reply is picked out by its category.
    ReplyLog log;
    page.onItemClicked(tree->topLevelItem(1), 0);
    auto clicked = [&log]() {
        return std::find_if(log.replies.begin(), log.replies.end(),
                            [](const Reply& r) { return r.category == "100000"; });
    };
    ASSERT_TRUE(data_test::wait_until([&]() { return clicked() != log.replies.end(); }));
    EXPECT_EQ(clicked()->ts, 0);
    EXPECT_FALSE(title(1)->hasUnread());
    EXPECT_FALSE(title(0)->hasUnread());

    // A failed category request shows the error text; its link loads again.
    emit data->message_get_category_list_async_failed(3, "failed", &page);
    EXPECT_EQ(page.state(), MessagePageWidget::Failed);
    EXPECT_TRUE(page.findChild<QWidget*>("errorWidget")->isVisible());
    EXPECT_FALSE(page.findChild<QWidget*>("navBar")->isVisible());
    emit page.findChild<QLabel*>("labelErrorText")->linkActivated("retry");
    EXPECT_EQ(page.state(), MessagePageWidget::Loading);
    ASSERT_TRUE(data_test::wait_until([&page]() { return page.state() == MessagePageWidget::Ready; }));
    EXPECT_EQ(page.messageList()->category(), "");
}

TEST_F(MessagePagesTest, SettingsShowCategoriesAndStoreQuietTimes) {
    data_config_t* data = data_config_t::instance();
    data->message_get_message_category_list_async(data->get_current_ent_id());
    ASSERT_TRUE(data_test::wait_until([data]() { return data->get_message_category_count() > 0; }));
    user_config_t::instance()->message.reset();
    MessageSettingWidget settings;
    settings.show();
    EXPECT_TRUE(settings.findChild<QWidget*>("widgetCate1")->isVisible());
    EXPECT_FALSE(settings.findChild<QWidget*>("widgetCate2")->isVisible());
    EXPECT_EQ(settings.findChild<QLabel*>("labelCate1")->text(), QStringLiteral("视频消息"));
    auto* mute = settings.findChild<QCheckBox*>("checkBoxMute");
    auto* range = settings.findChild<QWidget*>("widgetTimeRange");
    auto* nextDay = settings.findChild<QLabel*>("labelNextDay");
    auto* begin = settings.findChild<QTimeEdit*>("timeEditBegin");
    auto* end = settings.findChild<QTimeEdit*>("timeEditEnd");
    EXPECT_FALSE(mute->isChecked());
    EXPECT_FALSE(range->isVisible());
    // The stored times replace the construction defaults.
    const MessageSettings& stored = user_config_t::instance()->message;
    EXPECT_EQ(begin->time(), QTime(stored.mute_begin / 60, stored.mute_begin % 60));
    EXPECT_EQ(end->time(), QTime(stored.mute_end / 60, stored.mute_end % 60));
    EXPECT_EQ(nextDay->isVisible(), stored.mute_end < stored.mute_begin);

    mute->click();
    EXPECT_TRUE(range->isVisible());
    EXPECT_TRUE(user_config_t::instance()->message.mute);
    begin->setTime(QTime(22, 0));
    end->setTime(QTime(7, 0));
    EXPECT_TRUE(nextDay->isVisible());
    settings.hide();
    EXPECT_EQ(user_config_t::instance()->message.mute_begin, 1320);
    EXPECT_EQ(user_config_t::instance()->message.mute_end, 420);

    // Times changed and do-not-disturb switched off before leaving: "mute"
    // off, the earlier times kept.
    settings.show();
    begin->setTime(QTime(8, 0));
    end->setTime(QTime(8, 0));
    EXPECT_FALSE(nextDay->isVisible());
    mute->click();
    settings.hide();
    EXPECT_FALSE(user_config_t::instance()->message.mute);
    EXPECT_EQ(user_config_t::instance()->message.mute_begin, 1320);
    user_config_t::instance()->message.reset();
}
