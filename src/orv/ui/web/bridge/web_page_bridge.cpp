/*
 * Every slot first passes acceptCall, which reads the served page's current address and compares
 * it with the web-host setting; a refused call ends there. The bridge's own slots then emit a
 * signal or call a shared service, while the per-topic slots pass their arguments unchanged to a
 * sub-bridge that parses them. setPage or setPageUrlSource must have run before the first call,
 * because without a source the address is empty and is refused. A new slot needs the same check
 * before it logs its arguments or reaches a sub-bridge.
 */
#include "orv/ui/web/bridge/web_page_bridge.h"

#include <QByteArray>
#include <QWebEnginePage>

#include <initializer_list>
#include <string>

#include "common/client/client_context.h"
#include "common/json/json_helpers.h"
#include "common/log/xlog.h"
#include "common/net/http.h"
#include "orv/config/app_config.h"
#include "orv/maint/update_helper.h"
#include "orv/net/orv_api.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orv/ui/web/bridge/page_bridges.h"
#include "orv/ui/web/bridge/page_records.h"
#include "orv/utils/app_utils.h"

namespace {

// The only schemes a page may hand to the desktop's default handler.
const std::initializer_list<const char*> kOpenUrlSchemes = {"http", "https"};

QByteArray utf8(const QString& text) { return text.toUtf8(); }

// Scheme and host only: a page address may carry tokens in its path or query.
QByteArray origin(const QUrl& url) {
    // Reached when no source is set, when the page was deleted, or when it has no address yet.
    if (url.isEmpty()) return QByteArrayLiteral("(no page)");
    return (url.scheme() + QStringLiteral("://") + url.host()).toUtf8();
}

// Takes the member pointer by reference, so the new object is stored in the bridge and later calls
// return the same one. There is no locking: this relies on calls coming from one thread.
template <class T>
T* made(T*& bridge) {
    if (!bridge) bridge = new T();
    return bridge;
}

}  // namespace

WebPageBridge::WebPageBridge() = default;

// The sub-bridges are made without a parent, so these deletes are what frees them; topics never
// used are still null, which delete ignores. A new topic needs its own line here. The destructor
// belongs in this file because the header only forward-declares the types.
WebPageBridge::~WebPageBridge() {
    delete ent_;
    delete user_;
    delete app_;
    delete group_;
    delete device_;
    delete role_;
    delete permission_;
}

void WebPageBridge::setPage(QWebEnginePage* page) {
    // The lambda holds a QPointer, which turns null when the page is destroyed, where a raw
    // pointer would dangle. The address is read at each call, so a page that navigates elsewhere
    // is judged by where it is now.
    QPointer<QWebEnginePage> watched(page);
    urlSource_ = [watched]() { return watched ? watched->url() : QUrl(); };
}

// Shares urlSource_ with setPage, so whichever was called last decides.
void WebPageBridge::setPageUrlSource(std::function<QUrl()> source) { urlSource_ = std::move(source); }

// Calling an empty std::function would throw, hence the test; the empty address given instead
// fails isWebHostUrl.
QUrl WebPageBridge::pageUrl() const { return urlSource_ ? urlSource_() : QUrl(); }

bool WebPageBridge::isWebHostUrl(const QUrl& url) {
    // The setting is read on each call, so a changed host counts from the next call on.
    const QUrl host(QString::fromStdString(app_config_t::instance()->platform.web_host));
    // A setting without a scheme, such as host.example, parses as a path with no host and so
    // matches nothing. Without this test, a setting with an empty host could match other addresses
    // that have none.
    if (!host.isValid() || host.scheme().isEmpty() || host.host().isEmpty()) return false;
    return url.isValid() && url.scheme().compare(host.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(host.host(), Qt::CaseInsensitive) == 0;
}

bool WebPageBridge::acceptCall(const char* slot) const {
    // Read once, so that the log line names the very address that was judged.
    const QUrl url = pageUrl();
    if (isWebHostUrl(url)) return true;
    LOG_WARN("[WebPageBridge]%s ignored: the calling page (%s) is not on the web host", slot, origin(url).constData());
    return false;
}

EntPageBridge* WebPageBridge::ent() { return made(ent_); }
UserPageBridge* WebPageBridge::user() { return made(user_); }
AppPageBridge* WebPageBridge::app() { return made(app_); }
GroupPageBridge* WebPageBridge::group() { return made(group_); }
DevicePageBridge* WebPageBridge::device() { return made(device_); }
RolePageBridge* WebPageBridge::role() { return made(role_); }
PermissionPageBridge* WebPageBridge::permission() { return made(permission_); }

// ---- the bridge's own slots ---------------------------------------------------------

void WebPageBridge::onOpenPage(QString pageInfo) {
    if (!acceptCall("onOpenPage")) return;
    LOG_INFO("[WebPageBridge]onOpenPage %s",
             zentoc::client::mask_json_secrets(pageInfo.toStdString(), {}, true).c_str());
    // Lives on the stack while its address goes out with the signal, so a queued connection would
    // receive a dangling pointer.
    TabPageInfo info;
    const Json::Value value = page_records::parse(pageInfo);
    if (!value.isNull()) {
        info.id = QString::fromStdString(json_get_string(value, "id", ""));
        info.icon = QString::fromStdString(json_get_string(value, "icon", ""));
        info.name = QString::fromStdString(json_get_string(value, "name", ""));
        info.url = QString::fromStdString(json_get_string(value, "url", ""));
        // A missing "closable" counts as 1; only 0 makes a tab that cannot be closed.
        info.closable = json_get_int(value, "closable", 1) != 0;
        const Json::Value extend = json_get_member(value, "extend");
        // Kept as JSON text, not as separate fields; a null "extend" leaves the default.
        if (!extend.isNull()) info.extend = QString::fromStdString(json_to_string(extend, false, 6));
    }
    // Receivers copy the descriptor during the (direct) emission.
    if (info.isValid()) emit openPage(&info);
}

void WebPageBridge::onOpenUrl(QString url) {
    if (!acceptCall("onOpenUrl")) return;
    // The query is cut off before logging because it may carry tokens.
    LOG_INFO("[WebPageBridge]onOpenUrl %s", zentoc::http::url_without_query(url.toStdString()).c_str());
    if (url.isEmpty()) return;
    if (!open_in_browser_if_allowed(utf8(url).constData(), kOpenUrlSchemes))
        LOG_WARN("[WebPageBridge]onOpenUrl refused an address of scheme \"%s\"",
                 utf8(QUrl(url, QUrl::TolerantMode).scheme()).constData());
}

void WebPageBridge::onDownloadUrl(QString urlInfo) {
    if (!acceptCall("onDownloadUrl")) return;
    LOG_INFO("[WebPageBridge]onDownloadUrl %s",
             zentoc::client::mask_json_secrets(urlInfo.toStdString(), {}, true).c_str());
    const Json::Value value = page_records::parse(urlInfo);
    if (value.isNull()) return;
    const QString url = QString::fromStdString(json_get_string(value, "url", ""));
    const QString fileName = QString::fromStdString(json_get_string(value, "fileName", ""));
    // Only the address is required; an empty file name is passed on to the receivers as it is.
    if (!url.isEmpty()) emit downloadUrl(url, fileName);
}

void WebPageBridge::onLogout() {
    if (!acceptCall("onLogout")) return;
    LOG_INFO("[web_page]onLogout start");
    // Signing out is raised as a global exception with an empty message, so changing how
    // ORV_MULTI_TERMINAL_LOGIN is handled also changes what a page's logout does.
    orv_api::instance()->raise_global_exception(ORV_MULTI_TERMINAL_LOGIN, std::string());
    LOG_INFO("[web_page]onLogout end");
}

void WebPageBridge::onCheckUpdate() {
    if (!acceptCall("onCheckUpdate")) return;
    LOG_DEBUG("[WebPageBridge]onCheckUpdate");
    // Nothing while an update runs; a known newer version is reported at
    // once; otherwise the update service is asked.
    UpdateHelper::instance()->checkUpdate(false);
}

// ---- per-topic slots ------------------------------------------------------------------

void WebPageBridge::onEntUpdated(QString entInfos) {
    // The check comes before ent(), so a refused call does not even create the sub-bridge.
    if (acceptCall("onEntUpdated")) ent()->onEntUpdated(entInfos);
}

void WebPageBridge::onEntCreated(QString entInfo) {
    if (!acceptCall("onEntCreated")) return;
    LOG_INFO("[WebPageBridge]onEntCreated %s", utf8(entInfo).constData());
    ent()->onEntCreated(entInfo);
}

void WebPageBridge::onEntRemoved(int64_t entId) {
    if (!acceptCall("onEntRemoved")) return;
    // The cast makes the argument match %lld on platforms where int64_t is a plain long.
    LOG_INFO("[WebPageBridge]onEntRemoved %lld", static_cast<long long>(entId));
    ent()->onEntRemoved(entId);
}

void WebPageBridge::onEntInfoChanged(QString entInfo) {
    if (!acceptCall("onEntInfoChanged")) return;
    LOG_INFO("[WebPageBridge]onEntInfoChanged %s", utf8(entInfo).constData());
    ent()->onEntInfoChanged(entInfo);
}

void WebPageBridge::onEntSettingChanged(QString entSetting) {
    if (!acceptCall("onEntSettingChanged")) return;
    LOG_INFO("[WebPageBridge]onEntSettingChanged %s", utf8(entSetting).constData());
    ent()->onEntSettingChanged(entSetting);
}

void WebPageBridge::onUserUpdated(QString userInfos) {
    if (acceptCall("onUserUpdated")) user()->onUserUpdated(userInfos);
}

void WebPageBridge::onUserAdded(QString userInfo) {
    if (acceptCall("onUserAdded")) user()->onUserAdded(userInfo);
}

void WebPageBridge::onUserRemoved(QString qid) {
    if (acceptCall("onUserRemoved")) user()->onUserRemoved(qid);
}

void WebPageBridge::onUserChanged(QString userInfo, int flags) {
    if (acceptCall("onUserChanged")) user()->onUserChanged(userInfo, flags);
}

void WebPageBridge::onAppUpdated(QString appInfos) {
    if (acceptCall("onAppUpdated")) app()->onAppUpdated(appInfos);
}

void WebPageBridge::onAppAdded(QString appInfo) {
    if (acceptCall("onAppAdded")) app()->onAppAdded(appInfo);
}

void WebPageBridge::onAppRemoved(QString appId) {
    if (acceptCall("onAppRemoved")) app()->onAppRemoved(appId);
}

void WebPageBridge::onAppChanged(QString appInfo, int flags) {
    if (acceptCall("onAppChanged")) app()->onAppChanged(appInfo, flags);
}

void WebPageBridge::onGroupUpdated(QString groupInfo) {
    if (acceptCall("onGroupUpdated")) group()->onGroupUpdated(groupInfo);
}

void WebPageBridge::onGroupAdded(QString groupInfo) {
    if (!acceptCall("onGroupAdded")) return;
    // Written before the group is parsed, so the line shows that the call was accepted, not that
    // the group was valid or cached.
    LOG_INFO("[WebPageBridge]onGroupAdded %s", utf8(groupInfo).constData());
    group()->onGroupAdded(groupInfo);
}

void WebPageBridge::onGroupRemoved(int64_t groupId) {
    if (!acceptCall("onGroupRemoved")) return;
    LOG_INFO("[WebPageBridge]onGroupRemoved %lld", static_cast<long long>(groupId));
    group()->onGroupRemoved(groupId);
}

void WebPageBridge::onGroupChanged(QString groupInfo, int flags) {
    if (acceptCall("onGroupChanged")) group()->onGroupChanged(groupInfo, flags);
}

void WebPageBridge::onDeviceUpdated(int64_t group_id, QString deviceInfos, int page, int total) {
    if (acceptCall("onDeviceUpdated")) device()->onDeviceUpdated(group_id, deviceInfos, page, total);
}

void WebPageBridge::onDeviceAdded(QString deviceInfo) {
    // Nothing is logged here, in keeping with the rule that device objects stay out of the log.
    if (acceptCall("onDeviceAdded")) device()->onDeviceAdded(deviceInfo);
}

void WebPageBridge::onDeviceRemoved(QString deviceId) {
    if (acceptCall("onDeviceRemoved")) device()->onDeviceRemoved(deviceId);
}

void WebPageBridge::onDeviceChanged(QString deviceInfo, int flags) {
    if (acceptCall("onDeviceChanged")) device()->onDeviceChanged(deviceInfo, flags);
}

void WebPageBridge::onRoleUpdated(QString roleInfo) {
    if (acceptCall("onRoleUpdated")) role()->onRoleUpdated(roleInfo);
}

void WebPageBridge::onRoleAdded(QString roleInfo) {
    if (acceptCall("onRoleAdded")) role()->onRoleAdded(roleInfo);
}

void WebPageBridge::onRoleRemoved(int64_t roleId) {
    if (acceptCall("onRoleRemoved")) role()->onRoleRemoved(roleId);
}

void WebPageBridge::onRoleChanged(QString roleInfo, int flags) {
    if (acceptCall("onRoleChanged")) role()->onRoleChanged(roleInfo, flags);
}

void WebPageBridge::onPermissionUpdated(QString permissionInfos) {
    // The sub-bridge only counts the valid groups for the log, so this call leaves the data cache
    // unchanged.
    if (acceptCall("onPermissionUpdated")) permission()->onPermissionUpdated(permissionInfos);
}

// Adds no behaviour, but each instance has its own address source and sub-bridges, so the home
// tab's bridge also refuses calls until its page is set.
HomeWebBridge::HomeWebBridge() = default;
