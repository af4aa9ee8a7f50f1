#include "player_manager.h"

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}
#include <SDL.h>

#include "zplayer_log.h"

namespace zplayer {

static const char* const kTag = "[Zplayer]";

PlayerManager::PlayerManager() {
    avformat_network_init();
    // The program that loads the library owns SIGINT and SIGTERM: SDL's own
    // handlers would only queue a quit event that nobody reads here, and the
    // program would no longer end on either signal.
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
    // Headless machines have no video driver; players without a window still work.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
        m_sdlVideo = true;
    else
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s SDL video init failed: %s\n", kTag, SDL_GetError());
}

PlayerManager::~PlayerManager() {
    if (m_sdlVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    {
        comn::AutoCritSec g(m_groupLock);
        m_groups.clear();
    }
    if (m_hooks.closeAll) m_hooks.closeAll();
    // Players still registered are left alone: their threads may still run.
    comn::AutoCritSec g(m_lock);
    m_players.clear();
}

ManagedPlayer* PlayerManager::findPlayer(intptr_t handle) {
    comn::AutoCritSec g(m_lock);
    for (ManagedPlayer* p : m_players)
        if (handleOf(p) == handle) return p;
    zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s has not findPlayer:%ld\n", kTag, static_cast<long>(handle));
    return nullptr;
}

void PlayerManager::registerPlayer(ManagedPlayer* player) {
    if (!player) return;
    comn::AutoCritSec g(m_lock);
    m_players.push_back(player);
}

size_t PlayerManager::playerCount() {
    comn::AutoCritSec g(m_lock);
    return m_players.size();
}

void PlayerManager::setSharedSourceHooks(const SharedSourceHooks& hooks) {
    std::lock_guard<std::mutex> lk(m_sharedLock);
    m_hooks = hooks;
}

bool PlayerManager::closePlayer(intptr_t handle) {
    comn::AutoCritSec g(m_lock);
    auto it =
        std::find_if(m_players.begin(), m_players.end(), [handle](ManagedPlayer* p) { return handleOf(p) == handle; });
    if (it == m_players.end()) return false;
    ManagedPlayer* player = *it;
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s erase Zplayer %ld\n", kTag, static_cast<long>(handle));
    m_players.erase(it);
    g.release();
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s delete the player now %ld \n", kTag, static_cast<long>(handle));
    if (player->isShared()) {
        const char* url = player->sharedUrl();
        std::string sharedUrl = url ? url : "";
        int64_t uid = player->sharedStreamId();
        delete player;
        void (*removeSink)(int64_t, const void*) = nullptr;
        {
            std::lock_guard<std::mutex> lk(m_sharedLock);
            removeSink = m_hooks.removeSink;
        }
        // The player's address only identifies its sink; it is not dereferenced.
        if (removeSink) removeSink(uid, player);
    } else {
        delete player;
    }
    return true;
}

}  // namespace zplayer
