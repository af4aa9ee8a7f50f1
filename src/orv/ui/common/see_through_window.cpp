#include "orv/ui/common/see_through_window.h"

#include <QChildEvent>
#include <QEvent>
#include <QImage>
#include <QLayout>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <vector>

#include "orv/ui/common/compositing_check.h"

namespace {

// Nowhere on the window: an empty mask would show the whole window.
const QRect kNothing(-1, -1, 1, 1);

}  // namespace

SeeThroughWindow::SeeThroughWindow(QWidget* window, int minAlpha)
    : QObject(window), window_(window), minAlpha_(minAlpha < 1 ? 1 : minAlpha) {
    watch(window_);
    shaping_ = !hasCompositingManager();
    refresh();
}

void SeeThroughWindow::setShaping(bool on) {
    if (shaping_ == on) return;
    shaping_ = on;
    if (shaping_)
        refresh();
    else
        window_->clearMask();
}

void SeeThroughWindow::setKeptRegion(const QRegion& region) {
    if (kept_ == region) return;
    kept_ = region;
    refresh();
}

void SeeThroughWindow::refresh() {
    if (!shaping_ || pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this]() {
        pending_ = false;
        applyNow();
    });
}

void SeeThroughWindow::applyNow() {
    if (!shaping_ || window_->size().isEmpty()) return;
    drawing_ = true;
    QRegion shape = paintedRegion(window_, minAlpha_);
    drawing_ = false;
    shape += kept_;
    if (shape.isEmpty()) shape = kNothing;
    if (window_->mask() != shape) window_->setMask(shape);
}

QRegion SeeThroughWindow::paintedRegion(QWidget* window, int minAlpha) {
    const QSize size = window->size();
    if (size.isEmpty()) return QRegion();
    // Drawn at the screen's pixel ratio, so thin strokes and text edges are
    // judged as the screen shows them.
    const qreal ratio = window->devicePixelRatioF() > 0 ? window->devicePixelRatioF() : 1.0;
    QImage image(QSize(qCeil(size.width() * ratio), qCeil(size.height() * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    if (window->layout()) window->layout()->activate();
    window->render(&image, QPoint(), QRegion(),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);

    // One band of rectangles per run of rows with the same spans, in the
    // y-x order QRegion::setRects takes.
    QVector<QRect> rects;
    std::vector<int> spans, previous;  // start and end (exclusive) pairs
    std::vector<char> row(static_cast<size_t>(size.width()));
    int band = 0;
    int previousY = -2;
    for (int y = 0; y < size.height(); ++y) {
        std::fill(row.begin(), row.end(), 0);
        const int top = static_cast<int>(std::floor(y * ratio));
        const int bottom = std::min(image.height(), static_cast<int>(std::floor((y + 1) * ratio)));
        for (int dy = top; dy < std::max(bottom, top + 1) && dy < image.height(); ++dy) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(dy));
            for (int dx = 0; dx < image.width(); ++dx) {
                if (qAlpha(line[dx]) < minAlpha) continue;
                const int x = std::min(size.width() - 1, static_cast<int>(dx / ratio));
                row[static_cast<size_t>(x)] = 1;
            }
        }
        spans.clear();
        for (int x = 0; x < size.width();) {
            if (!row[static_cast<size_t>(x)]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < size.width() && row[static_cast<size_t>(x)]) ++x;
            spans.push_back(start);
            spans.push_back(x);
        }
        if (!spans.empty() && spans == previous && previousY == y - 1) {
            for (int i = band; i < rects.size(); ++i) rects[i].setBottom(y);
        } else if (!spans.empty()) {
            band = rects.size();
            for (size_t i = 0; i < spans.size(); i += 2) rects.append(QRect(spans[i], y, spans[i + 1] - spans[i], 1));
        }
        if (!spans.empty()) previousY = y;
        previous.swap(spans);
    }
    QRegion region;
    if (!rects.isEmpty()) region.setRects(rects.constData(), rects.size());
    return region;
}

void SeeThroughWindow::watch(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children())
        if (child->isWidgetType()) watch(child);
}

bool SeeThroughWindow::eventFilter(QObject* watched, QEvent* event) {
    if (drawing_) return false;
    switch (event->type()) {
        case QEvent::ChildAdded: {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child->isWidgetType()) watch(child);
            refresh();
            break;
        }
        case QEvent::Move:
            // The window's own moves do not change its shape.
            if (watched != window_) refresh();
            break;
        case QEvent::Show:
            // Shaped before it is mapped, so it never shows black at all.
            if (watched == window_)
                applyNow();
            else
                refresh();
            break;
        case QEvent::Paint:
        case QEvent::Hide:
        case QEvent::Resize:
        case QEvent::LayoutRequest:
        case QEvent::StyleChange:
            refresh();
            break;
        default:
            break;
    }
    return false;
}
