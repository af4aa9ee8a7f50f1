#include "orv/ui/video/tips/full_screen_toolbar.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QTimer>

#include "orv/ui/common/see_through_window.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/video/tips/esc_tip.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/tips/tip_panel.h"
#include "ui_full_screen_toolbar.h"

namespace {

int64_t monotonic_ms() {
    static QElapsedTimer started;
    if (!started.isValid()) started.start();
    return started.elapsed();
}

}  // namespace

FullScreenToolbar::FullScreenToolbar(QWidget* parent, VideoDataManager* hub)
    : QWidget(parent),
      ui_(new Ui::FullScreenToolbar),
      hub_(hub ? hub : VideoDataManager::instance()),
      timer_(new QTimer(this)),
      clock_(monotonic_ms),
      cursor_([] { return QCursor::pos(); }) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setWindowOpacity(1);
    shape_ = new SeeThroughWindow(this);
    setScreenRect(widgetScreenGeometry(parent));

    actions_.add(ui_->btnExitFullScreen, [this] { hub_->requestExitFullScreen(); });
    actions_.add(ui_->btnStopLoopPlay, [this] { toggleLoopPlay(); });
    actions_.add(ui_->btnNextPageEx, [this] { hub_->requestNextPage(false); });
    actions_.add(ui_->btnPrePageEx, [this] { hub_->requestPrePage(false); });
    for (QAbstractButton* b : {ui_->btnExitFullScreen, ui_->btnStopLoopPlay, ui_->btnNextPageEx, ui_->btnPrePageEx})
        connect(b, &QAbstractButton::clicked, this, &FullScreenToolbar::onClicked);
    connect(hub_, &VideoDataManager::updaePageInfo, this, &FullScreenToolbar::doUpdaePageInfo);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &FullScreenToolbar::checkWindowPos);
    timer_->start();
}

FullScreenToolbar::~FullScreenToolbar() { delete ui_; }

void FullScreenToolbar::setClock(std::function<int64_t()> clock) {
    clock_ = clock ? std::move(clock) : std::function<int64_t()>(monotonic_ms);
}

void FullScreenToolbar::setCursorSource(std::function<QPoint()> cursor) {
    cursor_ = cursor ? std::move(cursor) : std::function<QPoint()>([] { return QCursor::pos(); });
}

void FullScreenToolbar::setScreenRect(const QRect& screen) {
    x_ = screen.x();
    top_ = screen.y();
    resize(screen.width(), kHeight);
    updateCatchRow();
}

// Cut to its panel (no compositing manager), the hidden bar keeps the whole
// row that lies on the screen's top edge, so that the mouse finds it all
// along that edge: its last row, or a lower one when a window manager keeps
// more of it on the screen.
void FullScreenToolbar::updateCatchRow() {
    const int row = qBound(0, top_ - pos().y(), height() - 1);
    shape_->setKeptRegion(y_ == kHiddenY ? QRegion(0, row, width(), 1) : QRegion());
}

QRect FullScreenToolbar::panelRect() const {
    return QRect((width() - kPanelWidth) / 2 + x_, top_ + kShownY, kPanelWidth, height());
}

void FullScreenToolbar::onClicked() { actions_.run(sender()); }

void FullScreenToolbar::toggleLoopPlay() {
    if (loop_)
        hub_->requestStopLoopPlay();
    else
        hub_->requestBeginLoopPlay(-1);
}

void FullScreenToolbar::doUpdaePageInfo(int currentPage, int totalPage, bool isLoopPlaying) {
    ui_->btnPrePageEx->setEnabled(currentPage > 0);
    ui_->btnNextPageEx->setEnabled(currentPage < totalPage - 1);
    if (isLoopPlaying != loop_)
        ui_->btnStopLoopPlay->setText(isLoopPlaying ? QString::fromUtf8("关闭轮播") : QString::fromUtf8("自动轮播"));
    loop_ = isLoopPlaying;
    ui_->labelPageInfo->setText(QString("%1/%2").arg(currentPage + 1).arg(totalPage));
}

void FullScreenToolbar::checkWindowPos() {
    if (clock_() <= startTime_) return;
    const int old = y_;
    if (showing_) {
        y_ += kStepPx;
        if (y_ > kShownY) {
            y_ = kShownY;
            shownTime_ += kTickMs;
        }
        if (shownTime_ > kShownHoldMs && !panelRect().contains(cursor_())) showing_ = false;
    } else {
        y_ -= kStepPx;
        if (y_ < kHiddenY) {
            y_ = kHiddenY;
            shownTime_ = 0;
        }
    }
    if (y_ != old) {
        moveToBarY();
        // The panel is drawn only while the bar is not hidden.
        if ((old == kHiddenY) != (y_ == kHiddenY)) update();
    } else if (isVisible() && pos() != QPoint(x_, top_ + y_) && pos() != placedAt_) {
        // A window manager may place a new window on the screen whatever
        // position it asked for (openbox does so with dialogs): the bar asks
        // once more for its place, once for each place it was put.
        placedAt_ = pos();
        moveToBarY();
    }
    updateCatchRow();
}

void FullScreenToolbar::moveToBarY() { move(x_, top_ + y_); }

void FullScreenToolbar::enterEvent(QEvent* event) {
    QWidget::enterEvent(event);
    if (cursor_().y() == top_ && y_ == kHiddenY) {
        showing_ = true;
        startTime_ = clock_();
        EscTip::hideTip();
    }
}

void FullScreenToolbar::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (y_ == kShownY) {
        showing_ = false;
        startTime_ = clock_();
    }
}

void FullScreenToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Alpha 1 everywhere: the translucent window still catches the mouse.
    p.fillRect(rect(), QColor(0, 0, 0, 1));
    if (y_ != kHiddenY) paintTipPanel(p, QRect((width() - kPanelWidth) / 2, 0, kPanelWidth, height()));
}

void FullScreenToolbar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showing_ = false;
    y_ = kHiddenY;
    startTime_ = clock_();
    moveToBarY();
    updateCatchRow();
}
