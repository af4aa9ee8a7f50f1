#include "common/net/http.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/log/xlog.h"
#include "common/utils/file_utils.h"

namespace zentoc {
namespace http {

namespace {

// The process-wide settings. They are meant to be set before requests start;
// the lock only keeps a late setter from tearing a text under a reader.
std::mutex g_settings_mutex;
std::string g_proxy;
std::string g_ca_path;
std::string g_ca_file;

long effective_timeout(int timeout_seconds) { return timeout_seconds > 0 ? timeout_seconds : 10; }

int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

size_t write_to_string(char* ptr, size_t size, size_t nmemb, void* userdata) {
    const size_t n = size * nmemb;
    if (userdata != nullptr) static_cast<std::string*>(userdata)->append(ptr, n);
    return n;
}

// Builds a curl_slist from the caller's lines plus extras; null when empty.
struct header_slist {
    curl_slist* list = nullptr;
    bool failed = false;
    // The caller's header lines, when there are any.
    explicit header_slist(const header_list* lines) {
        if (lines != nullptr)
            for (const std::string& line : *lines) add(line);
    }
    header_slist(const header_slist&) = delete;
    header_slist& operator=(const header_slist&) = delete;
    void add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr) {
            failed = true;
            return;
        }
        list = next;
    }
    ~header_slist() { curl_slist_free_all(list); }
};

struct download_sink {
    FILE* file = nullptr;
    CURL* handle = nullptr;
    int64_t offset = 0;    // the part on disk before this transfer (resumed when above 0)
    bool write_failed = false;
    int64_t size = 0;      // bytes in the file, the resumed part included
    int64_t max_size = 0;  // 0: no limit
    bool too_big = false;
    bool turned_away = false;  // a body arrived that does not belong in the file
    bool headers_whole = false;  // the current answer's header block has ended
    bool https_only = false;  // redirects may lead to https only (see redirect_scheme_allowed)
    bool location_taken = false;  // the current answer's Location, the one libcurl takes, has come
    bool names_location = false;  // that Location names a place that libcurl goes on to
};

// The blanks that libcurl takes off both ends of a header's value.
bool is_header_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Whether a transfer that starts at `url` may be redirected to https only
// (an https start) rather than to http and https.
bool redirects_https_only(const char* url) { return url != nullptr && curl_strnequal(url, "https://", 8); }

// Whether a redirect may lead to `scheme` (len bytes, any case): the
// protocols that apply_redirect_protocols allows.
bool redirect_scheme_allowed(const char* scheme, size_t len, bool https_only) {
    if (len == 5 && curl_strnequal(scheme, "https", 5)) return true;
    return !https_only && len == 4 && curl_strnequal(scheme, "http", 4);
}

// The length of the scheme that starts `url` (len bytes), as the address
// parser of libcurl reads one: up to 40 letters, digits, "+", "-" and ".",
// the first a letter, then ":". 0 when there is none: the address is
// relative to the current one and keeps its scheme ("/path", "path",
// "//host/path", "?query"). (A libcurl that also takes a digit first reads
// such a word as a scheme it does not know, which download() learns from
// the transfer's result.)
size_t scheme_length(const char* url, size_t len) {
    static const size_t kMaxScheme = 40;
    size_t i = 0;
    while (i < len && i < kMaxScheme &&
           ((url[i] >= 'a' && url[i] <= 'z') || (url[i] >= 'A' && url[i] <= 'Z') ||
            (i > 0 && ((url[i] >= '0' && url[i] <= '9') || url[i] == '+' || url[i] == '-' || url[i] == '.'))))
        ++i;
    return i > 0 && i < len && url[i] == ':' ? i : 0;
}

// Judges a header line of a redirect as libcurl does (`sink` holds what the
// current answer's earlier lines said). libcurl takes the answer's first
// Location whose value, blanks taken off both ends, is not empty; it passes
// over empty ones and over every Location after the one it took. It goes on
// to the place that one names only when the address is relative (it stays
// on the scheme it came by) or its scheme, in any case, is one that the
// transfer's redirects may take: ftp:, file:, gopher: or any other scheme
// leave the redirect as the last answer. The value that curl_easy_header
// gives keeps the line's "\r", so the line itself is read here.
void note_location(download_sink* sink, const char* line, size_t n) {
    static const char kName[] = "Location:";
    const size_t name_len = sizeof(kName) - 1;
    if (sink->location_taken || n < name_len || !curl_strnequal(line, kName, name_len)) return;
    size_t first = name_len;
    size_t last = n;
    while (first < last && is_header_space(line[first])) ++first;
    while (last > first && is_header_space(line[last - 1])) --last;
    if (first == last) return;
    sink->location_taken = true;
    const size_t scheme = scheme_length(line + first, last - first);
    sink->names_location = scheme == 0 || redirect_scheme_allowed(line + first, scheme, sink->https_only);
}

// Notes where the current answer's header block ends: its status line starts
// a block (one per answer, redirects and interim answers included), the
// empty line ends it.
size_t note_header_line(char* line, size_t size, size_t count, void* userdata) {
    download_sink* sink = static_cast<download_sink*>(userdata);
    const size_t n = size * count;
    if (n >= 5 && std::memcmp(line, "HTTP/", 5) == 0) {
        sink->headers_whole = false;
        sink->location_taken = false;
        sink->names_location = false;
    } else if (n == 0 || line[0] == '\r' || line[0] == '\n') {
        sink->headers_whole = true;
    } else {
        note_location(sink, line, n);
    }
    return n;
}

// Where the current answer's Content-Range says its body starts: the first
// byte position of "bytes <first>-<last>/<length>". -1 when there is no such
// header, more than one, or it names no start ("bytes */<length>").
int64_t content_range_start(CURL* handle) {
    curl_header* header = nullptr;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == nullptr ||
        header->amount != 1 || header->value == nullptr)
        return -1;
    const char* p = header->value;
    if (!curl_strnequal(p, "bytes", 5)) return -1;
    p += 5;
    if (*p != ' ') return -1;
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return -1;
    int64_t first = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (first > (INT64_MAX - (*p - '0')) / 10) return -1;
        first = first * 10 + (*p - '0');
    }
    return *p == '-' ? first : -1;
}

// Whether the body of the answer now arriving belongs in the file. A fresh
// download takes any 2xx body. A resumed one takes only a 206 whose range
// starts exactly where the file ends: anything else (an error page, the whole
// file, a range that starts elsewhere or is not named) appended to the part
// on disk would make a file that is none of the server's.
bool answer_continues_file(CURL* handle, int64_t offset) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (offset <= 0) return status >= 200 && status <= 299;
    return status == 206 && content_range_start(handle) == offset;
}

size_t write_to_file(char* ptr, size_t size, size_t nmemb, void* userdata) {
    download_sink* sink = static_cast<download_sink*>(userdata);
    const size_t n = size * nmemb;
    // Taking less than offered ends the transfer with a write error: a body
    // that is not ours to keep is not read to its end either.
    if (!answer_continues_file(sink->handle, sink->offset)) {
        sink->turned_away = true;
        return 0;
    }
    if (sink->max_size > 0 && static_cast<int64_t>(n) > sink->max_size - sink->size) {
        sink->too_big = true;
        return 0;
    }
    const size_t written = std::fwrite(ptr, 1, n, sink->file);
    if (written != n) sink->write_failed = true;
    sink->size += static_cast<int64_t>(written);
    return written;
}

// The download's file, for appending or written afresh. Only a regular file
// is taken: the open of a FIFO put in its place would wait for a reader for
// good, so neither the open nor the check waits.
FILE* open_target(const std::string& path, bool append) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE* file = nullptr;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, append ? O_APPEND : 0) == 0)
        file = ::fdopen(fd, append ? "ab" : "wb");
    if (file == nullptr) ::close(fd);
    return file;
}

struct download_context {
    download_progress progress;
    CURL* handle;
};

int download_progress_cb(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    const download_context* ctx = static_cast<const download_context*>(clientp);
    if (ctx == nullptr || ctx->progress.callback == nullptr) return 0;
    int64_t total = 0;
    int64_t done = 0;
    // Only an answer whose body goes into the file is counted: until one
    // arrives (and for one that is turned away) nothing is known yet.
    if (answer_continues_file(ctx->handle, ctx->progress.offset)) {
        total = dltotal;
        done = dlnow;
        if (total > 0) {
            total += ctx->progress.offset;
            done += ctx->progress.offset;
        }
    }
    return ctx->progress.callback(ctx->progress.user_data, total, done) ? 0 : 1;
}

int upload_progress_cb(void* clientp, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    const upload_progress* ctx = static_cast<const upload_progress*>(clientp);
    if (ctx == nullptr || ctx->callback == nullptr) return 0;
    return ctx->callback(ctx->user_data, ultotal, ulnow) ? 0 : 1;
}

const char* content_type_line(int type) {
    switch (type) {
        case body_text:
            return "Content-Type: application/text";
        case body_json:
            return "Content-Type: application/json";
        case body_form:
            return "Content-Type: application/x-www-form-urlencoded";
        default:
            return nullptr;
    }
}

}  // namespace

void set_proxy(const char* host, unsigned int port) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    if (host == nullptr || *host == '\0' || port < 1 || port > 65534) {
        g_proxy.clear();
        return;
    }
    g_proxy = std::string(host) + ":" + std::to_string(port);
}

void set_ca_path(const char* folder) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    g_ca_path = folder != nullptr ? folder : "";
}

void set_ca_file(const char* file) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    g_ca_file = file != nullptr ? file : "";
}

void apply_proxy_and_ca(CURL* handle, const char* url) {
    (void)url;
    if (handle == nullptr) return;
    std::string proxy, ca_path, ca_file;
    {
        std::lock_guard<std::mutex> lock(g_settings_mutex);
        proxy = g_proxy;
        ca_path = g_ca_path;
        ca_file = g_ca_file;
    }
    if (!proxy.empty()) curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    if (!ca_path.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, ca_path.c_str());
    if (!ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
}

long low_speed_window(long timeout_seconds) {
    const long timeout = timeout_seconds > 0 ? timeout_seconds : 10;
    return timeout < kLowSpeedWindowMaxSeconds ? timeout : kLowSpeedWindowMaxSeconds;
}

void apply_download_bounds(CURL* handle, long timeout_seconds, long total_seconds) {
    if (handle == nullptr) return;
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeout_seconds > 0 ? timeout_seconds : 10L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, low_speed_window(timeout_seconds));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, total_seconds > 0 ? total_seconds : kDownloadTotalSeconds);
}

void apply_redirect_protocols(CURL* handle, const char* url) {
    if (handle == nullptr) return;
    // Once a transfer starts on TLS it must stay on TLS: a redirect to plain
    // HTTP would hand the rest of it to anyone on the path. A download
    // judges its redirects by the same rule (redirect_scheme_allowed).
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, redirects_https_only(url) ? "https" : "http,https");
}

bool is_web_url(const char* url) {
    return url != nullptr && (curl_strnequal(url, "http://", 7) || curl_strnequal(url, "https://", 8));
}

std::string url_without_query(const char* url) {
    if (url == nullptr) return std::string();
    const std::string text(url);
    return text.substr(0, text.find_first_of("?#"));
}

std::string build_url(const char* url, const query_map* query) {
    if (url == nullptr) return std::string();
    std::string out(url);
    if (query == nullptr || query->empty()) return out;
    std::string text;
    for (const auto& kv : *query) {
        if (!text.empty()) text += '&';
        text += kv.first;
        text += '=';
        text += kv.second;
    }
    if (out.find('?') == std::string::npos)
        out += '?';
    else if (out.back() != '&')
        out += '&';
    return out + text;
}

int sync(int method, const char* url, const header_list* headers, const query_map* query, const char* body,
         int body_type, int timeout_seconds, std::string* response, bool log) {
    static const char* const kName = "zentoc::http::sync";
    if (url == nullptr) return 0;
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        LOG_ERROR("[http]%s curl_easy_init failed, url=%s, handle=null", kName, url_without_query(url).c_str());
        return -1;
    }
    const std::string request_url = build_url(url, query);
    const std::string log_url = url_without_query(request_url);
    curl_easy_setopt(handle, CURLOPT_URL, request_url.c_str());

    header_slist list(headers);
    if (method == method_get) {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (method == method_post) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        list.add("Cache-Control: no-cache");
        if (const char* type_line = content_type_line(body_type)) list.add(type_line);
        // Without fields of its own libcurl would read the body from stdin.
        const char* fields = body != nullptr ? body : "";
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(std::char_traits<char>::length(fields)));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, fields);
    }
    if (list.list != nullptr) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.list);
    apply_proxy_and_ca(handle, request_url.c_str());

    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_to_string);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, response);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, effective_timeout(timeout_seconds) * 1000L);

    int result;
    const CURLcode rc = list.failed ? CURLE_OUT_OF_MEMORY : curl_easy_perform(handle);
    if (rc != CURLE_OK) {
        LOG_ERROR("[http]%s curl_easy_perform failed, url=%s, result=%d, err_code=%d, err_msg=%s", kName,
                  log_url.c_str(), static_cast<int>(rc), static_cast<int>(rc), curl_easy_strerror(rc));
        result = static_cast<int>(rc);
    } else {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status <= 299) {
            if (log) {
                LOG_INFO("[http]%s url=%s, result=%s", kName, log_url.c_str(),
                         response != nullptr ? response->c_str() : "");
            }
            result = 200;
        } else {
            LOG_ERROR("[http]%s curl_easy_getinfo failed, url=%s, result=%d, response_code=%ld", kName, log_url.c_str(),
                      static_cast<int>(status), status);
            result = static_cast<int>(status);
        }
    }
    curl_easy_cleanup(handle);
    return result;
}

bool get(const char* url, const header_list* headers, int timeout_seconds, std::string* response) {
    return sync(method_get, url, headers, nullptr, nullptr, 0, timeout_seconds, response, true) == 200;
}

bool post(const char* url, const header_list* headers, const char* body, int body_type, int timeout_seconds,
          std::string* response) {
    return sync(method_post, url, headers, nullptr, body, body_type, timeout_seconds, response, true) == 200;
}

bool get_with_query(const char* url, const header_list* headers, const query_map* query, int timeout_seconds,
                    std::string* response, bool log) {
    const int r = sync(method_get, url, headers, query, nullptr, 0, timeout_seconds, response, log);
    return r == 200 || r == 401;
}

bool post_with_query(const char* url, const header_list* headers, const query_map* query, const char* body,
                     int body_type, int timeout_seconds, std::string* response, bool log) {
    const int r = sync(method_post, url, headers, query, body, body_type, timeout_seconds, response, log);
    return r == 200 || r == 401;
}

int get_status(const char* url, const header_list* headers, const query_map* query, int timeout_seconds,
               std::string* response) {
    return sync(method_get, url, headers, query, nullptr, 0, timeout_seconds, response, true);
}

int post_status(const char* url, const header_list* headers, const query_map* query, const char* body, int body_type,
                int timeout_seconds, std::string* response) {
    return sync(method_post, url, headers, query, body, body_type, timeout_seconds, response, true);
}

bool download(const char* url, const header_list* headers, int timeout_seconds, const char* folder,
              const char* file_name, progress_callback callback, void* user_data, bool resume, long total_seconds,
              int64_t max_size, bool* range_refused) {
    static const char* const kName = "zentoc::http::download";
    if (range_refused != nullptr) *range_refused = false;
    if (url == nullptr || folder == nullptr || *folder == '\0') return false;
    const auto start = std::chrono::steady_clock::now();
    const std::string log_url = url_without_query(url);
    if (!is_web_url(url)) {
        LOG_ERROR("[http]%s refused, url=%s, only http and https are fetched", kName, log_url.c_str());
        return false;
    }
    make_dirs(folder);
    // Paths are UTF-8 on this platform: the file system takes them as they are.
    const std::string path = std::string(folder) + "/" + (file_name != nullptr ? file_name : "");

    download_context progress{{callback, user_data, 0}, nullptr};
    if (resume) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            progress.progress.offset = static_cast<int64_t>(st.st_size);
    }
    const int64_t offset = progress.progress.offset;
    FILE* file = open_target(path, resume);
    if (file == nullptr) {
        LOG_ERROR("[http]%s curl_easy_init failed, url=%s, open file failed", kName, log_url.c_str());
        return false;
    }
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        LOG_ERROR("[http]%s curl_easy_init failed, url=%s, handle=null", kName, log_url.c_str());
        std::fclose(file);
        if (!resume || offset == 0) std::remove(path.c_str());
        return false;
    }
    progress.handle = handle;

    curl_easy_setopt(handle, CURLOPT_URL, url);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    header_slist list(headers);
    if (list.list != nullptr) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.list);

    download_sink sink;
    sink.file = file;
    sink.handle = handle;
    sink.offset = offset;
    sink.size = offset;
    sink.max_size = max_size;
    sink.https_only = redirects_https_only(url);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_to_file);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, note_header_line);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, download_progress_cb);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progress);
    // The range is asked for as a plain header, not as libcurl's resume:
    // libcurl judges the answer itself and in places takes what does not
    // continue the file (a "bytes */N" answer has it append the whole body).
    // Here write_to_file alone decides what is kept.
    const std::string range = std::to_string(offset) + "-";
    if (offset > 0) curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    apply_proxy_and_ca(handle, url);

    apply_download_bounds(handle, timeout_seconds, total_seconds);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 3L);
    apply_redirect_protocols(handle, url);
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));

    const CURLcode rc = list.failed ? CURLE_OUT_OF_MEMORY : curl_easy_perform(handle);
    // The status and headers are those of the last answer, after any redirect.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // An answer whose status and headers arrived whole says by them alone
    // whether it continues the file, however its transfer then ended (a
    // refusal that closes before its body is still a refusal). A transfer
    // that broke off before that, or a redirect on its way, says nothing
    // either way: the part on disk stays good for a later resume. A redirect
    // that is not followed is the last answer, and a refusal like any other:
    // it names no place to go, or one libcurl does not go to (see
    // note_location), or the limit of redirects is reached, or libcurl
    // found the place it names unusable (an address it cannot read, a
    // scheme it does not know or may not take: the address the transfer
    // started at was one it reads, so these two come from the redirect).
    const bool unusable_location = rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL;
    const bool final_redirect = status >= 300 && status <= 399 &&
                                (!sink.names_location || rc == CURLE_TOO_MANY_REDIRECTS || unusable_location);
    const bool final_headers = sink.headers_whole && status >= 200 && (status < 300 || status >= 400 || final_redirect);
    // A header that libcurl cannot read (a Content-Length that is no
    // number, a NUL byte in a Location) ends the transfer before the block
    // does. That is no break-off: the server answers the same way every
    // time, so to a resume it is a refusal, and the part on disk would only
    // meet it again.
    const bool unreadable_headers = offset > 0 && rc == CURLE_WEIRD_SERVER_REPLY && !sink.headers_whole;
    const bool wrong_answer = sink.turned_away || unreadable_headers ||
                              ((rc == CURLE_OK || final_headers) && !answer_continues_file(handle, offset));
    const int64_t range_start = offset > 0 ? content_range_start(handle) : -1;
    curl_easy_cleanup(handle);
    const bool not_continued = offset > 0 && wrong_answer;
    if (range_refused != nullptr) *range_refused = not_continued;

    // Data still buffered in the stream is only on disk once the close
    // succeeds; a full disk shows up here rather than in a write.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const bool closed = std::fclose(file) == 0 && flushed && !sink.write_failed;

    bool ok = false;
    if (sink.too_big) {
        LOG_ERROR("[http]%s stopped, url=%s, the file would pass %lld bytes,consume time=%lld", kName,
                  log_url.c_str(), static_cast<long long>(max_size), static_cast<long long>(elapsed_ms(start)));
    } else if (not_continued && status == 416) {
        LOG_ERROR("[http]%s need test md5 url=%s", kName, log_url.c_str());
        ok = true;
    } else if (not_continued) {
        LOG_ERROR(
            "[http]%s resume not continued, url=%s, offset=%lld, response_code=%ld, range_start=%lld,"
            "err_code=%d, err_msg=%s, consume time=%lld",
            kName, log_url.c_str(), static_cast<long long>(offset), status, static_cast<long long>(range_start),
            static_cast<int>(rc), curl_easy_strerror(rc), static_cast<long long>(elapsed_ms(start)));
    } else if (wrong_answer) {
        LOG_ERROR(
            "[http]%s curl_easy_getinfo failed, url=%s, result=%d, response_code=%ld,"
            "consume time=%lld",
            kName, log_url.c_str(), 0, status, static_cast<long long>(elapsed_ms(start)));
    } else if (rc != CURLE_OK) {
        LOG_ERROR(
            "[http]%s curl_easy_perform failed, url=%s, result=%d, err_code=%d, err_msg=%s,"
            "consume time=%lld",
            kName, log_url.c_str(), 0, static_cast<int>(rc), curl_easy_strerror(rc),
            static_cast<long long>(elapsed_ms(start)));
    } else {
        ok = true;
    }
    if (ok && !closed) {
        LOG_ERROR(
            "[http]%s curl_easy_perform failed, url=%s, result=%d, err_code=%d, err_msg=%s,"
            "consume time=%lld",
            kName, log_url.c_str(), 0, static_cast<int>(CURLE_WRITE_ERROR), curl_easy_strerror(CURLE_WRITE_ERROR),
            static_cast<long long>(elapsed_ms(start)));
        ok = false;
    }
    if (ok) LOG_INFO("[http]%s url=%s", kName, log_url.c_str());
    // A failure keeps only a part that a resume can continue: never a fresh
    // download's (not asked to be resumable), one past the size limit, or an
    // empty file.
    if (!ok && (!resume || sink.too_big || sink.size == 0)) std::remove(path.c_str());
    return ok;
}

bool upload(const char* url, const header_list* headers, const query_map* query, int timeout_seconds,
            const char* field_name, const char* file_path, progress_callback callback, void* user_data,
            std::string* response) {
    static const char* const kName = "zentoc::http::upload";
    if (url == nullptr || field_name == nullptr || file_path == nullptr) return false;
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        LOG_ERROR("[http]%s curl_easy_init failed, url=%s, handle=null", kName, url_without_query(url).c_str());
        return false;
    }
    const std::string request_url = build_url(url, query);
    const std::string log_url = url_without_query(request_url);
    curl_easy_setopt(handle, CURLOPT_URL, request_url.c_str());

    header_slist list(headers);
    if (list.list != nullptr) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.list);

    CURLcode rc = list.failed ? CURLE_OUT_OF_MEMORY : CURLE_OK;
    curl_mime* form = curl_mime_init(handle);
    curl_mimepart* part = form != nullptr ? curl_mime_addpart(form) : nullptr;
    if (rc == CURLE_OK && part == nullptr) rc = CURLE_OUT_OF_MEMORY;
    if (rc == CURLE_OK) rc = curl_mime_name(part, field_name);
    if (rc == CURLE_OK) rc = curl_mime_filedata(part, file_path);
    if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);

    upload_progress progress{callback, user_data};
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, upload_progress_cb);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progress);
    apply_proxy_and_ca(handle, request_url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_to_string);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, response);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, effective_timeout(timeout_seconds) * 1000L);

    if (rc == CURLE_OK) rc = curl_easy_perform(handle);
    bool ok = false;
    if (rc != CURLE_OK) {
        LOG_ERROR("[http]%s curl_easy_perform failed, url=%s, result=%d, err_code=%d, err_msg=%s", kName,
                  log_url.c_str(), static_cast<int>(rc), static_cast<int>(rc), curl_easy_strerror(rc));
    } else {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        ok = status >= 200 && status <= 299;
        if (!ok) {
            LOG_ERROR("[http]%s curl_easy_getinfo failed, url=%s, result=%d, response_code=%ld", kName, log_url.c_str(),
                      static_cast<int>(status), status);
        }
    }
    curl_mime_free(form);
    curl_easy_cleanup(handle);
    return ok;
}

}  // namespace http
}  // namespace zentoc
