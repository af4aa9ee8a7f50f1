// Countries, languages, sign-in and the camera auth data with its gateway cache.
#include <cstring>

#include "iot_test_env.h"

using namespace iot_test;

// Exercises the country and language lists, sign-in, camera auth data and gateway registration,
// checking both the structs the library fills and the requests the simulator recorded. The fixture
// brings up the simulator and then the library before each test. Where the simulator's own data
// lacks a shape, a test scripts a single reply, which the next call to that path consumes. Session
// and gateway registration live inside the library between calls, so the order of calls within a
// test matters. The last test stands apart from the fixture because it runs a simulator with two
// modules, and so starts and stops the library itself.
class IotAccount : public IotSimTest {
protected:
    // The base set-up has to come first: init_lib points the library at the simulator, which must
    // already be there.
    void SetUp() override {
        IotSimTest::SetUp();
        init_lib();
    }
};

TEST_F(IotAccount, CountryListFieldByFieldAndCapacity) {
    iot_country_data_t c[4];
    std::memset(c, 0, sizeof(c));
    // count goes in as the capacity of the array and comes back as the number of entries, here 4
    // in and 3 out.
    int count = 4;
    ASSERT_EQ(0, iot_get_country_list(c, &count));
    ASSERT_EQ(3, count);
    EXPECT_STREQ("China", c[0].name);
    EXPECT_STREQ("CN", c[0].code);
    EXPECT_STREQ("cn", c[0].region);
    EXPECT_STREQ("https://openapi.iot.kavro.cn", c[0].host) << "the first of two hosts";
    EXPECT_STREQ("Germany", c[2].name);
    EXPECT_STREQ("eu", c[2].region);
    EXPECT_STREQ("https://eu-openapi.iot.kavro.com", c[2].host);

    iot_country_data_t small[2];
    // The 0x5a fill makes a partial copy visible: had the library written the two entries that
    // fit, the first byte of the first name would have changed.
    std::memset(small, 0x5a, sizeof(small));
    count = 2;
    EXPECT_EQ(3, iot_get_country_list(small, &count));
    EXPECT_EQ(3, count) << "the number needed";
    EXPECT_EQ(0x5a, static_cast<unsigned char>(small[0].name[0])) << "nothing written";
    // A capacity of 0 gets its own code, 2, while an array that is merely too small gets 3.
    count = 0;
    EXPECT_EQ(2, iot_get_country_list(small, &count));

    // Hosts of odd shapes, a long name, an empty list.
    std::string long_name(70, 'n');
    // Five entries, one shape of hosts each: an empty array, a number, a string in place of the
    // array, an object and a boolean. A first element that is a number or boolean becomes text (7
    // gives "7"), while the other shapes leave host unwritten.
    script("GET", "/v1/app/country/list", 200,
           envelope(R"({"list":[{"name":")" + long_name +
                    R"(","hosts":[]},{"hosts":[7]},{"hosts":"h"},{"hosts":[{"a":1}]},{"hosts":[true]}]})"));
    iot_country_data_t odd[5];
    std::memset(odd, 0, sizeof(odd));
    // The prefilled text tells a field that was skipped from one that was overwritten with an
    // empty string.
    for (auto& o : odd) std::strcpy(o.host, "keep");
    count = 5;
    ASSERT_EQ(0, iot_get_country_list(odd, &count));
    // The 70-character name is cut to 63 characters, and the call still succeeds.
    EXPECT_EQ(std::string(63, 'n'), odd[0].name);
    EXPECT_STREQ("keep", odd[0].host) << "empty hosts keep the caller's text";
    EXPECT_STREQ("7", odd[1].host);
    EXPECT_STREQ("keep", odd[2].host);
    EXPECT_STREQ("keep", odd[3].host);
    EXPECT_STREQ("true", odd[4].host);
    // An empty list from the platform is a success with count 0, unlike a capacity of 0 from the
    // caller.
    script("GET", "/v1/app/country/list", 200, envelope(R"({"list":[]})"));
    count = 5;
    EXPECT_EQ(0, iot_get_country_list(odd, &count));
    EXPECT_EQ(0, count);
}

TEST_F(IotAccount, LanguageList) {
    iot_language_data_t l[2];
    std::memset(l, 0, sizeof(l));
    // The capacity equals the number of languages, so this also covers the boundary where the
    // array is exactly full.
    int count = 2;
    ASSERT_EQ(0, iot_get_language_list(l, &count));
    ASSERT_EQ(2, count);
    EXPECT_STREQ("简体中文", l[0].name);
    EXPECT_STREQ("zh-CN", l[0].code);
    EXPECT_STREQ("English", l[1].name);
    EXPECT_STREQ("en", l[1].code);
}

TEST_F(IotAccount, SignInStoresTheSessionAndFailuresKeepTheEarlierOne) {
    iot_user_login_data_t out{};
    EXPECT_EQ(1101, iot_user_login("10001", USER_Q, "wrong-t", &out));
    EXPECT_STREQ("", out.sid) << "a failed sign-in writes nothing";
    ASSERT_EQ(0, iot_user_login("10001", USER_Q, USER_T, &out));
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with "sid-".
    EXPECT_EQ(0u, std::string(out.sid).rfind("sid-", 0));
    EXPECT_STREQ("alias_alice", out.push_alias);
    std::string sid = out.sid;

    iot_user_login_data_t again{};
    EXPECT_EQ(1101, iot_user_login("10001", "other-q", USER_T, &again));
    // The language request serves only as a probe: the session in use is read from the
    // Authorization header it carries.
    iot_language_data_t l[2];
    int count = 2;
    ASSERT_EQ(0, iot_get_language_list(l, &count));
    std::string auth = last_request("/v1/app/lang/list")["headers"]["authorization"].asString();
    // The header is "jws " followed by base64 of a JSON object, so substr(4) drops the
    // four-character prefix before decoding.
    EXPECT_EQ(sid, parse(base64_decode(auth.substr(4)))["sid"].asString()) << "the earlier sign-in stays";

    // A sign-in answer without push_alias still signs in.
    script("POST", "/v1/app/login", 200, envelope(R"({"sid":"s-2"})"));
    iot_user_login_data_t third{};
    // The old text proves that a missing push_alias is written as an empty string and not left
    // alone.
    std::strcpy(third.push_alias, "x");
    ASSERT_EQ(0, iot_user_login("10001", USER_Q, USER_T, &third));
    EXPECT_STREQ("s-2", third.sid);
    EXPECT_STREQ("", third.push_alias);
    // A failed sign-out (scripted) keeps the sign-in.
    script("POST", "/v1/app/logout", 500, "");
    EXPECT_EQ(4, iot_user_logout());
    count = 2;
    // The return value is not checked, because s-2 came from a scripted reply and not from the
    // simulator's own login. Only the header that was sent matters here.
    iot_get_language_list(l, &count);
    auth = last_request("/v1/app/lang/list")["headers"]["authorization"].asString();
    EXPECT_EQ("s-2", parse(base64_decode(auth.substr(4)))["sid"].asString());
}

// What the device-SDK stand-in checks: the licence and the keys derive from
// the shared licence secret.
TEST_F(IotAccount, CameraAuthDataFieldByFieldAndVerifiable) {
    iot_camera_auth_data_t a{};
    ASSERT_EQ(0, iot_camera_get_auth_data(PK, CAM1, CAM1_TOKEN, &a));
    EXPECT_STREQ("2001", a.product_id);
    EXPECT_STREQ("KV0000000001", a.sn);
    EXPECT_NEAR(static_cast<double>(time(nullptr)), static_cast<double>(a.auth_time), 5.0);
    EXPECT_EQ(86400, a.expire);
    EXPECT_EQ(3600, a.secret_interval);
    char text[256];
    // The licence text is product_id, sn, auth_time, rand_num and expire in this order, joined by
    // bars. Its HMAC under the licence secret has 64 hex digits, of which the first 32 form the
    // authorization.
    std::snprintf(text, sizeof(text), "%s|%s|%lld|%d|%d", a.product_id, a.sn, static_cast<long long>(a.auth_time),
                  a.rand_num, a.expire);
    EXPECT_EQ(hmac_sha256_hex(LICENSE_SECRET, text).substr(0, 32), a.authorization);
    ASSERT_EQ(3, a.secret_key_count);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i + 1, a.secret_keys[i].index);
        // Each key signs sn, auth_time, the word key and its index counted from 1, so the three
        // keys differ although secret and time are the same.
        std::snprintf(text, sizeof(text), "%s|%lld|key|%d", a.sn, static_cast<long long>(a.auth_time), i + 1);
        EXPECT_EQ(hmac_sha256_hex(LICENSE_SECRET, text).substr(0, 32), a.secret_keys[i].key);
    }
    std::string qs = last_request("/v1/iot/camera/get_keys")["query_string"].asString();
    // No gateway was registered for this camera, so the parameter is left out entirely and not
    // sent empty.
    EXPECT_EQ("<absent>", raw_value(qs, "gateway"));
    // Releasing also clears the pointer and the count, which leaves the struct fit for another
    // call.
    iot_camera_release_auth_data(&a);
    EXPECT_EQ(nullptr, a.secret_keys);
    EXPECT_EQ(0, a.secret_key_count);

    EXPECT_EQ(1010, iot_camera_get_auth_data(PK, CAM1, CAM2_TOKEN, &a)) << "another camera's token";
}

TEST_F(IotAccount, CameraAuthDataOddReplies) {
    std::string long_auth(70, 'a');
    // The reply mixes an over-long authorization, an auth_time beyond the signed 32-bit range
    // (4102444800 against 2147483647), a rand_num given as text, and key objects of unusual form.
    script(
        "GET", "/v1/iot/camera/get_keys", 200,
        envelope(
            R"({"license":{"authorization":")" + long_auth +
            R"(","auth_time":4102444800,"rand_num":"12"},"secret_keys":[{"3":"k3"},{"x":"kx"},{},{"1":"a","2":"b"}]})"));
    iot_camera_auth_data_t a{};
    std::strcpy(a.sn, "keep");
    ASSERT_EQ(0, iot_camera_get_auth_data(PK, CAM1, CAM1_TOKEN, &a));
    EXPECT_EQ(std::string(63, 'a'), a.authorization);
    EXPECT_EQ(4102444800LL, a.auth_time);
    EXPECT_EQ(12, a.rand_num);
    EXPECT_STREQ("", a.sn) << "license members read with an empty default";
    ASSERT_EQ(4, a.secret_key_count);
    // The index is the member's name read as a number and the key is its value: {"3":"k3"} gives 3
    // and "k3". A name that is no number gives 0, and an empty object still takes up an entry.
    EXPECT_EQ(3, a.secret_keys[0].index);
    EXPECT_STREQ("k3", a.secret_keys[0].key);
    EXPECT_EQ(0, a.secret_keys[1].index);
    EXPECT_STREQ("kx", a.secret_keys[1].key);
    EXPECT_EQ(0, a.secret_keys[2].index);
    EXPECT_STREQ("", a.secret_keys[2].key);
    EXPECT_EQ(2, a.secret_keys[3].index) << "the last member wins";
    EXPECT_STREQ("b", a.secret_keys[3].key);
    iot_camera_release_auth_data(&a);

    // Keys without a license keep the caller's license fields.
    script("GET", "/v1/iot/camera/get_keys", 200, envelope(R"({"secret_keys":[{"5":"k5"}]})"));
    iot_camera_auth_data_t b{};
    ASSERT_EQ(0, iot_camera_get_auth_data(PK, CAM1, CAM1_TOKEN, &b));
    EXPECT_EQ(0, b.auth_time);
    EXPECT_STREQ("", b.product_id);
    ASSERT_EQ(1, b.secret_key_count);
    EXPECT_EQ(5, b.secret_keys[0].index);
    iot_camera_release_auth_data(&b);

    // A secret_keys value that is not an array counts as no keys: the call succeeds and the
    // pointer stays null.
    script("GET", "/v1/iot/camera/get_keys", 200, envelope(R"({"secret_keys":"no"})"));
    iot_camera_auth_data_t c{};
    ASSERT_EQ(0, iot_camera_get_auth_data(PK, CAM1, CAM1_TOKEN, &c));
    EXPECT_EQ(nullptr, c.secret_keys);
}

TEST_F(IotAccount, GatewayCacheHitsReplacesAndEndsWithUninit) {
    iot_camera_auth_data_t a{};
    EXPECT_EQ(1203, iot_camera_get_auth_data(PK, CAM2, CAM2_TOKEN, &a)) << "cam2 is reached through gw1";

    ASSERT_EQ(0, iot_save_gateway_info(PK, CAM2, "kvgw01", ""));
    EXPECT_EQ(1203, iot_camera_get_auth_data(PK, CAM2, CAM2_TOKEN, &a)) << "an empty gateway sends none";

    // Each save for the same camera replaces its entry. The wrong name gives 1202, which differs
    // from the 1203 for no gateway and so shows that the name was really sent.
    ASSERT_EQ(0, iot_save_gateway_info(PK, CAM2, "kvgw01", "gw-wrong"));
    EXPECT_EQ(1202, iot_camera_get_auth_data(PK, CAM2, CAM2_TOKEN, &a));
    ASSERT_EQ(0, iot_save_gateway_info(PK, CAM2, "kvgw01", "gw1"));
    ASSERT_EQ(0, iot_camera_get_auth_data(PK, CAM2, CAM2_TOKEN, &a)) << "the later registration replaced the first";
    EXPECT_STREQ("KV0000000002", a.sn);
    iot_camera_release_auth_data(&a);
    std::string qs = last_request("/v1/iot/camera/get_keys")["query_string"].asString();
    // Decoded, the value is {"device_name":"gw1","product_key":"kvgw01"}: compact JSON with sorted
    // members, percent-encoded once.
    EXPECT_EQ("%7B%22device_name%22%3A%22gw1%22%2C%22product_key%22%3A%22kvgw01%22%7D", raw_value(qs, "gateway"));

    // A camera without a registration is untouched by the others.
    ASSERT_EQ(0, iot_camera_get_auth_data(PK, CAM1, CAM1_TOKEN, &a));
    iot_camera_release_auth_data(&a);
    EXPECT_EQ("<absent>", raw_value(last_request("/v1/iot/camera/get_keys")["query_string"].asString(), "gateway"));

    // A new session starts with an empty cache.
    iot_uninit();
    EXPECT_EQ(6, iot_save_gateway_info(PK, CAM2, "kvgw01", "gw1"));
    init_lib();
    // Getting 1203 again, as before the first registration, shows that the entry did not survive
    // the uninit.
    EXPECT_EQ(1203, iot_camera_get_auth_data(PK, CAM2, CAM2_TOKEN, &a));
}

// Cameras bound on the enterprise platform are devices of the IoT platform
// too (same product key, sn as device name, same token), so the program's
// device list leads to working auth data and clips.
TEST(IotWithEnterprisePlatform, BoundCamerasHaveAuthDataAndClips) {
    orv_test::PlatformSim sim;
    ASSERT_TRUE(sim.start({"--modules", "iot_platform,orv_platform", "--dataset", "demo"})) << sim.last_error();
    // The host is set before iot_init, the same order that init_lib keeps.
    ASSERT_EQ(0, iot_set_host(sim.base_url().c_str()));
    iot_init_data_t d = init_data();
    ASSERT_EQ(0, iot_init(&d));
    iot_camera_auth_data_t a{};
    EXPECT_EQ(0, iot_camera_get_auth_data("pk_cam01", "SN000001", "devtoken-000001", &a));
    EXPECT_STREQ("SN000001", a.sn);
    iot_camera_release_auth_data(&a);
    EXPECT_EQ(1010, iot_camera_get_auth_data("pk_cam01", "SN000001", "devtoken-000002", &a));
    iot_video_message_item_t it[4];
    unsigned count = 4;
    EXPECT_EQ(0, iot_video_get_message_list("pk_cam01", "SN000001", "devtoken-000001", nullptr, nullptr, it, &count));
    EXPECT_EQ(2u, count);
    // A plain TEST has no TearDown, so the library is shut down here by hand.
    iot_uninit();
    iot_set_host("");
}
