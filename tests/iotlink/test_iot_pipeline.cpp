// The signed request pipeline against the simulator: common query and
// signature, nonces, Authorization forms, bad replies and log hygiene.
#include <atomic>
#include <set>
#include <thread>

#include "iot_test_env.h"

using namespace iot_test;

// Checks what every library request shares, mostly through the language list, the simplest call at
// hand. Tests send a request, then read the recorded query, headers or body from the simulator and
// recompute or compare them. Others make the simulator misbehave, by a shifted clock, a scripted
// reply or a connection fault, and check the number the library returns. Unlike the other
// fixtures, this one leaves init_lib to each test, since the log test must start capturing before
// the library is initialised.
class IotPipeline : public IotSimTest {
protected:
    // Sends one request that needs neither a sign-in nor a camera token and returns only the
    // library's code. Its buffers are local, so several threads can call it at once.
    int languages() {
        iot_language_data_t langs[8];
        int count = 8;
        return iot_get_language_list(langs, &count);
    }
};

TEST_F(IotPipeline, CommonQueryIsSortedSignedAndAcceptedByThePlatform) {
    init_lib();
    ASSERT_EQ(0, languages());
    std::string qs = last_request("/v1/app/lang/list")["query_string"].asString();
    auto pairs = raw_query(qs);
    std::vector<std::string> keys;
    for (const auto& kv : pairs) keys.push_back(kv.first);
    const std::vector<std::string> expected = {"app_type_id", "appkey",   "appver", "ci_brand", "ci_cy",
                                               "ci_lang",     "ci_model", "ci_net", "ci_osver", "ci_tz",
                                               "m2",          "sdkver",   "sign",   "sign_no",  "sign_ts"};
    // raw_query keeps the pairs in the order sent, so this one comparison checks the sorting as
    // well as the exact set of parameters.
    EXPECT_EQ(expected, keys);
    const std::map<std::string, std::string> fixed = {
        {"app_type_id", "5"}, {"appkey", APP_KEY}, {"appver", "9.9.9.1008"}, {"ci_brand", "Kavro"},
        {"ci_model", "pc"},   {"ci_net", "wifi"},  {"sdkver", "1.0.0"}};
    for (const auto& f : fixed) EXPECT_EQ(f.second, raw_value(qs, f.first)) << f.first;
    std::string ts = raw_value(qs, "sign_ts");
    EXPECT_NEAR(static_cast<double>(time(nullptr)), std::stod(ts), 5.0);
    EXPECT_EQ(20u, raw_value(qs, "sign_no").size());
    // The signature is the MD5 of app key, machine text, time stamp, nonce and app secret, joined
    // without separators. Time stamp and nonce are taken from the same query, because both change
    // with each request.
    EXPECT_EQ(md5_hex(std::string(APP_KEY) + "machine-0001" + ts + raw_value(qs, "sign_no") + APP_SECRET),
              raw_value(qs, "sign"));
}

TEST_F(IotPipeline, PlatformRefusalsOfSignaturesComeBackAsItsCodes) {
    init_lib();
    shift_sim_clock(3600);
    EXPECT_EQ(1004, languages()) << "a time stamp an hour off is stale";
    EXPECT_STREQ("sign expired", iot_err_msg(1004));
    // The shift is an offset from real time and does not add up: if it did, +3600 and then -3600
    // would cancel out and this request would succeed. It therefore tests a clock that is an hour
    // behind.
    shift_sim_clock(-3600);
    EXPECT_EQ(1004, languages());
    shift_sim_clock(0);
    EXPECT_EQ(0, languages());
}

TEST_F(IotPipeline, NoncesStayUniqueUnderConcurrentRequests) {
    init_lib();
    constexpr int threads = 8, per_thread = 20;
    // The workers only count failures, and the checks run on the main thread after the join. The
    // counter is atomic because all eight threads may raise it.
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i)
                if (languages() != 0) ++failures;
        });
    for (auto& th : pool) th.join();
    EXPECT_EQ(0, failures.load()) << "the platform refuses a repeated sign_no with 1005";
    Json::Value reqs = requests("/v1/app/lang/list");
    // 8 threads with 20 calls each must leave exactly 160 recorded requests. Without this check, a
    // lost or repeated request could blur the nonce count below.
    ASSERT_EQ(threads * per_thread, static_cast<int>(reqs.size()));
    std::set<std::string> nonces;
    for (const auto& r : reqs) nonces.insert(raw_value(r["query_string"].asString(), "sign_no"));
    // A set drops duplicates, so its size reaches 160 only if no two requests shared a nonce.
    EXPECT_EQ(static_cast<size_t>(threads * per_thread), nonces.size());
}

TEST_F(IotPipeline, AuthorizationFollowsSignInAndCameraTokens) {
    init_lib();
    ASSERT_EQ(0, languages());
    EXPECT_FALSE(last_request("/v1/app/lang/list")["headers"].isMember("authorization")) << "not signed in";

    iot_user_login_data_t login{};
    ASSERT_EQ(0, iot_user_login("10001", USER_Q, USER_T, &login));
    std::string login_auth = last_request("/v1/app/login")["headers"]["authorization"].asString();
    ASSERT_EQ(0u, login_auth.rfind("jws ", 0));
    // The login request carries Q and T in the same header form as later requests, but no sid,
    // since the platform issues that only in its answer.
    Json::Value sent = parse(base64_decode(login_auth.substr(4)));
    EXPECT_EQ(USER_Q, sent["Q"].asString());
    EXPECT_EQ(USER_T, sent["T"].asString());
    EXPECT_FALSE(sent.isMember("sid"));

    ASSERT_EQ(0, languages());
    std::string auth = last_request("/v1/app/lang/list")["headers"]["authorization"].asString();
    ASSERT_EQ(0u, auth.rfind("jws ", 0)) << auth;
    std::string jws_text = base64_decode(auth.substr(4));
    // The whole text is compared, so member order and the absence of spaces count too. The sid
    // must be the one that this login returned.
    EXPECT_EQ(std::string("{\"Q\":\"") + USER_Q + "\",\"T\":\"" + USER_T + "\",\"sid\":\"" + login.sid + "\"}",
              jws_text);

    // A camera token replaces the sign-in on that request.
    iot_video_play_data_t play{};
    // The user is still signed in at this point, so a "tokens " header shows that the camera token
    // takes precedence over the session.
    ASSERT_EQ(0, iot_video_get_play_url(PK, CAM1, CAM1_TOKEN, "oss://iot-sim/clip/m-1001", &play));
    EXPECT_EQ(std::string("tokens ") + CAM1_TOKEN,
              last_request("/v1/oss/get_play_url")["headers"]["authorization"].asString());

    ASSERT_EQ(0, iot_user_logout());
    ASSERT_EQ(0, languages());
    EXPECT_FALSE(last_request("/v1/app/lang/list")["headers"].isMember("authorization")) << "signed out";
    EXPECT_EQ(1011, iot_user_logout()) << "the platform has no such session any more";
}

TEST_F(IotPipeline, BadRepliesGiveErrorNumbersNeverACrash) {
    init_lib();
    struct Case {
        const char* name;
        std::string script_json;
        int expected;
    };
    const std::string path = "/v1/app/lang/list";
    // Building the script with the JSON writer escapes the quotes inside body, which is itself
    // often JSON.
    auto reply = [&](int status, const std::string& body) {
        Json::Value s;
        s["method"] = "GET";
        s["path"] = path;
        s["status"] = status;
        s["body"] = body;
        return Json::writeString(Json::StreamWriterBuilder(), s);
    };
    auto fault = [&](const char* f) {
        return std::string("{\"method\":\"GET\",\"path\":\"") + path + "\",\"fault\":\"" + f + "\"}";
    };
    // The expected numbers follow a pattern. A dropped connection or an HTTP error without a
    // usable code gives 4, even if a 500 carries an envelope with code 0. A non-zero envelope code
    // wins over the HTTP status, as with 401 and 1010. A 2xx answer with an unusable body or data
    // gives 5. List elements of the wrong type are tolerated and give 0.
    const std::vector<Case> cases = {
        {"HTTP 500", reply(500, envelope("{}")), 4},
        {"HTTP 404 without body", reply(404, ""), 4},
        {"HTTP 401 with an envelope", reply(401, R"({"code":1010,"msg":"invalid token"})"), 1010},
        {"2xx with an empty body", reply(200, ""), 5},
        {"body null", reply(200, "null"), 5},
        {"not JSON", reply(200, "<html>busy</html>"), 5},
        {"truncated JSON", fault("malformed"), 5},
        {"connection dropped", fault("drop"), 4},
        {"closed mid-body", fault("close_mid_body"), 4},
        {"code as text", reply(200, R"({"code":"4712","msg":"as text"})"), 4712},
        {"data missing", reply(200, R"({"code":0,"msg":"ok"})"), 5},
        {"data null", reply(200, R"({"code":0,"data":null})"), 5},
        {"data not an object", reply(200, R"({"code":0,"data":[1,2]})"), 5},
        {"list of wrong type", reply(200, envelope(R"({"list":{"name":"x"}})")), 5},
        {"list as text", reply(200, envelope(R"({"list":"[]"})")), 5},
        {"elements of wrong type", reply(200, envelope(R"({"list":[1,"x",null,[2]]})")), 0},
        {"root is an array", reply(200, "[0]"), 5},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(sim_.script(c.script_json)) << c.name;
        iot_language_data_t langs[8];
        // count is both input and output, so it is set afresh for each case. A value left by an
        // earlier reply would change the capacity.
        int count = 8;
        EXPECT_EQ(c.expected, iot_get_language_list(langs, &count)) << c.name;
    }
}

TEST_F(IotPipeline, StalledAnswerTimesOutAsNetDisconnect) {
    init_lib();
    ASSERT_TRUE(sim_.script(R"({"method":"GET","path":"/v1/app/lang/list","fault":"stall","stall_ms":15000})"));
    // The steady clock cannot be moved by a change of the system time, so the measured span is
    // reliable.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(4, languages());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The answer is held back for 15 seconds. More than 9 shows that the library really waited,
    // and less than 14 shows that it gave up by itself before the answer was due.
    EXPECT_GT(s, 9.0);
    EXPECT_LT(s, 14.0);
}

TEST_F(IotPipeline, FormValuesAreEncodedOnceInTheBody) {
    init_lib();
    ASSERT_EQ(0, iot_property_set_data(PK, CAM1, CAM1_TOKEN, R"({"OSDText":"a b&c=d"})"));
    Json::Value r = last_request("/v1/iot/device/set_property");
    // Each value is encoded a single time: the space becomes +, & becomes %26 and = becomes %3D. A
    // second pass would turn %26 into %2526, and a bare & would split the field in two.
    EXPECT_EQ("device_name=cam1&items=%7B%22OSDText%22%3A%22a+b%26c%3Dd%22%7D&product_key=kvcam01",
              r["body"].asString());
    EXPECT_EQ("application/x-www-form-urlencoded", r["headers"]["content-type"].asString());
    // The platform read the value back as sent.
    iot_property_data_t props{};
    ASSERT_EQ(0, iot_property_get_data(PK, CAM1, CAM1_TOKEN, "OSDText", nullptr, -1, &props));
    ASSERT_EQ(1, props.count);
    EXPECT_STREQ("a b&c=d", props.items[0].value_text);
    iot_property_release_data(&props);
}

TEST_F(IotPipeline, SecretsAndTokensNeverReachTheLog) {
    // The capture has to exist before init_lib, or the init line checked below would be missed.
    LogCapture log;
    init_lib();
    iot_user_login_data_t login{};
    ASSERT_EQ(0, iot_user_login("10001", USER_Q, USER_T, &login));
    iot_camera_auth_data_t auth{};
    ASSERT_EQ(0, iot_camera_get_auth_data(PK, CAM1, CAM1_TOKEN, &auth));
    iot_video_message_item_t items[4];
    unsigned count = 4;
    ASSERT_EQ(0, iot_video_get_message_list(PK, CAM1, CAM1_TOKEN, nullptr, nullptr, items, &count));
    ASSERT_EQ(0, iot_user_logout());

    // These two positive checks give the search below its meaning: with an empty capture, no
    // secret could ever be found.
    EXPECT_TRUE(log.any_contains("app_secret=***")) << "the init line shows the secret masked";
    EXPECT_TRUE(log.any_contains("[iot]http_server::http_get uri=/v1/iot/camera/get_keys")) << "debug lines pass";
    // The list is built after the calls because the sid, the authorization and the video and image
    // keys are known only from the replies.
    std::vector<std::string> secrets = {APP_SECRET,
                                        USER_Q,
                                        USER_T,
                                        login.sid,
                                        CAM1_TOKEN,
                                        auth.authorization,
                                        items[1].video_secretkey,
                                        items[1].image_secretkey};
    for (int i = 0; i < auth.secret_key_count; ++i) secrets.push_back(auth.secret_keys[i].key);
    for (const auto& line : log.lines())
        for (const auto& s : secrets) {
            // An empty string is found in every line, so an unfilled field would look like a leak.
            // This stops the test with the real cause.
            ASSERT_FALSE(s.empty());
            EXPECT_EQ(std::string::npos, line.find(s)) << "secret " << s << " in: " << line;
        }
    // Released last, since the secret keys are read from auth while the list is being built.
    iot_camera_release_auth_data(&auth);
}
