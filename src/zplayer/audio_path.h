// What the player core, the video path and the live input need of a player's
// audio path. The audio path proper (decoding, buffering, the mixer source)
// implements it; a player without one gets the silent stand-in of
// createAudioPath's default.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "comn/lock.h"
#include "comn/media_packet.h"
#include "zplayer_win.h"

struct AVFormatContext;

namespace zplayer {

class Zplayer;
class RecorderInput;
struct AudioExtraFormat;

class AudioPath {
public:
    virtual ~AudioPath() = default;

    // The path's own lock; the owner is set and cleared under it.
    virtual comn::CriticalSection& lock() = 0;
    virtual void setOwner(Zplayer* owner) = 0;

    virtual bool init(Zplayer* owner) = 0;
    virtual void uninit() = 0;
    virtual void setMsgCallback(zplayer_msg_callback_t cb, void* user, intptr_t handle) = 0;

    // Stream format found by the demuxer or given with the first written frame.
    virtual int setFormat(int sampleRate, int channels, AVCodecID codecId, const AudioExtraFormat* extra,
                          AVFormatContext* input) = 0;
    virtual bool formatKnown() = 0;
    virtual int sampleRate() = 0;
    virtual int channels() = 0;

    // 1 queued (or dropped for a closed player); -399 when an external-source player gave up.
    virtual int pushPacket(const MediaPacket& packet) = 0;
    virtual bool clear() = 0;
    virtual size_t packetCount() = 0;
    // Newest minus oldest queued pts (0 when empty).
    virtual int64_t getCacheDuration() = 0;

    // Sound switch (the owner's playSound/stopSound), under soundLock().
    virtual comn::CriticalSection& soundLock() = 0;
    virtual bool soundOn() = 0;
    virtual void setSoundOn(bool on) = 0;
    // A setting of the player that the audio thread looks at has changed.
    virtual void settingsChanged() = 0;

    virtual void setVolume(float volume) = 0;
    // false (out untouched) before the output exists.
    virtual bool getVolume(float& volume) = 0;
    // Silences or resumes only this player's source, never the shared device.
    virtual void pauseOutput(bool pause) = 0;
    // Playback rate of recorded playback; reconfigures the decoder's time stretch.
    virtual void setPlaybackRate(float rate) = 0;

    // External PCM consumer (see VX_CLOUD_Zplayer_setAudioSourceCallback).
    virtual void setSourceCallback(zplayer_audio_source_callback_t cb, void* user, int64_t startMs, uint8_t* buffer,
                                   int32_t size) = 0;

    // Level meter: the first query only switches it on.
    virtual bool meterEnabled() = 0;
    virtual void enableMeter() = 0;
    // Average of the recent levels; false when none were collected.
    virtual bool meterAverage(int64_t& average) = 0;

    virtual void setRecorder(RecorderInput* recorder) = 0;

    // Live input's reconnect support.
    virtual bool started() = 0;
    virtual bool idle() = 0;
    virtual void setReconnecting(bool on) = 0;
    virtual void setEndOfStream(bool on) = 0;
    virtual void closeOutDecoder() = 0;
    virtual void clearDecoderOpen() = 0;
    // Wall time and pts of the first played audio; false while none played.
    virtual bool firstPlay(int64_t& wallMs, int64_t& pts) = 0;
    virtual void resetFirstPlay() = 0;
};

// Builds the audio path of a new player.
std::unique_ptr<AudioPath> createAudioPath();

}  // namespace zplayer
