// Play-settings record of a player, with the lock that guards it.
#pragma once

#include <mutex>

#include "zplayer_win.h"

namespace zplayer {

class PlaySettings {
public:
    PlaySettings();

    // Copies the caller's record, then applies the defaults for -1000 fields.
    void set(const zplayer_play_setting_t& in);
    void get(zplayer_play_setting_t& out) const;
    zplayer_play_setting_t snapshot() const;

    // Readers that need a consistent value hold this around their read.
    std::mutex& mutex() const { return m_mutex; }
    const zplayer_play_setting_t& raw() const { return m_settings; }

private:
    zplayer_play_setting_t m_settings;
    mutable std::mutex m_mutex;
};

// The catch-up speed as the audio path may use it: a caller can leave any bit
// pattern in sound_speed_1 (the integer -1000 reads as a NaN), so non-finite or
// non-positive values play at 2.0.
float effectiveSoundSpeed(float stored);

constexpr int32_t kSettingDefault = -1000;

}  // namespace zplayer
