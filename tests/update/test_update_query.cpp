// The version query against the simulated update service: what is sent,
// how replies fill the record, and how failures are told apart from
// "no newer version".
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "update_test_env.h"

namespace update_test {
namespace {

// These tests drive the version query through the library's C interface and judge it by what comes
// back. A test first shapes the service's reply with set_release or script, then sends the query,
// since the reply has to be in place before the request arrives. The result comes in through a
// QueryRecorder, mostly by way of query(), and several tests compare it with the record
// update_get_last_version returns for the same handle. Error 0 means the reply was understood, 4
// that no usable reply came and 5 that its content was rejected. Handles from make_handle are
// destroyed by the fixture's TearDown.
class UpdateQueryTest : public UpdateTest {};

TEST_F(UpdateQueryTest, SendsTheQueryAndFillsTheRecord) {
    const Json::Value rel =
        set_release(R"({"title": "orvdesk 1.2", "isForce": 0, "recommand": 3, "model": "m1", "hardware": "hw2"})");
    void* h = make_handle();
    ASSERT_NE(nullptr, h);

    update_last_version_data_t lv;
    ASSERT_EQ(0, query(h, &lv));

    const Json::Value reqs = requests("/upgrade/getNewVersion");
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("GET", reqs[0]["method"].asString());
    // The whole string is compared, so a renamed, added or reordered parameter fails the test. The
    // values are those config() puts into the handle.
    EXPECT_EQ("appId=ent_v2_pc&appType=1&deviceId=dev-1&projectId=334&version=1.0.0.1&versionCode=100000001",
              reqs[0]["query_string"].asString());

    EXPECT_EQ(1, lv.has_new);
    EXPECT_STREQ("1.2.0.1", lv.version);
    EXPECT_EQ(102000001, lv.version_code);
    EXPECT_STREQ("orvdesk 1.2", lv.title);
    // Size, checksum and address are taken from the simulator's answer to set_release, so the test
    // does not depend on which installer it serves.
    EXPECT_EQ(rel["installer_size"].asInt64(), lv.size);
    EXPECT_EQ(rel["installer_md5"].asString(), lv.md5);
    EXPECT_EQ(rel["down_url_served"].asString(), lv.down_url);
    EXPECT_STREQ("修复若干问题，提升稳定性", lv.description);
    EXPECT_STREQ("2024-05-01 10:00:00", lv.publish_time);
    EXPECT_EQ(3, lv.recommand);
    EXPECT_EQ(0, lv.is_force);
    EXPECT_STREQ("m1", lv.model);
    EXPECT_STREQ("hw2", lv.hardware);

    update_last_version_data_t stored;
    ASSERT_EQ(0, update_get_last_version(h, &stored));
    // Every byte counts here, including those behind a string's terminator, which makes this
    // stricter than comparing the fields.
    EXPECT_EQ(0, std::memcmp(&lv, &stored, sizeof(lv)));
    EXPECT_TRUE(logged("update_impl::request_last_version this="));
    EXPECT_TRUE(logged("ret=0, has_new=1, version=1.2.0.1"));

    char path[512];
    ASSERT_EQ(0, update_get_download_file(h, path, sizeof(path)));
    // The path is known before any download: the cache directory, then appId, version and title
    // joined by underscores, with the space in the title kept.
    EXPECT_EQ(cache_dir_ + "/ent_v2_pc_1.2.0.1_orvdesk 1.2", path);
    // A short buffer gets a cut, terminated path.
    char small[16];
    // The filler makes a missing terminator visible. With 16 bytes, 15 characters and the
    // terminator fit, so a directory under /tmp/update-test- comes back as "/tmp/update-tes".
    std::memset(small, 'x', sizeof(small));
    ASSERT_EQ(0, update_get_download_file(h, small, sizeof(small)));
    EXPECT_EQ((cache_dir_ + "/").substr(0, 15), std::string(small));
}

TEST_F(UpdateQueryTest, NewerEqualAndOlderReleases) {
    // The order of the rows matters because they share one handle: the equal release has a newer
    // record to wipe, and the last row shows that a record can be filled again after two empty
    // answers.
    const struct {
        int release_code;
        int has_new;
    } cases[] = {
        {kClientCode + 1, 1},
        {kClientCode, 0},
        {kClientCode - 1, 0},
        {kClientCode + 1, 1},
    };
    void* h = make_handle();
    ASSERT_NE(nullptr, h);
    for (const auto& c : cases) {
        set_release("{\"versionCode\": " + std::to_string(c.release_code) + "}");
        update_last_version_data_t lv;
        ASSERT_EQ(0, query(h, &lv)) << c.release_code;
        EXPECT_EQ(c.has_new, lv.has_new) << c.release_code;
        // "No newer version" replaces a newer record known before with zeros.
        update_last_version_data_t stored;
        ASSERT_EQ(0, update_get_last_version(h, &stored));
        EXPECT_EQ(0, std::memcmp(&lv, &stored, sizeof(lv)));
        if (!c.has_new) {
            update_last_version_data_t zero;
            std::memset(&zero, 0, sizeof(zero));
            EXPECT_EQ(0, std::memcmp(&zero, &stored, sizeof(zero)));
        }
    }
}

// A failed check hands over the stored record together with its own result,
// so a caller can tell "the service could not be asked" from "up to date".
TEST_F(UpdateQueryTest, FailuresAreReportedAndKeepTheStoredRecord) {
    const std::string path = "/upgrade/getNewVersion";
    // A complete newer release whose installer is at `down_url`.
    auto release_at = [&path](const std::string& down_url) {
        // All other fields are valid, so the address alone can be the reason for error 5.
        return R"({"path": ")" + path +
               R"(", "body": {"errorCode": 0, "result": {"hasNew": 1, "version": "9", "title": "t", "md5": "ab", "size": 5, "downUrl": ")" +
               down_url + R"("}}})";
    };
    // A complete newer release announcing `size` (JSON text).
    auto release_of_size = [&path](const std::string& size) {
        // The size goes in without quotes of its own, so a row can pass a plain number such as -1
        // or, by bringing quotes along, the text "-1".
        return R"({"path": ")" + path +
               R"(", "body": {"errorCode": 0, "result": {"hasNew": 1, "version": "9", "title": "t", "md5": "ab", "size": )" +
               size + R"(, "downUrl": "http://x/y"}}})";
    };
    // Rows with 4 fail at the connection or the HTTP status. Rows with 5 get a reply whose body is
    // not JSON of the expected shape or announces a release that cannot be used.
    const struct {
        const char* name;
        std::string script;  // empty: the service is unreachable
        int err;
    } cases[] = {
        {"status 500", R"({"path": ")" + path + R"(", "status": 500, "body": {"errorCode": 0}})", 4},
        {"status 404", R"({"path": ")" + path + R"(", "status": 404, "body": "nope"})", 4},
        {"connection dropped", R"({"path": ")" + path + R"(", "fault": "drop"})", 4},
        {"unreachable", "", 4},
        {"truncated JSON", R"({"path": ")" + path + R"(", "fault": "malformed"})", 5},
        {"not JSON", R"({"path": ")" + path + R"(", "body": "<html>busy</html>"})", 5},
        {"JSON array", R"({"path": ")" + path + R"(", "body": [1, 2]})", 5},
        {"errorCode set", R"({"path": ")" + path + R"(", "body": {"errorCode": 7, "result": {"hasNew": 0}}})", 5},
        {"result missing", R"({"path": ")" + path + R"(", "body": {"errorCode": 0}})", 5},
        {"result null", R"({"path": ")" + path + R"(", "body": {"errorCode": 0, "result": null}})", 5},
        {"result not an object", R"({"path": ")" + path + R"(", "body": {"errorCode": 0, "result": "ok"}})", 5},
        {"new version without downUrl",
         R"({"path": ")" + path +
             R"(", "body": {"errorCode": 0, "result": {"hasNew": 1, "version": "9", "title": "t", "md5": "ab", "size": 5, "downUrl": ""}}})",
         5},
        {"new version with size 0",
         R"({"path": ")" + path +
             R"(", "body": {"errorCode": 0, "result": {"hasNew": 1, "version": "9", "title": "t", "md5": "ab", "size": 0, "downUrl": "http://x/y"}}})",
         5},
        {"negative versionCode",
         R"({"path": ")" + path +
             R"(", "body": {"errorCode": 0, "result": {"hasNew": 1, "version": "9", "versionCode": -3, "title": "t", "md5": "ab", "size": 5, "downUrl": "http://x/y"}}})",
         5},
        // A size that bounds nothing: negative, or past what the record holds.
        {"size -1", release_of_size("-1"), 5},
        {"size \"-1\"", release_of_size("\"-1\""), 5},
        {"size 2^63", release_of_size("9223372036854775808"), 5},
        {"size 2^64-1", release_of_size("18446744073709551615"), 5},
        {"size 2^64", release_of_size("18446744073709551616"), 5},
        {"size 1e30", release_of_size("1e30"), 5},
        // Only http and https installers are ever fetched.
        {"download address file:", release_at("file:///etc/hostname"), 5},
        {"download address ftp:", release_at("ftp://127.0.0.1:9/x.bin"), 5},
        {"download address gopher:", release_at("gopher://127.0.0.1:9/1x"), 5},
        {"download address without a scheme", release_at("127.0.0.1:9/x.bin"), 5},
    };
    void* h = make_handle();
    ASSERT_NE(nullptr, h);
    update_last_version_data_t good;
    // The stored record must be a newer release before the rows run. With an all-zero record,
    // keeping it and wiping it would look the same.
    ASSERT_EQ(0, query(h, &good));
    ASSERT_EQ(1, good.has_new);

    for (const auto& c : cases) {
        if (c.script.empty()) {
            // A port nothing listens on: the simulator's own port after a
            // throw-away bind is unreliable, so use a closed privileged one.
            ASSERT_EQ(0, update_set_host("http://127.0.0.1:9"));
        } else {
            script(c.script);
        }
        // A new recorder for each row keeps the wait below from being satisfied by the call of an
        // earlier row.
        QueryRecorder rec;
        ASSERT_EQ(0, update_request_last_version(h, &QueryRecorder::callback, &rec));
        ASSERT_TRUE(rec.wait_calls(1, 15000)) << c.name;
        const auto call = rec.last();
        EXPECT_EQ(c.err, call.err_no) << c.name;
        EXPECT_EQ(0, std::memcmp(&good, &call.record, sizeof(good))) << c.name;
        update_last_version_data_t stored;
        ASSERT_EQ(0, update_get_last_version(h, &stored));
        EXPECT_EQ(0, std::memcmp(&good, &stored, sizeof(good))) << c.name;
        // The host setting belongs to the library and not to the handle, so the unreachable row
        // would otherwise make the following rows fail with 4 as well.
        ASSERT_EQ(0, update_set_host(sim().base_url().c_str()));
    }

    // Without an earlier success the failure still differs from "no newer version".
    void* fresh = make_handle();
    ASSERT_NE(nullptr, fresh);
    script(R"({"path": ")" + path + R"(", "status": 503})");
    update_last_version_data_t lv;
    EXPECT_EQ(4, query(fresh, &lv));
    // This handle has no earlier record to hand over, so has_new is 0 just as for "no newer
    // version", and only the error number tells the two apart.
    EXPECT_EQ(0, lv.has_new);
}

TEST_F(UpdateQueryTest, Status401WithAValidBodyIsAccepted) {
    // Statuses 404, 500 and 503 end in error 4 in the test above, whereas with 401 the body is
    // still parsed and decides the result.
    script(R"({"path": "/upgrade/getNewVersion", "status": 401,
               "body": {"errorCode": 0, "result": {"hasNew": 1, "version": "3.0", "versionCode": 3000000,
                        "title": "t", "md5": "AB", "size": 10, "downUrl": "http://127.0.0.1:9/x"}}})");
    void* h = make_handle();
    ASSERT_NE(nullptr, h);
    update_last_version_data_t lv;
    ASSERT_EQ(0, query(h, &lv));
    // The service's hasNew decides, not a comparison of codes: 3000000 is below the client's
    // 100000001, and the release still counts as newer.
    EXPECT_EQ(1, lv.has_new);
    EXPECT_STREQ("3.0", lv.version);
}

// Servers send numbers as text and versions beyond 32 bits; long texts are
// cut to their fields.
TEST_F(UpdateQueryTest, LenientNumbersLargeCodesAndLongTexts) {
    // Both texts are longer than their fields, which hold 127 characters of title and 15 of
    // version besides the terminator.
    const std::string long_title(300, 't');
    const std::string long_version(40, '9');
    script(R"({"path": "/upgrade/getNewVersion",
               "body": {"errorCode": "0", "result": {"hasNew": true, "version": ")" +
           long_version + R"(", "versionCode": 30000000000, "title": ")" + long_title +
           R"(", "md5": "ab", "size": "8589934592", "downUrl": "http://127.0.0.1:9/x",
                        "recommand": "2", "isForce": "1"}}})");
    void* h = make_handle();
    ASSERT_NE(nullptr, h);
    update_last_version_data_t lv;
    ASSERT_EQ(0, query(h, &lv));
    EXPECT_EQ(1, lv.has_new);
    // Keeping just the low 32 bits of 30000000000 would give -64771072, which would look older
    // than any real version.
    EXPECT_EQ(INT_MAX, lv.version_code);  // clamped, never wrapped negative
    // This is 2^33, so the size has to stay 64 bits wide from the JSON text to the record.
    EXPECT_EQ(8589934592LL, lv.size);
    EXPECT_EQ(2, lv.recommand);
    EXPECT_EQ(1, lv.is_force);
    EXPECT_EQ(long_version.substr(0, 15), lv.version);
    EXPECT_EQ(long_title.substr(0, 127), lv.title);
}

TEST_F(UpdateQueryTest, NoCallbackAfterDestroy) {
    script(R"({"path": "/upgrade/getNewVersion", "delay_ms": 400, "pass": true})");
    update_config_t cfg = config();
    void* h = nullptr;
    // The handle is created directly because make_handle would register it, and TearDown would
    // then destroy it a second time.
    ASSERT_EQ(0, update_create_handle(&cfg, &h));
    QueryRecorder rec;
    ASSERT_EQ(0, update_request_last_version(h, &QueryRecorder::callback, &rec));
    // The limit of 300 ms lies below the scripted delay of 400 ms, so a destroy that waited for
    // the reply would exceed it.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(0, update_destroy_handle(h));
    // Destroy does not wait for the query that is under way.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    // The count is final only once the handle has been freed. Checking earlier could miss a
    // callback still on its way, and rec has to live until then too.
    ASSERT_TRUE(wait_freed(h));
    EXPECT_EQ(0u, rec.count());
    // Zero is allowed as well, since destroy may get ahead of the request.
    EXPECT_LE(requests("/upgrade/getNewVersion").size(), 1u);
}

// Values that cannot stand in a URL as they are still reach the service.
TEST_F(UpdateQueryTest, UnsafeQueryValuesAreEncoded) {
    update_config_t cfg = config();
    // Left as it is, the & would begin a second parameter named x and the # would end the query,
    // so the service would see just "PC 01" or reject the request.
    std::snprintf(cfg.deviceId, sizeof(cfg.deviceId), "%s", "PC 01&x=#1");
    std::snprintf(cfg.version, sizeof(cfg.version), "%s", "1.0 beta");
    void* h = make_handle(&cfg);
    ASSERT_NE(nullptr, h);
    update_last_version_data_t lv;
    ASSERT_EQ(0, query(h, &lv));
    EXPECT_EQ(1, lv.has_new);
    const Json::Value reqs = requests("/upgrade/getNewVersion");
    ASSERT_EQ(1u, reqs.size());
    // The parsed parameters are compared instead of query_string, so either spelling of an encoded
    // space, + or %20, passes.
    EXPECT_EQ("PC 01&x=#1", reqs[0]["query"]["deviceId"].asString());
    EXPECT_EQ("1.0 beta", reqs[0]["query"]["version"].asString());
}

}  // namespace
}  // namespace update_test
