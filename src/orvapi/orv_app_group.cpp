// Apps of an enterprise, and its departments (groups).
#include "common/json/json_helpers.h"
#include "common/utils/text_utils.h"
#include "orv_convert.h"
#include "orv_list.h"

namespace orv {

// The state is picked by the path alone: true posts to /v1/app/enable, false to /v1/app/disable.
// The enterprise id travels in the query string and the app id in the body, a split that the group
// calls below keep too.
int orv_http_server::app_set_enable(int64_t ent_id, const char* app_id, bool enable) {
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body{{"app_id", app_id}};
    return http_post(enable ? "/v1/app/enable" : "/v1/app/disable", nullptr, &query, &body, nullptr);
}

int orv_http_server::app_get_list(int64_t ent_id, bool enabled, int page, int size, orv_app_data_t* items, int* count,
                                  int* total) {
    // The caller's pages count from 0 but the request's count from 1, so page 0 goes out as page=1
    // and page 2 as page=3.
    query_map query{
        {"ent_id", i64(ent_id)}, {"page", std::to_string(page + 1)}, {"count", std::to_string(page_size(size, 1, 10))}};
    Json::Value data;
    int ret = http_get(enabled ? "/v1/app/get_enable" : "/v1/app/get_disable", &query, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    const Json::Value& apps = member_ref(v, "apps");
    if (!apps.isArray()) return data_error("orv_http_server::app_get_list", ORV_NET_SERVER_EXCEPT);
    // The two paths split the apps by state, so the record's flag is taken from the request and
    // not from the element.
    auto conv = [enabled](const Json::Value& e, orv_app_data_t* rec) {
        rec->enabled = enabled;
        return orv_parse_app_data(e, rec);
    };
    // A null element ends the call with 6 and not with 4, for the reason given in group_get_list.
    ret = fill_list(apps, items, count, conv, ORV_MEMORY_NOT_ENOUGH, null_element::fail_keep_count);
    if (ret == ORV_NET_SERVER_EXCEPT) return data_error("orv_http_server::app_get_list", ret);
    // The total is written on full success only. When the array is too small (4), *total keeps the
    // caller's value and *count is the number to go by. A null total is allowed.
    if (ret == ORV_OK && total) *total = json_get_int(v, "total", 0);
    return ret;
}

int orv_http_server::group_add(int64_t ent_id, int64_t parent_group_id, const char* title, orv_group_data_t* out) {
    query_map query{{"ent_id", i64(ent_id)}};
    // The id sent as group_id is the parent under which the new group is placed, not the group's
    // own.
    body_map body{{"group_id", i64(parent_group_id)}, {"title", title}};
    Json::Value data;
    int ret = http_post("/v1/group/add", nullptr, &query, &body, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    // An answer without data gives 6 even when the caller passed no record to fill.
    if (v.isNull()) return data_error("orv_http_server::group_add", ORV_NET_SERVER_EXCEPT);
    if (out) {
        // Only the id is read from the answer; title, enterprise and parent are copied from the
        // arguments. The other fields, children and child_count among them, stay as the caller set
        // them, so the record must be zero-filled before it can go to orv_group_release.
        out->id = json_get_int64(v, "id", 0);
        copy_text(out->title, title);
        out->ent_id = ent_id;
        out->parent_id = parent_group_id;
    }
    return ORV_OK;
}

int orv_http_server::group_delete(int64_t ent_id, int64_t group_id) {
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body{{"group_id", i64(group_id)}};
    return http_post("/v1/group/delete", nullptr, &query, &body, nullptr);
}

int orv_http_server::group_modify(int64_t ent_id, int64_t group_id, const char* title) {
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body{{"group_id", i64(group_id)}, {"title", title}};
    return http_post("/v1/group/modify", nullptr, &query, &body, nullptr);
}

int orv_http_server::group_get_tree(int64_t ent_id, orv_group_data_t* root) {
    query_map query{{"ent_id", i64(ent_id)}};
    Json::Value data;
    int ret = http_get("/v1/department/tree", &query, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    // The member named list is parsed whole as a single node, the root, with the same parser that
    // group_get_list applies to each element of its array.
    if (!orv_parse_group_data(member_ref(v, "list"), root))
        return data_error("orv_http_server::group_get_tree", ORV_NET_SERVER_EXCEPT);
    return ORV_OK;
}

int orv_http_server::group_get_list(int64_t ent_id, const char* qid, orv_group_data_t* items, int* count) {
    // The qid is free text from the caller, so it is URL-encoded before it enters the query; the
    // numeric id needs no encoding.
    query_map query{{"ent_id", i64(ent_id)}, {"appoint_qid", url_encode(qid)}};
    Json::Value data;
    int ret = http_get("/v1/group/get_groups", &query, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    const Json::Value& groups = member_ref(v, "groups");
    if (!groups.isArray()) return data_error("orv_http_server::group_get_list", ORV_NET_SERVER_EXCEPT);
    // A null element is a bad answer (6), not a size hint: a 4 would make a
    // retry-on-4 caller loop for ever.
    ret = fill_list(groups, items, count, orv_parse_group_data, ORV_MEMORY_NOT_ENOUGH, null_element::fail_keep_count);
    // Only a bad answer goes through data_error. A 4 is returned as it is, since it tells the
    // caller to retry with more room.
    if (ret == ORV_NET_SERVER_EXCEPT) return data_error("orv_http_server::group_get_list", ret);
    return ret;
}

}  // namespace orv

using namespace orv;

extern "C" {

int orv_app_set_enable(int64_t ent_id, const char* app_id, bool enable) {
    // Arguments are checked ahead of the gate, here and in the exports below, so a null pointer
    // gives 2 whatever the sign-in state.
    if (!app_id) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().app_set_enable(ent_id, app_id, enable);
}

int orv_app_get_list(int64_t ent_id, bool enabled, int page, int size, orv_app_data_t* items, int* count, int* total) {
    // A capacity of 0 is refused here, unlike in orv_group_get_list, so the array needs room for
    // at least one record.
    if (!items || !count || *count <= 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().app_get_list(ent_id, enabled, page, size, items, count, total);
}

int orv_group_add(int64_t ent_id, int64_t parent_group_id, const char* title, orv_group_data_t* out) {
    // A null out is accepted: group_add then creates the group and reports only the result.
    if (!title) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().group_add(ent_id, parent_group_id, title, out);
}

int orv_group_delete(int64_t ent_id, int64_t group_id) {
    ORV_GATE();
    return ORV_SERVER().group_delete(ent_id, group_id);
}

int orv_group_modify(int64_t ent_id, int64_t group_id, const char* title) {
    if (!title) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().group_modify(ent_id, group_id, title);
}

int orv_group_get_tree(int64_t ent_id, orv_group_data_t* root) {
    if (!root) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().group_get_tree(ent_id, root);
}

int orv_group_get_list(int64_t ent_id, const char* qid, orv_group_data_t* items, int* count) {
    // A capacity of 0 is let through and can be used to ask for the size: with three groups the
    // call gives 4 and sets *count to 3. Even then items must not be null.
    if (!qid || !items || !count || *count < 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().group_get_list(ent_id, qid, items, count);
}

// Release works on local memory only and has no gate, so records can still be freed after
// sign-out.
int orv_group_release(orv_group_data_t* node) {
    if (!node) return ORV_INVALID_PARAM;
    release_group(node);
    return ORV_OK;
}

}  // extern "C"
