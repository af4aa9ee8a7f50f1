/*
 * Opens, steers and closes one stream; the cloud case runs as a chain of asynchronous steps.
 * _ThreadStreamfunc creates the player where one is needed, get_playback_timelines fills
 * m_segments through on_video_message_finish, seek_cloud picks a segment and requests its URL, and
 * on_play_url_finish opens it at the stored target. on_timer reports the position, and
 * on_playback_complete moves on by a signal that leads back into seek_cloud. m_mutex guards
 * m_segments, while the segment index and the pause and mute choices are atomics. An open
 * overwrites m_player, so close has to come before the next open.
 */
#include "orv/player/orv_player.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaType>
#include <QTimer>

#include <cstring>

#include "common/log/xlog.h"
#include "common/utils/text_utils.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/player/player_close_manager.h"
#include "orv/player/zplayer.h"

namespace {

typedef long long ll;

// Upper bound of the wait in close_async. Past it the close simply goes on in the worker, and a
// player queued for deletion loses its callback first.
constexpr int kCloseWaitMs = 5000;
constexpr int kTickMs = 1000;
// A seek into the last 2 s of a segment goes to the following one.
constexpr int64_t kSegmentTailMs = 2000;
// One second short of 24 hours: a range that starts at 00:00:00 ends at 23:59:59 and does not
// touch the next day.
constexpr int64_t kDayMs = 86399000;

// Queued signals copy their arguments by meta type, so these must be registered before any such
// signal crosses threads. The function-local static makes the registration run once, however many
// players are constructed.
void register_meta_types() {
    static const bool done = [] {
        qRegisterMetaType<uint64_t>("uint64_t");
        qRegisterMetaType<int64_t>("int64_t");
        qRegisterMetaType<std::string>("std::string");
        return true;
    }();
    (void)done;
}

}  // namespace

orv_player::orv_player(data_config_t* data) : m_data(data ? data : data_config_t::instance()) { register_meta_types(); }

// Unlike close, this does not wait for the worker. The callback is cleared before the player is
// queued, so that the player no longer holds a pointer to this object while its close is still to
// come. After a close_async(true) m_player is already null and nothing is queued twice.
orv_player::~orv_player() {
    if (m_player) {
        zplayer* p = m_player;
        m_player = nullptr;
        p->unregister();
        p->set_callback(nullptr);
        player_close_manager::instance()->close_player(p, true);
    }
    delete m_timer;
    m_timer = nullptr;
}

void orv_player::default_play_setting(zplayer_play_setting_t* s) {
    // Fields not set below stay 0, so a field added to the struct starts as 0 in every stream.
    std::memset(s, 0, sizeof(*s));
    s->skip_detect_fullstreaminfo = 1;
    s->buffering_type = 0;
    s->buffering_first = 300;
    s->buffering_max_time = 4000;
    s->use_sound_speed = 1;
    s->duration_sound_speed_1 = 3000;
    s->sound_speed_1 = 2.0f;
    s->use_rtmp_delay_reconnection = 1;
    s->duration_delay_reconnection = 10000;
    s->use_framedrop_first = 0;
    s->max_buffering_delay = 1000;
    s->open_timeout = 2000;
    s->analyze_duration = 0;
    s->huikan_skip_detect_fullstreaminfo = 1;
    s->huikan_buffering_first = 300;
    s->huikan_buffering_max_time = 2000;
}

// Guards the casts to marlo_player. m_is_marlo keeps its last value after a close, so it counts
// only together with a player.
bool orv_player::is_marlo() const { return m_player && m_is_marlo; }

// ---- open -----------------------------------------------------------------

int orv_player::_ThreadStreamfunc(const orv_open_param_t* p) {
    // The close worker has to run before a player exists that may need closing; repeated calls do
    // nothing.
    player_close_manager::instance()->start_thread();
    if (!p) return -1;
    const bool has_url = p->play_url[0] != '\0';
    const PlaySource source = play_source_of(p->play_type);
    if (source == PlaySource::DeviceRecording) {
        // These recordings get no player here. Finishing the timeline request at once keeps the
        // receiver from waiting for a list; get_timelines then succeeds and adds nothing.
        if (p->is_private || (p->is_flv && has_url)) {
            emit player_get_playback_timelines_finished();
            return 0;
        }
        return open_device(p);
    }
    if (source == PlaySource::Live) return (p->is_flv && has_url) ? open_url(p) : open_device(p);
    // Reached by any value that is neither Live nor DeviceRecording, so an unknown play type is
    // opened as a cloud recording too.
    return open_cloud(p);
}

// Opens no media yet. It prepares an idle player with segment index -1 and keeps the keys for
// later requests; the first seek into a loaded list starts playback.
int orv_player::open_cloud(const orv_open_param_t* p) {
    zplayer* player = new zplayer();
    player->set_callback(this);
    player->set_view(p->view, p->owner_draw != 0);
    m_player = player;
    m_is_marlo = false;
    m_product_key = field_text(p->product_id);
    m_device_name = field_text(p->device_name);
    m_token = field_text(p->token);
    m_channel = p->channel;
    m_segment_index = -1;
    on_token_check_result(0);
    if (!m_cloud_connected) {
        m_cloud_connected = true;
        connect(m_data, &data_config_t::device_async_get_video_message_finish, this,
                &orv_player::on_video_message_finish);
        connect(m_data, &data_config_t::device_async_get_video_play_url_finish, this, &orv_player::on_play_url_finish);
        connect(this, &orv_player::player_playback_seek_to, this, &orv_player::do_player_playback_seek_to);
    }
    // Created at the first cloud open and reused by later ones, since close only stops it.
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(kTickMs);
        connect(m_timer, &QTimer::timeout, this, &orv_player::on_timer);
    }
    m_timer->start();
    return 0;
}

// Plays the URL directly, without segments or a tick. On failure the player stays in m_player, so
// the owner still has to call close to release it.
int orv_player::open_url(const orv_open_param_t* p) {
    zplayer* player = new zplayer();
    player->set_callback(this);
    player->set_view(p->view, p->owner_draw != 0);
    m_player = player;
    m_is_marlo = false;
    player->open_hls(p->play_url, p->channel, 0, 0);
    if (!player->set_msg_callback()) {
        LOG_ERROR("_ThreadStreamfunc __ZplayerHelper->SetMsgCallback() fail");
        return -1;
    }
    zplayer_play_setting_t setting;
    default_play_setting(&setting);
    player->set_play_setting(&setting);
    if (!player->play_live()) {
        LOG_ERROR("_ThreadStreamfunc __ZplayerHelper->Play() fail");
        return -1;
    }
    // m_muted starts out true, so a stream is silent until sound_on has been called.
    if (m_muted.load()) player->sound_off();
    return 0;
}

// Sets up the player completely (source, view, callbacks, settings) and opens the session last, so
// that the player is ready when the session begins. A failure at any step returns -1 and leaves
// the player in m_player for close to release.
int orv_player::open_device(const orv_open_param_t* p) {
    marlo_player* player = new marlo_player();
    player->set_callback(this);
    m_player = player;
    m_is_marlo = true;
    m_product_key = field_text(p->product_id);
    m_device_name = field_text(p->device_name);

    zplayer_open_param_t open_param;
    std::memset(&open_param, 0, sizeof(open_param));
    open_param.external_source = 1;
    if (!player->open(&open_param)) {
        LOG_ERROR("_ThreadStreamfunc __ZplayerHelper->Open() fail");
        return -1;
    }
    player->set_stream_type(2);
    player->set_view(p->view, p->owner_draw != 0);
    if (!player->play_live()) {
        LOG_ERROR("_ThreadStreamfunc __ZplayerHelper->Play() fail");
        return -1;
    }
    player->set_volume(0.0f);
    if (!player->set_msg_callback()) {
        LOG_ERROR("_ThreadStreamfunc __ZplayerHelper->SetMsgCallback() fail");
        return -1;
    }
    player->set_data_callback();
    player->set_play_mode(8);
    zplayer_play_setting_t s;
    default_play_setting(&s);
    player->set_play_setting(&s);
    LOG_INFO(
        "_ThreadStreamfunc play setting skip_detect_fullstreaminfo[%d] buffering_type[%d] buffering_first[%d] "
        "buffering_max_time[%d] use_sound_speed[%d] duration_sound_speed_1[%d] sound_speed_1[%f] "
        "use_rtmp_delay_reconnection[%d] duration_delay_reconnection[%d] use_framedrop_first[%d] "
        "max_buffering_delay[%d] open_timeout[%d] analyze_duration[%d] huikan_skip_detect_fullstreaminfo[%d] "
        "huikan_buffering_first[%d] huikan_buffering_max_time[%d]",
        s.skip_detect_fullstreaminfo, s.buffering_type, s.buffering_first, s.buffering_max_time, s.use_sound_speed,
        s.duration_sound_speed_1, s.sound_speed_1, s.use_rtmp_delay_reconnection, s.duration_delay_reconnection,
        s.use_framedrop_first, s.max_buffering_delay, s.open_timeout, s.analyze_duration,
        s.huikan_skip_detect_fullstreaminfo, s.huikan_buffering_first, s.huikan_buffering_max_time);

    const std::string relay_id = field_text(p->relay_id);
    const std::string sign = field_text(p->sign);
    const std::string play_url = field_text(p->play_url);
    LOG_INFO("_ThreadStreamfunc relayId[%s] sn[%s] productId[%s] license[%d]", relay_id.c_str(), m_device_name.c_str(),
             m_product_key.c_str(), p->license ? 1 : 0);
    if (m_device_name.empty()) {
        LOG_ERROR("_ThreadStreamfunc key param is null");
        return -1;
    }
    // Either sign and relay_id together or a play_url is enough. A sign without relay_id fails
    // when play_url is empty, but passes with one.
    if ((sign.empty() || relay_id.empty()) && play_url.empty()) {
        LOG_ERROR("_ThreadStreamfunc key param is null 2");
        return -1;
    }

    const std::string app_id = field_text(p->app_id);
    // Clamped to the size of the arrays: 25 becomes 20 and -3 becomes 0, so the loop below never
    // leaves them.
    const int key_count = std::max(0, std::min(p->key_count, 20));
    const char* key_ptrs[20];
    // Owns the texts that key_ptrs points into. A fixed array never moves its strings, so the
    // pointers stay valid until this method returns.
    std::string key_texts[20];
    for (int i = 0; i < key_count; ++i) {
        key_texts[i] = field_text(p->keys[i]);
        key_ptrs[i] = key_texts[i].c_str();
    }
    app_config_t* config = app_config_t::instance();
    // Holds bare pointers into the locals above and the config. The texts are named locals for
    // that reason: the c_str() of a temporary would dangle before open_session reads it.
    marlo_player::session_param_t sp;
    sp.app_id = app_id.c_str();
    sp.sdk_key = config->sdk_key.c_str();
    sp.transfer_token = config->transfer_token.c_str();
    sp.serial_number = m_device_name.c_str();
    sp.product_id = m_product_key.c_str();
    sp.auth_time = p->auth_time;
    sp.rand_num = p->rand_num;
    sp.authorization = sign.c_str();
    sp.license = p->license != 0;
    sp.key_count = key_count;
    sp.key_indexes = p->key_index;
    sp.keys = key_ptrs;
    sp.secret_interval = p->secret_interval;
    sp.clarity = p->clarity;
    sp.relay_id = relay_id.c_str();
    sp.play_url = play_url.c_str();
    sp.channel = p->channel;
    sp.play_type = play_source_of(p->play_type);
    return player->open_session(sp);
}

// ---- close ----------------------------------------------------------------

bool orv_player::close() {
    // Disconnected before close_async, whose wait turns the event loop: answers the data layer
    // emits during that wait no longer start work on a player being closed.
    disconnect(m_data, &data_config_t::device_async_get_video_message_finish, this,
               &orv_player::on_video_message_finish);
    disconnect(m_data, &data_config_t::device_async_get_video_play_url_finish, this, &orv_player::on_play_url_finish);
    m_cloud_connected = false;
    // Stopped before the wait below as well, so no tick runs while the event loop turns.
    if (m_timer) m_timer->stop();
    close_async(true);
    m_player = nullptr;
    return true;
}

// Queues the player with the close worker, then waits for that entry to finish. With need_delete
// false only the current stream is closed and the player object is kept for the next segment; with
// true the worker also deletes it. If the same close is already queued, it returns without
// waiting.
void orv_player::close_async(bool need_delete) {
    zplayer* player = m_player;
    LOG_WARN("close_async begin this %p, need_delete=%d,  m_player %p,", static_cast<void*>(this), need_delete ? 1 : 0,
             static_cast<void*>(player));
    if (!player) return;
    player_close_manager* manager = player_close_manager::instance();
    // A segment player opened again while the close of its previous segment
    // is still queued (that close outlived its wait) needs a close of its
    // own, or the new segment's handle would never be closed.
    const bool queued = need_delete ? manager->is_player_closing(player, true)
                                    : manager->is_handle_closing(player, false, player->handle());
    if (queued) {
        LOG_ERROR("close_async is_palyer_closing %p", static_cast<void*>(player));
        if (need_delete) m_player = nullptr;
        return;
    }
    manager->close_player(player, need_delete);
    // Once its deletion is queued the player belongs to the close worker:
    // what runs during the wait below (a seek, a segment change) finds no
    // player instead of one about to be freed.
    if (need_delete) m_player = nullptr;
    // The loop keeps handling queued signals and timers but holds back user input, so slots of
    // this object can run before it ends. Callers must not rely on state they read before calling
    // close_async.
    QElapsedTimer waited;
    waited.start();
    while (manager->is_player_closing(player, need_delete) && waited.elapsed() < kCloseWaitMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    // m_player was let go when the deletion was queued; a player opened
    // during the wait is the new one and stays.
    if (need_delete && manager->is_player_closing(player, need_delete)) {
        LOG_INFO("close_async will crash %p", static_cast<void*>(player));
        // Late events must not reach this object once it is gone.
        manager->detach_callback(player, need_delete);
        LOG_INFO("close_async will crash end %p", static_cast<void*>(player));
    }
    on_video_buffering(false);
    LOG_INFO("close_async end %p", static_cast<void*>(player));
}

// ---- control ----------------------------------------------------------------

uint64_t orv_player::current_time() { return m_player ? m_player->current_time() : 0; }

void orv_player::emit_seek_complete() { emit player_playback_seek_complete(); }

// Takes milliseconds; an end of -1 means one day from the start. A device session is asked
// directly, while cloud lists come from the data layer and arrive later in
// on_video_message_finish.
bool orv_player::get_playback_timelines(int64_t start_ms, int64_t end_ms) {
    if (end_ms == -1) end_ms = start_ms + kDayMs;
    if (is_marlo()) return static_cast<marlo_player*>(m_player)->get_recode_timeline(start_ms, end_ms);
    // With no player there is nobody to ask; the signal still comes, so a receiver waiting for the
    // list is released.
    if (!m_player) {
        emit player_get_playback_timelines_finished();
        return true;
    }
    // Only the answer to the newest request is taken: an earlier day's list
    // arriving after it would replace the day now shown.
    m_timeline_from = start_ms / 1000;
    // The data layer counts in seconds, so 86399999 ms becomes 86399. Both ends are stored before
    // the request because the answer is accepted only if it carries exactly these values.
    m_timeline_to = end_ms / 1000;
    m_data->device_get_video_message_async(m_product_key.c_str(), m_device_name.c_str(), m_token.c_str(),
                                           m_timeline_from, m_timeline_to, nullptr, 0, this);
    return true;
}

// Appends to out without clearing it. Cloud segments are converted from seconds to milliseconds:
// ctime 1000 with duration 60 gives 1000000 and 60000. The duration is widened first, as a 32-bit
// product would overflow beyond 2147483 s.
bool orv_player::get_timelines(std::list<timeline_item_t>& out) {
    if (is_marlo()) return static_cast<marlo_player*>(m_player)->get_timelines(out);
    if (!m_player) return true;
    std::lock_guard<std::mutex> lk(m_mutex);
    for (const auto& s : m_segments)
        out.push_back(timeline_item_t{s->ctime * 1000, static_cast<int64_t>(s->duration) * 1000});
    return true;
}

// Copies the list under the lock, but the records themselves are shared. A new list brings new
// records, so a caller's copy stays intact when the list is replaced.
orv_player::segment_list_t orv_player::segments() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_segments;
}

bool orv_player::pause(bool pause, bool pause_audio_render) {
    // Remembered even without a player or while a segment is being changed; on_timer applies it to
    // the segment opened next.
    m_paused = pause;
    if (!m_player) return false;
    const bool ret = m_player->pause(pause, pause_audio_render);
    if (!is_marlo()) emit player_playback_pause(pause);
    return ret;
}

bool orv_player::set_rate(float rate) { return m_player ? m_player->set_playback_rate(rate) : false; }

bool orv_player::sound_on() {
    // Kept apart from the player, so the choice also holds for segments opened later. Without a
    // player the call returns false, yet the choice is stored.
    m_muted = false;
    return m_player ? m_player->sound_on() : false;
}

bool orv_player::sound_off() {
    m_muted = true;
    return m_player ? m_player->sound_off() : false;
}

bool orv_player::record(const char* path, bool start) { return m_player ? m_player->record(path, start) : false; }

bool orv_player::capture(const char* path) { return m_player ? m_player->capture(path) : false; }

bool orv_player::update_secret_key(const char* sn, int count, const int32_t* indexes, const char* const* keys,
                                   int interval) {
    // Only a device session takes new keys; the cast below is valid for a marlo_player alone.
    if (!is_marlo()) return false;
    return static_cast<marlo_player*>(m_player)->update_secret_key(sn, count, indexes, keys, interval);
}

int orv_player::player_count() { return marlo_player::player_count(); }

// ---- cloud recordings ---------------------------------------------------------

void orv_player::on_video_message_finish(
    std::string product_key, std::string device_name, std::string, int64_t start_time, int64_t end_time,
    std::shared_ptr<orv_data<std::vector<std::shared_ptr<iot_video_message_item_t>>>> result) {
    // The data layer's signal reaches every connected player, so an answer counts only if it
    // carries this object as context and names the current device.
    if (!result || result->context != this || product_key != m_product_key || device_name != m_device_name) return;
    if (start_time != m_timeline_from || end_time != m_timeline_to) return;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_segments.clear();
        // On an error the list stays empty, and the finished signal below is still emitted.
        if (result->err_no == 0) {
            // Own copies: the records are shared with every other receiver,
            // and the overlap trim below changes durations.
            for (const auto& rec : result->data)
                if (rec) m_segments.push_back(std::make_shared<iot_video_message_item_t>(*rec));
        }
        // Shortens a segment that runs into its successor; this relies on the list being in
        // ascending order of ctime. With ctime 100, duration 60 and the next at 150, the duration
        // becomes 49. Two segments with the same ctime would give -1, which is raised to 0.
        for (size_t i = 0; i + 1 < m_segments.size(); ++i) {
            iot_video_message_item_t& cur = *m_segments[i];
            const iot_video_message_item_t& next = *m_segments[i + 1];
            if (next.ctime < cur.ctime + cur.duration) {
                const int64_t d = next.ctime - cur.ctime - 1;
                cur.duration = d < 0 ? 0 : static_cast<int>(d);
            }
        }
        if (m_segment_index.load() > static_cast<int>(m_segments.size())) m_segment_index = -1;
    }
    // Emitted after the lock is released: a directly connected receiver may call get_timelines,
    // which locks m_mutex again, and std::mutex is not recursive.
    emit player_get_playback_timelines_finished();
}

bool orv_player::seek_to(uint64_t ms, int flags) {
    // A seek from outside starts a new run of automatic moves.
    m_last_next_index = -1;
    return seek_cloud(ms, flags);
}

// The automatic move to the next segment. It bypasses seek_to so that m_last_next_index survives
// and on_playback_complete can see which move it made last.
void orv_player::do_player_playback_seek_to(uint64_t ms) { seek_cloud(ms, 0); }

// For cloud playback ms is absolute time since 1970, as are the segments' start times. Within the
// active segment the player seeks directly; for another one the stream is closed and a URL
// requested, so true then means only that the change has begun.
bool orv_player::seek_cloud(uint64_t ms, int flags) {
    emit player_video_buffering(true);
    if (is_marlo()) return m_player->seek(static_cast<int64_t>(ms), flags);
    if (!m_player) return false;

    const int64_t target = static_cast<int64_t>(ms);
    int found = -1;
    int after_last_ended = 0;
    int64_t found_start = 0;
    std::string video_url;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Takes the segment containing the target, else the one after the last that ended before
        // it. With segments at 100 s and 200 s, each 60 s long, the first covers 100000 to 158000:
        // target 159000 goes to the second, 50000 to the first, and 259000 finds none.
        for (size_t i = 0; i < m_segments.size(); ++i) {
            const int64_t start = m_segments[i]->ctime * 1000;
            const int64_t end = start + static_cast<int64_t>(m_segments[i]->duration) * 1000 - kSegmentTailMs;
            if (start <= target && target <= end) {
                found = static_cast<int>(i);
                break;
            }
            if (end < target) after_last_ended = static_cast<int>(i) + 1;
        }
        if (found < 0 && after_last_ended < static_cast<int>(m_segments.size())) found = after_last_ended;
        if (found >= 0) {
            // Copied under the lock, because the list may be replaced while close_async turns the
            // event loop below.
            found_start = m_segments[found]->ctime * 1000;
            video_url = field_text(m_segments[found]->video_url);
        }
    }
    if (found < 0) {
        // Past the last segment, playback ends once: the index becomes -1, so a further seek
        // beyond the end returns false without another complete signal.
        if (m_segment_index.load() != -1) {
            close_async(false);
            m_segment_index = -1;
            emit player_playback_complete();
        }
        return false;
    }
    if (found != m_segment_index.load()) {
        // Set before close_async, so whatever runs during its wait already works with the new
        // segment.
        m_segment_index = found;
        close_async(false);
        // on_play_url_finish turns this absolute time into an offset within the segment, as the
        // URL arrives only later.
        m_seek_target = target;
        m_data->device_get_video_play_url_async(m_product_key.c_str(), m_device_name.c_str(), m_token.c_str(),
                                                video_url.c_str(), this);
        return true;
    }
    if (target != found_start) m_player->seek(target - found_start, flags);
    return true;
}

void orv_player::on_play_url_finish(std::string product_key, std::string device_name, std::string, std::string url,
                                    std::shared_ptr<orv_data<std::shared_ptr<iot_video_play_data_t>>> result) {
    if (!result || result->context != this || product_key != m_product_key || device_name != m_device_name) return;
    // The player may have been closed, or replaced by a device session, while the request was
    // under way.
    if (!m_player || is_marlo()) return;
    std::shared_ptr<iot_video_message_item_t> segment;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        const int i = m_segment_index.load();
        if (i < 0 || i >= static_cast<int>(m_segments.size())) return;
        segment = m_segments[i];
    }
    // Another seek may have changed the segment since the request; a URL for the segment left
    // behind must not be opened.
    if (url != field_text(segment->video_url)) return;
    if (result->err_no != 0 || !result->data) {
        LOG_ERROR("_ThreadStreamfunc play url of the segment failed err[%d]", result->err_no);
        return;
    }
    // Milliseconds from the segment's start, passed as two 32-bit halves, low half first. Target
    // 130000 in a segment with ctime 100 gives 30000 and 0.
    const int64_t offset = m_seek_target - segment->ctime * 1000;
    m_player->open_hls(result->data->url, m_channel, static_cast<int>(static_cast<uint32_t>(offset)),
                       static_cast<int>(static_cast<uint64_t>(offset) >> 32));
    if (!m_player->set_msg_callback()) {
        LOG_ERROR("_ThreadStreamfunc __ZplayerHelper->SetMsgCallback() fail");
        return;
    }
    zplayer_play_setting_t setting;
    default_play_setting(&setting);
    m_player->set_play_setting(&setting);
    // The key is set before play_live, so that decryption is ready when playback starts; other
    // values of video_encrypt play without a key.
    if (segment->video_encrypt == 1 || segment->video_encrypt == 2)
        m_player->set_decrypt_key(segment->video_secretkey, segment->video_encrypt);
    if (!m_player->play_live()) {
        LOG_ERROR("_ThreadStreamfunc __ZplayerHelper->Play() fail");
        return;
    }
    if (m_muted.load()) m_player->sound_off();
    // Leaves a remembered pause to the next tick, up to a second after playback has started.
    m_pending_pause = true;
}

// Reports the position in absolute time. The player counts from the start of its segment, so
// position 5000 in a segment with ctime 100 is reported as 105000.
void orv_player::on_timer() {
    if (!m_player) return;
    // The exchange consumes the flag even when nothing is paused, so each opened segment is
    // checked once and a later resume is not undone.
    if (m_pending_pause.exchange(false) && m_paused.load()) m_player->pause(true, true);
    uint64_t t = m_player->current_time();
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        const int i = m_segment_index.load();
        if (i >= 0 && i < static_cast<int>(m_segments.size())) t += static_cast<uint64_t>(m_segments[i]->ctime) * 1000;
    }
    on_playback_time_point_changed(t);
}

// ---- callbacks ----------------------------------------------------------------

void orv_player::on_video_buffering(bool buffering) { emit player_video_buffering(buffering); }
void orv_player::on_video_is_ready() { emit player_video_is_ready(); }
void orv_player::on_error(int code) { emit player_error(code); }
void orv_player::on_record_end(int result) { emit player_record_end(result); }
void orv_player::on_record_timer(int value) { emit player_record_timer(value); }
void orv_player::on_resolution_changed(int a, int b) { emit player_resolution_changed(a, b); }
void orv_player::on_playback_time_point_changed(uint64_t ms) { emit player_playback_time_point_changed(ms); }
void orv_player::on_playback_pause(bool paused) { emit player_playback_pause(paused); }
void orv_player::on_playback_seek() {}
void orv_player::on_token_check_result(int result) { emit player_token_check_result(result); }
void orv_player::on_get_playback_timelines_finished() { emit player_get_playback_timelines_finished(); }
void orv_player::on_data_trans_info(int value) { emit player_data_trans_info(value); }

void orv_player::on_sei_info(const char* header, const char* text) {
    if (!text) return;
    // An empty text has length 0 and counts as a prefix of whatever came last, so it is never
    // forwarded. After "abcdef", "abc" is dropped while "abcdefg" goes through.
    const size_t len = std::strlen(text);
    {
        std::lock_guard<std::mutex> lk(m_sei_mutex);
        // Equal, or a prefix of the last text: already forwarded.
        if (m_last_sei.compare(0, len, text, len) == 0 && m_last_sei.size() >= len) return;
        m_last_sei = text;
    }
    // The header need not be NUL-terminated: at most 16 bytes of it are read, and a null one
    // becomes an empty string.
    emit player_sei_info(QString::fromUtf8(header ? header : "", header ? static_cast<int>(strnlen(header, 16)) : 0),
                         QString::fromUtf8(text, static_cast<int>(len)));
}

// Chooses the next segment but does not seek itself. Called on a library thread, it emits
// player_playback_seek_to, which Qt queues to the GUI thread, where closing and opening belong.
void orv_player::on_playback_complete() {
    if (m_is_marlo) {
        emit player_playback_complete();
        return;
    }
    int next = -1;
    uint64_t next_start = 0;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        int candidate = m_segment_index.load() + 1;
        // The move to this segment was already requested and the index has not reached it. With
        // index 0 a first completion picks 1; a second one before the seek has run picks 2.
        if (m_last_next_index.load() == candidate) ++candidate;
        if (candidate >= 0 && candidate < static_cast<int>(m_segments.size())) {
            next = candidate;
            m_last_next_index = next;
            // The seek goes to the exact start. A segment shorter than 2 s has its usable end
            // before that start, so seek_cloud lands on the one after it.
            next_start = static_cast<uint64_t>(m_segments[next]->ctime) * 1000;
        }
    }
    const bool moved = next >= 0;
    if (moved) {
        // The signals go out after m_mutex is released, because seek_cloud locks it and would
        // deadlock if the slot ran directly.
        emit player_playback_next_video();
        emit player_playback_seek_to(next_start);
        emit player_video_buffering(true);
    }
    if (!moved) emit player_playback_complete();
}
