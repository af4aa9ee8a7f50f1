// "webBridge" slots called as a page's script calls them: every kind of
// change reaches the data cache and its signals (with the notify rule of
// batches), foreign pages are ignored, only http and https addresses go to
// the desktop, and the bridge's own slots build what the main window gets.
#include <QDesktopServices>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/hostile_json.h"
#include "data_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orv/ui/web/bridge/web_page_bridge.h"
#include "orv/ui/acount/login_web_bridge.h"
#include "common/json/json_helpers.h"

namespace {

// SetUp stores this as the configured web host and puts the test's page on it. The bridge compares
// scheme and host: ForeignPagesAreIgnored shows port 9999 accepted and the name localhost refused.
const char* const kWebHost = "http://127.0.0.1:8123";

// Every change signal of the data cache, as one line each, in order.
class CacheSignals : public QObject {
public:
    // The connections use this object as their context, so they end when it is destroyed. An
    // instance therefore records only the signals raised during its own scope, although the data
    // cache lives for the whole process.
    CacheSignals() {
        data_config_t* d = data_config_t::instance();
        // An id of 0, or an empty text id, stands for the whole list rather than one record: a
        // replaced enterprise list arrives as "ent_list_changed 0 1".
        connect(d, &data_config_t::ent_list_changed, this,
                [this](int64_t id, int flags) { add("ent_list_changed", std::to_string(id), flags); });
        connect(d, &data_config_t::ent_changed, this,
                [this](bool id_changed) { lines.push_back(std::string("ent_changed ") + (id_changed ? "1" : "0")); });
        connect(d, &data_config_t::user_list_changed, this,
                [this](std::string qid, int flags) { add("user_list_changed", qid, flags); });
        connect(d, &data_config_t::app_list_changed, this,
                [this](std::string id, int flags) { add("app_list_changed", id, flags); });
        connect(d, &data_config_t::group_tree_changed, this,
                [this](int64_t id, int flags) { add("group_tree_changed", std::to_string(id), flags); });
        connect(d, &data_config_t::device_list_changed, this,
                [this](int64_t id, int flags) { add("device_list_changed", std::to_string(id), flags); });
        connect(d, &data_config_t::device_info_changed, this,
                [this](std::string id, int flags) { add("device_info_changed", id, flags); });
        connect(d, &data_config_t::role_list_changed, this,
                [this](int64_t id, int flags) { add("role_list_changed", std::to_string(id), flags); });
    }
    // Kept in the order the signals were raised. Tests compare the whole vector, so an extra,
    // missing or swapped signal fails them.
    std::vector<std::string> lines;

private:
    // Joins name, id and flags with single spaces. An empty id leaves two spaces in a row, which
    // is why the expected lines for whole user and app lists read "user_list_changed  1".
    void add(const char* name, const std::string& id, int flags) {
        lines.push_back(std::string(name) + " " + id + " " + std::to_string(flags));
    }
};

// Records the addresses handed to the desktop's default handler.
class UrlSink : public QObject {
    Q_OBJECT
public slots:
    // QDesktopServices finds this slot by its name "open", so the class needs Q_OBJECT and the moc
    // include at the end of the file. Renaming the slot means changing the setUrlHandler calls
    // too.
    void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }

public:
    std::vector<std::string> opened;
};

// This and the next four helpers return ids in the order the cache holds them. Callers compare
// complete vectors, so a change of order in the cache fails a test just as a lost record does.
std::vector<std::string> qids() {
    std::vector<std::string> out;
    for (const auto& u : data_config_t::instance()->get_user_list()) out.push_back(u->qid);
    return out;
}

std::vector<std::string> app_ids() {
    std::vector<std::string> out;
    for (const auto& a : data_config_t::instance()->get_app_list()) out.push_back(a->app_id);
    return out;
}

std::vector<int64_t> ent_ids() {
    std::vector<int64_t> out;
    for (const auto& e : data_config_t::instance()->get_ent_list()) out.push_back(e->id);
    return out;
}

std::vector<int64_t> role_ids() {
    std::vector<int64_t> out;
    for (const auto& r : data_config_t::instance()->get_role_list()) out.push_back(r->id);
    return out;
}

// Reads the devices of one group only; a device stored under another group does not appear here.
std::vector<std::string> device_ids(int64_t group) {
    std::vector<std::string> out;
    for (const auto& d : data_config_t::instance()->get_device_list(group)) out.push_back(d->id);
    return out;
}

// Data of the table: 64-bit ids (above 2^53) as the platform sends them.
constexpr int64_t kEnt = 9007199254740993LL;
// Odd numbers above 2^53 have no exact double: 9007199254740995 would turn into 9007199254740996.
// If a step of the parsing went through a double, the lookups and expected signals that use this
// id would no longer match.
constexpr int64_t kEnt2 = 9007199254740995LL;
constexpr int64_t kRoot = 9007199254741001LL;
// The group that holds the seeded devices. It is the child of kRoot in kTree, and kDevices repeats
// the number as group_id, so the three constants must be changed together.
constexpr int64_t kGroupA = 9007199254741002LL;
constexpr int64_t kRole = 9007199254741101LL;

// The first id is a JSON number and the second a JSON string. Cases that remove or rename kEnt2
// work only if both forms end up as the same kind of 64-bit id.
const char* const kEnts = R"([{"id":9007199254740993,"name":"Demo"},{"id":"9007199254740995","name":"Second"}])";
// Only qid is present in all three records; u2 and u3 show that a user without a name is still
// stored.
const char* const kUsers = R"([{"qid":"u1","user_name":"a"},{"qid":"u2"},{"qid":"u3"}])";
const char* const kApps = R"([{"app_id":"a1","title":"A1"},{"app_id":"a2","title":"A2"}])";
// Each group is wrapped in an "info" object, and its children sit in the "child" array inside that
// object. The text is one object, not an array; the table below shows that an array is refused.
const char* const kTree = R"({"info":{"id":9007199254741001,"title":"root","ent_id":9007199254740993,"child":[)"
                          R"({"info":{"id":9007199254741002,"title":"A","parent_id":9007199254741001}}]}})";
// The token on d1 is there for the log test, which searches the captured lines for the start of
// this text.
const char* const kDevices = R"([{"id":"d1","sn":"SN1","group_id":9007199254741002,"token":"devtoken-secret"},)"
                             R"({"id":"d2","sn":"SN2","group_id":9007199254741002},)"
                             R"({"id":"d3","sn":"SN3","group_id":9007199254741002}])";
// The second role has a small id and survives when kRole is removed, so the removal case can tell
// the right role went.
const char* const kRoles = R"([{"info":{"id":9007199254741101,"title":"R1"}},{"info":{"id":7,"title":"R2"}}])";

class BridgeSlotsTest : public ::testing::Test {
protected:
    // The suite starts the capture itself, so the log test has lines to search without depending
    // on what the program's main function did.
    static void SetUpTestSuite() { data_test::start_log_capture(); }

    // Gives a test an empty cache, a fresh bridge and a page on the web host. The table test calls
    // it again before each case, so whatever a case can alter has to be put back here. It also
    // restores the web host setting that ForeignPagesAreIgnored clears at its end.
    void SetUp() override {
        app_config_t::instance()->platform.web_host = kWebHost;
        data_config_t::instance()->clear(true, false);
        pageUrl = QUrl(QString::fromLatin1(kWebHost) + "/console/#/managelist");
        bridge.reset(new WebPageBridge());
        // The lambda reads the fixture's pageUrl when it is called, not when it is set. A test can
        // thus move the same bridge to another page by assigning pageUrl.
        bridge->setPageUrlSource([this]() { return pageUrl; });
    }

    // Seeds the cache through the bridge's list slots.
    void seedAll() {
        // The data goes through the same page check as a real page's calls, so pageUrl must be on
        // the web host when this runs.
        bridge->onEntUpdated(kEnts);
        bridge->onUserUpdated(kUsers);
        bridge->onAppUpdated(kApps);
        bridge->onGroupUpdated(kTree);
        bridge->onDeviceUpdated(kGroupA, kDevices, 0, 3);
        bridge->onRoleUpdated(kRoles);
        // A failed ASSERT returns from this helper only and the test would carry on with a
        // half-filled cache. Callers that depend on the data check HasFatalFailure() afterwards.
        ASSERT_EQ(2u, ent_ids().size());
        ASSERT_EQ(3u, qids().size());
        ASSERT_EQ(3u, device_ids(kGroupA).size());
    }

    // Declared before the bridge so that it is destroyed after it: the bridge's page source reads
    // this member.
    QUrl pageUrl;
    std::unique_ptr<WebPageBridge> bridge;
};

// One row of the table: the call made on a freshly seeded cache, the exact signals it must raise,
// and a look at the cache afterwards. A null check means the signals alone decide the case.
struct ChangeCase {
    const char* name;
    std::function<void(WebPageBridge&)> call;
    std::vector<std::string> expected;
    std::function<void()> check;
};

// Runs the rows one after another within a single test. Each row starts from the same seeded
// cache, so rows may be added, removed or reordered without affecting the others.
TEST_F(BridgeSlotsTest, EveryChangeKindReachesTheCache) {
    const std::string ent = std::to_string(kEnt), ent2 = std::to_string(kEnt2);
    const std::string root = std::to_string(kRoot), groupA = std::to_string(kGroupA);
    const std::string role = std::to_string(kRole);
    // In the expected lines flag 1 means the whole list was replaced or changed, 2 added, 4
    // removed and 8 changed. For users and devices one valid record gives a signal of its own,
    // while two or more give a single line with flag 1 and an empty or zero id. Invalid records
    // are dropped before counting: an array with u3 and a record without qid counts as one and
    // gives "user_list_changed u3 8".
    const std::vector<ChangeCase> cases = {
        // ---- enterprises ----
        {"ent list, one invalid element dropped",
         [](WebPageBridge& b) { b.onEntUpdated(R"([{"id":5,"name":"E5"},{"id":0,"name":"x"},{"id":6}])"); },
         {"ent_list_changed 0 1", "ent_changed 1"},
         [] { EXPECT_EQ(std::vector<int64_t>({5}), ent_ids()); }},
        {"ent list empty array empties",
         [](WebPageBridge& b) { b.onEntUpdated("[]"); },
         {"ent_list_changed 0 1", "ent_changed 1"},
         [] { EXPECT_TRUE(ent_ids().empty()); }},
        {"ent list object changes nothing",
         [](WebPageBridge& b) { b.onEntUpdated("{}"); },
         {},
         [] { EXPECT_EQ(2u, ent_ids().size()); }},
        {"ent created becomes current",
         [](WebPageBridge& b) { b.onEntCreated(R"({"id":"9007199254740999","name":"New"})"); },
         {"ent_list_changed 9007199254740999 2", "ent_changed 1"},
         [] { EXPECT_EQ(9007199254740999LL, data_config_t::instance()->get_current_ent_id()); }},
        {"ent created invalid", [](WebPageBridge& b) { b.onEntCreated(R"({"id":8})"); }, {}, nullptr},
        {"ent removed",
         [](WebPageBridge& b) { b.onEntRemoved(kEnt2); },
         {"ent_list_changed " + ent2 + " 4"},
         [] { EXPECT_EQ(std::vector<int64_t>({kEnt}), ent_ids()); }},
        {"ent info changed",
         [](WebPageBridge& b) { b.onEntInfoChanged(R"({"id":9007199254740995,"name":"Renamed"})"); },
         {"ent_list_changed " + ent2 + " 8"},
         [] { EXPECT_STREQ("Renamed", data_config_t::instance()->get_ent(kEnt2)->name); }},
        {"ent setting changed (current)",
         [](WebPageBridge& b) { b.onEntSettingChanged(R"({"id":9007199254740993,"name":"Demo2"})"); },
         {"ent_changed 1"},
         [] { EXPECT_STREQ("Demo2", data_config_t::instance()->get_current_ent()->name); }},
        // ---- users ----
        {"user list",
         [](WebPageBridge& b) { b.onUserUpdated(R"([{"qid":"x1"},{"nick_name":"no qid"}])"); },
         {"user_list_changed  1"},
         [] { EXPECT_EQ(std::vector<std::string>({"x1"}), qids()); }},
        {"user added",
         [](WebPageBridge& b) { b.onUserAdded(R"({"qid":"u9","role_ids":[7]})"); },
         {"user_list_changed u9 2"},
         [] { EXPECT_EQ(7, data_config_t::instance()->get_user("u9")->role_id); }},
        {"user removed plain qid",
         [](WebPageBridge& b) { b.onUserRemoved("u1"); },
         {"user_list_changed u1 4"},
         [] {
             // The argument u1 is not JSON, so the slot takes the text itself as the qid. The
             // remaining users keep their order.
             EXPECT_EQ(std::vector<std::string>({"u2", "u3"}), qids());
         }},
        {"user removed two: no per-item signal, one reset",
         [](WebPageBridge& b) { b.onUserRemoved(R"(["u1","u2"])"); },
         {"user_list_changed  1"},
         [] { EXPECT_EQ(std::vector<std::string>({"u3"}), qids()); }},
        {"user removed array of one notifies",
         [](WebPageBridge& b) { b.onUserRemoved(R"(["u2"])"); },
         {"user_list_changed u2 4"},
         nullptr},
        {"user removed: containers skipped, one id left counts as one",
         [](WebPageBridge& b) { b.onUserRemoved(R"(["u3",["u1"],{"qid":"u2"}])"); },
         {"user_list_changed u3 4"},
         [] {
             // Nested arrays and objects are not searched for ids, so u1 and u2 stay although both
             // are named in the text. Only u3 is left to remove, hence a signal with its own qid
             // and flag 4.
             EXPECT_EQ(std::vector<std::string>({"u1", "u2"}), qids());
         }},
        {"user removed JSON text literal keeps its quotes",
         [](WebPageBridge& b) { b.onUserRemoved(R"("u1")"); },
         {},
         [] { EXPECT_EQ(3u, qids().size()); }},
        {"user changed single",
         [](WebPageBridge& b) { b.onUserChanged(R"({"qid":"u1","nick_name":"N"})", 8); },
         {"user_list_changed u1 8"},
         [] { EXPECT_STREQ("N", data_config_t::instance()->get_user("u1")->nick_name); }},
        {"user changed two valid and one invalid",
         [](WebPageBridge& b) { b.onUserChanged(R"([{"qid":"u1","remark":"r"},{"remark":"no"},{"qid":"u2"}])", 8); },
         {"user_list_changed  1"},
         [] { EXPECT_STREQ("r", data_config_t::instance()->get_user("u1")->remark); }},
        {"user changed one valid of two counts as one",
         [](WebPageBridge& b) { b.onUserChanged(R"([{"qid":"u3","remark":"r"},{"remark":"no"}])", 8); },
         {"user_list_changed u3 8"},
         nullptr},
        // ---- apps ----
        {"app list",
         [](WebPageBridge& b) { b.onAppUpdated(R"([{"app_id":"z","title":"Z"}])"); },
         {"app_list_changed  1"},
         [] { EXPECT_EQ(std::vector<std::string>({"z"}), app_ids()); }},
        {"app added",
         [](WebPageBridge& b) { b.onAppAdded(R"({"app_id":"a3","title":"A3"})"); },
         {"app_list_changed a3 2"},
         nullptr},
        {"app removed",
         [](WebPageBridge& b) { b.onAppRemoved("a1"); },
         {"app_list_changed a1 4"},
         [] { EXPECT_EQ(std::vector<std::string>({"a2"}), app_ids()); }},
        {"app removed empty id", [](WebPageBridge& b) { b.onAppRemoved(""); }, {}, nullptr},
        {"app changed",
         [](WebPageBridge& b) { b.onAppChanged(R"({"app_id":"a2","title":"New"})", 8); },
         {"app_list_changed a2 8"},
         [] { EXPECT_STREQ("New", data_config_t::instance()->get_app("a2")->title); }},
        // ---- groups ----
        {"group tree array changes nothing",
         [](WebPageBridge& b) { b.onGroupUpdated(R"([{"info":{}}])"); },
         {},
         nullptr},
        {"group added under its parent",
         [](WebPageBridge& b) {
             // The new group finds its place through parent_id. The signal carries the parent's
             // id, not that of the new group, whereas removal and change below carry the id of the
             // group itself.
             b.onGroupAdded(R"({"info":{"id":9007199254741003,"title":"B","parent_id":9007199254741001}})");
         },
         {"group_tree_changed " + root + " 2"},
         [] { EXPECT_TRUE(data_config_t::instance()->get_group(9007199254741003LL)); }},
        {"group removed",
         [](WebPageBridge& b) { b.onGroupRemoved(kGroupA); },
         {"group_tree_changed " + groupA + " 4"},
         [] { EXPECT_FALSE(data_config_t::instance()->get_group(kGroupA)); }},
        {"group changed",
         [](WebPageBridge& b) { b.onGroupChanged(R"({"info":{"id":9007199254741002,"title":"A2"}})", 8); },
         {"group_tree_changed " + groupA + " 8"},
         [] { EXPECT_STREQ("A2", data_config_t::instance()->get_group(kGroupA)->title); }},
        // ---- devices ----
        {"device page stored",
         [](WebPageBridge& b) { b.onDeviceUpdated(kRoot, R"([{"id":"r1","sn":"S"},{"id":"bad"}])", 2, 7); },
         {"device_list_changed " + root + " 1"},
         [] {
             // The record without sn is dropped, which leaves one device. The total is still 7,
             // because it is the number the page passed in and not a count of the stored records.
             int total = 0, page = 0;
             EXPECT_EQ(1u, data_config_t::instance()->get_device_list(kRoot, &total, &page).size());
             EXPECT_EQ(7, total);
         }},
        {"device page empty array empties the group",
         [](WebPageBridge& b) { b.onDeviceUpdated(kGroupA, "[]", 0, 0); },
         {"device_list_changed " + groupA + " 1"},
         [] { EXPECT_TRUE(device_ids(kGroupA).empty()); }},
        {"device page from an object changes nothing",
         [](WebPageBridge& b) { b.onDeviceUpdated(kRoot, R"({"id":"r1","sn":"S"})", 0, 1); },
         {},
         nullptr},
        {"device added one",
         [](WebPageBridge& b) { b.onDeviceAdded(R"({"id":"d9","sn":"S9","group_id":9007199254741002})"); },
         {"device_list_changed " + groupA + " 2"},
         nullptr},
        {"device added three",
         [](WebPageBridge& b) {
             // Each device goes to the group named in its own record. Three records make a batch,
             // so the signal has id 0 even though they all share one group.
             b.onDeviceAdded(R"([{"id":"e1","sn":"1","group_id":9007199254741001},)"
                             R"({"id":"e2","sn":"2","group_id":9007199254741001},)"
                             R"({"id":"e3","sn":"3","group_id":9007199254741001}])");
         },
         {"device_list_changed 0 1"},
         [] { EXPECT_EQ(3u, device_ids(kRoot).size()); }},
        {"device removed plain id",
         [](WebPageBridge& b) { b.onDeviceRemoved("d1"); },
         {"device_list_changed " + groupA + " 4"},
         [] {
             // Only the device id was passed in, yet the signal names the device's group: a
             // listener of device_list_changed gets a group id, never a device id.
             EXPECT_EQ(std::vector<std::string>({"d2", "d3"}), device_ids(kGroupA));
         }},
        {"device removed empty array", [](WebPageBridge& b) { b.onDeviceRemoved("[]"); }, {}, nullptr},
        {"device removed: two ids among containers",
         [](WebPageBridge& b) { b.onDeviceRemoved(R"(["d1",["d2"],{"id":"d3"},"d3"])"); },
         {"device_list_changed 0 1"},
         [] { EXPECT_EQ(std::vector<std::string>({"d2"}), device_ids(kGroupA)); }},
        {"device changed one",
         [](WebPageBridge& b) {
             // A change to one device raises device_info_changed with the device's own id, unlike
             // adding and removing, which raise device_list_changed with the group's id.
             b.onDeviceChanged(R"({"id":"d2","sn":"SN2","title":"T","group_id":9007199254741002})", 8);
         },
         {"device_info_changed d2 8"},
         [] { EXPECT_STREQ("T", data_config_t::instance()->get_device("d2")->title); }},
        {"device changed two",
         [](WebPageBridge& b) {
             // With two records the flag 8 given by the page is not passed on. Listeners get flag
             // 1 for the whole list and have to read the devices again.
             b.onDeviceChanged(R"([{"id":"d2","sn":"SN2","group_id":9007199254741002},)"
                               R"({"id":"d3","sn":"SN3","group_id":9007199254741002}])",
                               8);
         },
         {"device_list_changed 0 1"},
         nullptr},
        // ---- roles ----
        {"role list, info without id dropped",
         [](WebPageBridge& b) {
             // The first role has permissions but no id in its info, so it is dropped. Role 3
             // alone then replaces both seeded roles.
             b.onRoleUpdated(R"([{"info":{"title":"x"},"permissions":[{"id":1}]},{"info":{"id":3,"title":"R"}}])");
         },
         {"role_list_changed 0 1"},
         [] { EXPECT_EQ(std::vector<int64_t>({3}), role_ids()); }},
        {"role added",
         [](WebPageBridge& b) {
             // The permission nested under the first one must be counted as its child, so the
             // check reads child_count 1 on the first entry.
             b.onRoleAdded(R"({"info":{"id":9,"title":"R9"},"permissions":[{"id":1,"child":[{"id":2}]}]})");
         },
         {"role_list_changed 9 2"},
         [] { EXPECT_EQ(1, data_config_t::instance()->get_role(9)->permissions[0].child_count); }},
        {"role removed",
         [](WebPageBridge& b) { b.onRoleRemoved(kRole); },
         {"role_list_changed " + role + " 4"},
         [] { EXPECT_EQ(std::vector<int64_t>({7}), role_ids()); }},
        {"role changed",
         [](WebPageBridge& b) { b.onRoleChanged(R"({"info":{"id":9007199254741101,"title":"New"}})", 8); },
         {"role_list_changed " + role + " 8"},
         [] { EXPECT_STREQ("New", data_config_t::instance()->get_role(kRole)->title); }},
        // ---- permissions: read, nothing stored ----
        {"permission groups",
         [](WebPageBridge& b) {
             // The array mixes a proper group with an empty array and a number. The group's id,
             // 5000000000, does not fit in 32 bits.
             b.onPermissionUpdated(R"([{"permission_lable_id":5000000000,"name":"g","permissions":[{"id":1}]},[],7])");
         },
         {},
         nullptr},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp once per test, not once per row, so the loop calls it itself
        // to drop what the previous row left in the cache.
        SetUp();
        seedAll();
        // Ends the whole table when seeding failed, since later rows would fail for the same
        // reason and hide the cause.
        if (HasFatalFailure()) return;
        // The seeded enterprise is current, as after a sign-in.
        ASSERT_TRUE(data_config_t::instance()->set_current_ent(kEnt));
        // Created after seeding and after the current enterprise is set, so the signals of those
        // steps are not recorded. With kEnt current, replacing the list raises ent_changed as
        // well, while removing kEnt2 does not.
        CacheSignals seen;
        c.call(*bridge);
        // Read straight after the call with no event loop in between, so the signals have to
        // arrive before the slot returns.
        EXPECT_EQ(c.expected, seen.lines);
        // Calling an empty std::function throws, so rows with a null check are skipped here.
        if (c.check) c.check();
    }
}

// A page that is not on the web host (a site a link led to, the same server
// under another name, another scheme, no page at all) reaches nothing.
TEST_F(BridgeSlotsTest, ForeignPagesAreIgnored) {
    seedAll();
    ASSERT_FALSE(HasFatalFailure());
    // With these handlers in place an address that gets through lands in the sink instead of
    // starting a browser on the machine that runs the tests.
    UrlSink sink;
    QDesktopServices::setUrlHandler("http", &sink, "open");
    QDesktopServices::setUrlHandler("https", &sink, "open");
    // Counts logouts: onLogout reports through the API worker's global_exception, as
    // DownloadAndLogout shows.
    int exceptions = 0;
    // Context object for the connections below. The API worker outlives this test, and the
    // connection to the local counter has to end with it.
    QObject receiver;
    QObject::connect(orv_api::instance()->worker(), &orv_worker::global_exception, &receiver,
                     [&exceptions](int, std::string) { ++exceptions; });
    int opened = 0, downloads = 0;
    QObject::connect(bridge.get(), &WebPageBridge::openPage, &receiver, [&opened](TabPageInfo*) { ++opened; });
    QObject::connect(bridge.get(), &WebPageBridge::downloadUrl, &receiver,
                     [&downloads](QString, QString) { ++downloads; });

    // The third address starts with the same scheme and host text as the web host but belongs to
    // another host, so comparing only the beginning of the address would let it through.
    for (const char* foreign : {"http://localhost:8123/console/#/managelist", "https://127.0.0.1:8123/console/",
                                "http://127.0.0.1.example.test:8123/", "file:///console/index.html", ""}) {
        SCOPED_TRACE(foreign);
        pageUrl = QUrl(QString::fromLatin1(foreign));
        CacheSignals seen;
        WebPageBridge& b = *bridge;
        // The texts are well formed, and calls such as onAppRemoved("a1") and onUserRemoved("u1")
        // do change the seeded cache in the table above. Silence here therefore comes from the
        // page check and not from bad data.
        b.onOpenPage(R"({"id":"p","name":"P","url":"http://127.0.0.1:8123/x"})");
        b.onOpenUrl("http://127.0.0.1:8123/doc");
        b.onDownloadUrl(R"({"url":"http://127.0.0.1:8123/f","fileName":"f"})");
        b.onLogout();
        b.onEntUpdated("[]");
        b.onEntCreated(R"({"id":77,"name":"E"})");
        b.onEntRemoved(kEnt);
        b.onEntInfoChanged(R"({"id":9007199254740993,"name":"X"})");
        b.onEntSettingChanged(R"({"id":9007199254740993,"name":"X"})");
        b.onUserUpdated("[]");
        b.onUserAdded(R"({"qid":"u9"})");
        b.onUserRemoved("u1");
        b.onUserChanged(R"({"qid":"u1"})", 8);
        b.onAppUpdated("[]");
        b.onAppAdded(R"({"app_id":"a9","title":"T"})");
        b.onAppRemoved("a1");
        b.onAppChanged(R"({"app_id":"a1","title":"T"})", 8);
        b.onGroupUpdated(R"({"info":{"id":1,"title":"t"}})");
        b.onGroupAdded(R"({"info":{"id":2,"title":"t","parent_id":9007199254741001}})");
        b.onGroupRemoved(kGroupA);
        b.onGroupChanged(R"({"info":{"id":9007199254741002,"title":"t"}})", 8);
        b.onDeviceUpdated(kGroupA, "[]", 0, 0);
        b.onDeviceAdded(R"({"id":"x","sn":"x"})");
        b.onDeviceRemoved("d1");
        b.onDeviceChanged(R"({"id":"d1","sn":"x"})", 8);
        b.onRoleUpdated("[]");
        b.onRoleAdded(R"({"info":{"id":5,"title":"t"}})");
        b.onRoleRemoved(kRole);
        b.onRoleChanged(R"({"info":{"id":7,"title":"t"}})", 8);
        b.onPermissionUpdated("[]");
        b.onCheckUpdate();
        EXPECT_TRUE(seen.lines.empty());
    }
    // These counters run across all the foreign pages, so one leak on one page is enough to fail.
    EXPECT_EQ(0, opened);
    EXPECT_EQ(0, downloads);
    EXPECT_EQ(0, exceptions);
    EXPECT_TRUE(sink.opened.empty());
    // The seeded counts are compared as well, to catch a change that reached the cache without
    // raising a signal.
    EXPECT_EQ(2u, ent_ids().size());
    EXPECT_EQ(3u, qids().size());
    EXPECT_EQ(3u, device_ids(kGroupA).size());
    // Handlers are registered for the whole process, so they are taken out again before other
    // tests run.
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");

    // The web host's own pages on another port, or with its host in capitals,
    // are the web host.
    for (const char* own : {"http://127.0.0.1:9999/enterprise.html", "HTTP://127.0.0.1/"}) {
        // Only the port or the case of the scheme differs from the configured host here. QUrl
        // turns the scheme into lower case when it parses the address.
        pageUrl = QUrl(QString::fromLatin1(own));
        CacheSignals seen;
        bridge->onAppRemoved("a1");
        EXPECT_EQ(std::vector<std::string>({"app_list_changed a1 4"}), seen.lines) << own;
        // Puts the removed app back so that the next page, and the last check of this test, again
        // have an app to remove. Its own signal comes after the comparison and is not looked at.
        bridge->onAppAdded(R"({"app_id":"a1","title":"A1"})");
    }
    // An empty web-host setting trusts no page.
    app_config_t::instance()->platform.web_host.clear();
    // The page is the one accepted before and a1 is in the cache again, so only the empty setting
    // can explain that nothing happens.
    pageUrl = QUrl(QString::fromLatin1(kWebHost));
    CacheSignals seen;
    bridge->onAppRemoved("a1");
    EXPECT_TRUE(seen.lines.empty());
}

TEST_F(BridgeSlotsTest, OpenUrlPassesOnlyHttpAndHttps) {
    UrlSink sink;
    const char* const schemes[] = {"http", "https", "file", "mailto", "smb", "javascript", "myapp", "ftp"};
    // The schemes that must be refused get a handler too. If the bridge let one through, it would
    // be counted by the sink and no outside program would start.
    for (const char* s : schemes) QDesktopServices::setUrlHandler(s, &sink, "open");
    const std::vector<std::string> urls = {"http://example.test/a?b=1",
                                           "HTTPS://example.test/",
                                           "file:///etc/passwd",
                                           "mailto:x@example.test",
                                           "smb://server/share",
                                           "javascript:alert(1)",
                                           "myapp://run",
                                           "ftp://example.test/",
                                           "no-scheme.example.test",
                                           ""};
    for (const std::string& u : urls) bridge->onOpenUrl(QString::fromStdString(u));
    // Done before the ASSERT below, which returns on failure and would leave the handlers
    // registered for later tests.
    for (const char* s : schemes) QDesktopServices::unsetUrlHandler(s);
    ASSERT_EQ(2u, sink.opened.size());
    EXPECT_EQ("http://example.test/a?b=1", sink.opened[0]);
    // The address was given with an upper-case scheme. It must be accepted all the same, and QUrl
    // writes the scheme back in lower case.
    EXPECT_EQ("https://example.test/", sink.opened[1]);
}

TEST_F(BridgeSlotsTest, OpenPageDescriptor) {
    // The fields after emitted are compared only when emitted is true; in the other rows they are
    // fillers.
    struct Row {
        const char* text;
        bool emitted;
        const char* id;
        const char* url;
        bool closable;
        const char* extend;
    };
    // A page opens only from an object with an id and a non-empty name. Closable is true unless
    // the page says false or "0". Extend is handed on as JSON text, so the string s arrives with
    // its quotes, while null becomes an empty text. A numeric id becomes decimal text with all its
    // digits: 9007199254740993 must not end in 2.
    const Row rows[] = {
        {R"({"id":"devices","name":"设备","url":"http://h/console/#/device/list","icon":"i"})", true, "devices",
         "http://h/console/#/device/list", true, ""},
        {R"({"id":"p","name":"P","closable":"0"})", true, "p", "", false, ""},
        {R"({"id":"p","name":"P","closable":false})", true, "p", "", false, ""},
        {R"({"id":"p","name":"P","closable":1})", true, "p", "", true, ""},
        {R"({"id":"p","name":"P","extend":{"a":1}})", true, "p", "", true, R"({"a":1})"},
        {R"({"id":"p","name":"P","extend":"s"})", true, "p", "", true, R"("s")"},
        {R"({"id":"p","name":"P","extend":null})", true, "p", "", true, ""},
        {R"({"id":9007199254740993,"name":"P"})", true, "9007199254740993", "", true, ""},
        {R"({"id":"p"})", false, "", "", true, ""},
        {R"({"id":"p","name":""})", false, "", "", true, ""},
        {"not json", false, "", "", true, ""},
        {R"([{"id":"p","name":"P"}])", false, "", "", true, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        std::vector<TabPageInfo> got;
        QObject receiver;
        // Copies the descriptor while the signal is being delivered, so the checks below do not
        // depend on how long the bridge keeps the object. The receiver belongs to this row, which
        // ends the connection before the vector it fills goes away.
        QObject::connect(bridge.get(), &WebPageBridge::openPage, &receiver,
                         [&got](TabPageInfo* info) { got.push_back(*info); });
        bridge->onOpenPage(QString::fromUtf8(r.text));
        // Has to be an ASSERT, because the checks below read the first element.
        ASSERT_EQ(r.emitted ? 1u : 0u, got.size());
        if (!r.emitted) continue;
        EXPECT_EQ(QString::fromUtf8(r.id), got[0].id);
        EXPECT_EQ(QString::fromUtf8(r.url), got[0].url);
        EXPECT_EQ(r.closable, got[0].closable);
        // No row mentions exclusive, so this checks its default.
        EXPECT_FALSE(got[0].exclusive);
        EXPECT_EQ(QString::fromUtf8(r.extend), got[0].extend);
    }
}

TEST_F(BridgeSlotsTest, DownloadAndLogout) {
    std::vector<std::pair<QString, QString>> downloads;
    QObject receiver;
    QObject::connect(bridge.get(), &WebPageBridge::downloadUrl, &receiver,
                     [&downloads](QString url, QString name) { downloads.emplace_back(url, name); });
    // Of these four calls the first has no url and the second is not JSON, so neither raises a
    // signal. A missing file name does not stop a download; it is passed on as an empty text.
    bridge->onDownloadUrl(R"({"fileName":"only-name.mp4"})");
    bridge->onDownloadUrl("not json");
    bridge->onDownloadUrl(R"({"url":"http://h/a.mp4"})");
    bridge->onDownloadUrl(R"({"url":"http://h/b.mp4","fileName":"b.mp4"})");
    ASSERT_EQ(2u, downloads.size());
    EXPECT_EQ("http://h/a.mp4", downloads[0].first);
    EXPECT_TRUE(downloads[0].second.isEmpty());
    EXPECT_EQ("b.mp4", downloads[1].second);

    std::vector<std::pair<int, std::string>> exceptions;
    QObject::connect(orv_api::instance()->worker(), &orv_worker::global_exception, &receiver,
                     [&exceptions](int err, std::string msg) { exceptions.emplace_back(err, msg); });
    // A page's logout reaches the program as an API error, with the code for a login on another
    // terminal and an empty message. Code that listens for that error therefore sees page logouts
    // as well.
    bridge->onLogout();
    ASSERT_EQ(1u, exceptions.size());
    EXPECT_EQ(ORV_MULTI_TERMINAL_LOGIN, exceptions[0].first);
    EXPECT_EQ("", exceptions[0].second);
}

// Two tabs: each bridge has its own sub-bridges; both write to the one cache.
// Device objects never reach the log (they carry the device token).
TEST_F(BridgeSlotsTest, TwoBridgesOneCacheAndNoDeviceTokensLogged) {
    // Stands for a second tab. It needs its own page source, here reading the same pageUrl, or its
    // calls would not count as coming from the web host.
    WebPageBridge second;
    second.setPageUrlSource([this]() { return pageUrl; });
    // Drops the lines of earlier tests, so that the search below sees only what these three calls
    // wrote.
    data_test::clear_log();
    bridge->onDeviceUpdated(kGroupA, kDevices, 0, 3);
    second.onDeviceAdded(R"({"id":"d7","sn":"S7","token":"devtoken-secret","group_id":9007199254741002})");
    second.onDeviceChanged(R"({"id":"d1","sn":"SN1","token":"devtoken-secret","group_id":9007199254741002})", 8);
    // d1 to d3 came through one bridge and d7 through the other. No group tree was seeded, so
    // devices are stored under a group id the tree does not hold.
    EXPECT_EQ(std::vector<std::string>({"d1", "d2", "d3", "d7"}), device_ids(kGroupA));
    bool logged = false;
    // Looks for the start of the token only, so a line that carries a shortened token fails as
    // well.
    for (const std::string& line : data_test::log_lines())
        logged = logged || line.find("devtoken") != std::string::npos;
    EXPECT_FALSE(logged);
}

// Hostile page data through every slot that takes a text: wrong kinds and
// out-of-range numbers at every key of every record, huge texts and arrays,
// deep nesting, invalid UTF-8, truncated text. No slot may throw, crash or
// hang; the well-formed part of the cache stays usable.
TEST_F(BridgeSlotsTest, HostileTextsNeverCrashOrHang) {
    // The page stays on the web host throughout; on a foreign page the slots would ignore the
    // texts and nothing would be tested.
    seedAll();
    // Balanced brackets, so depth is the only thing wrong with the text. The shallower version in
    // the next line is used as a value inside records, where it can reach the code that reads a
    // single key.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deep_ok = std::string(900, '[') + std::string(900, ']');
    // Builds a JSON array of n copies: "{}" three times gives [{},{},{}], and n of 0 gives [].
    auto repeat = [](const std::string& s, int n) {
        std::string out = "[";
        for (int i = 0; i < n; ++i) out += (i ? "," : "") + s;
        return out + "]";
    };
    // Each entry is JSON text, not a parsed value, because it is pasted into the records as it
    // stands.
    std::vector<std::string> values = hostile_json::scalars_and_small_containers();
    values.insert(values.end(), {
        R"({"x": {"y": 1}})",
    });
    // Bulky values cost most of the time: each goes to every key once.
    const std::vector<std::string> bulky = {
        deep_ok,
        repeat("18446744073709551615", 1000),
        "\"" + std::string(1 << 14, 'x') + "\"",
    };
    // One record of each kind, as the pages send them; "@" marks the value
    // replaced in turn.
    const std::vector<std::pair<std::vector<std::string>, std::string>> records = {
        {{"id", "name", "type", "brief"}, R"({"id": 777101, "name": "E", "type": 1, "brief": "b"})"},
        {{"qid", "user_name", "role_ids", "department_ids"},
         R"({"qid": "q9", "user_name": "u", "role_ids": [1], "department_ids": [9007199254741002]})"},
        {{"app_id", "title", "type", "permission_label_id", "platform"},
         R"({"app_id": "a9", "title": "A", "type": 1, "permission_label_id": 5, "platform": {"pc": "x"}})"},
        {{"id", "sn", "group_id", "bind_ts", "thumbnail", "online_status"},
         R"({"id": "d9", "sn": "S9", "group_id": 9007199254741002, "bind_ts": 1, "thumbnail": {"url": "u"},)"
         R"( "online_status": "online"})"},
        {{"info", "permissions"}, R"({"info": {"id": 777201, "title": "R"}, "permissions": [{"id": 1, "child": []}]})"},
        {{"permission_lable_id", "name", "permissions"},
         R"({"permission_lable_id": 3, "name": "P", "permissions": [{"id": 1, "name": "n"}]})"},
        {{"id", "title", "url", "closable", "extend", "fileName"},
         R"({"id": "t", "title": "T", "url": "http://127.0.0.1:1/x?sig=1", "closable": 1, "extend": {}, "fileName": "f"})"},
    };
    // Texts that are wrong as a whole: empty, cut off, too deep, not UTF-8, a bare number above
    // the signed 64-bit range, long arrays of useless elements and a string of one mebibyte.
    std::vector<std::string> texts = {"",
                                      "not json",
                                      "{\"a\":",
                                      "[1,",
                                      deep,
                                      std::string(100000, '['),
                                      "\xff\xfe\xfd",
                                      "18446744073709551615",
                                      repeat("{}", 5000),
                                      repeat("null", 5000),
                                      "\"" + std::string(1 << 20, 'x') + "\""};
    for (const auto& r : records) {
        for (const std::string& key : r.first) {
            // Puts v in place of one key's value. The key first gets a marker string, and the
            // marker with its quotes is then replaced in the finished text: for "id" and null,
            // {"id":"@marker@"} becomes {"id":null}. Working on the text lets v be something a
            // Json::Value would not hold or would write differently. The marker must appear in the
            // output unchanged, or find() fails and replace() throws.
            auto with = [&](const std::string& v) {
                // Parsed anew for each value, so only one key is replaced at a time and the rest
                // of the record stays valid.
                Json::Value doc = json_parse(r.second.c_str());
                const std::string marker = "\"@marker@\"";
                doc[key] = "@marker@";
                std::string text = json_to_string(doc, false, -1);
                text.replace(text.find(marker), marker.size(), v);
                return text;
            };
            for (const std::string& v : values) {
                texts.push_back(with(v));
                // The slots for lists want an array, so the same record is also sent as the only
                // element of one.
                texts.push_back("[" + with(v) + "]");
            }
            for (const std::string& v : bulky) texts.push_back(with(v));
        }
    }
    // Groups: a hostile value at each key of a node, then of its child.
    for (const char* key : {"id", "title", "parent_id", "ent_id", "device_count", "online_count", "child"}) {
        std::vector<std::string> all = values;
        all.insert(all.end(), bulky.begin(), bulky.end());
        for (const std::string& v : all) {
            // Ends with a comma because it goes in front of the node's other members: ent_id with
            // null gives "ent_id": null, followed by the regular id.
            const std::string member = std::string("\"") + key + "\": " + v + ", ";
            for (bool in_child : {false, true}) {
                texts.push_back(std::string(R"({"info": {)") + (in_child ? "" : member) +
                                R"("id": 777301, "title": "G", "parent_id": 9007199254741001, "child": [{"info": {)" +
                                (in_child ? member : "") + R"("id": 777302, "title": "H", "parent_id": 777301}}]}})");
            }
        }
    }
    // A tree as deep as the parser allows.
    std::string tall = "{\"info\": {\"id\": 777400, \"title\": \"t\"}}";
    // Builds from the inside out. The innermost group has id 777400 and each turn wraps one more
    // around it, down to 777000 at the root, which makes a single chain of 401 groups.
    for (int i = 399; i >= 0; --i)
        tall = "{\"info\": {\"id\": " + std::to_string(777000 + i) + ", \"title\": \"t\", \"child\": [" + tall + "]}}";
    texts.push_back(tall);

    // The first has every bit but the sign set, the second only the sign bit, which makes it the
    // smallest int. Together they cover each bit a slot might test.
    const int flags[] = {0x7fffffff, static_cast<int>(0x80000000u)};
    // Zero, a negative id, both ends of the 64-bit range and one group that the cache really
    // holds.
    const int64_t ids[] = {0, -1, INT64_MAX, INT64_MIN, kGroupA};
    // Sends each text to slots of every record kind, not just the one it was written for. The
    // cache is not cleared in between, so later texts also meet whatever earlier ones left behind.
    for (const std::string& t : texts) {
        // Shortened because some texts are a mebibyte long and a failure would print them in full.
        SCOPED_TRACE(t.substr(0, 80));
        // The length is passed so that the text is not measured up to a zero byte. Bytes that are
        // not UTF-8 turn into replacement characters here, and that is what the slots get to see.
        const QString q = QString::fromUtf8(t.data(), static_cast<int>(t.size()));
        WebPageBridge& b = *bridge;
        b.onOpenPage(q);
        b.onDownloadUrl(q);
        b.onEntUpdated(q);
        b.onEntCreated(q);
        b.onEntInfoChanged(q);
        b.onEntSettingChanged(q);
        b.onUserUpdated(q);
        b.onUserAdded(q);
        b.onUserRemoved(q);
        b.onAppUpdated(q);
        b.onAppAdded(q);
        b.onAppRemoved(q);
        b.onGroupAdded(q);
        b.onDeviceAdded(q);
        b.onDeviceRemoved(q);
        b.onRoleUpdated(q);
        b.onRoleAdded(q);
        b.onPermissionUpdated(q);
        for (int f : flags) {
            b.onUserChanged(q, f);
            b.onAppChanged(q, f);
            b.onGroupChanged(q, f);
            b.onDeviceChanged(q, f);
            b.onRoleChanged(q, f);
        }
        // A negative page with the largest total, and in the next line the reverse, so neither
        // number can be used unchecked as a size or an index.
        for (int64_t id : ids) b.onDeviceUpdated(id, q, -1, 0x7fffffff);
        b.onDeviceUpdated(kGroupA, q, 0x7fffffff, -1);
        // The seeded tree is put back after a hostile tree replaced it.
        b.onGroupUpdated(q);
        // The group records in the following texts name kRoot as their parent, so the tree that
        // holds it has to be there for them to reach the code that inserts a group.
        b.onGroupUpdated(kTree);
        acount_info info;
        // The login page's account text is read by this static function, so it gets the same texts
        // without a bridge object. The result is ignored: only returning normally counts.
        LoginWebBridge::parseUserInfo(q, &info);
    }
    // These removals take an id rather than a text, so once after the loop is enough. The list
    // includes kGroupA, a group that is in the tree at this point.
    for (int64_t id : ids) {
        bridge->onEntRemoved(id);
        bridge->onGroupRemoved(id);
        bridge->onRoleRemoved(id);
    }
    // The cache still takes well-formed data.
    bridge->onDeviceUpdated(kGroupA, kDevices, 0, 3);
    // The new page replaces whatever the hostile texts left under kGroupA, so exactly the three
    // seeded devices must remain, although the group itself has just been removed from the tree.
    EXPECT_EQ(std::vector<std::string>({"d1", "d2", "d3"}), device_ids(kGroupA));
}

}  // namespace

#include "test_bridge_slots.moc"
