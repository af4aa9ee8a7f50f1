/*
 * Plays 16-bit PCM from several producers through one shared SDL device. A source registers itself
 * on construction; open() opens the device if it is still closed, and write() converts samples to
 * the device's format and appends them to the source's buffer. SDL's audio thread then runs mix(),
 * which takes one period from the sources that hold enough and adds them up. Locks nest in one
 * direction: device mutex, list mutex, source mutex, and the callback path takes just the last
 * two. A freshly opened device is silent until resumeDevice() is called.
 */
#include "audio_render_sdl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "zplayer_log.h"

namespace zplayer {

namespace {
// The two tags differ only in letter case, which is what tells renderer and source messages apart
// in the log.
const char* const kTagRender = "AudioRenderSDL";
const char* const kTagSource = "AudioRenderSdl";
}  // namespace

// ---------------------------------------------------------------- renderer

AudioRenderSDL& AudioRenderSDL::instance() {
    // The AudioSource constructor calls this too, so a source with static lifetime finishes
    // construction after the renderer and is destroyed before it.
    static AudioRenderSDL inst;
    return inst;
}

AudioRenderSDL::AudioRenderSDL() {
    // An unset driver variable stays unset: SDL then picks whatever driver
    // this machine has. Forcing a driver that is not built in would leave
    // every player of the process without sound.
    // The signals stay the program's (see PlayerManager): this may be the
    // first SDL start of the process.
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        m_audioReady = true;
    } else {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s SDL audio init failed: %s \n", kTagRender, SDL_GetError());
        std::lock_guard<std::mutex> lk(m_deviceMutex);
        reinitDummyLocked();
    }
}

AudioRenderSDL::~AudioRenderSDL() {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s destroy sdl \n", kTagRender);
    {
        std::lock_guard<std::mutex> lk(m_deviceMutex);
        // Zeroing the id first makes deviceQueuedBytes() answer 0 instead of asking SDL about a
        // device that is being closed.
        SDL_AudioDeviceID dev = m_device.exchange(0);
        if (dev != 0) SDL_CloseAudioDevice(dev);
        m_opened = false;
        m_state = kStateClosed;
        m_devRate = 0;
        m_devChannels = 0;
        // The two ways of starting SDL audio need different shutdown calls, and at most one of the
        // flags is set at a time.
        if (m_directInit)
            SDL_AudioQuit();
        else if (m_audioReady)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_directInit = m_audioReady = false;
    }
    // Taken only after the device is closed, because closing waits for a running callback and that
    // callback needs this mutex. The list does not own its sources, so clearing it deletes none of
    // them.
    std::lock_guard<std::mutex> lk(m_listMutex);
    m_sources.clear();
}

// Moves SDL audio to the dummy driver, which consumes PCM without making sound. The caller holds
// m_deviceMutex and has no device open. On failure both flags are false, which makes the next
// openDevice() try again.
bool AudioRenderSDL::reinitDummyLocked() {
    if (m_audioReady) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_audioReady = false;
    }
    if (SDL_AudioInit("dummy") != 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s SDL dummy audio init failed: %s \n", kTagRender, SDL_GetError());
        m_directInit = false;
        return false;
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s audio goes to the dummy driver \n", kTagRender);
    m_directInit = true;
    return true;
}

// Does nothing while the device is closed or already paused. SDL's pause call can wait for a
// running callback while m_deviceMutex is held, so mix() and whatever it calls must not take that
// mutex.
void AudioRenderSDL::pauseDevice() {
    std::lock_guard<std::mutex> lk(m_deviceMutex);
    SDL_AudioDeviceID dev = m_device.load();
    if (m_opened && dev != 0 && m_state != kStatePaused) {
        SDL_PauseAudioDevice(dev, 1);
        m_state = kStatePaused;
    }
}

void AudioRenderSDL::resumeDevice() {
    std::lock_guard<std::mutex> lk(m_deviceMutex);
    SDL_AudioDeviceID dev = m_device.load();
    if (m_opened && dev != 0 && m_state == kStatePaused) {
        SDL_PauseAudioDevice(dev, 0);
        m_state = kStatePlaying;
    }
}

int AudioRenderSDL::deviceState() {
    std::lock_guard<std::mutex> lk(m_deviceMutex);
    return m_state;
}

bool AudioRenderSDL::deviceOpen() {
    std::lock_guard<std::mutex> lk(m_deviceMutex);
    return m_opened;
}

// Reads the atomic id without m_deviceMutex because wantedLocked() calls this with a source mutex
// held, and taking the device mutex there would reverse the lock order.
uint32_t AudioRenderSDL::deviceQueuedBytes() {
    SDL_AudioDeviceID dev = m_device.load();
    return dev != 0 ? SDL_GetQueuedAudioSize(dev) : 0;
}

size_t AudioRenderSDL::sourceCount() {
    std::lock_guard<std::mutex> lk(m_listMutex);
    return m_sources.size();
}

void AudioRenderSDL::addSource(AudioSource* s) {
    std::lock_guard<std::mutex> lk(m_listMutex);
    m_sources.push_back(s);
}

// Waits for a mix in progress, since mix() holds the list mutex throughout. Once this returns, the
// callback can no longer reach the source and its buffer may be freed.
bool AudioRenderSDL::removeSource(AudioSource* s) {
    std::lock_guard<std::mutex> lk(m_listMutex);
    m_sources.erase(std::remove(m_sources.begin(), m_sources.end(), s), m_sources.end());
    return m_sources.empty();
}

int AudioRenderSDL::openDevice(int sampleRate, int channels) {
    std::lock_guard<std::mutex> lk(m_deviceMutex);
    // The first source to open fixes the device format. Later callers succeed whatever format they
    // ask for, and write() converts their PCM.
    if (m_opened) return 0;
    if (!m_audioReady && !m_directInit && !reinitDummyLocked()) return -1;
    SDL_AudioSpec desired;
    std::memset(&desired, 0, sizeof desired);
    desired.freq = sampleRate;
    desired.format = AUDIO_S16LSB;
    desired.channels = static_cast<Uint8>(channels);
    desired.silence = 0;
    desired.samples = kSamplesPerCallback;
    desired.callback = &AudioRenderSDL::audioCallback;
    desired.userdata = this;
    SDL_AudioSpec obtained;
    // No allowed changes: SDL converts to the hardware itself, so the mix is
    // always in this format.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
    if (dev == 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s SDL_OpenAudio FAILED , %s \n", kTagRender, SDL_GetError());
        // A machine without a usable device still needs a running clock for
        // audio-synced video, so the fallback driver takes over.
        if (m_directInit || !reinitDummyLocked()) return -1;
        // Reached only when the normal driver refused the device. m_directInit stays set after the
        // device is closed, so later opens go straight to the dummy driver.
        dev = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
        if (dev == 0) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s SDL_OpenAudio FAILED , %s \n", kTagRender, SDL_GetError());
            return -1;
        }
    }
    m_devRate = sampleRate;
    m_devChannels = channels;
    m_device = dev;
    m_opened = true;
    m_state = kStatePaused;  // SDL opens devices paused
    return 0;
}

void AudioRenderSDL::closeDeviceIfUnused() {
    std::lock_guard<std::mutex> lk(m_deviceMutex);
    {
        std::lock_guard<std::mutex> l2(m_listMutex);
        // Checked again because removeSource() released the list mutex before m_deviceMutex was
        // taken. A source added after this check is still served: its openDevice() waits for
        // m_deviceMutex and then opens the device anew.
        if (!m_sources.empty()) return;  // a new source arrived meanwhile
    }
    // The list mutex is free here: SDL waits for a running callback, which needs it.
    SDL_AudioDeviceID dev = m_device.exchange(0);
    if (dev != 0) {
        SDL_PauseAudioDevice(dev, 1);
        SDL_CloseAudioDevice(dev);
    }
    m_state = kStateClosed;
    m_opened = false;
    m_devRate = 0;
    m_devChannels = 0;
}

void SDLCALL AudioRenderSDL::audioCallback(void* user, Uint8* stream, int len) {
    if (!user || !stream) return;
    static_cast<AudioRenderSDL*>(user)->mix(stream, len);
}

void AudioRenderSDL::mix(uint8_t* stream, int len) {
    if (!stream || len <= 0) return;
    // Starts from silence, so a source without a full period, or a failed scratch allocation,
    // leaves a gap and not stale data.
    std::memset(stream, 0, static_cast<size_t>(len));
    std::lock_guard<std::mutex> lk(m_listMutex);
    uint8_t* scratch = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(len)));
    if (!scratch) return;
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    const int16_t* in = reinterpret_cast<const int16_t*>(scratch);
    const int samples = len / 2;
    for (AudioSource* s : m_sources) {
        int v = 0;
        if (!s->takeChunk(scratch, len, &v)) continue;
        // Volume arrives in percent and the product is taken in 64 bits, so a large gain cannot
        // overflow it. With 30000 already mixed, a sample of 20000 at 50 percent gives 40000,
        // which is clamped to 32767 and does not wrap to a negative value.
        for (int i = 0; i < samples; ++i) {
            int32_t sum = out[i] + static_cast<int32_t>(static_cast<int64_t>(in[i]) * v / 100);
            out[i] = static_cast<int16_t>(std::min(32767, std::max(-32768, sum)));
        }
    }
    std::free(scratch);
}

// ---------------------------------------------------------------- source

AudioSource::AudioSource() {
    m_buffer = static_cast<uint8_t*>(std::malloc(kBufferSize));
    if (!m_buffer) zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s malloc error \n", kTagSource);
    // Registration comes last because the callback may call takeChunk() on this source at once. If
    // the allocation failed, the source still registers, but write() stores nothing and
    // takeChunk() declines.
    AudioRenderSDL::instance().addSource(this);
}

AudioSource::~AudioSource() {
    AudioRenderSDL& r = AudioRenderSDL::instance();
    // Unregistering comes before the buffer is freed and before m_mutex is taken: the callback
    // locks list, then source, so calling removeSource() with m_mutex held could deadlock.
    if (r.removeSource(this)) r.closeDeviceIfUnused();
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    dropConverterLocked();
    std::free(m_buffer);
    m_buffer = nullptr;
}

int AudioSource::open(int sampleRate, int channels) {
    // Keeps rate and channel count positive, which the divisions in wantedLocked(), write() and
    // bufferedMs() rely on.
    if (sampleRate <= 0 || channels < 1) return -1;
    {
        std::lock_guard<std::recursive_mutex> lk(m_mutex);
        if (sampleRate != m_sampleRate || channels != m_channels) {
            // PCM already stored is at the device format and stays playable;
            // only the converter is for the old input format.
            dropConverterLocked();
        }
        m_sampleRate = sampleRate;
        m_channels = channels;
    }
    return AudioRenderSDL::instance().openDevice(sampleRate, channels);
}

void AudioSource::dropConverterLocked() {
    swr_free(&m_swr);
    m_swrInRate = m_swrInCh = m_swrOutRate = m_swrOutCh = 0;
}

// Reuses the converter while all four format values match, because it carries resampling history
// from one write to the next. The values are recorded only after swr_init succeeds, so a failed
// setup is tried again at the next write.
bool AudioSource::ensureConverterLocked(int devRate, int devChannels) {
    if (m_swr && m_swrInRate == m_sampleRate && m_swrInCh == m_channels && m_swrOutRate == devRate &&
        m_swrOutCh == devChannels)
        return true;
    dropConverterLocked();
    AVChannelLayout inL{}, outL{};
    av_channel_layout_default(&inL, m_channels);
    av_channel_layout_default(&outL, devChannels);
    int ret = swr_alloc_set_opts2(&m_swr, &outL, AV_SAMPLE_FMT_S16, devRate, &inL, AV_SAMPLE_FMT_S16, m_sampleRate, 0,
                                  nullptr);
    av_channel_layout_uninit(&inL);
    av_channel_layout_uninit(&outL);
    if (ret < 0 || !m_swr || swr_init(m_swr) < 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s audio convert %d/%d to %d/%d failed \n", kTagSource, m_sampleRate,
                    m_channels, devRate, devChannels);
        swr_free(&m_swr);
        return false;
    }
    m_swrInRate = m_sampleRate;
    m_swrInCh = m_channels;
    m_swrOutRate = devRate;
    m_swrOutCh = devChannels;
    return true;
}

int AudioSource::wantedLocked() {
    if (m_paused) return 0;
    AudioRenderSDL& r = AudioRenderSDL::instance();
    int devRate = r.deviceSampleRate(), devCh = r.deviceChannels();
    if (devRate <= 0 || devCh <= 0) {
        devRate = m_sampleRate;
        devCh = m_channels;
    }
    // The target is 150 ms of 16-bit audio: at 48000 Hz stereo, 300 * 48000 * 2 / 1000 = 28800
    // bytes of the 192000 played per second. For a 16000 Hz mono source and an empty buffer the
    // result is 4800 bytes, again 150 ms.
    int64_t target = 300LL * devRate * devCh / 1000 - m_fill - static_cast<int64_t>(r.deviceQueuedBytes());
    if (target <= 0) return 0;
    // Back to the producer's own byte count, keeping 16-bit frames whole.
    int64_t srcBytes = target * m_sampleRate * m_channels / (static_cast<int64_t>(devRate) * devCh);
    // With a 16000 Hz mono device and a 22050 Hz stereo source, 4800 bytes become 13230, which is
    // cut to 13228 to end on a 4-byte frame.
    srcBytes -= srcBytes % (2 * m_channels);
    return static_cast<int>(srcBytes);
}

int AudioSource::write(const uint8_t* pcm, int length) {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    if (!pcm || length <= 0 || !m_buffer) return wantedLocked();
    AudioRenderSDL& r = AudioRenderSDL::instance();
    int devRate = r.deviceSampleRate(), devCh = r.deviceChannels();
    const uint8_t* data = pcm;
    int bytes = length;
    if (devRate > 0 && devCh > 0 && (devRate != m_sampleRate || devCh != m_channels)) {
        if (!ensureConverterLocked(devRate, devCh)) return wantedLocked();
        const int inSamples = length / (2 * m_channels);
        // An upper bound that includes samples the converter still holds; swr_convert returns the
        // real count, which may be smaller or zero. Going from 16000 Hz mono to 48000 Hz stereo,
        // 640 bytes are 320 frames in and about 960 frames, or 3840 bytes, out.
        int outMax = swr_get_out_samples(m_swr, inSamples);
        if (outMax < 0) return wantedLocked();
        size_t need = static_cast<size_t>(outMax) * 2 * devCh;
        if (m_convBuf.size() < need) m_convBuf.resize(need);
        uint8_t* dst = m_convBuf.data();
        int n = swr_convert(m_swr, &dst, outMax, &pcm, inSamples);
        if (n < 0) return wantedLocked();
        data = m_convBuf.data();
        bytes = n * 2 * devCh;
    }
    // A block that does not fit is dropped whole. What is already stored stays intact and in
    // order.
    if (static_cast<int64_t>(m_fill) + bytes > kBufferSize) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s loss audio data \n", kTagSource);
    } else if (bytes > 0) {
        std::memcpy(m_buffer + m_fill, data, static_cast<size_t>(bytes));
        m_fill += bytes;
    }
    return wantedLocked();
}

// Hands the buffer back through its release hook even when write() dropped the data. Nothing here
// keeps a pointer into it, as the PCM has been copied by then.
int AudioSource::writeBuffer(mbuf* buffer) {
    if (!buffer) return write(nullptr, 0);
    int w = write(buffer->data, buffer->length);
    buffer->user = 0;
    if (buffer->ops && buffer->ops->release) buffer->ops->release(buffer);
    return w;
}

int AudioSource::wanted() {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    return wantedLocked();
}

uint64_t AudioSource::bufferedMs() {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    AudioRenderSDL& r = AudioRenderSDL::instance();
    int devRate = r.deviceSampleRate(), devCh = r.deviceChannels();
    if (devRate <= 0 || devCh <= 0) {
        devRate = m_sampleRate;
        devCh = m_channels;
    }
    double bytes = static_cast<double>(m_fill) + r.deviceQueuedBytes();
    // 19200 bytes at 48000 Hz stereo give 100 ms. Audio the callback has already taken is not
    // counted.
    return static_cast<uint64_t>(bytes * 1000.0 / (static_cast<double>(devRate) * devCh * 2));
}

// All or nothing: with less than len bytes the source sits out this period and keeps what it has.
// The callback waits here for m_mutex while holding the list mutex, so a caller that holds mutex()
// for long delays the mix of every source.
bool AudioSource::takeChunk(uint8_t* dst, int len, int* volumePercent) {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    if (m_paused || !m_buffer || m_fill < len) return false;
    std::memcpy(dst, m_buffer, static_cast<size_t>(len));
    m_fill -= len;
    // Moves the rest to the front so that write() can append at m_fill: 5000 bytes less a
    // 4096-byte period leave 904.
    if (m_fill > 0) std::memmove(m_buffer, m_buffer + len, static_cast<size_t>(m_fill));
    *volumePercent = static_cast<int>(m_volume * 100.0f);
    return true;
}

void AudioSource::setVolume(float v) {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    m_volume = v;
}

float AudioSource::volume() {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    return m_volume;
}

void AudioSource::setPaused(bool paused) {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    // Stored PCM is kept during a pause, so playback goes on from the same sample afterwards.
    m_paused = paused;
}

bool AudioSource::paused() {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    return m_paused;
}

int AudioSource::fill() {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    return m_fill;
}

int AudioSource::sampleRate() {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    return m_sampleRate;
}

int AudioSource::channels() {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    return m_channels;
}

}  // namespace zplayer
