// Shared set-up of the ripl library tests: the simulator with the push
// service, the library pointed at its dispatch listener, recorded callbacks,
// captured log lines and a reader for the push server's state.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ripl.h"
#include "support/platform_sim.h"

namespace ripl_test {

constexpr const char* APP_KEY = "sim-push-key";
// Looks like the access token the program connects with at first sign-in.
constexpr const char* CLIENT_ID = "at.7Hq2Lw9Xk4Rz8Nc3Vb6Mf1Pd5Sg0Jt";

struct Message {
    int64_t id;
    int msgtype;
    std::string text;
    int length;
    bool nul_terminated;
};

struct Kick {
    std::string client_id;
    int type;
};

// What the callbacks reported; waits are bounded.
class Recorder {
public:
    std::vector<int> states();
    std::vector<Message> messages();
    std::vector<Kick> kicks();
    bool wait_states(size_t count, int timeout_ms = 5000);
    bool wait_messages(size_t count, int timeout_ms = 5000);
    bool wait_kicks(size_t count, int timeout_ms = 5000);
    void clear();

    static void on_connect_changed(int state, void* context);
    static void on_kick(const char* client_id, int kick_type, void* context);
    static void on_message(int64_t id, int msgtype, const char* text, int length, void* context);

    // Runs on the client thread inside on_connect_changed, when set.
    std::function<void(int)> state_hook;

private:
    bool wait(const std::function<bool()>& done, int timeout_ms);
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> states_;
    std::vector<Message> messages_;
    std::vector<Kick> kicks_;
};

// Log lines of the library while a test runs (level 0).
std::vector<std::string> log_lines();
bool log_contains(const std::string& text);
void clear_log();

int thread_count();

class RiplSimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A configuration with the test's callbacks and short timings: keep-alive
    // `keep_alive` s, retry waits from 1 s to `max_retry` s.
    ripl_config_t config(int keep_alive = 300, int max_retry = 1);
    // ripl_init with config(...) and ripl_connect with CLIENT_ID.
    void init_and_connect(const ripl_config_t& cfg, const char* client_id = CLIENT_ID);

    Json::Value push_state();
    bool push_config(const std::string& json);
    bool push_send(const std::string& frames_json, bool close = false);
    bool push_drop();
    // Waits (bounded) until `pred` holds for the push server's state.
    bool wait_push(const std::function<bool(const Json::Value&)>& pred, int timeout_ms = 5000);
    // Connections the server has seen / of them bound.
    static int count_connections(const Json::Value& st, bool bound_only = false);
    // Requests the dispatch listener received.
    int dispatch_count();
    // Waits (bounded) until the threads a test started have ended.
    bool wait_threads_back(int timeout_ms = 20000);

    orv_test::PlatformSim sim_;
    Recorder rec_;
    int baseline_threads_ = 0;
};

Json::Value parse(const std::string& text);
int64_t ms_between(double from_s, double to_s);

}  // namespace ripl_test
