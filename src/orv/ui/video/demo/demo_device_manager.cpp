/*
 * Keeps the titles, ids, page sizes and online filter of two device groups in a JSON file in the
 * user folder, and gathers the devices found below each group. loadConfig restores only the
 * settings; loadGroups then walks both group trees and fills the lists that getGroupDevices and
 * isGroupDevice answer from. Where a group's list is incomplete, the walk waits in a nested event
 * loop, so the caller is held while other events of the thread still run. One of those events may
 * call setLoadCanceled, which ends the wait and the walk.
 */
#include "orv/ui/video/demo/demo_device_manager.h"

#include <QEventLoop>
#include <QTimer>

#include <cstring>

#include "common/json/json_helpers.h"
#include "common/json/json_settings.h"
#include "common/log/xlog.h"
#include "common/utils/file_utils.h"
#include "common/utils/text_utils.h"
#include "common/utils/time_utils.h"
#include "orv/config/data_config_walk.h"
#include "orv/config/user_config.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "orv/utils/settings_file.h"

namespace {

// Linear search by id; null entries are skipped, so a list may hold them.
bool listHolds(const DemoDeviceManager::device_list_t& list, const std::string& id) {
    for (const auto& d : list)
        if (d && field_text(d->id) == id) return true;
    return false;
}

}  // namespace

DemoDeviceManager* DemoDeviceManager::instance() {
    static DemoDeviceManager self;
    return &self;
}

// A null data falls back to the process-wide configuration. The steady clock serves the stall
// check, which only compares elapsed times.
DemoDeviceManager::DemoDeviceManager(data_config_t* data, QObject* parent)
    : QObject(parent), data_(data ? data : data_config_t::instance()), clock_(steady_ms) {}

DemoDeviceManager::~DemoDeviceManager() {
    if (waitLoop_) waitLoop_->quit();
}

// An empty function restores steady_ms, so clock_ can be called without a check.
void DemoDeviceManager::setClock(std::function<int64_t()> clock) { clock_ = clock ? std::move(clock) : steady_ms; }

// ---- configuration --------------------------------------------------------------------

std::string DemoDeviceManager::configPath() {
    const std::string& folder = user_config_t::instance()->user_folder;
    if (folder.empty()) return std::string();
    return folder + "/" + kFileName;
}

// loadedFolder_ is left alone; loadConfig sets it right after the reset.
void DemoDeviceManager::resetConfig() {
    winTitle_.clear();
    group1Id_ = 0;
    group2Id_ = 0;
    group1Title_.clear();
    group2Title_.clear();
    group1PageSize_ = kDefaultPageSize;
    group2PageSize_ = kDefaultPageSize;
    onlyShowOnline_ = false;
    group1Devices_.clear();
    group2Devices_.clear();
}

namespace {

int readPageSize(json_settings_reader& reader, const Json::Value& root, const char* key) {
    // The settings page corrects any other size, but the panels open before
    // it: a size beyond what a panel holds would have them build millions
    // of cells.
    const int size = reader.get_int(root, nullptr, key, DemoDeviceManager::kDefaultPageSize);
    // Only the upper bound is checked here; a size of exactly kMaxCells passes.
    if (size <= VideoPanelWidget::kMaxCells) return size;
    reader.report(key, ("is " + std::to_string(size) + ", more cells than a panel holds; the default is used").c_str());
    return DemoDeviceManager::kDefaultPageSize;
}

}  // namespace

void DemoDeviceManager::loadConfig() {
    // Values read for one account are never carried over to another.
    const std::string folder = user_config_t::instance()->user_folder;
    if (folder != loadedFolder_) {
        resetConfig();
        loadedFolder_ = folder;
    }
    const std::string path = configPath();
    // With no file to read, the members stay as they are: the defaults after a change of folder,
    // otherwise the values already in memory.
    if (path.empty() || !file_exists(path.c_str())) return;
    char* buf = nullptr;
    int len = 0;
    if (!read_file(path.c_str(), &buf, &len, "rb")) return;
    json_settings_reader reader(path);
    const Json::Value root = reader.parse(buf);
    delete[] buf;
    if (root.isNull()) return;
    winTitle_ = QString::fromStdString(reader.get_string(root, nullptr, "win_title", ""));
    group1Id_ = reader.get_int64(root, nullptr, "group1_id", 0);
    group2Id_ = reader.get_int64(root, nullptr, "group2_id", 0);
    group1Title_ = QString::fromStdString(reader.get_string(root, nullptr, "group1_title", ""));
    group2Title_ = QString::fromStdString(reader.get_string(root, nullptr, "group2_title", ""));
    group1PageSize_ = readPageSize(reader, root, "group1_page_size");
    group2PageSize_ = readPageSize(reader, root, "group2_page_size");
    onlyShowOnline_ = reader.get_bool(root, nullptr, "only_show_online", false);
}

// Writes to the current user folder, not to loadedFolder_, so after an account switch loadConfig
// has to run first or the former account's values land in the new one's file. The device lists are
// not stored.
bool DemoDeviceManager::saveConfig() {
    const std::string path = configPath();
    if (path.empty()) return false;
    Json::Value root(Json::objectValue);
    root["win_title"] = winTitle_.toStdString();
    root["group1_id"] = Json::Int64(group1Id_);
    root["group2_id"] = Json::Int64(group2Id_);
    root["group1_title"] = group1Title_.toStdString();
    root["group2_title"] = group2Title_.toStdString();
    root["group1_page_size"] = group1PageSize_;
    root["group2_page_size"] = group2PageSize_;
    root["only_show_online"] = onlyShowOnline_;
    make_dirs((user_config_t::instance()->user_folder + "/").c_str());
    const bool ok = save_file_replace(path, json_to_string(root, true, 6));
    if (!ok) LOG_WARN("demo config not saved");
    return ok;
}

// ---- devices --------------------------------------------------------------------------

void DemoDeviceManager::setLoadCanceled(bool canceled) {
    // The flag stays set until this is called with false. loadGroups does not clear it, so a load
    // started while it is set ends with both lists empty.
    canceled_ = canceled;
    if (canceled && waitLoop_) waitLoop_->quit();
}

// Returns only when both walks have ended. The old lists are emptied first, so a query made from
// an event during the wait sees a partly filled list.
void DemoDeviceManager::loadGroups(int64_t group1Id, int64_t group2Id) {
    group1Id_ = group1Id;
    group2Id_ = group2Id;
    group1Devices_.clear();
    group2Devices_.clear();
    bool full = false;
    loadGroupDevices(group1Id, group1Devices_, kMaxDevices, full);
    full = false;
    loadGroupDevices(group2Id, group2Devices_, kMaxDevices, full);
}

void DemoDeviceManager::waitForGroupList(int64_t groupId, size_t outSize, int max) {
    // A total still at -1 means the size of the list is not known yet, and only then is the first
    // page requested.
    int total = -1;
    size_t cached = data_->get_device_list(groupId, &total).size();
    if (total == -1) {
        // False: a request for this group is already in flight (or was
        // dropped by an enterprise switch); its end is waited for all the
        // same, and the stall bound covers a dropped one.
        data_->device_get_list_async(data_->get_current_ent_id(), groupId, 0, kFirstPageSize, nullptr);
    }
    // An unknown total of -1 never equals the cached count, so it counts as waiting. With a total
    // of 120 and 50 cached, the wait goes on until 120 are there, or until the cached devices plus
    // the outSize already collected reach max: with max 200 and 150 collected, 50 cached are
    // enough.
    auto waiting = [&] {
        return static_cast<int64_t>(cached) != static_cast<int64_t>(total) &&
               static_cast<int64_t>(cached + outSize) < static_cast<int64_t>(max);
    };
    if (!waiting() || canceled_) return;

    QEventLoop loop;
    waitLoop_ = &loop;
    bool passEnded = false;
    // Owns the two connections below. Their lambdas refer to locals of this call, so they must be
    // cut when it returns, which the receiver's destruction does.
    QObject receiver;
    connect(data_, &data_config_t::device_async_get_list_finish, &receiver, [&](int64_t g, bool) {
        if (g != groupId) return;
        passEnded = true;
        loop.quit();
    });
    connect(data_, &data_config_t::device_list_changed, &receiver, [&](int64_t g, int) {
        if (g == groupId) loop.quit();
    });
    // Wakes the loop even when no signal comes; without it the stall check below would not run for
    // a silent request.
    QTimer slice;
    slice.setInterval(kWaitSliceMs);
    connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
    slice.start();

    // The limit counts from the last growth, not from the start, so a long list may take any time
    // as long as devices keep arriving.
    int64_t lastGrowth = clock_();
    while (!canceled_ && !passEnded) {
        loop.exec(QEventLoop::AllEvents);
        // Read again after every wake-up, also after the pass has ended, since total may have
        // become known or changed meanwhile.
        const size_t now = data_->get_device_list(groupId, &total).size();
        if (now > cached) lastGrowth = clock_();
        cached = now;
        if (!waiting()) break;
        if (clock_() - lastGrowth >= kStallLimitMs) {
            LOG_WARN("demo group %lld: list stalled at %d of %d", static_cast<long long>(groupId),
                     static_cast<int>(cached), total);
            break;
        }
    }
    waitLoop_ = nullptr;
}

// Depth first over the department and everything below it, each department
// once and without recursion: the tree may repeat a department or be deep.
void DemoDeviceManager::loadGroupDevices(int64_t groupId, device_list_t& list, int max, bool& full) {
    walk_group_ids(
        groupId, [this](int64_t id) { return data_->get_group(id); },
        [&](const std::shared_ptr<orv_group_data_ex_t>& node) {
            if (canceled_) return group_walk_step::stop;
            // Stops before waiting for a department when the list is already full on entry, for
            // instance with a max of 0.
            if (static_cast<int64_t>(list.size()) >= max) {
                full = true;
                return group_walk_step::stop;
            }
            waitForGroupList(node->id, list.size(), max);
            // Reached after a stall or a cancel too, so the devices cached so far are still taken;
            // a cancel then stops the walk at the next department.
            for (const auto& d : data_->get_device_list(node->id)) {
                list.push_back(d);
                if (static_cast<int64_t>(list.size()) >= max) {
                    full = true;
                    return group_walk_step::stop;
                }
            }
            return group_walk_step::children;
        });
}

// An unknown group gives an empty list and 0. When both groups have the same id, the first one
// answers.
int DemoDeviceManager::getGroupDevices(int64_t groupId, device_list_t& out) const {
    out.clear();
    if (groupId == group1Id_)
        out = group1Devices_;
    else if (groupId == group2Id_)
        out = group2Devices_;
    return static_cast<int>(out.size());
}

bool DemoDeviceManager::isGroupDevice(int64_t groupId, const QString& deviceId) const {
    const std::string id = deviceId.toStdString();
    if (groupId == group1Id_) return listHolds(group1Devices_, id);
    if (groupId == group2Id_) return listHolds(group2Devices_, id);
    return false;
}
