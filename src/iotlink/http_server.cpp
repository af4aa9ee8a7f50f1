// The signed request pipeline: common query and signature, Authorization
// rules, the reply envelope and the server-message cache.
#include "http_server.h"

#include <atomic>
#include <cstring>
#include <random>

#include "common/json/json_helpers.h"
#include "common/net/http.h"
#include "common/utils/text_utils.h"
#include "common/utils/time_utils.h"
#include "iot_impl.h"

namespace iot {

namespace {

constexpr int REQUEST_TIMEOUT_S = 10;
constexpr const char* APP_VERSION = "9.9.9.1008";
constexpr const char* APP_VERSION_BETA = "9.9.9.1008-beta";

// Members whose values never reach a log line.
const std::set<std::string>& masked_members() {
    static const std::set<std::string> keys = {"sid", "authorization", "secret_keys", "secretkey"};
    return keys;
}

struct server_msg_cache_t {
    std::mutex mutex;
    std::map<int, std::string> texts;  // entries are only added, so c_str() stays valid
};

// Allocated on the heap and never deleted, so no destructor runs at process exit and a text
// pointer handed out by server_msg_lookup stays usable even during static destruction.
server_msg_cache_t& server_msg_cache() {
    static server_msg_cache_t* cache = new server_msg_cache_t();  // lives until the process ends
    return *cache;
}

// Fallback text for the result line in send, used when the reply brought no message. Success and
// numbers outside 1 to 4 give the empty text, never null.
const char* err_text(int err) {
    switch (err) {
        case 1:
            return "failed";
        case 2:
            return "invalid param";
        case 3:
            return "memory not enough";
        case 4:
            return "net disconnect";
        default:
            return "";
    }
}

// The GET log lists every entry as stored, each followed by "&".
// A request value as logged: one that holds a URL (a clip address that the
// platform signs) loses its query, which may already carry a signature. The
// value is stored encoded, so it is decoded to look at it and encoded back.
std::string value_for_log(const std::string& stored) {
    // Only the check works on the decoded text. A value without both "://" and a "?" or "#" is
    // returned exactly as stored, so ordinary values appear in the log just as they were passed
    // in.
    const std::string plain = url_decode(stored.c_str());
    if (plain.find("://") == std::string::npos || plain.find_first_of("?#") == std::string::npos) return stored;
    return url_encode(zentoc::http::url_without_query(plain).c_str());
}

std::string query_log_text(const param_map& m) {
    std::string out;
    for (const auto& kv : m) out += kv.first + "=" + value_for_log(kv.second) + "&";
    return out;
}

}  // namespace

void copy_text(char* dst, size_t size, const std::string& src) { copy_utf8_text(dst, size, src); }

// The lock covers the search only. The returned pointer outlives it because map nodes do not move
// on insertion and emplace never replaces a text; erasing or overwriting entries would break
// callers that still hold one.
const char* server_msg_lookup(int code) {
    server_msg_cache_t& c = server_msg_cache();
    std::lock_guard<std::mutex> lk(c.mutex);
    auto it = c.texts.find(code);
    return it == c.texts.end() ? nullptr : it->second.c_str();
}

std::string iot_base64_encode(const char* text) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    if (!text) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t n = std::strlen(text);
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    // Full groups of three bytes become four characters. The bound is written i + 2 < n because n
    // - 2 would wrap around for texts shorter than two bytes.
    for (; i + 2 < n; i += 3) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two bytes are left over and are padded with "=". For "ab", v is 0x616200, which gives
    // the indexes 24, 22 and 8, so the result is "YWI="; a single "a" gives "YQ==".
    if (i < n) {
        uint32_t v = uint32_t(p[i]) << 16;
        if (i + 1 < n) v |= uint32_t(p[i + 1]) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += (i + 1 < n) ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string gen_sign_no() {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789K";
    static_assert(sizeof(table) - 1 == 63, "the nonce alphabet has 63 characters");
    static std::atomic<uint32_t> counter{0x5eed1234u};
    thread_local std::minstd_rand engine;

    // The atomic add hands each thread a different counter value, even within the same
    // millisecond. Relaxed order is enough, as no other data is published through the counter.
    uint32_t n = counter.fetch_add(1, std::memory_order_relaxed);
    engine.seed(n + static_cast<uint32_t>(now_ms()));
    std::string out(20, '\0');
    for (char& c : out) c = table[engine() % 63];
    return out;
}

// Keeps all camera tokens on one line: with "Authorization: tokens a" present, adding b leaves
// "Authorization: tokens a b" at the end of the list. A null token changes nothing. Because the
// line starts with "Authorization: ", add_default_auth then leaves out the sign-in.
void gen_token_header(header_list& headers, const char* token) {
    if (!token) return;
    static const char prefix[] = "Authorization: tokens";
    std::string line = prefix;
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it->compare(0, sizeof(prefix) - 1, prefix) == 0) {
            // The line is copied before the erase, which invalidates the iterator; the loop must
            // therefore stop right after it.
            line = *it;
            headers.erase(it);
            break;
        }
    }
    line += ' ';
    line += token;
    headers.push_back(line);
}

// A null or unparsable body leaves both outputs untouched. A reply without "code" counts as
// success, since the default is 0. With a non-zero code msg is set but data is not, and the text
// is stored for server_msg_lookup.
int iot_parse_response(const char* body, std::string& data, std::string& msg) {
    if (!body) return IOT_ERR_DATA;
    Json::Value root = json_parse(body);
    if (root.isNull()) return IOT_ERR_DATA;
    int code = json_get_int(root, "code", 0);
    msg = json_get_string(root, "msg", "");
    if (code != 0) {
        server_msg_cache_t& c = server_msg_cache();
        std::lock_guard<std::mutex> lk(c.mutex);
        c.texts.emplace(code, msg);  // the first text of a code stays
        return code;
    }
    Json::Value d = json_get_member(root, "data");
    data = d.isNull() ? std::string() : json_to_string(d, false, 6);
    return IOT_OK;
}

// Null becomes empty, and an empty Q or T makes gen_jws_header add nothing, so passing nulls ends
// the use of the sign-in.
void http_server::set_login_info(const char* q, const char* t, const char* s) {
    Q = q ? q : "";
    T = t ? t : "";
    sid = s ? s : "";
}

void http_server::gen_jws_header(header_list& headers) const {
    if (Q.empty() || T.empty()) return;
    Json::Value jws(Json::objectValue);
    jws["Q"] = Q;
    jws["T"] = T;
    // The session id is optional, so a request made before one is known still carries Q and T.
    if (!sid.empty()) jws["sid"] = sid;
    headers.push_back("Authorization: jws " + iot_base64_encode(json_to_string(jws, false, 6).c_str()));
}

// Any Authorization line already in the list wins, whatever its scheme, so a request never gets
// the sign-in on top of camera tokens.
void http_server::add_default_auth(header_list& headers) const {
    static const char prefix[] = "Authorization: ";
    for (const auto& line : headers)
        if (line.compare(0, sizeof(prefix) - 1, prefix) == 0) return;
    gen_jws_header(headers);
}

// MD5 over the four values and the secret, joined in this fixed order without separators. A
// missing key counts as empty text. The secret enters only the hash, not the query.
std::string http_server::gen_sign(const param_map& query) const {
    auto value = [&](const char* key) {
        auto it = query.find(key);
        return it == query.end() ? std::string() : it->second;
    };
    std::string text = value("appkey") + value("m2") + value("sign_ts") + value("sign_no") + app_secret;
    return md5_hex(text.c_str());
}

// Assignment replaces entries of the same name, so a caller's map that is used again gets a fresh
// time, nonce and signature.
void http_server::gen_common_query(param_map& query) const {
    query["app_type_id"] = "5";
    query["appkey"] = app_key;
    query["appver"] = beta ? APP_VERSION_BETA : APP_VERSION;
    query["ci_brand"] = "Kavro";
    query["ci_cy"] = country_code;
    query["ci_lang"] = language;
    query["ci_model"] = "pc";
    query["ci_net"] = "wifi";
    query["ci_osver"] = os_ver;
    query["ci_tz"] = timezone;
    query["m2"] = device_id;
    query["sdkver"] = "1.0.0";
    query["sign_ts"] = std::to_string(now_ms() / 1000);
    query["sign_no"] = gen_sign_no();
    // Must come last: gen_sign reads appkey, m2, sign_ts and sign_no back from this map, and
    // changing one of them afterwards would leave the signature out of step with the query.
    query["sign"] = gen_sign(query);
}

int http_server::http_get(const char* path, header_list* headers, param_map* query, std::string& data) {
    return send(false, path, headers, query, nullptr, data);
}

int http_server::http_post(const char* path, header_list* headers, param_map* query, param_map* form,
                           std::string& data) {
    return send(true, path, headers, query, form, data);
}

// Completes headers and query, builds the form body, logs, sends, then parses the reply. The
// caller's own header list and query are extended in place, so they still hold the added entries
// after the call; null ones are replaced by local ones.
int http_server::send(bool post, const char* path, header_list* headers, param_map* query, param_map* form,
                      std::string& data) {
    if (!path) return IOT_ERR_INVALID_PARAM;
    const char* op = post ? "http_server::http_post" : "http_server::http_get";
    auto& ctx = lib_ctx();
    std::string url = host + path;

    header_list own_headers;
    param_map own_query;
    header_list& h = headers ? *headers : own_headers;
    param_map& q = query ? *query : own_query;
    add_default_auth(h);
    gen_common_query(q);

    std::string body;
    std::string body_for_log;
    if (post && form) {
        for (const auto& kv : *form) {
            if (!body.empty()) body += '&';
            if (!body_for_log.empty()) body_for_log += '&';
            // Values are encoded but keys are not, so form keys must already be plain URL-safe
            // text. The log copy is built alongside from the same encoded value, and the body sent
            // is never altered by the masking.
            const std::string value = url_encode(kv.second.c_str());
            body += kv.first + "=" + value;
            body_for_log += kv.first + "=" + value_for_log(value);
        }
    }
    if (ctx.should_log(1)) {
        if (post)
            ctx.log(1, "%s uri=%s, post=%s", op, path, body_for_log.c_str());
        else
            ctx.log(1, "%s uri=%s, query=%s", op, path, query_log_text(q).c_str());
    }

    zentoc::http::header_list hl(h.begin(), h.end());
    zentoc::http::query_map qm(q.begin(), q.end());
    std::string response;
    int status = zentoc::http::sync(post ? zentoc::http::method_post : zentoc::http::method_get, url.c_str(), &hl, &qm,
                                    post ? body.c_str() : nullptr, post ? zentoc::http::body_form : 0,
                                    REQUEST_TIMEOUT_S, &response, false);

    int result;
    std::string msg;
    std::string out;
    // A 401 reply is parsed like a 200 one, so the platform's own code and message reach the
    // caller. Any other status becomes IOT_ERR_NET and its body is ignored.
    if (status == 200 || status == 401)
        result = iot_parse_response(response.c_str(), out, msg);
    else
        result = IOT_ERR_NET;
    if (msg.empty()) msg = err_text(result);
    // The caller's data is replaced only on success; after a failure it keeps its earlier content.
    if (result == IOT_OK) data = out;

    if (ctx.should_log(1)) {
        std::string shown = out.empty() ? out : zentoc::client::mask_json_secrets(out, masked_members(), true);
        ctx.log(1, "%s uri=%s, err_no=%d, err_msg=%s, data=%s", op, path, result, msg.c_str(), shown.c_str());
    }
    return result;
}

}  // namespace iot
