// Product capabilities and event types of the data cache.
#include <cstring>

#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"

void data_config_t::product_get_support_list_async(void* context) { emit api_->product_get_support_list(context); }

// Clearing and refilling happen under one lock, so a reader never meets a half-filled map. Null
// records are skipped, and of two records with the same key the later one stays. The key length is
// bounded because product_key may fill its array without a terminator.
void data_config_t::set_product_support_list(const product_list_t& records) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        product_supports_.clear();
        for (const auto& r : records)
            if (r) product_supports_[std::string(r->product_key, strnlen(r->product_key, sizeof(r->product_key)))] = r;
    }
    emit product_support_list_changed();
}

// A cached list is reported through the same signal as a network answer, but before this call
// returns, so the caller must be connected and have its context ready beforehand. A null key or
// token ends the call without any signal.
void data_config_t::product_get_event_type_list_async(const char* product_key, const char* token, void* context) {
    if (!product_key || !token) return;
    event_type_list_t cached;
    {
        std::lock_guard<std::mutex> lk(event_type_mutex_);
        auto it = event_types_.find(product_key);
        if (it != event_types_.end()) cached = it->second;
    }
    // An empty list counts as not cached and is requested again each time. The copy was taken so
    // that the signal goes out with event_type_mutex_ free, as a slot may call
    // get_event_type_list.
    if (!cached.empty()) {
        auto result = std::make_shared<orv_data<event_type_list_t>>(&orv_clear_vector<event_type_list_t>);
        result->context = context;
        result->data = cached;
        emit product_async_get_event_type_list_finish(product_key, token, result);
        return;
    }
    emit api_->product_get_event_type_list(product_key, token, context);
}

// Lists are kept per product key alone: the token served the request, and every device of a
// product shares the stored list.
void data_config_t::set_event_type_list(const std::string& product_key, const std::string& /*token*/,
                                        const event_type_list_t& records) {
    std::lock_guard<std::mutex> lk(event_type_mutex_);
    event_types_[product_key] = records;
}

data_config_t::event_type_list_t data_config_t::get_event_type_list(const std::string& product_key) {
    std::lock_guard<std::mutex> lk(event_type_mutex_);
    auto it = event_types_.find(product_key);
    return it == event_types_.end() ? event_type_list_t() : it->second;
}

std::shared_ptr<orv_product_support_data_t> data_config_t::get_product_support(const char* product_key) {
    // The look-up below would build a std::string from the pointer, which must not be null.
    if (!product_key) return nullptr;
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = product_supports_.find(product_key);
    return it == product_supports_.end() ? nullptr : it->second;
}

data_config_t::product_list_t data_config_t::get_product_support_list() {
    std::lock_guard<std::mutex> lk(mutex_);
    product_list_t out;
    out.reserve(product_supports_.size());
    for (const auto& p : product_supports_) out.push_back(p.second);
    return out;
}

// The queries below read a record after the lock is released: records are
// never changed once stored, and a replaced one lives while it is held.

int data_config_t::get_bitrate_type_count(const char* product_key) {
    auto p = get_product_support(product_key);
    // An unknown product is taken to have 2; a known one reports its own value, even 0.
    return p ? p->bitrate_type_count : 2;
}

int data_config_t::get_channel_count(const char* product_key) {
    auto p = get_product_support(product_key);
    return (p && p->channel_count != 0) ? p->channel_count : 1;
}

namespace {

// Matches the channel's index field, not its position, among the first 3 entries at most, even if
// channel_count claims more. The result points into p, so the caller must keep the record alive
// while using it.
const orv_product_channel_data_t* find_channel(const orv_product_support_data_t& p, int channel) {
    const int n = p.channel_count < 3 ? p.channel_count : 3;
    for (int i = 0; i < n; ++i)
        if (p.channels[i].index == channel) return &p.channels[i];
    return nullptr;
}

}  // namespace

int data_config_t::get_lens_type(const char* product_key, int channel) {
    auto p = get_product_support(product_key);
    if (!p || p->channel_count <= 1) return 1;
    const orv_product_channel_data_t* c = find_channel(*p, channel);
    return c ? c->lens_type : 1;
}

// An unknown product leaves modes untouched, while a known one without modes empties it. The
// product's own list comes before that of the channel, and at most 16 entries are copied, so a
// count of 20 gives 16.
void data_config_t::get_clarity_modes(const char* product_key, std::vector<int>& modes, int channel) {
    auto p = get_product_support(product_key);
    if (!p) return;
    modes.clear();
    if (p->clarity_mode_count > 0) {
        const int n = p->clarity_mode_count < 16 ? p->clarity_mode_count : 16;
        modes.assign(p->clarity_modes, p->clarity_modes + n);
        return;
    }
    const orv_product_channel_data_t* c = find_channel(*p, channel);
    if (c) {
        const int n = c->clarity_mode_count < 16 ? c->clarity_mode_count : 16;
        if (n > 0) modes.assign(c->clarity_modes, c->clarity_modes + n);
    }
}

bool data_config_t::get_ptz_capability(const char* product_key, int channel) {
    auto p = get_product_support(product_key);
    if (!p) return false;
    // With fewer than two channels the product's flag decides alone. With more, a channel of
    // lens_type 1 has no PTZ, and a channel that is not found falls back to the product's flag.
    if (p->channel_count < 2) return p->ptz_capability != 0;
    const orv_product_channel_data_t* c = find_channel(*p, channel);
    if (c && c->lens_type == 1) return false;
    return p->ptz_capability != 0;
}

bool data_config_t::is_channel_supported(const char* /*product_key*/) { return true; }

bool data_config_t::is_cellular_device(const char* product_key) {
    auto p = get_product_support(product_key);
    return p && p->cellular != 0;
}

int data_config_t::is_low_power_device(const char* product_key) {
    auto p = get_product_support(product_key);
    return p ? p->low_power_devices : 0;
}

void data_config_t::on_product_get_support_list_finished(std::shared_ptr<orv_data<product_list_t>> result) {
    if (!result) return;
    if (result->err_no != 0) {
        emit product_get_support_list_async_failed(result->err_no, result->err_msg, result->context);
        return;
    }
    set_product_support_list(result->data);
}

void data_config_t::on_product_get_event_type_list_finished(std::string product_key, std::string token,
                                                            std::shared_ptr<orv_data<event_type_list_t>> result) {
    if (!result) return;
    // Stored before the signal, so that a slot can already read the list from the cache. A failure
    // keeps the earlier list but is signalled as well; receivers must check err_no in the result.
    if (result->err_no == 0) set_event_type_list(product_key, token, result->data);
    emit product_async_get_event_type_list_finish(product_key, token, result);
}
