// Roles and permissions, cloud storage, messages, limits, the self-test
// cases and the library's export table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "orv_sim_fixture.h"

using namespace orv_test;

namespace {

// Adds nothing to OrvApiTest. The two fixture names only group the tests, so login(), script() and
// last_request() behave the same under both.
class Roles : public OrvApiTest {};
class Messages : public OrvApiTest {};

// Builds one permission group from a list of ids. Titles and names stay zeroed by calloc. The
// array is heap memory because the tests never free it themselves: they hang the group on a role
// and leave the cleanup to orv_role_release.
orv_permission_group_data_t label_with(std::initializer_list<int64_t> ids) {
    orv_permission_group_data_t g{};
    // An empty list returns a null array with a zero count. This avoids calloc(0), which may
    // return either null or a pointer that still has to be freed.
    if (ids.size() == 0) return g;
    g.permissions = static_cast<orv_permission_data_t*>(calloc(ids.size(), sizeof(orv_permission_data_t)));
    // The count doubles as the write index: {176, 177} fills slots 0 and 1 and leaves
    // permission_count at 2, exactly the allocated size.
    for (int64_t id : ids) g.permissions[g.permission_count++].id = id;
    return g;
}

// Follows one role through add, modify, list and delete. The steps depend on each other: the id
// that the add call returns is used by every later step on that role, and the list check counts on
// both added roles being there.
TEST_F(Roles, AddModifyDeleteWithPermissionIds) {
    orv_role_data_t role{};
    // The null check runs before the sign-in check, so a signed-out caller gets 2 for a null role
    // and 3 once the argument is valid.
    EXPECT_EQ(2, orv_role_add(kEntId, nullptr));
    EXPECT_EQ(3, orv_role_add(kEntId, &role));
    login();

    std::strcpy(role.title, "Guard & Co");
    std::strcpy(role.remark, "night");
    role.label_count = 3;
    role.labels = static_cast<orv_permission_group_data_t*>(calloc(3, sizeof(orv_permission_group_data_t)));
    // The middle group is left empty on purpose: the joined text must skip it without a doubled
    // comma, so {176, 177}, {} and {181} become "176,177,181".
    role.labels[0] = label_with({176, 177});
    role.labels[1] = label_with({});
    role.labels[2] = label_with({181});
    ASSERT_EQ(0, orv_role_add(kEntId, &role));
    Json::Value body = body_json(last_request("/v1/role/add"));
    EXPECT_EQ("Guard & Co", body["name"].asString());
    EXPECT_EQ("night", body["remark"].asString());
    EXPECT_EQ("0", body["is_admin"].asString());
    EXPECT_EQ("176,177,181", body["permission_ids"].asString());
    // New ids lie above 2^62, far past the 2^53 up to which a double holds every integer, so an id
    // that went through a double could come back rounded.
    EXPECT_GT(role.id, int64_t(1) << 62);
    // Copied out before the release, because the modify, list and delete steps below still need
    // the id.
    int64_t new_id = role.id;
    orv_role_release(&role);
    EXPECT_EQ(nullptr, role.labels);
    EXPECT_EQ(0, role.label_count);

    orv_role_data_t admin{};
    std::strcpy(admin.title, "Boss");
    admin.is_admin = true;
    admin.label_count = 1;
    admin.labels = static_cast<orv_permission_group_data_t*>(calloc(1, sizeof(orv_permission_group_data_t)));
    admin.labels[0] = label_with({176});
    // For an admin role the id list is left out of the request altogether, even though a label
    // with 176 is attached.
    ASSERT_EQ(0, orv_role_add(kEntId, &admin));
    body = body_json(last_request("/v1/role/add"));
    EXPECT_EQ("1", body["is_admin"].asString());
    EXPECT_FALSE(body.isMember("permission_ids"));
    orv_role_release(&admin);

    orv_role_data_t mod{};
    mod.id = new_id;
    std::strcpy(mod.title, "Renamed");
    ASSERT_EQ(0, orv_role_modify(kEntId, &mod));  // no labels: the empty id list
    body = body_json(last_request("/v1/role/modify"));
    EXPECT_EQ(std::to_string(new_id), body["role_id"].asString());
    EXPECT_EQ("", body["permission_ids"].asString());

    // Four slots for exactly four roles: the two that the simulator starts with and the two added
    // above. A completely filled array still counts as success; only a larger answer would not
    // fit.
    orv_role_data_t roles[4] = {};
    int count = 4;
    ASSERT_EQ(0, orv_role_get_list(kEntId, 0, roles, &count));
    ASSERT_EQ(4, count);
    EXPECT_EQ(kRoleAdmin, roles[0].id);
    EXPECT_STREQ("Administrator", roles[0].title);
    EXPECT_STREQ("all", roles[0].remark);
    EXPECT_TRUE(roles[0].is_admin);
    EXPECT_EQ(0, roles[0].permission_count);
    EXPECT_EQ(kRoleViewer, roles[1].id);
    EXPECT_FALSE(roles[1].is_admin);
    ASSERT_EQ(1, roles[1].permission_count);
    EXPECT_EQ(176, roles[1].permissions[0].id);
    EXPECT_STREQ("Live", roles[1].permissions[0].title);
    EXPECT_STREQ("live", roles[1].permissions[0].name);
    EXPECT_STREQ("Renamed", roles[2].title);
    EXPECT_EQ(0, roles[2].permission_count);
    EXPECT_EQ(nullptr, roles[0].labels);
    // The second release works on a struct that the first has already emptied. That holds only as
    // long as release clears the pointers and counts it has dealt with.
    for (auto& r : roles) {
        orv_role_release(&r);
        orv_role_release(&r);  // twice is harmless
    }

    ASSERT_EQ(0, orv_role_delete(kEntId, new_id));
    EXPECT_EQ(std::to_string(new_id), body_json(last_request("/v1/role/delete"))["role_id"].asString());
    // The platform's own code for a role that is already gone comes back unchanged as the return
    // value; it is not mapped to one of the library's small numbers.
    EXPECT_EQ(4001, orv_role_delete(kEntId, new_id));
}

// Sets the permissions of one label for several roles in a single request, then reads the roles
// back to see that the change took effect.
TEST_F(Roles, BindLabelPermissionsToSeveralRoles) {
    login();
    const int64_t ids[2] = {176, 177};
    // The items only point at the caller's id array. A null array with count 0 is valid input and
    // becomes an empty id text for that role.
    orv_role_permission_data_t items[2] = {{kRoleViewer, ids, 2}, {kRoleAdmin, nullptr, 0}};
    ASSERT_EQ(0, orv_role_set_permission_multi(kEntId, kLabelVideo, items, 2));
    Json::Value body = body_json(last_request("/v1/role/bind_label_permission"));
    EXPECT_EQ("7000000000001", body["permission_label_id"].asString());
    // role_permissions is JSON text held inside a string member, so the comparison is exact,
    // including the alphabetical key order. The role ids are bare numbers in it; a trip through a
    // double would turn the final 2 and 1 into other digits.
    EXPECT_EQ(R"([{"permission_ids":"176,177","role_id":8000000000000000002},)"
              R"({"permission_ids":"","role_id":8000000000000000001}])",
              body["role_permissions"].asString());
    orv_role_data_t roles[2] = {};
    int count = 2;
    ASSERT_EQ(0, orv_role_get_list(kEntId, 0, roles, &count));
    // The viewer role starts with the single permission 176, so a count of 2 shows that the
    // binding was stored and not merely accepted.
    EXPECT_EQ(2, roles[1].permission_count);
    for (auto& r : roles) orv_role_release(&r);

    // No items at all is not an argument error here: the call goes out with an empty JSON array.
    // The scripted reply answers that request, and an empty data object is enough for success.
    script(R"({"path":"/v1/role/bind_label_permission","body":{"code":0,"data":{}}})");
    EXPECT_EQ(0, orv_role_set_permission_multi(kEntId, kLabelVideo, nullptr, 0));
    EXPECT_EQ("[]", body_json(last_request("/v1/role/bind_label_permission"))["role_permissions"].asString());
    // Code 0 without a data member is not taken as success, even though this call has nothing to
    // read from the data.
    script(R"({"path":"/v1/role/bind_label_permission","body":{"code":0}})");
    EXPECT_EQ(6, orv_role_set_permission_multi(kEntId, kLabelVideo, items, 1));
}

TEST_F(Roles, PermissionLabels) {
    login();
    // One slot more than there are labels, so the count has to come down from the capacity 3 to
    // the real number 2.
    orv_permission_group_data_t labels[3] = {};
    int count = 3;
    ASSERT_EQ(0, orv_permission_get_group_list(kEntId, labels, &count));
    ASSERT_EQ(2, count);
    EXPECT_EQ(kLabelVideo, labels[0].permission_label_id);  // 64-bit, whole
    EXPECT_STREQ("video", labels[0].name);
    ASSERT_EQ(2, labels[0].permission_count);
    EXPECT_EQ(177, labels[0].permissions[1].id);
    EXPECT_EQ(3, labels[1].permission_count);
    // The loop also releases the third slot, which was never filled; a zeroed struct is valid
    // input for release.
    for (auto& l : labels) orv_permission_release(&l);
    EXPECT_EQ(0, labels[0].permission_count);
    EXPECT_EQ(nullptr, labels[0].permissions);

    orv_permission_data_t perms[3] = {};
    count = 3;
    ASSERT_EQ(0, orv_permission_get_list(kEntId, kLabelUser, perms, &count));
    EXPECT_EQ("7000000000002",
              last_request("/v1/permission/get_label_permission")["query"]["permission_label_id"].asString());
    ASSERT_EQ(3, count);
    EXPECT_EQ(183, perms[2].id);
    EXPECT_STREQ("user_modify", perms[2].name);
    // Two slots for three permissions: the call fails with 4 but still sets count to the needed 3,
    // so a caller can allocate that many and try again.
    orv_permission_data_t two[2] = {};
    count = 2;
    EXPECT_EQ(4, orv_permission_get_list(kEntId, kLabelUser, two, &count));
    EXPECT_EQ(3, count);

    // Odd replies for the two list calls, each called with room for three. A final count of 3
    // beside a 6 means the caller's count was left alone. The group list has already set it to 2
    // when it meets the null element, while the role list has not. Four roles for three slots give
    // 4 and the needed count 4.
    struct Case {
        const char* path;
        const char* data;
        int want, want_count;
    } cases[] = {
        {"/v1/permission/get_all",
         R"({"list":[{"permission_lable_id":12,"permission_label_id":99,"permissions":[{"id":1},null]}]})", 0, 1},
        {"/v1/permission/get_all", R"({"list":[{"name":"a"},null]})", 6, 2},
        {"/v1/permission/get_all", R"({"list":{}})", 6, 3},
        {"/v1/role/tree", R"({"list":[]})", 6, 3},
        {"/v1/role/tree", R"([{"permissions":[{"id":5}]},null])", 6, 3},
        {"/v1/role/tree", R"([{},{},{},{}])", 4, 4},
    };
    for (const auto& c : cases) {
        // Wraps the row's text as the data member of an otherwise successful reply, so only the
        // shape of the data can make the call fail.
        script(std::string(R"({"path":")") + c.path + R"(","body":{"code":0,"data":)" + c.data + "}}");
        // Input capacity and output count share this variable, so it has to be set again for every
        // row.
        int n = 3;
        if (std::string(c.path) == "/v1/role/tree") {
            orv_role_data_t roles[3] = {};
            // A marker in the caller's struct: the scripted role has no "info" member, so nothing
            // may overwrite the 42.
            roles[0].id = 42;
            EXPECT_EQ(c.want, orv_role_get_list(kEntId, 0, roles, &n)) << c.data;
            // Two role rows expect 6. The permission count tells them apart: with an object in
            // place of the list nothing was filled, while the other row filled its first role
            // before it failed on the null.
            if (c.want == 6 && roles[0].permission_count) {
                EXPECT_EQ(42, roles[0].id);  // no "info": kept
                EXPECT_EQ(5, roles[0].permissions[0].id);
            }
            // Released after failed calls too, because a call that stops at a bad element may
            // already have allocated permissions for the ones before it.
            for (auto& r : roles) orv_role_release(&r);
        } else {
            orv_permission_group_data_t g[3] = {};
            EXPECT_EQ(c.want, orv_permission_get_group_list(kEntId, g, &n)) << c.data;
            if (c.want == 0) {
                // The scripted group carries both spellings of the key. The value under
                // "permission_lable_id" is the one that arrives; the 99 under the other spelling
                // does not.
                EXPECT_EQ(12, g[0].permission_label_id);
                ASSERT_EQ(2, g[0].permission_count);
                EXPECT_EQ(0, g[0].permissions[1].id);  // a null element stays zeroed
            }
            for (auto& x : g) orv_permission_release(&x);
        }
        EXPECT_EQ(c.want_count, n) << c.data;
    }
}

// Lists cloud storage orders, assigns devices to one of them and checks that the order's use count
// follows.
TEST_F(Messages, CloudStorageOrders) {
    // As with roles, a missing argument is reported before a missing sign-in: 2 for the null
    // serial, then 3 for complete arguments.
    EXPECT_EQ(2, orv_cloud_storage_assign(kEntId, "o", "pk", nullptr));
    EXPECT_EQ(3, orv_cloud_storage_assign(kEntId, "o", "pk", "sn"));
    login();
    orv_order_data_t orders[4] = {};
    int count = 4, total = 0;
    // Zero for both paging arguments is accepted and goes out as page 1 with 10 entries.
    ASSERT_EQ(0, orv_cloud_storage_get_list(kEntId, 0, 0, orders, &count, &total));
    Json::Value q = last_request("/v1/cloud_storage/get_order_list")["query"];
    EXPECT_EQ("1", q["page"].asString());
    EXPECT_EQ("10", q["count"].asString());
    ASSERT_EQ(2, count);
    EXPECT_EQ(2, total);
    EXPECT_STREQ("ORD001", orders[0].order_id);
    EXPECT_STREQ("C7D", orders[0].commodity_id);
    EXPECT_STREQ("7-day cloud", orders[0].commodity_name);
    EXPECT_EQ(7, orders[0].storage_period);
    EXPECT_EQ(365, orders[0].service_period);
    EXPECT_EQ(10, orders[0].total);
    EXPECT_EQ(8, orders[0].surplus);
    EXPECT_EQ(2, orders[0].used);
    EXPECT_STREQ("99.00", orders[0].pay_price);

    // Only the serial numbers are filled in. The multi call takes nothing else from the device
    // records for "sns" and joins them with commas in array order.
    orv_device_data_t devs[3] = {};
    std::strcpy(devs[0].sn, "SN000003");
    std::strcpy(devs[1].sn, "SN000004");
    std::strcpy(devs[2].sn, "SN000005");
    ASSERT_EQ(0, orv_cloud_storage_assign_multi(kEntId, "ORD002", devs, 3));
    Json::Value body = body_json(last_request("/v1/cloud_storage/assignment"));
    EXPECT_EQ("SN000003,SN000004,SN000005", body["sns"].asString());
    EXPECT_EQ("ORD002", body["order_id"].asString());
    // The single-device call uses the same endpoint and member as the multi call, just with one
    // serial in the list.
    ASSERT_EQ(0, orv_cloud_storage_assign(kEntId, "ORD002", "pk_cam01", "SN000006"));
    EXPECT_EQ("SN000006", body_json(last_request("/v1/cloud_storage/assignment"))["sns"].asString());
    count = 4;
    // The total is optional, so null may be passed for it. The 4 used places below are the three
    // serials of the multi call plus this one.
    ASSERT_EQ(0, orv_cloud_storage_get_list(kEntId, 0, 10, orders, &count, nullptr));
    EXPECT_EQ(4, orders[1].used);
    EXPECT_EQ(5001, orv_cloud_storage_assign(kEntId, "NOPE", "pk", "SN000001"));

    // Too small an array is reported differently here than by orv_permission_get_list. The count
    // still tells how many entries there are, and the slot stays untouched.
    orv_order_data_t one[1] = {};
    count = 1;
    EXPECT_EQ(6, orv_cloud_storage_get_list(kEntId, 0, 10, one, &count, nullptr));  // 6, not 4
    EXPECT_EQ(2, count);
    EXPECT_STREQ("", one[0].order_id);
}

// Covers the message categories: listing them, switching one or all of them, and asking for the
// state of one.
TEST_F(Messages, Categories) {
    orv_message_category_data_t cats[5] = {};
    int count = 0;
    // A count of 0 offers no room for an answer and is refused as an invalid argument, before the
    // sign-in check gives its 3.
    EXPECT_EQ(2, orv_message_get_category_list(kEntId, 0, 10, cats, &count, nullptr));
    count = 5;
    EXPECT_EQ(3, orv_message_get_category_list(kEntId, 0, 10, cats, &count, nullptr));
    login();
    // Marks the second slot: an answer with one category must leave everything behind the first
    // slot as the caller had it.
    std::strcpy(cats[1].id, "keep");
    cats[0].enable = true;
    int total = 0;
    ASSERT_EQ(0, orv_message_get_category_list(kEntId, 0, 10, cats, &count, &total));
    EXPECT_EQ(1, count);
    EXPECT_EQ(1, total);
    EXPECT_STREQ("100000", cats[0].id);
    EXPECT_STREQ("\xe8\xa7\x86\xe9\xa2\x91\xe6\xb6\x88\xe6\x81\xaf", cats[0].name);
    EXPECT_TRUE(cats[0].enable);
    EXPECT_STREQ("keep", cats[1].id);
    // Listing does not ask for the state of each category; that path is used only by the two
    // enable calls below.
    EXPECT_EQ(0, request_count("/v1/user/set_message"));

    orv_message_category_data_t out{};
    EXPECT_EQ(2, orv_message_set_category_enable(kEntId, "100000", true, nullptr));
    EXPECT_EQ(2, orv_message_set_category_enable(kEntId, nullptr, true, &out));
    ASSERT_EQ(0, orv_message_set_category_enable(kEntId, "100000", true, &out));
    Json::Value q = last_request("/v1/user/set_message")["query"];
    EXPECT_EQ("1", q["open"].asString());
    EXPECT_EQ("100000", q["app_id"].asString());
    EXPECT_STREQ("100000", out.id);
    EXPECT_TRUE(out.enable);
    // An empty id is allowed while a null one is not. It drops app_id from the query, and the
    // result carries an empty id as well.
    ASSERT_EQ(0, orv_message_set_category_enable(kEntId, "", false, &out));
    q = last_request("/v1/user/set_message")["query"];
    EXPECT_FALSE(q.isMember("app_id"));
    EXPECT_EQ("0", q["open"].asString());
    EXPECT_STREQ("", out.id);
    EXPECT_FALSE(out.enable);
    script(R"({"path":"/v1/user/set_message","status":500})");
    EXPECT_EQ(5, orv_message_set_category_enable(kEntId, "100000", true, &out));
    EXPECT_FALSE(out.enable);  // a failed request leaves the flag

    orv_message_category_data_t state{};
    state.enable = true;
    // Reading the state uses the same path as setting it. The absence of "open" is what makes the
    // request a query, so that parameter must never slip into this call.
    ASSERT_EQ(0, orv_message_get_category_enable(kEntId, "100000", &state));
    EXPECT_FALSE(last_request("/v1/user/set_message")["query"].isMember("open"));
    EXPECT_STREQ("100000", state.id);
    EXPECT_TRUE(state.enable);  // not read from the answer
}

// Checks the defaults of a message query, paging by time, replies that do not fit and who frees
// the texts of a message.
TEST_F(Messages, ListPagingAndRelease) {
    login();
    orv_message_data_t msgs[20] = {};
    // The total starts at -1 so that the 0 expected below must have been written by the call.
    int count = 20, total = -1;
    // Time 0, sort 2 and limit 0 are all replaced or dropped: the time becomes a moment shortly
    // after now, the sort is left out of the query and the limit goes out as 100.
    ASSERT_EQ(0, orv_message_get_message_list(kEntId, "100000", 0, 2, 0, msgs, &count, &total));
    Json::Value q = last_request("/v2/message/channel/notification/list")["query"];
    EXPECT_EQ("100", q["limit"].asString());
    EXPECT_FALSE(q.isMember("sort"));
    EXPECT_EQ("100000", q["app_id"].asString());
    // Compared with a fixed lower bound instead of the clock, so the check does not depend on how
    // long the request took.
    int64_t sent = std::stoll(q["time"].asString());
    EXPECT_GT(sent, 1700000000000LL + 5000);  // now + 5 s
    EXPECT_EQ(20, count);
    EXPECT_EQ(0, total);
    EXPECT_STREQ("msg-020", msgs[0].id);  // newest first
    EXPECT_EQ(kEntId, msgs[0].ent_id);
    EXPECT_STREQ("100000", msgs[0].app_id);
    EXPECT_STREQ("person", msgs[0].action);
    ASSERT_NE(nullptr, msgs[0].text);
    EXPECT_STREQ("Motion on camera 9", msgs[0].text);
    ASSERT_NE(nullptr, msgs[0].extend);
    EXPECT_STREQ("{\"sn\": \"SN000009\"}", msgs[0].extend);
    // Message n is dated n minutes after 1700000000000, so number 20 has 1700001200000. The time
    // cursors further down are built from the same rule.
    EXPECT_EQ(1700000000000LL + 20 * 60000, msgs[0].ctime);
    ASSERT_NE(nullptr, msgs[0].source);
    // Each message owns its text, extend and source, so every filled slot has to be released
    // separately.
    for (auto& m : msgs) orv_message_release(&m);
    EXPECT_EQ(nullptr, msgs[0].text);

    // Pages by time run from the cursor on: message 9 and the older ones; from
    // message 1's time only message 1 is left.
    orv_message_data_t page[10] = {};
    // The limit of 5 cuts the answer, not the 10 free slots: starting at message 9 the call
    // returns five messages and sets count to 5.
    count = 10;
    ASSERT_EQ(0,
              orv_message_get_message_list(kEntId, nullptr, 1700000000000LL + 9 * 60000, 0, 5, page, &count, nullptr));
    q = last_request("/v2/message/channel/notification/list")["query"];
    EXPECT_EQ("0", q["sort"].asString());
    EXPECT_EQ("5", q["limit"].asString());
    EXPECT_FALSE(q.isMember("app_id"));
    EXPECT_EQ(5, count);
    EXPECT_STREQ("msg-009", page[0].id);
    for (auto& m : page) orv_message_release(&m);
    count = 10;
    // An empty app id works like the null one above: the query carries no app_id, and messages of
    // every category are eligible.
    ASSERT_EQ(0, orv_message_get_message_list(kEntId, "", 1700000000000LL + 60000, 1, 10, page, &count, nullptr));
    ASSERT_EQ(1, count);
    EXPECT_STREQ("msg-001", page[0].id);
    orv_message_release(&page[0]);
    EXPECT_FALSE(last_request("/v2/message/channel/notification/list")["query"].isMember("app_id"));

    // Ten messages for three slots: nothing is filled, and count reports the 10 that came, so
    // there is nothing to release here.
    orv_message_data_t small[3] = {};
    count = 3;
    EXPECT_EQ(6, orv_message_get_message_list(kEntId, nullptr, 0, 1, 10, small, &count, nullptr));  // 6, not 4
    EXPECT_EQ(10, count);
    EXPECT_EQ(nullptr, small[0].text);

    // An object in place of the array and a null element both fail and leave the caller's count at
    // 3. An empty text, a number in place of a text and a null all end as null pointers, so
    // callers must check these members before reading them.
    struct Case {
        const char* data;
        int want;
    } cases[] = {
        {R"({"list":[]})", 6},
        {R"([{"id":"a","text":"","extend":5,"source":null}])", 0},
        {R"([{"id":"a","text":"t"},null])", 6},
    };
    for (const auto& c : cases) {
        script(std::string(R"({"path":"/v2/message/channel/notification/list","body":{"code":0,"data":)") + c.data +
               "}}");
        orv_message_data_t m[3] = {};
        int n = 3;
        EXPECT_EQ(c.want, orv_message_get_message_list(kEntId, nullptr, 5, 1, 10, m, &n, nullptr)) << c.data;
        EXPECT_EQ(c.want == 0 ? 1 : 3, n) << c.data;
        if (c.want == 0) {
            EXPECT_EQ(nullptr, m[0].text);
            EXPECT_EQ(nullptr, m[0].extend);
            EXPECT_EQ(nullptr, m[0].source);
        }
        // Runs over all three slots after every row, whether they were filled, partly filled or
        // never touched.
        for (auto& x : m) EXPECT_EQ(0, orv_message_release(&x));
    }
    // Null is accepted and counts as success, so callers need no check of their own.
    EXPECT_EQ(0, orv_message_release(nullptr));
}

// Checks which messages disappear for a given id list, and that an empty list goes to a different
// endpoint.
TEST_F(Messages, DeleteExactlyTheNamedOnes) {
    login();
    ASSERT_EQ(0, orv_message_delete_message_list(kEntId, nullptr, "msg-003,msg-005"));
    // The enterprise id travels in the body here and not in the query. Its value is 2^53 + 1, the
    // first integer a double cannot hold; rounding would turn the final 3 into a 2.
    Json::Value r = last_request("/v1/message/delete");
    Json::Value body = body_json(r);
    EXPECT_EQ("msg-003,msg-005", body["msg_id"].asString());
    EXPECT_EQ("9007199254740993", body["ent_id"].asString());
    EXPECT_FALSE(body.isMember("app_id"));
    EXPECT_FALSE(r["query"].isMember("ent_id"));

    // Returns the ids of the messages still on the platform. The 30 slots are more than the 20
    // there are at the start, so one call sees them all. The ids are copied into the set before
    // the release.
    auto remaining = [&] {
        orv_message_data_t m[30] = {};
        int n = 30;
        EXPECT_EQ(0, orv_message_get_message_list(kEntId, nullptr, 0, 1, 30, m, &n, nullptr));
        std::set<std::string> ids;
        for (int i = 0; i < n; ++i) ids.insert(m[i].id);
        for (auto& x : m) orv_message_release(&x);
        return ids;
    };
    std::set<std::string> left = remaining();
    EXPECT_EQ(18u, left.size());
    EXPECT_EQ(0u, left.count("msg-003"));
    EXPECT_EQ(0u, left.count("msg-005"));
    EXPECT_EQ(1u, left.count("msg-004"));

    // One unknown id: the platform refuses and deletes none.
    EXPECT_EQ(6001, orv_message_delete_message_list(kEntId, "100000", "msg-001,msg-999"));
    // The refused request was still sent and recorded, so its body can be checked. A non-empty app
    // id is added beside the message ids.
    EXPECT_EQ("100000", body_json(last_request("/v1/message/delete"))["app_id"].asString());
    EXPECT_EQ(18u, remaining().size());
    // The platform's own text is stored under its code and can be read after the call.
    EXPECT_STREQ("message not found: msg-999", orv_err_msg(6001));

    // Deleting follows the same rule as the binding of permissions: a reply with code 0 but no
    // data gives 6.
    script(R"({"path":"/v1/message/delete","body":{"code":0}})");
    EXPECT_EQ(6, orv_message_delete_message_list(kEntId, nullptr, "msg-001"));

    // Nothing named: everything goes, through delete_all with only ent_id.
    ASSERT_EQ(0, orv_message_delete_message_list(kEntId, "", nullptr));
    body = body_json(last_request("/v1/message/delete_all"));
    EXPECT_EQ(1u, body.size());
    EXPECT_EQ(0u, remaining().size());

    // No gate of its own: the platform answers a signed-out request.
    orv_user_logout();
    EXPECT_EQ(102, orv_message_delete_message_list(kEntId, nullptr, nullptr));
    // One request came from the signed-in call and one from the signed-out call, which shows that
    // the 102 is the platform's answer and not a local check.
    EXPECT_EQ(2, request_count("/v1/message/delete_all"));
}

// Reads the three sets of limits and checks that a partial answer changes only the values it
// names.
TEST_F(Messages, Limits) {
    EXPECT_EQ(2, orv_other_get_limit_info(kEntId, nullptr));
    login();
    orv_user_limit_t lim{};
    ASSERT_EQ(0, orv_other_get_limit_info(kEntId, &lim));
    EXPECT_EQ(10, lim.limits[0].dep_max);
    EXPECT_EQ(20, lim.limits[0].user_max);
    EXPECT_EQ(50, lim.limits[0].device_max);
    EXPECT_EQ(5, lim.limits[0].role_max);
    EXPECT_EQ(500, lim.limits[1].device_max);
    EXPECT_EQ(0, lim.limits[2].role_max);

    // The limits are an object keyed by the array index, so "1" fills limits[1], and the text "7"
    // is read as a number. The negative markers in entries 0 and 2 show that missing keys leave
    // the caller's values alone.
    script(R"({"path":"/v1/certifycation/limits","body":{"code":0,"data":{"limits":{"1":{"dep_max":"7"}}}}})");
    orv_user_limit_t part{};
    part.limits[0].dep_max = -1;
    part.limits[2].user_max = -2;
    ASSERT_EQ(0, orv_other_get_limit_info(kEntId, &part));
    EXPECT_EQ(-1, part.limits[0].dep_max);
    EXPECT_EQ(7, part.limits[1].dep_max);
    EXPECT_EQ(-2, part.limits[2].user_max);
    // Without a usable limits object the call fails with 6, and the 7 from the previous answer
    // stays in place.
    script(R"({"path":"/v1/certifycation/limits","body":{"code":0,"data":{"limits":null}}})");
    EXPECT_EQ(6, orv_other_get_limit_info(kEntId, &part));
    EXPECT_EQ(7, part.limits[1].dep_max);
}

// Runs the library's built-in cases by name and checks their return numbers and the requests they
// cause.
TEST_F(Messages, SelfTestCasesRunOnlyByName) {
    struct Case {
        // A 1 means that no case has this name; a group prefix such as "user" is not enough. The
        // other numbers are those of the API call behind the case: 2 for a refused argument, 3 for
        // a missing sign-in, and 0 for the one call here that works signed out.
        const char* name;
        int want;
    } signed_out[] = {
        {nullptr, 1},          {"user", 1},          {"cloud", 1},
        {"nosuch_case", 1},    {"user_nosuch", 1},   {"user_add", 2},
        {"ent_get_config", 0}, {"user_get_list", 3}, {"cloud_storage_get_list", 3},
        {"role_get_list2", 3}, {"device_search", 3},
    };
    for (const auto& c : signed_out) EXPECT_EQ(c.want, orv_unit_test(c.name)) << (c.name ? c.name : "null");
    // Nothing but the option file reached the platform.
    EXPECT_EQ(1, parse_json(sim().requests())["count"].asInt());

    login();
    // Empties the simulator's request record, which includes the sign-in just made, so that the
    // size check below counts only the three cases.
    sim().request("DELETE", "/__sim/requests");
    EXPECT_EQ(2001, orv_unit_test("group_get_tree"));  // enterprise 0 does not exist
    EXPECT_EQ(2001, orv_unit_test("role_get_list1"));
    EXPECT_EQ(2001, orv_unit_test("permission_get_group_list"));
    Json::Value all = parse_json(sim().requests())["requests"];
    ASSERT_EQ(3u, all.size());
    for (const auto& r : all) EXPECT_EQ("GET", r["method"].asString());  // reads only

    // The platform refuses enterprise 0 here as well, but the request has been recorded by then,
    // so the body that the case builds can still be checked.
    ASSERT_EQ(2001, orv_unit_test("role_add"));
    EXPECT_EQ("176,181,182,183", body_json(last_request("/v1/role/add"))["permission_ids"].asString());
    EXPECT_EQ(2001, orv_unit_test("role_set_permission_multi"));
    EXPECT_EQ(R"([{"permission_ids":"","role_id":434},{"permission_ids":"184,185","role_id":435}])",
              body_json(last_request("/v1/role/bind_label_permission"))["role_permissions"].asString());
    // Unlike the cases above, this one succeeds and really creates an enterprise, so it belongs
    // after the read-only checks.
    EXPECT_EQ(0, orv_unit_test("ent_create"));
    EXPECT_EQ("AAC2", body_json(last_request("/v1/ent/create"))["name"].asString());
}

// Exactly the C API and the logger's getInstance leave the library.
TEST(Exports, OnlyTheCApi) {
    // nm -D reads the dynamic symbol table, and --defined-only drops the symbols that the library
    // merely imports. Its error output is discarded, so a failing nm shows up as an empty set of
    // names in the final comparison.
    std::string cmd = std::string("nm -D --defined-only ") + ORVAPI_LIBRARY + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof(line), p)) {
        std::string s(line);
        // The name follows the last space, and the line still ends in a newline. For "0000 T
        // orv_x" plus newline the size is 13 and the space is at 6, so 13 - 6 - 2 = 5 characters
        // are taken: "orv_x".
        size_t sp = s.rfind(' ');
        names.insert(s.substr(sp + 1, s.size() - sp - 2));
    }
    pclose(p);
    // The comparison is exact both ways: a new public function must be added here, and a helper
    // that becomes visible by accident fails the test. The last entry is a mangled name because it
    // is a C++ member function.
    const char* want[] = {"orv_version",
                          "orv_set_log_level",
                          "orv_set_log_func",
                          "orv_set_host",
                          "orv_set_http_proxy",
                          "orv_set_https_ca_path",
                          "orv_set_https_ca_file",
                          "orv_err_msg",
                          "orv_user_login",
                          "orv_user_logout",
                          "orv_user_add",
                          "orv_user_delete",
                          "orv_user_modify",
                          "orv_user_get_info",
                          "orv_user_get_list",
                          "orv_user_release",
                          "orv_ent_get_config",
                          "orv_ent_create",
                          "orv_ent_delete",
                          "orv_ent_modify",
                          "orv_ent_get_info",
                          "orv_ent_get_list",
                          "orv_ent_upload_logo",
                          "orv_ent_release_industry",
                          "orv_ent_release_area",
                          "orv_app_set_enable",
                          "orv_app_get_list",
                          "orv_group_add",
                          "orv_group_delete",
                          "orv_group_modify",
                          "orv_group_get_tree",
                          "orv_group_get_list",
                          "orv_group_release",
                          "orv_device_bind",
                          "orv_device_unbind",
                          "orv_device_set_title",
                          "orv_device_set_group",
                          "orv_device_set_group_multi",
                          "orv_device_get_list",
                          "orv_device_search",
                          "orv_device_get_info",
                          "orv_device_get_ai_info",
                          "orv_role_add",
                          "orv_role_delete",
                          "orv_role_modify",
                          "orv_role_set_permission_multi",
                          "orv_role_get_list",
                          "orv_role_release",
                          "orv_permission_get_group_list",
                          "orv_permission_get_list",
                          "orv_permission_release",
                          "orv_cloud_storage_assign",
                          "orv_cloud_storage_assign_multi",
                          "orv_cloud_storage_get_list",
                          "orv_message_get_category_list",
                          "orv_message_set_category_enable",
                          "orv_message_get_category_enable",
                          "orv_message_get_message_list",
                          "orv_message_delete_message_list",
                          "orv_message_release",
                          "orv_other_get_limit_info",
                          "orv_unit_test",
                          "_ZN6varnel4xlog11ILogManager11getInstanceEv"};
    // Comparing sets makes the order of this list and of nm's output irrelevant.
    std::set<std::string> expected(std::begin(want), std::end(want));
    EXPECT_EQ(expected, names);
}

}  // namespace
