// The push session through the C exports: keep-alive, kicks, reconnects with
// growing waits, hostile frames, frame limits, dispatch failures, bind
// refusals, servers that stall or never answer, giving up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "ripl_test_env.h"
#include "support/black_hole.h"

using namespace ripl_test;

namespace {

std::string to_json(const Json::Value& v) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

// Times of one kind of event in the order the server lists them, in seconds. Connections are
// numbered from 1, which leaves 0 free to mean all of them.
std::vector<double> event_times(const Json::Value& st, const std::string& kind, int conn = 0) {
    std::vector<double> out;
    for (const auto& e : st["events"])
        if (e["kind"].asString() == kind && (conn == 0 || e["conn"].asInt() == conn))
            out.push_back(e["time"].asDouble());
    return out;
}

int64_t elapsed_ms(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

using orv_test::BlackHole;

}  // namespace

// With a keep-alive of 1 s the first ping is due about 1 s after the bind and the second about 1 s
// later.
TEST_F(RiplSimTest, KeepAlivePingsWhenIdle) {
    init_and_connect(config(1));
    ASSERT_TRUE(rec_.wait_states(1));
    ASSERT_TRUE(wait_push([](const Json::Value& s) { return s["connections"][0]["pings"].asInt() >= 2; }, 4000));
    Json::Value st = push_state();
    auto binds = event_times(st, "bind", 1);
    auto pings = event_times(st, "ping", 1);
    ASSERT_EQ(binds.size(), 1u);
    ASSERT_GE(pings.size(), 2u);
    // A ping goes out at the first idle wait after a whole keep-alive period.
    EXPECT_GE(ms_between(binds[0], pings[0]), 950);
    // The upper bound leaves room for the idle wait during which the period runs out; the lower
    // bounds of 950 allow 50 ms of timing slack.
    EXPECT_LT(ms_between(binds[0], pings[0]), 2000);
    EXPECT_GE(ms_between(pings[0], pings[1]), 950);
    EXPECT_TRUE(st["connections"][0]["open"].asBool()) << "answered pings keep the session";
    EXPECT_EQ(rec_.states(), std::vector<int>{1});
}

// The messages span 2.8 s, longer than the 2 s keep-alive, so a ping timed from the bind alone
// would go out before the last one.
TEST_F(RiplSimTest, AcknowledgedMessagesPostponeThePing) {
    init_and_connect(config(2));
    ASSERT_TRUE(rec_.wait_states(1));
    // A message every 0.7 s for 2.8 s: the session is never idle for 2 s.
    for (int i = 1; i <= 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ASSERT_TRUE(push_send(R"([{"kind": "message", "prop": "mid:)" + std::to_string(i) +
                              R"(", "items": [{"id": 1, "text": "t"}]}])"));
    }
    ASSERT_TRUE(rec_.wait_messages(4));
    // The last acknowledgement leaves the client after its callback ran.
    ASSERT_TRUE(wait_push([](const Json::Value& s) { return s["acks"].size() >= 4u; }));
    Json::Value st = push_state();
    EXPECT_EQ(st["connections"][0]["pings"].asInt(), 0);
    EXPECT_EQ(st["acks"].size(), 4u);
    // Idle again: the ping follows 2 s after the last message.
    ASSERT_TRUE(wait_push([](const Json::Value& s) { return s["connections"][0]["pings"].asInt() >= 1; }, 4000));
    st = push_state();
    auto acks = event_times(st, "message_ack", 1);
    auto pings = event_times(st, "ping", 1);
    ASSERT_EQ(acks.size(), 4u);
    // Measured from the last acknowledgement, with 100 ms of slack on the 2 s period.
    EXPECT_GE(ms_between(acks.back(), pings[0]), 1900);
}

// Bind at 0 s, first ping at about 1 s, and at about 2 s the next one is due with no pong counted.
// The client then closes instead of pinging again, so the server sees exactly one ping.
TEST_F(RiplSimTest, KeepAliveEndsTheSessionWhenAPongNeverComes) {
    ASSERT_TRUE(push_config(R"({"pong": false})"));
    ripl_config_t c = config(1);
    c.min_retry_time_interval = 30;  // no reconnect while the test looks
    init_and_connect(c);
    ASSERT_TRUE(rec_.wait_states(2, 5000));
    EXPECT_EQ(rec_.states(), (std::vector<int>{1, 3}));
    // The server notices the close a moment later.
    ASSERT_TRUE(wait_push([](const Json::Value& s) { return !event_times(s, "close", 1).empty(); }));
    Json::Value st = push_state();
    auto binds = event_times(st, "bind", 1);
    auto closes = event_times(st, "close", 1);
    ASSERT_EQ(binds.size(), 1u);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(st["connections"][0]["pings"].asInt(), 1);
    // Ended when the second ping was due.
    EXPECT_GE(ms_between(binds[0], closes[0]), 1900);
    EXPECT_LT(ms_between(binds[0], closes[0]), 3500);
    EXPECT_TRUE(log_contains("ping failed, ping=1, pong=0"));
}

// The states are not cleared between rounds. Each round adds a 1 and a 3, so round 2 waits for the
// third state before its kick and for the fourth after it.
TEST_F(RiplSimTest, KickStopsTheClientAndReportsItsType) {
    init_and_connect(config());
    struct Case {
        const char* prop;
        int type;
        const char* name;
    } cases[] = {{"kf:1", 1, "other client login"}, {"", 0, "system"}, {"kf:0x7", 7, "unknown"}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prop);
        ++round;
        ASSERT_TRUE(rec_.wait_states(static_cast<size_t>(2 * round - 1)));
        ASSERT_TRUE(push_send("[{\"kind\": \"kick\", \"prop\": \"" + std::string(c.prop) + "\"}]"));
        ASSERT_TRUE(rec_.wait_kicks(static_cast<size_t>(round)));
        ASSERT_TRUE(rec_.wait_states(static_cast<size_t>(2 * round)));
        EXPECT_EQ(rec_.kicks().back().client_id, CLIENT_ID) << "the callback gets the whole id";
        EXPECT_EQ(rec_.kicks().back().type, c.type);
        EXPECT_EQ(rec_.states().back(), 3);
        EXPECT_TRUE(log_contains(std::string("type=") + c.name));
        // The client ends on its own: no thread left, no reconnect.
        EXPECT_TRUE(wait_threads_back());
        // Longer than the 1 s retry wait, so a client that wrongly went on to reconnect would show
        // up as an extra connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        EXPECT_EQ(count_connections(push_state()), round);
        // Connecting again starts a fresh client: its bind is a first one.
        EXPECT_EQ(ripl_connect(CLIENT_ID), 0);
    }
    // Three rounds leave six states, and the connect at the end of the last round adds the
    // seventh.
    ASSERT_TRUE(rec_.wait_states(7));
    EXPECT_EQ(rec_.states(), (std::vector<int>{1, 3, 1, 3, 1, 3, 1}));
}

// The client ends itself on a kick while the test thread stops it, so both sides may be tearing
// down the same client at once.
TEST_F(RiplSimTest, KickRacingDisconnectOrUninitLeavesNoThread) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        rec_.clear();
        init_and_connect(config());
        ASSERT_TRUE(rec_.wait_states(1));
        ASSERT_TRUE(push_send(R"([{"kind": "kick", "prop": "kf:1"}])"));
        // Give the kick a head start of 0 to a few ms: the stop races it.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
        if (round % 2 == 0) {
            EXPECT_EQ(ripl_disconnect(), 0);
            // The second call finds nothing left to stop and must still return 0.
            EXPECT_EQ(ripl_disconnect(), 0);
        }
        ripl_uninit();
        EXPECT_TRUE(wait_threads_back(200));
    }
}

// The server drops the first two connections on arrival, so the third is the first to bind. The
// dropped ones report no state, because state 3 follows only a session that was bound.
TEST_F(RiplSimTest, DroppedConnectionsReconnectWithGrowingWaits) {
    ASSERT_TRUE(push_config(R"({"on_connect": ["drop", "drop"]})"));
    init_and_connect(config(300, 2));  // waits 1, 2, 2, ...
    ASSERT_TRUE(rec_.wait_states(1, 6000));
    Json::Value st = push_state();
    ASSERT_EQ(count_connections(st), 3);
    auto opened = event_times(st, "connect");
    ASSERT_EQ(opened.size(), 3u);
    // Waits of 1 s and then 2 s, the second being the configured maximum. Each upper bound stays
    // below the next whole second, so a wait that grew too fast would fail.
    EXPECT_GE(ms_between(opened[0], opened[1]), 950);
    EXPECT_LT(ms_between(opened[0], opened[1]), 1900);
    EXPECT_GE(ms_between(opened[1], opened[2]), 1950);
    EXPECT_LT(ms_between(opened[1], opened[2]), 2900);
    EXPECT_TRUE(log_contains("retry=1, wait=0"));
    EXPECT_TRUE(log_contains("retry=2, wait=2"));

    // A lost bound session: 3, then the next bind is a reconnect. The retry
    // count was not reset by the bind, so the wait is the longest one.
    ASSERT_TRUE(push_drop());
    ASSERT_TRUE(rec_.wait_states(3, 4000));
    EXPECT_EQ(rec_.states(), (std::vector<int>{1, 3, 2}));
    st = push_state();
    opened = event_times(st, "connect");
    // Connection 3 is the one that had bound, so the wait is measured from its close to the fourth
    // connect.
    auto closes = event_times(st, "close", 3);
    ASSERT_EQ(opened.size(), 4u);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_GE(ms_between(closes[0], opened[3]), 1900);
    EXPECT_EQ(dispatch_count(), 1);
}

// Each case needs a bound session to send into, and each ends it. The states therefore run 1, 3,
// 2, 3, 2 and so on, and round n waits for state 2n-1 before sending and 2n after.
TEST_F(RiplSimTest, HostileFramesCloseTheSessionAndTheClientReconnects) {
    Json::Value wrap;  // 100 + 0xfffffff8 + 10 wraps to 102 in 32-bit arithmetic
    wrap["kind"] = "message";
    wrap["prop"] = std::string(100, 'p');
    // 0xfffffff8 is 4294967288; with the 100 bytes of prop and 10 of framing the sum is
    // 4294967398, the length the log has to show. A wrapped sum of 102 would pass the limit.
    wrap["data_len"] = Json::UInt(0xfffffff8u);
    Json::Value big;
    big["kind"] = "message";
    big["prop"] = "mid:1";
    // 69985 bytes of data, 5 of prop and 10 of framing make the 70000.
    big["data_bytes"] = 69985;  // 70000-byte frame, limit 65536
    struct Case {
        std::string frames;
        // Set for the cut-off frames. The connection has to close after them, or the client would
        // go on waiting for the missing bytes instead of failing the read.
        bool close;
        const char* line;
    } cases[] = {
        {R"([{"kind": "pong", "version": 4}])", false, "unsupport version, version=4, operate=1"},
        {R"([{"operate": 9}])", false, "unsupport operate, version=5, operate=9"},
        {"[" + to_json(big) + "]", false, "data length too long, length=70000, max_length=65536"},
        {"[" + to_json(wrap) + "]", false, "data length too long, length=4294967398"},
        {R"([{"raw_base64": "AAU="}])", true, "recv header failed"},
        {R"([{"kind": "bind_ack", "prop": "id:x\nr:0", "truncate": 8}])", true, "recv prop failed"},
        {R"([{"kind": "message", "prop": "m:1", "items": [{"id": 1, "text": "abc"}], "truncate": 11}])", true,
         "recv data_len failed"},
    };
    init_and_connect(config(300, 1));
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ++round;
        ASSERT_TRUE(rec_.wait_states(static_cast<size_t>(2 * round - 1), 4000));
        ASSERT_TRUE(push_send(c.frames, c.close));
        ASSERT_TRUE(rec_.wait_states(static_cast<size_t>(2 * round), 4000)) << "the session ends";
        EXPECT_TRUE(log_contains(c.line));
    }
    // Seven cases leave 14 states, so this waits for the fifteenth.
    ASSERT_TRUE(rec_.wait_states(static_cast<size_t>(2 * round + 1), 4000)) << "and the client reconnects";
    EXPECT_EQ(rec_.states().back(), 2);
    // The cut-off message does contain an item, but an incomplete frame must not deliver any of
    // it.
    EXPECT_TRUE(rec_.messages().empty());
    // The session after all that still works.
    ASSERT_TRUE(push_send(R"([{"kind": "message", "prop": "mid:9", "items": [{"id": 9, "text": "fine"}]}])"));
    ASSERT_TRUE(rec_.wait_messages(1));
    EXPECT_EQ(rec_.messages()[0].text, "fine");
}

TEST_F(RiplSimTest, FrameLimitGrowsTheBufferAndCanBeLifted) {
    init_and_connect(config());
    ASSERT_TRUE(rec_.wait_states(1));
    Json::Value f;
    f["kind"] = "message";
    f["prop"] = "mid:1";
    f["items"][0]["id"] = 1;
    // 9969 bytes of text, 16 for the item's own fields, 5 of prop and 10 of framing give 10000.
    // That is above the 8192-byte starting buffer and below the 65536 limit, so the buffer has to
    // grow.
    f["items"][0]["text"] = std::string(9969, 'a');  // 10000-byte frame
    ASSERT_TRUE(push_send("[" + to_json(f) + "]"));
    ASSERT_TRUE(rec_.wait_messages(1));
    EXPECT_EQ(rec_.messages()[0].length, 9969);
    EXPECT_TRUE(log_contains("buffer not enough, resize from=8192 to=10000"));
    EXPECT_EQ(ripl_disconnect(), 0);
    // A changed limit takes effect only through a new init, and init is refused while the library
    // is still initialised.
    ripl_uninit();

    ripl_config_t c = config();
    // A limit of -1 accepts any length: a frame of 70000 bytes, which ends the session under the
    // default limit, is delivered here.
    c.max_receive_buffer_length = -1;
    rec_.clear();
    init_and_connect(c);
    ASSERT_TRUE(rec_.wait_states(1));
    f["items"][0]["text"] = std::string(69969, 'b');  // 70000-byte frame
    ASSERT_TRUE(push_send("[" + to_json(f) + "]"));
    ASSERT_TRUE(rec_.wait_messages(1));
    EXPECT_EQ(rec_.messages()[0].text, std::string(69969, 'b'));
    EXPECT_EQ(rec_.states(), std::vector<int>{1});
}

// Apart from the two bodies without a usable server entry and the one that is not JSON, the
// replies name a working server, so only the status or the errno can be the reason for a refusal.
TEST_F(RiplSimTest, DispatchFailuresAreRetriedAnd401IsAccepted) {
    const std::string server = R"({"ip": "127.0.0.1", "port": )" + std::to_string(sim_.port("push")) + "}";
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool fails;
    } cases[] = {
        {"status 500", 500, R"({"errno": 0, "data": [)" + server + "]}", true},
        {"not JSON", 200, "\"<html>\"", true},
        {"errno set", 200, R"({"errno": 1002, "data": [)" + server + "]}", true},
        {"no usable server", 200, R"({"errno": 0, "data": [{"ip": "", "port": 1}, {"ip": "127.0.0.1", "port": 0}]})",
         true},
        {"data not an array", 200, R"({"errno": 0, "data": {}})", true},
        {"401 with a good body", 401, R"({"errno": 0, "data": [)" + server + "]}", false},
    };
    // Initialises once for all cases and shows that the set-up works; each round then only
    // connects and disconnects.
    init_and_connect(config());
    ASSERT_TRUE(rec_.wait_states(1));
    ASSERT_EQ(ripl_disconnect(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous round's script and request count, so dispatch_count below starts from
        // zero.
        ASSERT_TRUE(sim_.reset());
        clear_log();
        rec_.clear();
        Json::Value s;
        s["listener"] = "push_dispatch";
        s["path"] = "/dispatch";
        s["status"] = c.status;
        s["body"] = parse(c.body);
        // A body that doesn't parse is sent as a plain string.
        if (s["body"].isNull()) s["body"] = c.body;
        ASSERT_TRUE(sim_.script(to_json(s)));
        ASSERT_EQ(ripl_connect(CLIENT_ID), 0);
        ASSERT_TRUE(rec_.wait_states(1, 4000));
        // The scripted reply is used up by the first request. A refused one costs a second
        // dispatch after the 1 s wait, and that reaches the normal service; an accepted one leaves
        // the count at 1.
        EXPECT_EQ(dispatch_count(), c.fails ? 2 : 1);
        EXPECT_EQ(log_contains("dispatch failed"), c.fails);
        ASSERT_EQ(ripl_disconnect(), 0);
    }
}

TEST_F(RiplSimTest, SessionsCycleThroughTheDispatchedServers) {
    ASSERT_TRUE(push_config(R"({"servers": ["push", "push_b"]})"));
    init_and_connect(config());
    for (int i = 1; i <= 2; ++i) {
        // Counting only bound connections makes sure each drop hits a finished session. Closed
        // ones still count, so the number grows by one per round.
        ASSERT_TRUE(wait_push([&](const Json::Value& s) { return count_connections(s, true) >= i; }, 4000));
        ASSERT_TRUE(push_drop());
    }
    ASSERT_TRUE(wait_push([](const Json::Value& s) { return count_connections(s, true) >= 3; }, 4000));
    Json::Value st = push_state();
    // Each new session takes the next entry of the list and returns to the first after the last:
    // push, push_b, push, all from one dispatch.
    EXPECT_EQ(st["connections"][0]["listener"].asString(), "push");
    EXPECT_EQ(st["connections"][1]["listener"].asString(), "push_b");
    EXPECT_EQ(st["connections"][2]["listener"].asString(), "push");
    EXPECT_EQ(dispatch_count(), 1);
}

// A bind counts only when the acknowledgement names the right id and its result is a number equal
// to zero. "ok" is not a number and is refused, while "0x0" is zero in hexadecimal and is
// accepted.
TEST_F(RiplSimTest, BindAcknowledgementsAreChecked) {
    struct Case {
        const char* config;
        bool bound;
    } cases[] = {
        {R"({"bind_result": "-1"})", false},
        {R"({"bind_ack_id": "another-key"})", false},
        {R"({"bind_result": "ok"})", false},
        {R"({"bind_result": "0x0"})", true},
    };
    init_and_connect(config());
    ASSERT_TRUE(rec_.wait_states(1));
    ASSERT_EQ(ripl_disconnect(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        ASSERT_TRUE(sim_.reset());
        ASSERT_TRUE(push_config(c.config));
        // Log lines and states from the round before would otherwise satisfy the checks below.
        clear_log();
        rec_.clear();
        ASSERT_EQ(ripl_connect(CLIENT_ID), 0);
        if (c.bound) {
            ASSERT_TRUE(rec_.wait_states(1));
            EXPECT_EQ(rec_.states(), std::vector<int>{1});
        } else {
            // Refused: the session ends (no state reported) and is retried.
            ASSERT_TRUE(wait_push([](const Json::Value& s) { return count_connections(s) >= 2; }, 4000));
            EXPECT_TRUE(rec_.states().empty());
            EXPECT_TRUE(log_contains("bind failed"));
            EXPECT_TRUE(log_contains("handle prop failed, err1=1"));
        }
        ASSERT_EQ(ripl_disconnect(), 0);
    }
}

// Covers two places where the client can be blocked on the network: waiting for the bind answer
// and waiting for the TCP connect. Disconnect must return within a second from both.
TEST_F(RiplSimTest, StalledServerAndUnansweringHostDoNotHoldDisconnect) {
    // A server that takes the connection but never reads or answers.
    ASSERT_TRUE(push_config(R"({"on_connect": ["stall"]})"));
    init_and_connect(config(1));
    ASSERT_TRUE(wait_push([](const Json::Value& s) { return count_connections(s) >= 1; }));
    // The server counts the connection as soon as it is open; the pause lets the client get on to
    // waiting for the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ripl_disconnect(), 0);
    EXPECT_LT(elapsed_ms(t0), 1000);
    EXPECT_TRUE(rec_.states().empty());

    // A push server that never answers the TCP connect.
    BlackHole hole;
    ASSERT_TRUE(sim_.reset());
    Json::Value s;
    s["listener"] = "push_dispatch";
    s["path"] = "/dispatch";
    s["times"] = -1;
    s["body"]["errno"] = 0;
    s["body"]["data"][0]["ip"] = "127.0.0.1";
    // Dispatch itself works and hands out the port that doesn't answer, so the client gets stuck
    // in the connect and not earlier.
    s["body"]["data"][0]["port"] = hole.port;
    ASSERT_TRUE(sim_.script(to_json(s)));
    clear_log();
    EXPECT_EQ(ripl_connect(CLIENT_ID), 0);
    // Only the log is of interest here; wait_push serves as a bounded polling loop and the server
    // state it fetches is ignored.
    ASSERT_TRUE(wait_push([&](const Json::Value&) { return log_contains("dispatch, ip=127.0.0.1"); }));
    // Gives the client time to move from the logged dispatch result into the pending connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ripl_disconnect(), 0);
    EXPECT_LT(elapsed_ms(t0), 1000) << "a pending connect is given up at the next step";
    EXPECT_TRUE(log_contains("connect failed, ip=127.0.0.1, port=" + std::to_string(hole.port)));
}

TEST_F(RiplSimTest, GivesUpAfterMaxRetriesAndCanBeStartedAgain) {
    Json::Value s;
    s["listener"] = "push_dispatch";
    s["path"] = "/dispatch";
    s["status"] = 503;
    // One more failure than the first client uses up: it takes two, and the third is left for the
    // client started afterwards.
    s["times"] = 3;
    ASSERT_TRUE(sim_.script(to_json(s)));
    ripl_config_t c = config();
    // The limit counts failed tries, the first included, so 2 allows two dispatches and not three.
    c.max_retry_count = 2;
    init_and_connect(c);
    // Dispatch, wait 1 s, dispatch, then give up.
    ASSERT_TRUE(wait_push(
        [&](const Json::Value&) { return log_contains("retry too much times, retry=2, max_retry=2"); }, 5000));
    EXPECT_EQ(dispatch_count(), 2);
    EXPECT_TRUE(wait_threads_back()) << "the thread ends on its own";
    // Connecting again with the same id starts a new client.
    EXPECT_EQ(ripl_connect(CLIENT_ID), 0);
    // The first client never bound and so reported nothing; this first state belongs to the new
    // client.
    ASSERT_TRUE(rec_.wait_states(1, 4000));
    // Two dispatches from the first client, then one failure and one success from the second.
    EXPECT_EQ(dispatch_count(), 4);
}

// Frames of every kind that carries a prop are held to the frame limit from
// their prop length alone: a prop-only frame over the limit ends the session
// without the buffer growing for it, and the client reconnects.
TEST_F(RiplSimTest, PropOnlyFramesOverTheLimitEndTheSession) {
    ripl_config_t c = config(300, 1);
    // Well below both the 60000-byte prop and the usual 8192-byte starting buffer, so any growth
    // seen in the log would have been made for a frame that is refused.
    c.max_receive_buffer_length = 4096;
    init_and_connect(c);
    int round = 0;
    for (const char* kind : {"bind_ack", "kick", "unbind_ack", "message"}) {
        SCOPED_TRACE(kind);
        ++round;
        ASSERT_TRUE(rec_.wait_states(static_cast<size_t>(2 * round - 1), 4000));
        // The expected line is the same for each kind, so a line from the round before must not be
        // able to satisfy the check.
        clear_log();
        Json::Value f;
        f["kind"] = kind;
        f["prop"] = std::string(60000, 'p');
        ASSERT_TRUE(push_send("[" + to_json(f) + "]"));
        ASSERT_TRUE(rec_.wait_states(static_cast<size_t>(2 * round), 4000)) << "the session ends";
        // The 60006 is the prop plus 6 bytes of framing. The data length that would add 4 more has
        // not been counted yet, which shows that the check comes before the prop is read.
        EXPECT_TRUE(log_contains("data length too long, length=60006, max_length=4096"));
        EXPECT_FALSE(log_contains("buffer not enough, resize")) << "the buffer did not grow for the prop";
    }
    ASSERT_TRUE(rec_.wait_states(static_cast<size_t>(2 * round + 1), 4000)) << "and the client reconnects";
    // The oversized kick must be refused before it is acted on; a kick that was handled would stop
    // the client, and the later rounds would wait for a reconnect in vain.
    EXPECT_TRUE(rec_.kicks().empty());
}
