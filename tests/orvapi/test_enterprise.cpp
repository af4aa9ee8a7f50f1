// Users, enterprises, apps and groups through the C exports.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "orv_sim_fixture.h"

using namespace orv_test;

namespace {

// Drives the C exports against the fixture's simulated platform and compares three things: the
// return code, the request the simulator recorded, and what was written to the caller's structs
// and counts. Apart from the gate and option file tests, each test starts with login(). script()
// then supplies a canned answer where the simulator's own data would not show the edge case.
// Within a test the steps build on each other: a record that is added is later listed, changed and
// deleted, so calls can't be reordered freely. Structs that own arrays go back through their
// release functions, after the last look into them.
class Enterprise : public OrvApiTest {};

// Every gated export: bad arguments give 2 even signed out; good ones give 3
// signed out, and nothing reaches the platform.
TEST_F(Enterprise, ArgumentChecksThenSignInGate) {
    // The values don't matter, because each call stops before a request is built; what varies from
    // row to row is the count and the null pointers.
    const int64_t ids[2] = {14, 15};
    orv_user_data_t user{};
    orv_ent_data_t ent{};
    orv_app_data_t app{};
    orv_group_data_t group{};
    char url[16];
    // Room counts go in by pointer and are shared by many rows. A refused call that wrote to one
    // would change what the later rows test.
    int one = 1, zero = 0, neg = -1;
    // The rules differ between exports. An empty qid passes the user_delete check while an empty
    // account fails in user_add; page -1 is refused by user_get_list but not by app_get_list; room
    // 0 is refused by the user, enterprise and app lists but accepted by group_get_list. A null
    // remark and a null result record are allowed when adding.
    struct Case {
        const char* name;
        // The lambdas capture by reference and run in the loop below, not while the table is
        // built.
        std::function<int()> call;
        int want;
    } cases[] = {
        {"user_add empty account", [&] { return orv_user_add(kEntId, "", "", 1, ids, 2, &user); }, 2},
        {"user_add null ids", [&] { return orv_user_add(kEntId, "a", "", 1, nullptr, 0, &user); }, 2},
        {"user_add negative count", [&] { return orv_user_add(kEntId, "a", "", 1, ids, -1, &user); }, 2},
        {"user_add", [&] { return orv_user_add(kEntId, "a", nullptr, 1, ids, 0, nullptr); }, 3},
        {"user_delete null", [&] { return orv_user_delete(kEntId, nullptr); }, 2},
        {"user_delete empty", [&] { return orv_user_delete(kEntId, ""); }, 3},
        {"user_modify null ids", [&] { return orv_user_modify(kEntId, "q", "", 1, nullptr, 0); }, 2},
        {"user_modify", [&] { return orv_user_modify(kEntId, "q", nullptr, 1, ids, 2); }, 3},
        {"user_get_info null out", [&] { return orv_user_get_info(kEntId, "q", nullptr); }, 2},
        {"user_get_info", [&] { return orv_user_get_info(kEntId, "q", &user); }, 3},
        {"user_get_list null items", [&] { return orv_user_get_list(kEntId, 0, 10, nullptr, &one, nullptr); }, 2},
        {"user_get_list page -1", [&] { return orv_user_get_list(kEntId, -1, 10, &user, &one, nullptr); }, 2},
        {"user_get_list count 0", [&] { return orv_user_get_list(kEntId, 0, 10, &user, &zero, nullptr); }, 2},
        {"user_get_list", [&] { return orv_user_get_list(kEntId, 0, 10, &user, &one, nullptr); }, 3},
        {"ent_create null", [&] { return orv_ent_create(nullptr); }, 2},
        {"ent_create", [&] { return orv_ent_create(&ent); }, 3},
        {"ent_delete", [&] { return orv_ent_delete(kEntId); }, 3},
        {"ent_modify null", [&] { return orv_ent_modify(nullptr); }, 2},
        {"ent_modify", [&] { return orv_ent_modify(&ent); }, 3},
        {"ent_get_info null", [&] { return orv_ent_get_info(kEntId, nullptr); }, 2},
        {"ent_get_info", [&] { return orv_ent_get_info(kEntId, &ent); }, 3},
        {"ent_get_list count 0", [&] { return orv_ent_get_list(&ent, &zero); }, 2},
        {"ent_get_list", [&] { return orv_ent_get_list(&ent, &one); }, 3},
        {"ent_upload_logo size 0", [&] { return orv_ent_upload_logo("/tmp/x", url, 0); }, 2},
        {"ent_upload_logo null file", [&] { return orv_ent_upload_logo(nullptr, url, 16); }, 2},
        {"ent_upload_logo", [&] { return orv_ent_upload_logo("/tmp/x", url, 16); }, 3},
        {"ent_release_industry null", [&] { return orv_ent_release_industry(nullptr); }, 2},
        {"ent_release_area null", [&] { return orv_ent_release_area(nullptr); }, 2},
        {"app_set_enable null", [&] { return orv_app_set_enable(kEntId, nullptr, true); }, 2},
        {"app_set_enable", [&] { return orv_app_set_enable(kEntId, "a", true); }, 3},
        {"app_get_list count 0", [&] { return orv_app_get_list(kEntId, true, 0, 10, &app, &zero, nullptr); }, 2},
        {"app_get_list page -1", [&] { return orv_app_get_list(kEntId, true, -1, 10, &app, &one, nullptr); }, 3},
        {"group_add null title", [&] { return orv_group_add(kEntId, 1, nullptr, &group); }, 2},
        {"group_add", [&] { return orv_group_add(kEntId, 1, "t", nullptr); }, 3},
        {"group_delete", [&] { return orv_group_delete(kEntId, 1); }, 3},
        {"group_modify null", [&] { return orv_group_modify(kEntId, 1, nullptr); }, 2},
        {"group_modify", [&] { return orv_group_modify(kEntId, 1, "t"); }, 3},
        {"group_get_tree null", [&] { return orv_group_get_tree(kEntId, nullptr); }, 2},
        {"group_get_tree", [&] { return orv_group_get_tree(kEntId, &group); }, 3},
        {"group_get_list null qid", [&] { return orv_group_get_list(kEntId, nullptr, &group, &one); }, 2},
        {"group_get_list count -1", [&] { return orv_group_get_list(kEntId, "q", &group, &neg); }, 2},
        {"group_get_list count 0", [&] { return orv_group_get_list(kEntId, "q", &group, &zero); }, 3},
        {"group_release null", [&] { return orv_group_release(nullptr); }, 2},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
    // which row it was.
    for (auto& c : cases) EXPECT_EQ(c.want, c.call()) << c.name;
    // Has to come after the loop: before it no export has been called, so the count would prove
    // nothing.
    EXPECT_EQ(0, parse_json(sim().requests())["count"].asInt());
    // Null counts as success here, whereas the industry, area and group release functions answer 2
    // for it.
    EXPECT_EQ(0, orv_user_release(nullptr));
}

TEST_F(Enterprise, UsersAddListModifyDelete) {
    login();
    const int64_t ids[2] = {kGroupA, kGroupB};
    orv_user_data_t added{};
    // The null remark must arrive as empty text, and the struct is filled from the answer to the
    // add, without a separate get_info call.
    ASSERT_EQ(0, orv_user_add(kEntId, "new guy", nullptr, kRoleViewer, ids, 2, &added));
    Json::Value body = body_json(last_request("/v1/user/add"));
    EXPECT_EQ("new guy", body["account"].asString());
    EXPECT_EQ("", body["remark"].asString());
    // Ids travel as decimal text, not as JSON numbers, so no digit can be lost on the way.
    EXPECT_EQ("8000000000000000002", body["role_id"].asString());
    // The array is joined with commas, without spaces, in the order given.
    EXPECT_EQ("9007199254741002,9007199254741003", body["group_ids"].asString());
    // This id is 2^53 + 1. A detour through a double would turn it into 9007199254740992 and fail
    // here.
    EXPECT_EQ("9007199254740993", last_request("/v1/user/add")["query"]["ent_id"].asString());
    EXPECT_STRNE("", added.qid);
    EXPECT_STREQ("new guy", added.user_name);
    EXPECT_EQ(kRoleViewer, added.role_id);
    // ASSERT, because the next line indexes the array and needs two elements.
    ASSERT_EQ(2, added.department_count);
    EXPECT_EQ(kGroupB, added.department_ids[1]);
    // Copied out before the release; the later lookup, modify and delete steps all need this id.
    std::string new_qid = added.qid;
    // Release leaves the pointer null, so a second call finds no array to free.
    orv_user_release(&added);
    orv_user_release(&added);  // twice is harmless
    EXPECT_EQ(nullptr, added.department_ids);

    // No groups: the id list is the empty text and a (released) array still comes back.
    orv_user_data_t lone{};
    ASSERT_EQ(0, orv_user_add(kEntId, "lone", "r", 0, ids, 0, &lone));
    EXPECT_EQ("", body_json(last_request("/v1/user/add"))["group_ids"].asString());
    // A non-null pointer therefore doesn't mean there is an element to read; go by
    // department_count.
    EXPECT_NE(nullptr, lone.department_ids);
    EXPECT_EQ(0, lone.department_count);
    orv_user_release(&lone);

    // Four members now; a list of room 2 asks for 4, the retry fills them all.
    orv_user_data_t small[2] = {};
    // count is the room on the way in and the number of members on the way out. total starts at -1
    // so that an untouched value differs from a real 0.
    int count = 2, total = -1;
    EXPECT_EQ(4, orv_user_get_list(kEntId, 0, 10, small, &count, &total));
    EXPECT_EQ(4, count);
    EXPECT_EQ(-1, total);
    EXPECT_STREQ("", small[0].qid);  // nothing written
    orv_user_data_t users[4] = {};
    // count still holds the 4 reported by the failed call, which is exactly the room in users, so
    // it is passed on unchanged.
    ASSERT_EQ(0, orv_user_get_list(kEntId, 0, 10, users, &count, &total));
    EXPECT_EQ(4, count);
    EXPECT_EQ(4, total);
    Json::Value q = last_request("/v1/user/get_list")["query"];
    // Pages start at 0 for callers and at 1 on the wire.
    EXPECT_EQ("1", q["page"].asString());
    EXPECT_EQ("10", q["count"].asString());
    // Records are looked up by qid, so the test doesn't depend on the order of the list.
    const orv_user_data_t* owner = nullptr;
    const orv_user_data_t* mine = nullptr;
    for (auto& u : users) {
        if (std::string(u.qid) == kQid) owner = &u;
        if (new_qid == u.qid) mine = &u;
    }
    // Both pointers are dereferenced below, so the test must stop here if either member is absent.
    ASSERT_TRUE(owner && mine);
    EXPECT_STREQ("owner", owner->user_name);
    EXPECT_STREQ("Owner", owner->nick_name);
    EXPECT_STREQ("boss", owner->remark);
    EXPECT_EQ(kRoleAdmin, owner->role_id);
    ASSERT_EQ(1, owner->department_count);
    EXPECT_EQ(kGroupRoot, owner->department_ids[0]);
    EXPECT_TRUE(owner->is_creator);
    EXPECT_FALSE(mine->is_creator);
    // Each record owns its own id array. owner and mine point into users, so this waits until both
    // have been checked.
    for (auto& u : users) orv_user_release(&u);

    // Page and size as the platform counts them.
    struct Paging {
        int page, size;
        const char* want_page;
        const char* want_count;
    } paging[] = {{0, -1, "1", "10"}, {0, 0, "1", "0"}, {2, 3, "3", "3"}};
    for (const auto& p : paging) {
        orv_user_data_t u[4] = {};
        // Set again on each pass, because the call overwrites it with the number of members found.
        int c = 4;
        EXPECT_EQ(0, orv_user_get_list(kEntId, p.page, p.size, u, &c, nullptr));
        Json::Value qq = last_request("/v1/user/get_list")["query"];
        EXPECT_EQ(p.want_page, qq["page"].asString());
        EXPECT_EQ(p.want_count, qq["count"].asString());
        for (auto& x : u) orv_user_release(&x);
    }

    const int64_t one_group[1] = {kGroupA1};
    // The group list is replaced, not extended: the user was in kGroupA and kGroupB, and
    // afterwards kGroupA1 is the single entry.
    ASSERT_EQ(0, orv_user_modify(kEntId, new_qid.c_str(), "moved", kRoleAdmin, one_group, 1));
    orv_user_data_t info{};
    ASSERT_EQ(0, orv_user_get_info(kEntId, new_qid.c_str(), &info));
    EXPECT_STREQ("moved", info.remark);
    EXPECT_EQ(kRoleAdmin, info.role_id);
    ASSERT_EQ(1, info.department_count);
    EXPECT_EQ(kGroupA1, info.department_ids[0]);
    orv_user_release(&info);

    ASSERT_EQ(0, orv_user_delete(kEntId, new_qid.c_str()));
    // The user acted upon travels as appoint_qid, while qid names the signed-in user, as the logo
    // upload test shows.
    EXPECT_EQ(new_qid, body_json(last_request("/v1/user/delete"))["appoint_qid"].asString());
    orv_user_data_t gone{};
    // An unknown user gives 2002, well apart from the small codes 2 to 6 seen elsewhere in these
    // tests.
    EXPECT_EQ(2002, orv_user_get_info(kEntId, new_qid.c_str(), &gone));
}

TEST_F(Enterprise, UserRecordEdgeCases) {
    login();
    // Longer than the field: 31 characters are kept and the rest is dropped without an error.
    std::string long_qid(40, 'q');
    script(R"({"path":"/v1/user/info","body":{"code":0,"data":{"qid":")" + long_qid +
           R"(","role_ids":[true,"3",7.0,9],"department_ids":[1,"x",9007199254740993,2.5],"is_creator":"1"}}})");
    orv_user_data_t u{};
    ASSERT_EQ(0, orv_user_get_info(kEntId, "x", &u));
    EXPECT_EQ(long_qid.substr(0, 31), u.qid);
    // The first entry that is a whole number wins: true and "3" are passed over, 7.0 counts as 7,
    // and 9 is not reached.
    EXPECT_EQ(7, u.role_id);
    // Unlike roles, unusable department entries keep their place as 0. [1, "x", 9007199254740993,
    // 2.5] becomes 1, 0, 9007199254740993, 0, so the count stays 4.
    ASSERT_EQ(4, u.department_count);
    EXPECT_EQ(1, u.department_ids[0]);
    EXPECT_EQ(0, u.department_ids[1]);
    EXPECT_EQ(kEntId, u.department_ids[2]);
    EXPECT_EQ(0, u.department_ids[3]);
    // The text "1" is accepted as true.
    EXPECT_TRUE(u.is_creator);
    orv_user_release(&u);

    // An empty role list is fine and leaves role_id at 0. A list that is missing, is an object or
    // holds a null gives 6, and so does an add answered without a usable qid.
    struct Case {
        const char* path;
        const char* data;
        int want;
    } cases[] = {
        {"/v1/user/info", R"({"role_ids":[],"qid":"a"})", 0},
        {"/v1/user/get_list", R"({"total":3})", 6},
        {"/v1/user/get_list", R"({"list":{"a":1}})", 6},
        {"/v1/user/get_list", R"({"list":[{"qid":"a"},null]})", 6},
        {"/v1/user/add", R"({"qid":""})", 6},
        {"/v1/user/add", R"({})", 6},
    };
    for (const auto& c : cases) {
        script(std::string(R"({"path":")") + c.path + R"(","body":{"code":0,"data":)" + c.data + "}}");
        orv_user_data_t items[3] = {};
        int count = 3;
        const int64_t ids[1] = {1};
        // The path picks the export. For info and add, items serves as a pointer to one record;
        // count matters for the list call alone.
        int got = std::string(c.path) == "/v1/user/info"  ? orv_user_get_info(kEntId, "a", items)
                  : std::string(c.path) == "/v1/user/add" ? orv_user_add(kEntId, "a", "", 1, ids, 1, items)
                                                          : orv_user_get_list(kEntId, 0, 10, items, &count, nullptr);
        EXPECT_EQ(c.want, got) << c.data;
        EXPECT_EQ(0, items[0].role_id) << c.data;
        // Elements are written as they are read, so the record before the null is already filled
        // when the call fails with 6.
        if (std::string(c.data).find("null") != std::string::npos) {
            EXPECT_EQ(3, count);  // not updated on a null element
            EXPECT_STREQ("a", items[0].qid);
        }
        // Runs after failures too, since a partly filled array may own memory; releasing the
        // zeroed records does no harm.
        for (auto& x : items) orv_user_release(&x);
    }
}

// login() is left out on purpose: the option file is fetched without the sign-in gate.
TEST_F(Enterprise, OptionFileWithoutSignIn) {
    orv_ent_type_data_t types[4] = {};
    orv_ent_industry_data_t inds[4] = {};
    orv_ent_scale_data_t scales[4] = {};
    orv_ent_area_data_t areas[4] = {};
    int nt = 4, ni = 4, ns = 4, na = 4;
    // Each array is paired with its own count, which holds the room before the call and the number
    // of entries after it.
    ASSERT_EQ(0, orv_ent_get_config(types, &nt, inds, &ni, scales, &ns, areas, &na));
    EXPECT_EQ(2, nt);
    EXPECT_STREQ("School", types[1].name);
    EXPECT_EQ(2, types[1].id);
    ASSERT_EQ(2, ni);
    EXPECT_EQ(100000, inds[0].id);
    ASSERT_EQ(2, inds[0].child_count);
    EXPECT_STREQ("Supermarket", inds[0].children[0].name);
    EXPECT_EQ(0, inds[0].children[0].child_count);  // empty "children"
    // An empty child list gives a null pointer, unlike department_ids, which is non-null even with
    // no entries.
    EXPECT_EQ(nullptr, inds[0].children[0].children);
    EXPECT_EQ(0, inds[1].child_count);
    EXPECT_EQ(2, ns);
    EXPECT_STREQ("51-500", scales[1].name);
    ASSERT_EQ(2, na);
    ASSERT_EQ(1, areas[0].child_count);
    ASSERT_EQ(2, areas[0].children[0].child_count);
    EXPECT_STREQ("Binjiang", areas[0].children[0].children[1].name);
    // One call per top node covers the nodes below it. The loop also passes the two unused, zeroed
    // slots.
    for (auto& n : inds) orv_ent_release_industry(&n);
    for (auto& a : areas) orv_ent_release_area(&a);
    EXPECT_EQ(nullptr, areas[0].children);
    EXPECT_EQ(0, areas[0].child_count);

    // Only the areas asked for.
    orv_ent_area_data_t only[2] = {};
    int n = 2;
    // A null array with a null count skips that list.
    ASSERT_EQ(0, orv_ent_get_config(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, only, &n));
    EXPECT_EQ(2, n);
    for (auto& a : only) orv_ent_release_area(&a);

    // Too little room: 4 for types, 6 for the other lists; later lists untouched.
    orv_ent_type_data_t t1[1] = {};
    int c1 = 1;
    // The first call lowered na to 2. Setting it back to 4 gives the check below a value that
    // shows whether the areas were reached.
    na = 4;
    EXPECT_EQ(4, orv_ent_get_config(t1, &c1, nullptr, nullptr, nullptr, nullptr, areas, &na));
    EXPECT_EQ(2, c1);
    EXPECT_EQ(4, na);
    orv_ent_industry_data_t i1[1] = {};
    c1 = 1;
    nt = 4;
    // Lists are handled in order, so the types are already filled and nt is 2 when the industries
    // run out of room. c1 going from 1 to 2 tells the caller the room needed.
    EXPECT_EQ(6, orv_ent_get_config(types, &nt, i1, &c1, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(2, c1);
    EXPECT_EQ(2, nt);

    struct Case {
        const char* script;
        // A bad HTTP status gives 5 whatever the body holds; content that is not usable gives 6.
        // One null spoils the list even after a good element.
        int want;
    } cases[] = {
        {R"({"path":"/config/ent_conf.json","status":401,"body":{"type":[]}})", 5},
        {R"({"path":"/config/ent_conf.json","body":"not json"})", 6},
        {R"({"path":"/config/ent_conf.json","body":{"type":{"id":1}}})", 6},
        {R"({"path":"/config/ent_conf.json","body":{"type":[{"id":1},null]}})", 6},
        {R"({"path":"/config/ent_conf.json","body":{"area":[]}})", 6},  // "type" missing
    };
    for (const auto& c : cases) {
        script(c.script);
        orv_ent_type_data_t tt[4] = {};
        int k = 4;
        EXPECT_EQ(c.want, orv_ent_get_config(tt, &k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) << c.script;
    }
}

TEST_F(Enterprise, CreateModifyInfoListDelete) {
    login();
    orv_ent_data_t ent{};
    std::strcpy(ent.name, "New Co & Sons");
    std::strcpy(ent.brief, "brief");
    std::strcpy(ent.logo, "https://l/x.png");
    ent.type = 2;
    ent.industry = 100001;
    ent.scale = 2;
    std::strcpy(ent.contact, "Wang");
    std::strcpy(ent.phone, "138");
    std::strcpy(ent.email, "w@x.cn");
    std::strcpy(ent.area, "A-B-C");
    std::strcpy(ent.address, "Road 9");
    // The new id is written back into the caller's struct, and the modify, info and delete calls
    // below use it from there.
    ASSERT_EQ(0, orv_ent_create(&ent));
    // 2^62 is beyond both 32-bit integers and the range a double holds exactly, so a narrowed id
    // would fail.
    EXPECT_GT(ent.id, int64_t(1) << 62);  // a 64-bit id arrives whole
    Json::Value r = last_request("/v1/ent/create");
    Json::Value body = body_json(r);
    // The eleven fields set above, name to address. The id is not among them, because the platform
    // assigns it.
    EXPECT_EQ(11u, body.size());
    EXPECT_EQ("New Co & Sons", body["name"].asString());
    EXPECT_EQ("100001", body["industry"].asString());
    EXPECT_EQ("A-B-C", body["area"].asString());
    // There is no enterprise to name yet; modify, by contrast, puts the id in the query.
    EXPECT_FALSE(r["query"].isMember("ent_id"));

    orv_ent_data_t list[2] = {};
    int count = 2;
    ASSERT_EQ(0, orv_ent_get_list(list, &count));
    EXPECT_EQ(2, count);
    // The new enterprise comes after the one the simulator starts with.
    EXPECT_EQ(ent.id, list[1].id);

    std::strcpy(ent.name, "Renamed");
    ent.scale = 3;
    ASSERT_EQ(0, orv_ent_modify(&ent));
    EXPECT_EQ(std::to_string(ent.id), last_request("/v1/ent/modify")["query"]["ent_id"].asString());
    orv_ent_data_t info{};
    ASSERT_EQ(0, orv_ent_get_info(ent.id, &info));
    EXPECT_EQ(ent.id, info.id);
    EXPECT_STREQ("Renamed", info.name);
    EXPECT_EQ(3, info.scale);
    // The signed-in user becomes creator and sole member.
    EXPECT_STREQ(kQid, info.creator);
    EXPECT_EQ(1, info.member_count);
    EXPECT_EQ(1, info.department_count);

    // The simulator's built-in record: a change to its data must be matched here. The 4
    // departments are the root, kGroupA, kGroupA1 and kGroupB of the department tree test.
    orv_ent_data_t demo{};
    ASSERT_EQ(0, orv_ent_get_info(kEntId, &demo));
    EXPECT_EQ(kEntId, demo.id);
    EXPECT_STREQ("Demo Enterprise", demo.name);
    EXPECT_STREQ("Demo", demo.brief);
    EXPECT_EQ(1, demo.type);
    EXPECT_EQ(100001, demo.industry);
    EXPECT_EQ(2, demo.scale);
    EXPECT_STREQ("Li", demo.contact);
    EXPECT_STREQ("13800000000", demo.phone);
    EXPECT_STREQ("li@example.com", demo.email);
    EXPECT_STREQ("Zhejiang-Hangzhou-Xihu", demo.area);
    EXPECT_STREQ("1 Demo Road", demo.address);
    EXPECT_EQ(1, demo.certification);
    EXPECT_EQ(2, demo.certification_type);
    EXPECT_EQ(12, demo.device_count);
    EXPECT_EQ(4, demo.department_count);
    EXPECT_EQ(2, demo.member_count);
    EXPECT_EQ(2, demo.role_count);

    ASSERT_EQ(0, orv_ent_delete(ent.id));
    // The id is not in the body, which is empty for this call.
    EXPECT_EQ("", last_request("/v1/ent/delete")["body"].asString());
    count = 2;
    ASSERT_EQ(0, orv_ent_get_list(list, &count));
    EXPECT_EQ(1, count);

    // List answers: no "list" is an empty list; a null element is skipped but counted.
    script(R"({"path":"/v1/ent/list","body":{"code":0,"data":{}}})");
    count = 2;
    EXPECT_EQ(0, orv_ent_get_list(list, &count));
    EXPECT_EQ(0, count);
    script(R"({"path":"/v1/ent/list","body":{"code":0,"data":{"list":[null,{"id":5}]}}})");
    // A fresh zeroed array, so that slot 0 can show it was skipped; list still holds earlier
    // records. The user, app and group lists answer 6 to a null element instead.
    orv_ent_data_t two[2] = {};
    count = 2;
    EXPECT_EQ(0, orv_ent_get_list(two, &count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(0, two[0].id);
    EXPECT_EQ(5, two[1].id);
    script(R"({"path":"/v1/ent/list","body":{"code":0}})");
    count = 2;
    EXPECT_EQ(6, orv_ent_get_list(two, &count));
    // Without "data" the call fails and also clears the count, where a failed user list left it
    // alone.
    EXPECT_EQ(0, count);
}

TEST_F(Enterprise, LongTextsAreCut) {
    login();
    // 200 characters against a field that keeps 127 and the terminator.
    std::string creator(200, 'c');
    script(R"({"path":"/v1/ent/info","body":{"code":0,"data":{"info":{"creator":")" + creator + R"("}}}})");
    orv_ent_data_t e{};
    ASSERT_EQ(0, orv_ent_get_info(kEntId, &e));
    EXPECT_EQ(creator.substr(0, 127), e.creator);
}

TEST_F(Enterprise, UploadLogo) {
    login();
    // A writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/orvapi_logo_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(4, write(fd, "\xff\xd8\xff\xe0", 4));
    // Closed before the upload, which opens the file by its path.
    close(fd);
    char url[256];
    ASSERT_EQ(0, orv_ent_upload_logo(path, url, sizeof(url)));
    // 13 is the length of "/static/logo/". The file name behind it is left out of the comparison.
    EXPECT_EQ(sim().base_url() + "/static/logo/", std::string(url).substr(0, sim().base_url().size() + 13));
    Json::Value r = last_request("/v1/image/upload_logo");
    // Position 0 means the header starts with this text; the boundary parameter follows it.
    EXPECT_EQ(0u, r["headers"]["content-type"].asString().find("multipart/form-data"));
    EXPECT_EQ(kQid, r["query"]["qid"].asString());

    char small[16];
    // A short buffer is no error here, unlike a short list: the address is cut to 15 characters
    // plus the terminator.
    ASSERT_EQ(0, orv_ent_upload_logo(path, small, sizeof(small)));
    EXPECT_EQ(std::string(url).substr(0, 15), small);
    // Preset to 'x' so that the terminator can be seen to have been written; with size 1 nothing
    // else fits.
    char tiny[1] = {'x'};
    ASSERT_EQ(0, orv_ent_upload_logo(path, tiny, 1));
    EXPECT_EQ('\0', tiny[0]);

    script(R"({"path":"/v1/image/upload_logo","status":500})");
    // An HTTP failure and a local file that can't be opened both come back as 5.
    EXPECT_EQ(5, orv_ent_upload_logo(path, url, sizeof(url)));
    EXPECT_EQ(5, orv_ent_upload_logo("/nonexistent/logo.jpg", url, sizeof(url)));
    unlink(path);
}

TEST_F(Enterprise, AppsEnableAndList) {
    login();
    orv_app_data_t apps[4] = {};
    int count = 4, total = 0;
    // Size 0 becomes the default 10 here, while the user list sends 0 unchanged.
    ASSERT_EQ(0, orv_app_get_list(kEntId, true, 0, 0, apps, &count, &total));
    Json::Value q = last_request("/v1/app/get_enable")["query"];
    EXPECT_EQ("1", q["page"].asString());
    EXPECT_EQ("10", q["count"].asString());
    ASSERT_EQ(2, count);
    EXPECT_EQ(2, total);
    EXPECT_STREQ("personnel_management", apps[0].app_id);
    EXPECT_STREQ("Personnel", apps[0].title);
    EXPECT_STREQ("Staff records", apps[0].desc);
    EXPECT_STREQ("https://static.example/app1.png", apps[0].logo);
    EXPECT_EQ(1, apps[0].type);
    EXPECT_EQ(kLabelUser, apps[0].permission_label_id);  // beyond 32 bits, whole
    EXPECT_STREQ("1", apps[0].pc);
    EXPECT_TRUE(apps[0].enabled);
    EXPECT_TRUE(apps[1].enabled);

    // The flag picks the path: false goes to disable, true to enable.
    ASSERT_EQ(0, orv_app_set_enable(kEntId, "personnel_management", false));
    EXPECT_EQ("personnel_management", body_json(last_request("/v1/app/disable"))["app_id"].asString());
    orv_app_data_t off[4] = {};
    // Set beforehand so that the disabled list has to clear it.
    off[0].enabled = true;
    count = 4;
    ASSERT_EQ(0, orv_app_get_list(kEntId, false, -1, 5, off, &count, nullptr));
    q = last_request("/v1/app/get_disable")["query"];
    // The page is raised by one without a range check, so -1 goes out as "0"; the user list
    // refuses -1 with code 2.
    EXPECT_EQ("0", q["page"].asString());
    EXPECT_EQ("5", q["count"].asString());
    script(
        R"({"path":"/v1/app/get_disable","body":{"code":0,"data":{"apps":[{"app_id":"x"},{"app_id":"y","platform":null}]}}})");
    count = 4;
    // Entries with no "platform", or with null there, are still accepted. enabled follows from
    // which list was asked for, as the answer itself doesn't carry it.
    ASSERT_EQ(0, orv_app_get_list(kEntId, false, 0, 5, off, &count, nullptr));
    EXPECT_EQ(2, count);
    EXPECT_FALSE(off[0].enabled);
    EXPECT_FALSE(off[1].enabled);

    orv_app_data_t one[1] = {};
    count = 1;
    EXPECT_EQ(4, orv_app_get_list(kEntId, false, 0, 10, one, &count, nullptr));
    EXPECT_EQ(2, count);
    // Two apps were enabled at first; one was switched off and this one is switched on, which
    // makes two again.
    ASSERT_EQ(0, orv_app_set_enable(kEntId, "attendance", true));
    count = 4;
    ASSERT_EQ(0, orv_app_get_list(kEntId, true, 0, 10, apps, &count, nullptr));
    EXPECT_EQ(2, count);  // video_monitor and attendance

    script(R"({"path":"/v1/app/get_enable","body":{"code":0,"data":{"apps":[{"app_id":"x"},null]}}})");
    count = 4;
    EXPECT_EQ(6, orv_app_get_list(kEntId, true, 0, 10, apps, &count, nullptr));
    // Still the room passed in: on a null element the count is not updated.
    EXPECT_EQ(4, count);
}

TEST_F(Enterprise, DepartmentTreeAndGroups) {
    login();
    orv_group_data_t root{};
    ASSERT_EQ(0, orv_group_get_tree(kEntId, &root));
    EXPECT_EQ(kGroupRoot, root.id);
    EXPECT_STREQ("Head office", root.title);
    EXPECT_EQ(kEntId, root.ent_id);
    EXPECT_EQ(12, root.device_count);
    EXPECT_EQ(6, root.online_count);
    EXPECT_EQ(2, root.member_count);
    ASSERT_EQ(2, root.child_count);
    // Points into root's own array, so it may not be used once root is released.
    const orv_group_data_t& a = root.children[0];
    EXPECT_EQ(kGroupA, a.id);
    EXPECT_EQ(kGroupRoot, a.parent_id);
    ASSERT_EQ(1, a.child_count);
    EXPECT_EQ(kGroupA1, a.children[0].id);
    EXPECT_STREQ("Floor 1", a.children[0].title);
    EXPECT_EQ(0, a.children[0].child_count);  // empty "child"
    EXPECT_EQ(nullptr, a.children[0].children);
    EXPECT_EQ(0, root.children[1].child_count);  // no "child"
    // Release also resets the struct, which is why root can be filled again further down.
    EXPECT_EQ(0, orv_group_release(&root));
    EXPECT_EQ(0, root.child_count);
    EXPECT_EQ(nullptr, root.children);

    // Sent to the platform whole; the cut to 255 characters affects just the title in the returned
    // struct.
    std::string title(300, 't');
    orv_group_data_t added{};
    ASSERT_EQ(0, orv_group_add(kEntId, kGroupB, title.c_str(), &added));
    Json::Value body = body_json(last_request("/v1/group/add"));
    EXPECT_EQ(title, body["title"].asString());
    // When adding, group_id names the parent; when deleting, it names the group itself.
    EXPECT_EQ("9007199254741003", body["group_id"].asString());
    EXPECT_GT(added.id, int64_t(1) << 62);
    EXPECT_EQ(title.substr(0, 255), added.title);
    EXPECT_EQ(kEntId, added.ent_id);
    EXPECT_EQ(kGroupB, added.parent_id);

    ASSERT_EQ(0, orv_group_modify(kEntId, added.id, "Renamed"));
    ASSERT_EQ(0, orv_group_get_tree(kEntId, &root));
    // kGroupB had no children in the first tree, so this one is the group just added.
    ASSERT_EQ(1, root.children[1].child_count);
    EXPECT_STREQ("Renamed", root.children[1].children[0].title);
    EXPECT_EQ(added.id, root.children[1].children[0].id);
    // Frees the second tree; filling root again without this would lose the pointer to it.
    orv_group_release(&root);
    ASSERT_EQ(0, orv_group_delete(kEntId, added.id));
    EXPECT_EQ(std::to_string(added.id), body_json(last_request("/v1/group/delete"))["group_id"].asString());
    // Deleting the same group again gives 2003, not success.
    EXPECT_EQ(2003, orv_group_delete(kEntId, added.id));

    // A member's groups; room 0 asks for the number alone.
    orv_group_data_t groups[2] = {};
    int count = 0;
    EXPECT_EQ(4, orv_group_get_list(kEntId, "10002", groups, &count));
    EXPECT_EQ(2, count);
    // count is already 2 from the call above and matches the room in groups.
    ASSERT_EQ(0, orv_group_get_list(kEntId, "10002", groups, &count));
    EXPECT_EQ("10002", last_request("/v1/group/get_groups")["query"]["appoint_qid"].asString());
    EXPECT_EQ(kGroupA, groups[0].id);
    EXPECT_EQ(kGroupB, groups[1].id);
    for (auto& g : groups) orv_group_release(&g);

    struct Case {
        const char* path;
        const char* data;
        // An empty group list is valid, but a tree needs its "list". An add answered with empty
        // text as data still succeeds.
        int want;
    } cases[] = {
        {"/v1/group/get_groups", R"({"groups":[{"id":1},null]})", 6},  // never 4: callers retry on 4
        {"/v1/group/get_groups", R"({"groups":{}})", 6},
        {"/v1/group/get_groups", R"({"groups":[]})", 0},
        {"/v1/department/tree", R"({"list":null})", 6},
        {"/v1/department/tree", R"({})", 6},
        {"/v1/group/add", R"("")", 0},
    };
    for (const auto& c : cases) {
        script(std::string(R"({"path":")") + c.path + R"(","body":{"code":0,"data":)" + c.data + "}}");
        orv_group_data_t items[3] = {};
        int n = 3;
        std::string p = c.path;
        int got = p == "/v1/group/get_groups"  ? orv_group_get_list(kEntId, "q", items, &n)
                  : p == "/v1/department/tree" ? orv_group_get_tree(kEntId, items)
                                               : orv_group_add(kEntId, 1, "t", items);
        EXPECT_EQ(c.want, got) << c.data;
        // Matching "null]" rather than "null" leaves out the tree row, whose null is a member
        // value and not an array element.
        if (std::string(c.data).find("null]") != std::string::npos) {
            EXPECT_EQ(3, n);
        }
        for (auto& g : items) orv_group_release(&g);
    }
    script(R"({"path":"/v1/group/add","body":{"code":0}})");
    orv_group_data_t untouched{};
    // With no "data" at all the add fails, unlike the empty text above, and the caller's record
    // stays as it was.
    EXPECT_EQ(6, orv_group_add(kEntId, 1, "t", &untouched));
    EXPECT_STREQ("", untouched.title);
}

}  // namespace
