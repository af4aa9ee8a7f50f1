// Enterprises and the options of the enterprise form.
#include "common/json/json_helpers.h"
#include "orv_convert.h"
#include "orv_list.h"

namespace orv {

namespace {

// One option list of the option file; skipped when the caller gave no room.
template <typename T, typename Conv>
int config_list(const Json::Value& file, const char* key, T* items, int* count, Conv conv, int too_many) {
    // Either pointer being null is enough, and the check comes before the file is looked at, so a
    // key that is absent from the file cannot fail a list nobody asked for.
    if (!items || !count) return ORV_OK;
    const Json::Value& arr = member_ref(file, key);
    // An absent key arrives here as member_ref's shared null value, so a missing list and one of
    // the wrong type fail alike, with *count unchanged.
    if (!arr.isArray()) return ORV_NET_SERVER_EXCEPT;
    // On entry *count is the capacity, on success the number of records: room for 10 and 3
    // elements gives 3. With room for 2 it also becomes 3, but nothing is written and too_many is
    // returned.
    return fill_list(arr, items, count, conv, too_many, null_element::fail_keep_count);
}

// Shared by ent_create and ent_modify, so both send the full set of fields, empty ones as "". The
// id is left out; ent_modify puts it in the query. Values stay unencoded here because http_post
// URL-encodes each one.
body_map ent_body(const orv_ent_data_t* ent) {
    return body_map{{"name", fixed_text(ent->name)},
                    {"brief", fixed_text(ent->brief)},
                    {"logo", fixed_text(ent->logo)},
                    {"type", std::to_string(ent->type)},
                    {"industry", std::to_string(ent->industry)},
                    {"scale", std::to_string(ent->scale)},
                    {"contact", fixed_text(ent->contact)},
                    {"phone", fixed_text(ent->phone)},
                    {"email", fixed_text(ent->email)},
                    {"area", fixed_text(ent->area)},
                    {"address", fixed_text(ent->address)}};
}

}  // namespace

int orv_http_server::ent_get_config(orv_ent_type_data_t* types, int* type_count, orv_ent_industry_data_t* industries,
                                    int* industry_count, orv_ent_scale_data_t* scales, int* scale_count,
                                    orv_ent_area_data_t* areas, int* area_count) {
    // A static file: no session headers, no common query, no envelope.
    std::string url = static_host_ + "/config/ent_conf.json";
    std::string answer;
    // The request goes to static_host_, which set_host does not change, so switching the API host
    // leaves the option file where it was.
    int status = zentoc::http::sync(0, url.c_str(), nullptr, nullptr, nullptr, 0, 0, &answer, true);
    // Stricter than the API requests, which also accept 401: there is no envelope here that could
    // explain a refusal.
    if (status != 200) {
        ORV_LOG(1, "%s uri=%s, err_no=%d, status=%d", "orv_http_server::ent_get_config", "/config/ent_conf.json",
                ORV_NET_DISCONNECT, status);
        return ORV_NET_DISCONNECT;
    }
    Json::Value file = json_parse(answer.c_str());
    if (file.isNull()) return data_error("orv_http_server::ent_get_config", ORV_NET_SERVER_EXCEPT);
    // The lists are filled in this order and the first failure ends the run, so lists before it
    // are already written. When room is short, type returns ORV_MEMORY_NOT_ENOUGH and the other
    // three return ORV_NET_SERVER_EXCEPT; in both cases the list's count holds the number needed.
    int ret = config_list(file, "type", types, type_count, orv_parse_ent_type_data, ORV_MEMORY_NOT_ENOUGH);
    if (ret == ORV_OK)
        ret = config_list(file, "industry", industries, industry_count, orv_parse_ent_industry_data,
                          ORV_NET_SERVER_EXCEPT);
    if (ret == ORV_OK)
        ret = config_list(file, "scale", scales, scale_count, orv_parse_ent_scale_data, ORV_NET_SERVER_EXCEPT);
    if (ret == ORV_OK)
        ret = config_list(file, "area", areas, area_count, orv_parse_ent_area_data, ORV_NET_SERVER_EXCEPT);
    if (ret != ORV_OK) return data_error("orv_http_server::ent_get_config", ret);
    return ORV_OK;
}

// Works in place: the record supplies the fields to send and receives the new id. On an error
// return the id is left as it was.
int orv_http_server::ent_create(orv_ent_data_t* ent) {
    body_map body = ent_body(ent);
    Json::Value data;
    int ret = http_post("/v1/ent/create", nullptr, nullptr, &body, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    if (v.isNull()) return data_error("orv_http_server::ent_create", ORV_NET_SERVER_EXCEPT);
    // Enterprise ids are 64-bit on the platform: read them whole.
    ent->id = json_get_int64(v, "id", 0);
    // 0 is the default for an answer without an id, and that still counts as success.
    return ORV_OK;
}

// The id travels in the query and the body stays empty. With no data pointer given, the answer's
// data serves only the log line.
int orv_http_server::ent_delete(int64_t ent_id) {
    query_map query{{"ent_id", i64(ent_id)}};
    return http_post("/v1/ent/delete", nullptr, &query, nullptr, nullptr);
}

// Replaces the fields as a set: a caller changing only the phone must still fill in the rest, for
// instance from ent_get_info, or empty values are sent for them.
int orv_http_server::ent_modify(const orv_ent_data_t* ent) {
    query_map query{{"ent_id", i64(ent->id)}};
    body_map body = ent_body(ent);
    return http_post("/v1/ent/modify", nullptr, &query, &body, nullptr);
}

int orv_http_server::ent_get_info(int64_t ent_id, orv_ent_data_t* out) {
    query_map query{{"ent_id", i64(ent_id)}};
    Json::Value data;
    int ret = http_get("/v1/ent/info", &query, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    // The record sits one level down, under "info"; a refusal by the parser becomes a server error
    // although the envelope reported success.
    if (!orv_parse_ent_data(member_ref(v, "info"), out))
        return data_error("orv_http_server::ent_get_info", ORV_NET_SERVER_EXCEPT);
    return ORV_OK;
}

int orv_http_server::ent_get_list(orv_ent_data_t* items, int* count) {
    Json::Value data;
    int ret = http_get("/v1/ent/list", nullptr, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    // Data that is null is an error, while data without a "list" array further down is an empty
    // result. Both set *count to 0, but a failed request above leaves the capacity in it.
    if (v.isNull()) {
        *count = 0;
        return data_error("orv_http_server::ent_get_list", ORV_NET_SERVER_EXCEPT);
    }
    const Json::Value& list = member_ref(v, "list");
    if (!list.isArray()) {
        *count = 0;
        return ORV_OK;
    }
    // With five elements of which the parser refuses the third, *count becomes 5 and items[2]
    // keeps its old content, so the caller should clear the array beforehand.
    return fill_list(list, items, count, orv_parse_ent_data, ORV_MEMORY_NOT_ENOUGH, null_element::skip);
}

int orv_http_server::ent_upload_logo(const char* file, char* url, int url_size) {
    Json::Value data;
    int ret = http_upload("/v1/image/upload_logo", file, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    if (v.isNull()) return data_error("orv_http_server::ent_upload_logo", ORV_NET_SERVER_EXCEPT);
    // The cast relies on url_size being at least 1, which the export checks; a negative size would
    // turn into a huge one. With a size of 32 at most 31 characters are kept.
    copy_text(url, static_cast<size_t>(url_size), json_get_string(v, "url", ""));
    return ORV_OK;
}

}  // namespace orv

using namespace orv;

extern "C" {

// Has no sign-in gate, since the request carries no session, and no null check, since null
// pointers select which lists are read.
int orv_ent_get_config(orv_ent_type_data_t* types, int* type_count, orv_ent_industry_data_t* industries,
                       int* industry_count, orv_ent_scale_data_t* scales, int* scale_count, orv_ent_area_data_t* areas,
                       int* area_count) {
    return ORV_SERVER().ent_get_config(types, type_count, industries, industry_count, scales, scale_count, areas,
                                       area_count);
}

int orv_ent_create(orv_ent_data_t* ent) {
    if (!ent) return ORV_INVALID_PARAM;
    // Returns ORV_NOT_LOGIN from this function when there is no session. It stands after the
    // argument check, so a bad argument is reported even when signed out.
    ORV_GATE();
    return ORV_SERVER().ent_create(ent);
}

int orv_ent_delete(int64_t ent_id) {
    ORV_GATE();
    return ORV_SERVER().ent_delete(ent_id);
}

int orv_ent_modify(const orv_ent_data_t* ent) {
    if (!ent) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().ent_modify(ent);
}

int orv_ent_get_info(int64_t ent_id, orv_ent_data_t* out) {
    if (!out) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().ent_get_info(ent_id, out);
}

int orv_ent_get_list(orv_ent_data_t* items, int* count) {
    // fill_list casts the capacity to an unsigned type, where -1 would pass as room for over four
    // billion records.
    if (!items || !count || *count <= 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().ent_get_list(items, count);
}

int orv_ent_upload_logo(const char* file, char* url, int url_size) {
    if (!file || !url || url_size < 1) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().ent_upload_logo(file, url, url_size);
}

// Needs no sign-in, like the call that fills the records, so they can still be released after
// signing out.
int orv_ent_release_industry(orv_ent_industry_data_t* node) {
    if (!node) return ORV_INVALID_PARAM;
    release_industry(node);
    return ORV_OK;
}

// Takes a single record and no count, so a caller holding several areas calls it once for each.
int orv_ent_release_area(orv_ent_area_data_t* node) {
    if (!node) return ORV_INVALID_PARAM;
    release_area(node);
    return ORV_OK;
}

}  // extern "C"
