// Initialisation, the refusal of requests before it, host choice, error texts
// and the exported symbol set.
#include <cstdio>
#include <functional>
#include <set>

#include "iot_test_env.h"

using namespace iot_test;

namespace {

// Every request export with well-formed arguments; `null_arg` passes null for
// one required argument instead.
struct RequestCall {
    // Printed in failure messages, and compared by name to leave the AI entry out of the
    // well-formed pass.
    const char* name;
    // Returns the export's own return code, so a test compares it directly with 2 for a bad
    // argument or 6 for no init.
    std::function<int(bool null_arg)> call;
};

// Builds the table of calls. The lambdas capture nothing: they write into static buffers, which
// outlive this function and the returned vector. The buffers are shared between entries, so the
// calls must run one after another, and nothing may rely on what an earlier call left in them.
std::vector<RequestCall> request_calls() {
    static iot_country_data_t countries[4];
    static iot_language_data_t langs[4];
    static iot_user_login_data_t login;
    static iot_camera_auth_data_t auth;
    static iot_video_message_item_t items[4];
    static iot_video_play_data_t play;
    static iot_media_stream_data_t media;
    static iot_event_type_data_t types[4];
    static iot_property_data_t props;
    static iot_invoke_service_result_t svc;
    static iot_card_detail_data_t card;
    static char iccid[128];
    // Two counters are needed because some exports take a pointer to int and others a pointer to
    // unsigned.
    static int icount;
    static unsigned ucount;
    return {
        {"iot_get_country_list",
         [](bool n) {
             // The count goes in as capacity and comes out as a result, so it is set again before
             // each call. A value left by an earlier call would otherwise become the capacity of
             // this one.
             icount = 4;
             return iot_get_country_list(n ? nullptr : countries, &icount);
         }},
        {"iot_get_language_list",
         [](bool n) {
             icount = 4;
             return iot_get_language_list(langs, n ? nullptr : &icount);
         }},
        {"iot_user_login", [](bool n) { return iot_user_login(n ? nullptr : "1", USER_Q, USER_T, &login); }},
        {"iot_camera_get_auth_data",
         [](bool n) { return iot_camera_get_auth_data(PK, CAM1, n ? nullptr : CAM1_TOKEN, &auth); }},
        {"iot_save_gateway_info",
         [](bool n) { return iot_save_gateway_info(PK, CAM2, "kvgw01", n ? nullptr : "gw1"); }},
        {"iot_video_get_message_list",
         [](bool n) {
             ucount = 4;
             return iot_video_get_message_list(PK, CAM1, CAM1_TOKEN, nullptr, nullptr, n ? nullptr : items, &ucount);
         }},
        {"iot_video_get_message_info",
         [](bool n) {
             return iot_video_get_message_info(PK, CAM1, CAM1_TOKEN, n ? nullptr : "m-1001", nullptr, items);
         }},
        {"iot_video_get_play_url",
         [](bool n) {
             return iot_video_get_play_url(PK, CAM1, CAM1_TOKEN, n ? nullptr : "oss://iot-sim/clip/m-1001", &play);
         }},
        {"iot_video_get_media_info",
         [](bool n) { return iot_video_get_media_info(n ? nullptr : PK, CAM1, CAM1_TOKEN, &media); }},
        {"iot_event_get_types",
         [](bool n) {
             // The bad argument here is a capacity of 0 rather than a null pointer. The array
             // stays valid, and the export still has to answer 2.
             icount = n ? 0 : 4;
             return iot_event_get_types(PK, nullptr, types, &icount);
         }},
        {"iot_property_get_data",
         [](bool n) {
             return iot_property_get_data(PK, n ? nullptr : CAM1, CAM1_TOKEN, nullptr, nullptr, -1, &props);
         }},
        {"iot_property_set_data", [](bool n) { return iot_property_set_data(PK, CAM1, CAM1_TOKEN, n ? nullptr : ""); }},
        {"iot_service_invoke",
         [](bool n) { return iot_service_invoke(PK, CAM1, CAM1_TOKEN, "Reboot", n ? nullptr : "{}", &svc); }},
        {"iot_device_get_ai_info",
         [](bool n) {
             // Both branches pass null, so this entry can show the refusal with 2 but not the
             // answer 6. The test skips its second half and makes that call itself with a real
             // record.
             return iot_device_get_ai_info(PK, CAM1, CAM1_TOKEN, n ? nullptr : (iot_device_ai_data_t*)nullptr);
         }},
        {"iot_get_device_iccid",
         [](bool n) { return iot_get_device_iccid(PK, CAM1, CAM1_TOKEN, n ? nullptr : iccid); }},
        {"iot_get_device_card_detail",
         [](bool n) { return iot_get_device_card_detail(PK, CAM1, nullptr, n ? nullptr : "8986", &card); }},
    };
}

}  // namespace

// Compares the library's dynamic symbols with the list in both directions: a listed name that is
// absent fails, and so does an unlisted name that starts with "iot_". Adding or removing an export
// therefore means editing this list too.
TEST(IotExports, EveryExportIsVisibleInTheDynamicSymbolTable) {
    // The last entry is a mangled C++ name. It must match the symbol table's spelling exactly, and
    // it lies outside the prefix check at the end.
    const std::set<std::string> wanted = {"iot_version",
                                          "iot_set_log_level",
                                          "iot_set_log_func",
                                          "iot_set_http_proxy",
                                          "iot_set_https_ca_path",
                                          "iot_set_https_ca_file",
                                          "iot_init",
                                          "iot_uninit",
                                          "iot_set_host",
                                          "iot_err_msg",
                                          "iot_get_country_list",
                                          "iot_get_language_list",
                                          "iot_user_login",
                                          "iot_user_logout",
                                          "iot_camera_get_auth_data",
                                          "iot_camera_release_auth_data",
                                          "iot_save_gateway_info",
                                          "iot_video_get_message_list",
                                          "iot_video_get_message_info",
                                          "iot_video_get_play_url",
                                          "iot_video_get_media_info",
                                          "iot_event_get_types",
                                          "iot_property_get_data",
                                          "iot_property_set_data",
                                          "iot_property_release_data",
                                          "iot_service_invoke",
                                          "iot_device_get_ai_info",
                                          "iot_get_device_iccid",
                                          "iot_get_device_card_detail",
                                          "_ZN6varnel4xlog11ILogManager11getInstanceEv"};
    // The quotes keep a library path with spaces as one shell word. Symbols that the library
    // merely imports are left out by --defined-only.
    std::string cmd = std::string("nm -D --defined-only '") + IOTLINK_SO + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::set<std::string> found;
    char line[4096];
    while (std::fgets(line, sizeof(line), p)) {
        char addr[64], type[8], name[2048];
        // Each width is one less than its buffer, which leaves room for the terminator. A line
        // such as "0000000000001139 T iot_init" yields three fields and adds iot_init. Type T
        // means a global symbol in the code section, so data and weak symbols are not collected.
        if (std::sscanf(line, "%63s %7s %2047s", addr, type, name) == 3 && std::string(type) == "T") found.insert(name);
    }
    // A command that could not run, or could not read the library, shows up here as a non-zero
    // status instead of as a long list of absent exports.
    ASSERT_EQ(0, pclose(p));
    for (const auto& w : wanted) EXPECT_TRUE(found.count(w)) << w << " is not exported";
    for (const auto& f : found) {
        // With start position 0, rfind can match nowhere but at the beginning, so this is a prefix
        // test. Other exported functions are tolerated.
        if (f.rfind("iot_", 0) == 0) {
            EXPECT_TRUE(wanted.count(f)) << "unexpected export " << f;
        }
    }
}

// Fixes the order of two checks: arguments first (2), then initialisation (6). If an export looked
// at its state first, the calls with a bad argument would return 6 and fail here.
TEST(IotState, RequestsBeforeInitAreRefusedAfterTheirArgumentChecks) {
    // The library state belongs to the process, so an earlier test may have left it initialised.
    iot_uninit();
    for (const auto& c : request_calls()) {
        EXPECT_EQ(2, c.call(true)) << c.name << " with a missing argument";
        if (std::string(c.name) != "iot_device_get_ai_info") {
            EXPECT_EQ(6, c.call(false)) << c.name;
        }
    }
    // Logout takes no arguments, so the state check is what can refuse it.
    EXPECT_EQ(6, iot_user_logout());
    // A real record gets the AI export past its argument check, so the answer becomes 6.
    auto* ai = new iot_device_ai_data_t();
    EXPECT_EQ(6, iot_device_get_ai_info(PK, CAM1, CAM1_TOKEN, ai));
    delete ai;
    // The release exports work without initialisation.
    EXPECT_EQ(0, iot_camera_release_auth_data(nullptr));
    EXPECT_EQ(0, iot_property_release_data(nullptr));
    // A zeroed record that no request has filled is accepted for release as well, so a caller may
    // release on its error path.
    iot_camera_auth_data_t never_filled{};
    EXPECT_EQ(0, iot_camera_release_auth_data(&never_filled));
}

TEST(IotState, InitRefusesMissingRequiredFields) {
    iot_uninit();
    // Null is refused with 2 only while the library is uninitialised. Once it runs, the same call
    // returns 0, as SecondInitChangesNothingAndUninitEndsTheSession shows.
    EXPECT_EQ(2, iot_init(nullptr));
    const std::vector<std::pair<const char*, std::function<void(iot_init_data_t&)>>> blanks = {
        {"app_key", [](iot_init_data_t& d) { d.app_key[0] = 0; }},
        {"app_secret", [](iot_init_data_t& d) { d.app_secret[0] = 0; }},
        {"app_ver", [](iot_init_data_t& d) { d.app_ver[0] = 0; }},
        {"os_ver", [](iot_init_data_t& d) { d.os_ver[0] = 0; }},
        {"device_id", [](iot_init_data_t& d) { d.device_id[0] = 0; }},
    };
    for (const auto& b : blanks) {
        // A fresh, complete record each round leaves one blank field at a time. Reusing it would
        // keep the earlier blanks, and the 2 would no longer prove anything about the current
        // field.
        iot_init_data_t d = init_data();
        b.second(d);
        EXPECT_EQ(2, iot_init(&d)) << b.first;
        int count = 1;
        iot_language_data_t lang[1];
        // The array and count are valid, so 6 can come from the state check and shows that the
        // refused init left nothing switched on.
        EXPECT_EQ(6, iot_get_language_list(lang, &count)) << "still uninitialised after a bad " << b.first;
    }
}

// The init line names the app key only masked, as the push and maintenance
// libraries do: its first four characters when it is long, and its length.
TEST(IotState, InitLineShowsTheAppKeyMasked) {
    struct Case {
        const char* key;
        const char* shown;
    };
    // The closing comma in each pattern pins the end of the field: nothing may follow the length,
    // and an empty key must show neither stars nor a length.
    for (const Case& c : std::vector<Case>{
             {APP_KEY, "app_key=***(11),"}, {"kvapp0123456789abcdef01", "app_key=kvap***(23),"}, {"", "app_key=,"}}) {
        SCOPED_TRACE(c.key);
        // An init on a library that is already running changes nothing, so each key needs a full
        // restart to be taken up.
        iot_uninit();
        LogCapture log;
        iot_init_data_t d = init_data();
        std::snprintf(d.app_key, sizeof(d.app_key), "%s", c.key);
        // The result is ignored because the empty key is refused with 2. The init line must appear
        // in that round too.
        iot_init(&d);
        std::vector<std::string> init_lines;
        for (const std::string& l : log.lines())
            if (l.find("iot_impl::init") != std::string::npos) init_lines.push_back(l);
        ASSERT_EQ(1u, init_lines.size());
        EXPECT_NE(std::string::npos, init_lines[0].find(c.shown)) << init_lines[0];
        EXPECT_NE(std::string::npos, init_lines[0].find("app_secret=***,")) << init_lines[0];
        // An empty key is skipped because find("") matches at position 0 of any line, which would
        // fail the check whatever was logged.
        if (c.key[0]) {
            for (const std::string& l : log.lines()) EXPECT_EQ(std::string::npos, l.find(c.key)) << l;
        }
    }
    iot_uninit();
}

// Numbers without a text give an empty string and never null for the values tried, so callers can
// print the result directly.
TEST(IotState, ErrorTextsOfTheLibraryNumbers) {
    // Number 6 is expected to have no text here, while a platform reply with code 6 gives it one
    // in PlatformCodesKeepTheFirstMessageText.
    const std::vector<std::pair<int, const char*>> table = {
        {0, ""}, {1, "failed"}, {2, "invalid param"}, {3, "memory not enough"}, {4, "net disconnect"},
        {5, ""}, {6, ""},       {987654, ""}};
    for (const auto& t : table) {
        ASSERT_NE(nullptr, iot_err_msg(t.first));
        EXPECT_STREQ(t.second, iot_err_msg(t.first)) << t.first;
    }
}

// A separate suite name is needed because GoogleTest does not allow TEST and TEST_F in one suite.
class IotStateSim : public IotSimTest {};

TEST_F(IotStateSim, SecondInitChangesNothingAndUninitEndsTheSession) {
    init_lib();
    iot_init_data_t other = init_data("a-different-secret");
    // Success is reported although the new data is dropped. The request below proves it: had the
    // other secret been taken, the answer would be 1003.
    EXPECT_EQ(0, iot_init(&other));
    EXPECT_EQ(0, iot_init(nullptr));
    iot_language_data_t langs[4];
    int count = 4;
    EXPECT_EQ(0, iot_get_language_list(langs, &count)) << "still signing with the first secret";

    EXPECT_EQ(0, iot_uninit());
    EXPECT_EQ(0, iot_uninit());
    count = 4;
    EXPECT_EQ(6, iot_get_language_list(langs, &count));
    // After a real uninit the other secret does take effect. The resulting 1003 also shows that
    // the simulator checks signatures, which gives the earlier success its meaning.
    init_lib("a-different-secret");
    count = 4;
    EXPECT_EQ(1003, iot_get_language_list(langs, &count)) << "the platform refuses a wrong signature";
    EXPECT_STREQ("sign invalid", iot_err_msg(1003));
}

TEST_F(IotStateSim, PlatformCodesKeepTheFirstMessageText) {
    init_lib();
    script("GET", "/v1/app/lang/list", 200, R"({"code":4711,"msg":"first text"})");
    script("GET", "/v1/app/lang/list", 200, R"({"code":4711,"msg":"second text"})");
    // The code arrives as a string and is still read as the number 6. It is also the library's own
    // number for a request before init, so the number alone does not tell the two apart.
    script("GET", "/v1/app/lang/list", 200, R"({"code":"6","msg":"platform six"})");
    iot_language_data_t langs[4];
    int count = 4;
    EXPECT_EQ(4711, iot_get_language_list(langs, &count));
    EXPECT_EQ(4711, iot_get_language_list(langs, &count));
    EXPECT_STREQ("first text", iot_err_msg(4711));
    EXPECT_EQ(6, iot_get_language_list(langs, &count));
    EXPECT_STREQ("platform six", iot_err_msg(6));
}

// The chosen host is seen where the request goes: through a proxy (the
// simulator) as the CONNECT target of the https URL, so no name is resolved.
TEST_F(IotStateSim, HostFollowsSetHostOrTheRegionRule) {
    ASSERT_EQ(0, iot_set_http_proxy("127.0.0.1", sim_.http_port()));
    // Runs one full round: choose a host, init with a region, send one request, uninit. It returns
    // the target the proxy recorded, or an empty string if nothing arrived. The closing uninit
    // matters, since the next round's init would otherwise be ignored.
    auto target_after_init = [&](const char* region, const char* host_before) -> std::string {
        // Null skips the call and keeps the current host, while an empty string clears it so that
        // the region decides.
        if (host_before) {
            EXPECT_EQ(0, iot_set_host(host_before));
        }
        iot_init_data_t d = init_data();
        std::snprintf(d.country_region, sizeof(d.country_region), "%s", region);
        EXPECT_EQ(0, iot_init(&d));
        int count = 1;
        iot_language_data_t lang[1];
        iot_get_language_list(lang, &count);
        iot_uninit();
        // The simulator keeps the requests of earlier rounds, so the newest entry is the one to
        // read.
        Json::Value all = parse(sim_.requests())["requests"];
        return all.empty() ? "" : all[all.size() - 1]["raw_path"].asString();
    };
    EXPECT_EQ("openapi.iot.kavro.cn:443", target_after_init("", ""));
    // The host found in the first round outlives the uninit, so region "us" has no effect until
    // the host is cleared.
    EXPECT_EQ("openapi.iot.kavro.cn:443", target_after_init("us", nullptr)) << "the first chosen host stays";
    EXPECT_EQ("us-openapi.iot.kavro.com:443", target_after_init("us", ""));
    // The region is compared with case: "cn" selects the .cn host, while "CN" is handled like "us"
    // and becomes a prefix as written.
    EXPECT_EQ("CN-openapi.iot.kavro.com:443", target_after_init("CN", ""));
    EXPECT_EQ("openapi.iot.kavro.cn:443", target_after_init("cn", ""));
    EXPECT_EQ(2, iot_set_host(nullptr));
    EXPECT_EQ("openapi.iot.kavro.cn:443", target_after_init("us", nullptr)) << "a null host changes nothing";
}

TEST_F(IotStateSim, DefaultsAndBetaReachTheCommonQuery) {
    iot_init_data_t d = init_data();
    // Stored through unsigned char so that the value 2 reaches the library unconverted.
    reinterpret_cast<unsigned char*>(&d.beta)[0] = 2;  // any non-zero byte
    ASSERT_EQ(0, iot_set_host(sim_.base_url().c_str()));
    ASSERT_EQ(0, iot_init(&d));
    iot_language_data_t langs[4];
    int count = 4;
    ASSERT_EQ(0, iot_get_language_list(langs, &count));
    // Compared undecoded, because form decoding would turn the plus in UTC+8 into a space.
    std::string qs = last_request("/v1/app/lang/list")["query_string"].asString();
    EXPECT_EQ("9.9.9.1008-beta", raw_value(qs, "appver"));
    EXPECT_EQ("CN", raw_value(qs, "ci_cy"));
    EXPECT_EQ("zh-CN", raw_value(qs, "ci_lang"));
    EXPECT_EQ("UTC+8", raw_value(qs, "ci_tz")) << "sent raw, as the platform reads it";
    EXPECT_EQ("Debian12", raw_value(qs, "ci_osver"));
    EXPECT_EQ("machine-0001", raw_value(qs, "m2"));
}
