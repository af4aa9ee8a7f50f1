// The HTTP helper against the platform simulator on 127.0.0.1: statuses,
// request shapes, transport failures (refused, dropped, stalled, cut short),
// TLS against the run-time test CA, proxy, resumable download and multipart
// upload. Every case is bounded by short time-outs.
#include "common/net/http.h"

#include "common/json/json_helpers.h"
#include "common/log/xlog.h"
#include "support/platform_sim.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http = zentoc::http;
namespace fs = std::filesystem;

namespace {

// The simulator's /__sim/file content: byte i is i % 251.
std::string file_bytes(size_t offset, size_t length) {
    std::string out(length, '\0');
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>((offset + i) % 251);
    return out;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

std::string md5_hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

// Records what a transfer reports; aborts once `abort_after` bytes are done.
struct progress_log {
    std::vector<std::pair<int64_t, int64_t>> calls;
    int64_t abort_after = -1;

    static bool callback(void* user, int64_t total, int64_t done) {
        progress_log* self = static_cast<progress_log*>(user);
        self->calls.emplace_back(total, done);
        return self->abort_after < 0 || done < self->abort_after;
    }
    std::pair<int64_t, int64_t> last() const {
        return calls.empty() ? std::make_pair(int64_t(-1), int64_t(-1)) : calls.back();
    }
};

class HttpTest : public ::testing::Test {
protected:
    static orv_test::PlatformSim* sim_;

    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        sim_ = new orv_test::PlatformSim();
        sim_->start({"--tls"});
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
        curl_global_cleanup();
    }

    void SetUp() override {
        ASSERT_TRUE(sim_->running()) << sim_->last_error();
        ASSERT_TRUE(sim_->reset());
        http::set_proxy(nullptr, 0);
        http::set_ca_path(nullptr);
        http::set_ca_file(nullptr);
        char tmpl[] = "/tmp/orv-http-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override {
        http::set_proxy(nullptr, 0);
        http::set_ca_path(nullptr);
        http::set_ca_file(nullptr);
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    std::string url(const std::string& path) const { return sim_->base_url() + path; }

    // The last request the simulator received on `path`, as JSON.
    Json::Value last_request(const std::string& path) const {
        const Json::Value log = json_parse(sim_->requests(path).c_str());
        const Json::Value& list = log["requests"];
        return list.empty() ? Json::Value() : list[list.size() - 1];
    }
    int request_count(const std::string& path) const {
        return json_get_int(json_parse(sim_->requests(path).c_str()), "count", -1);
    }

    fs::path dir_;
};

orv_test::PlatformSim* HttpTest::sim_ = nullptr;

TEST(HttpBuildUrl, SeparatorsAndOrder) {
    const http::query_map q = {{"b", "2"}, {"a", "1"}};
    const http::query_map raw = {{"k", "a b&c"}};
    const http::query_map empty;
    struct Row {
        const char* url;
        const http::query_map* query;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"http://h/p", &q, "http://h/p?a=1&b=2"},
        {"http://h/p?", &q, "http://h/p?&a=1&b=2"},
        {"http://h/p?x=1", &q, "http://h/p?x=1&a=1&b=2"},
        {"http://h/p?x=1&", &q, "http://h/p?x=1&a=1&b=2"},
        {"http://h/p", &raw, "http://h/p?k=a b&c"},  // the caller encodes
        {"http://h/p", &empty, "http://h/p"},
        {"http://h/p", nullptr, "http://h/p"},
        {nullptr, &q, ""},
    };
    for (const Row& r : rows) EXPECT_EQ(r.want, http::build_url(r.url, r.query)) << (r.url ? r.url : "(null)");
}

TEST_F(HttpTest, StatusMapping) {
    ASSERT_TRUE(sim_->script(R"({"path":"/moved","status":302,
        "headers":{"Location":"/__sim/echo/target"},"times":-1})"));
    struct Row {
        const char* path;
        int sync;            // sync() result
        bool ok;             // get()/post(): 2xx only
        bool ok_with_query;  // get_with_query()/post_with_query(): 2xx or 401
    };
    const std::vector<Row> rows = {
        {"/__sim/status/200", 200, true, true},
        {"/__sim/status/204", 200, true, true},
        {"/__sim/status/206", 200, true, true},
        {"/__sim/status/401", 401, false, true},
        {"/__sim/status/404", 404, false, false},
        {"/__sim/status/500", 500, false, false},
        {"/moved", 302, false, false},  // not followed
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        const std::string u = url(r.path);
        std::string resp;
        EXPECT_EQ(r.sync, http::sync(http::method_get, u.c_str(), nullptr, nullptr, nullptr, 0, 5, &resp, true));
        EXPECT_EQ(r.sync, http::get_status(u.c_str(), nullptr, nullptr, 5, nullptr));
        EXPECT_EQ(r.sync, http::post_status(u.c_str(), nullptr, nullptr, "{}", 2, 5, nullptr));
        EXPECT_EQ(r.ok, http::get(u.c_str(), nullptr, 5, nullptr));
        EXPECT_EQ(r.ok, http::post(u.c_str(), nullptr, "{}", 2, 5, nullptr));
        EXPECT_EQ(r.ok_with_query, http::get_with_query(u.c_str(), nullptr, nullptr, 5, nullptr, false));
        EXPECT_EQ(r.ok_with_query, http::post_with_query(u.c_str(), nullptr, nullptr, "{}", 2, 5, nullptr, false));
    }
    EXPECT_EQ(0, request_count("/__sim/echo/target"));
    // The body of an error answer still reaches the caller.
    std::string body;
    EXPECT_TRUE(http::get_with_query(url("/__sim/status/401").c_str(), nullptr, nullptr, 5, &body, false));
    EXPECT_EQ(401, json_get_int(json_parse(body.c_str()), "status", 0));
}

TEST_F(HttpTest, RequestShape) {
    const std::string echo = url("/__sim/echo/shape");
    const http::header_list headers = {"X-Trace: abc", "Accept: application/json"};
    struct Row {
        int method;
        const char* body;
        int body_type;
        const char* want_method;
        const char* want_type;  // null: no content-type line
        const char* want_body;
    };
    const std::vector<Row> rows = {
        {http::method_post, "hello", 1, "POST", "application/text", "hello"},
        {http::method_post, "{\"a\":\"\xE6\x91\x84\"}", 2, "POST", "application/json", "{\"a\":\"\xE6\x91\x84\"}"},
        {http::method_post, "a=1&b=2", 3, "POST", "application/x-www-form-urlencoded", "a=1&b=2"},
        {http::method_post, nullptr, 2, "POST", "application/json", ""},
        // No line of ours: libcurl's own default for a POST body applies.
        {http::method_post, "x", 9, "POST", "application/x-www-form-urlencoded", "x"},
        {http::method_get, "ignored", 2, "GET", nullptr, ""},
        {7, "ignored", 2, "GET", nullptr, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.method) + "/" + std::to_string(r.body_type));
        std::string resp = "kept:";
        ASSERT_EQ(200, http::sync(r.method, echo.c_str(), &headers, nullptr, r.body, r.body_type, 5, &resp, false));
        ASSERT_EQ(0u, resp.rfind("kept:", 0));  // appended, not replaced
        const Json::Value rec = json_parse(resp.c_str() + 5);
        const Json::Value h = json_get_member(rec, "headers");
        EXPECT_EQ(r.want_method, json_get_string(rec, "method", ""));
        EXPECT_EQ(r.want_body, json_get_string(rec, "body", "?"));
        EXPECT_EQ("abc", json_get_string(h, "x-trace", ""));
        EXPECT_EQ("application/json", json_get_string(h, "accept", ""));
        const bool post = r.method == http::method_post;
        EXPECT_EQ(post ? "no-cache" : "", json_get_string(h, "cache-control", ""));
        EXPECT_EQ(r.want_type ? r.want_type : "", json_get_string(h, "content-type", ""));
        if (post) {
            EXPECT_EQ(std::to_string(std::string(r.want_body).size()), json_get_string(h, "content-length", ""));
        }
    }

    // Query values go out as given: encoded ones arrive decoded, and a raw
    // space is refused by libcurl before anything is sent.
    const http::query_map q = {{"name", "a%20b%26c"}, {"id", "7"}};
    std::string resp;
    ASSERT_EQ(200, http::sync(http::method_get, echo.c_str(), nullptr, &q, nullptr, 0, 5, &resp, false));
    const Json::Value rec = json_parse(resp.c_str());
    EXPECT_EQ("id=7&name=a%20b%26c", json_get_string(rec, "query_string", ""));
    EXPECT_EQ("a b&c", json_get_string(json_get_member(rec, "query"), "name", ""));
    const http::query_map raw = {{"name", "a b"}};
    EXPECT_EQ(CURLE_URL_MALFORMAT,
              http::sync(http::method_get, echo.c_str(), nullptr, &raw, nullptr, 0, 5, nullptr, false));
}

TEST_F(HttpTest, TransportFailuresGiveLibcurlCodes) {
    ASSERT_TRUE(sim_->script(R"([
        {"path":"/drop","fault":"drop","times":-1},
        {"path":"/cut","fault":"close_mid_body","times":-1},
        {"path":"/stall","fault":"stall","stall_ms":8000,"times":-1}])"));
    struct Row {
        std::string url;
        int want;
    };
    const std::vector<Row> rows = {
        {"http://127.0.0.1:1/closed", CURLE_COULDNT_CONNECT},
        {"http://", CURLE_URL_MALFORMAT},
        {"http://127.0.0.1:99999/", CURLE_URL_MALFORMAT},
        {"nosuch://127.0.0.1/", CURLE_UNSUPPORTED_PROTOCOL},
        {url("/drop"), CURLE_GOT_NOTHING},
        {url("/cut"), CURLE_PARTIAL_FILE},
        {url("/stall"), CURLE_OPERATION_TIMEDOUT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(r.want, http::sync(http::method_get, r.url.c_str(), nullptr, nullptr, nullptr, 0, 1, nullptr, true));
        EXPECT_EQ(r.want, http::sync(http::method_post, r.url.c_str(), nullptr, nullptr, "{}", 2, 1, nullptr, true));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    EXPECT_EQ(0, http::sync(http::method_get, nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr, true));
    EXPECT_FALSE(http::get(nullptr, nullptr, 1, nullptr));
}

TEST_F(HttpTest, HttpsVerifiedAgainstTestCaOnly) {
    ASSERT_FALSE(sim_->ca_file().empty());
    const std::string u = sim_->https_base_url() + "/__sim/echo/tls";
    const std::string by_name = "https://localhost:" + std::to_string(sim_->https_port()) + "/__sim/echo/tls";

    // Without the test CA the server is not trusted.
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION,
              http::sync(http::method_get, u.c_str(), nullptr, nullptr, nullptr, 0, 5, nullptr, false));

    http::set_ca_file(sim_->ca_file().c_str());
    std::string resp;
    EXPECT_EQ(200, http::sync(http::method_get, u.c_str(), nullptr, nullptr, nullptr, 0, 5, &resp, false));
    EXPECT_EQ("https", json_get_string(json_parse(resp.c_str()), "scheme", ""));
    EXPECT_EQ(200, http::sync(http::method_get, by_name.c_str(), nullptr, nullptr, nullptr, 0, 5, nullptr, false));

    // A CA folder (hashed names, as openssl rehash makes them) works as well.
    http::set_ca_file(nullptr);
    const fs::path ca_dir = dir_ / "ca";
    fs::create_directories(ca_dir);
    const std::string cmd = "openssl x509 -hash -noout -in '" + sim_->ca_file() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    char hash[64] = {};
    ASSERT_NE(nullptr, fgets(hash, sizeof(hash), p));
    pclose(p);
    std::string name(hash);
    name.erase(name.find_last_not_of("\r\n") + 1);
    fs::copy_file(sim_->ca_file(), ca_dir / (name + ".0"));
    http::set_ca_path(ca_dir.c_str());
    EXPECT_EQ(200, http::sync(http::method_get, u.c_str(), nullptr, nullptr, nullptr, 0, 5, nullptr, false));
    EXPECT_TRUE(
        http::download(u.c_str(), nullptr, 5, (dir_.string() + "/").c_str(), "tls.json", nullptr, nullptr, false));

    // Downloads and uploads verify too.
    http::set_ca_path(nullptr);
    EXPECT_FALSE(
        http::download(u.c_str(), nullptr, 5, (dir_.string() + "/").c_str(), "no.json", nullptr, nullptr, false));
    EXPECT_FALSE(fs::exists(dir_ / "no.json"));
    write_file(dir_ / "up.bin", "data");
    EXPECT_FALSE(http::upload((sim_->https_base_url() + "/__sim/upload").c_str(), nullptr, nullptr, 5, "f",
                              (dir_ / "up.bin").c_str(), nullptr, nullptr, nullptr));
}

TEST_F(HttpTest, ProxySetting) {
    // The simulator answers a proxied request (absolute URL as the target)
    // with 404 and logs the target, which shows the request went through it.
    const char* target = "http://127.0.0.1:1/via-proxy";
    http::set_proxy("127.0.0.1", static_cast<unsigned>(sim_->http_port()));
    EXPECT_EQ(404, http::sync(http::method_get, target, nullptr, nullptr, nullptr, 0, 5, nullptr, false));
    const Json::Value rec = last_request("");
    EXPECT_EQ(target, json_get_string(rec, "raw_path", ""));

    struct Clear {
        const char* host;
        unsigned port;
    };
    const std::vector<Clear> clears = {{nullptr, 8080}, {"", 8080}, {"127.0.0.1", 0}, {"127.0.0.1", 65535}};
    for (const Clear& c : clears) {
        SCOPED_TRACE(std::to_string(c.port));
        http::set_proxy("127.0.0.1", static_cast<unsigned>(sim_->http_port()));
        http::set_proxy(c.host, c.port);
        EXPECT_EQ(CURLE_COULDNT_CONNECT,
                  http::sync(http::method_get, target, nullptr, nullptr, nullptr, 0, 5, nullptr, false));
    }
}

TEST_F(HttpTest, ConcurrentRequests) {
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const http::query_map q = {{"t", std::to_string(t)}, {"i", std::to_string(i)}};
                std::string resp;
                if (http::get_with_query(url("/__sim/echo/mt").c_str(), nullptr, &q, 5, &resp, false) &&
                    json_get_string(json_get_member(json_parse(resp.c_str()), "query"), "t", "") == std::to_string(t))
                    ++ok;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(20, ok.load());
}

TEST_F(HttpTest, DownloadFreshAndResume) {
    const size_t size = 300000;
    const std::string u = url("/__sim/file/pkg.bin?size=" + std::to_string(size));
    const std::string folder = (dir_ / "a" / "b").string() + "/";  // created on the way

    progress_log fresh;
    ASSERT_TRUE(
        http::download(u.c_str(), nullptr, 5, folder.c_str(), "pkg.bin", &progress_log::callback, &fresh, false));
    const fs::path target = dir_ / "a" / "b" / "pkg.bin";
    EXPECT_TRUE(read_file(target) == file_bytes(0, size));
    EXPECT_EQ(std::make_pair(int64_t(size), int64_t(size)), fresh.last());

    // Resume from a partial file: the request asks for the rest, and the
    // counts include what was already on disk once the total is known.
    const size_t have = 1000;
    write_file(target, file_bytes(0, have));
    progress_log resumed;
    ASSERT_TRUE(
        http::download(u.c_str(), nullptr, 5, folder.c_str(), "pkg.bin", &progress_log::callback, &resumed, true));
    EXPECT_TRUE(read_file(target) == file_bytes(0, size));
    EXPECT_EQ("bytes=1000-",
              json_get_string(json_get_member(last_request("/__sim/file/pkg.bin"), "headers"), "range", ""));
    EXPECT_EQ(std::make_pair(int64_t(size), int64_t(size)), resumed.last());
    for (const auto& c : resumed.calls) {
        if (c.first > 0) {
            EXPECT_EQ(int64_t(size), c.first);
            EXPECT_GE(c.second, int64_t(have));
        }
    }

    // Resuming a complete file: the server answers 416, which counts as
    // done, and the file stays as it is; the caller learns that the range
    // was not served, which a 206 does not say.
    bool refused = false;
    ASSERT_TRUE(http::download(u.c_str(), nullptr, 5, folder.c_str(), "pkg.bin", nullptr, nullptr, true,
                               http::kDownloadTotalSeconds, 0, &refused));
    EXPECT_TRUE(read_file(target) == file_bytes(0, size));
    EXPECT_TRUE(refused);
    write_file(target, file_bytes(0, have));
    ASSERT_TRUE(http::download(u.c_str(), nullptr, 5, folder.c_str(), "pkg.bin", nullptr, nullptr, true,
                               http::kDownloadTotalSeconds, 0, &refused));
    EXPECT_FALSE(refused);

    // Resume with no file yet is a plain download.
    ASSERT_TRUE(http::download(u.c_str(), nullptr, 5, folder.c_str(), "new.bin", nullptr, nullptr, true));
    EXPECT_TRUE(read_file(dir_ / "a" / "b" / "new.bin") == file_bytes(0, size));
}

TEST_F(HttpTest, DownloadFailures) {
    ASSERT_TRUE(sim_->script(R"([
        {"path":"/missing","status":404,"body":"<html>not here</html>","times":-1},
        {"path":"/norange","status":200,"body":"a whole new body","times":-1},
        {"path":"/cut","fault":"close_mid_body","times":-1},
        {"path":"/stall","fault":"stall","stall_ms":8000,"times":-1},
        {"path":"/moved","status":302,"headers":{"Location":"/__sim/file/r.bin?size=5000"},
         "times":-1}])"));
    const std::string partial = file_bytes(0, 777);
    struct Row {
        const char* path;
        bool resume;
        int64_t abort_after;  // progress callback stops the transfer
        bool want;
        const char* file_after;  // "none", "partial" or "full5000"
        bool refused;            // a resume the server did not honour
    };
    const std::vector<Row> rows = {
        {"/missing", false, -1, false, "none", false},
        {"/missing", true, -1, false, "partial", true},   // error page not appended
        {"/norange", true, -1, false, "partial", true},   // whole body not appended
        {"/norange", false, -1, true, "", false},         // taken whole when not resuming
        {"/cut", false, -1, false, "none", false},
        {"/stall", false, -1, false, "none", false},  // low-speed limit
        {"/__sim/file/big.bin?size=2000000&rate=400000", false, 100000, false, "none", false},
        {"/__sim/file/big.bin?size=2000000&rate=400000", true, 100000, false, "partial+", false},
        {"/moved", false, -1, true, "full5000", false},  // redirects are followed
        {"/__sim/status/500", false, -1, false, "none", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.path) + (r.resume ? " resume" : " fresh"));
        const fs::path target = dir_ / "f.bin";
        write_file(target, partial);
        progress_log progress;
        progress.abort_after = r.abort_after;
        const auto start = std::chrono::steady_clock::now();
        bool refused = !r.refused;
        EXPECT_EQ(r.want, http::download(url(r.path).c_str(), nullptr, 1, (dir_.string() + "/").c_str(), "f.bin",
                                         &progress_log::callback, &progress, r.resume, http::kDownloadTotalSeconds, 0,
                                         &refused));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
        EXPECT_EQ(r.refused, refused);
        const std::string what = r.file_after;
        if (what.empty()) {
            EXPECT_EQ("a whole new body", read_file(target));
        } else if (what == "none") {
            EXPECT_FALSE(fs::exists(target));
        } else if (what == "partial") {
            EXPECT_TRUE(read_file(target) == partial);
        } else if (what == "partial+") {
            // An aborted resume keeps what it had plus what arrived in order.
            const std::string got = read_file(target);
            EXPECT_GT(got.size(), partial.size());
            EXPECT_TRUE(got == file_bytes(0, got.size()));
        } else {
            EXPECT_TRUE(read_file(target) == file_bytes(0, 5000));
        }
    }
    EXPECT_FALSE(http::download(nullptr, nullptr, 1, dir_.c_str(), "x", nullptr, nullptr, false));
    EXPECT_FALSE(http::download(url("/x").c_str(), nullptr, 1, "", "x", nullptr, nullptr, false));
    EXPECT_FALSE(http::download("http://127.0.0.1:1/x", nullptr, 1, (dir_.string() + "/").c_str(), "x", nullptr,
                                nullptr, false));
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_FALSE(
        http::download("http://a b/", nullptr, 1, (dir_.string() + "/").c_str(), "x", nullptr, nullptr, false));
    // A target that cannot be opened.
    EXPECT_FALSE(http::download(url("/__sim/file/q").c_str(), nullptr, 1, (dir_.string() + "/").c_str(),
                                "no/such/dir/x", nullptr, nullptr, false));
}

// A resume takes only a 206 whose Content-Range starts exactly where the file
// ends. Every other answer is not continued: nothing of its body reaches the
// file, the download fails (a 416 counts as "already whole") and the caller
// learns that the range was not served. A continuation that breaks off keeps
// what arrived, and is no refusal.
TEST_F(HttpTest, DownloadResumeTakesOnlyAContinuationOfTheFile) {
    const std::string have = "0123456789";
    const std::string rest = "abcdefghij";
    struct Row {
        const char* name;
        int status;
        const char* content_range;  // "" none
        std::string body;
        bool want;
        std::string file_after;
        bool refused;
        const char* fault;  // "" none
        const char* location = nullptr;  // the Location header's value, when there is one
        std::vector<std::pair<std::string, std::string>> headers = {};  // more headers, as they are sent
    };
    const std::string nul_location = std::string("/__sim/file/r.bin\0x", 19) + "?size=20";
    const std::vector<Row> rows = {
        {"continuation", 206, "bytes 10-19/20", rest, true, have + rest, false, ""},
        {"continuation cut short", 206, "bytes 10-29/30", rest + rest, false, have + rest, false, "close_mid_body"},
        {"range starts later", 206, "bytes 20-29/30", rest, false, have, true, ""},
        {"range starts with the offset's digits", 206, "bytes 100-109/110", rest, false, have, true, ""},
        {"whole file as 206", 206, "bytes 0-19/20", have + rest, false, have, true, ""},
        {"206 without Content-Range", 206, "", rest, false, have, true, ""},
        {"206 with an unsatisfied range", 206, "bytes */20", have + rest, false, have, true, ""},
        {"200 with the range", 200, "bytes 10-19/20", rest, false, have, true, ""},
        {"server error", 500, "", "internal error", false, have, true, ""},
        {"416 with a page", 416, "bytes */10", "<html>range not satisfiable</html>", true, have, true, ""},
        // The status and headers decide, also when the connection closes
        // right after them; a proper continuation cut there is no refusal.
        {"200 closed after its headers", 200, "", have + rest, false, have, true, "close_after_headers"},
        {"416 closed after its headers", 416, "bytes */10", "<html>range not satisfiable</html>", true, have, true,
         "close_after_headers"},
        {"server error closed after its headers", 500, "", "internal error", false, have, true,
         "close_after_headers"},
        {"206 elsewhere closed after its headers", 206, "bytes 20-29/30", rest, false, have, true,
         "close_after_headers"},
        {"continuation closed after its headers", 206, "bytes 10-19/20", rest, false, have, false,
         "close_after_headers"},
        // A redirect that is not followed (none named, or a choice left to
        // the user) is a final answer as well.
        {"300 closed after its headers", 300, "", "<html>choose</html>", false, have, true, "close_after_headers"},
        {"302 without Location closed after its headers", 302, "", "<html>moved</html>", false, have, true,
         "close_after_headers"},
        {"302 without Location", 302, "", "<html>moved</html>", false, have, true, ""},
        // An empty or blank Location names no place: libcurl goes nowhere.
        {"302 with an empty Location closed after its headers", 302, "", "<html>moved</html>", false, have, true,
         "close_after_headers", ""},
        {"303 with a blank Location closed after its headers", 303, "", "<html>see other</html>", false, have, true,
         "close_after_headers", "   "},
        {"302 with an empty Location", 302, "", "<html>moved</html>", false, have, true, "", ""},
        // A header that libcurl cannot read ends the transfer inside the
        // headers: the server's answer all the same, and the same each time.
        {"302 with an empty Content-Length", 302, "", "<html>moved</html>", false, have, true, "", nullptr,
         {{"Location", "/__sim/file/r.bin?size=20"}, {"Content-Length", ""}}},
        {"302 with an empty Content-Length closed after its headers", 302, "", "<html>moved</html>", false, have,
         true, "close_after_headers", nullptr,
         {{"Location", "/__sim/file/r.bin?size=20"}, {"Content-Length", ""}}},
        {"302 with a NUL in its Location", 302, "", "<html>moved</html>", false, have, true, "", nullptr,
         {{"Location", nul_location}}},
        {"307 with a NUL in its Location closed after its headers", 307, "", "<html>moved</html>", false, have, true,
         "close_after_headers", nullptr, {{"Location", nul_location}}},
        {"continuation with an empty Content-Length", 206, "bytes 10-19/20", rest, false, have, true, "", nullptr,
         {{"Content-Length", ""}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(sim_->reset());
        Json::Value script;
        script["path"] = "/resume";
        script["status"] = r.status;
        script["body"] = r.body;
        if (*r.content_range != '\0') script["headers"]["Content-Range"] = r.content_range;
        if (r.location != nullptr) script["headers"]["Location"] = r.location;
        for (const auto& h : r.headers) script["headers"][h.first] = h.second;
        if (*r.fault != '\0') script["fault"] = r.fault;
        ASSERT_TRUE(sim_->script(json_to_string(script, false, -1)));
        const fs::path target = dir_ / "r.bin";
        write_file(target, have);
        progress_log progress;
        bool refused = !r.refused;
        EXPECT_EQ(r.want, http::download(url("/resume").c_str(), nullptr, 5, (dir_.string() + "/").c_str(), "r.bin",
                                         &progress_log::callback, &progress, true, http::kDownloadTotalSeconds, 0,
                                         &refused));
        EXPECT_EQ(r.refused, refused);
        EXPECT_EQ(r.file_after, read_file(target));
        EXPECT_EQ("bytes=10-", json_get_string(json_get_member(last_request("/resume"), "headers"), "range", ""));
        // Progress counts only a body that goes into the file.
        for (const auto& c : progress.calls) {
            if (r.refused) {
                EXPECT_EQ(std::make_pair(int64_t(0), int64_t(0)), c);
            } else if (c.first > 0) {
                EXPECT_GE(c.second, int64_t(have.size()));
            }
        }
    }
}

// A redirect answering a resume is followed only where libcurl goes: to a
// Location whose scheme the transfer's redirects may take (http or https
// after a plain start, https only after an https start; the scheme in any
// case), or to a relative one, which stays on the scheme it came by. Any
// other Location (ftp:, file:, gopher:, a word that reads as a scheme, one
// that cannot be read as an address) leaves the redirect as the last answer:
// a refusal, also when its connection closes right after its headers. A
// redirect that is followed is no refusal, however its target then answers
// or fails to.
TEST_F(HttpTest, DownloadResumeRedirectedWhereLibcurlDoesNotGoIsRefused) {
    http::set_ca_file(sim_->ca_file().c_str());
    const std::string have = "0123456789";
    const std::string target = "/__sim/file/r.bin?size=20";
    const std::string http_target = sim_->base_url() + target;
    const std::string https_target = sim_->https_base_url() + target;
    const std::string http_host = sim_->base_url().substr(std::string("http:").size());  // "//127.0.0.1:N"
    struct Row {
        std::string name;
        bool https_start;
        int status;
        std::string location;
        const char* fault;  // "" none
        bool followed;      // the redirect's target was asked for
        bool refused;
    };
    const std::vector<Row> rows = {
        {"ftp", false, 302, "ftp://127.0.0.1:1/r.bin", "", false, true},
        {"ftp closed after its headers", false, 302, "ftp://127.0.0.1:1/r.bin", "close_after_headers", false, true},
        {"file", false, 302, "file:///etc/hostname", "", false, true},
        {"file closed after its headers", false, 301, "file:///etc/hostname", "close_after_headers", false, true},
        {"upper-case FTP", false, 307, "FTP://127.0.0.1:1/r.bin", "", false, true},
        {"gopher", false, 302, "gopher://127.0.0.1:1/r.bin", "", false, true},
        {"bare gopher:", false, 303, "gopher:", "close_after_headers", false, true},
        {"ftp between blanks", false, 302, "  ftp://127.0.0.1:1/r.bin  ", "", false, true},
        {"a host and port that read as a scheme", false, 302, "localhost:1/r.bin", "", false, true},
        {"an address libcurl cannot read", false, 302, "http://[zz]/r.bin", "", false, true},
        {"plain http after an https start", true, 302, http_target, "", false, true},
        {"upper-case HTTP after an https start", true, 302, "HTTP" + http_target.substr(4), "close_after_headers",
         false, true},
        // Where libcurl goes, the target's answer decides.
        {"relative", false, 302, target, "", true, false},
        {"relative without a leading slash", false, 302, target.substr(1), "", true, false},
        {"relative after an https start", true, 302, target, "", true, false},
        {"scheme-relative", false, 302, http_host + target, "", true, false},
        {"http", false, 302, http_target, "", true, false},
        {"upper-case HTTP", false, 302, "HTTP" + http_target.substr(4), "", true, false},
        {"https after a plain start", false, 302, https_target, "", true, false},
        {"upper-case HTTPS after an https start", true, 302, "HTTPS" + https_target.substr(5), "", true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name + ": " + r.location);
        ASSERT_TRUE(sim_->reset());
        Json::Value script;
        script["path"] = "/resume";
        script["status"] = r.status;
        script["body"] = "<html>moved</html>";
        script["headers"]["Location"] = r.location;
        if (*r.fault != '\0') script["fault"] = r.fault;
        ASSERT_TRUE(sim_->script(json_to_string(script, false, -1)));
        const fs::path file = dir_ / "r.bin";
        write_file(file, have);
        const std::string start = (r.https_start ? sim_->https_base_url() : sim_->base_url()) + "/resume";
        bool refused = !r.refused;
        const bool ok = http::download(start.c_str(), nullptr, 5, (dir_.string() + "/").c_str(), "r.bin", nullptr,
                                       nullptr, true, http::kDownloadTotalSeconds, 0, &refused);
        EXPECT_EQ(r.refused, refused);
        EXPECT_EQ("bytes=10-", json_get_string(json_get_member(last_request("/resume"), "headers"), "range", ""));
        if (r.followed) {
            // The simulator's file continues the range with its own bytes.
            EXPECT_TRUE(ok);
            EXPECT_EQ(1, request_count("/__sim/file/r.bin"));
            EXPECT_TRUE(read_file(file) == have + file_bytes(10, 10));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(0, request_count("/__sim/file/r.bin"));
            EXPECT_EQ(have, read_file(file));
        }
    }

    // A redirect that is followed to where nothing answers leaves the part on
    // disk for a later resume: the move is on its way, not refused.
    ASSERT_TRUE(sim_->reset());
    ASSERT_TRUE(sim_->script(R"({"path":"/resume","status":302,"headers":{"Location":"http://127.0.0.1:1/r.bin"}})"));
    write_file(dir_ / "r.bin", have);
    bool refused = true;
    EXPECT_FALSE(http::download(url("/resume").c_str(), nullptr, 5, (dir_.string() + "/").c_str(), "r.bin", nullptr,
                                nullptr, true, http::kDownloadTotalSeconds, 0, &refused));
    EXPECT_FALSE(refused);
    EXPECT_EQ(have, read_file(dir_ / "r.bin"));
}

// A body that fits the stream's buffer is only written out at close: a full
// disk must then fail the download instead of leaving a short file behind.
TEST_F(HttpTest, DownloadReportsFailureWhenDataDoesNotReachTheDisk) {
    const std::string u = url("/__sim/file/small.bin?size=3000");
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct sigaction ign = {}, old_sig = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ign, &old_sig);
    struct rlimit small = old;
    small.rlim_cur = 1024;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const bool ok =
        http::download(u.c_str(), nullptr, 5, (dir_.string() + "/").c_str(), "small.bin", nullptr, nullptr, false);
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &old_sig, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(fs::exists(dir_ / "small.bin"));
}

TEST_F(HttpTest, UploadMultipart) {
    std::string data;
    for (int i = 0; i < 200000; ++i) data += static_cast<char>((i * 7919) % 256);
    const fs::path file = dir_ / "snap shot.jpg";
    write_file(file, data);
    const http::query_map q = {{"token", "t1"}, {"kind", "2"}};
    const http::header_list headers = {"X-Trace: up"};
    progress_log progress;
    std::string resp;
    ASSERT_TRUE(http::upload(url("/__sim/upload").c_str(), &headers, &q, 5, "image", file.c_str(),
                             &progress_log::callback, &progress, &resp));
    const Json::Value answer = json_parse(resp.c_str());
    const Json::Value image = json_get_member(json_get_member(answer, "files"), "image");
    EXPECT_EQ(int64_t(data.size()), json_get_int64(image, "size", -1));
    EXPECT_EQ(md5_hex(data), json_get_string(image, "md5", ""));
    EXPECT_EQ("snap shot.jpg", json_get_string(image, "filename", ""));
    const Json::Value rec = last_request("/__sim/upload");
    EXPECT_EQ("kind=2&token=t1", json_get_string(rec, "query_string", ""));
    EXPECT_EQ("up", json_get_string(json_get_member(rec, "headers"), "x-trace", ""));
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.last().first, progress.last().second);
    EXPECT_GT(progress.last().first, int64_t(data.size()));  // the form's framing counts too

    ASSERT_TRUE(sim_->script(R"([
        {"path":"/moved","status":302,"headers":{"Location":"/__sim/upload"},"times":-1},
        {"path":"/stall","fault":"stall","stall_ms":8000,"times":-1}])"));
    struct Row {
        std::string url;
        std::string path;
        int64_t abort_after;
    };
    const std::vector<Row> rows = {
        {url("/moved"), file.string(), -1},  // not followed
        {url("/__sim/status/500"), file.string(), -1},
        {url("/__sim/upload"), (dir_ / "missing").string(), -1},
        {url("/__sim/upload"), file.string(), 1000},  // aborted by the callback
        {url("/stall"), file.string(), -1},           // time-out
        {"http://127.0.0.1:1/up", file.string(), -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url + " " + r.path);
        progress_log p;
        p.abort_after = r.abort_after;
        EXPECT_FALSE(http::upload(r.url.c_str(), nullptr, nullptr, 1, "image", r.path.c_str(), &progress_log::callback,
                                  &p, nullptr));
    }
    EXPECT_FALSE(http::upload(nullptr, nullptr, nullptr, 1, "image", file.c_str(), nullptr, nullptr, nullptr));
    EXPECT_FALSE(http::upload(url("/__sim/upload").c_str(), nullptr, nullptr, 1, nullptr, file.c_str(), nullptr,
                              nullptr, nullptr));
    EXPECT_FALSE(
        http::upload(url("/__sim/upload").c_str(), nullptr, nullptr, 1, "image", nullptr, nullptr, nullptr, nullptr));
}

TEST(HttpUrlForLog, QueryAndFragmentGo) {
    struct Row {
        const char* url;
        const char* want;
    };
    const std::vector<Row> rows = {
        {"https://h/p?appkey=k&sign=s", "https://h/p"},
        {"http://h/p#frag?x", "http://h/p"},
        {"http://h/p/?", "http://h/p/"},
        {"http://h/p", "http://h/p"},
        {"?only", ""},
        {"", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(r.want, http::url_without_query(r.url)) << r.url;
    EXPECT_EQ("", http::url_without_query(static_cast<const char*>(nullptr)));
}

// The low-speed window follows the caller's time-out but never passes 30 s,
// so a stalled transfer always ends within a minute.
TEST(HttpDownloadBounds, LowSpeedWindowIsCapped) {
    EXPECT_EQ(10, http::low_speed_window(0));
    EXPECT_EQ(10, http::low_speed_window(-5));
    EXPECT_EQ(1, http::low_speed_window(1));
    EXPECT_EQ(30, http::low_speed_window(30));
    EXPECT_EQ(30, http::low_speed_window(600));
    EXPECT_LE(http::kLowSpeedWindowMaxSeconds, 60);
    EXPECT_GE(http::kDownloadTotalSeconds, 3600);
}

namespace {

// Lines of the module's main logger, through its console callback.
struct log_lines {
    std::mutex mutex;
    std::vector<std::string> lines;

    static log_lines& instance() {
        static log_lines l;
        return l;
    }
    static int callback(int, int, const char* text) {
        log_lines& l = instance();
        std::lock_guard<std::mutex> lock(l.mutex);
        l.lines.emplace_back(text);
        return 0;
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    // Waits (bounded) until a line holds `text`.
    bool wait_for(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& line : snapshot())
                if (line.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// Routes logger 0 of this module to log_lines, at every level, no file.
void capture_main_logger() {
    varnel::xlog::ILogManager* mgr = varnel::xlog::ILogManager::getInstance();
    static const bool started = [mgr] {
        const int id = mgr->CreateLogger("Main");
        mgr->setLoggerOutFile(id, false);
        mgr->setLoggerDisplay(id, true);
        mgr->setLoggerOutputCallback(id, &log_lines::callback);
        mgr->setLoggerLevel(id, varnel::xlog::LOG_LEVEL_TRACE);
        return id == 0 && mgr->start();
    }();
    ASSERT_TRUE(started);
}

}  // namespace

// Queries carry app keys, tokens and signatures: no line of the helper shows
// them, whichever way the request failed (or succeeded with its log on).
TEST_F(HttpTest, LogLinesShowUrlsWithoutTheirQuery) {
    ASSERT_NO_FATAL_FAILURE(capture_main_logger());
    const http::query_map q = {{"appkey", "SECRET-APPKEY-1"}, {"sign", "SECRET-SIGN-2"}};
    const std::string dir = dir_.string() + "/";
    const std::string status500 = url("/__sim/status/500");
    const std::string echo = url("/__sim/echo/logged");
    EXPECT_EQ(500, http::sync(http::method_get, status500.c_str(), nullptr, &q, nullptr, 0, 5, nullptr, true));
    EXPECT_EQ(CURLE_COULDNT_CONNECT, http::sync(http::method_post, "http://127.0.0.1:1/refused?token=SECRET-TOKEN-3",
                                                nullptr, nullptr, "{}", 2, 5, nullptr, true));
    EXPECT_EQ(200, http::sync(http::method_get, echo.c_str(), nullptr, &q, nullptr, 0, 5, nullptr, true));
    EXPECT_FALSE(http::download((url("/__sim/status/404") + "?sig=SECRET-SIG-4").c_str(), nullptr, 5, dir.c_str(),
                                "f.bin", nullptr, nullptr, false));
    EXPECT_TRUE(http::download((url("/__sim/file/ok.bin") + "?size=10&sig=SECRET-SIG-5").c_str(), nullptr, 5,
                               dir.c_str(), "ok.bin", nullptr, nullptr, false));
    write_file(dir_ / "up.bin", "data");
    EXPECT_FALSE(
        http::upload(status500.c_str(), nullptr, &q, 5, "f", (dir_ / "up.bin").c_str(), nullptr, nullptr, nullptr));

    // Every line is there, with the URL up to its path.
    EXPECT_TRUE(log_lines::instance().wait_for("zentoc::http::sync curl_easy_getinfo failed, url=" + status500 + ","));
    EXPECT_TRUE(log_lines::instance().wait_for("url=http://127.0.0.1:1/refused,"));
    EXPECT_TRUE(log_lines::instance().wait_for("zentoc::http::sync url=" + echo + ", result="));
    EXPECT_TRUE(log_lines::instance().wait_for("url=" + url("/__sim/status/404") + ","));
    EXPECT_TRUE(log_lines::instance().wait_for("zentoc::http::download url=" + url("/__sim/file/ok.bin")));
    EXPECT_TRUE(
        log_lines::instance().wait_for("zentoc::http::upload curl_easy_getinfo failed, url=" + status500 + ","));
    for (const std::string& line : log_lines::instance().snapshot())
        EXPECT_EQ(std::string::npos, line.find("SECRET-")) << line;
}

// A server that sends a few bytes now and then passes the low-speed rule;
// the whole-transfer limit ends it, and one that sends nothing at all is
// ended by it too when the low-speed window is longer.
TEST_F(HttpTest, DownloadTotalLimitEndsDrippingAndStalledTransfers) {
    ASSERT_TRUE(sim_->script(R"({"path":"/stall","fault":"stall","stall_ms":20000,"times":-1})"));
    struct Row {
        std::string path;
        bool resume;
    };
    const std::vector<Row> rows = {
        {"/__sim/file/drip.bin?size=100000&rate=200", false},  // 200 B/s: above the low-speed limit
        {"/__sim/file/drip.bin?size=100000&rate=200", true},
        {"/stall", false},  // with a 30 s low-speed window, the total limit comes first
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path + (r.resume ? " resume" : " fresh"));
        const fs::path target = dir_ / "drip.bin";
        if (r.resume) write_file(target, file_bytes(0, 100));
        progress_log progress;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(http::download(url(r.path).c_str(), nullptr, 30, (dir_.string() + "/").c_str(), "drip.bin",
                                    &progress_log::callback, &progress, r.resume, 2));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(1500));
        EXPECT_LT(took, std::chrono::seconds(8));
        if (r.resume) {
            const std::string got = read_file(target);  // what it had and what arrived in order
            EXPECT_GT(got.size(), 100u);
            EXPECT_TRUE(got == file_bytes(0, got.size()));
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
        fs::remove(target);
    }
    // The same dripping server is served whole when the limit allows it.
    EXPECT_TRUE(http::download(url("/__sim/file/drip.bin?size=300&rate=200").c_str(), nullptr, 30,
                               (dir_.string() + "/").c_str(), "drip.bin", nullptr, nullptr, false, 20));
    EXPECT_TRUE(read_file(dir_ / "drip.bin") == file_bytes(0, 300));
}

// The low-speed rule ends a transfer that stalls after it started, within
// the caller's (shortened) window, without waiting for the total limit.
TEST_F(HttpTest, DownloadLowSpeedRuleEndsAStall) {
    ASSERT_TRUE(sim_->script(R"({"path":"/stall","fault":"stall","stall_ms":20000,"times":-1})"));
    const std::vector<std::string> paths = {
        "/stall",                                    // no answer at all
        "/__sim/file/slow.bin?size=100000&rate=10",  // 10 B/s: below the limit
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(http::download(url(path).c_str(), nullptr, 2, (dir_.string() + "/").c_str(), "s.bin", nullptr,
                                    nullptr, false));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(1500));
        EXPECT_LT(took, std::chrono::seconds(8));
        EXPECT_FALSE(fs::exists(dir_ / "s.bin"));
    }
}

// After an https start a redirect may only lead to https; a plain start may
// go to http or https, and never to another protocol.
TEST_F(HttpTest, DownloadRedirectsStayOnHttpsAfterAnHttpsStart) {
    http::set_ca_file(sim_->ca_file().c_str());
    const std::string file = "/__sim/file/r.bin?size=5000";
    const std::string to_http = sim_->base_url() + file;
    const std::string to_https = sim_->https_base_url() + file;
    auto redirect = [](const char* path, const std::string& to) {
        return std::string(R"({"path":")") + path + R"(","status":302,"headers":{"Location":")" + to +
               R"("},"times":-1})";
    };
    const std::string scripts = "[" + redirect("/to-http", to_http) + "," + redirect("/to-https", to_https) + "," +
                                redirect("/to-ftp", "ftp://127.0.0.1:1/r.bin") + "," +
                                redirect("/to-file", "file:///etc/hostname") + "]";
    struct Row {
        std::string start;
        bool want;
        const char* listener_reached;  // listener of the file request, "" when none
    };
    const std::vector<Row> rows = {
        {sim_->https_base_url() + "/to-http", false, ""},  // https start, plain target: refused
        {sim_->https_base_url() + "/to-https", true, "https"},
        {sim_->https_base_url() + "/to-file", false, ""},
        {sim_->base_url() + "/to-https", true, "https"},
        {sim_->base_url() + "/to-http", true, "http"},
        {sim_->base_url() + "/to-ftp", false, ""},
        {sim_->base_url() + "/to-file", false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.start);
        ASSERT_TRUE(sim_->reset());
        ASSERT_TRUE(sim_->script(scripts));
        EXPECT_EQ(r.want, http::download(r.start.c_str(), nullptr, 5, (dir_.string() + "/").c_str(), "r.bin", nullptr,
                                         nullptr, false));
        const std::string listener = r.listener_reached;
        if (listener.empty()) {
            EXPECT_EQ(0, request_count("/__sim/file/r.bin")) << "the refused target was never asked";
            EXPECT_FALSE(fs::exists(dir_ / "r.bin"));
        } else {
            EXPECT_EQ(listener, json_get_string(last_request("/__sim/file/r.bin"), "listener", ""));
            EXPECT_TRUE(read_file(dir_ / "r.bin") == file_bytes(0, 5000));
        }
        fs::remove(dir_ / "r.bin");
    }
}

}  // namespace

namespace {

// A TCP listener on 127.0.0.1 that no request may reach: a connection made
// to it waits in its backlog, so once a download has returned, a pending
// connection shows that it went out.
class trap_listener {
public:
    trap_listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 16) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~trap_listener() {
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    // Connections made since the last call (accepted and closed here).
    int take_connections() {
        int n = 0;
        pollfd p = {fd_, POLLIN, 0};
        while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) break;
            close(c);
            ++n;
        }
        return n;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace

// Only http and https addresses are fetched: any other scheme libcurl knows,
// and an address without one (libcurl would guess), is refused before a
// connection is made or the file is touched, so a resumed download never
// gets another source's bytes appended.
TEST_F(HttpTest, DownloadFetchesOnlyHttpAndHttps) {
    http::set_ca_file(sim_->ca_file().c_str());
    trap_listener trap;
    ASSERT_NE(0, trap.port());
    const std::string hp = "127.0.0.1:" + std::to_string(trap.port());
    const fs::path local = dir_ / "local.txt";
    write_file(local, file_bytes(5000, 4000));
    const std::string file = "/__sim/file/s.bin?size=3000";
    const std::string base = sim_->base_url();
    ASSERT_EQ(0u, base.rfind("http://", 0));
    struct Row {
        std::string url;
        bool fetched;
    };
    const std::vector<Row> rows = {
        {"file://" + local.string(), false},
        {"FILE://" + local.string(), false},
        {"ftp://" + hp + "/s.bin", false},
        {"ftps://" + hp + "/s.bin", false},
        {"gopher://" + hp + "/1s", false},
        {"dict://" + hp + "/d:s", false},
        {"telnet://" + hp, false},
        {"ldap://" + hp + "/o=s", false},
        {"imap://" + hp + "/INBOX", false},
        {"pop3://" + hp + "/1", false},
        {"smtp://" + hp, false},
        {"rtsp://" + hp + "/s", false},
        {"mqtt://" + hp + "/s", false},
        {"smb://" + hp + "/share/s.bin", false},
        {"scp://" + hp + "/s.bin", false},
        {"sftp://" + hp + "/s.bin", false},
        {hp + "/s.bin", false},  // no scheme
        {base + file, true},
        {"HTTP://" + base.substr(7) + file, true},
        {sim_->https_base_url() + file, true},
    };
    const std::string partial = file_bytes(0, 777);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        const fs::path target = dir_ / "s.bin";
        write_file(target, partial);
        progress_log progress;
        EXPECT_EQ(r.fetched, http::download(r.url.c_str(), nullptr, 1, (dir_.string() + "/").c_str(), "s.bin",
                                            &progress_log::callback, &progress, true));
        EXPECT_EQ(0, trap.take_connections());
        if (r.fetched) {
            EXPECT_TRUE(read_file(target) == file_bytes(0, 3000));
        } else {
            EXPECT_TRUE(read_file(target) == partial);
            EXPECT_TRUE(progress.calls.empty());
        }
    }
    EXPECT_FALSE(http::is_web_url(nullptr));
}

// A file may not grow past the caller's limit, counting the part already on
// disk: the transfer that would pass it is stopped and the file deleted,
// resumed or not.
TEST_F(HttpTest, DownloadStopsPastItsSizeLimit) {
    struct Row {
        size_t served;
        size_t have;  // bytes already on disk (resumed when above 0)
        int64_t limit;
        bool want;
    };
    const std::vector<Row> rows = {
        {65536, 0, 10, false},    {5000, 0, 4999, false}, {5000, 1000, 3000, false},
        {5000, 0, 5000, true},    {5000, 1000, 5000, true}, {5000, 0, 0, true},  // 0: no limit
        {2000000, 0, 100000, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.served) + " served, " + std::to_string(r.have) + " held, limit " +
                     std::to_string(r.limit));
        const fs::path target = dir_ / "l.bin";
        fs::remove(target);
        if (r.have > 0) write_file(target, file_bytes(0, r.have));
        const std::string u = url("/__sim/file/l.bin?size=" + std::to_string(r.served));
        EXPECT_EQ(r.want, http::download(u.c_str(), nullptr, 5, (dir_.string() + "/").c_str(), "l.bin", nullptr,
                                         nullptr, r.have > 0, http::kDownloadTotalSeconds, r.limit));
        if (r.want) {
            EXPECT_TRUE(read_file(target) == file_bytes(0, r.served));
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
    }
}
