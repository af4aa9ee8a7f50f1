// Service settings shared by the client libraries (orvapi, iotlink, ripl, update).
//
// Every client library exports the same small set of service calls around its
// real work: a version text, a log level and log callback, an API host, the
// HTTPS proxy and CA settings. `client_context` holds that state once, so the
// libraries forward their exports to it instead of carrying copies of the code.
//
// How to use it in a library (header-only; nothing here is compiled into
// orv_common until a library includes it):
//
//   #include "common/client/client_context.h"
//
//   // One instance per library. Each library links its own copy of
//   // orv_common and is bound with -Bsymbolic, so this state (and the HTTP
//   // helper's proxy/CA settings it forwards to) stays private to the library.
//   zentoc::client::client_context& lib_ctx() {
//       static zentoc::client::client_context ctx("[iot]");
//       return ctx;
//   }
//
//   IOT_API void iot_set_log_level(int level) { lib_ctx().set_log_level(level); }
//   IOT_API void iot_set_log_func(iot_log_func f) { lib_ctx().set_log_func(f); }
//   IOT_API int iot_set_http_proxy(const char* h, int p) {
//       return lib_ctx().set_http_proxy(h, p, "iot_set_http_proxy");
//   }
//   IOT_API int iot_set_https_ca_path(const char* p) {
//       return lib_ctx().set_https_ca_path(p, "iot_set_https_ca_path");
//   }
//   IOT_API int iot_set_https_ca_file(const char* f) {
//       return lib_ctx().set_https_ca_file(f, "iot_set_https_ca_file");
//   }
//   IOT_API const char* iot_version() { return lib_ctx().version(); }
//
//   // Log lines: the format does NOT carry the tag, the context prepends it.
//   lib_ctx().log(1, "%s uri=%s", "iot_http::get", path);   // -> "[iot]iot_http::get uri=..."
//
// Log callbacks of every library share one shape, void(int level, const char*),
// so a library's public `xxx_log_func` typedef converts to `log_func` as is.
// Levels: 0 trace, 1 debug, 2 info, 3 warn, 4 error, 5 none (initial).
//
// Secrets never reach a log line in the clear: `mask_json_secrets` rewrites a
// JSON text with the named members' values replaced by "***" at any depth.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <json/json.h>

#include "common/net/http.h"
#include "common/utils/version_utils.h"
#include "orv_version.h"

namespace zentoc {
namespace client {

typedef void (*log_func)(int level, const char* text);

constexpr int LOG_LEVEL_NONE = 5;
constexpr int LOG_LINE_SIZE = 2048;  // buffer size; at most 2047 characters reach the callback
constexpr int ERR_INVALID_PARAM = 2;

class client_context {
public:
    explicit client_context(const char* tag) : tag_(tag ? tag : "") {}
    client_context(const client_context&) = delete;
    client_context& operator=(const client_context&) = delete;

    const std::string& tag() const { return tag_; }

    // Values outside 0..5 are ignored, the previous level stays.
    void set_log_level(int level) {
        if (level >= 0 && level <= LOG_LEVEL_NONE) level_.store(level, std::memory_order_relaxed);
    }
    int log_level() const { return level_.load(std::memory_order_relaxed); }

    // Null switches the passing-on off.
    void set_log_func(log_func f) { func_.store(f, std::memory_order_release); }
    log_func get_log_func() const { return func_.load(std::memory_order_acquire); }

    // True when a line of this level would reach the callback; lets callers
    // skip building expensive log text (masking, query dumps).
    bool should_log(int level) const { return level >= log_level() && get_log_func() != nullptr; }

    // Formats tag + text into a zero-filled 2048-byte buffer (longer text is
    // cut) and hands it to the callback on the calling thread.
    void log(int level, const char* fmt, ...) const
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
    {
        va_list ap;
        va_start(ap, fmt);
        vlog(level, fmt, ap);
        va_end(ap);
    }

    void vlog(int level, const char* fmt, va_list ap) const {
        if (!fmt) return;
        log_func f = get_log_func();
        if (!f || level < log_level()) return;
        char buf[LOG_LINE_SIZE];
        std::memset(buf, 0, sizeof(buf));
        size_t n = tag_.size() < sizeof(buf) - 1 ? tag_.size() : sizeof(buf) - 1;
        std::memcpy(buf, tag_.data(), n);
        std::vsnprintf(buf + n, sizeof(buf) - n, fmt, ap);
        f(level, buf);
    }

    // API host: used exactly as given (scheme included). Null or empty is
    // refused with false and the previous host stays.
    bool set_host(const char* host) {
        if (!host || !*host) return false;
        std::lock_guard<std::mutex> lk(host_mutex_);
        host_ = host;
        return true;
    }
    std::string host() const {
        std::lock_guard<std::mutex> lk(host_mutex_);
        return host_;
    }

    // Proxy for this library's HTTP helper. Logs first, then refuses a null
    // host or a port outside 1..65534 with 2 (old proxy kept). An empty host
    // passes and clears the proxy.
    int set_http_proxy(const char* host, int port, const char* export_name) {
        log(1, "%s host=%s, port=%d", export_name ? export_name : "", host ? host : "", port);
        if (!host || port < 1 || port > 65534) return ERR_INVALID_PARAM;
        zentoc::http::set_proxy(host, static_cast<unsigned>(port));
        return 0;
    }

    // CA folder / CA bundle for HTTPS; null stores the empty text (= none).
    int set_https_ca_path(const char* path, const char* export_name) {
        log(1, "%s ca_path=%s", export_name ? export_name : "", path ? path : "");
        zentoc::http::set_ca_path(path ? path : "");
        return 0;
    }
    int set_https_ca_file(const char* file, const char* export_name) {
        log(1, "%s ca_file=%s", export_name ? export_name : "", file ? file : "");
        zentoc::http::set_ca_file(file ? file : "");
        return 0;
    }

    // The library's version text, made once from the build's version numbers:
    // major.minor.build, plus .revision when the revision is not 0. The
    // pointer stays valid while the library is loaded.
    const char* version() {
        std::lock_guard<std::mutex> lk(version_mutex_);
        if (version_.empty())
            version_ = format_version(ORV_VERSION_MAJOR, ORV_VERSION_MINOR, ORV_VERSION_BUILD, ORV_VERSION_REVISION);
        return version_.c_str();
    }

private:
    const std::string tag_;
    std::atomic<int> level_{LOG_LEVEL_NONE};
    std::atomic<log_func> func_{nullptr};
    mutable std::mutex host_mutex_;
    std::string host_;
    std::mutex version_mutex_;
    std::string version_;
};

namespace detail {
inline void mask_value(Json::Value& v, const std::set<std::string>& keys, bool strip_url_queries) {
    if (v.isObject()) {
        for (const auto& name : v.getMemberNames()) {
            Json::Value& m = v[name];
            if (keys.count(name) && !m.isNull())
                m = "***";
            else
                mask_value(m, keys, strip_url_queries);
        }
    } else if (v.isArray()) {
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) mask_value(v[i], keys, strip_url_queries);
    } else if (strip_url_queries && v.isString()) {
        const std::string text = v.asString();
        if (text.find("://") != std::string::npos) v = zentoc::http::url_without_query(text);
    }
}
}  // namespace detail

// Returns `text` with the value of every member named in `keys` replaced by
// "***", at any depth (device lists carry tokens inside elements). With
// `strip_url_queries`, every text value that holds a URL ("://") also loses
// its query: signed play and stream addresses carry their signature or token
// there. A text that is not JSON cannot be checked and gives "<unparsable>"
// rather than leaking it; the empty text stays empty.
inline std::string mask_json_secrets(const std::string& text, const std::set<std::string>& keys,
                                     bool strip_url_queries = false) {
    if (text.empty()) return text;
    Json::Value root;
    Json::CharReaderBuilder rb;
    std::string errs;
    std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
    bool ok = false;
    try {
        ok = reader->parse(text.data(), text.data() + text.size(), &root, &errs);
    } catch (...) {
        ok = false;
    }
    if (!ok) return "<unparsable>";
    detail::mask_value(root, keys, strip_url_queries);
    Json::StreamWriterBuilder wb;
    wb["indentation"] = "";
    wb["emitUTF8"] = true;
    return Json::writeString(wb, root);
}

}  // namespace client
}  // namespace zentoc
