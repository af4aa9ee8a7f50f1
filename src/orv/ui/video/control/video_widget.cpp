/*
 * Runs one video cell from choosing a camera to releasing its player. open() checks whether the
 * camera may play, obtains credentials or a stream address, directly or through a later answer
 * signal, and passes a filled parameter block to play_impl(), which starts the player now or
 * queues it. The tick in checkVideo() drives retries, credential renewal, pending seeks and the
 * live time limit. Waits in open() and closePlayer() turn the event loop, so members can change
 * across them and must be checked again. Apart from the used-up live time, errors meet in
 * do_player_error().
 */
#include "orv/ui/video/control/video_widget.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <cstring>

#include "common/log/xlog.h"
#include "common/utils/text_utils.h"
#include "orv/config/app_config.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/video/control/ai_info_manager.h"
#include "orv/ui/video/control/float_tool_widget.h"
#include "orv/ui/video/control/loading_widget.h"
#include "orv/ui/video/control/ptz_button.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "ui_video_widget.h"

namespace {

// The credential serial number that always plays the main stream.
constexpr const char* kMainStreamOnlySn = "P8MAX_pelkai";
// Bounds the keys taken from one credential. fillFromAuth() clamps to it and
// do_device_auth_changed() sizes its pointer array by it, so the key arrays of orv_open_param_t
// must hold at least this many.
constexpr int kMaxKeys = 20;

// The size is deduced from the array, so a plain pointer does not compile. Text that is too long
// is cut, the field always ends with a zero byte, and null becomes an empty text.
template <size_t N>
void copy_text(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text ? text : "");
}

std::string time_text(const QDateTime& t) { return t.toString("yyyy-MM-dd hh:mm::ss").toStdString(); }

}  // namespace

// Player starts of the GUI thread's cells, at most one per event-loop pass.
// A start creates the player with its threads and the camera session and
// shows the OpenGL surface; when many cells get their answers at once (a
// grid opening), running all those starts in one pass would hold the GUI
// thread for all of them. A start with none before it in the pass runs at
// once; the others wait in order for the following passes. Exists while
// starts are pending.
class VideoWidgetStartQueue : public QObject {
public:
    // True when the cell may start now; otherwise its start is queued (one
    // per cell: a later request replaces the earlier one).
    static bool admit(VideoWidget* cell, const orv_open_param_t& param) {
        if (!current_) current_ = new VideoWidgetStartQueue();
        VideoWidgetStartQueue* q = current_;
        // An older request of this cell goes first, so it can neither run as well nor keep the
        // cell waiting behind itself.
        q->drop(cell);
        // busy_ stays set until a tick finds the list empty. If cells A, B and C ask in one pass,
        // A starts at once, the next tick starts B, the one after starts C, and a further tick
        // ends the queue.
        if (!q->busy_ && q->pending_.empty()) {
            q->busy_ = true;
            q->timer_.start();
            return true;
        }
        q->pending_.push_back({cell, param});
        if (!q->timer_.isActive()) q->timer_.start();
        return false;
    }
    static void cancel(VideoWidget* cell) {
        // Entries hold bare cell pointers, so a cell must cancel before it is destroyed or given
        // another camera.
        if (current_) current_->drop(cell);
    }

private:
    struct Entry {
        VideoWidget* cell;
        // A copy, because callers pass a block from their own stack that is gone by the time the
        // turn comes.
        orv_open_param_t param;
    };
    VideoWidgetStartQueue() {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, &VideoWidgetStartQueue::next);
    }
    void drop(VideoWidget* cell) {
        pending_.erase(
            std::remove_if(pending_.begin(), pending_.end(), [cell](const Entry& e) { return e.cell == cell; }),
            pending_.end());
    }
    // One start per pass of the event loop (a zero timer fires once a pass).
    void next() {
        if (pending_.empty()) {
            busy_ = false;
            timer_.stop();
            // Cleared before the deferred deletion, so that an admit() arriving in between creates
            // a fresh queue and does not use the dying one.
            if (current_ == this) current_ = nullptr;
            deleteLater();
            return;
        }
        // Copied and removed before the start: a failing start waits with events running, and
        // during that time the list can change or next() can run again.
        Entry e = pending_.front();
        pending_.pop_front();
        // Goes straight to startPlayer(), as play_impl() would ask admit() again and put the cell
        // back in the queue.
        e.cell->startPlayer(&e.param);
    }

    static VideoWidgetStartQueue* current_;
    QTimer timer_;
    std::deque<Entry> pending_;
    bool busy_ = false;
};

VideoWidgetStartQueue* VideoWidgetStartQueue::current_ = nullptr;

// A null hub or AI manager selects the process-wide instance. data_ is read through hub_, so the
// class must declare hub_ before data_, because members are initialised in order of declaration.
VideoWidget::VideoWidget(QWidget* parent, VideoDataManager* hub, AiInfoManager* ai)
    : QWidget(parent),
      ui(new Ui::VideoWidget),
      hub_(hub ? hub : VideoDataManager::instance()),
      ai_(ai ? ai : AiInfoManager::instance()),
      data_(hub_->dataConfig()),
      config_(app_config_t::instance()),
      clock_([] { return QDateTime::currentDateTime(); }) {
    ui->setupUi(this);
    ui->videoWnd->setHub(hub_);
    // A waiting speed text reaches the overlay just before the picture repaints; the flag makes
    // each one be applied once.
    connect(ui->videoWnd, &XVideoWidget::aboutToRepaint, this, [this] {
        if (!m_speedTextPending) return;
        m_speedTextPending = false;
        flowPanel->setSpeedText(m_pendingSpeedText);
    });
    setAttribute(Qt::WA_StyledBackground);
    // Keeps the picture surface's native window from forcing its parent widgets to become native
    // windows too.
    ui->videoWnd->setAttribute(Qt::WA_DontCreateNativeAncestors);
    ui->videoWnd->hide();
    // The three values are read once here and then kept current by the hub's change signals;
    // without the first read a cell created later would miss the present state.
    demoMode_ = hub_->isDemoMode();
    playbackSpeed_ = hub_->playbackSpeed();
    pageClosing_ = hub_->isPageClosing();
    connect(hub_, &VideoDataManager::demoModeChanged, this, [this](bool demo) { demoMode_ = demo; });
    connect(hub_, &VideoDataManager::playbackSpeedChanged, this, [this](float speed) { playbackSpeed_ = speed; });
    connect(hub_, &VideoDataManager::pageClosingChanged, this, [this](bool closing) { pageClosing_ = closing; });
    if (demoMode_) setStyleSheet("VideoWidget {background-color: #021120;}");

    flowPanel = new FloatToolWidget(this, hub_);
    flowPanel->setAiVisible(true);
    flowPanel->setDeviceName(QString());
    flowPanel->setRecordText(QString(), false);
    for (QPushButton* b :
         {flowPanel->btnVideoClose, flowPanel->btnVideoFullScreen, flowPanel->btnVideoStreamType,
          flowPanel->btnVideoMicro, flowPanel->btnVideoVolume, flowPanel->btnVideoScreenShot, flowPanel->btnVideoRecord,
          flowPanel->btnVideoPause, flowPanel->btnVideoPauseBig, flowPanel->btnVideoShowAi, flowPanel->btnVideoContinue,
          flowPanel->btnVideoMember, flowPanel->btnVideoSwitch, flowPanel->btnVideoRetry}) {
        b->setCheckable(true);
        connect(b, &QPushButton::clicked, this, &VideoWidget::btnClicked);
    }
    buildToolActions();
    connect(flowPanel->ptzButton(), &CustomPtzButton::ptzButtonPress, this, &VideoWidget::onPtzButtonPress);
    connect(flowPanel->ptzButton(), &CustomPtzButton::ptzButtonRelease, this, &VideoWidget::onPtzButtonRelease);
    connect(flowPanel, &FloatToolWidget::mouseDoubleClickEventEx, this, &VideoWidget::mouseDoubleClickEvent);
    connect(AppInit::instance(), &AppInit::mainWndMoved, this, &VideoWidget::onMainWndMoved);
    connect(data_, &data_config_t::device_auth_changed, this, &VideoWidget::do_device_auth_changed);
    connect(data_, &data_config_t::device_get_auth_data_sync_failed, this,
            &VideoWidget::do_device_get_auth_data_sync_failed);
    connect(data_, &data_config_t::device_async_invoke_service_finish, this,
            &VideoWidget::on_device_async_invoke_service_finish);
    connect(data_, &data_config_t::device_async_set_property_data_finish, this,
            &VideoWidget::on_device_async_set_property_data_finish);
    connect(data_, &data_config_t::device_async_get_property_data_finish, this,
            &VideoWidget::on_device_async_get_property_data_finish);
    connect(data_, &data_config_t::device_get_old_auth_data_finish, this,
            &VideoWidget::do_device_get_old_auth_data_finish);
    // The tab's pages, and their cells, outlive a log-out until the next
    // sign-in: nothing of the signed-out account may play on or retry.
    connect(data_, &data_config_t::logged_out, this, [this] { closePlayer(true); });
    connect(hub_, &VideoDataManager::fullScreenStatusChanged, this, &VideoWidget::doFullScreenStatusChanged);
    connect(ai_, &AiInfoManager::aiInfoChanged, this, &VideoWidget::onAiInfoChanged);

    // startPlayer() starts this timer and closePlayer() stops it. The delay timer below acts as a
    // single shot, because delayPlayVideo() stops it on its first tick.
    m_checkTimer = new QTimer(this);
    m_checkTimer->setInterval(kCheckIntervalMs);
    connect(m_checkTimer, &QTimer::timeout, this, &VideoWidget::checkVideo);
    m_delayTimer = new QTimer(this);
    m_delayTimer->setInterval(kDelayIntervalMs);
    connect(m_delayTimer, &QTimer::timeout, this, &VideoWidget::delayPlayVideo);
    m_authRefreshTime = now().addSecs(3600);
    buildMenu();
    updateToolButtons();
}

VideoWidget::~VideoWidget() {
    VideoWidgetStartQueue::cancel(this);
    // Must run before ui is deleted, since closing hides the picture surface and waits on it.
    closePlayer(true);
    delete ui;
}

void VideoWidget::setClock(std::function<QDateTime()> clock) {
    // An empty function brings back the system clock, so now() has something to call at any time.
    clock_ = clock ? std::move(clock) : std::function<QDateTime()>([] { return QDateTime::currentDateTime(); });
}

QDateTime VideoWidget::now() const { return clock_(); }
int64_t VideoWidget::nowMs() const { return now().toMSecsSinceEpoch(); }

XVideoWidget* VideoWidget::videoSurface() const { return ui->videoWnd; }

// Waits up to ms while queued signals, timers and slots still run; user input is held back. done
// is tested between slices and may be empty, which means the full time. Callers must expect
// members to have changed when it returns.
void VideoWidget::waitWithEvents(int ms, const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!(done && done()) && waited.elapsed() < ms) {
        QEventLoop loop;
        // The slice is the smaller of kWaitSliceMs and the time left, so the end is not overshot
        // by a whole slice; the lower bound of 1 keeps the timer value positive when the time has
        // just run out.
        QTimer::singleShot(std::min<int64_t>(kWaitSliceMs, std::max<int64_t>(1, ms - waited.elapsed())), &loop,
                           &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

void VideoWidget::reportStart(int state) {
    hub_->reportVideoStart(QString::fromStdString(m_deviceId), m_channelId, m_index, state,
                           videoPlayTypeOf(m_playType));
}

// Errors the cell finds itself take the same path as the player's, and so get the same panel,
// retry time and start report.
void VideoWidget::reportError(int code) { do_player_error(code); }

// ---- open -------------------------------------------------------------------

bool VideoWidget::open(std::string deviceId, int channel, int playType, int stream) {
    // The result is true on every path; failures show up through reportError(), and the start
    // state through reportStart().
    LOG_INFO("open play_type %d %s", playType, deviceId.c_str());
    const PlaySource source = play_source_of(playType);
    if (demoMode_) ui->videoWnd->apply_background();

    // The same camera, channel, source and stream already playing without an error keeps its
    // player, and a live one only has its clarity adjusted. After an error this test fails, which
    // is what lets a retry build a new player.
    if (my_player && m_errorCode == 0 && deviceId == m_deviceId && source == m_playType && stream == stream_type &&
        channel == m_channelId) {
        auto device = data_->get_device_refreshed(deviceId, true);
        if (device) {
            if (m_playType == PlaySource::Live) {
                switchClarityMode(device, m_layoutMode == 1);
                LOG_INFO("just switch ClarityMode %s", deviceId.c_str());
            }
        } else {
            LOG_INFO("open no device %s", deviceId.c_str());
            reportError(kErrGeneral);
        }
        return true;
    }

    // A start still waiting for its turn is for what the cell showed before.
    VideoWidgetStartQueue::cancel(this);
    m_liveLimitActive = false;
    // The limit mark survives only when the same camera is opened live again. checkVideo() stops
    // the cell with stopForHidden(), which keeps m_deviceId, so an automatic reopen still matches
    // here and ends below.
    if (m_playType != PlaySource::Live || deviceId != m_deviceId || source != m_playType) m_liveLimited = false;
    if (m_liveLimited) {
        LOG_INFO("livePlayLimited %s", deviceId.c_str());
        return true;
    }

    if (isVisible()) {
        onMainWndMoved();
        setLoading(true, 0);
    }
    if (my_player) closePlayer(false);
    // Set a second time because closePlayer() switches the spinner off unless the page is closing.
    if (isVisible()) setLoading(true, 0);

    // Stored after the close, which clears m_deviceId, and before the early returns below, so that
    // a hidden or delayed cell still knows what to open later.
    m_deviceId = deviceId;
    stream_type = stream;
    m_channelId = channel;
    m_playType = source;

    if (!isVisible()) {
        reportStart(0);
        return true;
    }
    // Too many players exist, so the cell keeps its camera and delayPlayVideo() runs the whole
    // open again. startPlayer() repeats the test, since the count may rise while credentials are
    // fetched or the start is queued.
    if (orv_player::player_count() > config_->max_play_video_count) {
        m_delayTimer->start();
        reportStart(0);
        LOG_INFO("delay play %s", deviceId.c_str());
        return true;
    }

    // Must be cleared before credentials are requested: do_device_auth_changed() starts no player
    // for a cell that is in error.
    m_errorCode = 0;
    flowPanel->setLive(m_playType == PlaySource::Live);
    flowPanel->setRecordText(QString(), false);

    // Goes on as soon as no player is held, or after kOldPlayerWaitMs in any case.
    waitWithEvents(kOldPlayerWaitMs, [this] { return my_player == nullptr; });

    auto device = data_->get_device_refreshed(m_deviceId, true);
    if (!device) {
        LOG_INFO("open getCacheDeviceData no device %s", m_deviceId.c_str());
        reportError(kErrGeneral);
        return true;
    }
    // The waits above run other slots: the cell may have been closed or
    // given another device meanwhile.
    if (m_deviceId != deviceId) return true;
    const std::string pk = field_text(device->product_key);
    const std::string sn = field_text(device->sn);
    const std::string token = field_text(device->token);

    if (data_->is_low_power_device(pk.c_str())) {
        LOG_INFO("WorkStatus %s", m_deviceId.c_str());
        data_->set_device_property_data_async(pk.c_str(), sn.c_str(), token.c_str(), "{\"WorkStatus\":0}", this);
        // No end condition is given, so the full time passes after the property is sent; the
        // camera is compared again afterwards because slots ran meanwhile.
        waitWithEvents(kWakeWaitMs, nullptr);
        LOG_INFO("WorkStatus %s end", m_deviceId.c_str());
        if (m_deviceId != deviceId) return true;
    }

    // Both sources stream from the device itself and so depend on its SIM card; cloud recordings
    // skip the check.
    if (m_playType == PlaySource::Live || m_playType == PlaySource::DeviceRecording) {
        const bool canPlay = data_->cellular_device_can_play(m_deviceId);
        // The SIM-card check waits with events running, like the waits above.
        if (m_deviceId != deviceId) return true;
        if (!canPlay) {
            LOG_INFO("is4GDeviceCanPlay %s end", m_deviceId.c_str());
            reportError(kErrCellularCard);
            return true;
        }
    }

    if (m_playType == PlaySource::Live) {
        flowPanel->setPtzSupported(data_->get_ptz_capability(pk.c_str(), m_channelId));
        // The single-cell layout, and products with fewer than two bitrate types, get stream 0
        // whatever the caller asked for.
        if (m_layoutMode == 1 || data_->get_bitrate_type_count(pk.c_str()) < 2) stream_type = 0;
        std::vector<int> modes;
        data_->get_clarity_modes(pk.c_str(), modes, m_channelId);
        m_clarityModeCount = static_cast<int>(modes.size());
        switchClarityMode(device, m_layoutMode == 1);
    }

    QString title = QString::fromUtf8(device->title);
    // Cameras with several channels get the picture kind appended to the title. Both values go
    // into one arg() call, so a title that itself contains %2 is not expanded.
    if (data_->get_channel_count(pk.c_str()) > 1) {
        const bool rotating = data_->get_lens_type(pk.c_str(), m_channelId) == 2;
        title = QString("%1-%2").arg(title, QString::fromUtf8(rotating ? "旋转画面" : "固定画面"));
        data_->device_get_property_data_async(pk.c_str(), sn.c_str(), token.c_str(), "MultiClarityMode", nullptr, 1,
                                              nullptr);
    }
    flowPanel->setDeviceName(title);

    if (!data_->is_channel_supported(pk.c_str())) {
        reportError(kErrNoLiveRight);
        return true;
    }

    if (m_playType == PlaySource::Live) {
        // A device that is not online is reported as offline even if it is also switched off or
        // lacks the live right, so the message names the more basic cause.
        if (device->switch_state == 0) {
            reportError(device->online == 1 ? kErrSwitchedOff : kErrOffline);
            return true;
        }
        if (device->can_live == 0) {
            reportError(device->online == 1 ? kErrNoLiveRight : kErrOffline);
            return true;
        }
        if (device->live_expire > 0) {
            // live_expire counts minutes: 3 gives 3 * 60 + 5 = 185 seconds from now. The cast
            // comes before the multiplication so that it is done in 64 bits. checkVideo() enforces
            // the time.
            livePlayLimitTime = now().addSecs(static_cast<int64_t>(device->live_expire) * 60 + 5);
            m_liveLimitActive = true;
            LOG_INFO("device_data->limit_live_expire %s time %s", m_deviceId.c_str(),
                     time_text(livePlayLimitTime).c_str());
        }
    }

    orv_open_param_t param;
    // Cloud playback is filled from the device data alone, so it needs no credential and can start
    // without waiting for an answer.
    if (m_playType == PlaySource::CloudRecording) {
        if (fillCloud(*device, &param))
            play_impl(&param);
        else
            reportError(kErrGeneral);
        return true;
    }

    // Devices with a private or FLV stream and no private key play from an address; the others
    // need the signed credentials fetched further below.
    const bool mediaStream =
        (device->media_stream_private || device->media_stream_flv) && !device->media_stream_private_key;
    if (mediaStream) {
        auto stream_data = data_->get_old_device_auth_data(pk.c_str(), sn.c_str(), token.c_str());
        // With no address cached the open ends here, and do_device_get_old_auth_data_finish()
        // carries on. Passing this as context lets that slot recognise its own request.
        if (!stream_data) {
            data_->get_old_device_auth_data_sync(pk.c_str(), sn.c_str(), token.c_str(), device->media_stream_flv != 0,
                                                 this);
        } else if (fillFromStream(*device, *stream_data, &param)) {
            play_impl(&param);
        } else {
            reportError(kErrGeneral);
        }
        return true;
    }

    auto auth = data_->get_device_auth_data(pk.c_str(), sn.c_str(), token.c_str());
    const int64_t nowS = nowMs() / 1000;
    // The unsigned casts also reject a time stamp from the future: with now 1000 and auth_time
    // 1010 the difference of -10 becomes a huge number, so new credentials are fetched.
    if (auth && static_cast<uint64_t>(nowS - auth->auth_time) <= static_cast<uint64_t>(kAuthMaxAgeS)) {
        if (fillFromAuth(*device, *auth, &param))
            play_impl(&param);
        else
            reportError(kErrGeneral);
    } else {
        // The answer arrives as device_auth_changed, and do_device_auth_changed() then starts the
        // player.
        data_->device_get_auth_data_async(pk.c_str(), sn.c_str(), token.c_str(), nullptr);
    }
    return true;
}

// Returns false when the product id, the serial number or the announced key array is missing. The
// block is zeroed first, so fields not set here, such as the play address, read as empty or 0.
bool VideoWidget::fillFromAuth(const orv_device_data_t& device, const iot_camera_auth_data_t& auth,
                               orv_open_param_t* p) {
    std::memset(p, 0, sizeof(*p));
    if (auth.product_id[0] == '\0' || auth.sn[0] == '\0') return false;
    copy_text(p->product_id, field_text(auth.product_id).c_str());
    copy_text(p->device_name, field_text(auth.sn).c_str());
    p->auth_time = auth.auth_time;
    p->rand_num = auth.rand_num;
    copy_text(p->sign, field_text(auth.authorization).c_str());
    p->expire = auth.expire;
    // The count comes from outside and indexes fixed arrays, so it is clamped: 25 becomes 20 and
    // -1 becomes 0.
    const int count = std::max(0, std::min(auth.secret_key_count, kMaxKeys));
    if (count > 0 && !auth.secret_keys) return false;
    for (int i = 0; i < count; ++i) {
        p->key_index[i] = auth.secret_keys[i].index;
        // The key text is copied, so the block stays valid in the start queue after the
        // credentials object is gone.
        copy_text(p->keys[i], field_text(auth.secret_keys[i].key).c_str());
    }
    p->key_count = count;
    p->secret_interval = auth.secret_interval;
    copy_text(p->relay_id, field_text(auth.product_id).c_str());
    p->license = 1;
    copy_text(p->app_id, config_->online.api_app_key.c_str());
    p->view = ui->videoWnd->render_proxy();
    p->owner_draw = 1;
    p->play_type = play_source_value(m_playType);
    p->clarity = field_text(auth.sn) == kMainStreamOnlySn ? 0 : stream_type;
    // A device with a gateway name brings its own channel number; for the others the cell's
    // channel counts.
    p->channel = device.gateway_device_name[0] != '\0' ? device.channel_id : m_channelId;
    return true;
}

// Sets no keys and no expiry. With expire at 0, startPlayer() puts the renewal time at the
// present, but checkVideo() requests nothing for devices without a private key.
bool VideoWidget::fillFromStream(const orv_device_data_t& device, const iot_media_stream_data_t& stream,
                                 orv_open_param_t* p) {
    std::memset(p, 0, sizeof(*p));
    if (device.sn[0] == '\0') return false;
    copy_text(p->product_id, field_text(device.product_key).c_str());
    copy_text(p->device_name, field_text(device.sn).c_str());
    copy_text(p->sign, "test");
    copy_text(p->app_id, config_->online.api_app_key.c_str());
    copy_text(p->token, field_text(device.token).c_str());
    p->view = ui->videoWnd->render_proxy();
    p->owner_draw = 1;
    p->play_type = play_source_value(m_playType);
    p->clarity = stream_type;
    copy_text(p->play_url, field_text(stream.url).c_str());
    p->is_private = device.media_stream_private ? 1 : 0;
    p->is_flv = device.media_stream_flv ? 1 : 0;
    p->channel = m_channelId;
    return true;
}

// Fills in the device's identity, token, source and channel but no address or keys; without a
// serial number it returns false.
bool VideoWidget::fillCloud(const orv_device_data_t& device, orv_open_param_t* p) {
    std::memset(p, 0, sizeof(*p));
    if (device.sn[0] == '\0') return false;
    copy_text(p->product_id, field_text(device.product_key).c_str());
    copy_text(p->device_name, field_text(device.sn).c_str());
    copy_text(p->token, field_text(device.token).c_str());
    p->view = ui->videoWnd->render_proxy();
    p->owner_draw = 1;
    p->play_type = play_source_value(m_playType);
    p->clarity = stream_type;
    p->channel = m_channelId;
    return true;
}

// Queued counts as success: the queue has its own copy of the block and calls startPlayer() later,
// so the caller may drop its own.
bool VideoWidget::play_impl(orv_open_param_t* param) {
    if (!VideoWidgetStartQueue::admit(this, *param)) {
        LOG_INFO("queue play_impl %s", m_deviceId.c_str());
        return true;
    }
    return startPlayer(param);
}

bool VideoWidget::startPlayer(orv_open_param_t* param) {
    // Tested again because the cell may have been hidden since open(), while an answer was on its
    // way or the start was queued.
    if (!isVisible()) {
        reportStart(0);
        return true;
    }
    if (orv_player::player_count() > config_->max_play_video_count) {
        m_delayTimer->start();
        reportStart(0);
        LOG_INFO("delay play_impl %s, %s", m_deviceId.c_str(), field_text(param->device_name).c_str());
        return true;
    }
    ui->videoWnd->show();
    my_player = new orv_player(data_);
    // Renewal is due at half the lifetime: credentials valid for 7200 seconds are renewed after
    // 3600, which leaves time to repeat a request.
    m_authRefreshTime = now().addSecs(param->expire / 2);
    m_checkTimer->start();
    // Connected before the stream function runs, so that signals raised during the start are not
    // lost.
    connectPlayer(my_player);
    const int result = my_player->_ThreadStreamfunc(param);
    reportStart(result);
    if (result != 0) {
        // No stream will come from this player: without the error the cell
        // would spin for ever and never retry.
        LOG_ERROR("startPlayer the player could not be started ret[%d] sn:%s", result, m_deviceId.c_str());
        orv_player* dead = my_player;
        my_player = nullptr;
        disconnectPlayer(dead);
        reportError(kErrGeneral);
        // Last: the close waits with the event loop turning, and the cell is
        // consistent (in error, without a player) by now.
        releasePlayer(dead);
        return false;
    }
    // Mute and speed belong to the cell, so each new player has to be told. closePlayer() sets
    // m_muted again, and the next camera therefore starts silent.
    if (m_muted) my_player->sound_off();
    if (playbackSpeed_ != 1.0f) my_player->set_rate(playbackSpeed_);
    flowPanel->show();
    onMainWndMoved();
    if (m_playType == PlaySource::Live) {
        // AI results are requested for live pictures only; closePlayer() removes them again by the
        // same product key and serial number.
        auto device = data_->get_device_refreshed(m_deviceId, true);
        if (device && my_player)
            ai_->getAiInfo(field_text(device->product_key), field_text(device->sn), field_text(device->token), this);
    }
    updateToolButtons();
    return true;
}

void VideoWidget::connectPlayer(orv_player* p) {
    // A player's signals come from its library threads, queued: those it
    // queued before the cell let it go (a failed start, a close) are still
    // delivered afterwards, and a late buffering report would put the
    // spinner over the error panel or an empty cell. Only the signals of the
    // player the cell holds now act.
    const uint64_t generation = ++m_playerGeneration;
    // The number is captured by value. If this player has 5 and a disconnect raises the member to
    // 6, its signals still in the event queue compare unequal and do nothing.
    auto current = [this, generation] { return generation == m_playerGeneration; };
    m_playerConnections = {
        connect(p, &orv_player::player_video_buffering, this,
                [this, current](bool b) {
                    if (current()) do_player_video_buffering(b);
                }),
        connect(p, &orv_player::player_video_is_ready, this,
                [this, current] {
                    if (current()) do_player_video_is_ready();
                }),
        connect(p, &orv_player::player_error, this,
                [this, current](int code) {
                    if (current()) do_player_error(code);
                }),
        connect(p, &orv_player::player_record_end, this,
                [this, current](int result) {
                    if (current()) do_player_record_end(result);
                }),
        connect(p, &orv_player::player_record_timer, this,
                [this, current](int ms) {
                    if (current()) do_player_record_timer(ms);
                }),
        connect(p, &orv_player::player_token_check_result, this,
                [this, current](int result) {
                    if (current()) do_player_token_check_result(result);
                }),
        connect(p, &orv_player::player_get_playback_timelines_finished, this,
                [this, current] {
                    if (current()) do_player_get_playback_timelines_finished();
                }),
        connect(p, &orv_player::player_playback_time_point_changed, this,
                [this, current](uint64_t ms) {
                    if (current()) do_player_playback_time_point_changed(ms);
                }),
        connect(p, &orv_player::player_playback_pause, this,
                [this, current](bool paused) {
                    if (current()) do_player_playback_pause(paused);
                }),
        connect(p, &orv_player::player_playback_complete, this,
                [this, current] {
                    if (current()) do_player_playback_complete();
                }),
        connect(p, &orv_player::player_playback_seek_complete, this,
                [this, current] {
                    if (current()) do_player_playback_seek_complete();
                }),
        connect(p, &orv_player::player_playback_next_video, this,
                [this, current] {
                    if (current()) do_player_playback_next_video();
                }),
        connect(p, &orv_player::player_data_trans_info, this,
                [this, current](int bytes) {
                    if (current()) do_player_data_trans_info(bytes);
                }),
        connect(p, &orv_player::player_sei_info, this,
                [this, current](QString header, QString text) {
                    if (current()) do_player_sei_info(header, text);
                }),
        connect(hub_, &VideoDataManager::getPlayerVideoTimeLine, this, &VideoWidget::doGetPlayerVideoTimeLine),
        connect(hub_, &VideoDataManager::seekPlayer, this,
                static_cast<void (VideoWidget::*)(int, uint64_t, bool)>(&VideoWidget::doSeekPlayer)),
    };
}

void VideoWidget::disconnectPlayer(orv_player*) {
    // Raising the number silences signals already queued; removing the connections alone stops
    // only later ones.
    ++m_playerGeneration;
    // The list also holds two connections to the hub. Left in place, they would add up with each
    // new player, and one seek request would run several times.
    for (const QMetaObject::Connection& c : m_playerConnections) disconnect(c);
    m_playerConnections.clear();
}

void VideoWidget::delayPlayVideo() {
    // Stopped before the reopen, because open() starts this timer again when there are still too
    // many players.
    m_delayTimer->stop();
    if (hasDevice()) reopen();
}

// ---- credential and media-stream answers --------------------------------------

void VideoWidget::do_device_auth_changed(std::string productKey, std::string deviceName, std::string token, int) {
    // Serves two cases: the answer open() is waiting for, which starts a player, and a renewal
    // asked for by checkVideo(), which hands new keys to the running one.
    if (!hasDevice() || !hub_->isDeviceMatch(m_deviceId, productKey, deviceName)) return;
    auto device = data_->get_device(m_deviceId.c_str());
    auto auth = data_->get_device_auth_data(productKey.c_str(), deviceName.c_str(), token.c_str());
    if (!auth || !device) return;
    orv_open_param_t param;
    if (!my_player) {
        // Answers reach every cell: a cell that shows an error or whose live
        // time ran out reopens through its own retry (or the continue
        // button), not through another cell's answer.
        if (m_errorCode != 0 || m_liveLimited) return;
        if (!fillFromAuth(*device, *auth, &param)) {
            reportError(kErrGeneral);
            return;
        }
        play_impl(&param);
        return;
    }
    // A playing cell ignores incomplete credentials and goes on with its present keys; no error is
    // raised that would interrupt the picture.
    if (!fillFromAuth(*device, *auth, &param)) return;
    const char* keys[kMaxKeys];
    // These pointers lead into param on this stack frame, so they are valid only until the slot
    // returns.
    for (int i = 0; i < param.key_count; ++i) keys[i] = param.keys[i];
    // The session knows the camera by the credentials' serial number.
    if (my_player->update_secret_key(param.device_name, param.key_count, param.key_index, keys,
                                     param.secret_interval)) {
        // A lifetime of 7200 puts the next renewal 3600 seconds ahead. Without a positive lifetime
        // the time already set stays, which after a request from checkVideo() is
        // kAuthRetrySeconds.
        if (auth->expire > 0)
            m_authRefreshTime = now().addSecs(auth->expire / 2);
        else
            LOG_INFO("auth_data->license.expire %d error", auth->expire);
    }
}

void VideoWidget::do_device_get_auth_data_sync_failed(std::string productKey, std::string deviceName, std::string, int,
                                                      std::string, void*) {
    if (hasDevice() && hub_->isDeviceMatch(m_deviceId, productKey, deviceName)) reportError(kErrOffline);
}

void VideoWidget::do_device_get_old_auth_data_finish(
    std::string productKey, std::string deviceName, std::string token,
    std::shared_ptr<orv_data<std::shared_ptr<iot_media_stream_data_t>>> result) {
    // The signal reaches each connected cell, also those showing the same camera; the context
    // picks the one that asked.
    if (!result || result->context != this) return;
    if (!hasDevice() || !hub_->isDeviceMatch(m_deviceId, productKey, deviceName)) return;
    auto device = data_->get_device(m_deviceId.c_str());
    if (!device) {
        LOG_INFO("device_data is null sn = %s", m_deviceId.c_str());
        reportError(kErrGeneral);
        return;
    }
    // The address is taken from the cache, not from the answer; if none is there, the camera is
    // treated as offline and the usual retry follows.
    auto stream = data_->get_old_device_auth_data(productKey.c_str(), deviceName.c_str(), token.c_str());
    if (!stream) {
        LOG_INFO("auth_data is null sn = %s", m_deviceId.c_str());
        reportError(kErrOffline);
        return;
    }
    // A player may have been started while the request was under way; it is kept, as replacing the
    // pointer would leave it without an owner.
    if (my_player) {
        LOG_INFO("my_player not close sn = %s", m_deviceId.c_str());
        return;
    }
    orv_open_param_t param;
    if (!fillFromStream(*device, *stream, &param)) {
        reportError(kErrGeneral);
        return;
    }
    play_impl(&param);
}

// ---- close --------------------------------------------------------------------

void VideoWidget::closePlayer(bool hideOverlay) {
    // Comes before the early return, so a queued start is dropped even when the cell holds no
    // player and no camera.
    VideoWidgetStartQueue::cancel(this);
    LOG_WARN("close player my_player %p, sn %s", static_cast<void*>(my_player), m_deviceId.c_str());
    m_checkTimer->stop();
    m_delayTimer->stop();
    if (!my_player && m_deviceId.empty()) return;

    // Recording ends while the player is still connected, because its confirmation comes as a
    // signal that disconnectPlayer() would cut off.
    if (m_recording) stopRecording();
    if (m_recordFinishing) {
        waitWithEvents(kRecordEndWaitMs, [this] { return !m_recordFinishing; });
        if (m_recordFinishing) {
            // The player never confirmed the file.
            m_recordFinishing = false;
            ToastWidget::showToast(this, QString::fromUtf8("视频保存失败"), 3000, false);
        }
    }
    // Read after the wait above, during which other slots ran and may have changed the player.
    orv_player* player = my_player;
    if (player) disconnectPlayer(player);

    // The stop report and the AI removal below need m_deviceId, so both come before it is cleared.
    hub_->reportVideoStop(QString::fromStdString(m_deviceId), m_channelId, m_index, videoPlayTypeOf(m_playType));
    if (demoMode_) ui->videoWnd->apply_background();
    ui->videoWnd->hide();

    if (auto device = data_->get_device_refreshed(m_deviceId, false))
        ai_->removeAiInfo(field_text(device->product_key), field_text(device->sn));

    m_deviceId.clear();
    m_paused = false;
    m_muted = true;
    m_noVideoPaused = false;
    m_recording = false;
    flowPanel->showBigPlay(false);
    m_readyOnce = false;
    m_playbackComplete = false;
    m_aiVisible = true;
    flowPanel->setAiVisible(true);
    flowPanel->setAiMessage(QString());
    flowPanel->setSpeedText(QString());
    if (hideOverlay) flowPanel->hide();

    // Acts only if the cell still holds the player disconnected above. The member is cleared
    // before the release, which runs events, so a nested close cannot delete the same player
    // twice.
    if (player && player == my_player) {
        my_player = nullptr;
        releasePlayer(player);
    }
    // While the page is closing, the spinner and the status panel are left as they are.
    if (!pageClosing_) {
        setLoading(false, 0);
        showStatus(false, false);
    }
    // Drops a stream choice not yet applied; it was meant for the camera being closed.
    m_pendingStream = -1;
    last_clarity_mode = -1;
    m_clarityHigh = false;
    LOG_WARN("close player  end");
}

void VideoWidget::releasePlayer(orv_player* player) {
    // Take the picture surface back first: no picture may reach the proxy
    // once the player is on its way to the close thread.
    if (zplayer* z = player->player()) z->set_view(nullptr, true);
    ui->videoWnd->wait_render();
    player->close();
    LOG_WARN("close player  delete %p", static_cast<void*>(player));
    delete player;
}

void VideoWidget::stopForHidden() {
    // closePlayer() clears the camera id, so it is kept aside together with the source and stream
    // and put back afterwards. The cell then has no player but can be reopened.
    const std::string id = m_deviceId;
    const PlaySource type = m_playType;
    const int stream = stream_type;
    closePlayer(true);
    m_deviceId = id;
    m_playType = type;
    stream_type = stream;
    reportStart(0);
}

void VideoWidget::reopen(int playType, int stream) {
    if (m_deviceId.empty()) {
        LOG_WARN("reopen sn empty");
        return;
    }
    // open() takes the id by value, which is needed here because closePlayer() clears m_deviceId
    // on the way.
    open(m_deviceId, m_channelId, playType, stream);
}

void VideoWidget::reopen() {
    LOG_INFO("reopen %s", m_deviceId.c_str());
    reopenStream(play_source_value(m_playType));
}

void VideoWidget::reopenStream(int playType) {
    int s = stream_type;
    // A choice left by setLayoutMode() is used once. If it differs from stream_type, open() sees
    // another stream and builds a new player.
    if (m_pendingStream != -1) {
        s = m_pendingStream;
        m_pendingStream = -1;
    }
    reopen(playType, s);
}

// ---- grid operations ------------------------------------------------------------

void VideoWidget::setSelected(bool selected) {
    // showSelected() changes the look without a signal, so a listener can deselect other cells
    // through it without causing another selection.
    showSelected(selected);
    if (selected) emit onItemSelected(m_index);
}

void VideoWidget::showSelected(bool selected) {
    m_selected = selected;
    update();
}

void VideoWidget::setLayoutMode(int mode) {
    if (m_playType != PlaySource::Live) return;
    if (mode == m_layoutMode) {
        updateToolButtons();
        return;
    }
    // Stored even for an empty cell, because open() reads the mode to choose the stream.
    m_layoutMode = mode;
    if (!hasDevice()) return;
    int choice;
    // A cell on stream 1 that goes to the single layout remembers 1 and chooses 0; on the way back
    // it chooses 1 again. With nothing remembered, marked by -1, it keeps its present stream.
    if (mode == 1) {
        m_streamBeforeSingle = stream_type;
        choice = 0;
    } else {
        choice = m_streamBeforeSingle == -1 ? stream_type : m_streamBeforeSingle;
    }
    // Only noted here; reopenStream() applies it, so the running player goes on until the next
    // reopen.
    m_pendingStream = choice;
    flowPanel->showToolButtons(false, false);
    updateToolButtons();
}

void VideoWidget::updateActiveTime() { m_activeTime = now(); }

bool VideoWidget::puasePlay(bool pause) {
    // Being in the wanted state already counts as success, even without a player. Otherwise
    // m_paused changes only after the player has accepted, so state and report follow what really
    // happened.
    if (pause == m_paused) return true;
    if (m_errorCode != 0 || m_noVideo || !my_player) return false;
    if (!my_player->pause(pause, true)) return false;
    m_paused = pause;
    LOG_WARN("puasePlay %d", pause ? 1 : 0);
    hub_->reportVideoPause(QString::fromStdString(m_deviceId), m_channelId, m_index, pause);
    updateToolButtons();
    return true;
}

bool VideoWidget::setPlaybackRate(double rate) {
    // Reaches the present player only. playbackSpeed_ is not touched, so a later player starts
    // with the hub's speed.
    return my_player ? my_player->set_rate(static_cast<float>(rate)) : false;
}

// With this flag on, checkVideo() hides the tool buttons while the mouse is outside the cell.
void VideoWidget::setLoopPlaying(bool loop) { m_hoverTools = loop; }

void VideoWidget::updateVideo() {
    LOG_DEBUG("VideoWidget updateVideo %d %p", ui->videoWnd->isVisible() ? 1 : 0, static_cast<void*>(this));
}

void VideoWidget::doFullScreenStatusChanged(QWidget* widget, bool full) {
    if (widget != this) return;
    m_fullScreen = full;
    updateToolButtons();
    layoutOverlay();
}

// ---- the check tick -----------------------------------------------------------------

void VideoWidget::checkVideo() {
    const QDateTime t = now();
    if (m_hoverTools && flowPanel->isVisible() && !mouseInside()) flowPanel->showToolButtons(false, false);

    // Counts down in ticks: a value of 3 acts on the third tick and then rests at 0, where the
    // first test stops further counting.
    if (m_showLoadingTicks > 0 && --m_showLoadingTicks == 0) setLoading(true, 0);
    if (m_hideLoadingTicks > 0 && --m_hideLoadingTicks == 0) setLoading(false, 0);

    if (m_liveLimitActive && my_player && livePlayLimitTime < t) {
        // The stop comes first because closing clears the status panel; the error and its panel
        // are set afterwards. The retry further down leaves this error out, and m_liveLimited
        // makes open() refuse the same camera.
        stopForHidden();
        m_errorCode = kErrLiveTimeUsedUp;
        showStatus(true, false);
        m_liveLimited = true;
        LOG_INFO("QDateTime::currentDateTime() > livePlayLimitTime sn: %s time: %s", m_deviceId.c_str(),
                 time_text(t).c_str());
    }

    if ((m_playType == PlaySource::Live || m_playType == PlaySource::DeviceRecording) && m_authRefreshTime < t &&
        m_errorCode == 0 && hasDevice()) {
        auto device = data_->get_device_refreshed(m_deviceId, true);
        // Devices playing from a stream address without a private key stop here; there are no keys
        // to renew for them.
        if (device && device->media_stream_private_key) {
            data_->device_get_auth_data_async(device->product_key, device->sn, device->token, nullptr);
            // Moved ahead at once, so a request without an answer is repeated after
            // kAuthRetrySeconds and not on every tick. A good answer moves it on to half the new
            // lifetime.
            m_authRefreshTime = now().addSecs(kAuthRetrySeconds);
            LOG_INFO("get_device_auth_data_sync play %s %s", m_deviceId.c_str(), device->sn);
        }
    }

    // Carries out the seek noted by doSeekPlayer(). A paused cell keeps the target until it plays
    // again.
    if (m_seekTarget != -1 && !m_paused && m_seekApplyTime < now() && my_player) {
        my_player->seek_to(static_cast<uint64_t>(m_seekTarget), 0);
        if (!m_noVideo && !hub_->hasVideoAtTime(m_deviceId, m_channelId, static_cast<uint64_t>(m_seekTarget)))
            ToastWidget::showToast(this, QString::fromUtf8("无可播放视频，跳转至最近可看视频"), 3000, false);
        // Back to "no seek pending", which also lets playback positions through to the hub again.
        m_seekTarget = -1;
    }

    if (m_errorCode != 0 && m_errorCode != kErrLiveTimeUsedUp && m_retryTime < now()) {
        LOG_INFO("timer reopen errorCode %d %s", m_errorCode, m_deviceId.c_str());
        // Every retry waits its 30 s, however the open ends: one that stops
        // early (a hidden cell only keeps its camera) reports no error.
        m_retryTime = now().addSecs(kRetrySeconds);
        reopen();
    }

    // Elapsed milliseconds since the recording began go through the same slot as the player's own
    // timer signal.
    if (m_recording) do_player_record_timer(static_cast<int>(nowMs() - m_recordStart));

    // hideEvent() set this deadline. A cell shown again in time keeps its player, and recordings
    // are not stopped by it.
    if (m_activeTime.isValid() && m_activeTime < now() && my_player && !isVisible() && m_playType == PlaySource::Live)
        stopForHidden();

    // Today's recordings still grow, so their timeline is fetched again at most once a minute, and
    // only near its end. At 10:00 a playback position of 9:40 qualifies (9:40 plus 1800 seconds is
    // 10:10), one of 9:20 does not; finished playback qualifies anywhere.
    if (is_recording(m_playType) && my_player && m_timelineIsToday &&
        (!m_lastTimelineRefresh.isValid() || m_lastTimelineRefresh.addSecs(60) < now()) &&
        (m_lastTimePoint + 1800 > nowMs() / 1000 || m_playbackComplete)) {
        const QDateTime today(now().date(), QTime(0, 0));
        my_player->get_playback_timelines(today.toMSecsSinceEpoch(), -1);
        m_lastTimelineRefresh = now();
    }

    // The stream button comes back once kClarityButtonMs have passed since the last switch, or at
    // once if no switch time is set.
    if (!flowPanel->btnVideoStreamType->isEnabled() &&
        (!lastSwitchClarityMode.isValid() || lastSwitchClarityMode.addMSecs(kClarityButtonMs) < now())) {
        flowPanel->btnVideoStreamType->setEnabled(true);
        updateToolButtons();
        if (mouseInside()) showToolsAsOnEnter();
    }
}

// ---- player signals ---------------------------------------------------------------------

void VideoWidget::do_player_video_buffering(bool buffering) {
    // A player in error keeps running until the cell reopens, and its other
    // threads report on their own (a buffering start right behind a failed
    // token check): the error's panel stays until then.
    if (m_noVideoPaused || m_paused || m_errorCode != 0) return;
    if (m_readyOnce && !buffering)
        setLoading(true, 5);
    else
        setLoading(true, 0);
}

void VideoWidget::do_player_video_buffering() { do_player_video_buffering(false); }

void VideoWidget::do_player_video_is_ready() {
    // A late ready signal must not change the display while the cell is paused or shows an error.
    if (m_noVideoPaused || m_paused || m_errorCode != 0) return;
    setLoading(false, 0);
    m_readyOnce = true;
    m_playbackComplete = false;
}

void VideoWidget::do_player_error(int code) {
    LOG_INFO("do_player_error err_code:%d sn:%s m_channelId:%d", code, m_deviceId.c_str(), m_channelId);
    // Set before anything else, because the buffering and ready slots test it and would otherwise
    // disturb the error panel.
    m_errorCode = code;
    showStatus(true, false);
    if (m_recording) stopRecording();
    last_clarity_mode = -1;
    // checkVideo() reopens the cell after this time; each further error pushes the retry back.
    m_retryTime = now().addSecs(kRetrySeconds);
    reportStart(-1);
}

void VideoWidget::do_player_playback_pause(bool paused) {
    // This pause was made by the cell itself for a time without video; taking it over would show
    // the cell as paused by the user.
    if (m_noVideoPaused) return;
    m_paused = paused;
    hub_->reportVideoPause(QString::fromStdString(m_deviceId), m_channelId, m_index, paused);
    updateToolButtons();
}

void VideoWidget::do_player_playback_time_point_changed(uint64_t ms) {
    // While a seek is pending the player still reports the old place, which would pull the shown
    // position back from the chosen one.
    if (m_seekTarget != -1) return;
    m_lastTimePoint = static_cast<int64_t>(ms / 1000);
    hub_->reportPlaybackTimePoint(QString::fromStdString(m_deviceId), m_channelId, m_index,
                                  static_cast<int>(m_lastTimePoint));
}

void VideoWidget::do_player_get_playback_timelines_finished() {
    // The signal may arrive after the player has gone. An empty list is still passed on, so the
    // hub learns that the day has no recordings.
    if (!my_player) return;
    std::list<timeline_item_t> items;
    if (!my_player->get_timelines(items)) return;
    VideoTimeSegmentList segments;
    for (const timeline_item_t& it : items) {
        VideoTimeSegment s;
        s.start = static_cast<uint64_t>(it.start_ms);
        s.length = static_cast<uint32_t>(it.duration_ms);
        s.index = m_index;
        segments.push_back(s);
    }
    const QDateTime dayStart(now().date(), QTime(0, 0));
    const int64_t from = dayStart.toMSecsSinceEpoch();
    const int64_t to = QDateTime(now().date(), QTime(23, 59, 59)).toMSecsSinceEpoch();
    // Judged by the first item alone, and false for an empty list. checkVideo() refreshes the
    // timeline only while this is true.
    m_timelineIsToday = !items.empty() && items.front().start_ms >= from && items.front().start_ms < to;
    hub_->setVideoTimeLine(m_deviceId, m_channelId, segments);
    hub_->reportVideoTimeLineFinished(QString::fromStdString(m_deviceId), m_channelId, m_index);
}

void VideoWidget::do_player_playback_complete() {
    m_readyOnce = false;
    m_playbackComplete = true;
    // The invalid time makes the one-minute wait count as over, so the next tick can look for
    // recordings added since.
    m_lastTimelineRefresh = QDateTime();
}

void VideoWidget::do_player_playback_seek_complete() {}

void VideoWidget::do_player_playback_next_video() {
    if (isVisible() && !(window()->windowState() & Qt::WindowMinimized))
        ToastWidget::showToast(this, QString::fromUtf8("视频播放完毕，正在加载下一个视频"), 2000, true);
}

void VideoWidget::do_player_token_check_result(int result) {
    if (result == 0 && is_recording(m_playType) && my_player) {
        const QDateTime today(now().date(), QTime(0, 0));
        my_player->get_playback_timelines(today.toMSecsSinceEpoch(), -1);
        // Noted so that checkVideo() does not ask again within the next minute.
        m_lastTimelineRefresh = now();
    }
}

// ---- hub requests ------------------------------------------------------------------------

void VideoWidget::doGetPlayerVideoTimeLine(int index, uint64_t daySeconds) {
    if (!my_player || index != m_index) return;
    // From the start of the day to its last second, in milliseconds: a day starting at second 0
    // gives 0 to 86399000.
    my_player->get_playback_timelines(static_cast<int64_t>(daySeconds) * 1000,
                                      static_cast<int64_t>(daySeconds + 86399) * 1000);
}

void VideoWidget::doSeekPlayer(int index, uint64_t seconds) { doSeekPlayer(index, seconds, false); }

void VideoWidget::doSeekPlayer(int index, uint64_t seconds, bool delay) {
    if (!my_player || index != m_index) return;
    // A target 1 second from the present position is ignored and one 2 seconds away is taken.
    // After playback has ended, even the present position is accepted.
    if (!m_playbackComplete && std::llabs(static_cast<long long>(seconds) - m_lastTimePoint) < 2) return;
    if (hub_->hasVideoTimeLine(m_deviceId, m_channelId)) {
        if (m_noVideo) {
            m_noVideo = false;
            setLoading(false, 0);
        }
        if (m_noVideoPaused) {
            // Cleared before resuming, so that the player's pause signal is heard again and
            // updates the buttons.
            m_noVideoPaused = false;
            my_player->pause(false, true);
        }
        m_seekTarget = static_cast<int64_t>(seconds) * 1000;
        // The seek itself waits for checkVideo(). Further requests overwrite the target, so of
        // several in quick succession only the last reaches the player; delay adds at least 2
        // seconds for that.
        m_seekApplyTime = delay ? now().addSecs(2) : now();
    } else {
        // Set before the pause call, so that do_player_playback_pause() ignores the signal this
        // pause causes.
        m_noVideoPaused = true;
        my_player->pause(true, true);
        m_noVideo = true;
        showStatus(true, true);
    }
    updateToolButtons();
}

// ---- widget events --------------------------------------------------------------------------

void VideoWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (hasDevice()) flowPanel->show();
    layoutOverlay();
    // A cell in error is not reopened just by being shown, except during loop playing.
    if (hasDevice() && (m_errorCode == 0 || hub_->isLoopPlaying())) {
        QPointer<VideoWidget> self(this);
        QTimer::singleShot(kReopenAfterShowMs, this, [self] {
            // Tested again when the timer fires, since the cell may have been closed or destroyed
            // meanwhile. If the player is still running unchanged, open() keeps it.
            if (self && self->hasDevice()) self->reopen();
        });
    }
}

void VideoWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    flowPanel->hide();
    // The player runs on for kHiddenStopMs, so a short absence costs no new connection; after that
    // checkVideo() stops a live one.
    m_activeTime = now().addMSecs(kHiddenStopMs);
}
