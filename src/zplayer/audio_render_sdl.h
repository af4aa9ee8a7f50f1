// The process-wide audio output: one SDL device whose callback mixes the PCM
// of every player's AudioSource.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <SDL.h>

#include "mbuf.h"

struct SwrContext;

namespace zplayer {

class AudioSource;

class AudioRenderSDL {
public:
    static constexpr int kStateClosed = 0;
    static constexpr int kStatePlaying = 1;
    static constexpr int kStatePaused = 2;
    static constexpr int kSamplesPerCallback = 1024;

    static AudioRenderSDL& instance();
    ~AudioRenderSDL();
    AudioRenderSDL(const AudioRenderSDL&) = delete;
    AudioRenderSDL& operator=(const AudioRenderSDL&) = delete;

    // Pausing the device silences every player of the process; a single
    // player pauses its own source instead (AudioSource::setPaused).
    void pauseDevice();
    void resumeDevice();

    int deviceState();
    bool deviceOpen();
    // Format the open device plays (0 while closed).
    int deviceSampleRate() const { return m_devRate.load(); }
    int deviceChannels() const { return m_devChannels.load(); }
    // Bytes SDL holds for the device beyond what the callback takes (0 when closed).
    uint32_t deviceQueuedBytes();
    size_t sourceCount();

    // One period of the device callback: fills stream with the mix of every
    // source holding at least len bytes. Public so that the mix can be checked
    // without a device.
    void mix(uint8_t* stream, int len);

private:
    friend class AudioSource;
    AudioRenderSDL();

    void addSource(AudioSource* s);
    // true when the list became empty.
    bool removeSource(AudioSource* s);
    int openDevice(int sampleRate, int channels);
    void closeDeviceIfUnused();
    bool reinitDummyLocked();
    static void SDLCALL audioCallback(void* user, Uint8* stream, int len);

    std::mutex m_listMutex;
    std::vector<AudioSource*> m_sources;

    std::mutex m_deviceMutex;
    std::atomic<SDL_AudioDeviceID> m_device{0};
    bool m_opened = false;
    int m_state = kStateClosed;
    std::atomic<int> m_devRate{0};
    std::atomic<int> m_devChannels{0};
    bool m_audioReady = false;  // SDL audio initialised by the subsystem call
    bool m_directInit = false;  // SDL audio initialised on the fallback driver
};

// The PCM buffer of one player. Producers write 16-bit interleaved PCM at the
// source's own format; it is stored converted to the device's format, so
// every source plays at its own pitch whatever format opened the device.
class AudioSource {
public:
    static constexpr int kBufferSize = 1048576;

    AudioSource();
    ~AudioSource();
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    int open(int sampleRate, int channels);
    // Appends PCM; returns how many more bytes (at the source's format) the
    // source wants. A null pointer with length 0 only asks.
    int write(const uint8_t* pcm, int length);
    int writeBuffer(mbuf* buffer);
    int wanted();
    uint64_t bufferedMs();

    void setVolume(float v);
    float volume();
    // A paused source is skipped by the mixer and wants nothing; the device
    // and every other source go on playing.
    void setPaused(bool paused);
    bool paused();

    // Guards volume, pause, fill and format.
    std::recursive_mutex& mutex() { return m_mutex; }

    int fill();
    int sampleRate();
    int channels();

private:
    friend class AudioRenderSDL;
    // Under the list mutex from the callback: takes len bytes when held.
    bool takeChunk(uint8_t* dst, int len, int* volumePercent);
    int wantedLocked();
    bool ensureConverterLocked(int devRate, int devChannels);
    void dropConverterLocked();

    std::recursive_mutex m_mutex;
    float m_volume = 1.0f;
    bool m_paused = false;
    uint8_t* m_buffer = nullptr;
    int m_fill = 0;  // bytes at the device's format
    int m_sampleRate = 16000;
    int m_channels = 1;
    SwrContext* m_swr = nullptr;
    int m_swrInRate = 0, m_swrInCh = 0, m_swrOutRate = 0, m_swrOutCh = 0;
    std::vector<uint8_t> m_convBuf;
};

}  // namespace zplayer
