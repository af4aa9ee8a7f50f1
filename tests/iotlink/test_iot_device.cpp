// Event types, properties, services, AI data and SIM card data.
#include <cstring>
#include <memory>

#include "iot_test_env.h"

using namespace iot_test;

// Covers the calls that concern one device: event types, reading and writing properties, invoking
// services, AI data and SIM card data. The fixture leaves the library initialised but not signed
// in, so authorisation comes from the camera token passed with a call unless a test signs in.
// Tests first use the simulator's own data and then script single replies for malformed or sparse
// answers. Many output fields are prefilled with marker values, so that a field the library left
// alone can be told from one it cleared.
class IotDevice : public IotSimTest {
protected:
    void SetUp() override {
        IotSimTest::SetUp();
        init_lib();
    }
};

TEST_F(IotDevice, EventTypes) {
    iot_event_type_data_t t[3];
    int count = 3;
    ASSERT_EQ(0, iot_event_get_types(PK, CAM1_TOKEN, t, &count));
    ASSERT_EQ(3, count);
    EXPECT_STREQ("motion", t[0].event_type);
    EXPECT_STREQ("Motion", t[0].name);
    // Icon addresses lie below the simulator's base address, so the expected text is put together
    // at run time.
    EXPECT_EQ(sim_.base_url() + "/iot/media/icons/motion.png", t[0].icon);
    EXPECT_STREQ("sound", t[2].event_type);
    // One slot too few for three types: the call returns 3 and raises count from 2 to the 3
    // needed.
    count = 2;
    EXPECT_EQ(3, iot_event_get_types(PK, CAM1_TOKEN, t, &count));
    EXPECT_EQ(3, count);
    count = 3;
    EXPECT_EQ(1010, iot_event_get_types(PK, nullptr, t, &count)) << "neither token nor sign-in";
    iot_user_login_data_t login{};
    // Signing in is the only change before the same call with a null token is repeated, so the
    // change from 1010 to 0 comes from the session.
    ASSERT_EQ(0, iot_user_login("10001", USER_Q, USER_T, &login));
    EXPECT_EQ(0, iot_event_get_types(PK, nullptr, t, &count)) << "the sign-in authorises instead";
    script("GET", "/v1/config/select_event_type", 200, envelope(R"({"select":[]})"));
    count = 3;
    EXPECT_EQ(0, iot_event_get_types(PK, CAM1_TOKEN, t, &count));
    EXPECT_EQ(0, count);
    // A null select is a malformed answer (5), whereas the empty array above is a valid list
    // without entries.
    script("GET", "/v1/config/select_event_type", 200, envelope(R"({"select":null})"));
    count = 3;
    EXPECT_EQ(5, iot_event_get_types(PK, CAM1_TOKEN, t, &count));
}

TEST_F(IotDevice, PropertiesReadFromThePlatform) {
    iot_property_data_t p{};
    // A null item list leaves the items parameter out of the query, and the simulator then returns
    // all five properties.
    ASSERT_EQ(0, iot_property_get_data(PK, CAM1, CAM1_TOKEN, nullptr, "all", 1, &p));
    std::string qs = last_request("/v1/iot/device/get_property")["query_string"].asString();
    EXPECT_EQ("<absent>", raw_value(qs, "items"));
    EXPECT_EQ("all", raw_value(qs, "type"));
    EXPECT_EQ("1", raw_value(qs, "extend"));
    ASSERT_EQ(5, p.count);
    // Byte order of the names: Brightness, NightMode, OSDText, Volume, Zones.
    EXPECT_STREQ("Brightness", p.items[0].identifier);
    // The value types seen in these tests are 1 for integers and booleans, 2 for reals with a
    // fraction, 3 for text, and 0 for arrays, which carry only their identifier.
    EXPECT_EQ(1, p.items[0].value_type);
    EXPECT_EQ(50, p.items[0].value_int);
    EXPECT_EQ(1700000000123LL, p.items[0].timestamp);
    EXPECT_EQ(1, p.items[1].value_type);
    EXPECT_EQ(1, p.items[1].value_int);
    EXPECT_EQ(3, p.items[2].value_type);
    EXPECT_STREQ("door", p.items[2].value_text);
    EXPECT_EQ(0, p.items[2].timestamp);
    EXPECT_EQ(2, p.items[3].value_type);
    EXPECT_DOUBLE_EQ(0.5, p.items[3].value_double);
    EXPECT_EQ(0, p.items[4].value_type);
    EXPECT_STREQ("Zones", p.items[4].identifier);
    EXPECT_EQ(0u, std::string(p.message_id).rfind("pm-", 0));
    // The extend object is handed over as re-serialised JSON text with sorted members, an indent
    // of three spaces and a final newline, so the comparison depends on that layout.
    EXPECT_STREQ("{\n   \"online\" : true,\n   \"type\" : \"all\"\n}\n", p.extend);
    EXPECT_EQ(0, iot_property_release_data(&p));
    EXPECT_EQ(nullptr, p.items);
    EXPECT_EQ(0, p.count);

    // Neither 2 nor -1 is sent as extend, unlike the 1 above. The empty type string is dropped in
    // the same way as a null one would be left out.
    for (int extend : {2, -1}) {
        ASSERT_EQ(0, iot_property_get_data(PK, CAM1, CAM1_TOKEN, "Volume,Brightness", "", extend, &p));
        qs = last_request("/v1/iot/device/get_property")["query_string"].asString();
        EXPECT_EQ("<absent>", raw_value(qs, "extend"));
        EXPECT_EQ("<absent>", raw_value(qs, "type"));
        EXPECT_EQ("Volume%2CBrightness", raw_value(qs, "items"));
        EXPECT_EQ(2, p.count);
        // p is filled again on the next pass, so its items are released first.
        iot_property_release_data(&p);
    }
}

TEST_F(IotDevice, PropertyReplyShapes) {
    struct Case {
        const char* name;
        std::string data;
        int rc;
    };
    // result and timestamp are JSON texts held in JSON strings and get parsed a second time. In
    // the first case the envelope is valid and only the inner text {oops fails. In the third the
    // inner text parses but is an array, not an object.
    const std::vector<Case> bad = {
        {"result not JSON", R"({"result":"{oops"})", 5},
        {"timestamp not JSON", R"({"result":"{}","timestamp":"[1"})", 5},
        {"result an array", R"({"result":"[1,2]"})", 5},
        {"data null", "null", 5},
    };
    for (const auto& c : bad) {
        script("GET", "/v1/iot/device/get_property", 200, envelope(c.data));
        iot_property_data_t p{};
        EXPECT_EQ(c.rc, iot_property_get_data(PK, CAM1, CAM1_TOKEN, nullptr, nullptr, -1, &p)) << c.name;
        // Releasing is done after a failed call too, on the struct just as that call left it.
        iot_property_release_data(&p);
    }

    // Seven members yield six items, since the null one is dropped. 7.0 has no fraction and is
    // stored as the integer 7, the timestamp "900" is text that becomes a number, and g is 2^64-1,
    // the largest unsigned 64-bit value.
    script(
        "GET", "/v1/iot/device/get_property", 200,
        envelope(
            R"({"result":"{\"b\":true,\"a\":1.5,\"c\":null,\"d\":\"on\",\"e\":[1],\"f\":7.0,\"g\":18446744073709551615}",
                       "timestamp":"{\"a\":\"900\"}","extend":"x"})"));
    iot_property_data_t p{};
    ASSERT_EQ(0, iot_property_get_data(PK, CAM1, CAM1_TOKEN, nullptr, nullptr, -1, &p));
    ASSERT_EQ(6, p.count) << "c is null and skipped";
    // The reply names b before a, but the items come out in byte order of their names.
    const char* order[] = {"a", "b", "d", "e", "f", "g"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(order[i], p.items[i].identifier);
    EXPECT_EQ(2, p.items[0].value_type);
    EXPECT_DOUBLE_EQ(1.5, p.items[0].value_double);
    EXPECT_EQ(900, p.items[0].timestamp);
    EXPECT_EQ(1, p.items[1].value_type);
    EXPECT_EQ(3, p.items[2].value_type);
    EXPECT_EQ(0, p.items[3].value_type);
    EXPECT_EQ(1, p.items[4].value_type) << "an integral real";
    EXPECT_EQ(7, p.items[4].value_int);
    EXPECT_EQ(1, p.items[5].value_type);
    // extend need not be an object: the string x comes back as JSON text, with its quotes and a
    // newline.
    EXPECT_STREQ("\"x\"\n", p.extend);
    EXPECT_STREQ("", p.message_id);
    iot_property_release_data(&p);

    // No result: items and count stay as the caller left them.
    script("GET", "/v1/iot/device/get_property", 200, envelope(R"({"message_id":"m9"})"));
    iot_property_data_t q{};
    // 42 is a marker: a call that reset the count when there is no result would turn it into 0.
    q.count = 42;
    ASSERT_EQ(0, iot_property_get_data(PK, CAM1, CAM1_TOKEN, nullptr, nullptr, -1, &q));
    EXPECT_EQ(42, q.count);
    EXPECT_EQ(nullptr, q.items);
    EXPECT_STREQ("m9", q.message_id);
}

TEST_F(IotDevice, PropertyWriteAndServiceInvocation) {
    ASSERT_EQ(0, iot_property_set_data(PK, CAM1, CAM1_TOKEN, R"({"Brightness":80})"));
    iot_property_data_t p{};
    // The new value is read back through the platform, which proves that the write arrived and not
    // merely that it was accepted.
    ASSERT_EQ(0, iot_property_get_data(PK, CAM1, CAM1_TOKEN, "Brightness", nullptr, -1, &p));
    ASSERT_EQ(1, p.count);
    EXPECT_EQ(80, p.items[0].value_int);
    iot_property_release_data(&p);
    ASSERT_EQ(0, iot_property_set_data(PK, CAM1, CAM1_TOKEN, ""));
    // An empty property text drops the items field from the form, leaving just the two names that
    // identify the camera.
    EXPECT_EQ("device_name=cam1&product_key=kvcam01", last_request("/v1/iot/device/set_property")["body"].asString());
    EXPECT_EQ(1403, iot_property_set_data(PK, CAM1, CAM1_TOKEN, "not json"));

    iot_invoke_service_result_t r{};
    ASSERT_EQ(0, iot_service_invoke(PK, CAM1, CAM1_TOKEN, "Snapshot", R"({"ch":1})", &r));
    EXPECT_EQ(0, r.error_no);
    // The service's result is itself JSON text, so it is parsed before its Url can be compared.
    Json::Value result = parse(r.result);
    EXPECT_EQ(sim_.base_url() + "/iot/media/thumb/thumb.jpg", result["Url"].asString());
    Json::Value form = last_request("/v1/iot/device/invoke_service");
    EXPECT_EQ("device_name=cam1&identifier=Snapshot&input=%7B%22ch%22%3A1%7D&product_key=kvcam01",
              form["body"].asString());
    EXPECT_EQ(1404, iot_service_invoke(PK, CAM1, CAM1_TOKEN, "Nope", "{}", &r));

    struct Case {
        const char* data;
        int rc;
        int error_no;
        const char* result;
    };
    // error_no comes from ErrorNO, which may be text: "0" gives 0. A result holding only
    // NetworkType gives 1. If the result is broken JSON (5) or missing (0), both output fields
    // keep the caller's values.
    for (const Case& c : {Case{R"({"result":"{\"NetworkType\":2}"})", 0, 1, "{\"NetworkType\":2}"},
                          Case{R"({"result":"{\"ErrorNO\":\"0\"}"})", 0, 0, "{\"ErrorNO\":\"0\"}"},
                          Case{R"({"result":"{bad"})", 5, -7, "kept"}, Case{R"({})", 0, -7, "kept"}}) {
        script("POST", "/v1/iot/device/invoke_service", 200, envelope(c.data));
        iot_invoke_service_result_t s{};
        // -7 and "kept" are values that none of the replies contain, so finding them afterwards
        // means that the fields were not written.
        s.error_no = -7;
        std::strcpy(s.result, "kept");
        EXPECT_EQ(c.rc, iot_service_invoke(PK, CAM1, CAM1_TOKEN, "Reboot", "{}", &s)) << c.data;
        EXPECT_EQ(c.error_no, s.error_no) << c.data;
        EXPECT_STREQ(c.result, s.result) << c.data;
    }
}

TEST_F(IotDevice, AiDataTakesTheFirstSkillInByteOrder) {
    // Allocated on the heap because the AI text field alone takes about 200 KB, a lot for a stack
    // frame.
    auto ai = std::make_unique<iot_device_ai_data_t>();
    std::memset(ai.get(), 0, sizeof(*ai));
    ASSERT_EQ(0, iot_device_get_ai_info(PK, CAM1, CAM1_TOKEN, ai.get()));
    EXPECT_STREQ(PK, ai->product_key);
    EXPECT_STREQ(CAM1, ai->device_name);
    EXPECT_STREQ(R"({"boxes":[{"h":40,"label":"person","w":30,"x":10,"y":20}]})", ai->ai_info) << "\"10\" before \"9\"";

    struct Case {
        const char* data;
        int rc;
    };
    // An empty skill object is a success that writes nothing, while a missing or wrongly typed one
    // gives 5. In the fourth case the first skill, a, is null and the call fails: it does not move
    // on to b.
    for (const Case& c :
         {Case{R"({"data":{"skill_ai_info":{}}})", 0}, Case{R"({"data":{"x":1}})", 5}, Case{R"({"other":1})", 5},
          Case{R"({"data":{"skill_ai_info":{"a":null,"b":{}}}})", 5}, Case{R"({"data":{"skill_ai_info":[1]}})", 5}}) {
        script("POST", "/v1/gateway/quelt/get_latest_aidata", 200, envelope(c.data));
        std::strcpy(ai->ai_info, "kept");
        EXPECT_EQ(c.rc, iot_device_get_ai_info(PK, CAM1, CAM1_TOKEN, ai.get())) << c.data;
        EXPECT_STREQ("kept", ai->ai_info) << c.data;
    }
    // A very large AI text is cut to the field.
    std::string big(300000, 'z');
    script("POST", "/v1/gateway/quelt/get_latest_aidata", 200,
           envelope(R"({"data":{"skill_ai_info":{"s":")" + big + R"("}}})"));
    ASSERT_EQ(0, iot_device_get_ai_info(PK, CAM1, CAM1_TOKEN, ai.get()));
    // 300000 characters are cut to 204799 and the call still returns 0, so a caller gets no sign
    // of the cut from the return code.
    EXPECT_EQ(204799u, std::strlen(ai->ai_info));
}

TEST_F(IotDevice, SimCardData) {
    char iccid[128];
    // With no zero byte in the buffer beforehand, the string comparison holds only if the library
    // writes the terminator itself.
    std::memset(iccid, 'x', sizeof(iccid));
    ASSERT_EQ(0, iot_get_device_iccid("kv4g01", "cam4g", "tok-cam4g-33de", iccid));
    EXPECT_STREQ("89860000000000000042", iccid);
    // The failed lookup has to leave the earlier number in iccid, because the card detail request
    // below sends that buffer.
    EXPECT_EQ(5, iot_get_device_iccid(PK, CAM2, CAM2_TOKEN, iccid)) << "no card";

    iot_card_detail_data_t d;
    std::memset(&d, 0x5a, sizeof(d));
    ASSERT_EQ(0, iot_get_device_card_detail("kv4g01", "cam4g", "tok-cam4g-33de", iccid, &d));
    EXPECT_STREQ("89860000000000000042", d.iccid);
    EXPECT_STREQ("8613800000042", d.msisdn);
    EXPECT_EQ(2, d.operator_type);
    EXPECT_STREQ("1", d.card_status);
    EXPECT_STREQ("1700000000", d.activate_time);
    EXPECT_STREQ("1800000000", d.service_expired_ts);
    Json::Value r = last_request("/v2/gateway/iot/card_detail");
    EXPECT_EQ("<absent>", raw_value(r["query_string"].asString(), "product_key")) << "only the iccid is sent";

    script("GET", "/v2/gateway/iot/card_detail", 200, envelope(R"({"iccid":"1"})"));
    // Filled with 0x5a again so that the empty msisdn and the operator type 0 can come only from
    // this call.
    std::memset(&d, 0x5a, sizeof(d));
    ASSERT_EQ(0, iot_get_device_card_detail("kv4g01", "cam4g", "tok-cam4g-33de", "1", &d));
    EXPECT_STREQ("", d.msisdn) << "the record is zeroed first";
    EXPECT_EQ(0, d.operator_type);
}
