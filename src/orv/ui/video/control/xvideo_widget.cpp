#include "orv/ui/video/control/xvideo_widget.h"

#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <deque>

#include "common/log/xlog.h"
#include "orv/player/zplayer.h"
#include "orv/ui/video/hub/video_data_manager.h"

namespace {

// The OpenGL major version of this process, probed by the first
// initializeGL; 0 until then.
std::atomic<int> g_gl_major{0};

const char* const kVertexShader =
    "attribute vec4 vertexIn;\n"
    "attribute vec2 textureIn;\n"
    "varying vec2 textureOut;\n"
    "void main(void) {\n"
    "    gl_Position = vertexIn;\n"
    "    textureOut = textureIn;\n"
    "}\n";

const char* const kFragmentShaderDesktop =
    "varying vec2 textureOut;\n"
    "uniform sampler2D tex_rgba;\n"
    "void main(void) {\n"
    "    gl_FragColor = texture2D(tex_rgba, textureOut);\n"
    "}\n";

// For OpenGL ES style contexts: a default precision is required there.
const char* const kFragmentShaderLowp =
    "#ifdef GL_ES\n"
    "precision lowp float;\n"
    "#endif\n"
    "varying vec2 textureOut;\n"
    "uniform sampler2D tex_rgba;\n"
    "uniform sampler2D tex_v;\n"
    "void main(void) {\n"
    "    gl_FragColor = texture2D(tex_rgba, textureOut);\n"
    "}\n";

constexpr int kVertexLocation = 3;
constexpr int kTextureLocation = 4;

const GLfloat kFullQuad[8] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
// The first picture row at the top.
const GLfloat kTexCoords[8] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};

// Longest run of uploads in one event-loop pass; the rest of the tick's
// surfaces continue in the next pass.
constexpr qint64 kUploadSliceMs = 20;

}  // namespace

// ---- shared upload tick -------------------------------------------------------

// The one 80 ms timer of the GUI thread's surfaces. Exists while a surface
// does (GUI thread only).
class XVideoUploadTick : public QObject {
public:
    static XVideoUploadTick* attach(XVideoWidget* w) {
        if (!current_) current_ = new XVideoUploadTick();
        current_->surfaces_.push_back(w);
        return current_;
    }

    void detach(XVideoWidget* w) {
        auto drop = [w](auto& list) { list.erase(std::remove(list.begin(), list.end(), w), list.end()); };
        drop(surfaces_);
        drop(pending_);
        drop(uploaded_);
        if (!surfaces_.empty()) return;
        current_ = nullptr;
        if (busy_)
            deleteLater();
        else
            delete this;
    }

private:
    XVideoUploadTick() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(XVideoWidget::kUploadIntervalMs);
        connect(&timer_, &QTimer::timeout, this, &XVideoUploadTick::tick);
        timer_.start();
    }

    void tick() {
        // A tick whose uploads are still running takes only the surfaces not
        // already waiting.
        for (XVideoWidget* w : surfaces_)
            if (std::find(pending_.begin(), pending_.end(), w) == pending_.end()) pending_.push_back(w);
        if (!sliceQueued_) runSlice();
    }

    void runSlice() {
        sliceQueued_ = false;
        busy_ = true;
        QElapsedTimer slice;
        slice.start();
        while (!pending_.empty()) {
            XVideoWidget* w = pending_.front();
            pending_.pop_front();
            if (w->uploadPicture()) uploaded_.push_back(w);
            if (!pending_.empty() && slice.elapsed() >= kUploadSliceMs) {
                sliceQueued_ = true;
                QTimer::singleShot(0, this, &XVideoUploadTick::runSlice);
                break;
            }
        }
        if (pending_.empty()) {
            // All repaint requests of the tick go out together: one compose.
            std::vector<XVideoWidget*> done;
            done.swap(uploaded_);
            for (XVideoWidget* w : done) emit w->aboutToRepaint();
            for (XVideoWidget* w : done) w->update();
        }
        busy_ = false;
    }

    static XVideoUploadTick* current_;
    QTimer timer_;
    std::vector<XVideoWidget*> surfaces_;
    std::deque<XVideoWidget*> pending_;
    std::vector<XVideoWidget*> uploaded_;
    bool sliceQueued_ = false;
    bool busy_ = false;
};

XVideoUploadTick* XVideoUploadTick::current_ = nullptr;

namespace {

// The largest size with the picture's aspect that fits a `ww` x `wh` surface:
// where the picture is drawn, and so the size it is converted to.
QSize fittedQuad(int ww, int wh, int pw, int ph) {
    const float ratio = static_cast<float>(ph) / static_cast<float>(pw);
    int qw = ww;
    int qh = static_cast<int>(ww * ratio);
    if (wh < qh) {
        qh = wh;
        qw = static_cast<int>(qh / ratio);
    }
    return QSize(qw, qh);
}

}  // namespace

// ---- proxy ------------------------------------------------------------------

XVideoRenderProxy::~XVideoRenderProxy() { zplayer::release_picture(held); }

void XVideoRenderProxy::render(const video_render_frame_t* frame) {
    if (!frame || !frame->data || frame->width <= 0 || frame->height <= 0) return;
    const size_t n = static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height) * 4;
    std::lock_guard<std::recursive_mutex> lk(mutex);
    // A kept picture no tick took is let go (that only drops a reference).
    zplayer::release_picture(held);
    held = nullptr;
    // resize() keeps the allocation while the size stays the same.
    if (buffer.size() != n || width != frame->width || height != frame->height) {
        buffer.assign(n, 0);
        width = frame->width;
        height = frame->height;
    }
    std::memcpy(buffer.data(), frame->data, n);
    planar = false;
    newPicture = true;
    ++pictures;
}

void XVideoRenderProxy::render_planes(const video_render_planes_t* frame) {
    if (!frame || !frame->data[0] || !frame->data[1] || !frame->data[2] || frame->width <= 0 || frame->height <= 0)
        return;
    const int w = frame->width, h = frame->height;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t ySize = static_cast<size_t>(w) * h, cSize = static_cast<size_t>(cw) * ch;
    const size_t n = ySize + 2 * cSize;
    // Kept, the picture is not copied at all; the one it replaces, if no
    // upload tick took it, is let go after the lock.
    void* kept = zplayer::keep_picture(frame);
    void* drop = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lk(mutex);
        drop = held;
        held = kept;
        width = w;
        height = h;
        planar = true;
        newPicture = true;
        ++pictures;
        if (kept)
            heldPlanes = *frame;
        else
            copyPlanes(*frame, n, ySize, cSize);
    }
    zplayer::release_picture(drop);
}

void XVideoRenderProxy::copyPlanes(const video_render_planes_t& frame, size_t n, size_t ySize, size_t cSize) {
    const int w = frame.width, h = frame.height;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (buffer.size() != n) {
        buffer.assign(n, 0);
    }
    auto copyPlane = [](uint8_t* to, int toLine, const uint8_t* from, int fromLine, int rows) {
        if (fromLine == toLine) {
            std::memcpy(to, from, static_cast<size_t>(toLine) * rows);
            return;
        }
        const int bytes = std::min(toLine, fromLine);
        for (int r = 0; r < rows; ++r)
            std::memcpy(to + static_cast<size_t>(r) * toLine, from + static_cast<size_t>(r) * fromLine, bytes);
    };
    uint8_t* y = buffer.data();
    copyPlane(y, w, frame.data[0], frame.linesize[0], h);
    copyPlane(y + ySize, cw, frame.data[1], frame.linesize[1], ch);
    copyPlane(y + ySize + cSize, cw, frame.data[2], frame.linesize[2], ch);
    ++copies;
}

// ---- widget -----------------------------------------------------------------

XVideoWidget::XVideoWidget(QWidget* parent) : QOpenGLWidget(parent) {
    render_proxy_ = new XVideoRenderProxy();
    tick_ = XVideoUploadTick::attach(this);
}

XVideoWidget::~XVideoWidget() {
    tick_->detach(this);
    tick_ = nullptr;
    if (initialized_ && context()) {
        makeCurrent();
        if (textures_[0]) glDeleteTextures(3, textures_);
        program_.removeAllShaders();
        doneCurrent();
    }
    // Every player that had this proxy has given it back by now (see header).
    delete render_proxy_;
    render_proxy_ = nullptr;
    zplayer::release_picture(heldPicture_);
    heldPicture_ = nullptr;
    zplayer::free_scaler(scaler_);
    scaler_ = nullptr;
}

bool XVideoWidget::demoMode() const { return (hub_ ? hub_ : VideoDataManager::instance())->isDemoMode(); }

void XVideoWidget::setClearColour() {
    if (demoMode())
        glClearColor(0.0f, 0.07f, 0.13f, 1.0f);
    else
        glClearColor(0.12f, 0.15f, 0.17f, 1.0f);
}

void XVideoWidget::initializeGL() {
    if (g_gl_major.load() == 0) {
        // The widget's own context tells the version; a probe context of its
        // own would cost a context creation on the GUI thread.
        const QSurfaceFormat f = context()->format();
        LOG_INFO("OpenGL Version Major %d %d", f.majorVersion(), f.minorVersion());
        LOG_DEBUG("OpenGL Version Major: %d OpenGL Version Minor: %d", f.majorVersion(), f.minorVersion());
        g_gl_major = f.majorVersion() > 0 ? f.majorVersion() : 2;
    }
    LOG_DEBUG("initializeGL");
    std::lock_guard<std::recursive_mutex> lk(render_proxy_->mutex);
    initializeOpenGLFunctions();
    const bool desktop = g_gl_major.load() > 2 && !context()->isOpenGLES();
    const bool v = program_.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
    const bool f = program_.addShaderFromSourceCode(QOpenGLShader::Fragment,
                                                    desktop ? kFragmentShaderDesktop : kFragmentShaderLowp);
    LOG_DEBUG("addShader vertex %d fragment %d", v ? 1 : 0, f ? 1 : 0);
    program_.bindAttributeLocation("vertexIn", kVertexLocation);
    program_.bindAttributeLocation("textureIn", kTextureLocation);
    const bool linked = program_.link();
    LOG_DEBUG("program.link() = %d", linked ? 1 : 0);
    const bool bound = program_.bind();
    LOG_DEBUG("program.bind() = %d", bound ? 1 : 0);

    std::memcpy(vertices_, kFullQuad, sizeof(vertices_));
    glVertexAttribPointer(kVertexLocation, 2, GL_FLOAT, GL_FALSE, 0, vertices_);
    glEnableVertexAttribArray(kVertexLocation);
    glVertexAttribPointer(kTextureLocation, 2, GL_FLOAT, GL_FALSE, 0, kTexCoords);
    glEnableVertexAttribArray(kTextureLocation);
    texUniform_ = program_.uniformLocation("tex_rgba");
    setClearColour();
    warmUpDraw();
    initialized_ = true;
}

void XVideoWidget::warmUpDraw() {
    // A software driver (llvmpipe) compiles the code of a draw on its first
    // use in a context, several milliseconds. Done here, that happens while this
    // surface is first shown, one cell at a time; left to the first picture,
    // it lands on the window compose that paints every cell opened since the
    // last one. The draw has the state of paintGL: an RGBA texture of a size
    // that is no power of two, sampled linearly with clamped edges, into a
    // frame buffer of the widget's own kind.
    QOpenGLFramebufferObject target(4, 4, QOpenGLFramebufferObject::CombinedDepthStencil);
    if (!target.isValid() || !target.bind()) return;
    const unsigned char texels[3 * 3 * 4] = {};
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 3, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glViewport(0, 0, 4, 4);
    glClear(GL_COLOR_BUFFER_BIT);
    glActiveTexture(GL_TEXTURE0);
    program_.setUniformValue(texUniform_, 0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
    target.release();
}

void XVideoWidget::myInit(int w, int h, const void* pixels) {
    LOG_INFO("myInit width = %d this=0x%p", w, static_cast<void*>(this));
    rebuilding_ = true;
    {
        texWidth_ = w;
        texHeight_ = h;
        if (textures_[0]) {
            glBindTexture(GL_TEXTURE_2D, 0);
            glDeleteTextures(3, textures_);
        }
        glGenTextures(3, textures_);
        glBindTexture(GL_TEXTURE_2D, textures_[0]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    rebuilding_ = false;
}

void XVideoWidget::checkVideo() {
    if (!uploadPicture()) return;
    emit aboutToRepaint();
    update();
}

QSize XVideoWidget::shownSize() const {
    const qreal dpr = devicePixelRatioF();
    const int ww = static_cast<int>(width() * dpr), wh = static_cast<int>(height() * dpr);
    const int pw = pictureWidth_, ph = pictureHeight_;
    if (ww <= 0 || wh <= 0) return QSize(pw, ph);
    const QSize quad = fittedQuad(ww, wh, pw, ph);
    int qw = quad.width(), qh = quad.height();
    if (qw >= pw || qh >= ph) return QSize(pw, ph);
    // A width in whole groups of 16 pixels and an even height take the
    // player library's faster conversion; the quad stretches it by the few
    // pixels left out.
    if (qw >= 32) qw &= ~15;
    if (qh >= 2) qh &= ~1;
    return QSize(std::max(qw, 1), std::max(qh, 1));
}

bool XVideoWidget::uploadPicture() {
    if (!isVisible() || painting_.load() || !initialized_) return false;
    bool fresh = false;
    void* drop = nullptr;
    {
        // A new picture changes hands by swapping buffers; the upload below
        // runs without the proxy's mutex. Holding it there would stall the
        // picture copy of this cell's player, and with it (through the
        // process-wide render mutex that the copy runs under) every cell's.
        std::lock_guard<std::recursive_mutex> lk(render_proxy_->mutex);
        XVideoRenderProxy& p = *render_proxy_;
        if (p.newPicture && (p.held || !p.buffer.empty()) && p.width > 0 && p.height > 0) {
            drop = heldPicture_;
            heldPicture_ = p.held;
            p.held = nullptr;
            if (heldPicture_)
                heldPlanes_ = p.heldPlanes;
            else
                picture_.swap(p.buffer);
            pictureWidth_ = p.width;
            pictureHeight_ = p.height;
            picturePlanar_ = p.planar;
            p.newPicture = false;
            fresh = true;
        }
    }
    // The picture shown before goes back to the library outside the mutex.
    zplayer::release_picture(drop);
    if ((!heldPicture_ && picture_.empty()) || pictureWidth_ == 0 || pictureHeight_ == 0) return false;
    const uint8_t* pixels = picture_.data();
    int w = pictureWidth_, h = pictureHeight_;
    if (picturePlanar_) {
        // Only the picture of this tick is converted, and only as large as
        // it is drawn; a held picture is converted again only when the
        // surface changed size.
        const QSize target = shownSize();
        if (fresh || target != convertedSize_) {
            video_render_planes_t src = heldPlanes_;
            if (!heldPicture_) {
                const int cw = (pictureWidth_ + 1) / 2, ch = (pictureHeight_ + 1) / 2;
                const size_t ySize = static_cast<size_t>(pictureWidth_) * pictureHeight_;
                src.data[0] = picture_.data();
                src.data[1] = src.data[0] + ySize;
                src.data[2] = src.data[1] + static_cast<size_t>(cw) * ch;
                src.linesize[0] = pictureWidth_;
                src.linesize[1] = src.linesize[2] = cw;
                src.width = pictureWidth_;
                src.height = pictureHeight_;
            }
            converted_.resize(static_cast<size_t>(target.width()) * target.height() * 4);
            convertedSize_ = QSize();
            if (!zplayer::scale_to_rgba(&scaler_, src, converted_.data(), target.width(), target.height()))
                return false;
            convertedSize_ = target;
            ++conversions_;
        }
        pixels = converted_.data();
        w = convertedSize_.width();
        h = convertedSize_.height();
    }
    makeCurrent();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (w != texWidth_ || h != texHeight_) {
        // A new texture takes the picture in the same call.
        myInit(w, h, pixels);
    } else {
        glBindTexture(GL_TEXTURE_2D, textures_[0]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texWidth_, texHeight_, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    doneCurrent();
    shownWidth_ = w;
    shownHeight_ = h;
    ++uploads_;
    return true;
}

void XVideoWidget::apply_background() {
    if (!initialized_) return;
    std::lock_guard<std::recursive_mutex> lk(render_proxy_->mutex);
    makeCurrent();
    setClearColour();
    doneCurrent();
    update();
}

QSize XVideoWidget::video_size() const {
    if (!render_proxy_) return QSize(0, 0);
    std::lock_guard<std::recursive_mutex> lk(render_proxy_->mutex);
    return QSize(render_proxy_->width, render_proxy_->height);
}

void XVideoWidget::wait_render() { std::lock_guard<std::recursive_mutex> lk(render_proxy_->mutex); }

void XVideoWidget::resizeGL(int w, int h) { LOG_DEBUG("resizeGL %d:%d", w, h); }

void XVideoWidget::paintGL() {
    if (rebuilding_.load() || !render_proxy_) {
        // Nothing to draw yet: the clear colour only.
        if (initialized_) {
            setClearColour();
            glClear(GL_COLOR_BUFFER_BIT);
        }
        return;
    }
    painting_ = true;
    {
        // The texture holds the widget's own copy of the picture: drawing
        // needs no lock of the proxy.
        const int ww = width();
        const int wh = height();
        glClear(GL_COLOR_BUFFER_BIT);
        if (texWidth_ != 0 && texHeight_ != 0 && texWidth_ == shownWidth_ && texHeight_ == shownHeight_ && ww > 0 &&
            wh > 0 && pictureWidth_ > 0 && pictureHeight_ > 0) {
            // The picture's own aspect: a texture made smaller may be a pixel off it.
            const QSize quad = fittedQuad(ww, wh, pictureWidth_, pictureHeight_);
            const int qw = quad.width(), qh = quad.height();
            const float x = static_cast<float>(ww - qw) / ww;
            const float y = static_cast<float>(wh - qh) / wh;
            const GLfloat v[8] = {x - 1, y - 1, 1 - x, y - 1, x - 1, 1 - y, 1 - x, 1 - y};
            std::memcpy(vertices_, v, sizeof(vertices_));
            program_.bind();
            glVertexAttribPointer(kVertexLocation, 2, GL_FLOAT, GL_FALSE, 0, vertices_);
            glEnableVertexAttribArray(kVertexLocation);
            glVertexAttribPointer(kTextureLocation, 2, GL_FLOAT, GL_FALSE, 0, kTexCoords);
            glEnableVertexAttribArray(kTextureLocation);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, textures_[0]);
            program_.setUniformValue(texUniform_, 0);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        } else {
            setClearColour();
            glClear(GL_COLOR_BUFFER_BIT);
        }
    }
    painting_ = false;
}
