// The demo display: a frameless dialog over the whole primary screen with a
// title bar (the configured title and a close button) and two panels side by
// side, left for group 1 and right for group 2. Its caller runs it modally;
// the panels are filled from a queued call inside that modal loop. Esc or the
// close button ends it; on destruction the hub forgets its live windows. GUI
// thread only.
#pragma once

#include <QDialog>

#include "orv/ui/common/sender_actions.h"

class DemoDeviceManager;
class DemoVideoLivingWidget;
class VideoDataManager;

namespace Ui {
class DemoLivingDialog;
}

class DemoLivingDialog : public QDialog {
    Q_OBJECT
public:
    // Null collaborators mean the process's demo manager and hub.
    explicit DemoLivingDialog(QWidget* parent, DemoDeviceManager* manager = nullptr, VideoDataManager* hub = nullptr);
    ~DemoLivingDialog() override;

    DemoVideoLivingWidget* panel1() const { return living1_; }
    DemoVideoLivingWidget* panel2() const { return living2_; }

public slots:
    void initPages();
    void onClicked();
    void keyPressed(const QString& key);

protected:
    // Kept where the constructor put it: not centred on the parent.
    void showEvent(QShowEvent* event) override;

private:
    DemoDeviceManager* manager_;
    VideoDataManager* hub_;
    Ui::DemoLivingDialog* ui_;
    DemoVideoLivingWidget* living1_ = nullptr;
    DemoVideoLivingWidget* living2_ = nullptr;
    SenderActions<> buttonActions_;
};
