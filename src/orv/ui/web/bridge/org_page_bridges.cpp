// The enterprise, user and application sub-bridges.
#include <QByteArray>

#include "common/log/xlog.h"
#include "orv/config/data_config.h"
#include "orv/ui/web/bridge/page_bridges.h"
#include "orv/ui/web/bridge/page_records.h"

using namespace page_records;

namespace {

// The returned array is a temporary, so a constData() pointer taken from it holds only until the
// end of the full expression. Use it inside the call, as here, and do not store it.
QByteArray utf8(const QString& text) { return text.toUtf8(); }

}  // namespace

// ---- enterprises ----------------------------------------------------------------

void EntPageBridge::onEntUpdated(QString entInfos) {
    LOG_INFO("[web_page]onEntUpdated %s", utf8(entInfos).constData());
    std::vector<std::shared_ptr<orv_ent_data_t>> list;
    // read_ent gives null for an enterprise with id 0 or without a name, and such an element does
    // not enter the list.
    if (!read_list(entInfos, &read_ent, &list)) return;
    data_config_t::instance()->set_ent_list(list);
}

void EntPageBridge::onEntCreated(QString entInfo) {
    LOG_INFO("[web_page]onEntCreated %s", utf8(entInfo).constData());
    // An object without a usable id or name ends here, so the current enterprise is never switched
    // to id 0.
    auto ent = read_ent(parse(entInfo));
    if (!ent) return;
    data_config_t* data = data_config_t::instance();
    data->add_ent(ent);
    // The new enterprise becomes current whatever the add reported.
    data->set_current_ent(ent->id);
}

void EntPageBridge::onEntRemoved(int64_t entId) {
    LOG_DEBUG("[web_page]onEntRemoved %lld", static_cast<long long>(entId));
    data_config_t::instance()->remove_ent(entId);
}

void EntPageBridge::onEntInfoChanged(QString entInfo) {
    LOG_INFO("[web_page]onEntInfoChanged %s", utf8(entInfo).constData());
    auto ent = read_ent(parse(entInfo));
    // The last argument is all that separates this slot from onEntSettingChanged, which reads the
    // same record but passes true.
    if (ent) data_config_t::instance()->update_ent(ent, false);
}

void EntPageBridge::onEntSettingChanged(QString entSetting) {
    LOG_INFO("[web_page]onEntSettingChanged %s", utf8(entSetting).constData());
    auto ent = read_ent(parse(entSetting));
    if (ent) data_config_t::instance()->update_ent(ent, true);
}

// ---- users ---------------------------------------------------------------------

void UserPageBridge::onUserUpdated(QString userInfos) {
    LOG_DEBUG("[web_page]onUserUpdated %s", utf8(userInfos).constData());
    std::vector<std::shared_ptr<orv_user_data_t>> list;
    if (!read_list(userInfos, &read_user, &list)) return;
    data_config_t::instance()->set_user_list(list);
}

void UserPageBridge::onUserAdded(QString userInfo) {
    LOG_DEBUG("[web_page]onUserAdded %s", utf8(userInfo).constData());
    auto user = read_user(parse(userInfo));
    if (user) data_config_t::instance()->add_user(user, true);
}

void UserPageBridge::onUserRemoved(QString qid) {
    LOG_DEBUG("[web_page]onUserRemoved %s", utf8(qid).constData());
    data_config_t* data = data_config_t::instance();
    // Three ids give three remove_user calls with notify false and then one reset; a single id
    // gives one call with notify true and no reset.
    hand_over_batch<std::string>(
        batch_ids(qid), [data](const std::string& id, bool notify) { data->remove_user(id.c_str(), notify); },
        [data]() { data->notify_user_list_reset(); });
}

void UserPageBridge::onUserChanged(QString userInfo, int flags) {
    LOG_DEBUG("[web_page]onUserChanged %s flags %d", utf8(userInfo).constData(), flags);
    int dropped = 0;
    // For an array of three users of which one has no qid, dropped is 1 and two updates run
    // silently before the reset. Were only one valid user left, it would be announced on its own.
    const auto users = read_batch(userInfo, &read_user, &dropped);
    if (dropped > 0) LOG_WARN("[web_page]onUserChanged: %d invalid user object(s) left out", dropped);
    data_config_t* data = data_config_t::instance();
    hand_over_batch<std::shared_ptr<orv_user_data_t>>(
        users,
        [data, flags](const std::shared_ptr<orv_user_data_t>& user, bool notify) {
            // The page sends one flags value for the whole batch, so every user in it is updated
            // with the same change kinds.
            data->update_user(user, flags, notify);
        },
        [data]() { data->notify_user_list_reset(); });
}

// ---- applications ----------------------------------------------------------------

void AppPageBridge::onAppUpdated(QString appInfos) {
    LOG_DEBUG("[web_page]onAppUpdated %s", utf8(appInfos).constData());
    std::vector<std::shared_ptr<orv_app_data_t>> list;
    if (!read_list(appInfos, &read_app, &list)) return;
    data_config_t::instance()->set_app_list(list);
}

void AppPageBridge::onAppAdded(QString appInfo) {
    LOG_DEBUG("[web_page]onAppAdded %s", utf8(appInfo).constData());
    auto app = read_app(parse(appInfo));
    if (app) data_config_t::instance()->add_app(app);
}

void AppPageBridge::onAppRemoved(QString appId) {
    LOG_DEBUG("[web_page]onAppRemoved %s", utf8(appId).constData());
    data_config_t::instance()->remove_app(utf8(appId).constData());
}

void AppPageBridge::onAppChanged(QString appInfo, int flags) {
    LOG_DEBUG("[web_page]onAppChanged %s flags %d", utf8(appInfo).constData(), flags);
    auto app = read_app(parse(appInfo));
    // read_app fills a whole record: a field absent from the page's object arrives as empty text
    // or 0, and enabled arrives as true. The flags are what tells the cache which changes the page
    // meant.
    if (app) data_config_t::instance()->update_app(app, flags);
}
