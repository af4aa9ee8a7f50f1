/*
 * Sets up the player tests and records what the player layer asks of the media library. Two
 * library entry points are defined here again: they note the calling thread, the handle or the
 * URL, then forward to the library. The records and the hold on a close share one mutex, which
 * player and test threads both take. Before a test the fixture makes the camera's media, loads the
 * simulator, clears the records and builds an API object and a cache. Afterwards it waits for the
 * players to go before it frees those two.
 */
#include "player_test_env.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>

#include "common/utils/time_utils.h"
#include "hls.h"
#include "orv/player/zplayer.h"
#include "signal_catcher.h"
#include "support/ffmpeg_tool.h"
#include "tqnet_test.h"
#include "zplayer_win.h"

namespace {

std::mutex g_calls_mutex;
std::condition_variable g_calls_changed;
std::vector<std::thread::id> g_close_threads;
std::vector<intptr_t> g_closed_handles;
std::vector<std::string> g_hls_urls;
intptr_t g_held_handle = 0;  // a close of this handle waits until released
// Set by the closing thread once it is about to wait. A release leaves it set, and the next
// hold_close_of clears it.
bool g_held_entered = false;

}  // namespace

// Pass-through definitions: the program's calls reach these first (the
// library binds its own calls internally), so the tests see where and with
// what the player layer called the library.
extern "C" int VX_CLOUD_Zplayer_Close(intptr_t handle, int reserved) {
    typedef int (*fn_t)(intptr_t, int);
    // RTLD_NEXT skips this definition and finds the library's one; a plain lookup could return
    // this function and recurse. The static keeps the address after the first call.
    static fn_t real = reinterpret_cast<fn_t>(dlsym(RTLD_NEXT, "VX_CLOUD_Zplayer_Close"));
    {
        std::unique_lock<std::mutex> lk(g_calls_mutex);
        // Noted before the library runs, so a close that fails is recorded here too, while
        // g_closed_handles gets a handle only on result 0.
        g_close_threads.push_back(std::this_thread::get_id());
        if (handle != 0 && handle == g_held_handle) {
            g_held_entered = true;
            g_calls_changed.notify_all();
            // Waiting gives the mutex up, so closes of other handles and release_close can go on
            // meanwhile.
            g_calls_changed.wait(lk, [handle] { return g_held_handle != handle; });
        }
    }
    // Called without the mutex, so a slow close in the library does not block the other recorders
    // or the test's readers.
    const int ret = real(handle, reserved);
    {
        std::lock_guard<std::mutex> lk(g_calls_mutex);
        if (ret == 0) g_closed_handles.push_back(handle);
    }
    return ret;
}

extern "C" intptr_t VX_CLOUD_Zplayer_OpenHls(const char* url, int keep, int64_t seek_pos, int unused1, int unused2,
                                             int accurate, const char* session_id) {
    typedef intptr_t (*fn_t)(const char*, int, int64_t, int, int, int, const char*);
    static fn_t real = reinterpret_cast<fn_t>(dlsym(RTLD_NEXT, "VX_CLOUD_Zplayer_OpenHls"));
    {
        std::lock_guard<std::mutex> lk(g_calls_mutex);
        // A null URL is recorded as empty text, since a std::string must not be built from a null
        // pointer; the library still gets the pointer unchanged.
        g_hls_urls.emplace_back(url ? url : "");
    }
    return real(url, keep, seek_pos, unused1, unused2, accurate, session_id);
}

namespace player_test {

using namespace data_test;

bool prepare_device_media() {
    static int state = 0;  // 0 not tried, 1 ready, -1 failed
    if (state != 0) return state > 0;
    const std::string dir = std::string(ORV_PLAYER_TEST_MEDIA_DIR);
    mkdir(dir.c_str(), 0755);
    const std::string file = dir + "/" + kCamSn + ".mp4";
    struct stat st;
    // A non-empty file from an earlier run is used again, and ffmpeg is skipped.
    bool ok = stat(file.c_str(), &st) == 0 && st.st_size > 0;
    if (!ok) {
        // Test programs may run side by side: each writes its own file and
        // moves it into place.
        const std::string tmp = file + "." + std::to_string(getpid()) + ".mp4";
        ok = orv_test::runFfmpeg(
            "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=16000"
            " -t 4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -b:a 32k '" +
            tmp + "' && mv '" + tmp + "' '" + file + "'");
    }
    setenv("TQNET_MEDIA_DIR", dir.c_str(), 1);
    setenv("TQNET_LICENSE_SECRET", kLicenseSecret, 1);
    // A failure is kept as well, so later tests fail at once instead of running ffmpeg again.
    state = ok ? 1 : -1;
    return ok;
}

// A null, empty or sizeless frame sets bad_, which stays set, and is not counted.
void counting_renderer::render(const video_render_frame_t* frame) {
    if (!frame || !frame->data || frame->width <= 0 || frame->height <= 0) {
        bad_ = true;
        return;
    }
    // Touch the whole picture: it must be width x height x 4 readable bytes.
    const size_t n = static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height) * 4;
    // Volatile keeps the compiler from dropping the reads. A 320x240 picture has 307200 bytes: the
    // loop reads 75 of them, 4096 apart, and the line after it reads byte 307199.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < n; i += 4096) sum = static_cast<uint8_t>(sum + frame->data[i]);
    sum = static_cast<uint8_t>(sum + frame->data[n - 1]);
    width_ = frame->width;
    height_ = frame->height;
    last_ms_ = now_ms();
    // Raised last, so a thread that sees the new count also sees a size and time at least as
    // recent.
    ++frames_;
}

std::vector<std::thread::id> close_threads() {
    std::lock_guard<std::mutex> lk(g_calls_mutex);
    return g_close_threads;
}

std::vector<std::string> opened_hls_urls() {
    std::lock_guard<std::mutex> lk(g_calls_mutex);
    return g_hls_urls;
}

std::vector<intptr_t> closed_handles() {
    std::lock_guard<std::mutex> lk(g_calls_mutex);
    return g_closed_handles;
}

void hold_close_of(intptr_t handle) {
    std::lock_guard<std::mutex> lk(g_calls_mutex);
    g_held_handle = handle;
    g_held_entered = false;
}

bool wait_close_held(int timeout_ms) {
    std::unique_lock<std::mutex> lk(g_calls_mutex);
    // The flag is checked before sleeping, so a close that was held before this call is noticed
    // too.
    return g_calls_changed.wait_for(lk, std::chrono::milliseconds(timeout_ms), [] { return g_held_entered; });
}

void release_close() {
    std::lock_guard<std::mutex> lk(g_calls_mutex);
    g_held_handle = 0;
    g_calls_changed.notify_all();
}

void clear_library_calls() {
    std::lock_guard<std::mutex> lk(g_calls_mutex);
    g_close_threads.clear();
    g_closed_handles.clear();
    g_hls_urls.clear();
}

void data_fixture::SetUp() {
    ASSERT_TRUE(prepare_device_media()) << "ffmpeg could not make the camera's media";
    sim();
    reset_sim();
    ASSERT_TRUE(sim().load_dataset(R"({"name": "demo"})"));
    tqnet_test_reset();
    clear_library_calls();
    api_.reset(new orv_api());
    cache_.reset(new data_config_t(api_.get()));
}

void data_fixture::TearDown() {
    EXPECT_TRUE(wait_players_gone()) << zplayer::instance_count() << " player objects left";
    // The cache holds a pointer to the API object and therefore goes first.
    cache_.reset();
    api_.reset();
    tqnet_test_reset();
}

bool data_fixture::wait_players_gone(int timeout_ms) {
    return wait_until([] { return zplayer::instance_count() == 0; }, timeout_ms);
}

void data_fixture::fill_device_param(orv_open_param_t* p, int play_type) {
    std::memset(p, 0, sizeof(*p));
    // Credentials and stream text are fetched once per test object; later calls reuse auth_ and
    // private_stream_. The catchers are made before the requests so that a quick answer is not
    // missed.
    if (!auth_) {
        auto got = catch_signal(cache_.get(), &data_config_t::device_auth_changed);
        cache_->device_get_auth_data_async(kCamPk, kCamSn, kCamToken);
        ASSERT_TRUE(got->wait());
        auth_ = cache_->get_device_auth_data(kCamPk, kCamSn, kCamToken);
        ASSERT_TRUE(auth_ != nullptr);
        auto stream = catch_signal(cache_.get(), &data_config_t::device_get_old_auth_data_finish);
        cache_->get_old_device_auth_data_sync(kCamPk, kCamSn, kCamToken, false);
        ASSERT_TRUE(stream->wait());
        ASSERT_EQ(0, stream->result()->err_no) << stream->result()->err_msg;
        private_stream_ = stream->result()->data->url;
        ASSERT_FALSE(private_stream_.empty());
    }
    std::snprintf(p->product_id, sizeof(p->product_id), "%s", auth_->product_id);
    std::snprintf(p->device_name, sizeof(p->device_name), "%s", auth_->sn);
    p->auth_time = auth_->auth_time;
    p->rand_num = auth_->rand_num;
    std::snprintf(p->sign, sizeof(p->sign), "%s", auth_->authorization);
    p->expire = auth_->expire;
    // At most 20 keys are copied, whatever number the platform sent.
    p->key_count = std::min(auth_->secret_key_count, 20);
    for (int i = 0; i < p->key_count; ++i) {
        p->key_index[i] = auth_->secret_keys[i].index;
        std::snprintf(p->keys[i], sizeof(p->keys[i]), "%s", auth_->secret_keys[i].key);
    }
    p->secret_interval = auth_->secret_interval;
    p->license = 1;
    std::snprintf(p->app_id, sizeof(p->app_id), "%s", "sim-web-app");
    std::snprintf(p->token, sizeof(p->token), "%s", kCamToken);
    p->play_type = play_type;
    p->clarity = 1;
    std::snprintf(p->play_url, sizeof(p->play_url), "%s", private_stream_.c_str());
    p->channel = 1;
}

}  // namespace player_test
