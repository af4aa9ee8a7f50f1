// orv_player: drives one stream for one view cell. By play type and the
// device's stream kind it plays
// - a cloud recording as a list of HLS segments through a plain zplayer
//   (segments come from the data layer; seeks may cross segments; a finished
//   segment moves on to the next),
// - an FLV stream URL through a plain zplayer,
// - a device session (live view or a recording on the camera) through a
//   marlo_player.
// It turns the player's events into Qt signals (emitted on library threads,
// so receivers on the GUI thread get them queued) and hands its player to
// player_close_manager when it closes: the GUI thread never waits for the
// media library's close itself, only (at most 5 s, with the event loop
// turning) for the close manager to finish it.
//
// _ThreadStreamfunc, seek_to, close, close_async, the data-layer slots and the
// tick run on the GUI thread.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orv/config/data_config.h"
#include "orv/player/marlo_player.h"
#include "orv/player/play_source.h"
#include "orv/player/player_interfaces.h"

class QTimer;
class data_config_t;
class zplayer;

// Open parameters, filled by the view cell. Texts are NUL-terminated.
struct orv_open_param_t {
    char product_id[32];
    char device_name[32];
    int64_t auth_time;
    int32_t rand_num;
    char sign[64];
    int32_t expire;
    int32_t key_index[20];
    char keys[20][64];
    int32_t key_count;
    int32_t secret_interval;
    char relay_id[64];
    uint8_t license;
    char app_id[64];
    char token[128];
    void* view;  // video_render_interface* in owner-draw mode, else a window id
    uint8_t owner_draw;
    int32_t play_type;  // a PlaySource: 0 live, 1 device recording, 2 cloud recording
    int32_t clarity;
    char play_url[1024];
    uint8_t is_private;
    uint8_t is_flv;
    int32_t channel;
};

class orv_player : public QObject, public base_player_callback {
    Q_OBJECT
public:
    typedef std::vector<std::shared_ptr<iot_video_message_item_t>> segment_list_t;

    // `data` is the cache whose requests cloud playback sends; null means
    // data_config_t::instance().
    explicit orv_player(data_config_t* data = nullptr);
    ~orv_player() override;

    virtual bool close();
    virtual uint64_t current_time();
    virtual bool seek_to(uint64_t ms, int flags);
    virtual void emit_seek_complete();

    int _ThreadStreamfunc(const orv_open_param_t* param);
    void close_async(bool need_delete);
    bool get_playback_timelines(int64_t start_ms, int64_t end_ms);
    bool get_timelines(std::list<timeline_item_t>& out);
    bool pause(bool pause, bool pause_audio_render);
    bool set_rate(float rate);
    bool sound_on();
    bool sound_off();
    bool record(const char* path, bool start);
    bool capture(const char* path);
    bool update_secret_key(const char* sn, int count, const int32_t* indexes, const char* const* keys, int interval);
    static int player_count();

    // Cloud playback state, for the cell and for tests.
    int segment_index() const { return m_segment_index.load(); }
    segment_list_t segments() const;
    zplayer* player() const { return m_player; }

    // The play settings every stream starts with.
    static void default_play_setting(zplayer_play_setting_t* setting);

    // base_player_callback (library and SDK threads)
    void on_video_buffering(bool buffering) override;
    void on_video_is_ready() override;
    void on_error(int code) override;
    void on_record_end(int result) override;
    void on_record_timer(int value) override;
    void on_sei_info(const char* header, const char* text) override;
    void on_resolution_changed(int a, int b) override;
    void on_playback_time_point_changed(uint64_t ms) override;
    void on_playback_pause(bool paused) override;
    void on_playback_complete() override;
    void on_playback_seek() override;
    void on_token_check_result(int result) override;
    void on_get_playback_timelines_finished() override;
    void on_data_trans_info(int value) override;

signals:
    void player_video_buffering(bool buffering = true);
    void player_video_is_ready();
    void player_error(int code);
    void player_record_end(int result);
    void player_record_timer(int value);
    void player_sei_info(QString header, QString text);
    void player_resolution_changed(int a, int b);
    void player_token_check_result(int result);
    void player_get_playback_timelines_finished();
    void player_playback_time_point_changed(uint64_t ms);
    void player_playback_pause(bool paused);
    void player_playback_complete();
    void player_playback_seek_to(uint64_t ms);
    void player_playback_seek_complete();
    void player_playback_next_video();
    void player_data_trans_info(int value);

public slots:
    void do_player_playback_seek_to(uint64_t ms);

private slots:
    void on_video_message_finish(
        std::string product_key, std::string device_name, std::string token, int64_t start_time, int64_t end_time,
        std::shared_ptr<orv_data<std::vector<std::shared_ptr<iot_video_message_item_t>>>> result);
    void on_play_url_finish(std::string product_key, std::string device_name, std::string token, std::string url,
                            std::shared_ptr<orv_data<std::shared_ptr<iot_video_play_data_t>>> result);
    void on_timer();

private:
    int open_cloud(const orv_open_param_t* p);
    int open_url(const orv_open_param_t* p);
    int open_device(const orv_open_param_t* p);
    bool seek_cloud(uint64_t ms, int flags);
    bool is_marlo() const;

    data_config_t* m_data;
    zplayer* m_player = nullptr;
    std::string m_product_key;
    std::string m_device_name;
    std::string m_token;
    std::atomic<int> m_segment_index{0};
    std::atomic<int> m_last_next_index{0};
    int m_channel = 1;
    mutable std::mutex m_mutex;  // m_segments and the choice of the next segment
    segment_list_t m_segments;
    QTimer* m_timer = nullptr;
    std::atomic<bool> m_muted{true};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_pending_pause{false};
    int64_t m_seek_target = 0;
    // The time range of the newest list request (seconds since 1970).
    int64_t m_timeline_from = -1;
    int64_t m_timeline_to = -1;
    std::mutex m_sei_mutex;
    std::string m_last_sei;
    bool m_is_marlo = false;
    bool m_cloud_connected = false;
};
