/*
 * Keeps one count per serial number, read from a JSON text, and answers look-ups by serial.
 * cloud_async sends the request through the api object's signal; the worker's answer returns to
 * on_cloud_finished, which runs parse and then announces a change or a failure. mutex_ guards the
 * map, the only state that parse and get_car share.
 */
#include "orv/config/cloud_config.h"

#include "common/json/json_helpers.h"
#include "common/json/json_settings.h"
#include "orv/net/orv_api.h"

cloud_config_t* cloud_config_t::instance() {
    static cloud_config_t self;
    return &self;
}

cloud_config_t::cloud_config_t(orv_api* api) : api_(api ? api : orv_api::instance()) {
    connect(api_->worker(), &orv_worker::cloud_finished, this, &cloud_config_t::on_cloud_finished);
}

void cloud_config_t::cloud_async(void* context) { emit api_->cloud(context); }

void cloud_config_t::on_cloud_finished(std::shared_ptr<orv_data<std::string>> result) {
    if (!result) return;
    if (result->err_no == 0 && parse(result->data.c_str())) {
        emit cloud_changed();
        return;
    }
    emit get_cloud_async_failed(result->err_no, result->err_msg, result->context);
}

bool cloud_config_t::parse(const char* text) {
    if (!text) return false;
    const Json::Value root = json_parse(text);
    if (root.isNull()) return false;
    const Json::Value car = json_get_member(root, "car");
    if (!car.isArray()) return false;
    // A count of the wrong kind or out of range counts as none (logged).
    json_settings_reader reader("cloud configuration");
    // Built aside and swapped in under the lock, so get_car sees the old set or the new one, not a
    // mix.
    std::map<std::string, std::shared_ptr<car_data_t>> fresh;
    for (Json::ArrayIndex i = 0; i < car.size(); ++i) {
        auto entry = std::make_shared<car_data_t>();
        entry->sn = reader.get_string(car[i], "car", "sn", "");
        entry->count = reader.get_int(car[i], "car", "count", 0);
        // A repeated serial keeps the last entry: counts 1 and then 3 under one sn leave 3.
        fresh[entry->sn] = entry;
    }
    std::lock_guard<std::mutex> lk(mutex_);
    cars_.swap(fresh);
    return true;
}

std::shared_ptr<cloud_config_t::car_data_t> cloud_config_t::get_car(const char* sn) {
    if (!sn) return nullptr;
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = cars_.find(sn);
    return it == cars_.end() ? nullptr : it->second;
}
