// Per-player clocks shared by the audio and the video path: the audio clock,
// the first and last video times and the wanted buffering time.
#pragma once

#include <cstdint>

#include "comn/lock.h"

namespace zplayer {

class Zplayer;

class AvSyncManager {
public:
    AvSyncManager();
    virtual ~AvSyncManager() = default;

    void setOwner(Zplayer* owner);
    void reset();

    int32_t getCacheTime();
    // Lengthens the buffering target after an underrun.
    void addCacheTime(bool streamInBackground);
    int32_t cacheTime();

    void setAudioTime(int64_t ms);
    int64_t audioTime();
    void setVideoPts(int64_t pts);  // last, and first while unset
    int64_t lastVideoPts();
    int64_t firstVideoPts();
    void setNoAudio(bool on);
    bool noAudio();
    void setEnabled(bool on);
    bool enabled();

    comn::CriticalSection& lock() { return m_lock; }

private:
    comn::CriticalSection m_lock;
    int32_t m_cacheTime = 300;
    int64_t m_addCacheTick = 0;
    int64_t m_lastVideoPts = 0;
    int64_t m_firstVideoPts = -1;
    int64_t m_audioTime = 0;
    bool m_noAudio = false;
    bool m_enabled = true;
    Zplayer* m_owner = nullptr;
};

}  // namespace zplayer
