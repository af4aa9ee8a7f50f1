// What a user does with one cell: toolbar buttons, context menu, selection
// and full screen by mouse, snapshot and local recording, sound and pause,
// the camera's clarity, PTZ, switching a closed camera on.
#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QMouseEvent>
#include <QPushButton>

#include <atomic>
#include <cstring>

#include "common/json/json_helpers.h"
#include "common/log/xlog.h"
#include "orv/config/app_config.h"
#include "orv/ui/common/record_text.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/video/control/float_tool_widget.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/utils/settings_file.h"

namespace {

constexpr int kFileToastMs = 3000;

// PTZ commands of the pad's sectors; 8 calibrates, 9 stops.
constexpr int kPtzCalibrate = 8;
constexpr int kPtzStop = 9;

// These two counters run over all cells for the life of the process and serve just the log lines
// below, where a press count that runs ahead of the release count shows a missing release.
std::atomic<int> g_ptz_presses{0};
std::atomic<int> g_ptz_releases{0};

}  // namespace

// In layout mode 1 the cell also counts as full screen while the hub reports full screen, even if
// its own flag is off. In the other layouts the cell's own flag decides alone.
bool VideoWidget::isFullScreenState() const {
    if (m_layoutMode == 1) return m_fullScreen || hub_->isFullScreen();
    return m_fullScreen;
}

// Each button is tied to a closure here, and btnClicked finds the right one by the sender. The
// closures can change a flag and leave the buttons as they are, because btnClicked refreshes the
// toolbar after every action.
void VideoWidget::buildToolActions() {
    FloatToolWidget* f = flowPanel;
    toolActions_.add(f->btnVideoClose, [this] { closeFromToolbar(); });
    // The signal just asks for the opposite state; m_fullScreen is not changed here, so the
    // receiver decides whether the switch happens.
    toolActions_.add(f->btnVideoFullScreen, [this] { emit onItemFullScreen(m_index, !isFullScreenState()); });
    toolActions_.add(f->btnVideoStreamType, [this] { switchStreamType(); });
    toolActions_.add(f->btnVideoMicro, [this] { m_microOn = !m_microOn; });
    toolActions_.add(f->btnVideoVolume, [this] { toggleMute(); });
    toolActions_.add(f->btnVideoScreenShot, [this] { snapshot(); });
    toolActions_.add(f->btnVideoRecord, [this] { toggleRecord(); });
    toolActions_.add(f->btnVideoPause, [this] { togglePause(); });
    toolActions_.add(f->btnVideoPauseBig, [this] { resumeFromBigPlay(); });
    toolActions_.add(f->btnVideoShowAi, [this] {
        m_aiVisible = !m_aiVisible;
        flowPanel->setAiVisible(m_aiVisible);
    });
    toolActions_.add(f->btnVideoContinue, [this] { continueLive(); });
    toolActions_.add(f->btnVideoMember, [this] { openMemberPage(); });
    toolActions_.add(f->btnVideoSwitch, [this] { switchCameraOn(); });
    toolActions_.add(f->btnVideoRetry, [this] { reopen(); });
}

// sender() is meaningful only inside a slot that a signal has called, so this must stay connected
// to the buttons and not be called directly. The refresh comes last, so that the checked states
// follow the flags the action left behind and not the click itself.
void VideoWidget::btnClicked() {
    toolActions_.run(sender());
    updateToolButtons();
}

void VideoWidget::closeFromToolbar() {
    // Read before closePlayer, so the decision to leave full screen rests on the state at the
    // click, whatever closing does to the flag.
    const bool wasFull = m_fullScreen;
    closePlayer(true);
    if (wasFull) emit onItemFullScreen(m_index, false);
}

void VideoWidget::switchStreamType() {
    auto device = hasDevice() ? data_->get_device_refreshed(m_deviceId, true) : nullptr;
    if (!device || m_playType != PlaySource::Live) return;
    // switchClarityMode returns true both when it sent a command and when the camera already had
    // the mode. Only a sent command moves lastSwitchClarityMode, so comparing it with the earlier
    // value tells the two apart. The button is disabled just for a sent command, and
    // on_device_async_set_property_data_finish enables it again when the reply comes; without the
    // comparison it would wait for a reply to nothing.
    const QDateTime before = lastSwitchClarityMode;
    if (switchClarityMode(device, !m_clarityHigh) && lastSwitchClarityMode != before) {
        flowPanel->btnVideoStreamType->setEnabled(false);
        flowPanel->showToolButtons(false, false);
        showToolsAsOnEnter();
    }
    LOG_INFO("click btn switch ClarityMode %s %d", m_deviceId.c_str(), m_clarityHigh ? 1 : 0);
}

// The flag changes even when there is no player, so the button shows the user's choice either way.
void VideoWidget::toggleMute() {
    if (m_muted) {
        m_muted = false;
        if (my_player) my_player->sound_on();
    } else {
        m_muted = true;
        if (my_player) my_player->sound_off();
    }
    flowPanel->btnVideoVolume->setChecked(m_muted);
}

void VideoWidget::togglePause() {
    m_paused = !m_paused;
    if (my_player) my_player->pause(m_paused, true);
}

// Unlike togglePause this can only resume: a click that arrives when the cell is no longer paused
// is ignored instead of pausing it.
void VideoWidget::resumeFromBigPlay() {
    if (!m_paused) return;
    m_paused = false;
    if (my_player) my_player->pause(false, true);
}

void VideoWidget::continueLive() {
    // Cleared before reopen, so that the new attempt does not start with the limit still set.
    m_liveLimited = false;
    LOG_INFO("flowPanel->btnVideoContinue sn: %s time:%s", m_deviceId.c_str(),
             now().toString("yyyy-MM-dd hh:mm::ss").toStdString().c_str());
    reopen();
}

void VideoWidget::openMemberPage() {
    hub_->requestOpenPage(
        QString::fromUtf8("{ \"id\":\"skill/home\", \"icon\" : \"\", \"name\" : \"云服务\", \"url\" : \"%1\" }")
            .arg(QString::fromStdString(config_->get_web_url(7))));
}

void VideoWidget::switchCameraOn() {
    auto device = hasDevice() ? data_->get_device_refreshed(m_deviceId, true) : nullptr;
    if (!device) return;
    data_->set_device_property_data_async(device->product_key, device->sn, device->token, "{\"Switch\":true}", this);
    // The next fetch reads the camera's record again.
    device->media_stream = 0;
    // Zero ticks means at once: this also clears the "switched off" panel, so the user sees the
    // spinner during the wait below.
    setLoading(true, 0);
    // The reopen depends on this fixed wait and not on the command's reply, which gives the camera
    // time to start before its stream is requested.
    waitWithEvents(kSwitchOnWaitMs, nullptr);
    reopen();
}

// The order of the names is a contract: the connections below and contextMenuEvent address the
// entries by index, 0 for pause up to 7 for resolution. A new entry in the middle would shift
// every later index in both places.
void VideoWidget::buildMenu() {
    m_menu = new QMenu(this);
    const char* names[] = {"暂停", "播放", "关闭视频", "打开声音", "关闭声音", "全屏", "退出全屏", "分辨率"};
    for (const char* n : names) {
        QAction* a = m_menu->addAction(QString::fromUtf8(n));
        a->setShortcut(QKeySequence());
    }
    const QList<QAction*> a = m_menu->actions();
    connect(a[0], &QAction::triggered, this, [this] {
        if (my_player) my_player->pause(true, true);
    });
    connect(a[1], &QAction::triggered, this, [this] {
        if (my_player) my_player->pause(false, true);
    });
    connect(a[2], &QAction::triggered, this, [this] { closePlayer(true); });
    // The sound entries do not pass through btnClicked, so they refresh the toolbar themselves;
    // otherwise its volume button would keep the old state.
    connect(a[3], &QAction::triggered, this, [this] {
        if (my_player) my_player->sound_on();
        m_muted = false;
        updateToolButtons();
    });
    connect(a[4], &QAction::triggered, this, [this] {
        if (my_player) my_player->sound_off();
        m_muted = true;
        updateToolButtons();
    });
    connect(a[5], &QAction::triggered, this, [this] {
        if (!m_fullScreen) emit onItemFullScreen(m_index, true);
    });
    connect(a[6], &QAction::triggered, this, [this] {
        if (isFullScreenState()) emit onItemFullScreen(m_index, false);
    });
    connect(a[7], &QAction::triggered, this, [this] {
        // The size is read at the click and not when the menu opens, so a 1920 by 1080 picture is
        // reported as 1920x1080 even if it changed in between.
        const QSize size = ui_video_size();
        ToastWidget::showToast(
            this, QString("%1:%2x%3").arg(QString::fromUtf8("分辨率")).arg(size.width()).arg(size.height()), 2000,
            true);
    });
}

QSize VideoWidget::ui_video_size() const { return videoSurface()->video_size(); }

void VideoWidget::contextMenuEvent(QContextMenuEvent* event) {
    if (demoMode_) return;
    const QList<QAction*> a = m_menu->actions();
    const bool player = my_player != nullptr;
    // Pause and play are offered in this menu for recordings only; a live cell gets neither entry.
    const bool recording = is_recording(m_playType);
    const bool full = isFullScreenState();
    a[0]->setVisible(player && !m_paused && recording);
    a[0]->setEnabled(m_errorCode == 0 && !m_noVideo);
    a[1]->setVisible(player && m_paused && recording);
    a[2]->setVisible(player);
    a[3]->setVisible(player && m_muted);
    a[4]->setVisible(player && !m_muted);
    a[5]->setVisible(player && !full);
    a[6]->setVisible(full);
    // A width of 0 means there is no picture size to report yet, so the entry stays hidden.
    a[7]->setVisible(ui_video_size().width() > 0);
    // A null event is allowed: the menu then opens at the mouse pointer. popup returns at once,
    // and the chosen entry arrives later through its triggered signal.
    m_menu->popup(event ? event->globalPos() : QCursor::pos());
}

void VideoWidget::mouseReleaseEvent(QMouseEvent* event) {
    // The signal goes out only on the change from unselected to selected, so repeated clicks on a
    // selected cell stay silent. The flag is set first, so that receivers already see the new
    // state.
    if (event->button() == Qt::LeftButton && !m_selected) {
        m_selected = true;
        emit onItemSelected(m_index);
        update();
    }
    // Ignoring the event lets Qt pass it on to the parent widget, which would not see releases
    // over a cell otherwise.
    event->ignore();
}

void VideoWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !hasDevice()) return;
    emit onItemFullScreen(m_index, !m_fullScreen);
}

// ---- snapshot and recording ----------------------------------------------------------

QString VideoWidget::captureName() {
    // Falls back to the cell's own device id when there is no record of the device, so captures
    // can still be named.
    if (auto device = data_->get_device_refreshed(m_deviceId, false)) return QString::fromUtf8(device->sn);
    return QString::fromStdString(m_deviceId);
}

// Builds storage/capture/name_milliseconds plus the extension, for example
// capture/cam1_1700000000000.jpg for the name cam1. The time keeps successive captures of one
// camera apart. The output path is written only on success, so callers must check the result
// before using it.
bool VideoWidget::buildCapturePath(const char* extension, QString* path) {
    const std::string storage = config_->storage_dir();
    // The name part is platform text: it must stay one file name inside the
    // capture folder, or nothing is written.
    const std::string name = safe_file_name_part(captureName().toUtf8().toStdString());
    if (name.empty()) return false;
    const QString folder = QString::fromStdString(storage) + "/capture/";
    // mkpath creates missing parent folders too, and also succeeds when the folder is already
    // there.
    if (!QDir().mkpath(folder)) return false;
    *path = folder + QString::fromStdString(name) + "_" + QString::number(nowMs()) + extension;
    return true;
}

void VideoWidget::snapshot() {
    if (!my_player) return;
    QString path;
    // The player is asked for a picture only once a path exists; a bad name, a folder that cannot
    // be made and a failed capture all end in the same failure toast.
    const bool ok = buildCapturePath(".jpg", &path) && my_player->capture(path.toUtf8().constData());
    if (ok)
        ToastWidget::showToast(this, QString("%1%2").arg(QString::fromUtf8("当前截图已保存至："), path), kFileToastMs,
                               false);
    else
        ToastWidget::showToast(this, QString::fromUtf8("截图失败"), kFileToastMs, false);
}

void VideoWidget::toggleRecord() {
    if (!my_player) return;
    if (!m_recording) {
        QString path;
        // The recording state is set only after the player has accepted the file. On either
        // failure the flag is false and the refresh unchecks the button that the click may have
        // checked.
        if (!buildCapturePath(".mp4", &path) || !my_player->record(path.toUtf8().constData(), true)) {
            m_recording = false;
            ToastWidget::showToast(this, QString::fromUtf8("视频录制失败"), kFileToastMs, false);
            updateToolButtons();
            return;
        }
        m_recording = true;
        // Kept until the recording ends, because do_player_record_end names this file in its
        // toast.
        m_recordPath = path;
        m_recordStart = nowMs();
        ToastWidget::showToast(this, QString("%1").arg(QString::fromUtf8("视频录制开始")), kFileToastMs, false);
        // Resets the display to 00:00:00, so the time of the previous recording is not shown at
        // the start of this one.
        do_player_record_timer(0);
        updateToolButtons();
        return;
    }
    stopRecording();
}

// Stopping has two steps. The button goes back at once, while m_recordFinishing records that the
// file's result is still due; do_player_record_end reports it and clears the mark.
void VideoWidget::stopRecording() {
    if (my_player) my_player->record(nullptr, false);
    m_recording = false;
    m_recordFinishing = true;
    flowPanel->updateVehicleCountText();
    updateToolButtons();
}

void VideoWidget::do_player_record_end(int result) {
    // Reports that no stop is waiting for are dropped, so one stop gives at most one toast.
    if (!m_recordFinishing) return;
    m_recordFinishing = false;
    if (result == 0)
        ToastWidget::showToast(this, QString("%1%2").arg(QString::fromUtf8("当前视频已保存:"), m_recordPath),
                               kFileToastMs, false);
    else
        ToastWidget::showToast(this, QString::fromUtf8("视频保存失败"), kFileToastMs, false);
    updateToolButtons();
}

// ---- clarity --------------------------------------------------------------------------------

bool VideoWidget::switchClarityMode(std::shared_ptr<orv_device_data_t> device, bool high) {
    // A result of true means the clarity was requested or is already in force; false means nothing
    // was sent. The checks run before any member changes, so a refused call leaves the cell's
    // clarity as it was.
    if (m_playType != PlaySource::Live) {
        LOG_INFO("play_type != orv_play_type_living");
        return false;
    }
    if (stream_type != 0) {
        LOG_INFO("this->stream_type != orv_stream_type_main");
        return false;
    }
    if (!device) {
        LOG_INFO("device_data nullptr");
        return false;
    }
    // Spaces out the commands to the camera. Before the first switch the time is invalid and the
    // check passes; a call exactly kClaritySwitchGapMs later passes too.
    if (lastSwitchClarityMode.isValid() && now() < lastSwitchClarityMode.addMSecs(kClaritySwitchGapMs)) {
        updateToolButtons();
        LOG_INFO("lastSwitchClarityMode error");
        return false;
    }
    std::vector<int> modes;
    data_->get_clarity_modes(device->product_key, modes, m_channelId);
    const int channels = data_->get_channel_count(device->product_key);
    if (modes.empty()) {
        LOG_INFO("clarity_mode_count == 0");
        return false;
    }
    // Relies on the list running from lowest to highest. With modes 1, 2 and 3, high picks 3 and
    // low picks 1, and 2 is not reachable from here. With a single mode both choices give the same
    // value, and the comparison below then sends nothing.
    const int mode = high ? modes.back() : modes.front();
    m_clarityHigh = high;
    // Only the label changes here. lastSwitchClarityMode must stay untouched, since
    // switchStreamType reads it to learn whether a reply is due.
    if (mode == last_clarity_mode) {
        updateToolButtons();
        LOG_INFO("last_clarity_mode == clarity_mode");
        return true;
    }
    last_clarity_mode = mode;
    if (mode == -1) return false;
    std::string text;
    // A camera with several channels keeps their clarity in one document, so the last one received
    // is patched and sent back whole, which preserves the other channels. For channel 1 and mode
    // 3, the entry with index 1 gets clarity 3 and the entry with index 0 keeps its value. Without
    // such a document the plain ClarityMode property is sent.
    if (channels > 1 && !m_multiClarityMode.isEmpty()) {
        Json::Value doc = json_parse(m_multiClarityMode.toUtf8().constData());
        if (doc.isObject() && doc["data"].isArray()) {
            for (Json::Value& item : doc["data"])
                if (item.isObject() && item["index"].isInt() && item["index"].asInt() == m_channelId)
                    item["clarity"] = mode;
        }
        Json::Value out(Json::objectValue);
        // The document goes in as a string value and not as a nested object, the same text form in
        // which it is read back from the property.
        out["MultiClarityMode"] = json_to_string(doc, false, -1);
        text = json_to_string(out, false, -1);
    } else {
        text = "{\"ClarityMode\":" + std::to_string(mode) + "}";
    }
    lastSwitchClarityMode = now();
    data_->set_device_property_data_async(device->product_key, device->sn, device->token, text.c_str(), this);
    updateToolButtons();
    return true;
}

void VideoWidget::on_device_async_get_property_data_finish(
    std::string productKey, std::string deviceName, std::string, std::string, std::string, int,
    std::shared_ptr<orv_data<std::shared_ptr<iot_property_data_t>>> result) {
    if (!result || result->err_no != 0 || !result->data || !hasDevice()) return;
    // A reply about another camera must not replace this cell's document, because
    // switchClarityMode would then send that camera's settings to this one.
    if (!hub_->isDeviceMatch(m_deviceId, productKey, deviceName)) return;
    const iot_property_data_t& d = *result->data;
    // The test of d.items covers a result that gives a count but has no array.
    for (int i = 0; i < d.count && d.items; ++i) {
        const iot_property_item_t& item = d.items[i];
        if (std::strncmp(item.identifier, "MultiClarityMode", sizeof(item.identifier)) == 0)
            m_multiClarityMode = recordText(item.value_text);
    }
}

void VideoWidget::on_device_async_set_property_data_finish(std::string, std::string, std::string, std::string,
                                                           std::shared_ptr<orv_data<std::string>> result) {
    // The context holds the cell that sent the command; replies meant for other cells stop here.
    if (!result || result->context != this) return;
    flowPanel->btnVideoStreamType->setEnabled(true);
    // The toolbar is brought back only under the mouse, so a late reply does not open it on a cell
    // the user has left.
    if (mouseInside()) {
        flowPanel->showToolButtons(false, false);
        showToolsAsOnEnter();
    }
    updateToolButtons();
}

// Nothing waits for the result of a PTZ command: ptzControl keeps no state that a reply would have
// to settle.
void VideoWidget::on_device_async_invoke_service_finish(
    std::string, std::string, std::string, std::string, std::string,
    std::shared_ptr<orv_data<std::shared_ptr<iot_invoke_service_result_t>>>) {}

// ---- PTZ ----------------------------------------------------------------------------------------

void VideoWidget::onPtzButtonPress(int code) {
    LOG_INFO("onPtzButtonPress %d", ++g_ptz_presses);
    // Translates the pad's sector codes into commands: 0 to 0, 1 to 6, 2 to 4, 3 to 2, and 4 to
    // calibration. Other codes send nothing.
    static const int commands[] = {0, 6, 4, 2, kPtzCalibrate};
    if (code >= 0 && code <= 4) ptzControl(commands[code]);
}

// The sector does not matter here: every release sends the stop command, since a movement is
// started on press and ended on release.
void VideoWidget::onPtzButtonRelease(int) {
    LOG_INFO("onPtzButtonRelease %d", ++g_ptz_releases);
    ptzControl(kPtzStop);
}

void VideoWidget::ptzControl(int command) {
    std::string service = "PTZActionControlV2";
    std::string text;
    // Commands 0 to 7 are passed on as the direction itself. Pressing sector 1 sends Action 0 with
    // Direction 6, and its release sends Action 2 without a direction. Calibration uses a service
    // of its own, and any other command returns before the device is looked up.
    if (command >= 0 && command <= 7)
        text = "{\"Action\":0,\"Direction\":" + std::to_string(command) + "}";
    else if (command == kPtzCalibrate) {
        service = "PtzCalibration";
        text = "null";
    } else if (command == kPtzStop)
        text = "{\"Action\":2}";
    else
        return;
    auto device = hasDevice() ? data_->get_device_refreshed(m_deviceId, true) : nullptr;
    if (!device) return;
    data_->device_invoke_service_async(device->product_key, device->sn, device->token, service.c_str(), text.c_str(),
                                       this);
}
