// The AI info cache against the platform simulator: answers from a fresh
// entry, requests otherwise, refreshes old entries on its timer for the cell
// that asked last, keeps nothing of a failed reply, and never brings back a
// camera that was removed while its request was in flight.
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data_test_env.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/ui/video/control/ai_info_manager.h"
#include "signal_catcher.h"

using namespace data_test;

namespace {
constexpr const char* kAiPath = "/v1/gateway/quelt/get_latest_aidata";
}  // namespace

namespace {

class AiInfo : public ::testing::Test {
protected:
    void SetUp() override {
        sim();
        reset_sim();
        api_.reset(new orv_api());
        cache_.reset(new data_config_t(api_.get()));
        ai_.reset(new AiInfoManager(cache_.get()));
        ai_->setClock([this] { return now_; });
        changed_ = catch_signal(ai_.get(), &AiInfoManager::aiInfoChanged);
        replies_ = catch_signal(cache_.get(), &data_config_t::device_async_get_ai_info_finish);
    }
    void TearDown() override {
        ai_.reset();
        cache_.reset();
        api_.reset();
        reset_sim();
    }
    void ask(void* context) { ai_->getAiInfo(kCamPk, kCamSn, kCamToken, context); }

    int64_t now_ = 1760000000000LL;
    int cell1_ = 0, cell2_ = 0;
    std::unique_ptr<orv_api> api_;
    std::unique_ptr<data_config_t> cache_;
    std::unique_ptr<AiInfoManager> ai_;
    std::unique_ptr<Catcher<AiInfoManager, std::string, std::string, std::string, void*>> changed_;
    std::unique_ptr<Catcher<data_config_t, std::string, std::string, std::string,
                            std::shared_ptr<orv_data<std::shared_ptr<iot_device_ai_data_t>>>>>
        replies_;
};

}  // namespace

TEST_F(AiInfo, AnswersFromTheCacheForAnHour) {
    ask(&cell1_);
    EXPECT_TRUE(ai_->refreshTimer() && ai_->refreshTimer()->isActive());
    EXPECT_EQ(60000, ai_->refreshTimer()->interval());
    ASSERT_TRUE(changed_->wait());
    EXPECT_EQ(kCamPk, std::get<0>(changed_->last()));
    EXPECT_EQ(kCamSn, std::get<1>(changed_->last()));
    EXPECT_NE(std::string::npos, std::get<2>(changed_->last()).find("boxes"));
    EXPECT_EQ(&cell1_, std::get<3>(changed_->last()));
    EXPECT_EQ(1, request_count(kAiPath));

    // 59 minutes on: from the cache, within the call.
    now_ += 59 * 60000;
    ask(&cell2_);
    ASSERT_EQ(2u, changed_->count());
    EXPECT_EQ(&cell2_, std::get<3>(changed_->last()));
    EXPECT_EQ(1, request_count(kAiPath));
    // 60 minutes on: asked again.
    now_ += 60000;
    ask(&cell2_);
    ASSERT_TRUE(changed_->wait(3));
    EXPECT_EQ(2, request_count(kAiPath));
}

TEST_F(AiInfo, FailedReplyLeavesNoEntry) {
    Json::Value f;
    f["path"] = kAiPath;
    f["status"] = 500;
    script(f);
    ask(&cell1_);
    ASSERT_TRUE(replies_->wait());
    EXPECT_NE(0, replies_->result()->err_no);
    spin(50);
    EXPECT_EQ(0u, changed_->count());
    EXPECT_FALSE(ai_->hasEntry(kCamPk, kCamSn));
    ask(&cell1_);
    ASSERT_TRUE(changed_->wait());
    EXPECT_EQ(2, request_count(kAiPath));
}

TEST_F(AiInfo, TimerRefreshesOldEntriesForTheLastAsker) {
    ask(&cell1_);
    ASSERT_TRUE(changed_->wait());
    ask(&cell2_);  // same camera, fresh: shared entry, the context is only echoed
    ASSERT_EQ(2u, changed_->count());

    now_ += 59 * 60000;  // exactly 59 minutes: not yet
    ai_->updateAi();
    spin(100);
    EXPECT_EQ(1, request_count(kAiPath));
    now_ += 1;
    ai_->updateAi();
    // Until the reply arrives, the entry still answers.
    ask(&cell2_);
    EXPECT_EQ(3u, changed_->count());
    ASSERT_TRUE(changed_->wait(4));
    EXPECT_EQ(2, request_count(kAiPath));
    // The refresh went to the cell whose reply was stored last.
    EXPECT_EQ(&cell1_, std::get<3>(changed_->last()));

    // A clock set back makes the entry's age negative: refreshed as well.
    now_ -= 24 * 3600000LL;
    ai_->updateAi();
    ASSERT_TRUE(changed_->wait(5));
    EXPECT_EQ(3, request_count(kAiPath));

    // Removed cameras are no longer refreshed.
    ai_->removeAiInfo(kCamPk, kCamSn);
    now_ += 48 * 3600000LL;
    ai_->updateAi();
    spin(200);
    EXPECT_EQ(3, request_count(kAiPath));
    EXPECT_EQ(5u, changed_->count());
}

TEST_F(AiInfo, ReplyAfterRemovalIsDropped) {
    Json::Value slow;
    slow["path"] = kAiPath;
    slow["delay_ms"] = 300;
    slow["pass"] = true;
    script(slow);
    ask(&cell1_);
    ai_->removeAiInfo(kCamPk, kCamSn);  // the cell opened another camera meanwhile
    ASSERT_TRUE(replies_->wait());
    EXPECT_EQ(0, replies_->result()->err_no);
    spin(50);
    EXPECT_EQ(0u, changed_->count());
    EXPECT_FALSE(ai_->hasEntry(kCamPk, kCamSn));
    EXPECT_EQ(0u, ai_->entryCount());
    // The timer has nothing to refresh.
    now_ += 2 * 3600000LL;
    ai_->updateAi();
    spin(100);
    EXPECT_EQ(1, request_count(kAiPath));
}

// Requests whose reply never comes are forgotten after the refresh period
// (so they cannot pile up while the platform does not answer), and a reply
// that comes after its request was forgotten is dropped.
TEST_F(AiInfo, RequestsWithoutAReplyAreForgottenAfterTheRefreshPeriod) {
    Json::Value stall;
    stall["path"] = kAiPath;
    stall["fault"] = "stall";
    stall["stall_ms"] = 1500;
    stall["times"] = -1;
    script(stall);
    for (int i = 0; i < 5; ++i) {
        ask(&cell1_);
        EXPECT_LE(ai_->pendingRequestCount(), 2u) << i;
        now_ += 40000;
        ai_->updateAi();
        EXPECT_LE(ai_->pendingRequestCount(), 2u) << i;
    }
    now_ += 60001;
    ai_->updateAi();
    EXPECT_EQ(0u, ai_->pendingRequestCount());
    // A clock set back: a request from "the future" is forgotten as well.
    ask(&cell1_);
    ASSERT_EQ(1u, ai_->pendingRequestCount());
    now_ -= 1;
    ai_->updateAi();
    EXPECT_EQ(0u, ai_->pendingRequestCount());
    // The stalled requests end (with an error) after they were forgotten.
    ASSERT_TRUE(replies_->wait(6, 15000));
    reset_sim();

    // A good reply that comes after its request was forgotten.
    Json::Value slow;
    slow["path"] = kAiPath;
    slow["delay_ms"] = 300;
    slow["pass"] = true;
    script(slow);
    const size_t before = replies_->count();
    ask(&cell2_);
    now_ += 60001;
    ai_->updateAi();
    ASSERT_TRUE(replies_->wait(before + 1, 10000));
    EXPECT_EQ(0, replies_->result()->err_no);
    spin(50);
    EXPECT_EQ(0u, changed_->count());
    EXPECT_FALSE(ai_->hasEntry(kCamPk, kCamSn));
    // Asked again, it is answered as usual.
    ask(&cell2_);
    ASSERT_TRUE(changed_->wait());
    EXPECT_EQ(&cell2_, std::get<3>(changed_->last()));
    EXPECT_EQ(0u, ai_->pendingRequestCount());
}
