// Per-player statistics reporters: received and consumed bandwidth once a
// second, and the newest play-state snapshot every few seconds.
#pragma once

#include <cstdint>
#include <deque>

#include "comn/lock.h"
#include "comn/thread.h"
#include "zplayer_win.h"

namespace zplayer {

struct BandwidthSample {
    uint32_t videoBytes = 0, audioBytes = 0, videoPackets = 0, audioPackets = 0;
    int64_t consumedFirstPts = 0, consumedLastPts = 0;
    uint32_t consumedBytes = 0, consumedPackets = 0;
};

struct BandwidthReport {
    uint32_t videoBytes = 0, audioBytes = 0, videoPackets = 0, audioPackets = 0;
    uint32_t consumedPackets = 0, consumedBytes = 0;
};

class CBandWidth : public comn::Thread {
public:
    CBandWidth() = default;
    ~CBandWidth() override;

    void setCallback(intptr_t handle, int window, zplayer_bd_callback_t cb, void* user);
    // Received packet of this type (16 and 128 count as video).
    void countReceived(uint32_t type, int32_t length);
    // A video packet the video path took for decoding.
    void countConsumed(uint32_t type, int32_t length, int64_t pts);

    // One reporting step, as the thread runs it every second (public for tests).
    BandwidthReport tick();
    size_t sampleCount();

protected:
    int run() override;
    void wakeUp() override { m_wake.set(); }

private:
    int32_t m_window = 5;
    std::deque<BandwidthSample> m_samples;
    comn::Event m_wake;
    comn::CriticalSection m_lock;
    intptr_t m_handle = 0;
    zplayer_bd_callback_t m_cb = nullptr;
    void* m_user = nullptr;
};

struct PlayStateRecord {
    int64_t time = -1, videoSpan = -1, audioSpan = -1;
};

class GPPlayState : public comn::Thread {
public:
    GPPlayState() = default;
    ~GPPlayState() override;

    void setCallback(intptr_t handle, int intervalS, zplayer_gp_callback_t cb);
    void record(int64_t time, int64_t videoSpan, int64_t audioSpan);
    // One reporting step (public for tests); returns what was reported.
    PlayStateRecord tick();

protected:
    int run() override;
    void wakeUp() override { m_wake.set(); }

private:
    int32_t m_interval = 2;
    std::deque<PlayStateRecord> m_records;
    comn::Event m_wake;
    comn::CriticalSection m_lock;
    intptr_t m_handle = 0;
    zplayer_gp_callback_t m_cb = nullptr;
};

}  // namespace zplayer
