// How a cell shows its state on the overlay: the status panel for each
// error, the loading spinner, the toolbar that follows the mouse and mirrors
// the cell's flags, the overlay's geometry, the selection frame, and the
// live feeds (data rate, recording time, AI results).
#include <QCursor>
#include <QPainter>
#include <QPushButton>

#include <cstdio>

#include "common/json/json_helpers.h"
#include "orv/ui/video/control/float_tool_widget.h"
#include "orv/ui/video/control/loading_widget.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"

namespace {

constexpr int kDemoInset = 10;

}  // namespace

// With show false this empties the panel; with show true it first picks the texts, then the
// controls that fit the error. Both paths hide the video surface, so a caller that wants the
// picture back must show it again, as setLoading(false, 0) does.
void VideoWidget::showStatus(bool show, bool noRecording) {
    FloatToolWidget* f = flowPanel;
    if (!show) {
        f->setMainInfo(QString());
        f->setSubInfo(QString());
        f->setAiVisible(m_aiVisible);
        f->setLockIconVisible(false);
        f->setMemberVisible(false);
        f->setContinueVisible(false);
        f->setSwitchVisible(false);
        f->setHelpVisible(false);
        f->setRetryVisible(false);
        ui_hide_surface();
        update();
        return;
    }
    // The panel replaces the spinner, and one still due from an earlier
    // report must not come back over it a few ticks later.
    if (m_loading) m_loading->hide();
    m_showLoadingTicks = 0;
    m_hideLoadingTicks = 0;
    m_checkTimer->start();

    QString main;
    QString sub;
    // The flag counts only for recordings, and there it takes precedence over the error code, both
    // for the text here and for the controls below.
    const bool noRecordingCase = noRecording && is_recording(m_playType);
    if (noRecordingCase) {
        main = QString::fromUtf8("当前日期无可回放视频");
    } else if (auto device = data_->get_device_refreshed(m_deviceId, false)) {
        switch (m_errorCode) {
            case kErrNoLiveRight:
                main = QString::fromUtf8("设备需要绑定会员包才能查看");
                break;
            case kErrLiveTimeUsedUp:
                main = QString::fromUtf8("视频播放很久了，长时间播放会造成资源空耗");
                sub = QString::fromUtf8("是否需要继续视频查看");
                break;
            case kErrSwitchedOff:
                main = QString::fromUtf8("设备已关闭");
                sub = QString::fromUtf8("需要重新开启才能正常使用");
                break;
            case kErrTokenCheck:
                main = QString::fromUtf8("超出设备最大播放限制");
                break;
            case kErrCellularCard:
                main = QString::fromUtf8("流量卡已停用。请充值流量后重试。");
                break;
            default: {
                main = QString::fromUtf8("设备【%1】已经离线或关闭").arg(QString::fromUtf8(device->title));
                // The clock is read when the panel is built. Zero padding keeps the width fixed,
                // for example 2024/03/07 09:05.
                const QDateTime t = now();
                sub = QString::fromUtf8("离线时间：%1")
                          .arg(QString("%1/%2/%3 %4:%5")
                                   .arg(t.date().year(), 4, 10, QChar('0'))
                                   .arg(t.date().month(), 2, 10, QChar('0'))
                                   .arg(t.date().day(), 2, 10, QChar('0'))
                                   .arg(t.time().hour(), 2, 10, QChar('0'))
                                   .arg(t.time().minute(), 2, 10, QChar('0')));
                break;
            }
        }
    } else {
        main = QString::fromUtf8("网络异常！");
    }

    f->setMainInfo(main);
    f->setSubInfo(sub);
    f->setAiVisible(false);
    f->setRecordInfoVisible(false);
    f->setPtzSupported(false);
    // These optional parts are switched off first, so each branch below only turns on what its
    // error needs and nothing stays from an earlier one.
    f->setHelpVisible(false);
    f->setMemberVisible(false);
    f->setContinueVisible(false);
    f->setSwitchVisible(false);
    f->setRetryVisible(false);

    if (noRecordingCase) {
        f->setLockIconVisible(false);
        // Only cloud recordings get the link to buy the service; in neither case is there a retry
        // button, as a new attempt would not produce recordings for that date.
        if (m_playType == PlaySource::CloudRecording) {
            f->setHelpText(QString::fromUtf8("<a href=cloud_active>立即购买云录像>>"));
            f->setHelpVisible(true);
        }
    } else if (m_errorCode == kErrLiveTimeUsedUp) {
        f->setLockIconVisible(true);
        f->setMemberButtonText(QString::fromUtf8("升级会员包"));
        f->setMemberVisible(true);
        // This is the one error that offers to go on: the button leads to continueLive, which
        // lifts the limit and reopens.
        f->setContinueVisible(true);
        f->setHelpText(QString::fromUtf8("关于设备会员，<a href=mem_help>了解更多"));
        f->setHelpVisible(true);
    } else if (m_errorCode == kErrNoLiveRight) {
        f->setLockIconVisible(true);
        f->setMemberButtonText(QString::fromUtf8("绑定/开通会员包"));
        f->setMemberVisible(true);
        f->setHelpText(QString::fromUtf8("如何开通设备会员，<a href=bind_mem_help>了解更多"));
        f->setHelpVisible(true);
    } else if (m_errorCode == kErrSwitchedOff) {
        // The button leads to switchCameraOn, so this panel offers that instead of a retry.
        f->setSwitchVisible(true);
    } else {
        f->setLockIconVisible(false);
        // The remaining errors, including a missing device record, can be tried again; the button
        // calls reopen.
        f->setRetryVisible(true);
    }
    f->show();
    f->refreshLayout();
    // Runs after show, so that the panel has the cell's current size and lies above its siblings.
    layoutOverlay();
    ui_hide_surface();
    update();
}

void VideoWidget::ui_hide_surface() { videoSurface()->hide(); }

// With 0 ticks the change happens at once; a larger number only records it for later. Each call
// clears the counter of the opposite request, so the latest one wins and a pending show and a
// pending hide cannot both be set.
void VideoWidget::setLoading(bool loading, int ticks) {
    if (loading) {
        m_showLoadingTicks = ticks;
        m_hideLoadingTicks = 0;
        if (ticks == 0) {
            // Must come before the setAiVisible(false) below, because it clears the old panel but
            // turns the AI display back on according to m_aiVisible.
            showStatus(false, false);
            // Created on first use and kept from then on; the cell is its Qt parent and deletes
            // it. showToolsAsOnEnter also takes a missing widget into account.
            if (!m_loading) m_loading = new LoadingWidget(this);
            m_loading->resize(m_loading->sizeHint());
            m_loading->move((width() - m_loading->width()) / 2, (height() - m_loading->height()) / 2);
            m_loading->show();
            m_loading->raise();
            videoSurface()->hide();
            flowPanel->setAiVisible(false);
            flowPanel->setRecordInfoVisible(false);
            flowPanel->showToolButtons(false, false);
        }
    } else {
        m_hideLoadingTicks = ticks;
        m_showLoadingTicks = 0;
        if (ticks == 0) {
            if (m_loading) m_loading->hide();
            // Without a player the surface stays hidden, so an empty cell does not show a leftover
            // picture.
            if (my_player) {
                // Hide and show again so the surface is stacked under the overlay.
                videoSurface()->hide();
                videoSurface()->show();
                flowPanel->raise();
            }
            flowPanel->setAiVisible(m_aiVisible);
            flowPanel->setRecordInfoVisible(true);
            // The spinner hid the toolbar; a pointer resting over the cell causes no new enter
            // event, so the tools are restored here.
            if (mouseInside()) showToolsAsOnEnter();
        }
    }
    update();
}

// Brings the buttons in line with the cell's flags. It can be called at any time, and code that
// changes a flag outside btnClicked has to call it.
void VideoWidget::updateToolButtons() {
    FloatToolWidget* f = flowPanel;
    f->btnVideoFullScreen->setChecked(m_layoutMode == 1 ? hub_->isFullScreen() : m_fullScreen);
    f->btnVideoVolume->setChecked(m_muted);
    f->btnVideoMicro->setChecked(m_microOn);
    f->btnVideoRecord->setChecked(m_recording);
    f->btnVideoPause->setChecked(m_paused);
    f->btnVideoShowAi->setChecked(m_aiVisible);
    // The high label needs both the main stream and m_clarityHigh: with stream_type 1 the text is
    // the normal one even if m_clarityHigh is true.
    f->btnVideoStreamType->setText(QString::fromUtf8(stream_type != 0 ? "正常" : (m_clarityHigh ? "高清" : "正常")));
    f->setStreamTypeVisible(m_layoutMode == 1 && m_playType == PlaySource::Live && m_clarityModeCount > 0);
    // The play button sits on the overlay, so a paused cell must have the overlay visible even
    // when the mouse is elsewhere.
    if (m_paused && f->isHidden() && m_hoverTools && hasDevice()) {
        f->show();
        onMainWndMoved();
    }
    const bool bigPlay = m_paused && !m_noVideo;
    // A paused cell shows its last picture under the play button. A spinner
    // up (or on its way) from before the pause, as a recording moves on to
    // its next clip, would cover both for good: no ready report ends it
    // while the cell is paused.
    if (bigPlay && (m_showLoadingTicks > 0 || (m_loading && m_loading->isVisible()))) setLoading(false, 0);
    f->showBigPlay(bigPlay);
}

void VideoWidget::layoutOverlay() {
    // The overlay leaves room for the selection frame, plus a margin in demo mode outside full
    // screen. With a border of 2 the demo inset is 12, so a cell 400 wide gets an overlay of 376;
    // in full screen it is 396. The lower limit of 0 keeps a very small cell from asking for a
    // negative size.
    const int m = (demoMode_ && !m_fullScreen) ? kDemoInset : 0;
    setContentsMargins(m, m, m, m);
    const int inset = m_borderWidth + m;
    flowPanel->setFixedSize(std::max(0, width() - 2 * inset), std::max(0, height() - 2 * inset));
    flowPanel->move(inset, inset);
    flowPanel->raise();
}

// Hidden parts are skipped here, which is why code that shows the overlay calls layoutOverlay
// itself or comes through here afterwards.
void VideoWidget::onMainWndMoved() {
    if (!isVisible()) return;
    if (flowPanel->isVisible()) layoutOverlay();
    if (m_loading && m_loading->isVisible())
        m_loading->move((width() - m_loading->width()) / 2, (height() - m_loading->height()) / 2);
}

// Asks for the pointer's real position instead of remembering enter and leave, so it also works
// from replies and timers.
bool VideoWidget::mouseInside() const { return rect().contains(mapFromGlobal(QCursor::pos())) && isVisible(); }

void VideoWidget::showToolsAsOnEnter() {
    if (!m_hoverTools || !hasDevice()) return;
    if (flowPanel->isHidden()) flowPanel->show();
    layoutOverlay();
    // All tools are offered only with a running picture: no error, no missing video, and a spinner
    // that exists and is hidden. Otherwise the second argument asks for the reduced set.
    const bool full = m_errorCode == 0 && m_loading && m_loading->isHidden() && !m_noVideo;
    flowPanel->showToolButtons(true, !full);
}

void VideoWidget::enterEvent(QEvent* event) {
    QWidget::enterEvent(event);
    showToolsAsOnEnter();
}

void VideoWidget::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // A leave event can arrive while the pointer is still within the cell's rectangle; the
    // position decides, so the tools do not flicker away.
    if (!mouseInside()) flowPanel->showToolButtons(false, false);
}

void VideoWidget::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The frame is drawn on the cell itself, beneath the overlay, and is visible because
    // layoutOverlay keeps m_borderWidth free around the edge.
    if (!m_selected) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_selectedColor, m_borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect());
}

void VideoWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    onMainWndMoved();
    updateToolButtons();
}

void VideoWidget::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    onMainWndMoved();
}

// ---- feeds ----------------------------------------------------------------------

void VideoWidget::do_player_data_trans_info(int bytes) {
    char text[64] = {0};
    // The limits are exclusive: 1024 gives "1024 B", 1536 gives "1.50 K" and 1048576 still gives
    // "1024.00 K". Zero or less leaves the text empty, which clears the display.
    if (bytes > 1048576)
        std::snprintf(text, sizeof(text), "%0.2f M", bytes / 1024.0 / 1024.0);
    else if (bytes > 1024)
        std::snprintf(text, sizeof(text), "%0.2f K", bytes / 1024.0);
    else if (bytes > 0)
        std::snprintf(text, sizeof(text), "%d B", bytes);
    m_pendingSpeedText = QString::fromUtf8(text);
    // Normally the text waits for the surface's next repaint; the branch below delivers it
    // directly when no such repaint will come.
    m_speedTextPending = true;
    // A surface that shows no picture does not repaint on its tick.
    if (!videoSurface()->isVisible() || videoSurface()->textureSize().isEmpty()) {
        m_speedTextPending = false;
        flowPanel->setSpeedText(m_pendingSpeedText);
    }
}

void VideoWidget::do_player_record_timer(int ms) {
    const int hours = ms / 3600000;
    // For 3723000 ms, hours is 1 and s is 3723 - 3600 = 123, which gives 01:02:03. Parts of a
    // second are dropped.
    const int s = ms / 1000 - hours * 3600;
    flowPanel->setRecordText(
        QString("%1:%2:%3").arg(hours, 2, 10, QChar('0')).arg(s / 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0')),
        true);
}

void VideoWidget::do_player_sei_info(QString, QString text) {
    // The whole text is the fallback; only a JSON object with an ai member inside sei_data narrows
    // it to that part. Text that is not JSON is therefore passed on unchanged.
    QString ai = text;
    const Json::Value root = json_parse(text.toUtf8().constData());
    // JsonCpp allows a lookup by key only on objects or null, so the type is checked before each
    // step down.
    if (root.isObject()) {
        const Json::Value& sei = root["sei_data"];
        if (sei.isObject() && sei.isMember("ai")) ai = QString::fromStdString(json_to_string(sei["ai"], false, -1));
    }
    // An empty report keeps the previous AI message on display.
    if (!ai.isEmpty()) flowPanel->setAiMessage(ai);
}

void VideoWidget::onAiInfoChanged(std::string productKey, std::string deviceName, std::string text, void* context) {
    if (context != this || !isVisible() || !hasDevice()) return;
    // Replies reach every cell: the cell's current camera must be the one
    // the reply is about, not one it played before.
    if (!hub_->isDeviceMatch(m_deviceId, productKey, deviceName)) return;
    // The message needs the overlay, which may be hidden; it is shown and fitted to the cell
    // before the text goes in, while the toolbar still appears only under the mouse.
    if (flowPanel->isHidden()) flowPanel->show();
    layoutOverlay();
    flowPanel->setAiMessage(QString::fromUtf8(text.c_str()));
    if (mouseInside()) showToolsAsOnEnter();
}
