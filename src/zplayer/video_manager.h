// The video path of a player: packet queue, decode thread, queue of decoded
// pictures, A/V sync and the hand-out of pictures to the renderer or to a
// caller that pulls them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "comn/lock.h"
#include "comn/mem_pool.h"
#include "comn/mem_queue.h"
#include "comn/thread.h"
#include "media_sink.h"
#include "seimeta.h"
#include "video_decoder.h"
#include "video_render_sdl.h"
#include "zplayer_win.h"

struct AVFrame;

namespace zplayer {

class Zplayer;

// Time source of the presenter. The default is a monotonic millisecond clock
// (a wall-clock step must never freeze or rush the video); tests put in one
// that they advance themselves.
class SyncClock {
public:
    virtual ~SyncClock() = default;
    virtual int64_t nowMs() = 0;
    virtual void sleepMs(int ms) = 0;
    // Waits ms of this clock through `wait`, which may end early (the
    // presenter's wait ends at a flush). A clock that the test moves sleeps
    // the whole time instead.
    virtual void waitMs(int ms, const std::function<void(int)>& wait) {
        (void)wait;
        sleepMs(ms);
    }
};
SyncClock& monotonicSyncClock();

// Bytes of one pooled picture of this format, 0 for formats that are never pooled.
int64_t pooledPictureBytes(int format, int width, int height);
// Decoded pictures the decode thread queues ahead of the presenter for this
// format and size (4 for small pictures, down to 0 for large ones).
size_t maxQueuedPictures(int format, int width, int height);
// Pool size in MiB that holds four pictures of this format and size.
int64_t framePoolMiB(int format, int width, int height);

// Decoded pictures waiting for presentation, with their pool.
class YuvFrameQueue {
public:
    // The pool a player starts with; the first picture of a larger size
    // replaces it with one of four pictures of the stream (framePoolMiB).
    static constexpr size_t kInitialPoolBytes = 1u << 20;

    // A reference to the pool that pictures live in. A picture handed out of
    // the queue stays readable while its holder keeps one, even when the queue
    // destroys or replaces the pool meanwhile: the pool is freed with the last
    // reference.
    using PoolRef = std::shared_ptr<const comn::CMemPool>;
    // A picture queued as a reference to the decoder's frame (no copy): its
    // planes stay valid while a reference is kept.
    using FrameRef = std::shared_ptr<AVFrame>;
    // What keeps a handed-out picture readable: its pool, or its frame.
    struct PictureRef {
        PoolRef pool;
        FrameRef frame;
    };

    bool createPool(size_t bytes);
    void destroyPool();
    size_t poolBytes();
    // The current pool (null when there is none).
    PoolRef poolRef();
    // Pools destroyed while a picture of theirs was still referenced outside
    // the queue, in this process. The video path is torn down only after the
    // threads that read its pictures have stopped, so this stays 0; tests
    // check it.
    static uint64_t poolsDestroyedWhileReferenced();

    // Copies a pool format into the pool (packed); external surfaces are queued
    // as they are, at most 5. false when refused.
    bool push(const zplayer_video_frame_t& f);
    // Queues an I420 picture without copying it: the record keeps the
    // decoder's planes and line sizes, and the queue a reference to `frame`
    // until the picture is given back. false when refused.
    bool pushRef(const zplayer_video_frame_t& f, const AVFrame* frame);
    // The frame behind a picture queued by pushRef (null for pool pictures).
    FrameRef frameRef(const zplayer_video_frame_t& f);
    // Turns a picture queued by pushRef into a packed pool picture (for
    // consumers that read the packed layout); false when the pool has no room,
    // and the picture is left as it was.
    bool pack(zplayer_video_frame_t& f);
    // Puts a record taken by popWait back at the front.
    void pushFront(const zplayer_video_frame_t& f);
    // Waits up to timeoutMs for a picture; an abort request ends the wait.
    // With `flushes`, the flush count at the time of the pop.
    bool popWait(zplayer_video_frame_t& f, int timeoutMs, uint64_t* flushes = nullptr);
    // Waits up to timeoutMs until at most maxQueued pictures are queued, or
    // roomMade, clear or abortWait; true when there is room. One thread (the
    // decode thread) waits at a time: it is woken only when its limit is met.
    bool waitForRoom(size_t maxQueued, int timeoutMs);
    // Waits up to timeoutMs until a picture goes back to the pool (or
    // roomMade, clear or abortWait).
    void waitForPoolRoom(int timeoutMs);
    bool empty();
    size_t size();
    bool lastPts(int64_t& pts);
    // Hands a pooled picture's bytes back (external surfaces are left alone).
    void giveBack(zplayer_video_frame_t& f);
    // Gives every queued picture back.
    void clear();
    // Gives every queued picture back because the stream moved on (a seek or
    // a flush): a picture taken out before it is stale too.
    void flush();
    // Flushes so far.
    uint64_t flushes();
    // Waits up to timeoutMs while the flush count is still `seen`.
    void waitFlush(uint64_t seen, int timeoutMs);
    void abortWait();
    void clearAbort();
    // Wakes waitForRoom and waitForPoolRoom.
    void roomMade();

private:
    std::mutex m_queueLock;
    std::condition_variable m_signal;
    // Signalled when a picture leaves the queue or the pool (the decode thread
    // waits on it while the queue is full).
    std::condition_variable m_room;
    // Signalled by flush() alone: the presenter waits on it for a picture to
    // fall due, and a wake-up at every picture pushed would cost it one more
    // wake-up per picture.
    std::condition_variable m_flushed;
    uint64_t m_roomGeneration = 0;  // under m_queueLock
    uint64_t m_flushes = 0;         // under m_queueLock
    // The queue size the waiter of waitForRoom waits for (SIZE_MAX: none
    // waits), and the number of waiters for pool room; under m_queueLock. A
    // picture that leaves the queue or the pool wakes only a waiter it helps.
    size_t m_roomLimit = SIZE_MAX;
    int m_poolWaiters = 0;
    std::deque<zplayer_video_frame_t> m_frames;
    bool m_abort = false;
    // Empties the queue, giving its pictures back; both locks held.
    void dropQueuedLocked();
    // Copies f packed into dst.
    static void copyPacked(uint8_t* dst, const zplayer_video_frame_t& f);
    // Pictures queued or handed out by reference, by their first plane;
    // under m_queueLock.
    std::unordered_multimap<const uint8_t*, FrameRef> m_refs;
    std::mutex m_poolLock;
    std::shared_ptr<comn::CMemPool> m_pool;
    size_t m_poolBytes = 0;
};

// Sync levels chosen by checkSyncLevel.
struct SyncLevelResult {
    int level;
    bool drop;
};
// The level after comparing audio ahead of video by diffMs at the current level.
SyncLevelResult syncLevelFor(int currentLevel, int64_t diffMs);

// The presentation delay after the audio correction: last presented pts minus
// audio time is diff; limit is the presenter's limit L.
int64_t audioCorrectedDelay(int64_t delay, int64_t diff, int64_t limit);

class VideoManager : public TMediaSink, public comn::CMemQueue, public comn::Thread {
public:
    // The packet pool starts at 1 MiB and grows with the stream's bitrate and
    // buffering up to 15 MiB.
    static constexpr size_t kFirstPacketPoolBytes = 1u << 20;
    static constexpr size_t kPacketPoolBytes = 15u << 20;
    static constexpr int32_t kMaxPacketBytes = 15 << 20;

    explicit VideoManager(Zplayer* owner);
    ~VideoManager() override;

    bool init(Zplayer* owner);
    uint8_t onFrame(zplayer_video_frame_t* frame) override;
    void uninit();
    void postMessage(int32_t code, int64_t a, int64_t b);
    int pushPacket(const MediaPacket& packet);
    bool snap(const char* path);
    bool flushDecoder();
    void setCodec(AVCodecID codecId, const AVStream* stream);
    // 0 a new picture, 1 the held one again, < 0 none. With `pool`, a picture
    // that is returned comes with a reference to its pool, taken under the
    // same lock: its bytes stay valid while the reference is kept.
    // Without `pin` (a caller that pulls) the picture is packed.
    int fetchFrame(int wait, zplayer_video_frame_t* f, YuvFrameQueue::PictureRef* pin = nullptr);
    void releaseFrame(zplayer_video_frame_t* f);
    void getSeiTimestamp(int mode, const zplayer_video_frame_t& f);
    // Empties packet and picture queues (without touching the decoder).
    void dropHeld();

    void setMsgCallback(zplayer_msg_callback_t cb, void* user, intptr_t handle);

    // Presenter (public for the sync tests).
    bool presentFrame(zplayer_video_frame_t& f);
    bool hasAudioSync();
    bool checkSyncLevel(int64_t videoPts);
    void setClock(SyncClock* clock) { m_clock = clock ? clock : &monotonicSyncClock(); }

    FFmpeg_VideoDecoder& decoder() { return m_decoder; }
    comn::CriticalSection& codecLock() { return m_codecLock; }
    AVCodecID codecId() const { return m_codecId.load(); }
    void setCodecId(AVCodecID id) { m_codecId.store(id); }
    VideoRenderSDL& renderer() { return *m_render; }
    YuvFrameQueue& frames() { return m_frames; }
    seimeta& sei() { return m_sei; }

    bool initialised() const { return m_initialised.load(); }
    bool exiting() const { return m_exiting.load(); }
    std::atomic<bool>& streamInBackground() { return m_streamInBackground; }
    std::atomic<bool>& viewInBackground() { return m_viewInBackground; }
    std::atomic<bool>& seekDrop() { return m_seekDrop; }
    std::atomic<bool>& rotate() { return m_rotate; }
    std::atomic<bool>& streamFinished() { return m_streamFinished; }
    std::atomic<bool>& halfDisplay() { return m_halfDisplay; }
    std::atomic<bool>& catchUp() { return m_catchUp; }
    std::atomic<bool>& cacheEnough() { return m_cacheEnough; }
    void setSpeed(float s) { m_speed.store(s); }
    float speed() const { return m_speed.load(); }
    int syncLevel() const { return m_syncLevel.load(); }
    void setSyncLevel(int level);
    int64_t lastPresentedPts() const { return m_lastPresentedPts.load(); }
    // Stream time plus the time presented since the picture that carried it.
    int64_t currentStreamTime();
    // The last picture is shown again by the renderer (paused player back in
    // front): the renderer's pause between pictures ends at once and its next
    // fetch hands out the held picture, which it draws and delivers again.
    void requestRedraw();
    bool redrawPending() const { return m_redraw.load(); }
    // Redraw requests served with the held picture, for tests.
    uint64_t redrawsServed() const { return m_redrawsServed.load(); }

protected:
    int run() override;
    void wakeUp() override { m_frames.roomMade(); }

private:
    void reportBufferingDone();
    void reportBufferingStart();
    int checkPacket(const MediaPacket& p);
    // Waits until the decoded-picture queue has room for one more (or stop).
    void waitForPictureRoom();
    void extractSei(int type, const uint8_t* unit, int length, bool h264);
    int reallocFramePool();
    void addCacheTimeOnUnderrun();

    Zplayer* m_owner;
    std::mutex m_cbLock;
    zplayer_msg_callback_t m_cb = nullptr;
    void* m_cbUser = nullptr;
    intptr_t m_handle = 0;

    FFmpeg_VideoDecoder m_decoder;
    std::atomic<AVCodecID> m_codecId{AV_CODEC_ID_H264};
    comn::CriticalSection m_codecLock;

    YuvFrameQueue m_frames;
    zplayer_video_frame_t m_held;
    comn::CriticalSection m_fetchLock;
    uint64_t m_handedOut = 0, m_givenBack = 0;

    std::atomic<bool> m_initialised{false}, m_exiting{false}, m_dropPackets{false}, m_cacheEnough{false};
    std::atomic<bool> m_firstBufferingPending{true}, m_firstFrame{true}, m_reallocRequested{false};
    std::atomic<bool> m_streamInBackground{false}, m_viewInBackground{false}, m_seekDrop{false};
    std::atomic<bool> m_rotate{false}, m_streamFinished{false}, m_halfDisplay{false}, m_catchUp{false};
    std::atomic<bool> m_redraw{false};
    std::atomic<uint64_t> m_redrawsServed{0};
    std::atomic<bool> m_finishReported{false};  // -974 for a finished stream goes once
    std::atomic<float> m_speed{1.0f};

    std::atomic<int64_t> m_lastPresentedPts{0};
    int64_t m_delay = 0;
    int64_t m_lastPresentTime = 0;  // SyncClock ms
    // When the first buffering completed (SyncClock ms, 0: not yet or taken).
    std::atomic<int64_t> m_bufferedAt{0};
    // The next picture starts a new schedule (the player was paused).
    bool m_restartSchedule = false;
    // The decode thread ran dry and buffered anew: the presenter's next
    // picture starts a new schedule.
    std::atomic<bool> m_rebuffered{false};
    std::atomic<int> m_syncLevel{0};

    int m_width = 0, m_height = 0;
    int m_poolFormat = ZPLAYER_FORMAT_I420;

    int64_t m_unit18Time = 0, m_streamTime = 0;
    std::mutex m_streamTimeLock;
    int64_t m_seenStreamTime = 0, m_streamTimePts = 0, m_lastShownPts = 0;
    std::unique_ptr<uint8_t[]> m_seiBuffer;

    seimeta m_sei;
    SyncClock* m_clock;
    int64_t m_previewCounter = 0, m_previewLimit = 0;
    std::unique_ptr<VideoRenderSDL> m_render;
};

}  // namespace zplayer
