#include "video_render_sdl.h"

#include <SDL.h>

#include <chrono>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "video_manager.h"
#include "zplayer_log.h"

namespace zplayer {

static const char* const kTag = "sdl video";

static std::atomic<VideoRenderSDL::ConversionObserver> g_conversionObserver{nullptr};

// SDL's video functions keep process-wide state without locks (the window
// list, the loaded GL library and its entry points, the hints), and every
// player's render thread calls them: two players whose windows are made or
// taken down at the same time (one closing while the next opens) corrupt it.
// All SDL video calls of the render threads are therefore made one at a time.
static std::mutex& sdlVideoLock() {
    static std::mutex lock;
    return lock;
}

// The planes of an I420 picture: a pool picture is packed (U and V follow Y),
// a picture that stays in the decoder's frame has its own planes and strides.
template <typename Ptr>
static void i420Planes(const zplayer_video_frame_t& f, Ptr planes[], int pitches[]) {
    const int w = f.width, h = f.height;
    if (f.data[1] && f.data[2]) {
        for (int i = 0; i < 3; ++i) {
            planes[i] = f.data[i];
            pitches[i] = f.linesize[i];
        }
        return;
    }
    planes[0] = f.data[0];
    planes[1] = f.data[0] + static_cast<size_t>(w) * h;
    planes[2] = planes[1] + static_cast<size_t>(w / 2) * (h / 2);
    pitches[0] = w;
    pitches[1] = pitches[2] = w / 2;
}

void VideoRenderSDL::setConversionObserver(ConversionObserver observer) { g_conversionObserver.store(observer); }

VideoRenderSDL::VideoRenderSDL(VideoManager* owner) : m_owner(owner) { std::memset(&m_last, 0, sizeof m_last); }

VideoRenderSDL::~VideoRenderSDL() {
    stopThread();
    sws_freeContext(m_sws);
    av_free(m_rgba);
}

void VideoRenderSDL::start() {
    std::lock_guard<std::mutex> lk(m_threadLock);
    if (m_started.load() || m_stopped.load()) return;
    m_stop.store(false);
    m_thread = std::thread(&VideoRenderSDL::renderThread, this);
    m_started.store(true);
}

void VideoRenderSDL::stopThread() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(m_threadLock);
        if (m_stopped.exchange(true)) return;
        m_stop.store(true);
        t = std::move(m_thread);
    }
    wake();
    // A fetch waiting for the next picture ends now rather than after its wait.
    if (m_owner) m_owner->frames().abortWait();
    if (t.joinable()) t.join();
}

void VideoRenderSDL::wake() {
    {
        std::lock_guard<std::mutex> lk(m_wakeLock);
        m_woken = true;
    }
    m_wakeSignal.notify_all();
}

void VideoRenderSDL::pauseFor(int ms) {
    std::unique_lock<std::mutex> lk(m_wakeLock);
    m_wakeSignal.wait_for(lk, std::chrono::milliseconds(ms), [this] { return m_woken; });
    m_woken = false;
}

void VideoRenderSDL::setFrameCallback(zplayer_zvideoframe_callback_t cb, void* user) {
    std::lock_guard<std::recursive_mutex> lk(m_cbLock);
    m_cb = cb;
    m_cbUser = user;
}

void VideoRenderSDL::forgetLastPicture() { std::memset(&m_last, 0, sizeof m_last); }

static void sdlLogBridge(void*, int, SDL_LogPriority, const char* message) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "mysdl msg = %.480s \n", message ? message : "");
}

void VideoRenderSDL::renderThread() {
    intptr_t native = m_nativeWindow.load();
    // SDL keeps per-thread data (the error text of the last failing call, as
    // when the window went away under the thread) and frees it by itself
    // only for threads it started: this one hands it back when it ends.
    struct SdlThreadData {
        bool used = false;
        ~SdlThreadData() {
            if (used) SDL_TLSCleanup();
        }
    } sdlThread;
    if (native) {
        sdlThread.used = true;
        std::lock_guard<std::mutex> sdl(sdlVideoLock());
        SDL_LogSetOutputFunction(sdlLogBridge, nullptr);
        SDL_LogSetAllPriority(SDL_LOG_PRIORITY_VERBOSE);
        m_window = SDL_CreateWindowFrom(reinterpret_cast<void*>(native));
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
        if (m_window) {
            m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
            if (!m_renderer) m_renderer = SDL_CreateRenderer(m_window, -1, 0);
        }
        if (!m_window || !m_renderer) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s SDL window or renderer failed: %s \n", kTag, SDL_GetError());
            if (m_renderer) SDL_DestroyRenderer(m_renderer);
            if (m_window) SDL_DestroyWindow(m_window);
            m_renderer = nullptr;
            m_window = nullptr;
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s render thread exit.. \n", kTag);
            return;
        }
        SDL_setenv("SDL_RENDER_SCALE_QUALITY", "linear", 0);
    }
    while (!m_stop.load()) {
        zplayer_video_frame_t f;
        std::memset(&f, 0, sizeof f);
        // Drawing and converting read the picture without the path's locks:
        // the reference keeps its pool (or its decoder frame) alive until
        // both are done.
        YuvFrameQueue::PictureRef pin;
        std::unique_lock<std::mutex> lk(m_frameLock);
        int r = m_owner->fetchFrame(50, &f, &pin);
        if (r < 0) {
            lk.unlock();
            pauseFor(20);
            continue;
        }
        m_last = f;
        lk.unlock();
        if (m_renderer) renderFrame(f);
        deliver(f, r == 1, pin.frame ? &pin.frame : nullptr);
        // The held picture again (nothing newer due): pace the repeats.
        if (r == 1) pauseFor(20);
    }
    if (m_window) {
        std::lock_guard<std::mutex> sdl(sdlVideoLock());
        if (m_texture) SDL_DestroyTexture(m_texture);
        if (m_renderer) SDL_DestroyRenderer(m_renderer);
        SDL_DestroyWindow(m_window);
    }
    m_texture = nullptr;
    m_renderer = nullptr;
    m_window = nullptr;
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s render thread exit.. \n", kTag);
}

static void logSdlError(const char* what) {
    const char* e = SDL_GetError();
    if (e && *e) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s %s FAILED error %s \n", kTag, what, e);
        SDL_ClearError();
    }
}

void VideoRenderSDL::renderFrame(const zplayer_video_frame_t& f) {
    const int w = f.width, h = f.height;
    if (!f.data[0] || w <= 0 || h <= 0) return;
    const bool rgba = (f.format == ZPLAYER_FORMAT_RGBA || f.format == ZPLAYER_FORMAT_BGRA);
    if (!rgba && f.format != ZPLAYER_FORMAT_I420) return;
    std::lock_guard<std::mutex> sdl(sdlVideoLock());
    if (!m_textureMade || w != m_texW || h != m_texH || f.format != m_texFormat) {
        if (m_texture) SDL_DestroyTexture(m_texture);
        // Packed RGBA pictures (VP9 with alpha) keep their own format on screen.
        Uint32 fmt = f.format == ZPLAYER_FORMAT_RGBA   ? SDL_PIXELFORMAT_RGBA32
                     : f.format == ZPLAYER_FORMAT_BGRA ? SDL_PIXELFORMAT_BGRA32
                                                       : SDL_PIXELFORMAT_IYUV;
        m_texture = SDL_CreateTexture(m_renderer, fmt, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (m_texture) {
            SDL_SetTextureScaleMode(m_texture, SDL_ScaleModeLinear);
            m_texW = w;
            m_texH = h;
            m_texFormat = f.format;
        }
        m_textureMade = true;
    }
    SDL_Rect src{0, 0, m_texW, m_texH};
    int ww = 0, wh = 0;
    SDL_GetWindowSize(m_window, &ww, &wh);
    SDL_Rect dst{0, 0, ww, wh};
    if (ww && wh && m_texW && m_texH) {
        float a = static_cast<float>(w) / static_cast<float>(h);
        if (static_cast<float>(ww) / static_cast<float>(wh) >= a) {
            dst.h = wh;
            dst.w = static_cast<int>(wh * a);
        } else {
            dst.w = ww;
            dst.h = static_cast<int>(ww / a);
        }
        dst.x = (ww - dst.w) / 2;
        dst.y = (wh - dst.h) / 2;
    }
    if (!m_renderer || !m_texture) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s SDL Render error \n", kTag);
        return;
    }
    int ok;
    if (rgba) {
        ok = SDL_UpdateTexture(m_texture, &src, f.data[0], w * 4);
    } else {
        const uint8_t* planes[3];
        int pitches[3];
        i420Planes(f, planes, pitches);
        ok = SDL_UpdateYUVTexture(m_texture, &src, planes[0], pitches[0], planes[1], pitches[1], planes[2], pitches[2]);
    }
    if (ok != 0) zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s SDL_UpdateYUVTexture FAILED \n", kTag);
    logSdlError("SDL_UpdateYUVTexture");
    if (SDL_RenderClear(m_renderer) != 0) zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s SDL_RenderClear FAILED \n", kTag);
    logSdlError("SDL_RenderClear");
    if (SDL_RenderCopyEx(m_renderer, m_texture, &src, &dst, 0, nullptr, SDL_FLIP_NONE) != 0)
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s SDL_RenderCopyEx FAILED \n", kTag);
    logSdlError("SDL_RenderCopyEx");
    SDL_RenderPresent(m_renderer);
    logSdlError("SDL_RenderPresent");
}

namespace {
// The picture this thread is handing to a frame callback, and the decoder
// frame that holds its planes (for VX_CLOUD_Zplayer_KeepPicture).
struct Delivering {
    const zplayer_video_frame_t* out = nullptr;
    const std::shared_ptr<AVFrame>* frame = nullptr;
};
thread_local Delivering t_delivering;
std::atomic<int64_t> g_keptPictures{0};
}  // namespace

void VideoRenderSDL::deliver(const zplayer_video_frame_t& f, bool repeat, const std::shared_ptr<AVFrame>* frame) {
    std::lock_guard<std::recursive_mutex> lk(m_cbLock);
    if (!m_cb || !f.data[0] || f.width <= 0 || f.height <= 0) {
        m_rgbaValid = false;  // pictures went by unconverted
        return;
    }
    const int w = f.width, h = f.height;
    zplayer_video_frame_t out;
    std::memset(&out, 0, sizeof out);
    out.width = w;
    out.height = h;
    if (f.format == ZPLAYER_FORMAT_I420 && m_cbFormat.load() == ZPLAYER_FORMAT_I420) {
        // The caller converts what it shows itself.
        m_rgbaValid = false;
        out.format = ZPLAYER_FORMAT_I420;
        i420Planes(f, out.data, out.linesize);
        t_delivering.out = &out;
        t_delivering.frame = frame;
        m_cb(&out, m_cbUser);
        t_delivering = Delivering();
        return;
    }
    out.format = ZPLAYER_FORMAT_RGBA;
    out.linesize[0] = w * 4;
    if (f.format == ZPLAYER_FORMAT_RGBA) {
        // Already packed RGBA: handed over as it is.
        if (ConversionObserver observe = g_conversionObserver.load()) observe(f);
        out.data[0] = f.data[0];
    } else {
        size_t need = static_cast<size_t>(w) * h * 4;
        // The held picture again: its conversion from last time still stands.
        if (repeat && m_rgbaValid && m_rgbaW == w && m_rgbaH == h) {
            out.data[0] = m_rgba;
            m_cb(&out, m_cbUser);
            return;
        }
        m_rgbaValid = false;
        if (need > m_rgbaSize) {
            av_free(m_rgba);
            m_rgba = static_cast<uint8_t*>(av_malloc(need));
            m_rgbaSize = m_rgba ? need : 0;
            if (!m_rgba) return;
        }
        const uint8_t* srcData[4] = {nullptr, nullptr, nullptr, nullptr};
        int srcLines[4] = {0, 0, 0, 0};
        AVPixelFormat srcFmt;
        if (f.format == ZPLAYER_FORMAT_I420) {
            srcFmt = AV_PIX_FMT_YUV420P;
            i420Planes(f, srcData, srcLines);
        } else if (f.format == ZPLAYER_FORMAT_BGRA) {
            srcFmt = AV_PIX_FMT_BGRA;
            srcData[0] = f.data[0];
            srcLines[0] = w * 4;
        } else {
            return;
        }
        m_sws =
            sws_getCachedContext(m_sws, w, h, srcFmt, w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_sws) return;
        if (m_sws != m_swsRanged || w != m_swsW || h != m_swsH || srcFmt != m_swsFmt) {
            if (srcFmt == AV_PIX_FMT_YUV420P) {
                // Pictures are taken as full range, as the window shows them.
                const int* coeffs = sws_getCoefficients(SWS_CS_DEFAULT);
                sws_setColorspaceDetails(m_sws, coeffs, 1, coeffs, 1, 0, 1 << 16, 1 << 16);
            }
            m_swsRanged = m_sws;
            m_swsW = w;
            m_swsH = h;
            m_swsFmt = srcFmt;
        }
        uint8_t* dstData[4] = {m_rgba, nullptr, nullptr, nullptr};
        int dstLines[4] = {w * 4, 0, 0, 0};
        if (ConversionObserver observe = g_conversionObserver.load()) observe(f);
        sws_scale(m_sws, srcData, srcLines, 0, h, dstData, dstLines);
        out.data[0] = m_rgba;
        m_rgbaValid = true;
        m_rgbaW = w;
        m_rgbaH = h;
    }
    m_cb(&out, m_cbUser);
}

}  // namespace zplayer

struct zplayer_picture {
    std::shared_ptr<AVFrame> frame;
};

namespace zplayer {

zplayer_picture_t* VideoRenderSDL::keepPicture(const zplayer_video_frame_t* frame) {
    const Delivering& d = t_delivering;
    // Only the picture of the call in progress, and only while its planes
    // are those of the decoder frame (the caller may hand a copy of the
    // record, but not other planes).
    if (!frame || !d.out || !d.frame || !*d.frame || frame->format != ZPLAYER_FORMAT_I420) return nullptr;
    for (int i = 0; i < 3; ++i)
        if (frame->data[i] != d.out->data[i] || frame->linesize[i] != d.out->linesize[i]) return nullptr;
    if (frame->width != d.out->width || frame->height != d.out->height) return nullptr;
    auto* kept = new (std::nothrow) zplayer_picture();
    if (!kept) return nullptr;
    kept->frame = *d.frame;
    g_keptPictures.fetch_add(1);
    return kept;
}

void VideoRenderSDL::releasePicture(zplayer_picture_t* picture) {
    if (!picture) return;
    g_keptPictures.fetch_sub(1);
    delete picture;
}

int64_t VideoRenderSDL::keptPictures() { return g_keptPictures.load(); }

}  // namespace zplayer

struct zplayer_scaler {
    SwsContext* sws = nullptr;
    // The context and sizes the range settings were made for (a context
    // made anew for other sizes may come back at the same address).
    SwsContext* ranged = nullptr;
    int srcW = 0, srcH = 0, dstW = 0, dstH = 0;
    // Shrinking in two steps: I420 to I420 at the target size, then to
    // RGBA without scaling. Both steps have SIMD code, where the one-step
    // scaled RGBA output is plain C: about a third less time for a picture
    // drawn at a third of its width. The RGBA step writes whole groups of
    // 16 pixels (past the end of the last row otherwise), so it serves
    // target widths that are multiples of 16, and even heights.
    SwsContext* shrink = nullptr;
    SwsContext* toRgba = nullptr;
    SwsContext* toRgbaRanged = nullptr;
    int rgbaW = 0, rgbaH = 0;
    AVFrame* mid = nullptr;
};

namespace zplayer {

int VideoRenderSDL::scaleToRgba(zplayer_scaler_t** scaler, const zplayer_video_frame_t* src, uint8_t* dst,
                                int dstLinesize, int dstWidth, int dstHeight) {
    if (!scaler || !src || !dst || src->format != ZPLAYER_FORMAT_I420 || !src->data[0] || src->width <= 0 ||
        src->height <= 0 || dstWidth <= 0 || dstHeight <= 0 || dstLinesize < dstWidth * 4)
        return -1;
    if (!*scaler) *scaler = new (std::nothrow) zplayer_scaler();
    zplayer_scaler* s = *scaler;
    if (!s) return -1;
    const int w = src->width, h = src->height;
    const uint8_t* srcData[4] = {nullptr, nullptr, nullptr, nullptr};
    int srcLines[4] = {0, 0, 0, 0};
    i420Planes(*src, srcData, srcLines);
    uint8_t* dstData[4] = {dst, nullptr, nullptr, nullptr};
    int dstLines[4] = {dstLinesize, 0, 0, 0};
    if (dstWidth % 16 == 0 && dstHeight % 2 == 0 && dstWidth < w && dstHeight < h) {
        AVFrame*& mid = s->mid;
        if (!mid || mid->width != dstWidth || mid->height != dstHeight) {
            av_frame_free(&mid);
            mid = av_frame_alloc();
            if (!mid) return -1;
            mid->format = AV_PIX_FMT_YUV420P;
            mid->width = dstWidth;
            mid->height = dstHeight;
            if (av_frame_get_buffer(mid, 64) < 0) {
                av_frame_free(&mid);
                return -1;
            }
        }
        s->shrink = sws_getCachedContext(s->shrink, w, h, AV_PIX_FMT_YUV420P, dstWidth, dstHeight, AV_PIX_FMT_YUV420P,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
        s->toRgba = sws_getCachedContext(s->toRgba, dstWidth, dstHeight, AV_PIX_FMT_YUV420P, dstWidth, dstHeight,
                                         AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!s->shrink || !s->toRgba) return -1;
        if (s->toRgba != s->toRgbaRanged || dstWidth != s->rgbaW || dstHeight != s->rgbaH) {
            // Full range, as below.
            const int* coeffs = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(s->toRgba, coeffs, 1, coeffs, 1, 0, 1 << 16, 1 << 16);
            s->toRgbaRanged = s->toRgba;
            s->rgbaW = dstWidth;
            s->rgbaH = dstHeight;
        }
        if (sws_scale(s->shrink, srcData, srcLines, 0, h, mid->data, mid->linesize) != dstHeight) return -1;
        return sws_scale(s->toRgba, mid->data, mid->linesize, 0, dstHeight, dstData, dstLines) == dstHeight ? 0 : -1;
    }
    s->sws = sws_getCachedContext(s->sws, w, h, AV_PIX_FMT_YUV420P, dstWidth, dstHeight, AV_PIX_FMT_RGBA, SWS_BILINEAR,
                                  nullptr, nullptr, nullptr);
    if (!s->sws) return -1;
    if (s->sws != s->ranged || w != s->srcW || h != s->srcH || dstWidth != s->dstW || dstHeight != s->dstH) {
        // Full range, as the RGBA callback and the window take pictures.
        const int* coeffs = sws_getCoefficients(SWS_CS_DEFAULT);
        sws_setColorspaceDetails(s->sws, coeffs, 1, coeffs, 1, 0, 1 << 16, 1 << 16);
        s->ranged = s->sws;
        s->srcW = w;
        s->srcH = h;
        s->dstW = dstWidth;
        s->dstH = dstHeight;
    }
    return sws_scale(s->sws, srcData, srcLines, 0, h, dstData, dstLines) == dstHeight ? 0 : -1;
}

void VideoRenderSDL::freeScaler(zplayer_scaler_t* scaler) {
    if (!scaler) return;
    sws_freeContext(scaler->sws);
    sws_freeContext(scaler->shrink);
    sws_freeContext(scaler->toRgba);
    av_frame_free(&scaler->mid);
    delete scaler;
}

int VideoRenderSDL::snapshot(const char* path) {
    if (!path || !*path) return -1;
    std::lock_guard<std::mutex> lk(m_frameLock);
    const zplayer_video_frame_t& p = m_last;
    if (!p.data[0] || p.format != ZPLAYER_FORMAT_I420 || p.width <= 0 || p.height <= 0) return -1;
    const int w = p.width, h = p.height;
    int result = -1;
    AVFrame* frame = av_frame_alloc();
    AVFormatContext* oc = nullptr;
    AVCodecContext* cc = nullptr;
    AVPacket* pkt = av_packet_alloc();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    do {
        if (!frame || !pkt || !codec) break;
        frame->format = AV_PIX_FMT_YUVJ420P;
        frame->width = w;
        frame->height = h;
        if (av_frame_get_buffer(frame, 0) < 0) break;
        frame->pts = p.pts;
        const uint8_t* planes[3];
        int pitches[3];
        i420Planes(p, planes, pitches);
        for (int i = 0; i < h; ++i)
            std::memcpy(frame->data[0] + i * frame->linesize[0], planes[0] + static_cast<size_t>(i) * pitches[0], w);
        for (int i = 0; i < h / 2; ++i) {
            std::memcpy(frame->data[1] + i * frame->linesize[1], planes[1] + static_cast<size_t>(i) * pitches[1],
                        w / 2);
            std::memcpy(frame->data[2] + i * frame->linesize[2], planes[2] + static_cast<size_t>(i) * pitches[2],
                        w / 2);
        }
        if (avformat_alloc_output_context2(&oc, nullptr, "mjpeg", path) < 0 || !oc) break;
        AVStream* st = avformat_new_stream(oc, nullptr);
        cc = avcodec_alloc_context3(codec);
        if (!st || !cc) break;
        cc->codec_id = AV_CODEC_ID_MJPEG;
        cc->codec_type = AVMEDIA_TYPE_VIDEO;
        cc->pix_fmt = AV_PIX_FMT_YUVJ420P;
        cc->thread_count = 1;
        cc->width = w;
        cc->height = h;
        cc->time_base = AVRational{1, 25};
        st->time_base = cc->time_base;
        if (avcodec_open2(cc, codec, nullptr) < 0) break;
        if (avcodec_parameters_from_context(st->codecpar, cc) < 0) break;
        if (avio_open2(&oc->pb, path, AVIO_FLAG_WRITE, nullptr, nullptr) < 0) break;
        if (avformat_write_header(oc, nullptr) < 0) break;
        if (avcodec_send_frame(cc, frame) < 0) break;
        avcodec_send_frame(cc, nullptr);
        if (avcodec_receive_packet(cc, pkt) < 0) break;
        pkt->stream_index = st->index;
        if (av_write_frame(oc, pkt) < 0) break;
        av_packet_unref(pkt);
        if (av_write_trailer(oc) < 0) break;
        result = 0;
    } while (false);
    av_packet_free(&pkt);
    avcodec_free_context(&cc);
    if (oc) {
        if (oc->pb) avio_closep(&oc->pb);
        avformat_free_context(oc);
    }
    av_frame_free(&frame);
    return result;
}

}  // namespace zplayer
