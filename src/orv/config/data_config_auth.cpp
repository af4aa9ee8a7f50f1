// Camera auth data, media-stream data of older devices and the per-device
// IoT requests of the data cache.
#include <strings.h>

#include <atomic>
#include <cstring>

#include "common/json/json_helpers.h"
#include "common/log/xlog.h"
#include "common/utils/text_utils.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/utils/qt_thread_pool.h"

namespace {

// Keeps camera auth records and older devices' stream records in two maps under mutex_, and starts
// the per-device requests that fill them or that only pass an answer on. Some requests run as
// tasks on pool_, others are handed to api_ or its worker, and the pool tasks report through
// finish signals carrying the caller's context. Cached records are then read with the getters,
// which never start a request themselves. Signals are emitted with no mutex held, so a slot that
// runs directly may call back into the cache. Null strings become empty ones before a request
// leaves.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// The network type a camera reports for a cellular link.
constexpr int kNetworkTypeCellular = 2;

std::atomic<int> g_running_sim_checks{0};

// The IoT platform's verdict on a cellular camera's card: false only for a
// known card state other than "1" and "7".
bool sim_card_verdict(const std::string& pk, const std::string& sn, const std::string& token) {
    // Stays -1 when the call fails, the answer is not JSON or the field is absent. Since -1 is not
    // the cellular value, each of those cases ends in true: an unknown network type never counts
    // against the card.
    int network_type = -1;
    iot_invoke_service_result_t result;
    std::memset(&result, 0, sizeof(result));
    // Two levels of success are needed: the call itself returns 0, and the service's own error_no
    // inside the answer is 0 as well.
    if (iot_service_invoke(pk.c_str(), sn.c_str(), token.c_str(), "GetWifiInfo", "{}", &result) == 0 &&
        result.error_no == 0) {
        const Json::Value answer = json_parse(field_text(result.result).c_str());
        if (!answer.isNull()) network_type = json_get_int(answer, "NetworkType", -1);
    }
    if (network_type != kNetworkTypeCellular) return true;

    char iccid[128] = {0};
    // A failed call may have left something in the buffer, so it is emptied and then handled like
    // a camera that reports no card number.
    if (iot_get_device_iccid(pk.c_str(), sn.c_str(), token.c_str(), iccid) != 0) iccid[0] = 0;
    // Guarantees an end of string even if all 128 bytes were filled, because the log line and the
    // card query below read up to the terminator.
    iccid[sizeof(iccid) - 1] = 0;
    LOG_INFO("iccid %s", iccid);
    if (iccid[0] == 0) return true;

    iot_card_detail_data_t card;
    std::memset(&card, 0, sizeof(card));
    std::string status;
    // On failure status stays empty, which the check below turns into true. So "1", "7" and an
    // unknown state pass, while "2" or "17" gives false, as the whole string is compared.
    if (iot_get_device_card_detail(pk.c_str(), sn.c_str(), token.c_str(), iccid, &card) == 0)
        status = field_text(card.card_status);
    LOG_INFO("card_status %s", status.c_str());
    if (status.empty()) return true;
    return strcasecmp(status.c_str(), "1") == 0 || strcasecmp(status.c_str(), "7") == 0;
}

}  // namespace

void data_config_t::device_get_auth_data_async(const char* product_key, const char* device_name, const char* token,
                                               void* context) {
    emit api_->device_get_auth_data(text(product_key), text(device_name), text(token), context);
}

std::shared_ptr<iot_camera_auth_data_t> data_config_t::get_device_auth_data(const char* product_key,
                                                                            const char* device_name,
                                                                            const char* token) {
    if (!product_key || !device_name || !token) return nullptr;
    std::lock_guard<std::mutex> lk(mutex_);
    // The lookup needs the exact token, so a record stored under another token of the same device
    // is not found. A null result can also mean that a null record was stored.
    auto it = device_auth_data_.find(device_key_t(product_key, device_name, token));
    return it == device_auth_data_.end() ? nullptr : it->second;
}

void data_config_t::set_device_auth_data(const char* product_key, const char* device_name, const char* token,
                                         const std::shared_ptr<iot_camera_auth_data_t>& record) {
    if (!product_key || !device_name || !token) return;
    int flags = kChangeAdded;
    {
        // The inner block ends the lock before the signal goes out. mutex_ is not recursive, so a
        // directly connected slot that calls get_device_auth_data would otherwise block on it
        // forever.
        std::lock_guard<std::mutex> lk(mutex_);
        // One record per device: drop the entries of the same device under
        // any token (and only of that device).
        auto it = device_auth_data_.lower_bound(device_key_t(product_key, device_name, std::string()));
        while (it != device_auth_data_.end() && std::get<0>(it->first) == product_key &&
               std::get<1>(it->first) == device_name) {
            // Erasing invalidates the iterator, so the loop goes on from the one that erase
            // returns.
            it = device_auth_data_.erase(it);
            flags = kChangeReset;
        }
        device_auth_data_[device_key_t(product_key, device_name, token)] = record;
    }
    emit device_auth_changed(product_key, device_name, token, flags);
}

void data_config_t::remove_device_auth_data(const char* product_key, const char* device_name, const char* token) {
    if (!product_key || !device_name || !token) return;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // Takes out the entry of this one token only. The removal signal follows even when no such
        // entry existed.
        device_auth_data_.erase(device_key_t(product_key, device_name, token));
    }
    emit device_auth_changed(product_key, device_name, token, kChangeRemoved);
}

void data_config_t::on_device_get_auth_data_finished(
    std::string product_key, std::string device_name, std::string token,
    std::shared_ptr<orv_data<std::shared_ptr<iot_camera_auth_data_t>>> result) {
    if (!result) return;
    if (result->err_no != 0) {
        // A failure leaves the cached record as it was, and this signal hands the context back.
        // Success is announced only by device_auth_changed, which carries no context.
        emit device_get_auth_data_sync_failed(product_key, device_name, token, result->err_no, result->err_msg,
                                              result->context);
        return;
    }
    set_device_auth_data(product_key.c_str(), device_name.c_str(), token.c_str(), result->data);
}

// ---- media-stream data of older devices ------------------------------------------

void data_config_t::get_old_device_auth_data_sync(const char* product_key, const char* device_name, const char* token,
                                                  bool flv, void* context) {
    // The strings are copied now because the task runs later, when the caller's pointers may no
    // longer be valid.
    const std::string pk = text(product_key), dn = text(device_name), tk = text(token);
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lk(limit_mutex_);
        // Read on the calling side, before queueing. Taken inside the task, it would already
        // include a log-out that happened while the task waited, and the comparison below would
        // then miss it.
        generation = limit_generation_;
    }
    pool_->submit([this, pk, dn, tk, flv, context, generation] {
        iot_media_stream_data_t local;
        std::memset(&local, 0, sizeof(local));
        // Set after the memset, which would wipe it; the same struct carries the request option in
        // and the stream data out.
        local.flv = flv;
        // The looked-up token is used for the request only. The cache key and the signal keep the
        // caller's token, so a later get with that same token finds the record.
        const std::string use_token = api_->get_device_token(pk, dn, tk);
        const int n = iot_video_get_media_info(pk.c_str(), dn.c_str(), use_token.c_str(), &local);
        auto result = std::make_shared<orv_data<std::shared_ptr<iot_media_stream_data_t>>>();
        result->data = std::make_shared<iot_media_stream_data_t>(local);
        result->err_no = n;
        // Building a std::string from a null pointer is undefined, so a code without a message
        // gets an empty one.
        result->err_msg = iot_err_msg(n) ? iot_err_msg(n) : "";
        result->context = context;
        bool same_account;
        {
            std::lock_guard<std::mutex> lk(limit_mutex_);
            same_account = generation == limit_generation_;
        }
        // An answer asked for before a log-out is not kept for the next account.
        if (n == 0 && same_account) set_old_device_auth_data(pk.c_str(), dn.c_str(), tk.c_str(), result->data);
        LOG_INFO("[data_config_t]%s err_no=%d, err_msg=%s, product_key=%s, device_name=%s, token=%s",
                 "data_config_t::get_old_device_auth_data_sync", n, result->err_msg.c_str(), pk.c_str(), dn.c_str(),
                 tk.empty() ? "" : "***");
        // Sent for failures and for answers that were not cached too, so a listener has to check
        // err_no and take the data from result, not from the cache.
        emit device_get_old_auth_data_finish(pk, dn, tk, result);
    });
}

std::shared_ptr<iot_media_stream_data_t> data_config_t::get_old_device_auth_data(const char* product_key,
                                                                                 const char* device_name,
                                                                                 const char* token) {
    if (!product_key || !device_name) return nullptr;
    std::shared_ptr<iot_media_stream_data_t> rec;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // A null token is looked up as an empty one. The setter and the remover do the same, so
        // the three agree on the key.
        auto it = old_device_auth_data_.find(device_key_t(product_key, device_name, text(token)));
        if (it == old_device_auth_data_.end()) return nullptr;
        // The shared pointer keeps the record alive after the lock is released, even if another
        // thread replaces or removes the entry meanwhile.
        rec = it->second;
    }
    if (!rec) return nullptr;
    // Wall time can be set back, which makes the age negative; such a record counts as expired, as
    // does one exactly kOldAuthLifeMs old. An expired record is not erased here, it stays until it
    // is overwritten or removed.
    const int64_t age = wall_now() - rec->time;
    return (age >= 0 && age < kOldAuthLifeMs) ? rec : nullptr;
}

void data_config_t::set_old_device_auth_data(const char* product_key, const char* device_name, const char* token,
                                             const std::shared_ptr<iot_media_stream_data_t>& record) {
    if (!product_key || !device_name) return;
    std::lock_guard<std::mutex> lk(mutex_);
    old_device_auth_data_[device_key_t(product_key, device_name, text(token))] = record;
}

void data_config_t::remove_old_device_auth_data(const char* product_key, const char* device_name, const char* token) {
    if (!product_key || !device_name) return;
    std::lock_guard<std::mutex> lk(mutex_);
    old_device_auth_data_.erase(device_key_t(product_key, device_name, text(token)));
}

// ---- other per-device requests ------------------------------------------------------

void data_config_t::set_device_property_data_async(const char* product_key, const char* device_name, const char* token,
                                                   const char* itmes, void* context) {
    const std::string pk = text(product_key), dn = text(device_name), tk = text(token), items = text(itmes);
    pool_->submit([this, pk, dn, tk, items, context] {
        const std::string use_token = api_->get_device_token(pk, dn, tk);
        const int n = iot_property_set_data(pk.c_str(), dn.c_str(), use_token.c_str(), items.c_str());
        auto result = std::make_shared<orv_data<std::string>>();
        result->err_no = n;
        result->err_msg = iot_err_msg(n) ? iot_err_msg(n) : "";
        result->context = context;
        LOG_INFO("[data_config_t]%s err_no=%d, err_msg=%s, product_key=%s, device_name=%s, token=%s",
                 "data_config_t::set_device_property_data_async", n, result->err_msg.c_str(), pk.c_str(), dn.c_str(),
                 tk.empty() ? "" : "***");
        // The requested items travel back beside the result, so a listener can tell which change
        // succeeded or failed; nothing is cached here.
        emit device_async_set_property_data_finish(pk, dn, tk, items, result);
    });
}

void data_config_t::device_get_property_data_async(const char* product_key, const char* device_name, const char* token,
                                                   const char* itmes, const char* type, int extend, void* context) {
    emit api_->device_get_property_data(text(product_key), text(device_name), text(token), text(itmes), text(type),
                                        extend, context);
}

void data_config_t::device_get_ai_info_async(const char* product_key, const char* device_name, const char* token,
                                             void* context) {
    api_->worker()->device_get_ai_info(text(product_key), text(device_name), text(token), context);
}

int data_config_t::running_sim_checks() { return g_running_sim_checks.load(); }

void data_config_t::device_check_sim_card_async(const char* product_key, const char* device_name, const char* token,
                                                void* context) {
    const std::string pk = text(product_key), dn = text(device_name), tk = text(token);
    // Counted from the asking until the task has run or was dropped unrun:
    // an asker that gave up waiting can still tell that work is under way.
    ++g_running_sim_checks;
    // A shared_ptr runs its deleter even for a null pointer, so this one serves purely as a
    // counter guard. The task holds a copy, and the count drops when the last copy goes. Two
    // requests give 2; one that finishes and one that is discarded from the queue bring it back to
    // 0.
    std::shared_ptr<void> running(nullptr, [](void*) { --g_running_sim_checks; });
    pool_->submit([this, pk, dn, tk, context, running] {
        auto result = std::make_shared<orv_data<bool>>();
        // Lookup failures are already folded into the verdict, so true means "no known problem"
        // rather than "card confirmed good".
        result->data = sim_card_verdict(pk, dn, tk);
        result->context = context;
        emit device_async_check_sim_card_finish(pk, dn, tk, result);
    });
}

void data_config_t::device_invoke_service_async(const char* product_key, const char* device_name, const char* token,
                                                const char* identifier, const char* input, void* context) {
    api_->worker()->device_invoke_service(text(product_key), text(device_name), text(token), text(identifier),
                                          text(input), context);
}

void data_config_t::device_get_video_message_async(const char* product_key, const char* device_name, const char* token,
                                                   int64_t start_time, int64_t end_time, const char* event_type,
                                                   int type, void* context) {
    // The text arguments go out as strings of their own, so the caller may free its buffers once
    // this returns. The time range is passed on unchecked and in the caller's units.
    emit api_->device_get_video_message(text(product_key), text(device_name), text(token), start_time, end_time,
                                        text(event_type), type, context);
}

void data_config_t::device_get_video_message_info_async(const char* product_key, const char* device_name,
                                                        const char* token, const char* message_id, const char* extend,
                                                        void* context) {
    emit api_->device_get_video_message_info(text(product_key), text(device_name), text(token), text(message_id),
                                             text(extend), context);
}

void data_config_t::device_get_video_play_url_async(const char* product_key, const char* device_name, const char* token,
                                                    const char* url, void* context) {
    emit api_->device_get_video_play_url(text(product_key), text(device_name), text(token), text(url), context);
}
