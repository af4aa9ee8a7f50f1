// The demo (exhibition) mode's configuration and the devices of its two
// groups.
//
// The configuration lives in the signed-in account's folder as
// "demo_config.json". Its path is formed from user_config_t's account folder
// at every load and save, so that after a log-out and a sign-in as another
// account the choice of one account never lands in the other's file; a load
// for another account than the last one starts from the defaults. Saves go
// through save_file_replace (old file or new one, never a part).
//
// loadGroups collects the devices of both groups (with their sub-groups,
// depth first, at most kMaxDevices each) from the data cache, asking for a
// group's list when the cache has none. Its wait for a group's list turns the
// event loop (all events, so the settings page's Cancel is handled) and ends
// when the cancel flag is set, when the cache reports the group's loading
// pass as ended (device_async_get_list_finish, whatever its result; the
// cache has retried a failed page by then), or when the cached list has not
// grown for kStallLimitMs on the manager's monotonic clock (a request that
// was dropped never reports its end). Then it goes on with what the cache
// holds. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orv/config/data_config.h"

class QEventLoop;

class DemoDeviceManager : public QObject {
    Q_OBJECT
public:
    typedef data_config_t::device_list_t device_list_t;

    static constexpr int kMaxDevices = 1000;
    static constexpr int kFirstPageSize = 10;
    // Past the cache's whole pass over a page that is slow or fails: each of
    // its tries waits in the cache's queue and then up to the request's own
    // 10-s bound. A slow answer is waited for; only a request that was
    // dropped (and never reports its end) is given up on this way.
    static constexpr int64_t kStallLimitMs = 60000;
    static constexpr int kWaitSliceMs = 100;
    static constexpr int kDefaultPageSize = 3;
    static constexpr const char* kFileName = "demo_config.json";

    // The process's manager over data_config_t::instance().
    static DemoDeviceManager* instance();

    // `data` (null: the process's cache) is the cache the devices come from.
    explicit DemoDeviceManager(data_config_t* data = nullptr, QObject* parent = nullptr);
    ~DemoDeviceManager() override;

    // Test seam: the monotonic milliseconds the stall bound is measured on.
    void setClock(std::function<int64_t()> clock);

    // "<account folder>/demo_config.json" of the signed-in account; empty
    // when no account is bound.
    static std::string configPath();

    void loadConfig();
    // True when the whole file was written.
    bool saveConfig();
    // The configuration's values when the manager is created.
    void resetConfig();

    void loadGroups(int64_t group1Id, int64_t group2Id);
    void loadGroupDevices(int64_t groupId, device_list_t& list, int max, bool& full);
    int getGroupDevices(int64_t groupId, device_list_t& out) const;
    bool isGroupDevice(int64_t groupId, const QString& deviceId) const;

    void setLoadCanceled(bool canceled);
    bool isLoadCanceled() const { return canceled_; }

    QString winTitle() const { return winTitle_; }
    void setWinTitle(const QString& title) { winTitle_ = title; }
    int group1PageSize() const { return group1PageSize_; }
    void setGroup1PageSize(int size) { group1PageSize_ = size; }
    int group2PageSize() const { return group2PageSize_; }
    void setGroup2PageSize(int size) { group2PageSize_ = size; }
    bool onlyShowOnline() const { return onlyShowOnline_; }
    void setOnlyShowOnline(bool only) { onlyShowOnline_ = only; }
    int64_t group1Id() const { return group1Id_; }
    int64_t group2Id() const { return group2Id_; }
    QString group1Title() const { return group1Title_; }
    QString group2Title() const { return group2Title_; }

    data_config_t* dataConfig() const { return data_; }

private:
    // Asks for the group's list when the cache has none and waits for it as
    // the header says, while `outSize` plus the cached list stay below `max`.
    void waitForGroupList(int64_t groupId, size_t outSize, int max);

    data_config_t* data_;
    std::function<int64_t()> clock_;
    QPointer<QEventLoop> waitLoop_;

    QString winTitle_;
    int64_t group1Id_ = 0;
    int64_t group2Id_ = 0;
    QString group1Title_;
    QString group2Title_;
    int group1PageSize_ = kDefaultPageSize;
    int group2PageSize_ = kDefaultPageSize;
    bool onlyShowOnline_ = false;

    // The account folder of the last load (whose values are in memory).
    std::string loadedFolder_;
    bool canceled_ = false;
    device_list_t group1Devices_;
    device_list_t group2Devices_;
};
