// Library records made from the JSON objects that the management pages send
// through "webBridge". Each reader returns a zero-filled record made with
// make_record, whose deleter frees what the record owns, or null when the
// object does not make a valid record (the validity rule is given at each
// reader). Texts are read leniently (numbers give their decimal text) and cut
// to the field's size less one; numbers are read leniently (numeric text
// accepted, default 0). Nested arrays are allocated with calloc, since the
// deleters release them with free().
#pragma once

#include <QString>

#include <json/json.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orv/net/orv_data.h"

namespace page_records {

// The page's text as JSON; invalid JSON gives a null value.
Json::Value parse(const QString& text);

// `text` into dst[size], cut to size - 1 bytes and always terminated.
void copy_text(char* dst, size_t size, const std::string& text);

// The items of a batch text: the elements of a JSON array, or else the whole
// text as one item: the parsed value (objects), or for removals the text
// itself, unparsed.
std::vector<Json::Value> batch_objects(const QString& text);
// The ids of a removal batch. Array elements are read as text (see
// json_value_text); arrays and objects in the array have no id and are left
// out, counted in `skipped` when given.
std::vector<std::string> batch_ids(const QString& text, int* skipped = nullptr);

// Enterprise: valid when "id" is not 0 and "name" is not empty.
std::shared_ptr<orv_ent_data_t> read_ent(const Json::Value& object);
// User: valid when "qid" is not empty.
std::shared_ptr<orv_user_data_t> read_user(const Json::Value& object);
// Application: valid when "app_id" and "title" are not empty; always enabled.
std::shared_ptr<orv_app_data_t> read_app(const Json::Value& object);
// Group (keys inside "info", children read into every slot whether valid or
// not): valid when "info" is there, its "id" is not 0 and "title" not empty.
std::shared_ptr<orv_group_data_t> read_group(const Json::Value& object);
// Device: valid when "id" and "sn" are not empty.
std::shared_ptr<orv_device_data_t> read_device(const Json::Value& object);
// Role ("info" and "permissions"): valid when the id is above 0 and the
// title is not empty.
std::shared_ptr<orv_role_data_t> read_role(const Json::Value& object);
// Permission group ("permission_lable_id", "name", "permissions"): valid when
// the label id is above 0 and the name is not empty.
std::shared_ptr<orv_permission_group_data_t> read_permission_group(const Json::Value& object);

// A list text: false when it is not a JSON array; otherwise `out` gets the
// valid records in order (none may be valid).
template <class R>
bool read_list(const QString& text, std::shared_ptr<R> (*reader)(const Json::Value&),
               std::vector<std::shared_ptr<R>>* out) {
    const Json::Value value = parse(text);
    if (!value.isArray()) return false;
    for (const Json::Value& element : value) {
        std::shared_ptr<R> record = reader(element);
        if (record) out->push_back(record);
    }
    return true;
}

// The valid records of a batch of objects (see batch_objects); `dropped`
// counts the items that made no valid record.
template <class R>
std::vector<std::shared_ptr<R>> read_batch(const QString& text, std::shared_ptr<R> (*reader)(const Json::Value&),
                                           int* dropped) {
    std::vector<std::shared_ptr<R>> records;
    *dropped = 0;
    for (const Json::Value& item : batch_objects(text)) {
        std::shared_ptr<R> record = reader(item);
        if (record)
            records.push_back(record);
        else
            ++*dropped;
    }
    return records;
}

// Hands each item to the cache: notify true when there is exactly one, false
// otherwise, then one reset notification after two or more.
template <class T>
void hand_over_batch(const std::vector<T>& items, const std::function<void(const T&, bool)>& hand,
                     const std::function<void()>& reset) {
    const bool notify = items.size() == 1;
    for (const T& item : items) hand(item, notify);
    if (items.size() >= 2) reset();
}

}  // namespace page_records
