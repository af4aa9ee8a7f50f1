// The video tab's signal hub. The device tree, the toolbars, the cells, the
// grids and the live, playback and event pages hold no pointers to each
// other: they call the hub and connect to its signals. The hub routes
// requests (play, stop, select, seek, page, leave full screen) to whichever
// page shows them, keeps its own record of which camera channel plays in
// which window, holds the state the whole tab shares, and offers operations
// over the data cache (the cached device record with a media-stream refresh,
// a department's devices, the SIM-card check of cellular cameras). What it
// shows on screen (the full-screen exit hint and toolbar, the loading tip)
// comes from the installed VideoHubScreen: the hub names no widget of the tab.
//
// Everything runs on the GUI thread, so every receiver of a hub signal runs
// at once inside the emitting call. Three plain mutexes still guard the maps
// they name; the only nesting is the timeline lock, then the window lock.
//
// GUI-thread waits: getCacheDeviceData (at most 10 s, processing events but
// not user input, so other slots, including ones that call the hub, run
// meanwhile), loadGroupDevices (processing events the same way, until the
// department's list is complete, its loading pass ended, the maximum is
// reached or the caller cancels) and is4GDeviceCanPlay (at most 10 s for
// the worker's answer, processing events but not user input).
#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orv/config/data_config.h"
#include "orv/player/play_source.h"

class FullScreenToolbar;

// Play type of the video tab (the name is the tab's own spelling).
enum VedeoPlayType : int {
    VEDEO_PLAY_LIVE = 0,
    VEDEO_PLAY_PLAYBACK = 1,
    VEDEO_PLAY_EVENT = 2,
};
Q_DECLARE_METATYPE(VedeoPlayType)

// The page a cell's stream belongs to, as the cell reports it to the hub:
// live view for a live stream, playback for both kinds of recording.
constexpr VedeoPlayType videoPlayTypeOf(PlaySource source) {
    return source == PlaySource::Live ? VEDEO_PLAY_LIVE : VEDEO_PLAY_PLAYBACK;
}

// One recorded stretch of a playback window, as its cell reports it.
struct VideoTimeSegment {
    uint64_t start = 0;   // ms since 1970-01-01 UTC
    uint32_t length = 0;  // ms
    uint32_t kind = 0;    // carried over from the back end's record, not read here
    int32_t index = 0;    // window index of the reporting cell
};
typedef std::vector<VideoTimeSegment> VideoTimeSegmentList;

// "%s_%d" of a device id and a channel number: the name of a camera channel
// in a window. At most 127 characters (longer keys are cut).
std::string makeWindowKey(const std::string& deviceId, int channel);
// The reverse, split at the last "_": a key without one is a device id with
// channel 1.
void splitWindowKey(const std::string& key, std::string* deviceId, int* channel);

class VideoDataManager : public QObject {
    Q_OBJECT
public:
    typedef data_config_t::device_list_t device_list_t;

    // The product key of a camera model the video tab never plays.
    static constexpr const char* kExcludedProductKey = "6a0f3c1e9b27";
    // Most cameras the current page may show.
    static constexpr int kMaxLiveVideos = 30;
    static constexpr int kMaxOtherVideos = 9;
    // Media-stream data older than this is asked for again.
    static constexpr int64_t kDeviceInfoLifeMs = data_config_t::kDeviceInfoLifeMs;
    static constexpr int kDeviceInfoWaitMs = data_config_t::kDeviceInfoWaitMs;
    static constexpr int kSimCheckWaitMs = data_config_t::kSimCheckWaitMs;
    static constexpr int kWaitSliceMs = 100;
    // First page size of a department's list that was never loaded.
    static constexpr int kFirstPageSize = 10;
    // Display time of the exit hint over a widget that enters full screen.
    static constexpr int kEscTipMs = 3000;

    // Answers of the cellular checks: "GetWifiInfo" NetworkType of a
    // cellular link, and the card states that may play.
    static constexpr int kNetworkTypeCellular = 2;

    // The process-wide hub over data_config_t::instance().
    static VideoDataManager* instance();

    // `data` is the data cache whose records and requests the hub uses.
    explicit VideoDataManager(data_config_t* data, QObject* parent = nullptr);
    ~VideoDataManager() override;

    // Test seam: milliseconds since 1970 (now_ms by default), by which
    // device-info requests are aged (set on the data cache, which keeps the
    // request times: see getCacheDeviceData).
    void setClock(std::function<int64_t()> clock);
    // Test seam: the longest waits of getCacheDeviceData and
    // is4GDeviceCanPlay (10000 ms each by default; set on the data cache).
    void setWaitLimits(int deviceInfoMs, int simCheckMs);
    // SIM-card check workers still running in the process (they outlive a
    // check that timed out).
    static int runningSimChecks();

    // ---- routing ----
    void playVideo(QString sn, int channel, int type, bool autoNewPage);
    void playVideoList(QStringList ids, int type, bool autoNewPage);
    void stopVideo(QString sn, int channel, int type);

    // ---- windows ----
    int getVideoIndex(const std::string& sn, int channel, int type);
    bool isVideoPlaying(const std::string& sn, int channel, int type);
    bool isVideoFailed(const std::string& sn, int channel, int type);
    QString getLivingKey(int index);
    QString getRelayKey(int index);
    int playingCount(int type);
    int pausedCount();
    void clearLivingVideos();
    // Moves a channel's window to `index`, keeping its state and emitting
    // nothing: the grid swapped two cells by drag and drop.
    void setVideoIndex(const std::string& sn, int channel, int type, int index);
    void clearRelayVideos();

    // ---- recording segments ----
    bool setVideoTimeLine(const std::string& sn, int channel, const VideoTimeSegmentList& segments);
    bool getVideoTimeLine(const std::string& sn, int channel, VideoTimeSegmentList& segments);
    int videoTimeLineCount(const std::string& sn, int channel);
    bool hasVideoTimeLine(const std::string& sn, int channel);
    bool hasVideoAtTime(const std::string& sn, int channel, uint64_t ms);

    // ---- shared state ----
    void setVideoPlayType(int type);
    int videoPlayType() const { return playType_; }
    int maxVideoCount() const { return playType_ == VEDEO_PLAY_LIVE ? kMaxLiveVideos : kMaxOtherVideos; }
    void setSelectedIndex(int index, int type);
    int selectedIndex(int type) const;
    void setPlaybackSpeed(float speed) {
        if (speed == playbackSpeed_) return;
        playbackSpeed_ = speed;
        emit playbackSpeedChanged(speed);
    }
    float playbackSpeed() const { return playbackSpeed_; }
    void setRecordSource(int source) { recordSource_ = source; }
    int recordSource() const { return recordSource_; }
    void setTimeScale(int scale) { timeScale_ = scale; }
    int timeScale() const { return timeScale_; }
    void setViewCount(int count) { viewCount_ = count; }
    int viewCount() const { return viewCount_; }
    void setVideoPanelRect(const QRect& rect) { videoPanelRect_ = rect; }
    QRect videoPanelRect() const { return videoPanelRect_; }
    void setSearchText(const QString& text) { searchText_ = text; }
    QString searchText() const { return searchText_; }
    bool hasSearchText() const { return !searchText_.isEmpty(); }
    // Widgets of the tab keep their own copy of the demo flag, the playback
    // speed and the closing flag, which the hub updates through the
    // *Changed signals: a cell opening a camera asks the hub for none of them.
    void setDemoMode(bool demo) {
        if (demo == demoMode_) return;
        demoMode_ = demo;
        emit demoModeChanged(demo);
    }
    bool isDemoMode() const { return demoMode_; }
    void setLoopPlaying(bool loop) { loopPlaying_ = loop; }
    bool isLoopPlaying() const { return loopPlaying_; }
    void setPageClosing(bool closing) {
        if (closing == pageClosing_) return;
        pageClosing_ = closing;
        emit pageClosingChanged(closing);
    }
    bool isPageClosing() const { return pageClosing_; }

    // ---- full screen ----
    void setFullScreen(QWidget* widget, bool full);
    bool isFullScreen();
    QWidget* currentFullScreenWidget();
    void showFullScreenToolBar(QWidget* parent, bool show);
    void setFullScreenToolBarVisible(bool visible);
    bool isFullScreenToolBarVisible() const;
    FullScreenToolbar* fullScreenToolBar() const { return fullScreenToolBarWidget_ ? fullScreenToolBar_ : nullptr; }

    // ---- devices ----
    void addDevice(std::shared_ptr<orv_device_data_t> device);
    std::shared_ptr<orv_device_data_t> getDeviceDataBySn(const std::string& sn);
    // The data cache's data_config_t::get_device_refreshed, which a cell
    // opening a camera calls itself.
    std::shared_ptr<orv_device_data_t> getCacheDeviceData(const std::string& sn, bool refresh);
    bool isDeviceOnline(const std::string& sn);
    bool isExcludedProduct(const QString& sn);
    bool isDeviceMatch(const std::string& sn, const std::string& productKey, const std::string& deviceName);
    // Whether a cellular camera's SIM card lets it play: the data cache's
    // data_config_t::cellular_device_can_play.
    bool is4GDeviceCanPlay(const std::string& sn);
    void collectGroupDevices(int64_t groupId, const device_list_t& source, device_list_t& out, int max);
    // `cancel` (optional) ends every wait of the walk (and the walk itself)
    // when it becomes true; the devices loaded so far stay in `out`.
    void loadGroupDevices(int64_t groupId, device_list_t& out, int max, bool* full, QString search,
                          const std::atomic<bool>* cancel = nullptr);
    void loadGroupDevicesWithTip(int64_t groupId, device_list_t& out, int max, bool* full, QString search);

    data_config_t* dataConfig() const { return data_; }

    // ---- requests and reports of the tab's widgets ----
    // The hub's signals are raised only here: a widget that asks for
    // something, or reports what its cell did, calls one of these.
    void requestExitFullScreen() { emit exitFullScreen(); }
    void requestBeginLoopPlay(int64_t groupId = -1) { emit beginLoopPlay(groupId); }
    void requestStopLoopPlay() { emit stopLoopPlay(); }
    void requestNextPage(bool manual) { emit nextPage(manual); }
    void requestPrePage(bool manual) { emit prePage(manual); }
    void requestEventList(QString sn, int groupId) { emit showEventList(sn, groupId); }
    void requestOpenPage(QString pageInfoStr) { emit onOpenPageEx(pageInfoStr); }
    void reportPageInfo(int currentPage, int totalPage, bool isLoopPlaying) {
        emit updaePageInfo(currentPage, totalPage, isLoopPlaying);
    }
    // The current page's grid selected a window (of the hub's play type).
    void reportSelectedIndex(int index) { setSelectedIndex(index, playType_); }
    void reportVideoStart(QString sn, int channelId, int index, int status, VedeoPlayType type) {
        emit playerVideoStart(sn, channelId, index, status, type);
    }
    void reportVideoStop(QString sn, int channelId, int index, VedeoPlayType type) {
        emit playerVideoStop(sn, channelId, index, type);
    }
    void reportVideoPause(QString sn, int channelId, int index, bool pause) {
        emit playerVideoPause(sn, channelId, index, pause);
    }
    void reportPlaybackTimePoint(QString sn, int channelId, int index, int ts) {
        emit playerPlaybackTimePointChanged(sn, channelId, index, ts);
    }
    void reportVideoTimeLineFinished(QString sn, int channelId, int index) {
        emit playerGetVideoTimeLineFinished(sn, channelId, index);
    }

signals:
    void playLiving(QString sn, int channelId, bool autoNewPage);
    void playRelay(QString sn, int channelId, bool autoNewPage);
    void stopLiving(QString sn, int channelId, int index);
    void stopRelay(QString sn, int channelId, int index);
    void selectItem(QString sn, int channelId, int index, VedeoPlayType type);
    void playerVideoStart(QString sn, int channelId, int index, int status, VedeoPlayType videoPlayType);
    void playerVideoStop(QString sn, int channelId, int index, VedeoPlayType videoPlayType);
    void playerVideoPause(QString sn, int channelId, int index, bool pause);
    void playerGetVideoTimeLineFinished(QString sn, int channelId, int index);
    void playerPlaybackTimePointChanged(QString sn, int channelId, int index, int ts);
    void getPlayerVideoTimeLine(int index, uint64_t ts);
    void seekPlayer(int index, uint64_t ts, bool delay = false);
    void beginLoopPlay(int64_t groupId = -1);
    void stopLoopPlay();
    void fullScreenToolBarShowed(bool show);
    void fullScreenStatusChanged(QWidget* widget, bool full);
    void exitFullScreen();
    void nextPage(bool manual = false);
    void prePage(bool manual = false);
    void updaePageInfo(int currentPage, int totalPage, bool isLoopPlaying);
    void videoPlayTypeChanged();
    void livingSelectChanged(QString sn, int channelId, int index);
    void playbackSelectChanged(QString sn, int channelId, int index);
    void showEventList(QString sn, int groupId);
    void onOpenPageEx(QString pageInfoStr);
    void demoModeChanged(bool demo);
    void playbackSpeedChanged(float speed);
    void pageClosingChanged(bool closing);

public slots:
    void doTimeChanged(int index, uint64_t ts, bool dayChanged, bool drag = false);
    void doPlayerVideoStart(QString sn, int channelId, int index, int status, VedeoPlayType type);
    void doPlayerVideoStop(QString sn, int channelId, int index, VedeoPlayType type);
    void doPlayerVideoPause(QString sn, int channelId, int index, bool pasue);

private:
    typedef std::pair<int, int> window_entry_t;  // window index, state (or paused flag)
    typedef std::map<std::string, window_entry_t> window_map_t;

    window_map_t* windowMap(int type);
    void pruneFullScreenWidgets();
    int fullScreenIndexOf(QWidget* widget) const;
    QString keyOfIndex(const window_map_t& map, int index);
    // One department's own devices for loadGroupDevices (waiting for its
    // list); false when the walk is to end (maximum reached, cancelled).
    bool loadOneGroup(int64_t groupId, device_list_t& out, int max, bool* full,
                      const std::function<bool()>& cancelled);

    data_config_t* data_;

    std::mutex deviceMutex_;
    std::map<std::string, std::string> deviceSns_;
    std::mutex timeLineMutex_;
    std::map<std::string, VideoTimeSegmentList> timeLines_;
    std::mutex windowMutex_;
    window_map_t livingVideos_;
    window_map_t relayVideos_;
    window_map_t pausedVideos_;

    int playType_ = VEDEO_PLAY_LIVE;
    // The toolbar the installed screen made, and the same object as a widget
    // (which tells whether it still exists).
    FullScreenToolbar* fullScreenToolBar_ = nullptr;
    QPointer<QWidget> fullScreenToolBarWidget_;
    float playbackSpeed_ = 1.0f;
    int recordSource_ = 1;
    int timeScale_ = 1;
    int selectedLiving_ = -1;
    int selectedRelay_ = -1;
    QList<QPointer<QWidget>> fullScreenWidgets_;  // not owned; the last is on top
    bool pageClosing_ = false;
    QString searchText_;
    QRect videoPanelRect_;
    bool demoMode_ = false;
    int viewCount_ = 4;
    bool loopPlaying_ = false;
};
