/*
 * Plays a player's audio: pushPacket queues compressed packets, and the single worker thread in
 * run pops them, decodes them, optionally speeds the PCM up and writes it to the sound source. The
 * m_bufferingDone flag steers this: pushPacket sets it once enough is cached, and audioClockStep
 * clears it when the queue and the source run dry. setFormat only records the format for a core
 * owner, and the worker then opens the output and decoder through initARD. m_ownerLock keeps the
 * owner in place while either side uses it, so the worker releases it around every blocking wait.
 * init must run before packets are pushed, and the thread must be stopped before the packet pool
 * is destroyed.
 */
#include "audio_manager.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <soundtouch/SoundTouch.h>

#include "comn/zclock.h"
#include "play_settings.h"
#include "player_manager.h"
#include "zplayer_log.h"

namespace zplayer {

namespace {
const char* const kTag = "[AudioManager]";
const char* const kSyncTag = "[AVSYNC]";

constexpr int32_t kMsgBufferingEnd = -949;
constexpr int32_t kMsgBufferingStart = -950;
constexpr int32_t kMsgBackground = -973;
constexpr int32_t kMsgAudioStart = -992;

// The idle beat of an audio path that has nothing to play.
constexpr int kSilentWaitMs = 1000;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
// Steady clock, so the log intervals and warning timers in run are not upset when the system time
// is changed. Times handed to callers come from wallClockMs instead.
int64_t monoMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// This stretcher serves only the catch-up speed. The user's playback rate goes to the decoder,
// which keeps a SoundTouch of its own.
AudioManager::AudioManager() : m_catchUp(new soundtouch::SoundTouch) {}

AudioManager::~AudioManager() {
    // The thread must be gone before the members it uses.
    comn::Thread::stop();
    destroyPool();
}

void AudioManager::setOwner(AudioOwner* owner) {
    {
        comn::AutoCritSec g(m_ownerLock);
        m_owner = owner;
    }
    // A worker without an owner waits on this event, so a new owner is picked up at once.
    m_wake.set();
}

AudioOwner* AudioManager::owner() {
    comn::AutoCritSec g(m_ownerLock);
    return m_owner;
}

void AudioManager::onMediaData(int type) {
    if (type != 0) zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s received unknonw data type %d\n", kTag, type);
}

void AudioManager::wakeUp() { m_wake.set(); }

// On a running manager only the owner is replaced, and the queue, flags and format stay as they
// are. Otherwise all state is reset before start, because the new thread reads these flags from
// its first pass.
bool AudioManager::init(AudioOwner* o) {
    setOwner(o);
    if (isRunning()) return true;
    if (!createPool(kPoolSize)) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s AudioManager init queue fail\n", kTag);
        return false;
    }
    clear();
    m_bufferingDone = false;
    m_startMsgPending = true;
    m_firstBuffering = true;
    m_idle = true;
    m_formatKnown = false;
    m_decoderReady = false;
    {
        comn::AutoCritSec g(m_formatLock);
        m_input = nullptr;
        m_hasExtra = false;
    }
    if (!start()) return false;
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s AudioManager init ok\n", kTag);
    return true;
}

// Turns sound off, stops the worker, and only then frees the pool it pops from. The caller must
// not hold m_ownerLock: the worker takes that lock on each pass, and stop waits for the worker to
// end.
void AudioManager::uninit() {
    {
        comn::AutoCritSec g(m_stateLock);
        if (m_soundOn) {
            m_soundOn = false;
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s user set avsync mode to video.\n", kTag);
        }
    }
    if (isRunning()) {
        comn::Thread::stop();  // sets the stop flag, wakes the thread, waits
        {
            // Stopping the worker does not stop pushing threads, so the pool is torn down under
            // its own lock.
            comn::AutoCritSec g(poolLock());
            destroyPool();
        }
        m_idle = true;
        comn::AutoCritSec g(m_formatLock);
        m_hasExtra = false;
    }
    // The exchange lets closeDecoder run once per successful open, so a repeated uninit does not
    // close again.
    if (m_decoderOpen.exchange(false)) m_decoder.closeDecoder();
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s AudioManager uninit ok\n", kTag);
}

void AudioManager::setMsgCallback(AudioMsgCallback cb, void* user, intptr_t handle) {
    std::lock_guard<std::mutex> lk(m_cbLock);
    m_msgCb = cb;
    m_msgUser = user;
    m_handle = handle;
    // The worker holds back the first buffering message until a callback exists, so it is woken to
    // look again.
    m_wake.set();
}

// The callback is copied under m_cbLock and called outside it, so it may itself call
// setMsgCallback. A call already under way can therefore still finish after setMsgCallback has
// returned.
void AudioManager::sendDirect(int32_t code) {
    AudioMsgCallback cb;
    void* user;
    intptr_t h;
    {
        std::lock_guard<std::mutex> lk(m_cbLock);
        cb = m_msgCb;
        user = m_msgUser;
        h = m_handle;
    }
    if (cb) cb(h, code, 0, 0, user);
}

// Returns -1 when there is no owner, though the rate, channels, codec and input are stored even
// then. From there on m_ownerLock is held, so setOwner cannot swap the owner while it is being
// used.
int AudioManager::setFormat(int sampleRate, int channels, AVCodecID codecId, const AudioExtraFormat* extra,
                            AVFormatContext* input) {
    {
        comn::AutoCritSec g(m_formatLock);
        m_sampleRate = sampleRate;
        m_channels = channels;
        m_codecId = codecId;
        m_input = input;
    }
    comn::AutoCritSec og(m_ownerLock);
    AudioOwner* o = m_owner;
    if (!o) return -1;
    o->setAudioMediaInfo(sampleRate, channels, avcodec_get_name(codecId));
    if (extra) {
        comn::AutoCritSec g(m_formatLock);
        m_extra = *extra;
        m_hasExtra = true;
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s ARD Had audio ext info \n", kTag);
    }
    int rc = 0;
    if (!o->isCore()) rc = initARD(sampleRate, channels);
    m_formatKnown = true;
    // For a core owner this is the request to the worker: format known but decoder not ready makes
    // run call initARD on an idle pass. It also breaks the worker out of its wait for a source
    // still running on the previous format.
    m_decoderReady = false;
    m_idle = false;
    m_wake.set();
    return rc;
}

int AudioManager::sampleRate() {
    comn::AutoCritSec g(m_formatLock);
    return m_sampleRate;
}

int AudioManager::channels() {
    comn::AutoCritSec g(m_formatLock);
    return m_channels;
}

// Opens the sound source first and the decoder second. Both callers hold m_ownerLock already and
// owner() takes it again, so that lock has to be re-entrant. If the source fails twice, 1 is
// returned with m_decoderReady untouched; on the worker's path it is still false, so the open is
// tried again on a later pass.
int AudioManager::initARD(int sampleRate, int channels) {
    comn::AutoCritSec g(m_initLock);
    AudioOwner* o = owner();
    if (o && o->appMode()) m_firstBuffering = true;
    m_decoderOpen = false;
    int storedChannels;
    {
        comn::AutoCritSec f(m_formatLock);
        // The source plays at most two channels, while the decoder is still given the stream's own
        // count. For a 6-channel stream the source opens with 2 and setParameters receives 6. The
        // later PCM arithmetic reads the limited value through channels().
        if (m_channels > 2) m_channels = 2;
        storedChannels = m_channels;
    }
    if (m_source.open(sampleRate, storedChannels) != 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s BwAudioCreate retry \n", kTag);
        if (m_source.open(sampleRate, storedChannels) != 0) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s AudioManager BwAudioCreateSL  fail\n", kTag);
            return 1;
        }
    }
    AudioRenderSDL::instance().resumeDevice();
    m_decoderOpen = true;
    AVCodecID codec;
    AudioExtraFormat extra;
    bool hasExtra;
    AVFormatContext* input;
    {
        // Taking a copy lets setParameters run without m_formatLock, so sampleRate() and
        // channels() stay responsive on other threads.
        comn::AutoCritSec f(m_formatLock);
        codec = m_codecId;
        extra = m_extra;
        hasExtra = m_hasExtra;
        input = m_input;
    }
    int rc = m_decoder.setParameters(sampleRate, channels, codec, hasExtra ? &extra : nullptr, input);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s initARD \n", kTag);
    m_decoderReady = true;
    return rc;
}

// Queues a packet and then decides whether buffering may end. A result of 1 does not prove that
// the packet was queued, since it is also returned when the owner is gone or closed.
int AudioManager::pushPacket(const MediaPacket& p) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Come audio packet %lld, length %d, seq %d\n", kTag,
                static_cast<long long>(p.pts), p.length, p.seq);
    int sleeps = 0;
    while (!push(p)) {
        AudioOwner* o = owner();
        if (!o || o->isClosed()) return 1;  // the packet is lost with the player
        bool external = o->externalSource();
        sleepMs(10);
        // With an external source the caller gets -399 after ten refused tries, about 100 ms.
        // Other sources keep waiting until the queue takes the packet or the player closes, which
        // slows the producer down to the playback pace.
        if (external && ++sleeps >= 10) return -399;
    }
    // A thread without sound to play waits for packets instead of polling.
    m_wake.set();
    if (m_bufferingDone.load()) return 1;
    if (count() == 0) return 1;

    comn::AutoCritSec g(m_ownerLock);
    AudioOwner* o = m_owner;
    if (!o) return 1;
    // Timestamp distance from the oldest queued packet to this one. With a first pts of 1000 and a
    // cache time of 500, the packet with pts 1500 is the first to satisfy the span test.
    const int64_t span = p.pts - firstPts();
    const int64_t cacheTime = o->syncCacheTime();
    const zplayer_play_setting_t s = o->playSettings();
    // The first buffering can end by packet count (buffering_type not 0) or by span (type 0). In
    // both modes it also ends as soon as keepBuffering turns false, however little is cached.
    if (m_firstBuffering.load()) {
        if (s.buffering_type != 0 && (static_cast<int64_t>(count()) >= s.buffering_first || !o->keepBuffering())) {
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Audio cache enough v2 cached = %d \n", kTag,
                        static_cast<int>(count()));
        } else if (s.buffering_type == 0 && span >= cacheTime) {
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Audio cache enough cached = %lld \n", kTag,
                        static_cast<long long>(span));
        } else if (o->keepBuffering()) {
            return 1;
        } else {
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Audio cache enough cached = %lld \n", kTag,
                        static_cast<long long>(span));
        }
        m_firstBuffering = false;
    } else {
        // Buffering again after a dry spell looks at the span alone, whatever buffering_type says.
        if (span < cacheTime && o->keepBuffering()) return 1;
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Audio cache enough v3 cached = %lld size = %d \n", kTag,
                    static_cast<long long>(span), static_cast<int>(count()));
    }
    completeBuffering(o);
    return 1;
}

// Needs m_ownerLock held, because it uses the owner throughout. Setting m_bufferingDone is what
// allows the worker to start popping packets.
void AudioManager::completeBuffering(AudioOwner* o) {
    m_bufferingDone = true;
    o->setBuffering(false);
    if (o->isCore() && !o->firstBufferingDone()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s first buffering complete \n", "[Zplayer]");
        o->setFirstBufferingDone();
    }
    sendDirect(kMsgBufferingEnd);
}

bool AudioManager::clear() {
    comn::CMemQueue::clear();
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s clear all audio buffers \n", kTag);
    return true;
}

int64_t AudioManager::getCacheDuration() { return bufferedSpan(); }

bool AudioManager::soundOn() {
    comn::AutoCritSec g(m_stateLock);
    return m_soundOn;
}

void AudioManager::setSoundOn(bool on) {
    {
        comn::AutoCritSec g(m_stateLock);
        m_soundOn = on;
    }
    m_wake.set();
}

void AudioManager::setPlaybackRate(float rate) {
    // Kept here as well because run scales its late-packet threshold by the rate.
    m_playbackRate = rate;
    m_decoder.setPlaybackRate(rate, sampleRate(), channels());
}

float AudioManager::playbackRate() { return m_playbackRate.load(); }
float AudioManager::catchUpSpeed() { return m_speedShown.load(); }

// Both values at zero mean that nothing has been played since the last reset; the result is then
// false.
bool AudioManager::firstPlay(int64_t& wallMs, int64_t& pts) {
    std::lock_guard<std::mutex> lk(m_clockLock);
    wallMs = m_firstPlayWall;
    pts = m_firstPlayPts;
    return m_firstPlayWall != 0 || m_firstPlayPts != 0;
}

// The next played packet records a new pair, which also restarts the 2000 ms window in which run
// may apply use_framedrop_first.
void AudioManager::resetFirstPlay() {
    std::lock_guard<std::mutex> lk(m_clockLock);
    m_firstPlayWall = 0;
    m_firstPlayPts = 0;
}

// ------------------------------------------------------------ the thread

bool AudioManager::dropUntil(int64_t bound, MediaPacket& out) {
    // Takes queued packets without waiting and releases those older than bound. On true the caller
    // owns the packet in out and must release it. On false the queue has been emptied and out is
    // unchanged, so a caller that released its packet beforehand must not go on with it.
    MediaPacket p;
    while (pop(p)) {
        if (p.pts >= bound) {
            out = p;
            return true;
        }
        zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s together drop audio frame with timestamp %lld", kTag,
                    static_cast<long long>(p.pts));
        release(p.data);
    }
    return false;
}

// Call with m_ownerLock held. With a pts it moves the audio clock and then checks for a dry queue;
// with null, when no packet arrived in time, it makes only the check.
void AudioManager::audioClockStep(AudioOwner* o, const int64_t* pts) {
    if (pts) {
        o->setSyncAudioTime(*pts);
        m_lastAudioTime = *pts;
        zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s current audio pts %lld \n", kSyncTag, static_cast<long long>(*pts));
        {
            std::lock_guard<std::mutex> lk(m_clockLock);
            if (m_firstPlayWall == 0 && m_firstPlayPts == 0) {
                m_firstPlayWall = wallClockMs();
                m_firstPlayPts = *pts;
            }
        }
        int32_t gid = o->groupId();
        if (gid != 0 && o->previewDuration() == 0 && o->groupSynced()) {
            PlayerManager& pm = PlayerManager::instance();
            comn::AutoCritSec g(pm.groupLock());
            auto it = pm.groups().find(gid);
            // latestPlayed is shared by the group and only moves forward, so a member that lags
            // behind cannot pull it back.
            if (it == pm.groups().end())
                zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "can not find the group %d to set ts \n", gid);
            else if (*pts > it->second.latestPlayed)
                it->second.latestPlayed = *pts;
        }
    }
    // An empty queue alone is not a dry spell, since the source may still hold sound; buffering
    // restarts only when at most 50 ms are left there.
    if (count() == 0 && m_source.bufferedMs() <= 50 && m_bufferingDone.load() && o->bufferingLogic()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s no more audio packets\n", kTag);
        o->lengthenSyncCacheTime();
        bool hasCb;
        {
            std::lock_guard<std::mutex> lk(m_cbLock);
            hasCb = m_msgCb != nullptr;
        }
        if (hasCb && !m_eos.load() && o->streamType() != 1) {
            o->setBuffering(true);
            if (o->isCore() && !o->isClosed() && o->videoInBackground()) o->postMessage(kMsgBackground, 0, 0);
            sendDirect(kMsgBufferingStart);
        }
        // Cleared even when no message was sent, for instance at end of stream. The worker then
        // stops popping until pushPacket finds enough cached or the owner drops its buffering
        // logic.
        m_bufferingDone = false;
    }
}

void AudioManager::reconfigureCatchUp(float speed) {
    configureTimeStretch(*m_catchUp, sampleRate(), channels() > 2 ? 2 : channels(), speed);
    m_speed = speed;
    // m_speed is what the worker compares and plays by; this copy is the one catchUpSpeed returns
    // to other threads.
    m_speedShown = speed;
}

void AudioManager::adjustCatchUpSpeed(AudioOwner* o, const zplayer_play_setting_t& s) {
    // A grouped player with a group time keeps its current speed; run brings it forward by
    // dropping packets instead.
    if (o->groupId() != 0 && o->groupTime(m_lastAudioTime) != 0) return;
    if (!s.use_sound_speed || !o->isCore()) return;
    const int64_t span = bufferedSpan();
    const float target = effectiveSoundSpeed(s.sound_speed_1);
    // Two thresholds keep the speed from flapping. With duration_sound_speed_1 at 2000 and
    // buffering_max_time at 1000, a span of 2100 switches to the target speed, 1500 changes
    // nothing, and 1000 returns to normal.
    if (span >= s.duration_sound_speed_1 && m_speed != target) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s sound speed is %f \n", kTag, static_cast<double>(target));
        reconfigureCatchUp(target);
        return;
    }
    if (span <= s.buffering_max_time && m_speed != 1.0f) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s reset sound speed \n", kTag);
        reconfigureCatchUp(1.0f);
    }
}

// Returns the number of bytes produced. The pointer in out leads into a member buffer that the
// next call overwrites, and it is set only when the function reaches its end. Zero is a normal
// result while SoundTouch is still collecting input.
int AudioManager::catchUp(const uint8_t* pcm, int length, const uint8_t** out) {
    const int ch = channels() > 2 ? 2 : (channels() < 1 ? 1 : channels());
    // One frame is 2 bytes per channel: 4096 bytes of stereo make 1024 frames and 2048 floats.
    const int samples = length / (2 * ch);
    if (samples <= 0) return 0;
    if (m_catchUpOut.empty()) m_catchUpOut.resize(kCatchUpBufferSize / 2);
    // This SoundTouch build works on float samples.
    m_floatIn.resize(static_cast<size_t>(samples) * ch);
    const int16_t* in = reinterpret_cast<const int16_t*>(pcm);
    for (size_t i = 0; i < m_floatIn.size(); ++i) m_floatIn[i] = in[i] / 32768.0f;
    const int maxFrames = kCatchUpBufferSize / (2 * ch);
    if (m_floatOut.size() < static_cast<size_t>(maxFrames) * ch) m_floatOut.resize(static_cast<size_t>(maxFrames) * ch);
    int got = 0;
    // SoundTouch throws when it is fed before its rate and channel count are set. Catching it here
    // keeps the worker thread alive, and the block counts as no output.
    try {
        m_catchUp->putSamples(m_floatIn.data(), static_cast<unsigned>(samples));
        while (got < maxFrames) {
            unsigned n = m_catchUp->receiveSamples(m_floatOut.data() + static_cast<size_t>(got) * ch,
                                                   static_cast<unsigned>(maxFrames - got));
            if (n == 0) break;
            got += static_cast<int>(n);
        }
    } catch (...) {
        return 0;
    }
    for (size_t i = 0; i < static_cast<size_t>(got) * ch; ++i) {
        float v = m_floatOut[i] * 32768.0f;
        // A full-scale 1.0 scales to 32768, one above the int16_t maximum, and stretching can
        // overshoot further, so values are limited before the cast.
        m_catchUpOut[i] = static_cast<int16_t>(v > 32767.0f ? 32767 : (v < -32768.0f ? -32768 : v));
    }
    if (got > 0) zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s soundtouch get pcm len = %d \n", kTag, got * 2 * ch);
    *out = reinterpret_cast<const uint8_t*>(m_catchUpOut.data());
    return got * 2 * ch;
}

void AudioManager::recordLevel(const uint8_t* pcm, int length) {
    const int ch = channels() > 2 ? 2 : (channels() < 1 ? 1 : channels());
    const uint64_t frames = static_cast<uint64_t>(length) / (2u * ch);
    if (frames == 0) return;
    const int16_t* s = reinterpret_cast<const int16_t*>(pcm);
    uint64_t sum = 0;
    // Only the first channel is measured. Samples are widened to int before abs, so -32768 becomes
    // 32768, which still fits the uint16_t level. Samples 100 and -300 give a level of 200.
    for (uint64_t i = 0; i < frames; ++i) sum += static_cast<uint64_t>(std::abs(static_cast<int>(s[i * ch])));
    uint16_t level = static_cast<uint16_t>(sum / frames);
    std::lock_guard<std::mutex> lk(m_meterMutex);
    // Only the eight latest block levels are kept, so meterAverage follows the recent sound.
    if (m_levels.size() >= 8) m_levels.pop_front();
    m_levels.push_back(level);
}

bool AudioManager::meterEnabled() { return m_meterEnabled.load(); }
void AudioManager::enableMeter() { m_meterEnabled = true; }

bool AudioManager::meterAverage(int64_t& average) {
    std::lock_guard<std::mutex> lk(m_meterMutex);
    // Avoids dividing by zero; average is left untouched when nothing has been measured.
    if (m_levels.empty()) return false;
    int64_t sum = 0;
    for (uint16_t l : m_levels) sum += l;
    average = sum / static_cast<int64_t>(m_levels.size());
    return true;
}

std::vector<uint16_t> AudioManager::meterLevels() {
    std::lock_guard<std::mutex> lk(m_meterMutex);
    return std::vector<uint16_t>(m_levels.begin(), m_levels.end());
}

// A null callback clears the registration. With a buffer each block is copied there first; without
// one the consumer gets a pointer to the PCM itself, which is not kept for it after the call.
void AudioManager::setSourceCallback(AudioSourceCallback cb, void* user, int64_t startMs, uint8_t* buffer,
                                     int32_t size) {
    std::lock_guard<std::mutex> lk(m_consumerLock);
    if (!cb) {
        m_consumer = nullptr;
        m_consumerUser = nullptr;
        m_consumerBuf = nullptr;
        m_consumerBufSize = 0;
        return;
    }
    if (m_consumer) return;  // the first registration stays until cleared
    m_consumer = cb;
    m_consumerUser = user;
    m_consumerStart = startMs;
    m_consumerBuf = buffer;
    m_consumerBufSize = size;
    m_consumerRegistered = wallClockMs();
    m_consumerOffset = 0;
    m_consumerRecompute = true;
}

// Derives block times from the amount of PCM delivered, so they advance evenly although the
// worker's passes do not. At 16000 Hz mono, 640 bytes are 320 frames and move the time by 20 ms.
void AudioManager::feedConsumer(const uint8_t* pcm, int length) {
    const int64_t now = wallClockMs();
    const int ch = channels() > 2 ? 2 : (channels() < 1 ? 1 : channels());
    const int rate = sampleRate() > 0 ? sampleRate() : 16000;
    if (m_runStart == 0) m_runStart = now;
    int64_t played = static_cast<int64_t>(static_cast<double>(m_runBytes / (2 * ch)) * 1000.0 / rate);
    // Once the computed time is 200 ms or more away from the wall clock, as after a pause, the run
    // starts afresh at the present time. For example, 200 ms delivered in 420 ms leaves a gap of
    // 220 and restarts it.
    if (std::llabs(now - played - m_runStart) >= 200) {
        m_runStart = now;
        m_runBytes = 0;
        played = 0;
    }
    m_runBytes += length;
    sourceCallbackInternal(pcm, length, m_runStart + played);
}

int AudioManager::sourceCallbackInternal(const uint8_t* pcm, int length, int64_t timeMs) {
    if (!pcm || length <= 0) return -1;
    std::lock_guard<std::mutex> lk(m_consumerLock);
    if (!m_consumer) return -1;
    if (m_consumerRecompute) {
        // Set once per registration, so the first block is stamped with the start value plus the
        // time since registering. Registered at 10000 with start 5000, a block handled at 10300
        // with timeMs 10290 gives the offset -4990 and the stamp 5300. Later stamps follow timeMs.
        m_consumerOffset = wallClockMs() + m_consumerStart - m_consumerRegistered - timeMs;
        m_consumerRecompute = false;
    }
    const uint8_t* data = pcm;
    if (m_consumerBuf) {
        // A block larger than the caller's buffer is skipped whole, never cut.
        if (m_consumerBufSize < length) return -1;
        std::memcpy(m_consumerBuf, pcm, static_cast<size_t>(length));
        data = m_consumerBuf;
    }
    const int64_t t = timeMs + m_consumerOffset;
    // Called under the consumer lock, so clearing the callback waits for a
    // delivery in progress and the caller may free its buffer afterwards.
    m_consumer(m_consumerUser, 1, 0, data, length, t, 256);
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "sourceCallbackInternal pcm time: %lldms\n", static_cast<long long>(t));
    return 0;
}

// Each pass either plays one packet or does idle work: sending buffering messages, opening the
// decoder, waiting. The owner is used only under m_ownerLock, and that lock is let go before each
// wait.
int AudioManager::run() {
    int64_t lastLogRound = 0;
    while (!m_stop.load()) {
        const int64_t tick = monoMs();
        const bool logRound = tick - lastLogRound >= 2000;
        if (logRound) lastLogRound = tick;

        std::unique_lock<comn::CriticalSection> lk(m_ownerLock);
        AudioOwner* o = m_owner;
        if (!o) {
            lk.unlock();
            if (m_wake.wait(20)) m_wake.reset();
            continue;
        }
        // During a preview nothing is popped, so the queue stays as it is.
        if (o->previewDuration() != 0) {
            lk.unlock();
            sleepMs(30);
            continue;
        }
        if (!o->bufferingLogic()) {
            // The end message is sent only if buffering is still on and its start message has gone
            // out, so the host does not get an end without a start.
            if (!m_bufferingDone.load() && !m_startMsgPending.load()) {
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s send stop buffering msg \n", kTag);
                sendDirect(kMsgBufferingEnd);
            }
            m_bufferingDone = true;
        }

        if (m_bufferingDone.load() && soundOn() && m_decoderReady.load()) {
            // Waiting for a packet can take 50 ms, so the owner lock is released meanwhile. The
            // owner may change in that time; it is read again below, and a packet popped for a
            // vanished owner is released.
            lk.unlock();
            MediaPacket p;
            const bool got = popTimeWait(p, 50);
            lk.lock();
            o = m_owner;
            if (!o) {
                if (got) release(p.data);
                continue;
            }
            if (!got) {
                audioClockStep(o, nullptr);
                continue;
            }
            m_idle = false;
            const zplayer_play_setting_t s = o->playSettings();

            if (o->groupId() != 0) {
                // A group member behind the group time skips ahead if more than 600 is still
                // queued. With pts 5000, group time 5300 and a span of 700, packets are dropped up
                // to the first one at 5400 or later.
                if (p.pts >= 0 && p.pts < o->groupTime(p.pts) && bufferedSpan() > 600) {
                    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s drop audio frame with timestamp %lld", kTag,
                                static_cast<long long>(p.pts));
                    o->setSyncAudioTime(p.pts);
                    m_lastAudioTime = p.pts;
                    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s current audio pts %lld \n", kSyncTag,
                                static_cast<long long>(p.pts));
                    const int64_t bound = p.pts + 400;
                    release(p.data);
                    if (!dropUntil(bound, p)) continue;
                }
            } else {
                bool recent;
                {
                    std::lock_guard<std::mutex> ck(m_clockLock);
                    recent = m_firstPlayWall != 0 && wallClockMs() - m_firstPlayWall <= 2000;
                }
                if ((s.use_framedrop_first && recent) || (o->playMode() & 2)) {
                    // The rate scales the limit because faster playback uses up stream time
                    // faster. With a delay of 1000 at rate 2.0 the threshold is 2000; with newest
                    // 9000 and this packet at 6000, playing resumes at the first pts of 7000 or
                    // more.
                    const int64_t threshold = static_cast<int64_t>(s.max_buffering_delay * m_playbackRate.load());
                    const int64_t newest = lastPts();
                    if (count() > 0 && newest > p.pts + threshold) {
                        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Release too old audio packet: %lld\n", kTag,
                                    static_cast<long long>(p.pts));
                        release(p.data);
                        if (!dropUntil(newest - threshold, p)) continue;
                    }
                }
            }

            adjustCatchUpSpeed(o, s);
            if (logRound)
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s decode audio packet pts = %lld \n", kTag,
                            static_cast<long long>(p.pts));
            MediaPacket pcm;
            const bool ok = m_decoder.decode(p, pcm);
            // The compressed data is no longer needed after decoding, whatever the result. The PCM
            // belongs to the decoder and lasts until the next decode, so every use of it below
            // must finish within this pass.
            release(p.data);
            if (!ok) {
                zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s decode audio %lld fail\n", kTag,
                            static_cast<long long>(p.pts));
                // The clock moves on even for a packet that failed to decode, and the dry-queue
                // check is still made.
                audioClockStep(o, &p.pts);
                continue;
            }
            if (!m_audioStarted.exchange(true)) {
                const bool withVideo = o->videoHasPackets();
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s audio start to play with video = %d \n", kTag,
                            withVideo ? 1 : 0);
                o->postMessage(kMsgAudioStart, withVideo ? 1 : 0, p.pts);
            }

            const uint8_t* data = pcm.data;
            int len = pcm.length;
            if (m_speed != 1.0f) {
                len = (s.use_sound_speed && o->isCore()) ? catchUp(pcm.data, pcm.length, &data) : 0;
                if (len <= 0) {
                    if (logRound) zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s soundtouch buffer is null \n", kTag);
                    continue;
                }
            }
            int wanted = m_source.write(data, len);
            if (logRound)
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s a-v play audio %lld\n", kTag, static_cast<long long>(pcm.pts));
            audioClockStep(o, &pcm.pts);
            // The meter measures the decoder's output, whereas the consumer below receives the
            // block as played, after any speed-up.
            if (m_meterEnabled.load()) recordLevel(pcm.data, pcm.length);
            if (len > 0) feedConsumer(data, len);
            lk.unlock();

            int64_t lastWarn = monoMs();
            // This loop sets the pace: the next packet is not taken until the source asks for
            // data, polled with an empty write at least every 10 ms. It runs without the owner
            // lock, and checks m_stop itself so that stopping is not held up by a source that
            // never asks.
            while (wanted <= 0) {
                if (m_stop.load()) {
                    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s run exit \n", kTag);
                    return 0;
                }
                if (m_wake.wait(10)) m_wake.reset();
                wanted = m_source.write(nullptr, 0);
                if (monoMs() - lastWarn >= 1000) {
                    lastWarn = monoMs();
                    zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s audio render do not need audio data \n", kTag);
                }
                if (!m_decoderReady.load() || m_reconnecting.load()) {
                    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s need reInit,break(init = %d,reconnecting = %d) \n", kTag,
                                m_decoderReady.load() ? 1 : 0, m_reconnecting.load() ? 1 : 0);
                    break;
                }
            }
            continue;
        }

        bool hasCb;
        {
            std::lock_guard<std::mutex> ck(m_cbLock);
            hasCb = m_msgCb != nullptr;
        }
        // Sent once after init, and only when a callback is there to receive it; until then the
        // flag stays pending.
        if (!m_bufferingDone.load() && m_startMsgPending.load() && hasCb && o->isCore() && o->streamType() != 1) {
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s start first buffering \n", kTag);
            m_startMsgPending = false;
            if (!o->isClosed() && o->videoInBackground()) {
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s report host in background now \n", "[Zplayer]");
                o->postMessage(kMsgBackground, 0, 0);
            }
            o->setBuffering(true);
            sendDirect(kMsgBufferingStart);
        }
        if (m_formatKnown.load() && !m_decoderReady.load() && o->isCore() && o->streamType() != 1) {
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s init ARD start \n", kTag);
            initARD(sampleRate(), channels());
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s init ARD complete \n", kTag);
        }
        if (!m_idle.load() && m_decoderReady.load()) m_idle = true;
        // Without sound to play (a video-only stream, or no audio format yet)
        // nothing here changes until a packet, a format, a callback, a setting
        // or the stop request arrives, and each of those wakes the thread: it
        // waits instead of polling, with a slow beat as a safety net.
        const bool silent = o->streamType() == 1 || !m_formatKnown.load();
        // The wait can last a full second, and pushPacket and setOwner need this lock in the
        // meantime.
        lk.unlock();
        if (m_wake.wait(silent ? kSilentWaitMs : 20)) m_wake.reset();
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s run exit \n", kTag);
    return 0;
}

}  // namespace zplayer
