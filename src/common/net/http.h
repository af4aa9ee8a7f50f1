// The HTTP helper: blocking requests over libcurl's easy interface.
//
// Every call runs on the calling thread with its own transfer handle and
// header list, released before it returns; nothing is cached or reused between
// calls. The only shared state is three process-wide settings (proxy, CA
// folder, CA file), meant to be set once before requests start. TLS peer and
// host verification are always on. Log lines show URLs without their query.
//
// The helper relies on libcurl's global initialisation having been done by the
// program (or done by libcurl with the first handle).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace zentoc {
namespace http {

// Values of the `method` argument of sync(). Any other value sets no method
// and no body, so the request goes out as a plain GET.
enum request_method : int {
    method_get = 0,
    method_post = 1,
};

// Values of the `body_type` argument (POST only): the content-type line added.
// Any other value adds none.
enum body_type : int {
    body_text = 1,  // "Content-Type: application/text"
    body_json = 2,  // "Content-Type: application/json"
    body_form = 3,  // "Content-Type: application/x-www-form-urlencoded"
};

// Complete header lines ("Name: value"), added as they stand.
typedef std::vector<std::string> header_list;

// Query pairs in ascending byte order of the keys. Keys and values go into
// the URL exactly as given: a caller whose values are not URL-safe encodes
// them first (libcurl refuses URLs with spaces or control characters).
typedef std::map<std::string, std::string> query_map;

// Called periodically during a transfer with byte counts; returning false
// aborts the transfer, which then counts as failed.
typedef bool (*progress_callback)(void* user_data, int64_t total, int64_t done);

// Context of a download's progress: the resume offset (the size of the part
// already on disk) is added to both counts once the total is known.
struct download_progress {
    progress_callback callback;
    void* user_data;
    int64_t offset;
};

struct upload_progress {
    progress_callback callback;
    void* user_data;
};

// Stores "host:port" as the proxy of every request; an absent or empty host,
// or a port outside 1..65534, clears it.
void set_proxy(const char* host, unsigned int port);
// CA certificate folder / bundle file for https; null or "" stops using it.
void set_ca_path(const char* folder);
void set_ca_file(const char* file);

// Sends one request and waits for it.
// - url: null gives 0 and sends nothing;
// - headers, query, body, response: may be null; the response body is
//   appended to *response (not cleared first);
// - timeout_seconds: the whole transfer's limit, 0 (or less) meaning 10;
// - log: log the response text of a successful request.
// Result: 200 for any 2xx status; any other HTTP status as received; a libcurl
// error code (1..99) when the transfer failed; -1 when no handle could be
// made. Redirects are not followed.
int sync(int method, const char* url, const header_list* headers, const query_map* query, const char* body,
         int body_type, int timeout_seconds, std::string* response, bool log);

// True when sync() returns 200.
bool get(const char* url, const header_list* headers, int timeout_seconds, std::string* response);
bool post(const char* url, const header_list* headers, const char* body, int body_type, int timeout_seconds,
          std::string* response);

// True when sync() returns 200 or 401 (the envelope protocols carry their own
// error in a 401 answer).
bool get_with_query(const char* url, const header_list* headers, const query_map* query, int timeout_seconds,
                    std::string* response, bool log);
bool post_with_query(const char* url, const header_list* headers, const query_map* query, const char* body,
                     int body_type, int timeout_seconds, std::string* response, bool log);

// The sync() result, with the response log on.
int get_status(const char* url, const header_list* headers, const query_map* query, int timeout_seconds,
               std::string* response);
int post_status(const char* url, const header_list* headers, const query_map* query, const char* body, int body_type,
                int timeout_seconds, std::string* response);

// Bounds of a download, so that no peer can hold a thread for ever:
// - a transfer slower than kLowSpeedBytesPerSecond for the low-speed window
//   is ended; the window is the caller's time-out, never longer than
//   kLowSpeedWindowMaxSeconds, so a stalled transfer ends within a minute;
// - the whole transfer ends after a total limit, kDownloadTotalSeconds unless
//   the caller gives its own, which also ends a server that drips bytes just
//   fast enough to pass the low-speed rule.
constexpr long kLowSpeedBytesPerSecond = 30;
constexpr long kLowSpeedWindowMaxSeconds = 30;
constexpr long kDownloadTotalSeconds = 6 * 3600;

// The low-speed window for a time-out in seconds (0 or less = 10):
// min(timeout, kLowSpeedWindowMaxSeconds).
long low_speed_window(long timeout_seconds);

// Puts the download bounds on a handle: connection time-out and low-speed
// window from timeout_seconds (0 or less = 10), low-speed limit
// kLowSpeedBytesPerSecond, whole-transfer limit total_seconds (0 or less =
// kDownloadTotalSeconds).
void apply_download_bounds(CURL* handle, long timeout_seconds, long total_seconds);

// Limits the protocols that redirects may lead to: HTTPS only after an https
// start, HTTP and HTTPS otherwise (never file:, ftp: or anything else libcurl
// knows).
void apply_redirect_protocols(CURL* handle, const char* url);

// The URL without its query and fragment (everything from the first "?" or
// "#"), for log lines: queries carry keys, tokens and signatures, and a signed
// URL is a credential until it expires. Null gives "".
std::string url_without_query(const char* url);
inline std::string url_without_query(const std::string& url) { return url_without_query(url.c_str()); }

// True when the URL starts with "http://" or "https://" (in any case). A
// download fetches nothing else: libcurl would otherwise read local files,
// FTP, LDAP and more from an address that came from a peer, and guesses a
// protocol from the host name when the scheme is missing.
bool is_web_url(const char* url);

// GETs `url` (used as given) into folder + "/" + file_name, creating the
// folder (pass it with a trailing "/"). An address that is not is_web_url is
// refused before anything is opened or sent. With `resume`, an existing file is
// continued with a Range request from its end (the offset). A body is written
// only when it belongs in the file: for a fresh download any 2xx answer's;
// for a resume only that of a 206 whose Content-Range starts exactly at the
// offset. Any other answer to a resume (an error status, a 2xx other than
// 206, a 206 whose Content-Range is missing, names no start or starts
// elsewhere) is not continued: nothing of its body is written, the file stays
// as it was and the download fails, except for 416, taken as "the file is
// already whole" (true; the caller checks its content). The connection
// time-out is timeout_seconds (0 = 10); the low-speed rule and the
// whole-transfer limit are those of apply_download_bounds (total_seconds 0 or
// less = kDownloadTotalSeconds). Up to 3 redirects are followed, to the
// protocols of apply_redirect_protocols (a relative Location keeps the
// scheme it came by). A redirect that is not followed is the last answer,
// and to a resume a refusal like any other: one without a Location or with
// an empty one, one whose Location has another scheme (ftp:, file:, ...,
// in any case; http: after an https start), one that libcurl cannot read,
// or one past the limit. True when a fitting answer arrived
// completely and reached the disk, or on that 416. A failed fresh download
// deletes the file; a failed resume keeps what it has (the part that was
// there plus what a proper continuation added before it broke off), unless
// that is nothing. With max_size above 0 the file may not grow past that many
// bytes (the part already on disk counted): the transfer that would pass it is
// stopped and the file deleted, resumed or not, since it cannot be the file
// the caller expected. Progress counts only an answer whose body is written;
// until one arrives the callback gets (0, 0).
// With range_refused given, it is set to whether a resume was asked for and
// the answer did not continue the file (416 included). The part on disk
// cannot be continued from this server; a caller that wants the file starts
// it afresh. An answer is judged by its status and headers once they have
// arrived whole, also when its connection then closes before the body. An
// answer with a header that libcurl cannot read (a Content-Length that is no
// number, a NUL byte), which ends the transfer inside its headers, is a
// refusal too. A transfer that breaks off before its headers are whole, or
// during a proper continuation, is not a refusal.
bool download(const char* url, const header_list* headers, int timeout_seconds, const char* folder,
              const char* file_name, progress_callback callback, void* user_data, bool resume,
              long total_seconds = kDownloadTotalSeconds, int64_t max_size = 0, bool* range_refused = nullptr);

// POSTs the file at file_path as the single part `field_name` of a multipart
// form, to build_url(url, query). True only for a 2xx answer; the response
// body is appended to *response. Redirects are not followed.
bool upload(const char* url, const header_list* headers, const query_map* query, int timeout_seconds,
            const char* field_name, const char* file_path, progress_callback callback, void* user_data,
            std::string* response);

// url plus the query pairs joined by "&" in key order: "?" goes first when
// the URL has none, "&" when it has one and does not already end with "&".
// A null url gives ""; a null or empty query gives the url unchanged.
std::string build_url(const char* url, const query_map* query);

// Puts the process-wide proxy and CA settings on a handle, with peer and host
// verification on.
void apply_proxy_and_ca(CURL* handle, const char* url);

}  // namespace http
}  // namespace zentoc
