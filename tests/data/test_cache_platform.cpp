// The data cache over the real worker and client libraries against the
// simulator's demo data set: the tree and every department's devices load
// page by page, an enterprise switch drops the old enterprise's answers, the
// other requests answer through the cache's signals, and log-out leaves
// nothing of the account behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "data_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/config/worker_settings.h"
#include "orv/net/orv_api.h"
#include "signal_catcher.h"

using namespace data_test;

namespace {

constexpr int64_t kEnt2 = 9007199254740995LL;
constexpr int kPageSize = 16;

class CachePlatform : public ::testing::Test {
protected:
    void SetUp() override {
        sim();
        orv_user_logout();
        reset_sim();
        ASSERT_TRUE(sim().load_dataset(R"({"name": "demo"})"));
        app_config_t* cfg = app_config_t::instance();
        cfg->last_ent_id = 0;
        cfg->platform.web_host = sim().base_url();
        cfg->platform.app_data_path = dir_.path();
        api_.reset(new orv_api());
        connect_worker_to_settings(api_->worker(), cfg, acount::instance());
        cache_.reset(new data_config_t(api_.get()));

        sign_in_demo_account(api_.get());
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override {
        cache_.reset();
        api_.reset();
        acount::instance()->clear();
        orv_user_logout();
        reset_sim();
    }

    // Signs in to the enterprise list and loads the current one's tree.
    void load_tree(int64_t expect_ent) {
        auto tree = catch_signal(cache_.get(), &data_config_t::group_tree_changed);
        if (cache_->get_current_ent_id() == 0) {
            auto changed = catch_signal(cache_.get(), &data_config_t::ent_changed);
            cache_->ent_get_list_async();
            ASSERT_TRUE(changed->wait());
        }
        ASSERT_EQ(expect_ent, cache_->get_current_ent_id());
        cache_->group_get_tree_async(expect_ent);
        ASSERT_TRUE(tree->wait());
        ASSERT_TRUE(cache_->get_group_tree());
    }

    // Starts every department's list and waits until each pass ended.
    std::set<int64_t> load_all_devices(int64_t ent_id, int timeout_ms = 20000) {
        std::set<int64_t> finished;
        QObject r;
        QObject::connect(cache_.get(), &data_config_t::device_async_get_list_finish, &r, [&](int64_t g, bool ok) {
            if (ok) finished.insert(g);
        });
        const std::vector<int64_t> groups = cache_->get_group_ids();
        for (int64_t g : groups) EXPECT_TRUE(cache_->device_get_list_async(ent_id, g, 0, kPageSize, &ctx_));
        EXPECT_TRUE(wait_until([&] { return finished.size() == groups.size(); }, timeout_ms));
        return finished;
    }

    int ctx_ = 0;
    TempDir dir_;
    std::unique_ptr<orv_api> api_;
    std::unique_ptr<data_config_t> cache_;
};

// Sends the last device-details request the simulator received once more,
// as it was (an answer of that session, made again), checks that the
// platform answered it and gives the answer's body.
void ask_device_info_again(std::string* body) {
    const Json::Value asked = requests("/v1/device/info");
    ASSERT_FALSE(asked.empty());
    const Json::Value& rec = asked[asked.size() - 1];
    std::vector<std::pair<std::string, std::string>> headers;
    for (const std::string& name : rec["headers"].getMemberNames())
        if (name != "host" && name != "content-length") headers.emplace_back(name, rec["headers"][name].asString());
    const orv_test::SimReply reply =
        sim().request("GET", rec["path"].asString() + "?" + rec["query_string"].asString(), "", headers);
    ASSERT_EQ(200, reply.status);
    ASSERT_EQ(0, parse(reply.body)["code"].asInt()) << reply.body;
    *body = reply.body;
}

}  // namespace

TEST_F(CachePlatform, TreeAndEveryDepartmentLoadCompletely) {
    load_tree(kEntId);
    const std::vector<int64_t> groups = cache_->get_group_ids();
    ASSERT_EQ(10u, groups.size());  // root, A, A1, B and six sites
    load_all_devices(kEntId);

    size_t cached = 0;
    for (int64_t g : groups) {
        int total = -2, page = -2;
        auto list = cache_->get_device_list(g, &total, &page);
        EXPECT_EQ(static_cast<size_t>(total), list.size()) << g;
        EXPECT_EQ(data_config_t::kPagesComplete, page) << g;
        for (const auto& d : list) EXPECT_EQ(g, d->did);
        cached += list.size();
    }
    EXPECT_EQ(312u, cached);
    EXPECT_EQ(312, cache_->get_cached_device_count());
    // A site of 50 cameras takes pages 0..3 of 16, each asked for once.
    const Json::Value reqs = requests("/v1/device/list");
    int site_pages = 0;
    for (const auto& r : reqs)
        if (r["query"]["did"].asString() == std::to_string(kGroupRoot + 100)) ++site_pages;
    EXPECT_EQ(4, site_pages);
    EXPECT_EQ(12,
              static_cast<int>(cache_->get_device_list(kGroupA).size() + cache_->get_device_list(kGroupA + 1).size()));
}

// Answers for the first enterprise still on their way when the user
// switches are dropped: the cache then holds the second enterprise only.
TEST_F(CachePlatform, EnterpriseSwitchMidLoadDropsStaleAnswers) {
    load_tree(kEntId);
    Json::Value slow;
    slow["path"] = "/v1/device/list";
    slow["query"]["ent_id"] = std::to_string(kEntId);
    slow["pass"] = true;
    slow["delay_ms"] = 300;
    slow["times"] = -1;
    script(slow);
    for (int64_t g : cache_->get_group_ids()) cache_->device_get_list_async(kEntId, g, 0, kPageSize, &ctx_);

    ASSERT_TRUE(cache_->set_current_ent(kEnt2));
    cache_->clear(false, false);
    load_tree(kEnt2);
    load_all_devices(kEnt2);
    // Let the delayed answers of the first enterprise arrive.
    wait_until([] { return request_count("/v1/device/list") >= 13; }, 5000);
    spin(600);

    EXPECT_EQ(20, cache_->get_cached_device_count());
    for (int64_t g : cache_->get_group_ids())
        for (const auto& d : cache_->get_device_list(g)) EXPECT_EQ(kEnt2, d->ent_id);
    EXPECT_TRUE(cache_->get_device_list(kGroupRoot + 100).empty());
    EXPECT_FALSE(cache_->get_device("dev-000001"));
}

// Search, capabilities, event types, messages and auth data arrive through
// the cache's signals.
TEST_F(CachePlatform, RequestsAnswerThroughTheCache) {
    load_tree(kEntId);
    data_config_t* c = cache_.get();

    auto search = catch_signal(c, &data_config_t::device_async_search_finish);
    c->device_search_async(kEntId, "SN00030", 0, 0, 10, &ctx_);
    ASSERT_TRUE(search->wait());
    EXPECT_EQ(0, std::get<5>(search->last())) << std::get<6>(search->last());
    EXPECT_EQ(&ctx_, std::get<7>(search->last()));
    const auto found = c->get_device_search_list();
    ASSERT_EQ(10u, found.size());
    for (const auto& d : found) EXPECT_NE(nullptr, std::strstr(d->sn, "SN00030"));
    EXPECT_TRUE(c->get_device(found[0]->id));

    auto products = catch_signal(c, &data_config_t::product_support_list_changed);
    c->product_get_support_list_async();
    ASSERT_TRUE(products->wait());
    EXPECT_EQ(2, c->get_channel_count("pk_dual"));
    EXPECT_TRUE(c->is_cellular_device("pk_4g"));
    EXPECT_EQ(1, c->is_low_power_device("pk_4g"));

    auto types = catch_signal(c, &data_config_t::product_async_get_event_type_list_finish);
    c->product_get_event_type_list_async(kCamPk, kCamToken);
    ASSERT_TRUE(types->wait());
    ASSERT_EQ(0, types->result()->err_no) << types->result()->err_msg;
    ASSERT_FALSE(types->result()->data.empty());
    c->product_get_event_type_list_async(kCamPk, kCamToken);
    EXPECT_EQ(2u, types->count());  // from the cache, at once

    auto cats = catch_signal(c, &data_config_t::message_category_list_changed);
    c->message_get_message_category_list_async(kEntId);
    ASSERT_TRUE(cats->wait());
    EXPECT_EQ(1, c->get_message_category_count());
    c->add_unread_message(kEntId, "100000");
    auto msgs = catch_signal(c, &data_config_t::message_async_get_message_list_finish);
    auto readed = catch_signal(c, &data_config_t::message_all_readed);
    c->message_get_message_list_async(kEntId, "100000", 0, 0, 10);
    ASSERT_TRUE(msgs->wait());
    EXPECT_EQ(0, msgs->result()->err_no);
    EXPECT_EQ(10u, msgs->result()->data.size());
    EXPECT_EQ(1u, readed->count());
    int unread = -1;
    c->get_unread_message_count(kEntId, "100000", &unread);
    EXPECT_EQ(0, unread);

    auto auth = catch_signal(c, &data_config_t::device_auth_changed);
    c->device_get_auth_data_async(kCamPk, kCamSn, kCamToken);
    ASSERT_TRUE(auth->wait());
    EXPECT_EQ(2, std::get<3>(auth->last()));
    EXPECT_TRUE(c->get_device_auth_data(kCamPk, kCamSn, kCamToken));
    auto auth_failed = catch_signal(c, &data_config_t::device_get_auth_data_sync_failed);
    c->device_get_auth_data_async(kCamPk, kCamSn, "devtoken-000002");
    ASSERT_TRUE(auth_failed->wait());
    EXPECT_NE(0, std::get<3>(auth_failed->last()));
    EXPECT_TRUE(c->get_device_auth_data(kCamPk, kCamSn, kCamToken));  // kept

    // The two tasks on the cache's own pool.
    clear_log();
    auto media = catch_signal(c, &data_config_t::device_get_old_auth_data_finish);
    c->get_old_device_auth_data_sync(kCamPk, kCamSn, kCamToken, true);
    ASSERT_TRUE(media->wait());
    EXPECT_EQ(0, media->result()->err_no) << media->result()->err_msg;
    EXPECT_EQ(media->result()->data, c->get_old_device_auth_data(kCamPk, kCamSn, kCamToken));
    auto props = catch_signal(c, &data_config_t::device_async_set_property_data_finish);
    c->set_device_property_data_async(kCamPk, kCamSn, kCamToken, R"({"ImageFlip": 1})");
    ASSERT_TRUE(props->wait());
    EXPECT_EQ(0, props->result()->err_no) << props->result()->err_msg;
    for (const auto& line : log_lines()) EXPECT_EQ(std::string::npos, line.find(kCamToken)) << line;
}

// After log-out nothing of the account is visible, and late answers of its
// requests do not bring anything back.
TEST_F(CachePlatform, LogOutLeavesNothingForTheNextAccount) {
    load_tree(kEntId);
    data_config_t* c = cache_.get();
    load_all_devices(kEntId);
    auto search = catch_signal(c, &data_config_t::device_async_search_finish);
    c->device_search_async(kEntId, "SN0000", 0, 0, 5);
    ASSERT_TRUE(search->wait());
    auto limits = catch_signal(c, &data_config_t::get_other_limit_info_async_finish);
    c->get_other_limit_info_async(kEntId, nullptr);
    ASSERT_TRUE(limits->wait());
    ASSERT_TRUE(c->get_limit_info());
    c->add_unread_message(kEntId, "motion");

    // A search still on its way when the account signs out.
    Json::Value slow;
    slow["path"] = "/v1/device/list";
    slow["pass"] = true;
    slow["delay_ms"] = 200;
    script(slow);
    c->device_search_async(kEntId, "SN0001", 0, 0, 5);
    acount::instance()->clear();
    c->clear(true, true);
    spin(500);

    EXPECT_EQ(0, c->get_current_ent_id());
    EXPECT_TRUE(c->get_ent_list().empty());
    EXPECT_FALSE(c->get_group_tree());
    EXPECT_EQ(0, c->get_cached_device_count());
    EXPECT_TRUE(c->get_device_search_list().empty());
    EXPECT_FALSE(c->get_limit_info());
    int unread = -1;
    c->get_unread_message_count(kEntId, "", &unread);
    EXPECT_EQ(0, unread);
    EXPECT_FALSE(c->is_device_list_requesting(kEntId, kGroupA));
}

// A camera's details asked for before a log-out and answered after it are
// not stored: neither while nobody is signed in nor after the same account
// signed in again to the same enterprise. Details of the current sign-in
// are stored and reach their caller.
TEST_F(CachePlatform, DeviceDetailsAskedBeforeALogOutStayOutOfTheNextSignIn) {
    constexpr const char* kCamId = "dev-000001";
    load_tree(kEntId);
    data_config_t* c = cache_.get();
    auto answered = catch_signal(api_->worker(), &orv_worker::device_get_info_finished);
    auto finished = catch_signal(c, &data_config_t::device_async_get_info_finish);
    c->device_get_info_async(kEntId, kGroupA, kCamPk, kCamSn, kCamToken, &ctx_);
    ASSERT_TRUE(finished->wait());
    EXPECT_EQ(&ctx_, finished->result()->context);
    EXPECT_TRUE(c->get_device(kCamId));

    // The platform's answer to that request, sent again later: an answer
    // made while the account was signed in and still on its way after the
    // log-out (the platform would refuse the old session's request by then).
    std::string answer;
    ASSERT_NO_FATAL_FAILURE(ask_device_info_again(&answer));

    const struct {
        const char* name;
        bool sign_in_again;
        int hold_ms;  // long enough for the sign-in to finish before the answer
    } cases[] = {
        {"nobody signed in", false, 500},
        {"the same account signed in again", true, 8000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (c->get_current_ent_id() == 0) {
            sign_in_demo_account(api_.get());
            ASSERT_FALSE(HasFatalFailure());
            load_tree(kEntId);
        }
        Json::Value held;
        held["method"] = "GET";
        held["path"] = "/v1/device/info";
        held["headers"]["Content-Type"] = "application/json";
        held["body"] = answer;
        held["delay_ms"] = k.hold_ms;
        script(held);
        const int sent = request_count("/v1/device/info");
        const size_t answers = answered->count();
        const size_t reported = finished->count();
        c->device_get_info_async(kEntId, kGroupA, kCamPk, kCamSn, kCamToken, &ctx_);
        ASSERT_TRUE(wait_until([&] { return request_count("/v1/device/info") > sent; }, 20000));

        acount::instance()->clear();
        c->clear(true, true);
        if (k.sign_in_again) {
            sign_in_demo_account(api_.get());
            ASSERT_FALSE(HasFatalFailure());
            load_tree(kEntId);
            ASSERT_EQ(answers, answered->count()) << "the answer came before the sign-in finished: hold it longer";
        }
        // The cache takes the worker's answer before this catcher does.
        ASSERT_TRUE(answered->wait(answers + 1, 30000));
        ASSERT_EQ(0, std::get<5>(answered->last())->err_no);
        EXPECT_FALSE(c->get_device(kCamId));
        EXPECT_EQ(0, c->get_cached_device_count());
        EXPECT_EQ(reported, finished->count());
    }
}

// A camera without a token of its own is reached with the token that the
// worker looks up with a device-info request, whose answer also brings the
// camera's details into the cache. A look-up made before a log-out and
// answered after the same account signed in again to the same enterprise is
// not taken; one of the current sign-in is.
TEST_F(CachePlatform, TokenLookUpOfAnEarlierSignInStaysOutOfTheCache) {
    constexpr const char* kCamId = "dev-000001";
    // The demo camera loses its token in the platform's data.
    Json::Value platform = parse(sim().data())["orv"];
    Json::Value& list = platform["devices"][std::to_string(kEntId)];
    bool found = false;
    for (Json::Value& d : list) {
        if (d["id"].asString() != kCamId) continue;
        d["token"] = "";
        found = true;
    }
    ASSERT_TRUE(found);
    Json::Value load;
    load["data"]["orv"] = platform;
    ASSERT_TRUE(sim().load_dataset(load.toStyledString()));

    data_config_t* c = cache_.get();
    load_tree(kEntId);
    auto lists = catch_signal(c, &data_config_t::device_async_get_list_finish);
    ASSERT_TRUE(c->device_get_list_async(kEntId, kGroupA, 0, kPageSize, &ctx_));
    ASSERT_TRUE(lists->wait());
    std::shared_ptr<orv_device_data_t> cam = c->get_device(kCamId);
    ASSERT_TRUE(cam);
    ASSERT_STREQ("", cam->token);
    const std::string pk = cam->product_key, sn = cam->sn;

    auto answered = catch_signal(api_->worker(), &orv_worker::device_get_info_finished);
    auto finished = catch_signal(c, &data_config_t::device_async_get_info_finish);
    // What the player asks for a camera: its media data, with the token the
    // camera record has (none), which makes the worker look one up.
    auto look_up = [&] { c->get_old_device_auth_data_sync(pk.c_str(), sn.c_str(), cam->token, false, &ctx_); };

    // The platform's answer to a look-up of this sign-in, to be given later.
    look_up();
    ASSERT_TRUE(answered->wait(1, 30000));
    ASSERT_EQ(1u, finished->count());
    std::string answer;
    ASSERT_NO_FATAL_FAILURE(ask_device_info_again(&answer));

    EXPECT_EQ(nullptr, finished->result()->context);

    // The same look-up again, its answer held until the account has signed
    // out and in again to the same enterprise.
    Json::Value held;
    held["method"] = "GET";
    held["path"] = "/v1/device/info";
    held["headers"]["Content-Type"] = "application/json";
    held["body"] = answer;
    held["delay_ms"] = 8000;
    script(held);
    const int sent = request_count("/v1/device/info");
    look_up();
    ASSERT_TRUE(wait_until([&] { return request_count("/v1/device/info") > sent; }, 20000));
    acount::instance()->clear();
    c->clear(true, true);
    sign_in_demo_account(api_.get());
    ASSERT_FALSE(HasFatalFailure());
    load_tree(kEntId);
    ASSERT_EQ(1u, answered->count()) << "the answer came before the sign-in finished: hold it longer";
    // The cache takes the worker's answer before this catcher does.
    ASSERT_TRUE(answered->wait(2, 30000));
    ASSERT_EQ(0, std::get<5>(answered->last())->err_no);
    EXPECT_FALSE(c->get_device(kCamId));
    EXPECT_EQ(1u, finished->count());

    // A look-up of this sign-in is taken.
    look_up();
    ASSERT_TRUE(finished->wait(2, 30000));
    EXPECT_EQ(nullptr, finished->result()->context);
    EXPECT_EQ(0, finished->result()->err_no);
    EXPECT_TRUE(c->get_device(kCamId));
}
