#include <gtest/gtest.h>

#include "orv/ui/resources/orv_resources.h"

namespace {

// The widgets' pictures, style sheet and translations live in the static
// library's resources: register them before any test runs.
class UiResourcesEnvironment : public testing::Environment {
public:
    void SetUp() override { initUiResources(); }
};

testing::Environment* const g_resources = testing::AddGlobalTestEnvironment(new UiResourcesEnvironment);

}  // namespace
