// A player's audio path: packet queue with its buffering decision, the audio
// thread that decodes, catches up with the live edge through SoundTouch,
// writes into the player's mixer source and keeps the audio clock, and the
// external PCM consumer and level meter.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "audio_decoder.h"
#include "audio_render_sdl.h"
#include "comn/lock.h"
#include "comn/media_packet.h"
#include "comn/mem_queue.h"
#include "comn/thread.h"
#include "zplayer_win.h"

struct AVFormatContext;
namespace soundtouch {
class SoundTouch;
}

namespace zplayer {

// What the audio path reads and tells of the player that owns it.
class AudioOwner {
public:
    virtual ~AudioOwner() = default;
    virtual int32_t previewDuration() = 0;
    virtual bool bufferingLogic() = 0;
    virtual int32_t groupId() = 0;
    virtual bool groupSynced() = 0;
    // The group's time to align with, 0 when unknown.
    virtual int64_t groupTime(int64_t time) = 0;
    virtual int32_t playMode() = 0;
    virtual int32_t streamType() = 0;
    virtual bool isCore() = 0;
    virtual bool appMode() = 0;
    virtual bool isClosed() = 0;
    virtual bool externalSource() = 0;
    virtual void setBuffering(bool on) = 0;
    virtual bool firstBufferingDone() = 0;
    virtual void setFirstBufferingDone() = 0;
    virtual bool videoInBackground() = 0;
    virtual bool videoHasPackets() = 0;
    // A copy taken under the settings lock.
    virtual zplayer_play_setting_t playSettings() = 0;
    virtual bool keepBuffering() = 0;
    virtual void postMessage(int32_t code, int64_t a, int64_t b) = 0;
    // The A/V sync manager's side.
    virtual int64_t syncCacheTime() = 0;
    virtual void setSyncAudioTime(int64_t pts) = 0;
    virtual void lengthenSyncCacheTime() = 0;
    virtual void setAudioMediaInfo(int sampleRate, int channels, const char* codecName) = 0;
};

class IMediaDataHandler {
public:
    virtual ~IMediaDataHandler() = default;
    virtual void onMediaData(int type) = 0;
};

// Same shapes as the exported callback types.
using AudioMsgCallback = void (*)(intptr_t handle, int32_t code, int64_t a, int64_t b, void* user);
using AudioSourceCallback = void (*)(void* user, int32_t one, int32_t zero, const uint8_t* pcm, int32_t length,
                                     int64_t timeMs, int32_t bits);

class AudioManager : public comn::CMemQueue, public comn::Thread, public IMediaDataHandler {
public:
    static constexpr size_t kPoolSize = 1024000;
    static constexpr int kCatchUpBufferSize = 1048576;

    AudioManager();
    ~AudioManager() override;

    // The owner is read under lock(); clearing it (at the player's
    // destruction) makes the path treat the player as closed.
    comn::CriticalSection& lock() { return m_ownerLock; }
    void setOwner(AudioOwner* owner);
    AudioOwner* owner();

    virtual bool init(AudioOwner* owner);
    virtual void uninit();
    void wakeUp() override;
    void onMediaData(int type) override;

    void setMsgCallback(AudioMsgCallback cb, void* user, intptr_t handle);
    int setFormat(int sampleRate, int channels, AVCodecID codecId, const AudioExtraFormat* extra,
                  AVFormatContext* input);
    int pushPacket(const MediaPacket& packet);
    bool clear();
    int64_t getCacheDuration();
    int sourceCallbackInternal(const uint8_t* pcm, int length, int64_t timeMs);

    // Sound switch.
    comn::CriticalSection& soundLock() { return m_stateLock; }
    bool soundOn();
    void setSoundOn(bool on);

    AudioSource& source() { return m_source; }
    FFmpeg_AudioDecoder& decoder() { return m_decoder; }
    void setPlaybackRate(float rate);
    float playbackRate();
    float catchUpSpeed();

    void setSourceCallback(AudioSourceCallback cb, void* user, int64_t startMs, uint8_t* buffer, int32_t size);

    bool meterEnabled();
    void enableMeter();
    bool meterAverage(int64_t& average);
    std::vector<uint16_t> meterLevels();

    bool formatKnown() const { return m_formatKnown.load(); }
    bool decoderReady() const { return m_decoderReady.load(); }
    bool bufferingDone() const { return m_bufferingDone.load(); }
    bool audioStarted() const { return m_audioStarted.load(); }
    bool idle() const { return m_idle.load(); }
    // The mixer source is open (initARD got that far).
    bool outputReady() const { return m_decoderOpen.load(); }
    int sampleRate();
    int channels();

    void setReconnecting(bool on) { m_reconnecting.store(on); }
    void setEndOfStream(bool on) { m_eos.store(on); }
    void clearDecoderOpen() { m_decoderReady.store(false); }
    bool firstPlay(int64_t& wallMs, int64_t& pts);
    void resetFirstPlay();

protected:
    int run() override;

private:
    int initARD(int sampleRate, int channels);
    void completeBuffering(AudioOwner* o);
    void audioClockStep(AudioOwner* o, const int64_t* pts);
    void adjustCatchUpSpeed(AudioOwner* o, const zplayer_play_setting_t& s);
    void reconfigureCatchUp(float speed);
    // Pops until a packet at or above bound; false when the queue ran empty.
    bool dropUntil(int64_t bound, MediaPacket& out);
    void recordLevel(const uint8_t* pcm, int length);
    void feedConsumer(const uint8_t* pcm, int length);
    void sendDirect(int32_t code);
    int catchUp(const uint8_t* pcm, int length, const uint8_t** out);

    comn::CriticalSection m_ownerLock;
    AudioOwner* m_owner = nullptr;

    FFmpeg_AudioDecoder m_decoder;
    comn::CriticalSection m_formatLock;
    int m_sampleRate = 16000;
    int m_channels = 1;
    AVCodecID m_codecId = AV_CODEC_ID_AAC;
    AudioExtraFormat m_extra{};
    bool m_hasExtra = false;
    AVFormatContext* m_input = nullptr;
    comn::CriticalSection m_initLock;
    std::atomic<bool> m_decoderOpen{false};

    AudioSource m_source;

    comn::CriticalSection m_stateLock;
    bool m_soundOn = true;

    std::atomic<bool> m_formatKnown{false};
    std::atomic<bool> m_decoderReady{false};
    std::atomic<bool> m_bufferingDone{false};
    std::atomic<bool> m_startMsgPending{true};
    std::atomic<bool> m_firstBuffering{true};
    std::atomic<bool> m_idle{true};
    std::atomic<bool> m_audioStarted{false};

    float m_speed = 1.0f;         // audio thread only
    int64_t m_lastAudioTime = 0;  // audio thread only
    std::unique_ptr<soundtouch::SoundTouch> m_catchUp;
    std::vector<int16_t> m_catchUpOut;
    std::vector<float> m_floatIn, m_floatOut;

    std::mutex m_clockLock;
    int64_t m_firstPlayWall = 0;
    int64_t m_firstPlayPts = 0;
    std::atomic<float> m_playbackRate{1.0f};
    std::atomic<float> m_speedShown{1.0f};

    std::atomic<bool> m_eos{false};
    std::atomic<bool> m_reconnecting{false};

    std::mutex m_cbLock;
    AudioMsgCallback m_msgCb = nullptr;
    void* m_msgUser = nullptr;
    intptr_t m_handle = 0;

    std::mutex m_consumerLock;
    AudioSourceCallback m_consumer = nullptr;
    void* m_consumerUser = nullptr;
    int64_t m_consumerStart = 0;
    uint8_t* m_consumerBuf = nullptr;
    int32_t m_consumerBufSize = 0;
    int64_t m_consumerRegistered = 0;
    int64_t m_consumerOffset = 0;
    bool m_consumerRecompute = false;
    int64_t m_runBytes = 0;  // audio thread only
    int64_t m_runStart = 0;  // audio thread only

    std::mutex m_meterMutex;
    std::atomic<bool> m_meterEnabled{false};
    std::deque<uint16_t> m_levels;

    comn::Event m_wake;
};

class AudioPath;
// The manager behind a player's audio path, for a player that drives the
// decoder and the mixer source itself (the HLS/VOD player); null for a path
// of another kind.
AudioManager* audioManagerOf(AudioPath& path);

}  // namespace zplayer
