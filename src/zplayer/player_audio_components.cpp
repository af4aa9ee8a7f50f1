// The player's audio path, recorder and shared-source attachment: the
// player core's interfaces over AudioManager, ZRecorder and SharedSource.
#include <cstring>
#include <memory>

#include "audio_manager.h"
#include "audio_path.h"
#include "recorder_control.h"
#include "shared_source.h"
#include "shared_source_hook.h"
#include "zplayer.h"
#include "zplayer_log.h"
#include "zrecorder.h"

namespace zplayer {

namespace {

// What the audio path reads of its player.
class PlayerAudioOwner : public AudioOwner {
public:
    // The adapter borrows the player: it holds a raw pointer, checks it nowhere, and asks the
    // player afresh on each call, so nothing it reports is cached here. The player has to exist
    // for as long as the audio side can still call through it.
    explicit PlayerAudioOwner(Zplayer* z) : m_z(z) {}
    int32_t previewDuration() override { return m_z->previewDuration(); }
    bool bufferingLogic() override { return m_z->bufferingLogic(); }
    int32_t groupId() override { return m_z->groupId(); }
    bool groupSynced() override { return m_z->synced(); }
    int64_t groupTime(int64_t time) override { return m_z->groupTime(time); }
    int32_t playMode() override { return m_z->playMode(); }
    int32_t streamType() override { return m_z->streamType(); }
    bool isCore() override { return m_z->isCore(); }
    bool appMode() override { return m_z->appMode(); }
    bool isClosed() override { return m_z->state() == STATE_CLOSED; }
    bool externalSource() override { return m_z->externalSource(); }
    void setBuffering(bool on) override { m_z->buffering().store(on); }
    bool firstBufferingDone() override { return m_z->firstBufferingDone().load(); }
    void setFirstBufferingDone() override { m_z->firstBufferingDone().store(true); }
    bool videoInBackground() override { return m_z->video().streamInBackground().load(); }
    bool videoHasPackets() override { return m_z->video().count() > 0; }
    // Returned by value, so the audio side works on one copy of the settings for as long as it
    // keeps it and sees later changes only by asking again.
    zplayer_play_setting_t playSettings() override { return m_z->settings().snapshot(); }
    bool keepBuffering() override { return m_z->keepBuffering(); }
    void postMessage(int32_t code, int64_t a, int64_t b) override { m_z->postMessage(code, a, b); }
    int64_t syncCacheTime() override { return m_z->avsync().getCacheTime(); }
    void setSyncAudioTime(int64_t pts) override { m_z->avsync().setAudioTime(pts); }
    // The player's clock is told whether the video stream is in the background, read at the moment
    // of the call rather than remembered from an earlier one.
    void lengthenSyncCacheTime() override { m_z->avsync().addCacheTime(m_z->video().streamInBackground().load()); }
    // The three fields change together under the media info lock, so a reader that takes the same
    // lock cannot see the sample rate of one stream beside the channel count of another.
    void setAudioMediaInfo(int sampleRate, int channels, const char* codecName) override {
        std::lock_guard<std::mutex> lk(m_z->mediaInfoLock());
        zplayer_media_info_t& mi = m_z->mediaInfo();
        mi.sample_rate = sampleRate;
        mi.channels = channels;
        mi.audio_codec = codecName;
    }

private:
    Zplayer* m_z;
};

// Forwards nearly everything to the AudioManager it holds by value. Its own work is to stand
// between the manager, which knows only an AudioOwner, and the player: it builds the adapter,
// remembers which player it was built for, and attaches or detaches it.
class PlayerAudioPath : public AudioPath {
public:
    // This is the manager's own lock, the one setOwner takes, so a caller holding it on another
    // thread keeps the owner from changing meanwhile.
    comn::CriticalSection& lock() override { return m_am.lock(); }
    void setOwner(Zplayer* owner) override {
        comn::AutoCritSec g(m_am.lock());
        // A new adapter is made only for the first player or a different one. With setOwner(A),
        // setOwner(nullptr), setOwner(A), the third call finds m_player still equal to A and
        // attaches the same adapter again.
        if (owner && (!m_owner || m_player != owner)) {
            m_owner.reset(new PlayerAudioOwner(owner));
            m_player = owner;
        }
        // The adapter stays allocated: the audio thread may hold it until it
        // takes the lock again and sees no owner.
        m_am.setOwner(owner ? m_owner.get() : nullptr);
    }
    // The order matters: setOwner creates the adapter that the next line passes on. Taken the
    // other way round, a first init would hand the manager a null owner. The lock is released
    // again before the manager's init runs.
    bool init(Zplayer* owner) override {
        setOwner(owner);
        return m_am.init(m_owner.get());
    }
    void uninit() override { m_am.uninit(); }
    void setMsgCallback(zplayer_msg_callback_t cb, void* user, intptr_t handle) override {
        m_am.setMsgCallback(cb, user, handle);
    }
    int setFormat(int sampleRate, int channels, AVCodecID codecId, const AudioExtraFormat* extra,
                  AVFormatContext* input) override {
        return m_am.setFormat(sampleRate, channels, codecId, extra, input);
    }
    bool formatKnown() override { return m_am.formatKnown(); }
    int sampleRate() override { return m_am.sampleRate(); }
    int channels() override { return m_am.channels(); }
    int pushPacket(const MediaPacket& packet) override { return m_am.pushPacket(packet); }
    bool clear() override { return m_am.clear(); }
    size_t packetCount() override { return m_am.count(); }
    int64_t getCacheDuration() override { return m_am.getCacheDuration(); }
    comn::CriticalSection& soundLock() override { return m_am.soundLock(); }
    bool soundOn() override { return m_am.soundOn(); }
    void setSoundOn(bool on) override { m_am.setSoundOn(on); }
    // No values are passed along. The manager is only woken, and the current settings are there to
    // be fetched through the adapter's playSettings.
    void settingsChanged() override { m_am.wakeUp(); }
    void setVolume(float volume) override { m_am.source().setVolume(volume); }
    // Until the output is ready this returns false and leaves the argument as it was, so callers
    // must look at the result before using the volume. setVolume has no such condition and goes
    // straight to the source.
    bool getVolume(float& volume) override {
        if (!m_am.outputReady()) return false;
        volume = m_am.source().volume();
        return true;
    }
    void pauseOutput(bool pause) override { m_am.source().setPaused(pause); }
    void setPlaybackRate(float rate) override { m_am.setPlaybackRate(rate); }
    void setSourceCallback(zplayer_audio_source_callback_t cb, void* user, int64_t startMs, uint8_t* buffer,
                           int32_t size) override {
        m_am.setSourceCallback(cb, user, startMs, buffer, size);
    }
    bool meterEnabled() override { return m_am.meterEnabled(); }
    void enableMeter() override { m_am.enableMeter(); }
    bool meterAverage(int64_t& average) override { return m_am.meterAverage(average); }
    void setRecorder(RecorderInput* recorder) override { m_am.decoder().setRecorder(recorder); }
    bool started() override { return m_am.audioStarted(); }
    bool idle() override { return m_am.idle(); }
    void setReconnecting(bool on) override { m_am.setReconnecting(on); }
    void setEndOfStream(bool on) override { m_am.setEndOfStream(on); }
    void closeOutDecoder() override { m_am.decoder().closeOutDecoder(); }
    void clearDecoderOpen() override { m_am.clearDecoderOpen(); }
    bool firstPlay(int64_t& wallMs, int64_t& pts) override { return m_am.firstPlay(wallMs, pts); }
    void resetFirstPlay() override { m_am.resetFirstPlay(); }

    // Not part of the AudioPath interface; audioManagerOf uses it once it has established the
    // concrete type.
    AudioManager& manager() { return m_am; }

private:
    std::unique_ptr<PlayerAudioOwner> m_owner;
    // The player that m_owner wraps. It is only compared, never called through, and it keeps its
    // value when the owner is detached, which is how setOwner recognises a returning player.
    Zplayer* m_player = nullptr;
    AudioManager m_am;  // last: its thread stops before the adapter goes
};

// Sits on both sides of the recorder: the player drives it as a RecorderControl, and ZRecorder
// reports back to it as its RecorderOwner. Messages therefore travel from m_rec through
// postMessage to whichever player configure last named.
class PlayerRecorder : public RecorderControl, public RecorderOwner {
public:
    // Copies the caller's parameters into a RecorderSettings, so p and info need not outlive the
    // call. The recorder's setters run with m_ownerLock held and must not post a message from
    // inside, since postMessage takes the same non-recursive mutex.
    void configure(Zplayer* owner, const zplayer_media_info_t& info, const std::string& path, const std::string& format,
                   const zplayer_recorder_param_t& p) override {
        std::lock_guard<std::mutex> lk(m_ownerLock);
        m_player = owner;
        RecorderSettings s;
        s.path = path;
        s.format = format;
        s.width = p.width;
        s.height = p.height;
        s.videoRate = p.video_rate;
        s.rotation = p.rotation;
        s.gifMinInterval = p.gif_min_interval;
        s.fps = p.frame_rate;
        // The one value taken from the stream's media info; the frame rate the caller asked for
        // travels separately in fps.
        s.streamFps = info.fps;
        s.audioChannels = p.audio_channels;
        s.audioSampleRate = p.audio_sample_rate;
        m_rec.setOwner(this);
        m_rec.setSettings(s);
    }
    int start() override { return m_rec.start(); }
    void stop() override { m_rec.stop(); }
    int recordState() override { return m_rec.recordState(); }
    void onVideoFrame(AVFrame* frame) override { m_rec.onVideoFrame(frame); }
    void onAudioFrame(AVFrame* frame) override { m_rec.onAudioFrame(frame); }
    void postMessage(int32_t code, int64_t a, int64_t b) override {
        // The pointer is copied under the lock and used after it is released, so a player that
        // calls configure while handling the message does not deadlock. Before the first configure
        // the pointer is null and the message is dropped.
        Zplayer* z;
        {
            std::lock_guard<std::mutex> lk(m_ownerLock);
            z = m_player;
        }
        if (z) z->postMessage(code, a, b);
    }

private:
    std::mutex m_ownerLock;
    Zplayer* m_player = nullptr;
    ZRecorder m_rec;  // its threads end before the owner fields go
};

}  // namespace

// The silent components define createAudioPath and createRecorder with the same signatures, so a
// program links one of the two files; with both, the linker would find duplicate definitions.
std::unique_ptr<AudioPath> createAudioPath() { return std::unique_ptr<AudioPath>(new PlayerAudioPath()); }

// Gives null when the path is of another type, because dynamic_cast on a pointer fails with null
// instead of throwing. The manager is a member of the path, so the pointer is valid only while the
// path exists.
AudioManager* audioManagerOf(AudioPath& path) {
    auto* p = dynamic_cast<PlayerAudioPath*>(&path);
    return p ? &p->manager() : nullptr;
}

std::unique_ptr<RecorderControl> createRecorder() { return std::unique_ptr<RecorderControl>(new PlayerRecorder()); }

void attachToSharedSource(Zplayer* player, int streamId, int master, const char* url, int64_t uid) {
    // The manager knows a player by its registered address.
    const void* id = static_cast<ManagedPlayer*>(player);
    // The cast to ManagedPlayer has to come before the conversion to void pointer: with several
    // base classes, the address of that base can differ from the address of the Zplayer itself.
    std::pair<int, SharedSource*> r = SharedSourceManager::create(url, id, streamId, uid);
    // The source is attached before setSharedStream records the stream. What create returned goes
    // to the attachment and the log, while the caller's master value goes unchanged to
    // setSharedStream.
    player->attachSharedSource(r.first, r.second);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s set shared for %s stream_id %d master %d uid %lld \n", "SharedSource",
                url ? url : "", streamId, r.first, static_cast<long long>(uid));
    player->setSharedStream(streamId, master, uid);
}

}  // namespace zplayer
