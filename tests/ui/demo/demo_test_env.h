// Shared set-up of the demo-mode tests: the live-view fixture (a signed-in
// data layer on the simulator's demo enterprise, a hub over it) with a demo
// manager of its own, whose stall clock the test moves.
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "live_test_env.h"
#include "orv/ui/video/demo/demo_device_manager.h"

namespace demo_test {

class DemoFixture : public live_test::LiveFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Moves the manager's monotonic clock.
    void advance(int64_t ms) { clock_ms_ += ms; }
    // Device ids of a list, in order.
    static std::vector<std::string> ids(const DemoDeviceManager::device_list_t& list);
    // The simulator answers the department's list requests (optionally only
    // page `page`) with `fault` ("stall", or an HTTP status as text).
    // Requests the simulator received for the department's device list.
    static int listRequests(int64_t group);
    static void breakList(int64_t group, const std::string& fault, int page = 0);

    std::unique_ptr<DemoDeviceManager> manager_;
    int64_t clock_ms_ = 1000000;
};

}  // namespace demo_test
