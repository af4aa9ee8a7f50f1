#include "button_audit.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QRegularExpression>
#include <QToolButton>
#include <QWidget>

#include <unistd.h>

#include "gui_test_env.h"
#include "x11_window_manager.h"

namespace looks_test {

namespace {

// Two colours an eye cannot tell apart: a picture drawn in (almost) the
// colour of what lies under it, as a blue icon on a blue box, shows nothing.
bool sameColour(QRgb a, QRgb b) {
    constexpr int kNear = 24;
    return qAbs(qRed(a) - qRed(b)) <= kNear && qAbs(qGreen(a) - qGreen(b)) <= kNear &&
           qAbs(qBlue(a) - qBlue(b)) <= kNear && qAbs(qAlpha(a) - qAlpha(b)) <= kNear;
}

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
            if (!sameColour(line[x], first)) return false;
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

// The middle of the button's grab (inside the border and rounded corners
// that a style sheet draws around an empty box) holds no picture: each of
// its rows is one colour, as a flat fill or a bevel's vertical gradient is.
bool middleIsEmpty(QAbstractButton* b) {
    const QImage img = b->grab().toImage();
    if (img.isNull()) return true;
    const int dx = qMax(2, img.width() / 5);
    const int dy = qMax(2, img.height() / 5);
    const QRect middle = img.rect().adjusted(dx, dy, -dx, -dy);
    for (int y = middle.top(); y <= middle.bottom(); ++y)
        if (!oneColour(img, QRect(middle.left(), y, middle.width(), 1))) return false;
    return true;
}

// What the style sheet draws on the button beyond its box: the grab as it is
// against a grab with every style-sheet image turned off. Answers whether an
// image shows, and one that is a flat one-colour rectangle (a placeholder
// square) does not count.
bool styleSheetImageShows(QAbstractButton* b) {
    const QImage shown = b->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage bare = grabWithoutPictures(b, false);
    if (shown.size() != bare.size()) return true;
    QRect box;
    int count = 0;
    QRgb colour = 0;
    bool oneColour = true;
    for (int y = 0; y < shown.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        const QRgb* c = reinterpret_cast<const QRgb*>(bare.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x) {
            if (sameColour(a[x], c[x])) continue;
            if (count == 0) colour = a[x];
            else if (!sameColour(a[x], colour)) oneColour = false;
            ++count;
            box |= QRect(x, y, 1, 1);
        }
    }
    if (count == 0) return false;
    return !(oneColour && count == box.width() * box.height());
}

// The button draws its text: a tool button showing its icon only draws the
// text only when it has no icon at all (a picture that fails to load still
// counts as an icon, and the button stays empty).
bool textShows(const QAbstractButton* b) {
    if (b->text().trimmed().isEmpty()) return false;
    auto* tool = qobject_cast<const QToolButton*>(b);
    return !(tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull());
}

}  // namespace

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

QImage grabWithoutPictures(QWidget* b, bool withoutIcon, bool keepBackground) {
    const QString own = b->styleSheet();
    // A transparent picture draws nothing ("none" is not a value every one
    // of these properties takes).
    static const QString clear = [] {
        const QString path = QDir::temp().filePath(QStringLiteral("orv_looks_clear_%1.png").arg(getpid()));
        QImage pixel(1, 1, QImage::Format_ARGB32);
        pixel.fill(Qt::transparent);
        pixel.save(path);
        return path;
    }();
    const QString off = keepBackground
                            ? QStringLiteral("image: url(%1);").arg(clear)
                            : QStringLiteral("image: url(%1); border-image: none; background-image: url(%1);").arg(clear);
    if (own.contains(QLatin1Char('{')))
        b->setStyleSheet(own + QStringLiteral("\n* { ") + off + QStringLiteral(" }"));
    else if (own.trimmed().isEmpty() || own.trimmed().endsWith(QLatin1Char(';')))
        b->setStyleSheet(own + off);
    else
        b->setStyleSheet(own + QLatin1Char(';') + off);
    // After the style sheet, which may set the icon itself: an icon of the
    // same size that draws nothing keeps the text where it was.
    auto* button = withoutIcon ? qobject_cast<QAbstractButton*>(b) : nullptr;
    const QIcon icon = button ? button->icon() : QIcon();
    if (!icon.isNull()) {
        QPixmap nothing(button->iconSize() * button->devicePixelRatioF());
        nothing.fill(Qt::transparent);
        button->setIcon(QIcon(nothing));
    }
    const QImage bare = b->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (!icon.isNull()) button->setIcon(icon);
    b->setStyleSheet(own);
    return bare;
}

namespace {

// Where the X server has the window of `w`, in the screen's pixels. A
// connection of its own: Qt's may hold requests it has not sent yet.
QPoint nativeOrigin(QWidget* w) {
    static wm_test::XInput x;
    return x.origin(w->window()->winId());
}

// Where the X server has the window of `w` (its top-left corner, in Qt's
// units), for a failure's message.
QPoint placeOnScreen(QWidget* w) {
    const QPoint native = nativeOrigin(w);
    const qreal ratio = w->window()->devicePixelRatioF();
    return QPoint(qRound(native.x() / ratio), qRound(native.y() / ratio));
}

// The button, as it draws now, shows nothing.
bool showsNothing(QAbstractButton* b) {
    if (textShows(b)) return false;
    if (iconDraws(b)) return false;
    if (middleIsEmpty(b)) return true;  // nothing at all where a picture would sit
    if (qobject_cast<QPushButton*>(b) || qobject_cast<QToolButton*>(b)) {
        // The box of a push or tool button is drawn by the style (a bevel, a
        // border): only a style-sheet image shows what it is.
        auto* tool = qobject_cast<QToolButton*>(b);
        if (tool && tool->arrowType() != Qt::NoArrow) return false;
        return !styleSheetImageShows(b);
    }
    // Check boxes, radio buttons and the like draw their own state.
    return false;
}

// A state a user can put a button in, set on the button and taken back
// without a signal (a checked state must not start what a click would).
struct ButtonState {
    const char* name;
    bool hover, pressed, checked, disabled;
};

const ButtonState kStates[] = {
    {"", false, false, false, false},
    {"hover", true, false, false, false},
    {"pressed", true, true, false, false},
    {"checked", false, false, true, false},
    {"checked+hover", true, false, true, false},
    {"checked+pressed", true, true, true, false},
    {"disabled", false, false, false, true},
};

// A style sheet draws a button as hovered only while the pointer is over it
// (the widget's flag alone is not enough), so the pointer is moved there.
class StateSetter {
public:
    StateSetter(QAbstractButton* b, const ButtonState& s)
        : b_(b), cursor_(QCursor::pos()), down_(b->isDown()), checked_(b->isChecked()), enabled_(b->isEnabled()) {
        const QSignalBlocker quiet(b_);
        const QPoint inside = b_->mapToGlobal(b_->rect().center());
        // Under X the pointer's arrival comes back as an event of its own.
        inPlace_ = pointerTo(b_, s.hover ? inside : outsideOf(b_));
        reached_ = inPlace_ && gui_test::waitFor([&] { return b_->underMouse() == s.hover; }, 15000);
        b_->setDown(s.pressed);
        if (b_->isCheckable()) b_->setChecked(s.checked);
        if (s.disabled) b_->setEnabled(false);
    }
    ~StateSetter() {
        const QSignalBlocker quiet(b_);
        b_->setEnabled(enabled_);
        if (b_->isCheckable()) b_->setChecked(checked_);
        b_->setDown(down_);
        QCursor::setPos(cursor_);
        QCoreApplication::processEvents();
    }

private:
    // A point beside the button, inside its window where there is room.
    static QPoint outsideOf(QWidget* b) {
        const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
        return QPoint(r.left() > 2 ? r.left() - 2 : r.right() + 2, r.center().y());
    }

public:
    // The pointer is where the state wants it.
    bool reached() const { return reached_; }
    // The X server had the button's window where Qt has it.
    bool inPlace() const { return inPlace_; }

private:
    QAbstractButton* b_;
    QPoint cursor_;
    bool down_, checked_, enabled_;
    bool reached_ = false;
    bool inPlace_ = false;
};

QStringList audit(QWidget* root, const QString& window, bool everyState) {
    QList<QAbstractButton*> buttons = root->findChildren<QAbstractButton*>();
    if (auto* self = qobject_cast<QAbstractButton*>(root)) buttons.prepend(self);
    QStringList out;
    for (QAbstractButton* b : buttons) {
        if (!b->isVisible() || b->width() <= 0 || b->height() <= 0) continue;
        // A button scrolled or clipped out of its window is not seen.
        if (b->visibleRegion().isEmpty()) continue;
        for (const ButtonState& state : kStates) {
            if (!everyState && *state.name) break;
            if (state.checked && !b->isCheckable()) continue;
            bool blank, reached = true, inPlace = true;
            QPixmap drawn;
            if (!everyState) {
                // As the button is now.
                blank = showsNothing(b);
                if (blank) drawn = b->grab();
            } else {
                const StateSetter set(b, state);
                reached = set.reached();
                inPlace = set.inPlace();
                blank = showsNothing(b);
                if (blank) drawn = b->grab();
            }
            QString name = QString::fromLatin1(state.name);
            if (!reached) {
                const QPoint at = b->mapToGlobal(b->rect().center());
                const QPoint put = b->window()->mapToGlobal(QPoint(0, 0));
                const QPoint seen = placeOnScreen(b);
                const QString why = inPlace ? QStringLiteral("the pointer did not get to %1,%2").arg(at.x()).arg(at.y())
                                            : QStringLiteral("its window is at %1,%2 on the screen, not at %3,%4")
                                                  .arg(seen.x())
                                                  .arg(seen.y())
                                                  .arg(put.x())
                                                  .arg(put.y());
                out << QStringLiteral("%1: %2 (%3) [%4: %5]")
                           .arg(window, objectPath(b, root), QString::fromLatin1(b->metaObject()->className()),
                                name.isEmpty() ? QStringLiteral("normal") : name, why);
                continue;
            }
            if (!blank) continue;
            const QString dir = qEnvironmentVariable("ORV_GALLERY_DIR");
            if (!dir.isEmpty()) {
                // The offender as drawn, beside the gallery's pictures.
                QDir().mkpath(dir + QStringLiteral("/blank"));
                QString file = window + QLatin1Char('_') + objectPath(b, root) +
                               (name.isEmpty() ? QString() : QLatin1Char('_') + name);
                file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]+")), QStringLiteral("_"));
                drawn.save(dir + QStringLiteral("/blank/") + file + QStringLiteral(".png"));
            }
            out << QStringLiteral("%1: %2 (%3)%4")
                       .arg(window, objectPath(b, root), QString::fromLatin1(b->metaObject()->className()),
                            name.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(name));
        }
    }
    out.removeDuplicates();
    return out;
}

}  // namespace

bool waitInPlace(QWidget* w, int ms) {
    QWidget* top = w->window();
    return gui_test::waitFor(
        [&] {
            if (!top->isVisible()) return false;
            // At a scale above 1 a window manager may put a window between
            // two of Qt's units, which Qt rounds.
            const qreal ratio = top->devicePixelRatioF();
            const QPoint put = top->mapToGlobal(QPoint(0, 0));
            const QPoint native = nativeOrigin(top);
            return qAbs(native.x() - put.x() * ratio) < ratio && qAbs(native.y() - put.y() * ratio) < ratio;
        },
        ms);
}

bool pointerTo(QWidget* w, const QPoint& global) {
    if (!waitInPlace(w)) return false;
    QCursor::setPos(global);
    return true;
}

QStringList blankButtons(QWidget* root, const QString& window) { return audit(root, window, false); }

QStringList blankButtonStates(QWidget* root, const QString& window) { return audit(root, window, true); }

void saveGallery(QWidget* w, const QString& name, bool fromScreen) {
    const QString dir = qEnvironmentVariable("ORV_GALLERY_DIR");
    if (dir.isEmpty() || !w) return;
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (fromScreen && w->screen()) {
        // What the X server shows over the window, overlay windows and the
        // video surface included.
        const QRect r = w->frameGeometry();
        w->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(file);
        return;
    }
    // The window as it draws itself (at the screen's scale).
    w->grab().save(file);
}

}  // namespace looks_test
