// The picture surface of a view cell: an OpenGL widget that draws the latest
// decoded picture of its stream as an RGBA texture, scaled to fit without
// distortion and centred (bars on two sides).
//
// Pictures arrive on a player-library thread through the widget's
// XVideoRenderProxy under its mutex (the library holds the process-wide
// render mutex around the call). A decoded picture is not copied: the proxy
// keeps a reference to the library's picture (zplayer::keep_picture) and
// lets go of the one before, so of the 25 pictures a second only the one
// an upload tick takes is read at all. A picture the library cannot keep
// (and an RGBA one) is copied into the proxy's buffer.
// The player hands them over as decoded (I420): a cell shows 12.5 of the 25
// pictures a second, at a fraction of their pixels, so converting every
// picture to full-size RGBA on the player's thread was mostly wasted.
// Every 80 ms, while it is visible, the widget takes a new picture from the
// proxy under the mutex (the kept reference, or by swapping buffers, so the
// proxy's next copy reuses the widget's old buffer), converts it to RGBA at the size it is drawn
// (never larger than the picture) when it is new or the surface changed
// size, then uploads its own copy to the texture without the mutex, whether
// or not a new picture came; it re-creates the texture only when that size
// changes. Pictures handed over as RGBA are uploaded as they come.
//
// The 80 ms tick is shared by every surface of the GUI thread: one timer
// uploads all visible surfaces in one go and only then asks them to repaint,
// so the window composes all cells once per tick instead of once per cell
// (each compose redraws the whole window, which software OpenGL does on the
// CPU). When the uploads of a tick take longer than a slice, the rest
// continue in the next event-loop pass, so input and painting are never held
// up for long.
//
// Lifetime: the proxy is owned by the widget and deleted with it. Whoever
// hands the proxy to a player must take it back from the player (under the
// render mutex) before the widget goes; the view cell does that before it
// queues its player to close.
#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "orv/player/player_interfaces.h"

class VideoDataManager;
class XVideoUploadTick;

class XVideoRenderProxy : public video_render_interface {
public:
    XVideoRenderProxy() = default;
    ~XVideoRenderProxy() override;
    XVideoRenderProxy(const XVideoRenderProxy&) = delete;
    XVideoRenderProxy& operator=(const XVideoRenderProxy&) = delete;

    // Take the picture (library thread). A null frame is ignored.
    void render(const video_render_frame_t* frame) override;
    bool takes_planes() const override { return true; }
    void render_planes(const video_render_planes_t* frame) override;

    // Guards the fields below; the widget takes it around its texture work.
    std::recursive_mutex mutex;
    // width x height x 4 bytes (R, G, B, A), or with planar set the Y, U
    // and V planes packed one after the other (rows of width and of
    // (width + 1) / 2 bytes); empty before the first picture.
    std::vector<uint8_t> buffer;
    int32_t width = 0;
    int32_t height = 0;
    bool planar = false;
    // The latest planar picture when it was kept rather than copied (then
    // buffer is not its content): the library's handle and its planes.
    void* held = nullptr;
    video_render_planes_t heldPlanes{};
    bool newPicture = false;
    // Pictures received since construction (for statistics and tests).
    std::atomic<int64_t> pictures{0};
    // Of those, pictures copied into buffer.
    std::atomic<int64_t> copies{0};

private:
    // Copies the planes packed into buffer (n bytes: Y of ySize, U and V of
    // cSize each); under mutex.
    void copyPlanes(const video_render_planes_t& frame, size_t n, size_t ySize, size_t cSize);
};

class XVideoWidget : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    static constexpr int kUploadIntervalMs = 80;

    explicit XVideoWidget(QWidget* parent = nullptr);
    ~XVideoWidget() override;

    // The proxy to pass as the owner-draw view of a stream.
    video_render_interface* render_proxy() const { return render_proxy_; }
    XVideoRenderProxy* proxy() const { return render_proxy_; }
    // Sets the clear colour for the current display mode (demo or not).
    void apply_background();
    // Size of the picture the proxy holds; (0, 0) before the first one.
    QSize video_size() const;
    // Returns once a picture copy in progress has finished.
    void wait_render();
    // Texture uploads since construction (for statistics and tests).
    int64_t uploads() const { return uploads_.load(); }
    // Pictures converted to RGBA for the texture since construction.
    int64_t conversions() const { return conversions_.load(); }
    QSize textureSize() const { return QSize(texWidth_, texHeight_); }
    // The hub whose demo flag picks the clear colour (null: the process's hub).
    void setHub(VideoDataManager* hub) { hub_ = hub; }

signals:
    // Emitted on the shared tick just before the surface repaints with a new
    // upload: changes made to the cell's other widgets here are drawn in the
    // same window compose.
    void aboutToRepaint();

public slots:
    // Uploads the latest picture and repaints (what the shared tick does for
    // every visible surface).
    void checkVideo();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    friend class XVideoUploadTick;
    // Takes the latest picture and uploads it; true when something was
    // uploaded (the caller repaints).
    bool uploadPicture();
    // Re-creates the texture at the picture size, filled from pixels.
    void myInit(int w, int h, const void* pixels);
    // The size the picture is converted to, in device pixels: fitted into
    // the widget with its aspect kept (the width a multiple of 16 and the
    // height even when it shrinks), never larger than the picture.
    QSize shownSize() const;
    void warmUpDraw();
    void setClearColour();
    bool demoMode() const;

    QOpenGLShaderProgram program_;
    int texUniform_ = -1;
    GLuint textures_[3] = {0, 0, 0};
    int32_t texWidth_ = 0;
    int32_t texHeight_ = 0;
    // The latest picture taken from the proxy (GUI thread only): a kept
    // library picture (heldPicture_, its planes in heldPlanes_, held until
    // the next one so a size change can convert it again) or a copy in
    // picture_; for a planar one its RGBA conversion at convertedSize_.
    void* heldPicture_ = nullptr;
    video_render_planes_t heldPlanes_{};
    std::vector<uint8_t> picture_;
    int32_t pictureWidth_ = 0;
    int32_t pictureHeight_ = 0;
    bool picturePlanar_ = false;
    std::vector<uint8_t> converted_;
    QSize convertedSize_;
    void* scaler_ = nullptr;
    // Size of the pixels last uploaded (the texture's content).
    int32_t shownWidth_ = 0;
    int32_t shownHeight_ = 0;
    bool initialized_ = false;
    XVideoUploadTick* tick_ = nullptr;
    XVideoRenderProxy* render_proxy_ = nullptr;
    VideoDataManager* hub_ = nullptr;
    std::atomic<bool> rebuilding_{true};
    std::atomic<bool> painting_{false};
    std::atomic<int64_t> uploads_{0};
    std::atomic<int64_t> conversions_{0};
    GLfloat vertices_[8] = {0};
};
