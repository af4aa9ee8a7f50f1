/*
 * Builds and takes down the data layer under each live-view test. SetUp loads the simulator's
 * dataset, points the process-wide config at it, then creates API, cache and hub in that order, as
 * each is built on the one before; TearDown destroys them in reverse. Enterprise, department tree
 * and product list are then loaded in turn, each waited for before the next request.
 */
#include "live_test_env.h"

#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/user_config.h"
#include "orv/config/worker_settings.h"
#include "signal_catcher.h"

using namespace data_test;

namespace live_test {

void LiveFixture::SetUp() {
    sim();
    orv_user_logout();
    reset_sim();
    ASSERT_TRUE(sim().load_dataset(R"({"name": "demo"})"));
    app_config_t* cfg = app_config_t::instance();
    cfg->last_ent_id = 0;
    cfg->platform.web_host = sim().base_url();
    cfg->platform.app_data_path = dir_.path();
    use_private_storage_path();
    user_config_t::instance()->user_folder = dir_.path() + "/" + kQid;

    api_.reset(new orv_api());
    connect_worker_to_settings(api_->worker(), cfg, acount::instance());
    cache_.reset(new data_config_t(api_.get()));
    hub_.reset(new VideoDataManager(cache_.get()));

    sign_in_demo_account(api_.get());
    // A fatal failure inside a helper ends only that helper, so it is checked for here.
    ASSERT_FALSE(HasFatalFailure());
    auto ent = catch_signal(cache_.get(), &data_config_t::ent_changed);
    cache_->ent_get_list_async();
    ASSERT_TRUE(ent->wait());
    ASSERT_EQ(kEntId, cache_->get_current_ent_id());
    auto tree = catch_signal(cache_.get(), &data_config_t::group_tree_changed);
    cache_->group_get_tree_async(kEntId);
    ASSERT_TRUE(tree->wait());
    auto products = catch_signal(cache_.get(), &data_config_t::product_support_list_changed);
    cache_->product_get_support_list_async();
    ASSERT_TRUE(products->wait());
}

void LiveFixture::TearDown() {
    hub_.reset();
    cache_.reset();
    api_.reset();
    acount::instance()->clear();
    orv_user_logout();
}

void LiveFixture::load_devices(int64_t group) {
    // A refused request is accepted if the cache already holds rows. The wait below ends when rows
    // equal the reported total: 50 of 120 keeps waiting, 0 of 0 passes.
    ASSERT_TRUE(cache_->device_get_list_async(kEntId, group, 0, 50) || cache_->get_device_list(group).size() > 0);
    ASSERT_TRUE(wait_until([&] {
        int total = -1;
        const size_t n = cache_->get_device_list(group, &total).size();
        return total >= 0 && static_cast<int>(n) == total;
    }));
}

}  // namespace live_test
