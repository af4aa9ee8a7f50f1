/*
 * Runs a camera session on a thread of its own, which handles queued commands and hands media
 * frames to the registered callback when they fall due. Other threads post commands, take
 * snapshots or abort; the mutex guards the queue, the abort flag and the state that snapshots
 * show. One frame is always read ahead, and its decode time, measured from an anchor that pairs
 * wall, file and output time, decides when the thread wakes. Playing past the end of the file
 * starts it again on the same clock. The thread ends on a destroy command or an abort, and an
 * abort also silences further callbacks.
 */
#include "session.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "core.h"

namespace tqnet {

namespace {

constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kPieceMs = 10 * 60 * 1000;  // recordings are listed in pieces of at most 10 minutes
constexpr int64_t kDefaultStallReportMs = 3000;

int64_t local_midnight_ms() {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    // Lets mktime work out whether summer time applied at midnight, which can differ from now on
    // the day of a change.
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t)) * 1000;
}

// Rounds down for negative values too, where % alone would round towards zero: with step 10, 25
// gives 20 and -1 gives -10. The step must be positive.
int64_t floor_to(int64_t v, int64_t step) {
    int64_t r = v % step;
    return r < 0 ? v - r - step : v - r;
}

std::chrono::steady_clock::time_point steady_point(int64_t ms) {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace

// The source may be null; run then opens the media path itself.
Session::Session(SessionParams params, std::unique_ptr<MediaSource> source)
    : p_(std::move(params)), src_(std::move(source)) {}

Session::~Session() { abort_and_join(); }

void Session::start() {
    thread_ = std::thread([this] {
        // Named so that per-thread CPU figures can tell the camera stand-in
        // apart from the player it feeds.
        pthread_setname_np(pthread_self(), "tqnet-session");
        run();
    });
}

// Commands run in the order posted and go ahead of a frame that is due. The lock is released
// before the notify so that the woken thread can take it at once.
void Session::post(Command c) {
    {
        std::lock_guard<std::mutex> g(m_);
        commands_.push_back(std::move(c));
    }
    cv_.notify_all();
}

// Commands still queued are dropped, because the thread looks at the abort flag before the queue.
// A callback already running is waited for.
void Session::abort_and_join() {
    {
        std::lock_guard<std::mutex> g(m_);
        abort_ = true;
    }
    cv_.notify_all();
    join();
}

void Session::join() {
    // A thread cannot join itself, so a call made from within one of this session's callbacks
    // returns without waiting.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Session::snapshot(TQNetTestSession* out) {
    // Held for the whole copy, so the counters and switches belong to the same moment.
    std::lock_guard<std::mutex> g(m_);
    *out = TQNetTestSession{};
    snprintf(out->sn, sizeof out->sn, "%s", p_.sn.c_str());
    snprintf(out->relay_server_id, sizeof out->relay_server_id, "%s", p_.relay_server_id.c_str());
    out->channel = p_.channel;
    out->bitrate_type = p_.bitrate_type;
    out->play_type = p_.play_type;
    out->play_mode = p_.play_mode;
    out->sign_rule = p_.sign_rule;
    out->max_cont_reconnect_cnt = p_.max_cont_reconnect_cnt;
    out->media_on = media_on_;
    out->token_received = token_received_;
    out->paused = paused_;
    out->speed = speed_;
    out->frames = frames_;
}

// The mutex is released before the callback runs, so the callback may post commands or take a
// snapshot without a deadlock. Callers pass pointers to their own local variables, so data and
// extra are valid only during the call.
void Session::emit(int event, const void* data, const void* extra) {
    {
        std::lock_guard<std::mutex> g(m_);
        if (abort_) return;
    }
    TQNVDEventCallback cb = core().on_event.load();
    if (cb) cb(p_.sid.c_str(), event, data, extra);
}

// Returns true once the time has passed and false on an abort. A newly posted command does not end
// the wait; it stays queued.
bool Session::wait_for(int64_t until) {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait_until(lk, steady_point(until), [this] { return abort_; });
    return !abort_;
}

void Session::run() {
    if (!src_) {
        // Opening probes the file (it decodes a few frames): done here, not
        // on the thread that creates the session.
        std::unique_ptr<MediaSource> source(new MediaSource);
        std::string why;
        if (source->open(p_.media_path, &why))
            src_ = std::move(source);
        else
            log(TQ_LOG_ERROR, "session[%s] sn[%s]: %s", p_.sid.c_str(), p_.sn.c_str(), why.c_str());
    }
    if (!src_)
        flow_ = Flow::failed;
    else if (p_.play_type == TQNVD_PLAY_RECORD)
        position_recording(local_midnight_ms());
    else if (!read_frame(nullptr))
        flow_ = Flow::failed;
    // A failed session keeps its thread, so that it still answers commands and can be destroyed in
    // the normal way.
    if (flow_ == Flow::failed) {
        int32_t code = TQNET_ERR_MEDIA_READ;
        emit(NVDEVENT_ERROR, &code);
    }
    for (;;) {
        Command c{Cmd::destroy};
        bool got = false;
        {
            std::unique_lock<std::mutex> lk(m_);
            // Everything is checked afresh after each wake-up, so spurious wakes are harmless and
            // a command that moves the due time takes effect before the next wait.
            for (;;) {
                if (abort_) {
                    finished_ = true;
                    return;
                }
                if (!commands_.empty()) {
                    c = std::move(commands_.front());
                    commands_.pop_front();
                    got = true;
                    break;
                }
                // -1 stands for no deadline: when paused, switched off, ended or silently stalled,
                // the thread sleeps until it is notified.
                int64_t wake = -1;
                if (flow_ == Flow::normal && media_on_ && !paused_ && have_cur_)
                    wake = due_;
                else if (flow_ == Flow::stalled && !stall_reported_ && stall_report_ms_ >= 0)
                    wake = stall_since_ + stall_report_ms_;
                if (wake < 0)
                    cv_.wait(lk);
                else if (steady_ms() >= wake)
                    break;
                else
                    cv_.wait_until(lk, steady_point(wake));
            }
        }
        if (got) {
            if (!handle(c)) break;
        } else if (flow_ == Flow::stalled) {
            // Clears the deadline, so a stall is reported once and not in a tight loop.
            stall_reported_ = true;
            log(TQ_LOG_WARN, "session[%s] sn[%s] stream stalled", p_.sid.c_str(), p_.sn.c_str());
            int32_t code = TQNET_ERR_STREAM_TIMEOUT;
            emit(NVDEVENT_ERROR, &code);
        } else {
            deliver();
        }
    }
    finished_ = true;
}

// Returns false only for destroy, which ends the thread with any later commands unhandled.
bool Session::handle(const Command& c) {
    switch (c.cmd) {
        case Cmd::media_switch: {
            bool on = c.a != 0;
            bool was_on;
            {
                std::lock_guard<std::mutex> g(m_);
                was_on = media_on_;
                media_on_ = on;
            }
            // Makes the waiting frame due now and continues the output stamps where they stopped;
            // otherwise all frames missed while switched off would be overdue and come in a burst.
            // Repeating "on" must not shift the schedule, hence the test for a real change.
            if (on && !was_on && have_cur_) anchor(steady_ms(), out_next_);
            break;
        }
        case Cmd::token: {
            {
                std::lock_guard<std::mutex> g(m_);
                token_received_ = true;
            }
            int32_t result = static_cast<int32_t>(fault(p_.sn, TQNET_FAULT_TOKEN_RESULT));
            emit(NVDEVENT_TOKEN_CHECK, &result);
            break;
        }
        case Cmd::timeline:
            send_timeline(c.a, c.b, static_cast<int>(c.n));
            break;
        case Cmd::pause: {
            std::lock_guard<std::mutex> g(m_);
            paused_ = true;
        }
            // Outside the block above because emit takes the same mutex, which is not recursive.
            emit(NVDEVENT_PLAYBACK_PAUSE);
            break;
        case Cmd::resume: {
            {
                std::lock_guard<std::mutex> g(m_);
                paused_ = false;
            }
            if (have_cur_) anchor(steady_ms(), out_next_);
            emit(NVDEVENT_PLAYBACK_RESUME);
            break;
        }
        case Cmd::seek:
            // Nothing is recorded in the future, so the seek is confirmed and playback completes
            // at once without moving in the file.
            if (c.a > wall_ms()) {
                if (flow_ == Flow::normal) flow_ = Flow::complete;
                emit(NVDEVENT_PLAYBACK_SEEK);
                emit(NVDEVENT_PLAYBACK_COMPLETE);
                break;
            }
            // Seeking back revives a playback that had run to its end. A stalled or dropped one
            // stays as it is and only gets the seek event.
            if (flow_ == Flow::complete) flow_ = Flow::normal;
            if (flow_ == Flow::normal) position_recording(c.a);
            emit(NVDEVENT_PLAYBACK_SEEK);
            // Also true for a session that had failed earlier, which reports the error again after
            // each such seek.
            if (flow_ == Flow::failed) {
                int32_t code = TQNET_ERR_MEDIA_READ;
                emit(NVDEVENT_ERROR, &code);
            }
            break;
        case Cmd::speed: {
            {
                std::lock_guard<std::mutex> g(m_);
                speed_ = c.rate;
            }
            // Without a new anchor the new speed would apply to the whole stretch already played:
            // 10 s after the anchor, going from 1 to 2 would put the due time 5 s in the past.
            if (have_cur_) anchor(steady_ms(), out_next_);
            break;
        }
        case Cmd::inject_error: {
            int32_t code = static_cast<int32_t>(c.a);
            emit(NVDEVENT_ERROR, &code);
            break;
        }
        case Cmd::inject_command:
            emit(NVDEVENT_TIVEL_SEND_COMMAND_TO_DEVICE, c.text.c_str());
            break;
        case Cmd::destroy:
            close_session();
            return false;
    }
    return true;
}

void Session::close_session() {
    int64_t delay = fault(p_.sn, TQNET_FAULT_CLOSE_EVENT_DELAY_MS);
    // Both faults are read before the wait, so switching one during the delay no longer affects
    // this close.
    bool drop = fault(p_.sn, TQNET_FAULT_DROP_CLOSE_EVENT) != 0;
    if (delay > 0 && !wait_for(steady_ms() + delay)) return;
    if (drop) {
        log(TQ_LOG_INFO, "session[%s] closed without a close event", p_.sid.c_str());
        return;
    }
    emit(NVDEVENT_SESSION_CLOSED);
}

// Reads the next frame into cur_. At the end of the file it rewinds and tries once more, so a file
// that yields nothing cannot loop forever. Each rewind moves cycle_start_ on by one file length,
// which keeps device time growing. looped is only ever set to true, so the caller must clear it
// first.
bool Session::read_frame(bool* looped) {
    have_cur_ = false;
    if (!src_) return false;
    for (int pass = 0; pass < 2; ++pass) {
        MediaSource::Read r = src_->next(cur_);
        if (r == MediaSource::Read::frame) {
            have_cur_ = true;
            return true;
        }
        if (r == MediaSource::Read::error || !src_->seek(0)) break;
        cycle_start_ += src_->duration_ms();
        if (looped) *looped = true;
    }
    have_cur_ = false;
    return false;
}

// Ties the current frame to a wall time and an output stamp; later frames are placed by their
// distance from it. Needs a frame in cur_.
void Session::anchor(int64_t wall, int64_t out) {
    anchor_wall_ = wall;
    anchor_media_ = cur_.dts_ms;
    anchor_out_ = out;
    due_ = wall;
}

void Session::position_recording(int64_t device_ms) {
    if (!src_) {
        flow_ = Flow::failed;
        return;
    }
    int64_t d = src_->duration_ms();
    // The recording is the file repeated end to end. With a length of 60000 ms, device time 150000
    // falls 30000 into a pass; if the key frame found lies at 28000, cycle_start_ becomes 122000
    // and that frame is reported as 150000.
    int64_t offset = device_ms - floor_to(device_ms, d);
    // Sound before the key frame has no picture to go with: skip it.
    bool found = src_->seek(offset);
    while (found && (found = read_frame(nullptr)) && cur_.audio) {}
    if (!found) {
        flow_ = Flow::failed;
        return;
    }
    // The playback continues from the key frame found, reported as the time
    // asked for. Device time follows the decode time stamps, which only grow.
    cycle_start_ = device_ms - cur_.dts_ms;
    // Makes the first video frame after the move report its time at once.
    next_report_ = std::numeric_limits<int64_t>::min();
    anchor(steady_ms(), out_next_);
}

void Session::deliver() {
    // Both limits are compared with the frames already delivered: with 50, frames 1 to 50 go out
    // and the turn of the 51st triggers the fault.
    int64_t drop_after = fault(p_.sn, TQNET_FAULT_DROP_STREAM);
    int64_t stall_after = fault(p_.sn, TQNET_FAULT_STALL);
    int64_t delivered;
    double speed;
    {
        std::lock_guard<std::mutex> g(m_);
        delivered = frames_;
        speed = speed_;
    }
    if (drop_after > 0 && delivered >= drop_after) {
        flow_ = Flow::dropped;
        log(TQ_LOG_WARN, "session[%s] sn[%s] stream dropped", p_.sid.c_str(), p_.sn.c_str());
        int32_t code = TQNET_ERR_STREAM_DROPPED;
        emit(NVDEVENT_ERROR, &code);
        return;
    }
    if (stall_after > 0 && delivered >= stall_after) {
        int64_t report = fault(p_.sn, TQNET_FAULT_STALL_REPORT_MS);
        std::lock_guard<std::mutex> g(m_);
        flow_ = Flow::stalled;
        // No event is sent yet; run waits from this moment until the report time has passed.
        stall_since_ = steady_ms();
        stall_report_ms_ = report == 0 ? kDefaultStallReportMs : (report < 0 ? -1 : report);
        return;
    }
    if (p_.play_type == TQNVD_PLAY_RECORD && !cur_.audio) {
        int64_t device_time = cycle_start_ + cur_.dts_ms;
        // Playback has caught up with the present. The frame is kept back, and the flow stays
        // complete until a seek.
        if (device_time > wall_ms()) {
            flow_ = Flow::complete;
            emit(NVDEVENT_PLAYBACK_COMPLETE);
            return;
        }
        if (device_time >= next_report_) {
            next_report_ = device_time + 1000;
            emit(NVDEVENT_PLAYBACK_TIME, &device_time);
        }
    }
    // Distances from the anchor shrink or stretch with the speed. At speed 2 with anchors 5000 in
    // the file and 1000 in the output, a decode time of 5080 comes out as 1040; the gap between
    // the two stamps is scaled as well.
    int64_t out_dts = anchor_out_ + std::llround(static_cast<double>(cur_.dts_ms - anchor_media_) / speed);
    int64_t out_pts = out_dts + std::llround(static_cast<double>(cur_.pts_ms - cur_.dts_ms) / speed);
    // Sound goes out only at normal speed. At other speeds it is skipped without being counted,
    // but it still moves the clock.
    if (!(cur_.audio && speed != 1.0)) {
        TQNVDMediaCallback cb = core().on_media.load();
        bool aborted;
        {
            std::lock_guard<std::mutex> g(m_);
            aborted = abort_;
            // Counted before the call, so a snapshot taken inside the callback includes this
            // frame.
            if (!aborted && cb) ++frames_;
        }
        if (!aborted && cb)
            cb(p_.sid.c_str(), cur_.type, cur_.data.data(), static_cast<int>(cur_.data.size()), out_pts, out_dts,
               cur_.key ? 1 : 0, cur_.audio ? &cur_.desc : nullptr);
    }
    // Assumed lengths for files that store none. The result is where the output stamps go on after
    // the next anchor, and at least 1 ms is added so that they advance.
    int64_t gap = cur_.duration_ms > 0 ? cur_.duration_ms : (cur_.audio ? 20 : 40);
    int64_t gap_out = std::max<int64_t>(1, std::llround(static_cast<double>(gap) / speed));
    out_next_ = out_dts + gap_out;
    bool looped = false;
    if (!read_frame(&looped)) {
        flow_ = Flow::failed;
        int32_t code = TQNET_ERR_MEDIA_READ;
        emit(NVDEVENT_ERROR, &code);
        return;
    }
    // The next pass of the file continues the same clock, one file length on.
    if (looped) anchor_media_ -= src_->duration_ms();
    // Computed from the anchor and not from the previous frame, so rounding and late wake-ups do
    // not add up. After a 60000 ms pass that was anchored at 0, the anchor is now -60000, and a
    // frame at 0 is due 60 s after the anchor's wall time at speed 1.
    due_ = anchor_wall_ + std::llround(static_cast<double>(cur_.dts_ms - anchor_media_) / speed);
}

// Lists the range as one unbroken recording up to now, with one record per clock hour and items
// cut at ten-minute marks. From 10:05 to 11:15 the first record starts at 10:05 with items of 5,
// 10, 10, 10, 10 and 10 minutes, and the second at 11:00 with 10 and 5.
void Session::send_timeline(int64_t start_ms, int64_t end_ms, int max_items) {
    int64_t end = std::min(end_ms, wall_ms());
    std::vector<std::vector<TQNVDTimelineItem>> pieces;
    std::vector<int64_t> starts;
    // Shared by all records, so a long range loses its latest part: with a limit of 7, the example
    // keeps one item of its second hour. A limit of 0 or less gives no records.
    int budget = max_items;
    for (int64_t h = floor_to(start_ms, kHourMs); h < end && budget > 0; h += kHourMs) {
        int64_t from = std::max(h, start_ms), to = std::min(h + kHourMs, end);
        // Reached when the range is empty or reversed, or starts in the future within the current
        // hour.
        if (to <= from) continue;
        std::vector<TQNVDTimelineItem> items;
        for (int64_t t = from; t < to && budget > 0; --budget) {
            int64_t next = std::min(floor_to(t, kPieceMs) + kPieceMs, to);
            items.push_back(TQNVDTimelineItem{next - t, 1, 0});
            t = next;
        }
        starts.push_back(from);
        pieces.push_back(std::move(items));
    }
    // Filled only after the split is finished. The records point into the vectors in pieces, which
    // must live until emit returns.
    std::vector<TQNVDTimelineRecord> records(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        records[i] = TQNVDTimelineRecord{};
        records[i].start_ms = starts[i];
        records[i].item_count = static_cast<uint16_t>(pieces[i].size());
        records[i].items = pieces[i].data();
    }
    TQNVDTimelineHeader header{0, static_cast<int32_t>(records.size())};
    // An empty result is sent too, with a count of 0 and no records, so every request gets its
    // answer.
    emit(NVDEVENT_RECORD_TIMELINE, &header, records.empty() ? nullptr : records.data());
}

}  // namespace tqnet
