// The one request object of the library: settings copied at initialisation,
// the user's sign-in, the gateway cache, and the signed request pipeline that
// every endpoint goes through.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iotlink.h"

namespace iot {

using header_list = std::vector<std::string>;
using param_map = std::map<std::string, std::string>;

// Copies `src` into a char array of `size` bytes, cut to size - 1 and always
// terminated.
void copy_text(char* dst, size_t size, const std::string& src);
template <size_t N>
inline void copy_text(char (&dst)[N], const std::string& src) {
    copy_text(dst, N, src);
}

// Adds (or extends) the "Authorization: tokens" line with a camera token.
void gen_token_header(header_list& headers, const char* token);

// Reduces a reply envelope to an error number, the data member as compact
// JSON text (written only on success) and the message text.
int iot_parse_response(const char* body, std::string& data, std::string& msg);

// Standard Base64 of the text's bytes (empty for null).
std::string iot_base64_encode(const char* text);

// A fresh 20-character request nonce. Each call reseeds this thread's
// generator from a process-wide counter and the clock, so no two calls share
// a seed and no generator state is shared between threads.
std::string gen_sign_no();

// Text of the server_msg_cache entry of `code`; null when there is none.
const char* server_msg_lookup(int code);

class http_server {
public:
    struct gateway_info {
        char product_key[32];
        char device_name[64];
        char gateway_product_key[32];
        char gateway_device_name[64];
    };

    http_server() = default;
    http_server(const http_server&) = delete;
    http_server& operator=(const http_server&) = delete;

    // Settings, written only by iot_init before the server is published.
    std::string host;
    std::string app_key;
    std::string app_secret;
    std::string os_ver;
    std::string device_id;
    std::string country_code;
    std::string language;
    std::string timezone;
    bool beta = false;

    // The sign-in: written by sign-in/out only while no other request runs.
    std::string Q;
    std::string T;
    std::string sid;

    int http_get(const char* path, header_list* headers, param_map* query, std::string& data);
    int http_post(const char* path, header_list* headers, param_map* query, param_map* form, std::string& data);
    void set_login_info(const char* q, const char* t, const char* s);

    // Gateway cache.
    int save_gateway_info(const char* product_key, const char* device_name, const char* gateway_product_key,
                          const char* gateway_device_name);
    int get_gateway_info(const char* product_key, const char* device_name, gateway_info* out);

    // Endpoints.
    int get_country_list(iot_country_data_t* items, int* count);
    int get_language_list(iot_language_data_t* items, int* count);
    int user_login(const char* q, const char* t, iot_user_login_data_t* out);
    int user_logout();
    int camera_get_auth_data(const char* product_key, const char* device_name, const char* token,
                             iot_camera_auth_data_t* out);
    int video_get_message_list(const char* product_key, const char* device_name, const char* token,
                               const iot_video_message_query_t* query, char* next_id_out,
                               iot_video_message_item_t* items, unsigned* count);
    int video_get_message_info(const char* product_key, const char* device_name, const char* token,
                               const char* message_id, const char* extend, iot_video_message_item_t* out);
    int video_get_play_url(const char* product_key, const char* device_name, const char* token, const char* url,
                           iot_video_play_data_t* out);
    int video_get_media_info(const char* product_key, const char* device_name, const char* token,
                             iot_media_stream_data_t* inout);
    int event_get_types(const char* product_key, const char* token, iot_event_type_data_t* items, int* count);
    int property_get_data(const char* product_key, const char* device_name, const char* token, const char* items,
                          const char* type, int extend, iot_property_data_t* out);
    int property_set_data(const char* product_key, const char* device_name, const char* token, const char* items);
    int service_invoke(const char* product_key, const char* device_name, const char* token, const char* identifier,
                       const char* input, iot_invoke_service_result_t* out);
    int device_get_ai_info(const char* product_key, const char* device_name, const char* token,
                           iot_device_ai_data_t* out);
    int get_device_iccid(const char* product_key, const char* device_name, const char* token, char* iccid_out);
    int get_device_card_detail(const char* product_key, const char* device_name, const char* token, const char* iccid,
                               iot_card_detail_data_t* out);

private:
    int send(bool post, const char* path, header_list* headers, param_map* query, param_map* form, std::string& data);
    void add_default_auth(header_list& headers) const;
    void gen_jws_header(header_list& headers) const;
    void gen_common_query(param_map& query) const;
    std::string gen_sign(const param_map& query) const;

    std::mutex gateway_mutex_;
    std::map<std::string, std::shared_ptr<const gateway_info>> gateway_cache_;
};

}  // namespace iot
