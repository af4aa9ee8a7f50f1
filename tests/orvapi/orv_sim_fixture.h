// Fixture for orvapi tests: one platform simulator (module orv_platform) per
// test process, the library pointed at it, and every log line the library
// passes on kept for inspection.
#pragma once

#include <json/json.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "orvapi.h"
#include "support/platform_sim.h"

namespace orv_test {

// Ids and credentials of the simulator's data set.
constexpr int64_t kEntId = 9007199254740993LL;
constexpr int64_t kGroupRoot = 9007199254741001LL;
constexpr int64_t kGroupA = 9007199254741002LL;
constexpr int64_t kGroupB = 9007199254741003LL;
constexpr int64_t kGroupA1 = 9007199254741004LL;
constexpr int64_t kRoleAdmin = 8000000000000000001LL;
constexpr int64_t kRoleViewer = 8000000000000000002LL;
constexpr int64_t kLabelVideo = 7000000000001LL;
constexpr int64_t kLabelUser = 7000000000002LL;
extern const char* const kQid;
extern const char* const kQ;
extern const char* const kT;

class OrvApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static PlatformSim& sim();

    // Signs in as the data set's owner account; fails the test otherwise.
    static void login(orv_user_login_data_t* out = nullptr);

    // Requests the simulator received on `path`, oldest first.
    static Json::Value requests(const std::string& path);
    static Json::Value last_request(const std::string& path);
    static int request_count(const std::string& path);
    // The POST body of a request record, decoded as the platform does.
    static Json::Value body_json(const Json::Value& record);

    // Scripts one reply (see the simulator's README).
    static void script(const std::string& json);

    static std::vector<std::string> logs();
    static void clear_logs();
    // True when some log line contains `needle`.
    static bool logged(const std::string& needle);
};

Json::Value parse_json(const std::string& text);
std::string url_decode(const std::string& s);

}  // namespace orv_test
