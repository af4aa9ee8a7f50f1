/*
 * Uploads one local file per task to an object store with a signed HTTP PUT and reports the
 * outcome through a callback. put_file picks the signing by provider: 2 puts an HMAC-SHA1
 * signature into the URL's query, while 1, 3 and 4 send an AWS Signature Version 4 in a header.
 * Both ways run curl_put_req and end in finish, which reports and deletes the task. Settings,
 * callback and read buffer sit in one process-wide state; xk_oss_init must come before the first
 * upload, as the read buffer is allocated there.
 */
#include "orv/maint/oss_module.h"

#include <curl/curl.h>
#include <errno.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "common/crypto/aes_helper.h"
#include "common/net/http.h"
#include "common/utils/text_utils.h"

namespace {

// 32 bytes more than a read block (65536 + 32 = 65568), so while the module is initialised the
// block size is what limits a read.
constexpr size_t kStagingSize = 65568;
constexpr size_t kReadBlock = 65536;
constexpr int kSocketBuffer = 102400;
// Sent where the body's SHA-256 would go, so a file can be signed without being read first. The
// canonical request and the x-amz-content-sha256 header must both carry this text, or the
// signature does not match.
constexpr const char* kUnsignedPayload = "UNSIGNED-PAYLOAD";

// Lives as long as the process. An upload copies the strings it needs under the mutex and releases
// it before the transfer, so a slow upload does not block the setters.
struct oss_state {
    std::mutex mutex;  // guards the settings below against a concurrent init
    std::string ca_file, ca_path, pem, proxy;
    std::string s3_domain = ".amazonaws.com";
    // Empty until xk_oss_set_domains fills it; until then endpoint_region refuses provider 1.
    std::string store_suffix;
    xk_oss_callback callback = nullptr;
    int user_data = 0;
    xk_oss_log_func log_func = nullptr;
    // A line passes when its level is at least this one. The lines here use levels 0 to 4, so 7
    // silences them.
    int log_level = 7;
    bool initialised = false;
    std::vector<char> staging;
};

// Built on first use, so a setter called before xk_oss_init already finds it.
oss_state& state() {
    static oss_state s;
    return s;
}

// 0 means that no server time is set and the system clock counts.
std::atomic<int64_t> g_server_time{0};

void oss_log(int level, const char* fn, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
// Takes no lock: COssModule::init logs while it holds the state's mutex, and locking that mutex
// again on the same thread would hang.
void oss_log(int level, const char* fn, int line, const char* fmt, ...) {
    oss_state& s = state();
    xk_oss_log_func f = s.log_func;
    if (!f || level < s.log_level) return;
    char buf[8192];
    int n = std::snprintf(buf, sizeof(buf), "[logupload]");
    va_list ap;
    va_start(ap, fmt);
    n += std::vsnprintf(buf + n, sizeof(buf) - n, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had, so n reaches 8192 or more when
    // the text was cut. The place is then left out, as the size left would wrap round to a huge
    // number.
    if (n < static_cast<int>(sizeof(buf))) std::snprintf(buf + n, sizeof(buf) - n, " (%s):%d ", fn, line);
    f(level, buf);
}

#define OSS_LOG(level, ...) oss_log((level), __func__, __LINE__, __VA_ARGS__)

std::string hex_lower(const unsigned char* d, size_t n) { return hex_encode(d, static_cast<int>(n)); }

// A byte can grow to three ("/" becomes "%2F") and the encoder stops when fewer than four bytes
// are free, hence 3 * size + 4. Two slashes get 10 bytes: the second still finds 7 free and
// nothing is cut.
std::string encode_text(const std::string& text) {
    std::vector<char> out(text.size() * 3 + 4);
    xkbase_url_encode(text.c_str(), out.data(), static_cast<int>(out.size()));
    return out.data();
}

// A store's reply text as it may be logged and reported: its error body
// repeats the string to sign or the canonical request, token included.
std::string redact_token(std::string text, const std::string& token) {
    if (token.empty()) return text;
    replace_all(text, token, "***");
    // The reply may also repeat the token in the escaped form that ali_url sends. A token with
    // nothing to escape encodes to itself and is already replaced.
    const std::string encoded = encode_text(token);
    if (encoded != token) replace_all(text, encoded, "***");
    return text;
}

// The certificate file curl_put_req looks for in the ca_path folder. An unknown provider gives "",
// which leaves the bare folder path, and the regular-file test refuses that.
const char* provider_ca_name(int provider) {
    switch (provider) {
        case 1:
            return "oss_vx.pem";
        case 2:
            return "oss_ali.pem";
        case 3:
            return "oss_aws.pem";
        case 4:
            return "oss_aws_china.pem";
        default:
            return "";
    }
}

bool url_has_port(const std::string& url) {
    const size_t start = url.find("://");
    const size_t from = start == std::string::npos ? 0 : start + 3;
    const size_t end = url.find_first_of("/?", from);
    const std::string authority = url.substr(from, end == std::string::npos ? std::string::npos : end - from);
    return authority.find(':') != std::string::npos;
}

// A reply can come in several pieces, so each is appended. Returning less than was handed over
// would make curl abort the transfer.
size_t write_callback(char* data, size_t size, size_t nmemb, void* user) {
    static_cast<std::string*>(user)->append(data, size * nmemb);
    return size * nmemb;
}

// Called by curl for a new socket before it connects. The results of setsockopt are ignored: a
// refused size leaves the system's value and the transfer goes on.
int sockopt_callback(void*, curl_socket_t fd, curlsocktype) {
    int v = kSocketBuffer;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, sizeof(v));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, sizeof(v));
    return CURL_SOCKOPT_OK;
}

int count_headers(const curl_slist* list) {
    int n = 0;
    for (; list; list = list->next) ++n;
    return n;
}

}  // namespace

// ---- C entry points --------------------------------------------------------------------

extern "C" {

// The settings are written in a scope of their own, because COssModule::init locks the same mutex.
// Null strings are stored as empty, which means not set. A second call without a cleanup in
// between replaces the settings and then returns -1. Proxy and domains are not touched, so they
// may be set earlier.
int xk_oss_init(const xk_oss_init_param_t* param) {
    if (!param || !param->callback) return 1;
    oss_state& s = state();
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        s.callback = param->callback;
        s.user_data = param->user_data;
        // Without a log function the earlier function and level both stay; a level outside 0 to 7
        // keeps the old level.
        if (param->log_func) {
            s.log_func = param->log_func;
            if (param->log_level >= 0 && param->log_level < 8) s.log_level = param->log_level;
        }
        s.ca_file = param->ca_file ? param->ca_file : "";
        s.ca_path = param->ca_path ? param->ca_path : "";
        s.pem = param->pem ? param->pem : "";
    }
    if (!COssModule::instance()->init()) {
        OSS_LOG(3, "xk_oss_init failed");
        return -1;
    }
    OSS_LOG(2, "xk_oss_init success");
    return 0;
}

int xk_oss_cleanup() {
    COssModule::instance()->cleanup();
    return 0;
}

void xk_oss_set_log_level(int level) {
    if (level >= 0 && level <= 7) state().log_level = level;
}
void xk_oss_set_log_func(xk_oss_log_func func) { state().log_func = func; }
void xk_oss_set_log_quiet() { state().log_level = 7; }

// Null clears the proxy; a running upload keeps the copy it took.
void xk_oss_set_proxy(const char* proxy) {
    std::lock_guard<std::mutex> lk(state().mutex);
    state().proxy = proxy ? proxy : "";
}

// Null keeps the old value here, so either domain can be changed alone. An empty text is stored
// and makes endpoint_region refuse the endpoints that depend on it.
void xk_oss_set_domains(const char* s3_domain, const char* store_host_suffix) {
    std::lock_guard<std::mutex> lk(state().mutex);
    if (s3_domain) state().s3_domain = s3_domain;
    if (store_host_suffix) state().store_suffix = store_host_suffix;
}

// Returns the length without the closing zero; null text counts as empty. Text that does not fit
// is cut between characters, never inside an escape.
int xkbase_url_encode(const char* text, char* out, int out_size) {
    if (!out || out_size <= 0) return 0;
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        // The longest step is "%2F" plus the closing zero, four bytes. Stopping here keeps room
        // for the zero written after the loop.
        if (out_size - n < 4) break;
        if (*p <= 0x20 || *p >= 0x80 || std::strchr("&=%/+", *p))
            n += std::snprintf(out + n, out_size - n, "%%%02X", *p);
        else
            out[n++] = static_cast<char>(*p);
    }
    out[n] = '\0';
    return n;
}

// `out` needs four characters for each begun group of three bytes, plus the zero: a 20-byte digest
// fills 29 bytes and returns 28.
int xkbase_base64_encode(char* out, const unsigned char* data, int length) {
    if (!out) return 0;
    if (!data || length <= 0) {
        out[0] = '\0';
        return 0;
    }
    // The foundation counts the terminating zero; callers here do not.
    return static_cast<int>(base64_encode(out, data, static_cast<uint32_t>(length))) - 1;
}

// `out` gets no closing zero, so the returned count is the only measure of the length. Null or
// empty text gives 0 and leaves `out` as it was.
int xkbase_base64_decode(unsigned char* out, const char* text) {
    if (!out || !text || !*text) return 0;
    // The foundation writes a zero behind the bytes: decode into a buffer of
    // its own so that a caller's buffer sized for the bytes alone holds.
    std::vector<unsigned char> bytes(base64_decoded_length(text));
    const uint32_t n = base64_decode(bytes.data(), text);
    std::memcpy(out, bytes.data(), n);
    return static_cast<int>(n);
}

// Signing takes its dates and expiry from here, since stores refuse a request whose time is too
// far from their own. A set server time makes up for a wrong local clock.
int64_t xkbase_now() {
    const int64_t t = g_server_time.load();
    return t > 0 ? t : static_cast<int64_t>(std::time(nullptr));
}

// 0 goes back to the system clock; a negative value is ignored.
void xkbase_set_server_time(int64_t seconds) {
    if (seconds >= 0) g_server_time.store(seconds);
}

}  // extern "C"

// ---- signing -------------------------------------------------------------------------

namespace xk_spy_oss {

// HMAC of the text; a digest of another length than `want` is logged (the
// signed text is not) and refused.
static bool hmac_of(const EVP_MD* md, const char* fn, unsigned int want, const void* key, int key_len,
                    const std::string& text, unsigned char* out) {
    unsigned int len = 0;
    // Key and text go in with their lengths: a digest used as the next key may contain zero bytes.
    HMAC(md, key, key_len, reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &len);
    if (len != want) {
        oss_log(3, fn, __LINE__, "%s, wrong length %u, want %u, key length %d", fn, len, want, key_len);
        return false;
    }
    return true;
}

bool amz_hmac_sha1(const void* key, int key_len, const std::string& text, unsigned char out[20]) {
    return hmac_of(EVP_sha1(), __func__, 20, key, key_len, text, out);
}

bool amz_hmac_sha256(const void* key, int key_len, const std::string& text, unsigned char out[32]) {
    return hmac_of(EVP_sha256(), __func__, 32, key, key_len, text, out);
}

std::string sha256_hex(const std::string& text) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    return hex_lower(d, sizeof(d));
}

// stat follows links, so a link to a regular file counts; a folder, a null or an empty path does
// not.
bool is_ca_file_exist(const char* path) {
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_ca_path_exist(const char* path) {
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The English names come from tables because HTTP dates do not follow the locale, as strftime's
// names would. 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string http_date(int64_t t) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t tt = static_cast<time_t>(t);
    struct tm g;
    gmtime_r(&tt, &g);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%s, %02d %s %04d %02d:%02d:%02d GMT", days[g.tm_wday], g.tm_mday, months[g.tm_mon],
                  g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
    return buf;
}

// Both parts are UTC and come from one gmtime_r call, so they belong to the same moment. 0 gives
// "19700101" and "000000", which s3_upload joins to "19700101T000000Z".
void amz_date_time(int64_t t, std::string* date, std::string* time) {
    const time_t tt = static_cast<time_t>(t);
    struct tm g;
    gmtime_r(&tt, &g);
    char d[32], h[32];
    std::snprintf(d, sizeof(d), "%04d%02d%02d", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday);
    std::snprintf(h, sizeof(h), "%02d%02d%02d", g.tm_hour, g.tm_min, g.tm_sec);
    *date = d;
    *time = h;
}

// The store rebuilds this text from the request, so content type and expiry must equal those sent
// in the header and the URL. The empty second line is the place of a Content-MD5, which is not
// sent. The token goes in raw here, though ali_url escapes it.
std::string ali_string_to_sign(const std::string& content_type, int64_t expires, const std::string& bucket,
                               const std::string& key, const std::string& token) {
    std::string s = "PUT\n\n" + content_type + "\n" + std::to_string(expires) + "\n/" + bucket + "/" + key;
    if (!token.empty()) s += "?security-token=" + token;
    return s;
}

// The 20-byte digest becomes 28 characters of base64, which fit b64 with their zero. Empty when
// the HMAC failed.
std::string ali_signature(const std::string& secret, const std::string& string_to_sign) {
    unsigned char mac[20];
    if (!amz_hmac_sha1(secret.data(), static_cast<int>(secret.size()), string_to_sign, mac)) return std::string();
    char b64[64];
    xkbase_base64_encode(b64, mac, sizeof(mac));
    return b64;
}

// The base64 signature can hold "+", "/" and "=", which have a meaning of their own in a query, so
// it is escaped like the token.
std::string ali_url(const std::string& bucket, const std::string& endpoint, const std::string& key,
                    const std::string& token, const std::string& key_id, int64_t expires,
                    const std::string& signature) {
    std::string url = "https://" + bucket + "." + endpoint + "/" + key + "?";
    if (!token.empty()) url += "security-token=" + encode_text(token) + "&";
    url += "OSSAccessKeyId=" + key_id + "&Expires=" + std::to_string(expires) + "&Signature=" + encode_text(signature);
    return url;
}

// Cuts the region out of the endpoint's host name; on false *region is left as it was. For
// "s3.us-west-2.amazonaws.com" the text after "s3." starts at 3 and the domain at 12, so the 9
// characters between are "us-west-2".
bool endpoint_region(int provider, const std::string& endpoint, const std::string& s3_domain,
                     const std::string& store_suffix, std::string* region) {
    std::string r;
    // Provider 1 has the region in front: with the suffix ".store.test", "north-1.store.test"
    // gives "north-1". An endpoint that starts with the suffix gives an empty region, refused
    // below.
    if (provider == 1) {
        if (store_suffix.empty()) return false;
        const size_t at = endpoint.find(store_suffix);
        if (at == std::string::npos) return false;
        r = endpoint.substr(0, at);
    } else {
        const size_t s3 = endpoint.find("s3.");
        if (s3 == std::string::npos || s3_domain.empty()) return false;
        const size_t from = s3 + 3;
        const size_t at = endpoint.rfind(s3_domain);
        // In "s3.amazonaws.com" the domain starts at 2, before `from` (3): there is no region, and
        // at - from would wrap round.
        if (at == std::string::npos || at < from) return false;
        r = endpoint.substr(from, at - from);
    }
    if (r.empty() || r.size() > 127) return false;
    *region = r;
    return true;
}

// Signature Version 4 fixes the layout: method, path, an empty line for the absent query, headers
// in alphabetical order, a blank line, their names, the payload hash. The store builds the same
// text from the request, so a header added here must also go into the name list below and into
// signed_headers and the header list of s3_upload.
std::string aws_canonical_request(const std::string& host, const std::string& key, const std::string& amz_date,
                                  const std::string& token) {
    std::string c = "PUT\n/" + key + "\n\nhost:" + host + "\nx-amz-content-sha256:" + kUnsignedPayload +
                    "\nx-amz-date:" + amz_date + "\n";
    if (!token.empty()) c += "x-amz-security-token:" + token + "\n";
    c += "\nhost;x-amz-content-sha256;x-amz-date";
    if (!token.empty()) c += ";x-amz-security-token";
    c += "\n";
    c += kUnsignedPayload;
    return c;
}

// Carries the canonical request as its hash alone. The scope from date to "aws4_request" must
// equal the one in s3_upload's credential.
std::string aws_string_to_sign(const std::string& amz_date, const std::string& date, const std::string& region,
                               const std::string& canonical_request) {
    return "AWS4-HMAC-SHA256\n" + amz_date + "\n" + date + "/" + region + "/s3/aws4_request\n" +
           sha256_hex(canonical_request);
}

// A chain in which each digest is the key of the next step, so the result holds for one day,
// region and service. The first failure stops it and `out` is not filled.
static bool signing_key(const std::string& secret, const std::string& date, const std::string& region,
                        unsigned char out[32]) {
    const std::string k = "AWS4" + secret;
    unsigned char a[32], b[32], c[32];
    return amz_hmac_sha256(k.data(), static_cast<int>(k.size()), date, a) && amz_hmac_sha256(a, 32, region, b) &&
           amz_hmac_sha256(b, 32, "s3", c) && amz_hmac_sha256(c, 32, "aws4_request", out);
}

// The key as text, empty on failure; aws_signature itself uses the raw 32 bytes.
std::string aws_signing_key_hex(const std::string& secret, const std::string& date, const std::string& region) {
    unsigned char key[32];
    return signing_key(secret, date, region, key) ? hex_lower(key, 32) : std::string();
}

std::string aws_signature(const std::string& secret, const std::string& date, const std::string& region,
                          const std::string& string_to_sign) {
    unsigned char key[32], sig[32];
    if (!signing_key(secret, date, region, key) || !amz_hmac_sha256(key, 32, string_to_sign, sig)) return std::string();
    return hex_lower(sig, 32);
}

}  // namespace xk_spy_oss

// ---- the module ------------------------------------------------------------------------

COssPutFileEvent::~COssPutFileEvent() {
    // handle_put_file_task sets the pointer to null after closing, so the file is not closed
    // twice.
    if (file) std::fclose(file);
}

COssModule* COssModule::instance() {
    static COssModule module;
    return &module;
}

// The flag is tested and set under one lock, so of two calls at once only one goes on to allocate
// the buffer. It returns true again after a cleanup.
bool COssModule::init() {
    oss_state& s = state();
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        if (s.initialised) {
            OSS_LOG(3, "oss_module init, already init");
            return false;
        }
        s.initialised = true;
        s.staging.assign(kStagingSize, 0);
    }
    OSS_LOG(2, "oss_module init");
    curl_global_init(CURL_GLOBAL_ALL);
    return true;
}

void COssModule::cleanup() {
    oss_state& s = state();
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        // The swap gives the memory back, while clear() would keep the capacity.
        std::vector<char>().swap(s.staging);
        s.initialised = false;
    }
    OSS_LOG(2, "oss_module cleanup");
}

// Returns when the transfer has ended. For providers 1 to 4 the callback has then run, if one is
// set, and the task is deleted, so the caller must not touch it. Any other provider gives -1 with
// the task neither reported nor deleted.
int COssModule::put_file(COssPutFileEvent* task) {
    if (!task) return -1;
    switch (task->provider) {
        case 1:
            return vx_upload(task);
        case 2:
            return ali_upload(task);
        // 3 and 4 are signed alike; they differ in the certificate file that provider_ca_name
        // gives.
        case 3:
        case 4:
            return aws_upload(task);
        default:
            return -1;
    }
}

// Returns the most specific code there is: curl's, else the HTTP status, else ret. A 403 reply has
// ret 254 and curl_result 0, so the result is 403; a file that cannot be opened leaves both at 0,
// so it is -1.
int COssModule::finish(COssPutFileEvent* task, int ret) {
    int result;
    if (ret == 0)
        result = 0;
    else if (task->curl_result != 0)
        result = task->curl_result;
    else if (task->http_status != 0 && task->http_status != 200)
        result = static_cast<int>(task->http_status);
    else
        result = ret;
    // Deletes the task, so the result has to be worked out before this call.
    handle_put_file_task(task, task->http_status);
    return result;
}

int COssModule::ali_upload(COssPutFileEvent* task) {
    const int64_t now = xkbase_now();
    // An absolute time in seconds: now 1000 and expiry 600 give 1600. The same value must go into
    // the signed text and the URL.
    const int64_t expires = now + task->expiry;
    const std::string host = task->bucket + "." + task->endpoint;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Host: " + host).c_str());
    headers = curl_slist_append(headers, "user-agent: aliyun-sdk-c/3.9.1(compatible unknown)");
    headers = curl_slist_append(headers, "Accept: */*");
    // The body goes out without a Content-Length, which is why curl_put_req sets no file size for
    // provider 2.
    headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
    headers = curl_slist_append(headers, ("Content-Type: " + task->content_type).c_str());
    headers = curl_slist_append(headers, ("Date: " + xk_spy_oss::http_date(now)).c_str());
    const std::string sts = xk_spy_oss::ali_string_to_sign(task->content_type, expires, task->bucket, task->object_key,
                                                           task->security_token);
    const std::string signature = xk_spy_oss::ali_signature(task->access_key_secret, sts);
    const std::string url = xk_spy_oss::ali_url(task->bucket, task->endpoint, task->object_key, task->security_token,
                                                task->access_key_id, expires, signature);
    const int count = count_headers(headers);
    int ret = curl_put_req(url, 443, headers, count, task, task->timeout);
    // One more try when memory ran out: curl_put_req has set up OpenSSL again by then, and it
    // reopens the file at its start. The headers can be reused because it copies them and leaves
    // the list to this method.
    if (ret != 0 && task->curl_result == CURLE_OUT_OF_MEMORY)
        ret = curl_put_req(url, 443, headers, count, task, task->timeout);
    curl_slist_free_all(headers);
    return finish(task, ret);
}

int COssModule::aws_upload(COssPutFileEvent* task) {
    std::string domain;
    {
        std::lock_guard<std::mutex> lk(state().mutex);
        domain = state().s3_domain;
    }
    const std::string& ep = task->endpoint;
    std::string region;
    // "s3." is looked for here as well as in endpoint_region, so that the log can tell a missing
    // "s3." from a missing region.
    if (ep.find("s3.") == std::string::npos || !xk_spy_oss::endpoint_region(task->provider, ep, domain, "", &region)) {
        if (ep.find("s3.") == std::string::npos)
            OSS_LOG(4, "aws_upload, no-found s3 in oss_endpoint[%s]", ep.c_str());
        else
            OSS_LOG(4, "aws_upload, no-found region in oss_endpoint[%s]", ep.c_str());
        // No request was made, so this reports by itself instead of through finish. r points into
        // the task, which is why the task is deleted after the callback.
        xk_oss_result_t r{1, "no-legal oss_endpoint", task->local_file.c_str(), nullptr, task->user_value};
        if (state().callback) state().callback(0, task->user_data, &r, state().user_data);
        delete task;
        return 1;
    }
    OSS_LOG(0, "aws_upload, oss_endpoint[%s] aws_region[%s]", ep.c_str(), region.c_str());
    return s3_upload(task, region);
}

// Differs from aws_upload in where the region stands in the endpoint; signing and transfer are
// shared in s3_upload.
int COssModule::vx_upload(COssPutFileEvent* task) {
    std::string suffix;
    {
        std::lock_guard<std::mutex> lk(state().mutex);
        suffix = state().store_suffix;
    }
    std::string region;
    if (!xk_spy_oss::endpoint_region(1, task->endpoint, "", suffix, &region)) {
        OSS_LOG(4, "aws_upload, no-found region in oss_endpoint[%s]", task->endpoint.c_str());
        xk_oss_result_t r{1, "no-legal oss_endpoint", task->local_file.c_str(), nullptr, task->user_value};
        if (state().callback) state().callback(0, task->user_data, &r, state().user_data);
        delete task;
        return 1;
    }
    OSS_LOG(0, "aws_upload, oss_endpoint[%s] aws_region[%s]", task->endpoint.c_str(), region.c_str());
    return s3_upload(task, region);
}

int COssModule::s3_upload(COssPutFileEvent* task, const std::string& region) {
    std::string date, time;
    // The time is read once, so the x-amz-date header, the credential and the signing key agree
    // even when midnight passes meanwhile.
    xk_spy_oss::amz_date_time(xkbase_now(), &date, &time);
    const std::string amz_date = date + "T" + time + "Z";
    const std::string credential = task->access_key_id + "/" + date + "/" + region + "/s3/aws4_request";
    const bool has_token = !task->security_token.empty();
    const std::string signed_headers =
        std::string("host;x-amz-content-sha256;x-amz-date") + (has_token ? ";x-amz-security-token" : "");
    const std::string host = task->bucket + "." + task->endpoint;
    const std::string canonical =
        xk_spy_oss::aws_canonical_request(host, task->object_key, amz_date, task->security_token);
    const std::string sts = xk_spy_oss::aws_string_to_sign(amz_date, date, region, canonical);
    const std::string signature = xk_spy_oss::aws_signature(task->access_key_secret, date, region, sts);

    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Host: " + host).c_str());
    // Not among the signed headers, so the signature does not depend on it.
    headers = curl_slist_append(headers, ("Content-Type: " + task->content_type).c_str());
    headers = curl_slist_append(headers, (std::string("x-amz-content-sha256: ") + kUnsignedPayload).c_str());
    headers = curl_slist_append(headers, ("x-amz-date: " + amz_date).c_str());
    if (has_token) headers = curl_slist_append(headers, ("x-amz-security-token: " + task->security_token).c_str());
    headers = curl_slist_append(headers, ("Authorization: AWS4-HMAC-SHA256 Credential=" + credential +
                                          ",SignedHeaders=" + signed_headers + ",Signature=" + signature)
                                             .c_str());
    const std::string url = "https://" + host + "/" + task->object_key;
    const int count = count_headers(headers);
    int ret = curl_put_req(url, 443, headers, count, task, task->timeout);
    if (ret != 0 && task->curl_result == CURLE_OUT_OF_MEMORY)
        ret = curl_put_req(url, 443, headers, count, task, task->timeout);
    curl_slist_free_all(headers);
    return finish(task, ret);
}

// curl calls this for more of the body until it returns 0. A read is limited by curl's buffer, by
// one block and by the staging buffer, whose size is 0 while the module is not initialised.
size_t COssModule::read_callback(char* buffer, size_t size, size_t nitems, void* user) {
    COssPutFileEvent* task = static_cast<COssPutFileEvent*>(user);
    std::vector<char>& staging = state().staging;
    size_t want = size * nitems;
    if (want > kReadBlock) want = kReadBlock;
    if (want > staging.size()) want = staging.size();
    if (!task->file || want == 0) return 0;
    const size_t n = std::fread(staging.data(), 1, want, task->file);
    // fread also gives 0 on an error. Returning 0 then would end a chunked body normally and pass
    // a cut file off as complete.
    if (n == 0 && std::ferror(task->file)) return CURL_READFUNC_ABORT;
    std::memcpy(buffer, staging.data(), n);
    return n;
}

// Makes one attempt and leaves reply, status and curl's code in the task for finish. Returns 0 for
// status 200, 254 for another status or a failed certificate check, 255 for other curl failures
// and -1 when no transfer was started.
int COssModule::curl_put_req(const std::string& url, int port, curl_slist* headers, int header_count,
                             COssPutFileEvent* task, int timeout) {
    // The query of an ali_url holds the signature and the token, so the log gets the URL without
    // it.
    const std::string logged_url = zentoc::http::url_without_query(url);
    // A retry runs on the same task, and finish must not see the code or the reply of the attempt
    // before.
    task->response.clear();
    task->http_status = 0;
    task->curl_result = 0;
    if (task->file) {
        std::fclose(task->file);
        task->file = nullptr;
    }
    task->file = std::fopen(task->local_file.c_str(), "rb");
    if (!task->file) {
        OSS_LOG(3, "curl_put_req, fopen[%s] failed[%d] url[%s]", task->local_file.c_str(), errno, logged_url.c_str());
        return -1;
    }
    // A positive file_length is taken as given; otherwise the size on disk counts. An empty file
    // is refused before anything is sent.
    long long length = task->file_length;
    if (length < 1) {
        struct stat st;
        length = ::fstat(fileno(task->file), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    }
    if (length < 1) {
        std::fclose(task->file);
        task->file = nullptr;
        OSS_LOG(3, "curl_put_req, file_name[%s] file_len[%lld] wrong", task->local_file.c_str(), length);
        return -1;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        OSS_LOG(3, "curl_put_req, curl_easy_init failed. url[%s] num[%d]", logged_url.c_str(), header_count);
        return -1;
    }
    std::string proxy, pem, ca_file, ca_path;
    {
        std::lock_guard<std::mutex> lk(state().mutex);
        proxy = state().proxy;
        pem = state().pem;
        ca_file = state().ca_file;
        ca_path = state().ca_path;
    }
    // Keeps curl from using signals for timeouts, which does not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, sockopt_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &task->response);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // A port named in the endpoint wins; store endpoints name none.
    if (!url_has_port(url)) curl_easy_setopt(curl, CURLOPT_PORT, static_cast<long>(port));
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_callback);
    curl_easy_setopt(curl, CURLOPT_READDATA, task);
    // This becomes the Content-Length; provider 2 sends chunks instead.
    if (task->provider != 2) curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    if (!proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    // Both limits are in seconds, and the second covers the whole transfer, so a large file on a
    // slow line has to fit into it.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout));
    if (strncasecmp(url.c_str(), "https", 5) == 0) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // The first source found wins: the pem text, then ca_file, then the provider's file in
        // ca_path. One that is set but missing is logged and the next is tried.
        bool chosen = false;
        if (!pem.empty()) {
            curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
            curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
            // Without this, curl's default certificate folder could count beside the pem text.
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
            chosen = true;
        }
        if (!chosen && !ca_file.empty()) {
            if (xk_spy_oss::is_ca_file_exist(ca_file.c_str())) {
                curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
                chosen = true;
            } else {
                OSS_LOG(3, "no-found ca_file[%s] errno[%d]", ca_file.c_str(), errno);
            }
        }
        if (!chosen && !ca_path.empty()) {
            if (!xk_spy_oss::is_ca_path_exist(ca_path.c_str())) {
                OSS_LOG(3, "no-found ca_path[%s] errno[%d]", ca_path.c_str(), errno);
            } else if (ca_path.size() == 1 && ca_path != "/") {
                OSS_LOG(3, "oss_module, invalid ca_path[%s]", ca_path.c_str());
            } else {
                // Changes the local copy alone. "/certs" and provider 3 give "/certs/oss_aws.pem".
                if (ca_path.back() != '/') ca_path += '/';
                const std::string file = ca_path + provider_ca_name(task->provider);
                if (xk_spy_oss::is_ca_file_exist(file.c_str())) {
                    curl_easy_setopt(curl, CURLOPT_CAINFO, file.c_str());
                    chosen = true;
                } else {
                    OSS_LOG(3, "oss no-found ca_file[%s] errno[%d]", file.c_str(), errno);
                }
            }
        }
        // The checks stay on: curl falls back on its built-in default store, and the upload fails
        // if that does not cover the server.
        if (!chosen) OSS_LOG(3, "oss_module no found cert!!!");
    }
    // The empty header stops curl from sending "Expect: 100-continue" and waiting for the answer.
    // The caller's list is copied, not extended, because a retry passes it again.
    curl_slist* all = curl_slist_append(nullptr, "Expect:");
    for (curl_slist* h = headers; h; h = h->next) all = curl_slist_append(all, h->data);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, all);

    const CURLcode res = curl_easy_perform(curl);
    // After a failure the status stays 0, and handle_put_file_task reports that as error 4.
    if (res == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &task->http_status);
    curl_slist_free_all(all);
    curl_easy_cleanup(curl);
    task->curl_result = res;
    // Must come before the log lines below and the callback, which both get this text.
    task->response = redact_token(task->response, task->security_token);

    if (res != CURLE_OK) {
        OSS_LOG(3, "curl_put_req, perform failed. url[%s] num[%d] res_code[%d] http_code[%d] response[%s]",
                logged_url.c_str(), header_count, static_cast<int>(res), 0, task->response.c_str());
        if (res == CURLE_OUT_OF_MEMORY) {
            SSL_library_init();
            OpenSSL_add_all_algorithms();
            SSL_load_error_strings();
        }
        return res == CURLE_PEER_FAILED_VERIFICATION ? 254 : 255;
    }
    if (task->http_status == 200) return 0;
    OSS_LOG(3, "curl_put_req, perform success but req failed. url[%s] num[%d] res_code[%d] http_code[%ld] response[%s]",
            logged_url.c_str(), header_count, static_cast<int>(res), task->http_status, task->response.c_str());
    return 254;
}

// Closes the file, reports and deletes the task. Status 200 gives error 0 and a uri, another
// status gives 5 with the store's reply as message, and 0, no reply at all, gives 4.
void COssModule::handle_put_file_task(COssPutFileEvent* task, long http_status) {
    if (task->file) {
        std::fclose(task->file);
        task->file = nullptr;
    }
    // Declared outside the branch because r.uri points into it until the callback has returned.
    std::string uri;
    xk_oss_result_t r{0, "", task->local_file.c_str(), nullptr, task->user_value};
    if (http_status == 200) {
        OSS_LOG(0,
                "oss_module, put file ok. provider[%d] endpoint[%s] access_key_id[%s] bucket[%s] key[%s] expiry[%d] "
                "file[%s] content_type[%s] file_len[%d]",
                task->provider, task->endpoint.c_str(), task->access_key_id.c_str(), task->bucket.c_str(),
                task->object_key.c_str(), task->expiry, task->local_file.c_str(), task->content_type.c_str(),
                task->file_length);
        if (!task->local_file.empty()) {
            uri = std::string(task->provider == 2 ? "aliyun://" : "aws://") + task->bucket + "." + task->endpoint +
                  "/" + task->object_key;
            r.uri = uri.c_str();
        }
    } else if (http_status != 0) {
        OSS_LOG(3, "oss_module, perform success but req failed. res_code[%d] http_code[%ld] response[%s]",
                task->curl_result, http_status, task->response.c_str());
        r.err_no = 5;
        r.err_msg = task->response.c_str();
    } else {
        r.err_no = 4;
        r.err_msg = "upload failed";
    }
    if (state().callback) state().callback(0, task->user_data, &r, state().user_data);
    delete task;
}
