#include "event_test_env.h"

namespace event_test {

void EventFixture::SetUp() {
    LiveFixture::SetUp();
    if (HasFatalFailure()) return;
    // The busy camera's department.
    load_devices(data_test::kGroupA);
}

}  // namespace event_test
