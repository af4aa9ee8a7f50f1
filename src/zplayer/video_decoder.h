// Video decoder over libavcodec (H.264, H.265, VP9, VP8 and the other stock
// decoders) with the skip levels of the A/V sync.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "comn/lock.h"
#include "comn/media_packet.h"
#include "media_sink.h"

struct AVStream;
struct AVCodecParserContext;
struct SwsContext;

namespace zplayer {

enum ZplayerSkipLevel {
    ZPLAYER_SKIP_NONE = 0,
    ZPLAYER_SKIP_LEVEL1 = 1,
    ZPLAYER_SKIP_LEVEL2 = 2,
    ZPLAYER_SKIP_LEVEL3 = 3,
    ZPLAYER_SKIP_LEVEL4 = 4,
    ZPLAYER_SKIP_LEVEL5 = 5,
};

class FFmpeg_VideoDecoder {
public:
    FFmpeg_VideoDecoder();
    ~FFmpeg_VideoDecoder();
    FFmpeg_VideoDecoder(const FFmpeg_VideoDecoder&) = delete;
    FFmpeg_VideoDecoder& operator=(const FFmpeg_VideoDecoder&) = delete;

    // With a stream the context is made from its codec parameters.
    bool open(AVCodecID codecId, const AVStream* stream = nullptr);
    // Bytes used; 0 when the packet was dropped; -1 on error or when closed.
    int decode(const MediaPacket& packet);
    void flush();
    void close();
    bool isOpen();

    void setSink(TMediaSink* sink) { m_sink.store(sink); }
    void setRecorder(RecorderInput* recorder) { m_recorder.store(recorder); }

    // Written by the video path; applied on the decode thread before each packet.
    void setRequestedLevel(int level);
    int requestedLevel();
    int currentLevel();

    AVCodecID codecId();
    const char* codecName();
    AVPixelFormat pixelFormat();

    comn::CriticalSection& contextLock() { return m_ctxLock; }

private:
    void applySkipLevel(const MediaPacket& p);
    void applyLevelToContext(int level);
    // Under the context lock: fills frame from the decoded picture (converting
    // when needed) and takes references that outlive a concurrent close.
    bool prepareFrame(int64_t packetPts, int64_t seq, zplayer_video_frame_t& out);
    void deliver(zplayer_video_frame_t& out);
    void closeLocked();

public:
    // During the sink's onFrame: the frame whose planes the record points at
    // (the decoded picture, or its conversion), for a sink that keeps a
    // reference instead of a copy. Null at any other time.
    const AVFrame* deliveringFrame() const { return m_delivering; }

private:
    const AVFrame* m_delivering = nullptr;

    AVCodecContext* m_ctx = nullptr;
    const AVCodec* m_codec = nullptr;
    AVCodecParserContext* m_parser = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    AVFrame* m_convFrame = nullptr;
    SwsContext* m_sws = nullptr;
    int m_convWidth = 0, m_convHeight = 0;
    AVPixelFormat m_convSrcFormat = AV_PIX_FMT_NONE;

    // Delivery references, owned by the decode thread for the object's life.
    AVFrame* m_outDecoded = nullptr;
    AVFrame* m_outConverted = nullptr;

    int32_t m_decodedCount = 0;
    int64_t m_decodeTimeUs = 0;

    std::atomic<TMediaSink*> m_sink{nullptr};
    std::atomic<RecorderInput*> m_recorder{nullptr};

    comn::CriticalSection m_ctxLock;
    comn::CriticalSection m_levelLock;
    int m_requestedLevel = 0;
    int m_currentLevel = 0;
    bool m_dropUntilKey = false;
    int64_t m_keyPts = 0;
    comn::Event m_wake;
};

}  // namespace zplayer
