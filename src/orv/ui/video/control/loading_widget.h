// A small turning loading icon (":/images/icon_loading.png"): ten steps of
// 36 degrees each, one turn per second, drawn scaled to the whole widget.
// The animation runs only while the widget is shown.
#pragma once

#include <QPixmap>
#include <QWidget>

class QPropertyAnimation;

class LoadingWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int pixmap READ pixmap WRITE setPixmap)
public:
    explicit LoadingWidget(QWidget* parent = nullptr);

    QSize sizeHint() const override;

    int pixmap() const { return frame_; }
    void setPixmap(int frame);

    QPropertyAnimation* animation() const { return animation_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPixmap icon_;
    int frame_ = 0;
    QPropertyAnimation* animation_;
};
