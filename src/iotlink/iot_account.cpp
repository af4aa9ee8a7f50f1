// Countries, languages, sign-in and sign-out.
#include "common/json/json_helpers.h"
#include "http_server.h"
#include "iot_impl.h"

namespace iot {

namespace {

// The first element of a country's "hosts" in its text form; false when there
// is no usable text (missing, empty, not an array, or a nested value).
bool first_host(const Json::Value& element, std::string& out) {
    // A null, missing or non-array "hosts" is refused here, and so is an empty array, so element 0
    // exists when it is read below.
    Json::Value hosts = json_get_member(element, "hosts");
    if (!hosts.isArray() || hosts.empty()) return false;
    // The unsigned literal picks JsonCpp's index overload; a plain 0 could also be read as a null
    // key pointer.
    const Json::Value& h = hosts[0u];
    if (h.isArray() || h.isObject()) return false;
    // A JSON null counts as usable empty text, so the caller overwrites its host with "" instead
    // of leaving it alone.
    if (h.isNull()) {
        out.clear();
        return true;
    }
    // Numbers and booleans are converted to text too; asString throws for a value it cannot
    // convert, and that becomes a plain false.
    try {
        out = h.asString();
    } catch (...) {
        return false;
    }
    return true;
}

// Fetches the data's "list" array of `path`: 0, or an error number.
int fetch_list(http_server& s, const char* path, Json::Value& list) {
    std::string data;
    int rc = s.http_get(path, nullptr, nullptr, data);
    if (rc != IOT_OK) return rc;
    Json::Value root = json_parse(data.c_str());
    if (root.isNull()) return IOT_ERR_DATA;
    // The list is assigned before it is checked, so callers may read it only after IOT_OK.
    list = json_get_member(root, "list");
    if (!list.isArray()) return IOT_ERR_DATA;
    return IOT_OK;
}

}  // namespace

// On entry *count is the capacity of items; on return it is the number of countries. Both pointers
// must be valid, which the export checks beforehand.
int http_server::get_country_list(iot_country_data_t* items, int* count) {
    Json::Value list;
    int rc = fetch_list(*this, "/v1/app/country/list", list);
    if (rc != IOT_OK) return rc;
    int n = static_cast<int>(list.size());
    // With room for 10 and 12 countries in the answer, *count becomes 12 and no item is written,
    // so the caller can retry with a larger array.
    if (*count < n) {
        *count = n;
        return IOT_ERR_MEMORY;
    }
    for (int i = 0; i < n; ++i) {
        const Json::Value& e = list[i];
        copy_text(items[i].name, json_get_string(e, "name", ""));
        copy_text(items[i].code, json_get_string(e, "code", ""));
        copy_text(items[i].region, json_get_string(e, "region", ""));
        std::string host_text;
        // When first_host returns false, the host field keeps whatever the caller had in it.
        if (first_host(e, host_text)) copy_text(items[i].host, host_text);
    }
    *count = n;
    return IOT_OK;
}

int http_server::get_language_list(iot_language_data_t* items, int* count) {
    Json::Value list;
    int rc = fetch_list(*this, "/v1/app/lang/list", list);
    if (rc != IOT_OK) return rc;
    int n = static_cast<int>(list.size());
    // Follows the same capacity rule as the country list: the needed size comes back in *count and
    // the items stay untouched.
    if (*count < n) {
        *count = n;
        return IOT_ERR_MEMORY;
    }
    for (int i = 0; i < n; ++i) {
        copy_text(items[i].name, json_get_string(list[i], "name", ""));
        copy_text(items[i].code, json_get_string(list[i], "code", ""));
    }
    *count = n;
    return IOT_OK;
}

int http_server::user_login(const char* q, const char* t, iot_user_login_data_t* out) {
    Json::Value jws(Json::objectValue);
    jws["Q"] = q;
    jws["T"] = t;
    header_list headers{"Authorization: jws " + iot_base64_encode(json_to_string(jws, false, 6).c_str())};
    std::string data;
    int rc = http_post("/v1/app/login", &headers, nullptr, nullptr, data);
    if (rc != IOT_OK) return rc;
    Json::Value root = json_parse(data.c_str());
    if (root.isNull()) return IOT_ERR_DATA;
    copy_text(out->sid, json_get_string(root, "sid", ""));
    copy_text(out->push_alias, json_get_string(root, "push_alias", ""));
    // Reached only after the answer has been parsed, so a failed login leaves the earlier login
    // data in place. The sid is read back from the caller's record, so both hold the same text.
    set_login_info(q, t, out->sid);
    return IOT_OK;
}

int http_server::user_logout() {
    std::string data;
    int rc = http_post("/v1/app/logout", nullptr, nullptr, nullptr, data);
    // The login data is cleared only once the server has accepted the logout; after a failure it
    // is kept and the call can be repeated.
    if (rc != IOT_OK) return rc;
    Q.clear();
    T.clear();
    sid.clear();
    return IOT_OK;
}

}  // namespace iot
