// The object that every web page tab registers on its web channel under the
// name "webBridge". The platform's management pages call its public slots:
// open another tab, open an address in the desktop browser, download a file,
// sign out, check for an update, and mirror what they changed (enterprises,
// users, apps, groups, devices, roles, permissions) into the data cache.
//
// Every text argument is JSON written by the page unless the slot says
// otherwise; every slot accepts any text and answers nothing (failures are
// silent apart from the log line). Per-topic slots go to a sub-bridge of
// their topic, made on first use and deleted with this bridge.
//
// Any page shown in a tab can reach the channel, a foreign site that a link
// led to included. The bridge therefore acts only while the page it serves
// (setPage, or the source given to setPageUrlSource) shows an address with
// the scheme and host of the web-host setting; a call from any other page,
// or before a page is known, is logged and ignored.
//
// GUI thread only: the channel delivers the page's calls there one by one.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>

class QWebEnginePage;
class TabPageInfo;
class EntPageBridge;
class UserPageBridge;
class AppPageBridge;
class GroupPageBridge;
class DevicePageBridge;
class RolePageBridge;
class PermissionPageBridge;

class WebPageBridge : public QObject {
    Q_OBJECT
public:
    WebPageBridge();
    ~WebPageBridge() override;

    // The page whose script calls this bridge (not owned; a deleted page
    // counts as foreign). The tab sets it when it puts the bridge on the
    // page's channel.
    void setPage(QWebEnginePage* page);
    // Where the calling page's address is read instead of a page (replaces
    // setPage); a null source refuses every call.
    void setPageUrlSource(std::function<QUrl()> source);

    // The address of the page the bridge serves; empty when none is known.
    QUrl pageUrl() const;
    // Whether `url` has the scheme and host of the web-host setting (the
    // port is not compared). False when the setting is empty.
    static bool isWebHostUrl(const QUrl& url);

signals:
    void openPage(TabPageInfo* pageInfo);
    void downloadUrl(QString url, QString fileName);

public slots:
    void onOpenPage(QString pageInfo);
    // A plain address, not JSON; only http and https go to the desktop.
    void onOpenUrl(QString url);
    void onDownloadUrl(QString urlInfo);
    void onLogout();

    void onEntUpdated(QString entInfos);
    void onEntCreated(QString entInfo);
    void onEntRemoved(int64_t entId);
    void onEntInfoChanged(QString entInfo);
    void onEntSettingChanged(QString entSetting);

    void onUserUpdated(QString userInfos);
    void onUserAdded(QString userInfo);
    void onUserRemoved(QString qid);
    void onUserChanged(QString userInfo, int flags);

    void onAppUpdated(QString appInfos);
    void onAppAdded(QString appInfo);
    void onAppRemoved(QString appId);
    void onAppChanged(QString appInfo, int flags);

    void onGroupUpdated(QString groupInfo);
    void onGroupAdded(QString groupInfo);
    void onGroupRemoved(int64_t groupId);
    void onGroupChanged(QString groupInfo, int flags);

    void onDeviceUpdated(int64_t group_id, QString deviceInfos, int page, int total);
    void onDeviceAdded(QString deviceInfo);
    void onDeviceRemoved(QString deviceId);
    void onDeviceChanged(QString deviceInfo, int flags);

    void onRoleUpdated(QString roleInfo);
    void onRoleAdded(QString roleInfo);
    void onRoleRemoved(int64_t roleId);
    void onRoleChanged(QString roleInfo, int flags);

    void onPermissionUpdated(QString permissionInfos);

    void onCheckUpdate();

private:
    // Whether the call `slot` may act; logs a refusal.
    bool acceptCall(const char* slot) const;

    EntPageBridge* ent();
    UserPageBridge* user();
    AppPageBridge* app();
    GroupPageBridge* group();
    DevicePageBridge* device();
    RolePageBridge* role();
    PermissionPageBridge* permission();

    EntPageBridge* ent_ = nullptr;
    UserPageBridge* user_ = nullptr;
    AppPageBridge* app_ = nullptr;
    GroupPageBridge* group_ = nullptr;
    DevicePageBridge* device_ = nullptr;
    RolePageBridge* role_ = nullptr;
    PermissionPageBridge* permission_ = nullptr;
    std::function<QUrl()> urlSource_;
};

// The home tab's bridge: the same interface.
class HomeWebBridge : public WebPageBridge {
    Q_OBJECT
public:
    HomeWebBridge();
};
