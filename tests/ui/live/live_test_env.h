// Shared set-up of the live-view tests: a signed-in data layer of its own on
// the simulator's demo enterprise (department tree and product capabilities
// loaded), a hub over it, and an account folder of the test's own.
#pragma once

#include <QWidget>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/ui/video/hub/video_data_manager.h"

namespace live_test {

constexpr int64_t kGroupB = 9007199254741003LL;
constexpr int64_t kGroupA1 = 9007199254741004LL;
constexpr int64_t kSite1 = 9007199254741101LL;

class LiveFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Loads every page of a department's device list into the cache.
    void load_devices(int64_t group);

    data_test::TempDir dir_;
    std::unique_ptr<orv_api> api_;
    std::unique_ptr<data_config_t> cache_;
    std::unique_ptr<VideoDataManager> hub_;
};

}  // namespace live_test
