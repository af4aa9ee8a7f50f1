// Live demux input of a player opened by URL: opens the input with
// libavformat, picks one audio and one video stream, turns video into Annex B
// and hands every packet to the player; reconnects by itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "comn/lock.h"
#include "comn/thread.h"
#include "ffmpeg_build_ext.h"

struct AVFormatContext;
struct AVBSFContext;
struct AVPacket;

namespace zplayer {

class Zplayer;

class FfmpegWrap : public comn::Thread {
public:
    static constexpr size_t kUrlSize = 2048;
    // No data for this long aborts a blocking read.
    static constexpr uint32_t kReadTimeoutMs = 10000;

    FfmpegWrap(Zplayer* owner, const char* url);
    ~FfmpegWrap() override;

    int closeFile();
    // Allocates the format context the next attempt opens; false when it exists or fails.
    bool allocContext();
    bool hasContext() const { return m_fmt != nullptr; }
    void clearStop() { m_stop.store(false); }

    void setDecryptKey(const char* key, int keyType);
    const char* url() const { return m_url; }
    comn::CriticalSection& lock() { return m_lock; }
    Zplayer* owner() const { return m_owner.load(); }

    int openCount() const { return m_openCount.load(); }
    bool running() const { return m_running.load(); }
    bool reopenEnabled() const { return m_reopen.load(); }
    // The NTP time of an rtsp input (0 when unknown).
    int64_t ntpTimeMs() const { return m_ntpTime.load(); }

    static int interruptCallback(void* ctx);

    // Seam for tests: called on the input thread at the start of every
    // attempt, before it takes the lock to read the key.
    using AttemptHook = void (*)(FfmpegWrap*);
    static void setAttemptHook(AttemptHook hook);

protected:
    int run() override;

private:
    int openStream(uint32_t& base);
    void findAudio();
    bool findVideo(bool rtsp);
    void reconnect();
    void makeFilter();
    void handleVideo(AVPacket* pkt, bool rtsp);
    void handleAudio(AVPacket* pkt);
    void pauseAfterAttempt(uint32_t started);
    void closeInput();

    std::atomic<Zplayer*> m_owner;
    AVFormatContext* m_fmt = nullptr;
    AVBSFContext* m_bsf = nullptr;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_abortRead{false};
    std::atomic<bool> m_reopen{true};
    char m_url[kUrlSize];
    std::atomic<int> m_openCount{0};
    bool m_firstVideo = false;
    bool m_seenKey = false;
    std::vector<uint8_t> m_extradata;
    std::string m_key;
    int m_keyType = 0;
    comn::CriticalSection m_lock;

    // Interrupt context: the attempt's deadline base (monotonic ms) and us.
    struct Interrupt {
        std::atomic<uint32_t> base{0};
        FfmpegWrap* self = nullptr;
    } m_interrupt;

    int m_audioIndex = -1, m_videoIndex = -1;
    int32_t m_audioSeq = 0, m_videoSeq = 0;
    std::atomic<int64_t> m_ntpTime{0};
    GoneTracker m_gone;
};

}  // namespace zplayer
