// Two suites that share a simulator started in SetUpTestSuite, for
// check_start_failure.py. FailingStartFailsEachTest is written the way every
// suite-level simulator fixture is; AssertOnlyInSetUpTestSuite is the way
// that hid a failed start: googletest skips its cases and CTest counts them
// as passed.
#include "support/platform_sim.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

class FailingStartFailsEachTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_.reset(new orv_test::PlatformSim());
        sim_->start();  // no assertion here: SetUp reports a failed start
    }
    static void TearDownTestSuite() { sim_.reset(); }
    void SetUp() override { ASSERT_TRUE(sim_->running()) << "platform simulator: " << sim_->last_error(); }

    static std::unique_ptr<orv_test::PlatformSim> sim_;
};
std::unique_ptr<orv_test::PlatformSim> FailingStartFailsEachTest::sim_;

TEST_F(FailingStartFailsEachTest, First) { EXPECT_EQ(sim_->request("GET", "/__sim/health").status, 200); }
TEST_F(FailingStartFailsEachTest, Second) { EXPECT_EQ(sim_->request("GET", "/__sim/health").status, 200); }

class AssertOnlyInSetUpTestSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_.reset(new orv_test::PlatformSim());
        ASSERT_TRUE(sim_->start()) << sim_->last_error();
    }
    static void TearDownTestSuite() { sim_.reset(); }

    static std::unique_ptr<orv_test::PlatformSim> sim_;
};
std::unique_ptr<orv_test::PlatformSim> AssertOnlyInSetUpTestSuite::sim_;

TEST_F(AssertOnlyInSetUpTestSuite, First) { EXPECT_EQ(sim_->request("GET", "/__sim/health").status, 200); }
TEST_F(AssertOnlyInSetUpTestSuite, Second) { EXPECT_EQ(sim_->request("GET", "/__sim/health").status, 200); }

}  // namespace
