/*
 * Runs tests of the iot library against a simulator started for each test. The fixture starts it,
 * init_lib points the library at its address and initialises it, and a test can then script
 * replies and read back the recorded requests as JSON. Log capture goes through file-level state,
 * because the callback carries no context pointer. The digest and query helpers compute expected
 * values without calling the library.
 */
#include "iot_test_env.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>

#include <cstdio>
#include <cstring>

#include "common/json/json_helpers.h"

namespace iot_test {

namespace {
std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;

void capture(int, const char* text) {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    g_log_lines.emplace_back(text ? text : "");
}

// N is deduced from the destination field, so text that is too long is cut to N-1 characters and
// still terminated.
template <size_t N>
void put(char (&dst)[N], const char* src) {
    std::snprintf(dst, N, "%s", src);
}
}  // namespace

iot_init_data_t init_data(const char* secret) {
    iot_init_data_t d;
    std::memset(&d, 0, sizeof(d));
    put(d.app_key, APP_KEY);
    put(d.app_secret, secret);
    put(d.app_ver, "1.0.0");
    put(d.os_ver, "Debian12");
    put(d.device_id, "machine-0001");
    return d;
}

LogCapture::LogCapture() {
    {
        // This lock ends before the library calls below: capture takes the same non-recursive
        // mutex, so a setter that logged would otherwise deadlock.
        std::lock_guard<std::mutex> lk(g_log_mutex);
        g_log_lines.clear();
    }
    iot_set_log_level(0);
    iot_set_log_func(capture);
}

LogCapture::~LogCapture() {
    iot_set_log_func(nullptr);
    iot_set_log_level(5);
}

std::vector<std::string> LogCapture::lines() {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    return g_log_lines;
}

bool LogCapture::any_contains(const std::string& text) {
    for (const auto& l : lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

Json::Value parse(const std::string& text) { return json_parse(text.c_str()); }

// Values stay percent-encoded, so tests see the exact bytes sent. "a=1&&b" gives ("a","1") and
// ("b",""): the empty piece is dropped, and a key without '=' gets an empty value.
std::vector<std::pair<std::string, std::string>> raw_query(const std::string& qs) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    while (pos <= qs.size()) {
        size_t amp = qs.find('&', pos);
        if (amp == std::string::npos) amp = qs.size();
        std::string pair = qs.substr(pos, amp - pos);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
        }
        pos = amp + 1;
    }
    return out;
}

// The first match wins, and the marker tells a missing key from one with an empty value.
std::string raw_value(const std::string& qs, const std::string& key) {
    for (const auto& kv : raw_query(qs))
        if (kv.first == key) return kv.second;
    return "<absent>";
}

static std::string hex(const unsigned char* p, size_t n) {
    std::string out;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof(buf), "%02x", p[i]);
        out += buf;
    }
    return out;
}

std::string md5_hex(const std::string& text) {
    unsigned char d[16];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
    return hex(d, n);
}

std::string hmac_sha256_hex(const std::string& key, const std::string& text) {
    unsigned char d[32];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), d, &n);
    return hex(d, n);
}

std::string base64_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return "";
    // EVP_DecodeBlock counts padding as decoded zero bytes. "TQ==" returns 3, and taking off two
    // for the '=' signs leaves "M".
    size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

void IotSimTest::SetUp() { ASSERT_TRUE(sim_.start({"--modules", "iot_platform"})) << sim_.last_error(); }

// Also runs when SetUp or init_lib failed, and resets the settings that would otherwise carry over
// into the next test.
void IotSimTest::TearDown() {
    iot_uninit();
    iot_set_host("");
    iot_set_http_proxy("", 8080);
}

// A failed ASSERT leaves only this helper; the calling test carries on unless it checks for fatal
// failures.
void IotSimTest::init_lib(const char* secret) {
    ASSERT_EQ(0, iot_set_host(sim_.base_url().c_str()));
    iot_init_data_t d = init_data(secret);
    ASSERT_EQ(0, iot_init(&d));
}

Json::Value IotSimTest::requests(const std::string& path) { return parse(sim_.requests(path))["requests"]; }

Json::Value IotSimTest::last_request(const std::string& path) {
    Json::Value r = requests(path);
    return r.empty() ? Json::Value() : r[r.size() - 1];
}

void IotSimTest::script(const std::string& method, const std::string& path, int status, const std::string& body,
                        int times) {
    Json::Value s;
    s["method"] = method;
    s["path"] = path;
    s["status"] = status;
    s["body"] = body;
    s["times"] = times;
    Json::StreamWriterBuilder w;
    ASSERT_TRUE(sim_.script(Json::writeString(w, s)));
}

// data_json is spliced in unescaped, so it must already be valid JSON; a string needs its own
// quotes.
std::string IotSimTest::envelope(const std::string& data_json) {
    return "{\"code\":0,\"msg\":\"ok\",\"data\":" + data_json + "}";
}

void IotSimTest::shift_sim_clock(int seconds) {
    auto reply = sim_.request("POST", "/__sim/iot/clock", "{\"offset_s\":" + std::to_string(seconds) + "}",
                              {{"Content-Type", "application/json"}});
    ASSERT_EQ(200, reply.status);
}

}  // namespace iot_test
