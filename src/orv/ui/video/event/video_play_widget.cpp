#include "orv/ui/video/event/video_play_widget.h"

#include "common/log/xlog.h"

VideoPlayWidget::VideoPlayWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("VideoPlayWidget"));
    QWidget::setVisible(false);
}

void VideoPlayWidget::setDeviceInfo(const QString& productKey, const QString& deviceName, const QString& token,
                                    const QString&) {
    productKey_ = productKey;
    deviceName_ = deviceName;
    token_ = token;
}

void VideoPlayWidget::setVideoList(const std::vector<std::shared_ptr<iot_video_message_item_t>>& list) { list_ = list; }

void VideoPlayWidget::playVideo(int index) {
    if (index < 0 || index >= static_cast<int>(list_.size()) || !list_[index]) return;
    ++playCount_;
    LOG_INFO("[VideoPlayWidget]playVideo %s %s id=%s", productKey_.toUtf8().constData(),
             deviceName_.toUtf8().constData(), list_[index]->id);
}

void VideoPlayWidget::setHoverNavigation(bool on) { hoverNavigation_ = on; }

void VideoPlayWidget::setVisible(bool) { QWidget::setVisible(false); }
