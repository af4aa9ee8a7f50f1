// The data cache's own logic, with answers handed to it as the worker would
// (its result signals) and the requests it sends read from the facade's
// signals; the facade is cut from its worker, so nothing leaves the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "data_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "signal_catcher.h"

using namespace data_test;

namespace {

typedef data_config_t::device_list_t device_list_t;

// Zeroing the whole record makes every field not set here read as 0 or as an empty string, so a
// test fills in just the names or counts it needs afterwards.
std::shared_ptr<orv_ent_data_t> ent(int64_t id, int cert = 0, int type = 0) {
    auto e = std::make_shared<orv_ent_data_t>();
    std::memset(e.get(), 0, sizeof(*e));
    e->id = id;
    e->certification = cert;
    e->certification_type = type;
    return e;
}

// The did is the department the record itself names. It need not be the list the record is put
// into: the camera tests place a record with one did in the list of another. snprintf cuts texts
// that are too long and keeps them terminated.
std::shared_ptr<orv_device_data_t> dev(const std::string& id, int64_t did, const char* pk = "pk_a",
                                       const char* sn = "") {
    auto d = std::make_shared<orv_device_data_t>();
    std::memset(d.get(), 0, sizeof(*d));
    std::snprintf(d->id, sizeof(d->id), "%s", id.c_str());
    std::snprintf(d->product_key, sizeof(d->product_key), "%s", pk);
    std::snprintf(d->sn, sizeof(d->sn), "%s", sn);
    d->did = did;
    return d;
}

// Ids run from "d<from>" upwards, so overlapping ranges make repeated devices: devs(7, 0, 4) gives
// d0 to d3, and devs(7, 2, 4) gives d2 to d5, of which d2 and d3 are repeats.
device_list_t devs(int64_t did, int from, int count) {
    device_list_t out;
    for (int i = from; i < from + count; ++i) out.push_back(dev("d" + std::to_string(i), did));
    return out;
}

// With an error number the list is ignored and data stays empty, as a failed page has no devices
// to offer. The context is null unless given.
std::shared_ptr<orv_data<device_list_t>> page_result(const device_list_t& list, int err_no = 0, void* ctx = nullptr) {
    auto r = std::make_shared<orv_data<device_list_t>>();
    r->err_no = err_no;
    r->err_msg = err_no ? "failed" : "";
    r->context = ctx;
    if (!err_no) r->data = list;
    return r;
}

// Comparing ids as a vector checks the order of a list as well as its members.
std::vector<std::string> ids_of(const device_list_t& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d->id);
    return out;
}

// Each test gets its own facade and cache. A test calls the cache, reads the requests that come
// out of the facade's signals, and plays the server by emitting result signals on the facade's
// worker.
class CacheCore : public ::testing::Test {
protected:
    void SetUp() override {
        // The disconnect below must come before any request is made. It cuts only the facade's
        // signals to its worker; results emitted on the worker still reach the cache, which the
        // tests depend on.
        api_.reset(new orv_api());
        // Requests stop at the facade: the tests read them there.
        QObject::disconnect(api_.get(), nullptr, api_->worker(), nullptr);
        cache_.reset(new data_config_t(api_.get()));
        // The clocks read the members at each call, so a test moves time by changing mono_ or
        // wall_ and needs no sleeping.
        cache_->set_clocks([this] { return mono_; }, [this] { return wall_; });
        // The settings object is shared by the whole process. Without this reset, the enterprise
        // remembered by one test could decide which one the next test starts with.
        app_config_t::instance()->last_ent_id = 0;
    }
    void TearDown() override {
        // The cache holds a plain pointer to the facade, so it has to go first.
        cache_.reset();
        api_.reset();
    }
    orv_worker* w() { return api_->worker(); }
    // Lists two enterprises and makes the first current. After select(5), enterprise 6 is thus
    // known but not current, which suits it for answers that must be ignored. A failed ASSERT here
    // leaves only this helper, and the test goes on.
    void select(int64_t id) {
        cache_->set_ent_list({ent(id), ent(id + 1)});
        ASSERT_TRUE(cache_->set_current_ent(id));
    }

    // The start values are arbitrary, as only differences count. mono_ drives the window that
    // blocks repeated list requests, wall_ the age of media stream data.
    int64_t mono_ = 1000000;
    int64_t wall_ = 1700000000000LL;
    std::unique_ptr<orv_api> api_;
    std::unique_ptr<data_config_t> cache_;
};

}  // namespace

// The current enterprise follows the list, the last used one and explicit
// choices; a details update is visible through the current record at once.
TEST_F(CacheCore, CurrentEnterpriseFollowsListAndChoices) {
    auto changed = catch_signal(cache_.get(), &data_config_t::ent_changed);
    app_config_t::instance()->last_ent_id = 12;
    // The remembered id 12 wins over the first entry, 11.
    cache_->set_ent_list({ent(11), ent(12), ent(13)});
    EXPECT_EQ(12, cache_->get_current_ent_id());
    ASSERT_EQ(1u, changed->count());
    // The signal's first value says whether the current id became another one. It is false when
    // only the record behind the same id was replaced or chosen again.
    EXPECT_TRUE(std::get<0>(changed->last()));
    EXPECT_EQ(12, app_config_t::instance()->last_ent_id);

    cache_->set_ent_list({ent(13), ent(12)});  // still listed: same id, new record
    EXPECT_FALSE(std::get<0>(changed->last()));
    // With 12 gone from the list, the choice falls back to an enterprise that is still there.
    cache_->set_ent_list({ent(13)});
    EXPECT_EQ(13, cache_->get_current_ent_id());
    EXPECT_TRUE(std::get<0>(changed->last()));

    EXPECT_FALSE(cache_->set_current_ent(99));
    // Choosing the enterprise that is already current succeeds and still signals once, with false.
    const size_t before = changed->count();
    EXPECT_TRUE(cache_->set_current_ent(13));
    EXPECT_EQ(before + 1, changed->count());
    EXPECT_FALSE(std::get<0>(changed->last()));

    auto renamed = ent(13, 2, 1);
    std::snprintf(renamed->name, sizeof(renamed->name), "Renamed");
    auto list_changed = catch_signal(cache_.get(), &data_config_t::ent_list_changed);
    EXPECT_TRUE(cache_->update_ent(renamed, false));
    // Pointers are compared: the current record is the very object passed in, so no stale copy
    // stays behind after an update.
    EXPECT_EQ(renamed, cache_->get_current_ent());
    EXPECT_EQ(8, std::get<1>(list_changed->last()));
    EXPECT_FALSE(std::get<0>(changed->last()));

    EXPECT_TRUE(cache_->add_ent(ent(14)));
    EXPECT_FALSE(cache_->add_ent(ent(14)));
    EXPECT_TRUE(cache_->remove_ent(13));
    // Removing the current enterprise moves on to a remaining one. When none is left, the id
    // becomes 0, which stands for no enterprise.
    EXPECT_EQ(14, cache_->get_current_ent_id());
    EXPECT_TRUE(std::get<0>(changed->last()));
    EXPECT_TRUE(cache_->remove_ent(14));
    EXPECT_EQ(0, cache_->get_current_ent_id());
}

// Log-out empties everything of the account; an enterprise change keeps the
// enterprises and what is not tied to one enterprise.
TEST_F(CacheCore, ClearAtLogOutLeavesNothingOfTheAccount) {
    // The calls up to the connections fill one of each kind of data, so that the two clears below
    // can be told apart by what survives them.
    select(5);
    cache_->set_device_list(7, 0, 1, {dev("a", 7)});
    cache_->set_device_search_list(0, {dev("found", 8)});
    cache_->mark_device_list_requested(5, 9);
    cache_->add_unread_message(5, "motion");
    cache_->set_limit_info(std::make_shared<orv_user_limit_t>());
    auto media = std::make_shared<iot_media_stream_data_t>();
    media->time = wall_;
    cache_->set_old_device_auth_data("pk", "dn", "tk", media);
    cache_->set_device_auth_data("pk", "dn", "tk", std::make_shared<iot_camera_auth_data_t>());

    std::vector<std::string> order;
    // The receiver is declared after `order`, so it is destroyed first and takes its connections
    // along before the vector they write to is gone.
    QObject r;
    QObject::connect(cache_.get(), &data_config_t::ent_list_changed, &r, [&] { order.push_back("ent"); });
    QObject::connect(cache_.get(), &data_config_t::user_list_changed, &r, [&] { order.push_back("user"); });
    QObject::connect(cache_.get(), &data_config_t::app_list_changed, &r, [&] { order.push_back("app"); });
    QObject::connect(cache_.get(), &data_config_t::group_tree_changed, &r, [&] { order.push_back("group"); });
    QObject::connect(cache_.get(), &data_config_t::device_list_changed, &r, [&] { order.push_back("device"); });
    QObject::connect(cache_.get(), &data_config_t::role_list_changed, &r, [&] { order.push_back("role"); });

    // With false as the first argument this is the enterprise change: the enterprises, the search
    // results and the limits survive, and no "ent" signal is sent.
    cache_->clear(false, true);
    EXPECT_EQ((std::vector<std::string>{"user", "app", "group", "device", "role"}), order);
    EXPECT_EQ(5, cache_->get_current_ent_id());
    EXPECT_TRUE(cache_->get_device_list(7).empty());
    EXPECT_EQ(1u, cache_->get_device_search_list().size());
    EXPECT_TRUE(cache_->get_limit_info());

    order.clear();
    cache_->clear(true, true);
    // At log-out the enterprise signal comes ahead of the others, so listeners learn first that
    // the enterprise is gone.
    EXPECT_EQ("ent", order.front());
    EXPECT_EQ(0, cache_->get_current_ent_id());
    EXPECT_TRUE(cache_->get_device_search_list().empty());
    // Device lookup also covers records known only from a search, so clearing the search list has
    // to forget them too.
    EXPECT_FALSE(cache_->get_device("found"));
    EXPECT_FALSE(cache_->is_device_list_requesting(5, 9));
    // Starting from -1 proves that the call writes a 0 and does not just leave the variable alone.
    int unread = -1;
    cache_->get_unread_message_count(5, "", &unread);
    EXPECT_EQ(0, unread);
    EXPECT_FALSE(cache_->get_limit_info());
    EXPECT_FALSE(cache_->get_old_device_auth_data("pk", "dn", "tk"));
    EXPECT_FALSE(cache_->get_device_auth_data("pk", "dn", "tk"));
}

TEST_F(CacheCore, GroupTreeEdits) {
    // The tree arrives as plain structs whose children pointers lead into arrays owned by the
    // caller, here the local variables kids and grandkid.
    orv_group_data_t kids[2], grandkid[1];
    std::memset(kids, 0, sizeof(kids));
    std::memset(grandkid, 0, sizeof(grandkid));
    auto root = std::make_shared<orv_group_data_t>();
    std::memset(root.get(), 0, sizeof(*root));
    root->id = 1;
    root->child_count = 2;
    root->children = kids;
    kids[0].id = 2;
    kids[0].parent_id = 1;
    kids[0].child_count = 1;
    kids[0].children = grandkid;
    kids[1].id = 3;
    kids[1].parent_id = 1;
    grandkid[0].id = 4;
    grandkid[0].parent_id = 2;
    auto tree = catch_signal(cache_.get(), &data_config_t::group_tree_changed);
    cache_->set_group_tree(root);
    root->children = nullptr;  // the cache keeps nodes of its own
    // Group 4 is a child of 2, yet it is listed after 3. A depth-first walk would give 1, 2, 4, 3
    // and fail here.
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4}), cache_->get_group_ids());
    EXPECT_EQ(0, std::get<0>(tree->last()));
    EXPECT_EQ(1, std::get<1>(tree->last()));

    auto g = std::make_shared<orv_group_data_t>();
    std::memset(g.get(), 0, sizeof(*g));
    g->id = 5;
    // A group whose parent is not in the tree is refused; it is not hung under the root.
    g->parent_id = 99;
    EXPECT_FALSE(cache_->add_group(g));
    g->parent_id = 3;
    EXPECT_TRUE(cache_->add_group(g));
    // Adding a child must also raise the count in its parent, here from 0 to 1.
    EXPECT_EQ(1, cache_->get_group(3)->child_count);
    EXPECT_FALSE(cache_->add_group(g));  // the same id twice under one parent

    std::snprintf(g->title, sizeof(g->title), "New title");
    // The second argument selects what is taken over: 2 leaves the title alone and 8 copies it.
    // The empty title after the first call also shows that the cached node does not share memory
    // with `g`.
    EXPECT_TRUE(cache_->update_group(g, 2));
    EXPECT_STREQ("", cache_->get_group(5)->title);
    EXPECT_TRUE(cache_->update_group(g, 8));
    EXPECT_STREQ("New title", cache_->get_group(5)->title);

    // Removal takes the whole subtree: 4 goes with its parent 2, and the root's count drops from 2
    // to 1.
    EXPECT_TRUE(cache_->remove_group(2));
    EXPECT_FALSE(cache_->get_group(2));
    EXPECT_FALSE(cache_->get_group(4));
    EXPECT_EQ(1, cache_->get_group(1)->child_count);
    // A removal reports the id of the removed group itself, not that of its parent 1, whereas
    // setting the whole tree reported 0.
    EXPECT_EQ(2, std::get<0>(tree->last()));
    EXPECT_EQ(4, std::get<1>(tree->last()));
    EXPECT_FALSE(cache_->remove_group(2));
}

// A group loads page after page by itself; a failed page keeps what was
// loaded and is asked again a bounded number of times; ids already listed
// are not listed twice, and a full page of nothing new ends the pass.
TEST_F(CacheCore, DeviceListPaging) {
    select(5);
    // Only the address matters: it serves as a mark that must come back unchanged with each
    // follow-up request.
    int ctx_value = 0;
    void* ctx = &ctx_value;
    auto sent = catch_signal(api_.get(), &orv_api::device_get_list);
    auto finish = catch_signal(cache_.get(), &data_config_t::device_async_get_list_finish);
    auto failed = catch_signal(cache_.get(), &data_config_t::device_get_list_async_failed);

    ASSERT_TRUE(cache_->device_get_list_async(5, 7, 0, 4, ctx));
    EXPECT_FALSE(cache_->device_get_list_async(5, 7, 0, 4, ctx));  // outstanding
    // The answer says 10 devices exist, and 4 are loaded. The cache therefore asks for page 1
    // unprompted, which makes the second request after the one sent by the call above.
    emit w()->device_get_list_finished(5, 7, 0, 4, 10, page_result(devs(7, 0, 4), 0, ctx));
    ASSERT_EQ(2u, sent->count());
    EXPECT_EQ(1, std::get<2>(sent->last()));
    EXPECT_EQ(ctx, std::get<4>(sent->last()));

    // Page 1 fails: nothing stored, the page is asked again, up to a bound.
    for (int i = 0; i < data_config_t::kMaxPageRetries; ++i) {
        emit w()->device_get_list_finished(5, 7, 1, 4, 0, page_result({}, 5, ctx));
        EXPECT_EQ(1, std::get<2>(sent->last()));
        EXPECT_EQ(4u, cache_->get_device_list(7).size());
    }
    EXPECT_EQ(0u, failed->count());
    // One failure more than the retry bound: the pass now gives up, with a single failure signal
    // and a finish that carries false.
    emit w()->device_get_list_finished(5, 7, 1, 4, 0, page_result({}, 5, ctx));
    ASSERT_EQ(1u, failed->count());
    ASSERT_EQ(1u, finish->count());
    EXPECT_FALSE(std::get<1>(finish->last()));
    int total = 0, page = 0;
    // The failed pass leaves the earlier progress readable: 4 devices, the total of 10, and 0 as
    // the last page stored.
    EXPECT_EQ(4u, cache_->get_device_list(7, &total, &page).size());
    EXPECT_EQ(10, total);
    EXPECT_EQ(0, page);

    // Started again: page 1 repeats d2, d3 beside new ones.
    ASSERT_TRUE(cache_->device_get_list_async(5, 7, 1, 4, ctx));
    // The page holds d2, d3, d4 and d5. Only the last two are new, so the list grows from 4 to 6
    // and, being short of 10, leads to a request for page 2.
    auto mixed = devs(7, 2, 2);
    auto more = devs(7, 4, 2);
    mixed.insert(mixed.end(), more.begin(), more.end());
    emit w()->device_get_list_finished(5, 7, 1, 4, 10, page_result(mixed, 0, ctx));
    EXPECT_EQ((std::vector<std::string>{"d0", "d1", "d2", "d3", "d4", "d5"}), ids_of(cache_->get_device_list(7)));
    EXPECT_EQ(2, std::get<2>(sent->last()));
    // A full page that adds nothing new ends the pass.
    const size_t requests = sent->count();
    // Six of ten are listed, but d2 to d5 are all known. Asking on would let a server that repeats
    // its pages keep the cache loading without end, so the pass finishes as a success.
    emit w()->device_get_list_finished(5, 7, 2, 4, 10, page_result(devs(7, 2, 4), 0, ctx));
    EXPECT_EQ(requests, sent->count());
    EXPECT_TRUE(std::get<1>(finish->last()));

    // The last page completes the group.
    ASSERT_TRUE(cache_->device_get_list_async(5, 7, 2, 4, ctx));
    // d6 to d9 bring the list to the total of 10. The page then reads as the constant for a
    // complete group and no longer as a page number.
    emit w()->device_get_list_finished(5, 7, 2, 4, 10, page_result(devs(7, 6, 4), 0, ctx));
    EXPECT_EQ(10u, cache_->get_device_list(7, nullptr, &page).size());
    EXPECT_EQ(data_config_t::kPagesComplete, page);
    EXPECT_TRUE(std::get<1>(finish->last()));

    // Page 0 starts over; an answer for another enterprise changes nothing
    // and keeps the group's request mark.
    ASSERT_TRUE(cache_->device_get_list_async(6, 8, 0, 4, ctx));
    emit w()->device_get_list_finished(6, 8, 0, 4, 1, page_result(devs(8, 0, 1)));
    EXPECT_TRUE(cache_->get_device_list(8).empty());
    // The request named enterprise 6 and the question names 5, yet the mark for group 8 is found,
    // and it blocks the next request until the window is over.
    EXPECT_TRUE(cache_->is_device_list_requesting(5, 8));
    // The window is tested at its edge: one millisecond before the end a new request is refused,
    // and exactly at the end it is accepted.
    mono_ += data_config_t::kListRequestWindowMs - 1;
    EXPECT_FALSE(cache_->device_get_list_async(5, 8, 0, 4, ctx));
    mono_ += 1;
    EXPECT_TRUE(cache_->device_get_list_async(5, 8, 0, 4, ctx));
    // Without a usable total (-1), the page size decides: 2 devices on a page of 4 mean that
    // nothing follows.
    emit w()->device_get_list_finished(5, 8, 0, 4, -1, page_result(devs(8, 0, 2)));
    EXPECT_TRUE(std::get<1>(finish->last()));  // a short page ends a pass with no total
    EXPECT_EQ(2u, cache_->get_device_list(8).size());
}

TEST_F(CacheCore, DeviceRecordsAndSearch) {
    select(5);
    // "a" comes twice in one page and must be listed once, so three records give two entries.
    cache_->set_device_list(7, 0, 3, {dev("a", 7, "pk_a", "SN1"), dev("a", 7), dev("b", 7, "pk_b", "SN2")});
    EXPECT_EQ(2u, cache_->get_device_list(7).size());
    EXPECT_EQ("SN2", cache_->get_device_sn("pk_b"));
    EXPECT_EQ("b", cache_->get_device_id("pk_b", "SN2", true));
    // Both texts exist, but on different devices. The key and the serial number must match on the
    // same record.
    EXPECT_EQ("", cache_->get_device_id("pk_a", "SN2", true));

    auto search = catch_signal(cache_.get(), &data_config_t::device_async_search_finish);
    // Far beyond 32 bits, so a group id narrowed to int anywhere on its way through the signal
    // would no longer compare equal.
    const int64_t big_group = 9007199254741002LL;
    emit w()->device_search_finished(5, "x", big_group, 0, 10, 1, page_result({dev("s", big_group)}));
    ASSERT_EQ(1u, search->count());
    EXPECT_EQ(big_group, std::get<2>(search->last()));  // all 64 bits
    // A search hit can be looked up although no department list has been loaded with it.
    EXPECT_TRUE(cache_->get_device("s"));
    EXPECT_FALSE(cache_->add_device(dev("s", 7), true));                     // known from the search
    emit w()->device_search_finished(6, "x", 0, 0, 10, 0, page_result({}));  // stale
    EXPECT_EQ(1u, search->count());

    auto changed = catch_signal(cache_.get(), &data_config_t::device_list_changed);
    auto info = catch_signal(cache_.get(), &data_config_t::device_info_changed);
    EXPECT_TRUE(cache_->update_device(dev("c", 9), 0, true));  // unknown: added to its group
    EXPECT_EQ(9, std::get<0>(changed->last()));
    EXPECT_EQ(2, std::get<1>(changed->last()));
    EXPECT_TRUE(cache_->update_device(dev("a", 9), 0, true));  // moved from 7 to 9
    // One signal came from adding "c" and two from moving "a": first the department it left, with
    // 4, then the one it joined.
    ASSERT_EQ(3u, changed->count());
    EXPECT_EQ(7, std::get<0>(changed->calls()[1]));
    EXPECT_EQ(4, std::get<1>(changed->calls()[1]));
    EXPECT_EQ(1u, cache_->get_device_list(7).size());
    // The department stays the same this time, so the change is announced as device info, with the
    // flags passed in, and not as a move.
    EXPECT_TRUE(cache_->update_device(dev("a", 9), 8, true));
    EXPECT_EQ(8, std::get<1>(info->last()));
    EXPECT_TRUE(cache_->remove_device("a", true));
    EXPECT_FALSE(cache_->get_device("a"));
    EXPECT_FALSE(cache_->remove_device("a", true));
}

// A department's list may hold a camera of one of its sub-departments (a
// page lists it there): removing, moving or changing the camera reaches
// every list that holds it, and reloading one list keeps the record of a
// camera that another list still holds.
TEST_F(CacheCore, CameraListedUnderAnotherDepartment) {
    select(5);
    const int64_t parent = 10, sub = 20, target = 30;
    typedef std::vector<std::pair<int64_t, int>> signals_t;
    // Each row starts from a freshly built state, runs `change` and then compares the three lists,
    // the signals in their order, and whether the camera can still be looked up.
    const struct {
        const char* name;
        bool sub_loaded;  // the sub-department's own list holds the camera too
        std::function<void()> change;
        std::vector<std::string> parent_ids, sub_ids, target_ids;
        // Expected order: the camera's own department first, even when its list was not loaded,
        // then other lists that held it, then the target of a move. A list that already shows the
        // camera and becomes its department gets just a 2, with no 4 before it.
        signals_t changes;
        bool known;
    } cases[] = {
        {"removed, listed under the parent only", false,
         [&] { EXPECT_TRUE(cache_->remove_device("x", true)); }, {"p1"}, {}, {}, {{sub, 4}, {parent, 4}}, false},
        {"removed, listed under both", true, [&] { EXPECT_TRUE(cache_->remove_device("x", true)); }, {"p1"}, {}, {},
         {{sub, 4}, {parent, 4}}, false},
        {"moved, listed under the parent only", false,
         [&] { EXPECT_TRUE(cache_->update_device(dev("x", target), 0, true)); }, {"p1"}, {}, {"x"},
         {{sub, 4}, {parent, 4}, {target, 2}}, true},
        {"moved, listed under both", true, [&] { EXPECT_TRUE(cache_->update_device(dev("x", target), 0, true)); },
         {"p1"}, {}, {"x"}, {{sub, 4}, {parent, 4}, {target, 2}}, true},
        {"moved up into the parent", true, [&] { EXPECT_TRUE(cache_->update_device(dev("x", parent), 0, true)); },
         {"p1", "x"}, {}, {}, {{sub, 4}, {parent, 2}}, true},
        {"parent reloaded without it, then removed", true,
         [&] {
             // The reload drops "x" from the parent's list only. The sub-department still lists
             // it, so its record must survive, and the later removal signals just the
             // sub-department.
             cache_->set_device_list(parent, 0, 1, {dev("p1", parent)});
             EXPECT_TRUE(cache_->get_device("x"));
             EXPECT_TRUE(cache_->remove_device("x", true));
         },
         {"p1"}, {}, {}, {{parent, 1}, {sub, 4}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lists from the previous row must not leak into this one. Enterprise 5 stays current, as
        // the first argument is false.
        cache_->clear(false, false);
        cache_->set_device_list(parent, 0, 2, {dev("p1", parent), dev("x", sub)});
        if (c.sub_loaded) cache_->set_device_list(sub, 0, 1, {dev("x", sub)});
        // Recording starts after the lists are set up, so only the signals of the change itself
        // are compared.
        signals_t seen;
        QObject r;
        QObject::connect(cache_.get(), &data_config_t::device_list_changed, &r,
                         [&](int64_t g, int flags) { seen.emplace_back(g, flags); });
        c.change();
        EXPECT_EQ(c.parent_ids, ids_of(cache_->get_device_list(parent)));
        EXPECT_EQ(c.sub_ids, ids_of(cache_->get_device_list(sub)));
        EXPECT_EQ(c.target_ids, ids_of(cache_->get_device_list(target)));
        EXPECT_EQ(c.changes, seen);
        EXPECT_EQ(c.known, static_cast<bool>(cache_->get_device("x")));
    }

    // Changed within its department: every list shows the new record.
    cache_->clear(false, false);
    cache_->set_device_list(parent, 0, 2, {dev("p1", parent), dev("x", sub)});
    cache_->set_device_list(sub, 0, 1, {dev("x", sub)});
    auto renamed = dev("x", sub, "pk_new");
    EXPECT_TRUE(cache_->update_device(renamed, 8, true));
    // The same object must appear in both lists, and at its old position, so an update does not
    // reorder the parent's list.
    EXPECT_EQ(renamed, cache_->get_device_list(parent)[1]);
    EXPECT_EQ(renamed, cache_->get_device_list(sub)[0]);
}

TEST_F(CacheCore, ProductCapabilityQueries) {
    product_support_map map;
    // The entries mix normal products with odd input: numbers as text, text as numbers, missing
    // fields, too many items, and a key longer than its field.
    parse_product_support(R"({
        "one": {"ptz_capability": 1, "channel": [{"index": 0, "lens_type": 3}]},
        "two": {"ptz_capability": 1, "connect_mode": "cellular",
                "channel": [{"index": 0, "lens_type": 0}, {"index": 1, "lens_type": 1}],
                "multi_clarity_mode": [{"data": [{"index": 1, "clarity": [1, 2]}, {"index": 0, "clarity": [3]}]},
                                       {"data": []}]},
        "wide": {"clarity_modes": [4, 5], "channel": [{"index": 0}, {"index": 1}],
                 "multi_clarity_mode": [{"data": [{"index": 0, "clarity": [1]}]}]},
        "many": {"clarity_modes": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,"19",{"x":1}],
                 "channel": [{"index": 0}, {"index": 1}, {"index": 2}, {"index": 3}], "connect_mode": "WiFi",
                 "product_name": 7, "bitrate_type_count": "3"},
        "a_product_key_that_is_far_too_long_to_fit": {}
    })",
                          map);
    // Five keys go in and four come out: the one that is too long is dropped, not shortened, since
    // a cut key could match another product.
    ASSERT_EQ(4u, map.size());
    // The list has 20 entries and is cut at 16. In the same way, the four channels listed are cut
    // to 3.
    EXPECT_EQ(16, map["many"]->clarity_mode_count);
    EXPECT_EQ(3, map["many"]->channel_count);
    // A number given for the name is read as text, and a count given as text is read as a number.
    // A missing bitrate count becomes 2.
    EXPECT_STREQ("7", map["many"]->product_name);
    EXPECT_EQ(3, map["many"]->bitrate_type_count);
    EXPECT_EQ(2, map["one"]->bitrate_type_count);
    EXPECT_EQ(0, map["wide"]->channels[0].clarity_mode_count);  // data shorter than channel
    // Input that is no JSON, or whose top level is not an object, adds nothing and leaves the
    // products parsed earlier in place.
    parse_product_support("not json", map);
    parse_product_support("[1, 2]", map);
    EXPECT_EQ(4u, map.size());

    data_config_t::product_list_t list;
    for (const auto& p : map) list.push_back(p.second);
    cache_->set_product_support_list(list);

    // Queries about an unknown product answer with defaults and do not fail, so callers need no
    // check of their own before the products are loaded.
    EXPECT_EQ(2, cache_->get_bitrate_type_count("unknown"));
    EXPECT_EQ(1, cache_->get_channel_count("unknown"));
    EXPECT_EQ(1, cache_->get_lens_type("unknown", 0));
    EXPECT_FALSE(cache_->get_ptz_capability("unknown", 0));
    EXPECT_FALSE(cache_->is_cellular_device(nullptr));

    // The input gives this channel lens_type 3, but with a single channel the value is not used.
    EXPECT_EQ(1, cache_->get_lens_type("one", 0));  // one channel: always 1
    EXPECT_TRUE(cache_->get_ptz_capability("one", 0));
    EXPECT_EQ(2, cache_->get_channel_count("two"));
    EXPECT_EQ(1, cache_->get_lens_type("two", 1));
    // The product has the capability, yet channel 1, whose lens_type is 1, answers no. Channel 5
    // does not exist and gets the product's answer, yes.
    EXPECT_FALSE(cache_->get_ptz_capability("two", 1));
    EXPECT_TRUE(cache_->get_ptz_capability("two", 0));
    EXPECT_TRUE(cache_->get_ptz_capability("two", 5));
    EXPECT_TRUE(cache_->is_cellular_device("two"));
    EXPECT_FALSE(cache_->is_cellular_device("many"));

    // The 42 shows the difference between two cases: an unknown product leaves the caller's vector
    // untouched, while a known product without the asked channel (9) empties it.
    std::vector<int> modes{42};
    cache_->get_clarity_modes("unknown", modes, 0);
    EXPECT_EQ(std::vector<int>{42}, modes);
    // The input lists index 1 before index 0, so the right modes come out only if entries are
    // matched by index and not by position.
    cache_->get_clarity_modes("two", modes, 1);
    EXPECT_EQ((std::vector<int>{1, 2}), modes);
    cache_->get_clarity_modes("two", modes, 0);
    EXPECT_EQ(std::vector<int>{3}, modes);
    cache_->get_clarity_modes("two", modes, 9);
    EXPECT_TRUE(modes.empty());
    // This product's per-channel data was dropped for being shorter than its channel list, so the
    // modes of the whole product, 4 and 5, are used.
    cache_->get_clarity_modes("wide", modes, 1);
    EXPECT_EQ((std::vector<int>{4, 5}), modes);
}

TEST_F(CacheCore, EventTypesAnswerFromTheCacheOnceKnown) {
    auto sent = catch_signal(api_.get(), &orv_api::product_get_event_type_list);
    auto finish = catch_signal(cache_.get(), &data_config_t::product_async_get_event_type_list_finish);
    int c1 = 0, c2 = 0;
    cache_->product_get_event_type_list_async("pk", "tok", &c1);
    ASSERT_EQ(1u, sent->count());
    typedef data_config_t::event_type_list_t list_t;
    auto r = std::make_shared<orv_data<list_t>>();
    r->data.push_back(std::make_shared<iot_event_type_data_t>());
    emit w()->product_get_event_type_list_finished("pk", "tok", r);
    ASSERT_EQ(1u, finish->count());
    // A different token still gets the cached answer: what counts is the product key. No second
    // request is sent.
    cache_->product_get_event_type_list_async("pk", "other", &c2);
    EXPECT_EQ(1u, sent->count());
    ASSERT_EQ(2u, finish->count());  // before the call returned
    // The answer from the cache must carry the context of the present caller, not that of the
    // request that filled it.
    EXPECT_EQ(&c2, finish->result()->context);
    EXPECT_EQ(1u, finish->result()->data.size());
}

TEST_F(CacheCore, MessagesCountsAndCategories) {
    select(5);
    auto pushed = [&](int64_t ent_id, const char* action) {
        auto m = std::make_shared<orv_message_data_t>();
        std::memset(m.get(), 0, sizeof(*m));
        m->ent_id = ent_id;
        std::snprintf(m->action, sizeof(m->action), "%s", action);
        cache_->on_push_message_received(m);
    };
    auto changed = catch_signal(cache_.get(), &data_config_t::message_list_changed);
    for (const char* a : {"A", "A", "A", "B", ""}) pushed(5, a);
    pushed(6, "A");
    // Each push is announced, including the one without an action and the one for enterprise 6,
    // neither of which shows up in the counts for 5.
    EXPECT_EQ(6u, changed->count());
    EXPECT_EQ(16, std::get<1>(changed->last()));
    int n = 0;
    cache_->get_unread_message_count(5, "A", &n);
    EXPECT_EQ(3, n);
    // An empty action asks for the sum over all actions: three A and one B make 4.
    cache_->get_unread_message_count(5, "", &n);
    EXPECT_EQ(4, n);

    auto readed = catch_signal(cache_.get(), &data_config_t::message_all_readed);
    auto passed = catch_signal(cache_.get(), &data_config_t::message_async_get_message_list_finish);
    // A first page that failed to load was never shown: nothing is read.
    for (int err : {ORV_NET_DISCONNECT, ORV_NET_SERVER_EXCEPT, ORV_NOT_LOGIN, ORV_ACCOUNT_EXPIRED}) {
        auto failed = std::make_shared<orv_data<std::vector<std::shared_ptr<orv_message_data_t>>>>();
        failed->err_no = err;
        emit w()->message_get_message_list_finished(5, "A", 0, 0, 20, 0, failed);
        emit w()->message_get_message_list_finished(5, "", 0, 0, 20, 0, failed);
    }
    // Four errors, each sent once for "A" and once for all actions, give 8.
    EXPECT_EQ(8u, passed->count());  // still passed on to the caller
    EXPECT_EQ(0u, readed->count());
    cache_->get_unread_message_count(5, "", &n);
    EXPECT_EQ(4, n);
    auto r = std::make_shared<orv_data<std::vector<std::shared_ptr<orv_message_data_t>>>>();
    // A first page that did load counts as seen, so the unread messages of its action, and only
    // those, become read.
    emit w()->message_get_message_list_finished(5, "A", 0, 0, 20, 0, r);
    EXPECT_EQ(1u, readed->count());
    cache_->get_unread_message_count(5, "A", &n);
    EXPECT_EQ(0, n);
    cache_->get_unread_message_count(5, "B", &n);
    EXPECT_EQ(1, n);
    // With 3 as the last argument the count of B stays at 1; the same call with 0 clears every
    // action.
    cache_->clear_unread_message_count(5, "", 3);
    cache_->get_unread_message_count(5, "B", &n);
    EXPECT_EQ(1, n);
    cache_->clear_unread_message_count(5, "", 0);
    // A null action is taken like an empty one and asks for the sum.
    cache_->get_unread_message_count(5, nullptr, &n);
    EXPECT_EQ(0, n);

    auto del = catch_signal(api_.get(), &orv_api::message_delete_message_list);
    // The ids go out in ascending order, joined by commas, whatever order the caller named them
    // in.
    cache_->message_delete_message_list_async(5, "A", {"m3", "m1", "m2"});
    EXPECT_EQ("m1,m2,m3", std::get<2>(del->last()));

    // Categories: a get-enable answer carries no flag of its own, a set
    // answer does; an empty name keeps the cached one.
    auto cat = std::make_shared<orv_message_category_data_t>();
    std::memset(cat.get(), 0, sizeof(*cat));
    std::snprintf(cat->id, sizeof(cat->id), "100000");
    std::snprintf(cat->name, sizeof(cat->name), "Video");
    cat->enable = true;
    cache_->set_message_category_list({cat});
    typedef orv_data<std::shared_ptr<orv_message_category_data_t>> one_t;
    auto answer = std::make_shared<one_t>();
    answer->data = std::make_shared<orv_message_category_data_t>();
    // The answer's record has enable false and an empty name, so taking it over whole would switch
    // the category off and lose "Video".
    std::memset(answer->data.get(), 0, sizeof(orv_message_category_data_t));
    std::snprintf(answer->data->id, sizeof(answer->data->id), "100000");
    emit w()->message_get_category_enable_finished(5, "100000", answer);
    EXPECT_TRUE(cache_->get_message_category_list()[0]->enable);
    EXPECT_STREQ("Video", cache_->get_message_category_list()[0]->name);
    // Here the flag comes from the signal's own argument, and the cached category follows it.
    emit w()->message_set_category_enable_finished(5, "100000", false, answer);
    EXPECT_FALSE(cache_->get_message_category_list()[0]->enable);
    answer->data->enable = true;
    emit w()->message_set_category_enable_finished(6, "100000", true, answer);  // stale
    EXPECT_FALSE(cache_->get_message_category_list()[0]->enable);
}

// Auth data is kept per device (one token at a time) and never touches
// another device whose joined key would contain this one's.
TEST_F(CacheCore, DeviceAuthDataAndMediaStreamAge) {
    auto changed = catch_signal(cache_.get(), &data_config_t::device_auth_changed);
    auto rec = std::make_shared<iot_camera_auth_data_t>();
    cache_->set_device_auth_data("x_P", "D", "t0", rec);  // "x_P_D_t0" contains "P_D_"
    cache_->set_device_auth_data("P", "D_x", "t0", rec);  // "P_D_x_t0" too
    cache_->set_device_auth_data("P", "D", "t1", rec);
    // A first token for the pair is reported with 2, a token that replaces an older one with 1,
    // and a removal with 4.
    EXPECT_EQ(2, std::get<3>(changed->last()));
    cache_->set_device_auth_data("P", "D", "t2", rec);
    EXPECT_EQ(1, std::get<3>(changed->last()));
    // The replaced token must stop working at once, while the two look-alike devices keep theirs.
    EXPECT_FALSE(cache_->get_device_auth_data("P", "D", "t1"));
    EXPECT_TRUE(cache_->get_device_auth_data("P", "D", "t2"));
    EXPECT_TRUE(cache_->get_device_auth_data("x_P", "D", "t0"));
    EXPECT_TRUE(cache_->get_device_auth_data("P", "D_x", "t0"));
    EXPECT_FALSE(cache_->get_device_auth_data("P", "D", nullptr));
    cache_->remove_device_auth_data("P", "D", "t2");
    EXPECT_EQ(4, std::get<3>(changed->last()));
    EXPECT_FALSE(cache_->get_device_auth_data("P", "D", "t2"));

    auto media = std::make_shared<iot_media_stream_data_t>();
    media->time = wall_;
    // Stored with an empty token and read below with a null one: both name the same entry.
    cache_->set_old_device_auth_data("P", "D", "", media);
    // Data counts as fresh from 0 up to 19999 ms and is gone at exactly 20000. A negative age,
    // from a clock set back, is refused as well and not taken as fresh.
    const struct {
        int64_t offset;
        bool found;
    } ages[] = {{0, true}, {19999, true}, {20000, false}, {-1, false}};
    for (const auto& a : ages) {
        wall_ = media->time + a.offset;
        EXPECT_EQ(a.found, cache_->get_old_device_auth_data("P", "D", nullptr) != nullptr) << a.offset;
    }
}

TEST_F(CacheCore, OverLimitByCertificationTier) {
    auto limits = std::make_shared<orv_user_limit_t>();
    std::memset(limits.get(), 0, sizeof(*limits));
    // Each tier gets one maximum and leaves the others at 0, which must mean unlimited: the row
    // with 5 members and 5 devices under the first tier is not over.
    limits->limits[0].role_max = 1;
    limits->limits[1].user_max = 1;
    limits->limits[2].device_max = 1;
    EXPECT_FALSE(cache_->is_over_limit());  // no enterprise, no limits
    // The rows show which limits apply: certification 2 uses the first entry, 1 with type 1 the
    // second, and 1 with type 3 the third. Being over needs more than the maximum, so 2 roles
    // against 1 is over and 1 against 1 is not.
    const struct {
        int cert, type, roles, members, devices;
        bool over;
    } cases[] = {
        {2, 0, 2, 0, 0, true},  {2, 0, 1, 5, 5, false}, {1, 1, 0, 2, 0, true},
        {1, 1, 5, 1, 0, false}, {1, 3, 0, 0, 2, true},  {0, 0, 0, 9, 1, false},
    };
    for (const auto& c : cases) {
        auto e = ent(5, c.cert, c.type);
        e->role_count = c.roles;
        e->member_count = c.members;
        e->device_count = c.devices;
        cache_->set_ent_list({e});
        // Dropping the limits of the previous row also checks that nothing counts as over while
        // they are unknown, however high the counts are.
        cache_->set_limit_info(nullptr);
        EXPECT_FALSE(cache_->is_over_limit());
        cache_->set_limit_info(limits);
        EXPECT_EQ(c.over, cache_->is_over_limit()) << c.cert << "/" << c.type;
    }
}
