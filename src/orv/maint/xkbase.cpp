/*
 * Uploads log and crash files in two stages: a signed request to a dispatch service brings back
 * short-lived credentials and an object key, and the object-storage module then puts the file
 * under them. xkbase_base_init must store the identity and xkbsae_logupload_init must start the
 * storage module first; until then uploads end with 3 or 4. Both public upload calls, and the
 * worker's uploads hooked in at init, pass through logupload_as, which turns a second upload away
 * while one runs instead of queueing it. The settings and the last error text live in two
 * process-wide state objects, and log lines go to the callback given at base init.
 */
#include "orv/maint/xkbase.h"

#include <cjson/cJSON.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "common/net/http.h"
#include "common/utils/text_utils.h"
#include "orv/maint/oss_module.h"
#include "orv/net/log_upload.h"

namespace {

// Sent as "ver" with each dispatch request; it is not part of the signed text.
constexpr const char* kVersion = "1.0.6";

// With no log callback nothing is logged, whatever the threshold. The threshold is the lowest
// level that passes.
struct base_state {
    bool initialised = false;
    xkbase_config_t config;
    void (*log)(int, const char*) = nullptr;
    int threshold = 4;
    // This one is a whole base URL, while overseas_host is only the tail of a host name: the
    // scheme, the region and a dash are put before it when the request is built.
    std::string china_base_url;
    std::string overseas_host;
};

// The mutex guards the short accesses to the busy flag and is not held during a transfer, so
// xkbsae_logupload_is_busy can answer while a file is going up.
struct upload_state {
    bool initialised = false;
    xkbsae_logupload_config_t config;
    std::mutex mutex;
    bool busy = false;
    // Set back to "none" as an upload begins and changed only by a failed dispatch request or a
    // failed put. A reply that cannot be used leaves it at "none".
    std::string last_error = "none";
};

// A local static is built at its first use, so the state is ready even for a caller that runs
// during static initialisation.
base_state& base() {
    static base_state s;
    return s;
}

upload_state& upload() {
    static upload_state s;
    return s;
}

// Null means the real source: random bytes for the nonce, the system time for the clock.
xkbase_nonce_func g_nonce = nullptr;
xkbase_clock_func g_clock = nullptr;

// The attribute lets the compiler check the arguments against the format: parameter 4 is the
// format, 5 the first value.
void xk_log(int level, const char* fn, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void xk_log(int level, const char* fn, int line, const char* fmt, ...) {
    base_state& b = base();
    // Filtered before formatting, but the arguments have been evaluated by then: a redact_reply in
    // a log call runs even when its line is dropped.
    if (!b.log || level < b.threshold) return;
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the whole text needs. At 8192 or more the text was cut and the
    // buffer is full, so the place suffix is left out.
    if (n < static_cast<int>(sizeof(buf))) std::snprintf(buf + n, sizeof(buf) - n, " (%s):%d ", fn, line);
    b.log(level, buf);
}

// A macro, so that __func__ and __LINE__ are those of the logging place and not of xk_log.
#define XK_LOG(level, ...) xk_log((level), __func__, __LINE__, __VA_ARGS__)

// The object-storage module logs through here: its levels 0..7 onto ours.
void oss_log_bridge(int level, const char* text) {
    // For example 1 becomes 0, 3 becomes 2, 5 becomes 3 and 7 becomes 4. Values outside 0..7 fall
    // to the nearest end.
    int mapped;
    if (level <= 1)
        mapped = 0;
    else if (level == 2)
        mapped = 1;
    else if (level == 3)
        mapped = 2;
    else if (level <= 6)
        mapped = 3;
    else
        mapped = 4;
    // Calls the callback directly, so these lines carry no function and line suffix, but the same
    // threshold applies.
    base_state& b = base();
    if (b.log && mapped >= b.threshold) b.log(mapped, text);
}

// Only logs the outcome; the upload itself goes by what put_file returns.
void oss_event_callback(int, int, const xk_oss_result_t* result, int) {
    if (!result) return;
    XK_LOG(1, "[logupload]%s oss upload file complete, err_no=%d, err_msg=%s, file=%s", __func__, result->err_no,
           result->err_msg ? result->err_msg : "", result->local_file ? result->local_file : "");
}

// A reply text as it may be logged: the string values of the reply's
// credentials removed, found by text so that a reply that does not parse is
// covered too.
std::string redact_reply(const char* reply) {
    std::string text = reply ? reply : "";
    // The access key id is left readable. As an example, "security_token":"abc" becomes
    // "security_token":"".
    for (const char* key : {"\"accesskey_secret\"", "\"security_token\""}) {
        size_t at = 0;
        while ((at = text.find(key, at)) != std::string::npos) {
            size_t p = at + std::strlen(key);
            while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r')) ++p;
            if (p < text.size() && text[p] == ':') ++p;
            while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r')) ++p;
            // Moving past the key before looking at the value guarantees that the next search
            // advances, also when the value is no string.
            at = p;
            if (p >= text.size() || text[p] != '"') continue;
            // A backslash skips the character after it, so an escaped quote does not end the
            // value. That step can pass the end of the text by one, hence the min below; a value
            // with no closing quote is erased to the end of the text.
            size_t end = p + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            text.erase(p + 1, std::min(end, text.size()) - p - 1);
            at = p + 1;
        }
    }
    return text;
}

long draw_nonce() {
    if (g_nonce) return g_nonce();
    uint32_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof(v)) != 1) {
        // RAND_bytes has failed: the clock's nanoseconds still differ per dispatch.
        v = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    // The remainder is 0..89999999, so the nonce has eight digits: 90000005 leaves 5 and gives
    // 10000005.
    return 10000000L + static_cast<long>(v % 90000000u);
}

long clock_now() { return g_clock ? g_clock() : static_cast<long>(std::time(nullptr)); }

// The MD5 of key, time, nonce and secret joined without separators: "k", 100, 12345678 and "s" are
// hashed as "k10012345678s". The time and nonce in the URL must be the very ones signed here, so a
// new time needs a new sign.
std::string sign_of(const xkbase_config_t& c, long t, long ns) {
    char text[256];
    std::snprintf(text, sizeof(text), "%s%ld%ld%s", c.app_key, t, ns, c.app_secret);
    // 32 hex digits and the terminator.
    char hex[33];
    xkbase_md5_hex(text, static_cast<int>(std::strlen(text)), hex);
    return hex;
}

// A null reqid leaves the parameter out altogether rather than sending it empty. The secret goes
// into the sign only, not into the URL.
std::string dispatch_url(const std::string& base_url, const xkbase_config_t& c, long ns, const char* reqid,
                         const std::string& sign, long t) {
    char url[1024];
    if (reqid)
        std::snprintf(url, sizeof(url), "%s?appkey=%s&package=%s&model=%s&ns=%ld&reqid=%s&sign=%s&time=%ld&ver=%s",
                      base_url.c_str(), c.app_key, c.package, "pc", ns, reqid, sign.c_str(), t, kVersion);
    else
        std::snprintf(url, sizeof(url), "%s?appkey=%s&package=%s&model=%s&ns=%ld&sign=%s&time=%ld&ver=%s",
                      base_url.c_str(), c.app_key, c.package, "pc", ns, sign.c_str(), t, kVersion);
    return url;
}

// A 401 whose reply is {"code":1,"data":<server time>}: the local clock is
// off. Returns the server time, or 0.
long check_is_system_time_issue(const char* reply) {
    cJSON* root = cJSON_Parse(reply ? reply : "");
    if (!root) {
        XK_LOG(3, "[logupload]%s parse failed, data=%s", __func__, redact_reply(reply).c_str());
        return 0;
    }
    XK_LOG(1, "[logupload]%s data=%s", __func__, redact_reply(reply).c_str());
    long server_time = 0;
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(root, "code");
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(root, "data");
    // Only a time above 0 is taken, which keeps 0 free to mean that the reply gives none.
    // {"code":1,"data":5000} returns 5000; the same data with code 0 returns 0.
    if (cJSON_IsNumber(code) && code->valuedouble == 1 && cJSON_IsNumber(data) && data->valuedouble > 0)
        server_time = static_cast<long>(data->valuedouble);
    cJSON_Delete(root);
    return server_time;
}

// Holds copies of the texts, since the parsed JSON tree they come from is freed before they are
// used.
struct dispatch_reply {
    std::string endpoint, bucket, path, access_key_id, access_key_secret, security_token, provider;
};

// The pointer leads into the JSON tree and is good only until cJSON_Delete. Null stands for a
// missing member as well as for one that is no string; an empty string is returned as it is.
const char* text_member(const cJSON* obj, const char* name) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, name);
    return cJSON_IsString(v) && v->valuestring ? v->valuestring : nullptr;
}

// Returns 0, or 1 when a member is missing or unfit; the output may then be partly filled and must
// not be used.
int xkbsae_logupload_parse_json(const char* reply, dispatch_reply* out) {
    cJSON* root = cJSON_Parse(reply ? reply : "");
    if (!root) {
        XK_LOG(3, "[logupload]%s parse failed, data=%s", __func__, redact_reply(reply).c_str());
        return 1;
    }
    // Points to a literal, never into the tree, so it can still be logged after the tree is freed.
    const char* failed = nullptr;
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(root, "code");
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(root, "data");
    const cJSON* sts = nullptr;
    const char* v;
    // Each step first stores the text the step before it fetched into v, then fetches the next
    // one. The order therefore matters: a new member has to be fetched in one condition and stored
    // in the following one. The chain stops at the first member that fails and keeps its name.
    if (!cJSON_IsNumber(code) || code->valuedouble != 0)
        failed = "code";
    else if (!data)
        failed = "data";
    else if (!(v = text_member(data, "endpoint")))
        failed = "endpoint";
    else if ((out->endpoint = v), !(v = text_member(data, "bucket")))
        failed = "bucket";
    else if ((out->bucket = v), !(v = text_member(data, "path")))
        failed = "path";
    else if ((out->path = v), out->path.size() < 2)
        failed = "path";  // no object key in it
    else if (!(v = text_member(data, "provider")))
        failed = "provider";
    else if ((out->provider = v), !(sts = cJSON_GetObjectItemCaseSensitive(data, "sts")))
        failed = "sts";
    else if (!(v = text_member(sts, "accesskey_id")))
        failed = "accesskey_id";
    else if ((out->access_key_id = v), !(v = text_member(sts, "accesskey_secret")))
        failed = "accesskey_secret";
    else if ((out->access_key_secret = v), !(v = text_member(sts, "security_token")))
        failed = "security_token";
    else
        out->security_token = v;
    cJSON_Delete(root);
    if (failed) {
        XK_LOG(3, "[logupload]%s failed, member=%s, data=%s", __func__, failed, redact_reply(reply).c_str());
        return 1;
    }
    // Drops the first character of the path: "/a/b.zip" becomes the key "a/b.zip". The length
    // check above ensures that something remains.
    out->path.erase(0, 1);
    XK_LOG(1, "[logupload]%s ok", __func__);
    return 0;
}

// Returns what xkbase_curl_http returns, so a status other than 200 counts as a failure; the reply
// text is handed over in that case too, because the clock check reads it.
int send_dispatch(const std::string& url, const std::string& body, int timeout, curl_slist* headers, std::string* reply,
                  int* status) {
    xkbase_http_args_t args;
    // xkbase_curl_http can return early without setting the reply and the status; zeroed, they
    // then read as no reply and status 0.
    std::memset(&args, 0, sizeof(args));
    args.url = url.c_str();
    args.body = body.c_str();
    args.timeout = timeout;
    // An empty setting becomes null, which leaves libcurl its default certificate store.
    args.ca_file = upload().config.ca_file[0] ? upload().config.ca_file : nullptr;
    args.headers = headers;
    const int ret = xkbase_curl_http(&args);
    *reply = args.reply ? args.reply : "";
    // xkbase_curl_http allocates the reply with malloc and leaves it to its caller.
    std::free(args.reply);
    *status = args.http_status;
    return ret;
}

// The object key for `name` in the folder of the dispatched key (its text up
// to the last "/"); empty when the name is not a plain file name, which then
// leaves the dispatched key in use.
std::string key_in_dispatched_folder(const std::string& dispatched, const char* name) {
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return std::string();
    // A slash is not among the accepted characters, so the name cannot lead to another folder.
    for (const char* c = name; *c; ++c) {
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                           *c == '.' || *c == '_' || *c == '-';
        if (!plain) return std::string();
    }
    // "logs/7/x.zip" with the name "a.dmp" gives "logs/7/a.dmp"; a dispatched key without a slash
    // gives just "a.dmp".
    const size_t slash = dispatched.rfind('/');
    return (slash == std::string::npos ? std::string() : dispatched.substr(0, slash + 1)) + name;
}

// The one put result that leads to a second put, under the dispatched key.
constexpr long kStoreRefused = 403;

// Runs with the busy flag taken by logupload_as but without the mutex. Returns 3 or 4 when an init
// is missing, 6 when the dispatch request fails, 1 for an unusable reply and 9 for an unknown
// provider or a failed put.
int xkbsae_logupload_lock(const char* path, const char* ext, const char* module, const char* reqid, int timeout,
                          const char* object_name) {
    XK_LOG(0, "[logupload]%s file=%s", __func__, path);
    upload_state& u = upload();
    u.last_error = "none";
    if (!base().initialised) return 3;
    if (!u.initialised) return 4;
    const xkbase_config_t& c = base().config;

    xkbase_set_server_time(0);
    // One nonce serves both attempts; a retry changes at most the time and the sign.
    const long ns = draw_nonce();
    long t = clock_now();
    std::string sign = sign_of(c, t, ns);

    std::string base_url;
    // Only the first two letters count, so "cn" and "cn-north" both take the China URL; any other
    // region becomes part of the overseas host name.
    if (std::strncmp(u.config.region, "cn", 2) == 0)
        base_url = base().china_base_url;
    else
        base_url = std::string("https://") + u.config.region + "-" + base().overseas_host;
    base_url += "/v2/log/dispatch";
    std::string url = dispatch_url(base_url, c, ns, reqid, sign, t);

    char body[128];
    std::snprintf(body, sizeof(body), "ext=%s&module=%s&uniqid=%s", ext ? ext : "none", module ? module : "all",
                  c.device_name);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");

    std::string reply;
    int status = 0;
    int ret = send_dispatch(url, body, timeout, headers, &reply, &status);
    // Any failure, of the transport or by status, gets exactly one more try after a short pause.
    if (ret != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        XK_LOG(1, "[logupload]%s try again", __func__);
        // Signing again with the service's own time lets a machine with a wrong clock get through.
        // Without a usable time in the reply the same URL is sent once more.
        if (status == 401) {
            const long server_time = check_is_system_time_issue(reply.c_str());
            if (server_time > 0) {
                xkbase_set_server_time(server_time);
                t = server_time;
                sign = sign_of(c, t, ns);
                url = dispatch_url(base_url, c, ns, reqid, sign, t);
            }
        }
        ret = send_dispatch(url, body, timeout, headers, &reply, &status);
    }
    // Freed only here because libcurl does not copy the list and both attempts use it.
    curl_slist_free_all(headers);
    if (ret != 0) {
        XK_LOG(3, "[logupload]%s failed, curl ret=%d", __func__, ret);
        // The number may also be an HTTP status: a dispatch answered with 503 reads "curl err
        // 503".
        u.last_error = "curl err " + std::to_string(ret);
        return 6;
    }
    XK_LOG(1, "[logupload]%s response=%s", __func__, redact_reply(reply.c_str()).c_str());
    dispatch_reply r;
    if (xkbsae_logupload_parse_json(reply.c_str(), &r) != 0) return 1;

    int provider;
    if (r.provider == "Kavro")
        provider = 1;
    else if (r.provider == "ali")
        provider = 2;
    else if (r.provider == "aws")
        provider = 3;
    else {
        XK_LOG(3, "[logupload]%s failed, unknown oss provider", __func__);
        return 9;
    }
    // Builds a new task for each call: the module takes ownership of the one it is given, so a
    // second put cannot reuse the first one's.
    auto put = [&](const std::string& key) {
        COssPutFileEvent* task = new COssPutFileEvent();
        task->provider = provider;
        task->endpoint = r.endpoint;
        task->access_key_id = r.access_key_id;
        task->access_key_secret = r.access_key_secret;
        task->security_token = r.security_token;
        task->bucket = r.bucket;
        task->object_key = key;
        task->expiry = 7200;
        task->local_file = path;
        task->content_type = "application/octet-stream";
        task->timeout = timeout;
        task->user_value = 0;
        return COssModule::instance()->put_file(task);  // the module owns the task from here
    };
    const std::string named = key_in_dispatched_folder(r.path, object_name);
    int oss;
    if (named.empty()) {
        oss = put(r.path);
    } else {
        oss = put(named);
        // Only this result is retried under the other key; any other failure ends the upload.
        if (oss == kStoreRefused) {
            // Credentials bound to the dispatched key alone: the file still
            // goes up, under that key.
            XK_LOG(1, "[logupload]%s the store refused the name %s, sent under the dispatched one", __func__,
                   object_name);
            oss = put(r.path);
        }
    }
    if (oss != 0) {
        u.last_error = "oss curl err " + std::to_string(oss);
        XK_LOG(3, "[logupload]%s failed, oss upload failed, ret=%d", __func__, oss);
        return 9;
    }
    return 0;
}

// The output needs two characters for each digest byte plus a terminator. A length of 0 or less
// hashes the empty input.
void digest_hex(const EVP_MD* md, const void* data, int length, char* out) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data, length > 0 ? static_cast<size_t>(length) : 0, d, &n, md, nullptr);
    // Each call writes two digits and a terminator, which the next pair overwrites.
    for (unsigned int i = 0; i < n; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    out[2 * n] = '\0';
}

// libcurl delivers the reply in pieces without terminators, and takes any return value other than
// the piece's size as an order to abort the transfer.
size_t append_reply(char* data, size_t size, size_t nmemb, void* user) {
    std::string* s = static_cast<std::string*>(user);
    s->append(data, size * nmemb);
    return size * nmemb;
}

}  // namespace

extern "C" {

// A refused config leaves the earlier state as it was. A further successful call replaces both the
// identity and the log callback.
int xkbase_base_init(const xkbase_config_t* config, const xkbase_callbacks_t* callbacks, int flag) {
    (void)flag;
    base_state& b = base();
    XK_LOG(0, "[xkbase]%s args=%p, callbacks=%p", __func__, static_cast<const void*>(config),
           static_cast<const void*>(callbacks));
    if (!config || !config->app_key[0] || !config->app_secret[0] || !config->package[0] || !config->device_name[0]) {
        XK_LOG(3, "[xkbase]%s failed, err_no=%d, err_msg=%s", __func__, 2, xkbase_error_name(2));
        return 2;
    }
    b.initialised = true;
    std::memcpy(&b.config, config, sizeof(b.config));
    // The copied arrays may be filled to the last byte; the terminators keep later %s uses inside
    // them.
    b.config.app_key[sizeof(b.config.app_key) - 1] = '\0';
    b.config.app_secret[sizeof(b.config.app_secret) - 1] = '\0';
    b.config.package[sizeof(b.config.package) - 1] = '\0';
    b.config.device_name[sizeof(b.config.device_name) - 1] = '\0';
    b.log = nullptr;
    if (callbacks && callbacks->log) {
        b.log = callbacks->log;
        // A new callback starts with every level on, so xkbase_set_log_level has an effect only
        // when called after this.
        b.threshold = 0;
    }
    XK_LOG(1, "[xkbase]%s app_key=%s, package=%s, device_name=%s", __func__, mask_secret(b.config.app_key).c_str(),
           b.config.package, b.config.device_name);
    return 0;
}

// Never returns null; 0 and unknown numbers give an empty text, so the result can go straight into
// a %s.
const char* xkbase_error_name(int err_no) {
    switch (err_no) {
        case 1:
            return "failed";
        case 2:
            return "invalid param";
        case 3:
            return "not init base";
        case 4:
            return "not init module";
        case 5:
            return "multi init";
        case 6:
            return "upload dispatch failed";
        case 7:
            return "upload oss failed";
        case 8:
            return "upload busy";
        case 9:
            return "upload failed";
        default:
            return "";
    }
}

// A null argument keeps the present value, so either one can be set alone.
void xkbase_set_dispatch_hosts(const char* china_base_url, const char* overseas_host) {
    if (china_base_url) base().china_base_url = china_base_url;
    if (overseas_host) base().overseas_host = overseas_host;
}

namespace {
// Declared ahead because the init below registers it, while its body needs the upload functions
// that follow.
int program_upload(const char* path, const char* ext, const char* module, const char* reqid, int timeout);
}  // namespace

// Does not look at the base state; that is checked at each upload. A second init without a deinit
// between them answers 5 and keeps the first config.
int xkbsae_logupload_init(const xkbsae_logupload_config_t* config) {
    XK_LOG(0, "[logupload]%s conf=%p", __func__, static_cast<const void*>(config));
    if (!config) return 2;
    upload_state& u = upload();
    if (u.initialised) return 5;
    std::memcpy(&u.config, config, sizeof(u.config));
    u.config.ca_file[sizeof(u.config.ca_file) - 1] = '\0';
    u.config.oss_ca_path[sizeof(u.config.oss_ca_path) - 1] = '\0';
    u.config.region[sizeof(u.config.region) - 1] = '\0';
    xk_oss_init_param_t p;
    std::memset(&p, 0, sizeof(p));
    // Points into the static state, so the text outlives this call.
    p.ca_path = u.config.oss_ca_path;
    p.callback = oss_event_callback;
    p.log_func = oss_log_bridge;
    p.log_level = 0;
    const int ret = xk_oss_init(&p);
    if (ret != 0) {
        XK_LOG(3, "[logupload]%s failed, err_no=%d, err_msg=%s, ret=%d", __func__, 7, xkbase_error_name(7), ret);
        return 7;
    }
    // Set before the upload function is registered, so an upload the worker sends at once is not
    // turned away with 4. After a failed storage init it stays false and the init can be tried
    // again.
    u.initialised = true;
    // From here the worker's log and crash uploads come to us.
    set_log_upload_function(program_upload);
    XK_LOG(0, "[logupload]%s end", __func__);
    return 0;
}

namespace {

// fn is the public function's name, passed in because __func__ here would name this helper in the
// log.
int logupload_as(const char* fn, const char* path, const char* ext, const char* module, const char* reqid,
                 int timeout, const char* object_name) {
    XK_LOG(1, "[logupload]%s file=%s, ext=%s, module=%s, reqid=%s, timeout=%d", fn, path ? path : "(null)",
           ext ? ext : "(null)", module ? module : "(null)", reqid ? reqid : "(null)", timeout);
    if (!path) return 2;
    upload_state& u = upload();
    {
        std::lock_guard<std::mutex> lk(u.mutex);
        // Test and set happen under one lock, so of two callers arriving together only one goes
        // on; the other gets 8 at once instead of waiting for the transfer.
        if (u.busy) {
            XK_LOG(3, "[logupload]%s failed, err_no=%d, err_msg=%s", __func__, 8, xkbase_error_name(8));
            return 8;
        }
        u.busy = true;
    }
    const int ret = xkbsae_logupload_lock(path, ext, module, reqid, timeout, object_name);
    {
        std::lock_guard<std::mutex> lk(u.mutex);
        u.busy = false;
    }
    if (ret == 0)
        XK_LOG(1, "[logupload]%s ok, file=%s", fn, path);
    else
        XK_LOG(3, "[logupload]%s failed, err_no=%d, err_msg=%s", fn, ret, xkbase_error_name(ret));
    return ret;
}

// The worker's uploads. A crash dump is stored under its own file name, so
// that sending it again (a stop between its upload and its removal sends it
// again at the next start) rewrites the same object instead of adding a
// second copy of the crash.
int program_upload(const char* path, const char* ext, const char* module, const char* reqid, int timeout) {
    // "/tmp/a.dmp" is stored as "a.dmp" in the dispatched folder. A file name with characters
    // outside the accepted set goes under the dispatched key instead.
    if (path && module && std::strcmp(module, "crash") == 0) {
        const char* slash = std::strrchr(path, '/');
        return xkbsae_logupload_named(path, ext, module, reqid, timeout, slash ? slash + 1 : path);
    }
    return xkbsae_logupload(path, ext, module, reqid, timeout);
}

}  // namespace

int xkbsae_logupload(const char* path, const char* ext, const char* module, const char* reqid, int timeout) {
    return logupload_as(__func__, path, ext, module, reqid, timeout, nullptr);
}

// The name is a wish: when it is not plain, or the store refuses it, the file goes up under the
// dispatched key and the result can still be 0.
int xkbsae_logupload_named(const char* path, const char* ext, const char* module, const char* reqid, int timeout,
                           const char* object_name) {
    return logupload_as(__func__, path, ext, module, reqid, timeout, object_name);
}

int xkbsae_logupload_errmsg(const char* path, const char* ext, const char* module, const char* reqid, int timeout,
                            char* err_out, int err_size) {
    const int ret = xkbsae_logupload(path, ext, module, reqid, timeout);
    if (err_out && err_size > 0) {
        std::string text;
        // With 8 the stored text belongs to the upload that is still running, so a fixed word is
        // given instead.
        if (ret == 8) {
            text = "busy";
        } else {
            std::lock_guard<std::mutex> lk(upload().mutex);
            text = upload().last_error;
        }
        std::snprintf(err_out, static_cast<size_t>(err_size), "%s", text.c_str());
    }
    return ret;
}

void xkbsae_logupload_deinit() {
    XK_LOG(0, "[logupload]%s", __func__);
    upload_state& u = upload();
    if (u.initialised) {
        // Cleared first, so new uploads answer 4 before the worker's hook and then the storage
        // module go. A repeated call does nothing but log, and a later init starts afresh.
        u.initialised = false;
        set_log_upload_function(nullptr);
        xk_oss_cleanup();
    }
    XK_LOG(0, "[logupload]%s end", __func__);
}

const char* xkbsae_logupload_version() { return kVersion; }

int xkbsae_logupload_is_busy() {
    std::lock_guard<std::mutex> lk(upload().mutex);
    return upload().busy ? 1 : 0;
}

// Lets a caller close the gate by hand: while the flag is set, uploads answer 8 without touching
// the network.
void xkbsae_logupload_set_busy(int busy) {
    std::lock_guard<std::mutex> lk(upload().mutex);
    upload().busy = busy != 0;
}

void xkbase_set_log_level(int level) {
    if (level >= 0 && level <= 4) base().threshold = level;
}

// The messages written here use levels 0, 1 and 3, so none of them passes; only the storage
// module's highest level still does.
void xkbase_set_log_quiet() { base().threshold = 4; }

// The live settings, not a copy: a later base init changes what the pointer shows.
const xkbase_config_t* xkbase_get_config() { return base().initialised ? &base().config : nullptr; }

// The caller has to cast the result back to a function taking an int and a const char* before
// calling it.
void* xkbase_get_log_func() { return base().initialised && base().log ? reinterpret_cast<void*>(base().log) : nullptr; }

// On -1 the reply and status fields are left untouched. Otherwise both are set, even when the
// transfer failed, and the caller frees the reply with std::free.
int xkbase_curl_http(xkbase_http_args_t* args) {
    // The query is cut off for the log because it carries the key and the sign.
    XK_LOG(0, "[xkbase]%s url=%s", __func__,
           args && args->url ? zentoc::http::url_without_query(args->url).c_str() : "");
    CURL* curl = args && args->url ? curl_easy_init() : nullptr;
    if (!curl) {
        XK_LOG(3, "[xkbase]%s invalid http_args", __func__);
        return -1;
    }
    std::string reply;
    // In seconds; anything below 1 becomes 10. The same value limits the connecting and the whole
    // transfer, connecting included.
    const long timeout = args->timeout < 1 ? 10 : args->timeout;
    // Keeps libcurl from using signals for its timeouts, which does not suit a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, args->url);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
    if (args->headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, args->headers);
    if (args->body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps the pointer and takes the length by strlen: the body must be terminated
        // text and stay in place until the transfer ends. Without a body the request is a GET.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, args->body);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_reply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    if (args->ca_file && *args->ca_file) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_CAINFO, args->ca_file);
    }
    CURLcode res = curl_easy_perform(curl);
    if (res == CURLE_OUT_OF_MEMORY) {
        XK_LOG(3, "[xkbase]%s curl_easy_perform(), err_no=%d, err_msg=%s", __func__, static_cast<int>(res),
               curl_easy_strerror(res));
        SSL_library_init();
        OpenSSL_add_all_algorithms();
        SSL_load_error_strings();
        // Drops what the first attempt may have received, or the second reply would be appended to
        // it.
        reply.clear();
        res = curl_easy_perform(curl);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    args->http_status = static_cast<int>(status);
    // One byte more for the terminator. If the allocation fails the reply is null, which
    // send_dispatch reads as an empty text.
    args->reply = static_cast<char*>(std::malloc(reply.size() + 1));
    if (args->reply) std::memcpy(args->reply, reply.c_str(), reply.size() + 1);
    XK_LOG(0, "[xkbase]%s curl_easy_perform(), err_no=%d, err_msg=%s http_code=%d", __func__, static_cast<int>(res),
           curl_easy_strerror(res), args->http_status);
    // A transport error goes before the status: a timeout returns 28 even if a status had already
    // arrived. Only 200 counts as success, so a 204 comes back as 204.
    if (res != CURLE_OK) return res;
    return status == 200 ? 0 : static_cast<int>(status);
}

// The output takes 33 characters with the terminator.
void xkbase_md5_hex(const void* data, int length, char* out) { digest_hex(EVP_md5(), data, length, out); }

// The output takes 41 characters with the terminator.
void xkbase_sha1_hex(const void* data, int length, char* out) { digest_hex(EVP_sha1(), data, length, out); }

}  // extern "C"

// Passing null brings the real source back. The pointers are read without a lock, so they are to
// be set while no upload runs.
void xkbase_set_test_seams(xkbase_nonce_func nonce, xkbase_clock_func clock) {
    g_nonce = nonce;
    g_clock = clock;
}
