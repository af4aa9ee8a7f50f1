// Shared steps of the list exports.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <json/json.h>

#include "orv_http_server.h"
#include "orv_impl.h"

namespace orv {

// What a null element of a list answer does.
enum class null_element {
    fail_keep_count,  // 6; records before it written, *count untouched
    fail_set_count,   // 6; *count = number of elements
    skip,             // the record stays as it was and is still counted
};

// Writes the array `arr` into the caller's `items` (capacity *count).
// More elements than room: *count = needed, nothing written, `too_many`.
template <typename T, typename Conv>
int fill_list(const Json::Value& arr, T* items, int* count, Conv conv, int too_many, null_element on_null) {
    const Json::ArrayIndex n = arr.size();
    if (n > static_cast<Json::ArrayIndex>(*count)) {
        *count = static_cast<int>(n);
        return too_many;
    }
    for (Json::ArrayIndex i = 0; i < n; ++i) {
        if (!conv(arr[i], &items[i])) {
            if (on_null == null_element::skip) continue;
            if (on_null == null_element::fail_set_count) *count = static_cast<int>(n);
            return ORV_NET_SERVER_EXCEPT;
        }
    }
    *count = static_cast<int>(n);
    return ORV_OK;
}

// Text of a caller's fixed char array, never reading past its end.
template <size_t N>
inline std::string fixed_text(const char (&a)[N]) {
    size_t n = 0;
    while (n < N && a[n]) ++n;
    return std::string(a, n);
}

// The member `key` of a non-empty object, without copying it (lists can be
// large); a shared null value otherwise.
inline const Json::Value& member_ref(const Json::Value& v, const char* key) {
    static const Json::Value null_value;
    if (!v.isObject() || v.empty()) return null_value;
    const Json::Value* m = v.find(key, key + std::strlen(key));
    return m ? *m : null_value;
}

inline std::string i64(int64_t v) { return std::to_string(v); }

// Ids as signed decimals joined by "," (no spaces).
inline std::string join_ids(const int64_t* ids, int n) {
    std::string s;
    for (int i = 0; ids && i < n; ++i) {
        if (i) s += ',';
        s += std::to_string(ids[i]);
    }
    return s;
}

// The serial numbers of `count` device records joined by ",".
std::string device_sns(const orv_device_data_t* devices, int count);

// Server page size: the caller's size, or `def` when it is below `min_ok`.
inline int page_size(int size, int min_ok, int def) { return size < min_ok ? def : size; }

// Logs a data text that could not be turned into records; the outcome line
// of the pipeline only knows the envelope was fine.
inline int data_error(const char* op, int err) {
    ORV_LOG(1, "%s invalid data, err_no=%d, err_msg=%s", op, err, orv_err_msg(err));
    return err;
}

}  // namespace orv

#define ORV_GATE()                                                     \
    do {                                                               \
        if (!::orv::impl::instance().is_login()) return ORV_NOT_LOGIN; \
    } while (0)

#define ORV_SERVER() (::orv::impl::instance().server())
