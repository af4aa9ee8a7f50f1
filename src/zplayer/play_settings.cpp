/*
 * Holds one player's settings record: built-in values at construction, replaced whole by a
 * caller's record, and handed out as copies. Storing and copying take the same mutex, so a copy
 * never mixes two records. Sentinel fields are resolved while storing, whereas the catch-up speed
 * gets a further check when effectiveSoundSpeed is applied to it.
 */
#include "play_settings.h"

#include <cmath>
#include <cstring>

#include "zplayer_log.h"

namespace zplayer {

static_assert(sizeof(zplayer_play_setting_t) == 88, "play settings are 88 bytes");

PlaySettings::PlaySettings() {
    std::memset(&m_settings, 0, sizeof m_settings);
    zplayer_play_setting_t& s = m_settings;
    s.skip_detect_fullstreaminfo = 0;
    s.buffering_type = 0;
    s.buffering_first = 300;
    s.buffering_max_time = 5000;
    s.use_sound_speed = 0;
    s.duration_sound_speed_1 = 10000;
    s.sound_speed_1 = 2.0f;
    s.use_rtmp_delay_reconnection = 0;
    s.duration_delay_reconnection = 20000;
    s.use_framedrop_first = 0;
    s.max_buffering_delay = 2000;
    s.open_timeout = 0;
    s.analyze_duration = 0;
    s.huikan_skip_detect_fullstreaminfo = 0;
    s.huikan_buffering_first = 300;
    s.huikan_buffering_max_time = 2000;
    s.huikan_reopen_time = 5000;
    s.huikan_use_hls_discontinuity = 1;
    s.use_ipv4 = 0;
    s.max_io_buffer = 0;
}

// Only exactly -1000 is replaced; another negative, such as -1, is kept as given.
static void defaultIf(int32_t& field, int32_t value) {
    if (field == kSettingDefault) field = value;
}

void PlaySettings::set(const zplayer_play_setting_t& in) {
    std::lock_guard<std::mutex> lk(m_mutex);
    std::memcpy(&m_settings, &in, sizeof m_settings);
    zplayer_play_setting_t& s = m_settings;
    // The fallback depends on the buffering_type just copied in: -1000 becomes 300 for type 0 and
    // 6 for any other type.
    defaultIf(s.buffering_first, s.buffering_type == 0 ? 300 : 6);
    defaultIf(s.buffering_max_time, 5000);
    defaultIf(s.use_sound_speed, 0);
    defaultIf(s.duration_sound_speed_1, 10000);
    // Catches zero within a small tolerance. A NaN fails both comparisons and stays stored.
    if (s.sound_speed_1 >= -0.000001f && s.sound_speed_1 <= 0.000001f) s.sound_speed_1 = 2.0f;
    defaultIf(s.use_rtmp_delay_reconnection, 0);
    defaultIf(s.duration_delay_reconnection, 20000);
    defaultIf(s.use_framedrop_first, 0);
    defaultIf(s.max_buffering_delay, 2000);
    defaultIf(s.open_timeout, 0);
    defaultIf(s.huikan_skip_detect_fullstreaminfo, 0);
    defaultIf(s.huikan_buffering_first, 300);
    defaultIf(s.huikan_buffering_max_time, 1000);
    // Every negative becomes 0 here, -1000 included, so the constructor's 5000 does not come back.
    if (s.huikan_reopen_time < 0) s.huikan_reopen_time = 0;
    if (s.use_ipv4 < 0) s.use_ipv4 = 0;
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO,
                "%s huikan_skip_detect_fullstreaminfo = %d,huikan_buffering_first = %d huikan_buffering_max_time = %d "
                "huikan_reopen_time = %d huikan_use_hls_discontinuity = %d\n",
                "[MediaPlayer]", s.huikan_skip_detect_fullstreaminfo, s.huikan_buffering_first,
                s.huikan_buffering_max_time, s.huikan_reopen_time, s.huikan_use_hls_discontinuity);
}

void PlaySettings::get(zplayer_play_setting_t& out) const {
    // The mutex is not recursive: a thread already holding mutex() must read raw() instead, or it
    // deadlocks.
    std::lock_guard<std::mutex> lk(m_mutex);
    std::memcpy(&out, &m_settings, sizeof out);
}

zplayer_play_setting_t PlaySettings::snapshot() const {
    zplayer_play_setting_t s;
    get(s);
    return s;
}

float effectiveSoundSpeed(float stored) {
    // The finite test is needed because NaN <= 0 is false; 1.5 passes through, while infinity
    // gives 2.0.
    if (!std::isfinite(stored) || stored <= 0.0f) return 2.0f;
    return stored;
}

}  // namespace zplayer
