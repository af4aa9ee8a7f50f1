// One panel of the demo display: a group's devices played live in its own
// cell grid, shown page-size cells from a start index that moves one device
// at a time (by hand, by a loop every kLoopLength ticks of kLoopTickMs, or by
// jumping to a device picked in the panel's pop-up tree). Both panels hear
// every live signal of the hub and act only on devices of their own group
// list. GUI thread only.
#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

#include <cstdint>

#include "orv/config/data_config.h"
#include "orv/ui/common/sender_actions.h"
#include "orv/ui/video/hub/video_data_manager.h"

class DemoDeviceManager;
class DemoDeviceWidget;
class QLabel;
class QTimer;
class VideoPanelWidget;

namespace Ui {
class DemoVideoLivingWidget;
}

class DemoVideoLivingWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLoopTickMs = 1000;
    static constexpr int kLoopLength = 20;

    // Null collaborators mean the process's demo manager and hub.
    explicit DemoVideoLivingWidget(QWidget* parent = nullptr, DemoDeviceManager* manager = nullptr,
                                   VideoDataManager* hub = nullptr);
    ~DemoVideoLivingWidget() override;

    void setPageSize(int cells);
    void setGroup(int64_t groupId);
    void updatePageInfo();

    int64_t groupId() const { return groupId_; }
    int startIndex() const { return startIndex_; }
    bool isLoopPlaying() const { return loopPlaying_; }
    VideoPanelWidget* panel() const { return videoPanel_; }
    DemoDeviceWidget* deviceTree() const { return deviceTree_; }
    QTimer* loopTimer() const { return loopTimer_; }
    const data_config_t::device_list_t& devices() const { return devices_; }
    QPushButton* button(const char* objectName) const;
    QLabel* label(const char* objectName) const;

public slots:
    void btnClicked();
    void doPlayLiving(QString sn, int channelId, bool autoNewPage);
    void doStopLiving(QString sn, int channelId, int index);
    void doSelectItem(QString sn, int channelId, int index, VedeoPlayType type);
    void doLoopPlayImpl();
    void doBeginLoopPlay();
    void doStopLoopPlay();
    void doNextPage(bool manual);
    void doNextPage();
    void doPrePage(bool manual);
    void doPrePage();
    void onDeviceSelectChanged(QString deviceId);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildForm();
    void updateButtons();
    void showFromStart();
    void toggleLoop();
    // btnSelect: the device list under the button.
    void showDeviceList(QPushButton* b);
    bool passesOnlineRule(const orv_device_data_t& d) const;
    // The group title elided to the room the title bar has for it.
    void fitGroupTitle();

    DemoDeviceManager* manager_;
    VideoDataManager* hub_;
    Ui::DemoVideoLivingWidget* ui_;
    VideoPanelWidget* videoPanel_ = nullptr;
    DemoDeviceWidget* deviceTree_ = nullptr;
    QTimer* loopTimer_ = nullptr;
    SenderActions<> toolActions_;
    bool loopPlaying_ = false;
    int loopTicks_ = 0;
    data_config_t::device_list_t devices_;
    int64_t groupId_ = 0;
    int startIndex_ = 0;
};
