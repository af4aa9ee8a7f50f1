#include "orv/ui/video/event/event_float_widget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include "orv/ui/common/widget_utils.h"
#include "orv/ui/video/control/loading_widget.h"
#include "orv/ui/video/event/compositing_check.h"
#include "orv/ui/video/event/video_play_widget.h"
#include "orv/ui/video/hub/named_widgets.h"

namespace {

constexpr int kShadeAlpha = 166;

}  // namespace

EventFloatWidget::EventFloatWidget(VideoPlayWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::CustomizeWindowHint) {
    buildForm();
    setWindowOpacity(1.0);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    btnVideoClose->setText(QString());
    btnVideoPre->setText(QString());
    btnVideoNext->setText(QString());
    btnVideoPauseBig->hide();
    btnVideoPre->hide();
    btnVideoNext->hide();
    masking_ = !hasCompositingManager();
    changed();
}

EventFloatWidget::~EventFloatWidget() = default;

void EventFloatWidget::buildForm() {
    setObjectName(QStringLiteral("EventFloatWidget"));
    resize(677, 324);
    setMaximumWidth(677);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    auto* horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(0);
    horizontalLayout_2->setContentsMargins(16, 10, 16, -1);
    labelTitle = makeNamedLabel(this, "labelTitle");
    btnVideoClose = makeNamedButton(this, "btnVideoClose");
    horizontalLayout_2->addWidget(labelTitle);
    horizontalLayout_2->addStretch();
    horizontalLayout_2->addWidget(btnVideoClose);
    verticalLayout->addLayout(horizontalLayout_2);
    verticalLayout->addStretch();

    widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    auto* horizontalLayout_3 = new QHBoxLayout(widget);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setSpacing(0);
    horizontalLayout_3->setContentsMargins(0, 0, 0, 0);
    btnVideoPre = makeNamedButton(widget, "btnVideoPre");
    btnVideoNext = makeNamedButton(widget, "btnVideoNext");
    widget_2 = new QWidget(widget);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    auto* verticalLayout_2 = new QVBoxLayout(widget_2);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(6);
    loading = new LoadingWidget(widget_2);
    loading->setObjectName(QStringLiteral("loading"));
    loading->setFixedSize(30, 30);
    btnVideoPauseBig = makeNamedButton(widget_2, "btnVideoPauseBig");
    btnVideoPauseBig->setFixedSize(64, 64);
    btnVideoReplay = makeNamedButton(widget_2, "btnVideoReplay");
    labelInfo = makeNamedLabel(widget_2, "labelInfo", QStringLiteral("TextLabel"));
    verticalLayout_2->addWidget(loading, 0, Qt::AlignHCenter);
    verticalLayout_2->addWidget(btnVideoPauseBig, 0, Qt::AlignHCenter);
    verticalLayout_2->addWidget(btnVideoReplay, 0, Qt::AlignHCenter);
    verticalLayout_2->addWidget(labelInfo, 0, Qt::AlignHCenter);
    horizontalLayout_3->addWidget(btnVideoPre);
    horizontalLayout_3->addStretch();
    horizontalLayout_3->addWidget(widget_2, 0, Qt::AlignHCenter);
    horizontalLayout_3->addStretch();
    horizontalLayout_3->addWidget(btnVideoNext);
    verticalLayout->addWidget(widget);
    verticalLayout->addStretch();

    toolWidget = new QWidget(this);
    toolWidget->setObjectName(QStringLiteral("toolWidget"));
    toolWidget->setFixedHeight(kBandHeight);
    toolLayout_ = new QHBoxLayout(toolWidget);
    toolLayout_->setObjectName(QStringLiteral("horizontalLayout"));
    toolLayout_->setSpacing(6);
    toolLayout_->setContentsMargins(16, 0, 16, 0);
    toolStretch_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    toolLayout_->addSpacerItem(toolStretch_);
    btnVideoPause = makeNamedButton(toolWidget, "btnVideoPause");
    labelBegin = makeNamedLabel(toolWidget, "labelBegin", QStringLiteral("00:00"));
    sliderProgress = new QSlider(Qt::Horizontal, toolWidget);
    sliderProgress->setObjectName(QStringLiteral("sliderProgress"));
    labelEnd = makeNamedLabel(toolWidget, "labelEnd", QStringLiteral("00.10"));
    btnVideoVolume = makeNamedButton(toolWidget, "btnVideoVolume");
    btnVideoFullScreen = makeNamedButton(toolWidget, "btnVideoFullScreen");
    btnVideoDownload = makeNamedButton(toolWidget, "btnVideoDownload");
    toolLayout_->addWidget(btnVideoPause);
    toolLayout_->addWidget(labelBegin);
    toolLayout_->addWidget(sliderProgress);
    toolLayout_->addWidget(labelEnd);
    toolLayout_->addWidget(btnVideoVolume);
    toolLayout_->addWidget(btnVideoFullScreen);
    toolLayout_->addWidget(btnVideoDownload);
    verticalLayout->addWidget(toolWidget);
}

void EventFloatWidget::setTitle(const QString& text) {
    setPlatformText(labelTitle, text);
    changed();
}

void EventFloatWidget::setBeginText(const QString& text) { labelBegin->setText(text); }

void EventFloatWidget::setEndText(const QString& text) { labelEnd->setText(text); }

void EventFloatWidget::setFullScreenMode(bool on) {
    fullScreen_ = on;
    changed();
}

void EventFloatWidget::showLoading(bool on) {
    if (on) {
        loading->show();
        btnVideoPauseBig->hide();
        labelInfo->hide();
        btnVideoReplay->hide();
    } else {
        loading->hide();
    }
    changed();
}

void EventFloatWidget::showPauseButton(bool on) {
    if (on) {
        btnVideoPauseBig->show();
        loading->hide();
        labelInfo->hide();
        btnVideoReplay->hide();
    } else {
        btnVideoPauseBig->hide();
    }
    changed();
}

void EventFloatWidget::showNavigation(bool on) {
    btnVideoPre->setVisible(on);
    btnVideoNext->setVisible(on);
    changed();
}

void EventFloatWidget::showMessage(bool on, const QString& text) {
    if (on) {
        setPlatformText(labelInfo, text);
        labelInfo->show();
        btnVideoReplay->show();
        btnVideoPauseBig->hide();
        loading->hide();
    } else {
        labelInfo->hide();
        btnVideoReplay->hide();
    }
    changed();
}

void EventFloatWidget::setVideoMode(bool on) {
    if (on)
        toolStretch_->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    else
        toolStretch_->changeSize(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    for (QWidget* w :
         {static_cast<QWidget*>(labelBegin), static_cast<QWidget*>(labelEnd), static_cast<QWidget*>(btnVideoPause),
          static_cast<QWidget*>(sliderProgress), static_cast<QWidget*>(btnVideoVolume)})
        w->setVisible(on);
    toolLayout_->invalidate();
    changed();
}

void EventFloatWidget::setMasking(bool masking) {
    masking_ = masking;
    if (!masking_) clearMask();
    changed();
}

// Every change of what the overlay shows repaints it and, while masking,
// recomputes the mask once the layout has placed the controls.
void EventFloatWidget::changed() {
    update();
    if (!masking_ || maskPending_) return;
    maskPending_ = true;
    QTimer::singleShot(0, this, [this]() {
        maskPending_ = false;
        updateMask();
    });
}

void EventFloatWidget::updateMask() {
    if (!masking_) return;
    if (layout()) layout()->activate();
    QRegion region;
    if (fullScreen_) {
        region += QRect(0, 0, width(), kBandHeight);
        region += QRect(0, height() - kBandHeight, width(), kBandHeight);
    }
    // The leaf controls that are shown, in overlay coordinates; containers
    // add nothing of their own.
    const QList<QWidget*> children = findChildren<QWidget*>();
    for (QWidget* w : children) {
        if (w == widget || w == widget_2 || !w->isVisibleTo(this)) continue;
        if (w == toolWidget) {
            // The tool bar's own background is drawn by the style sheet.
            region += QRect(w->mapTo(this, QPoint(0, 0)), w->size());
            continue;
        }
        if (!w->findChildren<QWidget*>().isEmpty()) continue;
        region += QRect(w->mapTo(this, QPoint(0, 0)), w->size());
    }
    // An empty mask would show the whole window: keep one pixel instead.
    if (region.isEmpty()) region = QRect(0, 0, 1, 1);
    setMask(region);
}

bool EventFloatWidget::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        const bool handled = QWidget::event(event);
        if (masking_) changed();
        return handled;
    }
    return QWidget::event(event);
}

void EventFloatWidget::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!fullScreen_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 0), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));

    QRect top = rect();
    top.setBottom(kBandHeight);
    QLinearGradient topShade(top.topLeft(), top.bottomLeft());
    topShade.setColorAt(0, QColor(0, 0, 0, kShadeAlpha));
    topShade.setColorAt(1, QColor(0, 0, 0, 1));
    painter.setBrush(topShade);
    painter.drawRect(top);

    QRect bottom = rect();
    bottom.setTop(bottom.bottom() - kBandHeight);
    QLinearGradient bottomShade(bottom.topLeft(), bottom.bottomLeft());
    bottomShade.setColorAt(0, QColor(0, 0, 0, 1));
    bottomShade.setColorAt(1, QColor(0, 0, 0, kShadeAlpha));
    painter.setBrush(bottomShade);
    painter.drawRect(bottom);
}

void EventFloatWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    QWidget* player = parentWidget();
    if (player && player->isVisible()) player->hide();
}

void EventFloatWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    changed();
}

void EventFloatWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    changed();
}
