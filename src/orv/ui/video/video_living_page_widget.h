// The live page of the video tab: one cell grid and a toolbar under it
// (close all, loop play, page buttons with an add-page button, the split
// picker and full screen). It turns the hub's live signals into grid
// operations, runs loop play (turning the grid's pages at a fixed interval
// in full screen, optionally after playing the cameras of a department) and
// reports its page position to the hub for the full-screen toolbar.
//
// Loop play ticks once a second on `loopTimer`; a tick counts towards the
// interval chosen in LoopPlaySetting (tests drive the ticks through
// doLoopPlayImpl or the timer). GUI thread only.
#pragma once

#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "orv/ui/common/sender_actions.h"

class QTimer;
class VideoDataManager;
class VideoPanelWidget;
class ViewTypeManager;
class ViewTypeSelectWidget;
class app_config_t;

class VideoLivingPageWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLoopTickMs = 1000;
    static constexpr int kDefaultLoopSeconds = 20;
    static constexpr int kLimitToastMs = 3000;

    // Null collaborators mean the process's hub, split manager and settings.
    explicit VideoLivingPageWidget(QWidget* parent = nullptr, VideoDataManager* hub = nullptr,
                                   ViewTypeManager* viewTypes = nullptr, app_config_t* config = nullptr);
    ~VideoLivingPageWidget() override;

    // Test seam: asks for the loop interval instead of LoopPlaySetting.
    void setIntervalAsker(std::function<int(QWidget*, int)> asker);

    VideoPanelWidget* panel() const { return videoPanel; }
    ViewTypeSelectWidget* picker() const { return picker_; }
    QTimer* loopTimer() const { return loopTimer_; }
    bool isLoopPlaying() const { return loopPlaying_; }
    int loopInterval() const { return loopInterval_; }
    const QList<QPushButton*>& pageButtons() const { return pageButtons_; }
    const QList<QPushButton*>& viewButtons() const { return viewButtons_; }
    const QList<int>& pageNumbers() const { return pageNumbers_; }
    QPushButton* button(const char* objectName) const;

public slots:
    // Every toolbar button; the button that sent it decides.
    void btnClicked();
    void doPlayLiving(QString sn, int channelId, bool autoNewPage);
    void doStopLiving(QString sn, int channelId, int index);
    void doSelectItem(QString sn, int channelId, int index, int type);
    void doLoopPlayImpl();
    void doBeginLoopPlay(int64_t groupId = -1);
    void doStopLoopPlay();
    void doExitFullScreen();
    void doNextPage(bool manual = false);
    void doPrePage(bool manual = false);
    void doGetCloudConfig();
    void doFullScreen(bool full);
    void doFullScreenStatusChanged(QWidget* widget, bool full);
    void updateVideoPanelRect();
    void onViewTypeChange(QString key, int count, int rows, int cols);

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showSplitPicker();
    // Shows the page of the page-number button at position `at`.
    void gotoShownPage(int at);
    // What each toolbar button does (btnClicked).
    void buildToolActions();
    void buildForm();
    void updateNavButtons();
    void updatePageButtons();
    void reportPageInfo();

    VideoDataManager* hub_;
    // The hub's demo display flag, kept up to date by demoModeChanged: a
    // play request from the hub is not answered by asking the hub back.
    bool demoMode_ = false;
    app_config_t* config_;
    std::function<int(QWidget*, int)> intervalAsker_;
    VideoPanelWidget* videoPanel = nullptr;
    QWidget* toolWidget = nullptr;
    QList<QPushButton*> pageButtons_;
    QList<QPushButton*> viewButtons_;
    QList<int> pageNumbers_;
    QTimer* loopTimer_ = nullptr;
    bool loopPlaying_ = false;
    int loopInterval_ = 0;
    int loopTicks_ = 0;
    ViewTypeSelectWidget* picker_ = nullptr;
    SenderActions<> toolActions_;
};
