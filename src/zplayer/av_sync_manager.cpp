/*
 * Keeps the buffering target and the clock values of one player behind a re-entrant lock. reset()
 * takes the starting target from the owner's settings, addCacheTime() raises it when packets run
 * out, and getCacheTime() hands it out, or 0 for a player that shares a group. setOwner() has to
 * come before reset(), otherwise the fixed 300 replaces the configured value.
 */
#include "av_sync_manager.h"

#include <algorithm>
#include <mutex>

#include "comn/zclock.h"
#include "player_manager.h"
#include "zplayer.h"
#include "zplayer_log.h"

namespace zplayer {

static const char* const kZTag = "[Zplayer]";

AvSyncManager::AvSyncManager() {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s zplayer getMinCacheTime no playersetting!!!! \n", kZTag);
}

void AvSyncManager::setOwner(Zplayer* owner) {
    comn::AutoCritSec g(m_lock);
    m_owner = owner;
}

void AvSyncManager::reset() {
    comn::AutoCritSec g(m_lock);
    m_audioTime = 0;
    m_lastVideoPts = 0;
    m_addCacheTick = 0;
    m_enabled = true;
    if (m_owner) {
        zplayer_play_setting_t s = m_owner->settings().snapshot();
        // buffering_first counts only for buffering_type 0; the other types start at 300, as does
        // a manager without an owner.
        m_cacheTime = s.buffering_type == 0 ? s.buffering_first : 300;
    } else {
        m_cacheTime = 300;
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s zplayer getMinCacheTime no playersetting!!!! \n", kZTag);
    }
}

// Two or more members in the owner's group give 0, whatever the stored target is; cacheTime()
// skips that rule. m_lock is dropped before the group lock is taken, so this method does not hold
// both at once.
int32_t AvSyncManager::getCacheTime() {
    Zplayer* owner;
    {
        comn::AutoCritSec g(m_lock);
        owner = m_owner;
    }
    if (owner && owner->groupId() != 0) {
        PlayerManager& pm = PlayerManager::instance();
        comn::AutoCritSec g(pm.groupLock());
        auto it = pm.groups().find(owner->groupId());
        if (it != pm.groups().end() && it->second.members >= 2) return 0;
    }
    comn::AutoCritSec g(m_lock);
    return m_cacheTime;
}

int32_t AvSyncManager::cacheTime() {
    comn::AutoCritSec g(m_lock);
    return m_cacheTime;
}

void AvSyncManager::addCacheTime(bool streamInBackground) {
    comn::AutoCritSec g(m_lock);
    m_addCacheTick = monotonicMs32();
    int32_t max = 5000;
    int32_t mode = 0;
    if (m_owner) {
        zplayer_play_setting_t s = m_owner->settings().snapshot();
        max = s.buffering_max_time;
        mode = m_owner->playMode();
    } else {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s zplayer getMaxCacheTime no playersetting!!!! \n", kZTag);
    }
    if (mode & PLAY_MODE_CATCH_UP) max /= 2;
    // Doubling in 64 bits cannot overflow. In live mode 300 becomes 600, is raised to 3000 and
    // passes a maximum of 5000; with the catch-up flag the maximum is halved to 2500 and wins.
    int64_t grown = 2LL * m_cacheTime;
    if (grown < 3000 && (mode & PLAY_MODE_LIVE)) grown = 3000;
    m_cacheTime = static_cast<int32_t>(std::min<int64_t>(grown, max));
    // Comes after the cap, so a background stream gets 3000 even if the maximum is lower or the
    // target was higher.
    if (streamInBackground) m_cacheTime = 3000;
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s no more packets, add cache time to %d\n", kZTag, m_cacheTime);
}

void AvSyncManager::setAudioTime(int64_t ms) {
    comn::AutoCritSec g(m_lock);
    m_audioTime = ms;
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s current audio pts %lld \n", "[AVSYNC]", static_cast<long long>(ms));
}

int64_t AvSyncManager::audioTime() {
    comn::AutoCritSec g(m_lock);
    return m_audioTime;
}

void AvSyncManager::setVideoPts(int64_t pts) {
    comn::AutoCritSec g(m_lock);
    m_lastVideoPts = pts;
    // -1 means that no first time has been stored, so later calls leave the first one alone.
    if (m_firstVideoPts == -1) m_firstVideoPts = pts;
}

int64_t AvSyncManager::lastVideoPts() {
    comn::AutoCritSec g(m_lock);
    return m_lastVideoPts;
}

int64_t AvSyncManager::firstVideoPts() {
    comn::AutoCritSec g(m_lock);
    return m_firstVideoPts;
}

void AvSyncManager::setNoAudio(bool on) {
    comn::AutoCritSec g(m_lock);
    m_noAudio = on;
}

bool AvSyncManager::noAudio() {
    comn::AutoCritSec g(m_lock);
    return m_noAudio;
}

void AvSyncManager::setEnabled(bool on) {
    comn::AutoCritSec g(m_lock);
    m_enabled = on;
}

bool AvSyncManager::enabled() {
    comn::AutoCritSec g(m_lock);
    return m_enabled;
}

}  // namespace zplayer
