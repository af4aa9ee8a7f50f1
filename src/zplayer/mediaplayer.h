// The HLS/VOD/file player: a player core whose source is an HLS context. It
// turns the context's events into the player's messages and runs an audio
// and a video thread that pull packets from the context's stream lists.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio_manager.h"
#include "hls.h"
#include "hls_handle.h"
#include "zplayer.h"

namespace zplayer {

class mediaplayer;

// One play: created by playAgent, held by its own cell, gone after closeSource.
struct hls_player_context {
    std::atomic<bool> exit{false};
    // Monotonic ms until which the player is paused; INT64_MAX: indefinitely.
    std::atomic<int64_t> pause_until{0};
    std::thread audio_thread, video_thread;
    zplayer_msg_callback_t callback = nullptr;
    void* user = nullptr;
    mediaplayer* player = nullptr;

    HlsSpinLock pcm_lock;
    mbuf pcm{};  // pending PCM chunks
    int64_t pcm_start = 0;
    int64_t pcm_written = 0;
    int64_t pcm_pending = 0;  // bytes in the pending list

    std::atomic<hls_handle*> audio_stream{nullptr};
    hls_stream_info_t audio_info{};
    std::atomic<hls_handle*> video_stream{nullptr};
    hls_stream_info_t video_info{};

    std::atomic<int> waiting{1};
    std::atomic<int64_t> last_output{0};
    std::atomic<int64_t> audio_clock{0};
    std::atomic<AVFormatContext*> fmt{nullptr};
    std::atomic<bool> audio_running{false};
    std::atomic<bool> buffering_reported{false};
    std::atomic<bool> video_end{false};
    std::atomic<bool> audio_end{false};
    std::atomic<bool> frames_to_flush{true};
    std::atomic<int> rotation{0};
    std::atomic<bool> cache_stopped{false};
    std::atomic<int64_t> landing{-1};
    // A seek asks the audio thread for a fresh decoder state.
    std::atomic<bool> audio_reset{false};

    // The audio and video threads wait here between steps; what they wait
    // for (the end of buffering, a seek, a stream, a pause change, the exit)
    // wakes both at once instead of after their wait.
    void wake();
    void waitVideo(int ms) { waitFor(wake_video, ms); }
    void waitAudio(int ms) { waitFor(wake_audio, ms); }

private:
    void waitFor(bool& flag, int ms);
    std::mutex wake_lock;
    std::condition_variable wake_signal;
    bool wake_video = false;
    bool wake_audio = false;
};

class mediaplayer : public Zplayer {
public:
    mediaplayer(const char* url, int keep, int64_t seekPos, int unused1, int unused2, int accurate);
    ~mediaplayer() override;

    int playAgent() override;
    int setMsgCallback(zplayer_msg_callback_t cb, void* user) override;
    int seekTo(int64_t positionMs, int flag) override;
    int64_t getPlayPos() override;
    int pause(int pause, int isFile) override;
    int setPacketCallback(zplayer_zpacket_callback_t cb, void* user) override;
    int closeSource() override;
    void keepSourceValue(int v) override { m_keep = v; }
    int64_t getCacheDuration() override;
    int stopCache(int64_t* position, int flag) override;
    int resumeCache() override;
    int setDecryptKey(const char* key, int keyType) override;
    int setSharedStream(int streamId, int master, int64_t uid) override;
    int attachSharedSource(int created, SharedSource* source) override;
    int isShared() override { return m_shared.load() ? 1 : 0; }
    const char* sharedUrl() override { return m_url; }
    int64_t sharedStreamId() override { return m_sharedUid; }

    // Milliseconds of the monotonic clock the pause times use.
    static int64_t clockMs();

private:
    static void onDemuxEvent(void* user, int event, void* payload);
    void handleEvent(hls_player_context* pc, int event, void* payload);
    void videoLooper(hls_handle* cell);
    void audioLooper(hls_handle* cell);
    int videoStep(hls_player_context* pc, bool& forced);
    int audioStep(hls_player_context* pc);
    void decodeAudio(hls_player_context* pc, mbuf* packets);
    int writePcm(hls_player_context* pc);
    // Opens (or, after a seek, reopens) the audio manager's decoder for the
    // stream; false when it cannot be used.
    bool setUpAudio(hls_player_context* pc, bool reopen);
    // Media milliseconds per output millisecond.
    float playbackRate();
    void packetHook(hls_player_context* pc, AVPacket* pkt);
    void postBoth(int32_t code);
    bool paused(hls_player_context* pc);

    char m_url[1024] = "Kavro";
    int m_keep = 0;
    int64_t m_seekPos = 0;
    int m_unused1 = 0, m_unused2 = 0;
    int m_accurate = 0;

    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_audioReadyReported{false};
    std::atomic<bool> m_forceOneFrame{false};
    std::atomic<bool> m_videoCacheFinished{false};
    std::atomic<bool> m_firstBufferingLogged{false};
    std::atomic<int64_t> m_lastAudioPts{0};
    int m_channels = 0;
    int m_sampleRate = 0;

    std::string m_key;
    int m_keyType = 0;
    int m_sharedStreamId = -1;
    SharedSource* m_sharedSource = nullptr;
    int m_sharedMaster = 0;

    comn::CriticalSection m_playLock;
    comn::CriticalSection m_decoderLock;
    hls_handle* m_hls = nullptr;
    hls_handle* m_cell = nullptr;

    // The core's audio manager: its decoder applies the playback rate and its
    // mixer source carries the volume, so speed and volume reach this player's
    // sound the same way as the core player's. The manager's own thread stays
    // idle for this player (no packets are pushed to it).
    AudioManager* m_am = nullptr;
    // Set by the audio step when it read or wrote anything.
    bool m_audioMoved = false;
};

}  // namespace zplayer
