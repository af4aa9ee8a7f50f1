// Roles and permissions.
#include <cstdlib>

#include "common/json/json_helpers.h"
#include "orv_convert.h"
#include "orv_list.h"

namespace orv {

namespace {

// Every permission id of every label the caller attached, in order.
std::string role_permission_ids(const orv_role_data_t* role) {
    // Stays empty when labels is null or no label has a permission. The result is one flat list
    // without label ids: labels holding {176} and {181, 182, 183} give "176,181,182,183".
    std::string s;
    for (int i = 0; role->labels && i < role->label_count; ++i) {
        const orv_permission_group_data_t& label = role->labels[i];
        for (int j = 0; label.permissions && j < label.permission_count; ++j) {
            // Testing s rather than j puts a comma between labels too, and a label without
            // permissions leaves no stray comma behind.
            if (!s.empty()) s += ',';
            s += std::to_string(label.permissions[j].id);
        }
    }
    return s;
}

// Builds the fields that role_add and role_modify have in common, so a field added here is sent by
// both requests.
body_map role_body(const orv_role_data_t* role) {
    body_map body{{"name", fixed_text(role->title)},
                  {"remark", fixed_text(role->remark)},
                  {"is_admin", role->is_admin ? "1" : "0"}};
    // An admin role is sent without the permission_ids field at all. Any other role carries it,
    // even as an empty text when no permission is attached.
    if (!role->is_admin) body.emplace("permission_ids", role_permission_ids(role));
    return body;
}

}  // namespace

// The record serves as both input and output: its title, remark, admin flag and labels form the
// request, and on success its id is overwritten. On every error return the id keeps its earlier
// value.
int orv_http_server::role_add(int64_t ent_id, orv_role_data_t* role) {
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body = role_body(role);
    Json::Value data;
    int ret = http_post("/v1/role/add", nullptr, &query, &body, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    // A call that succeeds but brings no data counts as a server error, because there would be no
    // id to hand back.
    if (v.isNull()) return data_error("orv_http_server::role_add", ORV_NET_SERVER_EXCEPT);
    role->id = json_get_int64(v, "id", 0);
    return ORV_OK;
}

int orv_http_server::role_delete(int64_t ent_id, int64_t role_id) {
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body{{"role_id", i64(role_id)}};
    return http_post("/v1/role/delete", nullptr, &query, &body, nullptr);
}

// Sends the same fields as role_add, plus the id that names the role to change. The record is
// const here: nothing from the answer is written back to it.
int orv_http_server::role_modify(int64_t ent_id, const orv_role_data_t* role) {
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body = role_body(role);
    body.emplace("role_id", i64(role->id));
    return http_post("/v1/role/modify", nullptr, &query, &body, nullptr);
}

// Sends several roles in one request. Each item becomes an object with role_id and permission_ids,
// and the whole array travels as JSON text inside a single body field.
int orv_http_server::role_set_permission_multi(int64_t ent_id, int64_t permission_label_id,
                                               const orv_role_permission_data_t* items, int count) {
    // The explicit array type matters when there are no items: a default Json::Value would be
    // serialised as null instead of an empty array.
    Json::Value arr(Json::arrayValue);
    // A null items pointer is treated as an empty list whatever count says, and the request is
    // still sent.
    for (int i = 0; items && i < count; ++i) {
        Json::Value item(Json::objectValue);
        // The cast names the 64-bit type outright, so the id is neither narrowed nor left to an
        // ambiguous overload of Json::Value.
        item["role_id"] = Json::Int64(items[i].role_id);
        item["permission_ids"] = join_ids(items[i].permission_ids, items[i].permission_count);
        arr.append(item);
    }
    query_map query{{"ent_id", i64(ent_id)}};
    body_map body{{"permission_label_id", i64(permission_label_id)},
                  {"role_permissions", json_to_string(arr, false, 6)}};
    Json::Value data;
    int ret = http_post("/v1/role/bind_label_permission", nullptr, &query, &body, &data);
    if (ret != ORV_OK) return ret;
    // Only the presence of data is checked; its content is not used.
    if (data.isNull()) return data_error("orv_http_server::role_set_permission_multi", ORV_NET_SERVER_EXCEPT);
    return ORV_OK;
}

int orv_http_server::role_get_list(int64_t ent_id, orv_role_data_t* items, int* count) {
    query_map query{{"ent_id", i64(ent_id)}};
    Json::Value data;
    int ret = http_get("/v1/role/tree", &query, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& v = data;
    // Here the answer itself must be the array, whereas the two permission lists below look for it
    // under "list".
    if (!v.isArray()) return data_error("orv_http_server::role_get_list", ORV_NET_SERVER_EXCEPT);
    ret = fill_list(v, items, count, orv_parse_role_data, ORV_MEMORY_NOT_ENOUGH, null_element::fail_keep_count);
    // A server error found while filling goes through data_error under this method's name, as the
    // shape check above does. Other results, such as the ORV_MEMORY_NOT_ENOUGH handed to
    // fill_list, are returned unchanged.
    if (ret == ORV_NET_SERVER_EXCEPT) return data_error("orv_http_server::role_get_list", ret);
    return ret;
}

int orv_http_server::permission_get_group_list(int64_t ent_id, orv_permission_group_data_t* items, int* count) {
    query_map query{{"ent_id", i64(ent_id)}};
    Json::Value data;
    int ret = http_get("/v1/permission/get_all", &query, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& parsed = data;
    const Json::Value& list = member_ref(parsed, "list");
    // The shape is checked before fill_list runs, so on this path neither items nor count has been
    // touched.
    if (!list.isArray()) return data_error("orv_http_server::permission_get_group_list", ORV_NET_SERVER_EXCEPT);
    // The null-element mode differs from the one in role_get_list; keep the two apart when merging
    // similar code.
    ret = fill_list(list, items, count, orv_parse_permission_group_data, ORV_MEMORY_NOT_ENOUGH,
                    null_element::fail_set_count);
    if (ret == ORV_NET_SERVER_EXCEPT) return data_error("orv_http_server::permission_get_group_list", ret);
    return ret;
}

int orv_http_server::permission_get_list(int64_t ent_id, int64_t permission_label_id, orv_permission_data_t* items,
                                         int* count) {
    // The label id goes into the query, so the choice of label is left to the server and the list
    // is not filtered here.
    query_map query{{"ent_id", i64(ent_id)}, {"permission_label_id", i64(permission_label_id)}};
    Json::Value data;
    int ret = http_get("/v1/permission/get_label_permission", &query, &data);
    if (ret != ORV_OK) return ret;
    const Json::Value& parsed = data;
    const Json::Value& list = member_ref(parsed, "list");
    if (!list.isArray()) return data_error("orv_http_server::permission_get_list", ORV_NET_SERVER_EXCEPT);
    ret = fill_list(list, items, count, orv_parse_permission_data, ORV_MEMORY_NOT_ENOUGH, null_element::fail_set_count);
    if (ret == ORV_NET_SERVER_EXCEPT) return data_error("orv_http_server::permission_get_list", ret);
    return ret;
}

}  // namespace orv

using namespace orv;

extern "C" {

int orv_role_add(int64_t ent_id, orv_role_data_t* role) {
    // Checked ahead of ORV_GATE, so a null role gives ORV_INVALID_PARAM before the gate is
    // reached. The method behind it dereferences role without a check of its own.
    if (!role) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().role_add(ent_id, role);
}

int orv_role_delete(int64_t ent_id, int64_t role_id) {
    ORV_GATE();
    return ORV_SERVER().role_delete(ent_id, role_id);
}

int orv_role_modify(int64_t ent_id, const orv_role_data_t* role) {
    if (!role) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().role_modify(ent_id, role);
}

int orv_role_set_permission_multi(int64_t ent_id, int64_t permission_label_id, const orv_role_permission_data_t* items,
                                  int count) {
    ORV_GATE();
    return ORV_SERVER().role_set_permission_multi(ent_id, permission_label_id, items, count);
}

// The unnamed int is accepted and ignored, so its value has no effect on the request.
int orv_role_get_list(int64_t ent_id, int, orv_role_data_t* items, int* count) {
    // On entry *count must hold the number of slots in items. The order of the tests matters, as
    // *count may be read only once count is known not to be null.
    if (!items || !count || *count <= 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().role_get_list(ent_id, items, count);
}

// Frees what the record owns but not the record itself, which may therefore live on the stack or
// in an array. Pointers and counts are reset, so a second call finds nothing to free.
int orv_role_release(orv_role_data_t* role) {
    if (!role) return ORV_OK;
    if (role->labels) {
        for (int i = 0; i < role->label_count; ++i) {
            orv_permission_group_data_t& label = role->labels[i];
            if (label.permissions) {
                // Each node is released before the array, because the nodes lie inside the block
                // that is freed next.
                for (int j = 0; j < label.permission_count; ++j) release_permission_node(&label.permissions[j]);
                std::free(label.permissions);
            }
            label.permissions = nullptr;
            label.permission_count = 0;
        }
        std::free(role->labels);
        role->labels = nullptr;
        role->label_count = 0;
    }
    // This array is freed independently of the ones under labels, so the two must never share
    // memory.
    if (role->permissions) {
        for (int j = 0; j < role->permission_count; ++j) release_permission_node(&role->permissions[j]);
        std::free(role->permissions);
        role->permissions = nullptr;
        role->permission_count = 0;
    }
    return ORV_OK;
}

int orv_permission_get_group_list(int64_t ent_id, orv_permission_group_data_t* items, int* count) {
    if (!items || !count || *count <= 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().permission_get_group_list(ent_id, items, count);
}

int orv_permission_get_list(int64_t ent_id, int64_t permission_label_id, orv_permission_data_t* items, int* count) {
    if (!items || !count || *count <= 0) return ORV_INVALID_PARAM;
    ORV_GATE();
    return ORV_SERVER().permission_get_list(ent_id, permission_label_id, items, count);
}

int orv_permission_release(orv_permission_group_data_t* group) {
    if (!group) return ORV_OK;
    std::free(group->permissions);
    group->permissions = nullptr;
    group->permission_count = 0;
    return ORV_OK;
}

}  // extern "C"
