/*
 * Builds clip URLs, message items and the per-test environment on the simulator that sim()
 * returns. SetUp loads the demo dataset, has both clip assets made ready, and points the
 * process-wide storage path into the test's temporary folder before it creates the data layer.
 * TearDown waits for the players to go, then frees the data layer before the API object it was
 * built on and puts the path back. Derived fixtures run their own set-up after this one and their
 * own clean-up before it.
 */
#include "clip_test_env.h"

#include <cstdio>
#include <cstring>

#include <json/json.h>

#include "orv/config/app_config.h"
#include "orv/player/zplayer.h"

using namespace data_test;

namespace clip_test {

std::string plainClipUrl() { return std::string("oss://iot-sim/clip/") + kCamSn + "-e1"; }
std::string encryptedClipUrl() { return std::string("oss://iot-sim/clip_aes/") + kCamSn + "-e2"; }
std::string plainThumbUrl() { return sim().base_url() + "/iot/media/thumb/thumb.jpg"; }
std::string encryptedThumbUrl() { return sim().base_url() + "/iot/media/thumb_aes/thumb.jpg.enc"; }

namespace {

// The simulator encodes a clip with the ffmpeg tool the first time it is
// asked for; beside a parallel build and test run that has taken far more
// than a request's usual 10 s. Asking for it here, with room for that, keeps
// the encoding out of the clocks of the behaviour under test.
constexpr int kMediaReadyMs = 120000;

orv_test::SimReply mediaReady(const char* asset) {
    return sim().request("GET", std::string("/__sim/iot/media/") + asset, "", {}, kMediaReadyMs);
}

}  // namespace

std::string clipKey() {
    const orv_test::SimReply r = mediaReady("clip_aes");
    // Failure comes back as an empty string, which a test can tell by the length: a good key has
    // 32 characters.
    if (r.status != 200) return std::string();
    return parse(r.body)["key_hex"].asString();
}

std::shared_ptr<iot_video_message_item_t> makeItem(const std::string& id, const std::string& videoUrl, int videoEncrypt,
                                                   const std::string& videoKey, const std::string& imageUrl,
                                                   int imageEncrypt, const std::string& imageKey) {
    auto item = std::make_shared<iot_video_message_item_t>();
    // Fields not set below stay 0. The snprintf calls cut a text that is too long for its array
    // and still terminate it.
    std::memset(item.get(), 0, sizeof(*item));
    std::snprintf(item->id, sizeof(item->id), "%s", id.c_str());
    std::snprintf(item->title, sizeof(item->title), "%s", ("event " + id).c_str());
    item->ctime = 1700000000;
    std::snprintf(item->video_url, sizeof(item->video_url), "%s", videoUrl.c_str());
    item->video_encrypt = videoEncrypt;
    std::snprintf(item->video_secretkey, sizeof(item->video_secretkey), "%s", videoKey.c_str());
    std::snprintf(item->image_url, sizeof(item->image_url), "%s", imageUrl.c_str());
    item->image_encrypt = imageEncrypt;
    std::snprintf(item->image_secretkey, sizeof(item->image_secretkey), "%s", imageKey.c_str());
    // The item counts whole seconds, so 3000 ms becomes 3.
    item->duration = kClipMs / 1000;
    return item;
}

double probeDuration(const std::string& path) {
    const std::string cmd = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char line[128] = {0};
    std::string out;
    while (fgets(line, sizeof(line), p)) out += line;
    // pclose waits for the tool and gives its exit status, so a failed probe is told from one that
    // printed a number.
    if (pclose(p) != 0 || out.empty()) return -1;
    return std::atof(out.c_str());
}

void ClipFixture::SetUp() {
    ASSERT_TRUE(sim().running()) << sim().last_error();
    reset_sim();
    ASSERT_TRUE(sim().load_dataset(R"({"name": "demo"})"));
    for (const char* asset : {"clip", "clip_aes"}) {
        const orv_test::SimReply r = mediaReady(asset);
        ASSERT_EQ(200, r.status) << "the simulator's " << asset << " media: " << r.body;
    }
    app_config_t* cfg = app_config_t::instance();
    savedStorage_ = cfg->storage_path;
    cfg->storage_path = dir_.path() + "/store";
    api_.reset(new orv_api());
    data_.reset(new data_config_t(api_.get()));
}

void ClipFixture::TearDown() {
    if (HasFailure()) {
        flush_log();
        const std::vector<std::string> lines = log_lines();
        // Compared before subtracting because size_t would wrap: 200 lines start at 140, 40 lines
        // start at 0.
        const size_t from = lines.size() > 60 ? lines.size() - 60 : 0;
        for (size_t i = from; i < lines.size(); ++i) std::fprintf(stderr, "log: %s\n", lines[i].c_str());
    }
    // EXPECT, not ASSERT, so that the clean-up below still runs when players are left over.
    EXPECT_TRUE(wait_until([] { return zplayer::instance_count() == 0; }, 15000))
        << zplayer::instance_count() << " player objects left";
    data_.reset();
    api_.reset();
    app_config_t::instance()->storage_path = savedStorage_;
}

}  // namespace clip_test
