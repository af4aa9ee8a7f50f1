/*
 * Turns compressed audio packets into interleaved 16-bit PCM with FFmpeg, and changes tempo with
 * SoundTouch when the playback rate is not 1. setParameters stores the stream format and opens the
 * codec; decode then sends one packet, resamples the frames it yields into the single buffer
 * m_pcm, and stretches that buffer in place. State is shared under m_lock, which must be recursive
 * because setParameters takes it and then calls openDecoder and closeDecoder, which take it again.
 * openLocked, buildResampler and releaseLocked take no lock and rely on their caller for that.
 */
#include "audio_decoder.h"

#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}
#include <soundtouch/SoundTouch.h>

#include "zplayer_log.h"

namespace zplayer {

namespace {
const char* const kTag = "[AudioDecode]";

const char* fmtName(int fmt) {
    const char* n = av_get_sample_fmt_name(static_cast<AVSampleFormat>(fmt));
    return n ? n : "unknown";
}

// Used for log output; layouts without a native channel mask are shown as 0.
long long layoutMask(const AVChannelLayout& l) {
    return l.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<long long>(l.u.mask) : 0;
}
}  // namespace

bool configureTimeStretch(soundtouch::SoundTouch& st, int sampleRate, int channels, float speed) {
    if (sampleRate <= 0 || channels < 1 || channels > 2 || !std::isfinite(speed) || speed <= 0.0f) return false;
    try {
        // Samples still queued from the previous format or speed are dropped here, so they cannot
        // mix with the new ones.
        st.clear();
        st.setSampleRate(static_cast<unsigned>(sampleRate));
        st.setChannels(static_cast<unsigned>(channels));
        st.setTempoChange(0);
        st.setPitchSemiTones(0);
        st.setRateChange(0);
        st.setSetting(SETTING_USE_AA_FILTER, 1);
        st.setSetting(SETTING_SEQUENCE_MS, 40);
        st.setSetting(SETTING_SEEKWINDOW_MS, 15);
        st.setSetting(SETTING_OVERLAP_MS, 8);
        // The tempo change is a percentage of normal speed: 1.5 gives 50 and 0.5 gives -50. Pitch
        // and rate stay at zero change, so only the duration differs.
        st.setTempoChange((speed - 1.0f) * 100.0f);
    } catch (...) {
        return false;
    }
    return true;
}

FFmpeg_AudioDecoder::FFmpeg_AudioDecoder() : m_stretch(new soundtouch::SoundTouch) {}

FFmpeg_AudioDecoder::~FFmpeg_AudioDecoder() {
    closeDecoder();
    // releaseLocked leaves the PCM buffer alone, so it is freed here.
    av_freep(&m_pcm);
    av_channel_layout_uninit(&m_swrInLayout);
}

// decode calls the recorder while holding m_lock, so a call from another thread waits for a
// running decode; once it returns, the previous recorder is no longer called.
void FFmpeg_AudioDecoder::setRecorder(RecorderInput* recorder) {
    comn::AutoCritSec g(m_lock);
    m_recorder = recorder;
}

int FFmpeg_AudioDecoder::outputSampleRate() {
    comn::AutoCritSec g(m_lock);
    return m_sampleRate;
}

int FFmpeg_AudioDecoder::outputChannels() {
    comn::AutoCritSec g(m_lock);
    return m_channels;
}

const char* FFmpeg_AudioDecoder::codecName() {
    comn::AutoCritSec g(m_lock);
    // Null while no codec is open. The text belongs to FFmpeg's static codec description and
    // outlives this decoder's context.
    return m_codec ? m_codec->name : nullptr;
}

float FFmpeg_AudioDecoder::playbackRate() {
    comn::AutoCritSec g(m_lock);
    return m_rate;
}

int FFmpeg_AudioDecoder::setParameters(int sampleRate, int channels, AVCodecID codecId, const AudioExtraFormat* extra,
                                       AVFormatContext* input) {
    comn::AutoCritSec g(m_lock);
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_codecId = codecId;
    // This mask is first a description of the input. Without one from the caller, two channels
    // mean stereo and any other count mono; a wrong guess only costs a resampler rebuild in
    // decode, when the first frame shows its real layout.
    m_outLayout = channels == 2 ? AV_CH_LAYOUT_STEREO : AV_CH_LAYOUT_MONO;
    if (extra && extra->channelLayout != 0) {
        m_inFormat = static_cast<AVSampleFormat>(extra->sampleFormat);
        m_outLayout = static_cast<uint64_t>(extra->channelLayout);
    }
    // The old codec must go first: openDecoder returns at once while m_opened is set and would
    // keep the previous stream's context.
    closeDecoder();
    const bool ok = openDecoder(input);
    // A rate set before the stream's format was known was set up for the
    // default format; from here on the stretcher follows this stream.
    if (std::fabs(m_rate - 1.0f) >= 1e-7f)
        configureTimeStretch(*m_stretch, m_sampleRate, m_channels > 2 ? 2 : m_channels, m_rate);
    return ok ? 0 : -1;
}

bool FFmpeg_AudioDecoder::openDecoder(AVFormatContext* input) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s openDecoder \n", kTag);
    comn::AutoCritSec g(m_lock);
    if (m_opened) return true;
    return openLocked(input);
}

bool FFmpeg_AudioDecoder::openLocked(AVFormatContext* input) {
    const int inRate = m_sampleRate;
    const AVSampleFormat inFormat = m_inFormat;
    // Copied before the downmix below rewrites m_outLayout and m_channels. For a six-channel
    // stream with its own mask, the resampler's input side stays six channels while its output
    // becomes stereo.
    const uint64_t inLayoutMask = m_outLayout;

    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s avcodec_find_decoder codec_id = %#x \n", kTag,
                static_cast<unsigned>(m_codecId));
    const AVCodec* codec = avcodec_find_decoder(m_codecId);
    if (!codec) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avcodec_find_decoder aac fail\n", kTag);
        return false;
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s find audio decoder %s \n", kTag, codec->name);

    // With a demuxer context, the codec parameters, including any extradata, come from its first
    // audio stream. Without one, the codec starts from a bare context plus the stored sample rate
    // and channel count.
    if (input) {
        const AVStream* st = nullptr;
        for (unsigned i = 0; i < input->nb_streams; ++i)
            if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                st = input->streams[i];
                break;
            }
        if (st) {
            m_ctx = avcodec_alloc_context3(nullptr);
            // avcodec_free_context also nulls m_ctx, so a failed copy and a missing audio stream
            // both end in the check below.
            if (m_ctx && avcodec_parameters_to_context(m_ctx, st->codecpar) < 0) avcodec_free_context(&m_ctx);
        }
        if (!m_ctx) {
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s avcodec get context failed \n", kTag);
            return false;
        }
    } else {
        m_ctx = avcodec_alloc_context3(codec);
        if (!m_ctx) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avcodec_alloc_context3 aac fail\n", kTag);
            return false;
        }
    }
    // A channel count given to setParameters overrides the one in the context; a count of 0 leaves
    // the context's layout as it is.
    if (m_channels > 0 && m_ctx->ch_layout.nb_channels != m_channels) {
        av_channel_layout_uninit(&m_ctx->ch_layout);
        av_channel_layout_default(&m_ctx->ch_layout, m_channels);
    }
    m_ctx->sample_rate = m_sampleRate;
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avcodec_open2 aac fail\n", kTag);
        avcodec_free_context(&m_ctx);
        return false;
    }
    m_codec = codec;
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_frame || !m_packet) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avcodec_alloc_frame aac fail\n", kTag);
        // Works on a half-built state, because FFmpeg's free functions accept null pointers.
        releaseLocked();
        return false;
    }
    // Output is limited to stereo, as configureTimeStretch refuses more than two channels. From
    // here on outputChannels reports 2 and decode sizes its samples by that.
    if (m_channels > 2) {
        m_outLayout = AV_CH_LAYOUT_STEREO;
        m_channels = 2;
    }
    AVChannelLayout inLayout{};
    // A mask of 0 is rejected by FFmpeg and falls back to mono.
    if (av_channel_layout_from_mask(&inLayout, inLayoutMask) < 0) av_channel_layout_default(&inLayout, 1);
    // The result is not needed: on failure m_swr stays null, and decode builds the resampler again
    // from the first frame's actual format.
    buildResampler(inLayout, inFormat, inRate, false);
    av_channel_layout_uninit(&inLayout);

    // Kept for the decoder's whole life: a close-out from the demux thread must
    // not free PCM that the audio thread is still handing on.
    if (!m_pcm) m_pcm = static_cast<uint8_t*>(av_malloc(kPcmBufferSize));
    if (!m_pcm) {
        releaseLocked();
        return false;
    }
    m_pcmFill = 0;
    m_opened = true;
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s opendecoder success \n", kTag);
    return true;
}

// Builds the converter from the given input format to 16-bit interleaved PCM at m_sampleRate, and
// records that input format so decode can notice a change. inLayout must not refer to
// m_swrInLayout, which is cleared before the copy is made.
bool FFmpeg_AudioDecoder::buildResampler(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate,
                                         bool changed) {
    AVChannelLayout outLayout{};
    // decode computes byte counts from m_channels, so a mask with another number of channels
    // cannot be used. A stereo mask with m_channels 1, for example, is replaced by the default
    // mono layout.
    if (av_channel_layout_from_mask(&outLayout, m_outLayout) < 0 || outLayout.nb_channels != m_channels) {
        av_channel_layout_uninit(&outLayout);
        av_channel_layout_default(&outLayout, m_channels > 0 ? m_channels : 1);
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO,
                changed ? "%s swr_alloc_set_opts changed channelLayout = %lld  samplerate = %d, channelLayoutIn= "
                          "%lld,sampleformatIn = %s,sampleratein = %d \n"
                        : "%s swr_alloc_set_opts channelLayout = %lld  samplerate = %d, channelLayoutIn= "
                          "%lld,sampleformatIn = %s,sampleratein = %d \n",
                kTag, layoutMask(outLayout), m_sampleRate, layoutMask(inLayout), fmtName(inFormat), inRate);
    // This also nulls m_swr, so the call below allocates a new context instead of reconfiguring
    // the old one.
    swr_free(&m_swr);
    AVChannelLayout inCopy{};
    av_channel_layout_copy(&inCopy, &inLayout);  // this FFmpeg takes the input layout non-const
    int ret =
        swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_S16, m_sampleRate, &inCopy, inFormat, inRate, 0, nullptr);
    av_channel_layout_uninit(&inCopy);
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&m_swrInLayout);
    av_channel_layout_copy(&m_swrInLayout, &inLayout);
    m_swrInFormat = inFormat;
    m_swrInRate = inRate;
    m_swrInChannels = inLayout.nb_channels;
    if (ret < 0 || !m_swr) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s swr_alloc fail\n", kTag);
        swr_free(&m_swr);
        return false;
    }
    if (swr_init(m_swr) < 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s Failed to initialize the resampling context\n", kTag);
        swr_free(&m_swr);
        return false;
    }
    return true;
}

// Frees the codec and resampler but leaves m_opened and m_pcm unchanged; what m_opened becomes is
// the difference between the two close methods.
void FFmpeg_AudioDecoder::releaseLocked() {
    avcodec_free_context(&m_ctx);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    swr_free(&m_swr);
    m_pcmFill = 0;
    m_codec = nullptr;
    m_swrInFormat = AV_SAMPLE_FMT_NONE;
    m_swrInRate = 0;
    m_swrInChannels = 0;
    av_channel_layout_uninit(&m_swrInLayout);
}

void FFmpeg_AudioDecoder::closeDecoder() {
    comn::AutoCritSec g(m_lock);
    releaseLocked();
    // With the flag cleared, the next decode opens the codec again by itself.
    m_opened = false;
}

// On an open decoder m_opened stays set while the context is gone, so decode returns false instead
// of reopening. Only closeDecoder, which setParameters also calls, makes opening possible again.
void FFmpeg_AudioDecoder::closeOutDecoder() {
    comn::AutoCritSec g(m_lock);
    if (m_ctx) zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s aac decoder close out decoder \n", kTag);
    releaseLocked();
}

void FFmpeg_AudioDecoder::setPlaybackRate(float rate, int sampleRate, int channels) {
    comn::AutoCritSec g(m_lock);
    if (!std::isfinite(rate) || rate <= 0.0f) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s ignore playback rate %f \n", kTag, static_cast<double>(rate));
        return;
    }
    // The stretcher is fed the decoder's own output, which has at most two channels.
    if (m_opened && m_channels > 0) channels = m_channels;
    if (channels > 2) channels = 2;
    configureTimeStretch(*m_stretch, sampleRate, channels, rate);
    // Stored whether or not the stretcher accepted the format, since setParameters applies the
    // rate again with the stream's own values.
    m_rate = rate;
}

// Returns true only when PCM was produced. False can also mean that the codec or the stretcher
// needs more input, so it is not necessarily an error. On success out.data points into m_pcm,
// which the next decode overwrites.
bool FFmpeg_AudioDecoder::decode(const MediaPacket& in, MediaPacket& out) {
    comn::AutoCritSec g(m_lock);
    if (!m_opened && !openLocked(nullptr)) return false;
    if (!m_ctx) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "aac decoder context is nil,return \n");
        return false;
    }
    if (!in.data || in.length <= 0) return false;

    char err[AV_ERROR_MAX_STRING_SIZE];
    const int channels = m_channels > 0 ? m_channels : 1;
    m_pcmFill = 0;
    int64_t lastPts = AV_NOPTS_VALUE;

    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s start decode packet %lld size %d \n", kTag, static_cast<long long>(in.pts),
                in.length);
    av_packet_unref(m_packet);
    m_packet->data = in.data;
    m_packet->size = in.length;
    m_packet->pts = in.pts;
    m_packet->dts = in.pts;
    int ret = avcodec_send_packet(m_ctx, m_packet);
    // m_packet only borrowed the caller's bytes, so no pointer to them is kept after the send.
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (ret < 0 && ret != AVERROR(EAGAIN)) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avcodec_decode_audio4 fail err=%s\n", kTag,
                    (av_strerror(ret, err, sizeof err), err));
        return false;
    }
    // One packet may yield no frame, one or several; their PCM is appended to m_pcm until the
    // codec asks for more input.
    for (;;) {
        int r = avcodec_receive_frame(m_ctx, m_frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avcodec_decode_audio4 fail err=%s\n", kTag,
                        (av_strerror(r, err, sizeof err), err));
            return false;
        }
        if (m_recorder) {
            // The recorder receives the frame before resampling, in the codec's own format,
            // stamped with the packet's pts.
            m_frame->pts = in.pts;
            if (m_recorder->recordState() == RecorderInput::kRecording) m_recorder->onAudioFrame(m_frame);
        }
        AVChannelLayout layout{};
        // Frames without a usable channel order get FFmpeg's default for their count, for example
        // stereo for two channels, or mono if the count is missing.
        if (m_frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || m_frame->ch_layout.nb_channels <= 0 ||
            av_channel_layout_copy(&layout, &m_frame->ch_layout) < 0)
            av_channel_layout_default(&layout, m_frame->ch_layout.nb_channels > 0 ? m_frame->ch_layout.nb_channels : 1);
        AVSampleFormat fmt = static_cast<AVSampleFormat>(m_frame->format);
        // The frame's real format can differ from the announced one or change midway. Only the
        // resampler's input side follows it; the output keeps the same rate and channel count, so
        // consumers see no change.
        if (!m_swr || av_channel_layout_compare(&layout, &m_swrInLayout) != 0 || m_frame->sample_rate != m_swrInRate ||
            fmt != m_swrInFormat) {
            buildResampler(layout, fmt, m_frame->sample_rate, true);
        }
        av_channel_layout_uninit(&layout);
        if (!m_swr) {
            av_frame_unref(m_frame);
            return false;
        }
        // Free space in samples per channel: 8192 free bytes in stereo make room for 2048.
        // swr_convert holds back input that does not fit.
        int room = (kPcmBufferSize - m_pcmFill) / channels / 2;
        uint8_t* dst = m_pcm + m_pcmFill;
        int n =
            swr_convert(m_swr, &dst, room, const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
        if (n < 0) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s swr_convert ret:%d, len: %d, samples: %d", kTag, n, in.length,
                        m_frame->nb_samples);
            av_frame_unref(m_frame);
            return false;
        }
        // n counts samples per channel, so 1024 stereo samples add 4096 bytes.
        m_pcmFill += 2 * channels * n;
        zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s first decode packet %lld size %d outsample = %d \n", kTag,
                    static_cast<long long>(in.pts), in.length, n);
        lastPts = m_frame->best_effort_timestamp;
        av_frame_unref(m_frame);
    }

    // At normal speed the PCM skips the stretcher and its buffering entirely.
    if (std::fabs(m_rate - 1.0f) >= 1e-7f) {
        // The rate may have been set before the stream's channel count was known; feeding
        // interleaved samples under another count would scramble the channels.
        if (m_stretch->numChannels() != static_cast<unsigned>(channels))
            configureTimeStretch(*m_stretch, m_sampleRate, channels, m_rate);
        // One float for each 16-bit sample that fits in m_pcm, so a full buffer can be converted
        // in one go.
        if (!m_floatBuf) m_floatBuf.reset(new float[kPcmBufferSize / 2]);
        const int samples = m_pcmFill / (2 * channels);
        const int16_t* pcm16 = reinterpret_cast<const int16_t*>(m_pcm);
        for (int i = 0; i < samples * channels; ++i) m_floatBuf[i] = pcm16[i] / 32768.0f;
        int outBytes = 0;
        try {
            m_stretch->putSamples(m_floatBuf.get(), static_cast<unsigned>(samples));
            // Writing over m_pcm is possible because its samples have already been copied to
            // floats and handed to the stretcher.
            int16_t* dst = reinterpret_cast<int16_t*>(m_pcm);
            for (;;) {
                int maxSamples = (kPcmBufferSize - outBytes) / (2 * channels);
                if (maxSamples <= 0) break;
                unsigned got = m_stretch->receiveSamples(m_floatBuf.get(), static_cast<unsigned>(maxSamples));
                // Samples the stretcher has not finished stay inside it and come out with later
                // packets, so the first packets after a rate change may give nothing.
                if (got == 0) break;
                for (unsigned i = 0; i < got * static_cast<unsigned>(channels); ++i) {
                    float v = m_floatBuf[i] * 32768.0f;
                    // Clamped because stretched samples can leave the 16-bit range: 1.0 scales to
                    // 32768, one above the maximum, and becomes 32767.
                    dst[outBytes / 2 + static_cast<int>(i)] =
                        static_cast<int16_t>(v > 32767.0f ? 32767 : (v < -32768.0f ? -32768 : v));
                }
                outBytes += static_cast<int>(got) * 2 * channels;
            }
        } catch (...) {
            outBytes = 0;
        }
        m_pcmFill = outBytes;
        if (outBytes == 0) return false;
    }

    if (m_pcmFill > kPcmBufferSize) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s PCM SIZE IS OVER \n", kTag);
        return false;
    }
    out.type = MEDIA_PACKET_PCM;
    out.data = m_pcm;
    out.length = m_pcmFill;
    // With several frames in the packet the last one's timestamp is used; without a valid one, the
    // packet's own pts.
    out.pts = (lastPts == AV_NOPTS_VALUE) ? in.pts : lastPts;
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s decode a pcmpacket pts = %lld packet pts = %lld \n", kTag,
                static_cast<long long>(out.pts), static_cast<long long>(in.pts));
    return m_pcmFill > 0;
}

}  // namespace zplayer
