// Render thread of a player: draws each picture the video path hands out into
// the caller's native window through SDL2 and passes it, as packed RGBA, to
// the caller's frame callback; keeps the last picture for snapshots.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "zplayer_win.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SwsContext;
struct AVFrame;

namespace zplayer {

class VideoManager;

class VideoRenderSDL {
public:
    explicit VideoRenderSDL(VideoManager* owner);
    ~VideoRenderSDL();

    void start();
    // Stops and joins the render thread; once only, later calls do nothing.
    void stopThread();
    bool threadStopped() const { return m_stopped.load(); }
    // The render thread is running and takes the pictures.
    bool running() const { return m_started.load() && !m_stopped.load(); }

    void setNativeWindow(intptr_t window) { m_nativeWindow.store(window); }
    intptr_t nativeWindow() const { return m_nativeWindow.load(); }

    // Ends the thread's pause between pictures at once (a redraw request or
    // the stop flag is then looked at).
    void wake();

    // The callback and its user value are written and read together.
    void setFrameCallback(zplayer_zvideoframe_callback_t cb, void* user);
    // ZPLAYER_FORMAT_RGBA (each picture converted for the callback) or
    // ZPLAYER_FORMAT_I420 (handed over as decoded; the caller converts the
    // ones it shows, at the size it shows them).
    void setFrameFormat(int format) { m_cbFormat.store(format); }

    // The conversion behind VX_CLOUD_Zplayer_ScaleToRGBA.
    static int scaleToRgba(zplayer_scaler_t** scaler, const zplayer_video_frame_t* src, uint8_t* dst, int dstLinesize,
                           int dstWidth, int dstHeight);
    static void freeScaler(zplayer_scaler_t* scaler);

    // The hold behind VX_CLOUD_Zplayer_KeepPicture: a reference to the
    // decoder frame of the picture being handed to the frame callback on
    // this thread. Pictures copied into the pool are not kept.
    static zplayer_picture_t* keepPicture(const zplayer_video_frame_t* frame);
    static void releasePicture(zplayer_picture_t* picture);
    // Pictures kept and not yet released, process-wide (for tests).
    static int64_t keptPictures();

    // 0 written, -1 without a suitable picture or when encoding fails.
    int snapshot(const char* path);

    // Guards the last picture; the video path takes it before it frees the
    // pool the picture lives in.
    std::mutex& frameLock() { return m_frameLock; }
    void forgetLastPicture();

    // Test seam: called on the render thread with each picture while its
    // bytes are read for the frame callback (the picture's pool is referenced
    // for the whole time). Null removes it.
    using ConversionObserver = void (*)(const zplayer_video_frame_t& picture);
    static void setConversionObserver(ConversionObserver observer);

private:
    void renderThread();
    void renderFrame(const zplayer_video_frame_t& f);
    // frame: the decoder frame the picture's planes belong to, when it is
    // one (the callback may keep it), else null.
    void deliver(const zplayer_video_frame_t& f, bool repeat, const std::shared_ptr<AVFrame>* frame);
    // Waits up to ms, less when woken.
    void pauseFor(int ms);

    VideoManager* m_owner;
    std::thread m_thread;
    std::mutex m_threadLock;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_stop{false};
    std::mutex m_wakeLock;
    std::condition_variable m_wakeSignal;
    bool m_woken = false;  // under m_wakeLock

    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    SDL_Texture* m_texture = nullptr;
    bool m_textureMade = false;
    int m_texW = 0, m_texH = 0, m_texFormat = 0;
    std::atomic<intptr_t> m_nativeWindow{0};

    std::mutex m_frameLock;
    zplayer_video_frame_t m_last;

    SwsContext* m_sws = nullptr;
    // The conversion the range settings were last made for (they are kept by
    // the context, so a picture of the same kind need not set them again).
    SwsContext* m_swsRanged = nullptr;
    int m_swsW = 0, m_swsH = 0, m_swsFmt = -1;
    uint8_t* m_rgba = nullptr;
    size_t m_rgbaSize = 0;
    bool m_rgbaValid = false;
    int m_rgbaW = 0, m_rgbaH = 0;

    // Held during the call too, so a cleared callback is never called afterwards.
    std::recursive_mutex m_cbLock;
    zplayer_zvideoframe_callback_t m_cb = nullptr;
    void* m_cbUser = nullptr;
    std::atomic<int> m_cbFormat{ZPLAYER_FORMAT_RGBA};
};

}  // namespace zplayer
