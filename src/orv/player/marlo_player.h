// marlo_player: live view and recordings stored on a camera, over the device
// network SDK (tqnet). The library handle is opened as an external source;
// the SDK connects to the camera and hands over every frame, which is written
// into the handle.
//
// Process-wide: the SDK is started once; a registry maps SDK session ids to
// players. SDK callbacks arrive on SDK threads; each looks its session up in
// the registry and pins the player (see zplayer) for the length of the call,
// so a player that is being deleted is never touched. The destructor removes
// the session from the registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "orv/player/play_source.h"
#include "orv/player/zplayer.h"

struct TQNVDAudioDesc;

struct timeline_item_t {
    int64_t start_ms;
    int64_t duration_ms;
};

class marlo_player : public zplayer {
public:
    marlo_player();
    ~marlo_player() override;

    bool pause(bool pause, bool pause_audio_render) override;
    bool close() override;
    uint64_t current_time() override;
    bool seek(int64_t ms, int flags) override;
    bool set_playback_rate(float rate) override;

    bool set_device_ll_type(const char* sn, int type);
    static bool set_device_product_id(const char* sn, const char* product_id, int64_t auth_time, int rand_num,
                                      const char* authorization);
    bool handshake(const char* sn);
    bool update_secret_key(const char* sn, int count, const int32_t* indexes, const char* const* keys,
                           int secret_interval);
    bool create_session(const char* sn, int channel, int bitrate_type, int play_type, int play_mode, int sign_rule,
                        int max_cont_reconnect_cnt, const char* relay_server_id, const char* usign);
    bool media_data_switch(bool on);
    bool transfer_token(const char* token);
    bool get_recode_timeline(int64_t start_ms, int64_t end_ms);
    bool get_timelines(std::list<timeline_item_t>& out);
    // Keeps the text as the session's play info and rewrites the keys of
    // that copy for the device; `text` itself is left as it is.
    void parse_play_url(const std::string& text);

    std::string sid() const;
    std::string play_info() const;

    // Registry of SDK sessions.
    static bool add_player(const std::string& sid, marlo_player* player);
    static zplayer::pin find_player(const char* sid);
    static bool remove_player(const std::string& sid);
    // Live zplayer objects of every kind (not SDK sessions).
    static int player_count();

    // Starts the SDK once per process; false when the start failed, or
    // without an app id or SDK key. A missing setting is logged with the
    // setting's name and leaves the start to a later call.
    static bool init_sdk_once(const char* app_id, const char* sdk_key, const char* version, const char* os,
                              const char* os_version, const char* brand);

    // Opens the device session on a player whose library handle is already
    // open as an external source and playing. 0 on success, -1 for a failed
    // step, or the SDK's result of the business record.
    struct session_param_t {
        const char* app_id;
        const char* sdk_key;
        const char* transfer_token;
        const char* serial_number;
        const char* product_id;
        int64_t auth_time;
        int rand_num;
        const char* authorization;
        bool license;
        int key_count;
        const int32_t* key_indexes;
        const char* const* keys;
        int secret_interval;
        int clarity;
        const char* relay_id;
        const char* play_url;
        int channel;
        PlaySource play_type;  // live or a recording on the device
    };
    int open_session(const session_param_t& p);

    // Bitrate type for a requested clarity (0 -> 1, 1 -> 2, 2 -> 3, else 2);
    // a serial number containing "test" always gets 1.
    static int bitrate_type_for(const char* sn, int clarity);

    // The audio format written with this player's frames: {sample rate,
    // channels, bits}.
    void audio_format(int32_t out[3]) const;

private:
    static void tqnvd_init(const char* app_id, const char* sdk_key, const char* version, const char* os,
                           const char* os_version, const char* brand);
    static void on_sdk_log(const char* text);
    static void on_sdk_event(const char* sid, int code, const void* data, const void* extra);
    static int on_sdk_media(const char* sid, int type, const uint8_t* data, int length, int64_t pts, int64_t dts,
                            int key, const TQNVDAudioDesc* audio_desc);
    void handle_event(int code, const void* data, const void* extra);

    std::string m_sid;
    std::string m_sn;
    mutable std::mutex m_mutex;  // timelines, sid and play info
    std::list<timeline_item_t> m_timelines;
    std::atomic<int64_t> m_current_time{0};
    std::string m_play_info;
    // Audio format of this player's session (one per player: the library
    // sets its audio up from a player's first audio frame).
    std::atomic<int32_t> m_audio_rate{8000};
    std::atomic<int32_t> m_audio_channels{1};
    std::atomic<int32_t> m_audio_bits{16};
};
