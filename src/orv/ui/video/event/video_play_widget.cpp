#include "orv/ui/video/event/video_play_widget.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QWindow>

#include <cstring>
#include <thread>

#include "common/log/xlog.h"
#include "common/utils/file_utils.h"
#include "common/utils/text_utils.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/player/orv_player.h"
#include "orv/player/zplayer.h"
#include "orv/ui/common/date_text.h"
#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/common/record_text.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/tips/esc_tip.h"
#include "orv/ui/video/event/event_float_widget.h"
#include "orv/ui/video/event/thumb_manager.h"
#include "orv/ui/video/event/video_downloader.h"
#include "ui_video_play_widget.h"

namespace {

const int kRefreshMs = 1000;
const int kToastMs = 3000;
const int kEscTipMs = 3000;
const int kMissingFile = 1002;
const int64_t kDurationLimitMs = 10000000;

// Two digits at least, for minutes and seconds of play times.
QString twoDigits(int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

}  // namespace

VideoPlayWidget::VideoPlayWidget(QWidget* parent, data_config_t* data, ThumbManager* thumbs,
                                 VideoDownloader* downloader)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint),
      data_(data ? data : data_config_t::instance()),
      thumbs_(thumbs ? thumbs : ThumbManager::instance()),
      downloader_(downloader),
      closing_(std::make_shared<std::atomic<bool>>(false)),
      ui_(new Ui::VideoPlayWidget) {
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    formSize_ = size();
    // The media library draws into this window; its ancestors stay alien.
    ui_->videoWnd->setAttribute(Qt::WA_DontCreateNativeAncestors);
    ui_->videoWnd->setAttribute(Qt::WA_NativeWindow);
    ui_->videoWnd->installEventFilter(this);

    overlay_ = new EventFloatWidget(this);
    overlay_->installEventFilter(this);
    for (QPushButton* b : {overlay_->btnVideoClose, overlay_->btnVideoPre, overlay_->btnVideoNext,
                           overlay_->btnVideoPauseBig, overlay_->btnVideoReplay, overlay_->btnVideoPause,
                           overlay_->btnVideoVolume, overlay_->btnVideoFullScreen, overlay_->btnVideoDownload}) {
        b->setText(QString());
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, &VideoPlayWidget::btnClicked);
    }
    handlers_.add(overlay_->btnVideoClose, [this] { closeWindow(); });
    handlers_.add(overlay_->btnVideoPre, [this] { showPrevious(); });
    handlers_.add(overlay_->btnVideoNext, [this] { showNext(); });
    handlers_.add(overlay_->btnVideoPauseBig, [this] { togglePause(); });
    handlers_.add(overlay_->btnVideoReplay, [this] { replay(); });
    handlers_.add(overlay_->btnVideoPause, [this] { pauseOrReplay(); });
    handlers_.add(overlay_->btnVideoVolume, [this] { toggleMute(); });
    handlers_.add(overlay_->btnVideoFullScreen, [this] { flipFullScreen(); });
    handlers_.add(overlay_->btnVideoDownload, [this] { save(); });
    overlay_->btnVideoPause->setCheckable(true);
    overlay_->btnVideoVolume->setCheckable(true);
    overlay_->btnVideoFullScreen->setCheckable(true);
    overlay_->sliderProgress->setMinimum(0);
    connect(overlay_->sliderProgress, &QSlider::valueChanged, this, &VideoPlayWidget::VideoProgressChanged);

    frameless_ = new FramelessHelper(this);
    frameless_->setMovable(true);
    frameless_->setResizable(true);

    connect(AppInit::instance(), &AppInit::keyPressed, this, &VideoPlayWidget::keyPressed);
    connect(thumbs_, &ThumbManager::onGetThumb, this, &VideoPlayWidget::onGetThumb);
    refreshTimer_.setInterval(kRefreshMs);
    connect(&refreshTimer_, &QTimer::timeout, this, &VideoPlayWidget::checkVideo);
    refreshTimer_.start();
    updateControls();
}

VideoPlayWidget::~VideoPlayWidget() {
    destroying_ = true;
    disconnect(AppInit::instance(), &AppInit::keyPressed, this, &VideoPlayWidget::keyPressed);
    refreshTimer_.stop();
    // The close thread takes the player; nothing waits for it here.
    if (player_) releasePlayer(false);
    delete menu_;
    menu_ = nullptr;
    delete overlay_;
    overlay_ = nullptr;
    delete ui_;
}

QWidget* VideoPlayWidget::videoWindow() const { return ui_->videoWnd; }

// ---- owners' operations -------------------------------------------------

void VideoPlayWidget::setDeviceInfo(const std::string& productKey, const std::string& deviceName,
                                    const std::string& token, const std::string& deviceTitle) {
    productKey_ = productKey;
    deviceName_ = deviceName;
    token_ = token;
    deviceTitle_ = deviceTitle;
}

void VideoPlayWidget::setVideoList(const std::vector<std::shared_ptr<iot_video_message_item_t>>& list) { list_ = list; }

void VideoPlayWidget::setHoverNavigation(bool on) {
    hoverNavigation_ = on;
    overlay_->showNavigation(on);
}

const iot_video_message_item_t* VideoPlayWidget::currentItem() const {
    if (currentIndex_ < 0 || currentIndex_ >= static_cast<int>(list_.size())) return nullptr;
    return list_[currentIndex_].get();
}

QString VideoPlayWidget::captionText(const iot_video_message_item_t& item) {
    return QStringLiteral("%1 %2").arg(dateText(QDateTime::fromSecsSinceEpoch(item.ctime)), recordText(item.title));
}

QString VideoPlayWidget::durationText(int64_t ms) {
    if (ms < 0) ms = 0;
    const int64_t seconds = (ms + 500) / 1000;
    return QStringLiteral("%1:%2").arg(twoDigits(seconds / 60), twoDigits(seconds % 60));
}

QString VideoPlayWidget::defaultSaveName(const std::string& deviceTitle, const iot_video_message_item_t* item,
                                         const QString& extension) {
    if (!item) return QStringLiteral("video.") + extension;
    return QStringLiteral("%1_%2_%3.%4")
        .arg(QString::fromStdString(deviceTitle), recordText(item->title),
             dateText(QDateTime::fromSecsSinceEpoch(item->ctime), kFileStampFormat), extension);
}

bool VideoPlayWidget::playVideo(int index) {
    closePlayer();
    const bool inside = index >= 0 && index < static_cast<int>(list_.size()) && list_[index];
    overlay_->setTitle(inside ? captionText(*list_[index]) : QString());
    if (!inside) return false;
    // Events still queued for what was shown before are dropped.
    ++playerGeneration_;
    currentIndex_ = index;
    complete_ = false;
    error_ = false;
    errorCode_ = 0;
    updateControls();
    overlay_->showLoading(true);
    picture_ = QPixmap();
    ui_->videoWnd->update();
    ++playCount_;
    const iot_video_message_item_t& item = *list_[index];
    const std::string videoUrl = field_text(item.video_url);
    if (!videoUrl.empty()) {
        overlay_->setVideoMode(true);
        data_->device_get_video_play_url_async(productKey_.c_str(), deviceName_.c_str(), token_.c_str(),
                                               videoUrl.c_str(), this);
    } else {
        overlay_->setVideoMode(false);
        thumbName_ = ("player_" + productKey_ + "_" + field_text(item.id)).substr(0, 1023);
        thumbs_->getThumb(field_text(item.image_url), item.image_encrypt, field_text(item.image_secretkey), thumbName_,
                          -1);
    }
    return true;
}

// ---- the player -----------------------------------------------------------

void VideoPlayWidget::on_device_async_get_video_play_url_finish(
    std::string productKey, std::string deviceName, std::string, std::string url,
    std::shared_ptr<orv_data<std::shared_ptr<iot_video_play_data_t>>> result) {
    if (!result || result->context != this || player_) return;
    if (productKey != productKey_ || deviceName != deviceName_) return;
    if (closing_->load()) {
        // The last clip's player is still closing (it may outlast the wait
        // for it): this answer is taken once it has closed, if its clip is
        // still the one shown then.
        QTimer::singleShot(kClosedPollMs, this, [this, productKey, deviceName, url, result] {
            on_device_async_get_video_play_url_finish(productKey, deviceName, std::string(), url, result);
        });
        return;
    }
    const iot_video_message_item_t* item = currentItem();
    if (!item || url != field_text(item->video_url)) return;
    const int64_t start = static_cast<int64_t>(item->offset) * 1000;
    if (result->err_no != 0 || !result->data) {
        on_error(result->err_no != 0 ? result->err_no : -1);
        return;
    }
    player_ = new zplayer();
    player_->set_callback(this);
    ui_->videoWnd->hide();
    ui_->videoWnd->show();
    player_->set_view(reinterpret_cast<void*>(ui_->videoWnd->winId()), false);
    const std::string playUrl = field_text(result->data->url);
    player_->open_hls(playUrl.c_str(), 0, static_cast<int>(start & 0xFFFFFFFF), static_cast<int>(start >> 32));
    if (!player_->set_msg_callback()) {
        LOG_ERROR("_ThreadStreamfunc __ZplayerHelper->SetMsgCallback() fail");
        return;
    }
    zplayer_play_setting_t setting;
    orv_player::default_play_setting(&setting);
    player_->set_play_setting(&setting);
    if (item->video_encrypt == 1 || item->video_encrypt == 2)
        player_->set_decrypt_key(field_text(item->video_secretkey).c_str(), item->video_encrypt);
    if (player_->play_live()) {
        if (muted_)
            player_->sound_off();
        else
            player_->sound_on();
        updateControls();
    } else {
        LOG_ERROR("_ThreadStreamfunc __ZplayerHelper->Play() fail");
    }
}

void VideoPlayWidget::releasePlayer(bool wait) {
    zplayer* player = player_;
    player_ = nullptr;
    // After this no event of the player reaches the widget; those already
    // queued carry the old generation and are dropped.
    player->set_callback(nullptr);
    ++playerGeneration_;
    std::shared_ptr<std::atomic<bool>> closing = closing_;
    closing->store(true);
    std::thread([player, closing] {
        player->close();
        delete player;
        closing->store(false);
    }).detach();
    if (wait) waitForClose();
}

void VideoPlayWidget::waitForClose() {
    if (!closing_->load()) return;
    // Painting goes on, input waits; the close thread runs on by itself if
    // it outlasts the wait.
    std::shared_ptr<std::atomic<bool>> closing = closing_;
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer waited;
    waited.start();
    connect(&tick, &QTimer::timeout, &loop, [&] {
        if (!closing->load() || waited.elapsed() >= kCloseWaitMs) loop.quit();
    });
    tick.start(10);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void VideoPlayWidget::closePlayer() {
    if (closing_->load()) {
        waitForClose();
        return;
    }
    if (!player_) return;
    releasePlayer(true);
    lastDuration_ = 0;
    paused_ = false;
    ui_->videoWnd->setUpdatesEnabled(true);
    ui_->videoWnd->update();
    if (menu_) menu_->hide();
    refreshTime();
}

int64_t VideoPlayWidget::position() const { return player_ ? static_cast<int64_t>(player_->current_time()) : 0; }

int64_t VideoPlayWidget::duration() const { return player_ ? static_cast<int64_t>(player_->duration()) : 0; }

void VideoPlayWidget::queueEvent(std::function<void()> slot) {
    const int generation = playerGeneration_.load();
    QMetaObject::invokeMethod(
        this,
        [this, generation, slot] {
            if (generation == playerGeneration_.load()) slot();
        },
        Qt::QueuedConnection);
}

void VideoPlayWidget::on_video_buffering(bool buffering) {
    queueEvent([this, buffering] { do_player_video_buffering(buffering); });
}

void VideoPlayWidget::on_video_is_ready() {
    queueEvent([this] { do_player_video_is_ready(); });
}

void VideoPlayWidget::on_error(int code) {
    queueEvent([this, code] { do_player_error(code); });
}

void VideoPlayWidget::on_playback_pause(bool paused) {
    queueEvent([this, paused] { do_player_playback_pause(paused); });
}

void VideoPlayWidget::on_playback_complete() {
    queueEvent([this] { do_player_playback_complete(); });
}

void VideoPlayWidget::on_playback_seek() {
    queueEvent([this] { do_player_playback_seek(); });
}

void VideoPlayWidget::do_player_video_buffering(bool) { overlay_->showLoading(true); }

void VideoPlayWidget::do_player_video_is_ready() {
    overlay_->showLoading(false);
    // The media library draws into the window from now on.
    ui_->videoWnd->setUpdatesEnabled(false);
}

void VideoPlayWidget::do_player_error(int code) {
    error_ = true;
    errorCode_ = code;
    updateControls();
}

void VideoPlayWidget::do_player_playback_pause(bool paused) {
    paused_ = paused;
    updateControls();
}

void VideoPlayWidget::do_player_playback_seek() {}

void VideoPlayWidget::do_player_playback_complete() {
    closePlayer();
    complete_ = true;
    updateControls();
}

void VideoPlayWidget::do_player_playback_seek_complete() {}

// ---- controls -------------------------------------------------------------

void VideoPlayWidget::updateControls() {
    overlay_->btnVideoVolume->setChecked(muted_);
    overlay_->btnVideoPause->setChecked(paused_ || !player_);
    overlay_->btnVideoFullScreen->setChecked(fullScreen_);
    overlay_->btnVideoPre->setEnabled(currentIndex_ > 0);
    overlay_->btnVideoNext->setEnabled(currentIndex_ < static_cast<int>(list_.size()) - 1);
    overlay_->showPauseButton(paused_);
    const bool missing = error_ && errorCode_ == kMissingFile;
    if (!complete_ && !error_) {
        overlay_->showMessage(false, QString());
    } else {
        QString text;
        if (error_ && !missing)
            text = tr("连接断开，请点击重试");
        else if (missing)
            text = tr("视频文件不存在！");
        else
            text = tr("播放完成，请点击重播");
        overlay_->showMessage(true, text);
        if (missing) overlay_->btnVideoReplay->hide();
    }
    overlay_->btnVideoPause->setEnabled((player_ && !missing) || complete_);
    overlay_->btnVideoDownload->setEnabled(!missing);
    overlay_->sliderProgress->setEnabled(player_ && !error_);
    overlay_->btnVideoVolume->setEnabled(player_ != nullptr);
}

void VideoPlayWidget::refreshTime() {
    if (!player_) {
        const QSignalBlocker block(overlay_->sliderProgress);
        overlay_->sliderProgress->setValue(0);
        overlay_->setBeginText(QStringLiteral("00:00"));
        overlay_->setEndText(QStringLiteral("00:00"));
        return;
    }
    int64_t pos = static_cast<int64_t>(player_->current_time());
    int64_t dur = static_cast<int64_t>(player_->duration());
    // The media library reports no duration for a clip (0) until it ends;
    // the event's own duration stands in then, as for an implausible one.
    if (dur <= 0 || dur > kDurationLimitMs) {
        const iot_video_message_item_t* item = currentItem();
        dur = item ? static_cast<int64_t>(item->duration) * 1000 : 0;
    }
    // The maximum first, so the value is not clipped to an older one; the
    // last position first, so moving the slider here never seeks.
    if (dur != lastDuration_) {
        lastDuration_ = dur;
        overlay_->setEndText(durationText(dur));
        overlay_->sliderProgress->setMaximum(static_cast<int>(dur));
    }
    if (dur > 0 && pos < dur) {
        lastPosition_ = static_cast<int>(pos);
        overlay_->sliderProgress->setValue(static_cast<int>(pos));
        if (pos > 0)
            overlay_->setBeginText(
                QStringLiteral("%1:%2").arg(twoDigits(pos / 60000), twoDigits((pos % 60000) / 1000)));
    }
}

void VideoPlayWidget::checkVideo() {
    if (!player_) return;
    hideNavigationOutside();
    refreshTime();
}

void VideoPlayWidget::VideoProgressChanged(int value) {
    if (std::abs(static_cast<int64_t>(value) - lastPosition_) > kSeekJumpMs && player_) player_->seek(value, 0);
}

void VideoPlayWidget::btnClicked() {
    handlers_.run(sender());
    updateControls();
}

void VideoPlayWidget::closeWindow() {
    overlay_->hide();
    muted_ = true;
    hide();
}

void VideoPlayWidget::showPrevious() {
    if (currentIndex_ > 0) --currentIndex_;
    playVideo(currentIndex_);
}

void VideoPlayWidget::showNext() {
    if (currentIndex_ < static_cast<int>(list_.size()) - 1) ++currentIndex_;
    playVideo(currentIndex_);
}

void VideoPlayWidget::flipFullScreen() {
    fullScreen_ = !fullScreen_;
    setFullScreen(fullScreen_);
}

// The small pause button replays a clip that has ended; the big one does not.
void VideoPlayWidget::pauseOrReplay() {
    if (complete_)
        playVideo(currentIndex_);
    else
        togglePause();
}

void VideoPlayWidget::togglePause() {
    if (complete_) return;
    paused_ = !paused_;
    if (player_) player_->pause(paused_, true);
}

void VideoPlayWidget::replay() { playVideo(currentIndex_); }

void VideoPlayWidget::toggleMute() {
    muted_ = !muted_;
    if (!player_) return;
    if (muted_)
        player_->sound_off();
    else
        player_->sound_on();
}

void VideoPlayWidget::keyPressed(const QString& key) {
    if (key != QLatin1String("esc") || !fullScreen_) return;
    fullScreen_ = false;
    setFullScreen(false);
    updateControls();
}

void VideoPlayWidget::toggleFullScreen() {
    fullScreen_ = !fullScreen_;
    setFullScreen(fullScreen_);
    updateControls();
}

void VideoPlayWidget::setFullScreen(bool on) {
    if (on) {
        ui_->widgetTop->hide();
        ui_->widgetBottom->hide();
        overlay_->setFullScreenMode(true);
        showFullScreen();
        EscTip::showTip(this, kEscTipMs);
        frameless_->setMovable(false);
        frameless_->setResizable(false);
        return;
    }
    overlay_->setFullScreenMode(false);
    EscTip::hideTip();
    ui_->widgetTop->show();
    ui_->widgetBottom->show();
    // The repaint nudge is for a window that leaves full screen. A window
    // being shown (its show event comes here too) gets none: while the
    // window manager maps it, Qt may hold a passing place of it, and the
    // nudge would put the window there for good (the clip player and its
    // overlay ended in the screen's corner).
    const bool leaving = isFullScreen();
    showNormal();
    frameless_->setMovable(true);
    frameless_->setResizable(true);
    if (leaving && isVisible()) QMetaObject::invokeMethod(this, &VideoPlayWidget::updateVideo, Qt::QueuedConnection);
    if (menu_) menu_->hide();
}

void VideoPlayWidget::updateVideo() {
    // A native window the media library draws into repaints after leaving
    // full screen only once its geometry changes: grow it by a pixel and
    // put it back.
    auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    };
    // Queued when full screen was left: a window hidden since (closed right
    // after it opened) stays hidden and its play-URL reply stays unwanted.
    QPointer<VideoPlayWidget> self(this);
    if (isHidden()) return;
    runFor(10);
    if (!self || isHidden()) return;
    const QRect frame = frameGeometry();
    setGeometry(frame.adjusted(-1, -1, 1, 1));
    runFor(10);
    if (!self) return;
    setGeometry(frame);
    if (!isHidden()) show();
}

void VideoPlayWidget::onGetThumb(QString name, QPixmap picture) {
    overlay_->showLoading(false);
    if (name != QString::fromStdString(thumbName_)) return;
    picture_ = picture;
    ui_->videoWnd->update();
}

void VideoPlayWidget::onDownloadVideoFinish(QString, QString path, bool success) {
    ToastWidget::showToast(this, success ? QStringLiteral("%1:%2").arg(tr("视频下载完成"), path) : tr("视频下载失败"),
                           kToastMs, true);
}

void VideoPlayWidget::setSaveFileChooser(SaveFileChooser chooser) { saveFileChooser_ = std::move(chooser); }

void VideoPlayWidget::save() {
    const std::string folder = app_config_t::instance()->storage_dir() + "/video/";
    make_dirs(folder.c_str());
    const bool clip = picture_.isNull();
    const QString extension = clip ? QStringLiteral("mp4") : QStringLiteral("jpg");
    const iot_video_message_item_t* item = currentItem();
    const QString start =
        QStringLiteral("%1%2").arg(QString::fromStdString(folder), defaultSaveName(deviceTitle_, item, extension));
    const QString caption = clip ? tr("保存当前视频") : tr("保存当前图片");
    const QString filter = clip ? tr("视频文件(*.mp4)") : tr("图片文件(*.jpg)");
    QPointer<VideoPlayWidget> self(this);
    const QString path = saveFileChooser_ ? saveFileChooser_(caption, start, filter)
                                          : QFileDialog::getSaveFileName(this, caption, start, filter);
    if (!self || path.isEmpty()) return;
    if (clip) {
        if (!item) return;
        VideoDownloadTask task;
        task.productKey = productKey_;
        task.deviceName = deviceName_;
        task.token = token_;
        task.videoUrl = field_text(item->video_url);
        task.videoEncryptType = item->video_encrypt;
        task.videoSecretKey = field_text(item->video_secretkey);
        task.taskId = task.videoUrl;
        task.outputPath = path.toStdString();
        downloader()->enqueue(task);
        return;
    }
    if (picture_.save(path, "JPG"))
        ToastWidget::showToast(this, QStringLiteral("%1:%2").arg(tr("图片保存完成"), path), kToastMs, true);
}

VideoDownloader* VideoPlayWidget::downloader() {
    if (!downloader_) downloader_ = VideoDownloader::instance();
    return downloader_;
}

// ---- menu, window events --------------------------------------------------

void VideoPlayWidget::showMenu(const QPoint& globalPos) {
    if (!menu_) {
        menu_ = new QMenu(this);
        const QStringList names = {tr("暂停"),     tr("播放"), tr("关闭视频"), tr("打开声音"),
                                   tr("关闭声音"), tr("全屏"), tr("退出全屏")};
        for (const QString& name : names) menu_->addAction(name);
        const QList<QAction*> a = menu_->actions();
        connect(a[0], &QAction::triggered, this, [this] {
            if (player_) player_->pause(true, true);
            paused_ = true;
            updateControls();
        });
        connect(a[1], &QAction::triggered, this, [this] {
            if (player_) player_->pause(false, true);
            paused_ = false;
            updateControls();
        });
        connect(a[2], &QAction::triggered, this, [this] {
            closePlayer();
            hide();
            updateControls();
        });
        connect(a[3], &QAction::triggered, this, [this] {
            if (player_) player_->sound_on();
            muted_ = false;
            updateControls();
        });
        connect(a[4], &QAction::triggered, this, [this] {
            if (player_) player_->sound_off();
            muted_ = true;
            updateControls();
        });
        connect(a[5], &QAction::triggered, this, [this] {
            fullScreen_ = true;
            setFullScreen(true);
            updateControls();
        });
        connect(a[6], &QAction::triggered, this, [this] {
            fullScreen_ = false;
            setFullScreen(false);
            updateControls();
        });
    }
    const QList<QAction*> a = menu_->actions();
    const bool p = player_ != nullptr;
    a[0]->setVisible(p && !paused_);
    a[1]->setVisible(p && paused_);
    a[2]->setVisible(p);
    a[3]->setVisible(p && muted_);
    a[4]->setVisible(p && !muted_);
    a[5]->setVisible(p && !fullScreen_);
    a[6]->setVisible(fullScreen_);
    menu_->move(globalPos);
    menu_->popup(globalPos);
}

void VideoPlayWidget::contextMenuEvent(QContextMenuEvent* event) {
    showMenu(event->globalPos());
    event->accept();
}

void VideoPlayWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    toggleFullScreen();
    event->accept();
}

void VideoPlayWidget::paintPicture() {
    if (picture_.isNull() || picture_.width() <= 0) return;
    const int w = ui_->videoWnd->width();
    const int h = ui_->videoWnd->height();
    const double ratio = static_cast<double>(picture_.height()) / picture_.width();
    double tw = w;
    double th = w * ratio;
    if (th > h) {
        th = h;
        tw = h / ratio;
    }
    const int iw = static_cast<int>(tw + 0.5);
    const int ih = static_cast<int>(th + 0.5);
    QPainter painter(ui_->videoWnd);
    painter.drawPixmap(QRect((w - iw) / 2, (h - ih) / 2, iw, ih), picture_);
}

bool VideoPlayWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->videoWnd && event->type() == QEvent::Paint) paintPicture();
    if (watched == windowHandle() && event->type() == QEvent::Expose) showOverlayWhenOnScreen();
    // The window manager's word on where the overlay is: late, and it may
    // answer an older request than the last one.
    if (watched == overlay_ && event->spontaneous() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        QMetaObject::invokeMethod(this, &VideoPlayWidget::keepOverlayOnPlayer, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void VideoPlayWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    playUrlConnection_ = connect(data_, &data_config_t::device_async_get_video_play_url_finish, this,
                                 &VideoPlayWidget::on_device_async_get_video_play_url_finish);
    downloadConnection_ =
        connect(downloader(), &VideoDownloader::downloadVideoFinish, this, &VideoPlayWidget::onDownloadVideoFinish);
    // Not yet: a window shown again right after it was hidden still reads
    // as exposed until the hiding has come back from the X server.
    if (QWindow* window = windowHandle()) window->installEventFilter(this);
    centerOnParent(this);
    frameless_->addWidget(this);
    fullScreen_ = false;
    setFullScreen(false);
    resize(formSize_);
    placeOverlay();
    updateControls();
    shownAt_ = pos();
    shownPlaceChecks_ = kShownPlaceChecks;
}

void VideoPlayWidget::placeOverlay() {
    overlayCorrections_ = 0;
    overlay_->move(geometry().topLeft());
    overlay_->resize(size());
}

// Qt takes a move or resize of a window as done when it asks for it, and
// then takes each answer of the window manager as the window's place. On a
// busy desktop those answers come late, in bursts, and may still tell of a
// place asked for before: the overlay followed a player's late answer to a
// place it had already left, and Qt then took the move back to the player
// as done (it had the overlay there already) while the window manager last
// put it elsewhere, so it stayed off the player for good. The overlay's own
// answers show where it really is: one that is not the player's place is
// asked again. A window manager that keeps refusing the place is asked a
// few times only, until the player moves again.
void VideoPlayWidget::keepOverlayOnPlayer() {
    if (!overlay_->isVisible() || overlayCorrections_ >= kOverlayCorrections) return;
    const QSize size = this->size().boundedTo(overlay_->maximumSize()).expandedTo(overlay_->minimumSize());
    if (overlay_->geometry() == QRect(geometry().topLeft(), size)) return;
    const int corrections = overlayCorrections_ + 1;
    placeOverlay();
    overlayCorrections_ = corrections;
}

// The overlay is a transient window of the player (its parent widget): a
// window manager keeps a transient above its window whenever that window is
// raised, activated or made full screen, but only when it already manages
// that window once the transient is mapped; a transient of a window it does
// not know yet is an ordinary window, left below the player once the player
// comes up and is activated. So the overlay waits until the player is on the
// screen: its next exposure (the window manager maps the player only once
// it manages it).
void VideoPlayWidget::showOverlayWhenOnScreen() {
    if (!isVisible() || overlay_->isVisible()) return;
    if (QWindow* window = windowHandle(); window && window->isExposed()) overlay_->show();
}

void VideoPlayWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (destroying_) return;
    disconnect(playUrlConnection_);
    disconnect(downloadConnection_);
    overlay_->hide();
    EscTip::hideTip();
    closePlayer();
    frameless_->removeWidget(this);
}

void VideoPlayWidget::closeEvent(QCloseEvent* event) {
    if (closeEnabled_) {
        event->accept();
        return;
    }
    event->ignore();
    hide();
}

void VideoPlayWidget::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A move of our own (a drag, full screen) ends the watch of the place
    // the player was shown at.
    if (!event->spontaneous()) shownPlaceChecks_ = 0;
    else if (shownPlaceChecks_ > 0 && pos() != shownAt_)
        QMetaObject::invokeMethod(this, &VideoPlayWidget::keepShownPlace, Qt::QueuedConnection);
    placeOverlay();
}

// While the window manager takes a shown player in, Qt may learn a passing
// place of it (the corner of the screen, where the window manager's frame
// starts) and then nothing more, since the window never moved from where it
// was shown: Qt, and the overlay with it, stayed at the passing place while
// the player was elsewhere on the screen. Asking for the shown place again
// gets the window manager's word on where the player is.
void VideoPlayWidget::keepShownPlace() {
    if (shownPlaceChecks_ <= 0 || !isVisible() || isFullScreen() || pos() == shownAt_) return;
    --shownPlaceChecks_;
    const int checks = shownPlaceChecks_;
    move(shownAt_);
    shownPlaceChecks_ = checks;
}

void VideoPlayWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlay();
}

void VideoPlayWidget::enterEvent(QEvent* event) {
    QWidget::enterEvent(event);
    if (hoverNavigation_) overlay_->showNavigation(true);
}

void VideoPlayWidget::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hideNavigationOutside();
}

void VideoPlayWidget::hideNavigationOutside() {
    if (!geometry().contains(QCursor::pos())) overlay_->showNavigation(false);
}
