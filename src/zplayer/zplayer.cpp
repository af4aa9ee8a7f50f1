/*
 * Ties one player's demux input, audio path, video path, sync clock and recorder together and
 * answers the calls made on its handle. Packets come in through onPacket, which writeStream calls
 * for data pushed by the caller; it rebases timestamps for grouped players and then hands the
 * packet to the video or audio path. The player lock guards the state and the demux input, while
 * callbacks, texts and media info have small locks of their own. Once the state is STATE_CLOSED,
 * the calls that check it return early, so teardown can join threads without holding the player
 * lock. A source is opened first with openVideoUrl and then started by playAgent.
 */
#include "zplayer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

#include "audio_decoder.h"
#include "comn/zclock.h"
#include "ffmpeg_wrap.h"
#include "media_helpers.h"
#include "zplayer_log.h"

namespace zplayer {

namespace {
const char* const kTag = "[Zplayer]";
const char* const kATag = "[AudioManager]";

// Monotonic milliseconds from an arbitrary start: good for differences such as the age of
// m_openTime, but never to be mixed with wallMs values.
int64_t monoMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

namespace {
// Process-wide replacement for the wall clock, shared by all players; null selects wallClockMs.
std::atomic<Zplayer::WallClock> g_wallClock{nullptr};
}

// The pointer is loaded once into a local, so a setWallClock(nullptr) on another thread between
// the test and the call cannot lead to a call through null.
int64_t Zplayer::wallMs() {
    WallClock c = g_wallClock.load();
    return c ? c() : wallClockMs();
}

void Zplayer::setWallClock(WallClock clock) { g_wallClock.store(clock); }

Zplayer::Zplayer() {
    std::memset(&m_block, 0, sizeof m_block);
    construct();
}

Zplayer::Zplayer(const zplayer_open_param_t& block) {
    std::memcpy(&m_block, &block, sizeof m_block);
    construct();
    // This has to follow construct(), because resetState clears m_videoCodecSet. With the flag set
    // here, writeStream keeps HEVC instead of taking the codec from the first video packet's
    // stream type.
    if (m_block.force_hevc) {
        comn::AutoCritSec g(m_video->codecLock());
        m_videoCodecSet = true;
        m_video->setCodecId(AV_CODEC_ID_HEVC);
        std::lock_guard<std::mutex> lk(m_mediaInfoLock);
        m_mediaInfo.video_codec = avcodec_get_name(AV_CODEC_ID_HEVC);
    }
    // The field is copied into a buffer one byte longer and terminated there, since a serial
    // number filling the whole field has no terminator for %s to stop at.
    char sn[sizeof m_block.serial_number + 1];
    std::memcpy(sn, m_block.serial_number, sizeof m_block.serial_number);
    sn[sizeof m_block.serial_number] = '\0';
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer SN:%s\n", kTag, sn);
}

// The audio path and the video path must exist before resetState runs, which takes the audio
// path's lock and makes this player its owner.
void Zplayer::construct() {
    std::memset(&m_mediaInfo, 0, sizeof m_mediaInfo);
    m_audio = createAudioPath();
    m_recorder = createRecorder();
    m_video.reset(new VideoManager(this));
    resetState();
}

void Zplayer::resetState() {
    m_state.store(STATE_PLAYING);
    {
        std::lock_guard<std::mutex> lk(m_cbLock);
        m_msgCb = nullptr;
        m_msgUser = nullptr;
    }
    m_hevcFailedSent.store(false);
    m_lastClear.store(0);
    // onPacket drops video when the type is 0 and audio when it is 1, so the starting value 2 lets
    // both through.
    m_streamType.store(2);
    m_playMode.store(PLAY_MODE_LIVE);
    m_ntpPos = false;
    m_videoCodecSet = m_audioCodecSet = false;
    // Makes writeStream refuse video until a key frame arrives, as a decoder cannot start in the
    // middle of a group of pictures.
    m_waitKeyFrame.store(true);
    m_bufferingLogic.store(true);
    m_seiAnalysis.store(false);
    m_seiSecond.store(true);
    m_buffering.store(false);
    m_end.store(false);
    m_openTime = monoMs();
    m_firstBufferingDone.store(false);
    m_lastPull = 0;
    m_pulledOnce = false;
    m_previewDuration.store(0);
    m_previewEnd.store(0);
    m_previewStart = 0;
    m_groupId.store(0);
    m_hasRegistry = false;
    resetSyncState();
    m_packetCb = nullptr;
    m_packetUser = nullptr;
    comn::AutoCritSec g(m_audio->lock());
    m_audio->setOwner(this);
}

// Zero stands for "not set yet" in the times and bases here: the next packet of a grouped player
// starts the search again and picks a new base. The first rebased time has a separate flag,
// m_firstRebasedKept.
void Zplayer::resetSyncState() {
    m_synced.store(false);
    m_searchStart = m_lastVideoLocal = m_lastVideoPts = 0;
    m_localStart = m_basePts = m_firstRebasedPts = 0;
    m_firstRebasedKept = false;
}

Zplayer::~Zplayer() {
    // The preview closer takes the player lock itself: it must be finished
    // first. It is joined outside its own lock, which the demux thread it
    // stops may take.
    std::thread closer;
    {
        std::lock_guard<std::mutex> lk(m_previewCloserLock);
        // Set under the lock that onPacket holds when it starts a closer, so no new closer can
        // appear after this one has been moved out and joined.
        m_previewCloserBarred = true;
        closer = std::move(m_previewCloser);
    }
    if (closer.joinable()) closer.join();
    // The render thread draws and converts pictures that live in the video
    // path's pool and reads this player: it is joined before anything it uses
    // is torn down, and before the player lock is taken (the frame callback it
    // calls may come back into the player).
    m_video->renderer().stopThread();
    FfmpegWrap* input;
    {
        comn::AutoCritSec g(m_lock);
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer destroy start..\n", kTag);
        // Closed before the lock is released below, so writeStream, seekTo, pause and the frame
        // calls turn back instead of using paths that are being taken down.
        m_state.store(STATE_CLOSED);
        {
            comn::AutoCritSec a(m_audio->lock());
            m_audio->setOwner(nullptr);
        }
        stopAgent();
        input = takeDemuxInput();
    }
    // The threads stopped here post messages whose callbacks may come back
    // into the player: they are joined without the player lock. Callers lost
    // the handle before this began; the closed state keeps whatever else
    // takes the lock away from the parts going.
    closeDemuxInput(input);
    m_video->uninit();
    m_audio->uninit();
    m_avsync.reset();
    comn::AutoCritSec g(m_lock);
    postMessage(ZPLAYER_MSG_DESTROYED, 0, 0);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer destroy end ..\n", kTag);
}

// Hands ownership to the caller and leaves null behind. When closeSource, the preview closer and
// the destructor compete, one of them gets the pointer and the others get null, so the input is
// closed and deleted once. The destructor calls this with the player lock already held, so that
// lock must stay re-entrant.
FfmpegWrap* Zplayer::takeDemuxInput() {
    comn::AutoCritSec g(m_lock);
    FfmpegWrap* w = m_ffmpegWrap;
    m_ffmpegWrap = nullptr;
    return w;
}

// Takes ownership of the input and accepts null. Call it without the player lock, because closing
// waits for threads that may want that lock.
void Zplayer::closeDemuxInput(FfmpegWrap* input) {
    if (!input) return;
    input->closeFile();
    delete input;
}

void Zplayer::deleteDemuxInput() { closeDemuxInput(takeDemuxInput()); }

// Null selects the built-in default id, unlike setReferer and setHeaders, where null keeps the old
// text and an empty string clears it.
void Zplayer::setSessionId(const char* id) {
    std::lock_guard<std::mutex> lk(m_textLock);
    m_sessionId = id ? id : "1122334455";
}

// Returns a copy made under the lock, so the caller's text stays valid when another thread sets a
// new one.
std::string Zplayer::sessionId() {
    std::lock_guard<std::mutex> lk(m_textLock);
    return m_sessionId;
}
std::string Zplayer::referer() {
    std::lock_guard<std::mutex> lk(m_textLock);
    return m_referer;
}
std::string Zplayer::headers() {
    std::lock_guard<std::mutex> lk(m_textLock);
    return m_headers;
}
void Zplayer::setReferer(const char* text) {
    if (!text) return;
    std::lock_guard<std::mutex> lk(m_textLock);
    m_referer = text;
}
void Zplayer::setHeaders(const char* text) {
    if (!text) return;
    std::lock_guard<std::mutex> lk(m_textLock);
    m_headers = text;
}

void Zplayer::setAppMode(bool on) {
    m_appMode = on;
    if (on) zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer set app name live_Brelto_v2 \n", kTag);
}

// The lock is held just for the copy; playAgent takes it again and checks for the closed state
// itself, so a player destroyed in between is not restarted.
int Zplayer::setPlaySession(const zplayer_open_param_t& block) {
    stopAgent();
    {
        comn::AutoCritSec g(m_lock);
        std::memcpy(&m_block, &block, sizeof m_block);
    }
    return playAgent();
}

// Resets the sync clock before the paths that use it are initialised. A closed player gives 0, not
// an error; a path that fails to initialise gives -1001.
int Zplayer::openAgent() {
    comn::AutoCritSec g(m_lock);
    if (m_state.load() == STATE_CLOSED) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s zplayer openagent fail as state is closed \n", kTag);
        return 0;
    }
    m_avsync.setOwner(this);
    m_avsync.reset();
    // The video path is left out in one case: m_core is not set and the stream type is 0.
    if (m_core || m_streamType.load() != 0) {
        if (!m_video->init(this)) return -1001;
    }
    if (!m_audio->init(this)) return -1001;
    return 0;
}

// Takes down both paths and then the sync clock in the destructor's order, and like the destructor
// without the player lock.
int Zplayer::closeAgent() {
    m_video->uninit();
    m_audio->uninit();
    m_avsync.reset();
    return 0;
}

// Sets the state to playing and starts the demux input if there is one. Without an input it still
// succeeds, because packets may then come from the caller through writeStream.
int Zplayer::playAgent() {
    if (!m_core) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s playAgent failed as is not zplayer \n", kTag);
        return -1000;
    }
    comn::AutoCritSec g(m_lock);
    // A player being destroyed is not brought back to playing.
    if (m_state.load() == STATE_CLOSED) return 0;
    m_state.store(STATE_PLAYING);
    if (!m_ffmpegWrap) {
        if (externalSource()) zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s zplayer src out side \n", kTag);
        return 0;
    }
    FfmpegWrap* w = m_ffmpegWrap;
    // Nested inside the player lock; code that needs both locks has to take them in this order to
    // avoid a deadlock.
    comn::AutoCritSec wl(w->lock());
    if (!w->owner()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s agent is nil \n", "[FfmpegWrap]");
    } else if (w->hasContext()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s m_fmtCtx invalid\n", "[FfmpegWrap]");
    } else if (!w->allocContext()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avformat_alloc_context fail\n", "[FfmpegWrap]");
    } else {
        w->clearStop();
        if (w->start()) return 0;
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s openVideoUrl openFile fail\n", kTag);
    return -1000;
}

int Zplayer::stopAgent() {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer stopAgent start \n", kTag);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer stopAgent end \n", kTag);
    return 0;
}

// Callback and user value change together under the lock, so msgCallback never pairs a new
// function with an old user value. The audio path is given them only when m_core is set and the
// type is not 1, so the stream type should be set before this call.
int Zplayer::setMsgCallback(zplayer_msg_callback_t cb, void* user) {
    {
        std::lock_guard<std::mutex> lk(m_cbLock);
        m_msgCb = cb;
        m_msgUser = user;
    }
    m_video->setMsgCallback(cb, user, handle());
    if (m_core && m_streamType.load() != 1) m_audio->setMsgCallback(cb, user, handle());
    return 0;
}

// Returns a matching pair read under the lock; user may be null when the value is not wanted. The
// caller invokes the callback after the lock is released, so the callback may itself install
// another one.
zplayer_msg_callback_t Zplayer::msgCallback(void** user) {
    std::lock_guard<std::mutex> lk(m_cbLock);
    if (user) *user = m_msgUser;
    return m_msgCb;
}

zplayer_zpacket_callback_t Zplayer::packetCallback(void** user) {
    std::lock_guard<std::mutex> lk(m_cbLock);
    if (user) *user = m_packetUser;
    return m_packetCb;
}

void Zplayer::postMessage(int32_t code, int64_t a, int64_t b) {
    // With forced HEVC a general play failure is reported as an HEVC failure, and from there it
    // falls under the once-only rule below.
    if (forceHevc() && code == ZPLAYER_MSG_PLAY_FAILED) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s HEVC Play failed2 \n", kTag);
        code = ZPLAYER_MSG_HEVC_FAILED;
    }
    // exchange returns the old value, so the first HEVC failure goes out and later ones are
    // dropped, even when two threads report at the same moment.
    if (code == ZPLAYER_MSG_HEVC_FAILED && m_hevcFailedSent.exchange(true)) return;
    void* user = nullptr;
    zplayer_msg_callback_t cb = msgCallback(&user);
    if (cb) cb(handle(), code, a, b, user);
    // The callback has already returned when the buffers are emptied, so it still sees the player
    // as it was before the clearing.
    if (code == ZPLAYER_MSG_CLEAR_BUFFERS) {
        m_video->flushDecoder();
        m_audio->clear();
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s clear all audio buffers \n", kATag);
        if (m_lastClear.load() != a) m_lastClear.store(a);
    }
}

// Drops what both paths have queued and makes writeStream ask for a key frame again, so that
// pictures from the old and the new position do not mix. Neither argument is read.
int Zplayer::seekTo(int64_t, int) {
    comn::AutoCritSec g(m_lock);
    if (m_state.load() == STATE_CLOSED) return 0;  // its paths are being taken down
    m_video->flushDecoder();
    m_audio->clear();
    m_waitKeyFrame.store(true);
    return 0;
}

// Position counted from the first video timestamp: with audio time 12000 and first video pts 2000
// the result is 10000. An audio time of 0 counts as unknown and the last video pts is used. The
// sync lock is released before the player lock is taken, so the two are not nested here.
int64_t Zplayer::getPlayPos() {
    int64_t current, start;
    {
        comn::AutoCritSec g(m_avsync.lock());
        int64_t audio = m_avsync.audioTime();
        current = audio != 0 ? audio : m_avsync.lastVideoPts();
        start = m_avsync.firstVideoPts();
        if (start < 0) start = 0;
    }
    comn::AutoCritSec g(m_lock);
    // For an rtsp input the current time is returned as it is, without taking off the start.
    if (m_ntpPos && m_ffmpegWrap) {
        zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s getplaypos ntp time %lld \n", kTag, static_cast<long long>(current));
        return current;
    }
    return current - start;
}

// Changes the video speed alone; setPlayBackRate changes the audio rate as well.
int Zplayer::setScale(float scale) {
    m_scale = scale;
    m_video->setSpeed(scale);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "setScale:%f\n", static_cast<double>(scale));
    return 0;
}

float Zplayer::getScale() { return m_scale; }

// The sound lock covers both the test and the change, so playSound and stopSound from two threads
// cannot interleave.
int Zplayer::playSound() {
    comn::AutoCritSec g(m_audio->soundLock());
    if (!m_audio->soundOn()) {
        m_audio->setSoundOn(true);
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s user set avsync mode to audio.\n", kATag);
    }
    return m_audio->soundOn() ? 0 : -1001;
}

int Zplayer::stopSound() {
    comn::AutoCritSec g(m_audio->soundLock());
    if (m_audio->soundOn()) {
        m_audio->setSoundOn(false);
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s user set avsync mode to video.\n", kATag);
    }
    return 0;
}

// Returns 1 when the state really changed, else -1: for a live stream (isFile 0), a closed player,
// a second pause in a row or a resume without a pause.
int Zplayer::pause(int pause, int isFile) {
    comn::AutoCritSec g(m_lock);
    if (m_state.load() == STATE_CLOSED) return -1;
    if (isFile == 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s live stream pause need pause audio render \n", kTag);
        return -1;
    }
    // Only this player's sound stops; the shared device keeps serving the others.
    if (pause && m_state.load() == STATE_PLAYING) {
        m_audio->pauseOutput(true);
        m_state.store(STATE_PAUSED);
        return 1;
    }
    if (!pause && m_state.load() == STATE_PAUSED) {
        m_audio->pauseOutput(false);
        m_state.store(STATE_PLAYING);
        return 1;
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s pause state not match \n", kTag);
    return -1;
}

int Zplayer::setVolume(float volume) {
    m_audio->setVolume(volume);
    return 0;
}

// When the audio path has no volume to give, *volume is left untouched and the result is still 0,
// so the caller should initialise it.
int Zplayer::getVolume(float* volume) {
    if (!volume) return 0;
    float v;
    if (m_audio->getVolume(v)) *volume = v;
    return 0;
}

int Zplayer::snap(const char* path) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer snap start \n", kTag);
    return m_video->snap(path) ? 0 : -1001;
}

int Zplayer::setBandwidthCallback(int window, zplayer_bd_callback_t cb, void* user) {
    m_bandwidth.setCallback(handle(), window, cb, user);
    return 0;
}

int Zplayer::setPacketCallback(zplayer_zpacket_callback_t cb, void* user) {
    std::lock_guard<std::mutex> lk(m_cbLock);
    m_packetCb = cb;
    m_packetUser = user;
    return 0;
}

int Zplayer::setPlayStateCallback(int intervalS, zplayer_gp_callback_t cb) {
    m_playStateStats.setCallback(handle(), intervalS, cb);
    return 0;
}

// Looks for the packet at which a grouped player switches to wall-clock time; true is returned
// once, for that packet. It wants an H264 key packet whose timestamp moved on by more than 10 ms
// but by less than the time that passed locally. With 50 ms passed and a step of 40 it matches; in
// a burst arriving 2 ms apart with steps of 40 it does not.
bool Zplayer::findSyncPoint(const MediaPacket& p) {
    if (m_synced.load()) return false;
    const int64_t now = wallMs();
    if (m_searchStart == 0) m_searchStart = now;
    const int64_t elapsed = now - m_searchStart;
    // After 8 s of searching, the next key packet of whatever type ends the search, so a stream
    // that never meets the timing test still gets synchronised.
    const bool forced = p.key && elapsed >= 8000;
    bool found = false;
    // A step can be measured only after an earlier H264 packet; zero in m_lastVideoLocal means
    // there was none.
    if (p.type == MEDIA_PACKET_H264 && m_lastVideoLocal != 0 && p.pts != INT64_MIN) {
        int64_t diffLocal = now - m_lastVideoLocal;
        int64_t diffTs = p.pts - m_lastVideoPts;
        if (diffTs > 10 && diffTs < diffLocal && p.key) {
            // A match in the first second is logged but not used; the search goes on with this
            // packet as the new reference.
            if (elapsed < 1000) {
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO,
                            "%s find a sync sink time = %lld but search time is below 1s diff_local = %lld diff_ts = "
                            "%lld\n",
                            kTag, static_cast<long long>(now), static_cast<long long>(diffLocal),
                            static_cast<long long>(diffTs));
            } else {
                zplayer_log(
                    ZPLAYER_LOG_LEVEL_INFO, "%s find a sync sink time = %lld diff_local = %lld diff_ts = %lld\n", kTag,
                    static_cast<long long>(now), static_cast<long long>(diffLocal), static_cast<long long>(diffTs));
                found = true;
            }
        }
    }
    if (forced || found) {
        m_synced.store(true);
        return true;
    }
    if (p.type == MEDIA_PACKET_H264) {
        m_lastVideoLocal = now;
        m_lastVideoPts = p.pts;
    }
    return false;
}

// Gives the group's latest played time less 600 ms, or the time itself if it is not above 600:
// 1000000 gives 999400 and 500 gives 500. Zero means no group time applies: no group, not
// synchronised yet, or a time before the first rebased packet, which is not on the wall clock.
int64_t Zplayer::groupTime(int64_t time) {
    int32_t gid = m_groupId.load();
    if (gid == 0 || !m_hasRegistry || !m_synced.load() || time < m_firstRebasedPts) return 0;
    PlayerManager& pm = PlayerManager::instance();
    comn::AutoCritSec g(pm.groupLock());
    auto it = pm.groups().find(gid);
    if (it == pm.groups().end()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "can not find the group %d to get ts \n", gid);
        return 0;
    }
    int64_t latest = it->second.latestPlayed;
    return latest > 600 ? latest - 600 : latest;
}

// Without the record bit this is always true. With it, the answer is false for the first 3 s after
// opening and then follows m_firstBufferingDone.
bool Zplayer::keepBuffering() {
    if ((m_playMode.load() & PLAY_MODE_RECORD) == 0) return true;
    int64_t since = monoMs() - m_openTime;
    if (since < 3000) return false;
    return m_firstBufferingDone.load();
}

void Zplayer::recordPlayState() {
    m_playStateStats.record(wallMs(), m_video->bufferedSpan(), m_audio->getCacheDuration());
}

void Zplayer::countBandwidth(const MediaPacket& p) { m_bandwidth.countReceived(p.type, p.length); }

// Runs on the m_previewCloser thread, because the packet that ends the preview may arrive on the
// demux thread, and that thread cannot wait for its own end. A null input means another caller has
// already taken it.
void Zplayer::closePreviewSource() {
    FfmpegWrap* input = takeDemuxInput();
    if (!input) return;
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer closePreviewSource start2 \n", kTag);
    closeDemuxInput(input);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer closePreviewSource end2 \n", kTag);
}

// Rewrites the timestamps of a grouped player's packet in place before passing it on. If the first
// pts is 5000, that packet goes out as 0; a sync packet with pts 9000 at wall time 1000000 goes
// out as 1000000 and one with 9040 as 1000040. The distance from dts to pts, kept in d, survives
// the shift.
int Zplayer::onPacket(MediaPacket& p, int) {
    const int32_t preview = m_previewDuration.load();
    if (preview != 0 && m_previewEnd.load()) return 0;
    if (m_groupId.load() != 0) {
        const int64_t d = p.pts - p.dts;
        if (!m_synced.load()) {
            // An empty packet is shifted by the current base but neither sets the base nor takes
            // part in the search.
            if (!p.data || p.length == 0) {
                p.pts -= m_basePts;
                p.dts = p.pts - d;
            } else {
                if (m_basePts == 0) m_basePts = p.pts;
                if (findSyncPoint(p)) {
                    // The sync packet keeps its raw pts here, since the block below takes that pts
                    // as the new base.
                    m_basePts = 0;
                } else {
                    p.pts -= m_basePts;
                    p.dts = p.pts - d;
                }
            }
        }
        if (m_synced.load()) {
            // Wall time and base are fixed once, at the sync packet; later packets keep their own
            // spacing and do not follow the arrival jitter.
            if (m_localStart == 0) {
                m_localStart = wallMs();
                m_basePts = p.pts;
            }
            p.pts = p.pts - m_basePts + m_localStart;
            p.dts = p.pts - d;
            if (!m_firstRebasedKept) {
                m_firstRebasedPts = p.pts;
                m_firstRebasedKept = true;
            }
        }
    }
    int result = 0;
    const int32_t type = m_streamType.load();
    if ((p.type == MEDIA_PACKET_H264 || p.type == MEDIA_PACKET_H265 || p.type == MEDIA_PACKET_MJPEG) && type != 0) {
        result = m_video->pushPacket(p);
        if (preview != 0) {
            if (m_previewStart == 0) m_previewStart = p.pts;
            // The preview ends at the first key packet at least the preview length after the
            // start: with start 2000 and length 10000, a key packet at 12000 or later. That packet
            // has already been pushed. exchange lets one packet win, and later ones are dropped at
            // the top of onPacket.
            if (p.key && p.pts - m_previewStart >= preview && !m_previewEnd.exchange(1)) {
                std::lock_guard<std::mutex> lk(m_previewCloserLock);
                // A closer still joining this very thread is left to finish.
                // The input goes with the player when it is being destroyed.
                if (!m_previewCloser.joinable() && !m_previewCloserBarred)
                    m_previewCloser = std::thread([this] { closePreviewSource(); });
            }
        }
    } else if (p.type == MEDIA_PACKET_AUDIO && preview == 0 && type != 1) {
        result = m_audio->pushPacket(p);
    }
    recordPlayState();
    countBandwidth(p);
    return result;
}

// Finds channel count and sample rate by decoding one packet in a throwaway decoder. The outputs
// are written only on success; a packet that yields no frame at once gives -1.
int Zplayer::probeAudioFormat(AVCodecID codecId, const uint8_t* data, int size, int& channels, int& sampleRate) {
    const AVCodec* codec = avcodec_find_decoder(codecId);
    if (!codec) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "zplayer detect avcodec_find_decoder fail\n");
        return -1;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "zplayer detect avcodec_alloc_context3  fail\n");
        return -1;
    }
    int result = -1;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "zplayer detect avcodec_open2 fail \n");
    } else if (!(frame = av_frame_alloc()) || !(pkt = av_packet_alloc())) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "zplayer detect avcodec_alloc_frame  fail\n");
    } else {
        // The packet must be padded for the decoder.
        if (av_new_packet(pkt, size) == 0) {
            if (size > 0 && data) std::memcpy(pkt->data, data, size);
            int r = avcodec_send_packet(ctx, pkt);
            if (r >= 0) r = avcodec_receive_frame(ctx, frame);
            if (r >= 0) {
                channels = frame->ch_layout.nb_channels;
                sampleRate = frame->sample_rate;
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "zplayer get channel = %d ,samplerate = %d \n", channels,
                            sampleRate);
                result = 0;
            } else {
                char err[256];
                av_strerror(r, err, sizeof err);
                zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "zplayer detect avcodec_decode_audio4 fail err=%s\n", err);
            }
        }
    }
    // All outcomes after the context was allocated meet here; the FFmpeg free functions accept a
    // pointer to null, so parts never allocated need no test.
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return result;
}

// Entry for sources outside the player. The player lock is held through onPacket, so the
// destructor cannot take the paths down in the middle of a packet. Types 1, 2 and 9 are video and
// 3 to 8 audio; others are refused with -1.
int Zplayer::writeStream(int streamType, const uint8_t* data, int length, int64_t pts, int64_t dts, int key,
                         const zplayer_audio_format_t* format) {
    comn::AutoCritSec g(m_lock);
    if (m_state.load() == STATE_CLOSED) return -1;
    if (!externalSource()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s session srcOutSide is not set,please set it \n", kTag);
        return -1;
    }
    MediaPacket p;
    p.data = const_cast<uint8_t*>(data);
    p.length = length;
    p.seq = 0;
    p.key = key;
    p.pts = pts;
    p.dts = dts;
    p.duration = 0;
    switch (streamType) {
        case 1:
            p.type = MEDIA_PACKET_H264;
            break;
        case 2:
            p.type = MEDIA_PACKET_H265;
            break;
        case 9:
            p.type = MEDIA_PACKET_MJPEG;
            break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
            p.type = MEDIA_PACKET_AUDIO;
            break;
        default:
            zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s unknown stream data \n", kTag);
            return -1;
    }
    if (p.type != MEDIA_PACKET_AUDIO) {
        // After construction or a seek, video is refused until a key frame comes, and -1 tells the
        // caller to supply one. Audio is not held back.
        if (m_waitKeyFrame.load()) {
            if (!key) {
                zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s request a key video frame \n", kTag);
                return -1;
            }
            m_waitKeyFrame.store(false);
        }
        // The first accepted video packet decides the codec; a later change of stream type does
        // not alter it. The codec lock comes before the media info lock, as in the constructor.
        if (!m_videoCodecSet) {
            comn::AutoCritSec c(m_video->codecLock());
            AVCodecID id = streamTypeToCodecId(streamType);
            m_video->setCodecId(id);
            std::lock_guard<std::mutex> lk(m_mediaInfoLock);
            m_mediaInfo.video_codec = avcodec_get_name(id);
            m_videoCodecSet = true;
        }
    } else if (!m_audioCodecSet) {
        AVCodecID id = streamTypeToCodecId(streamType);
        int rate = 0, channels = 0;
        bool ok = true;
        // The caller's format counts only when rate and channels are both given; otherwise the
        // packet itself is probed. If that fails, the flag stays clear and the next audio packet
        // tries again.
        if (format && format->sample_rate != 0 && format->channels != 0) {
            rate = format->sample_rate;
            channels = format->channels;
        } else if (probeAudioFormat(id, data, length, channels, rate) != 0) {
            ok = false;
        }
        if (ok) {
            m_audio->setFormat(rate, channels, id, nullptr, nullptr);
            m_audioCodecSet = true;
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO,
                        "%s Setting audio decoder parameter: codecId(0x%X), sampleRate(%d), channel(%d)", kTag,
                        static_cast<unsigned>(id), rate, channels);
        }
    }
    return onPacket(p, 1);
}

// Builds the new input and puts it in place of the old one; starting it is left to playAgent. A
// URL of kUrlSize characters or more is refused, which leaves room for the terminator.
int Zplayer::openVideoUrl(const char* url) {
    if (!url || std::strlen(url) >= FfmpegWrap::kUrlSize) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s openVideoUrl m_ffmpegWrap is null\n", kTag);
        return -1000;
    }
    FfmpegWrap* w = new (std::nothrow) FfmpegWrap(this, url);
    if (!w) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s openVideoUrl m_ffmpegWrap is null\n", kTag);
        return -1000;
    }
    FfmpegWrap* old;
    {
        comn::AutoCritSec g(m_lock);
        old = m_ffmpegWrap;
        m_ffmpegWrap = w;
        // Makes getPlayPos return the stream's own time instead of one counted from the first
        // picture.
        if (std::strstr(url, "rtsp://")) m_ntpPos = true;
    }
    // Closed after the lock is released, because closing waits for threads that may need it.
    closeDemuxInput(old);
    return 0;
}

int Zplayer::closeSource() {
    deleteDemuxInput();
    return 0;
}

int Zplayer::setCacheFilePath(const char* path, int a, int b, int c, int d) {
    std::lock_guard<std::mutex> lk(m_textLock);
    m_cachePath = path ? path : "";
    m_cacheLimits[0] = a;
    m_cacheLimits[1] = b;
    m_cacheLimits[2] = c;
    m_cacheLimits[3] = d;
    return 0;
}

// Both paths play side by side, so the larger span counts, not the sum: 800 ms of video and 1200
// ms of audio give 1200.
int64_t Zplayer::getCacheDuration() {
    int64_t v = m_video->bufferedSpan();
    int64_t a = m_audio->getCacheDuration();
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s cached duration %lld (video[%lld]audio[%lld]) \n", kTag,
                static_cast<long long>(std::max(v, a)), static_cast<long long>(v), static_cast<long long>(a));
    return std::max(v, a);
}

int Zplayer::setStreamType(int type) {
    // Stored before the audio path is notified, so that it finds the new type when it looks.
    m_streamType.store(type);
    m_audio->settingsChanged();
    return 0;
}

zplayer_media_info_t Zplayer::getMediaInfo() {
    std::lock_guard<std::mutex> lk(m_mediaInfoLock);
    return m_mediaInfo;
}

int Zplayer::stopCache(int64_t* position, int) {
    if (position) *position = 0;
    return 0;
}

int Zplayer::resumeCache() { return 0; }

int Zplayer::setPlayBackRate(float rate) {
    // Only in record mode is the queued video dropped before the new rate takes effect.
    if (m_playMode.load() & PLAY_MODE_RECORD) m_video->flushDecoder();
    m_audio->setPlaybackRate(rate);
    m_video->setSpeed(rate);
    return 0;
}

// The key goes straight to the current input, so a URL must be open first; without one only the
// key type is remembered, and the result is 0 all the same.
int Zplayer::setDecryptKey(const char* key, int keyType) {
    comn::AutoCritSec g(m_lock);
    if (m_ffmpegWrap)
        m_ffmpegWrap->setDecryptKey(key, keyType);
    else
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s no valid module could handle the key \n", kTag);
    m_keyType = keyType;
    return 0;
}

int Zplayer::setTransport(int protocol) {
    m_transport.store(protocol);
    return 0;
}

int Zplayer::getAVSync() { return m_video->syncLevel(); }

int Zplayer::enableBufferingLogic(int flag) {
    m_bufferingLogic.store(flag != 0);
    m_audio->settingsChanged();
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s enable buffering logic %d \n", kTag, flag);
    return 0;
}

// The values are read one after another, so counts and spans may stem from slightly different
// moments. Only the two buffering limits are read together under the settings lock.
int Zplayer::getStatus(zplayer_status_t* st) {
    if (!st) return -1001;
    st->is_hls = m_core ? 0 : 1;
    st->play_mode = m_playMode.load();
    st->stream_type = m_streamType.load();
    st->video_packets = static_cast<int64_t>(m_video->count());
    st->video_buffered_ms = m_video->bufferedSpan();
    st->audio_packets = static_cast<int64_t>(m_audio->packetCount());
    st->audio_buffered_ms = m_audio->getCacheDuration();
    st->sync_level = m_video->syncLevel();
    std::lock_guard<std::mutex> lk(m_settings.mutex());
    st->buffering_max_time = m_settings.raw().buffering_max_time;
    st->max_buffering_delay = m_settings.raw().max_buffering_delay;
    return 0;
}

int Zplayer::setSharedStream(int, int, int64_t) { return 0; }
int Zplayer::attachSharedSource(int, SharedSource*) { return 0; }

int Zplayer::selectVideoStream(int index) {
    m_selectedVideoStream.store(index);
    return 0;
}

// Returns 1 when closed and -2 when less than 35 ms have passed since the last successful pull:
// after one at 1000, a call at 1034 is refused and one at 1035 goes on. A failed fetch does not
// move that time, so the caller may retry at once. m_pulledOnce keeps the initial zero from
// counting as a pull.
int Zplayer::getVideoFrame(zplayer_video_frame_t* frame) {
    comn::AutoCritSec g(m_lock);
    if (m_state.load() == STATE_CLOSED) return 1;
    // Measured on the monotonic clock: a wall-clock step must not stop pulls.
    int64_t now = monoMs();
    if (m_pulledOnce && now - m_lastPull < 35) return -2;
    int r = m_video->fetchFrame(0, frame);
    if (r == 0) {
        m_lastPull = now;
        m_pulledOnce = true;
    }
    return r;
}

// Does nothing on a closed player, because the video path that would take the frame back is going
// away.
void Zplayer::releaseVideoFrame(zplayer_video_frame_t* frame) {
    comn::AutoCritSec g(m_lock);
    if (m_state.load() == STATE_CLOSED) return;
    m_video->releaseFrame(frame);
}

void Zplayer::inBackGround(bool flag) {
    comn::AutoCritSec g(m_lock);
    if (m_state.load() == STATE_CLOSED) return;
    m_video->viewInBackground().store(flag);
    // Queued pictures are dropped on either change of view so that stale ones are not shown; a
    // paused player keeps its pictures.
    if (m_video->initialised() && m_state.load() != STATE_PAUSED) m_video->frames().clear();
    // While paused no new picture arrives to refresh the view, so coming back to the front needs
    // an explicit redraw.
    if (!flag && m_state.load() == STATE_PAUSED) m_video->requestRedraw();
}

// Zero turns the preview off and lets audio through again. Any value clears the end flag, so
// packets are accepted once more, and the start is taken anew from the next video packet.
void Zplayer::setPreviewDuration(int ms) {
    m_previewDuration.store(ms);
    m_previewEnd.store(0);
    m_previewStart = 0;
}

// The mode is a set of bits, of which PLAY_MODE_RECORD is tested with a mask; zero is ignored and
// keeps the current mode.
void Zplayer::setPlayMode(int mode) {
    if (mode == 0) return;
    m_playMode.store(mode);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s set play mode %d \n", kTag, mode);
}

void Zplayer::enableAnalyzeSei(bool enable, bool second) {
    m_seiAnalysis.store(enable);
    m_seiSecond.store(second);
}

// Joins the group or creates it with this player as its first member. The id must not be 0, which
// means "no group" throughout; a player already in a group gets -1.
int Zplayer::addToGroup(int32_t groupId) {
    PlayerManager& pm = PlayerManager::instance();
    if (m_groupId.load() != 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s Zplayer addToGroup failed as it already in group h = %ld \n", kTag,
                    static_cast<long>(handle()));
        return -1;
    }
    {
        comn::AutoCritSec g(pm.groupLock());
        auto it = pm.groups().find(groupId);
        if (it != pm.groups().end()) {
            ++it->second.members;
        } else {
            pm.groups()[groupId] = SyncGroup{0, 1};
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "add a new group %d \n", groupId);
        }
    }
    // Set before the id, because groupTime and removeGroup load the id first: whoever sees the new
    // id also sees this flag.
    m_hasRegistry = true;
    m_groupId.store(groupId);
    return 0;
}

// Takes one member off per call and leaves the group's entry in the map, so it has to be paired
// with a successful addToGroup.
void Zplayer::removeGroup() {
    int32_t gid = m_groupId.load();
    if (gid == 0 || !m_hasRegistry) return;
    PlayerManager& pm = PlayerManager::instance();
    comn::AutoCritSec g(pm.groupLock());
    auto it = pm.groups().find(gid);
    if (it != pm.groups().end()) --it->second.members;
}

// The first call switches the meter on and returns 0; later ones map the average to 0..255. An
// average of 16384 gives 127, and at volume 0.5 the result is 63.
int Zplayer::getAudioVolumeHeight() {
    if (!m_audio->meterEnabled()) {
        m_audio->enableMeter();
        return 0;
    }
    int64_t avg = 0;
    int level = 0;
    if (m_audio->meterAverage(avg)) {
        level = static_cast<int>(static_cast<double>(avg) / 32767.0 * 255.0);
        // A quiet but present sound, such as an average of 100, would round down to 0 and look
        // like silence, so it is raised to 1 before the volume is applied.
        if (avg > 0 && level == 0) level = 1;
    }
    float v;
    if (m_audio->getVolume(v) && v >= 0.0f && v <= 1.0f) level = static_cast<int>(level * v);
    return level;
}

// out must have room for two values, sample rate and then channels. Null or a format not known yet
// gives -993 and writes nothing.
int Zplayer::getAudioInfo(int32_t* out) {
    if (!out || !m_audio->formatKnown()) return -993;
    out[0] = m_audio->sampleRate();
    out[1] = m_audio->channels();
    return 0;
}

int64_t Zplayer::getCurrentStreamTime() { return m_video->currentStreamTime(); }

// The caller's parameters are used when audio bitrate and video rate are both positive, otherwise
// size and rate come from the media info. Given a video rate of 0 and a rotation of 90, the
// recording takes the stream's size and still the rotation. The media info should therefore be
// filled in before this call.
int Zplayer::initRecorder(const char* path, const char* format, const zplayer_recorder_param_t* params) {
    if (!m_recorder) return 0;
    zplayer_media_info_t info = getMediaInfo();
    zplayer_recorder_param_t p;
    std::memset(&p, 0, sizeof p);
    if (params && params->audio_bitrate > 0 && params->video_rate > 0) {
        p = *params;
    } else {
        p.width = info.width;
        p.height = info.height;
        p.video_rate = info.video_rate;
        p.audio_bitrate = 122880;
        p.gif_min_interval = 0;
        p.frame_rate = 0;
    }
    if (params) p.rotation = params->rotation;
    // Channels, sample rate and audio bitrate replace whatever the caller passed, so the audio
    // settings describe the stream being played.
    p.audio_channels = info.channels;
    p.audio_sample_rate = info.sample_rate;
    p.audio_bitrate = 122880;
    std::string fmt = format ? format : "";
    m_recorder->configure(this, info, path ? path : "", fmt, p);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s filename:%s video bitrate = %d height = %d width = %d format = %s\n",
                "ZRecorder", path ? path : "", p.video_rate, p.height, p.width, fmt.c_str());
    // A GIF carries no sound, so the audio path is not connected to the recorder for that format.
    if (fmt != "gif") m_audio->setRecorder(m_recorder.get());
    m_video->decoder().setRecorder(m_recorder.get());
    return 0;
}

int Zplayer::startRecorder() { return m_recorder ? m_recorder->start() : -1; }

int Zplayer::stopRecorder() {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "ZRecorder::stop()");
    if (!m_recorder) return 0;
    // The recorder is stopped first and then detached from both paths, so a new recording needs
    // initRecorder again to connect them.
    m_recorder->stop();
    m_audio->setRecorder(nullptr);
    m_video->decoder().setRecorder(nullptr);
    return 0;
}

}  // namespace zplayer
