/*
 * Plays a camera's live view or its stored recordings by passing frames from the tqnet SDK into
 * the player library's handle. open_session starts the SDK if needed, prepares the device, then
 * creates a session under a fresh id and registers the player under that id. From then on SDK
 * callbacks find the player by the id: events end in handle_event, frames in on_sdk_media, which
 * writes them to the handle. close() destroys the session, waits briefly for the closed event and
 * then closes the handle. The registry, the close wait and each player's own data have separate
 * locks.
 */
#include "orv/player/marlo_player.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <vector>

#include "common/json/json_helpers.h"
#include "common/log/program_logger.h"
#include "common/log/xlog.h"
#include "common/utils/system_utils.h"
#include "common/utils/text_utils.h"
#include "common/utils/time_utils.h"
#include "orv/config/app_config.h"
#include "tqnet.h"

namespace {

// For the log calls: %lld needs a long long, and int64_t is a different type on some platforms.
typedef long long ll;

// Key under which handle_event hands the rewritten play info to the SDK.
constexpr const char* kSessionInfoKey = "tivel_send_command_to_device_res";
constexpr const char* kAppVersion = "Tivel.2.6.34";
// 30 minutes (1800000 / 60000). on_sdk_media compares the time since the last check with this at
// key frames.
constexpr int64_t kTsCheckMs = 1800000;
// Number of 100 ms waits in close(), so it waits about 1.1 seconds at most for the closed event.
constexpr int kCloseEventWaits = 11;

// Guards the map below. As a function-local static it is built on first use, whichever thread
// comes first.
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
// Session id to player. The map does not own the players: the pointers are plain, so they may be
// used only after pinning them while registry_mutex is held.
std::map<std::string, marlo_player*>& registry() {
    static std::map<std::string, marlo_player*> r;
    return r;
}

std::once_flag g_sdk_once;
// Set only by tqnvd_init. It stays false after a failed start, and call_once then keeps later
// calls from trying again.
std::atomic<bool> g_sdk_ready{false};
// Errors of all players together since the process started; nothing resets it, so it is not a
// count for one session.
std::atomic<int> g_error_count{0};

// Wakes a closing player when its session-closed event arrives.
std::mutex& close_mutex() {
    static std::mutex m;
    return m;
}
// Shared by all players, so one closed session wakes every player that is closing. Each waiter
// therefore tests its own m_closing and goes back to waiting if the event was not for it.
std::condition_variable& close_event() {
    static std::condition_variable cv;
    return cv;
}

// One id for the whole process, made on first use. Sessions get ids of their own in create_session
// and share this one.
const std::string& process_uuid() {
    static const std::string id = new_guid_text();
    return id;
}

// True for null, for "" and for text of only spaces, tabs and line ends, so a setting such as "  "
// counts as missing.
bool is_blank(const char* text) {
    if (!text) return true;
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
    return true;
}

void replace_every(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement is never scanned again and the
    // loop ends even if `to` contains `from`. `from` must not be empty: find would then match at
    // every position.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

}  // namespace

marlo_player::marlo_player() = default;

marlo_player::~marlo_player() {
    // The session may still be registered (no closed event, or no close at
    // all): a later player at this address must not get its frames.
    const std::string sid = this->sid();
    // The id is empty if create_session never ran; there is then no entry to look for.
    if (!sid.empty()) {
        std::lock_guard<std::mutex> lk(registry_mutex());
        auto it = registry().find(sid);
        // The entry is erased only if it still points here, since add_player replaces an existing
        // entry and the id may by now belong to another player.
        if (it != registry().end() && it->second == this) registry().erase(it);
    }
    // Done after the session's entry is gone, so that no new callback can find this player by its
    // id meanwhile.
    unregister();
    set_callback(nullptr);
    LOG_INFO("~marlo_player this[%p] sid[%s]", static_cast<void*>(this), sid.c_str());
}

// ---- SDK start --------------------------------------------------------------

bool marlo_player::init_sdk_once(const char* app_id, const char* sdk_key, const char* version, const char* os,
                                 const char* os_version, const char* brand) {
    // Without these the SDK refuses to start, and a refused start is never
    // tried again in this process: say which setting is missing and leave
    // the start for a later call. (The stream's app id is the online
    // environment's web-API app key.)
    if (is_blank(app_id)) {
        LOG_ERROR("[marlo] device SDK not started: the app id is empty (setting online.api_app_key)");
        return false;
    }
    if (is_blank(sdk_key)) {
        LOG_ERROR("[marlo] device SDK not started: the SDK key is empty (setting device_sdk.key)");
        return false;
    }
    // Only the first call that gets here starts the SDK, with its own arguments; those of later
    // calls are ignored. Callers arriving during the start block until it is done, so the flag
    // read below is final for them too.
    std::call_once(g_sdk_once, [&] { tqnvd_init(app_id, sdk_key, version, os, os_version, brand); });
    return g_sdk_ready.load();
}

void marlo_player::tqnvd_init(const char* app_id, const char* sdk_key, const char* version, const char* os,
                              const char* os_version, const char* brand) {
    int ret = TQNVDcore_on_app_start(app_id, sdk_key ? sdk_key : "", version, os, os_version, brand);
    if (ret != 0) {
        LOG_ERROR("tqnvd_init->TQNVDcore_on_app_start error ret[%d]", ret);
        return;
    }
    // The SDK's verbose log is turned on only if the program's own level is more detailed than
    // INFO; otherwise the SDK reports warnings and up.
    const int level = parse_log_level(app_config_t::instance()->log.level.c_str());
    if (level < varnel::xlog::LOG_LEVEL_INFO) {
        TQSetLog(on_sdk_log, TQ_LOG_DEBUG, 1);
        LOG_INFO("[marlo] %s", "set TQ_LOG_DEBUG ");
    } else {
        TQSetLog(on_sdk_log, TQ_LOG_WARN, 1);
        LOG_INFO("[marlo] %s", "set TQ_LOG_WARN ");
    }
    TQInitParam param;
    // Zeroes the whole structure, so that fields not set here reach the SDK as 0 and not as stack
    // garbage.
    std::memset(&param, 0, sizeof(param));
    param.version = 20;
    TQInit("./", get_machine_id().c_str(), app_id, &param);
    // Registers the process-wide callbacks. Since they serve every session, both get the session
    // id and look the player up in the registry. The result of this call alone decides whether the
    // SDK counts as ready.
    ret = TQNVDInit(on_sdk_event, nullptr, on_sdk_media);
    g_sdk_ready = ret == 0;
    LOG_INFO("tqnvd_init->TQNVDInit suc[%d] ret[%d]", ret == 0 ? 1 : 0, ret);
    TQNVDUpdateCC("", "cn");
}

// The SDK's text is passed as an argument and not as the format, so a percent sign in it does no
// harm; null is logged as an empty line.
void marlo_player::on_sdk_log(const char* text) { LOG_INFO("[marlo]%s", text ? text : ""); }

// ---- registry -----------------------------------------------------------------

bool marlo_player::add_player(const std::string& sid, marlo_player* player) {
    if (sid.empty()) {
        LOG_ERROR("add_player error sid is null");
        return false;
    }
    if (!player) {
        LOG_ERROR("add_player error player is null, sid=%s", sid.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lk(registry_mutex());
    auto it = registry().find(sid);
    // A duplicate id is only logged: the new player takes over the entry, and the old one gets no
    // more callbacks for that id.
    if (it != registry().end())
        LOG_ERROR("add_player player exist player=%p sid=%s", static_cast<void*>(it->second), sid.c_str());
    LOG_INFO("add_player player count=%d", static_cast<int>(registry().size()));
    registry()[sid] = player;
    return true;
}

// Returns an empty pin for a null or unknown id, and when try_pin gets no hold on the player.
// Callers must test it before use.
zplayer::pin marlo_player::find_player(const char* sid) {
    if (!sid) return zplayer::pin();
    std::lock_guard<std::mutex> lk(registry_mutex());
    auto it = registry().find(sid);
    if (it == registry().end()) return zplayer::pin();
    // Pinned while the lock is still held. The destructor needs the same lock to erase its entry,
    // so the pointer cannot go stale between the lookup and the pin.
    return zplayer::try_pin(it->second);
}

// False if the id was not registered, for example when it has been removed already; that is
// harmless.
bool marlo_player::remove_player(const std::string& sid) {
    std::lock_guard<std::mutex> lk(registry_mutex());
    const bool found = registry().erase(sid) != 0;
    LOG_INFO("remove_player player count=%d", static_cast<int>(registry().size()));
    return found;
}

int marlo_player::player_count() {
    std::lock_guard<std::mutex> lk(registry_mutex());
    return m_instance_count.load();
}

// ---- session operations -----------------------------------------------------------

bool marlo_player::set_device_ll_type(const char* sn, int type) {
    const int ret = TQNVDSetDeviceLLType(sn, type);
    LOG_INFO("SetDeviceLLType ret[%d] llt[%d]", ret, type);
    return ret == 0;
}

bool marlo_player::set_device_product_id(const char* sn, const char* product_id, int64_t auth_time, int rand_num,
                                         const char* authorization) {
    // The device prefix is the product id with a slash: "AB12" gives "AB12/", and null gives just
    // "/".
    const std::string prefix = std::string(product_id ? product_id : "") + "/";
    TQNVDSetDevicePrefix(sn, prefix.c_str());
    // The SDK takes 32 bits of the time, so only the low half is passed: 4294967297 (2^32 + 1)
    // would arrive as 1. This call's result is the one returned.
    const int ret = TQNVDSetDeviceProductIdOfLicense(sn, product_id, static_cast<uint32_t>(auth_time & 0xFFFFFFFF),
                                                     rand_num, authorization);
    LOG_INFO("SetDeviceProductIdOfLicense sn[%s] product_id[%s] ret[%d]", sn ? sn : "", product_id ? product_id : "",
             ret);
    return ret == 0;
}

bool marlo_player::handshake(const char* sn) {
    const int ret = TQNVDHandShake(sn);
    LOG_INFO("HandShake ret[%d]", ret);
    return ret == 0;
}

bool marlo_player::update_secret_key(const char* sn, int count, const int32_t* indexes, const char* const* keys,
                                     int secret_interval) {
    const int ret = TQNVDUpdateSecretKey(sn, count, indexes, keys, secret_interval);
    LOG_INFO("TQNVDUpdateSecretKey sn:%s ret[%d]", sn ? sn : "", ret);
    return ret == 0;
}

bool marlo_player::create_session(const char* sn, int channel, int bitrate_type, int play_type, int play_mode,
                                  int sign_rule, int max_cont_reconnect_cnt, const char* relay_server_id,
                                  const char* usign) {
    std::string sid;
    {
        // The registry lock is taken first, then the player's. Code that needs both must keep this
        // order, or two threads could each wait for the other.
        std::lock_guard<std::mutex> reg(registry_mutex());
        std::lock_guard<std::mutex> lk(m_mutex);
        m_sid = new_guid_text();
        m_sn = sn ? sn : "";
        // A copy for use after the locks are released, since m_sid may be read only under m_mutex.
        sid = m_sid;
    }
    // Registered before the SDK call, so that events arriving while the session is still being
    // created already find the player. If the creation fails the entry stays, and the destructor
    // removes it.
    add_player(sid, this);
    // Starts the interval of the key frame check in on_sdk_media anew; otherwise the first key
    // frame could already count as overdue.
    m_last_ts_check = now_ms();
    const int ret =
        TQNVDCreateSession(sid.c_str(), sn, channel, bitrate_type, play_type, play_mode, sign_rule,
                           max_cont_reconnect_cnt, process_uuid().c_str(), relay_server_id, process_uuid().c_str(), "");
    LOG_INFO(
        "CreateSession sid:[%s] serial_number[%s] channel_no[%d] bitrate_type[%d] play_type[%d] play_mode[%d] "
        "sign_rule[%d] max_cont_reconnect_cnt[%d] relay_server_id[%s] usign[%s] ret[%d]",
        sid.c_str(), sn ? sn : "", channel, bitrate_type, play_type, play_mode, sign_rule, max_cont_reconnect_cnt,
        relay_server_id ? relay_server_id : "", usign ? usign : "", ret);
    return ret == 0;
}

bool marlo_player::media_data_switch(bool on) {
    const std::string sid = this->sid();
    const int ret = TQNVDMediaDataCallbackSwitch(sid.c_str(), on ? 1 : 0);
    LOG_INFO("TQNVDMediaDataCallbackSwitch m_sid:%s ret[%d]", sid.c_str(), ret);
    return ret == 0;
}

bool marlo_player::transfer_token(const char* token) {
    const std::string sid = this->sid();
    const int ret = TQNVDTransferTokenToDevice(sid.c_str(), token);
    LOG_INFO("TQNVDTransferTokenToDevice m_sid:%s ret[%d]", sid.c_str(), ret);
    return ret == 0;
}

// Only sends the request. The answer comes later as NVDEVENT_RECORD_TIMELINE, which fills
// m_timelines and tells the callback; get_timelines then reads the list.
bool marlo_player::get_recode_timeline(int64_t start_ms, int64_t end_ms) {
    const std::string sid = this->sid();
    const int ret = TQNVDGetRecordMultiTypeTimeline(sid.c_str(), 0, start_ms, end_ms, 100000);
    LOG_INFO("get_recode_timeline sn[%s] start[%lld] end[%lld] ret[%d]", sid.c_str(), static_cast<ll>(start_ms),
             static_cast<ll>(end_ms), ret);
    return ret == 0;
}

// Appends a copy to `out` and keeps what is already in it. Returns true even when no timeline has
// arrived yet.
bool marlo_player::get_timelines(std::list<timeline_item_t>& out) {
    std::lock_guard<std::mutex> lk(m_mutex);
    out.insert(out.end(), m_timelines.begin(), m_timelines.end());
    return true;
}

// Works on the plain text, not on parsed JSON, so a name is replaced wherever it occurs, in values
// as well as in keys.
void marlo_player::parse_play_url(const std::string& text) {
    std::string info = text;
    replace_every(info, "play_key", "playKey");
    replace_every(info, "relay_id", "relayId");
    replace_every(info, "relay_sig", "relaySig");
    replace_every(info, "relay_stream", "relayStream");
    replace_every(info, "flash_url", "flashUrl");
    for (size_t pos = info.find("http"); pos != std::string::npos; pos = info.find("http", pos + 4)) {
        if (pos + 4 < info.size() && info[pos + 4] == 's') continue;
        info.insert(pos + 4, "s");
    }
    std::lock_guard<std::mutex> lk(m_mutex);
    // Only the finished text is stored, so that play_info() on an SDK thread never sees one half
    // rewritten.
    m_play_info = info;
}

std::string marlo_player::sid() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_sid;
}

std::string marlo_player::play_info() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_play_info;
}

// Three separate reads: if a frame with a new format arrives in between, the values may be a mix
// of old and new.
void marlo_player::audio_format(int32_t out[3]) const {
    out[0] = m_audio_rate.load();
    out[1] = m_audio_channels.load();
    out[2] = m_audio_bits.load();
}

int marlo_player::bitrate_type_for(const char* sn, int clarity) {
    // The match is case-sensitive and may be anywhere in the serial number: "cam-test-1" gets 1
    // whatever the clarity, "cam-TEST-1" goes by the clarity.
    if (sn && std::strstr(sn, "test")) return 1;
    switch (clarity) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 3;
        default:
            return 2;
    }
}

// ---- session set-up ------------------------------------------------------------------

int marlo_player::open_session(const session_param_t& p) {
    const char* sn = p.serial_number;
    if (!init_sdk_once(p.app_id, p.sdk_key, kAppVersion, "windows", "win10", "Tivel")) {
        LOG_ERROR("_ThreadStreamfunc->VideoDeviceHelper::tqnvd_init fail");
        return -1;
    }
    if (!set_device_ll_type(sn, 3)) {
        LOG_ERROR("_ThreadStreamfunc->SetDeviceLLType fail");
        return -1;
    }
    // Only devices with a license need the product id and its authorization; the same flag later
    // selects sign rule 1 instead of 0.
    if (p.license && !set_device_product_id(sn, p.product_id, p.auth_time, p.rand_num, p.authorization)) {
        LOG_ERROR("_ThreadStreamfunc->SetDeviceProductIdOfLicense fail product_id[%s]", p.product_id);
        return -1;
    }
    if (!handshake(sn)) {
        LOG_ERROR("_ThreadStreamfunc->HandShake fail");
        return -1;
    }
    // A key count of 0 means there are no keys to set and is not an error.
    if (p.key_count > 0 && !update_secret_key(sn, p.key_count, p.key_indexes, p.keys, p.secret_interval)) {
        LOG_ERROR("_ThreadStreamfunc->VideoDeviceHelper UpdateSecretKey fail");
        return -1;
    }
    const int bitrate_type = bitrate_type_for(sn, p.clarity);
    std::string relay_server_id = p.relay_id ? p.relay_id : "";
    const std::string play_url = p.play_url ? p.play_url : "";
    if (!play_url.empty()) {
        // Stored before the session exists, because the event that asks for the play info can come
        // as soon as the session is created.
        parse_play_url(play_url);
        // The device keys are read from the text as the platform sent it;
        // only the session's play info carries the rewritten names.
        const Json::Value v = json_parse(play_url.c_str());
        // Text that does not parse as JSON skips the business record: the set-up goes on with the
        // caller's relay id.
        if (!v.isNull()) {
            const std::string play_key = json_get_string(v, "play_key", "");
            const std::string relay_stream = json_get_string(v, "relay_stream", "");
            const std::string ukey = json_get_string(json_get_member(v, "p2p"), "ukey", "");
            TQNVDBusinessInfo info;
            std::memset(&info, 0, sizeof(info));
            info.business_type = 2;
            info.sn = sn;
            info.reserved_text[0] = "";
            info.reserved_text[1] = "";
            info.reserved_text[2] = "";
            // The record holds bare pointers into these local strings, so they have to outlive the
            // SDK call below.
            info.play_key = play_key.c_str();
            info.relay_stream = relay_stream.c_str();
            info.ukey = ukey.c_str();
            info.enable = 1;
            const int ret = TQNVDSetDeviceBusinessInfo(&info);
            if (ret != 0) {
                LOG_ERROR("TQNVDSetDeviceBusinessInfo error %d", ret);
                return ret;
            }
            // Replaces the caller's relay id, but only once the SDK has accepted the business
            // record.
            relay_server_id = "live_camera_v2";
        }
    }
    if (!create_session(sn, p.channel, bitrate_type,
                        p.play_type == PlaySource::Live ? TQNVD_PLAY_LIVE : TQNVD_PLAY_RECORD, 1, p.license ? 1 : 0, 3,
                        relay_server_id.c_str(), nullptr)) {
        LOG_ERROR("_ThreadStreamfunc->VideoDeviceHelper CreateSession fail");
        return -1;
    }
    if (!media_data_switch(true)) {
        LOG_ERROR("_ThreadStreamfunc->VideoDeviceHelper MediaDataCallbackSwitch fail");
        return -1;
    }
    if (!transfer_token(p.transfer_token)) {
        LOG_ERROR("_ThreadStreamfunc->VideoDeviceHelper TransferTokenToDevice fail");
        return -1;
    }
    return 0;
}

// ---- overridden player operations ---------------------------------------------------------

bool marlo_player::pause(bool pause, bool pause_audio_render) {
    const std::string sid = this->sid();
    const int ret = pause ? TQNVDRecordPause(sid.c_str()) : TQNVDRecordCancelPause(sid.c_str());
    // The local player follows only if the SDK accepted the request, so that both sides stay in
    // the same state.
    if (ret == 0) zplayer::pause(pause, pause_audio_render);
    LOG_INFO("pause sn[%s] pause[%d] pause_audio_render[%d] ret[%d]", sid.c_str(), pause ? 1 : 0,
             pause_audio_render ? 1 : 0, ret);
    return ret == 0;
}

// The time from the last NVDEVENT_PLAYBACK_TIME event, as the device reported it; 0 before the
// first one.
uint64_t marlo_player::current_time() { return static_cast<uint64_t>(m_current_time.load()); }

// Asks the device to move. The frames held locally are dropped later, when NVDEVENT_PLAYBACK_SEEK
// confirms the new position. `flags` is only logged.
bool marlo_player::seek(int64_t ms, int flags) {
    const std::string sid = this->sid();
    const int ret = TQNVDRecordSeek(sid.c_str(), ms, -1, -1);
    m_ready_reported = false;
    LOG_INFO("seek_to sn[%s] ms[%lld] flags[%d] ret[%d]", sid.c_str(), static_cast<ll>(ms), flags, ret);
    return ret == 0;
}

bool marlo_player::set_playback_rate(float rate) {
    const std::string sid = this->sid();
    const int ret = TQNVDSetRecordPlaySpeed(sid.c_str(), static_cast<double>(rate));
    LOG_INFO("seek_to sn[%s] rate[%f] ret[%d]", sid.c_str(), rate, ret);
    return ret == 0;
}

bool marlo_player::close() {
    const std::string sid = this->sid();
    LOG_INFO("marlo_player close sid:%s", sid.c_str());
    // Must be set before anything is torn down: from here on on_sdk_media discards frames instead
    // of writing them.
    m_close_started = true;
    if (!sid.empty()) {
        const int ret = TQNVDDestroySession(sid.c_str());
        // On failure the method ends here with the handle still open. m_close_started stays set,
        // so frames are discarded all the same.
        if (ret != 0) {
            LOG_ERROR("TQNVDDestroySession error[%d]", ret);
            return false;
        }
        std::unique_lock<std::mutex> lk(close_mutex());
        // Testing m_closing before the first wait covers an event that came during the destroy
        // call. If none comes within the 11 rounds, closing goes on without it.
        for (int i = 0; i < kCloseEventWaits && !m_closing.load(); ++i) {
            if (close_event().wait_for(lk, std::chrono::milliseconds(100), [this] { return m_closing.load(); })) break;
            LOG_INFO("marlo_player close sid:%s doing", sid.c_str());
        }
        // Released before the slower steps, because the closed events of other players' sessions
        // need this mutex too.
        lk.unlock();
        stop();
        close_handle(handle());
    }
    LOG_INFO("marlo_player close sid:%s end", sid.c_str());
    return true;
}

// ---- SDK callbacks ----------------------------------------------------------------------

void marlo_player::on_sdk_event(const char* sid, int code, const void* data, const void* extra) {
    // The pin is held until handle_event returns, so the player cannot be deleted in the middle of
    // an event, even if close() finishes meanwhile.
    zplayer::pin p = find_player(sid);
    if (!p) return;
    // The downcast is valid because add_player accepts nothing but marlo_player pointers.
    static_cast<marlo_player*>(p.get())->handle_event(code, data, extra);
}

void marlo_player::handle_event(int code, const void* data, const void* extra) {
    const std::string sid = this->sid();
    switch (code) {
        case NVDEVENT_TOKEN_CHECK: {
            // A check without data counts as failed, with result -1. Any result but 0 reaches the
            // callback twice: as the check result and as error 1007.
            const int32_t result = data ? *static_cast<const int32_t*>(data) : -1;
            with_callback([result](base_player_callback* cb) { cb->on_token_check_result(result); });
            if (result == 0) {
                LOG_INFO("sid[%s] token verify success", sid.c_str());
            } else {
                LOG_INFO("sid[%s] token verify failed, %d", sid.c_str(), result);
                with_callback([](base_player_callback* cb) { cb->on_error(1007); });
            }
            break;
        }
        case NVDEVENT_PLAYBACK_TIME: {
            if (!data) break;
            const int64_t t = *static_cast<const int64_t*>(data);
            with_callback(
                [t](base_player_callback* cb) { cb->on_playback_time_point_changed(static_cast<uint64_t>(t)); });
            m_current_time = t;
            break;
        }
        case NVDEVENT_PLAYBACK_COMPLETE:
            with_callback([](base_player_callback* cb) { cb->on_playback_complete(); });
            break;
        case NVDEVENT_PLAYBACK_SEEK:
            // The device's next frame is the key frame at the new position:
            // what the player still holds of the old one is dropped, so that
            // frame is shown at once instead of after it.
            zplayer::seek(0, 0);
            with_callback([](base_player_callback* cb) { cb->on_playback_seek(); });
            break;
        case NVDEVENT_PLAYBACK_PAUSE:
            LOG_INFO("record cancel_pause\n");
            with_callback([](base_player_callback* cb) { cb->on_playback_pause(true); });
            break;
        case NVDEVENT_PLAYBACK_RESUME:
            with_callback([](base_player_callback* cb) { cb->on_playback_pause(false); });
            break;
        case NVDEVENT_ERROR: {
            const int32_t err = data ? *static_cast<const int32_t*>(data) : 0;
            LOG_INFO("NVDEVENT_ERROR sn[%s] error_code[%d]", sid.c_str(), err);
            // The count runs across all players, so the extra warning comes from the process's
            // sixth error on, whichever session caused it.
            const int count = ++g_error_count;
            with_callback([err](base_player_callback* cb) { cb->on_error(err); });
            if (count > 5) LOG_WARN("NVDEVENT_ERROR sn[%s] error_code[%d] m_error_count %d", sid.c_str(), err, count);
            break;
        }
        case NVDEVENT_RECORD_TIMELINE: {
            const TQNVDTimelineHeader* header = static_cast<const TQNVDTimelineHeader*>(data);
            const TQNVDTimelineRecord* records = static_cast<const TQNVDTimelineRecord*>(extra);
            std::list<timeline_item_t> list;
            // Without a header the count is 0, and the stored timelines are replaced by an empty
            // list.
            const int count = header ? header->record_count : 0;
            for (int r = 0; records && r < count; ++r) {
                // A record gives just one start time; each item begins where the one before it
                // ended. A start of 1000 with durations 500 and 300 gives {1000, 500} and {1500,
                // 300}.
                int64_t start = records[r].start_ms;
                for (int i = 0; records[r].items && i < records[r].item_count; ++i) {
                    const int64_t d = records[r].items[i].duration_ms;
                    list.push_back(timeline_item_t{start, d});
                    start += d;
                }
            }
            {
                std::lock_guard<std::mutex> lk(m_mutex);
                // The new list replaces the old one as a whole. The lock is released before the
                // callback runs, so the callback may call get_timelines without deadlocking.
                m_timelines.swap(list);
            }
            with_callback([](base_player_callback* cb) { cb->on_get_playback_timelines_finished(); });
            break;
        }
        case NVDEVENT_SESSION_CLOSED: {
            LOG_INFO("Close sid complete:%s", sid.c_str());
            {
                // The flag is set under the mutex that close() waits with. Without it the wake-up
                // could fall between close()'s test of the flag and its wait, and be lost.
                std::lock_guard<std::mutex> lk(close_mutex());
                m_closing = true;
            }
            close_event().notify_all();
            // Uses the local copy of the id and runs without close_mutex, so the two global locks
            // are never nested here.
            remove_player(sid);
            break;
        }
        case NVDEVENT_TIVEL_SEND_COMMAND_TO_DEVICE: {
            LOG_INFO("NVDEVENT_TIVEL_SEND_COMMAND_TO_DEVICE:%s", data ? static_cast<const char*>(data) : "");
            // A copy of the rewritten text; empty if the session was opened without a play URL.
            const std::string info = play_info();
            TQNVDSetSessionInfo(sid.c_str(), kSessionInfoKey, info.c_str());
            break;
        }
        default:
            break;
    }
}

int marlo_player::on_sdk_media(const char* sid, int type, const uint8_t* data, int length, int64_t pts, int64_t dts,
                               int key, const TQNVDAudioDesc* audio_desc) {
    if (!sid) return 0;
    zplayer::pin p;
    {
        // Found and marked as feeding under the registry lock; the close
        // sequence sets close_started first and then waits for the mark, so
        // a write never runs into a closing handle.
        std::lock_guard<std::mutex> lk(registry_mutex());
        auto it = registry().find(sid);
        // Frames for an unknown session, such as late ones after its closed event, are dropped
        // with 0, which is not an error.
        if (it == registry().end()) return 0;
        p = zplayer::try_pin(it->second);
        if (!p) return 0;
        static_cast<marlo_player*>(p.get())->m_feeding_data = true;
    }
    marlo_player* player = static_cast<marlo_player*>(p.get());
    // The format is kept from one frame to the next. Until the SDK first describes it, the
    // defaults of 8000 Hz, one channel and 16 bits apply.
    if (audio_desc) {
        player->m_audio_rate = audio_desc->sample_rate;
        player->m_audio_channels = audio_desc->channels;
        player->m_audio_bits = audio_desc->bits_per_sample;
    }
    if (type == TQNVD_FRAME_PCM_ALAW) player->m_has_audio = true;
    // Read once, so that the test, the write and the log lines all use the same handle.
    const intptr_t h = player->m_handle.load();
    if (!h || player->m_closing.load() || player->m_close_started.load()) {
        // The mark must be cleared on this way out as well, or the close sequence would wait for a
        // write that never happens.
        player->m_feeding_data = false;
        return 0;
    }
    zplayer_audio_format_t fmt;
    fmt.sample_rate = player->m_audio_rate.load();
    fmt.channels = player->m_audio_channels.load();
    // The bits per sample travel in the field named reserved.
    fmt.reserved = player->m_audio_bits.load();
    int ret = VX_CLOUD_Zplayer_writeStream(h, type, data, length, pts, dts, key, &fmt);
    // Cleared right after the write; from here on `h` is only logged, so the handle may be closed
    // meanwhile.
    player->m_feeding_data = false;
    if (ret < 0)
        LOG_ERROR("VX_CLOUD_Zplayer_writeStream fail ret[%d] sid[%s] playhandle[%lld]", ret, sid, static_cast<ll>(h));
    if ((type == TQNVD_FRAME_H264 || type == TQNVD_FRAME_H265) && key) {
        const int64_t now = now_ms();
        // At the first key frame more than 30 minutes after the last check, the SDK gets -1
        // although the frame has been written. The time is then reset, so the next -1 for this
        // reason is at least another 30 minutes away.
        if (now - player->m_last_ts_check.load() > kTsCheckMs) {
            LOG_INFO("check player ts sid[%s] playhandle[%lld], frame_data_type:%d, pts:[%lld], currern_ts:[%lld]", sid,
                     static_cast<ll>(h), type, static_cast<ll>(pts), static_cast<ll>(now));
            player->m_last_ts_check = now;
            ret = -1;
        }
    }
    return ret;
}
