// The SDK's calls. Each validates under the core lock, copies what it keeps,
// and hands session work to the session's thread, which sends the events.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "core.h"
#include "session.h"
#include "tqnet.h"

using namespace tqnet;

namespace {

// Validity of a licence as the IoT platform issues it.
constexpr int kLicenceExpireS = 86400;
// Bounds the work TQNVDUpdateSecretKey does under the core lock, where each key tried costs one
// MAC; a count of 20 is accepted, 21 is not.
constexpr int kMaxKeys = 20;
// 31 days come to 2,678,400,000 ms, more than a 32-bit int holds, hence the LL on the first
// factor. A span of exactly this length is still accepted.
constexpr int64_t kMaxTimelineSpanMs = 31LL * 86400 * 1000;

bool empty(const char* s) { return !s || !*s; }

// Null, "" and text made only of white space all count as blank. The cast matters because isspace
// is undefined for negative char values, which bytes above 127 can be.
bool blank(const char* s) {
    if (!s) return true;
    for (; *s; ++s)
        if (!isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides; its
// running time does not depend on where they differ. An empty a matches nothing, not even an empty
// b, and a null b is simply a mismatch.
bool same_secret(const std::string& a, const char* b) {
    return b && a.size() == strlen(b) && !a.empty() && CRYPTO_memcmp(a.data(), b, a.size()) == 0;
}

// The environment is read at each call, so nothing is cached between handshakes. An unset variable
// gives "", with which a licensed camera fails its handshake.
std::string licence_secret() {
    const char* s = getenv("TQNET_LICENSE_SECRET");
    return s ? s : "";
}

// The live session sid, with *rc set to the error when there is none (or
// when record_only and it is a live view).
std::shared_ptr<Session> live_session(const char* sid, int* rc, bool record_only = false) {
    std::shared_ptr<Session> s = empty(sid) ? nullptr : find_session(sid);
    if (!s)
        *rc = empty(sid) ? TQNET_ERR_PARAM : TQNET_ERR_NO_SESSION;
    else if (record_only && s->params().play_type != TQNVD_PLAY_RECORD)
        *rc = TQNET_ERR_STATE;
    else
        *rc = TQNET_OK;
    // s can be set although the call is refused, as for a live view when record_only is true, so
    // rc decides what is returned. The shared_ptr keeps the session object alive while the caller
    // uses it.
    return *rc == TQNET_OK ? s : nullptr;
}

// TQNET_OK means the command was queued, not carried out: the session's thread acts on it later,
// after this call may have returned.
int post_to(const char* sid, Session::Command cmd, bool record_only, const char* call) {
    int rc;
    std::shared_ptr<Session> s = live_session(sid, &rc, record_only);
    if (s) s->post(std::move(cmd));
    log(TQ_LOG_DEBUG, "%s sid[%s] ret[%d]", call, sid ? sid : "", rc);
    return rc;
}

}  // namespace

extern "C" {

// The SDK key must be 16 characters, each a digit or a lower-case a to f; an upper-case A is
// refused. Success sets app_started, which TQNVDInit requires. A later failing call does not clear
// it.
TQNET_API int TQNVDcore_on_app_start(const char* app_id, const char* sdk_key, const char* app_version, const char* os,
                                     const char* os_version, const char* brand) {
    int rc = TQNET_OK;
    if (blank(app_id) || !sdk_key || strlen(sdk_key) != 16 || !app_version || !os || !os_version || !brand) {
        rc = TQNET_ERR_PARAM;
    } else {
        for (const char* p = sdk_key; *p; ++p)
            if (!isdigit(static_cast<unsigned char>(*p)) && (*p < 'a' || *p > 'f')) rc = TQNET_ERR_PARAM;
    }
    if (rc == TQNET_OK) {
        Core& c = core();
        std::lock_guard<std::mutex> g(c.lock);
        c.app_started = true;
    }
    log(TQ_LOG_INFO, "TQNVDcore_on_app_start version[%s] os[%s %s] brand[%s] ret[%d]", app_version ? app_version : "",
        os ? os : "", os_version ? os_version : "", brand ? brand : "", rc);
    return rc;
}

TQNET_API int TQSetLog(TQLogCallback sink, int level, int enable) {
    Core& c = core();
    c.log_sink.store(sink);
    c.log_level.store(level);
    c.log_enabled.store(enable != 0);
    // Logged after the three stores, so this line is already subject to the new settings.
    log(TQ_LOG_INFO, "TQSetLog level[%d] enable[%d]", level, enable);
    return TQNET_OK;
}

// Only checks its arguments and changes no state, so it cannot replace TQNVDcore_on_app_start or
// TQNVDInit. An empty work_dir passes, a null one does not.
TQNET_API int TQInit(const char* work_dir, const char* machine_id, const char* app_id, const TQInitParam* param) {
    int rc = (!work_dir || empty(machine_id) || blank(app_id) || !param || param->version != 20) ? TQNET_ERR_PARAM
                                                                                                 : TQNET_OK;
    log(TQ_LOG_INFO, "TQInit work_dir[%s] ret[%d]", work_dir ? work_dir : "", rc);
    return rc;
}

// Must follow TQNVDcore_on_app_start; that order is checked before the arguments. Calling again
// with valid callbacks replaces the earlier pair, while a refused call leaves them in place.
TQNET_API int TQNVDInit(TQNVDEventCallback on_event, const void* reserved, TQNVDMediaCallback on_media) {
    Core& c = core();
    int rc = TQNET_OK;
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (!c.app_started) {
            rc = TQNET_ERR_NOT_INIT;
        } else if (!on_event || !on_media || reserved) {
            rc = TQNET_ERR_PARAM;
        } else {
            c.on_event.store(on_event);
            c.on_media.store(on_media);
            // Set once both callbacks are stored, under the lock TQNVDCreateSession holds when it
            // tests the flag, so no session is created before there are callbacks.
            c.media_ready = true;
        }
    }
    log(TQ_LOG_INFO, "TQNVDInit ret[%d]", rc);
    return rc;
}

TQNET_API int TQNVDUpdateCC(const char* region, const char* country_code) {
    int rc = region && country_code ? TQNET_OK : TQNET_ERR_PARAM;
    log(TQ_LOG_INFO, "TQNVDUpdateCC region[%s] cc[%s] ret[%d]", region ? region : "", country_code ? country_code : "",
        rc);
    return rc;
}

TQNET_API int TQNVDSetDeviceLLType(const char* sn, int type) {
    if (empty(sn)) return TQNET_ERR_PARAM;
    Core& c = core();
    {
        std::lock_guard<std::mutex> g(c.lock);
        // Indexing adds a record for a camera not seen before, so this setting may come before the
        // licence and the handshake.
        c.devices[sn].ll_type = type;
    }
    log(TQ_LOG_DEBUG, "TQNVDSetDeviceLLType sn[%s] type[%d] ret[0]", sn, type);
    return TQNET_OK;
}

TQNET_API int TQNVDSetDevicePrefix(const char* sn, const char* prefix) {
    if (empty(sn) || !prefix) return TQNET_ERR_PARAM;
    Core& c = core();
    {
        std::lock_guard<std::mutex> g(c.lock);
        c.devices[sn].prefix = prefix;
    }
    log(TQ_LOG_DEBUG, "TQNVDSetDevicePrefix sn[%s] prefix[%s] ret[0]", sn, prefix);
    return TQNET_OK;
}

TQNET_API int TQNVDSetDeviceProductIdOfLicense(const char* sn, const char* product_id, uint32_t auth_time,
                                               int32_t rand_num, const char* authorization) {
    if (empty(sn) || empty(product_id) || empty(authorization)) return TQNET_ERR_PARAM;
    Core& c = core();
    {
        std::lock_guard<std::mutex> g(c.lock);
        Device& d = c.devices[sn];
        d.has_license = true;
        d.product_id = product_id;
        d.auth_time = auth_time;
        d.rand_num = rand_num;
        d.authorization = authorization;
        // These flags were earned with the previous licence. Clearing them forces the order
        // licence, handshake, keys; otherwise a session with sign_rule 1 could still open on the
        // old proof.
        d.handshake_ok = d.license_ok = d.key_ok = false;
    }
    log(TQ_LOG_DEBUG, "TQNVDSetDeviceProductIdOfLicense sn[%s] product_id[%s] ret[0]", sn, product_id);
    return TQNET_OK;
}

// A camera without a licence passes with handshake_ok set and license_ok false, which is enough
// for sessions whose sign_rule is not 1. A licensed one must present an authorization equal to the
// MAC computed here.
TQNET_API int TQNVDHandShake(const char* sn) {
    if (empty(sn)) return TQNET_ERR_PARAM;
    Core& c = core();
    std::string secret = licence_secret();
    int rc = TQNET_OK;
    bool licensed = false;
    {
        std::lock_guard<std::mutex> g(c.lock);
        Device& d = c.devices[sn];
        // Cleared before the checks, so a failed handshake also cancels an earlier good one. Keys
        // have to be sent again after every handshake, since key_ok is not restored below.
        d.handshake_ok = d.license_ok = d.key_ok = false;
        licensed = d.has_license;
        if (fault_locked(c, sn, TQNET_FAULT_WRONG_CREDENTIALS)) {
            rc = TQNET_ERR_AUTH;
        } else if (d.has_license) {
            char text[512];
            // The MAC covers exactly this text, so field order, separators and signs must match
            // the issuer's. Product p1, camera SN1, time 1000 and random number -5 give
            // "p1|SN1|1000|-5|86400".
            snprintf(text, sizeof text, "%s|%s|%u|%d|%d", d.product_id.c_str(), sn, d.auth_time, d.rand_num,
                     kLicenceExpireS);
            if (secret.empty() || !same_secret(licence_mac(secret, text), d.authorization.c_str())) rc = TQNET_ERR_AUTH;
        }
        if (rc == TQNET_OK) {
            d.handshake_ok = true;
            d.license_ok = d.has_license;
        }
    }
    // A missing secret and a wrong authorization both return TQNET_ERR_AUTH; this line tells them
    // apart. It is logged after the locked block, as elsewhere in these calls, so that logging
    // does not happen under the core lock.
    if (licensed && secret.empty()) log(TQ_LOG_ERROR, "TQNVDHandShake sn[%s] no licence secret configured", sn);
    log(rc ? TQ_LOG_WARN : TQ_LOG_INFO, "TQNVDHandShake sn[%s] licensed[%d] ret[%d]", sn, licensed ? 1 : 0, rc);
    return rc;
}

// One matching key is enough. For a camera without a licence the keys are accepted unread and
// key_ok stays false, so sign_rule 1 remains closed to it. secret_interval is only logged.
TQNET_API int TQNVDUpdateSecretKey(const char* sn, int count, const int32_t* indexes, const char* const* keys,
                                   int secret_interval) {
    if (empty(sn) || count < 1 || count > kMaxKeys || !indexes || !keys) return TQNET_ERR_PARAM;
    Core& c = core();
    std::string secret = licence_secret();
    int rc = TQNET_OK;
    {
        std::lock_guard<std::mutex> g(c.lock);
        // Uses find, not indexing, so that asking about an unknown camera does not create a record
        // for it.
        auto it = c.devices.find(sn);
        if (it == c.devices.end() || !it->second.handshake_ok) {
            rc = TQNET_ERR_NO_HANDSHAKE;
        } else if (it->second.license_ok) {
            Device& d = it->second;
            // Cleared first, so an update in which no key matches also withdraws the approval of
            // an earlier one.
            d.key_ok = false;
            for (int i = 0; i < count && !d.key_ok; ++i) {
                char text[256];
                // Index 3 for camera SN1 with auth_time 1000 gives "SN1|1000|key|3". Because
                // auth_time is part of the text, keys are tied to the current licence.
                snprintf(text, sizeof text, "%s|%u|key|%d", sn, d.auth_time, indexes[i]);
                d.key_ok = same_secret(licence_mac(secret, text), keys[i]);
            }
            if (!d.key_ok) rc = TQNET_ERR_AUTH;
        }
    }
    log(rc ? TQ_LOG_WARN : TQ_LOG_INFO, "TQNVDUpdateSecretKey sn[%s] count[%d] interval[%d] ret[%d]", sn, count,
        secret_interval, rc);
    return rc;
}

TQNET_API int TQNVDSetDeviceBusinessInfo(const TQNVDBusinessInfo* info) {
    if (!info || empty(info->sn)) return TQNET_ERR_PARAM;
    Core& c = core();
    {
        std::lock_guard<std::mutex> g(c.lock);
        // One record per camera: the latest call overwrites the fields, while calls keeps
        // counting. tqnet_test_get_business_info reads it back.
        BusinessRecord& r = c.business[info->sn];
        ++r.calls;
        r.business_type = info->business_type;
        r.enable = info->enable;
        r.reserved_texts_empty =
            empty(info->reserved_text[0]) && empty(info->reserved_text[1]) && empty(info->reserved_text[2]);
        r.play_key = info->play_key ? info->play_key : "";
        r.relay_stream = info->relay_stream ? info->relay_stream : "";
        r.ukey = info->ukey ? info->ukey : "";
    }
    log(TQ_LOG_INFO, "TQNVDSetDeviceBusinessInfo sn[%s] type[%d] ret[0]", info->sn, info->business_type);
    return TQNET_OK;
}

TQNET_API int TQNVDCreateSession(const char* sid, const char* sn, int channel, int bitrate_type, int play_type,
                                 int play_mode, int sign_rule, int max_cont_reconnect_cnt, const char* client_id,
                                 const char* relay_server_id, const char* trace_id, const char* extra) {
    (void)client_id;
    (void)trace_id;
    (void)extra;
    reap_finished_sessions();
    Core& c = core();
    int rc = TQNET_OK;
    if (empty(sid) || empty(sn) || (play_type != TQNVD_PLAY_LIVE && play_type != TQNVD_PLAY_RECORD)) {
        rc = TQNET_ERR_PARAM;
    } else {
        std::lock_guard<std::mutex> g(c.lock);
        // The order of these tests decides which error a caller sees when several apply: a missing
        // handshake hides a missing key, and both hide an sid already in use.
        auto dev = c.devices.find(sn);
        if (!c.media_ready)
            rc = TQNET_ERR_NOT_INIT;
        else if (dev == c.devices.end() || !dev->second.handshake_ok)
            rc = TQNET_ERR_NO_HANDSHAKE;
        else if (sign_rule == 1 && !(dev->second.license_ok && dev->second.key_ok))
            rc = TQNET_ERR_AUTH;
        else if (fault_locked(c, sn, TQNET_FAULT_REFUSE_SESSION))
            rc = TQNET_ERR_REFUSED;
        else if (c.sessions.count(sid))
            rc = TQNET_ERR_SESSION_EXISTS;
    }
    std::string path;
    if (rc == TQNET_OK) {
        // The session's thread opens the file; a camera without one is
        // refused here.
        const char* dir = getenv("TQNET_MEDIA_DIR");
        // The lookup runs with the core lock released so that other calls need not wait for it.
        // The price is that the sid has to be checked again below.
        path = find_media_file(dir ? dir : "", sn);
        if (path.empty()) {
            log(TQ_LOG_ERROR, "TQNVDCreateSession sn[%s]: no media file", sn);
            rc = TQNET_ERR_NO_MEDIA;
        }
    }
    if (rc == TQNET_OK) {
        SessionParams p;
        p.media_path = path;
        p.sid = sid;
        p.sn = sn;
        p.relay_server_id = relay_server_id ? relay_server_id : "";
        p.channel = channel;
        p.bitrate_type = bitrate_type;
        p.play_type = play_type;
        p.play_mode = play_mode;
        p.sign_rule = sign_rule;
        p.max_cont_reconnect_cnt = max_cont_reconnect_cnt;
        std::lock_guard<std::mutex> g(c.lock);
        // Two calls with the same sid can both pass the first check while neither holds the lock
        // here. The later one is refused instead of overwriting the running session in the map.
        if (c.sessions.count(sid)) {
            rc = TQNET_ERR_SESSION_EXISTS;
        } else {
            // Numbers are handed out under the lock and rise with each session created, which lets
            // tqnet_test_find_session pick the newest one.
            p.seq = c.next_seq++;
            auto s = std::make_shared<Session>(std::move(p), nullptr);
            // Entered in the map before the thread starts, so that a callback from that thread can
            // already use the sid.
            c.sessions[sid] = s;
            s->start();
        }
    }
    log(rc ? TQ_LOG_WARN : TQ_LOG_INFO,
        "TQNVDCreateSession sid[%s] sn[%s] channel[%d] bitrate_type[%d] play_type[%d] sign_rule[%d] ret[%d]",
        sid ? sid : "", sn ? sn : "", channel, bitrate_type, play_type, sign_rule, rc);
    return rc;
}

TQNET_API int TQNVDMediaDataCallbackSwitch(const char* sid, int on) {
    Session::Command c{Session::Cmd::media_switch};
    c.a = on != 0;
    return post_to(sid, std::move(c), false, "TQNVDMediaDataCallbackSwitch");
}

// The token's text is checked for being non-empty but not passed on; the command carries only its
// kind.
TQNET_API int TQNVDTransferTokenToDevice(const char* sid, const char* token) {
    if (empty(token)) return TQNET_ERR_PARAM;
    return post_to(sid, Session::Command{Session::Cmd::token}, false, "TQNVDTransferTokenToDevice");
}

TQNET_API int TQNVDGetRecordMultiTypeTimeline(const char* sid, int type, int64_t start_ms, int64_t end_ms,
                                              int max_items) {
    (void)type;
    // The order is tested first, so the difference compared with the limit is not negative. Equal
    // start and end are allowed.
    if (end_ms < start_ms || end_ms - start_ms > kMaxTimelineSpanMs || max_items <= 0) return TQNET_ERR_PARAM;
    Session::Command c{Session::Cmd::timeline};
    c.a = start_ms;
    c.b = end_ms;
    c.n = max_items;
    return post_to(sid, std::move(c), true, "TQNVDGetRecordMultiTypeTimeline");
}

TQNET_API int TQNVDRecordPause(const char* sid) {
    return post_to(sid, Session::Command{Session::Cmd::pause}, true, "TQNVDRecordPause");
}

TQNET_API int TQNVDRecordCancelPause(const char* sid) {
    return post_to(sid, Session::Command{Session::Cmd::resume}, true, "TQNVDRecordCancelPause");
}

TQNET_API int TQNVDRecordSeek(const char* sid, int64_t position_ms, int reserved1, int reserved2) {
    (void)reserved1;
    (void)reserved2;
    // Only the sign is checked here; whether the recording reaches this position is left to the
    // session's thread.
    if (position_ms < 0) return TQNET_ERR_PARAM;
    Session::Command c{Session::Cmd::seek};
    c.a = position_ms;
    return post_to(sid, std::move(c), true, "TQNVDRecordSeek");
}

TQNET_API int TQNVDSetRecordPlaySpeed(const char* sid, double rate) {
    // NaN compares false with both limits and would slip through without isfinite. The limits 0.25
    // and 16 themselves are accepted.
    if (!std::isfinite(rate) || rate < 0.25 || rate > 16.0) return TQNET_ERR_PARAM;
    Session::Command c{Session::Cmd::speed};
    c.rate = rate;
    return post_to(sid, std::move(c), true, "TQNVDSetRecordPlaySpeed");
}

TQNET_API int TQNVDSetSessionInfo(const char* sid, const char* key, const char* value) {
    if (empty(key)) return TQNET_ERR_PARAM;
    int rc;
    std::shared_ptr<Session> s = live_session(sid, &rc);
    if (s) {
        Core& c = core();
        std::lock_guard<std::mutex> g(c.lock);
        // Kept in the core under the pair of sid and key, not in the session. A second value for
        // the same pair replaces the first, and null is stored as "".
        c.session_info[{sid, key}] = value ? value : "";
    }
    log(TQ_LOG_DEBUG, "TQNVDSetSessionInfo sid[%s] key[%s] ret[%d]", sid ? sid : "", key, rc);
    return rc;
}

// Returns without waiting for the thread to close the session. The sid leaves the map at once, so
// it can be reused right away and a second destroy gets TQNET_ERR_NO_SESSION.
TQNET_API int TQNVDDestroySession(const char* sid) {
    if (empty(sid)) return TQNET_ERR_PARAM;
    Core& c = core();
    std::shared_ptr<Session> s;
    {
        std::lock_guard<std::mutex> g(c.lock);
        auto it = c.sessions.find(sid);
        if (it != c.sessions.end()) {
            s = it->second;
            c.sessions.erase(it);
            // Keeps the session owned while its thread still has the destroy command to carry out;
            // otherwise s could be the last reference, dropped on return.
            c.retired.push_back(s);
        }
    }
    int rc = s ? TQNET_OK : TQNET_ERR_NO_SESSION;
    if (s) s->post(Session::Command{Session::Cmd::destroy});
    log(TQ_LOG_INFO, "TQNVDDestroySession sid[%s] ret[%d]", sid, rc);
    reap_finished_sessions();
    return rc;
}

}  // extern "C"
