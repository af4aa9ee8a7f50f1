// The media-library wrapper: instance count, the message table, pinning of
// players and callbacks during library callbacks, owner-draw pictures, the
// close sequence and the close manager's queue.
#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/program_logger.h"
#include "common/log/xlog.h"
#include "data_test_env.h"
#include "orv/config/app_config.h"
#include "orv/player/player_close_manager.h"
#include "orv/player/zplayer.h"
#include "player_test_env.h"
#include "support/ffmpeg_tool.h"
#include "zplayer_win.h"

using data_test::wait_until;

namespace {

// Records every event as a short text.
class recording_callback : public base_player_callback {
public:
    void on_video_buffering(bool b) override { add("buffering:" + std::to_string(b)); }
    void on_video_is_ready() override { add("ready"); }
    void on_error(int code) override { add("error:" + std::to_string(code)); }
    void on_record_end(int r) override { add("record_end:" + std::to_string(r)); }
    void on_record_timer(int v) override { add("record_timer:" + std::to_string(v)); }
    void on_sei_info(const char* header, const char* text) override { add(std::string("sei:") + header + "|" + text); }
    void on_resolution_changed(int a, int b) override {
        add("resolution:" + std::to_string(a) + "x" + std::to_string(b));
    }
    void on_playback_complete() override { add("complete"); }
    void on_data_trans_info(int v) override { add("data:" + std::to_string(v)); }

    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lk(m_);
        std::vector<std::string> out;
        out.swap(events_);
        return out;
    }

private:
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lk(m_);
        events_.push_back(e);
    }
    std::mutex m_;
    std::vector<std::string> events_;
};

// Blocks inside on_error until released.
class blocking_callback : public base_player_callback {
public:
    void on_video_buffering(bool) override {}
    void on_video_is_ready() override {}
    void on_error(int) override {
        std::unique_lock<std::mutex> lk(m_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lk, [this] { return released_; });
        finished_ = true;
    }
    bool wait_entered() {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, std::chrono::seconds(5), [this] { return entered_; });
    }
    void release() {
        std::lock_guard<std::mutex> lk(m_);
        released_ = true;
        cv_.notify_all();
    }
    bool finished() {
        std::lock_guard<std::mutex> lk(m_);
        return finished_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool released_ = false;
    bool finished_ = false;
};

// A player whose stop, close and destruction are recorded.
class traced_player : public zplayer {
public:
    explicit traced_player(std::atomic<int>* closes, std::thread::id* deleted_on)
        : closes_(closes), deleted_on_(deleted_on) {}
    ~traced_player() override { *deleted_on_ = std::this_thread::get_id(); }
    bool close() override {
        ++*closes_;
        return zplayer::close();
    }

private:
    std::atomic<int>* closes_;
    std::thread::id* deleted_on_;
};

void msg(zplayer* p, int code, int64_t a = 0, int64_t b = 0) { zplayer::on_player_msg(0, code, a, b, p); }

}  // namespace

TEST(ZplayerWrapper, CountsLivePlayersOfEveryKind) {
    const int base = zplayer::instance_count();
    zplayer* a = new zplayer();
    EXPECT_EQ(base + 1, zplayer::instance_count());
    zplayer* b = new marlo_player();
    EXPECT_EQ(base + 2, zplayer::instance_count());
    EXPECT_EQ(base + 2, orv_player::player_count());
    delete a;
    delete b;
    EXPECT_EQ(base, zplayer::instance_count());
}

// The library ends most of its texts with a line feed: each still makes one
// log line, its source position on that line.
TEST(ZplayerWrapper, LibraryTextsEndingInALineFeedMakeOneLogLine) {
    zplayer player;  // the library's texts reach the log while a player exists
    VX_CLOUD_Zplayer_setLog(1, ZPLAYER_LOG_LEVEL_DEBUG);
    data_test::clear_log();
    EXPECT_NE(0, VX_CLOUD_Zplayer_SetPlaySession(0, nullptr));  // says "... handle = 0\n", and fails
    const bool debug = parse_log_level(app_config_t::instance()->log.level.c_str()) < varnel::xlog::LOG_LEVEL_INFO;
    VX_CLOUD_Zplayer_setLog(1, debug ? ZPLAYER_LOG_LEVEL_DEBUG : ZPLAYER_LOG_LEVEL_WARN);
    int found = 0;
    for (const std::string& line : data_test::log_lines()) {
        if (line.find("Zplayer_SetPlaySession handle = 0") == std::string::npos) continue;
        ++found;
        const size_t source = line.find("(zplayer.cpp)");
        ASSERT_NE(std::string::npos, source) << line;
        EXPECT_EQ(std::string::npos, line.substr(0, source).find('\n')) << line;
    }
    EXPECT_EQ(1, found);
}

TEST(ZplayerWrapper, MessagesMapToEvents) {
    struct step {
        int code;
        int64_t a, b;
        std::vector<std::string> expected;
    };
    const std::vector<step> steps = {
        {-974, 0, 0, {"complete"}},
        {-999, 0, 0, {"ready"}},
        {-949, 0, 0, {}},  // ready was reported already
        {-950, 0, 0, {"buffering:0"}},
        {-949, 0, 0, {"ready"}},  // a buffering start re-arms it
        {-500, 0, 0, {"record_end:0"}},
        {-988, 0, 0, {"record_end:0"}},
        {-989, 0, 0, {"record_end:1001"}},
        {-987, 0, 0, {"record_end:1002"}},
        {-977, 7, 0, {"record_timer:7"}},
        {-995, 640, 480, {"resolution:640x480"}},
        {-931, 0, 0, {"error:1002"}},
        {-932, 0, 0, {"error:1004"}},
        {-809, 0, 0, {"error:1004"}},
        {-850, 0, 0, {"error:1004"}},
        {-808, 0, 0, {}},
        {-602, 0, 0, {}},
        {-1, 0, 0, {}},
    };
    zplayer player;
    recording_callback cb;
    player.set_callback(&cb);
    for (const step& s : steps) {
        msg(&player, s.code, s.a, s.b);
        EXPECT_EQ(s.expected, cb.take()) << "code " << s.code;
    }
    // Without a callback only the bookkeeping happens.
    player.set_callback(nullptr);
    msg(&player, -950);
    player.set_callback(&cb);
    msg(&player, -999);
    EXPECT_EQ(std::vector<std::string>{"ready"}, cb.take());
    // An address that is no live player is dropped.
    int not_a_player = 0;
    zplayer::on_player_msg(0, -974, 0, 0, &not_a_player);
    zplayer::on_player_msg(0, -974, 0, 0, nullptr);
    EXPECT_TRUE(cb.take().empty());
}

TEST(ZplayerWrapper, SeiIsCopiedOutOfTheLibraryBuffer) {
    zplayer player;
    recording_callback cb;
    player.set_callback(&cb);
    const char payload[] = "HEADER0123456789{\"a\"}";
    std::vector<char>* buffer = new std::vector<char>(payload, payload + 20);
    msg(&player, -603, 20, static_cast<int64_t>(reinterpret_cast<intptr_t>(buffer->data())));
    delete buffer;  // the library frees the bytes once the call returned
    EXPECT_EQ(std::vector<std::string>{"sei:HEADER0123456789|{\"a\""}, cb.take());
    std::vector<char> short_one(16, 'x');
    msg(&player, -603, 16, static_cast<int64_t>(reinterpret_cast<intptr_t>(short_one.data())));
    EXPECT_TRUE(cb.take().empty());
}

TEST(ZplayerWrapper, ClearingTheCallbackWaitsForTheCallInProgress) {
    zplayer player;
    blocking_callback cb;
    player.set_callback(&cb);
    std::thread library([&] { msg(&player, -931); });
    ASSERT_TRUE(cb.wait_entered());
    std::atomic<bool> cleared{false};
    std::thread owner([&] {
        player.set_callback(nullptr);
        cleared = true;
    });
    usleep(150 * 1000);
    EXPECT_FALSE(cleared.load()) << "set_callback(nullptr) returned while the callback was still running";
    cb.release();
    owner.join();
    library.join();
    EXPECT_TRUE(cleared.load());
    EXPECT_TRUE(cb.finished());
}

TEST(ZplayerWrapper, DeletionWaitsForTheCallbackThatPinsThePlayer) {
    zplayer* player = new zplayer();
    blocking_callback cb;
    player->set_callback(&cb);
    std::thread library([&] { msg(player, -931); });
    ASSERT_TRUE(cb.wait_entered());
    std::atomic<bool> deleted{false};
    std::thread closer([&] {
        delete player;
        deleted = true;
    });
    usleep(150 * 1000);
    EXPECT_FALSE(deleted.load()) << "the player was deleted under a running callback";
    EXPECT_FALSE(zplayer::is_live(player));  // already out of the live set
    cb.release();
    closer.join();
    library.join();
    EXPECT_TRUE(deleted.load());
    // Late calls for the deleted address are dropped.
    msg(player, -974);
}

TEST(ZplayerWrapper, OwnerDrawHandsOnlyFourByteFramesToTheRenderer) {
    zplayer player;
    player_test::counting_renderer renderer;
    EXPECT_FALSE(player.close());  // no handle yet
    zplayer_open_param_t param;
    std::memset(&param, 0, sizeof(param));
    param.external_source = 1;
    ASSERT_TRUE(player.open(&param));
    ASSERT_TRUE(player.set_view(&renderer, true));

    std::vector<uint8_t> pixels(8 * 6 * 4, 0x7f);
    zplayer_video_frame_t frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.data[0] = pixels.data();
    frame.width = 8;
    frame.height = 6;
    frame.format = ZPLAYER_FORMAT_BGRA;
    zplayer::on_video_frame(&frame, &player);
    EXPECT_EQ(0, renderer.frames());
    frame.format = ZPLAYER_FORMAT_RGBA;
    zplayer::on_video_frame(&frame, &player);
    EXPECT_EQ(1, renderer.frames());
    EXPECT_EQ(8, renderer.width());
    EXPECT_EQ(6, renderer.height());

    EXPECT_TRUE(player.close());
    EXPECT_TRUE(player.is_close_started());
    EXPECT_EQ(0, player.handle());
    zplayer::on_video_frame(&frame, &player);  // after the close began: dropped
    EXPECT_EQ(1, renderer.frames());
    EXPECT_FALSE(player.close());
}

TEST(ZplayerWrapper, ViewSetBeforeOpenHlsTakesEffectOnOpen) {
    data_test::TempDir dir;
    const std::string file = dir.path() + "/clip.mp4";
    ASSERT_TRUE(
        orv_test::runFfmpeg("-f lavfi -i testsrc=size=96x64:rate=25 -t 2 -c:v libx264 -preset ultrafast "
                            "-pix_fmt yuv420p '" +
                            file + "'"));
    player_test::counting_renderer renderer;
    zplayer* player = new zplayer();
    recording_callback cb;
    player->set_callback(&cb);
    EXPECT_FALSE(player->set_view(&renderer, true));  // kept until a handle exists
    ASSERT_TRUE(player->open_hls(file.c_str(), 1, 0, 0));
    ASSERT_TRUE(player->set_msg_callback());
    ASSERT_TRUE(player->play_live());
    EXPECT_TRUE(wait_until([&] { return renderer.frames() >= 5; }, 10000)) << renderer.frames();
    EXPECT_EQ(96, renderer.width());
    EXPECT_EQ(64, renderer.height());
    EXPECT_TRUE(wait_until([&] { return player->current_time() >= 200; }, 5000)) << player->current_time();
    EXPECT_LT(player->current_time(), 2500u);
    player_close_manager* manager = player_close_manager::instance();
    manager->start_thread();
    manager->close_player(player, true);
    EXPECT_TRUE(wait_until([&] { return !manager->is_player_closing(player, true); }, 10000));
    EXPECT_FALSE(zplayer::is_live(player));
}

TEST(ZplayerWrapper, CloseManagerClosesQueuedEntriesInOrderOnItsThread) {
    player_close_manager* manager = player_close_manager::instance();
    manager->start_thread();
    std::atomic<int> closes{0};
    std::thread::id deleted_on;
    traced_player* player = new traced_player(&closes, &deleted_on);
    zplayer_open_param_t param;
    std::memset(&param, 0, sizeof(param));
    param.external_source = 1;
    ASSERT_TRUE(player->open(&param));
    ASSERT_TRUE(player->play_live());
    player_test::clear_library_calls();

    EXPECT_FALSE(manager->close_player(nullptr, true));
    ASSERT_TRUE(manager->close_player(player, false));
    ASSERT_TRUE(manager->close_player(player, true));
    EXPECT_TRUE(manager->is_player_closing(player, true));
    EXPECT_TRUE(wait_until([&] { return !manager->is_player_closing(player, true); }, 10000));
    EXPECT_FALSE(manager->is_player_closing(player, false));
    EXPECT_EQ(2, closes.load());  // the same player queued twice is closed twice
    EXPECT_EQ(manager->thread_id(), deleted_on);
    EXPECT_NE(std::this_thread::get_id(), deleted_on);
    const auto threads = player_test::close_threads();
    ASSERT_EQ(1u, threads.size());  // the second close found no handle
    EXPECT_EQ(manager->thread_id(), threads[0]);
}

// Starts the close worker and queues the deletion of a player whose library
// close is held (released by player_test::release_close()), so that what is
// queued next waits behind it; `param` is set up for further opens. True
// once the worker is inside the held close.
static bool queue_held_close(player_close_manager* manager, zplayer_open_param_t* param) {
    manager->start_thread();
    std::memset(param, 0, sizeof(*param));
    param->external_source = 1;
    zplayer* ahead = new zplayer();
    if (!ahead->open(param)) {
        delete ahead;
        return false;
    }
    player_test::clear_library_calls();
    player_test::hold_close_of(ahead->handle());
    if (!manager->close_player(ahead, true)) return false;
    return player_test::wait_close_held();
}

// Nothing is queued behind a player's deletion: a close asked for while the
// deletion waits its turn (a segment close during the owner's wait) is
// refused instead of running on the deleted player.
TEST(ZplayerWrapper, CloseManagerRefusesEntriesBehindAPlayersDeletion) {
    player_close_manager* manager = player_close_manager::instance();
    zplayer_open_param_t param;
    // A slow close ahead in the queue keeps the deletion waiting.
    const bool held = queue_held_close(manager, &param);

    std::atomic<int> closes{0};
    std::thread::id deleted_on;
    traced_player* player = new traced_player(&closes, &deleted_on);
    ASSERT_TRUE(player->open(&param));
    const bool queued = manager->close_player(player, true);
    const bool closeBehind = manager->close_player(player, false);
    const bool deleteBehind = manager->close_player(player, true);
    player_test::release_close();
    ASSERT_TRUE(held);
    ASSERT_TRUE(queued);
    EXPECT_FALSE(closeBehind);
    EXPECT_FALSE(deleteBehind);
    EXPECT_TRUE(wait_until([&] { return !manager->is_player_closing(player, true); }, 10000));
    EXPECT_FALSE(manager->is_player_closing(player, false));
    EXPECT_EQ(1, closes.load());
    EXPECT_EQ(manager->thread_id(), deleted_on);
}

// A close that is still running when the same object is opened again (the
// next cloud segment after close_async gave up waiting) closes the handle it
// began with and leaves the new one open and in the object.
TEST(ZplayerWrapper, CloseStillRunningWhenTheObjectIsOpenedAgainLeavesTheNewHandle) {
    zplayer player;
    zplayer_open_param_t param;
    std::memset(&param, 0, sizeof(param));
    param.external_source = 1;
    ASSERT_TRUE(player.open(&param));
    const intptr_t first = player.handle();
    player_test::clear_library_calls();
    player_test::hold_close_of(first);
    std::atomic<int> closed{-1};
    std::thread closer([&] { closed = player.close() ? 1 : 0; });
    const bool held = player_test::wait_close_held();
    bool reopened = false;
    if (held) reopened = player.open(&param);
    const intptr_t second = player.handle();
    player_test::release_close();
    closer.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(reopened);
    ASSERT_NE(first, second);
    EXPECT_EQ(1, closed.load());
    EXPECT_EQ(second, player.handle());
    EXPECT_FALSE(player.is_close_started());
    EXPECT_TRUE(player.play_live());
    EXPECT_EQ(std::vector<intptr_t>{first}, player_test::closed_handles());
    EXPECT_TRUE(player.close());
    EXPECT_EQ((std::vector<intptr_t>{first, second}), player_test::closed_handles());
}

// The same when the close manager had not begun the close yet: the entry
// closes the handle the object held when it was queued, not the new one.
TEST(ZplayerWrapper, QueuedCloseOfAnObjectOpenedAgainClosesTheHandleItWasQueuedFor) {
    player_close_manager* manager = player_close_manager::instance();
    zplayer_open_param_t param;
    // A slow close ahead in the queue.
    const bool held = queue_held_close(manager, &param);

    zplayer* player = new zplayer();
    const bool opened = player->open(&param);
    const intptr_t first = player->handle();
    manager->close_player(player, false);
    const bool reopened = player->open(&param);
    const intptr_t second = player->handle();
    player_test::release_close();
    ASSERT_TRUE(held);
    ASSERT_TRUE(opened && reopened);
    EXPECT_TRUE(wait_until([&] { return !manager->is_player_closing(player, false); }, 10000));
    EXPECT_EQ(second, player->handle());
    EXPECT_TRUE(player->play_live());
    const auto closed = player_test::closed_handles();
    EXPECT_NE(closed.end(), std::find(closed.begin(), closed.end(), first));
    EXPECT_EQ(closed.end(), std::find(closed.begin(), closed.end(), second));
    manager->close_player(player, true);
    EXPECT_TRUE(wait_until([&] { return !manager->is_player_closing(player, true); }, 10000));
    const auto all = player_test::closed_handles();
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), second));
    EXPECT_TRUE(wait_until([] { return zplayer::instance_count() == 0; }, 10000));
}
