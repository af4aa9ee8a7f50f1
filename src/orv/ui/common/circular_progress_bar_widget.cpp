/*
 * Shows an animated picture in a label and ties the movie's start, pause and resumption to the
 * widget's show and hide events.
 */
#include "orv/ui/common/circular_progress_bar_widget.h"

#include <QMovie>

#include "ui_circular_progress_bar_widget.h"

CircularProgressBarWidget::CircularProgressBarWidget(QWidget* parent)
    : QWidget(parent),
      ui_(new Ui::CircularProgressBarWidget),
      movie_(new QMovie(QStringLiteral(":/images/loading.gif"))) {
    ui_->setupUi(this);
    ui_->lbImg->setMovie(movie_);
    ui_->lbImg->setScaledContents(true);
}

CircularProgressBarWidget::~CircularProgressBarWidget() {
    delete ui_;
    // The movie was made without a parent, so it is deleted by hand.
    delete movie_;
}

QSize CircularProgressBarWidget::sizeHint() const {
    const QSize frame = movie_->frameRect().size();
    // With no frame decoded the rectangle is empty, and 80 by 80 stands in.
    if (frame.width() != 0 && frame.height() != 0) return frame;
    return QSize(80, 80);
}

void CircularProgressBarWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first show finds the movie not running and starts it; later ones find it paused by
    // hideEvent and go on from the same frame.
    if (movie_->state() == QMovie::Paused)
        movie_->setPaused(false);
    else if (movie_->state() == QMovie::NotRunning)
        movie_->start();
}

void CircularProgressBarWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    movie_->setPaused(true);
}
