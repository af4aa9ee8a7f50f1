// Menus whose rows are widgets: MenuItemWidget is one row (icon, text,
// optional arrow), MenuWidget a QMenu that tells its widget rows whether the
// mouse is over them. The dynamic property "hover" on a row and its three
// labels carries that state to the style sheet.
#pragma once

#include <QMenu>
#include <QPixmap>
#include <QWidget>

namespace Ui {
class MenuItemWidget;
}

class MenuItemWidget : public QWidget {
    Q_OBJECT
public:
    MenuItemWidget(const QPixmap& icon, const QString& text, bool showIndicator, QWidget* parent = nullptr);
    MenuItemWidget(const QString& text, bool showIndicator, QWidget* parent = nullptr);
    ~MenuItemWidget() override;

    void hoverEnter(QEvent* event);
    void hoverLeave(QEvent* event);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setHover(bool hover);

    Ui::MenuItemWidget* ui_;
};

class MenuWidget : public QMenu {
    Q_OBJECT
public:
    explicit MenuWidget(QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
