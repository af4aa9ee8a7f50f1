// Shared set-up of the player tests: the data layer against the platform
// simulator (one per process, see data_test_env.h), the device-SDK stand-in
// pointed at a media folder made for this run, a renderer that counts the
// pictures it gets, and a record of which thread closed each media-library
// handle and which URLs were opened as HLS/VOD/URL players.
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/player/orv_player.h"
#include "orv/player/player_interfaces.h"

namespace player_test {

// The licence secret of the simulator's data set, shared with the stand-in.
constexpr const char* kLicenseSecret = "sim-license-secret-3c9a";
// The camera's media: 320x240 at 25 pictures a second, with AAC sound.
constexpr int kMediaWidth = 320;
constexpr int kMediaHeight = 240;
constexpr int kMediaFps = 25;

// Makes the stand-in's media folder (once per process) and points
// TQNET_MEDIA_DIR and TQNET_LICENSE_SECRET at it. False when ffmpeg failed.
bool prepare_device_media();

// Counts the pictures handed to it and keeps the size of the last one.
class counting_renderer : public video_render_interface {
public:
    void render(const video_render_frame_t* frame) override;
    int frames() const { return frames_.load(); }
    int width() const { return width_.load(); }
    int height() const { return height_.load(); }
    bool bad_frame() const { return bad_.load(); }
    // Pictures received in [from, now) where from is a frames() reading.
    int64_t last_frame_ms() const { return last_ms_.load(); }

private:
    std::atomic<int> frames_{0};
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    std::atomic<bool> bad_{false};
    std::atomic<int64_t> last_ms_{0};
};

// Threads on which VX_CLOUD_Zplayer_Close ran (recorded by a pass-through
// definition in the test program), and the URLs given to
// VX_CLOUD_Zplayer_OpenHls.
std::vector<std::thread::id> close_threads();
std::vector<std::string> opened_hls_urls();
// Handles that VX_CLOUD_Zplayer_Close closed (result 0), in order.
std::vector<intptr_t> closed_handles();
// A close of `handle` waits inside VX_CLOUD_Zplayer_Close (before the
// library's close) until release_close; wait_close_held tells when one does.
void hold_close_of(intptr_t handle);
bool wait_close_held(int timeout_ms = 10000);
void release_close();
void clear_library_calls();

// The data layer of one test: a facade and a cache of its own on the demo
// data set; camera credentials fetched through the cache.
class data_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The credentials and media-stream text of the demo camera, in an open
    // parameter block for `play_type`.
    void fill_device_param(orv_open_param_t* p, int play_type);
    // Waits (event loop turning) until no player object is left.
    static bool wait_players_gone(int timeout_ms = 15000);

    std::unique_ptr<orv_api> api_;
    std::unique_ptr<data_config_t> cache_;
    std::shared_ptr<iot_camera_auth_data_t> auth_;
    std::string private_stream_;
};

}  // namespace player_test
