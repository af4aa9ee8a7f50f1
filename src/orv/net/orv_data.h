// The result envelope of every platform request, the Qt meta-type names
// under which it travels through queued signals, and the copies and frees of
// library records that own nested allocations.
#pragma once

#include <QMetaType>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "iotlink.h"
#include "orvapi.h"

// ---- type names -------------------------------------------------------------
//
// A queued signal finds its argument type by the text that moc wrote for the
// signal's parameter. The compiler's run-time type names do not give that
// text with GCC (they are mangled), so every payload type states its own
// name here, spelled as the signals spell it.

template <class T>
struct orv_type_name;

#define ORV_DECLARE_TYPE_NAME(TYPE)                  \
    template <>                                      \
    struct orv_type_name<TYPE> {                     \
        static std::string value() { return #TYPE; } \
    }

ORV_DECLARE_TYPE_NAME(int);
ORV_DECLARE_TYPE_NAME(bool);
ORV_DECLARE_TYPE_NAME(void*);
ORV_DECLARE_TYPE_NAME(orv_user_login_data_t);
ORV_DECLARE_TYPE_NAME(orv_user_data_t);
ORV_DECLARE_TYPE_NAME(orv_ent_data_t);
ORV_DECLARE_TYPE_NAME(orv_group_data_t);
ORV_DECLARE_TYPE_NAME(orv_device_data_t);
ORV_DECLARE_TYPE_NAME(orv_role_data_t);
ORV_DECLARE_TYPE_NAME(orv_message_category_data_t);
ORV_DECLARE_TYPE_NAME(orv_message_data_t);
ORV_DECLARE_TYPE_NAME(iot_camera_auth_data_t);
ORV_DECLARE_TYPE_NAME(iot_property_data_t);
ORV_DECLARE_TYPE_NAME(iot_invoke_service_result_t);
ORV_DECLARE_TYPE_NAME(iot_device_ai_data_t);
ORV_DECLARE_TYPE_NAME(iot_video_message_item_t);
ORV_DECLARE_TYPE_NAME(iot_video_play_data_t);
ORV_DECLARE_TYPE_NAME(iot_event_type_data_t);
ORV_DECLARE_TYPE_NAME(iot_media_stream_data_t);

template <>
struct orv_type_name<std::string> {
    static std::string value() { return "std::string"; }
};

template <class A, class B>
struct orv_type_name<std::pair<A, B>> {
    static std::string value() {
        return "std::pair<" + orv_type_name<A>::value() + "," + orv_type_name<B>::value() + ">";
    }
};

template <class T>
struct orv_type_name<std::shared_ptr<T>> {
    static std::string value() { return "std::shared_ptr<" + orv_type_name<T>::value() + ">"; }
};

template <class T>
struct orv_type_name<std::vector<T>> {
    static std::string value() { return "std::vector<" + orv_type_name<T>::value() + ">"; }
};

// Turns a compiler's type-name text (as MSVC writes it) into the text of a
// Qt signature: drops "class " and "struct ", all blanks, the standard
// string's template arguments and the first vector allocator argument.
std::string type_name_readable(const std::string& text);

// Qt's normalised name of std::shared_ptr<orv_data<T>>, for example
// "std::shared_ptr<orv_data<std::string> >".
template <class T>
std::string orv_data_type_name() {
    std::string raw = "std::shared_ptr<orv_data<" + orv_type_name<T>::value() + ">>";
    return QMetaObject::normalizedType(raw.c_str()).toStdString();
}

template <class T>
class orv_data;

// Registers std::shared_ptr<orv_data<T>> under its signal name. Done once per
// type and process (the first caller wins, concurrent callers wait for it);
// returns the Qt type id.
template <class T>
int orv_register_data_type() {
    static const int id = qRegisterMetaType<std::shared_ptr<orv_data<T>>>(orv_data_type_name<T>().c_str());
    return id;
}

// ---- the envelope ---------------------------------------------------------

template <class T>
class orv_data {
public:
    typedef void (*release_func)(T*);

    int err_no = 0;
    std::string err_msg;
    void* context = nullptr;  // the caller's value, echoed, never dereferenced
    T data{};
    release_func release = nullptr;  // runs on the payload before it is destroyed

    orv_data() { orv_register_data_type<T>(); }
    explicit orv_data(release_func r) : release(r) { orv_register_data_type<T>(); }
    orv_data(T value, release_func r) : data(std::move(value)), release(r) { orv_register_data_type<T>(); }
    ~orv_data() {
        if (release) release(&data);
    }

    orv_data(const orv_data&) = delete;
    orv_data& operator=(const orv_data&) = delete;
};

// Release function of the vector payloads: drops every element (and with the
// last reference the record) and leaves the vector empty.
template <class V>
void orv_clear_vector(V* v) {
    if (v) V().swap(*v);
}

// Registers every envelope type the worker emits, and the plain argument
// types of its signals ("std::string", "int64_t"), so that a queued call can
// be built whichever signal comes first.
void orv_register_meta_types();

// ---- records with nested allocations ------------------------------------

// Deep copies: the destination is a zeroed record; a null destination does
// nothing, a null source zeroes the destination.
void copy_message_data(orv_message_data_t* dst, const orv_message_data_t* src);
void copy_permission_data(orv_permission_data_t* dst, const orv_permission_data_t* src);
void copy_permission_group_data(orv_permission_group_data_t* dst, const orv_permission_group_data_t* src);
void copy_role_data(orv_role_data_t* dst, const orv_role_data_t* src);

// Frees what the copies allocated. free_role_data also frees the record
// itself when `free_record` is set.
void free_permission_data(orv_permission_data_t* node);
void free_role_data(orv_role_data_t* role, bool free_record);

// Deleters of the records held by shared pointers. Records are allocated
// zeroed with calloc (make_record), so the program and the libraries free
// from the one C heap.
void delete_plain_record(void* record);
void delete_user_record(orv_user_data_t* record);
void delete_group_record(orv_group_data_t* record);
void delete_message_record(orv_message_data_t* record);
void delete_role_record(orv_role_data_t* record);
void delete_permission_group_record(orv_permission_group_data_t* record);
void delete_auth_record(iot_camera_auth_data_t* record);
void delete_property_record(iot_property_data_t* record);

template <class R>
void delete_plain(R* record) {
    delete_plain_record(record);
}

// A zeroed record owned by a shared pointer with `deleter`; null when
// memory runs out.
template <class R>
std::shared_ptr<R> make_record(void (*deleter)(R*) = &delete_plain<R>) {
    R* raw = static_cast<R*>(std::calloc(1, sizeof(R)));
    if (!raw) return std::shared_ptr<R>();
    // Should the control block fail to allocate, the deleter runs on the
    // record before the exception leaves.
    return std::shared_ptr<R>(raw, deleter);
}

// Appends a shared copy of each of the first `count` plain records (records
// that own no memory of their own) to `out`; stops at the first record that
// cannot be made.
template <class R>
void append_plain_copies(const R* items, int count, std::vector<std::shared_ptr<R>>& out) {
    for (int i = 0; i < count; ++i) {
        auto rec = make_record<R>();
        if (!rec) break;
        std::memcpy(rec.get(), &items[i], sizeof(R));
        out.push_back(rec);
    }
}
