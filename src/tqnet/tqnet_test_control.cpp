// Test control of the SDK stand-in: faults, injected events, read-back.
#include <cstdio>
#include <cstring>

#include "core.h"
#include "session.h"
#include "tqnet_test.h"

using namespace tqnet;

namespace {

// Longer text is cut to size - 1 characters and still terminated: "abcdef" into 4 bytes becomes
// "abc". With size 0 nothing is written.
void copy_text(char* dst, size_t size, const std::string& src) {
    if (size) snprintf(dst, size, "%s", src.c_str());
}

// Unlike post_to, it accepts live views and recordings alike and does not log. TQNET_OK means only
// that the command was queued.
int inject(const char* sid, Session::Command cmd) {
    if (!sid || !*sid) return TQNET_ERR_PARAM;
    std::shared_ptr<Session> s = find_session(sid);
    if (!s) return TQNET_ERR_NO_SESSION;
    s->post(std::move(cmd));
    return TQNET_OK;
}

}  // namespace

extern "C" {

TQNET_API int tqnet_test_set_fault(const char* sn, int fault, int64_t value) {
    // The range test relies on these two being the lowest and highest fault codes; a code added
    // outside them would be refused until this line changes.
    if (fault < TQNET_FAULT_REFUSE_SESSION || fault > TQNET_FAULT_CLOSE_EVENT_DELAY_MS) return TQNET_ERR_PARAM;
    Core& c = core();
    std::lock_guard<std::mutex> g(c.lock);
    std::string key = sn ? sn : "";
    // Zero removes the fault instead of storing it, so a fault cannot be set with the value 0.
    // Removing one that was never set also succeeds.
    if (value != 0) {
        c.faults[key][fault] = value;
    } else {
        auto it = c.faults.find(key);
        if (it != c.faults.end()) it->second.erase(fault);
    }
    return TQNET_OK;
}

TQNET_API int tqnet_test_inject_error(const char* sid, int32_t code) {
    Session::Command cmd{Session::Cmd::inject_error};
    cmd.a = code;
    return inject(sid, std::move(cmd));
}

TQNET_API int tqnet_test_inject_command(const char* sid, const char* text) {
    if (!text) return TQNET_ERR_PARAM;
    Session::Command cmd{Session::Cmd::inject_command};
    // Copied into the command, so the caller may free its text as soon as the call returns.
    cmd.text = text;
    return inject(sid, std::move(cmd));
}

TQNET_API int tqnet_test_get_business_info(const char* sn, TQNetTestBusinessInfo* out) {
    if (!sn || !out) return TQNET_ERR_PARAM;
    Core& c = core();
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.business.find(sn);
    // A camera without a record gives the same error as a null argument, and out is left
    // untouched.
    if (it == c.business.end()) return TQNET_ERR_PARAM;
    const BusinessRecord& r = it->second;
    *out = TQNetTestBusinessInfo{};
    out->calls = r.calls;
    out->business_type = r.business_type;
    out->enable = r.enable;
    out->reserved_texts_empty = r.reserved_texts_empty ? 1 : 0;
    copy_text(out->sn, sizeof out->sn, sn);
    copy_text(out->play_key, sizeof out->play_key, r.play_key);
    copy_text(out->relay_stream, sizeof out->relay_stream, r.relay_stream);
    copy_text(out->ukey, sizeof out->ukey, r.ukey);
    return TQNET_OK;
}

TQNET_API int tqnet_test_get_session(const char* sid, TQNetTestSession* out) {
    if (!sid || !out) return TQNET_ERR_PARAM;
    std::shared_ptr<Session> s = find_session(sid);
    if (!s) return TQNET_ERR_NO_SESSION;
    s->snapshot(out);
    return TQNET_OK;
}

TQNET_API int tqnet_test_find_session(const char* sn, char* sid, size_t size) {
    if (!sn || !sid || !size) return TQNET_ERR_PARAM;
    Core& c = core();
    std::lock_guard<std::mutex> g(c.lock);
    // A plain pointer is enough because the map's shared_ptr keeps the session alive while the
    // lock is held. With seq 3 and 7 for one camera, 7 wins.
    const Session* newest = nullptr;
    for (auto& s : c.sessions)
        if (s.second->params().sn == sn && (!newest || s.second->params().seq > newest->params().seq))
            newest = s.second.get();
    if (!newest) return TQNET_ERR_NO_SESSION;
    copy_text(sid, size, newest->params().sid);
    return TQNET_OK;
}

TQNET_API int tqnet_test_get_session_info(const char* sid, const char* key, char* value, size_t size) {
    if (!sid || !key || !value) return TQNET_ERR_PARAM;
    Core& c = core();
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.session_info.find({sid, key});
    if (it == c.session_info.end()) return TQNET_ERR_PARAM;
    copy_text(value, size, it->second);
    return TQNET_OK;
}

TQNET_API int tqnet_test_session_count(void) {
    Core& c = core();
    std::lock_guard<std::mutex> g(c.lock);
    // Destroyed sessions have already left the map, so they are not counted even if their threads
    // are still closing.
    return static_cast<int>(c.sessions.size());
}

TQNET_API void tqnet_test_reset(void) {
    // Sessions are stopped first, before the lock is taken and before the records they were
    // created from are cleared.
    stop_all_sessions();
    Core& c = core();
    std::lock_guard<std::mutex> g(c.lock);
    c.devices.clear();
    c.business.clear();
    c.session_info.clear();
    // Faults go back to those the environment defines, not to none. app_started, media_ready and
    // the callbacks are kept, so cameras need a new handshake but the SDK needs no new TQNVDInit.
    c.faults = faults_from_environment();
}

}  // extern "C"
