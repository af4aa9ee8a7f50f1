// Initialisation, host choice, error texts and the service-setting exports.
#include "iot_impl.h"

#include <cstdio>
#include <cstring>

#include "common/log/xlog.h"
#include "common/utils/text_utils.h"

#ifndef IOT_DEFAULT_API_HOST
// The guards let a build set its own values on the compiler's command line; these apply only when
// it does not.
#define IOT_DEFAULT_API_HOST "https://openapi.iot.kavro.cn"
#endif
#ifndef IOT_REGIONAL_HOST_SUFFIX
// Begins with a hyphen because init puts the region directly in front of it.
#define IOT_REGIONAL_HOST_SUFFIX "-openapi.iot.kavro.com"
#endif
#ifndef IOT_TEST_DEVICE_PRODUCT_KEY
#define IOT_TEST_DEVICE_PRODUCT_KEY "kvtest4g01"
#endif

namespace iot {

// Built on first use, so it is ready even for exports called before iot_init, such as the log and
// proxy settings. C++11 makes the construction of such a static thread-safe.
zentoc::client::client_context& lib_ctx() {
    static zentoc::client::client_context ctx("[iot]");
    return ctx;
}

const char* default_api_host() { return IOT_DEFAULT_API_HOST; }
const char* regional_host_suffix() { return IOT_REGIONAL_HOST_SUFFIX; }
const char* test_device_product_key() { return IOT_TEST_DEVICE_PRODUCT_KEY; }

// Lives apart from the request object, so a host set before iot_init is found there and the
// settings outlast iot_uninit.
iot_config& iot_config::instance() {
    static iot_config cfg;
    return cfg;
}

iot_impl& iot_impl::instance() {
    static iot_impl impl;
    return impl;
}

namespace {

// The record's text fields are fixed arrays: never read past them, even when
// a caller forgot the terminator.
template <size_t N>
std::string field(const char (&f)[N]) {
    // An array of 8 filled without a terminator yields exactly 8 characters; a shorter text ends
    // at its terminator.
    return std::string(f, strnlen(f, N));
}

template <size_t N>
void default_if_empty(char (&f)[N], const char* def) {
    if (f[0] == '\0') copy_text(f, def);
}

}  // namespace

// Logs the call, checks the record, stores it with defaults, picks a host, and only then builds
// and publishes the request object. A refused record changes nothing in the configuration.
int iot_impl::init(const iot_init_data_t* data) {
    {
        // Read only to tell an empty secret from a set one; the log line shows "***" and never the
        // text.
        std::string secret = data ? field(data->app_secret) : std::string();
        // The app key is a credential of the platform account: the same
        // masked form as in the push and log-upload libraries' lines.
        const std::string key = data ? mask_secret(field(data->app_key)) : std::string();
        // The temporary strings made by field live until the end of this whole call, so their
        // c_str pointers stay valid while the line is written.
        lib_ctx().log(2,
                      "%s data=%p, app_key=%s, app_secret=%s, app_ver=%s, os_ver=%s, device_id=%s, "
                      "country_code=%s, country_region=%s, language=%s, timezone=%s",
                      "iot_impl::init", static_cast<const void*>(data), key.c_str(), secret.empty() ? "" : "***",
                      data ? field(data->app_ver).c_str() : "", data ? field(data->os_ver).c_str() : "",
                      data ? field(data->device_id).c_str() : "", data ? field(data->country_code).c_str() : "",
                      data ? field(data->country_region).c_str() : "", data ? field(data->language).c_str() : "",
                      data ? field(data->timezone).c_str() : "");
    }

    std::lock_guard<std::mutex> lk(mutex_);
    // A repeated init succeeds without looking at the new record, not even for null. To apply
    // other settings, iot_uninit has to be called first.
    if (initialised_) return IOT_OK;
    if (!data || !data->app_key[0] || !data->app_secret[0] || !data->app_ver[0] || !data->os_ver[0] ||
        !data->device_id[0])
        return IOT_ERR_INVALID_PARAM;

    iot_config& cfg = iot_config::instance();
    {
        // Taken while mutex_ is already held. Code that needs both must keep this order, or two
        // threads could block each other.
        std::lock_guard<std::mutex> clk(cfg.mutex);
        std::memcpy(&cfg.data, data, sizeof(cfg.data));
        // Applied to the stored copy, so the caller's record is not changed.
        default_if_empty(cfg.data.country_code, "CN");
        default_if_empty(cfg.data.country_region, "cn");
        default_if_empty(cfg.data.language, "zh-CN");
        default_if_empty(cfg.data.timezone, "UTC+8");
        // A host given through iot_set_host wins over the region. A host picked here also stays
        // after iot_uninit, so a later init with another region keeps it unless iot_set_host has
        // replaced it or emptied it with "".
        if (cfg.host.empty()) {
            std::string region = field(cfg.data.country_region);
            if (region == "cn") {
                cfg.host = default_api_host();
            } else {
                char buf[128];
                std::snprintf(buf, sizeof(buf), "https://%s%s", region.c_str(), regional_host_suffix());
                cfg.host = buf;
            }
        }
    }

    // Filled completely before it is stored in server_, so other threads cannot get hold of a
    // half-set object.
    auto* server = new http_server();
    {
        std::lock_guard<std::mutex> clk(cfg.mutex);
        server->host = cfg.host;
        server->app_key = field(cfg.data.app_key);
        server->app_secret = field(cfg.data.app_secret);
        server->os_ver = field(cfg.data.os_ver);
        server->device_id = field(cfg.data.device_id);
        server->country_code = field(cfg.data.country_code);
        server->language = field(cfg.data.language);
        server->timezone = field(cfg.data.timezone);
        // Read the byte as such: a caller's bool may hold any non-zero value.
        unsigned char beta_byte = 0;
        std::memcpy(&beta_byte, &cfg.data.beta, 1);
        server->beta = beta_byte != 0;
    }
    server_ = server;
    initialised_ = true;
    return IOT_OK;
}

// Keeps the configuration and removes only the request object. Calling it twice is harmless, since
// deleting null does nothing, but no request may still be using the object.
int iot_impl::uninit() {
    lib_ctx().log(2, "%s", "iot_impl::uninit");
    std::lock_guard<std::mutex> lk(mutex_);
    delete server_;
    server_ = nullptr;
    initialised_ = false;
    return IOT_OK;
}

http_server* iot_impl::server_if_initialised() {
    std::lock_guard<std::mutex> lk(mutex_);
    return initialised_ ? server_ : nullptr;
}

int iot_impl::user_logout() {
    // The lock is released again before the request starts, so a slow logout does not hold up
    // other calls that need mutex_.
    http_server* server = server_if_initialised();
    if (!server) return IOT_ERR_NOT_INIT;
    return server->user_logout();
}

}  // namespace iot

using iot::lib_ctx;

extern "C" {

IOT_API const char* iot_version(void) { return lib_ctx().version(); }

IOT_API void iot_set_log_level(int level) { lib_ctx().set_log_level(level); }

IOT_API void iot_set_log_func(iot_log_func func) { lib_ctx().set_log_func(func); }

IOT_API int iot_set_http_proxy(const char* host, int port) {
    return lib_ctx().set_http_proxy(host, port, "iot_set_http_proxy");
}

IOT_API int iot_set_https_ca_path(const char* path) {
    return lib_ctx().set_https_ca_path(path, "iot_set_https_ca_path");
}

IOT_API int iot_set_https_ca_file(const char* file) {
    return lib_ctx().set_https_ca_file(file, "iot_set_https_ca_file");
}

IOT_API int iot_init(const iot_init_data_t* data) { return iot::iot_impl::instance().init(data); }

IOT_API int iot_uninit(void) { return iot::iot_impl::instance().uninit(); }

IOT_API int iot_set_host(const char* host) {
    lib_ctx().log(1, "%s host=%s", "iot_set_host", host ? host : "");
    if (!host) return iot::IOT_ERR_INVALID_PARAM;
    iot::iot_config& cfg = iot::iot_config::instance();
    std::lock_guard<std::mutex> lk(cfg.mutex);
    // init copies the host into the request object, so this must be called before iot_init; an
    // object that already exists keeps its own copy.
    cfg.host = host;
    return iot::IOT_OK;
}

// Fixed codes get built-in texts, with 0 and 5 deliberately empty; other numbers are looked up
// among the server's messages. The caller must not free the returned text.
IOT_API const char* iot_err_msg(int err_no) {
    switch (err_no) {
        case 0:
            return "";
        case 1:
            return "failed";
        case 2:
            return "invalid param";
        case 3:
            return "memory not enough";
        case 4:
            return "net disconnect";
        case 5:
            return "";
        default:
            break;
    }
    const char* cached = iot::server_msg_lookup(err_no);
    // An unknown number gives empty text, so the result is never null and can be printed directly.
    return cached ? cached : "";
}

}  // extern "C"
