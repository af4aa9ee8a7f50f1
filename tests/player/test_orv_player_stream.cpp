// The stream driver on the media library: cloud recordings as a list of
// segments (choice of segment, moves to the next, seeks across segments)
// and stream URLs, against the platform simulator.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "orv/player/orv_player.h"
#include "orv/player/player_close_manager.h"
#include "orv/player/zplayer.h"
#include "player_test_env.h"
#include "signal_catcher.h"

using namespace data_test;
using player_test::counting_renderer;

namespace {

typedef std::vector<std::shared_ptr<iot_video_message_item_t>> item_list_t;

// The simulator's recordings of a camera start here (seconds since 1970).
int64_t camera_base_ts(const std::string& sn) {
    int sum = 0;
    for (char c : sn) sum += static_cast<unsigned char>(c);
    return 1700000000LL + (sum % 1000) * 10;
}

std::shared_ptr<iot_video_message_item_t> segment(int64_t ctime, int duration, const std::string& url) {
    auto rec = std::make_shared<iot_video_message_item_t>();
    std::memset(rec.get(), 0, sizeof(*rec));
    rec->ctime = ctime;
    rec->duration = duration;
    std::snprintf(rec->video_url, sizeof(rec->video_url), "%s", url.c_str());
    return rec;
}

class StreamDriver : public player_test::data_fixture {
protected:
    void open_cloud(orv_player& player, counting_renderer* renderer) {
        orv_open_param_t p;
        std::memset(&p, 0, sizeof(p));
        std::snprintf(p.product_id, sizeof(p.product_id), "%s", kCamPk);
        std::snprintf(p.device_name, sizeof(p.device_name), "%s", kCamSn);
        std::snprintf(p.token, sizeof(p.token), "%s", kCamToken);
        p.view = renderer;
        p.owner_draw = 1;
        p.play_type = 2;
        p.channel = 1;
        auto token = catch_signal(&player, &orv_player::player_token_check_result);
        ASSERT_EQ(0, player._ThreadStreamfunc(&p));
        ASSERT_TRUE(token->wait());
        EXPECT_EQ(0, std::get<0>(token->last()));
        EXPECT_EQ(-1, player.segment_index());
    }

    // Hands the player a segment list as the data layer would.
    // The player takes only the answer to its newest request: a day without
    // recordings is asked for (and its empty answer awaited); `give_segments`
    // then answers for that day.
    static constexpr int64_t kAskedDayMs = 86400LL * 1000;
    void ask_for_a_day(orv_player& player) {
        auto answered = catch_signal(&player, &orv_player::player_get_playback_timelines_finished);
        ASSERT_TRUE(player.get_playback_timelines(kAskedDayMs, -1));
        ASSERT_TRUE(answered->wait());
    }
    void give_segments(orv_player&, const item_list_t& items, void* context) {
        auto result = std::make_shared<orv_data<item_list_t>>();
        result->data = items;
        result->context = context;
        emit cache_->device_async_get_video_message_finish(kCamPk, kCamSn, kCamToken, kAskedDayMs / 1000,
                                                           (kAskedDayMs + 86399000) / 1000, result);
    }

    static int play_url_requests() { return request_count("/v1/oss/get_play_url"); }

    // The camera's recordings of its day, as the player lists them.
    static orv_player::segment_list_t list_recordings(orv_player& player) {
        auto listed = catch_signal(&player, &orv_player::player_get_playback_timelines_finished);
        EXPECT_TRUE(player.get_playback_timelines(camera_base_ts(kCamSn) * 1000, -1));
        EXPECT_TRUE(listed->wait());
        return player.segments();
    }
};

}  // namespace

TEST_F(StreamDriver, SegmentListIsTrimmedAndSeeksPickTheSegment) {
    counting_renderer renderer;
    {
        orv_player player(cache_.get());
        open_cloud(player, &renderer);
        ask_for_a_day(player);
        auto listed = catch_signal(&player, &orv_player::player_get_playback_timelines_finished);

        // Results for another receiver are ignored.
        give_segments(player, {segment(1, 1, "x")}, nullptr);
        spin(50);
        EXPECT_EQ(0u, listed->count());

        give_segments(player,
                      {segment(1000, 120, "oss://iot-sim/none/a"), segment(1100, 60, "oss://iot-sim/none/b"),
                       segment(2000, 30, "oss://iot-sim/none/c")},
                      &player);
        ASSERT_TRUE(listed->wait());
        const auto segs = player.segments();
        ASSERT_EQ(3u, segs.size());
        EXPECT_EQ(99, segs[0]->duration);  // overlapped the next one
        EXPECT_EQ(60, segs[1]->duration);
        std::list<timeline_item_t> timelines;
        ASSERT_TRUE(player.get_timelines(timelines));
        ASSERT_EQ(3u, timelines.size());
        EXPECT_EQ(1100000, std::next(timelines.begin())->start_ms);
        EXPECT_EQ(60000, std::next(timelines.begin())->duration_ms);

        struct seek_case {
            int64_t ms;
            bool result;
            int index;
            bool asks_url;
        };
        const std::vector<seek_case> cases = {
            {1000000, true, 0, true},    // start of the first segment
            {1000000, true, 0, false},   // the segment already chosen: nothing new
            {1050000, true, 0, false},   // inside it: a seek of the player
            {1098000, true, 1, true},    // within the last 2 s of the first: the next one
            {1500000, true, 2, true},    // a gap: the later segment
            {500000, true, 0, true},     // before every segment: the first
            {5000000, false, -1, false}  // after the last: complete
        };
        auto complete = catch_signal(&player, &orv_player::player_playback_complete);
        for (const seek_case& c : cases) {
            const int before = play_url_requests();
            EXPECT_EQ(c.result, player.seek_to(static_cast<uint64_t>(c.ms), 0)) << c.ms;
            EXPECT_EQ(c.index, player.segment_index()) << c.ms;
            if (c.asks_url) {
                EXPECT_TRUE(wait_until([&] { return play_url_requests() == before + 1; })) << c.ms;
                const Json::Value last = requests("/v1/oss/get_play_url")[before];
                EXPECT_EQ(segs[c.index]->video_url, last["query"]["url"].asString());
            } else {
                spin(30);
                EXPECT_EQ(before, play_url_requests()) << c.ms;
            }
        }
        EXPECT_TRUE(complete->wait());
        EXPECT_TRUE(player.close());
    }
}

TEST_F(StreamDriver, TimelineRequestCoversOneDayLessOneSecond) {
    counting_renderer renderer;
    orv_player player(cache_.get());
    open_cloud(player, &renderer);
    auto listed = catch_signal(&player, &orv_player::player_get_playback_timelines_finished);
    const int64_t start_ms = camera_base_ts(kCamSn) * 1000;
    ASSERT_TRUE(player.get_playback_timelines(start_ms, -1));
    ASSERT_TRUE(listed->wait());
    const Json::Value reqs =
        requests("/v2/message/list").size() ? requests("/v2/message/list") : requests("/v1/message/cloud_list");
    ASSERT_GE(reqs.size(), 1u);
    EXPECT_EQ(std::to_string((start_ms + 86399000) / 1000), reqs[0]["query"]["timestamp"].asString());
    EXPECT_EQ(2u, player.segments().size());
    player.close();
}

// A list asked for earlier (the day the cell opened on) whose answer comes
// after the one asked for next (the day the user picked) is dropped.
TEST_F(StreamDriver, LateAnswerToAnEarlierListRequestKeepsTheNewerList) {
    counting_renderer renderer;
    orv_player player(cache_.get());
    open_cloud(player, &renderer);
    auto answers = catch_signal(cache_.get(), &data_config_t::device_async_get_video_message_finish);
    auto listed = catch_signal(&player, &orv_player::player_get_playback_timelines_finished);
    Json::Value late;
    late["path_regex"] = "/v[12]/message/(cloud_)?list";
    late["delay_ms"] = 1500;
    late["pass"] = true;
    script(late);
    const int64_t day_ms = camera_base_ts(kCamSn) * 1000;
    const int64_t empty_day_ms = day_ms - 30LL * 86400 * 1000;
    const auto listed_requests = [] {
        return requests("/v2/message/list").size() + requests("/v1/message/cloud_list").size();
    };
    ASSERT_TRUE(player.get_playback_timelines(empty_day_ms, -1));
    // The first request takes the delay; the second is answered at once.
    ASSERT_TRUE(wait_until([&] { return listed_requests() >= 1; }, 30000));
    ASSERT_TRUE(player.get_playback_timelines(day_ms, -1));
    ASSERT_TRUE(answers->wait(2, 60000));
    QCoreApplication::processEvents();
    // The earlier day's answer came last.
    ASSERT_EQ(empty_day_ms / 1000, std::get<3>(answers->calls()[1]));
    EXPECT_EQ(2u, player.segments().size());
    EXPECT_EQ(1u, listed->count());
    player.close();
}

TEST_F(StreamDriver, CloudRecordingPlaysAcrossSegmentsAndSeeksIntoALaterOne) {
    counting_renderer renderer;
    orv_player player(cache_.get());
    open_cloud(player, &renderer);
    auto next = catch_signal(&player, &orv_player::player_playback_next_video);
    auto complete = catch_signal(&player, &orv_player::player_playback_complete);
    auto ready = catch_signal(&player, &orv_player::player_video_is_ready);
    auto times = catch_signal(&player, &orv_player::player_playback_time_point_changed);
    const auto segs = list_recordings(player);
    ASSERT_EQ(2u, segs.size());
    const uint64_t start0 = static_cast<uint64_t>(segs[0]->ctime) * 1000;
    const uint64_t start1 = static_cast<uint64_t>(segs[1]->ctime) * 1000;
    EXPECT_EQ(1, segs[1]->video_encrypt);  // the second clip is encrypted

    // First segment from its start; it moves on to the second by itself.
    ASSERT_TRUE(player.seek_to(start0, 0));
    ASSERT_TRUE(ready->wait(1, 15000));
    EXPECT_TRUE(wait_until([&] { return renderer.frames() >= 10; }, 10000));
    EXPECT_EQ(160, renderer.width());
    EXPECT_EQ(120, renderer.height());
    ASSERT_TRUE(next->wait(1, 15000));
    EXPECT_TRUE(wait_until([&] { return player.segment_index() == 1; }, 10000));
    const int frames_at_switch = renderer.frames();
    EXPECT_TRUE(wait_until([&] { return renderer.frames() >= frames_at_switch + 10; }, 15000))
        << "the encrypted second segment shows no pictures";
    ASSERT_TRUE(complete->wait(1, 15000));
    EXPECT_EQ(1u, next->count());
    bool saw_first = false, saw_second = false;
    for (const auto& c : times->calls()) {
        const uint64_t t = std::get<0>(c);
        saw_first = saw_first || (t >= start0 && t < start0 + 4000);
        saw_second = saw_second || (t >= start1 && t < start1 + 4000);
    }
    EXPECT_TRUE(saw_first && saw_second) << times->count() << " time points";

    // Seek into the later segment from the earlier one, then back: the move
    // after the first segment goes to the second again, not past it.
    ASSERT_TRUE(player.seek_to(start0, 0));
    EXPECT_TRUE(wait_until([&] { return player.segment_index() == 0; }));
    const int frames_before = renderer.frames();
    EXPECT_TRUE(wait_until([&] { return renderer.frames() >= frames_before + 5; }, 15000));
    ASSERT_TRUE(player.seek_to(start1 + 500, 0));
    EXPECT_EQ(1, player.segment_index());
    const int frames_later = renderer.frames();
    EXPECT_TRUE(wait_until([&] { return renderer.frames() >= frames_later + 5; }, 15000));
    ASSERT_TRUE(player.seek_to(start0, 0));
    EXPECT_EQ(0, player.segment_index());
    ASSERT_TRUE(next->wait(2, 15000));
    EXPECT_TRUE(wait_until([&] { return player.segment_index() == 1; }, 10000));
    ASSERT_TRUE(complete->wait(2, 20000));
    EXPECT_EQ(1, player.segment_index());

    const auto urls = player_test::opened_hls_urls();
    EXPECT_TRUE(std::any_of(urls.begin(), urls.end(),
                            [](const std::string& u) { return u.find("/iot/media/clip_aes/") != std::string::npos; }));
    player.close();
    EXPECT_TRUE(wait_players_gone());
    const std::thread::id manager = player_close_manager::instance()->thread_id();
    for (const std::thread::id& id : player_test::close_threads()) EXPECT_EQ(manager, id);
}

// A target in the last 2 s of a segment, or before the segment it resolves
// to, plays that segment from its start: from another segment (a new stream
// is opened) and from the segment itself after it ended (a seek on it).
TEST_F(StreamDriver, SeekBeforeTheSegmentItResolvesToPlaysThatSegmentFromItsStart) {
    counting_renderer renderer;
    orv_player player(cache_.get());
    open_cloud(player, &renderer);
    auto complete = catch_signal(&player, &orv_player::player_playback_complete);
    auto times = catch_signal(&player, &orv_player::player_playback_time_point_changed);
    const auto segs = list_recordings(player);
    ASSERT_EQ(2u, segs.size());
    const uint64_t start0 = static_cast<uint64_t>(segs[0]->ctime) * 1000;
    const uint64_t start1 = static_cast<uint64_t>(segs[1]->ctime) * 1000;
    ASSERT_GE(segs[0]->duration, 2);
    const uint64_t tail0 = start0 + static_cast<uint64_t>(segs[0]->duration) * 1000 - 1000;

    ASSERT_TRUE(player.seek_to(start0, 0));
    EXPECT_TRUE(wait_until([&] { return renderer.frames() >= 5; }, 15000));

    // Checks that the second segment shows pictures from its start.
    auto plays_second_from_start = [&](const char* how) {
        const int frames = renderer.frames();
        const size_t seen = times->count();
        EXPECT_TRUE(wait_until([&] { return renderer.frames() >= frames + 5; }, 15000)) << how;
        EXPECT_TRUE(wait_until([&] { return times->count() >= seen + 1; }, 5000)) << how;
        const auto calls = times->calls();
        for (size_t i = seen; i < calls.size(); ++i) {
            const uint64_t t = std::get<0>(calls[i]);
            EXPECT_TRUE(t >= start1 && t < start1 + 4000) << how << ": time point " << t << ", segment at " << start1;
        }
    };

    // From the first segment: the second one opens at its start.
    ASSERT_TRUE(player.seek_to(tail0, 0));
    EXPECT_EQ(1, player.segment_index());
    plays_second_from_start("opened from the first segment");

    // After the second segment ended: the same target seeks it to its start.
    ASSERT_TRUE(complete->wait(1, 20000));
    ASSERT_EQ(1, player.segment_index());
    ASSERT_TRUE(player.seek_to(tail0, 0));
    EXPECT_EQ(1, player.segment_index());
    plays_second_from_start("sought on the ended second segment");
    player.close();
    EXPECT_TRUE(wait_players_gone());
}

TEST_F(StreamDriver, FlvStreamUrlPlaysThroughTheHlsPlayer) {
    counting_renderer renderer;
    orv_player player(cache_.get());
    orv_open_param_t p;
    std::memset(&p, 0, sizeof(p));
    const std::string url = sim().base_url() + "/iot/media/live/live.flv";
    std::snprintf(p.play_url, sizeof(p.play_url), "%s", url.c_str());
    p.is_flv = 1;
    p.play_type = 0;
    p.view = &renderer;
    p.owner_draw = 1;
    p.channel = 1;
    auto ready = catch_signal(&player, &orv_player::player_video_is_ready);
    ASSERT_EQ(0, player._ThreadStreamfunc(&p));
    ASSERT_TRUE(ready->wait(1, 15000));
    EXPECT_TRUE(wait_until([&] { return renderer.frames() >= 10; }, 10000)) << renderer.frames();
    EXPECT_EQ(160, renderer.width());
    EXPECT_EQ(120, renderer.height());
    EXPECT_FALSE(renderer.bad_frame());
    const auto urls = player_test::opened_hls_urls();
    ASSERT_EQ(1u, urls.size());
    EXPECT_EQ(url, urls[0]);
    EXPECT_GE(request_count("/iot/media/live/live.flv"), 1);
    EXPECT_TRUE(player.close());
    EXPECT_EQ(nullptr, player.player());
    EXPECT_TRUE(wait_players_gone());
    const auto closers = player_test::close_threads();
    ASSERT_EQ(1u, closers.size());
    EXPECT_EQ(player_close_manager::instance()->thread_id(), closers[0]);
    EXPECT_NE(std::this_thread::get_id(), closers[0]);
}

TEST_F(StreamDriver, RecordingOnAPrivateOrFlvDevicePlaysNothing) {
    struct open_case {
        bool is_private, is_flv;
        const char* url;
    };
    for (const open_case& c : {open_case{true, false, ""}, open_case{false, true, "http://127.0.0.1:9/x.flv"}}) {
        orv_player player(cache_.get());
        orv_open_param_t p;
        std::memset(&p, 0, sizeof(p));
        p.play_type = 1;
        p.is_private = c.is_private;
        p.is_flv = c.is_flv;
        std::snprintf(p.play_url, sizeof(p.play_url), "%s", c.url);
        auto listed = catch_signal(&player, &orv_player::player_get_playback_timelines_finished);
        EXPECT_EQ(0, player._ThreadStreamfunc(&p));
        EXPECT_TRUE(listed->wait());
        EXPECT_EQ(nullptr, player.player());
        EXPECT_EQ(0, zplayer::instance_count());
    }
}

// A seek while the close of the previous segment is still running (it
// outlived close_async's 5 s wait) must close the segment opened meanwhile
// too: its handle is not left open behind the next segment.
TEST_F(StreamDriver, SegmentOpenedWhileAnEarlierCloseStillRunsIsClosedByTheNextClose) {
    counting_renderer renderer;
    orv_player player(cache_.get());
    open_cloud(player, &renderer);
    zplayer* segment = player.player();
    ASSERT_NE(nullptr, segment);
    zplayer_open_param_t param;
    std::memset(&param, 0, sizeof(param));
    param.external_source = 1;
    ASSERT_TRUE(segment->open(&param));
    const intptr_t first = segment->handle();
    player_test::hold_close_of(first);
    player.close_async(false);  // gives up after 5 s; the close is still held
    const bool held = player_test::wait_close_held(1000);
    const bool reopened = segment->open(&param);  // the next segment
    const intptr_t second = segment->handle();
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        player_test::release_close();
    });
    player.close_async(false);
    releaser.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(reopened);
    player_close_manager* manager = player_close_manager::instance();
    EXPECT_TRUE(wait_until([&] { return !manager->is_player_closing(segment, false); }, 10000));
    const auto closed = player_test::closed_handles();
    EXPECT_NE(closed.end(), std::find(closed.begin(), closed.end(), first));
    EXPECT_NE(closed.end(), std::find(closed.begin(), closed.end(), second));
    EXPECT_EQ(0, segment->handle());
    player.close();
}
