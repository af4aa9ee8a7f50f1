// One session on a camera: a thread that reads the camera's media file and
// hands frames and events to the caller's callbacks, in order, paced in real
// time. Calls from the caller's threads become commands that this thread
// carries out; the thread holds no lock while it calls back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media_source.h"
#include "tqnet_test.h"

namespace tqnet {

struct SessionParams {
    std::string sid, sn, relay_server_id;
    // The camera's media file, opened by the session's thread when no source
    // is given.
    std::string media_path;
    uint64_t seq = 0;
    int channel = 0, bitrate_type = 0, play_type = 0, play_mode = 0, sign_rule = 0, max_cont_reconnect_cnt = 0;
};

class Session {
public:
    enum class Cmd { media_switch, token, timeline, pause, resume, seek, speed, inject_error, inject_command, destroy };

    Session(SessionParams params, std::unique_ptr<MediaSource> source);
    ~Session();

    void start();
    struct Command {
        explicit Command(Cmd c) : cmd(c) {}
        Cmd cmd;
        int64_t a = 0, b = 0, n = 0;
        double rate = 0;
        std::string text;
    };
    // Queues a command for the session's thread.
    void post(Command c);
    // Ends the thread without further callbacks and waits for it.
    void abort_and_join();
    // Waits for a finished thread.
    void join();
    bool finished() const { return finished_.load(); }
    void snapshot(TQNetTestSession* out);

    const SessionParams& params() const { return p_; }

private:
    enum class Flow { normal, dropped, stalled, complete, failed };

    void run();
    bool handle(const Command& c);  // false once the session is closed
    void close_session();
    bool read_frame(bool* looped);  // the next pending frame (from the start at the end); false when none
    void anchor(int64_t wall, int64_t out);
    void position_recording(int64_t device_ms);
    void deliver();
    void send_timeline(int64_t start_ms, int64_t end_ms, int max_items);
    void emit(int event, const void* data = nullptr, const void* extra = nullptr);
    bool wait_for(int64_t until_steady_ms);  // false when aborted

    const SessionParams p_;
    std::unique_ptr<MediaSource> src_;
    std::thread thread_;
    std::atomic<bool> finished_{false};

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Command> commands_;
    bool abort_ = false;
    // Visible to the test-control snapshot (guarded by m_).
    bool media_on_ = false, token_received_ = false, paused_ = false;
    double speed_ = 1.0;
    int64_t frames_ = 0;

    // Playback state, owned by the session's thread.
    Flow flow_ = Flow::normal;
    MediaFrame cur_;
    bool have_cur_ = false;
    int64_t due_ = 0;           // steady ms at which cur_ is delivered
    int64_t anchor_wall_ = 0;   // steady ms of the anchor
    int64_t anchor_media_ = 0;  // media dts (ms) at the anchor
    int64_t anchor_out_ = 0;    // output clock (ms) at the anchor
    int64_t out_next_ = 0;      // output clock where the next run continues
    int64_t cycle_start_ = 0;   // device time (ms) of the file's start in the current pass
    int64_t next_report_ = 0;   // device time of the next NVDEVENT_PLAYBACK_TIME
    int64_t stall_since_ = 0;
    int64_t stall_report_ms_ = -1;
    bool stall_reported_ = false;
};

}  // namespace tqnet
