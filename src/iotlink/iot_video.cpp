// Event clips, play URLs and media streams.
#include <cstdio>
#include <cstring>

#include "common/json/json_helpers.h"
#include "common/utils/text_utils.h"
#include "common/utils/time_utils.h"
#include "http_server.h"
#include "iot_impl.h"

namespace iot {

namespace {

// The match is exact, so an empty, missing or differently cased text such as "aes128" gives 3.
// Codes are not shared with video_encrypt_of: 1 is AES128 here but chacha2 there, and an unknown
// text is 3 here but 2 there.
int image_encrypt_of(const std::string& e) {
    if (e == "none") return 0;
    if (e == "AES128") return 1;
    if (e == "AES256") return 2;
    return 3;
}

// Any text other than the two named ones, the empty text included, gives 2.
int video_encrypt_of(const std::string& e) {
    if (e == "none") return 0;
    if (e == "chacha2") return 1;
    return 2;
}

// Fills `item` from the message source `s`. `read_own_cloud_id` and
// `read_recording_start` tell a list element from a single message.
void fill_item(const Json::Value& s, const char* device_name, bool read_own_cloud_id, bool read_recording_start,
               iot_video_message_item_t& item) {
    // This copy must come before the cloud_info block, whose id takes precedence when both are
    // present.
    if (read_own_cloud_id) copy_text(item.cloud_id, json_get_string(s, "cloud_id", ""));

    // Times are 64-bit: a 32-bit read breaks every time, offset and fallback
    // id from 2038 on.
    int64_t recording_start = 0;
    // When the flag is false recording_start stays 0, which turns off the offset calculation
    // further down.
    Json::Value cloud_info = json_get_member(s, "cloud_info");
    if (!cloud_info.isNull()) {
        copy_text(item.cloud_id, json_get_string(cloud_info, "cloud_id", ""));
        if (read_recording_start) recording_start = json_get_int64(cloud_info, "ctime", 0);
    }

    copy_text(item.title, json_get_string(s, "title", ""));
    // cloud_event_type wins when it has text; event_type is only the substitute, so both spellings
    // of the reply end up in the same field.
    std::string event_type = json_get_string(s, "cloud_event_type", "");
    if (event_type.empty()) event_type = json_get_string(s, "event_type", "");
    copy_text(item.event_type, event_type);
    // The time has to be read before the video block and the fallback id, since both use
    // item.ctime.
    item.ctime = json_get_int64(s, "ctime", 0);

    Json::Value image = json_get_member(s, "image");
    if (!image.isNull()) {
        copy_text(item.image_url, json_get_string(image, "url", ""));
        item.image_encrypt = image_encrypt_of(json_get_string(image, "encrypt", ""));
        copy_text(item.image_secretkey, json_get_string(image, "secretkey", ""));
    }
    Json::Value video = json_get_member(s, "video");
    if (!video.isNull()) {
        copy_text(item.video_url, json_get_string(video, "url", ""));
        item.video_encrypt = video_encrypt_of(json_get_string(video, "encrypt", ""));
        copy_text(item.video_secretkey, json_get_string(video, "secretkey", ""));
        item.duration = json_get_int(video, "duration", 0);
        // The offset is how far into the recording the event lies: ctime 1700000065 with a
        // recording start of 1700000000 gives 65. Without a start, or with an event at or before
        // it, the field keeps the zero set by the caller's memset.
        if (recording_start > 0 && item.ctime > recording_start)
            item.offset = static_cast<int>(static_cast<uint32_t>(item.ctime - recording_start));
    }

    // With no id from either source, one is built from the device and the time: "cam1" and
    // 1700000000 give "cam1_1700000000". The test relies on the caller having zeroed the item,
    // otherwise an old id would count as present. snprintf keeps the text within 63 characters
    // plus the terminator.
    if (item.cloud_id[0] == '\0') {
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%s_%lld", device_name, static_cast<long long>(item.ctime));
        copy_text(item.cloud_id, buf);
    }
}

}  // namespace

// `count` works both ways: on entry the capacity of `items`, on return the number of messages
// filled or needed. The reply is fetched and checked completely before any item is written, so
// every error return leaves `items` as it was.
int http_server::video_get_message_list(const char* product_key, const char* device_name, const char* token,
                                        const iot_video_message_query_t* filter, char* next_id_out,
                                        iot_video_message_item_t* items, unsigned* count) {
    if (!product_key || !device_name || !token || !items || !count) return IOT_ERR_INVALID_PARAM;
    // This one flag switches the path, the name of the list in the reply and the name of the event
    // type parameter together; they have to stay in step. A null filter means v1.
    bool v2 = filter && filter->use_v2 != 0;
    const char* path = v2 ? "/v2/message/list" : "/v1/message/cloud_list";
    const char* list_key = v2 ? "items" : "messages";

    header_list headers;
    gen_token_header(headers, token);
    param_map query;
    query["product_key"] = url_encode(product_key);
    query["device_name"] = url_encode(device_name);
    if (filter) {
        if (filter->start_time > 0) query["timestamp"] = std::to_string(static_cast<long long>(filter->end_time));
        // The filter's texts are fixed-size arrays that may be filled to the last byte without a
        // terminator, so the length is bounded by the array size.
        std::string nextid(filter->nextid, strnlen(filter->nextid, sizeof(filter->nextid)));
        if (!nextid.empty()) query["nextid"] = url_encode(nextid.c_str());
        std::string event_type(filter->event_type, strnlen(filter->event_type, sizeof(filter->event_type)));
        if (!event_type.empty()) query[v2 ? "event_type" : "cloud_event_type"] = url_encode(event_type.c_str());
        // A limit outside 1 to 999 is left out of the query rather than clamped or refused, so 0
        // can stand for no preference.
        if (filter->limit >= 1 && filter->limit <= 999) query["limit"] = std::to_string(filter->limit);
    }
    query["is_rollover"] = "1";

    std::string data;
    int rc = http_get(path, &headers, &query, data);
    if (rc != IOT_OK) return rc;
    Json::Value root = json_parse(data.c_str());
    if (root.isNull()) return IOT_ERR_DATA;

    Json::Value list = json_get_member(root, list_key);
    // A missing list, one of the wrong type and an empty one all count as success with zero
    // messages; `next_id_out` is not written then.
    if (!list.isArray() || list.empty()) {
        *count = 0;
        return IOT_OK;
    }
    unsigned n = list.size();
    // With room for 10 and 25 messages in the reply, `*count` becomes 25 and nothing is copied, so
    // the caller can enlarge the array and ask again.
    if (*count < n) {
        *count = n;
        return IOT_ERR_MEMORY;
    }
    // Written only after the capacity check, so a call repeated with a larger array still starts
    // from the same page. The caller's buffer must hold 64 bytes.
    if (next_id_out) copy_text(next_id_out, 64, json_get_string(root, "nextid", ""));
    for (unsigned i = 0; i < n; ++i) {
        iot_video_message_item_t& item = items[i];
        // fill_item skips the fields of absent members and tests cloud_id for emptiness, so each
        // item has to start zeroed.
        std::memset(&item, 0, sizeof(item));
        const Json::Value& e = list[i];
        copy_text(item.id, json_get_string(e, "id", ""));
        copy_text(item.tname, json_get_string(e, "tname", ""));
        Json::Value tdata = json_get_member(e, "tdata");
        // The id and tname come from the outer element, the rest from its tdata when there is one,
        // otherwise from the element itself.
        fill_item(tdata.isNull() ? e : tdata, device_name, true, true, item);
    }
    *count = n;
    return IOT_OK;
}

int http_server::video_get_message_info(const char* product_key, const char* device_name, const char* token,
                                        const char* message_id, const char* extend, iot_video_message_item_t* out) {
    if (!product_key || !device_name || !token || !message_id || !out) return IOT_ERR_INVALID_PARAM;
    header_list headers;
    gen_token_header(headers, token);
    param_map query;
    query["product_key"] = url_encode(product_key);
    query["device_name"] = url_encode(device_name);
    query["message_id"] = url_encode(message_id);
    if (extend && *extend) query["extend"] = url_encode(extend);

    std::string data;
    int rc = http_get("/v1/message/info", &headers, &query, data);
    if (rc != IOT_OK) return rc;
    Json::Value root = json_parse(data.c_str());
    if (root.isNull()) return IOT_ERR_DATA;
    Json::Value message = json_get_member(root, "message");
    // A reply without a message is still a success and leaves `out` untouched, so a caller that
    // must tell the two apart should clear `out` first.
    if (message.isNull()) return IOT_OK;

    std::memset(out, 0, sizeof(*out));
    copy_text(out->id, json_get_string(message, "id", ""));
    copy_text(out->tname, json_get_string(message, "author", ""));
    // Both flags are off for a single message: its own cloud_id is ignored and the offset stays 0.
    // The id comes from cloud_info, or else from the device name and time.
    fill_item(message, device_name, false, false, *out);
    return IOT_OK;
}

int http_server::video_get_play_url(const char* product_key, const char* device_name, const char* token,
                                    const char* url, iot_video_play_data_t* out) {
    if (!product_key || !device_name || !token || !url || !out) return IOT_ERR_INVALID_PARAM;
    header_list headers;
    gen_token_header(headers, token);
    param_map query;
    query["product_key"] = url_encode(product_key);
    query["device_name"] = url_encode(device_name);
    query["url"] = url_encode(url);

    std::string data;
    int rc = http_get("/v1/oss/get_play_url", &headers, &query, data);
    if (rc != IOT_OK) return rc;
    Json::Value root = json_parse(data.c_str());
    if (root.isNull()) return IOT_ERR_DATA;
    // The fields are copied without a check for emptiness: a reply lacking them yields an empty
    // url or an expire_time of 0 together with IOT_OK.
    copy_text(out->url, json_get_string(root, "url", ""));
    out->expire_time = json_get_int(root, "expire_time", 0);
    return IOT_OK;
}

// The caller sets `flv` to choose the protocol; url and time are written back into the same
// record, and only on success.
int http_server::video_get_media_info(const char* product_key, const char* device_name, const char* token,
                                      iot_media_stream_data_t* inout) {
    if (!product_key || !device_name || !token || !inout) return IOT_ERR_INVALID_PARAM;
    // A caller's bool may hold any non-zero byte: read it as a byte.
    unsigned char flv_byte = 0;
    std::memcpy(&flv_byte, &inout->flv, 1);
    const bool flv = flv_byte != 0;

    header_list headers;
    gen_token_header(headers, token);
    param_map query;
    query["product_key"] = url_encode(product_key);
    query["device_name"] = url_encode(device_name);
    query["extra"] = url_encode("{\"openid\":\"fenro_null\"}");
    query["protocols"] = flv ? "flv" : "private";
    // A fresh id is generated for each call, so two requests for the same device carry different
    // source ids.
    query["source_id"] = new_guid_text();
    query["need_video"] = "0";
    // Both conditions are needed: a host containing "test" and the test device's product key.
    // Other products on a test host send no video_env.
    if (host.find("test") != std::string::npos && std::strcmp(product_key, test_device_product_key()) == 0)
        query["video_env"] = "test";

    std::string data;
    int rc = http_post("/v2/gateway/iotapi/get_media_stream", &headers, &query, nullptr, data);
    if (rc != IOT_OK) return rc;
    Json::Value root = json_parse(data.c_str());
    if (root.isNull()) return IOT_ERR_DATA;

    std::string url;
    if (flv) {
        url = json_get_string(root, "flv", "");
    } else {
        // The flv member is a plain text, but the private one is serialised back to JSON text, so
        // `url` then holds JSON and not an address.
        Json::Value priv = json_get_member(root, "private");
        if (!priv.isNull()) url = json_to_string(priv, false, 6);
    }
    // Checked before the copy, so a reply without the chosen protocol keeps the caller's previous
    // url and time.
    if (url.empty()) return IOT_ERR_DATA;
    copy_text(inout->url, url);
    inout->time = now_ms();
    return IOT_OK;
}

}  // namespace iot
