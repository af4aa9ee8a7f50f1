// The yardstick of the playback benchmarks: libavformat/libavcodec on the
// same input with no player around them (open + first decode; av_seek_frame
// + decode to the target on an input already open), optionally with the RGBA
// conversion that a player's frame callback gets.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace bench {

// One input opened the way a player opens it. The ffmpeg tool ("-ss T ...
// -frames:v 1") is no yardstick: its figure is mostly a process start and
// probing.
class LibavInput {
public:
    ~LibavInput() {
        sws_freeContext(m_sws);
        av_free(m_rgba);
        av_frame_free(&m_frame);
        av_packet_free(&m_pkt);
        avcodec_free_context(&m_ctx);
        avformat_close_input(&m_fmt);
    }
    // avformat_open_input + avformat_find_stream_info + decoder open, as the
    // player opens an input.
    bool open(const std::string& url) {
        if (avformat_open_input(&m_fmt, url.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(m_fmt, nullptr) < 0) return false;
        m_vi = av_find_best_stream(m_fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (m_vi < 0) return false;
        AVStream* st = m_fmt->streams[m_vi];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        m_ctx = avcodec_alloc_context3(codec);
        m_pkt = av_packet_alloc();
        m_frame = av_frame_alloc();
        return m_ctx && m_pkt && m_frame && avcodec_parameters_to_context(m_ctx, st->codecpar) >= 0 &&
               avcodec_open2(m_ctx, codec, nullptr) >= 0;
    }
    // Decodes until the first picture (minTime < 0) or the first one at or
    // after minTime ms; false at the end of the input.
    bool decodeTo(int64_t minTime) {
        AVStream* st = m_fmt->streams[m_vi];
        const int64_t stStart = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        while (av_read_frame(m_fmt, m_pkt) >= 0) {
            bool done = false;
            if (m_pkt->stream_index == m_vi && avcodec_send_packet(m_ctx, m_pkt) >= 0) {
                while (avcodec_receive_frame(m_ctx, m_frame) >= 0) {
                    const int64_t ms =
                        av_rescale_q(m_frame->best_effort_timestamp - stStart, st->time_base, AVRational{1, 1000});
                    if (minTime < 0 || ms >= minTime) {
                        done = true;
                        if (m_toRgba) toRgba();
                        av_frame_unref(m_frame);
                        break;
                    }
                    av_frame_unref(m_frame);
                }
            }
            av_packet_unref(m_pkt);
            if (done) return true;
        }
        return false;
    }
    // av_seek_frame back to the key frame before t, then the decoder's
    // flush, as a player does on the input it has open.
    bool seek(int64_t t) {
        const int64_t start = m_fmt->start_time != AV_NOPTS_VALUE ? m_fmt->start_time : 0;
        if (av_seek_frame(m_fmt, -1, start + t * 1000, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(m_ctx);
        return true;
    }

    // The picture found is also converted to packed RGBA, as the player's
    // frame callback hands it over (same scaler settings).
    void convertToRgba(bool on) { m_toRgba = on; }

private:
    void toRgba() {
        const int w = m_frame->width, h = m_frame->height;
        m_sws = sws_getCachedContext(m_sws, w, h, static_cast<AVPixelFormat>(m_frame->format), w, h, AV_PIX_FMT_RGBA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_sws) return;
        const int* coeffs = sws_getCoefficients(SWS_CS_DEFAULT);
        sws_setColorspaceDetails(m_sws, coeffs, 1, coeffs, 1, 0, 1 << 16, 1 << 16);
        if (!m_rgba) m_rgba = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(w) * h * 4));
        uint8_t* dst[4] = {m_rgba, nullptr, nullptr, nullptr};
        int lines[4] = {w * 4, 0, 0, 0};
        if (m_rgba) sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, h, dst, lines);
    }

    bool m_toRgba = false;
    SwsContext* m_sws = nullptr;
    uint8_t* m_rgba = nullptr;
    AVFormatContext* m_fmt = nullptr;
    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_pkt = nullptr;
    AVFrame* m_frame = nullptr;
    int m_vi = -1;
};

// Milliseconds from opening url to its first picture (with seekTo >= 0: to
// the first picture after av_seek_frame to seekTo ms, at or after it when
// accurate); -1 when that fails.
inline double openToPicture(const std::string& url, bool rgba, int64_t seekTo = -1, bool accurate = false) {
    const auto t0 = std::chrono::steady_clock::now();
    LibavInput in;
    in.convertToRgba(rgba);
    if (!in.open(url)) return -1;
    if (seekTo >= 0 ? !(in.seek(seekTo) && in.decodeTo(accurate ? seekTo - 20 : -1)) : !in.decodeTo(-1)) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// On one input opened and decoded to its first picture: for each target,
// `passes` times over, the milliseconds of av_seek_frame + decode to the first
// picture after the key frame (at or after the target when accurate, with
// the players' 20 ms slack); -1 for a seek that failed.
inline std::vector<double> seeksOnOpenInput(const std::string& url, bool rgba, const std::vector<int64_t>& targets,
                                            bool accurate, int passes) {
    std::vector<double> out;
    LibavInput in;
    in.convertToRgba(rgba);
    if (!in.open(url) || !in.decodeTo(-1)) return out;
    for (int pass = 0; pass < passes; ++pass) {
        for (int64_t t : targets) {
            const auto s0 = std::chrono::steady_clock::now();
            const bool ok = in.seek(t) && in.decodeTo(accurate ? t - 20 : -1);
            out.push_back(ok ? std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s0).count()
                             : -1);
        }
    }
    return out;
}

}  // namespace bench
