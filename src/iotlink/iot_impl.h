// Process-wide state of the library: the service settings, the configuration
// record, and the module singleton that owns the request object.
#pragma once

#include <mutex>
#include <string>

#include "common/client/client_context.h"
#include "http_server.h"
#include "iotlink.h"

namespace iot {

// Library error numbers below the platform's own codes.
enum : int {
    IOT_OK = 0,
    IOT_ERR_FAILED = 1,
    IOT_ERR_INVALID_PARAM = 2,
    IOT_ERR_MEMORY = 3,
    IOT_ERR_NET = 4,
    IOT_ERR_DATA = 5,
    IOT_ERR_NOT_INIT = 6,
};

// Log level, log callback and HTTP settings of this library ("[iot]" tag).
zentoc::client::client_context& lib_ctx();

// Build settings of the library (see CMakeLists.txt).
const char* default_api_host();
const char* regional_host_suffix();
const char* test_device_product_key();

struct iot_config {
    static iot_config& instance();
    std::mutex mutex;
    std::string host;
    iot_init_data_t data{};
};

class iot_impl {
public:
    static iot_impl& instance();
    ~iot_impl() { delete server_; }

    int init(const iot_init_data_t* data);
    int uninit();
    int user_logout();

    // Refuses a request before initialisation: the server to use, or null.
    // The lock is held only for the check, never across a request.
    http_server* server_if_initialised();

private:
    std::mutex mutex_;
    bool initialised_ = false;
    http_server* server_ = nullptr;
};

}  // namespace iot
