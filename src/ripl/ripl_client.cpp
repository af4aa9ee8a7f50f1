/*
 * Runs a push client on one background thread behind a singleton. init stores the configuration,
 * start launches or wakes the thread, and stop or uninit ends it. The thread asks a dispatch
 * service for servers, then holds one TCP session at a time: it binds, answers messages with an
 * ack, pings when idle, and goes round again with a growing wait after a failure. control_mutex_
 * orders the callers, while mutex_ guards the client id and state that callers and thread share.
 * User callbacks run on the client thread with neither mutex held by it, so calls made from inside
 * one take separate paths.
 */
#include "ripl_client.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "common/json/json_helpers.h"
#include "common/net/http.h"
#include "common/utils/text_utils.h"
#include "common/utils/time_utils.h"
#include "ripl_frame.h"
#include "ripl_log.h"
#include "ripl_socket.h"

#ifndef RIPL_DEFAULT_DISPATCH_URL
// The guard lets a build define its own default; the environment and ripl_set_host can still
// replace it at run time.
#define RIPL_DEFAULT_DISPATCH_URL "https://dispatch.push.orvcloud.com"
#endif

using namespace ripl_proto;

namespace {

// Indexed directly by error number, so the order has to follow ripl_err_t: 4 gives "net
// disconnect". Entry 0 is the empty text for success.
const char* const ERROR_TEXTS[] = {"",
                                   "failed",
                                   "invalid param",
                                   "memory not enough",
                                   "net disconnect",
                                   "net server except",
                                   "identify failed",
                                   "not init",
                                   "multi init"};

// Passed to the dispatch request as its timeout. stop_ is not handed to that request, so a stop
// made meanwhile waits for it to return.
constexpr int DISPATCH_TIMEOUT_S = 10;
constexpr size_t IDENTITY_MAX = 511;

// Guards both the URL and the settled flag, because callers may set the URL while the client
// thread reads it.
std::mutex g_url_mutex;
std::string g_dispatch_url = RIPL_DEFAULT_DISPATCH_URL;
// The environment is read once, when the dispatch URL is first used; a URL
// set through ripl_set_host before or after that wins.
bool g_url_settled = false;

void log_failure(const char* fn, int err_no) {
    RIPL_LOG(4, "%s failed, err_no=%d, err_msg=%s", fn, err_no, ripl_error_text(err_no));
}

// The app key as a C text: the record's field need not hold a terminator.
std::string app_key_text(const ripl_config_t& c) {
    // strnlen bounds the read to the field, so a key that fills it completely is still copied
    // without running past the record.
    return std::string(c.app_key, strnlen(c.app_key, sizeof(c.app_key)));
}

}  // namespace

// The bound comes from the table's size, so a new entry is covered by itself. Numbers outside it
// give an empty text rather than null, which keeps the result usable with %s.
const char* ripl_error_text(int err_no) {
    if (err_no < 0 || err_no >= static_cast<int>(sizeof(ERROR_TEXTS) / sizeof(ERROR_TEXTS[0]))) return "";
    return ERROR_TEXTS[err_no];
}

const char* ripl_state_name(int state) {
    switch (state) {
        case RIPL_CONNECT_STATE_NONE:
            return "none";
        case RIPL_CONNECT_STATE_CONNECT:
            return "connect";
        case RIPL_CONNECT_STATE_RECONNECT:
            return "reconnect";
        case RIPL_CONNECT_STATE_DISCONNECT:
            return "disconnect";
        default:
            return "unknown";
    }
}

// The number comes from the server's kick package, so values without a name here have to be
// expected.
const char* ripl_kick_type_name(int kick_type) {
    switch (kick_type) {
        case RIPL_KICK_TYPE_SYSTEM:
            return "system";
        case RIPL_KICK_TYPE_OTHER_CLIENT_LOGIN:
            return "other client login";
        default:
            return "unknown";
    }
}

void ripl_apply_defaults(ripl_config_t& c) {
    // Zero and negative values count as unset here, so a record filled with zeros gets 300
    // seconds.
    if (c.keep_alive_time < 1) c.keep_alive_time = 300;
    // -1 is kept apart from the other values below 1: it becomes 0 and reaches the frame reader as
    // its limit, while 0 or -2 becomes 65536.
    if (c.max_receive_buffer_length == -1)
        c.max_receive_buffer_length = 0;
    else if (c.max_receive_buffer_length < 1)
        c.max_receive_buffer_length = 65536;
    // 0 stays 0 and means no limit on retries, since run only compares the count when this is
    // above 0.
    if (c.max_retry_count < 0) c.max_retry_count = 0;
    if (c.min_retry_time_interval < 1) c.min_retry_time_interval = 5;
    if (c.max_retry_time_interval < 1) c.max_retry_time_interval = 60;
}

int64_t ripl_retry_wait_seconds(int retry_count, int min_interval, int max_interval) {
    if (min_interval < 1) min_interval = 1;
    // Multiplied in 64 bits so that a large count cannot overflow. With 5 and 60, count 3 waits 15
    // seconds and count 20 gives 100, cut to 60.
    int64_t wait = static_cast<int64_t>(retry_count) * min_interval;
    if (wait > max_interval) wait = max_interval;
    // Applied after the upper bound, so the minimum wins when the two conflict: a minimum of 100
    // with a maximum of 60 waits 100.
    if (wait < min_interval) wait = min_interval;
    return wait;
}

int ripl_next_retry_count(int retry_count, int min_interval) {
    if (min_interval < 1) min_interval = 1;
    int64_t next = static_cast<int64_t>(retry_count) + 1;
    // Starting over here keeps count times interval within an int. With an interval of 5 the count
    // restarts on reaching 429496729.
    if (next >= INT_MAX / min_interval || next < 0) next = 0;
    return static_cast<int>(next);
}

std::string ripl_dispatch_url() {
    std::lock_guard<std::mutex> lk(g_url_mutex);
    if (!g_url_settled) {
        // Set even when the variable is missing or empty, so the environment is not looked at
        // again on later calls.
        g_url_settled = true;
        const char* env = std::getenv(RIPL_DISPATCH_URL_ENV);
        if (env && *env) g_dispatch_url = env;
    }
    // Returned as a copy made under the lock; a reference could change under the reader when
    // another thread sets a new URL.
    return g_dispatch_url;
}

void ripl_set_dispatch_url(const char* url) {
    std::lock_guard<std::mutex> lk(g_url_mutex);
    // Marking the URL settled keeps a later first use from replacing it with the environment's
    // value.
    g_url_settled = true;
    g_dispatch_url = url ? url : "";
}

// ---- module state ---------------------------------------------------------------

struct ripl::session {
    // Made afresh on run_session's stack for each connection, so the ping counts and the reader's
    // phase do not carry over from a broken one.
    explicit session(uint64_t max_frame) : reader(max_frame) {}
    // Borrowed: run_session opens and closes the socket, and the session has no destructor that
    // would.
    int fd = -1;
    // Pings sent and pongs received. They are equal when no answer is outstanding, which the
    // keep-alive check relies on.
    int ping = 0;
    int pong = 0;
    int64_t ref_ms = 0;  // keep-alive reference (monotonic)
    frame_reader reader;
};

ripl& ripl::instance() {
    // The log context must outlive the client (its destructor may still
    // wait for a thread that logs), so it is made first.
    ripl_ctx();
    static ripl client;
    return client;
}

ripl::~ripl() {
    // Unload with a client still running: end it rather than leave a thread
    // behind that runs code of an unloaded library.
    stop_.store(true);
    {
        // The waiting thread tests stop_ under this mutex. Taking it before the notify means the
        // wake-up cannot fall between that test and the sleep and be lost.
        std::lock_guard<std::mutex> lk(mutex_);
        cv_.notify_all();
    }
    if (thread_.joinable()) {
        // A thread that joins itself gets an exception instead of an end, so this case can only
        // let go of the thread.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

// While no client thread runs, the stored id is the default one, which equals no running thread's
// id, so the answer is then false.
bool ripl::on_client_thread() const { return client_tid_.load() == std::this_thread::get_id(); }

void ripl::set_state(int state) {
    std::lock_guard<std::mutex> lk(mutex_);
    state_ = state;
}

int ripl::get_state() {
    std::lock_guard<std::mutex> lk(mutex_);
    return state_;
}

int ripl::init(const ripl_config_t* config) {
    const char* fn = "ripl::init";
    // The dump is built only when level 2 is logged. The key goes through ripl_mask, and snprintf
    // cuts the text to the array's size.
    if (ripl_ctx().should_log(2)) {
        char dump[1024] = "";
        if (config) {
            std::snprintf(dump, sizeof(dump),
                          "app_key=%s, keep_alive_time=%d, kick=%d, max_receive_buffer_length=%d, "
                          "max_retry_count=%d, min_retry_time_interval=%d, max_retry_time_interval=%d, "
                          "load_winsock2_dll=%d, context=%p, on_connect_changed=%p, on_kick_callback=%p, "
                          "on_receive_message=%p",
                          ripl_mask(app_key_text(*config)).c_str(), config->keep_alive_time, config->kick,
                          config->max_receive_buffer_length, config->max_retry_count, config->min_retry_time_interval,
                          config->max_retry_time_interval, config->load_winsock2_dll, config->context,
                          reinterpret_cast<void*>(config->on_connect_changed),
                          reinterpret_cast<void*>(config->on_kick_callback),
                          reinterpret_cast<void*>(config->on_receive_message));
        }
        RIPL_LOG(2, "%s config=%s", fn, dump);
    }
    std::lock_guard<std::mutex> control(control_mutex_);
    // Tested under control_mutex_, so of two callers at the same time one succeeds and the other
    // gets RIPL_ERR_MULTI_INIT.
    if (initialised_.load()) {
        log_failure(fn, RIPL_ERR_MULTI_INIT);
        return RIPL_ERR_MULTI_INIT;
    }
    // An app key without a terminator inside its field is refused rather
    // than read past the record.
    if (!config || config->app_key[0] == '\0' ||
        strnlen(config->app_key, sizeof(config->app_key)) == sizeof(config->app_key)) {
        log_failure(fn, RIPL_ERR_INVALID_PARAM);
        return RIPL_ERR_INVALID_PARAM;
    }
    initialised_.store(true);
    // The record is copied, so the caller may release it after the call. The context pointer and
    // the callbacks are kept as given and have to stay valid while the client can run.
    config_ = *config;
    ripl_apply_defaults(config_);
    // Socket-layer start-up (load_winsock2_dll) has nothing to do here.
    RIPL_LOG(2, "%s end", fn);
    return 0;
}

void ripl::uninit() {
    const char* fn = "ripl::uninit";
    RIPL_LOG(2, "%s", fn);
    // uninit has to join the client thread, which that thread cannot do for itself, so a call from
    // a callback changes nothing.
    if (on_client_thread()) {
        log_failure(fn, RIPL_ERR_FAILED);
        return;
    }
    std::lock_guard<std::mutex> control(control_mutex_);
    // A client still running reads the configuration: end it first.
    if (thread_.joinable()) stop_locked();
    // Cleared only after the join, because the client thread reads config_ without a lock.
    config_ = ripl_config_t{};
    initialised_.store(false);
    RIPL_LOG(2, "%s end", fn);
}

int ripl::start(const char* client_id) {
    const char* fn = "ripl::start";
    RIPL_LOG(2, "%s client_id=%s", fn, ripl_mask(client_id ? client_id : "").c_str());
    // A return of 0 from start means that a thread was launched, woken or already connected.
    // Whether the bind succeeds is reported later through on_connect_changed.
    if (!initialised_.load()) {
        log_failure(fn, RIPL_ERR_NOT_INIT);
        return RIPL_ERR_NOT_INIT;
    }
    if (!client_id || !*client_id) {
        log_failure(fn, RIPL_ERR_INVALID_PARAM);
        return RIPL_ERR_INVALID_PARAM;
    }
    // Tested before control_mutex_ is taken: another caller may hold that mutex while it joins
    // this very thread, and the two would wait for each other.
    if (on_client_thread()) {
        // A callback cannot restart the thread it runs on.
        log_failure(fn, RIPL_ERR_FAILED);
        return RIPL_ERR_FAILED;
    }
    std::lock_guard<std::mutex> control(control_mutex_);
    std::string old_id;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        old_id = client_id_;
    }
    // The id is sent only in the bind at the start of a session, so a different one needs a full
    // stop and a new thread. The same id keeps the running client.
    if (!old_id.empty() && old_id != client_id) {
        RIPL_LOG(2, "%s stop old client, old=%s, now=%s", fn, ripl_mask(old_id).c_str(), ripl_mask(client_id).c_str());
        stop_locked();
    }
    {
        // Decided under the mutex, which the client thread also holds when
        // it gives up: a wake-up is either seen by the thread or the thread
        // is known to be ending and is replaced below.
        std::lock_guard<std::mutex> lk(mutex_);
        // A thread that has ended or is stopping cannot be woken for more work; it falls through
        // to be joined and replaced.
        if (thread_.joinable() && !thread_ended_.load() && !stop_.load()) {
            if (state_ == RIPL_CONNECT_STATE_CONNECT || state_ == RIPL_CONNECT_STATE_RECONNECT) {
                RIPL_LOG(2, "%s already connect, state=%s", fn, ripl_state_name(state_));
                return 0;
            }
            // Lost (3) or not bound yet (0): cut a retry wait short.
            RIPL_LOG(2, "%s try connect now, state=%s", fn, ripl_state_name(state_));
            wake_.store(true);
            cv_.notify_all();
            return 0;
        }
    }
    join_ended_locked();
    // Cleared only after the join. A thread that is ending because of a kick still reads stop_,
    // and would carry on looping if it turned false too early.
    stop_.store(false);
    wake_.store(false);
    {
        std::lock_guard<std::mutex> lk(mutex_);
        client_id_ = client_id;
        state_ = RIPL_CONNECT_STATE_NONE;
    }
    // These plain fields belong to the client thread while it runs. They can be set here without a
    // lock because the old thread is joined and the new one not yet created.
    retry_count_ = 0;
    last_retry_ms_ = 0;
    thread_ended_.store(false);
    self_stop_ = false;
    try {
        thread_ = std::thread(&ripl::run, this);
    } catch (...) {
        std::lock_guard<std::mutex> lk(mutex_);
        // thread_ stays without a thread after a failed launch. Dropping the id keeps the next
        // start from treating it as an old client to stop.
        client_id_.clear();
        log_failure(fn, RIPL_ERR_FAILED);
        return RIPL_ERR_FAILED;
    }
    RIPL_LOG(2, "%s end", fn);
    return 0;
}

int ripl::stop() {
    if (on_client_thread()) {
        // Called from a callback: the thread cannot wait for itself, so it
        // ends its loop and resets the client on its way out.
        RIPL_LOG(2, "%s", "ripl::stop");
        // Tells run to do the reset that stop_locked does for other callers. The return comes
        // before the session has closed, so a disconnect callback can still follow.
        self_stop_ = true;
        stop_.store(true);
        return 0;
    }
    std::lock_guard<std::mutex> control(control_mutex_);
    stop_locked();
    return 0;
}

void ripl::stop_locked() {
    const char* fn = "ripl::stop";
    RIPL_LOG(2, "%s", fn);
    // The caller holds control_mutex_. stop_ stays true after this method and is cleared by the
    // next start.
    stop_.store(true);
    {
        std::lock_guard<std::mutex> lk(mutex_);
        cv_.notify_all();
    }
    // The wait lasts until the thread sees stop_: at once in a retry wait, after the current poll
    // step in a session, or after a running dispatch request or callback returns.
    if (thread_.joinable()) thread_.join();
    thread_ended_.store(false);
    reset_after_stop();
    RIPL_LOG(2, "%s end", fn);
}

void ripl::join_ended_locked() {
    // A thread that gave up, or that stops itself after a kick: wait for its
    // (short) end so a new one can take its place.
    if (thread_.joinable()) thread_.join();
    thread_ended_.store(false);
}

void ripl::reset_after_stop() {
    wake_.store(false);
    // Runs either after the join or on the client thread as it leaves, so the retry fields have
    // one user. The lock is for client_id_ and state_, which start reads from other threads.
    std::lock_guard<std::mutex> lk(mutex_);
    client_id_.clear();
    state_ = RIPL_CONNECT_STATE_NONE;
    retry_count_ = 0;
    last_retry_ms_ = 0;
}

// Uses the same interval as the wait calculation, which is what keeps their product in range.
void ripl::add_retry() { retry_count_ = ripl_next_retry_count(retry_count_, config_.min_retry_time_interval); }

// ---- client thread ------------------------------------------------------------------

void ripl::run() {
    // Each round waits if an earlier one failed, fetches servers if none are known, then runs one
    // session to its end. The loop ends on stop_ or when the retries are used up.
    const char* fn = "ripl::run";
    // Named so that a thread listing tells the push client's thread apart
    // from the host program's own.
    pthread_setname_np(pthread_self(), "ripl-client");
    // Stored before any callback can run, since the exports compare against it to recognise calls
    // from a callback.
    client_tid_.store(std::this_thread::get_id());
    RIPL_LOG(2, "%s", fn);
    std::vector<ripl_server> servers;
    int index = -1;
    while (!stop_.load()) {
        // The first round has a count of 0 and connects without waiting.
        if (retry_count_ > 0) {
            // With a limit of 3, the count reaches 3 after the third failed round and the thread
            // gives up, so three attempts are made in all.
            if (config_.max_retry_count > 0 && retry_count_ >= config_.max_retry_count) {
                bool give_up;
                {
                    std::lock_guard<std::mutex> lk(mutex_);
                    // A connect request that came meanwhile starts the count again.
                    give_up = !wake_.load();
                    if (give_up) thread_ended_.store(true);
                }
                if (give_up) {
                    RIPL_LOG(3, "%s retry too much times, retry=%d, max_retry=%d", fn, retry_count_,
                             config_.max_retry_count);
                    break;
                }
                // wake_ is still set at this point, so the wait below returns at once and the new
                // series starts without delay.
                retry_count_ = 0;
            }
            int64_t wait =
                ripl_retry_wait_seconds(retry_count_, config_.min_retry_time_interval, config_.max_retry_time_interval);
            {
                std::unique_lock<std::mutex> lk(mutex_);
                // The condition is tested before sleeping, so a request that arrived earlier also
                // cuts the wait short.
                cv_.wait_for(lk, std::chrono::seconds(wait), [this] { return stop_.load() || wake_.load(); });
                wake_.store(false);
            }
            if (stop_.load()) break;
            int64_t now = now_ms();
            // Whole seconds since the previous retry, for the log only; 0 on the first one.
            long long since = last_retry_ms_ ? static_cast<long long>((now - last_retry_ms_) / 1000) : 0;
            last_retry_ms_ = now;
            RIPL_LOG(2, "%s retry=%d, wait=%lld", fn, retry_count_, since);
        }
        // A list once received is kept for the life of this thread, so later reconnects do not ask
        // the service again.
        if (servers.empty()) {
            int rc = dispatch(servers);
            // dispatch can return 0 with an empty list when it dropped every entry, and the index
            // below needs at least one server.
            if (rc != 0 || servers.empty()) {
                RIPL_LOG(4, "%s dispatch failed, app_key=%s", fn, ripl_mask(app_key_text(config_)).c_str());
                add_retry();
                continue;
            }
            RIPL_LOG(2, "%s dispatch success, app_key=%s", fn, ripl_mask(app_key_text(config_)).c_str());
            for (const auto& s : servers) RIPL_LOG(2, "%s dispatch, ip=%s, port=%d", fn, s.ip.c_str(), s.port);
        }
        // Moves on to the next server each round, whatever ended the last session. With three
        // servers the order is 0, 1, 2, 0.
        ++index;
        if (index < 0 || index >= static_cast<int>(servers.size())) index = 0;
        // run_session returns 0 only when stop_ was set, so any other end of a session counts as a
        // failure.
        if (run_session(servers[static_cast<size_t>(index)]) != 0) add_retry();
    }
    RIPL_LOG(2, "%s end", fn);
    if (self_stop_) {
        RIPL_LOG(2, "%s", "ripl::stop");
        reset_after_stop();
        RIPL_LOG(2, "%s end", "ripl::stop");
    }
    // The system may give the same id to a later thread, which on_client_thread would then mistake
    // for this one.
    client_tid_.store(std::thread::id());
    thread_ended_.store(true);
}

int ripl::dispatch(std::vector<ripl_server>& servers) {
    std::string url = ripl_dispatch_url();
    zentoc::http::query_map query;
    // Encoded because the key travels in the query string, where characters such as & or = have a
    // meaning of their own.
    query["appkey"] = url_encode(app_key_text(config_).c_str());
    std::string body;
    int status = zentoc::http::sync(zentoc::http::method_get, url.c_str(), nullptr, &query, nullptr, 0,
                                    DISPATCH_TIMEOUT_S, &body, false);
    // The service answers some errors with 401 and a normal envelope.
    if (status != 200 && status != 401) return RIPL_ERR_NET_DISCONNECT;
    Json::Value root = json_parse(body.c_str());
    if (root.isNull()) return RIPL_ERR_NET_SERVER;
    // A reply without an errno member passes, because the default is 0; the check on data below
    // still applies.
    if (json_get_int(root, "errno", 0) != 0) return RIPL_ERR_NET_SERVER;
    Json::Value data = root.isObject() ? json_get_member(root, "data") : Json::Value();
    if (!data.isArray() || data.empty()) return RIPL_ERR_NET_SERVER;
    // Emptied only once the reply has passed the checks, so a failed request leaves the caller's
    // list as it was.
    servers.clear();
    for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
        const Json::Value& item = data[i];
        ripl_server s;
        s.ip = json_get_string(item, "ip", "");
        s.port = json_get_int(item, "port", 0);
        // Entries without an ip or with a port outside 1 to 65535 are skipped one by one, so one
        // bad entry does not cost the others.
        if (!s.ip.empty() && s.port > 0 && s.port <= 65535) servers.push_back(s);
    }
    return 0;
}

int ripl::run_session(const ripl_server& server) {
    const char* fn = "ripl::run";
    int fd = ripl_net::create_tcp_socket();
    if (fd < 0) {
        RIPL_LOG(4, "%s create socket failed, err2=%d", fn, errno);
        return RIPL_ERR_NET_DISCONNECT;
    }
    int err = 0;
    // stop_ is handed in along with the timeout, and err receives the cause for the log.
    if (ripl_net::connect_with_timeout(fd, server.ip.c_str(), server.port, ripl_net::CONNECT_TIMEOUT_MS, stop_, &err) !=
        0) {
        RIPL_LOG(4, "%s connect failed, ip=%s, port=%d, err1=%d, err2=%d", fn, server.ip.c_str(), server.port, -1, err);
        ripl_net::close_socket(fd);
        return RIPL_ERR_NET_DISCONNECT;
    }
    RIPL_LOG(2, "%s connect success, ip=%s, port=%d", fn, server.ip.c_str(), server.port);

    std::string client_id;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // Copied under the mutex, then used without it, so the lock is not held during the network
        // calls.
        client_id = client_id_;
    }
    const std::string app_key = app_key_text(config_);
    std::string identity = client_id + "@" + app_key;
    // The cut falls on the end, so the app key loses bytes first: an id of 500 bytes and a key of
    // 20 make 521, and the key's last 10 go.
    if (identity.size() > IDENTITY_MAX) identity.resize(IDENTITY_MAX);
    prop_map bind_props;
    bind_props["k"] = std::to_string(config_.kick);
    bind_props["t"] = std::to_string(config_.keep_alive_time);
    // Milliseconds scaled by 1000, so the last three digits are zeros.
    bind_props["ts"] = std::to_string(static_cast<long long>(now_ms()) * 1000);
    bind_props["u"] = identity;
    const std::string bind_prop = build_prop(bind_props);
    const std::string bind = build_prop_frame(OP_BIND, bind_prop.data(), bind_prop.size());
    const std::string identity_log = ripl_mask(client_id) + "@" + ripl_mask(app_key);
    if (!ripl_net::send_all(fd, bind.data(), bind.size(), &err)) {
        RIPL_LOG(4, "%s send bind package failed, identifiy=%s, err1=%d, err2=%d", fn, identity_log.c_str(), -1, err);
        ripl_net::close_socket(fd);
        return RIPL_ERR_IDENTIFY;
    }
    RIPL_LOG(2, "%s send bind package success, identifiy=%s", fn, identity_log.c_str());

    session s(static_cast<uint64_t>(config_.max_receive_buffer_length));
    s.fd = fd;
    // Counting starts now, so the first ping is due one keep-alive time after the bind was sent.
    s.ref_ms = steady_ms();
    s.reader.on_grow = [fn](uint64_t from, uint64_t to) {
        RIPL_LOG(3, "%s buffer not enough, resize from=%llu to=%llu", fn, static_cast<unsigned long long>(from),
                 static_cast<unsigned long long>(to));
    };
    // Indexed by the reader's phase, so the order of these texts has to match the phase values.
    static const char* const RECV_FAILED[] = {"%s recv header failed, err2=%d", "%s recv prop_len failed, err2=%d",
                                              "%s recv prop failed, err2=%d", "%s recv data_len failed, err2=%d",
                                              "%s recv data failed, err2=%d"};

    int result = 0;  // of the last handler
    while (!stop_.load()) {
        err = 0;
        // Waiting in short steps lets the loop look at stop_ and the keep-alive time even when the
        // server sends nothing.
        int ready = ripl_net::wait_readable(fd, ripl_net::POLL_STEP_MS, &err);
        if (ready < 0) {
            RIPL_LOG(4, "%s socket select failed, err2=%d", fn, err);
            break;
        }
        if (ready == 0) {
            int64_t now = steady_ms();
            // With 300 seconds, a quiet session pings at 300. If that ping has no pong by 600 the
            // counts differ, and the session ends instead of sending another.
            if ((now - s.ref_ms) / 1000 >= config_.keep_alive_time) {
                s.ref_ms = now;
                if (s.ping != s.pong) {
                    RIPL_LOG(4, "%s ping failed, ping=%d, pong=%d", fn, s.ping, s.pong);
                    break;
                }
                const std::string ping = build_frame(OP_PING);
                if (!ripl_net::send_all(fd, ping.data(), ping.size(), &err)) {
                    RIPL_LOG(4, "%s send ping package failed, ping=%d, pong=%d, err1=%d, err2=%d", fn, s.ping, s.pong,
                             -1, err);
                    break;
                }
                ++s.ping;
                RIPL_LOG(1, "%s send ping package success, ping=%d, pong=%d", fn, s.ping, s.pong);
            }
            continue;
        }
        bool would_block = false;
        // Asks for no more than the current phase lacks, so bytes of a following frame stay in the
        // socket.
        long n = ripl_net::receive_some(fd, s.reader.write_ptr(), s.reader.wanted(), &would_block, &err);
        if (n <= 0) {
            // A socket reported as readable may still have nothing to read; that is no failure, so
            // the loop waits again.
            if (n < 0 && would_block) continue;
            RIPL_LOG(4, RECV_FAILED[s.reader.phase()], fn, n == 0 ? 0 : err);
            break;
        }
        frame_reader::status_t st = s.reader.received(static_cast<size_t>(n));
        if (st == frame_reader::MORE) continue;
        if (st == frame_reader::BAD_VERSION) {
            RIPL_LOG(4, "%s unsupport version, version=%d, operate=%d", fn, s.reader.version(), s.reader.operate());
            break;
        }
        if (st == frame_reader::BAD_OPERATE) {
            RIPL_LOG(4, "%s unsupport operate, version=%d, operate=%d", fn, s.reader.version(), s.reader.operate());
            break;
        }
        if (st == frame_reader::TOO_LONG) {
            RIPL_LOG(4, "%s data length too long, length=%llu, max_length=%d", fn,
                     static_cast<unsigned long long>(s.reader.frame_length()), config_.max_receive_buffer_length);
            break;
        }
        if (st == frame_reader::NO_MEMORY) {
            RIPL_LOG(4, "%s buffer not enough, length=%llu", fn,
                     static_cast<unsigned long long>(s.reader.frame_length()));
            break;
        }
        // The order of these tests matters: a message carries a prop as well, so it has to be
        // caught by the data test before the prop test. A ping from the server matches none and is
        // passed over.
        const unsigned op = s.reader.operate();
        if (op == OP_PONG) {
            ++s.pong;
            RIPL_LOG(1, "%s recv pong package, ping=%d, pong=%d", fn, s.ping, s.pong);
        } else if (operate_has_data(op)) {
            bool acked = false;
            result = handle_data_package(s, &acked);
            if (result != 0) {
                RIPL_LOG(4, "%s handle data failed, err1=%d, err2=%d", fn, result, 0);
                break;
            }
            // The ack just sent is traffic of its own, so the next ping is put off by a full
            // keep-alive time.
            if (acked) s.ref_ms = steady_ms();
        } else if (operate_has_prop(op)) {
            result = handle_prop_package(s);
            if (result != 0) {
                RIPL_LOG(4, "%s handle prop failed, err1=%d. err2=%d", fn, result, 0);
                break;
            }
        }
        // Comes after the handlers because it zeroes the prop and data lengths they read.
        s.reader.next();
    }
    // Breaks such as a failed ping leave result at 0, so they are turned into
    // RIPL_ERR_NET_DISCONNECT and counted as a retry. After a kick stop_ is set and 0 is returned.
    const int session_result = stop_.load() ? result : (result != 0 ? result : RIPL_ERR_NET_DISCONNECT);
    ripl_net::close_socket(fd);

    bool report = false;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // A session that never got its bind accepted leaves the state alone, so callers hear of a
        // disconnect only after a connect or reconnect.
        if (state_ == RIPL_CONNECT_STATE_CONNECT || state_ == RIPL_CONNECT_STATE_RECONNECT) {
            state_ = RIPL_CONNECT_STATE_DISCONNECT;
            report = true;
        }
    }
    if (report) {
        RIPL_LOG(2, "%s disconnect", fn);
        // Called after mutex_ is released, so a slow callback does not block other threads that
        // need the state.
        if (config_.on_connect_changed) config_.on_connect_changed(RIPL_CONNECT_STATE_DISCONNECT, config_.context);
    }
    return session_result;
}

int ripl::handle_prop_package(session& s) {
    const char* fn = "ripl::run";
    const frame_reader& r = s.reader;
    const unsigned op = r.operate();
    if (ripl_ctx().should_log(2))
        RIPL_LOG(2, "%s operate=%s, prop=%s", fn, operate_name(op),
                 ripl_prop_for_log(r.prop(), r.prop_length()).c_str());
    prop_map props = parse_prop(r.prop(), r.prop_length());
    if (op == OP_BIND_ACK) {
        auto id = props.find("id");
        const bool id_ok = id != props.end() && id->second == app_key_text(config_);
        // The ack has to repeat the app key and carry r as 0. The default of -1 makes a missing or
        // unreadable r a refusal.
        if (id_ok && prop_int(props, "r", -1) == 0) {
            RIPL_LOG(2, "%s bind success", fn);
            int state;
            {
                std::lock_guard<std::mutex> lk(mutex_);
                // Only the first bind after a start finds the state at NONE; binds after a lost
                // session find DISCONNECT and report a reconnect.
                state_ = state_ == RIPL_CONNECT_STATE_NONE ? RIPL_CONNECT_STATE_CONNECT : RIPL_CONNECT_STATE_RECONNECT;
                state = state_;
            }
            if (config_.on_connect_changed) config_.on_connect_changed(state, config_.context);
            return 0;
        }
        RIPL_LOG(4, "%s bind failed, prop=%s", fn, ripl_prop_for_log(r.prop(), r.prop_length()).c_str());
        // The error ends the session, and run tries again after the retry wait.
        return RIPL_ERR_FAILED;
    }
    if (op == OP_KICK) {
        const int kick_type = static_cast<int>(prop_int(props, "kf", 0));
        std::string client_id;
        {
            std::lock_guard<std::mutex> lk(mutex_);
            client_id = client_id_;
        }
        RIPL_LOG(2, "%s kick, client=%s, type=%s", fn, ripl_mask(client_id).c_str(), ripl_kick_type_name(kick_type));
        // The id is a local copy, so the pointer is valid only during the callback.
        if (config_.on_kick_callback) config_.on_kick_callback(client_id.c_str(), kick_type, config_.context);
        // The thread stops itself: the session ends at the next round and
        // the loop resets the client on its way out.
        self_stop_ = true;
        stop_.store(true);
        return 0;
    }
    // Other packages with a prop are logged and otherwise ignored, and the session goes on.
    return 0;
}

int ripl::handle_data_package(session& s, bool* acked) {
    const char* fn = "ripl::run";
    const frame_reader& r = s.reader;
    const unsigned op = r.operate();
    const std::string prop_log = ripl_prop_for_log(r.prop(), r.prop_length());
    RIPL_LOG(2, "%s operate=%s, prop=%s", fn, operate_name(op), prop_log.c_str());
    // The ack sends the message's prop back unchanged.
    const std::string ack = build_prop_frame(OP_MESSAGE_ACK, r.prop(), r.prop_length());
    int err = 0;
    // The ack goes out before any item is delivered, so it confirms receipt and not processing. If
    // it cannot be sent, the items are not delivered.
    if (!ripl_net::send_all(s.fd, ack.data(), ack.size(), &err)) {
        RIPL_LOG(4, "%s send message_ack failed, ack=%s, err1=%d, err2=%d", fn, prop_log.c_str(), -1, err);
        return RIPL_ERR_FAILED;
    }
    RIPL_LOG(2, "%s send message_ack success, ack=%s", fn, prop_log.c_str());
    *acked = true;
    walk_message_items(r.data(), r.data_length(), [&](uint64_t id, const std::string& text) {
        if (ripl_ctx().should_log(2))
            RIPL_LOG(2, "%s operate=%s, id=%lld, data=%s, length=%d", fn, operate_name(op), static_cast<long long>(id),
                     ripl_text_for_log(text).c_str(), static_cast<int>(text.size()));
        decoded_message msg = decode_message_text(text);
        // The callback takes the length as an int. This return leaves only the lambda, so a text
        // that is too long is skipped and the walk goes on.
        if (msg.text.size() > static_cast<size_t>(INT_MAX)) return;
        // msg.text is a std::string: its c_str() is NUL-terminated.
        if (config_.on_receive_message)
            config_.on_receive_message(static_cast<int64_t>(id), msg.msgtype, msg.text.c_str(),
                                       static_cast<int>(msg.text.size()), config_.context);
    });
    return 0;
}
