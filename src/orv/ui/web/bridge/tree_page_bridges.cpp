// The group, device, role and permission sub-bridges.
#include <QByteArray>

#include "common/log/xlog.h"
#include "orv/config/data_config.h"
#include "orv/ui/web/bridge/page_bridges.h"
#include "orv/ui/web/bridge/page_records.h"

using namespace page_records;

namespace {

// The array is a temporary that lives to the end of the log statement, so a pointer from
// constData() must not be kept longer.
QByteArray utf8(const QString& text) { return text.toUtf8(); }

}  // namespace

// ---- groups --------------------------------------------------------------------

void GroupPageBridge::onGroupUpdated(QString groupInfo) {
    LOG_DEBUG("[web_page]onGroupUpdated %s", utf8(groupInfo).constData());
    // A root with id 0 or an empty title gives null, and the cached tree then stays as it was.
    // Only the root decides this: invalid children under a valid root are not filtered out.
    auto root = read_group(parse(groupInfo));
    if (root) data_config_t::instance()->set_group_tree(root);
}

void GroupPageBridge::onGroupAdded(QString groupInfo) {
    LOG_DEBUG("[web_page]onGroupAdded %s", utf8(groupInfo).constData());
    auto group = read_group(parse(groupInfo));
    if (group) data_config_t::instance()->add_group(group);
}

void GroupPageBridge::onGroupRemoved(int64_t groupId) {
    LOG_DEBUG("[web_page]onGroupRemoved %lld", static_cast<long long>(groupId));
    data_config_t::instance()->remove_group(groupId);
}

void GroupPageBridge::onGroupChanged(QString groupInfo, int flags) {
    LOG_DEBUG("[web_page]onGroupChanged %s flags %d", utf8(groupInfo).constData(), flags);
    auto group = read_group(parse(groupInfo));
    if (group) data_config_t::instance()->update_group(group, flags);
}

// ---- devices (device objects are never logged) ---------------------------------------

namespace {

// Whether the cache notifies per device or gets one reset depends on the valid records, not on the
// items sent. An array of three with two invalid leaves one record, handed over with notify true
// and no reset; with all three valid, each goes with notify false and one reset follows. With none
// valid, neither callback runs.
void hand_over_devices(const char* slot, const QString& text,
                       const std::function<void(const std::shared_ptr<orv_device_data_t>&, bool)>& hand) {
    int dropped = 0;
    const auto devices = read_batch(text, &read_device, &dropped);
    // Logs a count and the slot name, since the rejected objects themselves must stay out of the
    // log.
    if (dropped > 0) LOG_WARN("[web_page]%s: %d invalid device object(s) left out", slot, dropped);
    data_config_t* data = data_config_t::instance();
    hand_over_batch<std::shared_ptr<orv_device_data_t>>(devices, hand, [data]() { data->notify_device_list_reset(); });
}

}  // namespace

void DevicePageBridge::onDeviceUpdated(int64_t group_id, QString deviceInfos, int page, int total) {
    LOG_DEBUG("[web_page]onDeviceUpdated group %lld page %d total %d", static_cast<long long>(group_id), page, total);
    std::vector<std::shared_ptr<orv_device_data_t>> list;
    // Text that is not an array changes nothing, but "[]" or an array with no valid device still
    // reaches set_device_list with an empty list. Invalid devices are dropped uncounted, so the
    // list can be shorter than the page sent while `total` goes on unchanged.
    if (!read_list(deviceInfos, &read_device, &list)) return;
    data_config_t::instance()->set_device_list(group_id, page, total, list);
}

void DevicePageBridge::onDeviceAdded(QString deviceInfo) {
    LOG_DEBUG("[web_page]onDeviceAdded");
    data_config_t* data = data_config_t::instance();
    hand_over_devices(
        "onDeviceAdded", deviceInfo,
        [data](const std::shared_ptr<orv_device_data_t>& device, bool notify) { data->add_device(device, notify); });
}

void DevicePageBridge::onDeviceRemoved(QString deviceId) {
    LOG_DEBUG("[web_page]onDeviceRemoved %s", utf8(deviceId).constData());
    data_config_t* data = data_config_t::instance();
    // The item type is spelled out because it cannot be deduced from a lambda. The text
    // ["d1","d2"] gives two removals with notify false and then one reset; a plain d1 gives one
    // removal with notify true. The id vector lives until the call returns, which keeps each
    // c_str() valid during its removal.
    hand_over_batch<std::string>(
        batch_ids(deviceId), [data](const std::string& id, bool notify) { data->remove_device(id.c_str(), notify); },
        [data]() { data->notify_device_list_reset(); });
}

void DevicePageBridge::onDeviceChanged(QString deviceInfo, int flags) {
    LOG_DEBUG("[web_page]onDeviceChanged flags %d", flags);
    data_config_t* data = data_config_t::instance();
    // The same `flags` go with every device of the batch.
    hand_over_devices("onDeviceChanged", deviceInfo,
                      [data, flags](const std::shared_ptr<orv_device_data_t>& device, bool notify) {
                          data->update_device(device, flags, notify);
                      });
}

// ---- roles ---------------------------------------------------------------------

void RolePageBridge::onRoleUpdated(QString roleInfo) {
    LOG_DEBUG("[web_page]onRoleUpdated %s", utf8(roleInfo).constData());
    std::vector<std::shared_ptr<orv_role_data_t>> list;
    // An empty array is still a list and hands over no roles; only text that is not an array
    // leaves the cached roles alone.
    if (!read_list(roleInfo, &read_role, &list)) return;
    data_config_t::instance()->set_role_list(list);
}

void RolePageBridge::onRoleAdded(QString roleInfo) {
    LOG_DEBUG("[web_page]onRoleAdded %s", utf8(roleInfo).constData());
    auto role = read_role(parse(roleInfo));
    if (role) data_config_t::instance()->add_role(role);
}

void RolePageBridge::onRoleRemoved(int64_t roleId) {
    LOG_DEBUG("[web_page]onRoleRemoved %lld", static_cast<long long>(roleId));
    data_config_t::instance()->remove_role(roleId);
}

void RolePageBridge::onRoleChanged(QString roleInfo, int flags) {
    LOG_DEBUG("[web_page]onRoleChanged %s flags %d", utf8(roleInfo).constData(), flags);
    // A role with an id of 0 or below, or without a title, is dropped with no log line of its own.
    auto role = read_role(parse(roleInfo));
    if (role) data_config_t::instance()->update_role(role, flags);
}

// ---- permissions ------------------------------------------------------------------

void PermissionPageBridge::onPermissionUpdated(QString permissionInfos) {
    LOG_DEBUG("[web_page]onPermissionUpdated %s", utf8(permissionInfos).constData());
    std::vector<std::shared_ptr<orv_permission_group_data_t>> groups;
    if (!read_list(permissionInfos, &read_permission_group, &groups)) return;
    LOG_DEBUG("[web_page]onPermissionUpdated: %d valid permission group(s)", static_cast<int>(groups.size()));
    // The records go with `groups`: the cache keeps no permission list.
}
