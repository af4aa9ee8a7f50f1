/*
 * Loads and scales pictures for screens with a pixel ratio above 1. Sizes passed in and out are
 * logical; the pixmaps hold size times ratio pixels and carry the ratio, so that painting brings
 * them back to the logical size. centredPicture() combines the other helpers.
 */
#include "orv/ui/resources/pictures.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QtMath>

namespace {

// The only twins the resource build renders.
constexpr qreal kTwinRatio = 2.0;

QString twinPath(const QString& path) {
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (dot <= slash) return path + QStringLiteral("@2x");
    return path.left(dot) + QStringLiteral("@2x") + path.mid(dot);
}

}  // namespace

qreal pictureRatio() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without an application object, or with one that has no GUI, the cast gives null and the
    // ratio is 1.
    return app ? app->devicePixelRatio() : 1.0;
}

QPixmap loadPicture(const QString& path, qreal ratio) {
    if (ratio > 1.0) {
        const QString twin = twinPath(path);
        if (QFile::exists(twin)) {
            QPixmap picture(twin);
            if (!picture.isNull()) {
                // Set to the twin's own ratio and not the requested one: at 1.5 the twin is used
                // as well, and its pixels are still double.
                picture.setDevicePixelRatio(kTwinRatio);
                return picture;
            }
        }
    }
    return QPixmap(path);
}

QSize pictureSize(const QPixmap& picture) {
    const qreal ratio = picture.devicePixelRatio();
    if (ratio <= 1.0) return picture.size();
    // A 48 x 48 pixmap with ratio 2 gives 24 x 24.
    return QSize(qRound(picture.width() / ratio), qRound(picture.height() / ratio));
}

QPixmap scaledPicture(const QPixmap& picture, const QSize& size, Qt::AspectRatioMode mode, qreal ratio) {
    if (picture.isNull()) return picture;
    const qreal r = ratio > 1.0 ? ratio : 1.0;
    // For 6 x 6 at ratio 2 this makes 12 x 12 pixels, which the ratio set below shows as 6 x 6
    // again.
    QPixmap scaled = picture.scaled(size * r, mode, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(r);
    return scaled;
}

QPixmap pictureCanvas(const QSize& size, qreal ratio) {
    const qreal r = ratio > 1.0 ? ratio : 1.0;
    // Rounded up so that a fractional ratio cuts nothing off: 25 at 1.25 is 31.25 and becomes 32
    // pixels.
    QPixmap canvas(QSize(qCeil(size.width() * r), qCeil(size.height() * r)));
    canvas.setDevicePixelRatio(r);
    // A new pixmap has undefined content, so it must be filled before painting.
    canvas.fill(Qt::transparent);
    return canvas;
}

QPixmap centredPicture(const QString& path, const QSize& size, qreal ratio) {
    QPixmap canvas = pictureCanvas(size, ratio);
    const QPixmap picture = loadPicture(path, ratio);
    if (!picture.isNull()) {
        const QSize own = pictureSize(picture);
        QPainter p(&canvas);
        // Logical units throughout: a 24 wide picture on a 40 wide canvas starts at 8. A larger
        // picture gets a negative offset and loses its edges on both sides; a missing one leaves
        // the canvas transparent.
        p.drawPixmap((size.width() - own.width()) / 2, (size.height() - own.height()) / 2, picture);
    }
    return canvas;
}
