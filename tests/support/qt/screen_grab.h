// What the X server shows, for tests of see-through windows on the test
// script's Xvfb (which runs no compositing manager): a backdrop window with
// a picture that no window draws by itself, and grabs of the screen (not of
// a widget) to compare with it. Widget tests on xcb only.
#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

#include "data_test_env.h"

namespace screen_test {

// A frameless top-level window painted with bright vertical stripes of four
// colours, 8 pixels each: nothing black, and not one colour.
class Backdrop : public QWidget {
public:
    explicit Backdrop(const QRect& global) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
        setGeometry(global);
    }
    static QRgb colourAt(int x) {
        static const QRgb colours[] = {qRgb(230, 60, 60), qRgb(60, 200, 90), qRgb(150, 70, 210), qRgb(240, 220, 70)};
        return colours[(x / 8) % 4];
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int x = 0; x < width(); x += 8) p.fillRect(QRect(x, 0, 8, height()), QColor(colourAt(x)));
    }
};

inline bool exposed(QWidget* w) { return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed(); }

// The screen's pixels in a global rectangle.
inline QImage grab_screen(const QRect& global) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, global.x(), global.y(), global.width(), global.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

inline bool near_colour(QRgb a, QRgb b, int tolerance = 40) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

inline bool is_black(QRgb c) { return qRed(c) < 24 && qGreen(c) < 24 && qBlue(c) < 24; }

// Raises the backdrop and then `top` above it until the screen shows, at
// every global point of `clear`, the backdrop's own colour there, and at
// every point of `drawn` something else (the window is up and drawn). Other
// tests share the display, so a window of theirs may pass over ours for a
// while: the check repeats until `timeout_ms`.
template <typename ClearPoints, typename DrawnPoints>
bool shows_backdrop(Backdrop& backdrop, QWidget* top, const ClearPoints& clear, const DrawnPoints& drawn,
                    int timeout_ms = 15000, QImage* last = nullptr) {
    return data_test::wait_until(
        [&] {
            backdrop.raise();
            top->raise();
            const QRect area = backdrop.geometry().united(top->frameGeometry());
            const QImage screen = grab_screen(area);
            if (last) *last = screen;
            for (const QPoint& g : clear) {
                const QPoint at = g - area.topLeft();
                if (!screen.rect().contains(at)) return false;
                const QRgb want = Backdrop::colourAt(g.x() - backdrop.x());
                if (!near_colour(screen.pixel(at), want)) return false;
            }
            for (const QPoint& g : drawn) {
                const QPoint at = g - area.topLeft();
                if (!screen.rect().contains(at)) return false;
                if (near_colour(screen.pixel(at), Backdrop::colourAt(g.x() - backdrop.x()))) return false;
            }
            return true;
        },
        timeout_ms);
}

}  // namespace screen_test
