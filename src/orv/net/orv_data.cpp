/*
 * Makes the request data types known to Qt and manages the heap memory of the C library's records.
 * The copy functions take the flat bytes first and then replace the owned pointers with fresh
 * allocations, level by level, so source and copy can be freed independently. Their memory comes
 * from the malloc family, which lets the library's release functions free copies as well. The
 * deleters at the end release what a record points to and then the record itself.
 */
#include "orv/net/orv_data.h"

#include <cstring>

#include "common/utils/text_utils.h"
#include "orv/net/product_support.h"

// Shortens a compiler's type name. The order matters: "class " and "struct " are matched with
// their trailing space, so they go before the spaces do, and the basic_string pattern is written
// without spaces, so it comes after. A vector of strings ends as "std::vector<std::string>". Only
// the first allocator argument is cut, so a vector of vectors keeps the outer one.
std::string type_name_readable(const std::string& text) {
    std::string s = text;
    replace_all(s, "class ", "");
    replace_all(s, "struct ", "");
    replace_all(s, " ", "");
    replace_all(s, "std::basic_string<char,std::char_traits<char>,std::allocator<char>>", "std::string");
    // The allocator marker is 16 characters long, so a shorter name cannot contain it.
    if (s.size() > 15) {
        static const char kAlloc[] = ",std::allocator<";
        size_t at = s.find(kAlloc);
        if (at != std::string::npos) {
            // The scan starts behind the marker's own "<", hence depth 1. For
            // ",std::allocator<std::pair<int,int>>" the depth goes 1, 2, 1, 0, and the text is
            // erased up to and including the last ">".
            int depth = 1;
            for (size_t i = at + sizeof(kAlloc) - 1; i < s.size(); ++i) {
                if (s[i] == '<') {
                    ++depth;
                } else if (s[i] == '>' && --depth == 0) {
                    s.erase(at, i - at + 1);
                    break;
                }
            }
        }
    }
    return s;
}

// Must run before the first queued signal that carries one of these types, since Qt cannot queue
// an argument of an unregistered type.
void orv_register_meta_types() {
    qRegisterMetaType<std::string>("std::string");
    // int64_t is a typedef, so the name is registered as the signal signatures spell it.
    qRegisterMetaType<int64_t>("int64_t");

    orv_register_data_type<std::string>();
    orv_register_data_type<std::pair<std::string, std::string>>();
    orv_register_data_type<void*>();
    orv_register_data_type<int>();
    orv_register_data_type<bool>();
    orv_register_data_type<orv_user_login_data_t>();
    orv_register_data_type<std::shared_ptr<orv_user_data_t>>();
    orv_register_data_type<std::shared_ptr<orv_group_data_t>>();
    orv_register_data_type<std::shared_ptr<orv_device_data_t>>();
    orv_register_data_type<std::shared_ptr<orv_message_category_data_t>>();
    orv_register_data_type<std::shared_ptr<iot_camera_auth_data_t>>();
    orv_register_data_type<std::shared_ptr<iot_property_data_t>>();
    orv_register_data_type<std::shared_ptr<iot_video_play_data_t>>();
    orv_register_data_type<std::shared_ptr<iot_video_message_item_t>>();
    orv_register_data_type<std::shared_ptr<iot_invoke_service_result_t>>();
    orv_register_data_type<std::shared_ptr<iot_device_ai_data_t>>();
    orv_register_data_type<std::shared_ptr<iot_media_stream_data_t>>();
    orv_register_data_type<std::vector<std::shared_ptr<orv_ent_data_t>>>();
    orv_register_data_type<std::vector<std::shared_ptr<orv_device_data_t>>>();
    orv_register_data_type<std::vector<std::shared_ptr<orv_role_data_t>>>();
    orv_register_data_type<std::vector<std::shared_ptr<orv_message_category_data_t>>>();
    orv_register_data_type<std::vector<std::shared_ptr<orv_message_data_t>>>();
    orv_register_data_type<std::vector<std::shared_ptr<iot_video_message_item_t>>>();
    orv_register_data_type<std::vector<std::shared_ptr<iot_event_type_data_t>>>();
    orv_register_data_type<std::vector<std::shared_ptr<orv_product_support_data_t>>>();
}

// ---- deep copies -------------------------------------------------------------

namespace {

// strdup allocates with malloc, so free() fits the result. Null stays null and is not turned into
// an empty string.
char* dup_text(const char* text) { return text ? strdup(text) : nullptr; }

// The zeroed memory means that a record not yet filled holds null pointers and zero counts. A
// count of zero or less gives null.
template <class R>
R* alloc_array(int count) {
    return count > 0 ? static_cast<R*>(std::calloc(static_cast<size_t>(count), sizeof(R))) : nullptr;
}

}  // namespace

// Overwrites `dst` without freeing what it held, so pass a fresh or already released record. A
// null source gives an all-zero record.
void copy_message_data(orv_message_data_t* dst, const orv_message_data_t* src) {
    if (!dst) return;
    if (!src) {
        std::memset(dst, 0, sizeof(*dst));
        return;
    }
    // This also copies the source's text pointers. The three lines below must replace them, or
    // both records would own the same strings.
    std::memcpy(dst, src, sizeof(*dst));
    dst->text = dup_text(src->text);
    dst->extend = dup_text(src->extend);
    dst->source = dup_text(src->source);
}

namespace {

// Deep-copies a child array of `count` records with `copy_one`; an empty
// source, or a failed allocation, leaves an empty array (count 0).
template <class R>
void copy_children(R*& dst_items, int& dst_count, const R* src_items, int src_count, void (*copy_one)(R*, const R*)) {
    // After the caller's memcpy this still points at the source's array, so it is cleared before
    // any early return could leave the two records sharing it.
    dst_items = nullptr;
    if (src_count <= 0 || !src_items) {
        dst_count = 0;
        return;
    }
    // On success `dst_count` is not written here: it already equals `src_count` through the
    // caller's memcpy. A new caller must copy the record first or set the count itself.
    dst_items = alloc_array<R>(src_count);
    if (!dst_items) {
        dst_count = 0;
        return;
    }
    for (int i = 0; i < src_count; ++i) copy_one(&dst_items[i], &src_items[i]);
}

}  // namespace

void copy_permission_data(orv_permission_data_t* dst, const orv_permission_data_t* src) {
    if (!dst) return;
    if (!src) {
        std::memset(dst, 0, sizeof(*dst));
        return;
    }
    std::memcpy(dst, src, sizeof(*dst));
    // Passing this function as the element copier makes the copy recursive; it ends at nodes
    // without children.
    copy_children(dst->children, dst->child_count, src->children, src->child_count, &copy_permission_data);
}

void copy_permission_group_data(orv_permission_group_data_t* dst, const orv_permission_group_data_t* src) {
    if (!dst) return;
    if (!src) {
        std::memset(dst, 0, sizeof(*dst));
        return;
    }
    std::memcpy(dst, src, sizeof(*dst));
    copy_children(dst->permissions, dst->permission_count, src->permissions, src->permission_count,
                  &copy_permission_data);
}

// A role owns two arrays: labels, whose groups each hold permission trees, and permissions of its
// own. Both are copied down to the leaves. As in the other copies, earlier contents of `dst` are
// not freed.
void copy_role_data(orv_role_data_t* dst, const orv_role_data_t* src) {
    if (!dst) return;
    if (!src) {
        std::memset(dst, 0, sizeof(*dst));
        return;
    }
    std::memcpy(dst, src, sizeof(*dst));
    copy_children(dst->labels, dst->label_count, src->labels, src->label_count, &copy_permission_group_data);
    copy_children(dst->permissions, dst->permission_count, src->permissions, src->permission_count,
                  &copy_permission_data);
}

// ---- frees -------------------------------------------------------------------

void free_permission_data(orv_permission_data_t* node) {
    // Frees what is below the node, never the node itself, because children are stored by value
    // inside their parent's array. Each child's subtree goes before the array that holds it, and
    // the reset fields make a second call harmless.
    if (!node || !node->children) return;
    for (int i = 0; i < node->child_count; ++i) free_permission_data(&node->children[i]);
    std::free(node->children);
    node->children = nullptr;
    node->child_count = 0;
}

// Pass false for `free_record` when the role was not allocated on its own, for example as an array
// element or a local variable; then only its contents are released.
void free_role_data(orv_role_data_t* role, bool free_record) {
    if (!role) return;
    // The copies allocate as the library does, so its own release fits.
    orv_role_release(role);
    if (free_record) std::free(role);
}

// ---- deleters ----------------------------------------------------------------

void delete_plain_record(void* record) { std::free(record); }

namespace {

// The library frees what the record points to, then the record goes.
template <class R>
void release_and_free(R* record, int (*release)(R*)) {
    // The release has to come first, since it reads the pointers stored in the record. Its result
    // is ignored, so the record is freed either way.
    if (!record) return;
    release(record);
    std::free(record);
}

}  // namespace

// The template ties the record type to its release function, so a mismatched pair does not
// compile. The record itself must come from the malloc family.
void delete_user_record(orv_user_data_t* record) { release_and_free(record, &orv_user_release); }

void delete_group_record(orv_group_data_t* record) { release_and_free(record, &orv_group_release); }

void delete_message_record(orv_message_data_t* record) { release_and_free(record, &orv_message_release); }

// Goes through free_role_data, which follows the same order: contents first, then the record.
void delete_role_record(orv_role_data_t* record) { free_role_data(record, true); }

void delete_permission_group_record(orv_permission_group_data_t* record) {
    release_and_free(record, &orv_permission_release);
}

void delete_auth_record(iot_camera_auth_data_t* record) { release_and_free(record, &iot_camera_release_auth_data); }

void delete_property_record(iot_property_data_t* record) { release_and_free(record, &iot_property_release_data); }
