/*
 * Keeps the process-wide state and gives sessions their shared services: logging, fault lookup,
 * clocks and the licence digest. A live session sits in the sessions map; a destroyed one waits in
 * retired until its thread has finished and reap_finished_sessions() joins it. Both that call and
 * stop_all_sessions() join only after releasing the core lock, because a thread on its way out may
 * still need it. The fault table is first filled from the environment, when core() builds the
 * state.
 */
#include "core.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "session.h"

namespace tqnet {

namespace {

struct FaultName {
    const char* name;
    int kind;
};

const FaultName kFaultNames[] = {
    {"refuse_session", TQNET_FAULT_REFUSE_SESSION},     {"wrong_credentials", TQNET_FAULT_WRONG_CREDENTIALS},
    {"drop_stream", TQNET_FAULT_DROP_STREAM},           {"stall", TQNET_FAULT_STALL},
    {"stall_report_ms", TQNET_FAULT_STALL_REPORT_MS},   {"token_result", TQNET_FAULT_TOKEN_RESULT},
    {"drop_close_event", TQNET_FAULT_DROP_CLOSE_EVENT}, {"close_event_delay_ms", TQNET_FAULT_CLOSE_EVENT_DELAY_MS},
};

}  // namespace

Core& core() {
    static Core instance;
    return instance;
}

Core::Core() : faults(faults_from_environment()) {}

Core::~Core() {
    // Threads still running at unload end here, without further callbacks.
    for (auto& s : sessions) s.second->abort_and_join();
    for (auto& s : retired) s->abort_and_join();
}

void log(int level, const char* fmt, ...) {
    Core& c = core();
    // The sink is loaded once, so a change to null between the test and the call does no harm.
    // Only atomics are read, so no core lock is needed.
    TQLogCallback sink = c.log_sink.load();
    if (!sink || !c.log_enabled.load() || level > c.log_level.load()) return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    sink(line);
}

int64_t fault(const std::string& sn, int kind) {
    Core& c = core();
    std::lock_guard<std::mutex> g(c.lock);
    return fault_locked(c, sn, kind);
}

std::shared_ptr<Session> find_session(const std::string& sid) {
    Core& c = core();
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.sessions.find(sid);
    // The result shares ownership, so the session object outlives its removal from the map by
    // another thread.
    return it == c.sessions.end() ? nullptr : it->second;
}

int64_t fault_locked(const Core& c, const std::string& sn, int kind) {
    // The camera's own table comes first, then the one under "". A 0 set for the camera is
    // returned as found and so switches off a fault set for every camera.
    for (const std::string& key : {sn, std::string()}) {
        auto it = c.faults.find(key);
        if (it == c.faults.end()) continue;
        auto f = it->second.find(kind);
        if (f != it->second.end()) return f->second;
    }
    return 0;
}

FaultTable faults_from_environment() {
    FaultTable table;
    const char* env = getenv("TQNET_FAULTS");
    if (!env) return table;
    std::string text = env;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(pos, end - pos);
        pos = end + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        std::string name = item.substr(0, eq);
        // A bare name counts as 1, and a value of 0 is not stored:
        // "stall,token_result=5,drop_stream=0" gives stall 1 and token_result 5.
        int64_t value = eq == std::string::npos ? 1 : strtoll(item.c_str() + eq + 1, nullptr, 10);
        bool known = false;
        for (const FaultName& f : kFaultNames) {
            if (name != f.name) continue;
            known = true;
            if (value != 0) table[""][f.kind] = value;
        }
        // Goes to stderr because this runs inside Core's constructor, where log() would enter
        // core() again while its static is still being built.
        if (!known) fprintf(stderr, "tqnet: unknown fault \"%s\" in TQNET_FAULTS\n", name.c_str());
    }
    return table;
}

void reap_finished_sessions() {
    std::vector<std::shared_ptr<Session>> done;
    {
        Core& c = core();
        std::lock_guard<std::mutex> g(c.lock);
        for (auto it = c.retired.begin(); it != c.retired.end();) {
            // A session whose thread still runs stays in retired for a later call, so one busy
            // session does not hold up the caller.
            if ((*it)->finished()) {
                done.push_back(*it);
                it = c.retired.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : done) s->join();
}

void stop_all_sessions() {
    std::vector<std::shared_ptr<Session>> all;
    {
        Core& c = core();
        std::lock_guard<std::mutex> g(c.lock);
        // The copies keep the sessions alive until they are joined, while clearing the map hides
        // them from find_session() at once.
        for (auto& s : c.sessions) all.push_back(s.second);
        all.insert(all.end(), c.retired.begin(), c.retired.end());
        c.sessions.clear();
        c.retired.clear();
    }
    for (auto& s : all) s->abort_and_join();
}

// Suits intervals: unlike wall_ms(), it does not jump when the system time is set.
int64_t steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t wall_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string licence_mac(const std::string& secret, const std::string& text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len))
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Each byte gives two digits (0xa7 adds "a7"), so the loop ends after 16 of the 32 digest
    // bytes.
    for (unsigned int i = 0; i < len && hex.size() < 32; ++i) {
        hex += digits[mac[i] >> 4];
        hex += digits[mac[i] & 15];
    }
    return hex;
}

}  // namespace tqnet
