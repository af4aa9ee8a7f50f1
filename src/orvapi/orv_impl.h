// Module state of orvapi: the service settings, the sign-in session and the
// request layer, made once on first use and kept while the library is loaded.
#pragma once

#include <string>

#include "common/client/client_context.h"
#include "orv_http_server.h"

namespace orv {

// Log tag, level and callback, proxy/CA forwarding of this library.
zentoc::client::client_context& lib_ctx();

// Deployment settings. Each comes from the environment variable of the same
// name when set and non-empty, else from the value fixed at build time; none
// is a constant of the code.
//   ORVAPI_API_HOST          default API host (scheme included)
//   ORVAPI_STATIC_HOST       host of the enterprise option file
//   ORVAPI_DEFAULT_PUSH_KEY  push key used when a sign-in answer has none
std::string setting_api_host();
std::string setting_static_host();
std::string setting_default_push_key();

struct session_record {
    std::string api_host;
    std::string static_host;
    std::string qid;
    std::string q;
    std::string t;
    std::string access_token;
    std::string push_key;
};

class impl {
public:
    static impl& instance();

    bool is_login() const {
        return !session_.qid.empty() && !session_.q.empty() && !session_.t.empty() && !session_.access_token.empty() &&
               !session_.push_key.empty();
    }

    int set_host(const char* host);
    int user_login(const char* qid, const char* q, const char* t, orv_user_login_data_t* out);
    int user_logout();

    orv_http_server& server() { return server_; }

private:
    impl();
    session_record session_;
    orv_http_server server_;
};

// Copies a text into a fixed char array, cut to size-1 and NUL-terminated.
void copy_text(char* dst, size_t size, const std::string& src);
template <size_t N>
inline void copy_text(char (&dst)[N], const std::string& src) {
    copy_text(dst, N, src);
}

}  // namespace orv

// Debug line through the library's callback ("[orv]" is prepended).
#define ORV_LOG(level, ...) ::orv::lib_ctx().log((level), __VA_ARGS__)
