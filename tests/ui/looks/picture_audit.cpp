#include "picture_audit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDir>
#include <QDirIterator>
#include <QPainter>
#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>
#include <QStyle>
#include <QStyledItemDelegate>

#include "button_audit.h"

namespace looks_test {

namespace {

// The options a view hands its delegate, which Qt keeps protected.
struct ViewOptions : QAbstractItemView {
    using QAbstractItemView::viewOptions;
};
struct DelegateOptions : QStyledItemDelegate {
    using QStyledItemDelegate::initStyleOption;
};

bool oneColour(const QImage& argb, const QRect& r) {
    const QRgb first = argb.pixel(r.topLeft());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x)
            if (line[x] != first) return false;
    }
    return true;
}

// With ORV_GALLERY_DIR set, the blown-up picture as drawn, beside the
// gallery's pictures.
void saveOffender(const QImage& picture, const QString& window, const QString& path) {
    const QString dir = qEnvironmentVariable("ORV_GALLERY_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir + QStringLiteral("/blurred"));
    QString file = window + QLatin1Char('_') + path;
    file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]+")), QStringLiteral("_"));
    picture.save(dir + QStringLiteral("/blurred/") + file + QStringLiteral(".png"));
}

// The box of the pixels that differ between two grabs of one widget.
QRect differences(const QImage& shown, const QImage& other) {
    QRect box;
    if (shown.size() != other.size()) return box;
    const QImage a = shown.convertToFormat(QImage::Format_ARGB32), c = other.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* q = reinterpret_cast<const QRgb*>(c.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (p[x] != q[x]) box |= QRect(x, y, 1, 1);
    }
    return box;
}

bool isVisibleIn(QWidget* w) { return w->isVisible() && w->width() > 0 && w->height() > 0 && !w->visibleRegion().isEmpty(); }

// Labels: Qt draws a label's picture from the pixmap it holds, at the
// pixmap's own ratio or, with scaled contents, over the contents rectangle.
void auditLabels(QWidget* root, const QString& window, qreal ratio, QStringList* out) {
    QList<QLabel*> labels = root->findChildren<QLabel*>();
    if (auto* self = qobject_cast<QLabel*>(root)) labels.prepend(self);
    for (QLabel* l : labels) {
        const QPixmap pm = l->pixmap(Qt::ReturnByValue);
        if (!isVisibleIn(l) || pm.isNull()) continue;
        const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
        if (oneColour(img, img.rect())) continue;
        const QSize shown = l->hasScaledContents() ? l->contentsRect().size() : pm.size() / pm.devicePixelRatio();
        const QSize covered = shown * ratio;
        // A pixel of rounding either way is no blur.
        if (pm.width() + 1 >= covered.width() && pm.height() + 1 >= covered.height()) continue;
        *out << QStringLiteral("%1: %2 (label picture of %3 x %4 pixels over %5 x %6)")
                    .arg(window, objectPath(l, root))
                    .arg(pm.width())
                    .arg(pm.height())
                    .arg(covered.width())
                    .arg(covered.height());
    }
}

// Every twin of the resource tree, with the box of its drawn (not fully
// transparent) pixels, device pixel for device pixel.
struct Twin {
    QImage image;
    QRect drawn;
};
const QVector<Twin>& twins() {
    static const QVector<Twin> all = [] {
        QVector<Twin> out;
        QDirIterator it(QStringLiteral(":/images"), {QStringLiteral("*@2x.png")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            Twin t;
            t.image = QImage(it.next()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            t.image.setDevicePixelRatio(1);
            for (int y = 0; y < t.image.height(); ++y)
                for (int x = 0; x < t.image.width(); ++x)
                    if (qAlpha(t.image.pixel(x, y)) > 0) t.drawn |= QRect(x, y, 1, 1);
            if (!t.drawn.isEmpty()) out << t;
        }
        return out;
    }();
    return all;
}

// Both premultiplied: the colour of a nearly transparent pixel means little.
bool sameIn(const QImage& a, const QImage& b, const QRect& r) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const QRgb* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            if (qAbs(qAlpha(p[x]) - qAlpha(q[x])) > 8 || qAbs(qRed(p[x]) - qRed(q[x])) > 8 ||
                qAbs(qGreen(p[x]) - qGreen(q[x])) > 8 || qAbs(qBlue(p[x]) - qBlue(q[x])) > 8)
                return false;
        }
    }
    return true;
}

// Whether `box` of `shown` is one of the twins drawn pixel for pixel over
// `bare`. Where a twin's edge is the colour under it the box is smaller
// than the twin, so each twin is tried at every place that covers the box.
bool drawnFromTwin(const QImage& shown, const QImage& bare, const QRect& box) {
    QImage under = bare.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    under.setDevicePixelRatio(1);
    const QImage drawn = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (const Twin& t : twins()) {
        const QSize slack = t.drawn.size() - box.size();
        if (slack.width() < 0 || slack.height() < 0 || slack.width() > 6 || slack.height() > 6) continue;
        for (int dy = 0; dy <= slack.height(); ++dy) {
            for (int dx = 0; dx <= slack.width(); ++dx) {
                const QPoint at = box.topLeft() - QPoint(dx, dy) - t.drawn.topLeft();
                const QRect placed = t.drawn.translated(at);
                if (!under.rect().contains(placed)) continue;
                QImage composed = under.copy();
                QPainter p(&composed);
                p.drawImage(at, t.image);
                p.end();
                if (sameIn(composed, drawn, placed)) return true;
            }
        }
    }
    return false;
}

// Buttons: the pixels where the button with its pictures differs from the
// button without them are its pictures (and the text drawn over them). A
// style-sheet "image:" (drawn at its own size, unlike border and background
// images, which stretch) must be one of the twins pixel for pixel: a 1x
// picture blown up, a twin drawn at twice its size, a twin scaled all fail
// that.
void auditButtons(QWidget* root, const QString& window, QStringList* out) {
    QList<QAbstractButton*> buttons = root->findChildren<QAbstractButton*>();
    if (auto* self = qobject_cast<QAbstractButton*>(root)) buttons.prepend(self);
    for (QAbstractButton* b : buttons) {
        if (!isVisibleIn(b)) continue;
        const QImage shown = b->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QRect box = differences(shown, grabWithoutPictures(b, true));
        if (!box.isEmpty() && blownUp(shown, box)) {
            saveOffender(shown.copy(box), window, objectPath(b, root));
            *out << QStringLiteral("%1: %2 (%3 picture)")
                        .arg(window, objectPath(b, root), QString::fromLatin1(b->metaObject()->className()));
            continue;
        }
        // Style-sheet images alone: an icon is drawn at the icon size from
        // the twin (or the plain picture, scaled) by QIcon, and a text over
        // the picture is no twin.
        if (!b->text().trimmed().isEmpty()) continue;
        const QImage bare = grabWithoutPictures(b, false, true);
        box = differences(shown, bare);
        if (box.isEmpty() || drawnFromTwin(shown, bare, box)) continue;
        saveOffender(shown.copy(box), window, objectPath(b, root));
        *out << QStringLiteral("%1: %2 (%3 picture, %4 x %5 pixels, not a twin drawn at its size)")
                    .arg(window, objectPath(b, root), QString::fromLatin1(b->metaObject()->className()))
                    .arg(box.width())
                    .arg(box.height());
    }
}

// Item views: each shown item's icon where the style puts it.
void auditViews(QWidget* root, const QString& window, qreal ratio, QStringList* out) {
    for (QAbstractItemView* view : root->findChildren<QAbstractItemView*>()) {
        if (!isVisibleIn(view) || !view->model()) continue;
        auto* delegate = qobject_cast<QStyledItemDelegate*>(view->itemDelegate());
        if (!delegate) continue;
        const QImage grab = view->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QList<QModelIndex> pending{QModelIndex()};
        int reported = 0;
        while (!pending.isEmpty() && reported < 3) {
            const QModelIndex parent = pending.takeFirst();
            for (int row = 0; row < view->model()->rowCount(parent); ++row) {
                const QModelIndex index = view->model()->index(row, 0, parent);
                if (view->model()->hasChildren(index)) pending << index;
                const QRect rect = view->visualRect(index);
                if (rect.isEmpty() || !view->viewport()->rect().intersects(rect)) continue;
                if (index.data(Qt::DecorationRole).isNull()) continue;
                QStyleOptionViewItem option = (view->*(&ViewOptions::viewOptions))();
                option.rect = rect;
                (delegate->*(&DelegateOptions::initStyleOption))(&option, index);
                const QRect icon = view->style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, view);
                const QRect box(icon.topLeft() * ratio, icon.size() * ratio);
                if (!blownUp(grab, box)) continue;
                saveOffender(grab.copy(box), window, objectPath(view, root));
                *out << QStringLiteral("%1: %2 (icon of the item \"%3\")")
                            .arg(window, objectPath(view, root), index.data(Qt::DisplayRole).toString());
                if (++reported == 3) break;
            }
        }
    }
}

}  // namespace

bool blownUp(const QImage& image, const QRect& box) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRect r = box.intersected(argb.rect());
    if (r.width() < 4 || r.height() < 4 || oneColour(argb, r)) return false;
    for (int oy = 0; oy < 2; ++oy) {
        for (int ox = 0; ox < 2; ++ox) {
            bool blocks = true;
            for (int y = r.top() + oy; blocks && y + 1 <= r.bottom(); y += 2) {
                const QRgb* a = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
                const QRgb* c = reinterpret_cast<const QRgb*>(argb.constScanLine(y + 1));
                for (int x = r.left() + ox; x + 1 <= r.right(); x += 2) {
                    if (a[x + 1] != a[x] || c[x] != a[x] || c[x + 1] != a[x]) {
                        blocks = false;
                        break;
                    }
                }
            }
            if (blocks) return true;
        }
    }
    return false;
}

QStringList blurredPictures(QWidget* root, const QString& window) {
    QStringList out;
    const qreal ratio = root->devicePixelRatioF();
    if (ratio <= 1.0) return out;
    auditLabels(root, window, ratio, &out);
    auditButtons(root, window, &out);
    auditViews(root, window, ratio, &out);
    out.removeDuplicates();
    return out;
}

}  // namespace looks_test
