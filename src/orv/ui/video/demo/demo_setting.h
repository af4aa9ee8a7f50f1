// The video tab's page in demo mode: the display's title, a page size (1 or
// 3) and a group for each of the two panels, and whether only online devices
// count. OK collects both groups' devices (Cancel stops that), saves the
// choice for the signed-in account and runs the demo display modally.
//
// The application keys "esc" (Cancel) and "enter" (OK) act only while the
// page is visible in the active window, so a key meant for another tab or
// window never starts the loading or the display. GUI thread only.
#pragma once

#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "orv/ui/common/sender_actions.h"
#include "orv/ui/shell/tab_page_widget.h"

class DemoDeviceManager;
class DemoDeviceWidget;
class DemoLivingDialog;
class VideoDataManager;

namespace Ui {
class DemoSetting;
}

class DemoSetting : public TabPageWidget {
    Q_OBJECT
public:
    // Null collaborators mean the process's demo manager and hub.
    DemoSetting(QWidget* parent, const TabPageInfo* info, DemoDeviceManager* manager = nullptr,
                VideoDataManager* hub = nullptr);
    ~DemoSetting() override;

    // Test seam: runs the display instead of exec() (which it must end by
    // closing the dialog).
    void setDisplayRunner(std::function<void(DemoLivingDialog*)> runner) { displayRunner_ = std::move(runner); }

    int64_t group1Id() const { return group1Id_; }
    int64_t group2Id() const { return group2Id_; }
    DemoDeviceWidget* groupTree() const { return groupTree_; }
    const QList<QWidget*>& lockableWidgets() const { return lockable_; }
    bool isLoading() const { return loading_; }

public slots:
    void reload() override;
    void onClicked();
    void keyPressed(QString key);
    void onGroupSelectChanged(int64_t groupId);
    void onDeviceSelectChanged(QString deviceId);

private:
    void confirm();
    void setLocked(bool locked);
    // Opens the group list under `b` for group 1 or 2.
    void selectGroup(int which, QPushButton* b);
    QString groupTitle(int64_t groupId) const;

    DemoDeviceManager* manager_;
    VideoDataManager* hub_;
    Ui::DemoSetting* ui_;
    DemoDeviceWidget* groupTree_ = nullptr;
    QList<QWidget*> lockable_;
    SenderActions<> buttonActions_;
    int64_t group1Id_ = -1;
    int64_t group2Id_ = -1;
    int selectingGroup_ = 1;
    bool loading_ = false;
    std::function<void(DemoLivingDialog*)> displayRunner_;
};
