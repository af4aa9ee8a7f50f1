/*
 * Turns parsed JSON answers into plain C records and frees the nested arrays those records can
 * own. Text goes through read_text into fixed arrays, while nested lists go through array_member
 * and fill_children, which calls a converter for every element; tree converters pass themselves
 * and so recurse. Several members are written only when the JSON has them, so records should
 * arrive zeroed, and one that already owns memory should be released before it is filled again.
 * Child arrays, department ids and message strings are allocated with the C allocator and must be
 * given back with free; the release functions at the end do this for the trees.
 */
#include "orv_convert.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "common/json/json_helpers.h"
#include "common/utils/text_utils.h"
#include "orv_impl.h"
#include "orv_list.h"

namespace orv {

void copy_text(char* dst, size_t size, const std::string& src) { copy_utf8_text(dst, size, src); }

namespace {

// The array is taken by reference so that its size N is deduced and the copy is bounded by the
// real field. A plain char pointer does not compile here, which keeps heap strings such as message
// text out of this path. A missing key copies the empty default over whatever the field held.
template <size_t N>
void read_text(char (&dst)[N], const Json::Value& v, const char* key) {
    copy_text(dst, json_get_string(v, key, ""));
}

// Non-empty array member (not copied: trees nest), or a null value.
const Json::Value& array_member(const Json::Value& v, const char* key) {
    // Being static, this value outlives the call, so the reference returned for "nothing there"
    // stays valid. In the other case the reference points into v, which must therefore outlive its
    // use.
    static const Json::Value null_value;
    // find takes the start and end of the key and gives null for an absent member without
    // inserting one. It may only be used on an object or null value, hence the isObject test
    // first.
    const Json::Value* m = v.isObject() ? v.find(key, key + std::strlen(key)) : nullptr;
    if (m && m->isArray() && m->size() > 0) return *m;
    return null_value;
}

// Builds a zero-filled children array from `arr` with `conv`; a null element
// leaves its node zeroed. Keeps the node's fields when the array is absent,
// empty, or cannot be allocated.
template <typename T, typename Conv>
void fill_children(const Json::Value& arr, int* count, T** children, Conv conv) {
    // array_member returns null for absent and empty arrays alike, so past this line n is at least
    // 1 and calloc is not asked for zero elements.
    if (arr.isNull()) return;
    Json::ArrayIndex n = arr.size();
    // The zero fill matters: converters leave some members alone when the JSON lacks them, and the
    // release functions rely on a null children pointer to recognise a leaf.
    T* nodes = static_cast<T*>(std::calloc(n, sizeof(T)));
    if (!nodes) return;
    // The converter's result is ignored on purpose of keeping positions: for [a, null, b] the
    // count is 3 and the middle node stays zero. Count and pointer are published together after
    // the loop, so they always describe the same array.
    for (Json::ArrayIndex i = 0; i < n; ++i) conv(arr[i], &nodes[i]);
    *count = static_cast<int>(n);
    *children = nodes;
}

}  // namespace

bool orv_parse_user_data(const Json::Value& v, orv_user_data_t* out) {
    if (v.isNull() || !out) return false;
    read_text(out->qid, v, "qid");
    read_text(out->user_name, v, "user_name");
    read_text(out->nick_name, v, "nick_name");
    read_text(out->remark, v, "remark");
    const Json::Value& roles = array_member(v, "role_ids");
    // Takes the first element that is an integer: ["x", 7, 9] gives role_id 7. When there is none,
    // role_id keeps its earlier value.
    for (Json::ArrayIndex i = 0; !roles.isNull() && i < roles.size(); ++i) {
        if (roles[i].isInt64()) {
            out->role_id = roles[i].asInt64();
            break;
        }
    }
    const Json::Value& deps = array_member(v, "department_ids");
    if (!deps.isNull()) {
        Json::ArrayIndex n = deps.size();
        // Zeroed so that skipped elements read as 0 while the others keep their positions: [5,
        // "a", 8] becomes 5, 0, 8 with a count of 3. The block belongs to the record and has to be
        // freed by whoever disposes of it. If the allocation fails, both department members stay
        // as they were and the conversion still succeeds.
        int64_t* ids = static_cast<int64_t*>(std::calloc(n, sizeof(int64_t)));
        if (ids) {
            // Elements that are not integers keep 0.
            for (Json::ArrayIndex i = 0; i < n; ++i)
                if (deps[i].isInt64()) ids[i] = deps[i].asInt64();
            out->department_ids = ids;
            out->department_count = static_cast<int>(n);
        }
    }
    out->is_creator = json_get_int(v, "is_creator", 0) != 0;
    return true;
}

// A flat record without heap memory. The members are assigned unconditionally, with 0 or empty
// text for missing keys, so values from an earlier conversion do not survive.
bool orv_parse_ent_data(const Json::Value& v, orv_ent_data_t* out) {
    if (v.isNull() || !out) return false;
    out->id = json_get_int64(v, "id", 0);
    read_text(out->name, v, "name");
    read_text(out->brief, v, "brief");
    read_text(out->logo, v, "logo");
    out->type = json_get_int(v, "type", 0);
    out->industry = json_get_int(v, "industry", 0);
    out->scale = json_get_int(v, "scale", 0);
    read_text(out->contact, v, "contact");
    read_text(out->phone, v, "phone");
    read_text(out->email, v, "email");
    read_text(out->area, v, "area");
    read_text(out->address, v, "address");
    read_text(out->creator, v, "creator");
    out->certification = json_get_int(v, "certification", 0);
    out->certification_type = json_get_int(v, "certification_type", 0);
    out->device_count = json_get_int(v, "device_count", 0);
    out->department_count = json_get_int(v, "department_count", 0);
    out->member_count = json_get_int(v, "member_count", 0);
    out->role_count = json_get_int(v, "role_count", 0);
    return true;
}

bool orv_parse_ent_type_data(const Json::Value& v, orv_ent_type_data_t* out) {
    if (v.isNull() || !out) return false;
    out->id = json_get_int64(v, "id", 0);
    read_text(out->name, v, "name");
    return true;
}

bool orv_parse_ent_scale_data(const Json::Value& v, orv_ent_scale_data_t* out) {
    if (v.isNull() || !out) return false;
    out->id = json_get_int64(v, "id", 0);
    read_text(out->name, v, "name");
    return true;
}

// Builds the subtree by handing itself to fill_children, so the recursion goes as deep as the JSON
// nests, with one allocation per node that has children. Release the result with release_industry.
bool orv_parse_ent_industry_data(const Json::Value& v, orv_ent_industry_data_t* out) {
    if (v.isNull() || !out) return false;
    out->id = json_get_int64(v, "id", 0);
    read_text(out->name, v, "name");
    fill_children(array_member(v, "children"), &out->child_count, &out->children, orv_parse_ent_industry_data);
    return true;
}

// Same recursive scheme as for industries, but areas are identified by name alone. release_area
// undoes it.
bool orv_parse_ent_area_data(const Json::Value& v, orv_ent_area_data_t* out) {
    if (v.isNull() || !out) return false;
    read_text(out->name, v, "name");
    fill_children(array_member(v, "children"), &out->child_count, &out->children, orv_parse_ent_area_data);
    return true;
}

bool orv_parse_app_data(const Json::Value& v, orv_app_data_t* out) {
    if (v.isNull() || !out) return false;
    read_text(out->app_id, v, "app_id");
    read_text(out->title, v, "title");
    read_text(out->desc, v, "desc");
    read_text(out->logo, v, "logo");
    out->type = json_get_int(v, "type", 0);
    // Label ids are 64-bit on the platform: read them whole.
    out->permission_label_id = json_get_int64(v, "permission_label_id", 0);
    const Json::Value& platform = member_ref(v, "platform");
    // The three platform texts are touched only when the "platform" member is present; otherwise
    // they keep their previous content.
    if (!platform.isNull()) {
        read_text(out->android, platform, "android");
        read_text(out->ios, platform, "ios");
        read_text(out->pc, platform, "pc");
    }
    return true;
}

bool orv_parse_group_data(const Json::Value& v, orv_group_data_t* out) {
    if (v.isNull() || !out) return false;
    out->id = json_get_int64(v, "id", 0);
    read_text(out->title, v, "title");
    out->ent_id = json_get_int64(v, "ent_id", 0);
    out->parent_id = json_get_int64(v, "parent_id", 0);
    out->device_count = json_get_int(v, "device_count", 0);
    out->online_count = json_get_int(v, "online_count", 0);
    out->member_count = json_get_int(v, "member_count", 0);
    // Group trees arrive under "child", not "children" as in the industry and area trees. A wrong
    // key here would not fail; it would silently give groups without subgroups.
    fill_children(array_member(v, "child"), &out->child_count, &out->children, orv_parse_group_data);
    return true;
}

bool orv_parse_device_data(const Json::Value& v, orv_device_data_t* out) {
    if (v.isNull() || !out) return false;
    read_text(out->id, v, "id");
    read_text(out->title, v, "title");
    read_text(out->sn, v, "sn");
    read_text(out->token, v, "token");
    const Json::Value& thumb = member_ref(v, "thumbnail");
    if (!thumb.isNull()) {
        read_text(out->thumbnail_url, thumb, "url");
        read_text(out->thumbnail_secret_key, thumb, "secret_key");
        std::string enc = json_get_string(thumb, "encrypt", "");
        // The comparison ignores case, so "AES128" gives 1 and "aes256" gives 2. Any other text,
        // including the empty default for a missing member, gives 0.
        out->thumbnail_encrypt = strcasecmp(enc.c_str(), "aes128") == 0   ? 1
                                 : strcasecmp(enc.c_str(), "aes256") == 0 ? 2
                                                                          : 0;
    }
    // Any non-zero number is reduced to 1, so callers can compare with 1 directly.
    out->online = json_get_int(v, "online", 0) != 0 ? 1 : 0;
    const Json::Value& ms = member_ref(v, "media_stream");
    // The presence of the array sets media_stream, even when it is empty. Its strings then switch
    // on individual flags by exact, case-sensitive match: ["flv", 3, "private"] sets the flv and
    // private flags and skips the number. Nothing here clears a flag, so a reused record would
    // keep old ones.
    if (ms.isArray()) {
        out->media_stream = 1;
        for (Json::ArrayIndex i = 0; i < ms.size(); ++i) {
            if (!ms[i].isString()) continue;
            const std::string s = ms[i].asString();
            if (s == "private_key")
                out->media_stream_private_key = 1;
            else if (s == "flv")
                out->media_stream_flv = 1;
            else if (s == "private")
                out->media_stream_private = 1;
        }
    }
    out->bind_ts = json_get_uint64(v, "bind_ts", 0);
    out->ent_id = json_get_int64(v, "ent_id", 0);
    out->did = json_get_int64(v, "did", 0);
    read_text(out->product_key, v, "product_key");
    read_text(out->product_name, v, "product_name");
    read_text(out->product_logo, v, "product_logo");
    read_text(out->category_name, v, "category_name");
    out->vip_level = json_get_int(v, "vip_level", 0);
    // Live viewing is allowed unless the answer says otherwise. The default is 1 both here, for a
    // missing "restriction", and in the lookup below, for a restriction without "can_live".
    out->can_live = 1;
    const Json::Value& restr = member_ref(v, "restriction");
    if (!restr.isNull()) {
        out->can_live = json_get_int(restr, "can_live", 1);
        out->live_expire = json_get_int(restr, "live_expire", 0);
        out->live_user = json_get_int(restr, "live_user", 0);
    }
    const Json::Value& gw = member_ref(v, "gateway_info");
    if (!gw.isNull()) {
        read_text(out->gateway_product_key, gw, "product_key");
        read_text(out->gateway_device_name, gw, "device_name");
    }
    return true;
}

// Does not fill the node's child array, so children and child_count keep what they held; in nodes
// made by fill_children that is null and 0.
bool orv_parse_permission_data(const Json::Value& v, orv_permission_data_t* out) {
    if (v.isNull() || !out) return false;
    out->id = json_get_int64(v, "id", 0);
    read_text(out->name, v, "name");
    read_text(out->title, v, "title");
    return true;
}

bool orv_parse_permission_group_data(const Json::Value& v, orv_permission_group_data_t* out) {
    if (v.isNull() || !out) return false;
    // The platform spells the member so; label ids are 64-bit.
    out->permission_label_id = json_get_int64(v, "permission_lable_id", 0);
    read_text(out->name, v, "name");
    // One level only, since the permission converter does not descend. The array belongs to the
    // group record.
    fill_children(array_member(v, "permissions"), &out->permission_count, &out->permissions, orv_parse_permission_data);
    return true;
}

bool orv_parse_role_data(const Json::Value& v, orv_role_data_t* out) {
    if (v.isNull() || !out) return false;
    const Json::Value& info = member_ref(v, "info");
    // The role's own members sit inside "info", while its permissions are beside it. Without
    // "info" the conversion still succeeds, with just the permissions filled.
    if (!info.isNull()) {
        out->id = json_get_int64(info, "id", 0);
        read_text(out->title, info, "title");
        read_text(out->remark, info, "remark");
        // The administrator flag is derived from the "creator" number: any non-zero value makes it
        // true.
        out->is_admin = json_get_int(info, "creator", 0) != 0;
    }
    fill_children(array_member(v, "permissions"), &out->permission_count, &out->permissions, orv_parse_permission_data);
    return true;
}

bool orv_parse_order_data(const Json::Value& v, orv_order_data_t* out) {
    if (v.isNull() || !out) return false;
    read_text(out->order_id, v, "order_id");
    read_text(out->commodity_id, v, "commodity_id");
    read_text(out->commodity_name, v, "commodity_name");
    out->storage_period = json_get_int(v, "storage_period", 0);
    out->service_period = json_get_int(v, "service_period", 0);
    out->total = json_get_int(v, "total", 0);
    out->surplus = json_get_int(v, "surplus", 0);
    out->used = json_get_int(v, "used", 0);
    read_text(out->pay_price, v, "pay_price");
    return true;
}

// Returns a heap copy that the caller must free, or null when the member is not a string, is
// empty, or cannot be copied. The copy ends at the first zero byte, because strdup works on a C
// string.
static char* dup_if_text(const Json::Value& v, const char* key) {
    const Json::Value& m = member_ref(v, key);
    if (!m.isString()) return nullptr;
    std::string s = m.asString();
    return s.empty() ? nullptr : strdup(s.c_str());
}

bool orv_parse_message_data(const Json::Value& v, orv_message_data_t* out) {
    if (v.isNull() || !out) return false;
    read_text(out->id, v, "id");
    out->ent_id = json_get_int64(v, "ent_id", 0);
    read_text(out->app_id, v, "app_id");
    read_text(out->action, v, "action");
    // The pointer is replaced only when there is text, and the old one is not freed. The record
    // must therefore start with null pointers or have gone through orv_message_release, which also
    // frees what is allocated here.
    if (char* s = dup_if_text(v, "text")) out->text = s;
    if (char* s = dup_if_text(v, "extend")) out->extend = s;
    out->ctime = json_get_int64(v, "ctime", 0);
    if (char* s = dup_if_text(v, "source")) out->source = s;
    return true;
}

// Frees what lies below the node, not the node: child nodes are elements inside their parent's
// array and the root belongs to the caller.
void release_industry(orv_ent_industry_data_t* node) {
    if (!node) return;
    if (node->children) {
        // Descend before freeing, because the grandchildren's pointers are stored inside the array
        // that the next line gives back. child_count must match the allocated array.
        for (int i = 0; i < node->child_count; ++i) release_industry(&node->children[i]);
        std::free(node->children);
    }
    node->children = nullptr;
    node->child_count = 0;
}

// Children first, then their array, as for industries; the cleared members turn a repeated call
// into a no-op.
void release_area(orv_ent_area_data_t* node) {
    if (!node) return;
    if (node->children) {
        for (int i = 0; i < node->child_count; ++i) release_area(&node->children[i]);
        std::free(node->children);
    }
    node->children = nullptr;
    node->child_count = 0;
}

// Call it on the root only. Releasing a child separately is tolerated because its pointer is
// cleared, but the child itself must not be passed to free.
void release_group(orv_group_data_t* node) {
    if (!node) return;
    if (node->children) {
        for (int i = 0; i < node->child_count; ++i) release_group(&node->children[i]);
        std::free(node->children);
    }
    node->children = nullptr;
    node->child_count = 0;
}

void release_permission_node(orv_permission_data_t* node) {
    // Leaves return here with their child_count unchanged, unlike the other release functions,
    // which reset it in any case.
    if (!node || !node->children) return;
    for (int i = 0; i < node->child_count; ++i) release_permission_node(&node->children[i]);
    std::free(node->children);
    node->children = nullptr;
    node->child_count = 0;
}

}  // namespace orv
