// Audio decoder to interleaved signed 16-bit PCM (one or two channels), with
// the playback-rate time stretch.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "comn/lock.h"
#include "comn/media_packet.h"
#include "media_sink.h"

struct AVFormatContext;
struct SwrContext;
namespace soundtouch {
class SoundTouch;
}

namespace zplayer {

// Format record given by the demuxer; applies only when channelLayout is not 0.
struct AudioExtraFormat {
    int32_t sampleFormat;
    int32_t unused;
    int64_t channelLayout;
};

class decoder_base {
public:
    virtual int setParameters(int sampleRate, int channels, AVCodecID codecId, const AudioExtraFormat* extra,
                              AVFormatContext* input) = 0;
    virtual bool decode(const MediaPacket& in, MediaPacket& out) = 0;
    virtual bool openDecoder(AVFormatContext* input) = 0;
    virtual ~decoder_base() = default;
};

// Puts a SoundTouch into the library's time-stretch set-up for speed s
// (tempo change (s - 1) * 100 per cent). false when the rate or channel count
// cannot be used.
bool configureTimeStretch(soundtouch::SoundTouch& st, int sampleRate, int channels, float speed);

class FFmpeg_AudioDecoder : public decoder_base {
public:
    static constexpr int kPcmBufferSize = 1048576;

    FFmpeg_AudioDecoder();
    ~FFmpeg_AudioDecoder() override;
    FFmpeg_AudioDecoder(const FFmpeg_AudioDecoder&) = delete;
    FFmpeg_AudioDecoder& operator=(const FFmpeg_AudioDecoder&) = delete;

    int setParameters(int sampleRate, int channels, AVCodecID codecId, const AudioExtraFormat* extra,
                      AVFormatContext* input) override;
    // The PCM in out belongs to the decoder until the next decode.
    bool decode(const MediaPacket& in, MediaPacket& out) override;
    bool openDecoder(AVFormatContext* input) override;
    void closeDecoder();
    // The demux input's release on reconnect: decode fails until the next setParameters.
    void closeOutDecoder();

    // Playback rate of recorded playback; the time stretcher is reconfigured
    // under the decoder's lock, so it never changes under a running decode.
    void setPlaybackRate(float rate, int sampleRate, int channels);
    float playbackRate();

    void setRecorder(RecorderInput* recorder);

    int outputSampleRate();
    int outputChannels();
    const char* codecName();

private:
    bool openLocked(AVFormatContext* input);
    void releaseLocked();
    bool buildResampler(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate, bool changed);

    comn::CriticalSection m_lock;
    AVCodecContext* m_ctx = nullptr;
    const AVCodec* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwrContext* m_swr = nullptr;
    bool m_opened = false;

    AVCodecID m_codecId = AV_CODEC_ID_AAC;
    int m_sampleRate = 16000;
    int m_channels = 1;
    AVSampleFormat m_inFormat = AV_SAMPLE_FMT_FLTP;
    uint64_t m_outLayout = AV_CH_LAYOUT_MONO;

    // What the resampler was last built for.
    int m_swrInRate = 0;
    int m_swrInChannels = 0;
    AVSampleFormat m_swrInFormat = AV_SAMPLE_FMT_NONE;
    AVChannelLayout m_swrInLayout{};

    uint8_t* m_pcm = nullptr;
    int m_pcmFill = 0;

    std::unique_ptr<soundtouch::SoundTouch> m_stretch;
    float m_rate = 1.0f;
    std::unique_ptr<float[]> m_floatBuf;
    RecorderInput* m_recorder = nullptr;
};

}  // namespace zplayer
