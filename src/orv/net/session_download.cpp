/*
 * Downloads a url into a file, following redirects by itself so that the session cookie is decided
 * anew for each hop. Every hop must pass the scheme check and fit in what remains of one shared
 * deadline, and the cookie goes along only if the hop's https origin equals one of the platform
 * hosts. The file is kept only after a 2xx answer that was written out in full; any other end of
 * the loop removes it.
 */
#include "orv/net/session_download.h"

#include <QUrl>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>

#include "common/net/http.h"
#include "common/utils/file_utils.h"

namespace {

// Three redirects allow four requests in all, the first one included.
const int kMaxRedirects = 3;

struct origin_t {
    QString host;
    int port = -1;
};

bool https_origin(const std::string& url, origin_t* out) {
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid() || u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || u.host().isEmpty())
        return false;
    out->host = u.host().toLower();
    // A missing port counts as 443, so a url with :443 and one without it are the same origin.
    out->port = u.port(443);
    return true;
}

bool is_https_url(const std::string& url) { return curl_strnequal(url.c_str(), "https://", 8) != 0; }

bool is_web_url(const std::string& url) { return is_https_url(url) || curl_strnequal(url.c_str(), "http://", 7) != 0; }

size_t write_body(char* data, size_t size, size_t count, void* user) {
    // libcurl compares the result with the bytes it handed over, so a short write on a full disk
    // ends the transfer with an error.
    return std::fwrite(data, size, count, static_cast<FILE*>(user)) * size;
}

}  // namespace

bool is_platform_url(const std::string& url, const std::vector<std::string>& platform_hosts) {
    origin_t target;
    if (!https_origin(url, &target)) return false;
    for (const std::string& h : platform_hosts) {
        origin_t own;
        // The entries are full https urls; a bare host name fails https_origin and matches
        // nothing.
        if (https_origin(h, &own) && own.host == target.host && own.port == target.port) return true;
    }
    return false;
}

bool download_with_session(const std::string& url, const std::string& cookie_header,
                           const std::vector<std::string>& platform_hosts, const std::string& folder,
                           const std::string& file_name, int timeout_seconds, long total_seconds) {
    if (url.empty() || folder.empty() || file_name.empty()) return false;
    make_dirs((folder + "/").c_str());
    const std::string target = folder + "/" + file_name;
    // One bound for the whole download, redirects included.
    const long total = total_seconds > 0 ? total_seconds : zentoc::http::kDownloadTotalSeconds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(total);
    // An https start never goes down to http, whatever a hop answers.
    const bool secure_only = is_https_url(url);
    std::string hop = url;
    bool ok = false;
    for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
        if (secure_only ? !is_https_url(hop) : !is_web_url(hop)) break;
        const long long left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left_ms <= 0) break;
        // Rounded up, so the last 1 ms still gives 1 second and not 0, which libcurl takes as no
        // limit. 1500 ms gives 2.
        const long left = static_cast<long>((left_ms + 999) / 1000);
        // Opened afresh for each hop, which throws away the body of the redirect answer before it.
        FILE* out = std::fopen(target.c_str(), "wb");
        if (!out) break;
        CURL* h = curl_easy_init();
        if (!h) {
            std::fclose(out);
            break;
        }
        struct curl_slist* headers = nullptr;
        if (!cookie_header.empty() && is_platform_url(hop, platform_hosts))
            headers = curl_slist_append(headers, cookie_header.c_str());
        curl_easy_setopt(h, CURLOPT_URL, hop.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // With libcurl following redirects, the checks at the top of the loop would see the first
        // url only.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        zentoc::http::apply_download_bounds(h, timeout_seconds, left);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, out);
        if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        zentoc::http::apply_proxy_and_ca(h, hop.c_str());
        const CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        std::string next;
        if (rc == CURLE_OK && status >= 300 && status < 400) {
            char* location = nullptr;
            // The text belongs to the handle, so it is copied before the cleanup below.
            if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) next = location;
        }
        curl_easy_cleanup(h);
        curl_slist_free_all(headers);
        // Buffered data may fail to reach the disk only at flush or close, after libcurl has
        // already reported success.
        const bool written = std::fflush(out) == 0 && !std::ferror(out);
        const bool closed = std::fclose(out) == 0;
        if (rc != CURLE_OK || !written || !closed) break;
        if (status >= 200 && status < 300) {
            ok = true;
            break;
        }
        // Also reached by answers such as 404, which set no next url and so end as a failure.
        if (next.empty()) break;
        hop = next;
    }
    if (!ok) remove_file(target.c_str());
    return ok;
}
