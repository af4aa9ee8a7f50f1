/*
 * Closes players on one background thread, in the order they were queued, so that callers do not
 * block in the media library. close_player appends an entry and deal_work_run takes it; the entry
 * stays in m_list_work until its close, and deletion if asked for, is done, which is what the
 * query methods rely on. m_mutex guards the list and m_deleting, and m_cond wakes both the worker
 * and detach_callback.
 */
#include "orv/player/player_close_manager.h"

#include "common/log/xlog.h"
#include "orv/player/zplayer.h"

player_close_manager* player_close_manager::instance() {
    static player_close_manager manager;
    return &manager;
}

player_close_manager::player_close_manager() = default;

player_close_manager::~player_close_manager() {
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_quit = true;
        m_started = false;
        m_cond.notify_all();
    }
    // Joined without the lock, since the worker needs it to finish its current entry and see
    // m_quit. Entries behind that one are dropped.
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> lk(m_mutex);
    m_list_work.clear();
}

// Safe to repeat: only the first call starts a thread. Entries queued earlier are not lost, as the
// worker checks the list before it waits.
bool player_close_manager::start_thread() {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_started) return true;
    m_started = true;
    m_quit = false;
    m_thread = std::thread([this] { deal_work_run(); });
    m_thread_id = m_thread.get_id();
    return true;
}

std::thread::id player_close_manager::thread_id() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_thread_id;
}

bool player_close_manager::close_player(zplayer* player, bool need_delete) {
    if (!player) return false;
    int len;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // A player queued for deletion is gone once that entry has run: an
        // entry behind it (a segment close asked for while the owner waits
        // for the deletion) would reach freed memory.
        for (const work_item& w : m_list_work) {
            if (w.player == player && w.need_delete) {
                LOG_WARN("[player_close_manager]close_player %p already queued for deletion, need_delete=%d ignored",
                         static_cast<void*>(player), need_delete ? 1 : 0);
                return false;
            }
        }
        // The handle is noted now, so the worker can tell later whether the player was opened
        // again in between.
        m_list_work.push_back(work_item{player, need_delete, player->handle()});
        len = static_cast<int>(m_list_work.size());
        m_cond.notify_all();
    }
    // Only the pointer's value is used here; the worker may already have deleted the player.
    LOG_INFO("[player_close_manager]%s %p m_list_work len=%d", "player_close_manager::close_player",
             static_cast<void*>(player), len);
    return true;
}

bool player_close_manager::is_player_closing(zplayer* player, bool need_delete) {
    std::lock_guard<std::mutex> lk(m_mutex);
    for (const work_item& w : m_list_work)
        if (w.player == player && w.need_delete == need_delete) return true;
    return false;
}

// Like is_player_closing, but tied to one stream of the player; a handle of 0 matches any.
bool player_close_manager::is_handle_closing(zplayer* player, bool need_delete, intptr_t handle) {
    std::lock_guard<std::mutex> lk(m_mutex);
    for (const work_item& w : m_list_work)
        if (w.player == player && w.need_delete == need_delete && (handle == 0 || w.handle == handle)) return true;
    return false;
}

bool player_close_manager::detach_callback(zplayer* player, bool need_delete) {
    std::unique_lock<std::mutex> lk(m_mutex);
    auto queued = [&] {
        for (const work_item& w : m_list_work)
            if (w.player == player && w.need_delete == need_delete) return true;
        return false;
    };
    if (!queued()) return false;
    // Deletion has begun, so the player must not be touched; wait until the worker is through with
    // it.
    if (m_deleting == player) {
        m_cond.wait(lk, [&] { return m_deleting != player; });
        return true;
    }
    // The worker cannot start deleting this player while the mutex is held.
    player->set_callback(nullptr);
    return true;
}

void player_close_manager::deal_work_run() {
    static const char* const kFn = "player_close_manager::deal_work_run";
    LOG_INFO("[player_close_manager]%s begin", kFn);
    for (;;) {
        work_item item;
        {
            std::unique_lock<std::mutex> lk(m_mutex);
            // A wakeup without work is harmless: the checks below run again and the loop returns
            // to waiting.
            if (m_list_work.empty() && !m_quit) m_cond.wait(lk);
            if (m_quit) break;
            if (m_list_work.empty()) continue;
            item = m_list_work.front();
        }
        LOG_INFO("[player_close_manager]%s close begin %p %d", kFn, static_cast<void*>(item.player),
                 item.need_delete ? 1 : 0);
        // Queued with handle 7 and now holding 9, the player has a new stream: only 7 is closed
        // and 9 plays on.
        const intptr_t current = item.player->handle();
        if (item.handle != 0 && current != 0 && current != item.handle) {
            LOG_INFO("[player_close_manager]%s %p opened again since queued, close handle %lld only", kFn,
                     static_cast<void*>(item.player), static_cast<long long>(item.handle));
            item.player->close_handle_of(item.handle);
        } else {
            item.player->stop();
            item.player->close();
        }
        LOG_INFO("[player_close_manager]%s close end %p %d", kFn, static_cast<void*>(item.player),
                 item.need_delete ? 1 : 0);
        if (item.need_delete) {
            {
                // Marked under the lock before the player is freed, so detach_callback either
                // finishes first or waits.
                std::lock_guard<std::mutex> lk(m_mutex);
                m_deleting = item.player;
            }
            item.player->set_callback(nullptr);
            delete item.player;
        }
        // Clearing the mark and removing the entry happen under one lock. The front is still this
        // entry, as others only append.
        std::lock_guard<std::mutex> lk(m_mutex);
        m_deleting = nullptr;
        m_list_work.pop_front();
        m_cond.notify_all();
    }
    LOG_INFO("[player_close_manager]%s end", kFn);
}
