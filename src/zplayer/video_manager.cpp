/*
 * Runs the video side of the player: packets are queued by pushPacket, decoded on the thread in
 * run, and shown when a consumer calls fetchFrame. The decoder hands each picture to onFrame,
 * which puts it into YuvFrameQueue either as a pool copy or as a reference to the decoder's frame.
 * presentFrame takes it out again, holds it until it falls due against the audio clock or the
 * monotonic clock, and drops late ones. The two sides meet through the picture queue, the atomic
 * flags and m_fetchLock, which guards the held picture and the exchange of the pool. init has to
 * succeed before packets are accepted; uninit wakes the waiting threads, joins the decode thread,
 * then frees the pools.
 */
#include "video_manager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "media_helpers.h"
#include "zplayer.h"
#include "zplayer_log.h"

namespace zplayer {

namespace {
const char* const kTag = "[VideoManager]";
const char* const kZTag = "[Zplayer]";

// Built on steady_clock, so a change of the system's wall time cannot move the presentation
// schedule that is computed from nowMs.
class MonotonicSyncClock : public SyncClock {
public:
    int64_t nowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // The wait is handed to the caller's function instead of sleeping here, so the caller can end
    // it early; presentFrame passes one that returns on a flush.
    void waitMs(int ms, const std::function<void(int)>& wait) override { wait(ms); }
};

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Pictures queued before the decode thread waits for the presenter.
constexpr size_t kMaxQueuedPictures = 4;
// Bytes of decoded pictures in front of the presenter: the queued ones plus
// the one it holds until it falls due. Each picture stays alive in the
// decoder's buffer pool, which keeps its largest size, so large pictures are
// queued fewer ahead (720p: four, 1080p: none beyond the one being decoded).
constexpr int64_t kWaitingPictureBytes = 8 << 20;
// Longest single wait of the decode thread for room (it re-checks its stop flag).
constexpr int kRoomWaitMs = 50;
// How long the presenter waits for a picture to arrive; the next one is
// normally there within a frame interval, so this is one wake-up per picture.
constexpr int kPresentWaitMs = 50;
// How long one call of the presenter may hold a picture that is not yet due.
constexpr int64_t kPresentBudgetMs = 150;
// How far the presenter may fall behind its schedule and still catch up
// with the pictures waiting for it, instead of starting a new schedule
// (after a pause of the player or a new buffering it starts anew anyway).
constexpr int64_t kCatchUpMs = 3000;
// Longest sleep of the presenter against the audio clock.
constexpr int64_t kAudioStepMs = 20;

// These are the formats for which pooledPictureBytes gives a size; a surface record has no bytes
// to copy into the pool.
bool isPoolFormat(int format) {
    return format == ZPLAYER_FORMAT_I420 || format == ZPLAYER_FORMAT_BGRA || format == ZPLAYER_FORMAT_RGBA;
}
}  // namespace

// The one instance is made on first use, which C++ does once even when several threads arrive
// together, and each manager starts with a pointer to it.
SyncClock& monotonicSyncClock() {
    static MonotonicSyncClock clock;
    return clock;
}

// Size of a picture stored without row padding; 0 means it cannot be stored in the pool. An I420
// picture of 1920x1080 takes 2073600 bytes of luma and twice 960x540 of chroma, 3110400 in all.
// The product is computed in 64 bits so that large sizes do not overflow an int.
int64_t pooledPictureBytes(int format, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    int64_t px = static_cast<int64_t>(width) * height;
    // Odd sizes round the chroma planes down, the same way copyPacked does: 5x5 gives 25 + 2 * (2
    // * 2) = 33 bytes. The two must agree or the copy would run past its block.
    if (format == ZPLAYER_FORMAT_I420) return px + 2 * (static_cast<int64_t>(width / 2) * (height / 2));
    if (format == ZPLAYER_FORMAT_BGRA || format == ZPLAYER_FORMAT_RGBA) return px * 4;
    return 0;
}

// How many pictures may stay queued before the decode thread waits. At 720p a picture is 1382400
// bytes, six fit into 8 MiB, and less the two extra ones four remain. At 1080p two fit, which
// leaves 0: the queue must then run empty before the next decode.
size_t maxQueuedPictures(int format, int width, int height) {
    const int64_t one = pooledPictureBytes(format, width, height);
    // Surfaces and unknown sizes have no byte count to divide by, so they get the full limit.
    if (one <= 0) return kMaxQueuedPictures;
    // The queue holds maxQueued + 1 right after a decode, the presenter one more.
    const int64_t fit = kWaitingPictureBytes / one - 2;
    // For very large pictures the difference is negative (3840x2160 gives 0 - 2), and without the
    // lower bound the cast to size_t would turn it into a huge limit.
    return static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(fit, kMaxQueuedPictures)));
}

// Pool size in whole MiB, rounded up, for comparison with the size of the present pool in onFrame.
// Four 720p pictures are 5529600 bytes, a little over 5 MiB, so they need 6.
int64_t framePoolMiB(int format, int width, int height) {
    int64_t one = pooledPictureBytes(format, width, height);
    if (one <= 0) return 0;
    // Four pictures plus the pool's block headers.
    int64_t bytes = 4 * one + 4 * comn::CMemPool::kHeaderSize + 64;
    // Adding one byte less than a MiB before the shift rounds up; a plain shift would lose the
    // started MiB and leave the pool too small for the fourth picture.
    return (bytes + (1 << 20) - 1) >> 20;
}

// ---------------------------------------------------------------------------
// YuvFrameQueue

namespace {
// Counts over all queues of the process, not per player.
std::atomic<uint64_t> g_poolsDestroyedWhileReferenced{0};
}

// Empties the queue and returns what its records own. The caller holds both m_queueLock and
// m_poolLock, since the records and references belong to the first and the pool to the second. A
// record found in m_refs drops its decoder frame; the others give their block back to the pool.
void YuvFrameQueue::dropQueuedLocked() {
    for (zplayer_video_frame_t& f : m_frames) {
        // A surface record owns neither a pool block nor an entry in m_refs, so its pointer must
        // not reach the pool.
        if (f.format == ZPLAYER_FORMAT_SURFACE || f.format == ZPLAYER_FORMAT_SURFACE2) continue;
        auto it = m_refs.find(f.data[0]);
        if (it != m_refs.end())
            m_refs.erase(it);
        else if (m_pool)
            m_pool->release(f.data[0]);
    }
    m_frames.clear();
    // The new generation is what ends waitForPoolRoom, whose condition does not look at the queue
    // size.
    ++m_roomGeneration;
    m_room.notify_all();
}

// Replaces the pool and drops every queued picture with it. Where both locks are needed they are
// taken queue first, then pool, here as in destroyPool, clear and flush; the reverse order could
// deadlock. After a failure there is no pool, and push refuses pictures that need one.
bool YuvFrameQueue::createPool(size_t bytes) {
    std::lock_guard<std::mutex> q(m_queueLock);
    std::lock_guard<std::mutex> p(m_poolLock);
    dropQueuedLocked();
    // A picture of the old pool that is still being read keeps it alive.
    m_pool.reset();
    // Cleared before the new pool is tried, so a failed create leaves poolBytes at 0 and a later
    // size check asks for a pool again.
    m_poolBytes = 0;
    auto pool = std::make_shared<comn::CMemPool>();
    if (!pool->create(bytes)) return false;
    m_pool = std::move(pool);
    m_poolBytes = bytes;
    return true;
}

void YuvFrameQueue::destroyPool() {
    std::lock_guard<std::mutex> q(m_queueLock);
    std::lock_guard<std::mutex> p(m_poolLock);
    dropQueuedLocked();
    // A count above one means that someone still holds a reference from poolRef. The reset below
    // then lets go of this queue's share, and the memory is freed with the last holder.
    if (m_pool && m_pool.use_count() > 1) {
        g_poolsDestroyedWhileReferenced.fetch_add(1);
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s yuv pool destroyed while a picture of it is in use \n", kZTag);
    }
    m_pool.reset();
    m_poolBytes = 0;
}

size_t YuvFrameQueue::poolBytes() {
    std::lock_guard<std::mutex> p(m_poolLock);
    return m_poolBytes;
}

// The returned reference keeps the pool's memory alive across createPool and destroyPool. It does
// not reserve a block: a picture that is given back may be overwritten by a later push.
YuvFrameQueue::PoolRef YuvFrameQueue::poolRef() {
    std::lock_guard<std::mutex> p(m_poolLock);
    return m_pool;
}

uint64_t YuvFrameQueue::poolsDestroyedWhileReferenced() { return g_poolsDestroyedWhileReferenced.load(); }

// Queues a picture by copying it into a pool block, so the caller's planes are free again on
// return. Surface records are queued as they are. False means nothing was queued: wrong format or
// size, no plane, too many surfaces, or no block free; onFrame retries after such a failure.
bool YuvFrameQueue::push(const zplayer_video_frame_t& f) {
    zplayer_video_frame_t rec = f;
    if (f.format == ZPLAYER_FORMAT_SURFACE || f.format == ZPLAYER_FORMAT_SURFACE2) {
        std::lock_guard<std::mutex> q(m_queueLock);
        // Surfaces take no pool memory, so the full pool that holds back other pictures never
        // stops them; this count does it instead.
        if (m_frames.size() >= 5) {
            zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s yuv queue size is above 5 frames ,return \n", kZTag);
            return false;
        }
        m_frames.push_back(rec);
    } else {
        if (!isPoolFormat(f.format) || !f.data[0]) return false;
        const int w = f.width, h = f.height;
        int64_t bytes = pooledPictureBytes(f.format, w, h);
        if (bytes <= 0) return false;
        uint8_t* dst;
        {
            std::lock_guard<std::mutex> p(m_poolLock);
            // The pool lock covers just the allocation. The copy below runs without either lock,
            // so the presenter can take pictures meanwhile.
            dst = m_pool ? m_pool->alloc(static_cast<size_t>(bytes)) : nullptr;
        }
        if (!dst) return false;
        copyPacked(dst, f);
        rec.data[0] = dst;
        rec.data[1] = rec.data[2] = nullptr;
        // In a packed record linesize[0] carries the size of the whole picture, not the length of
        // a row. A reader finds the chroma planes from width and height, as data[1] and data[2]
        // are null.
        rec.linesize[0] = static_cast<int32_t>(bytes);
        rec.linesize[1] = rec.linesize[2] = 0;
        std::lock_guard<std::mutex> q(m_queueLock);
        m_frames.push_back(rec);
    }
    m_signal.notify_one();
    return true;
}

// Writes the rows without padding, the planes directly behind each other. For 1280x720 in I420 the
// second plane starts at byte 921600 and the third at 1152000. dst must hold pooledPictureBytes
// for the same format and size.
void YuvFrameQueue::copyPacked(uint8_t* dst, const zplayer_video_frame_t& f) {
    const int w = f.width, h = f.height;
    if (f.format == ZPLAYER_FORMAT_I420) {
        uint8_t* o = dst;
        for (int i = 0; i < h; ++i, o += w) std::memcpy(o, f.data[0] + static_cast<size_t>(i) * f.linesize[0], w);
        const int cw = w / 2, ch = h / 2;
        for (int plane = 1; plane <= 2; ++plane)
            for (int i = 0; i < ch; ++i, o += cw)
                std::memcpy(o, f.data[plane] + static_cast<size_t>(i) * f.linesize[plane], cw);
    } else {
        // The remaining pool formats are BGRA and RGBA, with a single plane of four bytes per
        // pixel.
        for (int i = 0; i < h; ++i)
            std::memcpy(dst + static_cast<size_t>(i) * w * 4, f.data[0] + static_cast<size_t>(i) * f.linesize[0],
                        static_cast<size_t>(w) * 4);
    }
}

// Queues a picture without copying its pixels: the record keeps the decoder's plane pointers and
// strides, and a cloned AVFrame keeps those buffers alive. False means the picture does not
// qualify or the clone failed, and onFrame then tries the copying push.
bool YuvFrameQueue::pushRef(const zplayer_video_frame_t& f, const AVFrame* frame) {
    if (f.format != ZPLAYER_FORMAT_I420 || !frame || !f.data[0] || !f.data[1] || !f.data[2] ||
        frame->data[0] != f.data[0] || f.width <= 0 || f.height <= 0)
        return false;
    // The clone has its own AVFrame but shares the reference-counted buffers, so the decoder may
    // unref or reuse its frame after the callback.
    AVFrame* copy = av_frame_clone(frame);
    if (!copy) return false;
    FrameRef ref(copy, [](AVFrame* x) { av_frame_free(&x); });
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        // The reference is filed under the first plane's address, by which frameRef, pack and
        // giveBack find it. It goes in under the same lock as the record, so a consumer that pops
        // the record also finds its reference.
        m_refs.emplace(f.data[0], std::move(ref));
        m_frames.push_back(f);
    }
    m_signal.notify_one();
    return true;
}

// Null says the picture is not backed by a decoder frame, thus a pool block or a surface. The
// returned reference is shared and keeps the planes readable even after giveBack has removed the
// entry.
YuvFrameQueue::FrameRef YuvFrameQueue::frameRef(const zplayer_video_frame_t& f) {
    if (!f.data[0]) return nullptr;
    std::lock_guard<std::mutex> q(m_queueLock);
    auto it = m_refs.find(f.data[0]);
    return it == m_refs.end() ? nullptr : it->second;
}

// Turns a referenced picture into the packed layout that push produces, for a consumer that reads
// one continuous block. A picture without a reference is left alone and counts as success. When no
// block is free the result is false and f keeps its decoder planes and its entry.
bool YuvFrameQueue::pack(zplayer_video_frame_t& f) {
    FrameRef ref = frameRef(f);
    if (!ref) return true;  // already packed
    const int64_t bytes = pooledPictureBytes(f.format, f.width, f.height);
    uint8_t* dst;
    {
        std::lock_guard<std::mutex> p(m_poolLock);
        dst = m_pool && bytes > 0 ? m_pool->alloc(static_cast<size_t>(bytes)) : nullptr;
    }
    if (!dst) return false;
    copyPacked(dst, f);
    {
        // The entry goes after the copy is complete. The local reference still holds the frame
        // here, so the buffers are let go when the function returns, outside the lock.
        std::lock_guard<std::mutex> q(m_queueLock);
        auto it = m_refs.find(f.data[0]);
        if (it != m_refs.end()) m_refs.erase(it);
    }
    f.data[0] = dst;
    f.data[1] = f.data[2] = nullptr;
    f.linesize[0] = static_cast<int32_t>(bytes);
    f.linesize[1] = f.linesize[2] = 0;
    return true;
}

// Puts a popped picture back as the next one to come out. Nothing is copied or counted: popWait
// left its pool block or its entry in m_refs untouched, so ownership returns to the queue with the
// record.
void YuvFrameQueue::pushFront(const zplayer_video_frame_t& f) {
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        m_frames.push_front(f);
    }
    m_signal.notify_one();
}

// Takes the oldest picture, waiting up to timeoutMs while there is none. On true the caller owns
// it and must end with giveBack or pushFront, because the pop releases neither its block nor its
// reference. False means a timeout or an abort, with f unchanged.
bool YuvFrameQueue::popWait(zplayer_video_frame_t& f, int timeoutMs, uint64_t* flushes) {
    {
        std::unique_lock<std::mutex> q(m_queueLock);
        if (m_frames.empty()) {
            m_signal.wait_for(q, std::chrono::milliseconds(timeoutMs), [this] { return !m_frames.empty() || m_abort; });
            // An abort is used up by the wait it ends. It is looked at just when the queue is
            // empty, so with pictures queued it stays set for a later call.
            if (m_abort) m_abort = false;
            if (m_frames.empty()) return false;
        }
        f = m_frames.front();
        m_frames.pop_front();
        // Read under the same lock as the pop, so a flush that comes after it shows up as a
        // different count.
        if (flushes) *flushes = m_flushes;
        // While more pictures remain than the waiter allows, waking it would be wasted. With a
        // limit of 4, a pop that leaves five returns here and one that leaves four notifies.
        if (m_frames.size() > m_roomLimit) return true;
    }
    m_room.notify_all();
    return true;
}

// True when at most maxQueued pictures are queued. A new generation also ends the wait, after an
// abort for example, so the size is read again for the result and may still be too large.
// m_roomLimit holds a single value, which suits one waiting thread at a time.
bool YuvFrameQueue::waitForRoom(size_t maxQueued, int timeoutMs) {
    std::unique_lock<std::mutex> q(m_queueLock);
    if (m_frames.size() <= maxQueued) return true;
    const uint64_t gen = m_roomGeneration;
    m_roomLimit = maxQueued;
    m_room.wait_for(q, std::chrono::milliseconds(timeoutMs),
                    [&] { return m_frames.size() <= maxQueued || m_roomGeneration != gen; });
    m_roomLimit = SIZE_MAX;
    return m_frames.size() <= maxQueued;
}

// Waits for a generation change rather than for a pop, because a popped picture still occupies its
// block until giveBack. A block returned between the failed push and this call goes unnoticed, so
// the timeout bounds the wait and the caller tries again.
void YuvFrameQueue::waitForPoolRoom(int timeoutMs) {
    std::unique_lock<std::mutex> q(m_queueLock);
    const uint64_t gen = m_roomGeneration;
    ++m_poolWaiters;
    m_room.wait_for(q, std::chrono::milliseconds(timeoutMs), [&] { return m_roomGeneration != gen; });
    --m_poolWaiters;
}

// Ends the running waits of waitForRoom and waitForPoolRoom without touching the queue;
// waitForRoom still answers by the actual size.
void YuvFrameQueue::roomMade() {
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        ++m_roomGeneration;
    }
    m_room.notify_all();
}

bool YuvFrameQueue::empty() {
    std::lock_guard<std::mutex> q(m_queueLock);
    return m_frames.empty();
}

size_t YuvFrameQueue::size() {
    std::lock_guard<std::mutex> q(m_queueLock);
    return m_frames.size();
}

// Time of the newest queued picture, at the back of the queue. With an empty queue pts is left as
// it was.
bool YuvFrameQueue::lastPts(int64_t& pts) {
    std::lock_guard<std::mutex> q(m_queueLock);
    if (m_frames.empty()) return false;
    pts = m_frames.back().pts;
    return true;
}

// Ends the ownership of a popped picture, either by dropping its decoder reference or by returning
// its block. The pointer is cleared at the end, so a second call with the same record does
// nothing. Other copies of the record keep the stale pointer and must be cleared by their owner.
void YuvFrameQueue::giveBack(zplayer_video_frame_t& f) {
    if (!f.data[0]) return;
    if (f.format != ZPLAYER_FORMAT_SURFACE && f.format != ZPLAYER_FORMAT_SURFACE2) {
        FrameRef last;  // a frame reference is dropped outside the lock
        {
            std::lock_guard<std::mutex> q(m_queueLock);
            auto it = m_refs.find(f.data[0]);
            if (it != m_refs.end()) {
                last = std::move(it->second);
                m_refs.erase(it);
            }
        }
        // A picture without a reference is taken for a block of the current pool, so a record from
        // a replaced pool must not be passed in; reallocFramePool wipes m_held for that reason.
        if (!last) {
            std::lock_guard<std::mutex> p(m_poolLock);
            if (m_pool) m_pool->release(f.data[0]);
        }
        bool waiting;
        {
            std::lock_guard<std::mutex> q(m_queueLock);
            // The generation moves just when a thread waits for a block, so ordinary returns do
            // not disturb the decode thread in waitForRoom.
            waiting = m_poolWaiters > 0;
            if (waiting) ++m_roomGeneration;
        }
        if (waiting) m_room.notify_all();
    }
    f.data[0] = nullptr;
}

// Drops the queued pictures but does not count as a flush: a picture the presenter has already
// taken remains valid and is shown.
void YuvFrameQueue::clear() {
    std::lock_guard<std::mutex> q(m_queueLock);
    std::lock_guard<std::mutex> p(m_poolLock);
    dropQueuedLocked();
}

// Like clear, but the higher flush count also makes presentFrame discard the picture it is holding
// back. The locks are released before the notifications, so a woken thread does not run straight
// into them.
void YuvFrameQueue::flush() {
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        std::lock_guard<std::mutex> p(m_poolLock);
        dropQueuedLocked();
        ++m_flushes;
    }
    m_signal.notify_all();
    m_flushed.notify_all();
}

uint64_t YuvFrameQueue::flushes() {
    std::lock_guard<std::mutex> q(m_queueLock);
    return m_flushes;
}

// Returns at once when the count has already moved on from the value the caller saw, so a flush
// between popWait and this call is not missed.
void YuvFrameQueue::waitFlush(uint64_t seen, int timeoutMs) {
    std::unique_lock<std::mutex> q(m_queueLock);
    m_flushed.wait_for(q, std::chrono::milliseconds(timeoutMs), [&] { return m_flushes != seen; });
}

// Ends a popWait on an empty queue through the flag, and the two room waits through the
// generation. If no popWait is running the flag stays set, and the next one on an empty queue
// returns at once unless clearAbort comes first.
void YuvFrameQueue::abortWait() {
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        m_abort = true;
        ++m_roomGeneration;
    }
    m_signal.notify_all();
    m_room.notify_all();
}

void YuvFrameQueue::clearAbort() {
    std::lock_guard<std::mutex> q(m_queueLock);
    m_abort = false;
}

// ---------------------------------------------------------------------------
// Sync rules

SyncLevelResult syncLevelFor(int level, int64_t d) {
    // Here d is how far the audio is ahead of the picture, and the result is the new skip level
    // and whether to drop the queued pictures. Far behind, the level alternates from call to call:
    // 3 becomes 5, and 5 becomes 3 again.
    if (d > 4000) return {level == 3 ? 5 : 3, true};
    if (d < 0) return {0, false};
    if (d > 424) return {3, true};
    // A level above 2 is kept in this band and not lowered: with d = 300, level 1 rises to 2 while
    // level 3 stays 3.
    if (d > 265) return {level >= 2 ? level : 2, false};
    if (d > 100) return {1, false};
    // Between 53 and 100 the level stays as it is, which keeps it from flipping around a single
    // threshold. At d = 60 level 1 remains; at d = 30 it falls to 0.
    if (d >= 53) return {level, false};
    return {0, false};
}

// Shortens or stretches the gap to the next picture; diff is the last picture's time minus the
// audio time. With delay 40, a diff of -60 gives max(0, -20) = 0, so the picture is due at once,
// and a diff of 50 doubles the delay to 80. With delay 200 and diff 150 the difference is added,
// giving 350.
int64_t audioCorrectedDelay(int64_t delay, int64_t diff, int64_t limit) {
    int64_t threshold = std::max<int64_t>(10, std::min<int64_t>(100, delay));
    // The threshold is the delay kept within 10 to 100. With a limit of 100 a delay of 100 or more
    // reaches that limit and is returned uncorrected.
    if (threshold < limit) {
        if (diff <= -threshold)
            delay = std::max<int64_t>(0, delay + diff);
        else if (diff >= threshold && delay > 100)
            delay = delay + diff;
        else if (diff >= threshold)
            delay = 2 * delay;
    }
    return delay;
}

// ---------------------------------------------------------------------------
// VideoManager

VideoManager::VideoManager(Zplayer* owner) : m_owner(owner), m_clock(&monotonicSyncClock()) {
    // A null data[0] is the sign that no picture is held, which fetchFrame and onFrame test.
    std::memset(&m_held, 0, sizeof m_held);
    // From here on the decoder delivers to onFrame, until the destructor clears the sink.
    m_decoder.setSink(this);
    m_render.reset(new VideoRenderSDL(this));
}

// uninit locks the renderer and clears its last picture, so the renderer is destroyed after it and
// not before.
VideoManager::~VideoManager() {
    if (m_initialised.load()) uninit();
    m_render.reset();
    m_decoder.setSink(nullptr);
}

// The three values change under one lock, so postMessage cannot combine a new function with the
// old user pointer.
void VideoManager::setMsgCallback(zplayer_msg_callback_t cb, void* user, intptr_t handle) {
    std::lock_guard<std::mutex> lk(m_cbLock);
    m_cb = cb;
    m_cbUser = user;
    m_handle = handle;
}

// The callback runs with m_cbLock held, so setMsgCallback does not return in the middle of a call.
// The callback itself must not call setMsgCallback or postMessage of this manager on the same
// thread, as a std::mutex cannot be locked twice.
void VideoManager::postMessage(int32_t code, int64_t a, int64_t b) {
    if (code == ZPLAYER_MSG_HW_DECODER_IS_NOT_SUPPORT)
        zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s:ZPLAYER_MSG_HW_DECODER_IS_NOT_SUPPORT\n", kTag);
    std::lock_guard<std::mutex> lk(m_cbLock);
    if (m_cb) m_cb(m_handle, code, a, b, m_cbUser);
}

// Sets up the packet pool, the state, the picture pool and then the threads; a failure posts a
// message and undoes the earlier steps. On a manager that is already running it just marks the
// next picture as a first one, to be shown without waiting.
bool VideoManager::init(Zplayer* owner) {
    if (m_initialised.load()) {
        m_firstFrame.store(true);
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s VideoManager init ok\n", kTag);
        return true;
    }
    m_firstBufferingPending.store(true);
    if (!createGrowingPool(kFirstPacketPoolBytes, kPacketPoolBytes)) {
        postMessage(ZPLAYER_MSG_INIT_FAILED, 0, 0);
        destroyPool();
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s VideoManager init packet queue fail\n", kTag);
        return false;
    }
    m_initialised.store(true);
    m_exiting.store(false);
    m_cacheEnough.store(false);
    m_dropPackets.store(false);
    std::memset(&m_held, 0, sizeof m_held);
    m_lastPresentedPts.store(0);
    m_delay = 0;
    m_lastPresentTime = 0;
    m_speed.store(1.0f);
    m_owner = owner;
    m_poolFormat = ZPLAYER_FORMAT_I420;
    if (!m_frames.createPool(YuvFrameQueue::kInitialPoolBytes)) {
        postMessage(ZPLAYER_MSG_INIT_FAILED, 0, 0);
        m_frames.destroyPool();
        destroyPool();
        m_initialised.store(false);
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s VideoManager init yuv queue fail\n", kTag);
        return false;
    }
    // The abort set by an earlier uninit may still be pending and would end the presenter's first
    // wait at once.
    m_frames.clearAbort();
    // The decode thread and the renderer start last, because they read the flags, pools and times
    // set above.
    start();
    m_render->start();
    m_firstFrame.store(true);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s VideoManager init ok\n", kTag);
    return true;
}

// Stops playback and frees the pools in an order that cannot block on itself: announce, wake,
// join, lock, free. The renderer's lock is taken before the fetch lock. m_exiting remains set
// until the next init, so pushPacket and fetchFrame refuse to work in between.
void VideoManager::uninit() {
    // Exiting is announced before the locks are taken: the presenter holds the
    // renderer's lock while it waits for a picture to fall due.
    m_exiting.store(true);
    m_frames.abortWait();
    releaseWaiters();
    // The decode thread takes the fetch lock itself (a first picture larger
    // than the pool renews it): it is joined before the locks are taken.
    stop();
    // The renderer's last picture points into the pools freed below.
    std::lock_guard<std::mutex> rl(m_render->frameLock());
    comn::AutoCritSec g(m_fetchLock);
    m_speed.store(1.0f);
    m_firstBufferingPending.store(true);
    m_firstFrame.store(true);
    m_reallocRequested.store(false);
    m_frames.abortWait();
    releaseWaiters();
    flushDecoder();
    if (m_decoder.isOpen()) {
        m_decoder.close();
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s h264Decoder closed\n", kTag);
    }
    // The held picture goes back while its pool still exists; afterwards data[0] is null and
    // nothing points into the freed memory.
    m_frames.giveBack(m_held);
    m_render->forgetLastPicture();
    // Without a completed init there are no pools to destroy, so a call in that state just resets
    // the flags and the decoder.
    if (m_initialised.load()) {
        destroyPool();
        m_frames.destroyPool();
        m_initialised.store(false);
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s VideoManager uninit ok\n", kTag);
}

// The flush also makes presentFrame throw away a picture it is waiting on. m_held is not touched,
// so the last shown picture can still be repeated.
void VideoManager::dropHeld() {
    clear();
    m_frames.flush();
}

// Queues one packet and decides whether buffering is complete. 0 is returned for a queued packet
// as well as for one refused or given up; -400 alone tells an external source that its packet was
// not taken. The call can block, since it retries every 10 ms while the queue has no room.
int VideoManager::pushPacket(const MediaPacket& p) {
    if (m_exiting.load() || !m_initialised.load()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s can not write packet to queue,hasExit=%d,hasInit=%d \n", kTag,
                    m_exiting.load() ? 1 : 0, m_initialised.load() ? 1 : 0);
        return 0;
    }
    m_streamInBackground.store(false);
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Come video packet: %lld, seq: %d, key: %d audiotime : %lld size = %lld \n",
                kTag, static_cast<long long>(p.pts), p.seq, p.key,
                static_cast<long long>(m_owner->avsync().audioTime()), static_cast<long long>(p.length));
    if (p.length >= kMaxPacketBytes) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s packet too large (%lld:%lld) \n", kTag, static_cast<long long>(p.pts),
                    static_cast<long long>(p.length));
        return 0;
    }
    int failures = 0;
    while (!push(p)) {
        if (m_owner->state() == STATE_CLOSED || m_exiting.load()) return 0;
        zplayer_log(ZPLAYER_LOG_LEVEL_TRACE,
                    "%s push video packet failed packet: %lld, seq: %d, key: %d audiotime : %lld \n", kTag,
                    static_cast<long long>(p.pts), p.seq, p.key, static_cast<long long>(m_owner->avsync().audioTime()));
        sleepMs(10);
        // Once the queue spans 5000 or more, run is asked to skip to the next key frame. Through
        // the unsigned cast a negative span, from timestamps that jumped back, counts as too long
        // as well.
        if (static_cast<uint64_t>(lastPts() - firstPts()) >= 5000) {
            if (!m_dropPackets.exchange(true))
                zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s drop video packet start \n", kTag);
        }
        // Failures are counted for an external source alone, which gets its packet back after
        // eleven tries or about 110 ms. Other callers stay in the loop until there is room or the
        // player closes.
        if (m_owner->externalSource() && ++failures >= 11) return -400;
    }
    // Buffering is already over, so the packet needs no further accounting.
    if (m_cacheEnough.load()) return 0;
    zplayer_play_setting_t s = m_owner->settings().snapshot();
    int64_t first = firstPts();
    int64_t span = lastPts() - first;
    bool complete = false;
    // Buffering type 0 is measured in time: with the first packet at 1000 and a cache time of 300,
    // the packet at 1300 completes it. The other types count packets against buffering_first, and
    // keepBuffering can end either kind early.
    if (s.buffering_type == 0 && p.pts >= first + m_owner->avsync().getCacheTime()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Video cache enough  duration = %lld size = %d \n", kTag,
                    static_cast<long long>(span), static_cast<int>(count()));
        complete = true;
    } else if (!m_owner->keepBuffering()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Video cache enough  duration = %lld size = %d \n", kTag,
                    static_cast<long long>(span), static_cast<int>(count()));
        complete = true;
    } else if (s.buffering_type != 0 && static_cast<int64_t>(count()) >= s.buffering_first) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Video cache enough v2 \n", kTag);
        complete = true;
    }
    if (!complete) return 0;
    // Noted just before the first picture is shown; presentFrame starts its schedule from this
    // moment instead of from the time it got round to the picture.
    if (m_firstFrame.load()) m_bufferedAt.store(m_clock->nowMs());
    m_cacheEnough.store(true);
    reportBufferingDone();
    m_firstBufferingPending.store(false);
    return 0;
}

// Announces the end of buffering, provided this is the core player and a callback is set. When
// pictures follow the audio, streams of a type other than 1 stay silent here.
void VideoManager::reportBufferingDone() {
    if (!m_owner->isCore()) return;
    zplayer_msg_callback_t cb;
    {
        std::lock_guard<std::mutex> lk(m_cbLock);
        // Copied out so that the lock is free again before postMessage takes it.
        cb = m_cb;
    }
    if (!cb) return;
    if (m_owner->streamType() != 1 && hasAudioSync()) return;
    if (!m_owner->firstBufferingDone().exchange(true))
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s first buffering complete \n", kZTag);
    postMessage(ZPLAYER_MSG_BUFFERING_END, 0, 0);
}

// Applies to streams of type 1 alone. If the stream had marked itself as in the background, that
// message goes out ahead of the buffering one.
void VideoManager::reportBufferingStart() {
    if (!m_owner->isCore() || m_owner->streamType() != 1) return;
    {
        std::lock_guard<std::mutex> lk(m_cbLock);
        if (!m_cb) return;
    }
    if (m_owner->state() != STATE_CLOSED && m_streamInBackground.load()) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s report host in background now \n", kZTag);
        m_owner->postMessage(ZPLAYER_MSG_BACKGROUND, 0, 0);
    }
    postMessage(ZPLAYER_MSG_BUFFERING_START, 0, 0);
}

// Tells whether pictures are timed by the audio clock (true) or by the monotonic clock. The answer
// depends on the queues and can change during playback, so presentFrame asks once per call and
// stays with it.
bool VideoManager::hasAudioSync() {
    if (!m_owner) return true;
    if (m_owner->streamType() == 1 || m_owner->avsync().noAudio()) return false;
    bool audioQueued = m_owner->previewDuration() == 0 && !m_owner->ntpPosition() && m_owner->audio().packetCount() > 0;
    if (!audioQueued) {
        // No audio is queued while 200 or more of video is, so the video stops waiting for sound
        // that may not come. The unsigned cast makes a negative span count as long too.
        if (static_cast<uint64_t>(lastPts() - firstPts()) >= 200) return false;
    }
    return (m_owner->playMode() & PLAY_MODE_DEVICE_LIVE) == 0;
}

void VideoManager::addCacheTimeOnUnderrun() { m_owner->avsync().addCacheTime(m_streamInBackground.load()); }

// Loop of the decode thread. Each pass settles the buffering state, skips packets if asked to,
// waits for room in the picture queue, then takes, checks and decodes one packet. Each wait has a
// time limit or a wake-up, so that m_stop is seen soon after it is set.
int VideoManager::run() {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s videomanager run start %d \n", kTag, static_cast<int>(threadId()));
    m_previewCounter = 0;
    m_previewLimit = 0;
    while (!m_stop.load()) {
        const int32_t d = m_owner->previewDuration();
        zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s previewDuration = %d \n", kTag, d);
        // With the buffering logic off the cache counts as filled on each pass, and the waits for
        // it below do not apply.
        if (!m_owner->bufferingLogic()) {
            if (!m_cacheEnough.load() && !m_firstBufferingPending.load()) {
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s send stop buffering msg \n", kTag);
                reportBufferingDone();
            }
            m_cacheEnough.store(true);
        }
        // Nothing more arrives for a finished stream: what is queued plays out
        // instead of waiting for a buffer that never fills.
        if (m_streamFinished.load() && !m_cacheEnough.load()) {
            m_firstBufferingPending.store(false);
            m_cacheEnough.store(true);
            reportBufferingDone();
        }
        // Clearing the pending flag makes the start of the first buffering be reported once and
        // not on each pass.
        if (!m_cacheEnough.load() && m_firstBufferingPending.load()) {
            m_firstBufferingPending.store(false);
            reportBufferingStart();
            sleepMs(10);
            continue;
        }
        // Drop phase: skip to the next key frame once the queue spans too much.
        if (m_dropPackets.load() && m_owner->buffering().load()) {
            // The head is inspected first and is not released; the packet that leaves the queue is
            // the one taken with index -1. A key frame ends the skipping once something was
            // dropped: from key, delta, delta, key the first three go and the second key is
            // decoded next.
            int dropped = 0;
            for (;;) {
                MediaPacket head;
                if (!popTimeWait(head, 0, 0)) break;
                if (head.key && dropped > 0) {
                    zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s drop video packet finish key(%lld) dropped (%d) \n", kTag,
                                static_cast<long long>(head.pts), dropped);
                    break;
                }
                MediaPacket p;
                if (!popTimeWait(p, 50, -1)) break;
                zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s drop video packet (%lld) \n", kTag,
                            static_cast<long long>(p.pts));
                release(p.data);
                ++dropped;
            }
            // Cleared even if the queue ran out before a key frame turned up; pushPacket sets it
            // again when the span grows too long.
            m_dropPackets.store(false);
        }
        // A finished stream whose last packets were decoded before it was known
        // to be finished (the buffering wait below would hide it) still completes.
        if (m_streamFinished.load() && count() == 0 && m_frames.empty() && !m_finishReported.exchange(true))
            m_owner->postMessage(ZPLAYER_MSG_PLAY_COMPLETE, 0, 0);
        if (m_owner->buffering().load() && hasAudioSync()) {
            sleepMs(30);
            continue;
        }
        if (m_owner->streamType() == 1 && !m_cacheEnough.load()) {
            // Buffering ends with a push: wait for the next one.
            waitForPush(30);
            continue;
        }
        // An index of -1 takes the next packet for good. During a preview the index is the
        // position in the kept packets, which are played again and therefore not released.
        int64_t index = -1;
        if (d != 0) {
            // The number of queued packets becomes the length of the loop once the preview has
            // ended. With 50 packets the counter reaches 50 after the last one and goes back to 0.
            if (m_previewLimit == 0 && m_owner->previewEnded()) m_previewLimit = static_cast<int64_t>(count());
            if (m_previewLimit != 0 && m_previewCounter >= m_previewLimit) {
                m_previewCounter = 0;
                // The decoder would otherwise carry pictures from the end of the preview into its
                // restart at the first packet.
                m_decoder.flush();
                postMessage(ZPLAYER_MSG_PREVIEW_RESTART, 0, 0);
            }
            index = m_previewCounter;
        }
        // Room for the picture first, then the packet: when the presenter
        // makes room, the packet has normally arrived already, so one wake-up
        // serves both.
        waitForPictureRoom();
        MediaPacket p;
        if (!popTimeWait(p, 50, index)) {
            // In record mode at more than normal speed an empty queue is not treated as an
            // underrun, so no new buffering starts.
            bool playMode4Fast = (m_owner->playMode() & PLAY_MODE_RECORD) && m_speed.load() > 1.0f;
            if (count() > 0 || !m_frames.empty() || !m_cacheEnough.load() || !m_owner->bufferingLogic() ||
                playMode4Fast)
                continue;
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s no more video packets\n", kTag);
            if (m_owner->streamType() == 1) addCacheTimeOnUnderrun();
            // A finished stream gets no more packets, so an empty queue is its end and not the
            // start of a buffering.
            if (!m_streamFinished.load()) reportBufferingStart();
            m_cacheEnough.store(false);
            // What is buffered now plays at its pace from the end of the
            // buffering, not at once to make up for the wait.
            m_rebuffered.store(true);
            continue;
        }
        // Catch-up: present at once while too much is queued.
        if (m_owner->ntpPosition() ||
            ((m_owner->playMode() & PLAY_MODE_CATCH_UP) && (!hasAudioSync() || m_owner->streamType() == 1))) {
            // Catch-up begins when the packets span more than the limit and ends 150 below it,
            // never lower than 150, so that it does not switch back and forth: with a limit of
            // 1000 it starts above 1000 and stops below 850.
            int64_t span = lastPts() - firstPts();
            int64_t m;
            {
                std::lock_guard<std::mutex> lk(m_owner->settings().mutex());
                m = m_owner->settings().raw().max_buffering_delay;
            }
            if (span > m && !m_catchUp.load()) {
                zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s display video frame now \n", kTag);
                m_catchUp.store(true);
            } else if (m_catchUp.load() && span < (m > 150 ? m - 150 : 150)) {
                zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s stop display video frame now \n", kTag);
                m_catchUp.store(false);
            }
        }
        m_owner->bandwidth().countConsumed(p.type, p.length, p.pts);
        if (d != 0) ++m_previewCounter;
        // A decoder that is closed, for instance because setCodec came without a stream, is opened
        // here from the codec id alone.
        if (!m_decoder.isOpen()) m_decoder.open(m_codecId.load(), nullptr);
        // A marker packet is not decoded. Outside a preview its memory is released on this path
        // too, as the release after decoding is never reached.
        if (checkPacket(p) != 0) {
            if (d == 0) release(p.data);
            zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s packet (%lld) check failed! \n", kTag,
                        static_cast<long long>(p.pts));
            continue;
        }
        // The presenter may have put a picture back at the front since the first wait, so room is
        // checked again right before decoding.
        waitForPictureRoom();
        // uninit may have announced the exit during the wait above.
        if (!m_exiting.load()) {
            m_decoder.decode(p);
        }
        if (d == 0) {
            zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s release packet %lld \n", kTag, static_cast<long long>(p.pts));
            release(p.data);
        }
        zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s a-v play video %lld\n", kTag, static_cast<long long>(p.pts));
        m_owner->avsync().setVideoPts(p.pts);
        // The exchange lets one of the two places that detect the end report it, once, until
        // flushDecoder arms it again.
        if (count() == 0 && m_streamFinished.load() && !m_finishReported.exchange(true))
            m_owner->postMessage(ZPLAYER_MSG_PLAY_COMPLETE, 0, 0);
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s videomanager run exit %d\n", kTag, static_cast<int>(threadId()));
    return 0;
}

// Blocks while more pictures are queued than their size allows. For 1080p the allowance is 0, so
// the queue must be empty.
void VideoManager::waitForPictureRoom() {
    // The presenter makes room; a stop request wakes the wait too.
    const size_t ahead = maxQueuedPictures(m_poolFormat, m_width, m_height);
    while (!m_stop.load() && !m_frames.waitForRoom(ahead, kRoomWaitMs)) {}
}

// Looks into an H.264 or H.265 packet before it is decoded. 0 means decode it; -1 means it was a
// marker whose message or flag has been dealt with here. The times found on the way are left in
// m_unit18Time and m_streamTime, where onFrame picks them up, and are reset first so that no
// picture inherits those of an earlier packet.
int VideoManager::checkPacket(const MediaPacket& p) {
    m_streamInBackground.store(false);
    m_unit18Time = 0;
    m_streamTime = 0;
    const AVCodecID codec = m_codecId.load();
    const bool h264 = codec == AV_CODEC_ID_H264;
    const bool h265 = codec == AV_CODEC_ID_HEVC;
    // 11 ends the stream in H.264 and 37 ends the bitstream in H.265. The background marks 17 and
    // 41 below are types the standards reserve.
    const int eos = h264 ? 11 : 37;
    const int background = h264 ? 17 : 41;
    // H.264 keeps the type in the low five bits, so 0x65 is type 5. H.265 has it in the six bits
    // above the lowest, so 0x26 is type 19.
    auto nalType = [h264](uint8_t b) { return h264 ? (b & 0x1F) : ((b >> 1) & 0x3F); };
    if ((h264 || h265) && m_owner->seiAnalysis()) {
        if (h265) m_sei.setHevc(true);
        m_sei.decode(p.data, p.length, p.pts);
    }
    const uint8_t* d = p.data;
    const int n = p.length;
    int start = -1;
    if (d && n > 4) {
        if (d[0] == 0 && d[1] == 0 && d[2] == 1)
            start = 3;
        else if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1)
            start = 4;
    }
    // Without a start code of three or four bytes the units cannot be told apart, and the packet
    // goes to the decoder unexamined.
    if (start < 0) return 0;
    int type = nalType(d[start]);
    if (type == eos) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s connect complete \n", kTag);
        m_owner->postMessage(ZPLAYER_MSG_PLAY_COMPLETE, 0, 0);
        return -1;
    }
    if (type == background) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s connect in background \n", kTag);
        m_streamInBackground.store(true);
        return -1;
    }
    // Walk the units before the first slice for private times and payloads.
    int pos = 0;
    while (pos < n) {
        const uint8_t* unit = d + pos;
        int len = nalUnitLength(unit, n - pos);
        if (len <= 0) break;
        int sc = (unit[0] == 0 && unit[1] == 0 && unit[2] == 1)                              ? 3
                 : (len > 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1) ? 4
                                                                                             : 0;
        // The unit must be longer than its start code, so that a header byte exists to read and
        // pos moves forward on each round.
        if (sc == 0 || len <= sc) break;
        int t = nalType(unit[sc]);
        if (t == 0) break;
        // Stops at the first slice: types 1 and 5 in H.264, below 10 or 16 to 23 in H.265. Private
        // units behind it are not read, which spares a walk through the picture data.
        if (h264 ? (t == 1 || t == 5) : (t < 10 || (t >= 16 && t <= 23))) break;
        extractSei(t, unit + sc, len - sc, h264);
        pos += len;
    }
    return 0;
}

// Reads the private units: times are stored for the next picture, payloads are posted to the
// owner. unit starts at the unit's header, one byte in H.264 and two in H.265.
void VideoManager::extractSei(int t, const uint8_t* unit, int length, bool h264) {
    const int header = h264 ? 1 : 2;
    if (length <= header) return;
    const uint8_t* payload = unit + header;
    const int plen = length - header;
    const bool timeUnit = h264 ? (t == 18 || t == 19 || t == 16 || t == 21) : (t == 42 || t == 43);
    if (timeUnit) {
        if (plen < 11) {
            zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s can not find data for unit type 18/19 \n ", kTag);
            return;
        }
        uint64_t v = 0;
        // Bytes 2, 5 and 8 are passed over and the other eight form a big-endian number. If those
        // are all zero except for a final 01 02, the time is 258.
        for (int i = 0; i < 11; ++i) {
            if (i == 2 || i == 5 || i == 8) continue;
            v = (v << 8) | payload[i];
        }
        int64_t time = static_cast<int64_t>(v);
        zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s find a frame with unit type 18/19  frame time is %lld \n", kTag,
                    static_cast<long long>(time));
        // The remaining time types, 16 and 21, are parsed and logged but not stored.
        if (t == 18 || (!h264 && t == 42)) m_unit18Time = time;
        if (t == 19 || (!h264 && t == 43)) m_streamTime = time;
        return;
    }
    const bool privatePayload = h264 ? (t == 20 || t == 22) : (t == 44);
    if (!privatePayload) return;
    constexpr int kSeiBufferSize = 512 * 1024;
    // Allocated at the first payload and reused, so the pointer posted below is good until the
    // next private unit overwrites the buffer.
    if (!m_seiBuffer) m_seiBuffer.reset(new uint8_t[kSeiBufferSize]);
    uint8_t* out = m_seiBuffer.get();
    int o = 0, zeros = 0;
    bool error = false;
    // Removes the emulation prevention bytes: 00 00 03 01 becomes 00 00 01. After two zeros a byte
    // below 3 cannot occur in a valid unit, nor can a 3 followed by a byte above 3; either makes
    // the whole payload be discarded.
    for (int i = 0; i < plen && !error; ++i) {
        uint8_t b = payload[i];
        if (zeros >= 2) {
            if (b < 3) {
                error = true;
                break;
            }
            if (b == 3) {
                if (i + 1 >= plen) break;  // a final 3 ends the payload
                if (payload[i + 1] > 3) {
                    error = true;
                    break;
                }
                zeros = 0;
                continue;
            }
        }
        // A payload that does not fit is dropped whole instead of being passed on cut off.
        if (o >= kSeiBufferSize - 1) {
            error = true;
            break;
        }
        out[o++] = b;
        zeros = (b == 0) ? zeros + 1 : 0;
    }
    if (error) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s nal_to_rbsp failed \n", kTag);
        return;
    }
    m_owner->postMessage(ZPLAYER_MSG_PRIVATE_DATA, static_cast<int64_t>(reinterpret_cast<intptr_t>(out)), o);
}

// Makes a pool that fits the present size and format. m_fetchLock must be held, as it is by both
// callers, because m_held is wiped and no fetch may hand out a picture of the old pool meanwhile.
// -1 means the size is unknown or the allocation failed.
int VideoManager::reallocFramePool() {
    if (m_width <= 0 || m_height <= 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s realloc failed as width or height error \n", kTag);
        return -1;
    }
    int64_t mib = framePoolMiB(m_poolFormat, m_width, m_height);
    zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s yuv queue need relloc(%lld MB)\n", kTag, static_cast<long long>(mib));
    // A held decoder frame is let go here; a pool picture's bytes go with the old pool.
    if (m_frames.frameRef(m_held)) m_frames.giveBack(m_held);
    std::memset(&m_held, 0, sizeof m_held);
    if (!m_frames.createPool(static_cast<size_t>(mib) << 20)) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s yuv realloc failed \n", kTag);
        return -1;
    }
    m_reallocRequested.store(false);
    return 0;
}

// Receives a decoded picture on the decode thread and queues it for the presenter. It may block
// until the pool has been exchanged or has a free block, which holds up decoding as well. During a
// seek, before init and on exit, pictures are dropped with 0.
uint8_t VideoManager::onFrame(zplayer_video_frame_t* frame) {
    if (!frame || m_exiting.load() || m_seekDrop.load() || !m_initialised.load()) return 0;
    zplayer_video_frame_t f = *frame;
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s yuv frame buffer size = %lu pool buffer = %lu \n", kTag,
                static_cast<unsigned long>(pooledPictureBytes(f.format, f.width, f.height)),
                static_cast<unsigned long>(m_frames.poolBytes()));
    if (f.pts == -1) return 0;
    if (f.width != m_width || f.height != m_height || (isPoolFormat(f.format) && f.format != m_poolFormat)) {
        bool sizeChanged = f.width != m_width || f.height != m_height;
        m_width = f.width;
        m_height = f.height;
        if (sizeChanged) {
            postMessage(ZPLAYER_MSG_VIDEO_SIZE_CHANGE, f.sar_num, f.sar_den);
            // Half display halves the width before a rotation swaps the sides: 1920x1080 is
            // reported as 960x1080, and rotated as 1080x960.
            int64_t w = m_halfDisplay.load() ? f.width / 2 : f.width;
            int64_t h = f.height;
            if (m_rotate.load()) std::swap(w, h);
            postMessage(ZPLAYER_MSG_VIDEO_SIZE, w, h);
            std::lock_guard<std::mutex> lk(m_owner->mediaInfoLock());
            m_owner->mediaInfo().width = f.width;
            m_owner->mediaInfo().height = f.height;
        }
        if (isPoolFormat(f.format)) {
            m_poolFormat = f.format;
            // The pool grows but does not shrink. One of 6 MiB made for 720p is replaced when
            // 1080p needs 12, and going back to 720p keeps the larger one.
            int64_t want = framePoolMiB(f.format, f.width, f.height);
            int64_t have = static_cast<int64_t>(m_frames.poolBytes() >> 20);
            if (want > have) {
                zplayer_log(
                    ZPLAYER_LOG_LEVEL_DEBUG,
                    "%s yuv_size(%lld) > yuv_size_now(%lld) m_bFirstVideoFrame:%d m_shouldYUVBufferRealloc:%d\n", kTag,
                    static_cast<long long>(want), static_cast<long long>(have), m_firstFrame.load() ? 1 : 0,
                    m_reallocRequested.load() ? 1 : 0);
                // Before the first picture, with nothing held, no old picture is worth keeping and
                // this thread exchanges the pool itself. Otherwise the presenter is asked to do it
                // once it has shown the queued pictures of the old size.
                if (m_firstFrame.load() && m_held.data[0] == nullptr) {
                    // The presenter holds the fetch lock while it waits for a
                    // picture: end that wait rather than sit it out.
                    m_frames.abortWait();
                    comn::AutoCritSec g(m_fetchLock);
                    m_frames.clear();
                    reallocFramePool();
                } else {
                    m_reallocRequested.store(true);
                    // presentFrame clears the request after the exchange. While the view is in the
                    // background nobody may be fetching, so the picture is dropped instead of
                    // waiting for that.
                    while (m_reallocRequested.load() && !m_stop.load() && !m_exiting.load()) {
                        if (m_viewInBackground.load()) {
                            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s background drop video frame %lld \n", kTag,
                                        static_cast<long long>(f.pts));
                            return 1;
                        }
                        sleepMs(20);
                    }
                }
                zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG,
                            "%s yuv_size(%lld) > yuv_size_now(%lld) m_bFirstVideoFrame:%d m_shouldYUVBufferRealloc:%d "
                            "end\n",
                            kTag, static_cast<long long>(want), static_cast<long long>(have),
                            m_firstFrame.load() ? 1 : 0, m_reallocRequested.load() ? 1 : 0);
            }
        }
        zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s:ZPLAYER_MSG_VIDEO_SIZE_CHANGE\n", kTag);
    }
    // The times go to the first picture that comes out after their packet and are then cleared, so
    // a further picture does not carry them again.
    f.unit18_time = m_unit18Time;
    f.stream_time = m_streamTime;
    m_unit18Time = 0;
    m_streamTime = 0;

    uint8_t result = 0;
    bool waitBackground = m_viewInBackground.load();
    // The renderer reads the decoder's own planes: the picture is queued as a
    // reference, not copied (a consumer that pulls gets it packed, see fetchFrame).
    const bool byReference = f.format == ZPLAYER_FORMAT_I420 && m_render->running();
    while (!waitBackground) {
        // A picture that cannot be queued by reference is copied in the same attempt; the wait
        // below follows just when both ways failed.
        if ((byReference && m_frames.pushRef(f, m_decoder.deliveringFrame())) || m_frames.push(f)) {
            zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s push frame pts = %lld", kTag, static_cast<long long>(f.pts));
            result = 1;
            waitBackground = m_viewInBackground.load();
            break;
        }
        // The pool is full: wait until a picture goes back to it.
        m_frames.waitForPoolRoom(10);
        zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG,
                    "%s video manager frame push failed,width = %d,height = %d queuesize = %d \n", kTag, f.width,
                    f.height, static_cast<int>(m_frames.size()));
        if (m_exiting.load() || m_owner->state() == STATE_CLOSED || m_stop.load()) return result;
        waitBackground = m_viewInBackground.load();
    }
    // The first picture after a start or a flush is shown at once: the render
    // thread's pause between fetches ends now.
    if (result && m_firstFrame.load()) m_render->wake();
    // With the view in the background the decode thread is held until the audio reaches this
    // picture, so that decoding does not race ahead of the sound while nothing is displayed.
    if (waitBackground) {
        while (!m_stop.load() && m_owner->state() != STATE_CLOSED) {
            if (f.pts <= m_owner->avsync().audioTime()) {
                zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s drop video frame  timestamp = %lld \n", kTag,
                            static_cast<long long>(f.pts));
                break;
            }
            sleepMs(10);
            if (!m_viewInBackground.load()) break;
        }
    }
    m_owner->postMessage(ZPLAYER_MSG_VIDEO_FRAME, f.pts, 0);
    m_owner->avsync().setVideoPts(f.pts);
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s:coming a video frame timestamp = %lld\n", kTag,
                static_cast<long long>(f.pts));
    return result;
}

// The level is kept here for the next comparison and passed to the decoder, which applies it on
// its own thread before a packet.
void VideoManager::setSyncLevel(int level) {
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "[VideoManager] Zplayer A-V sync level =%d,m_iDropType=%d", level,
                m_syncLevel.load());
    m_syncLevel.store(level);
    m_decoder.setRequestedLevel(level);
}

// Chooses the decoder's skip level from the lag of a picture behind the audio. True asks
// presentFrame to drop what is queued behind it.
bool VideoManager::checkSyncLevel(int64_t videoPts) {
    if (m_lastPresentedPts.load() == 0) return false;
    int64_t d = m_owner->avsync().audioTime() - videoPts;
    SyncLevelResult r = syncLevelFor(m_syncLevel.load(), d);
    // Selects the trace text alone. Its thresholds repeat those of syncLevelFor and have to change
    // along with them.
    const char* line = d > 4000  ? (m_syncLevel.load() == 3 ? "diff > ZPLAYER_SYNCHRONIZE_THRESHOLD_OVER"
                                                            : "diff > ZPLAYER_SYNCHRONIZE_THRESHOLD_MAX")
                       : d < 0   ? "diff <ZPLAYER_SYNCHRONIZE_THRESHOLD_MIN"
                       : d > 424 ? "diff > ZPLAYER_SYNCHRONIZE_THRESHOLD_MAX"
                       : d > 265 ? "diff > ZPLAYER_SYNCHRONIZE_THRESHOLD_HIGH"
                       : d > 100 ? "diff > ZPLAYER_SYNCHRONIZE_THRESHOLD_LOW"
                       : d >= 53 ? nullptr
                                 : "diff <ZPLAYER_SYNCHRONIZE_THRESHOLD_MIN";
    if (line) zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s\n", line);
    if (r.level != m_syncLevel.load()) setSyncLevel(r.level);
    return r.drop;
}

// Delivers the next picture once it is due. On true the caller owns f; on false there is nothing
// to show, and a picture taken meanwhile was given back or returned to the queue. fetchFrame calls
// it with m_fetchLock held, which is why the waiting is limited by a budget.
bool VideoManager::presentFrame(zplayer_video_frame_t& f) {
    // The exchange waits for an empty queue, since a new pool drops whatever is still queued. The
    // request is cleared even if the allocation failed, because onFrame would otherwise go on
    // waiting for it.
    if (m_reallocRequested.load() && m_frames.empty()) {
        m_frames.giveBack(m_held);
        std::memset(&m_held, 0, sizeof m_held);
        reallocFramePool();
        m_reallocRequested.store(false);
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s yuv realloced \n", kTag);
    }
    if (m_owner->state() == STATE_PAUSED) {
        m_restartSchedule = true;  // a resumed player does not catch up with the pause
        return false;
    }
    // Largest step between two pictures that is taken as real. A larger one, or a step backwards,
    // is treated as a jump in the timestamps.
    int64_t limit = 500;
    if (m_owner->ntpPosition()) limit = 100;
    if (m_owner->playMode() & PLAY_MODE_RECORD) limit = 20000;
    // The flush count when the picture was taken: a flush meanwhile (a seek)
    // makes it stale.
    uint64_t flushes = 0;
    if (!m_frames.popWait(f, kPresentWaitMs, &flushes)) return false;
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s video frame pts = %lld left= %d \n", kTag, static_cast<long long>(f.pts),
                static_cast<int>(m_frames.size()));
    if (!m_owner->avsync().enabled()) return true;
    const int64_t start = m_clock->nowMs();
    const bool a = hasAudioSync();
    AvSyncManager& sync = m_owner->avsync();
    for (;;) {
        int64_t delay = 0;
        bool presentNow = false;
        for (;;) {
            if (m_exiting.load()) {
                m_frames.giveBack(f);
                return false;
            }
            if (m_owner->state() == STATE_PAUSED) {
                // Paused while it waited to fall due: it is not shown until
                // the resume, and then first.
                m_frames.pushFront(f);
                m_restartSchedule = true;
                return false;
            }
            if (m_frames.flushes() != flushes) {
                // Flushed while it waited to fall due: the picture belongs to
                // the old position, and the new position's first picture is
                // the one to show at once.
                m_frames.giveBack(f);
                if (!m_frames.popWait(f, kPresentWaitMs, &flushes)) return false;
                continue;
            }
            // A last time of 0 means there is no predecessor, so the picture is due without a
            // delay.
            int64_t last = m_lastPresentedPts.load();
            delay = last ? f.pts - last : 0;
            float s = m_speed.load();
            if (!a && s != 1.0f) {
                delay = static_cast<int64_t>(delay / s);
                // Without audio the speed shortens the gaps, and pictures that come too close
                // together are skipped. At double speed with 40 between pictures the first gives
                // 20 and is dropped; the next is 80 from the last shown one, gives 40 and stays.
                if (s > 1.0f && delay >= 0 && delay <= 25 && !m_frames.empty()) {
                    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s drop2 video frame pts = %lld size = %d \n", kTag,
                                static_cast<long long>(f.pts), static_cast<int>(m_frames.size()));
                    m_frames.giveBack(f);
                    if (!m_frames.popWait(f, 0, &flushes)) return false;
                    continue;
                }
            }
            // After a jump the last time is cleared, so if the picture is not shown in this round
            // the next one computes a delay of 0 and it becomes due. It therefore never waits for
            // the length of the jump.
            if (delay < 0 || delay >= limit) {
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s clear last video pts \n", kTag);
                delay = limit;
                m_lastPresentedPts.store(0);
            }
            m_delay = delay;
            int64_t audio = sync.audioTime();
            if (a) {
                int64_t diff = m_lastPresentedPts.load() - audio;
                delay = audioCorrectedDelay(delay, diff, limit);
                // The picture is over 1000 ahead of the audio although the newest packet is older
                // than the picture. The timestamps have gone back, and waiting for the audio to
                // reach this picture would stall.
                if (m_owner->isCore() && f.pts - audio > 1000) {
                    int64_t newest = lastPts();
                    if (newest != 0 && newest < f.pts) {
                        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s video pts >> audio pts \n", kTag);
                        presentNow = true;
                        break;
                    }
                }
            }
            int64_t now = m_clock->nowMs();
            // With audio both values are stream times, without it both are clock times; the
            // comparison below needs them from the same scale.
            int64_t reference = a ? audio : now;
            int64_t lastTime = a ? m_lastPresentedPts.load() : m_lastPresentTime;
            zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s has_audio = %d time_now = %lld time_last_frame = %lld \n", kTag,
                        a ? 1 : 0, static_cast<long long>(reference), static_cast<long long>(lastTime));
            // A picture counts as due 10 early: after one at 1000 with a delay of 40 it is shown
            // from 1030 on. First pictures and catch-up do not wait.
            if (reference >= lastTime + delay - 10 || m_firstFrame.load() || m_catchUp.load()) {
                presentNow = true;
                break;
            }
            // The picture goes back to the front and the next call continues with it. Returning
            // frees m_fetchLock, on which releaseFrame and a pool exchange may be waiting.
            if (now - start >= kPresentBudgetMs) {
                zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s push frame back start \n", kTag);
                m_frames.pushFront(f);
                zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s push frame back end \n", kTag);
                return false;
            }
            // Sleep until the picture falls due (or the call's budget ends).
            // The audio clock moves in steps of decoded sound, so against it
            // the wait is cut into short ones.
            int64_t wait = lastTime + delay - 10 - reference;
            if (a) wait = std::min<int64_t>(wait, kAudioStepMs);
            // At least 1 ms, so that the loop does not spin. Without audio, a picture with delay
            // 40 whose predecessor was due 5 ms ago waits 40 - 10 - 5 = 25 ms.
            wait = std::max<int64_t>(1, std::min<int64_t>(wait, start + kPresentBudgetMs - now));
            // A flush ends this wait early, and the check at the top of the loop then replaces the
            // stale picture.
            m_clock->waitMs(static_cast<int>(wait), [this, flushes](int ms) { m_frames.waitFlush(flushes, ms); });
        }
        (void)presentNow;
        // Set before the decision to drop, so the gap of the following picture is measured from
        // this one even if it is not shown.
        m_lastPresentedPts.store(f.pts);
        bool drop = false;
        int64_t audio = sync.audioTime();
        if (a) {
            // Dropping needs another picture in the queue; otherwise the late one is shown, which
            // beats showing nothing.
            if (audio - f.pts > 330 && !m_frames.empty() && !m_firstFrame.load()) {
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s drop video frame pts = %lld size = %d \n", kTag,
                            static_cast<long long>(f.pts), static_cast<int>(m_frames.size()));
                drop = true;
            }
        } else if (m_owner->playMode() & PLAY_MODE_CATCH_UP) {
            int64_t newest;
            int32_t m;
            {
                std::lock_guard<std::mutex> lk(m_owner->settings().mutex());
                m = m_owner->settings().raw().max_buffering_delay;
            }
            // Without audio the lag is measured against the newest queued picture, and the
            // allowance grows with the speed: a limit of 500 becomes 1000 at double speed.
            if (m_frames.lastPts(newest) && newest - f.pts > static_cast<int64_t>(m * std::max(m_speed.load(), 1.0f))) {
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s drop2 video frame pts = %lld size = %d \n", kTag,
                            static_cast<long long>(f.pts), static_cast<int>(m_frames.size()));
                drop = true;
                m_lastPresentedPts.store(0);
            }
        }
        if (drop) {
            // The metadata of a dropped picture is still offered to the owner, since it will not
            // come past again.
            getSeiTimestamp(1, f);
            m_frames.giveBack(f);
            if (!m_frames.popWait(f, 0, &flushes)) return false;
            continue;
        }
        int64_t now = m_clock->nowMs();
        // The schedule moves on by the delay and not to the present moment, so small wake-up
        // errors do not add up: pictures 40 apart stay at 1000, 1040 and 1080 even if the second
        // is shown at 1043.
        m_lastPresentTime += delay;
        // The first picture is due when the first buffering completed: a
        // player slow to start catches up with what it buffered meanwhile.
        const int64_t bufferedAt = m_bufferedAt.exchange(0);
        if (m_firstFrame.load() && bufferedAt != 0 && bufferedAt <= now) m_lastPresentTime = bufferedAt;
        // A presenter that fell behind keeps its schedule and presents the
        // pictures as they fall due, at once while it is behind, until it is
        // back on time: its threads did not get the processor for a while.
        // A stream that stopped coming makes the decode thread run dry and
        // buffer anew, after which (as after a pause of the player, or more
        // than kCatchUpMs behind) the schedule starts anew from now; without
        // buffering, so does a late picture with nothing waiting behind it.
        const int64_t late = now - m_lastPresentTime;
        if (m_rebuffered.exchange(false)) m_restartSchedule = true;
        const bool behind = !m_restartSchedule && late > 0 && late <= kCatchUpMs &&
                            (m_owner->bufferingLogic() || !m_frames.empty() || count() > 0);
        m_restartSchedule = false;
        // Deviations up to 100 are left to even out. With pictures waiting, 2500 late keeps the
        // schedule and catches up, while 3500 late starts it anew from now, as does being more
        // than 100 early.
        if (std::llabs(late) > 100 && !behind) m_lastPresentTime = now;
        zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG,
                    "%s AV SYNC A-V = %lld  A = %lld V = %lld has_audio = %d duration = %d handle = %ld \n", kTag,
                    static_cast<long long>(audio - f.pts), static_cast<long long>(audio), static_cast<long long>(f.pts),
                    a ? 1 : 0, static_cast<int>(delay), static_cast<long>(m_handle));
        if (m_firstFrame.load()) {
            m_firstFrame.store(false);
        } else if (a && checkSyncLevel(f.pts)) {
            // The pictures behind this one are dropped, while f itself is still returned and
            // shown.
            m_frames.clear();
        }
        {
            std::lock_guard<std::mutex> lk(m_streamTimeLock);
            // Remembers the pair of stream time and picture time from which currentStreamTime
            // counts on.
            if (f.stream_time != 0) {
                m_seenStreamTime = f.stream_time;
                m_streamTimePts = f.pts;
                zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG,
                            "%s stream time = %lld,last key time = %lld,current video time = %lld \n", kTag,
                            static_cast<long long>(f.stream_time), static_cast<long long>(f.pts),
                            static_cast<long long>(f.pts));
            }
            m_lastShownPts = f.pts;
        }
        getSeiTimestamp(0, f);
        return true;
    }
}

// Extends the last known stream time by the pictures shown since: 50000 found at picture time 1000
// gives 50240 when the picture at 1240 is shown. 0 means no stream time has been seen.
int64_t VideoManager::currentStreamTime() {
    std::lock_guard<std::mutex> lk(m_streamTimeLock);
    if (m_seenStreamTime == 0) return 0;
    return m_seenStreamTime + (m_lastShownPts - m_streamTimePts);
}

// The flag is set before the wake-up, so the woken renderer finds it in its next fetch.
void VideoManager::requestRedraw() {
    m_redraw.store(true);
    m_render->wake();
}

// Returns 0 with a new picture, 1 with the held one again, -2 when there is none and -3 when the
// manager is not running. The manager keeps ownership in m_held and gives the old picture back
// when a new one replaces it, so a reader working after the call needs the pin or must be done
// before the next fetch.
int VideoManager::fetchFrame(int, zplayer_video_frame_t* f, YuvFrameQueue::PictureRef* pin) {
    comn::AutoCritSec g(m_fetchLock);
    if (m_exiting.load() || !m_initialised.load()) return -3;
    zplayer_video_frame_t next;
    int r;
    // A redraw request is served with the held picture before anything else;
    // without one there is nothing to show again and the request lapses.
    const bool redraw = m_redraw.exchange(false) && m_held.data[0];
    if (!redraw && presentFrame(next)) {
        // A caller that pulls reads the packed layout.
        if (!pin) m_frames.pack(next);
        m_frames.giveBack(m_held);
        m_held = next;
        *f = next;
        if (!next.data[0]) return -2;
        ++m_handedOut;
        r = 0;
    } else {
        *f = m_held;
        if (!m_held.data[0]) return -2;
        if (redraw) m_redrawsServed.fetch_add(1);
        r = 1;
    }
    // The held picture lives in the current pool (a new pool starts without
    // one) or in a decoder frame that the queue references.
    if (pin) {
        // Taken while the fetch lock is held, so both references belong to the picture just
        // returned. One of them keeps the pool's memory alive, the other the decoder's planes.
        pin->pool = m_frames.poolRef();
        pin->frame = m_frames.frameRef(m_held);
    }
    return r;
}

// For a consumer that returns its picture ahead of the next fetch. If it was the held one there is
// nothing left to repeat, and fetchFrame answers -2 until a new picture is due. Since f loses its
// pointer, a second call with it does nothing.
void VideoManager::releaseFrame(zplayer_video_frame_t* f) {
    if (!f || !f->data[0]) return;
    comn::AutoCritSec g(m_fetchLock);
    ++m_givenBack;
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE,
                "m_MediacodecDecodeCount,m_mediacodecReleaseCount=%d,m_mediacodecRenderCount=%d",
                static_cast<int>(m_givenBack), static_cast<int>(m_handedOut));
    // Given back once: the held picture is then no longer ours.
    if (m_held.data[0] == f->data[0]) std::memset(&m_held, 0, sizeof m_held);
    m_frames.giveBack(*f);
}

// Posts the metadata stored for a picture. Mode 0 stands for a picture being shown and mode 1 for
// a dropped one, which is reported unless seiSecond is set.
void VideoManager::getSeiTimestamp(int mode, const zplayer_video_frame_t& f) {
    AVCodecID c = m_codecId.load();
    if ((c != AV_CODEC_ID_H264 && c != AV_CODEC_ID_HEVC) || !m_owner->seiAnalysis()) return;
    // checkPacket filed the records under the packet's time, which can differ from the time of the
    // picture; the latter serves when the packet time is missing.
    int64_t key = f.pkt_pts == AV_NOPTS_VALUE ? f.pts : f.pkt_pts;
    SeiRecord rec = m_sei.find(key);
    if ((mode == 0 || (mode == 1 && !m_owner->seiSecond())) && rec.count > 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s get sei ts %lld count= %d \n", kTag, static_cast<long long>(key),
                    rec.count);
        // The posted pointers lead into rec, which is freed at the end of this method, so a
        // receiver has to use or copy the data during the call.
        for (int i = 0; i < rec.count; ++i) {
            const SeiEntry& e = rec.entries[i];
            if (e.type < 0)
                m_owner->postMessage(ZPLAYER_MSG_SEI_PRIVATE, e.size,
                                     static_cast<int64_t>(reinterpret_cast<intptr_t>(e.data)));
            else
                m_owner->postMessage(ZPLAYER_MSG_SEI, e.type, static_cast<int64_t>(reinterpret_cast<intptr_t>(&e)));
        }
    }
    seimeta::freeRecord(rec);
}

// Brings the video path back to the state before the first picture, for a new position in the
// stream as well as for uninit. The held picture is kept, so it can be repeated until the first
// new one arrives.
bool VideoManager::flushDecoder() {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s VideoManager flushDecoder \n", kTag);
    clear();
    m_frames.flush();
    m_decoder.flush();
    m_firstBufferingPending.store(true);
    m_firstFrame.store(true);
    m_bufferedAt.store(0);
    m_rebuffered.store(false);
    m_lastPresentedPts.store(0);
    // Allows the end of the stream to be reported again after playback continues from another
    // position.
    m_finishReported.store(false);
    m_sei.clear();
    return true;
}

// With a stream the decoder is opened now and its pixel format can be published. Without one just
// the id is stored, and run opens a closed decoder with it at the next packet.
void VideoManager::setCodec(AVCodecID codecId, const AVStream* stream) {
    comn::AutoCritSec g(m_codecLock);
    m_codecId.store(codecId);
    if (stream) m_decoder.open(codecId, stream);
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codecId);
    std::lock_guard<std::mutex> lk(m_owner->mediaInfoLock());
    // An unknown codec id has no descriptor, and the previous name is then left in place.
    if (desc) m_owner->mediaInfo().video_codec = desc->name;
    if (stream) m_owner->mediaInfo().pixel_format = av_get_pix_fmt_name(m_decoder.pixelFormat());
}

// The renderer reports success as 0, which becomes true here.
bool VideoManager::snap(const char* path) { return m_render->snapshot(path) == 0; }

}  // namespace zplayer
