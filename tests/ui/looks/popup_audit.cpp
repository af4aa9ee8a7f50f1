#include "popup_audit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPointer>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QWidgetAction>

#include <memory>

#include "button_audit.h"
#include "gui_test_env.h"
#include "picture_audit.h"
#include "x11_window_manager.h"

namespace looks_test {

namespace {

constexpr int kDeadlineMs = 60000;

// The options a view hands its delegate, which Qt keeps protected.
struct ViewOptions : QAbstractItemView {
    using QAbstractItemView::viewOptions;
};

// Shown and, in part at least, inside its window (a drop-down's list in its
// pop-up has no visible region of its own to ask).
bool shown(QWidget* w) {
    if (!w->isVisible() || w->width() <= 0 || w->height() <= 0) return false;
    QWidget* top = w->window();
    return top->rect().intersects(QRect(w->mapTo(top, QPoint(0, 0)), w->size()));
}

// A text as a widget draws it: the box of its glyphs (in the widget) and
// the box it may take before the widget clips it.
struct DrawnText {
    QWidget* widget;
    QString text;
    QRect glyphs;
    QRect room;
};

// The glyphs of a one-line `text` laid into `box` with `alignment`, as
// QPainter::drawText puts them: the line's box aligned in `box`, the
// glyphs from its baseline.
QRect glyphBox(const QFontMetrics& fm, const QString& text, const QRect& box, Qt::Alignment alignment,
               Qt::LayoutDirection direction) {
    const QRect line = QStyle::alignedRect(direction, alignment, QSize(fm.horizontalAdvance(text), fm.height()), box);
    const QRect tight = fm.tightBoundingRect(text);
    return QRect(line.left(), line.top() + fm.ascent() + tight.top(), line.width(), tight.height());
}

// The one-line plain texts of the labels and text buttons under `root`,
// where each draws them.
QList<DrawnText> drawnTexts(QWidget* root) {
    QList<DrawnText> out;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (!shown(w)) continue;
        const QFontMetrics fm = w->fontMetrics();
        if (auto* l = qobject_cast<QLabel*>(w)) {
            const QString text = l->text();
            if (text.trimmed().isEmpty() || l->wordWrap() || !l->pixmap(Qt::ReturnByValue).isNull()) continue;
            if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
                continue;
            if (text.contains(QLatin1Char('\n'))) continue;
            const int m = l->margin();
            QRect box = l->contentsRect().adjusted(m, m, -m, -m);
            out << DrawnText{l, text, glyphBox(fm, text, box, l->alignment(), l->layoutDirection()), l->rect()};
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            const QString text = b->text();
            if (text.trimmed().isEmpty() || text.contains(QLatin1Char('\n'))) continue;
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = text;
            option.icon = b->icon();
            option.iconSize = b->iconSize();
            QRect box;
            Qt::Alignment alignment = Qt::AlignCenter;
            if (qobject_cast<QCheckBox*>(b)) {
                box = b->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, b);
                alignment = Qt::AlignLeft | Qt::AlignVCenter;
            } else if (qobject_cast<QRadioButton*>(b)) {
                box = b->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, b);
                alignment = Qt::AlignLeft | Qt::AlignVCenter;
            } else if (qobject_cast<QPushButton*>(b)) {
                // Beside its icon, if it has one: the two are centred together.
                box = b->rect();
                if (!b->icon().isNull()) box.adjust(b->iconSize().width() + 4, 0, 0, 0);
            } else {
                continue;  // tool buttons draw their text beside or under their icons by style
            }
            // A button draws its text inside its own rectangle whatever its
            // style's contents box: only that rectangle clips it.
            out << DrawnText{b, text, glyphBox(fm, text, box, alignment, b->layoutDirection()), b->rect()};
        }
    }
    return out;
}

bool related(QWidget* a, QWidget* b) { return a->isAncestorOf(b) || b->isAncestorOf(a); }

void auditTexts(QWidget* popup, const QString& name, QStringList* out) {
    const QList<DrawnText> texts = drawnTexts(popup);
    for (const DrawnText& t : texts) {
        // A pixel of rounding either way is no cut.
        if (!t.room.adjusted(-1, -1, 1, 1).contains(t.glyphs))
            *out << QStringLiteral("%1: the text \"%2\" of %3 (%4 x %5) is cut: it needs %6 x %7")
                        .arg(name, t.text, objectPath(t.widget, popup))
                        .arg(t.widget->width())
                        .arg(t.widget->height())
                        .arg(t.glyphs.width())
                        .arg(t.glyphs.height());
    }
    for (int i = 0; i < texts.size(); ++i) {
        for (int j = i + 1; j < texts.size(); ++j) {
            const DrawnText& a = texts[i];
            const DrawnText& b = texts[j];
            if (related(a.widget, b.widget)) continue;
            const QRect ra(a.widget->mapTo(popup, a.glyphs.intersected(a.room).topLeft()),
                           a.glyphs.intersected(a.room).size());
            const QRect rb(b.widget->mapTo(popup, b.glyphs.intersected(b.room).topLeft()),
                           b.glyphs.intersected(b.room).size());
            if (ra.intersects(rb))
                *out << QStringLiteral("%1: the text \"%2\" of %3 is drawn over \"%4\" of %5")
                            .arg(name, a.text, objectPath(a.widget, popup), b.text, objectPath(b.widget, popup));
        }
    }
}

// The pixels of the row where its delegate draws the row's text: the row
// drawn as it is against the row drawn from a copy without its text.
QImage textPixels(QAbstractItemView* view, const QModelIndex& index, const QSize& size, qreal ratio) {
    QStyleOptionViewItem option = (view->*(&ViewOptions::viewOptions))();
    option.rect = QRect(QPoint(0, 0), size);
    auto paint = [&](const QModelIndex& i) {
        QImage img(size * ratio, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(ratio);
        img.fill(Qt::transparent);
        QPainter p(&img);
        view->itemDelegate(index)->paint(&p, option, i);
        return img;
    };
    const QImage with = paint(index);
    // On the same row: a delegate may draw a row by its number (the
    // current one of a drop-down checked).
    QStandardItemModel copy(index.row() + 1, 1);
    QMap<int, QVariant> roles = view->model()->itemData(index);
    roles.remove(Qt::DisplayRole);
    copy.setItemData(copy.index(index.row(), 0), roles);
    const QImage without = paint(copy.index(index.row(), 0));
    QImage mask(with.size(), QImage::Format_ARGB32);
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            mask.setPixel(x, y, with.pixel(x, y) == without.pixel(x, y) ? 0u : 0xff000000u);
    return mask;
}

void auditViews(QWidget* popup, const QString& name, QStringList* out) {
    QList<QAbstractItemView*> views = popup->findChildren<QAbstractItemView*>();
    if (auto* self = qobject_cast<QAbstractItemView*>(popup)) views.prepend(self);
    const qreal ratio = popup->devicePixelRatioF();
    for (QAbstractItemView* view : views) {
        if (!shown(view) || !view->model()) continue;
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
            QWidget* w = view->indexWidget(index);
            const QRect rect = view->visualRect(index);
            if (!w || !w->isVisible() || rect.isEmpty()) continue;
            const QString what = QStringLiteral("row %1 (\"%2\") of %3")
                                     .arg(row)
                                     .arg(index.data(Qt::DisplayRole).toString(), objectPath(view, popup));
            const int need = qMax(w->minimumSizeHint().height(), w->minimumHeight());
            if (rect.height() < need)
                *out << QStringLiteral("%1: %2 is %3 high, its %4 needs %5")
                            .arg(name, what)
                            .arg(rect.height())
                            .arg(QString::fromLatin1(w->metaObject()->className()))
                            .arg(need);
            // Where the widget lets what lies under it show, the row's own
            // text must not be drawn there.
            const QImage text = textPixels(view, index, rect.size(), ratio);
            // The widget as it paints itself, on nothing (a grab would lay
            // its window's background under it).
            QImage over(w->size() * ratio, QImage::Format_ARGB32_Premultiplied);
            over.setDevicePixelRatio(ratio);
            over.fill(Qt::transparent);
            w->render(&over, QPoint(), QRegion(), QWidget::DrawChildren);
            const QPoint at = (w->geometry().topLeft() - rect.topLeft()) * ratio;
            int through = 0;
            for (int y = 0; y < over.height(); ++y)
                for (int x = 0; x < over.width(); ++x) {
                    const QPoint p = at + QPoint(x, y);
                    if (text.rect().contains(p) && qAlpha(text.pixel(p)) && qAlpha(over.pixel(x, y)) < 255) ++through;
                }
            if (through > 3)
                *out << QStringLiteral("%1: the text of %2 is drawn under its %3 (%4 pixels show)")
                            .arg(name, what, QString::fromLatin1(w->metaObject()->className()))
                            .arg(through);
        }
    }
}

void auditMenu(QWidget* popup, const QString& name, QStringList* out) {
    auto* menu = qobject_cast<QMenu*>(popup);
    if (!menu) return;
    if (menu->actions().isEmpty()) *out << QStringLiteral("%1: the menu shows no rows").arg(name);
    const QImage drawn = menu->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const qreal ratio = menu->devicePixelRatioF();
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator() || !a->isVisible()) continue;
        // A separator is a line across its row: a row of one colour shows none.
        const QRect row = menu->actionGeometry(a);
        const QRect box(row.topLeft() * ratio, row.size() * ratio);
        const QImage part = drawn.copy(box.intersected(drawn.rect()));
        bool line = false;
        for (int y = 0; y < part.height() && !line; ++y)
            for (int x = 0; x < part.width() && !line; ++x) line = part.pixel(x, y) != part.pixel(0, 0);
        if (!line)
            *out << QStringLiteral("%1: the separator at %2 (%3 high) draws no line").arg(name).arg(row.y()).arg(row.height());
    }
    for (QAction* a : menu->actions()) {
        auto* wa = qobject_cast<QWidgetAction*>(a);
        QWidget* w = wa ? wa->defaultWidget() : nullptr;
        if (!w || !w->isVisible()) continue;
        const int need = qMax(w->minimumSizeHint().height(), w->minimumHeight());
        const int height = menu->actionGeometry(a).height();
        if (height < need || w->height() < need)
            *out << QStringLiteral("%1: the row \"%2\" is %3 high (its widget %4), its %5 needs %6")
                        .arg(name, a->text())
                        .arg(height)
                        .arg(w->height())
                        .arg(QString::fromLatin1(w->metaObject()->className()))
                        .arg(need);
    }
}

// Where the X server has the window, in Qt's units, against its screen.
void auditPlace(QWidget* popup, const QString& name, QStringList* out) {
    static wm_test::XInput x;
    QWidget* top = popup->window();
    QScreen* screen = top->screen();
    if (!screen) return;
    const qreal ratio = top->devicePixelRatioF();
    const QPoint native = x.origin(top->winId());
    const QRect placed(QPoint(qRound(native.x() / ratio), qRound(native.y() / ratio)), top->size());
    if (!screen->geometry().contains(placed))
        *out << QStringLiteral("%1: the window at %2,%3 (%4 x %5) is not wholly on the screen (%6 x %7)")
                    .arg(name)
                    .arg(placed.x())
                    .arg(placed.y())
                    .arg(placed.width())
                    .arg(placed.height())
                    .arg(screen->geometry().width())
                    .arg(screen->geometry().height());
}

// The items of `layout` that hold a widget, through its nested layouts.
void widgetItems(QLayout* layout, QList<QLayoutItem*>* out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget())
            *out << item;
        else if (QLayout* inner = item->layout())
            widgetItems(inner, out);
    }
}

// Closes a pop-up as its owner expects: a drop-down's list through its
// combo box, a dialog as its cancel does, a menu or a calendar by hiding.
void closePopup(QWidget* popup) {
    if (auto* combo = qobject_cast<QComboBox*>(popup->parentWidget()); combo && combo->view()->window() == popup)
        combo->hidePopup();
    else if (auto* dialog = qobject_cast<QDialog*>(popup))
        dialog->reject();
    else
        popup->close();
}

}  // namespace

QStringList layoutFaults(QWidget* root, const QString& name, const QList<QWidget*>& skip) {
    QStringList out;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    // Inside a subtree left out (whose top is still checked).
    const auto within = [&](QWidget* w) {
        for (QWidget* s : skip)
            if (s->isAncestorOf(w)) return true;
        return false;
    };
    const auto size = [](const QSize& s) { return QStringLiteral("%1 x %2").arg(s.width()).arg(s.height()); };
    for (QWidget* w : widgets) {
        if (!w->isVisible() || within(w)) continue;
        QWidget* parent = w->parentWidget();
        // A scroll area's viewport shows a part of what it holds.
        auto* area = parent ? qobject_cast<QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
        if (w != root && !w->isWindow() && !(area && area->viewport() == parent) && !parent->rect().contains(w->geometry()))
            out << QStringLiteral("%1: %2 at %3,%4 (%5) lies beyond its parent (%6)")
                       .arg(name, objectPath(w, root))
                       .arg(w->x())
                       .arg(w->y())
                       .arg(size(w->size()), size(parent->size()));
        QLayout* layout = w->layout();
        if (!layout || skip.contains(w)) continue;
        // Placed by no layout (a menu's row, a view's item widget), a widget
        // may still be smaller than its own layout needs.
        const QSize room = layout->totalMinimumSize();
        if (w->width() < room.width() || (!layout->hasHeightForWidth() && w->height() < room.height()))
            out << QStringLiteral("%1: %2 is %3, its layout needs %4").arg(name, objectPath(w, root), size(w->size()), size(room));
        QList<QLayoutItem*> items;
        widgetItems(layout, &items);
        QList<QWidget*> shown;
        for (QLayoutItem* item : items) {
            QWidget* child = item->widget();
            if (!child->isVisible() || item->isEmpty()) continue;
            shown << child;
            const QSize need = item->minimumSize();
            if (child->width() < need.width() || child->height() < need.height())
                out << QStringLiteral("%1: %2 is %3, below its minimum %4")
                           .arg(name, objectPath(child, root), size(child->size()), size(need));
        }
        for (int i = 0; i < shown.size(); ++i)
            for (int j = i + 1; j < shown.size(); ++j)
                if (shown[i]->geometry().intersects(shown[j]->geometry()))
                    out << QStringLiteral("%1: %2 lies over %3").arg(name, objectPath(shown[i], root), objectPath(shown[j], root));
    }
    return out;
}

QStringList lookFaults(QWidget* w, const QString& window) {
    return blankButtons(w, window) + blurredPictures(w, window);
}

void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

std::function<bool()> clickAt(QWidget* target, const QPoint& at, uint8_t button) {
    return [target, at, button] {
        static wm_test::XInput x;
        const QPoint global = target->mapToGlobal(at);
        if (!x.ready() || !pointerTo(target, global)) return false;
        const qreal ratio = target->window()->devicePixelRatioF();
        x.click(QPoint(qRound(global.x() * ratio), qRound(global.y() * ratio)), button);
        return true;
    };
}

std::function<bool()> clickOn(QWidget* target, uint8_t button) {
    return [target, button] { return clickAt(target, target->rect().center(), button)(); };
}

QStringList openPopup(const QString& name, const std::function<bool(QWidget*)>& match,
                      const std::function<bool()>& open, const std::function<QStringList(QWidget*)>& check) {
    struct Seen {
        QPointer<QWidget> popup;
        QStringList faults;
        bool done = false;
    };
    auto seen = std::make_shared<Seen>();
    gui_test::whenWindow(match,
                         [seen, name, check](QWidget* popup) {
                             seen->popup = popup;
                             if (!waitInPlace(popup))
                                 seen->faults << name + QStringLiteral(": not on the screen where Qt put it");
                             settle();
                             saveGallery(popup, name);
                             saveScreen(popup, name + QStringLiteral("_screen"));
                             seen->faults << popupFaults(popup, name) << lookFaults(popup, name);
                             if (check) seen->faults << check(popup);
                             closePopup(popup);
                             // A pop-up left open (one never shown whole)
                             // would take the next case's click for itself.
                             while (QWidget* open = QApplication::activePopupWidget()) open->close();
                             seen->done = true;
                         },
                         kDeadlineMs);
    if (!open()) return {name + QStringLiteral(": the click could not be made where its window is")};
    if (!gui_test::waitFor([&] { return seen->done; }, kDeadlineMs))
        return {name + QStringLiteral(": did not open")};
    if (!gui_test::waitFor([&] { return !seen->popup || !seen->popup->isVisible(); }, kDeadlineMs))
        seen->faults << name + QStringLiteral(": did not close");
    settle();
    return seen->faults;
}

bool isMenu(QWidget* w) { return qobject_cast<QMenu*>(w) != nullptr; }

QStringList popupFaults(QWidget* popup, const QString& name) {
    QStringList out;
    auditPlace(popup, name, &out);
    auditTexts(popup, name, &out);
    auditViews(popup, name, &out);
    auditMenu(popup, name, &out);
    out.removeDuplicates();
    return out;
}

void saveScreen(QWidget* on, const QString& name) {
    const QString dir = qEnvironmentVariable("ORV_GALLERY_DIR");
    if (dir.isEmpty() || !on || !on->screen()) return;
    QDir().mkpath(dir);
    on->screen()->grabWindow(0).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace looks_test
