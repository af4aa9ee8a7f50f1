// A turning loading picture (":/images/loading.gif") whose movie runs only
// while the widget is shown.
#pragma once

#include <QWidget>

class QMovie;
namespace Ui {
class CircularProgressBarWidget;
}

class CircularProgressBarWidget : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgressBarWidget(QWidget* parent = nullptr);
    ~CircularProgressBarWidget() override;

    QSize sizeHint() const override;
    QMovie* movie() const { return movie_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Ui::CircularProgressBarWidget* ui_;
    QMovie* movie_;
};
