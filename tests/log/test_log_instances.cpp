#include <gtest/gtest.h>

#include "common/log/xlog.h"

extern "C" void* xlog_module_a_instance();
extern "C" void* xlog_module_b_instance();

using varnel::xlog::ILogManager;

namespace {

// The executable is linked with the two libraries ahead of the foundation,
// the order in which its own getInstance references could bind to a
// library's export; the call sites' moduleInstance cannot.
TEST(LoggerInstances, EachModuleHasItsOwn) {
    ILogManager* self = varnel::xlog::moduleInstance();
    void* mine = self;
    void* a = xlog_module_a_instance();
    void* b = xlog_module_b_instance();
    EXPECT_NE(mine, a);
    EXPECT_NE(mine, b);
    EXPECT_NE(a, b);
    // Stable per module.
    EXPECT_EQ(a, xlog_module_a_instance());
    EXPECT_EQ(self, varnel::xlog::moduleInstance());

    // Separate state, not just separate addresses: a writer started here is
    // not running in the libraries, which never start theirs.
    auto* la = static_cast<ILogManager*>(a);
    auto* lb = static_cast<ILogManager*>(b);
    EXPECT_EQ(la->CreateLogger("only_in_a"), 1);
    EXPECT_EQ(lb->findLogger("only_in_a"), -1);
    EXPECT_EQ(self->findLogger("only_in_a"), -1);
    ASSERT_TRUE(self->start());
    EXPECT_TRUE(self->shouldLog(0, varnel::xlog::LOG_LEVEL_FATAL));
    EXPECT_FALSE(la->shouldLog(0, varnel::xlog::LOG_LEVEL_FATAL));
    EXPECT_FALSE(lb->shouldLog(0, varnel::xlog::LOG_LEVEL_FATAL));
    EXPECT_TRUE(self->stop());
}

}  // namespace
