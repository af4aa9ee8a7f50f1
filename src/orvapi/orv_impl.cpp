// Service settings, sign-in session and error texts of orvapi.
#include "orv_impl.h"

#include <cstdlib>
#include <cstring>

#include "orvapi.h"

#ifndef ORVAPI_DEFAULT_API_HOST
#error "ORVAPI_DEFAULT_API_HOST is set by the build"
#endif
#ifndef ORVAPI_DEFAULT_STATIC_HOST
#error "ORVAPI_DEFAULT_STATIC_HOST is set by the build"
#endif
#ifndef ORVAPI_DEFAULT_PUSH_KEY
#error "ORVAPI_DEFAULT_PUSH_KEY is set by the build"
#endif

namespace orv {

// Built on the first call, so code that runs during static initialisation can already log through
// it.
zentoc::client::client_context& lib_ctx() {
    static zentoc::client::client_context ctx("[orv]");
    return ctx;
}

static std::string setting(const char* env_name, const char* build_value) {
    const char* v = std::getenv(env_name);
    // A variable set to "" counts as not set. The text is copied into the result, so it does not
    // depend on the environment's storage afterwards.
    if (v && *v) return v;
    return build_value;
}

// The two hosts are read once, when impl is constructed. The push key is read again during
// sign-in, so a later change of the environment can affect only that one.
std::string setting_api_host() { return setting("ORVAPI_API_HOST", ORVAPI_DEFAULT_API_HOST); }
std::string setting_static_host() { return setting("ORVAPI_STATIC_HOST", ORVAPI_DEFAULT_STATIC_HOST); }
std::string setting_default_push_key() { return setting("ORVAPI_DEFAULT_PUSH_KEY", ORVAPI_DEFAULT_PUSH_KEY); }

// server_ is built from session_, which works because session_ is declared first in the class;
// swapping the declarations would read strings not yet constructed. The five empty texts mean
// signed out.
impl::impl()
    : session_{setting_api_host(), setting_static_host(), "", "", "", "", ""},
      server_(session_.api_host, session_.static_host) {}

impl& impl::instance() {
    static impl inst;  // thread-safe one-time construction
    return inst;
}

// Applies from the next request on and leaves the sign-in session as it is; the option file's host
// does not follow.
int impl::set_host(const char* host) {
    if (!host || !*host) return ORV_INVALID_PARAM;
    ORV_LOG(1, "%s host=%s", "impl::set_host", host);
    server_.set_host(host);
    return ORV_OK;
}

int impl::user_login(const char* qid, const char* q, const char* t, orv_user_login_data_t* out) {
    // The request layer joins q and t as C strings, so null must stop here. An empty value would
    // leave is_login false even after a successful answer.
    if (!qid || !*qid || !q || !*q || !t || !*t || !out) return ORV_INVALID_PARAM;
    int ret = server_.user_login(qid, q, t, out);
    ORV_LOG(2, "%s qid=%s, ret=%d", "impl::user_login", qid, ret);
    // Leaving before any assignment keeps an earlier session usable when a new sign-in fails.
    if (ret != ORV_OK) return ret;
    session_.qid = qid;
    session_.q = q;
    session_.t = t;
    // Taken from out, so the session holds exactly the text the caller received.
    session_.access_token = out->access_token;
    session_.push_key = out->push_key;
    // The request layer keeps its own copies for the headers and the query, so both places must be
    // set together.
    server_.set_login_info(session_.qid, session_.q, session_.t, session_.access_token);
    return ORV_OK;
}

int impl::user_logout() {
    ORV_LOG(2, "%s", "impl::user_logout");
    // Makes a repeated sign-out succeed without a request.
    if (!is_login()) return ORV_OK;
    // The platform is told first (its result does not matter); the local
    // session is cleared whatever happened on the wire.
    server_.user_logout();
    session_.qid.clear();
    session_.q.clear();
    session_.t.clear();
    session_.access_token.clear();
    session_.push_key.clear();
    // Without this the request layer would go on sending the old cookie and token.
    server_.clear_login_info();
    return ORV_OK;
}

}  // namespace orv

using orv::impl;
using orv::lib_ctx;

extern "C" {

const char* orv_version(void) { return lib_ctx().version(); }

void orv_set_log_level(int level) { lib_ctx().set_log_level(level); }

void orv_set_log_func(orv_log_func func) { lib_ctx().set_log_func(func); }

int orv_set_host(const char* host) { return impl::instance().set_host(host); }

int orv_set_http_proxy(const char* host, int port) {
    return lib_ctx().set_http_proxy(host, port, "orv_set_http_proxy");
}

int orv_set_https_ca_path(const char* path) { return lib_ctx().set_https_ca_path(path, "orv_set_https_ca_path"); }

int orv_set_https_ca_file(const char* file) { return lib_ctx().set_https_ca_file(file, "orv_set_https_ca_file"); }

// Never returns null, so the result can go straight into a %s. The texts listed here win over
// whatever the server sent for the same number.
const char* orv_err_msg(int err_no) {
    switch (err_no) {
        case ORV_OK:
            return "";
        case ORV_FAILED:
            return "failed";
        case ORV_INVALID_PARAM:
            return "invalid param";
        case ORV_NOT_LOGIN:
            return "not login";
        case ORV_MEMORY_NOT_ENOUGH:
            return "memory not enough";
        case ORV_NET_DISCONNECT:
            return "net disconnect";
        case ORV_NET_SERVER_EXCEPT:
            return "net server except";
        case ORV_KAVRO_ACCOUNT_EXPIRED:
            return "Kavro acount expired";
        case ORV_ACCOUNT_EXPIRED:
            return "orv acount expired";
        case ORV_MULTI_TERMINAL_LOGIN:
            return "acount multi terminal login";
        default:
            break;
    }
    // Other numbers are server codes; they have a text only once an answer has carried them,
    // otherwise the result is "".
    const char* cached = orv::orv_cached_error_text(err_no);
    return cached ? cached : "";
}

// Not gated by ORV_GATE, since this call is what creates the session the gate asks for.
int orv_user_login(const char* qid, const char* q, const char* t, orv_user_login_data_t* out) {
    return impl::instance().user_login(qid, q, t, out);
}

int orv_user_logout(void) { return impl::instance().user_logout(); }

}  // extern "C"
