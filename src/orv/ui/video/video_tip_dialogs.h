// Two small modal dialogs of the video tab:
// - LimitTipWidget reminds that the enterprise must complete its security
//   certification and, for the enterprise's creator, opens the settings page
//   where it is done (through the hub's onOpenPageEx);
// - LoopPlaySetting asks for the seconds each page stays on screen in the
//   full-screen loop (20 to 3600; 0 when cancelled).
#pragma once

#include <QDialog>
#include <QString>

#include "orv/ui/common/sender_actions.h"

class FramelessHelper;
class QKeyEvent;
class VideoDataManager;
class app_config_t;
class data_config_t;

namespace Ui {
class LimitTipWidget;
class LoopPlaySetting;
}  // namespace Ui

class LimitTipWidget : public QDialog {
    Q_OBJECT
public:
    // Null collaborators mean the process's hub, cache and settings.
    LimitTipWidget(QWidget* parent, VideoDataManager* hub = nullptr, data_config_t* data = nullptr,
                   app_config_t* config = nullptr);
    ~LimitTipWidget() override;

    // Runs the tip modally and deletes it; true when certification was chosen.
    static bool showModal(QWidget* parent);

    bool result() const { return result_; }

public slots:
    void onClicked();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closeTip();
    void openCertification();

    Ui::LimitTipWidget* ui_;
    VideoDataManager* hub_;
    app_config_t* config_;
    FramelessHelper* frameless_ = nullptr;
    bool result_ = false;
    // What each button does, looked up by onClicked.
    SenderActions<> clickHandlers_;
};

class LoopPlaySetting : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMinSeconds = 20;
    static constexpr int kMaxSeconds = 3600;

    LoopPlaySetting(QWidget* parent, int seconds);
    ~LoopPlaySetting() override;

    // Runs the dialog modally and deletes it: the chosen seconds, 0 when
    // cancelled.
    static int getInterval(QWidget* parent, int seconds);

    int result() const { return result_; }
    bool isErrorShown() const { return errorShown_; }

public slots:
    void onClicked();
    void keyPressed(const QString& key);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void closeUnchosen();
    void takeInterval();

    Ui::LoopPlaySetting* ui_;
    FramelessHelper* frameless_ = nullptr;
    int result_ = 0;
    bool errorShown_ = false;
    // What each button does, looked up by onClicked.
    SenderActions<> clickHandlers_;
};
