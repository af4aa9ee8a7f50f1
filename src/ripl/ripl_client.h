// The push client: module state behind the exports and the client thread
// that dispatches, keeps one TCP session at a time and retries.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ripl.h"

namespace ripl_proto {
class frame_reader;
}

// Error numbers of the interface.
enum ripl_err_t {
    RIPL_ERR_FAILED = 1,
    RIPL_ERR_INVALID_PARAM = 2,
    RIPL_ERR_MEMORY = 3,
    RIPL_ERR_NET_DISCONNECT = 4,
    RIPL_ERR_NET_SERVER = 5,
    RIPL_ERR_IDENTIFY = 6,
    RIPL_ERR_NOT_INIT = 7,
    RIPL_ERR_MULTI_INIT = 8,
};

const char* ripl_error_text(int err_no);
const char* ripl_state_name(int state);
const char* ripl_kick_type_name(int kick_type);

// Configuration defaults applied after the copy, in this order.
void ripl_apply_defaults(ripl_config_t& config);

// The retry wait in seconds after `retry_count` failures:
// min(count * min_interval, max_interval), never below min_interval.
int64_t ripl_retry_wait_seconds(int retry_count, int min_interval, int max_interval);
// The count after one more failure; restarts at 0 when it reaches
// 2147483647 / min_interval.
int ripl_next_retry_count(int retry_count, int min_interval);

// The environment variable that, when set and not empty at the first use of
// the dispatch URL, takes the place of the build's default URL.
#define RIPL_DISPATCH_URL_ENV "RIPL_DISPATCH_URL"

// Dispatch URL: the one set through ripl_set_host, else the environment's
// override, else the build's default.
std::string ripl_dispatch_url();
void ripl_set_dispatch_url(const char* url);

struct ripl_server {
    std::string ip;
    int port = 0;
};

class ripl {
public:
    ripl() = default;
    ~ripl();
    ripl(const ripl&) = delete;
    ripl& operator=(const ripl&) = delete;

    static ripl& instance();

    int init(const ripl_config_t* config);
    void uninit();
    int start(const char* client_id);
    int stop();

private:
    struct session;

    void run();
    int run_session(const ripl_server& server);
    int dispatch(std::vector<ripl_server>& servers);
    int handle_prop_package(session& s);
    int handle_data_package(session& s, bool* acked);
    void add_retry();
    void stop_locked();
    void join_ended_locked();
    void reset_after_stop();
    bool on_client_thread() const;
    void set_state(int state);
    int get_state();

    std::atomic<bool> initialised_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> wake_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    ripl_config_t config_{};
    std::string client_id_;
    int state_ = RIPL_CONNECT_STATE_NONE;
    int retry_count_ = 0;
    int64_t last_retry_ms_ = 0;

    // Serialises init, uninit, start and stop, so exactly one caller owns
    // (and joins) the client thread at a time.
    std::mutex control_mutex_;
    // The client thread's id while it runs: exports called from a callback
    // must not wait for the thread they run on.
    std::atomic<std::thread::id> client_tid_{};
    // Set by the client thread when it has left its loop.
    std::atomic<bool> thread_ended_{false};
    // Set by the client thread when it stops itself (a kick): it then resets
    // the client as a stop would before it ends.
    bool self_stop_ = false;
};
