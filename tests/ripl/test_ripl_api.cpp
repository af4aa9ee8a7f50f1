// The push library through its C exports: arguments, configuration, the
// main path (bind, messages, acknowledgements), identity changes, stopping
// from every side, and what reaches the log.
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "ripl_test_env.h"

using namespace ripl_test;

namespace {

// Describes one message frame for push_send. The items keep their order, and the output has no
// line breaks added, so several frames can be joined with commas into an array.
std::string message_frame(const std::string& prop, const std::vector<std::pair<int64_t, std::string>>& items) {
    Json::Value f;
    f["kind"] = "message";
    f["prop"] = prop;
    f["items"] = Json::Value(Json::arrayValue);
    for (const auto& it : items) {
        Json::Value i;
        // The explicit 64-bit type keeps ids beyond the int range exact.
        i["id"] = Json::Int64(it.first);
        i["text"] = it.second;
        f["items"].append(i);
    }
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, f);
}

}  // namespace

// Runs without the simulator fixture, since no call here gets as far as a connection. The position
// in the table is the error code, so the numbers below read as 2 "invalid param", 7 "not init" and
// 8 "multi init".
TEST(RiplApi, ArgumentsErrorTextsAndInitOrder) {
    const char* texts[] = {"",
                           "failed",
                           "invalid param",
                           "memory not enough",
                           "net disconnect",
                           "net server except",
                           "identify failed",
                           "not init",
                           "multi init",
                           ""};
    for (int i = 0; i <= 9; ++i) EXPECT_STREQ(ripl_err_msg(i), texts[i]) << i;
    EXPECT_STREQ(ripl_err_msg(-1), "");
    EXPECT_TRUE(std::regex_match(ripl_version(), std::regex(R"(\d+\.\d+\.\d+(\.\d+)?)"))) << ripl_version();

    EXPECT_EQ(ripl_set_host(nullptr), 2);
    EXPECT_EQ(ripl_set_http_proxy(nullptr, 8080), 2);
    EXPECT_EQ(ripl_set_http_proxy("127.0.0.1", 0), 2);
    // The port is refused at both ends of the range: 0 and 65535 are invalid.
    EXPECT_EQ(ripl_set_http_proxy("127.0.0.1", 65535), 2);
    EXPECT_EQ(ripl_set_http_proxy("", 8080), 0);  // clears the proxy
    EXPECT_EQ(ripl_set_https_ca_path(nullptr), 0);
    EXPECT_EQ(ripl_set_log_level(9), 0);

    EXPECT_EQ(ripl_connect("someone"), 7);
    EXPECT_EQ(ripl_init(nullptr), 2);
    ripl_config_t c;
    std::memset(&c, 0, sizeof(c));
    EXPECT_EQ(ripl_init(&c), 2) << "empty app key";
    // Fills the whole field and leaves no NUL, so the library has to look for the terminator
    // within the field's size.
    std::memset(c.app_key, 'k', sizeof(c.app_key));
    EXPECT_EQ(ripl_init(&c), 2) << "an app key with no terminator in its field";
    // Writes "key" and its terminator only; the bytes after it are still 'k' and must not matter.
    std::strcpy(c.app_key, "key");
    EXPECT_EQ(ripl_init(&c), 0);
    // A second init is refused until ripl_uninit has run, which the last init of this test
    // confirms.
    EXPECT_EQ(ripl_init(&c), 8);
    EXPECT_EQ(ripl_connect(""), 2);
    EXPECT_EQ(ripl_connect(nullptr), 2);
    EXPECT_EQ(ripl_disconnect(), 0) << "nothing running";
    ripl_uninit();
    EXPECT_EQ(ripl_connect("someone"), 7);
    EXPECT_EQ(ripl_init(&c), 0) << "init after uninit";
    ripl_uninit();
}

// Follows one session from dispatch to disconnect and compares what the callbacks got with what
// the server recorded.
TEST_F(RiplSimTest, ConnectDeliversEachMessageOnceAndAcknowledgesIt) {
    // A keep-alive of 0 asks for the library's default, which the server then sees as 300 in the
    // bind.
    init_and_connect(config(0));
    ASSERT_TRUE(rec_.wait_states(1));
    EXPECT_EQ(rec_.states(), std::vector<int>{1});

    Json::Value st = push_state();
    ASSERT_EQ(count_connections(st), 1);
    const Json::Value& conn = st["connections"][0];
    EXPECT_TRUE(conn["bound"].asBool());
    EXPECT_EQ(st["errors"].size(), 0u) << st["errors"];
    // The server saw the defaults: kick 0, keep-alive 300.
    EXPECT_EQ(conn["bind_props"]["k"].asString(), "0");
    EXPECT_EQ(conn["bind_props"]["t"].asString(), "300");
    EXPECT_EQ(conn["bind_props"]["u"].asString(), std::string(CLIENT_ID) + "@" + APP_KEY);
    EXPECT_EQ(dispatch_count(), 1);
    Json::Value dreq = parse(sim_.requests("/dispatch"))["requests"][0];
    EXPECT_EQ(dreq["query"]["appkey"].asString(), APP_KEY);
    EXPECT_EQ(dreq["scheme"].asString(), "https");

    // Three shapes of text are sent. A wrapper with transmission.content delivers only the content
    // with its msgtype, plain text arrives unchanged with msgtype 0, and JSON with a msgtype but
    // no transmission arrives whole with that msgtype.
    const std::string content = R"({"data":"q1w2e3==","encryptType":"AES128"})";
    Json::Value wrapped;
    wrapped["msgtype"] = 3;
    wrapped["transmission"]["content"] = content;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    // The first id is 2^53 + 1, which a double can't hold: it would come back as 9007199254740992.
    // An exact match shows the id stayed an integer all the way.
    const std::string frame1 = message_frame(
        "mid:1001\nseq:7", {{9007199254740993LL, Json::writeString(w, wrapped)}, {42, "plain text\nsecond line"}});
    const std::string frame2 = message_frame("mid:1002", {{43, R"({"msgtype":2,"x":1})"}});
    ASSERT_TRUE(push_send("[" + frame1 + "," + frame2 + "]"));
    ASSERT_TRUE(rec_.wait_messages(3));
    // wait_messages returns as soon as the third message is in, so this pause gives a duplicate
    // time to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto msgs = rec_.messages();
    ASSERT_EQ(msgs.size(), 3u) << "each message exactly once";
    EXPECT_EQ(msgs[0].id, 9007199254740993LL);
    EXPECT_EQ(msgs[0].msgtype, 3);
    EXPECT_EQ(msgs[0].text, content);
    EXPECT_EQ(msgs[1].id, 42);
    EXPECT_EQ(msgs[1].msgtype, 0);
    EXPECT_EQ(msgs[1].text, "plain text\nsecond line");
    EXPECT_EQ(msgs[2].msgtype, 2);
    EXPECT_EQ(msgs[2].text, R"({"msgtype":2,"x":1})");
    for (const auto& m : msgs) {
        EXPECT_EQ(m.length, static_cast<int>(m.text.size()));
        EXPECT_TRUE(m.nul_terminated) << "texts reach the callback NUL-terminated";
    }

    // An acknowledgement goes out after the callbacks, so the server may not have it yet when the
    // messages are here. There is one for each frame, not for each item: three messages, two
    // acknowledgements, each returning its frame's prop.
    ASSERT_TRUE(wait_push([](const Json::Value& s) { return s["acks"].size() >= 2; }));
    st = push_state();
    ASSERT_EQ(st["acks"].size(), 2u);
    EXPECT_EQ(st["acks"][0]["prop"].asString(), "mid:1001\nseq:7");
    EXPECT_EQ(st["acks"][1]["prop"].asString(), "mid:1002");
    EXPECT_EQ(st["errors"].size(), 0u) << st["errors"];

    // An item that runs past its frame is dropped with everything after it;
    // the session carries on.
    Json::Value bad;
    bad["kind"] = "message";
    bad["prop"] = "mid:1003";
    bad["items"][0]["id"] = 50;
    bad["items"][0]["text"] = "kept";
    bad["items"][1]["id"] = 51;
    bad["items"][1]["text"] = "short";
    // Claims 400 bytes for a text of 5, so this item reaches beyond the frame. Only the item
    // before it is delivered, yet the frame is still acknowledged.
    bad["items"][1]["length"] = 400;
    bad["items"][2]["id"] = 52;
    bad["items"][2]["text"] = "after";
    ASSERT_TRUE(push_send("[" + Json::writeString(w, bad) + "]"));
    ASSERT_TRUE(rec_.wait_messages(4));
    ASSERT_TRUE(wait_push([](const Json::Value& s) { return s["acks"].size() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    msgs = rec_.messages();
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[3].text, "kept");
    EXPECT_EQ(count_connections(push_state()), 1);

    EXPECT_EQ(ripl_disconnect(), 0);
    EXPECT_EQ(rec_.states(), (std::vector<int>{1, 3}));
    // The bound is 200 ms instead of the default 20 s, so a thread that ends only some time after
    // the call would fail here.
    EXPECT_TRUE(wait_threads_back(200)) << "the client thread has ended when disconnect returns";
    EXPECT_TRUE(wait_push([](const Json::Value& s) { return !s["connections"][0]["open"].asBool(); }));

    // Neither the client id (an access token) nor the app key reaches the log.
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines) {
        EXPECT_EQ(l.find(CLIENT_ID), std::string::npos) << l;
        EXPECT_EQ(l.find(APP_KEY), std::string::npos) << l;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(l.rfind("[ripl]", 0), 0u) << l;
    }
    EXPECT_TRUE(log_contains("[ripl]ripl::run bind success"));
    // The prop was "mid:1001\nseq:7"; the log shows its line break as a comma and so stays on one
    // line.
    EXPECT_TRUE(log_contains("send message_ack success, ack=mid:1001,seq:7"));
}

TEST_F(RiplSimTest, SameIdChangesNothingAnotherIdRestarts) {
    init_and_connect(config());
    ASSERT_TRUE(rec_.wait_states(1));
    EXPECT_EQ(ripl_connect(CLIENT_ID), 0);
    // Leaves time for an unwanted second connection to appear, as there is no event to wait for
    // when nothing should happen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count_connections(push_state()), 1);
    EXPECT_EQ(rec_.states(), std::vector<int>{1});

    EXPECT_EQ(ripl_connect("qid-10001"), 0);
    ASSERT_TRUE(rec_.wait_states(3));
    // The 3 is the old client ending. The new one reports 1 for a first bind, not the 2 of a
    // reconnect, because changing the id starts a new client.
    EXPECT_EQ(rec_.states(), (std::vector<int>{1, 3, 1}));
    Json::Value st = push_state();
    ASSERT_EQ(count_connections(st), 2);
    EXPECT_FALSE(st["connections"][0]["open"].asBool());
    EXPECT_EQ(st["connections"][1]["client_id"].asString(), "qid-10001");
    EXPECT_TRUE(log_contains("stop old client"));
}

TEST_F(RiplSimTest, ConnectAfterALostSessionRetriesAtOnce) {
    ripl_config_t c = config(300, 60);
    // With waits of 30 to 60 s an ordinary retry can't fall within the 3 s allowed below, so a
    // quick return has to come from ripl_connect.
    c.min_retry_time_interval = 30;
    init_and_connect(c);
    ASSERT_TRUE(rec_.wait_states(1));
    ASSERT_TRUE(push_drop());
    ASSERT_TRUE(rec_.wait_states(2));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ripl_connect(CLIENT_ID), 0);
    ASSERT_TRUE(rec_.wait_states(3, 3000)) << "the 30 s retry wait is cut short";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // The same client carries on here: its new bind is reported as 2, and the server list it
    // already had is used without another dispatch.
    EXPECT_EQ(rec_.states(), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(dispatch_count(), 1) << "the server list is kept";
}

// Uninit alone has to do what disconnect does: end the session, report 3 and have the thread gone
// on return.
TEST_F(RiplSimTest, UninitStopsARunningClient) {
    init_and_connect(config());
    ASSERT_TRUE(rec_.wait_states(1));
    ripl_uninit();
    EXPECT_TRUE(wait_threads_back(200));
    EXPECT_EQ(rec_.states(), (std::vector<int>{1, 3}));
    EXPECT_EQ(ripl_connect(CLIENT_ID), 7);
    // Initialising again starts from scratch.
    rec_.clear();
    init_and_connect(config());
    ASSERT_TRUE(rec_.wait_states(1));
    EXPECT_EQ(rec_.states(), std::vector<int>{1});
}

TEST_F(RiplSimTest, DisconnectFromACallbackDoesNotDeadlock) {
    std::atomic<int> result{-1};
    // The hook runs on the client thread, so a disconnect that waited for that thread would wait
    // for itself. Set before init, because the client thread reads it without a lock.
    rec_.state_hook = [&](int state) {
        if (state == 1) result = ripl_disconnect();
    };
    init_and_connect(config());
    ASSERT_TRUE(rec_.wait_states(2));
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(rec_.states(), (std::vector<int>{1, 3}));
    // Uses the long default bound: a disconnect called on the client thread can't have waited for
    // that thread to end.
    EXPECT_TRUE(wait_threads_back());
    // Cleared only once the thread is gone, and before connecting again, or the next state 1 would
    // disconnect the new session too.
    rec_.state_hook = nullptr;
    // The client is usable again.
    EXPECT_EQ(ripl_connect(CLIENT_ID), 0);
    ASSERT_TRUE(rec_.wait_states(3));
    EXPECT_EQ(rec_.states().back(), 1);
}
