// The two device look-ups the video tab waits for on the GUI thread: the
// cached record with its media-stream data refreshed, and the SIM-card
// check of a cellular camera. They live in the cache so that a cell opening
// a camera asks the data layer it holds, and the hub's methods of the same
// meaning forward here (one request-time record for both).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdint>

#include "common/utils/text_utils.h"
#include "common/utils/time_utils.h"
#include "orv/config/data_config.h"

void data_config_t::set_device_wait_limits(int info_ms, int sim_check_ms) {
    device_info_wait_ms_ = info_ms;
    sim_check_wait_ms_ = sim_check_ms;
}

void data_config_t::set_device_info_clock(std::function<int64_t()> clock) {
    info_clock_ = clock ? std::move(clock) : std::function<int64_t()>(now_ms);
}

std::shared_ptr<orv_device_data_t> data_config_t::get_device_refreshed(const std::string& id, bool refresh) {
    std::shared_ptr<orv_device_data_t> dev = get_device(id.c_str());
    if (!dev || !refresh) return dev;
    const int64_t now = info_clock_ ? info_clock_() : now_ms();

    // A record that came with a device list may carry the media-stream kinds
    // but never the property values (the switch state among them), which only
    // the details carry: ask for the details unless this very record came
    // from a details answer, and again when the last request is older than
    // its life. A list page, or the lists of the next sign-in, replace the
    // record by one without them, whenever the last request was.
    auto at = device_details_.find(id);
    const bool detailed = at != device_details_.end() && at->second.answered.lock() == dev &&
                          now - at->second.requested_at <= kDeviceInfoLifeMs;
    if (!detailed) dev->media_stream = 0;
    if (!dev->media_stream) {
        device_get_info_async(get_current_ent_id(), dev->did, dev->product_key, dev->sn, dev->token, this);
        device_details_[id].requested_at = info_clock_ ? info_clock_() : now_ms();
    }

    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < device_info_wait_ms_) {
        dev = get_device(id.c_str());
        if (!dev) return nullptr;
        if (dev->media_stream) return dev;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, kDeviceWaitSliceMs);
    }
    dev = get_device(id.c_str());
    return dev && dev->media_stream ? dev : nullptr;
}

bool data_config_t::cellular_device_can_play(const std::string& id) {
    auto dev = get_device(id.c_str());
    if (!dev) return true;
    const std::string pk = field_text(dev->product_key);
    if (!is_cellular_device(pk.c_str())) return true;

    // The worker answers on the GUI thread; until then events other than
    // user input keep running. An answer after the time limit finds nobody
    // connected and is dropped: the camera may play.
    QEventLoop loop;
    bool verdict = true;
    // A number of its own per check, never reused: a late answer of an
    // earlier check must not count for this one.
    static uintptr_t lastTicket = 0;
    void* const ticket = reinterpret_cast<void*>(++lastTicket);
    connect(this, &data_config_t::device_async_check_sim_card_finish, &loop,
            [&](std::string, std::string, std::string, std::shared_ptr<orv_data<bool>> result) {
                if (!result || result->context != ticket) return;
                verdict = result->data;
                loop.quit();
            });
    QTimer::singleShot(sim_check_wait_ms_, &loop, &QEventLoop::quit);
    device_check_sim_card_async(pk.c_str(), field_text(dev->sn).c_str(), field_text(dev->token).c_str(), ticket);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return verdict;
}
