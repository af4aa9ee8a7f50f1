// Users of an enterprise.
#include <cstdlib>
#include <cstring>

#include "common/json/json_helpers.h"
#include "common/utils/text_utils.h"
#include "orv_convert.h"
#include "orv_list.h"

namespace orv {

int orv_http_server::user_add(int64_t ent_id, const char* account, const char* remark, int64_t role_id,
                              const int64_t* group_ids, int group_count, orv_user_data_t* out) {
    // A null remark is sent as an empty text; the same value is later copied into out. account
    // gets no such treatment, as orv_user_add has already turned null away.
    const char* rem = remark ? remark : "";
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body{{"account", account},
                  {"remark", rem},
                  {"role_id", i64(role_id)},
                  {"group_ids", join_ids(group_ids, group_count)}};
    Json::Value data;
    int ret = http_post("/v1/user/add", nullptr, &query, &body, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    std::string qid = json_get_string(v, "qid", "");
    // Without a qid the new user could not be addressed later, so an answer lacking one is an
    // error even when the caller passed no out.
    if (v.isNull() || qid.empty()) return data_error("orv_http_server::user_add", ORV_NET_SERVER_EXCEPT);
    if (out) {
        // At least one element is requested, because malloc(0) may return null and would then be
        // mistaken for lack of memory. With no groups this allocates 8 bytes.
        int64_t* ids = static_cast<int64_t*>(std::malloc(sizeof(int64_t) * (group_count > 0 ? group_count : 1)));
        if (!ids) return ORV_MEMORY_NOT_ENOUGH;
        if (group_count > 0) std::memcpy(ids, group_ids, sizeof(int64_t) * group_count);
        // out is written only once the allocation has succeeded, so error returns leave it
        // untouched. Only the qid comes from the answer; the other values repeat the request, and
        // nick_name is blank.
        copy_text(out->qid, qid);
        copy_text(out->user_name, account);
        copy_text(out->nick_name, "");
        copy_text(out->remark, rem);
        out->role_id = role_id;
        // Ownership of the copy passes to the caller, who gives it back through orv_user_release.
        // An array already held by out is overwritten, not freed.
        out->department_ids = ids;
        out->department_count = group_count;
    }
    return ORV_OK;
}

int orv_http_server::user_delete(int64_t ent_id, const char* qid) {
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body{{"appoint_qid", qid}};
    return http_post("/v1/user/delete", nullptr, &query, &body, nullptr);
}

int orv_http_server::user_modify(int64_t ent_id, const char* qid, const char* remark, int64_t role_id,
                                 const int64_t* group_ids, int group_count) {
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body{{"appoint_qid", qid},
                  {"remark", remark ? remark : ""},
                  {"role_id", i64(role_id)},
                  {"group_ids", join_ids(group_ids, group_count)}};
    return http_post("/v1/user/modify", nullptr, &query, &body, nullptr);
}

int orv_http_server::user_get_info(int64_t ent_id, const char* qid, orv_user_data_t* out) {
    // The qid is URL-encoded because it becomes part of the query; user_delete and user_modify put
    // it in the body as it is.
    query_map query{{"ent_id", i64(ent_id)}, {"appoint_qid", url_encode(qid)}};
    Json::Value data;
    int ret = http_get("/v1/user/info", &query, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    if (!orv_parse_user_data(v, out)) return data_error("orv_http_server::user_get_info", ORV_NET_SERVER_EXCEPT);
    return ORV_OK;
}

int orv_http_server::user_get_list(int64_t ent_id, int page, int size, orv_user_data_t* items, int* count, int* total) {
    // Callers count pages from 0 and the server from 1, so page 0 is requested as "1".
    query_map query{
        {"ent_id", i64(ent_id)}, {"page", std::to_string(page + 1)}, {"count", std::to_string(page_size(size, 0, 10))}};
    Json::Value data;
    int ret = http_get("/v1/user/get_list", &query, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    const Json::Value& list = member_ref(v, "list");
    if (!list.isArray()) return data_error("orv_http_server::user_get_list", ORV_NET_SERVER_EXCEPT);
    ret = fill_list(list, items, count, orv_parse_user_data, ORV_MEMORY_NOT_ENOUGH, null_element::fail_keep_count);
    if (ret == ORV_NET_SERVER_EXCEPT) return data_error("orv_http_server::user_get_list", ret);
    // total is optional and is written only when the whole list was filled; on any error it keeps
    // its earlier value.
    if (ret == ORV_OK && total) *total = json_get_int(v, "total", 0);
    return ret;
}

}  // namespace orv

using namespace orv;

extern "C" {

int orv_user_add(int64_t ent_id, const char* account, const char* remark, int64_t role_id, const int64_t* group_ids,
                 int group_count, orv_user_data_t* out) {
    // group_ids must not be null even when group_count is 0. remark and out may both be null, as
    // user_add handles that.
    if (!account || !*account || !group_ids || group_count < 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().user_add(ent_id, account, remark, role_id, group_ids, group_count, out);
}

int orv_user_delete(int64_t ent_id, const char* qid) {
    if (!qid) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().user_delete(ent_id, qid);
}

int orv_user_modify(int64_t ent_id, const char* qid, const char* remark, int64_t role_id, const int64_t* group_ids,
                    int group_count) {
    if (!qid || !group_ids || group_count < 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().user_modify(ent_id, qid, remark, role_id, group_ids, group_count);
}

int orv_user_get_info(int64_t ent_id, const char* qid, orv_user_data_t* out) {
    if (!qid || !out) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().user_get_info(ent_id, qid, out);
}

int orv_user_get_list(int64_t ent_id, int page, int size, orv_user_data_t* items, int* count, int* total) {
    // total is left out of this check because user_get_list skips it when null. *count must hold
    // the number of slots in items.
    if (page < 0 || !items || !count || *count <= 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().user_get_list(ent_id, page, size, items, count, total);
}

// Frees the id array but not the record, and resets the fields so that a repeated call does
// nothing. It also accepts a zeroed record that was never filled.
int orv_user_release(orv_user_data_t* user) {
    if (!user) return ORV_OK;
    std::free(user->department_ids);
    user->department_ids = nullptr;
    user->department_count = 0;
    return ORV_OK;
}

}  // extern "C"
