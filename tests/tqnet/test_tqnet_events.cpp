// Session events: token check, recordings (timeline, seek, pause, speed),
// injected events, faults and the close.
#include "tqnet_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

using namespace tqnet_test;

namespace {

// Recording positions are epoch milliseconds, so targets and timeline ends are taken from the wall
// clock. The recorder stamps at_ms from the steady clock instead, and the two must not be
// compared.
int64_t wall_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Start of the local day that lies days_back days ago, in epoch milliseconds. mktime puts an
// out-of-range day right: on 1 March with days_back 1, tm_mday is 0 and becomes the last day of
// February.
int64_t local_midnight_ms(int days_back) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    t.tm_mday -= days_back;
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    // -1 lets mktime work out daylight saving for the target day. Keeping today's flag would move
    // the result by an hour when the clocks changed in between.
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t)) * 1000;
}

// Copies the matching events in order of arrival. The result may be empty, so callers wait for an
// event of that code before they index into it.
std::vector<Event> of_code(const std::vector<Event>& ev, int code) {
    std::vector<Event> out;
    for (const Event& e : ev)
        if (e.code == code) out.push_back(e);
    return out;
}

}  // namespace

// Runs once with result 0 and once with 7, so a check that reported a fixed value would fail one
// of the rounds.
TEST_F(TqnetTest, TokenCheckFollowsTheToken) {
    for (int64_t result : {0, 7}) {
        SCOPED_TRACE(result);
        // Each round starts from a clean library and recorder. The callbacks are not registered
        // again here, so the test counts on those from SetUp staying in use after the reset.
        tqnet_test_reset();
        Recorder::get().clear();
        ASSERT_EQ(TQNET_OK, tqnet_test_set_fault(kSnAac, TQNET_FAULT_TOKEN_RESULT, result));
        std::string sid = open_session(kSnAac, TQNVD_PLAY_LIVE);
        EXPECT_EQ(TQNET_ERR_PARAM, TQNVDTransferTokenToDevice(sid.c_str(), ""));
        ASSERT_EQ(TQNET_OK, TQNVDTransferTokenToDevice(sid.c_str(), "vekto"));
        // The transfer call only returns whether the token was accepted for sending. The result of
        // the check comes later as an event, hence the wait before ev[0] is read.
        ASSERT_TRUE(Recorder::get().wait_event(sid, NVDEVENT_TOKEN_CHECK));
        auto ev = of_code(Recorder::get().events(sid), NVDEVENT_TOKEN_CHECK);
        EXPECT_EQ(result, ev[0].value);
        EXPECT_NE(std::this_thread::get_id(), ev[0].thread) << "events come from the SDK's own thread";
        TQNetTestSession st{};
        ASSERT_EQ(TQNET_OK, tqnet_test_get_session(sid.c_str(), &st));
        EXPECT_EQ(1, st.token_received);
    }
}

// Creates the session itself, since open_session fixes the channel, the bitrate type and the
// relay. Channel 2 and bitrate type 3 differ so that swapped arguments would show.
TEST_F(TqnetTest, SessionRecordsItsParameters) {
    admit(kSnAac);
    std::string sid = new_sid();
    ASSERT_EQ(TQNET_OK, TQNVDCreateSession(sid.c_str(), kSnAac, 2, 3, TQNVD_PLAY_RECORD, 1, 1, 3, "u", "live_camera_v2",
                                           "u", ""));
    TQNetTestSession st{};
    ASSERT_EQ(TQNET_OK, tqnet_test_get_session(sid.c_str(), &st));
    EXPECT_STREQ(kSnAac, st.sn);
    EXPECT_STREQ("live_camera_v2", st.relay_server_id);
    EXPECT_EQ(2, st.channel);
    EXPECT_EQ(3, st.bitrate_type);
    EXPECT_EQ(TQNVD_PLAY_RECORD, st.play_type);
    EXPECT_EQ(1, st.sign_rule);
    EXPECT_EQ(3, st.max_cont_reconnect_cnt);
    EXPECT_DOUBLE_EQ(1.0, st.speed);
    char found[64] = {};
    // The lookup goes from serial number to session id. The second camera has no session, so the
    // same lookup must fail for it.
    ASSERT_EQ(TQNET_OK, tqnet_test_find_session(kSnAac, found, sizeof found));
    EXPECT_EQ(sid, found);
    EXPECT_EQ(TQNET_ERR_NO_SESSION, tqnet_test_find_session(kSnAlaw, found, sizeof found));
}

// Asks for three timelines in one session (all of yesterday, yesterday capped, today) and then
// checks the refused calls. Yesterday is used for the exact sums because its end no longer moves.
TEST_F(TqnetTest, TimelineListsTheRecordingsOfTheRange) {
    std::string sid = open_session(kSnAac, TQNVD_PLAY_RECORD);
    const int64_t day = local_midnight_ms(1);  // yesterday: fully recorded
    // The range ends at 23:59:59, which is 86399 seconds after midnight. The item limit of 100000
    // is meant to be too high to cut anything off.
    ASSERT_EQ(TQNET_OK, TQNVDGetRecordMultiTypeTimeline(sid.c_str(), 0, day, day + 86399000, 100000));
    ASSERT_TRUE(Recorder::get().wait_event(sid, NVDEVENT_RECORD_TIMELINE));
    Event e = of_code(Recorder::get().events(sid), NVDEVENT_RECORD_TIMELINE)[0];
    // The value is the record count from the header, while records holds what the recorder could
    // copy. They differ when the header came without its array.
    ASSERT_EQ(static_cast<int64_t>(e.records.size()), e.value);
    ASSERT_FALSE(e.records.empty());
    // expect_start is the end of all items seen so far. If the items of record 0 add up to 600000
    // ms, record 1 must start at day + 600000, so a gap or an overlap between records fails.
    int64_t expect_start = day, total = 0;
    for (size_t r = 0; r < e.records.size(); ++r) {
        EXPECT_EQ(expect_start, e.records[r].start_ms) << "record " << r << " continues the previous one";
        ASSERT_EQ(e.records[r].item_count, e.items[r].size());
        for (const TQNVDTimelineItem& it : e.items[r]) {
            EXPECT_GT(it.duration_ms, 0);
            EXPECT_LE(it.duration_ms, 600000);
            expect_start += it.duration_ms;
            total += it.duration_ms;
        }
    }
    EXPECT_EQ(86399000, total);

    // Capped by max_items; today's list ends now.
    ASSERT_EQ(TQNET_OK, TQNVDGetRecordMultiTypeTimeline(sid.c_str(), 0, day, day + 86399000, 10));
    // The capped request is not waited for on its own. Replies are taken to come in the order of
    // the requests: all[0] is the full day, all[1] the capped list and all[2] today.
    const int64_t today = local_midnight_ms(0);
    ASSERT_EQ(TQNET_OK, TQNVDGetRecordMultiTypeTimeline(sid.c_str(), 0, today, today + 86399000, 100000));
    // The count of 3 includes the first reply, which is still in the recorder.
    ASSERT_TRUE(Recorder::get().wait_event(sid, NVDEVENT_RECORD_TIMELINE, 5000, 3));
    auto all = of_code(Recorder::get().events(sid), NVDEVENT_RECORD_TIMELINE);
    size_t capped = 0;
    for (auto& items : all[1].items) capped += items.size();
    EXPECT_EQ(10u, capped);
    // Each record sets end to its own start and adds its items, so the last record decides. With
    // no records, just after midnight, end stays at the start of today, which is still close to
    // now.
    int64_t end = today;
    for (size_t r = 0; r < all[2].records.size(); ++r) {
        end = all[2].records[r].start_ms;
        for (auto& it : all[2].items[r]) end += it.duration_ms;
    }
    EXPECT_NEAR(static_cast<double>(wall_now_ms()), static_cast<double>(end), 10000.0);

    // A range that ends before it starts and a range of 40 days are both bad parameters.
    EXPECT_EQ(TQNET_ERR_PARAM, TQNVDGetRecordMultiTypeTimeline(sid.c_str(), 0, day, day - 1, 100));
    EXPECT_EQ(TQNET_ERR_PARAM, TQNVDGetRecordMultiTypeTimeline(sid.c_str(), 0, day, day + 40LL * 86400000, 100));
    std::string live = open_session(kSnAlaw, TQNVD_PLAY_LIVE);
    EXPECT_EQ(TQNET_ERR_STATE, TQNVDGetRecordMultiTypeTimeline(live.c_str(), 0, day, day + 1000, 100));
    // Pause and resume have the same signature, so one loop can call both through pointers. On a
    // live session each recording call is an error of state, not of parameters.
    for (auto* call : {&TQNVDRecordPause, &TQNVDRecordCancelPause}) EXPECT_EQ(TQNET_ERR_STATE, call(live.c_str()));
    EXPECT_EQ(TQNET_ERR_STATE, TQNVDRecordSeek(live.c_str(), day, -1, -1));
    EXPECT_EQ(TQNET_ERR_STATE, TQNVDSetRecordPlaySpeed(live.c_str(), 2.0));
}

// One session goes through seek, pause, resume, double speed and a seek past the end. The recorder
// is not cleared between the steps, so each step either looks only behind its own event or counts
// on from a number taken before.
TEST_F(TqnetTest, RecordingSeeksPausesAndChangesSpeed) {
    auto& rec = Recorder::get();
    std::string sid = open_session(kSnAac, TQNVD_PLAY_RECORD);
    ASSERT_TRUE(rec.wait_event(sid, NVDEVENT_PLAYBACK_TIME));
    EXPECT_EQ(local_midnight_ms(0), of_code(rec.events(sid), NVDEVENT_PLAYBACK_TIME)[0].value)
        << "a recording starts at the beginning of today";

    // Seek: event 5, then the time of the target, then one time event per second.
    const int64_t target = wall_now_ms() - 3600 * 1000;
    ASSERT_EQ(TQNET_OK, TQNVDRecordSeek(sid.c_str(), target, -1, -1));
    // Time events from before the seek are already recorded, so only those behind the seek event
    // count. Three are needed, for the target, one second later and two seconds later.
    ASSERT_TRUE(rec.wait(sid, [&](const std::vector<Event>& ev, const std::vector<Frame>&) {
        auto after =
            std::find_if(ev.begin(), ev.end(), [](const Event& e) { return e.code == NVDEVENT_PLAYBACK_SEEK; });
        return after != ev.end() &&
               std::count_if(after, ev.end(), [](const Event& e) { return e.code == NVDEVENT_PLAYBACK_TIME; }) >= 3;
    }));
    {
        auto ev = rec.events(sid);
        auto seek = std::find_if(ev.begin(), ev.end(), [](const Event& e) { return e.code == NVDEVENT_PLAYBACK_SEEK; });
        // Cutting the list at the seek event makes times[0] the first time after it, not the one
        // from midnight.
        std::vector<Event> times = of_code(std::vector<Event>(seek, ev.end()), NVDEVENT_PLAYBACK_TIME);
        EXPECT_EQ(target, times[0].value);
        EXPECT_EQ(target + 1000, times[1].value);
        EXPECT_EQ(target + 2000, times[2].value);
        EXPECT_NEAR(2000, times[2].at_ms - times[0].at_ms, 250) << "device time runs at wall-clock pace";
    }

    // Pause: event 7 and no more frames; resume: event 8 and frames again.
    ASSERT_EQ(TQNET_OK, TQNVDRecordPause(sid.c_str()));
    ASSERT_TRUE(rec.wait_event(sid, NVDEVENT_PLAYBACK_PAUSE));
    // Counted only after the pause event, since frames may still arrive between the call and that
    // event.
    size_t paused_at = rec.frames(sid, false).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // nothing may arrive meanwhile
    EXPECT_EQ(paused_at, rec.frames(sid, false).size());
    ASSERT_EQ(TQNET_OK, TQNVDRecordCancelPause(sid.c_str()));
    ASSERT_TRUE(rec.wait_event(sid, NVDEVENT_PLAYBACK_RESUME));
    // The wait counts from the start of the recording, so the frames already there are added. A
    // plain 5 would be met by frames from before the pause.
    ASSERT_TRUE(rec.wait_video_frames(sid, rec.frames(sid).size() + 5));

    // Speed 2: device time runs twice as fast, audio stays out.
    ASSERT_EQ(TQNET_OK, TQNVDSetRecordPlaySpeed(sid.c_str(), 2.0));
    // Both values are out of range. The wait below then finds 2.0, which shows that a refused
    // speed leaves the accepted one in place.
    EXPECT_EQ(TQNET_ERR_PARAM, TQNVDSetRecordPlaySpeed(sid.c_str(), 0.0));
    EXPECT_EQ(TQNET_ERR_PARAM, TQNVDSetRecordPlaySpeed(sid.c_str(), 32.0));
    // The speed changes on the session's own time, so the session is asked until it shows 2.0. The
    // condition runs under the recorder's mutex, which the callbacks need too. The query must
    // therefore not wait for a lock that the library holds during a callback.
    ASSERT_TRUE(rec.wait(sid, [&](const std::vector<Event>&, const std::vector<Frame>&) {
        TQNetTestSession s{};
        return tqnet_test_get_session(sid.c_str(), &s) == TQNET_OK && s.speed == 2.0;
    }));
    // Both counts are taken once the new speed is confirmed, so that events and frames from normal
    // speed stay out of the checks below.
    size_t times_before = rec.count(sid, NVDEVENT_PLAYBACK_TIME);
    size_t frames_before = rec.frames(sid, false).size();
    ASSERT_TRUE(rec.wait_event(sid, NVDEVENT_PLAYBACK_TIME, 5000, times_before + 4));
    auto times = of_code(rec.events(sid), NVDEVENT_PLAYBACK_TIME);
    // The time event at times_before may close a second that began at the old speed, so it is
    // skipped. The two events used are two apart: 2000 ms of recording in about 1000 ms. Waiting
    // for times_before + 4 events makes the index times_before + 3 valid.
    const Event& a = times[times_before + 1];
    const Event& b = times[times_before + 3];
    EXPECT_EQ(2000, b.value - a.value);
    EXPECT_NEAR(1000, b.at_ms - a.at_ms, 200) << "two seconds of recording in one second";
    auto frames = rec.frames(sid, false);
    for (size_t i = frames_before; i < frames.size(); ++i) EXPECT_EQ(TQNVD_FRAME_H264, frames[i].type);
    // Frames of the 20 fps file are 50 ms apart, which becomes 25 ms at speed 2. The loop starts
    // one frame later because each step looks at the frame before, which should be from the new
    // speed too.
    for (size_t i = frames_before + 1; i < frames.size(); ++i)
        EXPECT_NEAR(25, frames[i].dts - frames[i - 1].dts, 1) << "the output clock follows the speed";

    // A target after now ends the playback.
    ASSERT_EQ(TQNET_OK, TQNVDRecordSeek(sid.c_str(), wall_now_ms() + 60000, -1, -1));
    ASSERT_TRUE(rec.wait_event(sid, NVDEVENT_PLAYBACK_COMPLETE));
    auto ev = rec.events(sid);
    // The seek event directly before the last one means that no time event is sent for a target
    // that cannot be played.
    EXPECT_EQ(NVDEVENT_PLAYBACK_SEEK, ev[ev.size() - 2].code);
    EXPECT_EQ(TQNET_ERR_PARAM, TQNVDRecordSeek(sid.c_str(), -5, -1, -1));
}

TEST_F(TqnetTest, InjectedEventsReachTheCallerAndCanBeAnswered) {
    auto& rec = Recorder::get();
    std::string sid = open_session(kSnAac, TQNVD_PLAY_LIVE);
    // Event 29 is answered from inside the callback: the SDK holds no lock then.
    rec.set_command_handler([](const char* s, const char* text) {
        std::string answer = std::string("answer to ") + text;
        TQNVDSetSessionInfo(s, "tivel_send_command_to_device_res", answer.c_str());
    });
    ASSERT_EQ(TQNET_OK, tqnet_test_inject_command(sid.c_str(), "{\"cmd\":\"get\"}"));
    // The error is injected after the command, and the test waits for the error alone. It relies
    // on delivery in order: by the time the error is recorded, the command's callback has returned
    // and the answer is stored. Swapping the two calls would break this.
    ASSERT_EQ(TQNET_OK, tqnet_test_inject_error(sid.c_str(), 4321));
    ASSERT_TRUE(rec.wait_event(sid, NVDEVENT_ERROR));
    auto ev = rec.events(sid);
    EXPECT_EQ("{\"cmd\":\"get\"}", of_code(ev, NVDEVENT_TIVEL_SEND_COMMAND_TO_DEVICE)[0].text);
    EXPECT_EQ(4321, of_code(ev, NVDEVENT_ERROR)[0].value);
    char value[128] = {};
    ASSERT_EQ(TQNET_OK,
              tqnet_test_get_session_info(sid.c_str(), "tivel_send_command_to_device_res", value, sizeof value));
    EXPECT_STREQ("answer to {\"cmd\":\"get\"}", value);
    EXPECT_EQ(TQNET_ERR_NO_SESSION, tqnet_test_inject_error("no-such-sid", 1));
    EXPECT_EQ(TQNET_ERR_NO_SESSION, TQNVDSetSessionInfo("no-such-sid", "k", "v"));
}

// With a null serial number the fault applies to every camera, and 0 switches it off again.
TEST_F(TqnetTest, RefusedSessionFailsTheCreate) {
    admit(kSnAac);
    ASSERT_EQ(TQNET_OK, tqnet_test_set_fault(nullptr, TQNET_FAULT_REFUSE_SESSION, 1));
    std::string sid = new_sid();
    EXPECT_EQ(TQNET_ERR_REFUSED,
              TQNVDCreateSession(sid.c_str(), kSnAac, 1, 2, TQNVD_PLAY_LIVE, 1, 1, 3, "u", "r", "u", ""));
    EXPECT_EQ(TQNET_OK, tqnet_test_set_fault(nullptr, TQNET_FAULT_REFUSE_SESSION, 0));
    // The same session id is used again on purpose. A refused create must not leave a session
    // behind under it.
    EXPECT_EQ(TQNET_OK, TQNVDCreateSession(sid.c_str(), kSnAac, 1, 2, TQNVD_PLAY_LIVE, 1, 1, 3, "u", "r", "u", ""));
    // 99 is not a known fault, so it is refused and not stored.
    EXPECT_EQ(TQNET_ERR_PARAM, tqnet_test_set_fault(nullptr, 99, 1));
}

// SetUp has already done a reset, so the variable takes effect only with the reset that follows
// it. It can be removed right after, since the faults have been read by then.
TEST_F(TqnetTest, FaultsComeFromTheEnvironmentAtReset) {
    // A fault is given by name, alone to switch it on or with a number as its value.
    setenv("TQNET_FAULTS", "refuse_session,token_result=9", 1);
    tqnet_test_reset();
    unsetenv("TQNET_FAULTS");
    admit(kSnAac);
    std::string sid = new_sid();
    EXPECT_EQ(TQNET_ERR_REFUSED,
              TQNVDCreateSession(sid.c_str(), kSnAac, 1, 2, TQNVD_PLAY_LIVE, 1, 1, 3, "u", "r", "u", ""));
    ASSERT_EQ(TQNET_OK, tqnet_test_set_fault(kSnAac, TQNET_FAULT_REFUSE_SESSION, 0)) << "no effect on the global one";
    EXPECT_EQ(TQNET_ERR_REFUSED,
              TQNVDCreateSession(sid.c_str(), kSnAac, 1, 2, TQNVD_PLAY_LIVE, 1, 1, 3, "u", "r", "u", ""));
    tqnet_test_reset();  // back to the (now empty) environment
    admit(kSnAac);
    ASSERT_EQ(TQNET_OK, TQNVDCreateSession(sid.c_str(), kSnAac, 1, 2, TQNVD_PLAY_LIVE, 1, 1, 3, "u", "r", "u", ""));
    ASSERT_EQ(TQNET_OK, TQNVDTransferTokenToDevice(sid.c_str(), "vekto"));
    ASSERT_TRUE(Recorder::get().wait_event(sid, NVDEVENT_TOKEN_CHECK));
    // The token result of 9 must be gone as well. A create that works shows only that the other
    // fault was dropped.
    EXPECT_EQ(0, of_code(Recorder::get().events(sid), NVDEVENT_TOKEN_CHECK)[0].value);
}

// Both faults cut the stream after a set number of frames. They differ in the error code and in
// how soon it is reported.
TEST_F(TqnetTest, StreamFaultsEndInAnErrorEvent) {
    struct Case {
        const char* name;
        int fault;
        int32_t error;
        int64_t min_delay_ms;  // from the last frame to the error event
    };
    // A dropped stream may report at once. A stall is reported after 300 ms without frames, and
    // 250 leaves some room for timing.
    const Case cases[] = {
        {"dropped stream", TQNET_FAULT_DROP_STREAM, TQNET_ERR_STREAM_DROPPED, 0},
        {"stalled stream", TQNET_FAULT_STALL, TQNET_ERR_STREAM_TIMEOUT, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tqnet_test_reset();
        Recorder::get().clear();
        // The value 6 is the number of frames delivered before the fault sets in. Audio and video
        // count together, which is why the frames are read below without the video filter.
        ASSERT_EQ(TQNET_OK, tqnet_test_set_fault(kSnAlaw, c.fault, 6));
        ASSERT_EQ(TQNET_OK, tqnet_test_set_fault(kSnAlaw, TQNET_FAULT_STALL_REPORT_MS, 300));
        std::string sid = open_session(kSnAlaw, TQNVD_PLAY_LIVE);
        ASSERT_TRUE(Recorder::get().wait_event(sid, NVDEVENT_ERROR));
        auto err = of_code(Recorder::get().events(sid), NVDEVENT_ERROR)[0];
        EXPECT_EQ(c.error, err.value);
        auto frames = Recorder::get().frames(sid, false);
        ASSERT_EQ(6u, frames.size());
        EXPECT_GE(err.at_ms - frames.back().at_ms, c.min_delay_ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing may arrive meanwhile
        EXPECT_EQ(6u, Recorder::get().frames(sid, false).size());
        // The error does not remove the session. It must still be destroyed, and it still sends
        // its close event.
        ASSERT_EQ(TQNET_OK, TQNVDDestroySession(sid.c_str()));
        ASSERT_TRUE(Recorder::get().wait_event(sid, NVDEVENT_SESSION_CLOSED));
    }
}

// With a report time of -1 the stall brings no error event, so the caller can notice it only by
// the missing frames.
TEST_F(TqnetTest, SilentStallReportsNothing) {
    ASSERT_EQ(TQNET_OK, tqnet_test_set_fault(kSnAlaw, TQNET_FAULT_STALL, 3));
    ASSERT_EQ(TQNET_OK, tqnet_test_set_fault(kSnAlaw, TQNET_FAULT_STALL_REPORT_MS, -1));
    std::string sid = open_session(kSnAlaw, TQNVD_PLAY_LIVE);
    // This wait looks at the whole frame list, since the three frames may be audio or video.
    // wait_video_frames could wait for a third video frame that never comes.
    ASSERT_TRUE(Recorder::get().wait(
        sid, [](const std::vector<Event>&, const std::vector<Frame>& f) { return f.size() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // neither frames nor an error may come
    EXPECT_EQ(3u, Recorder::get().frames(sid, false).size());
    EXPECT_EQ(0u, Recorder::get().count(sid, NVDEVENT_ERROR));
    ASSERT_EQ(TQNET_OK, TQNVDDestroySession(sid.c_str()));
    EXPECT_TRUE(Recorder::get().wait_event(sid, NVDEVENT_SESSION_CLOSED));
}

// Checks the order at the end of a session: commands already queued, then the close event, then
// nothing.
TEST_F(TqnetTest, DestroySendsTheCloseEventLast) {
    auto& rec = Recorder::get();
    std::string sid = open_session(kSnAac, TQNVD_PLAY_RECORD);
    ASSERT_TRUE(rec.wait_video_frames(sid, 3));
    // Sent right before the destroy, so that it is likely to be still in the queue. Its event must
    // appear in spite of that.
    ASSERT_EQ(TQNET_OK, TQNVDRecordSeek(sid.c_str(), wall_now_ms() - 600000, -1, -1));
    ASSERT_EQ(TQNET_OK, TQNVDDestroySession(sid.c_str()));
    EXPECT_EQ(TQNET_ERR_NO_SESSION, TQNVDDestroySession(sid.c_str()));
    EXPECT_EQ(TQNET_ERR_NO_SESSION, TQNVDRecordPause(sid.c_str())) << "the id is gone at once";
    // The count drops with the destroy call itself, before the close event is waited for.
    EXPECT_EQ(0, tqnet_test_session_count());
    ASSERT_TRUE(rec.wait_event(sid, NVDEVENT_SESSION_CLOSED));
    int64_t closed_at = of_code(rec.events(sid), NVDEVENT_SESSION_CLOSED)[0].at_ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing may follow
    auto ev = rec.events(sid);
    EXPECT_EQ(NVDEVENT_SESSION_CLOSED, ev.back().code);
    EXPECT_EQ(1u, rec.count(sid, NVDEVENT_SESSION_CLOSED));
    auto seek = std::find_if(ev.begin(), ev.end(), [](const Event& e) { return e.code == NVDEVENT_PLAYBACK_SEEK; });
    EXPECT_NE(ev.end(), seek) << "commands queued before the destroy still run";
    // Both times are taken on entry to the callback, before the recorder's mutex, so waiting for
    // that mutex cannot turn the order round.
    for (const Frame& f : rec.frames(sid, false)) EXPECT_LE(f.at_ms, closed_at);
}

// Each fault is set for a camera of its own, so the two sessions can run side by side without
// sharing one.
TEST_F(TqnetTest, CloseEventCanBeDelayedOrDropped) {
    auto& rec = Recorder::get();
    ASSERT_EQ(TQNET_OK, tqnet_test_set_fault(kSnAac, TQNET_FAULT_CLOSE_EVENT_DELAY_MS, 1300));
    ASSERT_EQ(TQNET_OK, tqnet_test_set_fault(kSnAlaw, TQNET_FAULT_DROP_CLOSE_EVENT, 1));
    std::string delayed = open_session(kSnAac, TQNVD_PLAY_LIVE);
    std::string dropped = open_session(kSnAlaw, TQNVD_PLAY_LIVE);
    ASSERT_TRUE(rec.wait_video_frames(delayed, 2));
    ASSERT_TRUE(rec.wait_video_frames(dropped, 2));
    // Taken before both destroy calls, so the measured delay can only come out longer. With a
    // fault of 1300 ms the check asks for 1250, which leaves a little room for timing.
    int64_t t0 = steady_now_ms();
    ASSERT_EQ(TQNET_OK, TQNVDDestroySession(delayed.c_str()));
    ASSERT_EQ(TQNET_OK, TQNVDDestroySession(dropped.c_str()));
    ASSERT_TRUE(rec.wait_event(delayed, NVDEVENT_SESSION_CLOSED, 4000));
    EXPECT_GE(of_code(rec.events(delayed), NVDEVENT_SESSION_CLOSED)[0].at_ms - t0, 1250);
    EXPECT_LE(rec.frames(delayed, false).back().at_ms - t0, 200) << "media stops at the destroy";
    // Checked last on purpose. Waiting for the delayed event has given this session more than a
    // second in which a wrong close event would have shown up.
    EXPECT_EQ(0u, rec.count(dropped, NVDEVENT_SESSION_CLOSED));
}

// Nine sessions run on three cameras. i % 3 picks the camera and i % 2 the play type, so every
// camera serves live and recorded sessions at once: the first one gets i = 0, 3 and 6, which are
// live, recording, live.
TEST_F(TqnetTest, ManySessionsCloseWhileFramesFlow) {
    auto& rec = Recorder::get();
    const char* sns[] = {kSnAac, kSnAlaw, kSnMulaw};
    std::vector<std::string> sids;
    for (const char* sn : sns) admit(sn);
    for (int i = 0; i < 9; ++i) {
        std::string sid = new_sid();
        ASSERT_EQ(TQNET_OK,
                  TQNVDCreateSession(sid.c_str(), sns[i % 3], 1, 2, i % 2 ? TQNVD_PLAY_RECORD : TQNVD_PLAY_LIVE, 1, 1,
                                     3, "u", "r", "u", ""));
        ASSERT_EQ(TQNET_OK, TQNVDMediaDataCallbackSwitch(sid.c_str(), 1));
        sids.push_back(sid);
    }
    // All sessions must be sending before the first is destroyed, and all are destroyed before the
    // first close is waited for. This makes the closes overlap with frames and with each other.
    for (auto& sid : sids) ASSERT_TRUE(rec.wait_video_frames(sid, 2));
    for (auto& sid : sids) ASSERT_EQ(TQNET_OK, TQNVDDestroySession(sid.c_str()));
    for (auto& sid : sids) {
        ASSERT_TRUE(rec.wait_event(sid, NVDEVENT_SESSION_CLOSED));
        EXPECT_EQ(NVDEVENT_SESSION_CLOSED, rec.events(sid).back().code);
    }
    EXPECT_EQ(0, tqnet_test_session_count());
    // Sessions still running when the test resets end without callbacks.
    std::string open = open_session(kSnAac, TQNVD_PLAY_LIVE);
    ASSERT_TRUE(rec.wait_video_frames(open, 2));
    tqnet_test_reset();
    // Counted after the reset has returned, so a frame from a thread that was still running would
    // raise the number during the sleep.
    size_t n = rec.frames(open, false).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing may arrive after the reset
    EXPECT_EQ(n, rec.frames(open, false).size());
    EXPECT_EQ(0u, rec.count(open, NVDEVENT_SESSION_CLOSED));
}

// A camera whose file is not media: the session is created (the file is
// opened by the session's own thread) and ends at once with a read error,
// without frames.
TEST_F(TqnetTest, UnreadableMediaEndsTheSessionWithAReadError) {
    // Not one of the fixture's serial numbers, so the bad file does not take the place of media
    // that other tests use.
    const char* const sn = "TQ0000000098";
    const std::string path = media_dir_ + "/" + sn + ".mp4";
    // The media folder is shared between test processes. The process id keeps the temporary names
    // apart, and the rename puts the complete file in place in one step.
    const std::string tmp = path + ".tmp-" + std::to_string(getpid());
    {
        // The inner block closes the stream, and so writes its contents out, before the file is
        // renamed.
        std::ofstream out(tmp, std::ios::binary);
        out << "this is not a media file";
    }
    ASSERT_EQ(0, rename(tmp.c_str(), path.c_str()));
    admit(sn);
    const std::string sid = new_sid();
    // It is enough for the create that the file exists. A camera without a file is refused at this
    // call with TQNET_ERR_NO_MEDIA.
    ASSERT_EQ(TQNET_OK, TQNVDCreateSession(sid.c_str(), sn, 1, 2, TQNVD_PLAY_LIVE, 1, 1, 3, "u", "r", "u", ""));
    ASSERT_EQ(TQNET_OK, TQNVDMediaDataCallbackSwitch(sid.c_str(), 1));
    ASSERT_TRUE(Recorder::get().wait_event(sid, NVDEVENT_ERROR));
    EXPECT_EQ(TQNET_ERR_MEDIA_READ, of_code(Recorder::get().events(sid), NVDEVENT_ERROR)[0].value);
    EXPECT_TRUE(Recorder::get().frames(sid, false).empty());
    ASSERT_EQ(TQNET_OK, TQNVDDestroySession(sid.c_str()));
    ASSERT_TRUE(Recorder::get().wait_event(sid, NVDEVENT_SESSION_CLOSED));
}
