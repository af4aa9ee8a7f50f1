// The records that the sub-bridges make from the pages' JSON: field by field,
// the validity rules, texts cut to their arrays, 64-bit ids, and nested lists
// that the records' deleters free.
#include <QUrl>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/web/bridge/page_records.h"
#include "orv/ui/web/bridge/web_page_bridge.h"

using namespace page_records;

namespace {

// Every reader below gets its input through this helper, so each case covers parse and the reader
// together. The literal is decoded as UTF-8.
Json::Value json(const char* text) { return parse(QString::fromUtf8(text)); }

TEST(PageRecords, EnterpriseFieldsCutsAndValidity) {
    const std::string longName(300, 'n');
    // The id is 2^53 + 1, which a double cannot hold: read through one it would become
    // 9007199254740992. The name is 300 characters long so that it has to be cut.
    const std::string text = std::string(R"({"id":"9007199254740993","name":")") + longName +
                             R"(","brief":"b","logo":"l","type":"3","industry":4,"scale":5.9,"contact":"c",)"
                             R"("phone":"01234567890123456789","email":"e@x","area":"a","address":"addr"})";
    auto ent = read_ent(json(text.c_str()));
    ASSERT_TRUE(ent);
    EXPECT_EQ(9007199254740993LL, ent->id);
    // The cut keeps 255 of the 300 characters.
    EXPECT_EQ(std::string(255, 'n'), ent->name);
    EXPECT_STREQ("b", ent->brief);
    // A number written as text ("3") reads the same as a plain one, and 5.9 loses its fraction
    // instead of being rounded to 6.
    EXPECT_EQ(3, ent->type);
    EXPECT_EQ(4, ent->industry);
    EXPECT_EQ(5, ent->scale);
    // Twenty digits go in and the first fifteen stay, so the text ends after the second "4".
    EXPECT_STREQ("012345678901234", ent->phone);
    EXPECT_STREQ("addr", ent->address);
    // The JSON has no member count; a field that is not mentioned must come out as zero, not as
    // leftover memory.
    EXPECT_EQ(0, ent->member_count);

    // An enterprise needs a nonzero id and a name that is not empty. The last three inputs parse
    // as JSON but are not objects, and the reader must refuse them too.
    for (const char* invalid : {R"({"id":0,"name":"x"})", R"({"id":5})", R"({"id":5,"name":""})", "[]", "null", "7"})
        EXPECT_FALSE(read_ent(json(invalid))) << invalid;
}

TEST(PageRecords, UserRolesAndDepartments) {
    // The qid is a number here and has to arrive as the text "10001". The two id lists mix usable
    // and unusable entries, which the record treats differently.
    auto user = read_user(json(R"({"qid":10001,"user_name":"u","nick_name":"n","remark":"r",)"
                               R"("role_ids":["x",7,9],"department_ids":[3,"x",{"a":1},9007199254741002]})"));
    ASSERT_TRUE(user);
    EXPECT_STREQ("10001", user->qid);
    // A user has one role: "x" is passed over, 7 is taken and 9 after it is ignored.
    EXPECT_EQ(7, user->role_id);
    // Unusable department entries become 0 and keep their place, so four entries give a count of 4
    // and the last id stays at index 3. Code that walks the list has to expect zeros in it.
    ASSERT_EQ(4, user->department_count);
    EXPECT_EQ(3, user->department_ids[0]);
    EXPECT_EQ(0, user->department_ids[1]);
    EXPECT_EQ(0, user->department_ids[2]);
    EXPECT_EQ(9007199254741002LL, user->department_ids[3]);
    EXPECT_FALSE(user->is_creator);

    // No usable role leaves role_id at 0, and an empty department list leaves the pointer null, so
    // department_count must be looked at before department_ids is read.
    auto bare = read_user(json(R"({"qid":"q","role_ids":["x"],"department_ids":[]})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(0, bare->role_id);
    EXPECT_EQ(0, bare->department_count);
    EXPECT_EQ(nullptr, bare->department_ids);
    EXPECT_FALSE(read_user(json(R"({"user_name":"u"})")));
}

TEST(PageRecords, AppPlatformAndLabelId) {
    // 5000000000 does not fit in 32 bits; cut to them it would be 705032704.
    auto app = read_app(json(R"({"app_id":"a1","title":"T","type":2,"permission_label_id":5000000000,)"
                             R"("platform":{"android":"1.0","ios":"2.0","pc":"3.0"}})"));
    ASSERT_TRUE(app);
    EXPECT_EQ(5000000000LL, app->permission_label_id);
    EXPECT_STREQ("3.0", app->pc);
    // Neither application says whether it is enabled, and both must come out enabled: this default
    // is true, unlike the zero that other absent fields get.
    EXPECT_TRUE(app->enabled);
    // A null platform counts as an absent one: the record stays valid and its version texts are
    // empty.
    auto bare = read_app(json(R"({"app_id":"a2","title":"T2","platform":null})"));
    ASSERT_TRUE(bare);
    EXPECT_STREQ("", bare->android);
    EXPECT_TRUE(bare->enabled);
    // The app_id and the title are both required; either one alone is refused.
    EXPECT_FALSE(read_app(json(R"({"app_id":"a3"})")));
    EXPECT_FALSE(read_app(json(R"({"title":"t"})")));
}

TEST(PageRecords, GroupTreeKeepsEveryChildSlot) {
    // The three children are a full group with a child of its own, an object without "info", and
    // null. Children sit inside "info", so every level repeats the wrapper.
    auto root = read_group(json(R"({"info":{"id":9007199254741001,"title":"root","ent_id":9007199254740993,)"
                                R"("device_count":3,"online_count":"2","child":[)"
                                R"({"info":{"id":9007199254741002,"title":"A","parent_id":9007199254741001,)"
                                R"("child":[{"info":{"id":12,"title":"A1"}}]}},)"
                                R"({"noinfo":1},)"
                                R"(null]}})"));
    ASSERT_TRUE(root);
    EXPECT_EQ(9007199254741001LL, root->id);
    EXPECT_EQ(9007199254740993LL, root->ent_id);
    // The online count is sent as the text "2", while the device count beside it is a number.
    EXPECT_EQ(2, root->online_count);
    // All three slots count, though just the first holds a group. Dropping the other two would
    // shift the indexes used below.
    ASSERT_EQ(3, root->child_count);
    EXPECT_EQ(9007199254741002LL, root->children[0].id);
    EXPECT_EQ(9007199254741001LL, root->children[0].parent_id);
    ASSERT_EQ(1, root->children[0].child_count);
    EXPECT_STREQ("A1", root->children[0].children[0].title);
    // A slot that could not be read stays blank, with id 0 and empty texts, so a walk over the
    // children can meet nodes that stand for no group.
    EXPECT_EQ(0, root->children[1].id);
    EXPECT_STREQ("", root->children[2].title);

    // At the top level the rules are strict: the "info" wrapper and a title are required, and a
    // group inside an array is not unwrapped.
    EXPECT_FALSE(read_group(json(R"({"id":1,"title":"t"})")));
    EXPECT_FALSE(read_group(json(R"({"info":{"id":1}})")));
    EXPECT_FALSE(read_group(json(R"([{"info":{"id":1,"title":"t"}}])")));
}

TEST(PageRecords, DeviceThumbnailOnlineAndIds) {
    // Each row adds its own fields to a common device and names the two values expected from them.
    struct Row {
        const char* extra;
        int encrypt;
        int online;
    };
    // The cipher name matches in either case: "AES128" gives 1, "aes256" gives 2, and "des" gives
    // 0. The status does not: "offline" gives 0, but "Offline" counts as online, as does a device
    // that sends no status.
    const Row rows[] = {
        {R"("thumbnail":{"url":"u","secret_key":"k","encrypt":"AES128"},"online_status":"Offline")", 1, 1},
        {R"("thumbnail":{"encrypt":"aes256"},"online_status":"offline")", 2, 0},
        {R"("thumbnail":{"encrypt":"des"},"online_status":"online")", 0, 1},
        {R"("thumbnail":null)", 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.extra);
        // bind_ts is 2^64 - 1, the largest unsigned 64-bit value, which a signed read could not
        // return. The group id is sent as text.
        const std::string text = std::string(R"({"id":"d1","sn":"SN1","token":"t","bind_ts":18446744073709551615,)"
                                             R"("ent_id":9007199254740993,"group_id":"9007199254741002",)") +
                                 r.extra + "}";
        auto dev = read_device(json(text.c_str()));
        ASSERT_TRUE(dev);
        EXPECT_EQ(r.encrypt, dev->thumbnail_encrypt);
        EXPECT_EQ(r.online, dev->online);
        EXPECT_EQ(18446744073709551615ULL, dev->bind_ts);
        EXPECT_EQ(9007199254740993LL, dev->ent_id);
        // The JSON's group_id lands in the record's did field.
        EXPECT_EQ(9007199254741002LL, dev->did);
    }
    auto plain = read_device(json(R"({"id":"d2","sn":"SN2"})"));
    ASSERT_TRUE(plain);
    EXPECT_STREQ("", plain->thumbnail_url);
    // The id and the sn are both required.
    EXPECT_FALSE(read_device(json(R"({"id":"d3"})")));
    EXPECT_FALSE(read_device(json(R"({"sn":"SN3"})")));
}

TEST(PageRecords, RolePermissionsNested) {
    auto role = read_role(json(R"({"info":{"id":9007199254740995,"title":"R","remark":"m","creator":1},)"
                               R"("permissions":[{"id":1,"name":"n1","title":"t1","child":[{"id":2,"name":"n2"}]},)"
                               R"(null]})"));
    ASSERT_TRUE(role);
    EXPECT_EQ(9007199254740995LL, role->id);
    // "creator" set to 1 in the role's info is what makes is_admin true.
    EXPECT_TRUE(role->is_admin);
    // The null entry keeps its slot here as well, so two permissions are counted and the second
    // has id 0.
    ASSERT_EQ(2, role->permission_count);
    ASSERT_EQ(1, role->permissions[0].child_count);
    EXPECT_STREQ("n2", role->permissions[0].children[0].name);
    EXPECT_EQ(0, role->permissions[1].id);
    EXPECT_EQ(0, role->label_count);

    // Refused in turn are a role without an id, one with a negative id, and one without a title.
    // Valid permissions do not make up for a missing id.
    EXPECT_FALSE(read_role(json(R"({"info":{"title":"R"},"permissions":[{"id":1}]})")));
    EXPECT_FALSE(read_role(json(R"({"info":{"id":-3,"title":"R"}})")));
    EXPECT_FALSE(read_role(json(R"({"info":{"id":3}})")));
}

TEST(PageRecords, PermissionGroupKeyAndWidth) {
    auto group =
        read_permission_group(json(R"({"permission_lable_id":5000000000,"name":"g",)"
                                   R"("permissions":[{"id":1,"name":"p","title":"P","child":[{"id":2}]},null]})"));
    ASSERT_TRUE(group);
    EXPECT_EQ(5000000000LL, group->permission_label_id);
    ASSERT_EQ(2, group->permission_count);
    EXPECT_EQ(0, group->permissions[0].child_count);  // "child" is not read here
    EXPECT_EQ(0, group->permissions[1].id);
    // The application's key is not the permission group's.
    EXPECT_FALSE(read_permission_group(json(R"({"permission_label_id":5,"name":"g"})")));
    // The name is required along with the id.
    EXPECT_FALSE(read_permission_group(json(R"({"permission_lable_id":5})")));
}

TEST(PageRecords, RemovalIdsSkipContainers) {
    struct Row {
        const char* text;
        std::vector<std::string> ids;
        int skipped;
    };
    // Text that is not a JSON array is one id as it stands, so "u1" in quotes keeps its quotes and
    // empty text gives one empty id, while "[]" gives none. Inside an array, plain values turn
    // into text and null into "". Lists and objects are left out and counted: "a", ["b"], {"c":1},
    // "d" gives a and d with 2 skipped.
    const Row rows[] = {
        {"u1", {"u1"}, 0},
        {R"("u1")", {R"("u1")"}, 0},
        {"", {""}, 0},
        {"[]", {}, 0},
        {R"(["a", 12, true, false, null, 2.5])", {"a", "12", "true", "false", "", "2.5"}, 0},
        {R"(["a", ["b"], {"c":1}, "d"])", {"a", "d"}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Starting at -1 shows that batch_ids sets the counter even when it skips nothing.
        int skipped = -1;
        EXPECT_EQ(r.ids, batch_ids(QString::fromUtf8(r.text), &skipped));
        EXPECT_EQ(r.skipped, skipped);
    }
}

TEST(PageRecords, CopyTextCutsAndTerminates) {
    char small[4];
    // Filling the array first makes a missing terminator show: four bytes leave room for "abc" and
    // the closing zero.
    std::memset(small, 'x', sizeof(small));
    copy_text(small, sizeof(small), "abcdef");
    EXPECT_STREQ("abc", small);
    copy_text(small, sizeof(small), "");
    EXPECT_STREQ("", small);
    // A cut never reads past the text.
    char big[16];
    copy_text(big, sizeof(big), std::string("a\0b", 3));
    // The copy goes by the string's length and does not stop at the zero inside it; the fourth
    // byte compared is the terminator.
    EXPECT_EQ(0, std::memcmp(big, "a\0b", 4));
}

}  // namespace

// The department page adds a department, then one below it whose child
// reuses the first one's id, while the live page is open. The second call is
// refused, and "play all" (from the device tree, through the hub) plays the
// department's camera once instead of recursing until the stack runs out.
TEST(PageGroupRecords, ChildReusingAnAncestorsIdCannotMakePlayAllLoop) {
    const char* const host = "http://127.0.0.1:8123";
    // The two ids lie above 2^53, like those the platform's pages send in the JSON below.
    const int64_t root = 9007199254741001LL, branch = 9007199254741002LL;
    app_config_t::instance()->platform.web_host = host;
    data_config_t* data = data_config_t::instance();
    // The cache is a single instance shared by the whole test program, so it is emptied here and
    // again at the end.
    data->clear(true, false);
    WebPageBridge bridge;
    // No page is loaded in this test, so the bridge is told the address itself; it lies on the web
    // host set above.
    bridge.setPageUrlSource([host] { return QUrl(QString::fromLatin1(host) + "/console/#/department"); });
    bridge.onEntUpdated(R"([{"id":9007199254740993,"name":"Demo"}])");
    bridge.onGroupUpdated(R"({"info":{"id":9007199254741001,"title":"root","ent_id":9007199254740993,"child":[)"
                          R"({"info":{"id":9007199254741002,"title":"A","parent_id":9007199254741001}}]}})");
    ASSERT_TRUE(data->get_group(branch));

    VideoDataManager hub(data);
    DeviceTreeWidget tree(nullptr, &hub, nullptr);
    // 777011 goes below the root. The next call offers 777012 below it with 777011 as a child
    // again, which would close the ring 777011, 777012, 777011.
    bridge.onGroupAdded(R"({"info": {"id": 777011, "title": "Loop C", "parent_id": 9007199254741001, )"
                        R"("ent_id": 9007199254740993, "device_count": 1}})");
    bridge.onGroupAdded(R"({"info": {"id": 777012, "title": "Loop D", "parent_id": 777011, )"
                        R"("ent_id": 9007199254740993, "device_count": 1, "child": [{"info": {"id": 777011, )"
                        R"("title": "Loop C again", "parent_id": 777012, "ent_id": 9007199254740993, )"
                        R"("device_count": 1}}]}})");
    EXPECT_TRUE(data->get_group(777011));
    EXPECT_FALSE(data->get_group(777012));
    // Every department's list is known, so nothing waits for the platform.
    bridge.onDeviceUpdated(777011, R"([{"id":"loop-cam","sn":"SNLOOP","group_id":777011}])", 0, 1);
    // 777012 gets a list as well, so that a ring let into the cache would be walked at once and
    // not wait for devices.
    for (int64_t g : {root, branch, static_cast<int64_t>(777012)}) bridge.onDeviceUpdated(g, "[]", 0, 0);

    QStringList played;
    QObject::connect(&hub, &VideoDataManager::playLiving, &tree, [&](QString id, int, bool) { played << id; });
    // Playing starts once inside the would-be ring and once above it. A camera visited twice would
    // give "loop-cam,loop-cam".
    for (int64_t g : {static_cast<int64_t>(777011), root}) {
        SCOPED_TRACE(g);
        played.clear();
        tree.playGroup(g);
        EXPECT_EQ("loop-cam", played.join(",").toStdString());
    }
    data_config_t::device_list_t out, picked;
    bool full = false;
    // The hub's own walks are checked too: the first fills out from the root down, the second
    // picks from that list, and each must meet the camera once.
    hub.loadGroupDevices(root, out, 100, &full, QString());
    hub.collectGroupDevices(root, out, picked, 100);
    EXPECT_EQ(1u, out.size());
    EXPECT_EQ(1u, picked.size());
    data->clear(true, false);
}
