// The log upload against the simulator's log-dispatch service and its three
// object stores: a signed dispatch (re-signed once after a 401 that names
// the server's time), then a signed PUT that each store verifies itself.
// Also: the states and failures of the service, and that no log line
// carries a secret.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json/json_helpers.h"
#include "common/log/xlog.h"
#include "common/utils/text_utils.h"
#include "orv/maint/oss_module.h"
#include "orv/maint/xkbase.h"
#include "orv/zip/zip_helper.h"
#include "orv/net/log_upload.h"
#include "support/platform_sim.h"

namespace {

// Sent as the reqid of the log archive uploads; calls that pass null instead must leave the reqid
// parameter out of the dispatch query.
const char* kReqid = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
// Goes into device_name in base_init and comes back in two places the tests check: the uniqid
// field of the dispatch form and the folder part of a crash dump's object key.
const char* kUniqid = "0123456789abcdef0123456789abcdef";

// Guards g_lines, since a test may run an upload on a second thread while its own thread reads the
// captured lines.
std::mutex g_log_mutex;
std::vector<std::string> g_lines;

// Receives the upload library's log lines once base_init has registered it. The text is copied
// into a string, so the pointer need not outlive the call, but it must not be null.
void capture(int, const char* text) {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    g_lines.push_back(text);
}

// Returns a copy taken under the lock, so a caller can loop over it while further lines arrive.
std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    return g_lines;
}

// A file that cannot be opened gives an empty string instead of an error, so callers that depend
// on the content check for it, as SetUp does with the CA.
std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces an existing file. The stream closes on return, so the content can be read or uploaded
// right after the call; the folder must already exist.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Runs in the first test and again in each fixture SetUp, so xkbase_base_init has to return 0 when
// it is repeated. The ASSERT leaves only this helper: the caller carries on after a failure.
void base_init() {
    xkbase_config_t c{};
    std::snprintf(c.app_key, sizeof(c.app_key), "testkey");
    std::snprintf(c.app_secret, sizeof(c.app_secret), "testsecret");
    std::snprintf(c.package, sizeof(c.package), "com.example.desk");
    std::snprintf(c.device_name, sizeof(c.device_name), "%s", kUniqid);
    xkbase_callbacks_t cb{capture};
    ASSERT_EQ(0, xkbase_base_init(&c, &cb, 0));
}

// The seams are plain function pointers without a context argument, so the fixed nonce and time
// are handed over through these globals. A test sets both before it installs the functions.
long g_nonce_value = 0;
long g_clock_value = 0;
long fixed_nonce() { return g_nonce_value; }
long fixed_clock() { return g_clock_value; }

// Runs first: nothing is initialised yet in this process.
TEST(LogUploadState, InitOrderArgumentsAndBusy) {
    // Nothing is initialised, so a valid call gives 3, while a null path gives 2 even now: the
    // argument is checked before the state. After base_init the same valid call moves on to 4,
    // until the uploader itself is initialised.
    EXPECT_EQ(3, xkbsae_logupload("/tmp/x.zip", "zip", "log", nullptr, 5));
    EXPECT_EQ(2, xkbsae_logupload(nullptr, "zip", "log", nullptr, 5));
    xkbase_config_t empty{};
    EXPECT_EQ(2, xkbase_base_init(&empty, nullptr, 0));
    EXPECT_EQ(2, xkbase_base_init(nullptr, nullptr, 0));
    base_init();
    EXPECT_EQ(4, xkbsae_logupload("/tmp/x.zip", "zip", "log", nullptr, 5));
    EXPECT_EQ(2, xkbsae_logupload_init(nullptr));
    xkbsae_logupload_config_t conf{};
    std::snprintf(conf.region, sizeof(conf.region), "cn");
    ASSERT_EQ(0, xkbsae_logupload_init(&conf));
    // A second init without a deinit in between is refused with 5. This is why the test ends with
    // a deinit: the fixture's SetUp expects 0 from its own init.
    EXPECT_EQ(5, xkbsae_logupload_init(&conf));
    // Sets the busy flag by hand, so the refusal can be checked without an upload in progress. It
    // has to be cleared again, or later uploads in this process would be refused too.
    xkbsae_logupload_set_busy(1);
    char err[64];
    EXPECT_EQ(8, xkbsae_logupload_errmsg("/tmp/x.zip", "zip", "log", nullptr, 5, err, sizeof(err)));
    EXPECT_STREQ("busy", err);
    EXPECT_EQ(1, xkbsae_logupload_is_busy());
    xkbsae_logupload_set_busy(0);
    EXPECT_STREQ("1.0.6", xkbsae_logupload_version());
    EXPECT_STREQ("upload busy", xkbase_error_name(8));
    EXPECT_STREQ("", xkbase_error_name(10));
    // 32 hex digits and the terminating null.
    char md5[33];
    // The input is app key, time, nonce and app secret joined without separators: 7 + 10 + 8 + 10
    // = 35 bytes, the length passed. The digest is the same sign that the stale clock test expects
    // in its second dispatch.
    xkbase_md5_hex(
        "testkey1700000000"
        "12345678testsecret",
        35, md5);
    EXPECT_STREQ("c01240bd2171eff076f6fb94a362ea77", md5);
    xkbsae_logupload_deinit();
    // Without an uploader the worker's uploads answer "unavailable" again.
    EXPECT_EQ(kLogUploadUnavailable, log_upload("/tmp/x.zip", "zip", "log", nullptr, 5));
}

// One simulator serves the whole suite, while each test gets a reset simulator, a new temporary
// folder and a freshly initialised uploader. SetUp and TearDown must stay paired, because an
// uploader left initialised makes the next init fail.
class LogUpload : public ::testing::Test {
protected:
    // The result of start is not looked at here; a simulator that did not come up is reported by
    // the running() check in SetUp, with its last error.
    static void SetUpTestSuite() {
        sim_ = new orv_test::PlatformSim();
        sim_->start({"--tls", "--modules", "log_dispatch"});
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(sim_->running()) << sim_->last_error();
        ASSERT_TRUE(sim_->reset());
        // mkdtemp writes the final name over the X characters, so the template must be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/maint_upload_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(tmpl));
        dir_ = tmpl;
        const std::string ca = read_all(sim_->ca_file());
        ASSERT_FALSE(ca.empty());
        ::mkdir((dir_ + "/oss.pem").c_str(), 0700);
        // The simulator's CA is stored under each of the three store names, in the folder that
        // oss_ca_path names below, so uploads to any of the providers find a CA that matches the
        // simulator.
        for (const char* name : {"oss_vx.pem", "oss_ali.pem", "oss_aws.pem"}) write_text(dir_ + "/oss.pem/" + name, ca);
        {
            // Lines of an earlier test must go, or a search for an expected line could be
            // satisfied by them.
            std::lock_guard<std::mutex> lk(g_log_mutex);
            g_lines.clear();
        }
        // Removes a fixed nonce and clock that an earlier test may have installed; the test that
        // expects a fresh nonce for each upload depends on it.
        xkbase_set_test_seams(nullptr, nullptr);
        base_init();
        // Only the first host leads to the simulator. With the region set to cn below, the
        // dispatches of these tests arrive there.
        xkbase_set_dispatch_hosts(sim_->https_base_url().c_str(), "unused.example");
        xk_oss_set_domains(".aws.localhost", ".vx.localhost");
        xkbsae_logupload_config_t conf{};
        std::snprintf(conf.ca_file, sizeof(conf.ca_file), "%s", sim_->ca_file().c_str());
        std::snprintf(conf.oss_ca_path, sizeof(conf.oss_ca_path), "%s/oss.pem", dir_.c_str());
        std::snprintf(conf.region, sizeof(conf.region), "cn");
        ASSERT_EQ(0, xkbsae_logupload_init(&conf));
    }

    // Stops the uploader before its folder with the CA files is deleted, and drops the seams so
    // that later tests do not inherit a fixed time.
    void TearDown() override {
        xkbsae_logupload_deinit();
        xkbase_set_test_seams(nullptr, nullptr);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Sets how the simulator's dispatch service answers from now on. A failed ASSERT returns from
    // this helper only, and the test then continues.
    void configure(const std::string& json) {
        ASSERT_EQ(200, sim_->request("POST", "/__sim/log_dispatch", json).status);
    }
    // Each call asks the simulator again and returns a snapshot, so a test has to call it after
    // the upload it wants to see.
    Json::Value state() { return json_parse(sim_->request("GET", "/__sim/log_dispatch").body.c_str()); }
    // Lists the PUTs the simulator received, including those it answered with an error, whereas
    // the objects in state() are the ones that were stored.
    Json::Value put_requests() {
        return json_parse(sim_->request("GET", "/__sim/requests?method=PUT").body.c_str())["requests"];
    }

    // Builds a small log folder with a subfolder and a 200000 byte file, then zips it. The checks
    // use EXPECT because an ASSERT cannot be used in a function that returns a value.
    std::string make_archive() {
        const std::string logs = dir_ + "/log";
        zip_make_folders((logs + "/sub").c_str());
        write_text(logs + "/a.log", "first log line\n");
        write_text(logs + "/sub/b.log", std::string(200000, 'b'));
        const std::string archive = dir_ + "/log.zip";
        EXPECT_EQ(0, zip_compress_folder(archive.c_str(), logs.c_str(), logs.c_str(), nullptr, 9, ZIP_MODE_CREATE));
        return archive;
    }

    // No line shows the app secret, the app key in the clear, a signature
    // or a credential the dispatch handed out.
    void expect_no_secret_in_logs(const std::vector<std::string>& extra = {}) {
        // The two parameter names catch a logged signature whatever its value is. Credentials are
        // added from the simulator's state, and a test passes in extra whatever that list may not
        // hold, such as secrets written straight into a reply.
        std::vector<std::string> secrets = {"testsecret", "testkey", "sign=", "Signature="};
        const Json::Value creds = state()["credentials"];
        for (const std::string& id : creds.getMemberNames()) {
            secrets.push_back(creds[id]["secret"].asString());
            // An empty token has to be skipped: find with an empty string matches at position 0 of
            // any line, so the check would fail on each one.
            if (!creds[id]["token"].asString().empty()) secrets.push_back(creds[id]["token"].asString());
        }
        secrets.insert(secrets.end(), extra.begin(), extra.end());
        for (const std::string& line : lines())
            for (const std::string& s : secrets) EXPECT_EQ(std::string::npos, line.find(s)) << s << " in: " << line;
    }

    static orv_test::PlatformSim* sim_;
    std::string dir_;
};

orv_test::PlatformSim* LogUpload::sim_ = nullptr;

TEST_F(LogUpload, ZippedLogsReachEachStoreWithAFreshNonceEveryTime) {
    const std::string archive = make_archive();
    const std::string bytes = read_all(archive);
    // Taken from the local archive, to be compared with the digest the simulator computed over
    // what it received.
    const std::string md5 = md5_hex_of_buffer(bytes.data(), static_cast<int>(bytes.size()));
    std::set<std::string> nonces;
    struct Case {
        const char* provider;
        const char* scheme;
    };
    // The simulator is not reset between providers, so its lists grow with each round and the
    // checks below look at the last entry.
    for (const Case& c : {Case{"Kavro", "aws"}, Case{"ali", "aliyun"}, Case{"aws", "aws"}}) {
        SCOPED_TRACE(c.provider);
        configure(std::string("{\"provider\":\"") + c.provider + "\"}");
        // Through the worker's entry point: the library installed itself.
        EXPECT_EQ(0, log_upload(archive.c_str(), "zip", "log", kReqid, 30));
        const Json::Value st = state();
        // Has to be an ASSERT: with an empty list, size() - 1 below would wrap around to a huge
        // index.
        ASSERT_GE(st["objects"].size(), 1u);
        const Json::Value obj = st["objects"][st["objects"].size() - 1];
        EXPECT_EQ(c.provider, obj["provider"].asString());
        EXPECT_EQ(bytes.size(), obj["size"].asUInt64());
        EXPECT_EQ(md5, obj["md5"].asString());
        EXPECT_EQ("application/octet-stream", obj["content_type"].asString());
        const std::string query = st["dispatches"][st["dispatches"].size() - 1]["query"].asString();
        const size_t at = query.find("&ns=");
        ASSERT_NE(std::string::npos, at);
        // The marker is 4 characters long, so the value starts at at + 4 and ends before the next
        // ampersand. With the marker at 0 and an 8 digit nonce, that ampersand is at 12 and the
        // length is 12 - 0 - 4 = 8.
        nonces.insert(query.substr(at + 4, query.find('&', at + 4) - at - 4));
        bool completion_logged = false;
        for (const std::string& l : lines())
            if (l.find("oss upload file complete, err_no=0") != std::string::npos) completion_logged = true;
        EXPECT_TRUE(completion_logged);
    }
    // The set drops duplicates, so three entries mean that no nonce was used twice.
    EXPECT_EQ(3u, nonces.size());
    for (const std::string& ns : nonces) {
        EXPECT_EQ(8u, ns.size()) << ns;
        // Together with the length of 8 this rules out a leading zero: the smallest nonce is
        // 10000000.
        EXPECT_GE(std::stol(ns), 10000000L);
    }
    expect_no_secret_in_logs();
}

TEST_F(LogUpload, StaleClockIsResignedOnceWithTheServerTimeAndTheSameNonce) {
    g_nonce_value = 12345678;
    // The local clock is 10000 seconds behind the server time configured below, which makes the
    // simulator refuse the first dispatch with 401.
    g_clock_value = 1699990000;
    xkbase_set_test_seams(fixed_nonce, fixed_clock);
    configure(R"({"provider":"aws","server_time":1700000000})");
    const std::string archive = make_archive();
    char err[64];
    EXPECT_EQ(0, xkbsae_logupload_errmsg(archive.c_str(), "zip", "log", kReqid, 30, err, sizeof(err)));
    EXPECT_STREQ("none", err);
    const Json::Value d = state()["dispatches"];
    ASSERT_EQ(2u, d.size());
    // The part both queries share, nonce included. Just the time differs between them, and with it
    // the sign, which is computed over the time.
    const std::string head =
        "appkey=testkey&package=com.example.desk&model=pc&ns=12345678&reqid=" + std::string(kReqid);
    EXPECT_EQ(head + "&sign=833be6192a20a603ee98cea11b90b17e&time=1699990000&ver=1.0.6", d[0]["query"].asString());
    EXPECT_EQ(401, d[0]["status"].asInt());
    EXPECT_EQ(head + "&sign=c01240bd2171eff076f6fb94a362ea77&time=1700000000&ver=1.0.6", d[1]["query"].asString());
    EXPECT_EQ(std::string("ext=zip&module=log&uniqid=") + kUniqid, d[1]["form"].asString());
    const Json::Value puts = put_requests();
    ASSERT_EQ(1u, puts.size());
    // This is the server's 1700000000 in UTC, 22:13:20. The local clock would have given 19:26:40,
    // so the PUT is signed with the corrected time as well.
    EXPECT_EQ("20231114T221320Z", puts[0]["headers"]["x-amz-date"].asString());
    // The two signatures are also searched for by value, which finds them even where no parameter
    // name stands in front.
    expect_no_secret_in_logs({"833be6192a20a603ee98cea11b90b17e", "c01240bd2171eff076f6fb94a362ea77"});
}

TEST_F(LogUpload, CrashDumpsGoWithoutReqidAndNullTextsBecomeNoneAndAll) {
    g_nonce_value = 10000000;
    // Equal to the configured server time, so no dispatch is refused and the two uploads make
    // exactly two dispatches.
    g_clock_value = 1700000000;
    xkbase_set_test_seams(fixed_nonce, fixed_clock);
    configure(R"({"provider":"Kavro","server_time":1700000000})");
    const std::string dump = dir_ + "/crash_1.dmp";
    write_text(dump, "signal 11\nbacktrace\n");
    EXPECT_EQ(0, log_upload(dump.c_str(), "dmp", "crash", nullptr, 60));
    EXPECT_EQ(0, xkbsae_logupload(dump.c_str(), nullptr, nullptr, nullptr, 60));
    const Json::Value d = state()["dispatches"];
    ASSERT_EQ(2u, d.size());
    // With a null reqid the parameter is missing altogether, not sent empty, and the sign follows
    // the nonce directly.
    const std::string query =
        "appkey=testkey&package=com.example.desk&model=pc&ns=10000000&sign=c627e38d9b336f5f6ed8fac9609215b0&"
        "time=1700000000&ver=1.0.6";
    EXPECT_EQ(query, d[0]["query"].asString());
    EXPECT_EQ(std::string("ext=dmp&module=crash&uniqid=") + kUniqid, d[0]["form"].asString());
    EXPECT_EQ(std::string("ext=none&module=all&uniqid=") + kUniqid, d[1]["form"].asString());
    EXPECT_EQ(2u, state()["objects"].size());
}

TEST_F(LogUpload, ASecondUploadMeanwhileReturnsBusyAtOnce) {
    configure(R"({"provider":"aws"})");
    // Holds the first upload in its dispatch for 1.5 seconds, long enough for the second call to
    // meet it. The request is still answered normally afterwards, so the first upload ends with 0.
    ASSERT_TRUE(sim_->script(R"({"method":"POST","path":"/v2/log/dispatch","delay_ms":1500,"pass":true})"));
    const std::string dump = dir_ + "/d.dmp";
    write_text(dump, "dump");
    // Starts at -1, so a 0 can only come from the thread. It is read after join, which makes the
    // thread's write visible here.
    int first = -1;
    std::thread t([&] { first = xkbsae_logupload(dump.c_str(), "dmp", "crash", nullptr, 30); });
    // Polls until the thread has really begun its upload, for at most 10 seconds, so that a thread
    // that never gets there cannot hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!xkbsae_logupload_is_busy() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(xkbsae_logupload_is_busy());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(8, log_upload(dump.c_str(), "dmp", "crash", nullptr, 30));
    // Well below the 1.5 second delay: a call that waited for the first upload would not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    t.join();
    EXPECT_EQ(0, first);
    EXPECT_EQ(0, xkbsae_logupload_is_busy());
}

TEST_F(LogUpload, StoreErrorStatusIsReportedNeverSuccess) {
    const std::string archive = make_archive();
    configure(R"({"provider":"aws"})");
    // Only the PUT fails here; the dispatch before it succeeds. The result is therefore 9 with the
    // store's status in the text, not the 6 of a failed dispatch, and the body "busy" has nothing
    // to do with the busy result 8.
    ASSERT_TRUE(sim_->script(R"({"method":"PUT","path":"^/logs/.*","status":503,"body":"busy"})"));
    char err[64];
    EXPECT_EQ(9, xkbsae_logupload_errmsg(archive.c_str(), "zip", "log", kReqid, 30, err, sizeof(err)));
    EXPECT_STREQ("oss curl err 503", err);
    EXPECT_EQ(0u, state()["objects"].size());
}

TEST_F(LogUpload, SignatureMismatchIsReportedWithTheTokenMasked) {
    // The dispatch hands out a secret that the store does not hold: the
    // store answers 403 with its string to sign, token included.
    const std::string token = "CAIS+tokenValue/with=signs";
    for (const char* provider : {"aws", "ali"}) {
        SCOPED_TRACE(provider);
        ASSERT_TRUE(sim_->reset());
        {
            // Cleared for each provider, so the masked line found below must come from this
            // provider's upload.
            std::lock_guard<std::mutex> lk(g_log_mutex);
            g_lines.clear();
        }
        const std::string p = provider;
        const std::string endpoint = (p == "aws" ? "s3.eu-west-1.aws.localhost:" : "oss-cn-hangzhou.ali.localhost:") +
                                     std::to_string(sim_->https_port());
        // The same key id has one secret in the store's credentials and another in the reply. The
        // store therefore knows the key but computes a different signature, which leads to the
        // 403.
        configure(R"({"credentials":{"KID1":{"secret":"store-side","token":")" + token + R"(","provider":")" + p +
                  R"(","bucket":"b1"}},"reply":{"code":0,"data":{"endpoint":")" + endpoint +
                  R"(","bucket":"b1","path":"/logs/x.zip","provider":")" + p +
                  R"(","sts":{"accesskey_id":"KID1","accesskey_secret":"client-side","security_token":")" + token +
                  R"("}}}})");
        const std::string dump = dir_ + "/d.dmp";
        write_text(dump, "dump");
        char err[64];
        EXPECT_EQ(9, xkbsae_logupload_errmsg(dump.c_str(), "dmp", "crash", nullptr, 30, err, sizeof(err)));
        EXPECT_STREQ("oss curl err 403", err);
        bool masked = false;
        for (const std::string& l : lines()) {
            // Both texts must be in the same line: the store's error is still logged, with
            // asterisks in it.
            if (l.find("SignatureDoesNotMatch") != std::string::npos && l.find("***") != std::string::npos)
                masked = true;
        }
        EXPECT_TRUE(masked);
        // The search compares plain text, so the percent-encoded form of the token, with its plus
        // sign as %2B, has to be listed separately.
        expect_no_secret_in_logs({token, "client-side", "CAIS%2BtokenValue"});
    }
}

TEST_F(LogUpload, DispatchFailuresAndUnusableReplies) {
    const std::string dump = dir_ + "/d.dmp";
    write_text(dump, "dump");
    char err[64];
    // Fails exactly two requests, the first attempt and its single retry, so nothing of this fault
    // is left for the cases below.
    ASSERT_TRUE(sim_->script(R"({"method":"POST","path":"/v2/log/dispatch","status":500,"body":"x","times":2})"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(6, xkbsae_logupload_errmsg(dump.c_str(), "dmp", "crash", nullptr, 30, err, sizeof(err)));
    // The retry does not follow at once: the two attempts together take at least 200 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_STREQ("curl err 500", err);
    const Json::Value log = json_parse(sim_->requests("/v2/log/dispatch").c_str());
    EXPECT_EQ(2, log["count"].asInt());
    // A retry after a 500 repeats the query unchanged, with the same nonce, time and sign. Only a
    // 401 leads to a new signature.
    EXPECT_EQ(log["requests"][0]["query_string"].asString(), log["requests"][1]["query_string"].asString());

    struct Case {
        const char* reply;
        int result;
    };
    // The fields of a usable reply except for the path, which the loop at the end adds, so the
    // path alone makes those replies unusable.
    const std::string ok_data =
        R"("endpoint":"e","bucket":"b","provider":"aws","sts":{"accesskey_id":"i","accesskey_secret":"SECRETX","security_token":"TOKENX"})";
    // An otherwise complete reply with an unknown provider gives 9. Missing credentials, a text
    // cut off in mid object, a code other than 0 and a text that is not JSON give 1.
    for (
        const Case& c : std::vector<Case>{
            {R"({"code":0,"data":{"endpoint":"e","bucket":"b","path":"/k","provider":"gcs","sts":{"accesskey_id":"i","accesskey_secret":"SECRETX","security_token":"TOKENX"}}})",
             9},
            {R"({"code":0,"data":{"endpoint":"e","bucket":"b","path":"/k","provider":"aws"}})", 1},
            {R"({"code":0,"data":{"endpoint":"e","bucket":"b","path":"",)", 1},
            {R"({"code":5,"data":{}})", 1},
            {"not json, accesskey_secret", 1}}) {
        SCOPED_TRACE(c.reply);
        ASSERT_EQ(200, sim_->request("POST", "/__sim/log_dispatch",
                                     std::string(R"({"reply":)") + json_to_string(json_parse(c.reply), false, -1) + "}")
                           .status);
        if (json_parse(c.reply).isNull()) {
            // Not JSON: script the raw text.
            Json::Value s;
            // Built as a JSON value so that the quotes in the raw reply are escaped properly
            // inside the script.
            s["method"] = "POST";
            s["path"] = "/v2/log/dispatch";
            s["body"] = c.reply;
            ASSERT_TRUE(sim_->script(json_to_string(s, false, -1)));
        }
        EXPECT_EQ(c.result, xkbsae_logupload(dump.c_str(), "dmp", "crash", nullptr, 30));
    }
    // A reply whose path is empty or "/" names no object.
    for (const char* path : {"", "/"}) {
        configure(std::string(R"({"reply":{"code":0,"data":{"path":")") + path + "\"," + ok_data + "}}}");
        EXPECT_EQ(1, xkbsae_logupload(dump.c_str(), "dmp", "crash", nullptr, 30)) << path;
    }
    // These credentials were written into the replies directly, so they are passed by value.
    expect_no_secret_in_logs({"SECRETX", "TOKENX"});
}

// ---- crash dumps of earlier runs ------------------------------------------------

std::mutex g_program_log_mutex;
// Holds the program's own log, apart from the library's lines in g_lines. No test clears it, so it
// grows over the whole run.
std::vector<std::string> g_program_lines;

// Called by the log's writer, hence the lock. A null text is kept as an empty line.
int capture_program_line(int, int, const char* text) {
    std::lock_guard<std::mutex> lk(g_program_log_mutex);
    g_program_lines.emplace_back(text ? text : "");
    return 0;
}

// The program's own log (the crash round logs there), captured from the first
// use on.
std::vector<std::string> program_lines() {
    varnel::xlog::ILogManager* mgr = varnel::xlog::moduleInstance();
    // The initialiser of the static runs once per process: it sets callback and levels first and
    // starts the log last, so the first line written already reaches the callback. Later calls go
    // straight to the wait.
    static const bool started = [mgr] {
        mgr->setLoggerOutputCallback(0, capture_program_line);
        mgr->setLoggerDisplay(0, true);
        mgr->setLoggerOutFile(0, false);
        mgr->setLoggerLevel(0, varnel::xlog::LOG_LEVEL_TRACE);
        mgr->setLoggerFileLevel(0, varnel::xlog::LOG_LEVEL_TRACE);
        return mgr->start();
    }();
    (void)started;
    // Lines are queued and written later by the writer. This waits until none is pending, for at
    // most 1000 times 2 ms, so that lines logged just before the call are in the copy.
    for (int i = 0; i < 1000 && mgr->getPendingCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lk(g_program_log_mutex);
    return g_program_lines;
}

// A loopback port on which nothing listens: connects are refused.
int closed_port() {
    // The address is zeroed, so the port is 0 and bind lets the system pick a free one.
    // getsockname then reads it back, and as listen is never called, a connect to it is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Reuses the simulator and uploader set up by LogUpload and adds a crash folder, dumps of known
// age and counts over the program's log. upload_crash_dumps works on that folder.
class CrashUpload : public LogUpload {
protected:
    void SetUp() override {
        LogUpload::SetUp();
        crash_ = dir_ + "/crash";
        ASSERT_EQ(0, ::mkdir(crash_.c_str(), 0700));
        // Called for its side effect: it starts the capture before the first crash upload logs
        // anything. The lines it returns are not needed.
        program_lines();
    }

    // Dumps named crash_00.dmp, crash_01.dmp ... with distinct contents, each
    // one second newer than the one before, so their age order is known.
    std::vector<std::string> make_dumps(int count) {
        std::vector<std::string> paths;
        // An hour ago, so that even the newest of twelve dumps, at base + 11 seconds, has a time
        // in the past.
        const time_t base = ::time(nullptr) - 3600;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "crash_%02d.dmp", i);
            const std::string path = crash_ + "/" + name;
            // The number in the text gives each dump its own digest, by which the tests recognise
            // the order in which the dumps were stored.
            write_text(path, "signal 11\nbacktrace of dump " + std::to_string(i) + "\n");
            struct timeval tv[2] = {{base + i, 0}, {base + i, 0}};
            EXPECT_EQ(0, ::utimes(path.c_str(), tv));
            paths.push_back(path);
        }
        return paths;
    }
    static bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
    // A missing file gives the digest of empty content, so a test checks that the dump exists
    // before it compares.
    static std::string md5_of(const std::string& path) {
        const std::string bytes = read_all(path);
        return md5_hex_of_buffer(bytes.data(), static_cast<int>(bytes.size()));
    }
    std::vector<std::string> stored_md5s() {
        std::vector<std::string> out;
        const Json::Value st = state();
        for (const Json::Value& o : st["objects"]) out.push_back(o["md5"].asString());
        return out;
    }
    // Counts over the whole run, not the current test; a caller that needs the lines of one step
    // compares the counts before and after it.
    static size_t count_lines(const std::string& text) {
        size_t n = 0;
        for (const std::string& l : program_lines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

    std::string crash_;
};

// A dump stays in its folder until its upload succeeded: with no dispatch
// address, a dispatch service that refuses connections or fails, or a store
// that fails, every dump is still there afterwards; once the service works
// they are uploaded, oldest first, and only then removed.
TEST_F(CrashUpload, DumpsStayUntilTheirUploadSucceeded) {
    const std::vector<std::string> dumps = make_dumps(3);
    std::vector<std::string> md5s;
    // Taken beforehand, because a successful upload removes the file.
    for (const std::string& d : dumps) md5s.push_back(md5_of(d));
    const std::string working = sim_->https_base_url();
    const std::string refused = "https://127.0.0.1:" + std::to_string(closed_port());
    struct Case {
        const char* name;
        std::string dispatch_base;
        const char* script;  // a fault of the simulator, or null
        int attempts;        // dispatch requests that reach the simulator
    };
    // The attempts follow from where the fault lies. Without an address or with a refused
    // connection nothing reaches the simulator. A 503 from the dispatch costs the first dump two
    // requests and ends the round. A failing store still gets one dispatch for each of the three
    // dumps.
    for (const Case& c : std::vector<Case>{
             {"no dispatch address", "", nullptr, 0},
             {"dispatch refuses connections", refused, nullptr, 0},
             {"dispatch answers 503", working,
              R"({"method":"POST","path":"/v2/log/dispatch","status":503,"body":"down","times":100})", 2},
             {"store answers 503", working,
              R"({"method":"PUT","path":"^/logs/.*","status":503,"body":"busy","times":100})", 3},
         }) {
        SCOPED_TRACE(c.name);
        // Also discards the fault of the previous case, which was scripted for up to 100 requests.
        ASSERT_TRUE(sim_->reset());
        configure(R"({"provider":"aws"})");
        if (c.script) {
            ASSERT_TRUE(sim_->script(c.script));
        }
        xkbase_set_dispatch_hosts(c.dispatch_base.c_str(), nullptr);
        // Earlier cases have already logged the same text, so only the difference counts.
        const size_t failed_before = count_lines("crash upload failed");
        EXPECT_EQ(0, upload_crash_dumps(crash_));
        for (size_t i = 0; i < dumps.size(); ++i) {
            ASSERT_TRUE(exists(dumps[i])) << dumps[i];
            EXPECT_EQ(md5s[i], md5_of(dumps[i]));
        }
        EXPECT_EQ(0u, state()["objects"].size());
        EXPECT_EQ(c.attempts, json_parse(sim_->requests("/v2/log/dispatch").c_str())["count"].asInt());
        // A dispatch that cannot be reached is not asked again for each dump;
        // a store that fails one dump does not stop the others.
        EXPECT_EQ(c.attempts == 3 ? 3u : 1u, count_lines("crash upload failed") - failed_before);
    }

    ASSERT_TRUE(sim_->reset());
    configure(R"({"provider":"aws"})");
    xkbase_set_dispatch_hosts(working.c_str(), nullptr);
    EXPECT_EQ(3, upload_crash_dumps(crash_));
    // Comparing the lists in order shows that the dumps were sent oldest first.
    EXPECT_EQ(md5s, stored_md5s());
    for (const std::string& d : dumps) EXPECT_FALSE(exists(d)) << d;
    // An absolute count, which holds as long as no earlier test in the process has uploaded crash
    // dumps successfully.
    EXPECT_EQ(3u, count_lines("crash upload ok"));
    expect_no_secret_in_logs();
}

// A stop between a dump's upload and its removal sends it again at the next
// start: in every store it then rewrites the one object named after the dump
// (in the folder the dispatch service gave) instead of adding a second copy.
// A log archive keeps the name the service gives it, and a store that
// refuses the dump's own name still gets the dump under the given one.
TEST_F(CrashUpload, ADumpSentAgainRewritesTheSameObject) {
    for (const char* provider : {"Kavro", "ali", "aws"}) {
        SCOPED_TRACE(provider);
        ASSERT_TRUE(sim_->reset());
        configure(std::string(R"({"provider":")") + provider + "\"}");
        const std::string dump = make_dumps(1)[0];
        const std::string bytes = read_all(dump);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(1, upload_crash_dumps(crash_)) << round;
            EXPECT_FALSE(exists(dump));
            // Since this also happens after the second round, the file still exists when its
            // digest is taken below.
            write_text(dump, bytes);  // as if the removal had not happened
        }
        const Json::Value objects = state()["objects"];
        // The simulator lists one entry per accepted PUT, so a rewritten object appears twice with
        // the same key.
        ASSERT_EQ(2u, objects.size());
        for (const Json::Value& o : objects) {
            EXPECT_EQ(std::string("logs/crash/") + kUniqid + "/crash_00.dmp", o["key"].asString());
            EXPECT_EQ(md5_of(dump), o["md5"].asString());
        }
    }

    ASSERT_TRUE(sim_->reset());
    configure(R"({"provider":"aws"})");
    const std::string archive = make_archive();
    for (int round = 0; round < 2; ++round) EXPECT_EQ(0, log_upload(archive.c_str(), "zip", "log", "r1", 30));
    Json::Value objects = state()["objects"];
    ASSERT_EQ(2u, objects.size());
    EXPECT_NE(objects[0]["key"].asString(), objects[1]["key"].asString()) << "a log archive keeps the given names";

    ASSERT_TRUE(sim_->reset());
    configure(R"({"provider":"Kavro"})");
    // Refuses the dump's own name once. In the raw string the doubled backslash is a JSON escape,
    // which leaves an escaped dot in the pattern.
    ASSERT_TRUE(sim_->script(R"({"method":"PUT","path":"^/logs/crash/.*/crash_00\\.dmp$","status":403,)"
                             R"("body":"<Error><Code>AccessDenied</Code></Error>","times":1})"));
    // Not created here: it is the file written back at the end of the provider loop above.
    const std::string dump = crash_ + "/crash_00.dmp";
    EXPECT_EQ(1, upload_crash_dumps(crash_));
    EXPECT_FALSE(exists(dump));
    objects = state()["objects"];
    ASSERT_EQ(1u, objects.size());
    const std::string key = objects[0]["key"].asString();
    // rfind with position 0 can only match at the start, so this checks the prefix: the service's
    // folder is kept, while the file name is the given one.
    EXPECT_EQ(0u, key.rfind(std::string("logs/crash/") + kUniqid + "/", 0)) << key;
    EXPECT_EQ(std::string::npos, key.find("crash_00")) << key;
    // The refused PUT under the dump's own name and the accepted one under the given name.
    EXPECT_EQ(2, static_cast<int>(put_requests().size()));
}

// The folder keeps the newest ten dumps whatever happens to the upload; the
// older ones are removed first, each with a line in the log.
TEST_F(CrashUpload, FolderKeepsTheNewestTenDumpsOldestRemovedFirst) {
    // The numbers below rest on this limit: of twelve dumps the two oldest go, and indexes 2 to 11
    // stay.
    ASSERT_EQ(10u, kCrashDumpsKept);
    const std::vector<std::string> dumps = make_dumps(12);
    // With no dispatch address nothing can be uploaded, so the files that disappear were removed
    // by the limit alone.
    xkbase_set_dispatch_hosts("", nullptr);
    EXPECT_EQ(0, upload_crash_dumps(crash_));
    EXPECT_FALSE(exists(dumps[0]));
    EXPECT_FALSE(exists(dumps[1]));
    for (size_t i = 2; i < dumps.size(); ++i) EXPECT_TRUE(exists(dumps[i])) << dumps[i];
    std::vector<std::string> removed;
    for (const std::string& l : program_lines())
        if (l.find("crash dump removed") != std::string::npos) removed.push_back(l);
    // Earlier tests never had more than three dumps in the folder, so these two lines come from
    // this one, in the order of removal.
    ASSERT_EQ(2u, removed.size());
    EXPECT_NE(std::string::npos, removed[0].find("file=crash_00.dmp"));
    EXPECT_NE(std::string::npos, removed[1].find("file=crash_01.dmp"));

    std::vector<std::string> md5s;
    for (size_t i = 2; i < dumps.size(); ++i) md5s.push_back(md5_of(dumps[i]));
    configure(R"({"provider":"Kavro"})");
    xkbase_set_dispatch_hosts(sim_->https_base_url().c_str(), nullptr);
    EXPECT_EQ(10, upload_crash_dumps(crash_));
    EXPECT_EQ(md5s, stored_md5s());
    for (const std::string& d : dumps) EXPECT_FALSE(exists(d)) << d;
}

}  // namespace
