// The exported C interface: thin forwards to the client object and the
// shared service settings.
#include "ripl.h"

#include "ripl_client.h"
#include "ripl_log.h"

extern "C" {

RIPL_API const char* ripl_version(void) { return ripl_ctx().version(); }

// Returns 0 whatever the level is.
RIPL_API int ripl_set_log_level(int level) {
    ripl_ctx().set_log_level(level);
    return 0;
}

RIPL_API int ripl_set_log_func(ripl_log_func func) {
    ripl_ctx().set_log_func(func);
    return 0;
}

RIPL_API int ripl_set_http_proxy(const char* host, int port) {
    return ripl_ctx().set_http_proxy(host, port, "ripl_set_http_proxy");
}

RIPL_API int ripl_set_https_ca_path(const char* path) {
    return ripl_ctx().set_https_ca_path(path, "ripl_set_https_ca_path");
}

RIPL_API int ripl_set_https_ca_file(const char* file) {
    return ripl_ctx().set_https_ca_file(file, "ripl_set_https_ca_file");
}

RIPL_API int ripl_set_host(const char* url) {
    RIPL_LOG(1, "%s host=%s", "ripl_set_host", url ? url : "");
    // Null is refused, but an empty text is accepted and replaces the current URL.
    if (!url) return RIPL_ERR_INVALID_PARAM;
    ripl_set_dispatch_url(url);
    return 0;
}

// The text is a constant of the library and must not be freed.
RIPL_API const char* ripl_err_msg(int err_no) { return ripl_error_text(err_no); }

RIPL_API int ripl_init(const ripl_config_t* config) { return ripl::instance().init(config); }

// Returns before the connection exists; on_connect_changed reports the outcome.
RIPL_API int ripl_connect(const char* client_id) { return ripl::instance().start(client_id); }

// Blocks until the client thread has ended, except when called from a callback, where it only asks
// for the stop.
RIPL_API int ripl_disconnect(void) { return ripl::instance().stop(); }

// Stops a running client first; a new ripl_init is needed before connecting again.
RIPL_API void ripl_uninit(void) { ripl::instance().uninit(); }

}  // extern "C"
