// Devices through the C exports.
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "orv_sim_fixture.h"

using namespace orv_test;

namespace {

// Adds nothing to OrvApiTest; it gives these tests a suite name of their own, and each starts
// signed out with a freshly reset simulator.
class Devices : public OrvApiTest {};

// Runs one table of calls twice, signed out and then signed in, to pin which check comes first.
// Code 2 is a bad argument and 3 is a missing sign-in. Bind, unbind, the setters, the list and the
// search report a bad argument even when signed out, whereas get_info and get_ai_info report the
// missing sign-in first and the bad argument once signed in.
TEST_F(Devices, ArgumentChecksAndGate) {
    orv_device_data_t dev{};
    orv_device_ai_data_t ai{};
    int one = 1, zero = 0;
    struct Case {
        const char* name;
        std::function<int()> call;
        // A want_in of -1 marks a call with valid arguments, which is skipped in the second pass
        // because it would send a request and spoil the count at the end.
        int want_out, want_in;  // signed out, signed in (no request for either)
    } cases[] = {
        {"bind null code", [&] { return orv_device_bind(kEntId, "pk", "sn", nullptr, nullptr, 1); }, 2, 2},
        {"unbind null sn", [&] { return orv_device_unbind(kEntId, "pk", nullptr); }, 2, 2},
        {"set_title null pk", [&] { return orv_device_set_title(kEntId, nullptr, "sn", "t"); }, 2, 2},
        {"set_group null sn", [&] { return orv_device_set_group(kEntId, "pk", nullptr, 1); }, 2, 2},
        {"set_group_multi count 0", [&] { return orv_device_set_group_multi(kEntId, &dev, 0, 1); }, 2, 2},
        {"get_list page -1", [&] { return orv_device_get_list(kEntId, 0, -1, 10, &dev, &one, nullptr); }, 2, 2},
        {"get_list count 0", [&] { return orv_device_get_list(kEntId, 0, 0, 10, &dev, &zero, nullptr); }, 2, 2},
        {"search null keyword", [&] { return orv_device_search(kEntId, nullptr, 0, 0, 10, &dev, &one, nullptr); }, 2,
         2},
        {"get_info ent 0", [&] { return orv_device_get_info(0, 0, "pk", "sn", &dev); }, 3, 2},
        {"get_info null out", [&] { return orv_device_get_info(kEntId, 0, "pk", "sn", nullptr); }, 3, 2},
        {"ai null count", [&] { return orv_device_get_ai_info(kEntId, "pk", "dn", &ai, nullptr); }, 3, 2},
        {"ai count 0", [&] { return orv_device_get_ai_info(kEntId, "pk", "dn", &ai, &zero); }, 3, 2},
        {"ai null pk", [&] { return orv_device_get_ai_info(kEntId, nullptr, "dn", &ai, &one); }, 3, 2},
        {"bind", [&] { return orv_device_bind(kEntId, "pk", "sn", nullptr, "c", 1); }, 3, -1},
        {"get_list", [&] { return orv_device_get_list(kEntId, 0, 0, 10, &dev, &one, nullptr); }, 3, -1},
    };
    for (auto& c : cases) EXPECT_EQ(c.want_out, c.call()) << c.name;
    login();
    // Empties the simulator's request record, so the sign-in's own traffic is not counted below.
    sim().request("DELETE", "/__sim/requests");
    for (auto& c : cases)
        if (c.want_in >= 0) {
            EXPECT_EQ(c.want_in, c.call()) << c.name;
        }
    // Rejected arguments must be caught inside the library: the simulator has seen nothing since
    // the record was emptied.
    EXPECT_EQ(0, parse_json(sim().requests())["count"].asInt());
}

// Checks the query a list call sends, then how one record of the answer lands in the C struct, and
// last how page, size and buffer room interact.
TEST_F(Devices, ListRecordsFieldByField) {
    login();
    orv_device_data_t devs[20] = {};
    int count = 20, total = 0;
    ASSERT_EQ(0, orv_device_get_list(kEntId, kGroupA, 0, 20, devs, &count, &total));
    Json::Value q = last_request("/v1/device/list")["query"];
    EXPECT_EQ("9007199254741002", q["did"].asString());
    EXPECT_EQ("0", q["dc"].asString());
    // Pages count from 0 in the C call and from 1 on the wire, so page 0 is sent as "1".
    EXPECT_EQ("1", q["page"].asString());
    EXPECT_EQ("20", q["count"].asString());
    ASSERT_EQ(6, count);
    EXPECT_EQ(6, total);
    const orv_device_data_t& d = devs[0];
    EXPECT_STREQ("dev-000001", d.id);
    EXPECT_STREQ("Camera 1", d.title);
    EXPECT_STREQ("SN000001", d.sn);
    EXPECT_STREQ("devtoken-000001", d.token);
    EXPECT_STREQ("https://thumbs.example/SN000001.jpg", d.thumbnail_url);
    EXPECT_STREQ("thumbkey000001", d.thumbnail_secret_key);
    EXPECT_EQ(1, d.thumbnail_encrypt);
    EXPECT_EQ(1, d.online);
    EXPECT_EQ(0, devs[1].online);
    EXPECT_EQ(1700000000001ULL, d.bind_ts);
    // kEntId is 2^53 + 1, which a double cannot hold. A detour through floating point would give
    // 9007199254740992 and fail here.
    EXPECT_EQ(kEntId, d.ent_id);
    EXPECT_EQ(kGroupA, d.did);
    EXPECT_STREQ("pk_cam01", d.product_key);
    EXPECT_STREQ("Dome Camera", d.product_name);
    EXPECT_STREQ("https://static.example/pk_cam01.png", d.product_logo);
    EXPECT_STREQ("camera", d.category_name);
    EXPECT_EQ(1, d.media_stream);
    EXPECT_EQ(1, d.media_stream_private_key);
    EXPECT_EQ(1, d.media_stream_flv);
    EXPECT_EQ(0, d.media_stream_private);
    EXPECT_EQ(1, d.vip_level);
    EXPECT_EQ(1, d.can_live);
    EXPECT_STREQ("", d.gateway_product_key);
    EXPECT_EQ(0, d.switch_state);  // list answers carry no properties

    // Paging: a last partial page, an empty page, and too little room.
    struct Paging {
        // room is the count passed in, want the return code, and want_count the count afterwards.
        // The last two are the page and size expected in the query.
        int page, size, room, want, want_count;
        const char* want_page;
        const char* want_size;
    } paging[] = {
        {1, 4, 10, 0, 2, "2", "4"},                               // 6 devices: 4 + 2
        {5, 4, 10, 0, 0, "6", "4"},                               // past the end: empty
        {0, -1, 10, 0, 6, "1", "10"},                             // negative size: 10
        {0, 0, 10, 0, 0, "1", "0"},   {0, 6, 5, 4, 6, "1", "6"},  // room 5 for 6: ask again with 6
    };
    for (const auto& p : paging) {
        std::vector<orv_device_data_t> buf(p.room);
        // The count works both ways: room on entry, number of records on return. With code 4 it is
        // the number needed instead, so room 5 for 6 records comes back as 6.
        int n = p.room;
        EXPECT_EQ(p.want, orv_device_get_list(kEntId, kGroupA, p.page, p.size, buf.data(), &n, nullptr)) << p.page;
        EXPECT_EQ(p.want_count, n) << p.page;
        q = last_request("/v1/device/list")["query"];
        EXPECT_EQ(p.want_page, q["page"].asString());
        EXPECT_EQ(p.want_size, q["count"].asString());
        // The buffer starts zeroed, so an empty sn shows that no partial list was written when the
        // room was too small.
        if (p.want == 4) {
            EXPECT_STREQ("", buf[0].sn);
        }
    }
    // The retry that code 4 asks for: room equal to the number of records is enough, with no spare
    // element needed.
    std::vector<orv_device_data_t> room(6);
    count = 6;
    EXPECT_EQ(0, orv_device_get_list(kEntId, kGroupA, 0, 6, room.data(), &count, nullptr));
    EXPECT_EQ(6, count);
}

// Search uses the same path as the list but different parameters: keyword and group_id in place of
// did and dc.
TEST_F(Devices, SearchEncodesTheKeyword) {
    login();
    orv_device_data_t devs[20] = {};
    int count = 20;
    ASSERT_EQ(0, orv_device_search(kEntId, "Camera 1", 0, 0, 20, devs, &count, nullptr));
    Json::Value r = last_request("/v1/device/list");
    // Looks at the raw query string because the decoded one would not show how the space was sent.
    // The trailing "&" proves that the keyword ends there.
    EXPECT_NE(std::string::npos, r["query_string"].asString().find("keyword=Camera+1&"));
    EXPECT_EQ("0", r["query"]["group_id"].asString());
    EXPECT_FALSE(r["query"].isMember("dc"));
    EXPECT_FALSE(r["query"].isMember("did"));
    EXPECT_EQ(4, count);  // Camera 1, 10, 11, 12
    count = 20;
    // Sent unencoded, this keyword would split into keyword "a" and a separate dc=1. It must
    // arrive whole, and finding nothing is a success with count 0.
    ASSERT_EQ(0, orv_device_search(kEntId, "a&dc=1", kGroupB, 0, 20, devs, &count, nullptr));
    EXPECT_EQ("a&dc=1", last_request("/v1/device/list")["query"]["keyword"].asString());
    EXPECT_EQ(0, count);
}

// Follows one device, SN900001, through its life: bound in group B, renamed, moved to group A1,
// listed there and unbound. The steps depend on each other, so their order matters.
TEST_F(Devices, BindRenameMoveUnbind) {
    login();
    ASSERT_EQ(0, orv_device_bind(kEntId, "pk_cam01", "SN900001", nullptr, "BC900001", kGroupB));
    Json::Value body = body_json(last_request("/v1/device/bind"));
    // The null title passed to bind is sent as an empty string.
    EXPECT_EQ("", body["title"].asString());
    EXPECT_EQ("9007199254741003", body["group_id"].asString());
    // The same device cannot be bound twice (3003), and a serial number the simulator does not
    // know gives 3001.
    EXPECT_EQ(3003, orv_device_bind(kEntId, "pk_cam01", "SN900001", "t", "BC900001", kGroupB));
    EXPECT_EQ(3001, orv_device_bind(kEntId, "pk_cam01", "SN404", "t", "x", kGroupB));

    ASSERT_EQ(0, orv_device_set_title(kEntId, "pk_cam01", "SN900001", "Gate & Door"));
    EXPECT_EQ("Gate & Door", body_json(last_request("/v1/device/set_title"))["title"].asString());

    ASSERT_EQ(0, orv_device_set_group(kEntId, "pk_cam01", "SN900001", kGroupA1));
    body = body_json(last_request("/v1/device/set_group"));
    EXPECT_EQ("SN900001", body["sns"].asString());
    EXPECT_EQ("9007199254741004", body["group_id"].asString());
    // Exactly sns and group_id are sent; the product key given to the call is not part of the
    // body.
    EXPECT_EQ(2u, body.size());

    // Only the serial numbers are filled in, which is enough for the multi call. It joins them
    // with commas in one request to the path the single move uses.
    orv_device_data_t three[3] = {};
    std::strcpy(three[0].sn, "SN000001");
    std::strcpy(three[1].sn, "SN000002");
    std::strcpy(three[2].sn, "SN000007");
    ASSERT_EQ(0, orv_device_set_group_multi(kEntId, three, 3, kGroupA1));
    EXPECT_EQ("SN000001,SN000002,SN000007", body_json(last_request("/v1/device/set_group"))["sns"].asString());

    orv_device_data_t devs[8] = {};
    int count = 8;
    ASSERT_EQ(0, orv_device_get_list(kEntId, kGroupA1, 0, 8, devs, &count, nullptr));
    // The three devices just moved plus SN900001, which is listed last.
    ASSERT_EQ(4, count);
    EXPECT_STREQ("Gate & Door", devs[3].title);

    ASSERT_EQ(0, orv_device_unbind(kEntId, "pk_cam01", "SN900001"));
    // Once unbound, the device is unknown, so a second unbind gives 3001.
    EXPECT_EQ(3001, orv_device_unbind(kEntId, "pk_cam01", "SN900001"));
    // The previous call lowered count to 4, so the room has to be set again before the next one.
    count = 8;
    ASSERT_EQ(0, orv_device_get_list(kEntId, kGroupA1, 0, 8, devs, &count, nullptr));
    EXPECT_EQ(3, count);
}

// Covers the group parameter and its encoding first, then scripted replies that show which struct
// fields are set, defaulted or left alone when parts of the answer are missing.
TEST_F(Devices, InfoWithProperties) {
    login();
    orv_device_data_t d{};
    ASSERT_EQ(0, orv_device_get_info(kEntId, kGroupA, "pk_cam01", "SN000002", &d));
    Json::Value q = last_request("/v1/device/info")["query"];
    EXPECT_EQ("9007199254741002", q["did"].asString());
    EXPECT_EQ("SN000002", q["sn"].asString());
    EXPECT_STREQ("Camera 2", d.title);
    EXPECT_EQ(0, d.channel_id);
    EXPECT_EQ(1, d.clarity_mode);
    EXPECT_EQ(0, d.image_flip);
    EXPECT_EQ(2, d.night_vision);
    EXPECT_EQ(1, d.switch_state);

    orv_device_data_t d2{};
    ASSERT_EQ(0, orv_device_get_info(kEntId, 0, "pk_cam01", "SN000002", &d2));
    // A group of 0 leaves did out of the query, and the -1 used further down does the same.
    EXPECT_FALSE(last_request("/v1/device/info")["query"].isMember("did"));

    // The serial number is encoded once: "&" cannot add a parameter.
    script(R"({"path":"/v1/device/info","body":{"code":0,"data":{"info":{"sn":"x"}}}})");
    orv_device_data_t d3{};
    ASSERT_EQ(0, orv_device_get_info(kEntId, -1, "pk 1", "S N&did=5", &d3));
    q = last_request("/v1/device/info")["query"];
    EXPECT_EQ("S N&did=5", q["sn"].asString());
    EXPECT_EQ("pk 1", q["product_key"].asString());
    EXPECT_FALSE(q.isMember("did"));

    // Each row scripts the "data" member of one reply. The check runs after failures too, so it
    // can also state what a failed call leaves untouched.
    struct Case {
        std::string data;
        std::function<void(const orv_device_data_t&)> check;
        int want;
    } cases[] = {
        {R"({"info":{"sn":"a"}})",
         [](const orv_device_data_t& r) {
             EXPECT_EQ(7, r.switch_state);  // no "property": kept
             EXPECT_EQ(1, r.can_live);      // no "restriction": can_live 1, the others kept
             EXPECT_EQ(9, r.live_user);
         },
         0},
        {R"({"info":{"sn":"a"},"property":{"ChannelId":3}})",
         [](const orv_device_data_t& r) {
             // A "property" object without the switch entry sets the state to 1, replacing the 7
             // stored beforehand. This differs from having no "property" at all.
             EXPECT_EQ(1, r.switch_state);
             EXPECT_EQ(3, r.channel_id);
         },
         0},
        {R"({"info":{"thumbnail":{"encrypt":"AES256"},"media_stream":["flv"],"restriction":{"can_live":0,"live_user":4}}})",
         [](const orv_device_data_t& r) {
             // The encrypt text is mapped to a number: "AES256" gives 2, while the unrecognised
             // "aes-128" in the next row gives 0.
             EXPECT_EQ(2, r.thumbnail_encrypt);
             EXPECT_EQ(1, r.media_stream);
             EXPECT_EQ(1, r.media_stream_flv);
             EXPECT_EQ(5, r.media_stream_private);  // never cleared
             EXPECT_EQ(0, r.can_live);
             EXPECT_EQ(4, r.live_user);
         },
         0},
        {R"({"info":{"thumbnail":{"encrypt":"aes-128"},"media_stream":[],"gateway_info":{"product_key":"gw"}}})",
         [](const orv_device_data_t& r) {
             EXPECT_EQ(0, r.thumbnail_encrypt);
             // An empty array still sets media_stream; being an array is what counts, not having
             // entries.
             EXPECT_EQ(1, r.media_stream);
             EXPECT_STREQ("gw", r.gateway_product_key);
             EXPECT_STREQ("", r.gateway_device_name);
         },
         0},
        {R"({"info":{"sn":")" + std::string(70, 's') + R"(","bind_ts":18446744073709551615,"did":-9007199254740993}})",
         [](const orv_device_data_t& r) {
             // Text that is too long is cut, not refused: of 70 characters 63 are kept, followed
             // by the terminator.
             EXPECT_EQ(std::string(63, 's'), r.sn);
             // The largest unsigned 64-bit value, which neither a signed integer nor a double
             // could carry unchanged.
             EXPECT_EQ(18446744073709551615ULL, r.bind_ts);
             EXPECT_EQ(-9007199254740993LL, r.did);
         },
         0},
        {R"({"property":{}})", [](const orv_device_data_t& r) { EXPECT_EQ(7, r.switch_state); }, 6},
        {R"({"info":null})", [](const orv_device_data_t&) {}, 6},
    };
    for (const auto& c : cases) {
        script(R"({"path":"/v1/device/info","body":{"code":0,"data":)" + c.data + "}}");
        orv_device_data_t r{};
        // These three values are planted before the call so that a field the library leaves alone
        // can be told from one it sets. Zeroes would hide the difference.
        r.switch_state = 7;
        r.live_user = 9;
        r.media_stream_private = 5;
        EXPECT_EQ(c.want, orv_device_get_info(kEntId, 0, "pk", "sn", &r)) << c.data;
        c.check(r);
    }
}

// AI information is fetched by POST from the path that get_info reads, and ai_info is handed back
// as compact JSON text.
TEST_F(Devices, AiInformation) {
    login();
    orv_device_ai_data_t ai[3] = {};
    int count = 3;
    ASSERT_EQ(0, orv_device_get_ai_info(kEntId, "pk_cam01", "SN000003", ai, &count));
    EXPECT_EQ(1, count);
    EXPECT_STREQ(R"({"boxes":[{"h":0.4,"label":"person","w":0.3,"x":0.1,"y":0.2}]})", ai[0].ai_info);
    Json::Value r = last_request("/v1/device/info");
    EXPECT_EQ("POST", r["method"].asString());
    EXPECT_EQ("SN000003", body_json(r)["device_name"].asString());
    // The device name is the sole body member; the product key is not sent in the body.
    EXPECT_EQ(1u, body_json(r).size());

    // The wanted value sits two levels down: data.message_info holds, as text or as an object,
    // another message_info that contains ai_info.
    const std::string inner = R"({"message_info":{"ai_info":[1,2.5]}})";
    struct Case {
        std::string data;
        int want;
    } cases[] = {
        {R"({"message_info":)" + Json::valueToQuotedString(inner.c_str()) + "}", 0},  // as a text
        {R"({"message_info":)" + inner + "}", 0},                                     // as an object
        {R"({"message_info":"{\"message_info\":{}}"})", 6},
        {R"({"message_info":"not json"})", 6},
        {R"({"message_info":""})", 6},
        {R"({})", 6},
    };
    for (const auto& c : cases) {
        // The script names the method because plain device info shares this path.
        script(R"({"path":"/v1/device/info","method":"POST","body":{"code":0,"data":)" + c.data + "}}");
        orv_device_ai_data_t out[2] = {};
        int n = 2;
        EXPECT_EQ(c.want, orv_device_get_ai_info(kEntId, "pk", "dn", out, &n)) << c.data;
        // Success changes count from 2 to the 1 record written, while a failure leaves the
        // caller's 2 in place.
        EXPECT_EQ(c.want == 0 ? 1 : 2, n) << c.data;
        if (c.want == 0) {
            EXPECT_STREQ("[1,2.5]", out[0].ai_info);
        }
    }
}

// Separates replies the library refuses from those it accepts with loose types. A list that is
// missing, is not an array or holds a null entry gives 6, even when another entry is fine.
TEST_F(Devices, BadListReplies) {
    login();
    struct Case {
        const char* body;
        // A nonzero code from the platform is returned as it came, so 1006 in the reply is 1006
        // from the call.
        int want;
    } cases[] = {
        {R"({"code":0,"data":{"list":{"sn":"a"}}})", 6},
        {R"({"code":0,"data":{"total":3}})", 6},
        {R"({"code":0,"data":{"list":[{"sn":"a"},null]}})", 6},
        {R"({"code":0,"data":{"list":[{"sn":7,"online":"1","ent_id":"12","title":{"x":1},"media_stream":"flv"}]}})", 0},
        {R"({"code":1006,"msg":"elsewhere"})", 1006},
    };
    for (const auto& c : cases) {
        script(std::string(R"({"path":"/v1/device/list","body":)") + c.body + "}");
        orv_device_data_t devs[4] = {};
        int count = 4;
        EXPECT_EQ(c.want, orv_device_get_list(kEntId, 0, 0, 10, devs, &count, nullptr)) << c.body;
        if (c.want == 0) {
            // Scalars are converted across types: the number 7 becomes "7", and the texts "1" and
            // "12" become numbers. An object in a text field is stored as compact JSON, and a
            // media_stream that is not an array counts as absent.
            EXPECT_STREQ("7", devs[0].sn);
            EXPECT_EQ(1, devs[0].online);
            EXPECT_EQ(12, devs[0].ent_id);
            EXPECT_STREQ("{\"x\":1}", devs[0].title);
            EXPECT_EQ(0, devs[0].media_stream);
        } else {
            // A refused reply leaves count at the room passed in, so it must not be read as a
            // number of records.
            EXPECT_EQ(4, count);
        }
    }
}

TEST_F(Devices, ListOfTenThousandParsesInLinearTime) {
    login();
    // The data set already holds 12 devices, so 9988 more make the 10000 expected below.
    sim().request("POST", "/__sim/orv/devices", R"({"count":9988})");
    std::vector<orv_device_data_t> devs(10000);
    int count = 10000, total = 0;
    // The timed span covers the request, the simulator's answer and the parse, hence the generous
    // limit.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(0, orv_device_get_list(kEntId, 0, 0, 10000, devs.data(), &count, &total));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(10000, count);
    EXPECT_EQ(10000, total);
    EXPECT_STREQ("SN000001", devs[0].sn);
    EXPECT_EQ(kGroupA, devs[9999].did);
    // Linear work is a second or two on a quiet machine (the simulator's answer included) and stays
    // well under a minute on a loaded one; a quadratic parse of this list takes many minutes.
    EXPECT_LT(ms, 60000);
}

// The data member is converted from the one parse of the answer: a number
// written with a fraction or an exponent keeps every digit (a text round
// trip used to cut it to six), while the log line still shows the data in
// its former form, secrets masked.
TEST_F(Devices, DataIsReadFromTheOneParseAndLoggedAsBefore) {
    login();
    // Drops the sign-in's lines, so the checks below see what this one call logged.
    clear_logs();
    script(R"({"path":"/v1/device/info","body":{"code":0,"data":)"
           R"({"info":{"sn":"a","did":12345678.0,"token":"t-secret","bind_ts":1.7000000001e12}}}})");
    orv_device_data_t d{};
    ASSERT_EQ(0, orv_device_get_info(kEntId, 0, "pk_cam01", "a", &d));
    // Six digits would have turned 12345678 into 12345700, which is what the log line below still
    // shows. Likewise 1.7000000001e12 must arrive as 1700000000100, not 1700000000000.
    EXPECT_EQ(12345678, d.did);
    EXPECT_EQ(1700000000100ull, d.bind_ts);
    EXPECT_TRUE(logged(R"(data={"info":{"bind_ts":1700000000000.0,"did":12345700.0,"sn":"a","token":"***"}})"));
    for (const auto& line : logs()) EXPECT_EQ(std::string::npos, line.find("t-secret")) << line;
}

TEST_F(Devices, NoSecretInAnyLogLine) {
    orv_user_login_data_t out{};
    login(&out);
    orv_device_data_t devs[20] = {};
    int count = 20;
    ASSERT_EQ(0, orv_device_get_list(kEntId, 0, 0, 20, devs, &count, nullptr));
    orv_device_data_t info{};
    ASSERT_EQ(0, orv_device_get_info(kEntId, 0, "pk_cam01", "SN000001", &info));
    // Signing out before the logs are read brings its lines under the check as well.
    orv_user_logout();
    // The last two entries are prefixes shared by the simulator's device tokens and thumbnail
    // keys, so one entry covers many devices.
    std::vector<std::string> secrets{kQ, kT, out.access_token, out.push_key, "devtoken-", "thumbkey"};
    // With no lines stored the loop below would pass without checking anything.
    ASSERT_FALSE(logs().empty());
    for (const auto& line : logs())
        for (const auto& s : secrets) EXPECT_EQ(std::string::npos, line.find(s)) << line;
    // The masked forms must be present, which shows that these fields were logged and masked, not
    // merely left out.
    EXPECT_TRUE(logged("\"token\":\"***\""));
    EXPECT_TRUE(logged("\"secret_key\":\"***\""));
    EXPECT_TRUE(logged("\"access_token\":\"***\""));
    EXPECT_TRUE(logged("\"push_key\":\"***\""));
}

}  // namespace
