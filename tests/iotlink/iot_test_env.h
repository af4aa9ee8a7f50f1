// Shared set-up of the iotlink tests: the simulator with the IoT platform,
// the library initialised with the simulator's app identity, captured log
// lines, and readers for what the simulator received.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "iotlink.h"
#include "support/platform_sim.h"

namespace iot_test {

// The simulator data set's app identity and fixture values.
constexpr const char* APP_KEY = "sim-iot-app";
constexpr const char* APP_SECRET = "sim-iot-app-secret-7d1f";
constexpr const char* LICENSE_SECRET = "sim-license-secret-3c9a";
constexpr const char* USER_Q = "q-alice-0001";
constexpr const char* USER_T = "t-alice-0001";
constexpr const char* PK = "kvcam01";
constexpr const char* CAM1 = "cam1";
constexpr const char* CAM1_TOKEN = "tok-cam1-5f2a";
constexpr const char* CAM2 = "cam2";
constexpr const char* CAM2_TOKEN = "tok-cam2-91c0";

iot_init_data_t init_data(const char* secret = APP_SECRET);

// Captured log lines of the library (level 0 and a callback while alive).
struct LogCapture {
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines();
    bool any_contains(const std::string& text);
};

Json::Value parse(const std::string& text);
// Raw query pairs as sent (not decoded), in order.
std::vector<std::pair<std::string, std::string>> raw_query(const std::string& query_string);
std::string raw_value(const std::string& query_string, const std::string& key);
std::string md5_hex(const std::string& text);
std::string hmac_sha256_hex(const std::string& key, const std::string& text);
std::string base64_decode(const std::string& text);

// A simulator with the IoT platform, and the library initialised against it.
class IotSimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Initialises the library against the simulator (host set first).
    void init_lib(const char* secret = APP_SECRET);
    // The requests the simulator received on `path` (a JSON array).
    Json::Value requests(const std::string& path);
    Json::Value last_request(const std::string& path);
    // Scripts one reply for a path (times 1 unless given).
    void script(const std::string& method, const std::string& path, int status, const std::string& body, int times = 1);
    // The body of an envelope with code 0 around `data_json`.
    static std::string envelope(const std::string& data_json);
    void shift_sim_clock(int seconds);

    orv_test::PlatformSim sim_;
};

}  // namespace iot_test
