// The push glue and the message decoder: payload rules, and an encrypted
// message from the simulator's push service reaching the data cache's
// unread counts exactly once while foreign or broken payloads vanish; the
// simulator's demo alert marks 全部信息 and is in its list when opened.
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTreeWidget>

#include <json/json.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hostile_json.h"
#include "common/crypto/aes_helper.h"
#include "data_test_env.h"
#include "message_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/data_config.h"
#include "orv/ui/message/message_item_widget.h"
#include "orv/ui/message/message_list_widget.h"
#include "orv/ui/message/message_page_widget.h"
#include "orv/ui/message/message_utils.h"
#include "orv/ui/message/ripl_helper.h"

using message_test::payload;

namespace {

const std::string kKey = data_test::kPushKey;

std::string body(const std::string& taskId, const std::string& entId, const std::string& pushTime,
                 const std::string& extra = "") {
    std::string b = "{";
    if (!taskId.empty()) b += R"("task_id":")" + taskId + R"(",)";
    if (!entId.empty()) b += R"("ent_id":)" + entId + ",";
    if (!pushTime.empty()) b += R"("push_time":)" + pushTime + ",";
    b += R"("msg_type":"motion","desc":"Motion on camera 3")" + extra + "}";
    return b;
}

int unread(const char* category = "") {
    int n = 0;
    data_config_t::instance()->get_unread_message_count(data_test::kEntId, category, &n);
    return n;
}

}  // namespace

TEST(MessageDecoder, ReadsTheRecordFromAnAes128Body) {
    const std::string ent = std::to_string(data_test::kEntId);
    auto r = message_utils::decode(QString::fromStdString(payload(body("task-1", ent, "1700000000123"), kKey)), kKey);
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->id, "task-1");
    EXPECT_EQ(r->ent_id, data_test::kEntId);
    EXPECT_STREQ(r->action, "motion");
    ASSERT_NE(r->text, nullptr);
    EXPECT_STREQ(r->text, "Motion on camera 3");
    EXPECT_EQ(r->ctime, 1700000000123LL);
    EXPECT_EQ(r->app_id[0], 0);
    EXPECT_EQ(r->extend, nullptr);
    EXPECT_EQ(r->source, nullptr);
}

TEST(MessageDecoder, FieldRules) {
    // Enterprise from "extend" when the top level gives 0; numeric text; cuts.
    auto r = message_utils::decode(
        QString::fromStdString(payload(body("t", "0", "5", R"(,"extend":{"ent_id":42})"), kKey)), kKey);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ent_id, 42);
    r = message_utils::decode(QString::fromStdString(payload(body("t", R"("77")", R"("9")"), kKey)), kKey);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ent_id, 77);
    EXPECT_EQ(r->ctime, 9);
    const std::string longId(70, 'x');
    r = message_utils::decode(
        QString::fromStdString(payload(
        R"({"task_id":")" + longId + R"(","ent_id":1,"push_time":1,"msg_type":")" + longId + R"("})", kKey)),
        kKey);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(r->id), std::string(63, 'x'));
    EXPECT_EQ(std::string(r->action), std::string(63, 'x'));
    ASSERT_NE(r->text, nullptr) << "a missing desc gives an empty text";
    EXPECT_STREQ(r->text, "");
}

TEST(MessageDecoder, DropsForeignAndBrokenPayloads) {
    const std::string good = body("task-1", "5", "1700000000123");
    std::string cipher;
    ASSERT_TRUE(aes128_encrypt_base64(kKey.c_str(), good.c_str(), AES_API_CONTEXT, AES_CIPHER_CBC, cipher));
    std::string notJson;
    ASSERT_TRUE(aes128_encrypt_base64(kKey.c_str(), "not json at all", AES_API_CONTEXT, AES_CIPHER_CBC, notJson));
    const struct {
        const char* what;
        std::string text;
        std::string key;
    } cases[] = {
        {"empty text", "", kKey},
        {"not JSON", "{data", kKey},
        {"lower-case marking", payload(good, kKey, "aes128"), kKey},
        {"AES256 marking", payload(good, kKey, "AES256"), kKey},
        {"no marking", R"({"data":")" + cipher + R"("})", kKey},
        {"no data", R"({"encryptType":"AES128"})", kKey},
        {"empty data", R"({"data":"","encryptType":"AES128"})", kKey},
        {"plain body", R"({"data":)" + good + R"(,"encryptType":"AES128"})", kKey},
        {"wrong key", payload(good, "0123456789abcdef", "AES128"), kKey},
        {"length not a multiple of 16", R"({"data":"QUJDREVGRw==","encryptType":"AES128"})", kKey},
        {"not Base64", R"({"data":"%%%%","encryptType":"AES128"})", kKey},
        {"body not JSON", R"({"data":")" + notJson + R"(","encryptType":"AES128"})", kKey},
        {"key under 16 bytes", payload(good, kKey), "pushkey10001"},
        {"no key (signed out)", payload(good, kKey), ""},
        {"no task_id", payload(body("", "5", "1"), kKey), kKey},
        {"enterprise 0 in both places", payload(body("t", "0", "1", R"(,"extend":{"ent_id":0})"), kKey), kKey},
        {"push_time 0", payload(body("t", "5", "0"), kKey), kKey},
        {"push_time missing", payload(body("t", "5", ""), kKey), kKey},
    };
    for (const auto& c : cases) EXPECT_FALSE(message_utils::decode(QString::fromStdString(c.text), c.key)) << c.what;
}

// Hostile bodies and payloads: a wrong kind or an out-of-range number at
// every key, deep nesting, huge values, invalid UTF-8. The decoder returns
// normally, and a record it gives keeps the rules of a good one.
TEST(MessageDecoder, HostileBodiesAndPayloadsNeverThrow) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deep_ok = std::string(900, '[') + std::string(900, ']');
    std::string huge_array = "[0";
    for (int i = 0; i < 100000; ++i) huge_array += ",18446744073709551615";
    huge_array += "]";
    std::vector<std::string> values = hostile_json::scalars_and_small_containers();
    values.insert(values.end(), {
        R"({"ent_id": 1e19})",
        deep_ok,
        "\"" + std::string(1 << 20, 'x') + "\"",
        huge_array,
    });
    std::vector<std::pair<std::string, std::string>> bodies;  // (what, plain body)
    for (const char* key : {"task_id", "ent_id", "extend", "msg_type", "desc", "push_time"}) {
        for (const std::string& v : values) {
            // The key first, so that it wins over the good value behind it.
            std::string b = body("t", "5", "1700000000123");
            b.insert(1, std::string("\"") + key + "\": " + v + ",");
            bodies.emplace_back(std::string(key) + " = " + v.substr(0, 40), b);
        }
    }
    for (const char* b : {"[]", "5", "\"text\"", "{\"task_id\":", "\xff\xfe"}) bodies.emplace_back(b, b);
    bodies.emplace_back("too deep", deep);

    std::vector<std::pair<std::string, std::string>> payloads;
    for (const auto& b : bodies) payloads.emplace_back("body " + b.first, payload(b.second, kKey));
    for (const std::string& v : values) {
        payloads.emplace_back("data = " + v.substr(0, 40), R"({"encryptType":"AES128","data":)" + v + "}");
        payloads.emplace_back("encryptType = " + v.substr(0, 40),
                              R"({"data":"QUJDREVGR0hJSktMTU5PUA==","encryptType":)" + v + "}");
    }
    payloads.emplace_back("too deep", deep);
    payloads.emplace_back("truncated", payload(body("t", "5", "1"), kKey).substr(0, 30));
    for (const auto& p : payloads) {
        SCOPED_TRACE(p.first);
        std::shared_ptr<orv_message_data_t> r;
        ASSERT_NO_THROW(r = message_utils::decode(QString::fromUtf8(p.second.data(), int(p.second.size())), kKey));
        if (!r) continue;
        EXPECT_NE(0, r->id[0]);
        EXPECT_NE(0, r->ent_id);
        EXPECT_NE(0, r->ctime);
        ASSERT_NE(nullptr, r->text);
    }
}

class PushTest : public ::testing::Test {
protected:
    void SetUp() override {
        message_test::signInWithEnterprise();
        ASSERT_FALSE(HasFatalFailure());
        threadsBefore_ = message_test::threadIds();
        // The previous test's connection may still look bound.
        const int connections = data_test::push_connection_count();
        ASSERT_TRUE(RiplHelper::instance()->init());
        ASSERT_TRUE(RiplHelper::instance()->connect(acount::instance()->get_access_token().c_str()));
        message_utils::instance()->init();
        ASSERT_TRUE(data_test::wait_until([connections]() {
            return message_test::boundPushClientSince(connections) == acount::instance()->get_access_token();
        })) << "bound: "
            << data_test::bound_push_client();
        // What the tear-down waits for is seen.
        EXPECT_NE("", message_test::threadsSince(*threadsBefore_)) << "no thread of the push client";
    }

    void TearDown() override {
        RiplHelper::instance()->disconnect();
        RiplHelper::instance()->uninit();
        message_utils::instance()->uninit();
        // A set-up that failed before it took the threads' count started no
        // push client: nothing to wait for (an empty count would wait for
        // every thread, the main one too, for the whole bound).
        if (!threadsBefore_) return;
        // The threads the test started end (a joined thread at once; one
        // that ends on its own soon after).
        EXPECT_TRUE(
            data_test::wait_until([this]() { return message_test::threadsSince(*threadsBefore_).empty(); }, 20000))
            << "still running: " << message_test::threadsSince(*threadsBefore_)
            << "; all: " << message_test::threadNames();
    }

    // Threads that ran before the push client started; the sign-in's own
    // threads stay for the next test and are in it.
    std::optional<std::set<int>> threadsBefore_;
};

TEST_F(PushTest, EncryptedMessageCountsOnceAndOthersVanish) {
    const std::string ent = std::to_string(data_test::kEntId);
    data_config_t* data = data_config_t::instance();
    std::vector<std::pair<std::shared_ptr<orv_message_data_t>, int>> changed;
    QObject guard;
    QObject::connect(data, &data_config_t::message_list_changed, &guard,
                     [&changed](std::shared_ptr<orv_message_data_t> m, int flags) { changed.emplace_back(m, flags); });
    const int before = unread();
    const int beforeMotion = unread("motion");
    data_test::clear_log();

    ASSERT_TRUE(data_test::push_send_texts({payload(body("task-a", ent, "1700000000123"), kKey)}));
    ASSERT_TRUE(data_test::wait_until([&changed]() { return changed.size() >= 1; }));
    EXPECT_EQ(unread(), before + 1);
    EXPECT_EQ(unread("motion"), beforeMotion + 1);
    ASSERT_TRUE(changed[0].first);
    EXPECT_STREQ(changed[0].first->id, "task-a");
    EXPECT_EQ(changed[0].second, kChangePushed);

    // Another marking, a wrong key, broken texts, a body for no enterprise;
    // then a good one, which arrives behind them on the same connection.
    ASSERT_TRUE(data_test::push_send_texts({
        payload(body("task-b", ent, "1"), kKey, "AES256"),
        payload(body("task-c", ent, "1"), "fedcba9876543210"),
        "{\"data\":",
        "",
        R"({"data":"AAAA","encryptType":"AES128"})",
        payload(body("task-d", "0", "1"), kKey),
        payload(body("task-e", ent, "1700000000999"), kKey),
    }));
    ASSERT_TRUE(data_test::wait_until([&changed]() { return changed.size() >= 2; }));
    data_test::spin(100);
    ASSERT_EQ(changed.size(), 2u);
    ASSERT_TRUE(changed[1].first);
    EXPECT_STREQ(changed[1].first->id, "task-e");
    EXPECT_EQ(unread(), before + 2);

    // Nothing of the payloads or the key reaches the log.
    for (const std::string& line : data_test::log_lines()) {
        EXPECT_EQ(line.find(kKey), std::string::npos) << line;
        EXPECT_EQ(line.find("task-"), std::string::npos) << line;
    }
}

TEST_F(PushTest, DetachedDecoderLosesMessages) {
    const std::string ent = std::to_string(data_test::kEntId);
    int decoded = 0;
    QObject guard;
    QObject::connect(message_utils::instance(), &message_utils::push_message_received, &guard,
                     [&decoded](std::shared_ptr<orv_message_data_t>) { ++decoded; });
    message_utils::instance()->uninit();
    QSignalSpy texts(RiplHelper::instance(), &RiplHelper::riplReceiveMessage);
    ASSERT_TRUE(data_test::push_send_texts({payload(body("task-x", ent, "1"), kKey)}));
    ASSERT_TRUE(data_test::wait_until([&texts]() { return texts.count() == 1; }));
    data_test::spin(50);
    EXPECT_EQ(decoded, 0);
    // Attached again, the next message goes through, once.
    message_utils::instance()->init();
    message_utils::instance()->init();
    ASSERT_TRUE(data_test::push_send_texts({payload(body("task-y", ent, "1"), kKey)}));
    ASSERT_TRUE(data_test::wait_until([&decoded]() { return decoded == 1; }));
    data_test::spin(50);
    EXPECT_EQ(decoded, 1);
}

TEST_F(PushTest, EmptyClientIdLeavesTheRunningClient) {
    EXPECT_FALSE(RiplHelper::instance()->connect(""));
    EXPECT_FALSE(RiplHelper::instance()->connect(nullptr));
    data_test::spin(100);
    EXPECT_EQ(data_test::bound_push_client(), acount::instance()->get_access_token());
    EXPECT_FALSE(RiplHelper::instance()->init()) << "a second init is refused by the library";
}

TEST_F(PushTest, PushedAlertIsInTheListOfAllMessages) {
    std::unique_ptr<MessagePageWidget> shown = message_test::openMessagePage();
    ASSERT_FALSE(HasFatalFailure());
    MessagePageWidget& page = *shown;
    auto* tree = page.findChild<QTreeWidget*>("categoryTreeWidget");
    MessageTreeItemWidget* all = message_test::categoryTitle(&page, 0);
    ASSERT_NE(all, nullptr);
    MessageListWidget* list = page.messageList();
    ASSERT_TRUE(data_test::wait_until([&]() { return !list->records().empty() && !all->hasUnread(); }));
    const size_t before = list->records().size();

    // The demo alert, as scripts/push-alert.py asks for it.
    const orv_test::SimReply reply =
        data_test::sim().request("POST", "/__sim/push/alert", "{}", {{"Content-Type", "application/json"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    Json::Value pushed;
    ASSERT_TRUE(Json::Reader().parse(reply.body, pushed)) << reply.body;
    ASSERT_EQ(pushed["delivered"].size(), 1u) << reply.body;
    const Json::Value& m = pushed["message"];
    ASSERT_TRUE(data_test::wait_until([all]() { return all->hasUnread(); })) << "the red dot on 全部信息";

    // Opening 全部信息 lists it first, with what was pushed.
    page.onItemClicked(tree->topLevelItem(0), 0);
    ASSERT_TRUE(data_test::wait_until([&]() {
        return !list->isLoading() && list->records().size() == before + 1 &&
               list->records()[0]->id == m["id"].asString();
    })) << list->records().size() << " records";
    EXPECT_FALSE(all->hasUnread());
    auto* rows = list->findChild<QListWidget*>("listWidget");
    auto* row = qobject_cast<MessageItemWidget*>(rows->itemWidget(rows->item(0)));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->messageId().toStdString(), m["id"].asString());
    EXPECT_EQ(row->content().toStdString(), m["text"].asString());
    EXPECT_EQ(row->findChild<QLabel*>("labelTitleSub")->text(),
              MessageListWidget::formatTime(m["ctime"].asInt64()));
    EXPECT_EQ(row->findChild<QLabel*>("labelTitleFrom")->text().toStdString(), m["source"].asString());
    EXPECT_FALSE(m["source"].asString().empty());
}
