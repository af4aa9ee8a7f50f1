// The device-SDK back end over the tqnet stand-in: live view, recordings on
// the camera, the stand-in's faults, the business record, the session
// registry, and many players closed at once while frames arrive.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/utils/time_utils.h"
#include "data_test_env.h"
#include "orv/config/app_config.h"
#include "orv/player/marlo_player.h"
#include "orv/player/orv_player.h"
#include "orv/player/player_close_manager.h"
#include "player_test_env.h"
#include "signal_catcher.h"
#include "tqnet_test.h"

using namespace data_test;
using player_test::counting_renderer;

namespace {

// Adds device sessions to the data fixture. Drivers are opened by calling _ThreadStreamfunc
// directly with a filled parameter block, so the result of the open is at hand without waiting for
// a signal.
class DeviceSession : public player_test::data_fixture {
protected:
    // Opens a device session of play_type on the demo camera; the open's result.
    int open_device(orv_player& player, counting_renderer* renderer, int play_type,
                    const std::string& play_url = std::string()) {
        orv_open_param_t p;
        fill_device_param(&p, play_type);
        // An empty play_url keeps the stream text that fill_device_param fetched; another text
        // replaces it and leaves the credentials as they are.
        if (!play_url.empty()) std::snprintf(p.play_url, sizeof(p.play_url), "%s", play_url.c_str());
        p.view = renderer;
        p.owner_draw = 1;
        return player._ThreadStreamfunc(&p);
    }

    // Gives the session id that the tqnet test calls take. It is empty when the driver has no
    // player or one of another back end, because the cast then yields null.
    static std::string sid_of(orv_player& player) {
        marlo_player* m = dynamic_cast<marlo_player*>(player.player());
        return m ? m->sid() : std::string();
    }

    // Closes through the driver and reports how long the GUI thread waited.
    static int64_t timed_close(orv_player& player) {
        QElapsedTimer t;
        t.start();
        player.close();
        return t.elapsed();
    }
};

// A player whose close takes longer than the driver waits.
class slow_close_player : public zplayer {
public:
    // The sleep of 5.6 seconds outlasts the driver's wait of about 5 seconds. The base close still
    // runs afterwards, so the object ends like an ordinary player.
    bool close() override {
        usleep(5600 * 1000);
        return zplayer::close();
    }
};

}  // namespace

// Clarity 0, 1 and 2 give 1, 2 and 3, and an unknown clarity such as 7 falls back to 2. The serial
// number counts as well: "mytest9" with clarity 2 gives 1 and not 3.
TEST(MarloPlayer, BitrateTypeFollowsClarity) {
    struct row {
        const char* sn;
        int clarity, expected;
    };
    for (const row& r : {row{"SN1", 0, 1}, row{"SN1", 1, 2}, row{"SN1", 2, 3}, row{"SN1", 7, 2}, row{"mytest9", 2, 1},
                         row{"testcam", 0, 1}})
        EXPECT_EQ(r.expected, marlo_player::bitrate_type_for(r.sn, r.clarity)) << r.sn << " " << r.clarity;
}

TEST(MarloPlayer, PlayInfoRewritesKeysAndHttpButNotTheCallersText) {
    marlo_player player;
    const std::string text =
        R"({"play_key":"k","relay_id":"r","relay_sig":"s","relay_stream":"http://a/x","flash_url":"https://b/y"})";
    const std::string copy = text;
    player.parse_play_url(text);
    EXPECT_EQ(copy, text);
    EXPECT_EQ(R"({"playKey":"k","relayId":"r","relaySig":"s","relayStream":"https://a/x","flashUrl":"https://b/y"})",
              player.play_info());
}

TEST(MarloPlayer, DestroyedPlayerLeavesNoSessionBehindForItsAddress) {
    // A session whose closed event never came: the sid must not lead to a
    // later player that happens to live at the same address.
    alignas(marlo_player) unsigned char storage[sizeof(marlo_player)];
    // Placement new puts both players at the same address, which the heap would not promise. The
    // destructors must then be called by hand.
    marlo_player* first = new (storage) marlo_player();
    // The result is not checked: the test needs just a registered sid, which the two checks below
    // confirm.
    first->create_session("SN-NO-SDK", 1, 1, TQNVD_PLAY_LIVE, 1, 0, 3, "", nullptr);
    const std::string sid = first->sid();
    ASSERT_FALSE(sid.empty());
    EXPECT_TRUE(static_cast<bool>(marlo_player::find_player(sid.c_str())));
    first->~marlo_player();
    marlo_player* second = new (storage) marlo_player();
    EXPECT_FALSE(static_cast<bool>(marlo_player::find_player(sid.c_str())));
    // False means there was no entry left to remove, so the first player's destructor had already
    // taken it out.
    EXPECT_FALSE(marlo_player::remove_player(sid));
    second->~marlo_player();
}

TEST_F(DeviceSession, LiveViewReachesPicturesAtTheSourceSizeAndRate) {
    counting_renderer renderer;
    orv_player player(cache_.get());
    // Both catchers are connected before the open, because the token result may arrive while the
    // open is still running.
    auto token = catch_signal(&player, &orv_player::player_token_check_result);
    auto errors = catch_signal(&player, &orv_player::player_error);
    ASSERT_EQ(0, open_device(player, &renderer, 0));
    ASSERT_TRUE(token->wait());
    EXPECT_EQ(0, std::get<0>(token->last()));

    TQNetTestSession s;
    // Looks at the session from the device's side: what reached tqnet and not merely what the
    // driver was asked for.
    ASSERT_EQ(0, tqnet_test_get_session(sid_of(player).c_str(), &s));
    EXPECT_EQ(TQNVD_PLAY_LIVE, s.play_type);
    EXPECT_EQ(2, s.bitrate_type);  // clarity 1
    EXPECT_EQ(1, s.sign_rule);
    EXPECT_EQ(1, s.media_on);
    EXPECT_EQ(1, s.token_received);
    EXPECT_STREQ("live_camera_v2", s.relay_server_id);

    ASSERT_TRUE(wait_until([&] { return renderer.frames() >= 5; }, 15000)) << "no pictures";
    EXPECT_EQ(player_test::kMediaWidth, renderer.width());
    EXPECT_EQ(player_test::kMediaHeight, renderer.height());
    // Rate over two seconds of steady play.
    const int from = renderer.frames();
    QElapsedTimer t;
    t.start();
    spin(2000);
    // Divides by the measured time, since the spin may overrun. 50 pictures in 2000 ms give 50 *
    // 1000 / 2000 = 25, and the check accepts 19 to 31.
    const double fps = (renderer.frames() - from) * 1000.0 / static_cast<double>(t.elapsed());
    EXPECT_NEAR(player_test::kMediaFps, fps, 6.0);
    EXPECT_EQ(0u, errors->count());
    EXPECT_FALSE(renderer.bad_frame());
    // App ids, authorization texts and keys stay out of the log.
    for (const std::string& line : log_lines()) {
        EXPECT_EQ(std::string::npos, line.find("sim-web-app")) << line;
        EXPECT_EQ(std::string::npos, line.find(auth_->authorization)) << line;
    }

    EXPECT_LT(timed_close(player), 5000);
    EXPECT_EQ(0, tqnet_test_session_count());
    EXPECT_TRUE(wait_players_gone());
    const auto closers = player_test::close_threads();
    // SetUp cleared the records, so the one entry belongs to this player. Its thread must be the
    // close manager's and not the thread that called close.
    ASSERT_EQ(1u, closers.size());
    EXPECT_EQ(player_close_manager::instance()->thread_id(), closers[0]);
}

// Walks one recording session through listing, seeking, pausing, resuming and double speed. The
// steps build on each other, so most of them are ASSERTs that end the test at the first failure.
TEST_F(DeviceSession, RecordingPlaysPausesSeeksAndChangesSpeed) {
    counting_renderer renderer;
    orv_player player(cache_.get());
    auto listed = catch_signal(&player, &orv_player::player_get_playback_timelines_finished);
    auto times = catch_signal(&player, &orv_player::player_playback_time_point_changed);
    auto paused = catch_signal(&player, &orv_player::player_playback_pause);
    ASSERT_EQ(0, open_device(player, &renderer, 1));
    const std::string sid = sid_of(player);

    const int64_t now = now_ms();
    // Asks for recordings from one hour back, which covers the seek target two minutes before now.
    ASSERT_TRUE(player.get_playback_timelines(now - 3600 * 1000, -1));
    ASSERT_TRUE(listed->wait());
    std::list<timeline_item_t> timelines;
    ASSERT_TRUE(player.get_timelines(timelines));
    ASSERT_FALSE(timelines.empty());

    const int64_t target = now - 120 * 1000;
    ASSERT_TRUE(player.seek_to(static_cast<uint64_t>(target), 0));
    // Waiting for a time one second past the target shows that playback runs on after the seek; a
    // single report of the target itself would not be enough.
    ASSERT_TRUE(wait_until(
        [&] { return times->count() > 0 && static_cast<int64_t>(std::get<0>(times->last())) >= target + 1000; },
        15000));
    ASSERT_TRUE(wait_until([&] { return renderer.frames() >= 5; }, 10000));
    EXPECT_EQ(player_test::kMediaWidth, renderer.width());
    EXPECT_GE(static_cast<int64_t>(player.current_time()), target);

    ASSERT_TRUE(player.pause(true, true));
    ASSERT_TRUE(paused->wait());
    EXPECT_TRUE(std::get<0>(paused->last()));
    // The camera stops sending and the device time holds.
    TQNetTestSession s;
    ASSERT_EQ(0, tqnet_test_get_session(sid.c_str(), &s));
    EXPECT_EQ(1, s.paused);
    // Gives pictures already on their way time to arrive before the held time is read.
    spin(300);
    const uint64_t held = player.current_time();
    const int64_t frames_sent = s.frames;
    spin(800);
    // Unpaused, the device time would move on by about 800 ms here; 100 ms is the allowance.
    EXPECT_LE(player.current_time(), held + 100);
    ASSERT_EQ(0, tqnet_test_get_session(sid.c_str(), &s));
    // frames_sent was read before both spins, so this covers about 1.1 seconds. At 25 pictures a
    // second that would be some 27 frames, against the 2 allowed.
    EXPECT_LE(s.frames, frames_sent + 2);

    ASSERT_TRUE(player.pause(false, true));
    // Waits for two signals because the catcher still holds the one from the pause.
    ASSERT_TRUE(paused->wait(2));
    EXPECT_FALSE(std::get<0>(paused->last()));
    ASSERT_TRUE(player.set_rate(2.0f));
    EXPECT_TRUE(wait_until([&] { return tqnet_test_get_session(sid.c_str(), &s) == 0 && s.speed == 2.0; })) << s.speed;
    spin(500);
    // Four seconds of device time, however long a loaded machine takes for
    // them: at normal speed they take four seconds, at double speed two. The
    // bound tells the two apart with room for a busy machine.
    const int64_t d0 = static_cast<int64_t>(player.current_time());
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(wait_until([&] { return static_cast<int64_t>(player.current_time()) >= d0 + 4000; }, 60000));
    // Device time over real time: 4000 ms of recording in 2000 ms gives 2.0, and normal speed
    // gives 1.0. The limit of 1.25 lies between them.
    const double ratio = (static_cast<int64_t>(player.current_time()) - d0) / static_cast<double>(t.elapsed());
    EXPECT_GT(ratio, 1.25) << "device time did not run at double speed";

    EXPECT_LT(timed_close(player), 5000);
}

// The first two faults make the open itself fail with -1. The others let it succeed and show up
// later, as a player error, a token result or both.
TEST_F(DeviceSession, InjectedFailuresReachTheCallerAsErrors) {
    struct fault_case {
        const char* name;
        int fault;
        int64_t value;
        int open_result;   // expected result of the open
        int error;         // expected player_error code, 0 for none
        int token_result;  // expected token check result, -1 for not waited
    };
    const std::vector<fault_case> cases = {
        {"refused session", TQNET_FAULT_REFUSE_SESSION, 1, -1, 0, -1},
        {"wrong credentials", TQNET_FAULT_WRONG_CREDENTIALS, 1, -1, 0, -1},
        {"dropped stream", TQNET_FAULT_DROP_STREAM, 20, 0, TQNET_ERR_STREAM_DROPPED, 0},
        {"stall", TQNET_FAULT_STALL, 20, 0, TQNET_ERR_STREAM_TIMEOUT, 0},
        {"token refused", TQNET_FAULT_TOKEN_RESULT, 5, 0, 1007, 5},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        tqnet_test_reset();
        // Set after the reset and before the open, so that the session meets this case's fault
        // from its start.
        ASSERT_EQ(0, tqnet_test_set_fault(kCamSn, c.fault, c.value));
        if (c.fault == TQNET_FAULT_STALL) {
            ASSERT_EQ(0, tqnet_test_set_fault(kCamSn, TQNET_FAULT_STALL_REPORT_MS, 500));
        }
        counting_renderer renderer;
        orv_player player(cache_.get());
        auto errors = catch_signal(&player, &orv_player::player_error);
        auto token = catch_signal(&player, &orv_player::player_token_check_result);
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(c.open_result, open_device(player, &renderer, 0));
        // The open must return within five seconds, also when it is refused.
        EXPECT_LT(t.elapsed(), 5000);
        if (c.error) {
            ASSERT_TRUE(errors->wait(1, 15000));
            // Waits for at least one error and compares the latest, while the token check below
            // takes the first result.
            EXPECT_EQ(c.error, std::get<0>(errors->last()));
        }
        if (c.token_result >= 0) {
            ASSERT_TRUE(token->wait());
            EXPECT_EQ(c.token_result, std::get<0>(token->calls()[0]));
        }
        // Close is also called after a refused open and must return in time and leave no player
        // object behind.
        EXPECT_LT(timed_close(player), 5000);
        EXPECT_TRUE(wait_players_gone());
    }
    // Credentials that were not issued by the platform.
    tqnet_test_reset();
    orv_player player(cache_.get());
    counting_renderer renderer;
    orv_open_param_t p;
    fill_device_param(&p, 0);
    // Changes one character to one that surely differs, 'a' to 'b' and anything else to 'a'. The
    // length stays the same, so only the content of the signature is wrong.
    p.sign[0] = p.sign[0] == 'a' ? 'b' : 'a';
    p.view = &renderer;
    p.owner_draw = 1;
    EXPECT_EQ(-1, player._ThreadStreamfunc(&p));
    EXPECT_LT(timed_close(player), 5000);
}

// The device SDK cannot start without the stream's app id or the SDK key:
// the open fails with one line that names the missing setting (and never
// its value), and the start is left for later, so the next open with the
// setting in place plays.
TEST_F(DeviceSession, MissingSettingFailsTheOpenWithALineThatSaysWhich) {
    app_config_t* cfg = app_config_t::instance();
    // The configuration is shared by the whole process, so the key is kept here and put back after
    // the open.
    const std::string key = cfg->sdk_key;
    struct row {
        const char* name;
        bool empty_app_id;
        bool empty_key;
        const char* line;
    };
    for (const row& r : {row{"empty app id", true, false, "device SDK not started: the app id is empty"},
                         row{"blank app id", true, false, "device SDK not started: the app id is empty"},
                         row{"empty SDK key", false, true, "device SDK not started: the SDK key is empty"}}) {
        SCOPED_TRACE(r.name);
        clear_log();
        counting_renderer renderer;
        {
            // This block ends the failed driver's life before the log is counted and the next
            // driver is made.
            orv_player player(cache_.get());
            orv_open_param_t p;
            fill_device_param(&p, 0);
            // The first letter of the row's name picks the text: "blank app id" gives two spaces,
            // "empty app id" gives none. Both must lead to the same log line.
            if (r.empty_app_id) std::snprintf(p.app_id, sizeof(p.app_id), "%s", std::string(r.name)[0] == 'b' ? "  " : "");
            if (r.empty_key) cfg->sdk_key.clear();
            p.view = &renderer;
            p.owner_draw = 1;
            EXPECT_EQ(-1, player._ThreadStreamfunc(&p));
            // Put back right after the open, because the second open below needs the key and so do
            // later tests.
            cfg->sdk_key = key;
            EXPECT_EQ(0, tqnet_test_session_count());
            EXPECT_LT(timed_close(player), 5000);
        }
        int lines = 0;
        for (const std::string& l : log_lines()) lines += l.find(r.line) != std::string::npos ? 1 : 0;
        // The log was cleared at the start of the row, so the count covers this open alone: the
        // line must appear, and must not be repeated.
        EXPECT_EQ(1, lines) << r.line;

        orv_player player(cache_.get());
        auto token = catch_signal(&player, &orv_player::player_token_check_result);
        ASSERT_EQ(0, open_device(player, &renderer, 0));
        ASSERT_TRUE(token->wait());
        EXPECT_TRUE(wait_until([&] { return renderer.frames() >= 3; }, 15000));
        EXPECT_LT(timed_close(player), 5000);
        EXPECT_TRUE(wait_players_gone());
    }
}

TEST_F(DeviceSession, BusinessRecordCarriesTheTextsAsThePlatformSentThem) {
    counting_renderer renderer;
    orv_player player(cache_.get());
    // The ukey sits one level down, inside "p2p", whereas the play key and relay stream are
    // top-level fields.
    const std::string url = R"({"product_id":"2001","sn":")" + std::string(kCamSn) +
                            R"(","play_key":"pk-77","relay_stream":"http://relay.example/s1","p2p":{"ukey":"uk-5"}})";
    ASSERT_EQ(0, open_device(player, &renderer, 0, url));
    TQNetTestBusinessInfo info;
    ASSERT_EQ(0, tqnet_test_get_business_info(kCamSn, &info));
    EXPECT_EQ(2, info.business_type);
    EXPECT_EQ(1, info.enable);
    EXPECT_EQ(1, info.reserved_texts_empty);
    EXPECT_STREQ(kCamSn, info.sn);
    // The business record keeps the text as sent, so the relay stream is still http here. The
    // session information further down carries the https form.
    EXPECT_STREQ("pk-77", info.play_key);
    EXPECT_STREQ("http://relay.example/s1", info.relay_stream);
    EXPECT_STREQ("uk-5", info.ukey);

    // The device asks for the session information: it gets the rewritten text.
    const std::string sid = sid_of(player);
    ASSERT_EQ(0, tqnet_test_inject_command(sid.c_str(), "get_session"));
    char value[1024] = {0};
    // The answer to the injected command may come later, so it is polled until the call reports 0.
    ASSERT_TRUE(wait_until([&] {
        return tqnet_test_get_session_info(sid.c_str(), "tivel_send_command_to_device_res", value, sizeof(value)) == 0;
    }));
    EXPECT_NE(nullptr, std::strstr(value, R"("playKey":"pk-77")"));
    EXPECT_NE(nullptr, std::strstr(value, R"("relayStream":"https://relay.example/s1")"));
    player.close();

    // Without "p2p" the ukey is empty; a text that is not JSON sends nothing.
    tqnet_test_reset();
    orv_player second(cache_.get());
    ASSERT_EQ(0, open_device(second, &renderer, 0, R"({"play_key":"pk-8"})"));
    ASSERT_EQ(0, tqnet_test_get_business_info(kCamSn, &info));
    EXPECT_STREQ("", info.ukey);
    second.close();
    tqnet_test_reset();
    orv_player third(cache_.get());
    orv_open_param_t p;
    // The block is filled by hand because open_device has no way to set relay_id.
    fill_device_param(&p, 0);
    std::snprintf(p.play_url, sizeof(p.play_url), "%s", "not json");
    std::snprintf(p.relay_id, sizeof(p.relay_id), "%s", "relay-9");
    ASSERT_EQ(0, third._ThreadStreamfunc(&p));
    // The reset above dropped the second player's record, so a non-zero result means that the
    // third open stored none. The open itself still succeeds.
    EXPECT_NE(0, tqnet_test_get_business_info(kCamSn, &info));
    TQNetTestSession s;
    ASSERT_EQ(0, tqnet_test_get_session(sid_of(third).c_str(), &s));
    // A relay id in the block is used as given. The live view test leaves it empty and sees
    // "live_camera_v2" instead.
    EXPECT_STREQ("relay-9", s.relay_server_id);
    third.close();
}

TEST_F(DeviceSession, CloseWithoutTheClosedEventEndsAfterItsWait) {
    ASSERT_EQ(0, tqnet_test_set_fault(kCamSn, TQNET_FAULT_DROP_CLOSE_EVENT, 1));
    counting_renderer renderer;
    orv_player player(cache_.get());
    ASSERT_EQ(0, open_device(player, &renderer, 0));
    ASSERT_TRUE(wait_until([&] { return renderer.frames() >= 3; }, 15000));
    // Read before the close, while the driver surely still has its player.
    const std::string sid = sid_of(player);
    const int64_t waited = timed_close(player);
    // The lower bound shows that close did wait for the missing event, the upper one that it gave
    // up by itself.
    EXPECT_GE(waited, 1000);
    EXPECT_LT(waited, 3000);
    EXPECT_TRUE(wait_players_gone());
    EXPECT_FALSE(marlo_player::remove_player(sid)) << "the session stayed registered after its player was deleted";
}

TEST_F(DeviceSession, DriverDeletedWhileItsPlayerStillWaitsToBeClosed) {
    // The close manager is busy for longer than the driver waits: the driver
    // detaches and is deleted while its player still delivers frames.
    counting_renderer renderer;
    orv_player* player = new orv_player(cache_.get());
    ASSERT_EQ(0, open_device(*player, &renderer, 0));
    ASSERT_TRUE(wait_until([&] { return renderer.frames() >= 3; }, 15000));
    player_close_manager* manager = player_close_manager::instance();
    // Queued first, so the manager's thread is taken for at least 5.6 seconds and the driver's own
    // player has to wait behind it.
    manager->close_player(new slow_close_player(), true);
    const int64_t waited = timed_close(*player);
    // The driver gives up after about 5 seconds, before the slow close has ended. The bounds leave
    // some room for timers and load.
    EXPECT_GE(waited, 4900);
    EXPECT_LT(waited, 6500);
    delete player;
    // The slow player counts as well, being a zplayer. Both closes must finish after the driver is
    // gone, hence the longer limit.
    EXPECT_TRUE(wait_players_gone(20000));
    EXPECT_EQ(0, tqnet_test_session_count());
}

// Runs eight players, indexes 0 to 5 on the device back end and 6 and 7 on an FLV URL, and closes
// them in two ways that overlap.
TEST_F(DeviceSession, ManyPlayersClosedAtOnceWhileFramesArrive) {
    const int kDevices = 6;
    const int kUrls = 2;
    std::vector<std::unique_ptr<counting_renderer>> renderers;
    std::vector<orv_player*> players;
    for (int i = 0; i < kDevices + kUrls; ++i) {
        renderers.emplace_back(new counting_renderer());
        orv_player* player = new orv_player(cache_.get());
        players.push_back(player);
        if (i < kDevices) {
            ASSERT_EQ(0, open_device(*player, renderers.back().get(), 0));
        } else {
            orv_open_param_t p;
            // This block does not go through fill_device_param, so it is zeroed here; fields not
            // set below stay zero or empty.
            std::memset(&p, 0, sizeof(p));
            std::snprintf(p.play_url, sizeof(p.play_url), "%s",
                          (sim().base_url() + "/iot/media/live/live.flv").c_str());
            p.is_flv = 1;
            p.view = renderers.back().get();
            p.owner_draw = 1;
            p.channel = 1;
            ASSERT_EQ(0, player->_ThreadStreamfunc(&p));
        }
    }
    // Each renderer must have pictures before the closing starts; otherwise a close might meet a
    // player that is not yet delivering.
    for (auto& r : renderers) ASSERT_TRUE(wait_until([&] { return r->frames() >= 2; }, 20000));
    EXPECT_EQ(kDevices, tqnet_test_session_count());
    // Half by deleting the driver (all queued at once), the rest through the
    // driver's close while the first ones are still being closed.
    for (size_t i = 0; i < players.size(); i += 2) delete players[i];
    // The odd indexes 1, 3, 5 and 7 are closed here and the even ones were deleted above, so each
    // half has three device players and one URL player.
    for (size_t i = 1; i < players.size(); i += 2) {
        EXPECT_TRUE(players[i]->close());
        delete players[i];
    }
    EXPECT_TRUE(wait_players_gone(30000));
    EXPECT_EQ(0, tqnet_test_session_count());
    const std::thread::id manager = player_close_manager::instance()->thread_id();
    const auto closers = player_test::close_threads();
    // Eight players must give exactly eight library closes: none left out and none done twice, for
    // both kinds of player.
    EXPECT_EQ(static_cast<size_t>(kDevices + kUrls), closers.size());
    for (const std::thread::id& id : closers) EXPECT_EQ(manager, id);
    // The renderers are declared outside the loop and live until the test ends, so a picture that
    // arrives during a close still finds its renderer.
    for (auto& r : renderers) EXPECT_FALSE(r->bad_frame());
}
