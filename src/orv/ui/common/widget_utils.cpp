#include "orv/ui/common/widget_utils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QVector>
#include <QWidget>

#include <cmath>

QMainWindow* findMainWindow() {
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        if (QMainWindow* main = qobject_cast<QMainWindow*>(w)) return main;
    }
    return nullptr;
}

void centerOnParent(QWidget* w) {
    if (!w || !w->parentWidget()) return;
    const QWidget* p = w->parentWidget();
    w->move(p->x() + (p->width() - w->width()) / 2, p->y() + (p->height() - w->height()) / 2);
}

void centerInParent(QWidget* w) {
    if (!w) return;
    if (const QWidget* p = w->parentWidget()) {
        const QRect g = p->geometry();
        w->move(g.width() / 2 - w->width() / 2, g.height() / 2 - w->height() / 2);
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    w->move(area.x() + area.width() / 2 - w->width() / 2, area.y() + area.height() / 2 - w->height() / 2);
}

namespace {

QRect primaryAvailable() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

void setFullScreenGeometry(QWidget* w) {
    if (!w) return;
    w->setGeometry(fitOnScreen(widgetScreenGeometry(w), w->screen(), true));
}

namespace {

// One axis of fitOnScreen, in device-independent pixels from the screen's
// origin (which Qt does not scale): the area [areaStart, areaStart +
// areaLength) and the window [start, start + length) that must stay in it.
void fitSpan(int areaStart, int areaLength, qreal ratio, int& start, int& length) {
    length = qBound(0, length, areaLength);
    start = qBound(areaStart, start, areaStart + areaLength - length);
    // Qt's own conversion of a window's place and size.
    const auto device = [ratio](int v) { return qRound(v * ratio); };
    // Where the area lies in device pixels: exactly known at a whole ratio
    // and at the screen's own origin; otherwise only as far as the rounding
    // that gave its logical values allows, taken at its narrowest.
    const qreal slack = 1e-9;
    const bool whole = qFuzzyCompare(ratio, qreal(qRound(ratio)));
    int lastStart = device(areaStart);
    int firstEnd = device(areaStart + areaLength);
    if (!whole) {
        const int firstStart = areaStart == 0 ? 0 : int(std::ceil((areaStart - 0.5) * ratio - slack));
        lastStart = areaStart == 0 ? 0 : int(std::ceil((areaStart + 0.5) * ratio - slack)) - 1;
        firstEnd = firstStart + int(std::ceil((areaLength - 0.5) * ratio - slack));
    }
    while (device(start) < lastStart && start < areaStart + areaLength) ++start;
    while (length > 0 && device(start) + device(length) > firstEnd) {
        if (start > areaStart && device(start - 1) >= lastStart)
            --start;
        else
            --length;
    }
}

}  // namespace

QRect fitOnScreen(const QRect& wanted, const QScreen* screen, bool whole) {
    if (!screen) return wanted;
    const QRect area = whole ? screen->geometry() : screen->availableGeometry();
    const QPoint origin = screen->geometry().topLeft();
    const qreal ratio = screen->devicePixelRatio();
    int x = wanted.x() - origin.x(), width = wanted.width();
    int y = wanted.y() - origin.y(), height = wanted.height();
    fitSpan(area.x() - origin.x(), area.width(), ratio, x, width);
    fitSpan(area.y() - origin.y(), area.height(), ratio, y, height);
    return QRect(origin.x() + x, origin.y() + y, width, height);
}

void fitWindowOnScreen(QWidget* window) {
    if (!window || !window->isWindow()) return;
    if (window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QScreen* screen = window->screen();
    const QRect frame = window->frameGeometry();
    const QRect fitted = fitOnScreen(frame, screen);
    if (fitted == frame) return;
    const QRect inner = window->geometry();
    const QRect to = fitted.adjusted(inner.left() - frame.left(), inner.top() - frame.top(),
                                     inner.right() - frame.right(), inner.bottom() - frame.bottom());
    if (to.width() < window->minimumWidth() || to.height() < window->minimumHeight())
        window->setMinimumSize(window->minimumSize().boundedTo(to.size()));
    window->setGeometry(to);
}

QRect screenRect(int screen) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screen < 0 || screen >= screens.size()) return primaryAvailable();
    return screens.at(screen)->geometry();
}

QRect widgetScreenGeometry(QWidget* w) {
    if (!w) return primaryAvailable();
    const QScreen* screen = w->screen();
    return screen ? screen->geometry() : primaryAvailable();
}

QSize screenSize(int screen) { return screenRect(screen).size(); }

QSize widgetScreenSize(QWidget* w) { return widgetScreenGeometry(w).size(); }

int styleTitleBarHeight() { return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight); }

void makeInformingWindow(QWidget* window) {
    if (!window) return;
    // Qt closes every open pop-up when it shows a new top-level window that
    // is not a tool window (or a pop-up or tooltip itself). A focus policy
    // only keeps Qt's own focus chain away; a window manager activates any
    // new window that neither asks to be shown without activation (a user
    // time of 0) nor refuses input in its hints.
    window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setFocusPolicy(Qt::NoFocus);
}

QString styledLinkText(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("<a "), QStringLiteral("<a style=color:#2177ff; "));
    return out;
}

QPixmap scaledPixmap(const QPixmap& pixmap, int width, int height) {
    if (height == 0) height = width;
    return pixmap.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QPixmap circlePixmap(const QPixmap& pixmap, int radius) {
    if (pixmap.isNull()) return pixmap;
    if (radius == 0) radius = pixmap.width() / 2;
    const int d = 2 * radius;
    const QPixmap scaled = pixmap.scaled(d, d, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap out(d, d);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addEllipse(0, 0, d, d);
    painter.setClipPath(clip);
    painter.drawPixmap(0, 0, d, d, scaled);
    return out;
}

namespace {

// Every position in `text` where a cut keeps grapheme clusters whole, from
// 0 to the text's length.
QVector<int> graphemeCuts(const QString& text) {
    QVector<int> cuts;
    cuts.append(0);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int p = finder.toNextBoundary(); p > 0; p = finder.toNextBoundary()) cuts.append(p);
    if (cuts.last() != text.size()) cuts.append(text.size());
    return cuts;
}

// The last index i of `cuts` for which fits(i) holds, fits being true at
// `lo` and falling from true to false once; binary search, so a 300-character
// name costs a handful of measurements.
template <class Fits>
int lastFitting(int lo, int hi, Fits fits) {
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

const char kElideKeeperName[] = "orvPlatformText";

// Keeps a label's whole platform text and elides it again when the label's
// width changes. A child of the label, so it goes with it.
class PlatformTextKeeper : public QObject {
public:
    explicit PlatformTextKeeper(QLabel* label) : QObject(label), label_(label) {
        setObjectName(QLatin1String(kElideKeeperName));
        label->installEventFilter(this);
    }

    void set(const QString& text, Qt::TextElideMode mode, int width) {
        text_ = text;
        mode_ = mode;
        width_ = width;
        wrap_ = false;
        apply();
    }

    void setWrapped(const QString& text) {
        text_ = text;
        mode_ = Qt::ElideNone;
        width_ = -1;
        wrap_ = true;
        apply();
    }

    const QString& text() const { return text_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != label_ || (!wrap_ && (mode_ == Qt::ElideNone || width_ >= 0))) return false;
        switch (event->type()) {
        case QEvent::Resize:
            if (label_->contentsRect().width() != shownWidth_) apply();
            break;
        case QEvent::Show:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            apply();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void apply() {
        label_->setTextFormat(Qt::PlainText);
        if (wrap_) {
            // A label of fixed width has it before it is shown; any other
            // is broken again once laid out.
            shownWidth_ = label_->contentsRect().width();
            label_->setText(wrapGraphemes(label_->fontMetrics(), text_, shownWidth_ - 2 * label_->margin()));
            return;
        }
        if (mode_ == Qt::ElideNone) {
            label_->setText(text_);
            return;
        }
        if (width_ < 0 && !label_->isVisible()) {
            // Not laid out yet (a label's width before its window is shown
            // is a default): keep the whole text; showing elides it.
            shownWidth_ = -1;
            label_->setText(text_);
            return;
        }
        shownWidth_ = width_ >= 0 ? width_ : label_->contentsRect().width();
        label_->setText(elideGraphemes(label_->fontMetrics(), text_, mode_, shownWidth_));
    }

    QLabel* label_;
    QString text_;
    Qt::TextElideMode mode_ = Qt::ElideNone;
    int width_ = -1;
    bool wrap_ = false;
    int shownWidth_ = -1;
};

const char kButtonKeeperName[] = "orvPlatformButtonText";

class PlatformButtonTextKeeper : public QObject {
public:
    explicit PlatformButtonTextKeeper(QAbstractButton* button) : QObject(button), button_(button) {
        setObjectName(QLatin1String(kButtonKeeperName));
        button->installEventFilter(this);
    }

    void set(const QString& text, const QString& suffix) {
        text_ = text;
        suffix_ = suffix;
        apply();
    }

    QString whole() const { return text_ + suffix_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != button_) return false;
        switch (event->type()) {
        case QEvent::Resize:
            if (button_->width() != shownWidth_) apply();
            break;
        case QEvent::Show:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            apply();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // The width the button's style leaves for its text: the button's width
    // less what the style adds around an empty text (frame, margins,
    // padding from the style sheet) and the icon with its gap.
    int textRoom() const {
        QStyleOptionButton option;
        option.initFrom(button_);
        option.icon = button_->icon();
        option.iconSize = button_->iconSize();
        const QSize bare = button_->style()
                               ->sizeFromContents(QStyle::CT_PushButton, &option, QSize(0, 0), button_)
                               .expandedTo(QSize(0, 0));
        int room = button_->width() - bare.width();
        if (!option.icon.isNull()) room -= option.iconSize.width() + 4;
        return room;
    }

    void apply() {
        if (!button_->isVisible()) {
            shownWidth_ = -1;
            button_->setText(text_ + suffix_);
            return;
        }
        shownWidth_ = button_->width();
        const QFontMetrics metrics = button_->fontMetrics();
        const int room = textRoom() - metrics.horizontalAdvance(suffix_);
        button_->setText(elideGraphemes(metrics, text_, Qt::ElideRight, room) + suffix_);
    }

    QAbstractButton* button_;
    QString text_;
    QString suffix_;
    int shownWidth_ = -1;
};

PlatformTextKeeper* keeperOf(const QLabel* label) {
    return label->findChild<PlatformTextKeeper*>(QLatin1String(kElideKeeperName), Qt::FindDirectChildrenOnly);
}

}  // namespace

QString elideGraphemes(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int width) {
    if (mode == Qt::ElideNone || metrics.horizontalAdvance(text) <= width) return text;
    const QString ellipsis(QChar(0x2026));
    const int room = width - metrics.horizontalAdvance(ellipsis);
    if (room < 0) return QString();
    const QVector<int> cuts = graphemeCuts(text);
    const int last = cuts.size() - 1;
    const auto advance = [&](int from, int to) { return metrics.horizontalAdvance(text.mid(from, to - from)); };
    switch (mode) {
    case Qt::ElideLeft: {
        // The longest tail that fits: the index of its first cut, searched
        // as the count of cuts dropped from the end.
        const int kept = lastFitting(0, last, [&](int n) { return advance(cuts[last - n], text.size()) <= room; });
        return ellipsis + text.mid(cuts[last - kept]);
    }
    case Qt::ElideMiddle: {
        const int head = lastFitting(0, last, [&](int i) { return advance(0, cuts[i]) <= room / 2; });
        const int headWidth = advance(0, cuts[head]);
        const int kept = lastFitting(0, last - head, [&](int n) {
            return headWidth + advance(cuts[last - n], text.size()) <= room;
        });
        return text.left(cuts[head]) + ellipsis + text.mid(cuts[last - kept]);
    }
    default: {
        const int head = lastFitting(0, last, [&](int i) { return advance(0, cuts[i]) <= room; });
        return text.left(cuts[head]) + ellipsis;
    }
    }
}

QString wrapGraphemes(const QFontMetrics& metrics, const QString& text, int width) {
    if (width <= 0 || metrics.horizontalAdvance(text) <= width) return text;
    const QVector<int> cuts = graphemeCuts(text);
    const int last = cuts.size() - 1;
    const auto advance = [&](int from, int to) { return metrics.horizontalAdvance(text.mid(from, to - from)); };
    // The cuts (indexes into `cuts`) that end each line when lines are
    // filled up to `limit`; a cluster wider than the limit is a line alone.
    const auto breaks = [&](int limit) {
        QVector<int> ends;
        for (int start = 0; start < last;) {
            const int end = lastFitting(start + 1, last, [&](int i) { return advance(cuts[start], cuts[i]) <= limit; });
            ends.append(end);
            start = end;
        }
        return ends;
    };
    // As few lines as fit the width, then the narrowest limit that needs no
    // more of them, so the lines come out even ("abcd efgh", not
    // "abcdefg h").
    const int lines = breaks(width).size();
    int lo = 1, hi = width;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (breaks(mid).size() <= lines)
            hi = mid;
        else
            lo = mid + 1;
    }
    QString out;
    int start = 0;
    for (int end : breaks(lo)) {
        if (!out.isEmpty()) out += QLatin1Char('\n');
        out += text.mid(cuts[start], cuts[end] - cuts[start]);
        start = end;
    }
    return out;
}

void setPlatformWrappedText(QLabel* label, const QString& text) {
    if (!label) return;
    PlatformTextKeeper* keeper = keeperOf(label);
    if (!keeper) keeper = new PlatformTextKeeper(label);
    keeper->setWrapped(text);
}

void setPlatformText(QLabel* label, const QString& text, Qt::TextElideMode mode, int width) {
    if (!label) return;
    PlatformTextKeeper* keeper = keeperOf(label);
    if (!keeper) keeper = new PlatformTextKeeper(label);
    keeper->set(text, mode, width);
}

QString platformText(const QLabel* label) {
    if (!label) return QString();
    const PlatformTextKeeper* keeper = keeperOf(label);
    return keeper ? keeper->text() : label->text();
}

void setPlatformButtonText(QAbstractButton* button, const QString& text, const QString& suffix) {
    if (!button) return;
    auto* keeper = button->findChild<PlatformButtonTextKeeper*>(QLatin1String(kButtonKeeperName),
                                                                Qt::FindDirectChildrenOnly);
    if (!keeper) {
        keeper = new PlatformButtonTextKeeper(button);
        button->setSizePolicy(QSizePolicy::Ignored, button->sizePolicy().verticalPolicy());
    }
    keeper->set(text, suffix);
}

void setPlatformToolTip(QWidget* widget, const QString& text) {
    if (!widget) return;
    widget->setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap));
}

QString platformButtonText(const QAbstractButton* button) {
    if (!button) return QString();
    const auto* keeper = button->findChild<PlatformButtonTextKeeper*>(QLatin1String(kButtonKeeperName),
                                                                      Qt::FindDirectChildrenOnly);
    return keeper ? keeper->whole() : button->text();
}
