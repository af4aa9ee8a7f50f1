// The transparent overlay of a view cell: title row (device name, close
// button), record row (recording time or vehicle count), centred status panel
// (lock icon, main and secondary message, big play button, action buttons,
// help link), the toolbar along the bottom edge, the PTZ pad, the shaded top
// and bottom bands and the AI boxes.
//
// It decides nothing about playback: the cell tells it what to show through
// the setters and connects the public buttons. It reacts only to resizing,
// painting and the help label's links. GUI thread only; no setter emits a
// signal.
//
// Device titles reach "labelName", "labelTitle" and "labelMainInfo" as plain
// text (a title holding tags must not turn into rich text); "labelHelp" is
// the only rich-text label.
#pragma once

#include <QMap>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "orv/ui/video/control/ai_result.h"

class CustomPtzButton;
class QLabel;
class QMouseEvent;
class QPushButton;
class VideoDataManager;

namespace Ui {
class FloatToolWidget;
}

class FloatToolWidget : public QWidget {
    Q_OBJECT
public:
    // Below these sizes the toolbar and the status panel shrink.
    static constexpr int kNarrowWidth = 250;
    static constexpr int kLowHeight = 200;
    static constexpr int kVeryLowHeight = 180;

    // `hub` gives the demo flag and receives the page requests of the help
    // links; null means the process's hub.
    explicit FloatToolWidget(QWidget* parent, VideoDataManager* hub = nullptr);
    ~FloatToolWidget() override;

    QPushButton* btnVideoClose;
    QPushButton* btnVideoFullScreen;
    QPushButton* btnVideoStreamType;
    QPushButton* btnVideoMicro;
    QPushButton* btnVideoVolume;
    QPushButton* btnVideoScreenShot;
    QPushButton* btnVideoRecord;
    QPushButton* btnVideoPause;
    QPushButton* btnVideoPauseBig;
    QPushButton* btnVideoShowAi;
    QPushButton* btnVideoContinue;
    QPushButton* btnVideoMember;
    QPushButton* btnVideoSwitch;
    QPushButton* btnVideoRetry;

    void setDeviceName(const QString& name);
    void setRecordText(const QString& text, bool recording);
    void setRecordInfoVisible(bool visible);
    void setMainInfo(const QString& text);
    void setSubInfo(const QString& text);
    void setHelpText(const QString& text);
    void setMemberButtonText(const QString& text);
    void setSpeedText(const QString& text);
    void setContinueVisible(bool visible);
    void setMemberVisible(bool visible);
    void setHelpVisible(bool visible);
    void setRetryVisible(bool visible);
    void setSwitchVisible(bool visible);
    void setLockIconVisible(bool visible);
    void setAiVisible(bool visible);
    void setLive(bool live);
    void setPtzSupported(bool supported);
    void setStreamTypeVisible(bool visible);
    void showToolButtons(bool show, bool closeOnly);
    void showBigPlay(bool show);
    void refreshLayout();
    void setAiMessage(const QString& text);
    void updateVehicleCountText();

    // Read-back for the cell and for tests.
    CustomPtzButton* ptzButton() const { return ptz_; }
    QLabel* label(const char* objectName) const;
    QString mainInfo() const { return mainInfo_; }
    QString recordText() const { return recordText_; }
    bool isLive() const { return live_; }
    bool isAiVisible() const { return aiVisible_; }
    bool isPtzSupported() const { return ptzSupported_; }
    bool isStreamTypeVisible() const { return streamTypeVisible_; }
    AiResultLayer& aiLayer() { return ai_; }

signals:
    void mouseDoubleClickEventEx(QMouseEvent* event);
    // What the user asked for with one of the buttons above, one signal per
    // button, for a watcher of the overlay alone; the cell takes the
    // buttons' clicks itself (VideoWidget::btnClicked) and does not use them.
    void closeRequested();       // btnVideoClose
    void fullScreenRequested();  // btnVideoFullScreen
    void streamTypeRequested();  // btnVideoStreamType
    void talkRequested();        // btnVideoMicro
    void muteRequested();        // btnVideoVolume
    void snapshotRequested();    // btnVideoScreenShot
    void recordRequested();      // btnVideoRecord
    void pauseRequested();       // btnVideoPause
    void playRequested();        // btnVideoPauseBig
    void aiRequested();          // btnVideoShowAi
    void continueRequested();    // btnVideoContinue
    void memberRequested();      // btnVideoMember
    void switchOnRequested();    // btnVideoSwitch
    void retryRequested();       // btnVideoRetry

public slots:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void onHelpLinkActivated(const QString& link);

private:
    bool demoMode() const;
    void setWanted(QWidget* w, bool visible);

    Ui::FloatToolWidget* ui;
    VideoDataManager* hub_;
    CustomPtzButton* ptz_;
    QString recordText_;
    QString deviceName_;
    bool live_ = true;
    AiResultLayer ai_;
    bool aiVisible_ = true;
    bool recording_ = false;
    bool streamTypeVisible_ = false;
    bool ptzSupported_ = false;
    QPixmap lockPixmap_;
    QMap<QWidget*, bool> wanted_;
    QString mainInfo_;
};
