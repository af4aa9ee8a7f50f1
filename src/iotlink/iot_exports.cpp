// The request exports: each checks its own arguments, then refuses to run
// before initialisation, then hands over to the request object.
#include <cstdlib>

#include "http_server.h"
#include "iot_impl.h"

using iot::http_server;
using iot::iot_impl;

namespace {

// Short names for the two refusals made in this layer; other codes come from the request object.
constexpr int INVALID = iot::IOT_ERR_INVALID_PARAM;
constexpr int NOT_INIT = iot::IOT_ERR_NOT_INIT;

// Asked anew on every call, so an export notices initialisation and shutdown. The pointer is
// borrowed and no lock is held while the request runs, so iot_uninit, which deletes the object,
// must wait until running requests have returned.
http_server* server() { return iot_impl::instance().server_if_initialised(); }

}  // namespace

extern "C" {

IOT_API int iot_get_country_list(iot_country_data_t* items, int* count) {
    // *count is read as the capacity of items, so the caller must set it before the call; zero or
    // a negative number is refused. Because arguments are checked first, a bad call gives INVALID
    // even before initialisation.
    if (!items || !count || *count < 1) return INVALID;
    http_server* s = server();
    return s ? s->get_country_list(items, count) : NOT_INIT;
}

IOT_API int iot_get_language_list(iot_language_data_t* items, int* count) {
    // The same rule applies to languages: the capacity goes in through *count, and the number
    // found or needed comes out.
    if (!items || !count || *count < 1) return INVALID;
    http_server* s = server();
    return s ? s->get_language_list(items, count) : NOT_INIT;
}

// qid must be non-null but is not passed on; the login uses only the other two texts.
IOT_API int iot_user_login(const char* qid, const char* q, const char* t, iot_user_login_data_t* out) {
    if (!qid || !q || !t || !out) return INVALID;
    http_server* s = server();
    return s ? s->user_login(q, t, out) : NOT_INIT;
}

// Has no arguments to check; the initialisation check is made inside iot_impl::user_logout.
IOT_API int iot_user_logout(void) { return iot_impl::instance().user_logout(); }

IOT_API int iot_camera_get_auth_data(const char* product_key, const char* device_name, const char* token,
                                     iot_camera_auth_data_t* out) {
    if (!product_key || !device_name || !token || !out) return INVALID;
    http_server* s = server();
    return s ? s->camera_get_auth_data(product_key, device_name, token, out) : NOT_INIT;
}

// Frees the key array that iot_camera_get_auth_data allocated; the record itself stays the
// caller's. Works without initialisation, so data can still be released after iot_uninit.
IOT_API int iot_camera_release_auth_data(iot_camera_auth_data_t* data) {
    if (!data) return 0;
    std::free(data->secret_keys);
    // Resetting the pointer makes a second release harmless, because free does nothing with null.
    data->secret_keys = nullptr;
    data->secret_key_count = 0;
    return 0;
}

// Sends no request. It remembers the gateway of a device, and a later iot_camera_get_auth_data for
// the same product key and device name adds it to its query, so this call has to come first.
IOT_API int iot_save_gateway_info(const char* product_key, const char* device_name, const char* gateway_product_key,
                                  const char* gateway_device_name) {
    if (!product_key || !device_name || !gateway_product_key || !gateway_device_name) return INVALID;
    http_server* s = server();
    return s ? s->save_gateway_info(product_key, device_name, gateway_product_key, gateway_device_name) : NOT_INIT;
}

IOT_API int iot_video_get_message_list(const char* product_key, const char* device_name, const char* token,
                                       const iot_video_message_query_t* query, char* next_id_out,
                                       iot_video_message_item_t* items, unsigned* count) {
    // query and next_id_out are not checked here and reach the request object as given, null
    // included.
    if (!product_key || !device_name || !token || !items || !count) return INVALID;
    http_server* s = server();
    return s ? s->video_get_message_list(product_key, device_name, token, query, next_id_out, items, count) : NOT_INIT;
}

IOT_API int iot_video_get_message_info(const char* product_key, const char* device_name, const char* token,
                                       const char* message_id, const char* extend, iot_video_message_item_t* out) {
    // extend is the one pointer that may be null at this level; it is passed through unchanged.
    if (!product_key || !device_name || !token || !message_id || !out) return INVALID;
    http_server* s = server();
    return s ? s->video_get_message_info(product_key, device_name, token, message_id, extend, out) : NOT_INIT;
}

IOT_API int iot_video_get_play_url(const char* product_key, const char* device_name, const char* token, const char* url,
                                   iot_video_play_data_t* out) {
    // url is only checked for null, so an empty text is still handed on.
    if (!product_key || !device_name || !token || !url || !out) return INVALID;
    http_server* s = server();
    return s ? s->video_get_play_url(product_key, device_name, token, url, out) : NOT_INIT;
}

IOT_API int iot_video_get_media_info(const char* product_key, const char* device_name, const char* token,
                                     iot_media_stream_data_t* inout) {
    // The stream record must exist before the call, since the request object receives the caller's
    // own pointer and no copy.
    if (!product_key || !device_name || !token || !inout) return INVALID;
    http_server* s = server();
    return s ? s->video_get_media_info(product_key, device_name, token, inout) : NOT_INIT;
}

IOT_API int iot_event_get_types(const char* product_key, const char* token, iot_event_type_data_t* items, int* count) {
    // token is not part of this check, unlike in most of the device calls; a null one is passed
    // on.
    if (!product_key || !items || !count || *count <= 0) return INVALID;
    http_server* s = server();
    return s ? s->event_get_types(product_key, token, items, count) : NOT_INIT;
}

// items and type may be null or empty, which leaves them out of the query; extend is sent only
// when it is 0 or 1. After a success the record has to be given back with
// iot_property_release_data.
IOT_API int iot_property_get_data(const char* product_key, const char* device_name, const char* token,
                                  const char* items, const char* type, int extend, iot_property_data_t* out) {
    if (!product_key || !device_name || !token || !out) return INVALID;
    http_server* s = server();
    return s ? s->property_get_data(product_key, device_name, token, items, type, extend, out) : NOT_INIT;
}

IOT_API int iot_property_set_data(const char* product_key, const char* device_name, const char* token,
                                  const char* items) {
    // An empty items text passes this check; only null is refused.
    if (!product_key || !device_name || !token || !items) return INVALID;
    http_server* s = server();
    return s ? s->property_set_data(product_key, device_name, token, items) : NOT_INIT;
}

// Counterpart of iot_property_get_data. The pointer must be null or come from that call, so a
// record that was never filled has to be zeroed before it is released.
IOT_API int iot_property_release_data(iot_property_data_t* data) {
    if (!data) return 0;
    std::free(data->items);
    data->items = nullptr;
    // The count is reset along with the pointer, so a loop over the released record does nothing.
    data->count = 0;
    return 0;
}

IOT_API int iot_service_invoke(const char* product_key, const char* device_name, const char* token,
                               const char* identifier, const char* input, iot_invoke_service_result_t* out) {
    // Empty identifier and input texts are let through; the check covers null only.
    if (!product_key || !device_name || !token || !identifier || !input || !out) return INVALID;
    http_server* s = server();
    return s ? s->service_invoke(product_key, device_name, token, identifier, input, out) : NOT_INIT;
}

IOT_API int iot_device_get_ai_info(const char* product_key, const char* device_name, const char* token,
                                   iot_device_ai_data_t* out) {
    // On success the record may still be unwritten, namely when the device has no skills, so the
    // caller should clear it beforehand.
    if (!product_key || !device_name || !token || !out) return INVALID;
    http_server* s = server();
    return s ? s->device_get_ai_info(product_key, device_name, token, out) : NOT_INIT;
}

IOT_API int iot_get_device_iccid(const char* product_key, const char* device_name, const char* token, char* iccid_out) {
    // iccid_out must point to at least 128 bytes, all of which are overwritten on success. The
    // token may be null at this level.
    if (!product_key || !device_name || !iccid_out) return INVALID;
    http_server* s = server();
    return s ? s->get_device_iccid(product_key, device_name, token, iccid_out) : NOT_INIT;
}

IOT_API int iot_get_device_card_detail(const char* product_key, const char* device_name, const char* token,
                                       const char* iccid, iot_card_detail_data_t* out) {
    // The ICCID is normally the one read with iot_get_device_iccid. product_key and device_name
    // are required although the request itself does not send them.
    if (!product_key || !device_name || !iccid || !out) return INVALID;
    http_server* s = server();
    return s ? s->get_device_card_detail(product_key, device_name, token, iccid, out) : NOT_INIT;
}

}  // extern "C"
