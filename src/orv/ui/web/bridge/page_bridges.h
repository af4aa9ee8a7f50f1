// The sub-bridges of "webBridge": one per topic (enterprises, users, apps,
// groups, devices, roles, permissions). Each has, as public slots, the
// bridge's slots of its topic with the same names and arguments; it turns the
// page's JSON into library records (page_records.h) and hands them to the
// data cache, which updates its lists and emits its change signals.
//
// Three kinds of slot:
// - list slots: the text must be a JSON array; the valid records, in order,
//   replace the cached list (also when none is valid). Any other text
//   changes nothing.
// - single slots: one object; a valid record goes to the cache.
// - batch slots: a JSON array makes every element an item, any other text is
//   one item. An item reaches the cache with notify true when the batch
//   hands exactly one item over, false otherwise; after two or more the
//   cache's reset notification runs once. Invalid objects, and removal
//   elements that are arrays or objects, are left out (and logged) and do
//   not count.
//
// Flags arguments are the page's change kinds, passed to the cache as they
// are. GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

class SubPageBridge : public QObject {
    Q_OBJECT
public:
    SubPageBridge() = default;
};

class EntPageBridge : public SubPageBridge {
    Q_OBJECT
public slots:
    void onEntUpdated(QString entInfos);
    // Adds the enterprise and makes it the current one.
    void onEntCreated(QString entInfo);
    void onEntRemoved(int64_t entId);
    void onEntInfoChanged(QString entInfo);
    // The cache also asks the platform for the list again and reports a
    // changed current enterprise.
    void onEntSettingChanged(QString entSetting);
};

class UserPageBridge : public SubPageBridge {
    Q_OBJECT
public slots:
    void onUserUpdated(QString userInfos);
    void onUserAdded(QString userInfo);
    // One qid as plain text, or a JSON array of qids.
    void onUserRemoved(QString qid);
    // One user object or an array of them.
    void onUserChanged(QString userInfo, int flags);
};

class AppPageBridge : public SubPageBridge {
    Q_OBJECT
public slots:
    void onAppUpdated(QString appInfos);
    void onAppAdded(QString appInfo);
    // The whole text, not parsed, is the application id.
    void onAppRemoved(QString appId);
    void onAppChanged(QString appInfo, int flags);
};

class GroupPageBridge : public SubPageBridge {
    Q_OBJECT
public slots:
    // One group object: the root of the department tree.
    void onGroupUpdated(QString groupInfo);
    void onGroupAdded(QString groupInfo);
    void onGroupRemoved(int64_t groupId);
    void onGroupChanged(QString groupInfo, int flags);
};

// Never logs a device object: it holds the device token and thumbnail key.
class DevicePageBridge : public SubPageBridge {
    Q_OBJECT
public slots:
    void onDeviceUpdated(int64_t group_id, QString deviceInfos, int page, int total);
    void onDeviceAdded(QString deviceInfo);
    void onDeviceRemoved(QString deviceId);
    void onDeviceChanged(QString deviceInfo, int flags);
};

class RolePageBridge : public SubPageBridge {
    Q_OBJECT
public slots:
    void onRoleUpdated(QString roleInfo);
    void onRoleAdded(QString roleInfo);
    void onRoleRemoved(int64_t roleId);
    void onRoleChanged(QString roleInfo, int flags);
};

// Reads and checks the permission groups; the cache keeps no permission
// list, so nothing is stored.
class PermissionPageBridge : public SubPageBridge {
    Q_OBJECT
public slots:
    void onPermissionUpdated(QString permissionInfos);
};
