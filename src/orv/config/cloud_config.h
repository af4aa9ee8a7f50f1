// Per-device entries of the cloud configuration document that the web host
// publishes ("/app/config.json"): one count per device serial number.
#pragma once

#include <QObject>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "orv/net/orv_data.h"

class orv_api;

class cloud_config_t : public QObject {
    Q_OBJECT
public:
    struct car_data_t {
        std::string sn;
        int count = 0;
    };

    static cloud_config_t* instance();

    // `api` answers the cloud requests; null means orv_api::instance().
    explicit cloud_config_t(orv_api* api = nullptr);

    void cloud_async(void* context = nullptr);
    void on_cloud_finished(std::shared_ptr<orv_data<std::string>> result);
    // Replaces every entry with those of the document's "car" array; false
    // (entries kept) when the text is not JSON or has no such array.
    bool parse(const char* text);
    std::shared_ptr<car_data_t> get_car(const char* sn);

signals:
    void get_cloud_async_failed(int err_no, std::string err_msg, void* context);
    void cloud_changed();

private:
    orv_api* api_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<car_data_t>> cars_;
};
