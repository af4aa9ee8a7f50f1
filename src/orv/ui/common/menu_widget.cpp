/*
 * Lets a menu made of widget rows show which row the mouse is over. The menu filters its own mouse
 * moves and compares the position with the geometry of each action, then tells the row inside it
 * to enter the hover state and the others to leave it. A row keeps that state in its dynamic
 * property and is restyled when the state changes.
 */
#include "orv/ui/common/menu_widget.h"
#include "orv/ui/resources/pictures.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidgetAction>

#include "ui_menu_item_widget.h"

namespace {

const char kHover[] = "hover";

}  // namespace

MenuItemWidget::MenuItemWidget(const QPixmap& icon, const QString& text, bool showIndicator, QWidget* parent)
    : QWidget(parent), ui_(new Ui::MenuItemWidget) {
    ui_->setupUi(this);
    ui_->indicator->setPixmap(loadPicture(QStringLiteral(":/images/icon_arrow_right.png")));
    ui_->icon->setPixmap(icon);
    ui_->icon->setVisible(!icon.isNull());
    ui_->text->setText(text);
    ui_->text->setAlignment(Qt::AlignCenter);
    ui_->indicator->setVisible(showIndicator);
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(ui_->icon), static_cast<QWidget*>(ui_->text),
                       static_cast<QWidget*>(ui_->indicator)})
        w->setProperty(kHover, false);
    setMouseTracking(true);
    // A move over a label would stop at the label (it does not track the
    // mouse, and Qt drops such moves there): the menu's hover tracking must
    // see every move over a row, so the labels let the row take them.
    for (QWidget* w : {static_cast<QWidget*>(ui_->icon), static_cast<QWidget*>(ui_->text),
                       static_cast<QWidget*>(ui_->indicator)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The null pixmap makes the main constructor hide the icon label.
MenuItemWidget::MenuItemWidget(const QString& text, bool showIndicator, QWidget* parent)
    : MenuItemWidget(QPixmap(), text, showIndicator, parent) {}

MenuItemWidget::~MenuItemWidget() { delete ui_; }

void MenuItemWidget::setHover(bool hover) {
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(ui_->icon), static_cast<QWidget*>(ui_->text),
                       static_cast<QWidget*>(ui_->indicator)}) {
        w->setProperty(kHover, hover);
        // Qt does not re-evaluate style sheet selectors when a dynamic property changes; unpolish
        // and polish make it match the rules again. The labels need this as well as the row, since
        // each carries its own copy of the property.
        w->style()->unpolish(w);
        w->style()->polish(w);
        w->update();
    }
}

void MenuItemWidget::hoverEnter(QEvent* event) {
    // The menu calls this for every move inside the row, so the check limits the costly restyling
    // to the first one.
    if (property(kHover).toBool()) return;
    setHover(true);
    QWidget::enterEvent(event);
}

void MenuItemWidget::hoverLeave(QEvent* event) {
    if (!property(kHover).toBool()) return;
    setHover(false);
    QWidget::leaveEvent(event);
}

// A plain QWidget subclass gets no style sheet background or border unless it draws PE_Widget
// itself.
void MenuItemWidget::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

// The menu filters itself to see mouse moves before QMenu handles them.
MenuWidget::MenuWidget(QWidget* parent) : QMenu(parent) { installEventFilter(this); }

bool MenuWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::MouseMove) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->localPos().toPoint();
        const QList<QAction*> list = actions();
        for (QAction* action : list) {
            auto* widgetAction = qobject_cast<QWidgetAction*>(action);
            if (!widgetAction) continue;
            auto* row = qobject_cast<MenuItemWidget*>(widgetAction->defaultWidget());
            if (!row) continue;
            // Both the position and the action geometry are in the menu's own coordinates, so no
            // mapping is needed.
            if (actionGeometry(action).contains(pos))
                row->hoverEnter(event);
            else
                row->hoverLeave(event);
        }
    }
    return QMenu::eventFilter(watched, event);
}
