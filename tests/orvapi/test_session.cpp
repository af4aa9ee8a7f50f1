// Service settings, sign-in session, request pipeline and error handling.
#include <cstring>
#include <regex>
#include <string>

#include "orv_sim_fixture.h"

using namespace orv_test;

namespace {

// Adds nothing to OrvApiTest; it only gives these tests a common name.
class Session : public OrvApiTest {};

// Checks which lines reach the log callback, how long a line may get and how logging is switched
// off.
TEST_F(Session, LogLevelCallbackAndLineLength) {
    orv_set_log_level(2);
    // Were this 6 taken over, the level-2 sign-in line below would be missing; were the -1 taken
    // over, the level-1 host line would appear. Both checks together show that level 2 is still in
    // force.
    orv_set_log_level(6);   // ignored
    orv_set_log_level(-1);  // ignored
    clear_logs();
    orv_set_host(sim().base_url().c_str());  // a level-1 line
    EXPECT_TRUE(logs().empty());
    login();  // the sign-in line is level 2; the request lines are level 1
    EXPECT_TRUE(logged("[orv]impl::user_login qid=10001, ret=0"));
    EXPECT_FALSE(logged("orv_http_server::http_post"));

    orv_set_log_level(0);
    clear_logs();
    // The extra 3000 characters push the line past its maximum length. It is cut at the end to
    // 2047 characters, so the prefix with the function name survives.
    std::string host = sim().base_url() + std::string(3000, 'x');
    orv_set_host(host.c_str());
    ASSERT_EQ(1u, logs().size());
    EXPECT_EQ(2047u, logs()[0].size());
    EXPECT_EQ(0u, logs()[0].find("[orv]impl::set_host host="));

    orv_set_log_func(nullptr);  // switched off: nothing reaches the old callback
    clear_logs();
    // Besides producing a line that must not arrive, this puts the working host back in place of
    // the overlong one.
    orv_set_host(sim().base_url().c_str());
    EXPECT_TRUE(logs().empty());
    SetUpTestSuite();  // restores the callback
}

// Checks the argument limits of the settings that later requests depend on.
TEST_F(Session, SettersCheckTheirArguments) {
    // Ports from 65535 up and from 0 down are refused, while 65534 still passes. An empty host is
    // accepted but a null one is not. The named proxy appears only in refused rows, so no later
    // request is sent through it.
    struct Case {
        const char* host;
        int port;
        int want;
    } cases[] = {{nullptr, 8080, 2},    {"proxy.local", 65535, 2},
                 {"proxy.local", 0, 2}, {"proxy.local", -1, 2},
                 {"", 8080, 0},         {"", 65534, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.want, orv_set_http_proxy(c.host, c.port)) << c.port;
    EXPECT_TRUE(logged("[orv]orv_set_http_proxy host=, port=8080"));
    // The CA settings are more lenient than the host: null is accepted for both.
    EXPECT_EQ(0, orv_set_https_ca_path(nullptr));
    EXPECT_EQ(0, orv_set_https_ca_file(nullptr));
    EXPECT_TRUE(logged("[orv]orv_set_https_ca_file ca_file="));

    EXPECT_EQ(2, orv_set_host(""));
    EXPECT_EQ(2, orv_set_host(nullptr));
    // The previous host stays: requests still reach the simulator.
    login();
    EXPECT_STREQ("1.0.0", orv_version());
}

// The CA setting reaches this library's own HTTP helper: a TLS peer signed by
// the test CA is accepted with it and refused without it.
TEST_F(Session, HttpsWithTheConfiguredCa) {
    // A second simulator that speaks TLS, separate from the shared one. It lives only for this
    // test.
    PlatformSim tls;
    ASSERT_TRUE(tls.start({"--tls", "--modules", "orv_platform"})) << tls.last_error();
    ASSERT_EQ(0, orv_set_host(tls.https_base_url().c_str()));
    orv_user_login_data_t out{};
    // The setter does not open the file, so even a missing one gives 0. The problem shows only
    // when a connection is made, as 5 from the sign-in.
    EXPECT_EQ(0, orv_set_https_ca_file("/nonexistent/ca.pem"));
    EXPECT_EQ(5, orv_user_login(kQid, kQ, kT, &out));
    EXPECT_EQ(0, orv_set_https_ca_file(tls.ca_file().c_str()));
    EXPECT_EQ(0, orv_user_login(kQid, kQ, kT, &out));
    // Signs out while the host still points at the TLS simulator, since that is where the session
    // was opened.
    EXPECT_EQ(0, orv_user_logout());
    // Host and CA file are settings of the whole library and outlive this test. The TLS simulator
    // is gone once the test ends, so both have to be put back.
    orv_set_https_ca_file("");
    orv_set_host(sim().base_url().c_str());
}

// The public names keep the numbers that callers have always compared with.
static_assert(ORV_OK == 0 && ORV_FAILED == 1 && ORV_INVALID_PARAM == 2 && ORV_NOT_LOGIN == 3, "result numbers");
static_assert(ORV_MEMORY_NOT_ENOUGH == 4 && ORV_NET_DISCONNECT == 5 && ORV_NET_SERVER_EXCEPT == 6, "result numbers");
static_assert(ORV_KAVRO_ACCOUNT_EXPIRED == 101 && ORV_ACCOUNT_EXPIRED == 102 && ORV_MULTI_TERMINAL_LOGIN == 1006,
              "session-ending numbers");

TEST_F(Session, ErrorTexts) {
    // The texts are compared letter by letter, spelling included. Unknown and negative numbers
    // give an empty string, never a null pointer.
    struct Case {
        int no;
        const char* text;
    } cases[] = {{0, ""},
                 {1, "failed"},
                 {2, "invalid param"},
                 {3, "not login"},
                 {4, "memory not enough"},
                 {5, "net disconnect"},
                 {6, "net server except"},
                 {101, "Kavro acount expired"},
                 {102, "orv acount expired"},
                 {1006, "acount multi terminal login"},
                 {-5, ""},
                 {424242, ""}};
    for (const auto& c : cases) EXPECT_STREQ(c.text, orv_err_msg(c.no)) << c.no;

    // Server texts: the first one per code is kept; fixed texts never change.
    login();
    // The four replies are used up in this order, one per list call below. Code 888 comes twice
    // with different texts, 889 has no text at all, and 102 already has a fixed one.
    script(R"([{"path":"/v1/ent/list","body":{"code":888,"msg":"first"}},
               {"path":"/v1/ent/list","body":{"code":888,"msg":"second"}},
               {"path":"/v1/ent/list","body":{"code":889}},
               {"path":"/v1/ent/list","body":{"code":102,"msg":"server text"}}])");
    orv_ent_data_t ents[2] = {};
    for (int want : {888, 888, 889, 102}) {
        // Set again in every round, because it is both the capacity given to the call and its
        // result.
        int count = 2;
        EXPECT_EQ(want, orv_ent_get_list(ents, &count));
    }
    EXPECT_STREQ("first", orv_err_msg(888));
    EXPECT_STREQ("", orv_err_msg(889));
    EXPECT_STREQ("orv acount expired", orv_err_msg(102));
}

// Checks the exact sign-in request, and that a later failed sign-in does not disturb the session
// that is already open.
TEST_F(Session, SignInSendsCookiesAndKeepsTheSession) {
    orv_user_login_data_t out{};
    login(&out);
    EXPECT_EQ(0u, std::string(out.access_token).find("tok-10001-"));
    EXPECT_STREQ("pushkey10001k7Qz", out.push_key);

    Json::Value r = last_request("/v1/user/login");
    EXPECT_EQ("POST", r["method"].asString());
    EXPECT_EQ(kQid, r["query"]["qid"].asString());
    EXPECT_EQ(kQ, r["cookies"]["Q"].asString());
    EXPECT_EQ(kT, r["cookies"]["T"].asString());
    EXPECT_FALSE(r["headers"].isMember("authorization"));
    EXPECT_EQ("application/json", r["headers"]["content-type"].asString());
    // The whole body is compared as text: sorted keys, three spaces of indent and a final newline.
    // The q and t members are sent empty, while the real values travel as the cookies checked
    // above.
    EXPECT_EQ(
        "{\n   \"client_type\" : \"3\",\n   \"device_id\" : \"\",\n   \"from\" : \"pc\",\n"
        "   \"q\" : \"\",\n   \"t\" : \"\"\n}\n",
        r["body"].asString());

    // A failed second sign-in leaves the kept session working, token included.
    orv_user_login_data_t again{};
    EXPECT_EQ(101, orv_user_login(kQid, "wrong", "wrong", &again));
    // A sign-in request never carries the token of the session that is still open.
    EXPECT_FALSE(last_request("/v1/user/login")["headers"].isMember("authorization"));
    orv_ent_data_t ents[4] = {};
    int count = 4;
    EXPECT_EQ(0, orv_ent_get_list(ents, &count));
    // The token is the one from the first sign-in, so the failed attempt did not overwrite it.
    EXPECT_EQ(out.access_token, last_request("/v1/ent/list")["headers"]["authorization"].asString());
    EXPECT_EQ(1, count);
    EXPECT_EQ(kEntId, ents[0].id);
}

// Goes through the answers that a sign-in can get and what each of them leaves behind.
TEST_F(Session, SignInAnswers) {
    // No push key in the answer: the library's default key is used, never logged.
    orv_user_login_data_t out{};
    ASSERT_EQ(0, orv_user_login("10002", "q.cookie.10002", "t.cookie.10002", &out));
    // The default key is checked only by its form, four lower-case letters.
    EXPECT_EQ(4u, std::strlen(out.push_key));
    for (const char* p = out.push_key; *p; ++p) EXPECT_TRUE(*p >= 'a' && *p <= 'z');
    EXPECT_FALSE(logged(out.push_key));
    // Needed before the table: a failed sign-in keeps an open session, so without this the list
    // calls below would succeed instead of giving 3.
    orv_user_logout();

    // The access token must be present and not empty. The push key may be missing, as above, but a
    // present and empty one makes the sign-in fail with 6.
    struct Case {
        const char* reply;
        int want;
    } cases[] = {
        {R"({"code":0,"data":{"push_key":"pk"}})", 6},
        {R"({"code":0,"data":{"access_token":"","push_key":"pk"}})", 6},
        {R"({"code":0,"data":{"access_token":"tk","push_key":""}})", 6},
        {R"({"code":0})", 6},
        {R"({"code":0,"data":"text"})", 6},
        {R"({"code":101,"msg":"expired"})", 101},
    };
    for (const auto& c : cases) {
        script(std::string(R"({"path":"/v1/user/login","body":)") + c.reply + "}");
        orv_user_login_data_t o{};
        EXPECT_EQ(c.want, orv_user_login(kQid, kQ, kT, &o)) << c.reply;
        int count = 1;
        orv_ent_data_t e{};
        EXPECT_EQ(3, orv_ent_get_list(&e, &count)) << "still signed out after " << c.reply;
    }

    // A long token is cut to 1023 characters, and the session keeps the cut text.
    std::string token(2000, 'k');
    script(R"({"path":"/v1/user/login","body":{"code":0,"data":{"access_token":")" + token + R"(","push_key":"pk"}}})");
    // The token is made up and was not issued by the simulator, so the list call that uses it
    // needs a scripted reply too.
    script(R"({"path":"/v1/ent/list","body":{"code":0,"data":{"list":[]}}})");
    orv_user_login_data_t o{};
    ASSERT_EQ(0, orv_user_login(kQid, kQ, kT, &o));
    EXPECT_EQ(token.substr(0, 1023), o.access_token);
    int count = 1;
    orv_ent_data_t e{};
    EXPECT_EQ(0, orv_ent_get_list(&e, &count));
    EXPECT_EQ(token.substr(0, 1023), last_request("/v1/ent/list")["headers"]["authorization"].asString());

    // Argument checks come before anything is sent.
    int before = request_count("/v1/user/login");
    EXPECT_EQ(2, orv_user_login("", kQ, kT, &o));
    EXPECT_EQ(2, orv_user_login(kQid, nullptr, kT, &o));
    EXPECT_EQ(2, orv_user_login(kQid, kQ, "", &o));
    EXPECT_EQ(2, orv_user_login(kQid, kQ, kT, nullptr));
    EXPECT_EQ(before, request_count("/v1/user/login"));
}

// Signing out gives 0 in every situation tried here: without a session, with one, and when the
// platform fails.
TEST_F(Session, SignOutTellsThePlatformThenClears) {
    EXPECT_EQ(0, orv_user_logout());  // signed out: nothing sent
    EXPECT_EQ(0, request_count("/v1/user/logout"));
    EXPECT_TRUE(logged("[orv]impl::user_logout"));

    orv_user_login_data_t out{};
    login(&out);
    EXPECT_EQ(0, orv_user_logout());
    Json::Value r = last_request("/v1/user/logout");
    EXPECT_EQ("3", body_json(r)["client_type"].asString());
    // The request still carries the token, so it has to be sent before the session is cleared.
    EXPECT_EQ(out.access_token, r["headers"]["authorization"].asString());
    int count = 1;
    orv_ent_data_t e{};
    EXPECT_EQ(3, orv_ent_get_list(&e, &count));

    // A failing sign-out request still clears the session.
    login();
    // The HTTP error is not passed on to the caller. Otherwise a platform that is down could keep
    // a user signed in.
    script(R"({"path":"/v1/user/logout","status":500})");
    EXPECT_EQ(0, orv_user_logout());
    EXPECT_EQ(3, orv_ent_get_list(&e, &count));
}

// Checks what is added to every request before and after sign-in.
TEST_F(Session, CommonHeadersAndQuery) {
    // Before sign-in: no session headers, no qid.
    orv_ent_type_data_t types[4] = {};
    int n = 4;
    // The other output lists are optional; here all of them are null and only the types are asked
    // for.
    ASSERT_EQ(0, orv_ent_get_config(types, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    Json::Value conf = last_request("/config/ent_conf.json");
    EXPECT_FALSE(conf["headers"].isMember("authorization"));
    EXPECT_FALSE(conf["headers"].isMember("cookie"));
    EXPECT_EQ("", conf["query_string"].asString());

    orv_other_get_limit_info(kEntId, nullptr);
    orv_user_limit_t lim{};
    EXPECT_EQ(102, orv_other_get_limit_info(kEntId, &lim));  // sent unsigned; the platform refuses
    Json::Value r = last_request("/v1/certifycation/limits");
    EXPECT_FALSE(r["headers"].isMember("cookie"));
    EXPECT_FALSE(r["query"].isMember("qid"));

    login();
    orv_ent_data_t ent{};
    ASSERT_EQ(0, orv_ent_get_info(kEntId, &ent));
    r = last_request("/v1/ent/info");
    EXPECT_EQ("Q=q.cookie.10001;T=t.cookie.10001;", r["headers"]["cookie"].asString());
    EXPECT_EQ(0u, r["headers"]["authorization"].asString().find("tok-10001-"));
    // The pattern must match the whole query, so an additional parameter or another order would
    // fail. The request id is 32 hexadecimal digits.
    EXPECT_TRUE(std::regex_match(r["query_string"].asString(),
                                 std::regex("ent_id=9007199254740993&qid=10001&req_id=[0-9a-f]{32}&version=1\\.0\\.0")))
        << r["query_string"].asString();
    std::string first_id = r["query"]["req_id"].asString();
    // The same call again, to see that each request gets a new id.
    orv_ent_get_info(kEntId, &ent);
    EXPECT_NE(first_id, last_request("/v1/ent/info")["query"]["req_id"].asString());

    // The request lines show the session headers masked.
    EXPECT_TRUE(logged("[orv]orv_http_server::gen_common_header header=Cookie: Q=***;T=***;"));
    EXPECT_TRUE(logged("[orv]orv_http_server::gen_common_header header=Authorization:***"));
    EXPECT_TRUE(logged("[orv]orv_http_server::http_get uri=/v1/ent/info, query=ent_id=9007199254740993&qid=10001&"));
}

// Texts from the caller end up as single query values, even when they contain the characters that
// separate parameters.
TEST_F(Session, QueryValuesCannotInjectParameters) {
    // Sent unescaped, this id would end at the "&" and add a second parameter, ent_id=5.
    const std::string qid = "u 1&ent_id=5";
    script(R"({"path":"/v1/user/login","body":{"code":0,"data":{"access_token":"tk","push_key":"pk"}}})");
    orv_user_login_data_t out{};
    ASSERT_EQ(0, orv_user_login(qid.c_str(), kQ, kT, &out));
    EXPECT_EQ(qid, last_request("/v1/user/login")["query"]["qid"].asString());

    script(R"({"path":"/v1/user/info","body":{"code":0,"data":{"qid":"x"}}})");
    script(R"({"path":"/v1/group/get_groups","body":{"code":0,"data":{"groups":[]}}})");
    orv_user_data_t user{};
    ASSERT_EQ(0, orv_user_get_info(kEntId, "a b&qid=evil", &user));
    Json::Value r = last_request("/v1/user/info");
    EXPECT_EQ("a b&qid=evil", r["query"]["appoint_qid"].asString());
    // The session's id and the one asked for are separate parameters; the "qid=evil" inside the
    // text replaces neither this one nor the enterprise id below.
    EXPECT_EQ(qid, r["query"]["qid"].asString());
    EXPECT_EQ("9007199254740993", r["query"]["ent_id"].asString());
    EXPECT_EQ(5u, r["query"].size());  // ent_id, appoint_qid, qid, req_id, version
    orv_user_release(&user);

    orv_group_data_t groups[1] = {};
    int count = 1;
    ASSERT_EQ(0, orv_group_get_list(kEntId, "m=1&x", groups, &count));
    EXPECT_EQ("m=1&x", last_request("/v1/group/get_groups")["query"]["appoint_qid"].asString());
}

TEST_F(Session, PostBodyIsStyledJsonOfEncodedTexts) {
    login();
    // The title is URL-encoded before it is put into the JSON body: the space becomes "+" and the
    // "&" becomes "%26". The group id is sent as text, which keeps all its digits.
    ASSERT_EQ(0, orv_group_modify(kEntId, kGroupA, "a b&c"));
    Json::Value r = last_request("/v1/group/modify");
    EXPECT_EQ("{\n   \"group_id\" : \"9007199254741002\",\n   \"title\" : \"a+b%26c\"\n}\n", r["body"].asString());
    EXPECT_EQ("no-cache", r["headers"]["cache-control"].asString());
}

// Replies that are not what the platform promises give a number and a log
// line, never a crash.
TEST_F(Session, BadRepliesGiveErrorNumbers) {
    login();
    // No usable HTTP answer gives 5: statuses 500 and 404, a dropped connection or a body that
    // breaks off. An answer that cannot be understood, or lacks the expected data, gives 6. Status
    // 401 is the exception among the errors: its body is still read, so a code in it is returned
    // and plain text gives 6. A code written as text, such as "102", counts as a number.
    struct Case {
        const char* script;
        int want;
    } cases[] = {
        {R"({"path":"/v1/ent/info","status":500,"body":"oops"})", 5},
        {R"({"path":"/v1/ent/info","status":404})", 5},
        {R"({"path":"/v1/ent/info","body":"<html><body>502 Bad Gateway</body></html>"})", 6},
        {R"({"path":"/v1/ent/info","body":""})", 6},
        {R"({"path":"/v1/ent/info","fault":"malformed"})", 6},
        {R"({"path":"/v1/ent/info","fault":"close_mid_body"})", 5},
        {R"({"path":"/v1/ent/info","fault":"drop"})", 5},
        {R"({"path":"/v1/ent/info","body":{"code":0}})", 6},
        {R"({"path":"/v1/ent/info","body":{"code":0,"data":null}})", 6},
        {R"({"path":"/v1/ent/info","body":{"code":0,"data":{"info":null}}})", 6},
        {R"({"path":"/v1/ent/info","body":{"code":0,"data":[1,2]}})", 6},
        {R"({"path":"/v1/ent/info","body":"null"})", 6},
        {R"({"path":"/v1/ent/info","status":401,"body":{"code":1006,"msg":"elsewhere"}})", 1006},
        {R"({"path":"/v1/ent/info","status":401,"body":"denied"})", 6},
        {R"({"path":"/v1/ent/info","body":{"code":"102","msg":"expired"}})", 102},
    };
    for (const auto& c : cases) {
        script(c.script);
        // Cleared for each row, so that the log line found below belongs to this request.
        clear_logs();
        orv_ent_data_t ent{};
        EXPECT_EQ(c.want, orv_ent_get_info(kEntId, &ent)) << c.script;
        EXPECT_TRUE(logged("[orv]orv_http_server::http_get uri=/v1/ent/info, err_no=")) << c.script;
    }
    // The scripted text "elsewhere" came with code 1006 but does not replace the fixed one.
    EXPECT_STREQ("acount multi terminal login", orv_err_msg(1006));
    script(R"({"path":"/v1/ent/info","status":500})");
    clear_logs();
    orv_ent_data_t ent{};
    orv_ent_get_info(kEntId, &ent);
    EXPECT_TRUE(logged("err_no=5, err_msg=net disconnect"));

    // Wrong member types fall back to defaults; the record stays well formed.
    script(R"({"path":"/v1/ent/info","body":{"code":0,"data":{"info":{"id":"77x","name":12,"type":"3",
              "creator":{"a":1},"phone":[1],"member_count":true}}}})");
    orv_ent_data_t e{};
    // The values are converted, not refused: "77x" gives its leading number 77, the number 12
    // becomes text, "3" becomes a number, an object becomes compact JSON text, an array becomes an
    // empty text, and true counts as 1.
    ASSERT_EQ(0, orv_ent_get_info(kEntId, &e));
    EXPECT_EQ(77, e.id);
    EXPECT_STREQ("12", e.name);
    EXPECT_EQ(3, e.type);
    EXPECT_STREQ("{\"a\":1}", e.creator);
    EXPECT_STREQ("", e.phone);
    EXPECT_EQ(1, e.member_count);
}

TEST_F(Session, TimeoutGivesNetDisconnect) {
    login();
    // The stall must stay longer than the pipeline's limit, with 15 s against 10 s here, or the
    // reply would arrive in time. The test therefore takes about ten seconds.
    script(R"({"path":"/v1/ent/list","fault":"stall","stall_ms":15000})");
    orv_ent_data_t e{};
    int count = 1;
    EXPECT_EQ(5, orv_ent_get_list(&e, &count));  // the 10 s limit of the pipeline
}

}  // namespace
