#include "orv/ui/common/toast_widget.h"

#include <QMainWindow>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>

#include "orv/ui/common/see_through_window.h"
#include "orv/ui/common/widget_utils.h"

namespace {

constexpr int kExtraWidth = 100;
constexpr int kExtraHeight = 20;
constexpr int kBelowCentre = 20;
constexpr qreal kCornerRadius = 11;
constexpr int kBackgroundAlpha = 50;

}  // namespace

ToastWidget::ToastWidget(QWidget* parent, const QString& text, int displayMs, bool onParent)
    : QDialog(parent), text_(text), displayMs_(displayMs), onParent_(onParent) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::FramelessWindowHint | Qt::CustomizeWindowHint;
    if (!onParent) flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    setWindowOpacity(1.0);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    makeInformingWindow(this);
    new SeeThroughWindow(this);

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("toastTimer"));
    timer_->setInterval(displayMs_);
    connect(timer_, &QTimer::timeout, this, [this]() {
        timer_->stop();
        hide();
        deleteLater();
    });
    timer_->start();
}

ToastWidget* ToastWidget::showToast(QWidget* parent, const QString& text, int displayMs, bool onParent) {
    auto* toast = new ToastWidget(parent, text, displayMs, onParent);
    toast->show();
    return toast;
}

void ToastWidget::setText(const QString& text) {
    text_ = text;
    update();
}

QSize ToastWidget::textSize() const { return fontMetrics().size(Qt::TextDontClip, text_); }

void ToastWidget::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!sized_) {
        const QSize t = textSize();
        resize(t.width() + kExtraWidth, t.height() + kExtraHeight);
        sized_ = true;
    }
    if (onParent_ && parentWidget()) {
        const QWidget* p = parentWidget();
        const QPoint g = p->mapToGlobal(QPoint(0, 0));
        move(g.x() + (p->width() - width()) / 2, g.y() + (p->height() - height()) / 2 + height() + kBelowCentre);
        return;
    }
    if (const QMainWindow* main = findMainWindow())
        move(main->x() + (main->width() - width()) / 2, main->y() + (main->height() - height()) / 2);
}

void ToastWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, kBackgroundAlpha));
    painter.drawRoundedRect(rect(), kCornerRadius, kCornerRadius, Qt::AbsoluteSize);
    painter.setPen(Qt::white);
    const QSize t = textSize();
    QRect textRect(QPoint(0, 0), t);
    textRect.moveCenter(rect().center());
    painter.drawText(textRect, Qt::TextDontClip, text_);
}
