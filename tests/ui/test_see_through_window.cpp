// The shape a translucent window takes where no compositing manager blends
// it: the pixels it paints (its own painting, its widgets, style sheets) at
// or above an alpha, plus a kept region, and nothing at all (not the whole
// window) when nothing is painted. Offscreen: the shaping is switched on by
// hand; the X server's view of it is tested in tests/ui/video and
// tests/ui/event.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "orv/ui/common/see_through_window.h"

using data_test::wait_until;

namespace {

// A translucent window that fills a few rectangles with black at chosen
// alphas.
class Painted : public QWidget {
public:
    struct Fill {
        QRect rect;
        int alpha;
    };
    Painted() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        resize(200, 100);
    }
    std::vector<Fill> fills;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (const Fill& f : fills) p.fillRect(f.rect, QColor(0, 0, 0, f.alpha));
    }
};

}  // namespace

TEST(SeeThroughWindow, ShapeIsWhatIsPaintedAtTheAlphaAsked) {
    Painted w;
    // Alpha 1 is the mouse-catching fill; 2 and more is meant to be seen.
    w.fills = {{QRect(0, 0, 200, 100), 1}, {QRect(10, 10, 30, 20), 2}, {QRect(60, 10, 30, 20), 153},
               {QRect(120, 50, 40, 40), 255}};
    const struct {
        int minAlpha;
        QRegion want;
    } cases[] = {
        {SeeThroughWindow::kDefaultMinAlpha,
         QRegion(10, 10, 30, 20) + QRegion(60, 10, 30, 20) + QRegion(120, 50, 40, 40)},
        {1, QRegion(0, 0, 200, 100)},
        {154, QRegion(120, 50, 40, 40)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, SeeThroughWindow::paintedRegion(&w, c.minAlpha)) << c.minAlpha;
}

TEST(SeeThroughWindow, WidgetsAndStyleSheetsBelongToTheShape) {
    Painted w;
    auto* styled = new QWidget(&w);
    styled->setAttribute(Qt::WA_StyledBackground);
    styled->setStyleSheet(QStringLiteral("background-color: #80102030;"));
    styled->setGeometry(100, 0, 50, 30);
    auto* label = new QLabel(QStringLiteral("MMMM"), &w);
    label->setGeometry(0, 50, 90, 40);
    const QRegion shape = SeeThroughWindow::paintedRegion(&w, SeeThroughWindow::kDefaultMinAlpha);
    EXPECT_EQ(QRegion(100, 0, 50, 30), shape & QRegion(95, 0, 105, 45));
    // The label's text is in, its clear box is not.
    const QRegion text = shape & QRegion(label->geometry());
    EXPECT_FALSE(text.isEmpty());
    int area = 0;
    for (const QRect& r : text) area += r.width() * r.height();
    EXPECT_LT(area, label->width() * label->height() / 2);
}

TEST(SeeThroughWindow, FollowsTheWindowAndKeepsWhatItIsAsked) {
    Painted w;
    w.fills = {{QRect(10, 10, 30, 20), 200}};
    SeeThroughWindow shape(&w);
    shape.setShaping(true);
    w.show();
    // Shaped before the window is mapped.
    EXPECT_EQ(QRegion(10, 10, 30, 20), w.mask());

    // A widget shown later is painted, so it joins the shape.
    auto* child = new QWidget(&w);
    child->setAttribute(Qt::WA_StyledBackground);
    child->setStyleSheet(QStringLiteral("background-color: #ff0000;"));
    child->setGeometry(100, 60, 20, 20);
    child->show();
    ASSERT_TRUE(wait_until([&] { return w.mask() == QRegion(10, 10, 30, 20) + QRegion(100, 60, 20, 20); }, 5000))
        << w.mask().boundingRect().width();
    child->hide();
    ASSERT_TRUE(wait_until([&] { return w.mask() == QRegion(10, 10, 30, 20); }, 5000));

    shape.setKeptRegion(QRegion(0, 99, 200, 1));
    ASSERT_TRUE(wait_until([&] { return w.mask() == QRegion(10, 10, 30, 20) + QRegion(0, 99, 200, 1); }, 5000));
    shape.setKeptRegion(QRegion());

    // Nothing painted: nothing of the window shows (an empty mask would
    // show all of it).
    w.fills.clear();
    w.update();
    ASSERT_TRUE(wait_until([&] { return (w.mask() & QRegion(w.rect())).isEmpty(); }, 5000));
    EXPECT_FALSE(w.mask().isEmpty());

    shape.setShaping(false);
    EXPECT_TRUE(w.mask().isEmpty());
}
