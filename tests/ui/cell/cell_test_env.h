// Shared set-up of the view-cell tests: a signed-in data layer of its own on
// the simulator's demo data (enterprise, department tree, the first
// department's cameras, product capabilities), a hub and an AI cache over
// it, the device-SDK stand-in playing the demo camera's media, a capture
// folder of the test's own, and a wall clock the test moves.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/ui/video/control/ai_info_manager.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"

namespace cell_test {

// The demo camera the stand-in has media for (320 x 240, 25 pictures a second).
constexpr const char* kCamId = "dev-000001";
constexpr const char* kCamTitle = "Camera 1";

// True when the process has a display with OpenGL (xcb under Xvfb).
bool has_gl_display();

// Texts of the toasts shown over `parent` that are still open.
std::vector<QString> toast_texts(QWidget* parent);

// True when ffprobe reads at least one video stream of `path` and decodes its
// first picture.
bool media_decodes(const std::string& path);

class CellFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A shown cell of w x h pixels on the fixture's clock.
    VideoWidget* make_cell(int w = 480, int h = 360);
    // Opens the demo camera live in the cell and waits until the surface has
    // received pictures.
    void open_live(VideoWidget* cell, const std::string& id = kCamId);
    std::shared_ptr<orv_device_data_t> device(const std::string& id = kCamId);
    // Moves the fixture's wall clock.
    void advance(int64_t ms) { clock_offset_ms_ += ms; }
    QDateTime now() const { return QDateTime::currentDateTime().addMSecs(clock_offset_ms_); }

    data_test::TempDir dir_;
    std::string capture_dir_;
    std::unique_ptr<orv_api> api_;
    std::unique_ptr<data_config_t> cache_;
    std::unique_ptr<VideoDataManager> hub_;
    std::unique_ptr<AiInfoManager> ai_;
    std::vector<QWidget*> cells_;
    int64_t clock_offset_ms_ = 0;
    int saved_max_players_ = 9;
    std::string saved_storage_;
};

}  // namespace cell_test
