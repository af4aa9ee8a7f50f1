// Process-wide state of the SDK stand-in: start state, callbacks, cameras,
// sessions, faults and what the SDK received (for the test-control calls).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tqnet.h"
#include "tqnet_test.h"

namespace tqnet {

class Session;

// What the SDK knows of one camera (by serial number).
struct Device {
    int ll_type = 0;
    std::string prefix;
    bool has_license = false;
    std::string product_id;
    uint32_t auth_time = 0;
    int32_t rand_num = 0;
    std::string authorization;
    bool handshake_ok = false;
    bool license_ok = false;  // handshake checked a licence
    bool key_ok = false;      // a stream key of the licence matched
};

struct BusinessRecord {
    int calls = 0;
    int32_t business_type = 0;
    int32_t enable = 0;
    bool reserved_texts_empty = true;
    std::string play_key, relay_stream, ukey;
};

// Faults by camera ("" for every camera), kind -> value.
using FaultTable = std::map<std::string, std::map<int, int64_t>>;

// Faults from the TQNET_FAULTS environment variable.
FaultTable faults_from_environment();

struct Core {
    std::mutex lock;  // guards everything below but the atomics
    std::atomic<TQLogCallback> log_sink{nullptr};
    std::atomic<int> log_level{TQ_LOG_WARN};
    std::atomic<bool> log_enabled{false};
    std::atomic<TQNVDEventCallback> on_event{nullptr};
    std::atomic<TQNVDMediaCallback> on_media{nullptr};
    bool app_started = false;
    bool media_ready = false;
    std::map<std::string, Device> devices;
    std::map<std::string, std::shared_ptr<Session>> sessions;  // live, by session id
    std::vector<std::shared_ptr<Session>> retired;             // destroyed, thread not yet joined
    std::map<std::string, BusinessRecord> business;
    std::map<std::pair<std::string, std::string>, std::string> session_info;
    FaultTable faults;
    uint64_t next_seq = 1;  // creation order of sessions

    Core();
    ~Core();
};

Core& core();

// Writes one line to the caller's log sink when logging is on and level is
// within the threshold. Never pass secrets.
void log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The value of fault kind for camera sn (its own setting, else the one for
// every camera, else 0). fault_locked expects the core lock held.
int64_t fault(const std::string& sn, int kind);
int64_t fault_locked(const Core& c, const std::string& sn, int kind);

// The live session sid, or null. Takes the core lock.
std::shared_ptr<Session> find_session(const std::string& sid);

// Joins the threads of destroyed sessions that have finished. Call without
// the core lock.
void reap_finished_sessions();

// Stops every session without callbacks and joins them all.
void stop_all_sessions();

// Milliseconds of the monotonic and of the wall clock.
int64_t steady_ms();
int64_t wall_ms();

// hex(HMAC-SHA256(secret, text))[:32].
std::string licence_mac(const std::string& secret, const std::string& text);

}  // namespace tqnet
