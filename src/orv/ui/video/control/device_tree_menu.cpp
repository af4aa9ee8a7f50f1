// The device tree's context menu: on a camera item, on a department item and
// on the title button (the root department, which covers the enterprise).
#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>
#include <set>

#include "orv/ui/common/toast_widget.h"
#include "orv/ui/video/control/device_info_widget.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"

// kRoleId holds a text id on camera rows and a number on department rows, so the kind decides how
// it is read. Channel rows and empty space open no menu.
void DeviceTreeWidget::onCustomContextMenu(const QPoint& pos) {
    QTreeWidgetItem* item = deviceTreeWidget->itemAt(pos);
    if (!item) return;
    const int kind = item->data(0, kRoleKind).toInt();
    if (kind == kDeviceItem) {
        showContextMenu(pos, -1, false, item->data(0, kRoleId).toString(), item->data(0, kRoleChannel).toInt());
    } else if (kind == kGroupItem) {
        showContextMenu(pos, item->data(0, kRoleId).toLongLong(), true, QString(), 1);
    }
}

bool DeviceTreeWidget::eventFilter(QObject* watched, QEvent* event) {
    // The root department has no row in the tree, so its menu hangs on the title button. It stays
    // shut while the loading display is up, and the event is passed on in either case.
    if (watched == btnDeviceTitle && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton && !isLoadingShown()) {
        if (auto root = data_->get_group_tree()) showContextMenu(QCursor::pos(), root->id, true, QString(), 1);
    }
    return QWidget::eventFilter(watched, event);
}

// The target is either a department (hasGroup) or a camera channel; for a camera groupId is -1 and
// unused. The position is ignored, as the menu opens at the pointer.
void DeviceTreeWidget::showContextMenu(const QPoint&, int64_t groupId, bool hasGroup, const QString& deviceId,
                                       int channel) {
    const int type = hub_->videoPlayType();
    if (type == VEDEO_PLAY_EVENT) return;
    if (!hasGroup && deviceId.isEmpty()) return;

    // The actions run after the menu closed and may wait with nested event
    // loops that rebuild the tree: they use the ids captured here only.
    QMenu menu(deviceTreeWidget);
    if (!hasGroup) {
        // An excluded product gets no play or stop entry, but its information entry remains.
        if (!hub_->isExcludedProduct(deviceId)) {
            if (hub_->isVideoPlaying(deviceId.toStdString(), channel, type)) {
                menu.addAction(QStringLiteral("关闭视频"), this,
                               [this, deviceId, channel, type] { hub_->stopVideo(deviceId, channel, type); });
            } else {
                menu.addAction(QStringLiteral("播放视频"), this,
                               [this, deviceId, channel, type] { hub_->playVideo(deviceId, channel, type, false); });
            }
        }
        menu.addAction(QStringLiteral("设备信息"), this, [this, deviceId] { runDeviceInfo(deviceId); });
    } else {
        auto group = data_->get_group(groupId);
        if (!group) return;
        // A department without cameras still shows its entries, greyed out.
        const bool enabled = group->device_count > 0;
        menu.addAction(QStringLiteral("播放全部"), this, [this, groupId] { playGroup(groupId); })->setEnabled(enabled);
        if (type == VEDEO_PLAY_LIVE) {
            menu.addAction(QStringLiteral("全屏轮播"), this, [this, groupId] { hub_->requestBeginLoopPlay(groupId); })
                ->setEnabled(enabled);
        }
    }
    // menu.exec triggers the chosen action itself, whereas menuRunner_ only returns one, so only
    // that path triggers it here. This must happen before the function returns, since the menu and
    // its actions end with it.
    QAction* chosen = menuRunner_ ? menuRunner_(menu.actions()) : menu.exec(QCursor::pos());
    if (menuRunner_ && chosen && chosen->isEnabled()) chosen->trigger();
}

void DeviceTreeWidget::runDeviceInfo(const QString& deviceId) {
    auto device = hub_->getCacheDeviceData(deviceId.toStdString(), true);
    if (!device) return;
    if (infoRunner_) {
        infoRunner_(this, device);
        return;
    }
    DeviceInfoWidget::showInfo(this, device, data_, api_);
}

// Collects at most max cameras of the department and plays them. In search mode the loaded cameras
// are first merged with the search results, and collectGroupDevices then picks the list from both.
void DeviceTreeWidget::playGroup(int64_t groupId) {
    const int max = hub_->maxVideoCount();
    bool full = false;
    data_config_t::device_list_t out;
    if (!searchMode_) {
        hub_->loadGroupDevicesWithTip(groupId, out, max, &full, QString());
    } else {
        data_config_t::device_list_t loaded;
        hub_->loadGroupDevicesWithTip(groupId, loaded, max, &full, searchText_);
        std::set<std::string> ids;
        // Ids are fixed-size char arrays; strnlen keeps the read inside the array even when no
        // terminator is present.
        for (const auto& d : loaded)
            if (d) ids.insert(std::string(d->id, strnlen(d->id, sizeof(d->id))));
        for (const auto& d : data_->get_device_search_list()) {
            if (!d) continue;
            // insert reports whether the id was new: with A and B loaded and B and C found by the
            // search, only C is added.
            if (ids.insert(std::string(d->id, strnlen(d->id, sizeof(d->id)))).second) loaded.push_back(d);
        }
        hub_->collectGroupDevices(groupId, loaded, out, max);
    }
    // Reaching the limit only shows a notice; the cameras gathered so far are still played.
    if (full)
        ToastWidget::showToast(this, QStringLiteral("最大支持 %1 个摄像头进行查看").arg(max), kLimitToastMs, false);
    if (out.empty()) return;
    QStringList ids;
    for (const auto& d : out)
        if (d) ids.append(QString::fromUtf8(d->id, static_cast<int>(strnlen(d->id, sizeof(d->id)))));
    // The play type is read after the loading, which may have waited, so it is the one in force
    // now and not when the menu opened.
    hub_->playVideoList(ids, hub_->videoPlayType(), true);
}
