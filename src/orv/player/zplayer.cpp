/*
 * Wraps one media library handle per player and turns the library's C callbacks into calls on the
 * player's event callback and renderer. Operations load the atomic handle once and work on that
 * copy, so a handle opened or closed meanwhile does not change under them. The library gets the
 * player's address as user data; each callback first looks it up in the live set and pins the
 * player, and destruction waits for those pins. Opening comes first: the message, bandwidth and
 * frame callbacks are registered on a handle and have to be set again for a new one.
 */
#include "orv/player/zplayer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "common/log/program_logger.h"
#include "common/log/xlog.h"
#include "common/utils/time_utils.h"
#include "hls.h"
#include "orv/config/app_config.h"
#include "zplayer_remux.h"

// Raised by player_init and lowered at the end of the destructor; on_library_log drops texts while
// it is 0.
std::atomic<int> zplayer::m_instance_count{0};
// Compared with `this` in unregister and set_callback, so that a thread already inside one of the
// player's callbacks does not wait for itself.
thread_local const zplayer* zplayer::t_dispatching = nullptr;

// The library's picture being handed to a renderer on this thread.
static thread_local const zplayer_video_frame_t* t_picture = nullptr;
// Pictures handed out by keep_picture and not yet given back through release_picture.
static std::atomic<int64_t> g_kept_pictures{0};

namespace {

// intptr_t differs in width between platforms; handles are cast to this for %lld in the log lines.
typedef long long ll;

// The live player set. m_pins of each member is guarded by the same mutex;
// g_live_released is signalled whenever a pin is dropped.
std::mutex& live_mutex() {
    // A static inside a function is built on first use, so a player constructed during static
    // initialisation still finds a ready mutex.
    static std::mutex m;
    return m;
}
// Shared by the waits of all players, hence notify_all on release: each waiter checks its own pin
// count again.
std::condition_variable& live_released() {
    static std::condition_variable cv;
    return cv;
}
// Holds bare addresses. A lookup compares them without dereferencing, so a pointer to a player
// already destroyed can be tested here.
std::set<const zplayer*>& live_set() {
    static std::set<const zplayer*> s;
    return s;
}

// One render mutex for all players: pictures reach renderers one at a time.
std::mutex& render_mutex() {
    static std::mutex m;
    return m;
}

// Shared by all players: the library is initialised once per process, by whichever player is
// constructed first.
std::once_flag g_library_once;

}  // namespace

// ---- live player set ----------------------------------------------------

zplayer::pin::pin(zplayer* p) : p_(p) {}

// Drops the pin under the live mutex. Once the count is 0 and the mutex is free, a waiting
// unregister may go on and the player may be destroyed, so nothing may touch p_ after this block.
zplayer::pin::~pin() {
    if (!p_) return;
    std::lock_guard<std::mutex> lk(live_mutex());
    if (--p_->m_pins == 0) live_released().notify_all();
}

// The old pin moves into `dropped` and is released at the end of the block, after the new pointer
// has been taken over. The self check keeps an assignment to itself from losing its pin.
zplayer::pin& zplayer::pin::operator=(pin&& other) noexcept {
    if (this != &other) {
        pin dropped(std::move(*this));
        p_ = other.p_;
        other.p_ = nullptr;
    }
    return *this;
}

// Turns the user pointer of a library callback into a pin, or an empty pin when the player is
// gone. Lookup and increment share one lock: otherwise unregister could see zero pins between them
// and let the player be destroyed. The pointer must have been made from a zplayer*, since the cast
// back restores just that type.
zplayer::pin zplayer::try_pin(void* user) {
    if (!user) return pin();
    zplayer* p = static_cast<zplayer*>(user);
    std::lock_guard<std::mutex> lk(live_mutex());
    if (live_set().find(p) == live_set().end()) return pin();
    ++p->m_pins;
    return pin(p);
}

// Tells the state at the moment of the call only; the player may go away right after. Code that
// goes on to use the player needs try_pin.
bool zplayer::is_live(const void* player) {
    if (!player) return false;
    std::lock_guard<std::mutex> lk(live_mutex());
    return live_set().count(static_cast<const zplayer*>(player)) != 0;
}

// Erasing comes before waiting: from then on try_pin fails for this player, so the pin count can
// only fall. A second call finds m_registered false and returns without waiting.
void zplayer::unregister() {
    std::unique_lock<std::mutex> lk(live_mutex());
    if (!m_registered) return;
    live_set().erase(this);
    m_registered = false;
    // A pin held by this very thread (a callback that ends up here) would
    // never be dropped; every other pin ends with its callback.
    live_released().wait(lk, [this] { return m_pins == 0 || t_dispatching == this; });
}

// ---- construction -------------------------------------------------------

void zplayer::player_init() {
    LOG_INFO("player_init =========================m_instance_count=%d", m_instance_count.load());
    // A second player constructed at the same time blocks here until the first has finished the
    // setup, so no player opens a handle on a half initialised library.
    std::call_once(g_library_once, [] {
        VX_CLOUD_Zplayer_Init();
        const int level = parse_log_level(app_config_t::instance()->log.level.c_str());
        // The library has two settings here: DEBUG when the configured level lies below INFO, WARN
        // for INFO and everything above it.
        if (level < varnel::xlog::LOG_LEVEL_INFO) {
            VX_CLOUD_Zplayer_setLog(1, ZPLAYER_LOG_LEVEL_DEBUG);
            LOG_INFO("[zplayer] %s", "set ZPLAYER_LOG_LEVEL_DEBUG ");
        } else {
            VX_CLOUD_Zplayer_setLog(1, ZPLAYER_LOG_LEVEL_WARN);
            LOG_INFO("[zplayer] %s", "set ZPLAYER_LOG_LEVEL_WARN ");
        }
        VX_CLOUD_Zplayer_setLogCallBack(on_library_log);
    });
    // Counted after the setup, so texts the library logs during the first player's setup are still
    // dropped by on_library_log.
    ++m_instance_count;
}

zplayer::zplayer() {
    player_init();
    std::lock_guard<std::mutex> lk(live_mutex());
    live_set().insert(this);
    m_registered = true;
}

// The order matters: unregister first, so that no callback can enter the object while it is taken
// apart; then the handle and the remux job are released. The count falls last, so that the
// library's texts about this close still reach the log.
zplayer::~zplayer() {
    zplayer::unregister();
    LOG_INFO("~zplayer this[%p] handle[%lld]", static_cast<void*>(this), static_cast<ll>(m_handle.load()));
    close_handle(m_handle.load());
    stop_remux();
    --m_instance_count;
}

// strnlen stops at a zero byte or at `length`, and %.*s prints exactly n characters, so the text
// needs no terminator. Example: "open ok\r\n" with length 9 gives n = 9, trimmed to 7.
void zplayer::on_library_log(int, const char* text, int length) {
    if (length <= 0 || !text || m_instance_count.load() <= 0) return;
    // The library ends most texts with a line feed; the log line has its own
    // ending, after which the source position follows on the same line.
    int n = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    LOG_INFO("[zplayer]%.*s", n, text);
}

// ---- operations ---------------------------------------------------------

bool zplayer::open(const zplayer_open_param_t* param) {
    // Set by an earlier close; left standing, it would make on_video_frame and on_bandwidth drop
    // everything of the new handle.
    m_close_started = false;
    const intptr_t h = VX_CLOUD_Zplayer_Open(param, nullptr);
    // A failed open stores 0, which makes the other operations return false. An earlier handle is
    // overwritten here, not closed: whoever opens again must have kept its value for
    // close_handle_of.
    m_handle = h;
    if (h) VX_CLOUD_Zplayer_enableAnalyzeSei(h, 1, 1);
    LOG_INFO("VX_CLOUD_Zplayer_Open ret[%lld]", static_cast<ll>(h));
    return h != 0;
}

// The two halves of the start offset are joined as unsigned values: start_hi 1 and start_lo 0 give
// 4294967296, and start_hi 0 with start_lo -1 gives 4294967295. Without the uint32_t cast the sign
// of start_lo would spill into the upper half.
bool zplayer::open_hls(const char* url, int stream_index, int start_lo, int start_hi) {
    m_close_started = false;
    // The library takes the start offset as one 64-bit value.
    const int64_t start = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(start_hi)) << 32) |
                                               static_cast<uint32_t>(start_lo));
    const intptr_t h = VX_CLOUD_Zplayer_OpenHls(url, 1, start, 0, 0, 0, nullptr);
    // Stored before set_view below, which loads m_handle again to attach the view to the new
    // handle.
    m_handle = h;
    if (h) {
        // The caller's index is one higher than the library's: 3 selects library stream 2. For 1
        // and below the library's own choice stays.
        if (stream_index > 1) VX_CLOUD_Zplayer_selectVideoStream(h, stream_index - 1);
        VX_CLOUD_Zplayer_enableAnalyzeSei(h, 1, 1);
        // The view is kept: a player opened again (the next cloud segment)
        // draws into the same view.
        if (m_pending_view) set_view(m_pending_view, m_pending_owner_draw);
    }
    LOG_INFO("VX_CLOUD_Zplayer_OpenHls ret_handle[%lld]", static_cast<ll>(h));
    // An overlapping close of the earlier handle leaves this flag alone once a new handle is
    // stored, so it is cleared here to let the new stream report that it is ready.
    m_ready_reported = false;
    return h != 0;
}

bool zplayer::set_volume(float volume) {
    const intptr_t h = m_handle.load();
    if (!h) return false;
    // Clamped to 0..1: 1.7 becomes 1.0 and -0.2 becomes 0.0.
    VX_CLOUD_Zplayer_setAudioVolume(h, std::min(1.0f, std::max(0.0f, volume)));
    return true;
}

// 0 is also the answer without a handle, so it does not prove that an open player is silent.
float zplayer::get_volume() {
    const intptr_t h = m_handle.load();
    if (!h) return 0.0f;
    float v = 0.0f;
    VX_CLOUD_Zplayer_getAudioVolume(h, &v);
    return v;
}

// With owner_draw, `view` must be a video_render_interface* turned into void*, because the cast
// below restores exactly that type; a pointer to a derived class has to be converted first.
// Without owner_draw it is passed to the library as a window handle.
bool zplayer::set_view(void* view, bool owner_draw) {
    const intptr_t h = m_handle.load();
    LOG_INFO("VX_CLOUD_Zplayer_setView hwnd[%p] handle[%lld] owner_draw [%d]", view, static_cast<ll>(h),
             owner_draw ? 1 : 0);
    // Remembered before the handle is checked, so a view set before open_hls returns false here
    // but is attached once that open succeeds.
    m_pending_view = view;
    m_pending_owner_draw = owner_draw;
    if (!view) {
        // Taking the renderer back holds with or without a handle: its owner
        // may delete it as soon as this returns. A delivery that read the
        // old renderer holds the render mutex until it is done with it.
        m_render.store(nullptr);
        // The mutex is not recursive and on_video_frame holds it while drawing, so a renderer must
        // not take itself back from inside its own render call.
        std::lock_guard<std::mutex> lk(render_mutex());
    }
    if (!h) return false;
    if (!owner_draw) {
        VX_CLOUD_Zplayer_setView(h, reinterpret_cast<intptr_t>(view));
        return true;
    }
    // Stored before the callback is registered: set_frame_callback asks this renderer for the
    // picture format.
    m_render.store(static_cast<video_render_interface*>(view));
    return set_frame_callback();
}

bool zplayer::play_live() {
    const intptr_t h = m_handle.load();
    if (!h) return false;
    const int ret = VX_CLOUD_Zplayer_Play_Live(h);
    LOG_INFO("VX_CLOUD_Zplayer_Play_Live ret[%d] handle[%lld]", ret, static_cast<ll>(h));
    return ret == 0;
}

bool zplayer::stop() {
    const intptr_t h = m_handle.load();
    if (!h) return false;
    const int ret = VX_CLOUD_Zplayer_Stop(h);
    LOG_INFO("VX_CLOUD_Zplayer_Stop ret[%d] handle[%lld]", ret, static_cast<ll>(h));
    return ret == 0;
}

bool zplayer::sound_on() {
    const intptr_t h = m_handle.load();
    if (!h) return false;
    // Nothing audible was saved, so half volume is used; otherwise switching the sound on would
    // leave the player silent.
    if (m_saved_volume == 0.0f) m_saved_volume = 0.5f;
    VX_CLOUD_Zplayer_setAudioVolume(h, m_saved_volume);
    m_muted = false;
    return true;
}

bool zplayer::sound_off() {
    const intptr_t h = m_handle.load();
    if (!h) return false;
    // Read from the library rather than remembered by set_volume, so sound_on restores what was
    // really in effect: muted at 0.8, it comes back at 0.8.
    VX_CLOUD_Zplayer_getAudioVolume(h, &m_saved_volume);
    VX_CLOUD_Zplayer_setAudioVolume(h, 0.0f);
    m_muted = true;
    return true;
}

bool zplayer::pause(bool pause, bool pause_audio_render) {
    const intptr_t h = m_handle.load();
    if (!h) return false;
    const int ret = VX_CLOUD_Zplayer_Pause(h, pause ? 0xFFFFFFFFu : 0u, pause_audio_render ? 1 : 0);
    LOG_INFO("VX_CLOUD_Zplayer_Pause ret[%d] handle[%lld]", ret, static_cast<ll>(h));
    // For this call 1 counts as success, unlike the calls around it, where 0 does.
    return ret == 1;
}

// Closes whichever handle the player holds now; when it may have been opened again,
// close_handle_of with the recorded handle is the one to use.
bool zplayer::close() { return close_handle(m_handle.load()); }

bool zplayer::close_handle_of(intptr_t h) { return close_handle(h); }

// Resumes the player, waits for data feeding to end, takes away the callbacks and the view, then
// closes. It blocks its thread for all of that. m_handle keeps `h` until the end, so other
// operations can still reach the handle while it is being closed.
bool zplayer::close_handle(intptr_t h) {
    LOG_INFO("zplayer close begin %lld", static_cast<ll>(h));
    if (!h) return false;
    // The sequence works on `h` alone: the object may be opened again (the
    // next cloud segment) while a slow close still runs, and the new handle
    // keeps its callbacks and stays in the object.
    if (m_handle.load() == h) m_close_started = true;
    VX_CLOUD_Zplayer_Pause(h, 0, 1);
    LOG_INFO("zplayer VX_CLOUD_Zplayer_Pause false %lld", static_cast<ll>(h));
    // Waits at most 200 x 20 ms, about 4 seconds, then goes on even if feeding has not ended, so
    // that a stuck feeder cannot hold up the close for ever.
    for (int i = 0; i < 200 && m_feeding_data.load(); ++i) {
        LOG_INFO("wait m_feeding_data is false! %lld", static_cast<ll>(h));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int ret = VX_CLOUD_Zplayer_SetMsgCallBack(nullptr, nullptr, h);
    // Two repeats after the first call, three tries in all. A lasting failure is logged and the
    // close continues.
    for (int i = 1; ret != 0 && i < 3; ++i) {
        LOG_ERROR("VX_CLOUD_Zplayer_SetMsgCallBack fail try count[%d] err[%d]", i, ret);
        ret = VX_CLOUD_Zplayer_SetMsgCallBack(nullptr, nullptr, h);
    }
    if (ret != 0) LOG_ERROR("VX_CLOUD_Zplayer_SetMsgCallBack fail try count[%d] err[%d]", 3, ret);
    LOG_INFO("VX_CLOUD_Zplayer_SetMsgCallBack this[%p] ret[%d] handle[%lld]", static_cast<void*>(this), ret,
             static_cast<ll>(h));
    ret = VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, nullptr, nullptr);
    LOG_INFO("VX_CLOUD_Zplayer_SetZVideoFrameCallBack this[%p] ret[%d] handle[%lld]", static_cast<void*>(this), ret,
             static_cast<ll>(h));
    ret = VX_CLOUD_Zplayer_SetBDCallBack(h, 0, nullptr, nullptr);
    LOG_INFO("VX_CLOUD_Zplayer_SetBDCallBack this[%p] ret[%d] handle[%lld]", static_cast<void*>(this), ret,
             static_cast<ll>(h));
    VX_CLOUD_Zplayer_setView(h, 0);
    ret = -1;
    // Stops at the first success. After three failures the result is false, and the object still
    // lets go of the handle below.
    for (int i = 1; i <= 3; ++i) {
        LOG_INFO("VX_CLOUD_Zplayer_Close this[%p] handle[%lld] begin", static_cast<void*>(this), static_cast<ll>(h));
        ret = VX_CLOUD_Zplayer_Close(h, 0);
        if (ret == 0) break;
        LOG_ERROR("VX_CLOUD_Zplayer_Close fail try count[%d] err[%d]", i, ret);
    }
    LOG_INFO("VX_CLOUD_Zplayer_Close this[%p] ret[%d] handle[%lld]", static_cast<void*>(this), ret, static_cast<ll>(h));
    LOG_INFO("zplayer close end %lld", static_cast<ll>(h));
    // Clears the handle only if it is still the one just closed. Example: closing 10 while an open
    // has stored 20, the exchange fails, `expected` becomes 20 for the log line, and both 20 and
    // its ready flag stay untouched.
    intptr_t expected = h;
    if (m_handle.compare_exchange_strong(expected, 0))
        m_ready_reported = false;
    else
        LOG_INFO("zplayer close end %lld, handle[%lld] opened meanwhile stays", static_cast<ll>(h),
                 static_cast<ll>(expected));
    return ret == 0;
}

// The media library reports the play position of an HLS/VOD handle as a
// plain count of ms (the duration once both streams ended). A value packed as
// position (upper 32 bits) and duration (lower 32 bits) cannot be a plain
// position (it would be over 49 days), so both forms are read here.
namespace {
constexpr uint64_t kPackedLimit = 0xFFFFFFFFull;
}

// Example: 5000 ms of 60000 ms in packed form is 5000 x 2^32 + 60000; the shift returns 5000. A
// plain 5000 is returned as it is, and a negative library value as 0.
uint64_t zplayer::current_time() {
    const intptr_t h = m_handle.load();
    if (!h) return 0;
    const int64_t v = VX_CLOUD_Zplayer_Position(h);
    if (v < 0) return 0;
    const uint64_t u = static_cast<uint64_t>(v);
    return u > kPackedLimit ? u >> 32 : u;
}

uint64_t zplayer::duration() {
    const intptr_t h = m_handle.load();
    if (!h) return 0;
    const int64_t v = VX_CLOUD_Zplayer_Position(h);
    if (v < 0) return 0;
    const uint64_t u = static_cast<uint64_t>(v);
    // Only the packed form carries a duration: the mask takes 60000 from the example above, while
    // a plain position yields 0, meaning unknown.
    return u > kPackedLimit ? (u & kPackedLimit) : 0;
}

bool zplayer::seek(int64_t ms, int flags) {
    const intptr_t h = m_handle.load();
    if (!h || m_closing.load()) return false;
    const int ret = VX_CLOUD_Zplayer_SeekTo(h, static_cast<uint32_t>(static_cast<int32_t>(ms)), flags);
    // Lets the first picture after the seek report on_video_is_ready again.
    m_ready_reported = false;
    return ret == 0;
}

bool zplayer::capture(const char* path) {
    const intptr_t h = m_handle.load();
    if (!h) return false;
    const int ret = VX_CLOUD_Zplayer_Snap(h, path);
    LOG_INFO("zplayer::capture ret[%d] handle[%lld]", ret, static_cast<ll>(h));
    return ret == 0;
}

// A player with audio has its sound stopped before the recorder starts and switched on again after
// it stops. True from a stop only means that there was a handle; how the recording ended is
// reported through on_record_end.
bool zplayer::record(const char* path, bool start) {
    const intptr_t h = m_handle.load();
    if (!h) return false;
    if (start) {
        if (m_has_audio.load()) VX_CLOUD_Zplayer_StopSound(h);
        const int init = VX_CLOUD_Zplayer_initRecorder(h, path, "mp4", nullptr);
        const int started = VX_CLOUD_Zplayer_startRecorder(h);
        LOG_INFO("zplayer::record init[%d] start[%d] handle[%lld]", init, started, static_cast<ll>(h));
        return init == 0 && started == 0;
    }
    const int stopped = VX_CLOUD_Zplayer_stopRecorder(h);
    if (m_has_audio.load()) VX_CLOUD_Zplayer_PlaySound(h);
    LOG_INFO("zplayer::record stop[%d] handle[%lld]", stopped, static_cast<ll>(h));
    return true;
}

bool zplayer::set_play_mode(int mode) {
    const intptr_t h = m_handle.load();
    if (!h) return false;
    VX_CLOUD_Zplayer_setPlayMode(h, mode);
    return true;
}

bool zplayer::set_play_setting(const zplayer_play_setting_t* setting) {
    const intptr_t h = m_handle.load();
    if (!h) return false;
    VX_CLOUD_Zplayer_set(h, setting);
    return true;
}

bool zplayer::set_stream_type(int) {
    const intptr_t h = m_handle.load();
    if (!h) return false;
    VX_CLOUD_Zplayer_setStreamType(h, 2);
    return true;
}

bool zplayer::set_decrypt_key(const char* key, int type) {
    const intptr_t h = m_handle.load();
    if (!h) return false;
    // The caller's type numbers are not the library's: 1 is passed on as 2, and 2 as 1. Other
    // types are refused before the library sees the key.
    if (type == 1) {
        VX_CLOUD_Zplayer_setDecryptKey(h, key, 1, 2, 0);
    } else if (type == 2) {
        VX_CLOUD_Zplayer_setDecryptKey(h, key, 1, 1, 0);
    } else {
        LOG_INFO("VX_CLOUD_Zplayer_setDecryptKey unknow type handle[%lld]", static_cast<ll>(h));
        return false;
    }
    return true;
}

bool zplayer::refresh(int) {
    LOG_INFO("Refresh");
    return m_handle.load() != 0;
}

bool zplayer::set_playback_rate(float rate) {
    const intptr_t h = m_handle.load();
    if (!h) return false;
    VX_CLOUD_Zplayer_setPlayBackRate(h, rate);
    LOG_INFO("VX_CLOUD_Zplayer_setPlayBackRate rate[%f] handle[%lld]", rate, static_cast<ll>(h));
    return true;
}

// Replacing one callback by another does not wait, so the old object may still be in use when this
// returns; pass null first if it is to be deleted. The caller must not hold a lock that a running
// callback needs, or the wait for that callback never ends.
bool zplayer::set_callback(base_player_callback* callback) {
    std::unique_lock<std::mutex> lk(m_callback_mutex);
    LOG_INFO("set set_callback this[%p] handle[%p], callback %p", static_cast<void*>(this),
             reinterpret_cast<void*>(m_handle.load()), static_cast<void*>(callback));
    m_callback = callback;
    if (!callback) {
        // The old callback object may be deleted as soon as this returns.
        const int own = t_dispatching == this ? 1 : 0;
        // Called from inside a callback of this player, the caller's own use is allowed to remain:
        // with 2 users, one of them this thread, it waits until 1 is left.
        m_callback_idle.wait(lk, [this, own] { return m_callback_users <= own; });
    }
    return true;
}

bool zplayer::set_msg_callback() {
    const intptr_t h = m_handle.load();
    // -1001 is a local value that marks a missing handle in the log; the caller just gets false.
    const int ret = h ? VX_CLOUD_Zplayer_SetMsgCallBack(on_player_msg, this, h) : -1001;
    LOG_INFO("set msg callback result[%d] this[%p] handle[%p]", ret, static_cast<void*>(this),
             reinterpret_cast<void*>(h));
    return ret == 0;
}

bool zplayer::set_data_callback() {
    const intptr_t h = m_handle.load();
    const int ret = h ? VX_CLOUD_Zplayer_SetBDCallBack(h, 1, on_bandwidth, this) : -1001;
    LOG_INFO("set data callback result[%d] this[%p] handle[%p]", ret, static_cast<void*>(this),
             reinterpret_cast<void*>(h));
    return ret == 0;
}

// The format is chosen before the callback is registered, so the first picture already arrives in
// it. on_video_frame asks takes_planes again for I420 pictures, so a renderer's answer must not
// change while it is set.
bool zplayer::set_frame_callback() {
    const intptr_t h = m_handle.load();
    // A renderer that converts only the pictures it shows, at its own size,
    // takes them as decoded; the library then converts none.
    video_render_interface* render = m_render.load();
    if (h)
        VX_CLOUD_Zplayer_SetZVideoFrameFormat(
            h, render && render->takes_planes() ? ZPLAYER_FORMAT_I420 : ZPLAYER_FORMAT_RGBA);
    const int ret = h ? VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, on_video_frame, this) : -1001;
    LOG_INFO("set frame callback result[%d] this[%p] handle[%p]", ret, static_cast<void*>(this),
             reinterpret_cast<void*>(h));
    return ret == 0;
}

bool zplayer::start_remux(const char* url, const char* key, const char* out_path, int64_t start_ms, int64_t end_ms) {
    // The transcoder is kept and reused by later starts, also after a failed one; stop_remux,
    // which the destructor calls too, releases it.
    if (!m_transcode) m_transcode = VX_CLOUD_Transcode_create();
    if (!m_transcode) return false;
    return VX_CLOUD_Trancode_startRemux(m_transcode, url, start_ms, end_ms, key, 2, out_path, nullptr, nullptr) == 0;
}

bool zplayer::stop_remux() {
    if (m_transcode) {
        VX_CLOUD_Transcode_stopRemux(m_transcode);
        VX_CLOUD_Transcode_close(m_transcode);
        m_transcode = nullptr;
    }
    return true;
}

// ---- library callbacks ----------------------------------------------------

void zplayer::on_player_msg(intptr_t, int32_t code, int64_t a, int64_t b, void* user) {
    // The pin lasts until this function returns, so a destructor on another thread waits for
    // handle_msg to finish.
    pin p = try_pin(user);
    if (!p || p->m_closing.load()) return;
    p->handle_msg(code, a, b);
}

// Runs on a library thread. The codes listed return from the switch; the rest fall through to the
// error range at the end, and codes outside that range are ignored.
void zplayer::handle_msg(int32_t code, int64_t a, int64_t b) {
    switch (code) {
        case ZPLAYER_MSG_PLAY_COMPLETE:
            with_callback([](base_player_callback* cb) { cb->on_playback_complete(); });
            return;
        case ZPLAYER_MSG_BUFFERING_START:
            // Makes the next picture or the end of buffering report readiness once more.
            m_ready_reported = false;
            with_callback([](base_player_callback* cb) { cb->on_video_buffering(false); });
            return;
        case ZPLAYER_MSG_VIDEO_FRAME:
        case ZPLAYER_MSG_BUFFERING_END:
            // The exchange lets a single message through: when a picture and the end of buffering
            // follow each other, on_video_is_ready is called once.
            if (!m_ready_reported.exchange(true))
                with_callback([](base_player_callback* cb) { cb->on_video_is_ready(); });
            return;
        case ZPLAYER_MSG_RECORD_FINISHED:
        case -988:
            with_callback([](base_player_callback* cb) { cb->on_record_end(0); });
            return;
        case -989:
            with_callback([](base_player_callback* cb) { cb->on_record_end(1001); });
            return;
        case -987:
            with_callback([](base_player_callback* cb) { cb->on_record_end(1002); });
            return;
        case -977:
            with_callback([a](base_player_callback* cb) { cb->on_record_timer(static_cast<int>(a)); });
            return;
        case ZPLAYER_MSG_SEI_PRIVATE: {
            // The library frees the SEI bytes when this call returns: copy them
            // here, before anything is queued.
            const uint8_t* data = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(b));
            // For this message `a` is the byte count and `b` the address. Exactly 16 bytes would
            // leave no text, so they are ignored; 40 bytes give a 16 byte header and 24 bytes of
            // text.
            if (a <= 16 || !data) return;
            // Larger than the 16 bytes copied and zero filled, so the header is terminated.
            char header[32] = {0};
            std::memcpy(header, data, 16);
            const std::string text(reinterpret_cast<const char*>(data) + 16, static_cast<size_t>(a - 16));
            with_callback([&](base_player_callback* cb) { cb->on_sei_info(header, text.c_str()); });
            return;
        }
        case ZPLAYER_MSG_SEI:
            return;
        case ZPLAYER_MSG_VIDEO_SIZE:
            with_callback([a, b](base_player_callback* cb) {
                cb->on_resolution_changed(static_cast<int>(a), static_cast<int>(b));
            });
            return;
        default:
            break;
    }
    if (code >= -932 && code <= -809) {
        LOG_INFO("zplayer error %x %p", static_cast<unsigned>(code), static_cast<void*>(this));
        // Callers see two codes only: 1002 when the open failed, 1004 for every other code in the
        // range.
        const int err = code == ZPLAYER_MSG_OPEN_FAILED ? 1002 : 1004;
        with_callback([err](base_player_callback* cb) { cb->on_error(err); });
    }
}

void zplayer::on_bandwidth(intptr_t, uint32_t v1, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                           void* user) {
    pin p = try_pin(user);
    // m_close_started stops bandwidth and picture events as soon as a close of the current handle
    // begins, before the library's callbacks are removed.
    if (!p || p->m_closing.load() || p->m_close_started.load()) return;
    p->with_callback([v1](base_player_callback* cb) { cb->on_data_trans_info(static_cast<int>(v1)); });
}

void zplayer::on_video_frame(zplayer_video_frame_t* frame, void* user) {
    pin p = try_pin(user);
    if (!p || !frame || p->m_closing.load() || p->m_close_started.load()) return;
    // The renderer must be read after taking this mutex. Read earlier, it could be taken back and
    // deleted by its owner before the render call below.
    std::lock_guard<std::mutex> lk(render_mutex());
    video_render_interface* render = p->m_render.load();
    if (!render) return;
    if (frame->format == ZPLAYER_FORMAT_I420) {
        // Only a renderer that asked for planes gets them (a renderer set
        // while the library still sent planes misses that picture).
        if (!render->takes_planes() || !frame->data[0] || !frame->data[1] || !frame->data[2]) return;
        video_render_planes_t planes;
        for (int i = 0; i < 3; ++i) {
            planes.data[i] = frame->data[i];
            planes.linesize[i] = frame->linesize[i];
        }
        planes.width = frame->width;
        planes.height = frame->height;
        const int64_t start = now_ms();
        // Set only around render_planes, so that keep_picture can recognise the library's picture
        // behind the planes the renderer passes to it.
        t_picture = frame;
        render->render_planes(&planes);
        t_picture = nullptr;
        const int64_t cost = now_ms() - start;
        // Worth a line because the render mutex is held meanwhile: one slow renderer delays the
        // pictures of all players.
        if (cost > 100) LOG_INFO("video_render cost %d", static_cast<int>(cost));
        return;
    }
    if (frame->format != ZPLAYER_FORMAT_RGBA) return;
    // This record has no line size, so renderers count on rows of width x 4 bytes, 7680 for a
    // width of 1920.
    video_render_frame_t rec;
    rec.data = frame->data[0];
    rec.width = frame->width;
    rec.height = frame->height;
    rec.reserved = 0;
    rec.pass1 = frame->reserved0;
    rec.pass2 = frame->reserved1;
    const int64_t start = now_ms();
    render->render(&rec);
    const int64_t cost = now_ms() - start;
    if (cost > 100) LOG_INFO("video_render cost %d", static_cast<int>(cost));
}

// `scaler` is the address of a pointer that the caller keeps between calls and finally hands to
// free_scaler. `dst` must hold dst_width x 4 x dst_height bytes: 921600 for 640 x 360.
bool zplayer::scale_to_rgba(void** scaler, const video_render_planes_t& src, uint8_t* dst, int dst_width,
                            int dst_height) {
    if (!scaler) return false;
    zplayer_video_frame_t f;
    std::memset(&f, 0, sizeof f);
    for (int i = 0; i < 3; ++i) {
        f.data[i] = const_cast<uint8_t*>(src.data[i]);
        f.linesize[i] = src.linesize[i];
    }
    f.width = src.width;
    f.height = src.height;
    f.format = ZPLAYER_FORMAT_I420;
    auto** s = reinterpret_cast<zplayer_scaler_t**>(scaler);
    return VX_CLOUD_Zplayer_ScaleToRGBA(s, &f, dst, dst_width * 4, dst_width, dst_height) == 0;
}

void zplayer::free_scaler(void* scaler) { VX_CLOUD_Zplayer_FreeScaler(static_cast<zplayer_scaler_t*>(scaler)); }

// Works only inside render_planes, on the same thread and with the planes unchanged: a cropped
// width or a shifted plane pointer no longer matches t_picture and gives null. The caller owns a
// non-null result and must pass it to release_picture exactly once.
void* zplayer::keep_picture(const video_render_planes_t* planes) {
    const zplayer_video_frame_t* f = t_picture;
    if (!planes || !f || planes->width != f->width || planes->height != f->height) return nullptr;
    for (int i = 0; i < 3; ++i)
        if (planes->data[i] != f->data[i] || planes->linesize[i] != f->linesize[i]) return nullptr;
    zplayer_picture_t* kept = VX_CLOUD_Zplayer_KeepPicture(f);
    // Counted only on success, because release_picture ignores null and would never count a failed
    // one down.
    if (kept) g_kept_pictures.fetch_add(1);
    return kept;
}

void zplayer::release_picture(void* picture) {
    if (!picture) return;
    g_kept_pictures.fetch_sub(1);
    VX_CLOUD_Zplayer_ReleasePicture(static_cast<zplayer_picture_t*>(picture));
}

// A momentary value, as other threads may keep or release pictures meanwhile; a number that keeps
// growing points to results never passed to release_picture.
int64_t zplayer::kept_pictures() { return g_kept_pictures.load(); }
