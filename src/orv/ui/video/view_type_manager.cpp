/*
 * Keeps the user's named grid splits in memory and mirrors them to a JSON file in the account's
 * folder. Each public list operation except load first calls followAccount, which reads the list
 * again if the folder has changed, and then works on items_. Adding, updating and removing change
 * memory alone, so a caller must call save to keep the result. Lookups hand out copies, never the
 * stored items.
 */
#include "orv/ui/video/view_type_manager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json/json_helpers.h"
#include "common/json/json_settings.h"
#include "common/log/xlog.h"
#include "common/utils/file_utils.h"
#include "orv/config/user_config.h"
#include "orv/utils/settings_file.h"

namespace {

// Copies at most 255 bytes and ends the field with a zero byte; null becomes an empty text.
void copy_text(char (&field)[256], const char* text) { std::snprintf(field, sizeof(field), "%s", text ? text : ""); }

}  // namespace

ViewTypeManager* ViewTypeManager::instance() {
    static ViewTypeManager manager;
    return &manager;
}

ViewTypeManager::ViewTypeManager(user_config_t* user, QObject* parent)
    : QObject(parent), user_(user ? user : user_config_t::instance()) {}

// For example, "Wall", 2, 3 and 1700000000000 give "Wall_2_3_1700000000000". The time keeps apart
// splits of equal name and size.
std::string ViewTypeManager::makeKey(const char* name, int row, int col, int64_t ms) {
    char key[512];
    std::snprintf(key, sizeof(key), "%s_%d_%d_%lld", name ? name : "", row, col, static_cast<long long>(ms));
    return key;
}

std::string ViewTypeManager::filePath() const {
    if (user_->user_folder.empty()) return std::string();
    return user_->user_folder + "/" + kFileName;
}

// The result of load is not passed on: after a failed read the list is empty and is not read again
// until the path changes or load is called.
void ViewTypeManager::followAccount() {
    if (loaded_ && filePath() == loadedPath_) return;
    load();
}

bool ViewTypeManager::load() {
    const std::string path = filePath();
    if (path != loadedPath_) items_.clear();  // another account: never show its splits
    loadedPath_ = path;
    loaded_ = true;
    // No account or no file yet counts as success, and on an unchanged path the list in memory
    // stays as it is.
    if (path.empty() || !file_exists(path.c_str())) return true;
    return readFile(path);
}

bool ViewTypeManager::readFile(const std::string& path) {
    // Cleared before reading, so a failure leaves an empty list, not a stale one.
    items_.clear();
    char* data = nullptr;
    int len = 0;
    if (!read_file(path.c_str(), &data, &len, "rb")) return false;
    const std::string text(data ? data : "", data ? static_cast<size_t>(len) : 0);
    delete[] data;
    json_settings_reader reader(path);
    const Json::Value root = reader.parse(text.c_str());
    if (!root.isObject()) return false;
    const Json::Value list = json_get_member(root, "viewtypes");
    if (!list.isNull() && !list.isArray()) reader.report("viewtypes", "is not an array; it is ignored");
    // False here covers a missing, a mistyped and an empty list alike.
    if (!list.isArray() || list.empty()) return false;
    for (const Json::Value& e : list) {
        const std::string key = reader.get_string(e, "viewtypes", "key", "");
        const std::string name = reader.get_string(e, "viewtypes", "name", "");
        const int row = reader.get_int(e, "viewtypes", "row", 0);
        const int col = reader.get_int(e, "viewtypes", "col", 0);
        // A bad entry is dropped alone and the rest are still read. A missing row reads as 0 and
        // fails, as does a row of 10.
        if (key.empty() || name.empty() || row < 1 || row > kMaxSide || col < 1 || col > kMaxSide) continue;
        auto item = std::make_shared<ViewTypeItem>();
        item->row = row;
        item->col = col;
        copy_text(item->name, name.c_str());
        copy_text(item->key, key.c_str());
        items_.push_back(item);
    }
    return true;
}

bool ViewTypeManager::save() {
    // Must come before writing: after a change of account it swaps the list, so one account's
    // splits do not land in another's file.
    followAccount();
    const std::string path = filePath();
    Json::Value list(Json::arrayValue);
    for (const auto& item : items_) {
        Json::Value e;
        e["key"] = item->key;
        e["name"] = item->name;
        e["row"] = item->row;
        e["col"] = item->col;
        list.append(e);
    }
    Json::Value root;
    root["viewtypes"] = list;
    if (path.empty()) {
        LOG_WARN("view types not saved: no account folder");
        return false;
    }
    if (!save_file_replace(path, json_to_string(root, true, -1))) {
        LOG_WARN("view types not saved to %s", path.c_str());
        return false;
    }
    return true;
}

// Returns the stored item itself, which lets updateViewType change the list through it. It does
// not follow the account; callers do that first.
std::shared_ptr<ViewTypeItem> ViewTypeManager::find(const char* key) const {
    if (!key || !*key) return nullptr;
    for (const auto& item : items_)
        if (std::strcmp(item->key, key) == 0) return item;
    return nullptr;
}

bool ViewTypeManager::addViewType(const char* key, const char* name, int row, int col) {
    followAccount();
    // A key already in the list is refused, which keeps keys unique for find and removeViewType.
    if (!key || !*key || !name || row <= 0 || col <= 0 || find(key)) return false;
    auto item = std::make_shared<ViewTypeItem>();
    item->row = row;
    item->col = col;
    copy_text(item->name, name);
    copy_text(item->key, key);
    items_.push_back(item);
    return true;
}

bool ViewTypeManager::removeViewType(const char* key) {
    followAccount();
    if (!key || !*key) return false;
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (std::strcmp((*it)->key, key) == 0) {
            items_.erase(it);
            return true;
        }
    }
    return false;
}

// The key stays as it was made, so after a rename or resize its text may show the old name and
// size.
bool ViewTypeManager::updateViewType(const char* key, const char* name, int row, int col) {
    followAccount();
    if (!name || row <= 0 || col <= 0) return false;
    auto item = find(key);
    if (!item) return false;
    copy_text(item->name, name);
    item->row = row;
    item->col = col;
    return true;
}

// Either output may be null, and both are left untouched when the key is unknown.
bool ViewTypeManager::getViewTypeSize(const char* key, int* row, int* col) {
    followAccount();
    auto item = find(key);
    if (!item) return false;
    if (row) *row = item->row;
    if (col) *col = item->col;
    return true;
}

bool ViewTypeManager::getViewType(const char* key, ViewTypeItem* out) {
    followAccount();
    auto item = find(key);
    if (!item) return false;
    if (out) *out = *item;
    return true;
}

bool ViewTypeManager::getViewTypes(std::vector<std::shared_ptr<ViewTypeItem>>& out) {
    followAccount();
    out.clear();
    // Each item is copied, so a caller can alter the result without changing the list.
    for (const auto& item : items_) out.push_back(std::make_shared<ViewTypeItem>(*item));
    return true;
}
