/*
 * Converts JSON text from the pages into the library's C records. Each reader creates a record,
 * copies the members it knows with defaults for absent ones, and checks the identifying fields
 * last, returning null when they are missing. Nested lists are calloc blocks that belong to the
 * record; its deleter is given at creation, so a record refused at the end releases them too.
 * batch_objects and batch_ids come before the readers and split one text into the items of a
 * batch.
 */
#include "orv/ui/web/bridge/page_records.h"

#include <cstdlib>
#include <cstring>

#include <strings.h>

#include "common/json/json_helpers.h"
#include "common/utils/text_utils.h"
#include "common/log/xlog.h"
#include "orv/net/orv_data.h"

namespace page_records {

namespace {

// The size is deduced from the destination array, so the bound cannot disagree with the field, and
// a plain pointer does not compile. An absent key stores empty text, which is what the readers'
// final checks look for.
template <size_t N>
void read_text(char (&dst)[N], const Json::Value& object, const char* key) {
    copy_text(dst, N, json_get_string(object, key, ""));
}

// A zeroed array of `count` elements for a record's nested list (freed with
// free() by the record's deleter); null when count is 0 or memory runs out.
template <class T>
T* alloc_array(int count) {
    if (count <= 0) return nullptr;
    return static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
}

// A non-empty JSON array's length, else 0.
int array_length(const Json::Value& list) {
    if (!list.isArray() || list.empty()) return 0;
    return static_cast<int>(list.size());
}

// Each department keeps its data, including its "child" array, under "info", and the recursion
// follows that nesting. Children are not checked for an id or title; read_group checks the root
// alone.
void read_group_node(orv_group_data_t* node, const Json::Value& object) {
    const Json::Value info = json_get_member(object, "info");
    node->id = json_get_int64(info, "id", 0);
    read_text(node->title, info, "title");
    node->ent_id = json_get_int64(info, "ent_id", 0);
    node->parent_id = json_get_int64(info, "parent_id", 0);
    const Json::Value children = json_get_member(info, "child");
    const int count = array_length(children);
    node->children = alloc_array<orv_group_data_t>(count);
    // The count is set only when the block exists, so count and pointer agree for whoever walks or
    // frees the tree. If memory runs out, the node simply has no children.
    if (node->children) {
        node->child_count = count;
        for (int i = 0; i < count; ++i) read_group_node(&node->children[i], children[i]);
    }
    node->device_count = json_get_int(info, "device_count", 0);
    node->online_count = json_get_int(info, "online_count", 0);
}

// Permission fields sit directly in the object, with no "info" around them. Roles read the whole
// tree; permission groups pass false and take one level.
void read_permission_node(orv_permission_data_t* node, const Json::Value& object, bool with_children) {
    node->id = json_get_int64(object, "id", 0);
    read_text(node->name, object, "name");
    read_text(node->title, object, "title");
    // The nodes come from a zeroed block, so leaving here means a null child list with count 0.
    if (!with_children) return;
    const Json::Value children = json_get_member(object, "child");
    const int count = array_length(children);
    node->children = alloc_array<orv_permission_data_t>(count);
    if (node->children) {
        node->child_count = count;
        for (int i = 0; i < count; ++i) read_permission_node(&node->children[i], children[i], true);
    }
}

// The label id: a 32-bit integer widened with its sign. json_get_int64
// reads it whole, so that no conversion of an out-of-range number throws.
int64_t read_label_id(const Json::Value& object, const char* key) { return json_get_int64(object, key, 0); }

}  // namespace

Json::Value parse(const QString& text) { return json_parse(text.toUtf8().constData()); }

void copy_text(char* dst, size_t size, const std::string& text) { copy_utf8_text(dst, size, text); }

std::vector<Json::Value> batch_objects(const QString& text) {
    std::vector<Json::Value> items;
    const Json::Value value = parse(text);
    if (value.isArray()) {
        for (const Json::Value& element : value) items.push_back(element);
    } else {
        // Anything that is not an array becomes one item, even a null value, and the reader
        // decides whether it is usable. Only an empty array yields no items.
        items.push_back(value);
    }
    return items;
}

std::vector<std::string> batch_ids(const QString& text, int* skipped) {
    std::vector<std::string> ids;
    if (skipped) *skipped = 0;
    const Json::Value value = parse(text);
    if (!value.isArray()) {
        // Uses the text as it came and not the parsed value, so a plain id such as 007 is not
        // turned into the number 7.
        ids.push_back(text.toStdString());
        return ids;
    }
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        std::string id;
        // For ["a", {}, "b"] the result is a and b with one skipped; the order of the ids is kept.
        if (json_value_text(value[i], &id)) {
            ids.push_back(id);
        } else {
            LOG_WARN("[web_page]removal element %u is %s, not an id; left out", i,
                     value[i].isArray() ? "an array" : "an object");
            if (skipped) ++*skipped;
        }
    }
    return ids;
}

std::shared_ptr<orv_ent_data_t> read_ent(const Json::Value& object) {
    auto rec = make_record<orv_ent_data_t>();
    if (!rec) return nullptr;
    rec->id = json_get_int64(object, "id", 0);
    read_text(rec->name, object, "name");
    read_text(rec->brief, object, "brief");
    read_text(rec->logo, object, "logo");
    rec->type = json_get_int(object, "type", 0);
    rec->industry = json_get_int(object, "industry", 0);
    rec->scale = json_get_int(object, "scale", 0);
    read_text(rec->contact, object, "contact");
    read_text(rec->phone, object, "phone");
    read_text(rec->email, object, "email");
    read_text(rec->area, object, "area");
    read_text(rec->address, object, "address");
    // An absent id was read as 0 and is refused here. A negative id passes, unlike in read_role
    // and read_permission_group, which need a positive one.
    if (rec->id == 0 || rec->name[0] == '\0') return nullptr;
    return rec;
}

std::shared_ptr<orv_user_data_t> read_user(const Json::Value& object) {
    auto rec = make_record<orv_user_data_t>(&delete_user_record);
    if (!rec) return nullptr;
    read_text(rec->qid, object, "qid");
    read_text(rec->user_name, object, "user_name");
    read_text(rec->nick_name, object, "nick_name");
    read_text(rec->remark, object, "remark");
    const Json::Value roles = json_get_member(object, "role_ids");
    if (roles.isArray()) {
        for (const Json::Value& role : roles) {
            int64_t id = 0;
            // The record holds one role, so the first readable id wins: [{}, 7, 9] gives 7, and
            // the rest is ignored.
            if (json_value_int64(role, &id)) {
                rec->role_id = id;
                break;
            }
        }
    }
    const Json::Value departments = json_get_member(object, "department_ids");
    const int count = array_length(departments);
    rec->department_ids = alloc_array<int64_t>(count);
    if (rec->department_ids) {
        rec->department_count = count;
        for (int i = 0; i < count; ++i) {
            int64_t id = 0;
            // Unlike the roles, an unreadable department keeps its place as 0: [5, {}, 8] is
            // stored as 5, 0, 8 with a count of 3.
            if (json_value_int64(departments[i], &id)) rec->department_ids[i] = id;
        }
    }
    if (rec->qid[0] == '\0') return nullptr;
    return rec;
}

std::shared_ptr<orv_app_data_t> read_app(const Json::Value& object) {
    auto rec = make_record<orv_app_data_t>();
    if (!rec) return nullptr;
    read_text(rec->app_id, object, "app_id");
    read_text(rec->title, object, "title");
    read_text(rec->desc, object, "desc");
    read_text(rec->logo, object, "logo");
    rec->type = json_get_int(object, "type", 0);
    rec->permission_label_id = read_label_id(object, "permission_label_id");
    const Json::Value platform = json_get_member(object, "platform");
    if (!platform.isNull()) {
        read_text(rec->android, platform, "android");
        read_text(rec->ios, platform, "ios");
        read_text(rec->pc, platform, "pc");
    }
    // Nothing in the object is consulted for this, so an application read from a page always
    // counts as enabled.
    rec->enabled = true;
    if (rec->app_id[0] == '\0' || rec->title[0] == '\0') return nullptr;
    return rec;
}

std::shared_ptr<orv_group_data_t> read_group(const Json::Value& object) {
    auto rec = make_record<orv_group_data_t>(&delete_group_record);
    if (!rec) return nullptr;
    read_group_node(rec.get(), object);
    // The tree is already built when this refuses it; delete_group_record then frees the root
    // together with its children.
    if (json_get_member(object, "info").isNull() || rec->id == 0 || rec->title[0] == '\0') return nullptr;
    return rec;
}

std::shared_ptr<orv_device_data_t> read_device(const Json::Value& object) {
    auto rec = make_record<orv_device_data_t>();
    if (!rec) return nullptr;
    read_text(rec->id, object, "id");
    read_text(rec->title, object, "title");
    read_text(rec->sn, object, "sn");
    read_text(rec->token, object, "token");
    const Json::Value thumbnail = json_get_member(object, "thumbnail");
    if (!thumbnail.isNull()) {
        read_text(rec->thumbnail_url, thumbnail, "url");
        read_text(rec->thumbnail_secret_key, thumbnail, "secret_key");
        const std::string encrypt = json_get_string(thumbnail, "encrypt", "");
        // The comparison ignores case. Any other text, or none, leaves the field as make_record
        // set it.
        if (strcasecmp(encrypt.c_str(), "aes128") == 0)
            rec->thumbnail_encrypt = 1;
        else if (strcasecmp(encrypt.c_str(), "aes256") == 0)
            rec->thumbnail_encrypt = 2;
    }
    // Only the exact text "offline" gives 0. An absent status, or any other word, counts as
    // online.
    rec->online = json_get_string(object, "online_status", "") == "offline" ? 0 : 1;
    rec->bind_ts = json_get_uint64(object, "bind_ts", 0);
    rec->ent_id = json_get_int64(object, "ent_id", 0);
    rec->did = json_get_int64(object, "group_id", 0);
    read_text(rec->product_key, object, "product_key");
    read_text(rec->product_name, object, "product_name");
    read_text(rec->product_logo, object, "product_logo");
    read_text(rec->category_name, object, "category_name");
    if (rec->id[0] == '\0' || rec->sn[0] == '\0') return nullptr;
    return rec;
}

std::shared_ptr<orv_role_data_t> read_role(const Json::Value& object) {
    auto rec = make_record<orv_role_data_t>(&delete_role_record);
    if (!rec) return nullptr;
    const Json::Value info = json_get_member(object, "info");
    rec->id = json_get_int64(info, "id", 0);
    read_text(rec->title, info, "title");
    read_text(rec->remark, info, "remark");
    rec->is_admin = json_get_int(info, "creator", 0) != 0;
    // The permissions stand beside "info", not inside it as a department's children do.
    const Json::Value permissions = json_get_member(object, "permissions");
    const int count = array_length(permissions);
    rec->permissions = alloc_array<orv_permission_data_t>(count);
    if (rec->permissions) {
        rec->permission_count = count;
        for (int i = 0; i < count; ++i) read_permission_node(&rec->permissions[i], permissions[i], true);
    }
    if (rec->id <= 0 || rec->title[0] == '\0') return nullptr;
    return rec;
}

std::shared_ptr<orv_permission_group_data_t> read_permission_group(const Json::Value& object) {
    auto rec = make_record<orv_permission_group_data_t>(&delete_permission_group_record);
    if (!rec) return nullptr;
    // This key is spelled with "lable", unlike the one read_app uses. A key that matches nothing
    // reads as 0, and the final check then drops the whole group, so the spelling has to be the
    // page's.
    rec->permission_label_id = read_label_id(object, "permission_lable_id");
    read_text(rec->name, object, "name");
    const Json::Value permissions = json_get_member(object, "permissions");
    const int count = array_length(permissions);
    rec->permissions = alloc_array<orv_permission_data_t>(count);
    if (rec->permissions) {
        rec->permission_count = count;
        for (int i = 0; i < count; ++i) {
            // A null element still takes a place: [null, {...}] gives a count of 2 whose first
            // entry has id 0 and empty texts.
            if (!permissions[i].isNull()) read_permission_node(&rec->permissions[i], permissions[i], false);
        }
    }
    if (rec->permission_label_id <= 0 || rec->name[0] == '\0') return nullptr;
    return rec;
}

}  // namespace page_records
