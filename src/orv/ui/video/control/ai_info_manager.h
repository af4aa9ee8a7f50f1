// The process-wide cache of the cameras' latest AI information, in front of
// the platform request. A cell that starts a live stream asks for its
// camera; a fresh entry (younger than an hour) answers at once, otherwise
// the platform is asked and the reply answers. Every minute the cache asks
// again for each camera whose entry is older than 59 minutes, so cells that
// stay open keep receiving current information.
//
// Replies are broadcast: every cell gets every aiInfoChanged and acts only
// on its own context and camera. A camera removed while its request is in
// flight stays removed: the late reply is dropped, never stored, never
// emitted. A request whose reply has not come within the refresh period is
// forgotten (its reply, should it still come, is dropped), so requests that
// are never answered do not pile up. GUI thread only.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "orv/config/data_config.h"

class QTimer;

struct ai_info_entry_t {
    int64_t update_time = 0;  // ms since 1970 when the reply was stored
    int64_t reserved = 0;
    std::string product_key;
    std::string device_name;
    std::string token;
    std::string ai_info;
    void* context = nullptr;  // the cell that asked last
};

class AiInfoManager : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kFreshMs = 3600000;
    static constexpr int64_t kRefreshAgeMs = 3540000;
    static constexpr int kRefreshIntervalMs = 60000;

    static AiInfoManager* instance();

    // `data` is the data cache that sends the requests and brings the replies.
    explicit AiInfoManager(data_config_t* data, QObject* parent = nullptr);
    ~AiInfoManager() override;

    // Test seam: ms since 1970 (now_ms by default).
    void setClock(std::function<int64_t()> clock);

    void getAiInfo(const std::string& productKey, const std::string& deviceName, const std::string& token,
                   void* context);
    void removeAiInfo(const std::string& productKey, const std::string& deviceName);

    bool hasEntry(const std::string& productKey, const std::string& deviceName) const;
    size_t entryCount() const { return cache_.size(); }
    // Requests of ours still waiting for their reply.
    size_t pendingRequestCount() const { return requests_.size(); }
    QTimer* refreshTimer() const { return timer_; }

signals:
    void aiInfoChanged(std::string productKey, std::string deviceName, std::string aiInfo, void* context);

public slots:
    void on_device_async_get_ai_info_finish(std::string productKey, std::string deviceName, std::string token,
                                            std::shared_ptr<orv_data<std::shared_ptr<iot_device_ai_data_t>>> result);
    void updateAi();

private:
    // One request of ours in flight, under its ticket (the request's
    // context): an odd number, so that it is never the address of a cell
    // and the reply of a forgotten request is still known as ours.
    struct request_t {
        std::string key;
        void* context;  // the asking cell
        bool dropped;   // the camera was removed meanwhile
        int64_t sent;   // clock_() when the request was sent
    };

    void request(const std::string& productKey, const std::string& deviceName, const std::string& token, void* context);
    // Forgets the requests sent more than a refresh period ago (or, with the
    // clock set back, in the future).
    void dropStaleRequests(int64_t now);
    static bool isTicket(const void* context) { return (reinterpret_cast<uintptr_t>(context) & 1u) != 0; }

    data_config_t* data_;
    std::function<int64_t()> clock_;
    std::map<std::string, ai_info_entry_t> cache_;
    std::map<const void*, request_t> requests_;
    uintptr_t lastTicket_ = 1;
    bool connected_ = false;
    QTimer* timer_ = nullptr;
};
