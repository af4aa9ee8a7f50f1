/*
 * Two threaded reporters that share one pattern: callers add figures to the newest entry of a
 * deque, and the object's own thread wakes at an interval, reports from the deque through tick()
 * and opens a new entry. One lock per object covers the deque and the callback settings. Until
 * setCallback() seeds the first entry, incoming figures are dropped.
 */
#include "statistics.h"

#include "comn/media_packet.h"

namespace zplayer {

static bool isVideoType(uint32_t type) { return type == MEDIA_PACKET_H264 || type == MEDIA_PACKET_H265; }

// stop() runs before the lock is taken: tick() needs the same lock, so waiting for the thread
// while holding it could block both sides.
CBandWidth::~CBandWidth() {
    stop();
    comn::AutoCritSec g(m_lock);
    m_samples.clear();
}

void CBandWidth::setCallback(intptr_t handle, int window, zplayer_bd_callback_t cb, void* user) {
    comn::AutoCritSec g(m_lock);
    m_handle = handle;
    m_cb = cb;
    m_user = user;
    m_window = window;
    if (m_samples.empty()) m_samples.emplace_back();
    // A null callback does not start the thread; one already running keeps ticking and skips the
    // call.
    if (!isRunning() && cb) start();
}

void CBandWidth::countReceived(uint32_t type, int32_t length) {
    comn::AutoCritSec g(m_lock);
    if (m_samples.empty()) return;
    BandwidthSample& s = m_samples.back();
    // A negative length adds no bytes, yet the packet is still counted.
    uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
    if (isVideoType(type)) {
        s.videoBytes += n;
        ++s.videoPackets;
    } else {
        s.audioBytes += n;
        ++s.audioPackets;
    }
}

void CBandWidth::countConsumed(uint32_t type, int32_t length, int64_t pts) {
    if (!isVideoType(type)) return;
    comn::AutoCritSec g(m_lock);
    if (m_samples.empty()) return;
    BandwidthSample& s = m_samples.back();
    s.consumedBytes += length > 0 ? static_cast<uint32_t>(length) : 0;
    ++s.consumedPackets;
    // Zero stands for "not set yet", so the first non-zero pts becomes the start of the span.
    if (s.consumedFirstPts == 0) s.consumedFirstPts = pts;
    s.consumedLastPts = pts;
}

size_t CBandWidth::sampleCount() {
    comn::AutoCritSec g(m_lock);
    return m_samples.size();
}

BandwidthReport CBandWidth::tick() {
    comn::AutoCritSec g(m_lock);
    BandwidthReport r;
    uint64_t vb = 0, ab = 0, vp = 0, ap = 0, cb = 0, cp = 0;
    int64_t span = 0;
    for (const BandwidthSample& s : m_samples) {
        vb += s.videoBytes;
        ab += s.audioBytes;
        vp += s.videoPackets;
        ap += s.audioPackets;
        cb += s.consumedBytes;
        cp += s.consumedPackets;
        span += s.consumedLastPts - s.consumedFirstPts;
    }
    if (!m_samples.empty()) {
        uint64_t n = m_samples.size();
        r.videoBytes = static_cast<uint32_t>(vb / n);
        r.audioBytes = static_cast<uint32_t>(ab / n);
        r.videoPackets = static_cast<uint32_t>(vp / n);
        r.audioPackets = static_cast<uint32_t>(ap / n);
    }
    // Rounds the span to whole seconds: 1499 gives 1, 1500 gives 2. Below 500 it gives 0, and the
    // consumed rates stay 0 instead of dividing by zero.
    int64_t seconds = (span + 500) / 1000;
    if (seconds > 0) {
        r.consumedPackets = static_cast<uint32_t>(cp / static_cast<uint64_t>(seconds));
        r.consumedBytes = static_cast<uint32_t>(cb / static_cast<uint64_t>(seconds));
    }
    // The callback runs under the lock: it must not call back into the player.
    if (m_cb)
        m_cb(m_handle, r.videoBytes, r.audioBytes, r.videoPackets, r.audioPackets, r.consumedPackets, r.consumedBytes,
             0, 0, m_user);
    // The new sample is added before trimming, so a window of 5 keeps four finished samples and
    // the open one.
    m_samples.emplace_back();
    while (m_samples.size() > static_cast<size_t>(m_window < 0 ? 0 : m_window)) m_samples.pop_front();
    return r;
}

int CBandWidth::run() {
    while (!m_stop.load()) {
        // A true result means wakeUp() fired, so the loop checks m_stop again; only a timeout
        // leads to a report.
        if (m_wake.wait(1000)) {
            m_wake.reset();
            continue;
        }
        tick();
    }
    return 0;
}

GPPlayState::~GPPlayState() {
    stop();
    comn::AutoCritSec g(m_lock);
    m_records.clear();
}

void GPPlayState::setCallback(intptr_t handle, int intervalS, zplayer_gp_callback_t cb) {
    comn::AutoCritSec g(m_lock);
    m_cb = cb;
    m_handle = handle;
    m_interval = intervalS;
    if (m_records.empty()) m_records.emplace_back();
    if (!isRunning()) start();
}

void GPPlayState::record(int64_t time, int64_t videoSpan, int64_t audioSpan) {
    comn::AutoCritSec g(m_lock);
    if (m_records.empty()) return;
    PlayStateRecord& r = m_records.back();
    r.time = time;
    r.videoSpan = videoSpan;
    r.audioSpan = audioSpan;
}

// If record() was not called since the last tick, the entry still holds its defaults and -1 is
// reported for all three values; with no entry at all, zeros are.
PlayStateRecord GPPlayState::tick() {
    comn::AutoCritSec g(m_lock);
    PlayStateRecord r{0, 0, 0};
    bool had = !m_records.empty();
    if (had) r = m_records.back();
    if (m_cb) m_cb(m_handle, r.time, r.videoSpan, r.audioSpan);
    m_records.emplace_back();
    if (had) m_records.pop_front();
    return r;
}

int GPPlayState::run() {
    while (!m_stop.load()) {
        int interval;
        {
            comn::AutoCritSec g(m_lock);
            // Copied under the lock so the wait runs without it; an interval of 0 or less becomes
            // one second.
            interval = m_interval > 0 ? m_interval : 1;
        }
        if (m_wake.wait(interval * 1000)) {
            m_wake.reset();
            continue;
        }
        tick();
    }
    return 0;
}

}  // namespace zplayer
