// Camera auth data and the gateway cache.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json/json_helpers.h"
#include "common/utils/text_utils.h"
#include "http_server.h"
#include "iot_impl.h"

namespace iot {

namespace {

// Saving and looking up both build their key here, so the two agree: "pk1" and "dev7" give
// "pk1_dev7". snprintf bounds the key to 127 characters and terminates it.
std::string gateway_key(const char* product_key, const char* device_name) {
    char buf[128];
    std::snprintf(buf, sizeof(buf), "%s_%s", product_key, device_name);
    return buf;
}

}  // namespace

int http_server::save_gateway_info(const char* product_key, const char* device_name, const char* gateway_product_key,
                                   const char* gateway_device_name) {
    if (!product_key || !device_name || !gateway_product_key || !gateway_device_name) return IOT_ERR_INVALID_PARAM;
    // The record is filled completely before the lock is taken, so the mutex covers only the map
    // update and no reader can see a half-written entry.
    auto info = std::make_shared<gateway_info>();
    std::memset(info.get(), 0, sizeof(gateway_info));
    copy_text(info->product_key, product_key);
    copy_text(info->device_name, device_name);
    copy_text(info->gateway_product_key, gateway_product_key);
    copy_text(info->gateway_device_name, gateway_device_name);
    std::string key = gateway_key(product_key, device_name);
    std::lock_guard<std::mutex> lk(gateway_mutex_);
    // Saving the same product and device again replaces the earlier gateway.
    gateway_cache_[key] = std::move(info);
    return IOT_OK;
}

// A lookup without a match still returns IOT_OK and leaves *out unchanged. The caller has to clear
// the record first and judge by its contents, not by the return code.
int http_server::get_gateway_info(const char* product_key, const char* device_name, gateway_info* out) {
    if (!product_key || !device_name) return IOT_ERR_INVALID_PARAM;
    std::string key = gateway_key(product_key, device_name);
    std::lock_guard<std::mutex> lk(gateway_mutex_);
    auto it = gateway_cache_.find(key);
    // The record is copied while the lock is held, so the caller keeps no reference into the
    // cache.
    if (it != gateway_cache_.end() && out) *out = *it->second;
    return IOT_OK;
}

int http_server::camera_get_auth_data(const char* product_key, const char* device_name, const char* token,
                                      iot_camera_auth_data_t* out) {
    header_list headers;
    gen_token_header(headers, token);

    // Query values travel unencoded, so each value is encoded here, once.
    param_map query;
    query["product_key"] = url_encode(product_key);
    query["device_name"] = url_encode(device_name);

    gateway_info gw;
    // Needed because a cache miss writes nothing: without it the test below would read
    // indeterminate bytes.
    std::memset(&gw, 0, sizeof(gw));
    get_gateway_info(product_key, device_name, &gw);
    // The gateway is sent only when both of its names are known; otherwise the request goes out
    // with the device's own two values.
    if (gw.gateway_product_key[0] && gw.gateway_device_name[0]) {
        Json::Value g(Json::objectValue);
        g["product_key"] = gw.gateway_product_key;
        g["device_name"] = gw.gateway_device_name;
        // The gateway travels as one query value holding JSON text, so the whole text is encoded
        // after it has been built.
        query["gateway"] = url_encode(json_to_string(g, false, 6).c_str());
    }

    std::string data;
    int rc = http_get("/v1/iot/camera/get_keys", &headers, &query, data);
    if (rc != IOT_OK) return rc;
    Json::Value root = json_parse(data.c_str());
    if (root.isNull()) return IOT_ERR_DATA;

    Json::Value license = json_get_member(root, "license");
    // Without a license object the license fields of *out keep their earlier contents; the answer
    // is still accepted.
    if (!license.isNull()) {
        copy_text(out->product_id, json_get_string(license, "product_id", ""));
        copy_text(out->sn, json_get_string(license, "sn", ""));
        copy_text(out->authorization, json_get_string(license, "authorization", ""));
        out->auth_time = json_get_int64(license, "auth_time", 0);
        out->rand_num = json_get_int(license, "rand_num", 0);
        out->expire = json_get_int(license, "expire", 0);
    }

    Json::Value keys = json_get_member(root, "secret_keys");
    // With no keys in the answer, secret_keys and secret_key_count are not written, so the caller
    // should pass in a zeroed record before releasing it later.
    if (keys.isArray() && !keys.empty()) {
        Json::ArrayIndex n = keys.size();
        auto* arr = static_cast<iot_camera_secret_key_t*>(std::calloc(n, sizeof(iot_camera_secret_key_t)));
        if (!arr) return IOT_ERR_MEMORY;
        for (Json::ArrayIndex i = 0; i < n; ++i) {
            const Json::Value& e = keys[i];
            // The slot of a non-object element stays zeroed but is still counted, so positions
            // match the answer's array.
            if (!e.isObject()) continue;
            // The member name is the index and its value the key: {"3":"abc"} gives index 3 and
            // key "abc". If an element has several members, the last one visited wins.
            for (const auto& name : e.getMemberNames()) {
                arr[i].index = text_to_int(name.c_str(), 0);
                copy_text(arr[i].key, json_get_string(e, name.c_str(), ""));
            }
        }
        // Ownership of the calloc'ed array passes to the caller here, who gives it back through
        // iot_camera_release_auth_data.
        out->secret_keys = arr;
        out->secret_key_count = static_cast<int32_t>(n);
    }
    out->secret_interval = json_get_int(root, "secret_interval", 0);
    return IOT_OK;
}

}  // namespace iot
