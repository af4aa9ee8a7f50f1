// Request layer of the enterprise platform: adds the session headers and the
// common query to every request, sends it through this library's copy of the
// HTTP helper and reduces the answer envelope to an error number plus its
// "data" member, parsed once and read in place by the operations. The endpoint operations live beside their
// exports (orv_user.cpp, orv_ent.cpp, ...).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "common/net/http.h"
#include "orvapi.h"

namespace orv {

using query_map = zentoc::http::query_map;
using header_list = zentoc::http::header_list;
using body_map = std::map<std::string, std::string>;

// Reduces an answer to (error number, data, message). `data` receives the
// answer's "data" member, moved out of the one parse of the answer, or null
// when there is none (or it is null).
int orv_parse_response(const std::string* answer, Json::Value* data, std::string* msg);

// Text the server sent with `code` the first time, or null.
const char* orv_cached_error_text(int code);

class orv_http_server {
public:
    orv_http_server(const std::string& host, const std::string& static_host);

    int http_get(const char* path, query_map* query, Json::Value* data, int timeout = 0);
    // `with_token` false leaves the Authorization line out (sign-in) without
    // touching the stored token, so a kept session goes on working when a
    // second sign-in fails.
    int http_post(const char* path, const header_list* extra_headers, query_map* query, const body_map* body,
                  Json::Value* data, bool with_token = true);
    int http_upload(const char* path, const char* file_path, Json::Value* data);

    void gen_common_header(header_list& headers, bool with_token = true) const;
    void gen_common_query(query_map& query) const;
    void set_login_info(const std::string& qid, const std::string& q, const std::string& t, const std::string& token);
    void clear_login_info();

    void set_host(const std::string& host) { host_ = host; }
    const std::string& host() const { return host_; }
    const std::string& static_host() const { return static_host_; }

    // ---- session ----
    int user_login(const char* qid, const char* q, const char* t, orv_user_login_data_t* out);
    int user_logout();

    // ---- users ----
    int user_add(int64_t ent_id, const char* account, const char* remark, int64_t role_id, const int64_t* group_ids,
                 int group_count, orv_user_data_t* out);
    int user_delete(int64_t ent_id, const char* qid);
    int user_modify(int64_t ent_id, const char* qid, const char* remark, int64_t role_id, const int64_t* group_ids,
                    int group_count);
    int user_get_info(int64_t ent_id, const char* qid, orv_user_data_t* out);
    int user_get_list(int64_t ent_id, int page, int size, orv_user_data_t* items, int* count, int* total);

    // ---- enterprises ----
    int ent_get_config(orv_ent_type_data_t* types, int* type_count, orv_ent_industry_data_t* industries,
                       int* industry_count, orv_ent_scale_data_t* scales, int* scale_count, orv_ent_area_data_t* areas,
                       int* area_count);
    int ent_create(orv_ent_data_t* ent);
    int ent_delete(int64_t ent_id);
    int ent_modify(const orv_ent_data_t* ent);
    int ent_get_info(int64_t ent_id, orv_ent_data_t* out);
    int ent_get_list(orv_ent_data_t* items, int* count);
    int ent_upload_logo(const char* file, char* url, int url_size);

    // ---- apps and groups ----
    int app_set_enable(int64_t ent_id, const char* app_id, bool enable);
    int app_get_list(int64_t ent_id, bool enabled, int page, int size, orv_app_data_t* items, int* count, int* total);
    int group_add(int64_t ent_id, int64_t parent_group_id, const char* title, orv_group_data_t* out);
    int group_delete(int64_t ent_id, int64_t group_id);
    int group_modify(int64_t ent_id, int64_t group_id, const char* title);
    int group_get_tree(int64_t ent_id, orv_group_data_t* root);
    int group_get_list(int64_t ent_id, const char* qid, orv_group_data_t* items, int* count);

    // ---- devices ----
    int device_bind(int64_t ent_id, const char* product_key, const char* sn, const char* title, const char* bind_code,
                    int64_t group_id);
    int device_unbind(int64_t ent_id, const char* product_key, const char* sn);
    int device_set_title(int64_t ent_id, const char* product_key, const char* sn, const char* title);
    int device_set_group(int64_t ent_id, const orv_device_data_t* devices, int count, int64_t group_id);
    int get_device_list(query_map& query, const char* fn, orv_device_data_t* items, int* count, int* total);
    int device_get_list(int64_t ent_id, int64_t group_id, int page, int size, orv_device_data_t* items, int* count,
                        int* total);
    int device_search(int64_t ent_id, const char* keyword, int64_t group_id, int page, int size,
                      orv_device_data_t* items, int* count, int* total);
    int device_get_info(int64_t ent_id, int64_t did, const char* product_key, const char* sn, orv_device_data_t* out);
    int device_get_ai_info(int64_t ent_id, const char* product_key, const char* device_name, orv_device_ai_data_t* out,
                           int* count);

    // ---- roles and permissions ----
    int role_add(int64_t ent_id, orv_role_data_t* role);
    int role_delete(int64_t ent_id, int64_t role_id);
    int role_modify(int64_t ent_id, const orv_role_data_t* role);
    int role_set_permission_multi(int64_t ent_id, int64_t permission_label_id, const orv_role_permission_data_t* items,
                                  int count);
    int role_get_list(int64_t ent_id, orv_role_data_t* items, int* count);
    int permission_get_group_list(int64_t ent_id, orv_permission_group_data_t* items, int* count);
    int permission_get_list(int64_t ent_id, int64_t permission_label_id, orv_permission_data_t* items, int* count);

    // ---- cloud storage, messages, limits ----
    int cloud_storage_assign(int64_t ent_id, const char* order_id, const orv_device_data_t* devices, int count);
    int cloud_storage_get_list(int64_t ent_id, int page, int size, orv_order_data_t* items, int* count, int* total);
    int message_set_category_enable(int64_t ent_id, const char* category_id, bool enable);
    int message_get_category_enable(int64_t ent_id, const char* category_id);
    int message_get_message_list(int64_t ent_id, const char* category_id, int64_t time, int sort, int limit,
                                 orv_message_data_t* items, int* count, int* total);
    int message_delete_message_list(int64_t ent_id, const char* category_id, const char* msg_ids);
    int other_get_limit_info(int64_t ent_id, orv_user_limit_t* out);

private:
    int finish(const char* op, const char* path, int result, std::string& msg, const Json::Value& data) const;

    std::string host_;
    std::string static_host_;
    std::string qid_;
    std::string q_;
    std::string t_;
    std::string token_;
};

}  // namespace orv
