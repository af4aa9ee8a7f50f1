// Local recording of what a player plays: decoded frames are copied in,
// re-encoded (H.264 and AAC, or GIF) on two threads and muxed into the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "media_sink.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct AVAudioFifo;
struct SwsContext;
struct SwrContext;

namespace zplayer {

// Receiver of the recorder's "finished" message (-500).
class RecorderOwner {
public:
    virtual ~RecorderOwner() = default;
    virtual void postMessage(int32_t code, int64_t a, int64_t b) = 0;
};

struct RecorderSettings {
    std::string path;
    std::string format;  // muxer name: "gif", "mp4", ...
    int width = 0, height = 0;
    int videoRate = 0;       // bit rate / 8000; 0 = constant quality
    int rotation = 0;        // degrees, clockwise as shown
    int gifMinInterval = 0;  // ms
    int fps = 0;             // 0 = the stream's
    int streamFps = 0;
    int audioChannels = 0;
    int audioSampleRate = 0;
    int audioBitRate = 122880;
    bool audioEnabled = true;
};

class ZRecorder : public RecorderInput {
public:
    static constexpr int kClosed = 0;
    static constexpr int kStopping = 3;
    static constexpr size_t kMaxVideoFrames = 15;
    static constexpr size_t kMaxAudioFrames = 100;
    static constexpr int32_t kMsgRecordFinished = -500;

    ZRecorder();
    ~ZRecorder() override;
    ZRecorder(const ZRecorder&) = delete;
    ZRecorder& operator=(const ZRecorder&) = delete;

    void setOwner(RecorderOwner* owner);
    void setSettings(const RecorderSettings& s);

    int recordState() override { return m_state.load(); }
    void setState(int s) { m_state.store(s); }
    void onVideoFrame(AVFrame* frame) override { pushFrame(frame, true); }
    void onAudioFrame(AVFrame* frame) override { pushFrame(frame, false); }
    bool pushFrame(AVFrame* frame, bool video);
    size_t queuedFrames(bool video);

    bool createMuxer();
    bool hasVideoStream() const { return m_videoStream != nullptr; }
    bool hasAudioStream() const { return m_audioStream != nullptr; }
    // The player core's start: muxer, threads, recording. 0 or -1.
    int start();
    // The player core's stop: the threads finish the file, then -500.
    void stop();
    void close();
    void clean();

    // Frame rate addStream chose for the video stream.
    int chosenFps() const { return m_fps; }
    // Whether the last finished recording could not be written whole (its
    // file is then removed and -500 carries -1).
    bool lastFailed() const { return m_lastFailed.load(); }

private:
    int addStream(int codecId);
    int writePacket(AVPacket* pkt);
    void drainEncoder(AVCodecContext* enc, AVStream* st);
    void finishFile(bool notify);
    void videoThread();
    void audioThread();
    void encodeVideo(AVFrame* f);
    void encodeAudio(AVFrame* f);
    void encodeAudioFrame(AVFrame* f, int64_t ptsMs);
    AVFrame* popFrame(bool video);
    int64_t rebase(int64_t pts);
    void startThreads();
    void discardOutput();

    RecorderOwner* m_owner = nullptr;
    std::mutex m_ownerLock;

    std::thread m_videoThread, m_audioThread;
    std::mutex m_writeMutex;
    std::atomic<int> m_state{kClosed};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_audioFinished{false};
    std::atomic<bool> m_writeFailed{false};
    std::atomic<bool> m_lastFailed{false};

    std::mutex m_audioQLock, m_videoQLock;
    std::deque<AVFrame*> m_audioQ, m_videoQ;

    std::mutex m_baseLock;
    int64_t m_timeBase = -1;

    RecorderSettings m_set;
    int m_fps = 25;

    AVFormatContext* m_out = nullptr;
    bool m_fileOpened = false;
    AVStream* m_videoStream = nullptr;
    AVStream* m_audioStream = nullptr;
    AVCodecContext* m_videoEnc = nullptr;
    AVCodecContext* m_audioEnc = nullptr;

    SwsContext* m_sws = nullptr;
    int m_swsW = 0, m_swsH = 0, m_swsFmt = -1;
    int64_t m_gifLastIn = -1, m_gifLastOut = -1;
    int64_t m_lastVideoPts = INT64_MIN;  // in the encoder's time base

    SwrContext* m_swr = nullptr;
    int m_swrRate = 0, m_swrFmt = -1;
    uint64_t m_swrLayout = 0;
    int m_swrChannels = 0;
    AVAudioFifo* m_fifo = nullptr;
    int64_t m_lastAudioPts = -1;  // ms of the last re-chunked frame
};

}  // namespace zplayer
