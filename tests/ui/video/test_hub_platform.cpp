// The hub's operations over the data cache against the platform simulator:
// the cached device record with its media-stream refresh, the SIM-card check
// of cellular cameras, and a department's devices with and without the
// loading tip (including a failing and a stalled list).
#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "data_test_env.h"
#include "iotlink.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/ui/video/tips/load_device_list_tip.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "signal_catcher.h"

using namespace data_test;

namespace {

constexpr int64_t kGroupB = 9007199254741003LL;
constexpr const char* k4gPk = "pk_4g";
constexpr const char* k4gSn = "SN4G00001";
constexpr const char* k4gToken = "devtoken-4g0001";
constexpr const char* k4gIccid = "89860000000000000043";
constexpr const char* kIccidPath = "/v2/gateway/iot/iccid";
constexpr const char* kCardPath = "/v2/gateway/iot/card_detail";
constexpr const char* kServicePath = "/v1/iot/device/invoke_service";

Json::Value iot_ok(const Json::Value& data) {
    Json::Value body;
    body["code"] = 0;
    body["msg"] = "ok";
    body["data"] = data;
    return body;
}

Json::Value reply(const char* path, const Json::Value& body, int delay_ms = 0) {
    Json::Value s;
    s["path"] = path;
    s["body"] = body;
    if (delay_ms) s["delay_ms"] = delay_ms;
    return s;
}

class HubPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        sim();
        orv_user_logout();
        reset_sim();
        app_config_t* cfg = app_config_t::instance();
        cfg->last_ent_id = 0;
        cfg->platform.web_host = sim().base_url();
        cfg->platform.app_data_path = dir_.path();
        api_.reset(new orv_api());
        cache_.reset(new data_config_t(api_.get()));
        hub_.reset(new VideoDataManager(cache_.get()));
    }
    void TearDown() override {
        // Nothing of ours may still be on its way when the cache goes.
        EXPECT_TRUE(wait_until([] { return VideoDataManager::runningSimChecks() == 0; }, 15000));
        hub_.reset();
        cache_.reset();
        api_.reset();
        acount::instance()->clear();
        orv_user_logout();
        reset_sim();
    }

    void sign_in_and_load_tree() {
        auto c = catch_signal(api_->worker(), &orv_worker::user_login_finished);
        emit api_->user_login(kQid, kQ, kT);
        ASSERT_TRUE(c->wait());
        ASSERT_EQ(0, c->result()->err_no) << c->result()->err_msg;
        acount* a = acount::instance();
        a->set_qid(kQid);
        a->set_q(kQ);
        a->set_t(kT);
        a->set_access_token(c->result()->data.access_token);
        auto changed = catch_signal(cache_.get(), &data_config_t::ent_changed);
        cache_->ent_get_list_async();
        ASSERT_TRUE(changed->wait());
        ASSERT_EQ(kEntId, cache_->get_current_ent_id());
        auto tree = catch_signal(cache_.get(), &data_config_t::group_tree_changed);
        cache_->group_get_tree_async(kEntId);
        ASSERT_TRUE(tree->wait());
        ASSERT_TRUE(cache_->get_group(kGroupA));
    }

    std::shared_ptr<orv_device_data_t> add_cellular_camera() {
        auto support = std::make_shared<orv_product_support_data_t>();
        std::memset(support.get(), 0, sizeof(*support));
        std::snprintf(support->product_key, sizeof(support->product_key), "%s", k4gPk);
        support->cellular = 1;
        cache_->set_product_support_list({support});
        auto d = std::make_shared<orv_device_data_t>();
        std::memset(d.get(), 0, sizeof(*d));
        std::snprintf(d->id, sizeof(d->id), "dev-4g0001");
        std::snprintf(d->sn, sizeof(d->sn), "%s", k4gSn);
        std::snprintf(d->token, sizeof(d->token), "%s", k4gToken);
        std::snprintf(d->product_key, sizeof(d->product_key), "%s", k4gPk);
        cache_->add_device(d, false);
        return d;
    }

    TempDir dir_;
    std::unique_ptr<orv_api> api_;
    std::unique_ptr<data_config_t> cache_;
    std::unique_ptr<VideoDataManager> hub_;
};

}  // namespace

TEST_F(HubPlatform, SimCardCheck) {
    add_cellular_camera();
    Json::Value card(Json::objectValue);
    card["iccid"] = k4gIccid;
    auto card_with = [&](const char* status) {
        Json::Value c = card;
        c["card_status"] = status;
        return reply(kCardPath, iot_ok(c));
    };
    auto network = [](int type) {
        Json::Value r;
        r["result"] = "{\"ErrorNO\":0,\"NetworkType\":" + std::to_string(type) + "}";
        return reply(kServicePath, iot_ok(r));
    };
    Json::Value failing;
    failing["status"] = 500;
    failing["body"] = "down";
    const struct {
        const char* name;
        Json::Value script;  // null: the data set's answers (NetworkType 2, card "1")
        bool verdict;
        int iccid_requests, card_requests;
    } cases[] = {
        {"card 1", Json::Value(), true, 1, 1},
        {"card 7", card_with("7"), true, 1, 1},
        {"card 3", card_with("3"), false, 1, 1},
        {"not cellular", network(1), true, 0, 0},
        {"service fails",
         [&] {
             Json::Value f = failing;
             f["path"] = kServicePath;
             return f;
         }(),
         true, 0, 0},
        {"no iccid",
         [&] {
             Json::Value f = failing;
             f["path"] = kIccidPath;
             return f;
         }(),
         true, 1, 0},
        {"card fails",
         [&] {
             Json::Value f = failing;
             f["path"] = kCardPath;
             return f;
         }(),
         true, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_sim();
        if (!c.script.isNull()) script(c.script);
        EXPECT_EQ(c.verdict, hub_->is4GDeviceCanPlay("dev-4g0001"));
        EXPECT_EQ(1, request_count(kServicePath));
        EXPECT_EQ(c.iccid_requests, request_count(kIccidPath));
        EXPECT_EQ(c.card_requests, request_count(kCardPath));
    }

    // Other products are not asked about.
    reset_sim();
    auto cam = std::make_shared<orv_device_data_t>();
    std::memset(cam.get(), 0, sizeof(*cam));
    std::snprintf(cam->id, sizeof(cam->id), "dev-wifi");
    std::snprintf(cam->product_key, sizeof(cam->product_key), "pk_cam01");
    cache_->add_device(cam, false);
    EXPECT_TRUE(hub_->is4GDeviceCanPlay("dev-wifi"));
    EXPECT_EQ(0, request_count(kServicePath));
}

TEST_F(HubPlatform, SimCardCheckThatTakesTooLongLetsThePlayerOpen) {
    add_cellular_camera();
    hub_->setWaitLimits(VideoDataManager::kDeviceInfoWaitMs, 300);
    Json::Value c;
    c["iccid"] = k4gIccid;
    c["card_status"] = "3";
    script(reply(kCardPath, iot_ok(c), 1500));
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(hub_->is4GDeviceCanPlay("dev-4g0001"));
    EXPECT_LT(t.elapsed(), 1400);
    // The worker finishes later into state it shares with nobody's frame.
    EXPECT_TRUE(wait_until([] { return VideoDataManager::runningSimChecks() == 0; }, 10000));
    EXPECT_EQ(1, request_count(kCardPath));
}

TEST_F(HubPlatform, CachedDeviceRefreshesItsMediaStreamData) {
    sign_in_and_load_tree();
    std::vector<std::shared_ptr<orv_device_data_t>> out;
    bool full = false;
    hub_->loadGroupDevices(kGroupA, out, 100, &full, QString());
    ASSERT_FALSE(out.empty());
    const std::string id = out[0]->id;
    ASSERT_TRUE(out[0]->media_stream);
    int64_t now = 1760000000000LL;
    hub_->setClock([&now] { return now; });
    const char* info = "/v1/device/info";

    // A record from the list has its media-stream kinds but not the switch
    // state, which only the details carry: the first refresh asks for them and
    // waits, so an online camera that is switched on does not look switched off.
    EXPECT_EQ(0, out[0]->switch_state);
    auto fresh = hub_->getCacheDeviceData(id, true);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->media_stream);
    EXPECT_EQ(1, fresh->switch_state);
    EXPECT_EQ(1, request_count(info));
    // With its data and a recent request: at once, nothing asked.
    EXPECT_EQ(fresh, hub_->getCacheDeviceData(id, true));
    EXPECT_EQ(1, request_count(info));
    // Without it: asked again, and the call waits for the reply.
    cache_->get_device(id.c_str())->media_stream = 0;
    fresh = hub_->getCacheDeviceData(id, true);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->media_stream);
    EXPECT_EQ(2, request_count(info));
    // Four minutes later the data is still good; six minutes later it is asked again.
    now += 4 * 60000;
    EXPECT_TRUE(hub_->getCacheDeviceData(id, true));
    EXPECT_EQ(2, request_count(info));
    now += 2 * 60000;
    EXPECT_TRUE(hub_->getCacheDeviceData(id, true));
    EXPECT_EQ(3, request_count(info));

    // No data within the wait: null.
    hub_->setWaitLimits(400, VideoDataManager::kSimCheckWaitMs);
    Json::Value f;
    f["path"] = info;
    f["status"] = 500;
    f["times"] = -1;
    script(f);
    cache_->get_device(id.c_str())->media_stream = 0;
    EXPECT_EQ(nullptr, hub_->getCacheDeviceData(id, true));
    EXPECT_TRUE(wait_until([] { return request_count("/v1/device/info") >= 4; }));
    spin(200);
}

// The switch state comes with the details only: a record that a list page
// put in place of the detailed one, within the details' life, is asked about
// again. Otherwise a switched-on camera looks switched off (1006, or 1004
// when offline) until the old details age out.
TEST_F(HubPlatform, DetailsAreAskedAgainForARecordThatReplacedTheDetailedOne) {
    sign_in_and_load_tree();
    int64_t now = 1760000000000LL;
    hub_->setClock([&now] { return now; });
    const char* info = "/v1/device/info";
    auto load_list = [this] {
        auto listed = catch_signal(cache_.get(), &data_config_t::device_async_get_list_finish);
        ASSERT_TRUE(cache_->device_get_list_async(kEntId, kGroupA, 0, 50));
        ASSERT_TRUE(listed->wait());
    };
    const struct {
        const char* name;
        std::function<void()> replace;
    } cases[] = {
        {"the department's list loaded again", [&] { load_list(); }},
        {"signed out and in again",
         [&] {
             cache_->clear(true, true);
             acount::instance()->clear();
             orv_user_logout();
             sign_in_and_load_tree();
             load_list();
         }},
    };
    load_list();
    std::shared_ptr<orv_device_data_t> first = cache_->get_device_list(kGroupA).at(0);
    const std::string id = first->id;
    ASSERT_EQ(1, hub_->getCacheDeviceData(id, true)->switch_state);
    int asked = request_count(info);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        now += 60000;
        c.replace();
        ASSERT_FALSE(HasFatalFailure());
        auto listed = cache_->get_device(id.c_str());
        ASSERT_TRUE(listed);
        ASSERT_TRUE(listed->media_stream);
        ASSERT_EQ(0, listed->switch_state);
        auto fresh = hub_->getCacheDeviceData(id, true);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(1, fresh->switch_state);
        EXPECT_EQ(++asked, request_count(info));
        // The detailed record is kept until its details age out.
        EXPECT_EQ(fresh, hub_->getCacheDeviceData(id, true));
        EXPECT_EQ(asked, request_count(info));
    }
}

TEST_F(HubPlatform, DepartmentDevices) {
    sign_in_and_load_tree();
    const struct {
        const char* name;
        int64_t group;
        int max;
        const char* search;
        size_t count;
        bool full;
    } cases[] = {
        {"whole tree", kGroupRoot, 100, "", 12, false},
        {"maximum", kGroupRoot, 4, "", 4, true},
        {"one department", kGroupB, 100, "", 6, false},
        {"search selects departments by title", kGroupRoot, 100, "Branch B", 6, false},
        {"search without a match", kGroupRoot, 100, "no such title", 0, false},
        {"unknown department", 12345, 100, "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data_config_t::device_list_t out;
        bool full = false;
        hub_->loadGroupDevices(c.group, out, c.max, &full, QString::fromUtf8(c.search));
        EXPECT_EQ(c.count, out.size());
        EXPECT_EQ(c.full, full);
    }

    // collectGroupDevices over a list the caller holds.
    data_config_t::device_list_t all, picked;
    bool full = false;
    hub_->loadGroupDevices(kGroupRoot, all, 100, &full, QString());
    hub_->collectGroupDevices(kGroupA, all, picked, 2);
    EXPECT_EQ(2u, picked.size());
    picked.clear();
    hub_->collectGroupDevices(kGroupRoot, all, picked, 100);
    EXPECT_EQ(12u, picked.size());
}

TEST_F(HubPlatform, FailingListEndsTheWait) {
    sign_in_and_load_tree();
    Json::Value f;
    f["path"] = "/v1/device/list";
    f["status"] = 500;
    f["times"] = -1;
    script(f);
    QElapsedTimer t;
    t.start();
    data_config_t::device_list_t out;
    bool full = false;
    hub_->loadGroupDevices(kGroupA, out, 100, &full, QString());
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(full);
    EXPECT_LT(t.elapsed(), 20000);
    // The first page and its two retries were asked, for the department
    // and for its one sub-department.
    EXPECT_EQ(6, request_count("/v1/device/list"));
}

TEST_F(HubPlatform, TipEndsAtOnceWhenTheListIsLoaded) {
    sign_in_and_load_tree();
    data_config_t::device_list_t out;
    bool full = false;
    hub_->loadGroupDevices(kGroupA, out, 100, &full, QString());
    ASSERT_EQ(6u, out.size());

    data_config_t::device_list_t shown{out[0]};
    full = true;
    LoadDeviceListTip::run(nullptr, kGroupB, shown, 100, &full, QString(), hub_.get());
    EXPECT_EQ(6u, shown.size());
    EXPECT_FALSE(full);
    EXPECT_EQ(nullptr, LoadDeviceListTip::current());
    LoadDeviceListTip::run(nullptr, kGroupA, shown, 3, &full, QString(), hub_.get());
    EXPECT_EQ(3u, shown.size());
    EXPECT_TRUE(full);
    LoadDeviceListTip::release();  // nothing left to free
    // The hub's own call shows the tip over the main window (none here).
    full = false;
    hub_->loadGroupDevicesWithTip(kGroupRoot, shown, 100, &full, QString::fromUtf8("Branch B"));
    EXPECT_EQ(6u, shown.size());
    EXPECT_FALSE(full);
    EXPECT_EQ(nullptr, LoadDeviceListTip::current());
}

TEST_F(HubPlatform, TipWhileLoadingAndANestedRun) {
    sign_in_and_load_tree();
    // The first page comes late, so the tip stays up for a while.
    Json::Value slow;
    slow["path"] = "/v1/device/list";
    slow["delay_ms"] = 1200;
    slow["pass"] = true;
    script(slow);

    QPointer<LoadDeviceListTip> seen;
    bool nested_done = false;
    size_t nested_count = 99;
    QTimer::singleShot(300, [&] {
        seen = LoadDeviceListTip::current();
        ASSERT_TRUE(seen);
        EXPECT_TRUE(seen->isVisible());
        EXPECT_TRUE(seen->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(Qt::NoFocus, seen->focusPolicy());
        EXPECT_EQ(QSize(300, 60), seen->size());
        // The fade follows the counter: 250 per tick, opaque at 1000.
        seen->tick();
        EXPECT_NEAR(qMin(seen->tickCount(), 1000) / 1000.0, seen->windowOpacity(), 0.01);
        // A run nested in the loader's event processing takes the open
        // tip's results so far and leaves the tip alone.
        data_config_t::device_list_t inner;
        bool inner_full = true;
        LoadDeviceListTip::run(nullptr, kGroupA, inner, 100, &inner_full, QString(), hub_.get());
        LoadDeviceListTip::release();
        nested_count = inner.size();
        EXPECT_FALSE(inner_full);
        EXPECT_EQ(seen.data(), LoadDeviceListTip::current());
        nested_done = true;
    });
    data_config_t::device_list_t out;
    bool full = false;
    LoadDeviceListTip::run(nullptr, kGroupA, out, 100, &full, QString(), hub_.get());
    EXPECT_TRUE(nested_done);
    EXPECT_EQ(0u, nested_count);
    EXPECT_EQ(6u, out.size());
    EXPECT_EQ(nullptr, LoadDeviceListTip::current());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(seen.isNull());
}

TEST_F(HubPlatform, TipTimesOutWhileTheListHangs) {
    sign_in_and_load_tree();
    Json::Value slow;
    slow["path"] = "/v1/device/list";
    // The list comes well after the tip has given up, in this build's time.
    slow["delay_ms"] = test_time::bound_ms(2500);
    slow["pass"] = true;
    script(slow);

    QPointer<LoadDeviceListTip> seen;
    QTimer::singleShot(200, [&] {
        seen = LoadDeviceListTip::current();
        ASSERT_TRUE(seen);
        // 120 s of ticks: the counter passes 300000 on the 1201st.
        for (int i = 0; i < 1300 && !seen->isCancelled(); ++i) seen->tick();
        EXPECT_TRUE(seen->isCancelled());
        EXPECT_EQ(nullptr, LoadDeviceListTip::current());
    });
    auto finished = catch_signal(cache_.get(), &data_config_t::device_async_get_list_finish);
    data_config_t::device_list_t out;
    auto sentinel = std::make_shared<orv_device_data_t>();
    out.push_back(sentinel);
    bool full = false;
    QElapsedTimer t;
    t.start();
    LoadDeviceListTip::run(nullptr, kGroupA, out, 100, &full, QString(), hub_.get());
    EXPECT_LT(t.elapsed(), test_time::bound_ms(2000));  // did not wait for the list
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(sentinel, out[0]);
    EXPECT_FALSE(full);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(seen.isNull());
    EXPECT_TRUE(finished->wait());  // let the late page land before tear-down
}
