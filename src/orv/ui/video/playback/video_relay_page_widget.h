// The playback page of the video tab: a grid of playback cells (at most nine
// in use), the recording timeline under it (one row per window) and a
// toolbar (close all, play or pause all, speed, replay sync, time scale,
// record source, split 1/4, full screen). It takes the playback requests the
// device tree sends through the hub, keeps the timeline in step with the
// cells' reports, and hands timeline moves to the hub, which seeks the cells
// or has them fetch another day's recordings.
//
// The timeline shows the rows of the grid's current page: whenever the grid
// may have turned to another page (split buttons, close all, a selection
// from the hub or the timeline, a new recording opened in the selected
// window), the page calls setVisibleRows(pageSize, firstIndex) again, so a
// visible row never belongs to a hidden window.
//
// Speed, time scale and record source live in the hub and outlive the page.
// GUI thread only.
#pragma once

#include <QList>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "orv/ui/common/sender_actions.h"
#include "orv/ui/video/hub/video_data_manager.h"

class QMenu;
class QTimer;
class VideoPanelWidget;
class VideoTimeLineWidget;

class VideoRelayPageWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDateRefreshMs = 10000;
    static constexpr int kLimitToastMs = 3000;

    // `hub` (null: the process's hub) routes requests and reports.
    explicit VideoRelayPageWidget(QWidget* parent = nullptr, VideoDataManager* hub = nullptr);
    ~VideoRelayPageWidget() override;

    VideoPanelWidget* panel() const { return videoPanel; }
    VideoTimeLineWidget* timeline() const { return videoTimeline; }
    QPushButton* button(const char* objectName) const;
    QMenu* speedMenu() const { return speedMenu_; }
    QMenu* scaleMenu() const { return scaleMenu_; }
    QMenu* sourceMenu() const { return sourceMenu_; }
    QTimer* dateTimer() const { return dateTimer_; }

public slots:
    // Every toolbar button; the button that sent it decides.
    void btnClicked();
    void doPlayRelay(QString sn, int channelId, bool autoNewPage);
    void doStopRelay(QString sn, int channelId, int index);
    void doSelectItem(QString sn, int channelId, int index, VedeoPlayType type);
    void doPlayerGetVideoTimeLineFinished(QString sn, int channelId, int index);
    void doPlayerPlaybackTimePointChanged(QString sn, int channelId, int index, int ts);
    void doPlayerVideoStart(QString sn, int channelId, int index, int status, VedeoPlayType type);
    void doPlayerVideoStop(QString sn, int channelId, int index, VedeoPlayType type);
    void doPlayerVideoPause(QString sn, int channelId, int index, bool pasue);
    void doTimeLineSelectChanged(int index);
    void doPlaybackSelectChanged(QString sn, int channelId, int index);
    void doFullScreenStatusChanged(QWidget* widget, bool full);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setSplit(int n);
    // What each toolbar button does (btnClicked).
    void buildToolActions();
    void buildForm();
    void initControls();
    void updateToolButtons();
    void updateSpeedMenu();
    void updateScaleMenu();
    void updateSourceMenu();
    // The timeline's rows follow the grid's current page.
    void syncVisibleRows();

    VideoDataManager* hub_;
    VideoPanelWidget* videoPanel = nullptr;
    VideoTimeLineWidget* videoTimeline = nullptr;
    QWidget* toolWidget = nullptr;
    QList<QPushButton*> viewButtons;
    QStringList speedLabels;
    QList<float> speedValues;
    QMenu* speedMenu_ = nullptr;
    QMenu* scaleMenu_ = nullptr;
    QMenu* sourceMenu_ = nullptr;
    QTimer* dateTimer_ = nullptr;
    SenderActions<> toolActions_;
};
