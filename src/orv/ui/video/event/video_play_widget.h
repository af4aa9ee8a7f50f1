// Stand-in for the clip player: the message list hands it a device and one
// clip and asks it to play. Until the player exists it only logs the request
// (without keys or tokens) and remembers the clip for the callers' tests; it
// never shows itself. The player of the event page replaces this class.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include "iotlink.h"

class VideoPlayWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideoPlayWidget(QWidget* parent = nullptr);

    void setDeviceInfo(const QString& productKey, const QString& deviceName, const QString& token,
                       const QString& deviceTitle);
    void setVideoList(const std::vector<std::shared_ptr<iot_video_message_item_t>>& list);
    void playVideo(int index);
    void setHoverNavigation(bool on);

    // What was asked for last.
    QString productKey() const { return productKey_; }
    QString deviceName() const { return deviceName_; }
    const std::vector<std::shared_ptr<iot_video_message_item_t>>& videoList() const { return list_; }
    int playCount() const { return playCount_; }
    bool hoverNavigation() const { return hoverNavigation_; }

    void setVisible(bool visible) override;

private:
    QString productKey_;
    QString deviceName_;
    QString token_;
    std::vector<std::shared_ptr<iot_video_message_item_t>> list_;
    int playCount_ = 0;
    bool hoverNavigation_ = true;
};
