// What a playing cell shows of its picture in the pages that hold cells,
// with the program's style sheet: the overlay's bottom row (the bit rate and
// the tool buttons) lies clear on the picture, so its bottom rows (a
// camera's time stamp, the test pattern's lowest strip) are not covered.
#include <QApplication>
#include <QFile>
#include <QLabel>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "cell_test_env.h"
#include "data_test_env.h"
#include "orv/ui/resources/orv_resources.h"
#include "orv/ui/video/control/float_tool_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/playback/video_relay_page_widget.h"
#include "orv/ui/video/video_living_page_widget.h"

using namespace data_test;
using namespace cell_test;

namespace {

class CellPicture : public CellFixture {
protected:
    void SetUp() override {
        CellFixture::SetUp();
        initUiResources();
        QFile css(QStringLiteral(":/files/stylesheet.css"));
        ASSERT_TRUE(css.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
    }
    void TearDown() override {
        qApp->setStyleSheet(QString());
        CellFixture::TearDown();
    }
};

}  // namespace

TEST_F(CellPicture, BottomRowsShowInTheLiveAndPlaybackPages) {
    if (!has_gl_display()) GTEST_SKIP() << "no OpenGL display (run under the test script's Xvfb)";
    const struct {
        const char* name;
        std::function<QWidget*()> make;
    } pages[] = {
        {"live view", [&] { return new VideoLivingPageWidget(nullptr, hub_.get()); }},
        {"playback", [&] { return new VideoRelayPageWidget(nullptr, hub_.get()); }},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        std::unique_ptr<QWidget> page(p.make());
        page->resize(1000, 800);
        page->show();
        // A cell of the page's own (the page's grid picks its cells itself):
        // it takes the page's style as a cell of the grid does.
        auto* cell = new VideoWidget(page.get(), hub_.get(), ai_.get());
        cell->setClock([this] { return now(); });
        cell->setGeometry(0, 0, 484, 364);  // the surface is 480 x 360: the 4:3 picture fills it
        cell->show();
        cell->raise();
        ASSERT_TRUE(wait_until([cell] { return cell->isVisible(); }, 5000));
        open_live(cell);
        XVideoWidget* surface = cell->videoSurface();
        ASSERT_TRUE(wait_until([&] { return surface->textureSize() == QSize(320, 240); }));
        FloatToolWidget* overlay = cell->overlay();
        ASSERT_TRUE(wait_until([&] { return overlay->isVisible(); }, 5000));
        QWidget* toolRow = overlay->findChild<QWidget*>(QStringLiteral("toolWidget"));
        ASSERT_TRUE(toolRow && toolRow->isVisible());

        // Along the bottom rows, left of the bit rate, the cell shows what
        // the surface drew. The picture moves, so a few tries may be needed
        // to catch both grabs on one picture.
        const QPoint origin = surface->mapTo(cell, QPoint(0, 0));
        const int rowTop = toolRow->mapTo(cell, QPoint(0, 0)).y();
        int differing = 0, varied = 0;
        EXPECT_TRUE(wait_until(
            [&] {
                const QImage shown = cell->grab().toImage().convertToFormat(QImage::Format_RGB32);
                const QImage drawn = surface->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
                differing = varied = 0;
                QRgb first = 0;
                for (int y = rowTop + 4; y < rowTop + toolRow->height() - 2; y += 6)
                    for (int x = 10; x < 300; x += 7) {
                        const QPoint s(x, y);
                        const QPoint d = s - origin;
                        if (!drawn.rect().contains(d) || !shown.rect().contains(s)) continue;
                        const QRgb want = drawn.pixel(d);
                        if (first == 0) first = want;
                        if (want != first) ++varied;
                        const QRgb got = shown.pixel(s);
                        if (std::abs(qRed(got) - qRed(want)) > 12 || std::abs(qGreen(got) - qGreen(want)) > 12 ||
                            std::abs(qBlue(got) - qBlue(want)) > 12)
                            ++differing;
                    }
                return differing == 0 && varied > 10;
            },
            10000))
            << differing << " pixels of the bottom rows differ from the picture; " << varied << " vary";
        cell->closePlayer(true);
    }
}
