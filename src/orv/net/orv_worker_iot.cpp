// The worker's requests to the IoT platform.
#include <algorithm>
#include <cstring>
#include <set>

#include "common/log/xlog.h"
#include "orv/net/orv_worker.h"
#include "orv/net/orv_worker_util.h"

using namespace orv_worker_util;

namespace {

// Tokens never reach the log: only whether the caller passed one.
const char* token_mark(const std::string& token) { return token.empty() ? "" : "***"; }

}  // namespace

// Queues the request. The arguments are taken by value so that the lambda's copies outlive this
// call, and the _thread body works on references to those copies. The worker itself is captured
// only as a pointer, so it has to stay alive until the queued body has run.
void orv_worker::device_get_auth_data(std::string product_key, std::string device_name, std::string token,
                                      void* context) {
    submit([=] { device_get_auth_data_thread(product_key, device_name, token, context); });
}

// Makes the record, resolves the token, calls the library and then emits. The signal goes out on
// failure too, with err_no set, so the receiver gets an answer for either outcome. The other
// single-record bodies below keep the same order.
void orv_worker::device_get_auth_data_thread(const std::string& product_key, const std::string& device_name,
                                             const std::string& token, void* context) {
    auto result = std::make_shared<orv_data<std::shared_ptr<iot_camera_auth_data_t>>>();
    result->data = make_record<iot_camera_auth_data_t>(&delete_auth_record);
    // The library gets the resolved token, while the signal repeats the one the caller passed. A
    // receiver can so match the answer to its request by the same arguments.
    std::string resolved = get_device_token(product_key, device_name, token);
    result->err_no =
        iot_camera_get_auth_data(product_key.c_str(), device_name.c_str(), resolved.c_str(), result->data.get());
    result->err_msg = iot_err_msg(result->err_no);
    result->context = context;
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, product_key=%s, device_name=%s, token=%s, count=%d", ORV_FN,
             result->err_no, result->err_msg.c_str(), product_key.c_str(), device_name.c_str(), token_mark(token),
             result->data ? result->data->secret_key_count : 0);
    emit device_get_auth_data_finished(product_key, device_name, token, result);
}

void orv_worker::device_get_property_data(std::string product_key, std::string device_name, std::string token,
                                          std::string itmes, std::string type, int extend, void* context) {
    // itmes, type and extend go into the library call and again into the signal, which lets a
    // receiver tell apart requests for different properties of one device.
    submit([=] { device_get_property_data_thread(product_key, device_name, token, itmes, type, extend, context); });
}

void orv_worker::device_get_property_data_thread(const std::string& product_key, const std::string& device_name,
                                                 const std::string& token, const std::string& itmes,
                                                 const std::string& type, int extend, void* context) {
    auto result = std::make_shared<orv_data<std::shared_ptr<iot_property_data_t>>>();
    result->data = make_record<iot_property_data_t>(&delete_property_record);
    std::string resolved = get_device_token(product_key, device_name, token);
    result->err_no = iot_property_get_data(product_key.c_str(), device_name.c_str(), resolved.c_str(), itmes.c_str(),
                                           type.c_str(), extend, result->data.get());
    result->err_msg = iot_err_msg(result->err_no);
    result->context = context;
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, product_key=%s, device_name=%s, token=%s, count=%d", ORV_FN,
             result->err_no, result->err_msg.c_str(), product_key.c_str(), device_name.c_str(), token_mark(token),
             result->data ? result->data->count : 0);
    emit device_get_property_data_finished(product_key, device_name, token, itmes, type, extend, result);
}

void orv_worker::device_invoke_service(std::string product_key, std::string device_name, std::string token,
                                       std::string identifier, std::string input, void* context) {
    submit([=] { device_invoke_service_thread(product_key, device_name, token, identifier, input, context); });
}

void orv_worker::device_invoke_service_thread(const std::string& product_key, const std::string& device_name,
                                              const std::string& token, const std::string& identifier,
                                              const std::string& input, void* context) {
    auto result = std::make_shared<orv_data<std::shared_ptr<iot_invoke_service_result_t>>>();
    result->data = make_record<iot_invoke_service_result_t>();
    std::string resolved = get_device_token(product_key, device_name, token);
    // Both texts are passed as C strings, so a zero byte inside identifier or input would end it
    // early.
    result->err_no = iot_service_invoke(product_key.c_str(), device_name.c_str(), resolved.c_str(), identifier.c_str(),
                                        input.c_str(), result->data.get());
    result->err_msg = iot_err_msg(result->err_no);
    result->context = context;
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, product_key=%s, device_name=%s, token=%s, data=%s", ORV_FN,
             result->err_no, result->err_msg.c_str(), product_key.c_str(), device_name.c_str(), token_mark(token),
             result->data ? field_text(result->data->result).c_str() : "");
    emit device_invoke_service_finished(product_key, device_name, token, identifier, input, result);
}

void orv_worker::device_get_ai_info(std::string product_key, std::string device_name, std::string token,
                                    void* context) {
    submit([=] { device_get_ai_info_thread(product_key, device_name, token, context); });
}

void orv_worker::device_get_ai_info_thread(const std::string& product_key, const std::string& device_name,
                                           const std::string& token, void* context) {
    auto result = std::make_shared<orv_data<std::shared_ptr<iot_device_ai_data_t>>>();
    result->data = make_record<iot_device_ai_data_t>();
    std::string resolved = get_device_token(product_key, device_name, token);
    result->err_no =
        iot_device_get_ai_info(product_key.c_str(), device_name.c_str(), resolved.c_str(), result->data.get());
    result->err_msg = iot_err_msg(result->err_no);
    result->context = context;
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, product_key=%s, device_name=%s, data=%s", ORV_FN, result->err_no,
             result->err_msg.c_str(), product_key.c_str(), device_name.c_str(),
             result->data ? field_text(result->data->ai_info).c_str() : "");
    emit device_get_ai_info_finished(product_key, device_name, token, result);
}

void orv_worker::device_get_video_message_info(std::string product_key, std::string device_name, std::string token,
                                               std::string message_id, std::string extend, void* context) {
    submit([=] { device_get_video_message_info_thread(product_key, device_name, token, message_id, extend, context); });
}

void orv_worker::device_get_video_message_info_thread(const std::string& product_key, const std::string& device_name,
                                                      const std::string& token, const std::string& message_id,
                                                      const std::string& extend, void* context) {
    // The same record type as in the list request further down, so a receiver can handle a single
    // message and a listed one alike.
    auto result = std::make_shared<orv_data<std::shared_ptr<iot_video_message_item_t>>>();
    result->data = make_record<iot_video_message_item_t>();
    std::string resolved = get_device_token(product_key, device_name, token);
    result->err_no = iot_video_get_message_info(product_key.c_str(), device_name.c_str(), resolved.c_str(),
                                                message_id.c_str(), extend.c_str(), result->data.get());
    result->err_msg = iot_err_msg(result->err_no);
    result->context = context;
    emit device_get_video_message_info_finished(product_key, device_name, token, message_id, extend, result);
}

void orv_worker::device_get_video_play_url(std::string product_key, std::string device_name, std::string token,
                                           std::string url, void* context) {
    submit([=] { device_get_video_play_url_thread(product_key, device_name, token, url, context); });
}

void orv_worker::device_get_video_play_url_thread(const std::string& product_key, const std::string& device_name,
                                                  const std::string& token, const std::string& url, void* context) {
    auto result = std::make_shared<orv_data<std::shared_ptr<iot_video_play_data_t>>>();
    result->data = make_record<iot_video_play_data_t>();
    std::string resolved = get_device_token(product_key, device_name, token);
    // The library writes into this zeroed local, and the result takes over url and expire_time
    // only on success. After an error the receiver finds the record as make_record left it,
    // whatever the library wrote before failing.
    iot_video_play_data_t local;
    std::memset(&local, 0, sizeof(local));
    result->err_no =
        iot_video_get_play_url(product_key.c_str(), device_name.c_str(), resolved.c_str(), url.c_str(), &local);
    result->err_msg = iot_err_msg(result->err_no);
    result->context = context;
    if (result->err_no == 0 && result->data) {
        std::string text = field_text(local.url);
        std::snprintf(result->data->url, sizeof(result->data->url), "%s", text.c_str());
        result->data->expire_time = local.expire_time;
    }
    emit device_get_video_play_url_finished(product_key, device_name, token, url, result);
}

// Blocking counterpart of the request above: it runs on the calling thread, emits nothing and
// returns the library's error number. The token is resolved here because fetch_video_play_url
// sends the one it is given as it stands.
int orv_worker::get_video_play_url(const std::string& product_key, const std::string& device_name,
                                   const std::string& token, const std::string& url, std::string* play_url) {
    return fetch_video_play_url(product_key, device_name, get_device_token(product_key, device_name, token), url,
                                play_url);
}

int orv_worker::fetch_video_play_url(const std::string& product_key, const std::string& device_name,
                                     const std::string& token, const std::string& url, std::string* play_url) {
    iot_video_play_data_t play;
    std::memset(&play, 0, sizeof(play));
    const int err = iot_video_get_play_url(product_key.c_str(), device_name.c_str(), token.c_str(), url.c_str(), &play);
    // play_url may be null when only the error number matters. Otherwise it is overwritten in both
    // cases, with an empty string on error, so an old url in the caller's variable cannot be taken
    // for the new one.
    if (play_url) *play_url = err == 0 ? field_text(play.url) : std::string();
    return err;
}

// The finished signal leaves out event_type and type, so two queries over the same period that
// differ only in those are told apart by context.
void orv_worker::device_get_video_message(std::string product_key, std::string device_name, std::string token,
                                          int64_t start_time, int64_t end_time, std::string event_type, int type,
                                          void* context) {
    submit([=] {
        device_get_video_message_thread(product_key, device_name, token, start_time, end_time, event_type, type,
                                        context);
    });
}

// Collects the clips page by page: the library fills one reused array, each accepted item is
// copied into a record of its own, and the cursor of one answer becomes query.nextid for the next.
// All records reach the receiver in one signal. An error on a later page ends the loop but keeps
// the records of earlier pages, so err_no can be non-zero beside a non-empty list.
void orv_worker::device_get_video_message_thread(const std::string& product_key, const std::string& device_name,
                                                 const std::string& token, int64_t start_time, int64_t end_time,
                                                 const std::string& event_type, int type, void* context) {
    typedef std::vector<std::shared_ptr<iot_video_message_item_t>> list_t;
    auto result = std::make_shared<orv_data<list_t>>();
    // Set ahead of the early returns, so that their signals carry the caller's context too.
    result->context = context;
    static const unsigned kPageItems = 200;

    iot_video_message_query_t query;
    std::memset(&query, 0, sizeof(query));
    // A cut event type would ask for another type's clips: refuse it.
    if (event_type.size() >= sizeof(query.event_type)) {
        result->err_no = 2;
        result->err_msg = iot_err_msg(result->err_no);
        emit device_get_video_message_finished(product_key, device_name, token, start_time, end_time, result);
        return;
    }
    query.start_time = start_time;
    query.end_time = end_time;
    // Copied without a terminator: the size test above leaves at least one zero byte of the
    // cleared field behind the text. If the field had 32 bytes, 31 characters would pass and 32
    // would be refused.
    std::memcpy(query.event_type, event_type.data(), event_type.size());
    query.limit = static_cast<int>(kPageItems);
    query.use_v2 = type;

    c_array<iot_video_message_item_t> items(static_cast<int>(kPageItems));
    if (!items) {
        result->err_no = 3;
        result->err_msg = iot_err_msg(result->err_no);
        emit device_get_video_message_finished(product_key, device_name, token, start_time, end_time, result);
        return;
    }
    std::set<std::string> seen_next_ids;
    bool done = false;
    // Ends on a library error, an empty page, a clip older than start_time, a record that cannot
    // be made, an empty or repeated cursor, or after kMaxClipPages pages. The list therefore holds
    // at most kMaxClipPages times 200 records.
    for (int page = 0; !done && page < kMaxClipPages; ++page) {
        items.zero();
        char next_id[64];
        std::memset(next_id, 0, sizeof(next_id));
        std::string resolved = get_device_token(product_key, device_name, token);
        // Going in it is the room in the array, coming back the number of items.
        unsigned count = kPageItems;
        result->err_no = iot_video_get_message_list(product_key.c_str(), device_name.c_str(), resolved.c_str(), &query,
                                                    next_id, items.get(), &count);
        result->err_msg = iot_err_msg(result->err_no);
        if (result->err_no != 0 || count == 0) break;
        // A larger count would make the loop below read past the end of the array.
        count = std::min(count, kPageItems);
        for (unsigned i = 0; i < count; ++i) {
            const iot_video_message_item_t& item = items.get()[i];
            // Relies on clips arriving newest first: one before start_time means the rest are
            // older still, so both loops stop. With start_time 1000 and ctimes 1200, 1000 and 990,
            // the first two are kept and no further page is requested.
            if (item.ctime < start_time) {
                done = true;
                break;
            }
            auto rec = make_record<iot_video_message_item_t>();
            if (!rec) {
                done = true;
                break;
            }
            // The copy detaches the record from the array, which is cleared for the next page and
            // freed after the loop.
            std::memcpy(rec.get(), &item, sizeof(item));
            result->data.push_back(rec);
        }
        std::string next = field_text(next_id);
        // A server that hands out a cursor it gave before would page forever.
        if (next.empty() || !seen_next_ids.insert(next).second) break;
        // Cleared first so that a shorter cursor leaves no tail of a longer one: writing ab over
        // 12345 would otherwise give ab345. The copy stops one byte short of the field to keep its
        // terminator.
        std::memset(query.nextid, 0, sizeof(query.nextid));
        std::memcpy(query.nextid, next.data(), std::min(next.size(), sizeof(query.nextid) - 1));
    }
    items.reset();
    // Puts the clips in ascending ctime, the reverse of their arrival. Null records never enter
    // the list, so the comparison can dereference both sides. Clips with equal ctime may come out
    // in either order.
    std::sort(result->data.begin(), result->data.end(),
              [](const std::shared_ptr<iot_video_message_item_t>& a,
                 const std::shared_ptr<iot_video_message_item_t>& b) { return a->ctime < b->ctime; });
    emit device_get_video_message_finished(product_key, device_name, token, start_time, end_time, result);
}

void orv_worker::product_get_event_type_list(std::string product_key, std::string token, void* context) {
    submit([=] { product_get_event_type_list_thread(product_key, token, context); });
}

void orv_worker::product_get_event_type_list_thread(const std::string& product_key, const std::string& token,
                                                    void* context) {
    typedef std::vector<std::shared_ptr<iot_event_type_data_t>> list_t;
    auto result = std::make_shared<orv_data<list_t>>();
    c_array<iot_event_type_data_t> items;
    int count = 0;
    // Starts with room for 12 event types. Should the library answer 3 and set the count to 30,
    // the lambda runs again with an array of 30. A failed allocation gives 3 as well, so err_no 3
    // does not tell the two apart.
    int ret = call_growing(12, 3, 3, items, count, [&](iot_event_type_data_t* a, int* n) {
        // The library call takes no device name; the one found here serves only the token lookup.
        std::string device_name = device_sn_of(product_key);
        std::string resolved = get_device_token(product_key, device_name, token);
        return iot_event_get_types(product_key.c_str(), resolved.c_str(), a, n);
    });
    result->err_no = ret;
    result->err_msg = iot_err_msg(ret);
    result->context = context;
    // The copies have to be made before reset() frees the array they are read from. On failure
    // count is 0 and the list stays empty.
    if (ret == 0) append_plain_copies(items.get(), count, result->data);
    items.reset();
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, count=%d", ORV_FN, result->err_no, result->err_msg.c_str(), count);
    emit product_get_event_type_list_finished(product_key, token, result);
}
