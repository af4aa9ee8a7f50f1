#include "button_audit.h"

#include <QAbstractButton>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace looks_test {

namespace {

// True when every pixel of `rect` in `img` has the same colour (a fully
// transparent picture counts as one colour).
bool oneColour(const QImage& img, const QRect& rect) {
    const QRect r = rect.intersected(img.rect());
    if (r.isEmpty()) return true;
    const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = argb.pixel(r.topLeft());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            // Transparent pixels differ only in their hidden colour.
            if (qAlpha(line[x]) == 0 && qAlpha(first) == 0) continue;
            if (line[x] != first) return false;
        }
    }
    return true;
}

// The button's icon draws a picture with some shape in it; a picture that
// does not load gives a null pixmap, a placeholder square one colour.
bool iconDraws(const QAbstractButton* b) {
    const QIcon icon = b->icon();
    if (icon.isNull()) return false;
    QSize size = b->iconSize();
    if (size.isEmpty()) size = QSize(16, 16);
    const QPixmap pm = icon.pixmap(size);
    if (pm.isNull()) return false;
    const QImage img = pm.toImage();
    return !oneColour(img, img.rect());
}

// The middle of the button's grab, inside the border and rounded corners
// that a style sheet draws around an empty box.
bool middleIsOneColour(QAbstractButton* b) {
    const QImage img = b->grab().toImage();
    if (img.isNull()) return true;
    const int dx = qMax(2, img.width() / 5);
    const int dy = qMax(2, img.height() / 5);
    return oneColour(img, img.rect().adjusted(dx, dy, -dx, -dy));
}

QString objectPath(QWidget* w, QWidget* root) {
    QStringList parts;
    for (QWidget* p = w; p; p = p->parentWidget()) {
        parts.prepend(p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className())
                                                : p->objectName());
        if (p == root) break;
    }
    // The button's own name and its two nearest named parents are enough
    // to find it.
    while (parts.size() > 3) parts.removeFirst();
    return parts.join(QLatin1Char('/'));
}

}  // namespace

QStringList blankButtons(QWidget* root, const QString& window) {
    QList<QAbstractButton*> buttons = root->findChildren<QAbstractButton*>();
    if (auto* self = qobject_cast<QAbstractButton*>(root)) buttons.prepend(self);
    QStringList out;
    for (QAbstractButton* b : buttons) {
        if (!b->isVisible() || b->width() <= 0 || b->height() <= 0) continue;
        // A button scrolled or clipped out of its window is not seen.
        if (b->visibleRegion().isEmpty()) continue;
        if (!b->text().trimmed().isEmpty()) continue;
        if (iconDraws(b)) continue;
        if (!middleIsOneColour(b)) continue;
        out << QStringLiteral("%1: %2 (%3)").arg(window, objectPath(b, root),
                                                 QString::fromLatin1(b->metaObject()->className()));
    }
    out.removeDuplicates();
    return out;
}

void saveGallery(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("ORV_GALLERY_DIR");
    if (dir.isEmpty() || !w) return;
    QDir().mkpath(dir);
    // The window as the screen shows it (at the screen's scale).
    w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace looks_test
