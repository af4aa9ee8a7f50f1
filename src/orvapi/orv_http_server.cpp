// Request pipeline and response envelope of orvapi.
#include "orv_http_server.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "common/json/json_helpers.h"
#include "common/utils/text_utils.h"
#include "orv_impl.h"

namespace orv {

namespace {

// Guards the map behind err_cache(), which does not lock by itself; whoever calls it must hold
// this mutex first.
std::mutex g_err_mutex;
std::map<int, std::string>& err_cache() {
    static std::map<int, std::string> cache;
    return cache;
}

// Members whose values never reach a log line.
const std::set<std::string>& secret_members() {
    static const std::set<std::string> keys{"access_token", "push_key", "token", "secret_key"};
    return keys;
}

// Narrower than its name: 201 or 204 is refused and ends as ORV_NET_DISCONNECT. 401 is let through
// so that the error code in its envelope reaches the caller.
bool is_2xx_or_401(int status) { return status == 200 || status == 401; }

// Numbers with a fraction or an exponent as a text of six significant
// digits shows them, so that log lines keep their form.
void round_reals_for_log(Json::Value& v) {
    // Changes the tree in place and descends into objects and arrays; integers, such as ids, keep
    // all their digits.
    if (v.isObject() || v.isArray()) {
        for (Json::Value& m : v) round_reals_for_log(m);
    } else if (v.type() == Json::realValue) {
        char text[40];
        std::snprintf(text, sizeof(text), "%.6g", v.asDouble());
        // Parsed back into a number so that the log shows it without quotes: 3.14159265 becomes
        // 3.14159, and 1234567.8 becomes 1234570.
        v = Json::Value(std::strtod(text, nullptr));
    }
}

// The data member as a log line shows it: compact JSON with every secret
// member's value replaced by "***"; empty for no data.
std::string masked_data_text(const Json::Value& data) {
    if (data.isNull()) return std::string();
    // Works on a copy, because the original is the data the operation goes on to read.
    Json::Value shown = data;
    zentoc::client::detail::mask_value(shown, secret_members(), false);
    round_reals_for_log(shown);
    return json_to_string(shown, false, -1);
}

}  // namespace

// The pointer remains valid after the lock is released: map entries do not move, and entries are
// only added, never replaced or erased.
const char* orv_cached_error_text(int code) {
    std::lock_guard<std::mutex> lk(g_err_mutex);
    auto it = err_cache().find(code);
    return it == err_cache().end() ? nullptr : it->second.c_str();
}

int orv_parse_response(const std::string* answer, Json::Value* data, std::string* msg) {
    if (!answer) return ORV_NET_SERVER_EXCEPT;
    Json::Value env = json_parse(answer->c_str());
    if (env.isNull()) return ORV_NET_SERVER_EXCEPT;
    // A missing "code" counts as 0, which is success.
    int code = json_get_int(env, "code", 0);
    std::string message = json_get_string(env, "msg", "");
    // Set before the code is judged, so that the caller also gets the text of a failure.
    if (msg) *msg = message;
    if (code != 0) {
        std::lock_guard<std::mutex> lk(g_err_mutex);
        // If code 1001 comes with "busy" and later with "blocked", msg carries each text in turn
        // but the cache keeps "busy". Overwriting would invalidate pointers already handed out. On
        // this path *data is not touched.
        err_cache().emplace(code, message);  // the first text of a code is kept
        return code;
    }
    if (data) {
        // Moved out of the envelope: no copy, no second parse.
        Json::Value d;
        // Without a "data" member d stays null, so on success *data never keeps an earlier value.
        if (env.isObject() && !env.empty()) env.removeMember("data", &d);
        *data = std::move(d);
    }
    return ORV_OK;
}

orv_http_server::orv_http_server(const std::string& host, const std::string& static_host)
    : host_(host), static_host_(static_host) {}

void orv_http_server::gen_common_header(header_list& headers, bool with_token) const {
    auto& ctx = lib_ctx();
    // The cookie needs both parts, while the token below is judged separately. The log lines carry
    // fixed placeholders in place of the values.
    if (!q_.empty() && !t_.empty()) {
        headers.push_back("Cookie: Q=" + q_ + ";T=" + t_ + ";");
        ctx.log(1, "%s header=%s", "orv_http_server::gen_common_header", "Cookie: Q=***;T=***;");
    }
    if (with_token && !token_.empty()) {
        headers.push_back("Authorization:" + token_);
        ctx.log(1, "%s header=%s", "orv_http_server::gen_common_header", "Authorization:***");
    }
}

void orv_http_server::gen_common_query(query_map& query) const {
    // emplace keeps a value that is already there. Sign-in depends on this: the qid it puts in the
    // query wins over the one of a stored session.
    query.emplace("req_id", md5_hex(new_guid_text().c_str()));
    // The qid is the only common value that is not known to be URL-safe.
    if (!qid_.empty()) query.emplace("qid", url_encode(qid_.c_str()));
    query.emplace("version", lib_ctx().version());
}

void orv_http_server::set_login_info(const std::string& qid, const std::string& q, const std::string& t,
                                     const std::string& token) {
    qid_ = qid;
    q_ = q;
    t_ = t;
    token_ = token;
}

// Empty members are the signed-out state: the header and query builders then leave these values
// out.
void orv_http_server::clear_login_info() {
    qid_.clear();
    q_.clear();
    t_.clear();
    token_.clear();
}

int orv_http_server::finish(const char* op, const char* path, int result, std::string& msg,
                            const Json::Value& data) const {
    // Server text has priority; errors found locally, such as ORV_NET_DISCONNECT, get theirs from
    // orv_err_msg. That call may lock g_err_mutex, so finish must not run while the mutex is held.
    if (result != ORV_OK && msg.empty()) msg = orv_err_msg(result);
    auto& ctx = lib_ctx();
    // Masking copies the whole data tree, so it is done only when the line will be logged.
    if (ctx.should_log(1)) {
        std::string shown = masked_data_text(data);
        ctx.log(1, "%s uri=%s, err_no=%d, err_msg=%s, data=%s", op, path, result, msg.c_str(), shown.c_str());
    }
    return result;
}

int orv_http_server::http_get(const char* path, query_map* query, Json::Value* data, int timeout) {
    if (!path) return ORV_INVALID_PARAM;
    const char* op = "orv_http_server::http_get";
    std::string url = host_ + path;
    header_list headers;
    gen_common_header(headers);
    query_map local;
    // The common values are added to the caller's own map. Use a new map for each request: a
    // reused one would keep its old req_id.
    query_map& q = query ? *query : local;
    gen_common_query(q);
    auto& ctx = lib_ctx();
    if (ctx.should_log(1)) {
        std::string text;
        for (const auto& kv : q) text += kv.first + "=" + kv.second + "&";
        ctx.log(1, "%s uri=%s, query=%s", op, path, text.c_str());
    }
    std::string answer;
    int status = zentoc::http::sync(0, url.c_str(), &headers, &q, nullptr, 0, timeout, &answer, false);
    std::string msg;
    Json::Value local_data;
    // A stand-by target, so that parsing and the log line work even when the caller wants no data.
    Json::Value* out = data ? data : &local_data;
    int result = is_2xx_or_401(status) ? orv_parse_response(&answer, out, &msg) : ORV_NET_DISCONNECT;
    return finish(op, path, result, msg, *out);
}

int orv_http_server::http_post(const char* path, const header_list* extra_headers, query_map* query,
                               const body_map* body, Json::Value* data, bool with_token) {
    if (!path) return ORV_INVALID_PARAM;
    const char* op = "orv_http_server::http_post";
    std::string url = host_ + path;
    header_list headers;
    if (extra_headers) headers = *extra_headers;
    gen_common_header(headers, with_token);
    query_map local;
    query_map& q = query ? *query : local;
    gen_common_query(q);
    std::string body_text;
    // A null or empty map sends an empty text, not "{}".
    if (body && !body->empty()) {
        Json::Value obj(Json::objectValue);
        // Callers pass plain text; "R&D" goes out as "R%26D" inside the JSON string.
        for (const auto& kv : *body) obj[kv.first] = url_encode(kv.second.c_str());
        // jsoncpp's styled form: three-space indent, " : ", final line break.
        Json::StreamWriterBuilder wb;
        wb["indentation"] = "   ";
        body_text = Json::writeString(wb, obj) + "\n";
    }
    std::string answer;
    int status = zentoc::http::sync(1, url.c_str(), &headers, &q, body_text.c_str(), 2, 0, &answer, false);
    std::string msg;
    Json::Value local_data;
    Json::Value* out = data ? data : &local_data;
    int result = is_2xx_or_401(status) ? orv_parse_response(&answer, out, &msg) : ORV_NET_DISCONNECT;
    return finish(op, path, result, msg, *out);
}

int orv_http_server::http_upload(const char* path, const char* file_path, Json::Value* data) {
    if (!path || !file_path) return ORV_INVALID_PARAM;
    const char* op = "orv_http_server::http_upload";
    std::string url = host_ + path;
    header_list headers;
    gen_common_header(headers);
    query_map q;
    gen_common_query(q);
    ORV_LOG(1, "%s uri=%s, name=%s, filename=%s", op, path, "image", file_path);
    std::string answer;
    // The helper reports plain success or failure instead of a status, so is_2xx_or_401 is not
    // used here.
    bool ok = zentoc::http::upload(url.c_str(), &headers, &q, 10, "image", file_path, nullptr, nullptr, &answer);
    std::string msg;
    Json::Value local_data;
    Json::Value* out = data ? data : &local_data;
    int result = ok ? orv_parse_response(&answer, out, &msg) : ORV_NET_DISCONNECT;
    return finish(op, path, result, msg, *out);
}

int orv_http_server::user_login(const char* qid, const char* q, const char* t, orv_user_login_data_t* out) {
    // The new credentials travel in an extra header and not through the members, so a failed
    // attempt leaves the stored session alone.
    header_list extra{std::string("Cookie: Q=") + q + ";T=" + t + ";"};
    // Encoded here because gen_common_query encodes only the stored qid.
    query_map query{{"qid", url_encode(qid)}};
    body_map body{{"q", ""}, {"t", ""}, {"device_id", ""}, {"from", "pc"}, {"client_type", "3"}};
    Json::Value v;
    int ret = http_post("/v1/user/login", &extra, &query, &body, &v, /*with_token=*/false);
    if (ret != ORV_OK) return ret;
    if (v.isNull()) return ORV_NET_SERVER_EXCEPT;
    std::string token = json_get_string(v, "access_token", "");
    std::string default_key = setting_default_push_key();
    std::string push_key = json_get_string(v, "push_key", default_key.c_str());
    // Both are required because impl::is_login tests both. Only the push key has a fallback, and
    // out is written only after this check.
    if (token.empty() || push_key.empty()) return ORV_NET_SERVER_EXCEPT;
    copy_text(out->access_token, token);
    copy_text(out->push_key, push_key);
    return ORV_OK;
}

// Must run before clear_login_info, since the request needs the stored cookie and token. The
// outcome is dropped, so the caller always gets ORV_OK.
int orv_http_server::user_logout() {
    body_map body{{"client_type", "3"}};
    http_post("/v1/user/logout", nullptr, nullptr, &body, nullptr);
    return ORV_OK;
}

}  // namespace orv
