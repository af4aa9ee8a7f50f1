// Event types, device properties, services, AI data and SIM card data.
#include <cstdlib>
#include <cstring>

#include "common/json/json_helpers.h"
#include "common/utils/text_utils.h"
#include "http_server.h"
#include "iot_impl.h"

namespace iot {

namespace {

// Parses the data text of a successful answer; null when it is not JSON.
Json::Value parse_data(const std::string& data) { return json_parse(data.c_str()); }

// The item layout of the answer's "extend" is the styled writer's own (three
// spaces of indent, trailing newline), which only the deprecated class gives.
std::string styled_text(const Json::Value& v) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The push and pop limit the silenced warning to this function, so other deprecated calls in
    // the file are still reported.
    Json::StyledWriter writer;
    return writer.write(v);
#pragma GCC diagnostic pop
}

// JsonCpp's tests look at the value and not at how it was written, so 3.0 counts as integral here
// while 3.5 does not.
bool is_integral(const Json::Value& v) { return v.isInt() || v.isUInt() || v.isInt64() || v.isUInt64(); }

}  // namespace

// As with the account lists, *count is the capacity on entry and the number of event types on
// return. The argument checks repeat those of the export, so direct callers are covered too.
int http_server::event_get_types(const char* product_key, const char* token, iot_event_type_data_t* items, int* count) {
    if (!product_key || !items || !count || *count <= 0) return IOT_ERR_INVALID_PARAM;
    header_list headers;
    gen_token_header(headers, token);
    param_map query;
    query["product_key"] = url_encode(product_key);
    std::string data;
    int rc = http_get("/v1/config/select_event_type", &headers, &query, data);
    if (rc != IOT_OK) return rc;
    Json::Value root = parse_data(data);
    if (root.isNull()) return IOT_ERR_DATA;
    Json::Value list = json_get_member(root, "select");
    if (!list.isArray()) return IOT_ERR_DATA;
    int n = static_cast<int>(list.size());
    // With room for 5 and 8 types in the answer, the call reports 8 through *count and writes no
    // item.
    if (*count < n) {
        *count = n;
        return IOT_ERR_MEMORY;
    }
    for (int i = 0; i < n; ++i) {
        copy_text(items[i].event_type, json_get_string(list[i], "event_type", ""));
        copy_text(items[i].name, json_get_string(list[i], "name", ""));
        copy_text(items[i].icon, json_get_string(list[i], "icon", ""));
    }
    *count = n;
    return IOT_OK;
}

// Reads the timestamps first and the values second, then joins the two by property name into one
// array of typed items. On success the array belongs to the caller.
int http_server::property_get_data(const char* product_key, const char* device_name, const char* token,
                                   const char* items, const char* type, int extend, iot_property_data_t* out) {
    if (!product_key || !device_name || !token || !out) return IOT_ERR_INVALID_PARAM;
    header_list headers;
    gen_token_header(headers, token);
    param_map query;
    query["product_key"] = url_encode(product_key);
    query["device_name"] = url_encode(device_name);
    // Null and empty both mean "no filter": the parameter is then left out of the query instead of
    // being sent empty.
    if (items && *items) query["items"] = url_encode(items);
    if (type && *type) query["type"] = url_encode(type);
    // Any value other than 0 or 1, such as -1, leaves the parameter out and so leaves the choice
    // to the server.
    if (extend == 0 || extend == 1) query["extend"] = std::to_string(extend);

    std::string data;
    int rc = http_get("/v1/iot/device/get_property", &headers, &query, data);
    if (rc != IOT_OK) return rc;
    Json::Value root = parse_data(data);
    if (root.isNull()) return IOT_ERR_DATA;

    // A "timestamp" or "result" that is JSON but not an object is as bad as
    // one that is not JSON: the answer cannot be read item by item.
    std::map<std::string, int64_t> stamps;
    // The timestamps arrive as JSON text inside a JSON string, which is why they are parsed a
    // second time. Empty text is accepted, and every item then gets timestamp 0.
    std::string ts_text = json_get_string(root, "timestamp", "");
    if (!ts_text.empty()) {
        Json::Value ts = json_parse(ts_text.c_str());
        if (ts.isNull() || !ts.isObject()) return IOT_ERR_DATA;
        for (const auto& name : ts.getMemberNames())
            stamps[name] = static_cast<int64_t>(json_get_uint64(ts, name.c_str(), 0));
    }

    std::string result_text = json_get_string(root, "result", "");
    // With empty result text the call can still succeed, but items and count are not written, so
    // the caller's record must start out zeroed if it is to be released.
    if (!result_text.empty()) {
        Json::Value result = json_parse(result_text.c_str());
        if (result.isNull() || !result.isObject()) return IOT_ERR_DATA;
        // Null properties are included in these names although they are skipped below, so the
        // array may have more room than items.
        std::vector<std::string> names = result.getMemberNames();
        // Room for every name (at least one, so the array always exists).
        auto* arr = static_cast<iot_property_item_t*>(
            std::calloc(names.empty() ? 1 : names.size(), sizeof(iot_property_item_t)));
        if (!arr) return IOT_ERR_MEMORY;
        // Counts the written items separately from the names, so no gaps arise:
        // {"a":1,"b":null,"c":"x"} allocates three slots, puts a and c into the first two and
        // reports a count of 2.
        int filled = 0;
        for (const auto& name : names) {
            const Json::Value& v = result[name];
            if (v.isNull()) continue;
            iot_property_item_t& item = arr[filled++];
            std::memset(&item, 0, sizeof(item));
            copy_text(item.identifier, name);
            // value_type tells the reader which field holds the value: 1 for value_int, 2 for
            // value_double, 3 for value_text. The integral test must come before isNumeric, which
            // is true for whole numbers as well and would turn them into doubles.
            if (v.isString()) {
                item.value_type = 3;
                copy_text(item.value_text, v.asString());
            } else if (v.isBool()) {
                // Booleans share type 1 with integers, so true and the number 1 look the same to
                // the reader.
                item.value_type = 1;
                item.value_int = v.asBool() ? 1 : 0;
            } else if (is_integral(v)) {
                // Large unsigned values come out negative: 18446744073709551615 is stored as -1,
                // and a reader expecting unsigned data has to cast it back.
                item.value_type = 1;
                // Above the signed range the bits are kept as they are.
                item.value_int = v.isInt64() ? v.asInt64() : static_cast<int64_t>(v.asUInt64());
            } else if (v.isNumeric()) {
                item.value_type = 2;
                item.value_double = v.asDouble();
            } else {
                // Arrays and objects end up here: the item carries its identifier and timestamp,
                // but its value fields stay zero.
                item.value_type = 0;
            }
            auto st = stamps.find(name);
            item.timestamp = st == stamps.end() ? 0 : st->second;
        }
        // Handed over only once it is filled; iot_property_release_data frees it. No return
        // follows that could report an error after this point.
        out->items = arr;
        out->count = filled;
    }

    Json::Value ext = json_get_member(root, "extend");
    // A missing "extend" leaves the caller's text as it was, whereas a missing message_id is
    // overwritten with empty text.
    if (!ext.isNull()) copy_text(out->extend, styled_text(ext));
    copy_text(out->message_id, json_get_string(root, "message_id", ""));
    return IOT_OK;
}

int http_server::property_set_data(const char* product_key, const char* device_name, const char* token,
                                   const char* items) {
    if (!product_key || !device_name || !token || !items) return IOT_ERR_INVALID_PARAM;
    header_list headers;
    gen_token_header(headers, token);
    param_map form;
    // Form values are handed over as they are, unlike the query values in this file, which are
    // encoded before the call.
    form["product_key"] = product_key;
    form["device_name"] = device_name;
    // Empty items are accepted, but the field is then left out of the form.
    if (*items) form["items"] = items;
    std::string data;
    // The answer's data is dropped; the caller learns only the result code.
    return http_post("/v1/iot/device/set_property", &headers, nullptr, &form, data);
}

int http_server::service_invoke(const char* product_key, const char* device_name, const char* token,
                                const char* identifier, const char* input, iot_invoke_service_result_t* out) {
    if (!product_key || !device_name || !token || !identifier || !input || !out) return IOT_ERR_INVALID_PARAM;
    header_list headers;
    gen_token_header(headers, token);
    param_map form;
    form["product_key"] = product_key;
    form["device_name"] = device_name;
    form["identifier"] = identifier;
    form["input"] = input;
    std::string data;
    int rc = http_post("/v1/iot/device/invoke_service", &headers, nullptr, &form, data);
    if (rc != IOT_OK) return rc;
    Json::Value root = parse_data(data);
    if (root.isNull()) return IOT_ERR_DATA;
    std::string r = json_get_string(root, "result", "");
    // An empty result is a success without output: error_no and result keep what the caller had in
    // them.
    if (r.empty()) return IOT_OK;
    Json::Value parsed = json_parse(r.c_str());
    if (parsed.isNull()) return IOT_ERR_DATA;
    // Falls back to 1, so an answer without this member is not mistaken for one that reports 0.
    out->error_no = json_get_int(parsed, "ErrorNO", 1);
    // Clears the whole field first, so no tail of a longer earlier result is left behind the new
    // text.
    std::memset(out->result, 0, sizeof(out->result));
    // The caller gets the result text as the server sent it, not a rewritten form; parsing served
    // only as a check and to read the error number.
    copy_text(out->result, r);
    return IOT_OK;
}

int http_server::device_get_ai_info(const char* product_key, const char* device_name, const char* token,
                                    iot_device_ai_data_t* out) {
    if (!product_key || !device_name || !token || !out) return IOT_ERR_INVALID_PARAM;
    header_list headers;
    gen_token_header(headers, token);
    param_map form;
    form["product_key"] = product_key;
    form["device_name"] = device_name;
    std::string data;
    int rc = http_post("/v1/gateway/quelt/get_latest_aidata", &headers, nullptr, &form, data);
    if (rc != IOT_OK) return rc;
    Json::Value root = parse_data(data);
    if (root.isNull()) return IOT_ERR_DATA;
    Json::Value inner = json_get_member(root, "data");
    if (inner.isNull()) return IOT_ERR_DATA;
    Json::Value skills = json_get_member(inner, "skill_ai_info");
    if (skills.isNull() || !skills.isObject()) return IOT_ERR_DATA;
    // No skills is a success that leaves *out untouched, unlike a missing or non-object
    // "skill_ai_info", which is a data error.
    if (skills.empty()) return IOT_OK;
    // Only the first name is used, and the order is that of text, not of numbers: "10" comes
    // before "9".
    std::vector<std::string> names = skills.getMemberNames();  // ascending byte order
    const Json::Value& first = skills[names.front()];
    if (first.isNull()) return IOT_ERR_DATA;
    copy_text(out->product_key, product_key);
    copy_text(out->device_name, device_name);
    // Stores the skill's value as JSON text; its name is not passed on to the caller.
    copy_text(out->ai_info, json_to_string(first, false, 6));
    return IOT_OK;
}

int http_server::get_device_iccid(const char* product_key, const char* device_name, const char* token,
                                  char* iccid_out) {
    if (!product_key || !device_name || !iccid_out) return IOT_ERR_INVALID_PARAM;
    header_list headers;
    gen_token_header(headers, token);
    param_map query;
    query["product_key"] = url_encode(product_key);
    query["device_name"] = url_encode(device_name);
    std::string data;
    int rc = http_get("/v2/gateway/iot/iccid", &headers, &query, data);
    if (rc != IOT_OK) return rc;
    Json::Value root = parse_data(data);
    if (root.isNull()) return IOT_ERR_DATA;
    std::string iccid = json_get_string(root, "iccid", "");
    // An answer without an ICCID is an error, and the caller's buffer has not been touched up to
    // this point.
    if (iccid.empty()) return IOT_ERR_DATA;
    // The buffer must have room for at least 128 bytes. Its size cannot be seen through the
    // pointer, so this is a fixed agreement with the caller.
    std::memset(iccid_out, 0, 128);
    copy_text(iccid_out, 128, iccid);
    return IOT_OK;
}

int http_server::get_device_card_detail(const char* product_key, const char* device_name, const char* token,
                                        const char* iccid, iot_card_detail_data_t* out) {
    if (!product_key || !device_name || !iccid || !out) return IOT_ERR_INVALID_PARAM;
    header_list headers;
    gen_token_header(headers, token);
    param_map query;
    // Only the ICCID identifies the card in this request; the product key and device name must be
    // non-null but are not sent.
    query["iccid"] = url_encode(iccid);
    std::string data;
    int rc = http_get("/v2/gateway/iot/card_detail", &headers, &query, data);
    if (rc != IOT_OK) return rc;
    Json::Value root = parse_data(data);
    if (root.isNull()) return IOT_ERR_DATA;
    // Cleared only after the answer has been parsed, so a failed request leaves the caller's
    // earlier record intact.
    std::memset(out, 0, sizeof(*out));
    // Skips empty values, so such fields stay zeroed. The size is passed in because the array's
    // extent is lost once it becomes a char pointer.
    auto copy_if = [&](char* dst, size_t size, const char* key) {
        std::string v = json_get_string(root, key, "");
        if (!v.empty()) copy_text(dst, size, v);
    };
    copy_if(out->iccid, sizeof(out->iccid), "iccid");
    copy_if(out->msisdn, sizeof(out->msisdn), "msisdn");
    copy_if(out->card_status, sizeof(out->card_status), "card_status");
    copy_if(out->activate_time, sizeof(out->activate_time), "activate_time");
    copy_if(out->service_expired_ts, sizeof(out->service_expired_ts), "service_expired_ts");
    out->operator_type = json_get_int(root, "operator_type", 0);
    return IOT_OK;
}

}  // namespace iot
