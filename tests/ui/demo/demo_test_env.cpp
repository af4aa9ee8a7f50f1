/*
 * Gives each test a demo manager over the live fixture's cache, with a clock that moves only when
 * the test moves it, and scripts the simulator to fail or stall device lists.
 */
#include "demo_test_env.h"

#include <cstring>

using namespace data_test;

namespace demo_test {

void DemoFixture::SetUp() {
    LiveFixture::SetUp();
    if (HasFatalFailure()) return;
    manager_.reset(new DemoDeviceManager(cache_.get()));
    manager_->setClock([this] { return clock_ms_; });
}

void DemoFixture::TearDown() {
    // The manager was built on the cache's raw pointer, so it goes before the base fixture is torn
    // down.
    manager_.reset();
    LiveFixture::TearDown();
}

std::vector<std::string> DemoFixture::ids(const DemoDeviceManager::device_list_t& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.emplace_back(d->id, strnlen(d->id, sizeof(d->id)));
    return out;
}

int DemoFixture::listRequests(int64_t group) {
    int n = 0;
    for (const Json::Value& r : requests("/v1/device/list"))
        if (r["query"]["did"].asString() == std::to_string(group)) ++n;
    return n;
}

void DemoFixture::breakList(int64_t group, const std::string& fault, int page) {
    Json::Value s;
    s["path"] = "/v1/device/list";
    s["query"]["did"] = std::to_string(group);
    if (page > 0) s["query"]["page"] = std::to_string(page);
    s["times"] = -1;
    // Any other text must start with a number, such as "500", or std::stoi throws.
    if (fault == "stall") {
        s["fault"] = "stall";
        s["stall_ms"] = 4000;
    } else {
        s["status"] = std::stoi(fault);
    }
    script(s);
}

}  // namespace demo_test
