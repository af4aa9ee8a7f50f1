/*
 * Decodes compressed video packets with FFmpeg's software decoders and passes each picture to a
 * sink and, while recording, to a recorder. After open(), decode() applies the skip level, sends
 * the packet and fetches the pictures that are ready; prepareFrame() converts and references each
 * one and deliver() hands it out. One lock guards the codec context and what is freed with it,
 * another the skip level. The context lock is released during delivery, so a close can happen in
 * the middle of decode().
 */
#include "video_decoder.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "zplayer_log.h"

namespace zplayer {

namespace {
const char* const kTag = "[VideoDecoder(ff)]";

// A steady clock, so that setting the system time does not distort the measured decode time.
int64_t monotonicUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* errText(int err, char* buf, size_t size) {
    av_strerror(err, buf, size);
    return buf;
}
}  // namespace

// These two frames belong to the object and not to the open codec: a picture being delivered must
// outlive a close().
FFmpeg_VideoDecoder::FFmpeg_VideoDecoder() {
    m_outDecoded = av_frame_alloc();
    m_outConverted = av_frame_alloc();
}

FFmpeg_VideoDecoder::~FFmpeg_VideoDecoder() {
    close();
    av_frame_free(&m_outDecoded);
    av_frame_free(&m_outConverted);
}

bool FFmpeg_VideoDecoder::isOpen() {
    comn::AutoCritSec g(m_ctxLock);
    return m_ctx != nullptr;
}

AVCodecID FFmpeg_VideoDecoder::codecId() {
    comn::AutoCritSec g(m_ctxLock);
    return m_ctx ? m_ctx->codec_id : AV_CODEC_ID_NONE;
}

const char* FFmpeg_VideoDecoder::codecName() {
    comn::AutoCritSec g(m_ctxLock);
    return m_codec ? m_codec->name : nullptr;
}

AVPixelFormat FFmpeg_VideoDecoder::pixelFormat() {
    comn::AutoCritSec g(m_ctxLock);
    return m_ctx ? m_ctx->pix_fmt : AV_PIX_FMT_NONE;
}

// Replaces a decoder that is already open. Each failure leaves m_ctx null, so isOpen() stays false
// and decode() returns -1.
bool FFmpeg_VideoDecoder::open(AVCodecID codecId, const AVStream* stream) {
    comn::AutoCritSec g(m_ctxLock);
    if (m_ctx) closeLocked();
    m_wake.reset();

    const AVCodec* codec = nullptr;
    if (codecId == AV_CODEC_ID_HEVC) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "videodecoder:open hevc codec \n");
        codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    } else if (codecId == AV_CODEC_ID_VP9) {
        // VP8 and VP9 are looked up by the name of the libvpx wrappers with no fallback, so an
        // FFmpeg build without them fails to open these formats.
        codec = avcodec_find_decoder_by_name("libvpx-vp9");
    } else if (codecId == AV_CODEC_ID_VP8) {
        codec = avcodec_find_decoder_by_name("libvpx");
    } else {
        codec = avcodec_find_decoder(codecId);
    }
    if (!codec) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "avcodec_find_decoder fail\n");
        return false;
    }
    m_parser = av_parser_init(codecId);
    // A missing parser is logged but not fatal: decode() hands its packets straight to the codec.
    if (!m_parser) zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "av_parser_init fail\n");

    if (stream) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "videodecoder:open avcodec_copy context \n");
        m_ctx = avcodec_alloc_context3(nullptr);
        // The stream's parameters include the extradata, where many containers keep the headers
        // the codec needs. If copying them fails, the context is freed, and the null test below
        // covers this case as well.
        if (m_ctx && avcodec_parameters_to_context(m_ctx, stream->codecpar) < 0) avcodec_free_context(&m_ctx);
    } else {
        m_ctx = avcodec_alloc_context3(codec);
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "videodecoder:open avcodec_alloc_context3\n");
    }
    if (!m_ctx) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "videodecoder:open avcodec_alloc_context3 fail\n");
        closeLocked();
        return false;
    }
    // With a stream, threading is switched off, except that HEVC then gets slice threads, with a
    // count of 0 for automatic. Frame threads would hold back about one picture per thread; slice
    // threads add no such delay.
    if (stream) m_ctx->thread_type = 0;
    if (codecId == AV_CODEC_ID_HEVC) {
        m_ctx->thread_type = FF_THREAD_SLICE;
        m_ctx->thread_count = 0;
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "av_cpu_count=%d", static_cast<int>(std::thread::hardware_concurrency()));
    }
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "videodecoder:opened decoder:ffmpeg soft decoder");
        closeLocked();
        return false;
    }
    m_codec = codec;
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_frame || !m_packet) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "avcodec_alloc_frame fail\n");
        closeLocked();
        return false;
    }
    // A reopened decoder starts from the level already in force.
    comn::AutoCritSec lv(m_levelLock);
    applyLevelToContext(m_currentLevel);
    return true;
}

// Just stores the wish; applySkipLevel() puts it into force when decode() gets a suitable packet.
void FFmpeg_VideoDecoder::setRequestedLevel(int level) {
    comn::AutoCritSec g(m_levelLock);
    m_requestedLevel = level;
}

int FFmpeg_VideoDecoder::requestedLevel() {
    comn::AutoCritSec g(m_levelLock);
    return m_requestedLevel;
}

int FFmpeg_VideoDecoder::currentLevel() {
    comn::AutoCritSec g(m_levelLock);
    return m_currentLevel;
}

// The caller holds m_ctxLock. A level without a case leaves the context's settings as they are.
void FFmpeg_VideoDecoder::applyLevelToContext(int level) {
    if (!m_ctx) return;
    switch (level) {
        case ZPLAYER_SKIP_NONE:
            m_ctx->skip_loop_filter = AVDISCARD_DEFAULT;
            m_ctx->skip_idct = AVDISCARD_DEFAULT;
            m_ctx->skip_frame = AVDISCARD_DEFAULT;
            m_ctx->flags2 &= ~AV_CODEC_FLAG2_FAST;
            break;
        case ZPLAYER_SKIP_LEVEL1:
            // Skipping non-reference pictures cannot damage others, since no other picture is
            // predicted from them.
            m_ctx->skip_loop_filter = AVDISCARD_NONREF;
            m_ctx->skip_idct = AVDISCARD_NONREF;
            m_ctx->skip_frame = AVDISCARD_NONREF;
            m_ctx->flags2 &= ~AV_CODEC_FLAG2_FAST;
            break;
        case ZPLAYER_SKIP_LEVEL2:
            m_ctx->skip_loop_filter = AVDISCARD_NONREF;
            m_ctx->skip_idct = AVDISCARD_BIDIR;
            m_ctx->skip_frame = AVDISCARD_NONREF;
            m_ctx->flags2 |= AV_CODEC_FLAG2_FAST;
            break;
        case ZPLAYER_SKIP_LEVEL3:
            m_ctx->skip_loop_filter = AVDISCARD_ALL;
            m_ctx->skip_idct = AVDISCARD_BIDIR;
            m_ctx->skip_frame = AVDISCARD_NONREF;
            m_ctx->flags2 |= AV_CODEC_FLAG2_FAST;
            break;
        // Only intra pictures are decoded, so the rest lose their references; this is why leaving
        // the level waits for a key frame. skip_idct keeps whatever the previous level set.
        case ZPLAYER_SKIP_LEVEL5:
            m_ctx->skip_loop_filter = AVDISCARD_ALL;
            m_ctx->skip_frame = AVDISCARD_NONINTRA;
            m_ctx->flags2 |= AV_CODEC_FLAG2_FAST;
            break;
        default:
            break;
    }
}

void FFmpeg_VideoDecoder::applySkipLevel(const MediaPacket& p) {
    comn::AutoCritSec lv(m_levelLock);
    // Raising the level happens at once; lowering it waits for a key frame.
    if (m_currentLevel >= m_requestedLevel && !p.key) return;
    // A key frame ends an earlier drop period; the code below may start a new one from this same
    // frame.
    if (p.key) {
        m_dropUntilKey = false;
        m_keyPts = 0;
    }
    if (m_currentLevel == m_requestedLevel) return;
    comn::AutoCritSec g(m_ctxLock);
    // When HEVC leaves level 5 at a key frame, packets that follow it in decoding order but
    // precede it in display order may refer to pictures that were skipped. Its pts is kept so
    // decode() can drop them.
    if (m_currentLevel == ZPLAYER_SKIP_LEVEL5 && m_requestedLevel <= ZPLAYER_SKIP_LEVEL5 && m_ctx &&
        m_ctx->codec_id == AV_CODEC_ID_HEVC) {
        m_dropUntilKey = true;
        m_keyPts = p.pts;
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "Zplayer A-V sync level =%d,m_iDropType=%d", m_requestedLevel,
                m_requestedLevel);
    if (m_ctx) {
        applyLevelToContext(m_requestedLevel);
        static const char* const names[] = {
            "ZPLAYER_SKIP_NONE",  "ZPLAYER_SKIP_LEVEL1", "ZPLAYER_SKIP_LEVEL2", "ZPLAYER_SKIP_LEVEL3", nullptr,
            "ZPLAYER_SKIP_LEVEL5"};
        if (m_requestedLevel >= 0 && m_requestedLevel <= 5 && names[m_requestedLevel])
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer A-V sync level %s \n", kTag, names[m_requestedLevel]);
    }
    // Set even if the context was closed in the meantime, so that the next open() applies this
    // level.
    m_currentLevel = m_requestedLevel;
}

// Returns the packet's length when it was taken, even if no picture came out yet, 0 when it was
// dropped or empty, and -1 on failure.
int FFmpeg_VideoDecoder::decode(const MediaPacket& p) {
    if (!isOpen()) return -1;
    applySkipLevel(p);
    {
        comn::AutoCritSec lv(m_levelLock);
        // With a key frame at 4000, packets at 3920 and 3960 are dropped and one at 4040 is
        // decoded. The check stays active until the next key frame.
        if (m_dropUntilKey && p.pts < m_keyPts) {
            zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s should drop packet pts = %lld size = %d keyframepts= %lld \n", kTag,
                        static_cast<long long>(p.pts), p.length, static_cast<long long>(m_keyPts));
            return 0;
        }
    }
    if (p.length < 0 || (p.length > 0 && !p.data)) return -1;
    // An empty packet would put the decoder into draining, after which it
    // takes nothing more; there is nothing in it to decode anyway.
    if (p.length == 0) return 0;

    char err[AV_ERROR_MAX_STRING_SIZE];
    int64_t t0 = monotonicUs();
    std::unique_lock<comn::CriticalSection> lk(m_ctxLock);
    // Tested again under the lock, because a close() may have come in after the isOpen() check
    // above.
    if (!m_ctx) return -1;
    av_packet_unref(m_packet);
    // The packet borrows the caller's memory without a reference of its own, so the pointer is
    // cleared again after the loop.
    m_packet->data = p.data;
    m_packet->size = p.length;
    m_packet->pts = p.pts;
    m_packet->dts = p.dts;
    m_packet->pos = p.seq;  // comes back as the picture's pkt_pos, so delayed pictures keep their seq
    m_packet->flags = p.key ? AV_PKT_FLAG_KEY : 0;

    int ret = avcodec_send_packet(m_ctx, m_packet);
    // EAGAIN means the decoder is full and did not take the packet. The loop first fetches the
    // waiting pictures, then sends the packet once more and, if that works, goes on fetching.
    bool resend = (ret == AVERROR(EAGAIN));
    int delivered = 0;
    int recvErr = 0;
    for (;;) {
        int r = avcodec_receive_frame(m_ctx, m_frame);
        if (r < 0) {
            // EAGAIN here asks for more input and EOF means drained; neither is an error.
            if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) recvErr = r;
            if (resend) {
                resend = false;
                ret = avcodec_send_packet(m_ctx, m_packet);
                if (ret >= 0) continue;
            }
            break;
        }
        ++m_decodedCount;
        // With reordering, the picture of packet 10 may come out while packet 12 is decoded;
        // pkt_pos still gives 10. A negative value means it is unknown, and the current packet's
        // seq is used.
        int64_t seq = m_frame->pkt_pos >= 0 ? m_frame->pkt_pos : p.seq;
        zplayer_video_frame_t out;
        bool ok = prepareFrame(p.pts, seq, out);
        av_frame_unref(m_frame);
        m_decodeTimeUs += monotonicUs() - t0;
        zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "avcodec_decode_video2 outframe avgDecodeTime = %lld format=%d",
                    static_cast<long long>(m_decodeTimeUs / (m_decodedCount ? m_decodedCount : 1)), out.format);
        if (ok) {
            // The sink runs without the context lock; the picture's buffers are
            // our own references, so a close meanwhile cannot free them.
            lk.unlock();
            deliver(out);
            ++delivered;
            lk.lock();
            // closeLocked() has freed m_packet and m_frame by now, so going on would use null
            // pointers.
            if (!m_ctx) return p.length;  // closed while the picture was out
        }
        // Restarts the measurement, so time spent in the sink does not count as decoding.
        t0 = monotonicUs();
    }
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (ret < 0 && ret != AVERROR(EAGAIN)) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "Decode video frame %lld fail ret: %s\n", static_cast<long long>(p.pts),
                    errText(ret, err, sizeof err));
        // If pictures were delivered before the error, the packet still counts as taken.
        return delivered ? p.length : -1;
    }
    if (!delivered && recvErr < 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "Decode video frame %lld fail ret: %s\n", static_cast<long long>(p.pts),
                    errText(recvErr, err, sizeof err));
        return -1;
    }
    return p.length;
}

// Fills out from m_frame while the caller holds m_ctxLock. False means this picture is skipped,
// and decode() carries on with the next.
bool FFmpeg_VideoDecoder::prepareFrame(int64_t packetPts, int64_t seq, zplayer_video_frame_t& out) {
    std::memset(&out, 0, sizeof out);
    if (!m_sink.load()) return false;
    AVFrame* f = m_frame;
    int format = ZPLAYER_FORMAT_I420;
    AVPixelFormat src = static_cast<AVPixelFormat>(f->format);
    bool converting = false;
    // YUVJ420P has the same plane layout as YUV420P and differs in its value range, so both go out
    // as I420 without conversion. Pictures with an alpha plane become RGBA, other formats YUV420P.
    if (src != AV_PIX_FMT_YUV420P && src != AV_PIX_FMT_YUVJ420P) {
        AVPixelFormat dst = (src == AV_PIX_FMT_YUVA420P) ? AV_PIX_FMT_RGBA : AV_PIX_FMT_YUV420P;
        // The scaler and its target frame are reused until the size or source format changes. The
        // target format follows from the source format and needs no test of its own.
        if (!m_sws || f->width != m_convWidth || f->height != m_convHeight || src != m_convSrcFormat) {
            sws_freeContext(m_sws);
            av_frame_free(&m_convFrame);
            m_sws = sws_getContext(f->width, f->height, src, f->width, f->height, dst, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
            m_convFrame = av_frame_alloc();
            if (m_convFrame) {
                m_convFrame->format = dst;
                m_convFrame->width = f->width;
                m_convFrame->height = f->height;
                // Alignment 1 leaves no padding at the end of the rows: a width of 1278 gives line
                // sizes of 1278 for luma and 639 for chroma.
                if (av_frame_get_buffer(m_convFrame, 1) < 0) av_frame_free(&m_convFrame);
            }
            m_convWidth = f->width;
            m_convHeight = f->height;
            m_convSrcFormat = src;
        }
        // If something still holds a reference to the target's buffer, this switches to a new one,
        // so scaling does not overwrite a picture in use.
        if (m_sws && m_convFrame && av_frame_make_writable(m_convFrame) >= 0) {
            sws_scale(m_sws, f->data, f->linesize, 0, f->height, m_convFrame->data, m_convFrame->linesize);
            converting = true;
            if (m_convFrame->format == AV_PIX_FMT_BGRA) format = ZPLAYER_FORMAT_BGRA;
            if (m_convFrame->format == AV_PIX_FMT_RGBA) format = ZPLAYER_FORMAT_RGBA;
        } else {
            return false;  // a picture we cannot convert is not handed out in a format it is not in
        }
    }

    av_frame_unref(m_outDecoded);
    av_frame_unref(m_outConverted);
    // References share the pixel buffers without copying them. A converted picture holds both: the
    // decoded one for the recorder and the converted one for the sink.
    if (av_frame_ref(m_outDecoded, f) < 0) return false;
    if (converting && av_frame_ref(m_outConverted, m_convFrame) < 0) return false;
    AVFrame* view = converting ? m_outConverted : m_outDecoded;
    for (int i = 0; i < 3; ++i) {
        out.data[i] = view->data[i];
        out.linesize[i] = view->linesize[i];
    }
    out.width = f->width;
    out.height = f->height;
    out.format = format;
    int64_t best = f->best_effort_timestamp;
    // Falls back to the current packet's pts when FFmpeg has no estimate.
    out.pts = (best == -1 || best == AV_NOPTS_VALUE) ? packetPts : best;
    out.seq = seq;
    out.sar_num = f->sample_aspect_ratio.num;
    out.sar_den = f->sample_aspect_ratio.den;
    out.pkt_pts = f->pts;
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "video decoder output frame pts = %lld best_effort_timestamp = %lld \n",
                static_cast<long long>(out.pts), static_cast<long long>(best));
    return true;
}

// Called without the context lock, so it uses only the two output frames, not m_frame or m_ctx.
void FFmpeg_VideoDecoder::deliver(zplayer_video_frame_t& out) {
    if (RecorderInput* rec = m_recorder.load()) {
        m_outDecoded->pts = m_outDecoded->best_effort_timestamp;
        if (rec->recordState() == RecorderInput::kRecording) rec->onVideoFrame(m_outDecoded);
    }
    if (TMediaSink* sink = m_sink.load()) {
        // Marks the frame that out points into while onFrame() runs, and is null outside that
        // call. The extra null test keeps an unused, empty m_outConverted from being chosen.
        m_delivering =
            out.data[0] == m_outConverted->data[0] && m_outConverted->data[0] ? m_outConverted : m_outDecoded;
        sink->onFrame(&out);
        m_delivering = nullptr;
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "m_MediacodecDecodeCount=%d,m_mediacodecReleaseCount", m_decodedCount);
    // The pointers in out end with these references, so a sink that needs the pixels later must
    // copy or reference them during onFrame().
    av_frame_unref(m_outDecoded);
    av_frame_unref(m_outConverted);
}

// Discards pictures and references buffered in the codec, as needed when the input jumps, while
// the context stays open. The skip level is not touched.
void FFmpeg_VideoDecoder::flush() {
    comn::AutoCritSec g(m_ctxLock);
    if (m_ctx) avcodec_flush_buffers(m_ctx);
}

void FFmpeg_VideoDecoder::close() {
    m_wake.set();
    comn::AutoCritSec g(m_ctxLock);
    closeLocked();
}

// The caller holds m_ctxLock. FFmpeg's free calls accept null and, apart from the scaler's, reset
// the pointer, so this works after a half-finished open() or a second close. The skip level and
// output frames are left alone: the level carries over to the next open(), and a sink may still be
// reading the frames.
void FFmpeg_VideoDecoder::closeLocked() {
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_ctx);
    if (m_parser) {
        av_parser_close(m_parser);
        m_parser = nullptr;
    }
    av_frame_free(&m_convFrame);
    sws_freeContext(m_sws);
    m_sws = nullptr;
    m_codec = nullptr;
    m_convWidth = m_convHeight = 0;
    m_convSrcFormat = AV_PIX_FMT_NONE;
    m_decodedCount = 0;
    m_decodeTimeUs = 0;
}

}  // namespace zplayer
