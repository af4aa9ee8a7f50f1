// One cell of the video grid: plays one camera channel live or one of its
// recordings. The cell owns at most one orv_player at a time, the OpenGL
// picture surface the player draws into (XVideoWidget) and the transparent
// overlay (FloatToolWidget).
//
// The cell fetches the camera's credentials or media-stream data through the
// data cache, fills the open record, limits the number of players in the
// process, stops a live view that stays hidden for 2 s, keeps the camera's
// keys fresh while a live view runs, ends live viewing when the service
// plan's live time is used up, retries 30 s after an error (however the
// retry's open ends), lets its camera go when the account logs out, and
// reports every start, stop and pause to the hub.
//
// Files: video_widget.cpp (open, close, timers, player and data answers),
// video_widget_actions.cpp (toolbar, menu, mouse, snapshot, recording,
// clarity, PTZ), video_widget_status.cpp (status panel, spinner, toolbar
// state, overlay geometry and feeds).
//
// GUI thread only. Players are closed through orv_player::close, which hands
// the library close to player_close_manager's thread; before that the cell
// takes its render proxy back from the player under the render mutex, so the
// surface (and its proxy) may be destroyed at any time after.
//
// Player starts of all cells run at most one per event-loop pass: a cell
// whose start finds another one already run in the same pass waits (loading)
// for a following pass; opening, closing or destroying the cell drops a
// start still waiting.
//
// Several operations wait with a nested event loop that excludes user input
// (open: old player gone, low-power wake, the hub's device fetch; close: the
// recording written; the switch-on action). Timer ticks, player signals and
// hub signals may run inside those waits; every slot re-checks the player,
// the device and the index before acting.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orv/config/data_config.h"
#include "orv/player/orv_player.h"
#include "orv/player/play_source.h"
#include "orv/ui/common/sender_actions.h"

class AiInfoManager;
class FloatToolWidget;
class LoadingWidget;
class VideoDataManager;
class VideoWidgetStartQueue;
class XVideoWidget;
class app_config_t;

namespace Ui {
class VideoWidget;
}

class VideoWidget : public QWidget {
    Q_OBJECT
public:
    // View-cell error codes.
    enum ErrorCode {
        kErrGeneral = -1,
        kErrPlayer = 1002,
        kErrNoLiveRight = 1003,
        kErrOffline = 1004,
        kErrLiveTimeUsedUp = 1005,
        kErrSwitchedOff = 1006,
        kErrTokenCheck = 1007,
        kErrCellularCard = 1008,
    };
    static constexpr int kCheckIntervalMs = 1000;
    static constexpr int kDelayIntervalMs = 500;
    static constexpr int kRetrySeconds = 30;
    static constexpr int kHiddenStopMs = 2000;
    static constexpr int kReopenAfterShowMs = 200;
    static constexpr int kWaitSliceMs = 100;
    static constexpr int kOldPlayerWaitMs = 2000;
    static constexpr int kRecordEndWaitMs = 3000;
    static constexpr int kWakeWaitMs = 3000;
    static constexpr int kSwitchOnWaitMs = 2000;
    static constexpr int64_t kAuthMaxAgeS = 20;
    static constexpr int kAuthRetrySeconds = 60;
    static constexpr int kClaritySwitchGapMs = 1500;
    static constexpr int kClarityButtonMs = 3000;

    // `hub` (null: the process's hub) gives the data cache, the device
    // records and the full-screen state and receives the cell's reports;
    // `ai` (null: the process's AI cache) brings the camera's AI results.
    explicit VideoWidget(QWidget* parent = nullptr, VideoDataManager* hub = nullptr, AiInfoManager* ai = nullptr);
    ~VideoWidget() override;

    // Test seam: the wall clock of every time the cell keeps (live limit,
    // retry, hidden stop, credential age, seek delay, clarity gaps, file
    // names).
    void setClock(std::function<QDateTime()> clock);

    bool open(std::string deviceId, int channel, int playType, int stream);
    void closePlayer(bool hideOverlay);
    void reopen(int playType, int stream);
    void reopen();
    void reopenStream(int playType);
    bool hasDevice() const { return !m_deviceId.empty(); }
    bool isSameDevice(const std::string& deviceId, int channel) const {
        return deviceId == m_deviceId && channel == m_channelId;
    }
    bool isPlayback() const { return is_recording(m_playType); }
    int videoIndex() const { return m_index; }
    void setVideoIndex(int index) { m_index = index; }
    void setSelected(bool selected);
    // Stores the flag and repaints, telling nobody: for the grid, which
    // selected the cell itself.
    void showSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setLayoutMode(int mode);
    void updateActiveTime();
    bool puasePlay(bool pause);
    bool setPlaybackRate(double rate);
    void setLoopPlaying(bool loop);
    void updateVideo();

    // Cell actions.
    void snapshot();
    void toggleRecord();
    bool switchClarityMode(std::shared_ptr<orv_device_data_t> device, bool high);
    void ptzControl(int command);
    QString captureName();

    // Status panel, spinner and toolbar state.
    void showStatus(bool show, bool noRecording);
    void setLoading(bool loading, int ticks);
    void updateToolButtons();
    void layoutOverlay();

    // Read-back for the grid and for tests.
    orv_player* player() const { return my_player; }
    FloatToolWidget* overlay() const { return flowPanel; }
    XVideoWidget* videoSurface() const;
    LoadingWidget* loadingWidget() const { return m_loading; }
    QMenu* contextMenu() const { return m_menu; }
    const std::string& deviceId() const { return m_deviceId; }
    int channel() const { return m_channelId; }
    int playType() const { return play_source_value(m_playType); }
    PlaySource playSource() const { return m_playType; }
    int streamType() const { return stream_type; }
    int errorCode() const { return m_errorCode; }
    bool isLiveLimited() const { return m_liveLimited; }
    bool isRecording() const { return m_recording; }
    bool isRecordFinishing() const { return m_recordFinishing; }
    QString recordPath() const { return m_recordPath; }
    bool isMuted() const { return m_muted; }
    bool isPaused() const { return m_paused; }
    bool isReadyOnce() const { return m_readyOnce; }
    QTimer* checkTimer() const { return m_checkTimer; }
    QTimer* delayTimer() const { return m_delayTimer; }

signals:
    void onItemSelected(int index);
    void onItemFullScreen(int index, bool fullScreen);

public slots:
    // Every toolbar button of the overlay; the button that sent it decides.
    void btnClicked();
    void checkVideo();
    void onMainWndMoved();
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void do_player_video_buffering(bool buffering);
    void do_player_video_buffering();
    void do_player_video_is_ready();
    void do_player_error(int code);
    void do_player_record_end(int result);
    void do_player_record_timer(int ms);
    void do_player_token_check_result(int result);
    void do_player_get_playback_timelines_finished();
    void do_player_playback_time_point_changed(uint64_t ms);
    void do_player_playback_pause(bool paused);
    void do_player_playback_complete();
    void do_player_playback_seek_complete();
    void do_player_playback_next_video();
    void do_player_data_trans_info(int bytes);
    void do_player_sei_info(QString header, QString text);
    void doGetPlayerVideoTimeLine(int index, uint64_t daySeconds);
    void doSeekPlayer(int index, uint64_t seconds, bool delay);
    void doSeekPlayer(int index, uint64_t seconds);
    void do_device_auth_changed(std::string productKey, std::string deviceName, std::string token, int flags);
    void do_device_get_auth_data_sync_failed(std::string productKey, std::string deviceName, std::string token, int err,
                                             std::string message, void* context);
    void do_device_get_old_auth_data_finish(std::string productKey, std::string deviceName, std::string token,
                                            std::shared_ptr<orv_data<std::shared_ptr<iot_media_stream_data_t>>> result);
    void delayPlayVideo();
    void onAiInfoChanged(std::string productKey, std::string deviceName, std::string text, void* context);
    void on_device_async_invoke_service_finish(
        std::string productKey, std::string deviceName, std::string token, std::string identifier, std::string input,
        std::shared_ptr<orv_data<std::shared_ptr<iot_invoke_service_result_t>>> result);
    void on_device_async_set_property_data_finish(std::string productKey, std::string deviceName, std::string token,
                                                  std::string text, std::shared_ptr<orv_data<std::string>> result);
    void on_device_async_get_property_data_finish(
        std::string productKey, std::string deviceName, std::string token, std::string identifier, std::string type,
        int extend, std::shared_ptr<orv_data<std::shared_ptr<iot_property_data_t>>> result);
    void doFullScreenStatusChanged(QWidget* widget, bool full);
    void onPtzButtonPress(int code);
    void onPtzButtonRelease(int code);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class VideoWidgetStartQueue;
    // Starts the player now or queues the start for a later pass; false
    // when a start made now failed (already reported as error -1).
    bool play_impl(orv_open_param_t* param);
    // Creates the player and starts it (play_impl, now or on a later pass).
    // A player that cannot be started is closed and reported as error -1
    // here (false); the caller reports nothing more.
    bool startPlayer(orv_open_param_t* param);
    // Hands a player no longer held by the cell (disconnected) to the close
    // thread and deletes it.
    void releasePlayer(orv_player* player);
    void reportStart(int state);
    void reportError(int code);
    void stopForHidden();
    void stopRecording();
    void connectPlayer(orv_player* player);
    void disconnectPlayer(orv_player* player);
    bool fillFromAuth(const orv_device_data_t& device, const iot_camera_auth_data_t& auth, orv_open_param_t* p);
    bool fillFromStream(const orv_device_data_t& device, const iot_media_stream_data_t& stream, orv_open_param_t* p);
    bool fillCloud(const orv_device_data_t& device, orv_open_param_t* p);
    bool buildCapturePath(const char* extension, QString* path);
    bool mouseInside() const;
    void showToolsAsOnEnter();
    bool isFullScreenState() const;
    // What each toolbar button of the overlay does (btnClicked).
    void buildToolActions();
    void closeFromToolbar();
    void switchStreamType();
    void toggleMute();
    void togglePause();
    void resumeFromBigPlay();
    void continueLive();
    void openMemberPage();
    void switchCameraOn();
    void waitWithEvents(int ms, const std::function<bool()>& done);
    void buildMenu();
    QSize ui_video_size() const;
    void ui_hide_surface();
    QDateTime now() const;
    int64_t nowMs() const;

    Ui::VideoWidget* ui;
    VideoDataManager* hub_;
    AiInfoManager* ai_;
    data_config_t* data_;
    app_config_t* config_;
    std::function<QDateTime()> clock_;
    // The hub's demo display flag, playback speed and closing flag, kept up
    // to date by its *Changed signals so that opening or closing a camera
    // never asks the hub for them.
    bool demoMode_ = false;
    float playbackSpeed_ = 1.0f;
    bool pageClosing_ = false;

    orv_player* my_player = nullptr;
    FloatToolWidget* flowPanel = nullptr;
    SenderActions<> toolActions_;
    QTimer* m_checkTimer = nullptr;
    QTimer* m_delayTimer = nullptr;
    QMenu* m_menu = nullptr;
    LoadingWidget* m_loading = nullptr;
    std::string m_deviceId;
    int m_channelId = 1;
    PlaySource m_playType = PlaySource::Live;
    int stream_type = 0;
    int m_streamBeforeSingle = 0;
    int m_pendingStream = -1;
    int m_index = 1;
    int m_layoutMode = 4;
    bool m_selected = false;
    bool m_hoverTools = true;
    int m_borderWidth = 1;
    QColor m_selectedColor = QColor("#2177ff");
    int m_errorCode = 0;
    bool m_paused = false;
    bool m_noVideoPaused = false;
    bool m_noVideo = false;
    bool m_muted = true;
    bool m_microOn = false;
    bool m_aiVisible = true;
    bool m_fullScreen = false;
    bool m_recording = false;
    bool m_recordFinishing = false;
    int64_t m_recordStart = 0;
    QString m_recordPath;
    bool m_readyOnce = false;
    bool m_playbackComplete = false;
    int64_t m_lastTimePoint = -1000;
    int64_t m_seekTarget = -1;
    QDateTime m_seekApplyTime;
    bool m_timelineIsToday = false;
    QDateTime m_lastTimelineRefresh;
    QDateTime m_authRefreshTime;
    QDateTime m_retryTime;
    QDateTime m_activeTime;
    int m_showLoadingTicks = 0;
    int m_hideLoadingTicks = 0;
    QDateTime livePlayLimitTime;
    bool m_liveLimitActive = false;
    bool m_liveLimited = false;

    bool m_clarityHigh = false;
    int last_clarity_mode = -1;
    int m_clarityModeCount = 0;
    QDateTime lastSwitchClarityMode;
    QString m_multiClarityMode;
    // The latest data-rate text, shown when the surface next repaints (so
    // that the overlay changes in the same window compose as the picture).
    QString m_pendingSpeedText;
    bool m_speedTextPending = false;

    QList<QMetaObject::Connection> m_playerConnections;
    // Counts the players connected and let go; a queued player signal acts
    // only while the count it was connected under is current.
    uint64_t m_playerGeneration = 0;
};
