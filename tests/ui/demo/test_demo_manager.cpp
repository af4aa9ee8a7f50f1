// The demo configuration file of the signed-in account (defaults, lenient
// reading, round trip, never written into another account's file after a
// log-out and a sign-in), and the loading of both groups' devices, whose wait
// ends on the group's finished pass, on a list that stopped growing, or on
// Cancel.
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "common/utils/file_utils.h"
#include "demo_test_env.h"
#include "orv/config/user_config.h"
#include "signal_catcher.h"

using namespace data_test;
using namespace demo_test;
using namespace live_test;

namespace {

// Manager tests that need no simulator: the configuration file.
class DemoConfig : public ::testing::Test {
protected:
    void SetUp() override {
        saved_folder_ = user_config_t::instance()->user_folder;
        user_config_t::instance()->user_folder = dir_.path() + "/10001";
        manager_.reset(new DemoDeviceManager(&cache_));
    }
    void TearDown() override {
        manager_.reset();
        user_config_t::instance()->clear();
        user_config_t::instance()->user_folder = saved_folder_;
    }
    std::string path() const { return DemoDeviceManager::configPath(); }
    static void expectDefaults(const DemoDeviceManager& m) {
        EXPECT_EQ(QString(), m.winTitle());
        EXPECT_EQ(0, m.group1Id());
        EXPECT_EQ(0, m.group2Id());
        EXPECT_EQ(3, m.group1PageSize());
        EXPECT_EQ(3, m.group2PageSize());
        EXPECT_FALSE(m.onlyShowOnline());
    }
    void fillA(DemoDeviceManager& m) {
        m.setWinTitle(QStringLiteral("大厅 A"));
        m.setGroup1PageSize(1);
        m.setGroup2PageSize(3);
        m.setOnlyShowOnline(true);
    }

    TempDir dir_;
    orv_api api_;
    data_config_t cache_{&api_};
    std::unique_ptr<DemoDeviceManager> manager_;
    std::string saved_folder_;
};

}  // namespace

TEST_F(DemoConfig, ReadsLenientlyWithDefaults) {
    const struct {
        const char* name;
        const char* text;  // null: no file
        const char* title;
        int64_t group1;
        int size1;
        bool online;
    } cases[] = {
        {"no file", nullptr, "", 0, 3, false},
        {"title only", R"({"win_title": "Hall"})", "Hall", 0, 3, false},
        {"page size 5 kept", R"({"group1_page_size": 5, "group1_id": 9007199254741002})", "", 9007199254741002LL, 5,
         false},
        {"numbers as text", R"({"group1_id": "42", "only_show_online": "true", "group1_page_size": "1"})", "", 42, 1,
         true},
        {"wrong types", R"({"win_title": [1], "group1_id": {}, "only_show_online": 1.5})", "", 0, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove((path()).c_str());
        if (c.text) {
            make_dirs((dir_.path() + "/10001/").c_str());
            write_text(path(), c.text);
        }
        DemoDeviceManager m(&cache_);
        m.loadConfig();
        EXPECT_EQ(QString::fromUtf8(c.title), m.winTitle());
        EXPECT_EQ(c.group1, m.group1Id());
        EXPECT_EQ(c.size1, m.group1PageSize());
        EXPECT_EQ(c.online, m.onlyShowOnline());
        EXPECT_EQ(0, m.group2Id());
        EXPECT_EQ(3, m.group2PageSize());
    }

    // A file that is not JSON changes nothing of what is in memory.
    write_text(path(), R"({"win_title": "Kept", "group2_page_size": 1})");
    manager_->loadConfig();
    write_text(path(), "not json {");
    manager_->loadConfig();
    EXPECT_EQ(QStringLiteral("Kept"), manager_->winTitle());
    EXPECT_EQ(1, manager_->group2PageSize());
}

TEST_F(DemoConfig, RoundTripsThroughTheFile) {
    manager_->loadConfig();
    fillA(*manager_);
    ASSERT_TRUE(manager_->saveConfig());
    const Json::Value saved = parse(read_file(path()));
    EXPECT_EQ("大厅 A", saved["win_title"].asString());
    EXPECT_EQ(1, saved["group1_page_size"].asInt());
    EXPECT_TRUE(saved["only_show_online"].isBool());
    EXPECT_TRUE(saved.isMember("group1_title") && saved.isMember("group2_title") && saved.isMember("group2_id"));
    EXPECT_NE(std::string::npos, read_file(path()).find("\n    \"group1_id\""));  // styled, four spaces

    DemoDeviceManager again(&cache_);
    again.loadConfig();
    EXPECT_EQ(manager_->winTitle(), again.winTitle());
    EXPECT_EQ(1, again.group1PageSize());
    EXPECT_EQ(3, again.group2PageSize());
    EXPECT_TRUE(again.onlyShowOnline());
}

// Log-out and sign-in as another account, as the program does it: the
// account folder comes from user_config_t (cleared at log-out, bound again
// at sign-in).
TEST_F(DemoConfig, AnotherAccountNeverWritesIntoTheFirstAccountsFile) {
    user_config_t* user = user_config_t::instance();
    ASSERT_TRUE(user->init("10001"));
    const std::string fileA = path();
    remove(fileA.c_str());
    manager_->loadConfig();
    fillA(*manager_);
    ASSERT_TRUE(manager_->saveConfig());
    const std::string textA = read_file(fileA);

    // Logged out: nowhere to save.
    user->clear();
    EXPECT_FALSE(manager_->saveConfig());

    // Another account saves without reading first: its own file.
    ASSERT_TRUE(user->init("10002"));
    const std::string fileB = path();
    ASSERT_NE(fileA, fileB);
    remove(fileB.c_str());
    EXPECT_TRUE(manager_->saveConfig());
    EXPECT_EQ(textA, read_file(fileA));
    EXPECT_TRUE(file_exists(fileB.c_str()));

    // Its settings page starts from the defaults, not from the first
    // account's values, and its choice stays in its file.
    remove(fileB.c_str());
    manager_->loadConfig();
    expectDefaults(*manager_);
    manager_->setWinTitle(QStringLiteral("B"));
    ASSERT_TRUE(manager_->saveConfig());
    EXPECT_EQ(textA, read_file(fileA));
    EXPECT_EQ("B", parse(read_file(fileB))["win_title"].asString());

    // Back to the first account: its own choice.
    user->clear();
    ASSERT_TRUE(user->init("10001"));
    manager_->loadConfig();
    EXPECT_EQ(QStringLiteral("大厅 A"), manager_->winTitle());
    EXPECT_TRUE(manager_->onlyShowOnline());
    remove(fileA.c_str());
    remove(fileB.c_str());
}

// ---- loading the groups ---------------------------------------------------------------

namespace {

class DemoLoad : public DemoFixture {
protected:
    // Runs loadGroups and answers how long it took (ms).
    qint64 timedLoad(int64_t g1, int64_t g2) {
        QElapsedTimer t;
        t.start();
        manager_->loadGroups(g1, g2);
        return t.elapsed();
    }
    // The group's list pages come, but `delayMs` late.
    static void slowList(int64_t group, int delayMs) {
        Json::Value slow;
        slow["path"] = "/v1/device/list";
        slow["query"]["did"] = std::to_string(group);
        slow["pass"] = true;
        slow["delay_ms"] = delayMs;
        script(slow);
    }
};

}  // namespace

TEST_F(DemoLoad, CollectsBothGroupsWithTheirSubGroups) {
    EXPECT_LT(timedLoad(kGroupA, kGroupB), 8000);
    DemoDeviceManager::device_list_t list1, list2;
    ASSERT_EQ(6, manager_->getGroupDevices(kGroupA, list1));
    ASSERT_EQ(6, manager_->getGroupDevices(kGroupB, list2));
    EXPECT_EQ("dev-000001", ids(list1).front());
    EXPECT_EQ("dev-000007", ids(list2).front());
    EXPECT_TRUE(manager_->isGroupDevice(kGroupA, QStringLiteral("dev-000006")));
    EXPECT_FALSE(manager_->isGroupDevice(kGroupA, QStringLiteral("dev-000007")));
    EXPECT_FALSE(manager_->isGroupDevice(kGroupA, QStringLiteral("dev-00000")));  // exact ids only
    EXPECT_TRUE(manager_->isGroupDevice(kGroupB, QStringLiteral("dev-000012")));
    EXPECT_FALSE(manager_->isGroupDevice(kSite1, QStringLiteral("dev-000012")));

    // A maximum cuts the list and reports it full.
    bool full = false;
    DemoDeviceManager::device_list_t capped;
    manager_->loadGroupDevices(kGroupA, capped, 4, full);
    EXPECT_TRUE(full);
    const std::vector<std::string> all = ids(list1);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 4), ids(capped));

    // The same group for both panels: both lists hold it, list 1 answers.
    manager_->loadGroups(kGroupB, kGroupB);
    ASSERT_EQ(6, manager_->getGroupDevices(kGroupB, list1));
    EXPECT_TRUE(manager_->isGroupDevice(kGroupB, QStringLiteral("dev-000007")));
}

// A group whose list fails or never completes does not hold the loading: it
// ends on the group's finished pass (after the cache's retries), or once the
// list has not grown for the stall limit; the other group still loads.
TEST_F(DemoLoad, AFailedOrStalledListEndsTheWait) {
    const struct {
        const char* name;
        int64_t group;
        const char* fault;
        int page;
        bool stall;  // ends only by the stall bound
        size_t kept;
    } cases[] = {
        {"first page fails", kGroupA, "500", 0, false, 0},
        {"later page fails", kSite1, "502", 2, false, 10},
        {"first page never answers", kSite1 + 1, "stall", 0, true, 0},
        {"later page never answers", kSite1 + 2, "stall", 2, true, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        breakList(c.group, c.fault, c.page);
        bool stalled = false;
        if (c.stall) {
            // Once the list has what it will get, the stall limit passes without growth.
            QTimer::singleShot(1500, [&] {
                stalled = true;
                advance(DemoDeviceManager::kStallLimitMs);
            });
        }
        const qint64 took = timedLoad(c.group, kGroupB);
        EXPECT_LT(took, 8000);
        EXPECT_EQ(c.stall, stalled);
        DemoDeviceManager::device_list_t list1, list2;
        EXPECT_EQ(c.kept, static_cast<size_t>(manager_->getGroupDevices(c.group, list1)));
        EXPECT_EQ(6, manager_->getGroupDevices(kGroupB, list2));
        // A failed page is asked twice more before the pass ends.
        if (!c.stall) {
            EXPECT_EQ(c.page ? 4 : 3, listRequests(c.group));
        }
    }
}

// The cache refuses a second request while one is in flight: the loader
// waits for that one's end.
TEST_F(DemoLoad, WaitsForARequestAlreadyInFlight) {
    slowList(kGroupA, 600);
    ASSERT_TRUE(cache_->device_get_list_async(kEntId, kGroupA, 0, 50));
    EXPECT_FALSE(cache_->device_get_list_async(kEntId, kGroupA, 0, 10));
    manager_->loadGroups(kGroupA, kGroupB);
    DemoDeviceManager::device_list_t list;
    EXPECT_EQ(6, manager_->getGroupDevices(kGroupA, list));
    EXPECT_EQ(1, listRequests(kGroupA));
    EXPECT_EQ(1, listRequests(kGroupB));
}

// A slow page (the cache's queue, a slow server) is waited for: while it
// comes, the manager's clock passes what the cache's tries of a page may take
// at most, each bounded by the request's 10 s. (Giving up after 10 s, a busy
// start-up left the display's first panel empty.)
TEST_F(DemoLoad, WaitsForASlowPageAsLongAsTheCacheMayTryIt) {
    slowList(kGroupA, 1500);
    QTimer::singleShot(500, [this] { advance((data_config_t::kMaxPageRetries + 1) * 10000 + 1000); });
    const qint64 took = timedLoad(kGroupA, kGroupB);
    EXPECT_LT(took, 8000);
    DemoDeviceManager::device_list_t list;
    EXPECT_EQ(6, manager_->getGroupDevices(kGroupA, list));
    EXPECT_EQ(6, manager_->getGroupDevices(kGroupB, list));
}

TEST_F(DemoLoad, CancelEndsTheWaitAtOnce) {
    breakList(kGroupA, "stall");
    QTimer::singleShot(300, [this] { manager_->setLoadCanceled(true); });
    const qint64 took = timedLoad(kGroupA, kGroupB);
    EXPECT_LT(took, 3000);
    EXPECT_TRUE(manager_->isLoadCanceled());
    DemoDeviceManager::device_list_t list;
    EXPECT_EQ(0, manager_->getGroupDevices(kGroupA, list));
    // The next group is not visited.
    EXPECT_EQ(0, manager_->getGroupDevices(kGroupB, list));
    EXPECT_EQ(0, listRequests(kGroupB));
}
