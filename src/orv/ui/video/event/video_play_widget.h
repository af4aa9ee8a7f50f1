// VideoPlayWidget: the clip player. It shows the events of one device one at
// a time: an event's recorded clip, played with a zplayer of its own that
// draws into the native window of "videoWnd", or the event's picture when it
// has no clip. The overlay (EventFloatWidget) carries the title, the message
// line, the buttons and the progress slider.
//
// Closing a player joins media-library threads, so it runs on a detached
// thread that owns the player: the member is nulled before that thread
// starts (nothing on the GUI thread can reach a player being closed), the
// player's callback is cleared first (no event of it reaches this widget
// afterwards, even when the widget is deleted while the close goes on), and
// the closing flag is shared with the thread. The GUI thread waits for the
// close at most 2000 ms, painting but taking no input. Play-URL replies that
// arrive while a close is running are dropped.
//
// Player events arrive on library threads and are turned into queued calls of
// the do_player_* slots; events of a player that has since been closed are
// dropped. Every state change happens on the GUI thread.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orv/net/orv_data.h"
#include "orv/player/player_interfaces.h"
#include "orv/ui/common/sender_actions.h"

class EventFloatWidget;
class FramelessHelper;
class QMenu;
class ThumbManager;
class VideoDownloader;
class data_config_t;
class zplayer;

namespace Ui {
class VideoPlayWidget;
}

class VideoPlayWidget : public QWidget, public base_player_callback {
    Q_OBJECT
public:
    // Collaborators left null are the program's: data_config_t::instance(),
    // ThumbManager::instance() and VideoDownloader::instance().
    explicit VideoPlayWidget(QWidget* parent = nullptr, data_config_t* data = nullptr, ThumbManager* thumbs = nullptr,
                             VideoDownloader* downloader = nullptr);
    ~VideoPlayWidget() override;

    void setDeviceInfo(const std::string& productKey, const std::string& deviceName, const std::string& token,
                       const std::string& deviceTitle);
    void setDeviceInfo(const QString& productKey, const QString& deviceName, const QString& token,
                       const QString& deviceTitle) {
        setDeviceInfo(productKey.toStdString(), deviceName.toStdString(), token.toStdString(),
                      deviceTitle.toStdString());
    }
    void setVideoList(const std::vector<std::shared_ptr<iot_video_message_item_t>>& list);
    // Opens the item; false when the index is outside the list.
    bool playVideo(int index);
    void setCloseEnabled(bool enabled) { closeEnabled_ = enabled; }
    void setHoverNavigation(bool on);

    // Read-back for the owners' tests.
    QString productKey() const { return QString::fromStdString(productKey_); }
    QString deviceName() const { return QString::fromStdString(deviceName_); }
    const std::vector<std::shared_ptr<iot_video_message_item_t>>& videoList() const { return list_; }
    int playCount() const { return playCount_; }
    bool hoverNavigation() const { return hoverNavigation_; }
    int currentIndex() const { return currentIndex_; }
    bool hasPlayer() const { return player_ != nullptr; }
    bool isClosing() const { return closing_->load(); }
    bool isPaused() const { return paused_; }
    bool isComplete() const { return complete_; }
    bool hasError() const { return error_; }
    int errorCode() const { return errorCode_; }
    bool isMuted() const { return muted_; }
    bool isFullScreenMode() const { return fullScreen_; }
    const QPixmap& picture() const { return picture_; }
    EventFloatWidget* overlay() const { return overlay_; }
    QWidget* videoWindow() const;
    QMenu* contextMenu() const { return menu_; }
    // Play position and duration of the open clip in ms (0 without a player).
    int64_t position() const;
    int64_t duration() const;

    // The end label's text for a duration in ms: the whole duration rounded
    // to seconds, then split into minutes and seconds.
    static QString durationText(int64_t ms);
    // The overlay title of an item: local date and time of its event, title.
    static QString captionText(const iot_video_message_item_t& item);
    // The file name a save proposes (extension "mp4" or "jpg").
    static QString defaultSaveName(const std::string& deviceTitle, const iot_video_message_item_t* item,
                                   const QString& extension);

    // base_player_callback, on library threads: each only queues its slot.
    void on_video_buffering(bool buffering) override;
    void on_video_is_ready() override;
    void on_error(int code) override;
    void on_playback_pause(bool paused) override;
    void on_playback_complete() override;
    void on_playback_seek() override;

    // Test seam: chooses the file a save writes (caption, proposed path,
    // filter) instead of the file dialog; an empty answer cancels.
    typedef std::function<QString(const QString&, const QString&, const QString&)> SaveFileChooser;
    void setSaveFileChooser(SaveFileChooser chooser);

    static const int kCloseWaitMs = 2000;
    // How often an answer that came while the last player was closing looks again.
    static const int kClosedPollMs = 20;
    static const int kSeekJumpMs = 5000;
    // Times the overlay is put back on the player after the window manager
    // put it elsewhere, before the player moves again.
    static const int kOverlayCorrections = 8;
    // Times a shown player is put back where it was shown, when Qt learns of
    // another place of it from the window manager, before it moves again.
    static const int kShownPlaceChecks = 2;

public slots:
    void do_player_video_buffering(bool buffering = false);
    void do_player_video_is_ready();
    void do_player_error(int code);
    void do_player_playback_pause(bool paused);
    void do_player_playback_seek();
    void do_player_playback_complete();
    void do_player_playback_seek_complete();
    void on_device_async_get_video_play_url_finish(
        std::string productKey, std::string deviceName, std::string token, std::string url,
        std::shared_ptr<orv_data<std::shared_ptr<iot_video_play_data_t>>> result);
    void onDownloadVideoFinish(QString taskId, QString path, bool success);
    void btnClicked();
    void checkVideo();
    void VideoProgressChanged(int value);
    void keyPressed(const QString& key);
    void updateVideo();
    void onGetThumb(QString name, QPixmap picture);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:

    void closeWindow();
    void showPrevious();
    void showNext();
    void flipFullScreen();
    void pauseOrReplay();
    void togglePause();
    void replay();
    void toggleMute();
    void closePlayer();
    void releasePlayer(bool wait);
    void waitForClose();
    VideoDownloader* downloader();
    void updateControls();
    void refreshTime();
    void setFullScreen(bool on);
    void toggleFullScreen();
    void save();
    void showMenu(const QPoint& globalPos);
    void hideNavigationOutside();
    void paintPicture();
    void showOverlayWhenOnScreen();
    // The overlay on the player: at its place, as large (up to the
    // overlay's greatest width).
    void placeOverlay();
    void keepOverlayOnPlayer();
    void keepShownPlace();
    void queueEvent(std::function<void()> slot);
    const iot_video_message_item_t* currentItem() const;

    data_config_t* data_;
    ThumbManager* thumbs_;
    VideoDownloader* downloader_;

    std::string productKey_;
    std::string deviceName_;
    std::string token_;
    std::string deviceTitle_;
    std::vector<std::shared_ptr<iot_video_message_item_t>> list_;
    int currentIndex_ = -1;
    zplayer* player_ = nullptr;
    // Shared with the close threads, which may outlive the widget.
    std::shared_ptr<std::atomic<bool>> closing_;
    // Counts opened players; events queued for an older one are dropped.
    std::atomic<int> playerGeneration_{0};
    bool paused_ = false;
    bool complete_ = false;
    bool error_ = false;
    int errorCode_ = 0;
    bool fullScreen_ = false;
    bool muted_ = true;
    bool closeEnabled_ = false;
    bool hoverNavigation_ = true;
    int lastPosition_ = -1;
    int64_t lastDuration_ = 0;
    std::string thumbName_;
    QPixmap picture_;
    QMenu* menu_ = nullptr;
    QTimer refreshTimer_;
    FramelessHelper* frameless_ = nullptr;
    Ui::VideoPlayWidget* ui_;
    // The size the window opens with each time it shows.
    QSize formSize_;
    EventFloatWidget* overlay_ = nullptr;
    int overlayCorrections_ = 0;
    // Where the player was last shown, and how many more reports of another
    // place are answered by asking for it again.
    QPoint shownAt_;
    int shownPlaceChecks_ = 0;
    // What each overlay button does, for btnClicked.
    SenderActions<> handlers_;
    QMetaObject::Connection playUrlConnection_;
    QMetaObject::Connection downloadConnection_;
    int playCount_ = 0;
    bool destroying_ = false;
    SaveFileChooser saveFileChooser_;
};
