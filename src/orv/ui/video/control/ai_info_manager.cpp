/*
 * Answers requests for a camera's AI information from a map keyed by product and device, and asks
 * the data layer when the entry is missing or too old. Requests go out under a ticket that stands
 * in for the caller's context; the reply handler swaps it back, stores the entry and emits the
 * signal. A timer, started by the first getAiInfo, renews ageing entries and forgets unanswered
 * requests.
 */
#include "orv/ui/video/control/ai_info_manager.h"

#include <QTimer>

#include <cstring>

#include "common/log/xlog.h"
#include "common/utils/time_utils.h"

namespace {

std::string make_key(const std::string& productKey, const std::string& deviceName) {
    return productKey + "_" + deviceName;
}

}  // namespace

AiInfoManager* AiInfoManager::instance() {
    static AiInfoManager manager(data_config_t::instance());
    return &manager;
}

AiInfoManager::AiInfoManager(data_config_t* data, QObject* parent) : QObject(parent), data_(data), clock_(now_ms) {}

AiInfoManager::~AiInfoManager() = default;

// An empty function restores now_ms, so clock_ can be called without a check.
void AiInfoManager::setClock(std::function<int64_t()> clock) { clock_ = clock ? std::move(clock) : now_ms; }

bool AiInfoManager::hasEntry(const std::string& productKey, const std::string& deviceName) const {
    return cache_.count(make_key(productKey, deviceName)) > 0;
}

void AiInfoManager::getAiInfo(const std::string& productKey, const std::string& deviceName, const std::string& token,
                              void* context) {
    if (!connected_) {
        connect(data_, &data_config_t::device_async_get_ai_info_finish, this,
                &AiInfoManager::on_device_async_get_ai_info_finish);
        connected_ = true;
        if (!timer_) {
            timer_ = new QTimer(this);
            timer_->setInterval(kRefreshIntervalMs);
            connect(timer_, &QTimer::timeout, this, &AiInfoManager::updateAi);
            timer_->start();
        }
    }
    auto it = cache_.find(make_key(productKey, deviceName));
    if (it != cache_.end()) {
        const int64_t age = clock_() - it->second.update_time;
        // A negative age means the clock was set back; the entry's age is then unknown and it is
        // not served.
        if (age >= 0 && age < kFreshMs) {
            emit aiInfoChanged(productKey, deviceName, it->second.ai_info, context);
            return;
        }
    }
    request(productKey, deviceName, token, context);
}

void AiInfoManager::request(const std::string& productKey, const std::string& deviceName, const std::string& token,
                            void* context) {
    const int64_t now = clock_();
    dropStaleRequests(now);
    // Starting from 1 in steps of 2, the tickets run 3, 5, 7 and stay odd. The request is recorded
    // before it is sent, so its reply finds the ticket however early it comes.
    lastTicket_ += 2;
    void* ticket = reinterpret_cast<void*>(lastTicket_);
    requests_[ticket] = request_t{make_key(productKey, deviceName), context, false, now};
    data_->device_get_ai_info_async(productKey.c_str(), deviceName.c_str(), token.c_str(), ticket);
}

void AiInfoManager::dropStaleRequests(int64_t now) {
    for (auto it = requests_.begin(); it != requests_.end();) {
        const int64_t age = now - it->second.sent;
        if (age > kRefreshIntervalMs || age < 0) {
            LOG_INFO("get_ai_info no reply for %s, request dropped", it->second.key.c_str());
            it = requests_.erase(it);
        } else {
            ++it;
        }
    }
}

void AiInfoManager::removeAiInfo(const std::string& productKey, const std::string& deviceName) {
    const std::string key = make_key(productKey, deviceName);
    cache_.erase(key);
    // Only requests already in flight are marked. A later getAiInfo for the same camera gets a new
    // ticket, so its reply is stored even while the older one is still to be discarded.
    for (auto& r : requests_)
        if (r.second.key == key) r.second.dropped = true;
}

void AiInfoManager::on_device_async_get_ai_info_finish(
    std::string productKey, std::string deviceName, std::string token,
    std::shared_ptr<orv_data<std::shared_ptr<iot_device_ai_data_t>>> result) {
    if (!result) return;
    void* context = result->context;
    // An even context, null included, was not issued by request(): such a reply is stored and
    // emitted under the context it came with.
    if (isTicket(context)) {
        auto mine = requests_.find(context);
        // A request forgotten for want of a reply: the asker has moved on.
        if (mine == requests_.end()) return;
        const bool dropped = mine->second.dropped;
        context = mine->second.context;
        requests_.erase(mine);
        if (dropped) return;
    }
    // A failed reply emits nothing and leaves the old entry with its old time, so updateAi asks
    // again once that entry is due.
    if (result->err_no != 0) {
        LOG_INFO("get_ai_info error %s", result->err_msg.c_str());
        return;
    }
    ai_info_entry_t& entry = cache_[make_key(productKey, deviceName)];
    entry.update_time = clock_();
    entry.reserved = 0;
    entry.product_key = productKey;
    entry.device_name = deviceName;
    entry.token = token;
    entry.ai_info =
        result->data ? std::string(result->data->ai_info, strnlen(result->data->ai_info, sizeof(result->data->ai_info)))
                     : std::string();
    entry.context = context;
    emit aiInfoChanged(productKey, deviceName, entry.ai_info, context);
}

void AiInfoManager::updateAi() {
    LOG_INFO("updateAi timer");
    const int64_t now = clock_();
    dropStaleRequests(now);
    for (const auto& e : cache_) {
        const int64_t age = now - e.second.update_time;
        // An age of exactly 3540000 ms still waits for the next tick.
        if (age > kRefreshAgeMs || age < 0)
            request(e.second.product_key, e.second.device_name, e.second.token, e.second.context);
    }
}
