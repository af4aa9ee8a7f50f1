// zplayer: the program's object for one handle of the media library
// (zplayer_win). It opens a stream, passes the library's events to the
// object that drives it (base_player_callback), hands decoded pictures to a
// renderer in owner-draw mode, records, takes snapshots and closes the handle
// in a fixed, defensive order.
//
// Lifetime contract with the library's callbacks:
// - Every live zplayer is in a process-wide set. A library callback carries
//   the zplayer as its user value, looks it up in the set and, when found,
//   pins it for the whole call; removing a player from the set (unregister or
//   the destructor) waits until no call pins it any more. So a callback never
//   reaches a deleted player.
// - set_callback(nullptr) waits until no call is inside the callback object,
//   so its owner may be deleted right after.
// - Closing a handle joins library threads: never close on the GUI thread;
//   player_close_manager does it on its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "orv/player/player_interfaces.h"
#include "zplayer_win.h"

class zplayer {
public:
    zplayer();
    virtual ~zplayer();
    zplayer(const zplayer&) = delete;
    zplayer& operator=(const zplayer&) = delete;

    // Removes this object from the live player set (waits for callbacks in
    // progress); later callbacks for it are dropped.
    virtual void unregister();
    virtual bool open(const zplayer_open_param_t* param);
    virtual bool open_hls(const char* url, int stream_index, int start_lo, int start_hi);
    virtual bool set_volume(float volume);
    virtual float get_volume();
    virtual bool set_view(void* view, bool owner_draw);
    virtual bool play_live();
    virtual bool stop();
    virtual bool sound_on();
    virtual bool sound_off();
    virtual bool pause(bool pause, bool pause_audio_render);
    virtual bool close();
    // Play position in ms of an HLS/VOD handle.
    virtual uint64_t current_time();
    // Duration in ms when the library reports it with the position; 0 when
    // it is not known.
    virtual uint64_t duration();
    virtual bool seek(int64_t ms, int flags);
    virtual bool capture(const char* path);
    virtual bool record(const char* path, bool start);
    virtual bool set_play_mode(int mode);
    virtual bool set_play_setting(const zplayer_play_setting_t* setting);
    virtual bool set_stream_type(int type);
    virtual bool set_decrypt_key(const char* key, int type);
    virtual bool refresh(int value);
    virtual bool set_playback_rate(float rate);

    bool set_callback(base_player_callback* callback);
    bool set_msg_callback();
    bool set_data_callback();
    bool set_frame_callback();
    intptr_t handle() const { return m_handle.load(); }
    // The base close sequence for library handle `h` of this object, which
    // the object no longer holds when it was opened again since `h` was
    // meant to be closed (the close manager's queue). The object's handle
    // is cleared only when it is still `h`.
    bool close_handle_of(intptr_t h);
    bool start_remux(const char* url, const char* key, const char* out_path, int64_t start_ms, int64_t end_ms);
    bool stop_remux();

    // Number of live zplayer objects of every kind.
    static int instance_count() { return m_instance_count.load(); }
    // Converts an I420 picture to packed RGBA of dst_width x dst_height
    // (rows of dst_width x 4 bytes), scaled, with the library's colours.
    // *scaler caches the conversion (null at first; free_scaler frees it);
    // one scaler serves one thread at a time. True when written.
    static bool scale_to_rgba(void** scaler, const video_render_planes_t& src, uint8_t* dst, int dst_width,
                              int dst_height);
    static void free_scaler(void* scaler);
    // Inside render_planes: keeps the picture being handed over readable
    // (its planes unchanged) past the call, without a copy, until
    // release_picture, from any thread and also after the player closed.
    // Null when it cannot be kept (the renderer copies it then).
    static void* keep_picture(const video_render_planes_t* planes);
    static void release_picture(void* picture);
    // Pictures kept and not yet released, process-wide (for tests).
    static int64_t kept_pictures();

    // A live player held for the length of a callback: the player cannot be
    // removed from the live set (and so not deleted) while a pin exists.
    class pin {
    public:
        pin() = default;
        explicit pin(zplayer* p);  // p must already be counted (see try_pin)
        ~pin();
        pin(pin&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
        pin& operator=(pin&& other) noexcept;
        pin(const pin&) = delete;
        pin& operator=(const pin&) = delete;
        zplayer* get() const { return p_; }
        zplayer* operator->() const { return p_; }
        explicit operator bool() const { return p_ != nullptr; }

    private:
        zplayer* p_ = nullptr;
    };
    // The player at this address when it is live, pinned; empty otherwise.
    static pin try_pin(void* user);
    // True when the address is a live player (no pin is kept).
    static bool is_live(const void* player);

    // The library callbacks registered by set_msg_callback, set_data_callback
    // and set_frame_callback; the user value is the zplayer. Calls for an
    // address that is not a live player are dropped.
    static void on_player_msg(intptr_t handle, int32_t code, int64_t a, int64_t b, void* user);
    static void on_bandwidth(intptr_t handle, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t r1,
                             uint32_t r2, uint32_t z1, uint32_t z2, void* user);
    static void on_video_frame(zplayer_video_frame_t* frame, void* user);

    // Flags read and written from several threads.
    bool is_closing() const { return m_closing.load(); }
    bool is_close_started() const { return m_close_started.load(); }
    bool is_feeding_data() const { return m_feeding_data.load(); }
    bool has_audio() const { return m_has_audio.load(); }
    bool is_muted() const { return m_muted.load(); }

protected:
    // Runs f(callback) when a callback is set; the callback cannot be
    // replaced by set_callback(nullptr) until f returns.
    template <class F>
    void with_callback(F&& f);

    // The base close sequence for handle `h`, captured by the caller when
    // the close began (not virtual: the destructor uses it). Everything is
    // done on `h`; the member is cleared only while it still holds `h`, so
    // a handle opened meanwhile on this object stays open and in place.
    bool close_handle(intptr_t h);

    base_player_callback* m_callback = nullptr;
    // Read by the picture callback under the render mutex. Setting a
    // renderer needs no lock (the GUI thread must not queue behind every
    // player's picture copies); taking it back waits for a delivery in
    // progress.
    std::atomic<video_render_interface*> m_render{nullptr};
    std::atomic<intptr_t> m_handle{0};
    // The last view given to set_view; open_hls applies it to every new handle.
    void* m_pending_view = nullptr;
    bool m_pending_owner_draw = false;
    void* m_transcode = nullptr;
    std::atomic<bool> m_ready_reported{false};
    float m_saved_volume = 0.0f;
    std::atomic<bool> m_has_audio{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_feeding_data{false};
    std::atomic<bool> m_muted{false};
    std::atomic<bool> m_close_started{false};
    std::atomic<int64_t> m_last_ts_check{0};

    static std::atomic<int> m_instance_count;

private:
    static void player_init();
    static void on_library_log(int level, const char* text, int length);
    void handle_msg(int32_t code, int64_t a, int64_t b);

    // Guarded by the live player set's mutex.
    int m_pins = 0;
    bool m_registered = false;

    // The player whose callback this thread is running, so that a
    // set_callback(nullptr) made from inside it does not wait for itself.
    static thread_local const zplayer* t_dispatching;
    std::mutex m_callback_mutex;
    std::condition_variable m_callback_idle;
    int m_callback_users = 0;
};

template <class F>
void zplayer::with_callback(F&& f) {
    base_player_callback* cb;
    {
        std::lock_guard<std::mutex> lk(m_callback_mutex);
        cb = m_callback;
        if (!cb) return;
        ++m_callback_users;
    }
    const zplayer* outer = t_dispatching;
    t_dispatching = this;
    f(cb);
    t_dispatching = outer;
    std::lock_guard<std::mutex> lk(m_callback_mutex);
    if (--m_callback_users == 0) m_callback_idle.notify_all();
}
