// player_close_manager: one worker thread that stops, closes and optionally
// deletes players, in the order they were queued, so that the GUI thread
// never waits for the media library's close (which joins library threads).
//
// An entry stays queued until its close has finished; is_player_closing
// reports that. An entry closes the library handle the player held when it
// was queued: a player opened again meanwhile (the next cloud segment after
// its driver stopped waiting) keeps its new handle. At exit the worker is joined; players still queued are left
// as they are.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

class zplayer;

class player_close_manager {
public:
    static player_close_manager* instance();

    player_close_manager();
    ~player_close_manager();
    player_close_manager(const player_close_manager&) = delete;
    player_close_manager& operator=(const player_close_manager&) = delete;

    bool start_thread();
    // Queues a close (and the deletion when need_delete). False for no player
    // and for a player already queued for deletion: nothing may follow that.
    bool close_player(zplayer* player, bool need_delete);
    bool is_player_closing(zplayer* player, bool need_delete);
    // Like is_player_closing, for the entries that close library handle
    // `handle` of the player (any entry when `handle` is 0): a player opened
    // again while its earlier close is still queued needs a close of its own.
    bool is_handle_closing(zplayer* player, bool need_delete, intptr_t handle);
    // While (player, need_delete) is still queued: clears the player's
    // callback, so that the callback's owner may go away before the close
    // ends. When the worker is already deleting that player, waits until the
    // deletion has finished instead. False when no such entry is queued.
    bool detach_callback(zplayer* player, bool need_delete);
    // The worker thread's id (default-constructed before it starts).
    std::thread::id thread_id();

private:
    struct work_item {
        zplayer* player;
        bool need_delete;
        intptr_t handle;  // the player's library handle when it was queued
    };

    void deal_work_run();

    std::thread m_thread;
    std::thread::id m_thread_id;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::list<work_item> m_list_work;
    zplayer* m_deleting = nullptr;  // the player the worker is deleting now
    bool m_quit = false;
    bool m_started = false;
};
