// Shared set-up of the clip tests: the simulator's demo data, a data layer
// of the test's own over it (no sign-in: clip requests carry the device
// token), a storage folder of the test's own, and the demo camera's events.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "iotlink.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"

namespace clip_test {

// The simulator's clips of the demo camera.
std::string plainClipUrl();      // "oss://iot-sim/clip/<sn>-e1"
std::string encryptedClipUrl();  // "oss://iot-sim/clip_aes/<sn>-e2"
// The encrypted clip's key (32 hex digits), as the message list carries it.
std::string clipKey();
// Picture URLs on the simulator and the encrypted picture's key.
std::string plainThumbUrl();
std::string encryptedThumbUrl();
constexpr const char* kThumbKey = "k7Qp2Lm9Xv4Rt8Zw";
constexpr int kClipMs = 3000;

std::shared_ptr<iot_video_message_item_t> makeItem(const std::string& id, const std::string& videoUrl, int videoEncrypt,
                                                   const std::string& videoKey,
                                                   const std::string& imageUrl = std::string(), int imageEncrypt = 0,
                                                   const std::string& imageKey = std::string());

// Duration in seconds that ffprobe reads from the file; -1 when it cannot.
double probeDuration(const std::string& path);

class ClipFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    data_test::TempDir dir_;
    std::unique_ptr<orv_api> api_;
    std::unique_ptr<data_config_t> data_;
    std::string savedStorage_;
};

}  // namespace clip_test
