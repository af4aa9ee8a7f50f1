// Default components of a player: a silent audio path (audio packets are
// taken and dropped) and no recorder. The audio build replaces these.
#include <atomic>
#include <mutex>

#include "audio_path.h"
#include "recorder_control.h"

namespace zplayer {

namespace {

// Lets a player run without sound and without null checks on its audio path. Setters for format,
// sound and meter store what their getters return; the queue and playback queries answer with
// constants, as nothing is ever held or played.
class SilentAudioPath : public AudioPath {
public:
    comn::CriticalSection& lock() override { return m_lock; }
    void setOwner(Zplayer*) override {}
    // Cannot fail and ignores the player. started() afterwards says only that init ran and uninit
    // has not.
    bool init(Zplayer*) override {
        m_started = true;
        return true;
    }
    void uninit() override { m_started = false; }
    void setMsgCallback(zplayer_msg_callback_t, void*, intptr_t) override {}
    // The known flag is set last, so a thread that sees formatKnown() true on a first format also
    // reads the rate and channels stored before it.
    int setFormat(int sampleRate, int channels, AVCodecID, const AudioExtraFormat*, AVFormatContext*) override {
        m_rate = sampleRate;
        m_channels = channels;
        m_known = true;
        return 0;
    }
    bool formatKnown() override { return m_known; }
    int sampleRate() override { return m_rate; }
    int channels() override { return m_channels; }
    // Answers 1 without looking at the packet or keeping it, which is why packetCount and
    // getCacheDuration stay 0 and idle stays true.
    int pushPacket(const MediaPacket&) override { return 1; }
    bool clear() override { return true; }
    size_t packetCount() override { return 0; }
    int64_t getCacheDuration() override { return 0; }
    // The same object as lock(), so here holding one also keeps other threads out of the other.
    comn::CriticalSection& soundLock() override { return m_lock; }
    bool soundOn() override { return m_sound; }
    void setSoundOn(bool on) override { m_sound = on; }
    void setVolume(float v) override { m_volume = v; }
    // False means the argument was not filled in, as with the real path before its output is
    // ready.
    bool getVolume(float&) override { return false; }
    void pauseOutput(bool) override {}
    void setPlaybackRate(float) override {}
    void setSourceCallback(zplayer_audio_source_callback_t, void*, int64_t, uint8_t*, int32_t) override {}
    bool meterEnabled() override { return m_meter; }
    void enableMeter() override { m_meter = true; }
    bool meterAverage(int64_t&) override { return false; }
    void setRecorder(RecorderInput*) override {}
    bool started() override { return m_started; }
    bool idle() override { return true; }
    void setReconnecting(bool) override {}
    void setEndOfStream(bool) override {}
    void closeOutDecoder() override {}
    void clearDecoderOpen() override {}
    bool firstPlay(int64_t&, int64_t&) override { return false; }
    void resetFirstPlay() override {}

private:
    comn::CriticalSection m_lock;
    // Atomics, because the methods read and write these fields without taking m_lock.
    std::atomic<bool> m_started{false}, m_known{false}, m_sound{true}, m_meter{false};
    std::atomic<int> m_rate{0}, m_channels{0};
    std::atomic<float> m_volume{1.0f};
};

}  // namespace

std::unique_ptr<AudioPath> createAudioPath() { return std::unique_ptr<AudioPath>(new SilentAudioPath()); }

// Null means the player has no recorder, so whoever calls this must test the pointer before using
// it.
std::unique_ptr<RecorderControl> createRecorder() { return nullptr; }

}  // namespace zplayer
