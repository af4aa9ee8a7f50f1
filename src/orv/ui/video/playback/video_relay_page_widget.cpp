#include "orv/ui/video/playback/video_relay_page_widget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "orv/ui/video/video_panel_widget.h"

VideoRelayPageWidget::VideoRelayPageWidget(QWidget* parent, VideoDataManager* hub)
    : QWidget(parent), hub_(hub ? hub : VideoDataManager::instance()) {
    buildForm();
}

VideoRelayPageWidget::~VideoRelayPageWidget() = default;

void VideoRelayPageWidget::buildForm() {
    setObjectName(QStringLiteral("VideoRelayPageWidget"));
    resize(901, 701);
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    videoPanel = new VideoPanelWidget(this, hub_);
    videoPanel->setObjectName(QStringLiteral("videoPanel"));
    layout->addWidget(videoPanel);
    toolWidget = new QWidget(this);
    toolWidget->setObjectName(QStringLiteral("toolWidget"));
    toolWidget->setFixedHeight(48);
    new QHBoxLayout(toolWidget);
    layout->addWidget(toolWidget);
}

void VideoRelayPageWidget::initControls() {}
QPushButton* VideoRelayPageWidget::button(const char* objectName) const {
    return toolWidget->findChild<QPushButton*>(QString::fromLatin1(objectName));
}
void VideoRelayPageWidget::btnClicked() {}
void VideoRelayPageWidget::doPlayRelay(QString, int, bool) {}
void VideoRelayPageWidget::doStopRelay(QString, int, int) {}
void VideoRelayPageWidget::doSelectItem(QString, int, int, VedeoPlayType) {}
void VideoRelayPageWidget::doPlayerGetVideoTimeLineFinished(QString, int, int) {}
void VideoRelayPageWidget::doPlayerPlaybackTimePointChanged(QString, int, int, int) {}
void VideoRelayPageWidget::doPlayerVideoStart(QString, int, int, int, VedeoPlayType) {}
void VideoRelayPageWidget::doPlayerVideoStop(QString, int, int, VedeoPlayType) {}
void VideoRelayPageWidget::doPlayerVideoPause(QString, int, int, bool) {}
void VideoRelayPageWidget::doTimeLineSelectChanged(int) {}
void VideoRelayPageWidget::doPlaybackSelectChanged(QString, int, int) {}
void VideoRelayPageWidget::doFullScreenStatusChanged(QWidget*, bool) {}
bool VideoRelayPageWidget::eventFilter(QObject* watched, QEvent* event) { return QWidget::eventFilter(watched, event); }
void VideoRelayPageWidget::showEvent(QShowEvent* event) { QWidget::showEvent(event); }
void VideoRelayPageWidget::updateToolButtons() {}
void VideoRelayPageWidget::updateSpeedMenu() {}
void VideoRelayPageWidget::updateScaleMenu() {}
void VideoRelayPageWidget::updateSourceMenu() {}
void VideoRelayPageWidget::syncVisibleRows() {}
