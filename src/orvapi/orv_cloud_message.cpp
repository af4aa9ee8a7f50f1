// Cloud-storage orders, notification messages and the enterprise's limits.
#include <cstdlib>

#include "common/json/json_helpers.h"
#include "common/utils/time_utils.h"
#include "orv_convert.h"
#include "orv_list.h"

namespace orv {

// Only the serial numbers of the records reach the server: device_sns joins them with commas, so
// two devices "A1" and "B2" are sent as "A1,B2". The enterprise id travels in the query while the
// order id goes in the body. No answer object is asked for, so the caller learns nothing beyond
// the returned status.
int orv_http_server::cloud_storage_assign(int64_t ent_id, const char* order_id, const orv_device_data_t* devices,
                                          int count) {
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body{{"order_id", order_id}, {"sns", device_sns(devices, count)}};
    return http_post("/v1/cloud_storage/assignment", nullptr, &query, &body, nullptr);
}

// Callers count pages from 0 and the request counts from 1, so page 0 is sent as "1" and page 4 as
// "5". On entry *count has to be positive, which the C entry point checks before calling.
int orv_http_server::cloud_storage_get_list(int64_t ent_id, int page, int size, orv_order_data_t* items, int* count,
                                            int* total) {
    query_map query{
        {"ent_id", i64(ent_id)}, {"page", std::to_string(page + 1)}, {"count", std::to_string(page_size(size, 1, 10))}};
    Json::Value data;
    int ret = http_get("/v1/cloud_storage/get_order_list", &query, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    const Json::Value& orders = member_ref(v, "orders");
    // An empty "orders" array is a valid answer and passes this test. A missing member or one of
    // another type is reported as a server error rather than as an empty list.
    if (!orders.isArray()) return data_error("orv_http_server::cloud_storage_get_list", ORV_NET_SERVER_EXCEPT);
    ret = fill_list(orders, items, count, orv_parse_order_data, ORV_NET_SERVER_EXCEPT, null_element::fail_keep_count);
    if (ret != ORV_OK) return data_error("orv_http_server::cloud_storage_get_list", ret);
    // The total is optional and is written only once the orders have been converted, so after an
    // earlier return the caller's variable still holds its old value.
    if (total) *total = json_get_int(v, "total", 0);
    return ORV_OK;
}

// The new state travels as "open" with the text "1" or "0", in a GET request. An empty category_id
// leaves "app_id" out of the query. The pointer is dereferenced without a test, so callers must
// reject null first, as orv_message_set_category_enable does.
int orv_http_server::message_set_category_enable(int64_t ent_id, const char* category_id, bool enable) {
    query_map query{{"ent_id", i64(ent_id)}, {"open", enable ? "1" : "0"}};
    if (*category_id) query.emplace("app_id", category_id);
    return http_get("/v1/user/set_message", &query, nullptr);
}

int orv_http_server::message_get_category_enable(int64_t ent_id, const char* category_id) {
    query_map query{{"ent_id", i64(ent_id)}};
    // Here too the pointer must not be null; an empty string simply drops the filter.
    if (*category_id) query.emplace("app_id", category_id);
    return http_get("/v1/user/set_message", &query, nullptr);
}

int orv_http_server::message_get_message_list(int64_t ent_id, const char* category_id, int64_t time, int sort,
                                              int limit, orv_message_data_t* items, int* count, int* total) {
    // Defaults are filled in while the query is built. A time of 0 becomes the current time plus
    // 5000 ms, so a clock reading of 1000000 is sent as 1005000; other values go out unchanged. A
    // limit of 0 or less becomes 100.
    query_map query{{"ent_id", i64(ent_id)},
                    {"time", i64(time == 0 ? now_ms() + 5000 : time)},
                    {"limit", std::to_string(limit <= 0 ? 100 : limit)}};
    // Values other than 0 and 1 are not an error: the parameter is left out and the server's own
    // ordering applies.
    if (sort == 0 || sort == 1) query.emplace("sort", std::to_string(sort));
    if (category_id && *category_id) query.emplace("app_id", category_id);
    Json::Value data;
    int ret = http_get("/v2/message/channel/notification/list", &query, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    // Unlike the order list, the answer's data is itself the array, with no object around it,
    // which is why there is no member lookup before the conversion.
    if (!v.isArray()) return data_error("orv_http_server::message_get_message_list", ORV_NET_SERVER_EXCEPT);
    ret = fill_list(v, items, count, orv_parse_message_data, ORV_NET_SERVER_EXCEPT, null_element::fail_keep_count);
    if (ret != ORV_OK) return data_error("orv_http_server::message_get_message_list", ret);
    if (total) *total = 0;  // the answer carries no total
    return ORV_OK;
}

// The filters decide which endpoint is called. With a category "100000" and null msg_ids,
// "/v1/message/delete" gets just "app_id"; with both filters null or empty,
// "/v1/message/delete_all" is called with the enterprise id alone. A caller that loses its filters
// by mistake therefore asks for everything to be deleted.
int orv_http_server::message_delete_message_list(int64_t ent_id, const char* category_id, const char* msg_ids) {
    bool some = (category_id && *category_id) || (msg_ids && *msg_ids);
    body_map body{{"ent_id", i64(ent_id)}};
    if (category_id && *category_id) body.emplace("app_id", category_id);
    if (msg_ids && *msg_ids) body.emplace("msg_id", msg_ids);
    Json::Value data;
    int ret = http_post(some ? "/v1/message/delete" : "/v1/message/delete_all", nullptr, nullptr, &body, &data);
    if (ret != ORV_OK) return ret;
    // A successful status is not enough here: the answer must also carry data, otherwise the call
    // counts as failed.
    if (data.isNull()) return data_error("orv_http_server::message_delete_message_list", ORV_NET_SERVER_EXCEPT);
    return ORV_OK;
}

// Fills up to three rows of limits. The rows are looked up by the text keys "0", "1" and "2", not
// by array index, and row r lands in out->limits[r].
int orv_http_server::other_get_limit_info(int64_t ent_id, orv_user_limit_t* out) {
    query_map query{{"ent_id", i64(ent_id)}};
    Json::Value data;
    int ret = http_get("/v1/certifycation/limits", &query, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& parsed = data;
    const Json::Value& limits = member_ref(parsed, "limits");
    if (limits.isNull()) return data_error("orv_http_server::other_get_limit_info", ORV_NET_SERVER_EXCEPT);
    for (int r = 0; r < 3; ++r) {
        const Json::Value& row = member_ref(limits, std::to_string(r).c_str());
        // A missing row is skipped without an error and its slot in the record keeps what the
        // caller had there, so callers should pass a zeroed record. Within a row that is present,
        // a missing number becomes 0.
        if (row.isNull()) continue;
        out->limits[r].dep_max = json_get_int(row, "dep_max", 0);
        out->limits[r].user_max = json_get_int(row, "user_max", 0);
        out->limits[r].device_max = json_get_int(row, "device_max", 0);
        out->limits[r].role_max = json_get_int(row, "role_max", 0);
    }
    return ORV_OK;
}

}  // namespace orv

using namespace orv;

extern "C" {

// Wraps the single device in a zeroed one-element record and reuses the multi-device call, which
// also runs ORV_GATE. The null checks must stay ahead of the copies, since copy_text reads both
// strings.
int orv_cloud_storage_assign(int64_t ent_id, const char* order_id, const char* product_key, const char* sn) {
    if (!order_id || !product_key || !sn) return ORV_INVALID_PARAM;
    orv_device_data_t one{};
    copy_text(one.product_key, product_key);
    copy_text(one.sn, sn);
    return orv_cloud_storage_assign_multi(ent_id, order_id, &one, 1);
}

int orv_cloud_storage_assign_multi(int64_t ent_id, const char* order_id, const orv_device_data_t* devices, int count) {
    // Requiring at least one device keeps the joined serial list from being built out of zero
    // records.
    if (!order_id || !devices || count <= 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().cloud_storage_assign(ent_id, order_id, devices, count);
}

int orv_cloud_storage_get_list(int64_t ent_id, int page, int size, orv_order_data_t* items, int* count, int* total) {
    // Size is not checked here because the method passes it through page_size; total may be null.
    if (page < 0 || !items || !count || *count <= 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().cloud_storage_get_list(ent_id, page, size, items, count, total);
}

// Answers locally without a request, so the enterprise id and both paging arguments are unnamed
// and ignored. The check on *count guarantees that items[0] exists. Only its id and name are
// written; its other members keep the caller's values.
int orv_message_get_category_list(int64_t, int, int, orv_message_category_data_t* items, int* count, int* total) {
    if (!items || !count || *count <= 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    // The platform has one category today; it is not asked for.
    copy_text(items[0].id, "100000");
    // Four characters of three UTF-8 bytes each, spelled as escapes so that the stored text does
    // not depend on the source character set the compiler assumes.
    copy_text(items[0].name, "\xe8\xa7\x86\xe9\xa2\x91\xe6\xb6\x88\xe6\x81\xaf");  // 视频消息
    *count = 1;
    if (total) *total = 1;
    return ORV_OK;
}

int orv_message_set_category_enable(int64_t ent_id, const char* category_id, bool enable,
                                    orv_message_category_data_t* out) {
    if (!out) return ORV_INVALID_PARAM;
    ORV_GATE();
    if (!category_id) return ORV_INVALID_PARAM;
    // The id is stored before the request, so it is set even when the server refuses the change.
    // The enable member follows only on success, and therefore never shows a state that was not
    // accepted.
    copy_text(out->id, category_id);
    int ret = ORV_SERVER().message_set_category_enable(ent_id, category_id, enable);
    if (ret == ORV_OK) out->enable = enable;
    return ret;
}

int orv_message_get_category_enable(int64_t ent_id, const char* category_id, orv_message_category_data_t* out) {
    if (!out) return ORV_INVALID_PARAM;
    ORV_GATE();
    if (!category_id) return ORV_INVALID_PARAM;
    copy_text(out->id, category_id);
    return ORV_SERVER().message_get_category_enable(ent_id, category_id);
}

// A null or empty category_id is accepted and means no category filter. Zero time and non-positive
// limit are also valid and get their defaults in the method.
int orv_message_get_message_list(int64_t ent_id, const char* category_id, int64_t time, int sort, int limit,
                                 orv_message_data_t* items, int* count, int* total) {
    if (!items || !count || *count <= 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().message_get_message_list(ent_id, category_id, time, sort, limit, items, count, total);
}

// Both pointers may be null, and that is meaningful: without either filter the method chooses the
// delete-all endpoint.
int orv_message_delete_message_list(int64_t ent_id, const char* category_id, const char* msg_ids) {
    return ORV_SERVER().message_delete_message_list(ent_id, category_id, msg_ids);
}

// Frees the three strings that orv_parse_message_data allocates, but not the record itself, which
// stays with the caller. Resetting the pointers makes a second call on the same record do nothing,
// because free accepts null. For a list, call it once per filled record.
int orv_message_release(orv_message_data_t* message) {
    if (!message) return ORV_OK;
    std::free(message->text);
    std::free(message->extend);
    std::free(message->source);
    message->text = nullptr;
    message->extend = nullptr;
    message->source = nullptr;
    return ORV_OK;
}

// Pass a zeroed record: rows that the answer lacks are left untouched.
int orv_other_get_limit_info(int64_t ent_id, orv_user_limit_t* out) {
    if (!out) return ORV_INVALID_PARAM;
    return ORV_SERVER().other_get_limit_info(ent_id, out);
}

}  // extern "C"
