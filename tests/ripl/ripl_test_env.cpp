/*
 * Starts a simulator around each test, points the library's process-wide settings at it, and
 * collects what the library reports back. Callbacks and log lines arrive on library threads and
 * are stored under a mutex; the test thread reads copies or blocks in bounded waits. The push
 * helpers steer and inspect the server side over HTTP, so a test can compare both ends of a
 * session. Set-up takes the thread count before anything starts, and tear-down stops the client
 * and then waits for that count to return.
 */
#include "ripl_test_env.h"

#include <dirent.h>

#include <cstring>
#include <memory>
#include <thread>

#include "common/json/json_helpers.h"
#include "support/test_time.h"

namespace ripl_test {

// ---- recorder ---------------------------------------------------------------

std::vector<int> Recorder::states() {
    std::lock_guard<std::mutex> lk(m_);
    return states_;
}
std::vector<Message> Recorder::messages() {
    std::lock_guard<std::mutex> lk(m_);
    return messages_;
}
std::vector<Kick> Recorder::kicks() {
    std::lock_guard<std::mutex> lk(m_);
    return kicks_;
}
void Recorder::clear() {
    std::lock_guard<std::mutex> lk(m_);
    states_.clear();
    messages_.clear();
    kicks_.clear();
}

// The predicate is evaluated with m_ held, so it must read the vectors directly; calling states()
// or kicks() from it would lock the same mutex twice. On timeout the result is the predicate's
// last value.
bool Recorder::wait(const std::function<bool()>& done, int timeout_ms) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(test_time::bound_ms(timeout_ms)), done);
}
bool Recorder::wait_states(size_t count, int timeout_ms) {
    return wait([&] { return states_.size() >= count; }, timeout_ms);
}
bool Recorder::wait_messages(size_t count, int timeout_ms) {
    return wait([&] { return messages_.size() >= count; }, timeout_ms);
}
bool Recorder::wait_kicks(size_t count, int timeout_ms) {
    return wait([&] { return kicks_.size() >= count; }, timeout_ms);
}

void Recorder::on_connect_changed(int state, void* context) {
    auto* r = static_cast<Recorder*>(context);
    {
        std::lock_guard<std::mutex> lk(r->m_);
        r->states_.push_back(state);
    }
    r->cv_.notify_all();
    // The hook runs after the lock is released, so it may call back into the library or this
    // recorder. A waiting test can wake before the hook has finished.
    if (r->state_hook) r->state_hook(state);
}

void Recorder::on_kick(const char* client_id, int kick_type, void* context) {
    auto* r = static_cast<Recorder*>(context);
    {
        std::lock_guard<std::mutex> lk(r->m_);
        // Building a std::string from a null pointer is undefined, so a null id is stored as a
        // visible marker.
        r->kicks_.push_back({client_id ? client_id : "(null)", kick_type});
    }
    r->cv_.notify_all();
}

void Recorder::on_message(int64_t id, int msgtype, const char* text, int length, void* context) {
    auto* r = static_cast<Recorder*>(context);
    // The text is built from the reported length, which keeps embedded NULs. The terminator check
    // reads text[length], one byte past the counted text. With a null text or a negative length
    // both reads are skipped and the raw length is still recorded.
    Message m{id, msgtype, text && length >= 0 ? std::string(text, static_cast<size_t>(length)) : "", length,
              text && length >= 0 && text[length] == '\0'};
    {
        std::lock_guard<std::mutex> lk(r->m_);
        r->messages_.push_back(m);
    }
    r->cv_.notify_all();
}

// ---- log capture --------------------------------------------------------------

namespace {
std::mutex g_log_mutex;
std::vector<std::string> g_log;

void capture(int, const char* text) {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    g_log.emplace_back(text ? text : "");
}
}  // namespace

std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    return g_log;
}

// Searches a copy, so the log mutex is not held during the search. The text has to lie within one
// captured line.
bool log_contains(const std::string& text) {
    for (const auto& l : log_lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

void clear_log() {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    g_log.clear();
}

// Linux lists one directory per thread here; skipping names that start with a dot leaves out "."
// and "..". Returns -1 when the directory can't be opened.
int thread_count() {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

Json::Value parse(const std::string& text) { return json_parse(text.c_str()); }

// Takes seconds and drops the fraction of a millisecond: 12.5 to 13.75 gives 1250.
int64_t ms_between(double from_s, double to_s) { return static_cast<int64_t>((to_s - from_s) * 1000.0); }

// ---- fixture ----------------------------------------------------------------------

void RiplSimTest::SetUp() {
    // First of all: the tear-down runs after any failed step below and waits
    // for the threads to come back to this count.
    baseline_threads_ = thread_count();
    ASSERT_TRUE(sim_.start({"--tls", "--modules", "push"})) << sim_.last_error();
    ASSERT_GT(sim_.port("push_dispatch"), 0);
    ripl_set_log_func(capture);
    ripl_set_log_level(0);
    // Capture is already installed, so this drops lines left by an earlier test while keeping
    // those from the calls below.
    clear_log();
    ASSERT_EQ(ripl_set_https_ca_file(sim_.ca_file().c_str()), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(sim_.port("push_dispatch")) + "/dispatch";
    ASSERT_EQ(ripl_set_host(url.c_str()), 0);
}

void RiplSimTest::TearDown() {
    EXPECT_EQ(ripl_disconnect(), 0);
    ripl_uninit();
    // The client thread reads the hook without a lock, so it is cleared only after the client was
    // told to stop.
    rec_.state_hook = nullptr;
    EXPECT_TRUE(wait_threads_back()) << "threads: " << thread_count() << ", before: " << baseline_threads_;
    ripl_set_log_func(nullptr);
    ripl_set_log_level(5);
}

bool RiplSimTest::wait_threads_back(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_time::bound_ms(timeout_ms));
    while (thread_count() > baseline_threads_) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

ripl_config_t RiplSimTest::config(int keep_alive, int max_retry) {
    ripl_config_t c;
    // Fields not set below stay zero, among them max_retry_count and max_receive_buffer_length;
    // with the latter at zero the tests expect a limit of 65536 bytes.
    std::memset(&c, 0, sizeof(c));
    std::strcpy(c.app_key, APP_KEY);
    c.keep_alive_time = keep_alive;
    c.min_retry_time_interval = 1;
    c.max_retry_time_interval = max_retry;
    c.load_winsock2_dll = 1;
    c.context = &rec_;
    c.on_connect_changed = &Recorder::on_connect_changed;
    c.on_kick_callback = &Recorder::on_kick;
    c.on_receive_message = &Recorder::on_message;
    return c;
}

// ASSERT macros need a void function, and a failure returns from this helper only; the caller
// carries on to its own next check.
void RiplSimTest::init_and_connect(const ripl_config_t& cfg, const char* client_id) {
    ASSERT_EQ(ripl_init(&cfg), 0);
    ASSERT_EQ(ripl_connect(client_id), 0);
}

Json::Value RiplSimTest::push_state() { return parse(sim_.request("GET", "/__sim/push/state").body); }

static const std::vector<std::pair<std::string, std::string>> JSON_HEADERS = {{"Content-Type", "application/json"}};

bool RiplSimTest::push_config(const std::string& json) {
    return sim_.request("POST", "/__sim/push/config", json, JSON_HEADERS).status == 200;
}

// frames_json must be a complete JSON array, as it is pasted in unquoted: "[]" with close set
// gives {"frames": [], "close": true}.
bool RiplSimTest::push_send(const std::string& frames_json, bool close) {
    std::string body = "{\"frames\": " + frames_json + (close ? ", \"close\": true}" : "}");
    return sim_.request("POST", "/__sim/push/send", body, JSON_HEADERS).status == 200;
}

bool RiplSimTest::push_drop() { return sim_.request("POST", "/__sim/push/drop", "{}", JSON_HEADERS).status == 200; }

// Fetches a fresh state for each try and tests it at least once, even with a zero timeout. The
// predicate may ignore the state and poll something else, such as the log.
bool RiplSimTest::wait_push(const std::function<bool(const Json::Value&)>& pred, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_time::bound_ms(timeout_ms));
    for (;;) {
        if (pred(push_state())) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

int RiplSimTest::count_connections(const Json::Value& st, bool bound_only) {
    int n = 0;
    for (const auto& c : st["connections"])
        if (!bound_only || c["bound"].asBool()) ++n;
    return n;
}

int RiplSimTest::dispatch_count() {
    Json::Value log = parse(sim_.requests("/dispatch"));
    return log["count"].asInt();
}

}  // namespace ripl_test
