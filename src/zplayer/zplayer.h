// The player core: the object behind every handle of the player exports.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio_path.h"
#include "av_sync_manager.h"
#include "comn/lock.h"
#include "comn/media_packet.h"
#include "play_settings.h"
#include "player_manager.h"
#include "recorder_control.h"
#include "statistics.h"
#include "video_manager.h"
#include "zplayer_win.h"

namespace zplayer {

class FfmpegWrap;
class SharedSource;

// Play-mode bits.
enum : int32_t {
    PLAY_MODE_LIVE = 1,
    PLAY_MODE_CATCH_UP = 2,
    PLAY_MODE_RECORD = 4,
    PLAY_MODE_DEVICE_LIVE = 8,
};

enum PlayerState : int32_t { STATE_PLAYING = 0, STATE_PAUSED = 1, STATE_CLOSED = 2 };

// Base for the audio encoder's data hook; it carries no data.
class IAudioEncoderDataHandler {
public:
    virtual ~IAudioEncoderDataHandler() = default;
    virtual void onAudioEncoderData(void*) {}
};

class Zplayer : public ManagedPlayer, public IAudioEncoderDataHandler {
public:
    Zplayer();                                            // open by URL, and the HLS/VOD player's base
    explicit Zplayer(const zplayer_open_param_t& block);  // open by block
    ~Zplayer() override;

    intptr_t handle() const { return PlayerManager::handleOf(this); }

    virtual void setSessionId(const char* id);
    virtual int setPlaySession(const zplayer_open_param_t& block);
    virtual int openAgent();
    virtual int closeAgent();
    virtual int playAgent();
    virtual int stopAgent();
    virtual int setMsgCallback(zplayer_msg_callback_t cb, void* user);
    virtual int seekTo(int64_t positionMs, int flag);
    virtual int64_t getPlayPos();
    virtual int setScale(float scale);
    virtual float getScale();
    virtual int playSound();
    virtual int stopSound();
    virtual int pause(int pause, int isFile);
    virtual int setVolume(float volume);
    virtual int getVolume(float* volume);
    virtual int snap(const char* path);
    virtual int setBandwidthCallback(int window, zplayer_bd_callback_t cb, void* user);
    virtual int setPacketCallback(zplayer_zpacket_callback_t cb, void* user);
    virtual int setPlayStateCallback(int intervalS, zplayer_gp_callback_t cb);
    virtual int onPacket(MediaPacket& packet, int direct);
    virtual int writeStream(int streamType, const uint8_t* data, int length, int64_t pts, int64_t dts, int key,
                            const zplayer_audio_format_t* format);
    virtual void postMessage(int32_t code, int64_t a, int64_t b);
    virtual int openVideoUrl(const char* url);
    virtual int closeSource();
    virtual void keepSourceValue(int) {}
    virtual int setCacheFilePath(const char* path, int a, int b, int c, int d);
    virtual int64_t getCacheDuration();
    virtual int setStreamType(int type);
    virtual zplayer_media_info_t getMediaInfo();
    virtual int stopCache(int64_t* position, int flag);
    virtual int resumeCache();
    virtual int setPlayBackRate(float rate);
    virtual int setDecryptKey(const char* key, int keyType);
    virtual int setTransport(int protocol);
    virtual int getAVSync();
    virtual int enableBufferingLogic(int flag);
    virtual int getStatus(zplayer_status_t* status);
    virtual int setSharedStream(int streamId, int master, int64_t uid);
    virtual int attachSharedSource(int created, SharedSource* source);
    int isShared() override { return 0; }
    const char* sharedUrl() override { return nullptr; }
    int64_t sharedStreamId() override { return -1; }
    virtual int selectVideoStream(int index);

    // Non-virtual operations.
    void resetState();
    void recordPlayState();
    void countBandwidth(const MediaPacket& packet);
    bool findSyncPoint(const MediaPacket& packet);
    int64_t groupTime(int64_t time);
    bool keepBuffering();
    void closePreviewSource();
    int initRecorder(const char* path, const char* format, const zplayer_recorder_param_t* params);
    int startRecorder();
    int stopRecorder();
    // channels and sampleRate out; 0, or -1 when the frame does not decode.
    static int probeAudioFormat(AVCodecID codecId, const uint8_t* data, int size, int& channels, int& sampleRate);

    // Export helpers.
    int getVideoFrame(zplayer_video_frame_t* frame);
    void releaseVideoFrame(zplayer_video_frame_t* frame);
    void inBackGround(bool flag);
    void setPreviewDuration(int ms);
    void setPlayMode(int mode);
    void setReferer(const char* text);
    void setHeaders(const char* text);
    void enableAnalyzeSei(bool enable, bool second);
    int addToGroup(int32_t groupId);
    void removeGroup();
    int getAudioVolumeHeight();
    int getAudioInfo(int32_t* out);
    int64_t getCurrentStreamTime();
    void setAppMode(bool on);
    int64_t lastClearValue() const { return m_lastClear.load(); }

    // Components and values read by the paths and the live input.
    comn::CriticalSection& lock() { return m_lock; }
    int32_t state() const { return m_state.load(); }
    void setState(int32_t s) { m_state.store(s); }
    bool isCore() const { return m_core; }
    bool appMode() const { return m_appMode; }
    bool forceHevc() const { return m_block.force_hevc != 0; }
    bool externalSource() const { return m_block.external_source > 0; }
    int32_t streamType() const { return m_streamType.load(); }
    int32_t playMode() const { return m_playMode.load(); }
    bool ntpPosition() const { return m_ntpPos; }
    int32_t transport() const { return m_transport.load(); }
    std::string sessionId();
    std::string referer();
    std::string headers();
    int32_t previewDuration() const { return m_previewDuration.load(); }
    bool previewEnded() const { return m_previewEnd.load() != 0; }
    bool bufferingLogic() const { return m_bufferingLogic.load(); }
    bool seiAnalysis() const { return m_seiAnalysis.load(); }
    bool seiSecond() const { return m_seiSecond.load(); }
    std::atomic<bool>& buffering() { return m_buffering; }
    std::atomic<bool>& endFlag() { return m_end; }
    std::atomic<bool>& firstBufferingDone() { return m_firstBufferingDone; }
    int32_t groupId() const { return m_groupId.load(); }
    bool synced() const { return m_synced.load(); }
    void resetSyncState();
    zplayer_media_info_t& mediaInfo() { return m_mediaInfo; }
    std::mutex& mediaInfoLock() { return m_mediaInfoLock; }
    PlaySettings& settings() { return m_settings; }
    VideoManager& video() { return *m_video; }
    AudioPath& audio() { return *m_audio; }
    AvSyncManager& avsync() { return m_avsync; }
    CBandWidth& bandwidth() { return m_bandwidth; }
    GPPlayState& playState() { return m_playStateStats; }
    FfmpegWrap* demuxInput() { return m_ffmpegWrap; }
    zplayer_msg_callback_t msgCallback(void** user);
    zplayer_zpacket_callback_t packetCallback(void** user);

    // Wall clock of group times (ms since 1970); tests may put in their own.
    static int64_t wallMs();
    using WallClock = int64_t (*)();
    static void setWallClock(WallClock clock);

protected:
    void construct();
    // Stops and deletes the live demux input; the caller holds no player lock
    // (the input's thread is joined).
    void deleteDemuxInput();
    // Takes the live demux input out of the player, under the player lock.
    FfmpegWrap* takeDemuxInput();
    // Stops and deletes an input taken out; never under a lock.
    static void closeDemuxInput(FfmpegWrap* input);

    bool m_core = true;
    bool m_appMode = false;
    zplayer_open_param_t m_block;

    comn::CriticalSection m_lock;
    std::atomic<int32_t> m_state{STATE_PLAYING};

    std::mutex m_cbLock;  // the callback and its user value travel together
    zplayer_msg_callback_t m_msgCb = nullptr;
    void* m_msgUser = nullptr;
    std::atomic<bool> m_hevcFailedSent{false};
    std::atomic<int64_t> m_lastClear{0};

    std::mutex m_textLock;
    std::string m_sessionId = "1122334455";
    std::string m_referer, m_headers, m_cachePath;
    int32_t m_cacheLimits[4] = {0, 0, 0, 0};

    FfmpegWrap* m_ffmpegWrap = nullptr;
    std::atomic<int32_t> m_transport{0};
    int32_t m_keyType = 0;

    std::atomic<int32_t> m_streamType{2};
    std::atomic<int32_t> m_playMode{PLAY_MODE_LIVE};
    bool m_ntpPos = false;
    float m_scale = 1.0f;

    bool m_videoCodecSet = false;
    bool m_audioCodecSet = false;
    std::atomic<bool> m_waitKeyFrame{true};
    std::atomic<bool> m_bufferingLogic{true};
    std::atomic<bool> m_seiAnalysis{false};
    std::atomic<bool> m_seiSecond{true};
    std::atomic<bool> m_buffering{false};
    std::atomic<bool> m_end{false};

    int64_t m_openTime = 0;
    std::atomic<bool> m_firstBufferingDone{false};
    int64_t m_lastPull = 0;  // monotonic ms of the last frame pull
    bool m_pulledOnce = false;
    zplayer_media_info_t m_mediaInfo;
    std::mutex m_mediaInfoLock;

    std::atomic<int32_t> m_previewDuration{0};
    std::atomic<int64_t> m_previewEnd{0};
    int64_t m_previewStart = 0;
    // The preview end closes the input from a thread of its own; it is joined
    // before destruction takes the player lock.
    std::thread m_previewCloser;
    std::mutex m_previewCloserLock;
    // Set (under the lock above) when destruction starts: the demux thread
    // runs on for a while, and a closer started after the join would be lost.
    bool m_previewCloserBarred = false;

    std::atomic<int32_t> m_groupId{0};
    bool m_hasRegistry = false;
    std::atomic<bool> m_synced{false};
    int64_t m_searchStart = 0, m_lastVideoLocal = 0, m_lastVideoPts = 0;
    int64_t m_localStart = 0, m_basePts = 0, m_firstRebasedPts = 0;
    bool m_firstRebasedKept = false;

    zplayer_zpacket_callback_t m_packetCb = nullptr;
    void* m_packetUser = nullptr;

    std::atomic<bool> m_shared{false};
    int64_t m_sharedUid = -1;
    std::atomic<int32_t> m_selectedVideoStream{-1};

    CBandWidth m_bandwidth;
    GPPlayState m_playStateStats;
    AvSyncManager m_avsync;
    std::unique_ptr<AudioPath> m_audio;
    PlaySettings m_settings;
    std::unique_ptr<RecorderControl> m_recorder;
    std::unique_ptr<VideoManager> m_video;
    bool m_meterAsked = false;
};

}  // namespace zplayer
