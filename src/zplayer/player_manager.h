// Process-wide registry of the open players (handles), the time-sync groups
// and the shared sources.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "comn/lock.h"
#include "comn/singleton.h"

namespace zplayer {

// What the manager needs of a player. The player core derives from it (as its
// first base, so the handle is the player's address); once registered, the
// manager owns the object and deletes it on close.
class ManagedPlayer {
public:
    virtual ~ManagedPlayer() = default;
    virtual int isShared() { return 0; }
    virtual const char* sharedUrl() { return nullptr; }
    virtual int64_t sharedStreamId() { return -1; }
};

class SharedSource;

// The shared-source side installs these so the manager can detach a closed
// player's sink and close what is left at exit.
struct SharedSourceHooks {
    void (*removeSink)(int64_t uid, const void* player) = nullptr;
    void (*closeAll)() = nullptr;
};

struct SyncGroup {
    int64_t latestPlayed = 0;  // ms
    int32_t members = 1;
};

class PlayerManager : public comn::Singleton<PlayerManager> {
public:
    ~PlayerManager();

    static PlayerManager& instance() { return comn::Singleton<PlayerManager>::instance(); }

    static intptr_t handleOf(const ManagedPlayer* p) { return reinterpret_cast<intptr_t>(p); }

    ManagedPlayer* findPlayer(intptr_t handle);
    void registerPlayer(ManagedPlayer* player);
    // false when the handle is not registered; otherwise deletes the player on this thread.
    bool closePlayer(intptr_t handle);
    size_t playerCount();

    // Time-sync groups (by group id), guarded by groupLock().
    comn::CriticalSection& groupLock() { return m_groupLock; }
    std::map<int32_t, SyncGroup>& groups() { return m_groups; }

    // Shared sources (by shared uid), guarded by sharedLock().
    std::mutex& sharedLock() { return m_sharedLock; }
    std::map<int64_t, SharedSource*>& sharedSources() { return m_shared; }
    void setSharedSourceHooks(const SharedSourceHooks& hooks);

private:
    friend class comn::Singleton<PlayerManager>;
    PlayerManager();

    std::vector<ManagedPlayer*> m_players;
    comn::CriticalSection m_lock;
    std::map<int32_t, SyncGroup> m_groups;
    comn::CriticalSection m_groupLock;
    std::map<int64_t, SharedSource*> m_shared;
    std::mutex m_sharedLock;
    SharedSourceHooks m_hooks;
    bool m_sdlVideo = false;
};

}  // namespace zplayer
