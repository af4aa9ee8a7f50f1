// A department played in nine cells, the user signing out and in again, and
// the same department played again: on a real X server (the test script's
// Xvfb) with the device-SDK stand-in playing every camera, against the
// platform simulator's demo enterprise. Signing out does what the log-out
// does to the video tab and the data cache: the page with its cells goes,
// the account and every cache are emptied, and a new page comes with the
// next sign-in.
#include <QApplication>
#include <QStringList>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data_test_env.h"
#include "support/ffmpeg_tool.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/config/user_config.h"
#include "orv/config/worker_settings.h"
#include "orv/net/orv_api.h"
#include "orv/player/zplayer.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "orv/ui/video/video_living_page_widget.h"
#include "orv/ui/video/view_type_manager.h"
#include "orvapi.h"
#include "signal_catcher.h"
#include "tqnet_test.h"

using namespace data_test;

namespace {

// The demo enterprise's second site: fifty cameras, every other one offline.
constexpr int64_t kSite2 = 9007199254741102LL;
constexpr int kCells = 9;
// The secret the simulator signs camera licences with, which the stand-in
// checks them against.
constexpr const char* kLicenseSecret = "sim-license-secret-3c9a";

class SessionCycle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QString("xcb"), QGuiApplication::platformName());
        // One small stream that the stand-in plays for every camera of the site.
        const std::string media = dir_.path() + "/media";
        ASSERT_TRUE(orv_test::runFfmpeg("-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 -preset "
                                        "ultrafast -pix_fmt yuv420p -g 25 '" +
                                        dir_.path() + "/cam.mp4' && mkdir -p '" + media + "'"));
        setenv("TQNET_MEDIA_DIR", media.c_str(), 1);
        setenv("TQNET_LICENSE_SECRET", kLicenseSecret, 1);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        sim();
        orv_user_logout();
        reset_sim();
        ASSERT_TRUE(sim().load_dataset(R"({"name": "demo"})"));
        tqnet_test_reset();
        app_config_t* cfg = app_config_t::instance();
        saved_max_players_ = cfg->max_play_video_count;
        saved_storage_ = cfg->storage_path;
        cfg->last_ent_id = 0;
        cfg->platform.web_host = sim().base_url();
        cfg->platform.app_data_path = dir_.path();
        cfg->storage_path = dir_.path() + "/store";
        cfg->max_play_video_count = kCells;
        cfg->online.api_app_key = "sim-web-app";
        // The device SDK starts only with a key of the program's.
        saved_sdk_key_ = cfg->sdk_key;
        cfg->sdk_key = "0123456789abcdef";
        user_config_t::instance()->user_folder = dir_.path() + "/" + kQid;

        api_.reset(new orv_api());
        connect_worker_to_settings(api_->worker(), cfg, acount::instance());
        cache_.reset(new data_config_t(api_.get()));
        hub_.reset(new VideoDataManager(cache_.get()));
    }

    void TearDown() override {
        if (HasFailure()) {
            flush_log();
            const std::vector<std::string> lines = log_lines();
            for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i)
                std::fprintf(stderr, "log: %s\n", lines[i].c_str());
        }
        page_.reset();
        EXPECT_TRUE(wait_until([] { return zplayer::instance_count() == 0; }, 15000))
            << zplayer::instance_count() << " player objects left";
        hub_.reset();
        cache_.reset();
        api_.reset();
        acount::instance()->clear();
        user_config_t::instance()->user_folder.clear();
        orv_user_logout();
        tqnet_test_reset();
        app_config_t* cfg = app_config_t::instance();
        cfg->max_play_video_count = saved_max_players_;
        cfg->storage_path = saved_storage_;
        cfg->sdk_key = saved_sdk_key_;
    }

    // The sign-in and what the main window loads first: the enterprise, the
    // department tree and the product capabilities; then the video tab's
    // live page, split in nine.
    void signIn() {
        sign_in_demo_account(api_.get());
        ASSERT_FALSE(HasFatalFailure());
        auto ent = catch_signal(cache_.get(), &data_config_t::ent_changed);
        cache_->ent_get_list_async();
        ASSERT_TRUE(ent->wait());
        auto tree = catch_signal(cache_.get(), &data_config_t::group_tree_changed);
        cache_->group_get_tree_async(cache_->get_current_ent_id());
        ASSERT_TRUE(tree->wait());
        auto products = catch_signal(cache_.get(), &data_config_t::product_support_list_changed);
        cache_->product_get_support_list_async();
        ASSERT_TRUE(products->wait());

        page_.reset(new VideoLivingPageWidget(nullptr, hub_.get(), &views_));
        page_->resize(960, 720);
        page_->show();
        ASSERT_TRUE(wait_until([this] { return page_->isVisible(); }, 5000));
        page_->panel()->setPageSize(kCells, false);
    }

    // What the log-out does here: the video tab closes, then the account and
    // the caches are emptied.
    void signOut() {
        page_.reset();
        ASSERT_TRUE(wait_until([] { return zplayer::instance_count() == 0; }, 15000));
        auto loggedOut = catch_signal(api_->worker(), &orv_worker::user_logout_finished);
        emit api_->user_logout();
        ASSERT_TRUE(loggedOut->wait());
        user_config_t::instance()->clear();
        acount::instance()->clear();
        cache_->clear(true, true);
        ASSERT_EQ(nullptr, cache_->get_group(kSite2));
    }

    // The device tree's "播放全部" on the site: its cameras, as many as the
    // hub lets one action play, into the grid from its selected cell.
    void playSite() {
        data_config_t::device_list_t out;
        bool full = false;
        hub_->loadGroupDevices(kSite2, out, hub_->maxVideoCount(), &full, QString());
        ASSERT_GE(out.size(), static_cast<size_t>(kCells));
        QStringList ids;
        for (const auto& d : out) {
            ids.append(QString::fromUtf8(d->id));
            const std::string link = dir_.path() + "/media/" + d->sn + ".mp4";
            if (access(link.c_str(), F_OK) != 0) {
                ASSERT_EQ(0, symlink((dir_.path() + "/cam.mp4").c_str(), link.c_str()));
            }
        }
        hub_->playVideoList(ids, VEDEO_PLAY_LIVE, true);
    }

    // Every cell of the first page draws pictures of its camera.
    void expectNineCellsPlay(const char* when) {
        SCOPED_TRACE(when);
        VideoPanelWidget* grid = page_->panel();
        auto cellPlays = [grid](int i) {
            VideoWidget* c = grid->cellAt(i);
            return c && c->errorCode() == 0 && c->player() && c->videoSurface()->proxy()->pictures.load() >= 5;
        };
        EXPECT_TRUE(wait_until(
            [&] {
                for (int i = 0; i < kCells; ++i)
                    if (!cellPlays(i)) return false;
                return true;
            },
            60000));
        for (int i = 0; i < kCells; ++i) {
            VideoWidget* c = grid->cellAt(i);
            ASSERT_TRUE(c) << "cell " << i;
            EXPECT_TRUE(cellPlays(i)) << "cell " << i << " (" << c->deviceId() << ") error " << c->errorCode();
        }
    }

    TempDir dir_;
    ViewTypeManager views_;
    std::unique_ptr<orv_api> api_;
    std::unique_ptr<data_config_t> cache_;
    std::unique_ptr<VideoDataManager> hub_;
    std::unique_ptr<VideoLivingPageWidget> page_;
    int saved_max_players_ = 9;
    std::string saved_storage_;
    std::string saved_sdk_key_;
};

}  // namespace

TEST_F(SessionCycle, TheSameDepartmentPlaysAgainAfterSigningOutAndIn) {
    signIn();
    ASSERT_FALSE(HasFatalFailure());
    playSite();
    ASSERT_FALSE(HasFatalFailure());
    expectNineCellsPlay("first sign-in");

    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(testing::Message() << "after sign-out " << cycle);
        signOut();
        ASSERT_FALSE(HasFatalFailure());
        signIn();
        ASSERT_FALSE(HasFatalFailure());
        playSite();
        ASSERT_FALSE(HasFatalFailure());
        expectNineCellsPlay("played again");
    }
}
