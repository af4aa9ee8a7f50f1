// Devices of an enterprise.
#include <cstring>

#include "common/json/json_helpers.h"
#include "common/utils/text_utils.h"
#include "orv_convert.h"
#include "orv_list.h"

namespace orv {

namespace {

// The data object of a list answer into the caller's array.
int orv_parse_device_list(const Json::Value& v, orv_device_data_t* items, int* count, int* total) {
    // Expects the devices under "list". A missing or mistyped list gives ORV_NET_SERVER_EXCEPT,
    // while fill_list is handed ORV_MEMORY_NOT_ENOUGH as its code; get_device_list acts on that
    // difference.
    const Json::Value& list = member_ref(v, "list");
    if (!list.isArray()) return ORV_NET_SERVER_EXCEPT;
    int ret =
        fill_list(list, items, count, orv_parse_device_data, ORV_MEMORY_NOT_ENOUGH, null_element::fail_keep_count);
    // The total is written only after a successful fill and only if the caller wants it.
    if (ret == ORV_OK && total) *total = json_get_int(v, "total", 0);
    return ret;
}

// Serials "A1" and "B2" become "A1,B2"; a single device gives its serial without a comma, and a
// count of 0 gives an empty string. The serials are not escaped, so one that contains a comma
// would read as two entries.
std::string join_sns(const orv_device_data_t* devices, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i) s += ',';
        s += fixed_text(devices[i].sn);
    }
    return s;
}

}  // namespace

// Gives other source files access to join_sns, which is local to this one; cloud_storage_assign
// builds its request with it.
std::string device_sns(const orv_device_data_t* devices, int count) { return join_sns(devices, count); }

// A null title is sent as empty text. The other strings go into the body as they are and must not
// be null, which orv_device_bind ensures. The group id is sent whatever its value, 0 included.
int orv_http_server::device_bind(int64_t ent_id, const char* product_key, const char* sn, const char* title,
                                 const char* bind_code, int64_t group_id) {
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body{{"product_key", product_key},
                  {"sn", sn},
                  {"title", title ? title : ""},
                  {"bind_code", bind_code},
                  {"group_id", i64(group_id)}};
    return http_post("/v1/device/bind", nullptr, &query, &body, nullptr);
}

// Identifies the device by product key and serial together; both must be non-null, as the C entry
// point checks.
int orv_http_server::device_unbind(int64_t ent_id, const char* product_key, const char* sn) {
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body{{"product_key", product_key}, {"sn", sn}};
    return http_post("/v1/device/unbind", nullptr, &query, &body, nullptr);
}

int orv_http_server::device_set_title(int64_t ent_id, const char* product_key, const char* sn, const char* title) {
    query_map query{{"ent_id", i64(ent_id)}};
    // The title is sent even when null was passed, as empty text, so the request always contains
    // the key.
    body_map body{{"product_key", product_key}, {"sn", sn}, {"title", title ? title : ""}};
    return http_post("/v1/device/set_title", nullptr, &query, &body, nullptr);
}

// Moves several devices in one request. Only their serials are sent; the product keys in the
// records are not used.
int orv_http_server::device_set_group(int64_t ent_id, const orv_device_data_t* devices, int count, int64_t group_id) {
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body{{"group_id", i64(group_id)}, {"sns", join_sns(devices, count)}};
    return http_post("/v1/device/set_group", nullptr, &query, &body, nullptr);
}

// One page of the device list for `query`, parsed into the caller's array.
int orv_http_server::get_device_list(query_map& query, const char* fn, orv_device_data_t* items, int* count,
                                     int* total) {
    Json::Value data;
    int ret = http_get("/v1/device/list", &query, &data, 30);
    if (ret != ORV_OK) return ret;
    ret = orv_parse_device_list(data, items, count, total);
    // Just the malformed-answer code goes through data_error, under the name in fn so that the
    // report points to the public operation and not to this shared helper. Other codes are
    // returned as they are.
    if (ret == ORV_NET_SERVER_EXCEPT) return data_error(fn, ret);
    return ret;
}

int orv_http_server::device_get_list(int64_t ent_id, int64_t group_id, int page, int size, orv_device_data_t* items,
                                     int* count, int* total) {
    // The group is sent as "did" here, whereas device_search sends it as "group_id"; the two
    // queries are not interchangeable. Pages are shifted from 0-based to 1-based, so page 0 is
    // requested as "1".
    query_map query{{"ent_id", i64(ent_id)},
                    {"did", i64(group_id)},
                    {"dc", "0"},
                    {"page", std::to_string(page + 1)},
                    {"count", std::to_string(page_size(size, 0, 10))}};
    return get_device_list(query, "orv_http_server::device_get_list", items, count, total);
}

int orv_http_server::device_search(int64_t ent_id, const char* keyword, int64_t group_id, int page, int size,
                                   orv_device_data_t* items, int* count, int* total) {
    query_map query{{"ent_id", i64(ent_id)},
                    {"keyword", url_encode(keyword)},
                    {"group_id", i64(group_id)},
                    {"page", std::to_string(page + 1)},
                    {"count", std::to_string(page_size(size, 0, 10))}};
    return get_device_list(query, "orv_http_server::device_search", items, count, total);
}

int orv_http_server::device_get_info(int64_t ent_id, int64_t did, const char* product_key, const char* sn,
                                     orv_device_data_t* out) {
    query_map query{{"ent_id", i64(ent_id)}, {"product_key", url_encode(product_key)}, {"sn", url_encode(sn)}};
    // The did is an optional extra: 0 or a negative value leaves it out, and the device is then
    // looked up by product key and serial.
    if (did > 0) query.emplace("did", i64(did));
    Json::Value data;
    int ret = http_get("/v1/device/info", &query, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    // The converter refuses a null element, so an answer without "info" ends here as a server
    // error.
    if (!orv_parse_device_data(member_ref(v, "info"), out))
        return data_error("orv_http_server::device_get_info", ORV_NET_SERVER_EXCEPT);
    const Json::Value& prop = member_ref(v, "property");
    // Properties are optional and their absence is not an error; the five members then keep the
    // caller's values. When the object is present but incomplete, the missing ones become 0,
    // except switch_state, which becomes 1.
    if (!prop.isNull()) {
        out->channel_id = json_get_int(prop, "ChannelId", 0);
        out->clarity_mode = json_get_int(prop, "ClarityMode", 0);
        out->image_flip = json_get_int(prop, "ImageFlip", 0);
        out->night_vision = json_get_int(prop, "Nightvision", 0);
        out->switch_state = json_get_int(prop, "Switch", 1);
    }
    return ORV_OK;
}

// The product key parameter is unnamed because the request does not use it. The result is wrapped
// twice: the answer's "message_info" is a string that itself holds JSON, and in that JSON another
// "message_info" object carries "ai_info".
int orv_http_server::device_get_ai_info(int64_t ent_id, const char*, const char* device_name, orv_device_ai_data_t* out,
                                        int* count) {
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body{{"device_name", device_name}};
    Json::Value data;
    int ret = http_post("/v1/device/info", nullptr, &query, &body, &data);
    if (ret != ORV_OK) return ret;
    const char* op = "orv_http_server::device_get_ai_info";
    const Json::Value& v = data;
    if (v.isNull()) return data_error(op, ORV_NET_SERVER_EXCEPT);
    std::string inner_text = json_get_string(v, "message_info", "");
    if (inner_text.empty()) return data_error(op, ORV_NET_SERVER_EXCEPT);
    // Second parse, this time of the text found in the first answer. For example, the text
    // {"message_info":{"ai_info":[]}} leads to "[]" being the part of interest.
    Json::Value inner = json_parse(inner_text.c_str());
    if (inner.isNull()) return data_error(op, ORV_NET_SERVER_EXCEPT);
    const Json::Value& info = member_ref(inner, "message_info");
    // isObject has to come before isMember, which may only be called on an object or null value.
    // Requiring the key also distinguishes a missing "ai_info" from one that is present but empty.
    if (info.isNull() || !info.isObject() || !info.isMember("ai_info")) return data_error(op, ORV_NET_SERVER_EXCEPT);
    // The value is stored as JSON text, not unpacked into members. One record is written, so the
    // caller's array needs room for at least one, which the entry point checks through *count.
    copy_text(out[0].ai_info, json_to_string(info["ai_info"], false, 6));
    *count = 1;
    return ORV_OK;
}

}  // namespace orv

using namespace orv;

extern "C" {

int orv_device_bind(int64_t ent_id, const char* product_key, const char* sn, const char* title, const char* bind_code,
                    int64_t group_id) {
    // The title is deliberately absent from this check, since the method replaces null with empty
    // text.
    if (!product_key || !sn || !bind_code) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().device_bind(ent_id, product_key, sn, title, bind_code, group_id);
}

int orv_device_unbind(int64_t ent_id, const char* product_key, const char* sn) {
    if (!product_key || !sn) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().device_unbind(ent_id, product_key, sn);
}

int orv_device_set_title(int64_t ent_id, const char* product_key, const char* sn, const char* title) {
    if (!product_key || !sn) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().device_set_title(ent_id, product_key, sn, title);
}

// Builds a zeroed record for the one device and forwards it to the multi-device call, which runs
// ORV_GATE. The null checks have to precede the copies.
int orv_device_set_group(int64_t ent_id, const char* product_key, const char* sn, int64_t group_id) {
    if (!product_key || !sn) return ORV_INVALID_PARAM;
    orv_device_data_t one{};
    copy_text(one.product_key, product_key);
    copy_text(one.sn, sn);
    return orv_device_set_group_multi(ent_id, &one, 1, group_id);
}

int orv_device_set_group_multi(int64_t ent_id, const orv_device_data_t* devices, int count, int64_t group_id) {
    // A count of 0 is refused, so no request with an empty serial list is sent.
    if (!devices || count <= 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().device_set_group(ent_id, devices, count, group_id);
}

int orv_device_get_list(int64_t ent_id, int64_t group_id, int page, int size, orv_device_data_t* items, int* count,
                        int* total) {
    // Negative pages are refused because the method adds 1 to form the server's page number. The
    // total pointer may be null.
    if (page < 0 || !items || !count || *count <= 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().device_get_list(ent_id, group_id, page, size, items, count, total);
}

int orv_device_search(int64_t ent_id, const char* keyword, int64_t group_id, int page, int size,
                      orv_device_data_t* items, int* count, int* total) {
    // An empty keyword is accepted; only null is refused, because the text is read for encoding.
    if (!keyword || page < 0 || !items || !count || *count <= 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().device_search(ent_id, keyword, group_id, page, size, items, count, total);
}

int orv_device_get_info(int64_t ent_id, int64_t did, const char* product_key, const char* sn, orv_device_data_t* out) {
    ORV_GATE();
    // An enterprise id of 0 is refused here, which the list and search calls do not do. The did is
    // not checked, as the method treats non-positive values as not given.
    if (ent_id == 0 || !product_key || !sn || !out) return ORV_INVALID_PARAM;
    return ORV_SERVER().device_get_info(ent_id, did, product_key, sn, out);
}

int orv_device_get_ai_info(int64_t ent_id, const char* product_key, const char* device_name, orv_device_ai_data_t* out,
                           int* count) {
    ORV_GATE();
    // *count must be positive on entry and is overwritten with 1 on success; after a failure it
    // keeps the caller's value.
    if (ent_id == 0 || !product_key || !device_name || !out || !count || *count <= 0) return ORV_INVALID_PARAM;
    return ORV_SERVER().device_get_ai_info(ent_id, product_key, device_name, out, count);
}

}  // extern "C"
