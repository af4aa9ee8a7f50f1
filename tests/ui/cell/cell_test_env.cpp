/*
 * Takes a cell test from a reset simulator to a shown, playing cell and back again. SetUp clears
 * what an earlier test left, builds the cache over the api and the hub and AI objects over the
 * cache, then signs in and loads the data step by step, waiting for each answer before the next
 * request. make_cell and open_live put widgets on that data, and TearDown takes everything down
 * from the widgets inwards. The settings and the account are process-wide singletons, so what a
 * test changes there outlives its fixture unless it is put back or set anew.
 */
#include "cell_test_env.h"

#include <QApplication>
#include <QGuiApplication>
#include <QOpenGLContext>

#include <cstdio>

#include "iotlink.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/worker_settings.h"
#include "orv/player/zplayer.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orvapi.h"
#include "player_test_env.h"
#include "signal_catcher.h"
#include "tqnet_test.h"

using namespace data_test;

namespace cell_test {

bool has_gl_display() {
    if (QGuiApplication::platformName() != "xcb") return false;
    QOpenGLContext probe;
    return probe.create();
}

std::vector<QString> toast_texts(QWidget* parent) {
    std::vector<QString> out;
    // The search covers the whole widget subtree and ignores visibility, so a toast counts for as
    // long as its object exists.
    for (ToastWidget* t : parent->findChildren<ToastWidget*>()) out.push_back(t->text());
    return out;
}

bool media_decodes(const std::string& path) {
    const std::string cmd =
        "ffprobe -v error -select_streams v:0 -count_frames -read_intervals '%+#1'"
        " -show_entries stream=codec_type,nb_read_frames -of csv=p=0 '" +
        path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char line[256] = {0};
    std::string out;
    while (fgets(line, sizeof(line), p)) out += line;
    const int rc = pclose(p);
    // A good file gives a line such as "video,1"; "video,0" means a stream was found but no frame
    // was decoded. Empty output fails the first search.
    return rc == 0 && out.find("video") != std::string::npos && out.find("video,0") == std::string::npos;
}

void CellFixture::SetUp() {
    ASSERT_TRUE(player_test::prepare_device_media()) << "ffmpeg could not make the camera's media";
    sim();
    orv_user_logout();
    reset_sim();
    ASSERT_TRUE(sim().load_dataset(R"({"name": "demo"})"));
    tqnet_test_reset();
    app_config_t* cfg = app_config_t::instance();
    // Read before the lines below overwrite them, because TearDown writes these two values back.
    saved_max_players_ = cfg->max_play_video_count;
    saved_storage_ = cfg->storage_path;
    cfg->last_ent_id = 0;
    cfg->platform.web_host = sim().base_url();
    cfg->platform.app_data_path = dir_.path();
    cfg->storage_path = dir_.path() + "/store";
    // The trailing slash lets tests append a file name directly.
    capture_dir_ = cfg->storage_path + "/capture/";
    cfg->max_play_video_count = 9;
    // The web API's app key, which the cell passes as a stream's app id.
    cfg->online.api_app_key = "sim-web-app";

    api_.reset(new orv_api());
    connect_worker_to_settings(api_->worker(), cfg, acount::instance());
    cache_.reset(new data_config_t(api_.get()));
    hub_.reset(new VideoDataManager(cache_.get()));
    ai_.reset(new AiInfoManager(cache_.get()));

    // The catcher is connected before the request goes out, so even an immediate answer is caught.
    // The later requests follow the same pattern.
    auto login = catch_signal(api_->worker(), &orv_worker::user_login_finished);
    emit api_->user_login(kQid, kQ, kT);
    ASSERT_TRUE(login->wait());
    ASSERT_EQ(0, login->result()->err_no) << login->result()->err_msg;
    acount* a = acount::instance();
    a->set_qid(kQid);
    a->set_q(kQ);
    a->set_t(kT);
    a->set_access_token(login->result()->data.access_token);
    auto ent = catch_signal(cache_.get(), &data_config_t::ent_changed);
    cache_->ent_get_list_async();
    ASSERT_TRUE(ent->wait());
    ASSERT_EQ(kEntId, cache_->get_current_ent_id());
    auto tree = catch_signal(cache_.get(), &data_config_t::group_tree_changed);
    cache_->group_get_tree_async(kEntId);
    ASSERT_TRUE(tree->wait());
    auto products = catch_signal(cache_.get(), &data_config_t::product_support_list_changed);
    cache_->product_get_support_list_async();
    ASSERT_TRUE(products->wait());
    auto listed = catch_signal(cache_.get(), &data_config_t::device_async_get_list_finish);
    ASSERT_TRUE(cache_->device_get_list_async(kEntId, kGroupA, 0, 50));
    ASSERT_TRUE(listed->wait());
    ASSERT_TRUE(cache_->get_device(kCamId)) << "the demo camera is not in the first department";
    // List records carry no property values (a switched-off camera cannot be
    // told from one whose state is unknown): read the camera's details once,
    // as the hub's refreshing fetch does for a record without stream data.
    cache_->get_device(kCamId)->media_stream = 0;
    ASSERT_TRUE(hub_->getCacheDeviceData(kCamId, true));
    // Checked without a wait, so the fetch above must have filled in the state by the time it
    // returned.
    ASSERT_EQ(1, cache_->get_device(kCamId)->switch_state);
}

void CellFixture::TearDown() {
    if (HasFailure()) {
        // The program's last log lines tell why a cell did not play.
        flush_log();
        const std::vector<std::string> lines = log_lines();
        // With 200 lines printing starts at 120; with 80 or fewer it starts at 0, which also keeps
        // the unsigned subtraction from wrapping.
        const size_t from = lines.size() > 80 ? lines.size() - 80 : 0;
        for (size_t i = from; i < lines.size(); ++i) std::fprintf(stderr, "log: %s\n", lines[i].c_str());
    }
    // Cells have no parent and hold raw pointers to the hub and the AI cache, so they must go
    // before both. A test must not delete a cell itself.
    for (QWidget* c : cells_) delete c;
    cells_.clear();
    // Players may outlive their cells for a moment. EXPECT, not ASSERT, so the clean-up below
    // still runs when some remain.
    EXPECT_TRUE(wait_until([] { return zplayer::instance_count() == 0; }, 15000))
        << zplayer::instance_count() << " player objects left";
    // Reverse order of construction: each object was given a raw pointer to one released after it.
    ai_.reset();
    hub_.reset();
    cache_.reset();
    api_.reset();
    acount::instance()->clear();
    orv_user_logout();
    tqnet_test_reset();
    app_config_t* cfg = app_config_t::instance();
    cfg->max_play_video_count = saved_max_players_;
    cfg->storage_path = saved_storage_;
}

VideoWidget* CellFixture::make_cell(int w, int h) {
    VideoWidget* cell = new VideoWidget(nullptr, hub_.get(), ai_.get());
    // The cell reads the time through the fixture, so advance() also moves cells that already
    // exist.
    cell->setClock([this] { return now(); });
    cell->resize(w, h);
    cell->show();
    cells_.push_back(cell);
    // ASSERT macros need a void function, so a cell that never shows is reported but still
    // returned.
    EXPECT_TRUE(wait_until([cell] { return cell->isVisible(); }, 5000));
    return cell;
}

// A failed ASSERT leaves only this helper; the calling test carries on unless it checks for the
// failure.
void CellFixture::open_live(VideoWidget* cell, const std::string& id) {
    ASSERT_TRUE(cell->open(id, 1, 0, 0));
    ASSERT_TRUE(wait_until([cell] { return cell->player() != nullptr; }, 15000)) << "no player started";
    XVideoRenderProxy* proxy = cell->videoSurface()->proxy();
    ASSERT_TRUE(wait_until([proxy] { return proxy->pictures.load() >= 5; }, 15000)) << "no pictures arrived";
}

// Tests write through this pointer to change the cached record that the cell works from.
std::shared_ptr<orv_device_data_t> CellFixture::device(const std::string& id) { return cache_->get_device(id.c_str()); }

}  // namespace cell_test
