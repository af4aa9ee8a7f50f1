/*
 * Keeps the one hint in a file-level pointer, while the hint's own timer fades it in and ends it.
 * Every way out clears that pointer, so showTip never meets a deleted hint.
 */
#include "orv/ui/video/tips/esc_tip.h"

#include <QTimer>

#include "orv/ui/common/see_through_window.h"
#include "orv/ui/common/widget_utils.h"

#include "orv/ui/video/tips/tip_panel.h"
#include "ui_esc_tip.h"

namespace {
EscTip* g_tip = nullptr;
}

void EscTip::showTip(QWidget* parent, int msec) {
    if (!g_tip) g_tip = new EscTip(parent, msec);
    g_tip->show();
}

void EscTip::hideTip() {
    if (!g_tip) return;
    EscTip* tip = g_tip;
    g_tip = nullptr;
    tip->timer_->stop();
    delete tip;
}

EscTip* EscTip::current() { return g_tip; }

EscTip::EscTip(QWidget* parent, int msec)
    : QWidget(parent), ui_(new Ui::EscTip), timer_(new QTimer(this)), msec_(msec) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setWindowOpacity(0);
    makeInformingWindow(this);
    new SeeThroughWindow(this);
    resize(537, 80);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &EscTip::tick);
    timer_->start();
}

EscTip::~EscTip() {
    // Also covers deletion by the parent widget. The comparison protects a newer hint created
    // while this one waited for deleteLater.
    if (g_tip == this) g_tip = nullptr;
    delete ui_;
}

void EscTip::tick() {
    elapsed_ += kTickMs;
    // With 3000 ms the tick at 3000 still keeps the hint and the one at 3100 closes it.
    // deleteLater is needed because the hint's own timer is calling.
    if (elapsed_ > msec_) {
        if (g_tip == this) g_tip = nullptr;
        timer_->stop();
        close();
        deleteLater();
        return;
    }
    if (elapsed_ >= 100 && elapsed_ <= 1000) {
        setWindowOpacity(elapsed_ / 1000.0);
        if (isHidden()) show();
        update();
    }
}

void EscTip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintTipPanel(p, rect());
}

void EscTip::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWidget* parent = parentWidget();
    // Centred: a 1920 pixel parent puts the 537 pixel hint at x = 691.
    if (parent) move(parent->mapToGlobal(QPoint(0, 0)) + QPoint((parent->width() - width()) / 2, 56));
}
