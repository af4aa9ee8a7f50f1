// The OpenGL picture surface under Xvfb: pictures handed to the proxy are
// uploaded and drawn centred with their aspect kept (read back from the
// frame buffer), nothing is uploaded while hidden, a size change re-creates
// the texture, and the clear colour follows the demo look.
#include <QEvent>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cell_test_env.h"
#include "data_test_env.h"
#include "support/ffmpeg_tool.h"
#include "orv/net/orv_api.h"
#include "orv/player/player_close_manager.h"
#include "orv/player/zplayer.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"

using namespace data_test;

namespace {

// One solid picture of the given colour.
struct picture {
    picture(int w, int h, uint8_t r, uint8_t g, uint8_t b) : bytes(static_cast<size_t>(w) * h * 4) {
        for (size_t i = 0; i < bytes.size(); i += 4) {
            bytes[i] = r;
            bytes[i + 1] = g;
            bytes[i + 2] = b;
            bytes[i + 3] = 255;
        }
        frame.data = bytes.data();
        frame.width = w;
        frame.height = h;
    }
    std::vector<uint8_t> bytes;
    video_render_frame_t frame{};
};

bool near(QRgb c, int r, int g, int b) {
    return std::abs(qRed(c) - r) <= 3 && std::abs(qGreen(c) - g) <= 3 && std::abs(qBlue(c) - b) <= 3;
}

// Hands a player's pictures on to a surface's proxy and counts the kept
// pictures once each hand-over is complete. The player calls it under the
// process-wide render mutex, so no other picture is on its way then and the
// count is what is held: sampled at any other moment it can include a picture
// being handed in while the one it replaces is not yet let go.
class KeptPictureCount : public video_render_interface {
public:
    explicit KeptPictureCount(video_render_interface* to) : to_(to), before_(zplayer::kept_pictures()) {}
    void render(const video_render_frame_t* frame) override {
        to_->render(frame);
        sample();
    }
    bool takes_planes() const override { return to_->takes_planes(); }
    void render_planes(const video_render_planes_t* frame) override {
        to_->render_planes(frame);
        sample();
    }
    // The most pictures held after any hand-over, beyond those held before.
    int64_t most() const { return most_.load(); }

private:
    void sample() {
        const int64_t kept = zplayer::kept_pictures() - before_;
        int64_t most = most_.load();
        while (kept > most && !most_.compare_exchange_weak(most, kept)) {}
    }
    video_render_interface* to_;
    const int64_t before_;
    std::atomic<int64_t> most_{0};
};

class Surface : public ::testing::Test {
protected:
    void SetUp() override {
        if (!cell_test::has_gl_display()) GTEST_SKIP() << "no OpenGL display (run under the test script's Xvfb)";
        api_.reset(new orv_api());
        cache_.reset(new data_config_t(api_.get()));
        hub_.reset(new VideoDataManager(cache_.get()));
    }
    std::unique_ptr<XVideoWidget> make(int w, int h) {
        std::unique_ptr<XVideoWidget> v(new XVideoWidget());
        v->setHub(hub_.get());
        v->resize(w, h);
        v->show();
        EXPECT_TRUE(wait_until([&] { return v->isVisible() && v->isValid(); }, 5000));
        return v;
    }
    // Hands the picture over and waits until it is on the texture.
    static void deliver(XVideoWidget* v, const picture& p) {
        const int64_t before = v->uploads();
        v->proxy()->render(&p.frame);
        ASSERT_TRUE(wait_until(
            [&] { return v->uploads() > before && v->textureSize() == QSize(p.frame.width, p.frame.height); }));
    }

    std::unique_ptr<orv_api> api_;
    std::unique_ptr<data_config_t> cache_;
    std::unique_ptr<VideoDataManager> hub_;
};

}  // namespace

TEST_F(Surface, PictureIsDrawnCentredWithItsAspectKept) {
    struct row {
        int ww, wh, pw, ph;
        QRect picture;  // where the picture must be, in widget pixels
    };
    const std::vector<row> rows = {
        {400, 400, 1920, 1080, QRect(0, 88, 400, 225)},  // bars above and below
        {1000, 300, 640, 480, QRect(300, 0, 400, 300)},  // bars left and right
        {320, 240, 320, 240, QRect(0, 0, 320, 240)},     // exact fit
    };
    for (const row& r : rows) {
        auto v = make(r.ww, r.wh);
        picture p(r.pw, r.ph, 250, 20, 20);
        deliver(v.get(), p);
        const QImage img = v->grabFramebuffer();
        ASSERT_EQ(QSize(r.ww, r.wh), img.size());
        const QRect in = r.picture.adjusted(2, 2, -2, -2);
        for (QPoint pt : {in.topLeft(), in.bottomRight(), in.center()})
            EXPECT_TRUE(near(img.pixel(pt), 250, 20, 20)) << r.pw << "x" << r.ph << " at " << pt.x() << "," << pt.y();
        // Outside the picture: the clear colour (0.12, 0.15, 0.17).
        for (QPoint pt : {QPoint(r.picture.left() - 3, r.wh / 2), QPoint(r.ww / 2, r.picture.top() - 3),
                          QPoint(r.picture.right() + 3, r.wh / 2), QPoint(r.ww / 2, r.picture.bottom() + 3)}) {
            if (!QRect(0, 0, r.ww, r.wh).contains(pt)) continue;
            EXPECT_TRUE(near(img.pixel(pt), 31, 38, 43)) << r.pw << "x" << r.ph << " at " << pt.x() << "," << pt.y();
        }
    }
}

// A player hands its pictures to the surface as decoded: only the picture
// an upload tick takes is converted to RGBA, and only as large as the
// surface draws it; the proxy still tells the picture's own size.
TEST_F(Surface, PlayerPicturesAreConvertedOnlyWhenShownAndAtTheDrawnSize) {
    TempDir dir;
    const std::string file = dir.path() + "/clip.mp4";
    ASSERT_TRUE(
        orv_test::runFfmpeg("-f lavfi -i testsrc=size=1280x720:rate=25 -t 6 -c:v libx264 -preset ultrafast "
                            "-pix_fmt yuv420p '" +
                            file + "'"));
    auto v = make(320, 240);
    zplayer* player = new zplayer();
    player->set_view(v->render_proxy(), true);
    ASSERT_TRUE(player->open_hls(file.c_str(), 1, 0, 0));
    ASSERT_TRUE(player->play_live());
    ASSERT_TRUE(wait_until([&] { return v->proxy()->pictures.load() >= 30 && v->uploads() >= 8; }, 20000))
        << v->proxy()->pictures.load() << " pictures, " << v->uploads() << " uploads";
    EXPECT_EQ(QSize(1280, 720), v->video_size());
    EXPECT_EQ(QSize(320, 180), v->textureSize());
    const int64_t pictures = v->proxy()->pictures.load();
    const int64_t conversions = v->conversions();
    EXPECT_GT(conversions, 0);
    EXPECT_LE(conversions, v->uploads());
    EXPECT_LT(conversions, pictures);
    // Drawn: the test picture's colour bars inside the fitted quad.
    const QImage img = v->grabFramebuffer();
    std::set<QRgb> colours;
    for (int x = 8; x < 320; x += 16) colours.insert(img.pixel(x, 60) & 0xf0f0f0);
    EXPECT_GE(colours.size(), 4u);
    // A smaller surface gets a smaller conversion.
    v->resize(160, 120);
    EXPECT_TRUE(wait_until([&] { return v->textureSize() == QSize(160, 90); }, 5000)) << v->textureSize().width();

    player->set_view(nullptr, true);
    player_close_manager* manager = player_close_manager::instance();
    manager->start_thread();
    manager->close_player(player, true);
    EXPECT_TRUE(wait_until([&] { return !manager->is_player_closing(player, true); }, 10000));
}

// The decoded pictures are kept, not copied: pictures no tick takes are
// never read, at most the proxy's latest and the surface's shown one are
// held, the shown one can still be converted anew after the player closed,
// and every held picture goes back with the surface.
TEST_F(Surface, PlayerPicturesAreKeptWithoutACopyAndLetGoWithTheSurface) {
    TempDir dir;
    const std::string file = dir.path() + "/clip.mp4";
    ASSERT_TRUE(
        orv_test::runFfmpeg("-f lavfi -i testsrc=size=640x360:rate=25 -t 6 -c:v libx264 -preset ultrafast "
                            "-pix_fmt yuv420p '" +
                            file + "'"));
    const int64_t keptBefore = zplayer::kept_pictures();
    auto v = make(320, 240);
    KeptPictureCount counted(v->render_proxy());
    zplayer* player = new zplayer();
    player->set_view(&counted, true);
    ASSERT_TRUE(player->open_hls(file.c_str(), 1, 0, 0));
    ASSERT_TRUE(player->play_live());
    ASSERT_TRUE(wait_until([&] { return v->proxy()->pictures.load() >= 30 && v->uploads() >= 8; }, 20000))
        << v->proxy()->pictures.load() << " pictures, " << v->uploads() << " uploads";
    EXPECT_EQ(0, v->proxy()->copies.load());
    EXPECT_GE(counted.most(), 1);
    EXPECT_LE(counted.most(), 2);
    EXPECT_EQ(QSize(320, 180), v->textureSize());

    player->set_view(nullptr, true);
    player_close_manager* manager = player_close_manager::instance();
    manager->start_thread();
    manager->close_player(player, true);
    EXPECT_TRUE(wait_until([&] { return !manager->is_player_closing(player, true); }, 10000));
    // The player is gone; the held picture is converted again for a new size.
    const int64_t conversions = v->conversions();
    v->resize(160, 120);
    EXPECT_TRUE(wait_until([&] { return v->textureSize() == QSize(160, 90); }, 5000)) << v->textureSize().width();
    EXPECT_GT(v->conversions(), conversions);
    const QImage img = v->grabFramebuffer();
    std::set<QRgb> colours;
    for (int x = 4; x < 160; x += 8) colours.insert(img.pixel(x, 40) & 0xf0f0f0);
    EXPECT_GE(colours.size(), 4u);
    v.reset();
    EXPECT_EQ(keptBefore, zplayer::kept_pictures());
}

TEST_F(Surface, ClearColourBeforeTheFirstPictureAndInDemoMode) {
    auto v = make(200, 100);
    QImage img = v->grabFramebuffer();
    EXPECT_TRUE(near(img.pixel(100, 50), 31, 38, 43));
    EXPECT_EQ(QSize(0, 0), v->video_size());
    hub_->setDemoMode(true);
    v->apply_background();
    img = v->grabFramebuffer();
    EXPECT_TRUE(near(img.pixel(100, 50), 0, 18, 33));
}

TEST_F(Surface, HiddenSurfaceUploadsNothingAndASizeChangeRebuildsTheTexture) {
    auto v = make(320, 240);
    picture first(320, 240, 10, 200, 10);
    deliver(v.get(), first);
    v->hide();
    const int64_t uploads = v->uploads();
    picture second(640, 360, 10, 10, 200);
    v->proxy()->render(&second.frame);
    spin(400);  // five upload periods
    EXPECT_EQ(uploads, v->uploads());
    EXPECT_EQ(QSize(640, 360), v->video_size());  // the proxy keeps the latest picture
    EXPECT_EQ(QSize(320, 240), v->textureSize());
    v->show();
    ASSERT_TRUE(wait_until([&] { return v->textureSize() == QSize(640, 360) && v->uploads() > uploads; }));
    const QImage img = v->grabFramebuffer();
    EXPECT_TRUE(near(img.pixel(160, 120), 10, 10, 200));
    // A null frame or one without data changes nothing.
    v->proxy()->render(nullptr);
    video_render_frame_t empty{};
    v->proxy()->render(&empty);
    EXPECT_EQ(QSize(640, 360), v->video_size());
}

// Surfaces share one upload tick: every surface has uploaded before any of
// them repaints, so a window holding several cells composes once per tick
// instead of once per cell.
TEST_F(Surface, SurfacesOfOneWindowUploadOnOneTickAndComposeOnce) {
    struct ComposeCounter : QObject {
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::UpdateRequest) ++count;
            return false;
        }
        int count = 0;
    } composes;
    QWidget window;
    window.resize(640, 240);
    window.installEventFilter(&composes);
    std::vector<XVideoWidget*> surfaces;
    std::vector<std::unique_ptr<picture>> pictures;
    for (int i = 0; i < 4; ++i) {
        auto* v = new XVideoWidget(&window);
        v->setHub(hub_.get());
        v->setGeometry(160 * i, 0, 160, 240);
        surfaces.push_back(v);
        pictures.emplace_back(new picture(160, 120, 40 * i, 100, 100));
    }
    window.show();
    ASSERT_TRUE(wait_until(
        [&] {
            for (XVideoWidget* v : surfaces)
                if (!v->isValid()) return false;
            return true;
        },
        5000));
    for (size_t i = 0; i < surfaces.size(); ++i) surfaces[i]->proxy()->render(&pictures[i]->frame);
    ASSERT_TRUE(wait_until([&] {
        for (XVideoWidget* v : surfaces)
            if (v->uploads() == 0) return false;
        return true;
    }));

    // At every repaint of any surface, all have the same number of uploads.
    int unequal = 0, repaints = 0;
    for (XVideoWidget* v : surfaces) {
        QObject::connect(v, &XVideoWidget::aboutToRepaint, &window, [&] {
            ++repaints;
            for (XVideoWidget* other : surfaces)
                if (other->uploads() != surfaces.front()->uploads()) ++unequal;
        });
    }
    const int64_t ticks0 = surfaces.front()->uploads();
    const int composes0 = composes.count;
    ASSERT_TRUE(wait_until([&] { return surfaces.front()->uploads() >= ticks0 + 10; }, 10000));
    const int64_t ticks = surfaces.front()->uploads() - ticks0;
    EXPECT_EQ(0, unequal);
    EXPECT_GE(repaints, 4 * 10);
    // One compose per tick (a little slack for the window's own repaints);
    // four unaligned timers would need up to four per tick.
    EXPECT_LE(composes.count - composes0, ticks + 3) << "ticks " << ticks;
}
