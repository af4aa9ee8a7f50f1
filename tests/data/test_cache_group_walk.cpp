// The department tree as input: a page that adds a department whose child
// reuses an ancestor's id, records that repeat an id, trees far deeper than
// any stack, and the walks that go over them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "orv/config/data_config.h"
#include "orv/config/data_config_walk.h"
#include "orv/net/orv_api.h"
#include "data_test_env.h"
#include "signal_catcher.h"

using namespace data_test;

namespace {

typedef std::shared_ptr<orv_group_data_ex_t> node_t;

void set_group(orv_group_data_t& g, int64_t id, int64_t parent, const char* title = "") {
    std::memset(&g, 0, sizeof(g));
    g.id = id;
    g.parent_id = parent;
    std::snprintf(g.title, sizeof(g.title), "%s", title);
    g.device_count = 1;
}

// A record that owns nothing: the arrays it points into belong to the test.
std::shared_ptr<orv_group_data_t> record(int64_t id, int64_t parent, orv_group_data_t* kids = nullptr, int count = 0) {
    auto g = std::make_shared<orv_group_data_t>();
    set_group(*g, id, parent);
    g->children = kids;
    g->child_count = count;
    return g;
}

node_t node(int64_t id) {
    auto n = std::make_shared<orv_group_data_ex_t>();
    n->id = id;
    return n;
}

class CacheGroupWalk : public ::testing::Test {
protected:
    void SetUp() override {
        api_.reset(new orv_api());
        QObject::disconnect(api_.get(), nullptr, api_->worker(), nullptr);
        cache_.reset(new data_config_t(api_.get()));
    }
    void TearDown() override {
        cache_.reset();
        api_.reset();
    }
    // Every group id reached from `root` through the lookup table, in walk
    // order, with a bound that a looping tree would hit.
    std::vector<int64_t> ids_by_lookup(int64_t root, size_t bound = 100) {
        std::vector<int64_t> out;
        std::vector<int64_t> pending{root};
        while (!pending.empty() && out.size() < bound) {
            const int64_t id = pending.back();
            pending.pop_back();
            auto n = cache_->get_group(id);
            if (!n) continue;
            out.push_back(id);
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) pending.push_back((*it)->id);
        }
        return out;
    }

    std::unique_ptr<orv_api> api_;
    std::unique_ptr<data_config_t> cache_;
};

}  // namespace

// The two page calls that made "play all" recurse until the stack ran out:
// the second one is refused as a whole, with no trace left in the tree.
TEST_F(CacheGroupWalk, ChildReusingAnAncestorsIdIsRefused) {
    cache_->set_group_tree(record(1, 0));
    auto tree = catch_signal(cache_.get(), &data_config_t::group_tree_changed);

    ASSERT_TRUE(cache_->add_group(record(777011, 1)));
    orv_group_data_t again[1];
    set_group(again[0], 777011, 777012, "Loop C again");
    EXPECT_FALSE(cache_->add_group(record(777012, 777011, again, 1)));
    EXPECT_EQ(1u, tree->count());  // only the first add was announced
    EXPECT_FALSE(cache_->get_group(777012));
    auto c = cache_->get_group(777011);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->children.empty());
    EXPECT_EQ(0, c->child_count);
    EXPECT_EQ((std::vector<int64_t>{1, 777011}), ids_by_lookup(1));
}

// A department added with sub-departments is entered whole into the lookup
// table; a record that is refused changes nothing.
TEST_F(CacheGroupWalk, AddedChildrenAreLookedUpAndRepeatsRefused) {
    cache_->set_group_tree(record(1, 0));
    ASSERT_TRUE(cache_->add_group(record(2, 1)));

    orv_group_data_t grandkid[1], kids[2];
    set_group(grandkid[0], 22, 21);
    set_group(kids[0], 21, 20);
    kids[0].children = grandkid;
    kids[0].child_count = 1;
    set_group(kids[1], 23, 20);
    ASSERT_TRUE(cache_->add_group(record(20, 2, kids, 2)));
    for (int64_t id : {20, 21, 22, 23}) EXPECT_TRUE(cache_->get_group(id)) << id;
    EXPECT_EQ(cache_->get_group(20)->children[0], cache_->get_group(21));
    EXPECT_EQ((std::vector<int64_t>{1, 2, 20, 21, 22, 23}), ids_by_lookup(1));

    const struct {
        const char* name;
        int64_t id, parent, child_id, grandchild_id;
    } refused[] = {
        {"its own id below it", 30, 1, 31, 30},
        {"an id the tree holds", 30, 1, 31, 22},
        {"the id of its parent", 30, 2, 2, 0},
        {"itself as its parent", 1, 1, 0, 0},
    };
    auto tree = catch_signal(cache_.get(), &data_config_t::group_tree_changed);
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        orv_group_data_t gk[1], k[1];
        set_group(gk[0], r.grandchild_id, r.child_id);
        set_group(k[0], r.child_id, r.id);
        k[0].children = r.grandchild_id ? gk : nullptr;
        k[0].child_count = r.grandchild_id ? 1 : 0;
        auto rec = record(r.id, r.parent, r.child_id ? k : nullptr, r.child_id ? 1 : 0);
        EXPECT_FALSE(cache_->add_group(rec));
        EXPECT_EQ((std::vector<int64_t>{1, 2, 20, 21, 22, 23}), ids_by_lookup(1));
        EXPECT_EQ(1, cache_->get_group(1)->child_count);
    }
    EXPECT_EQ(0u, tree->count());
    // A record that repeats an id may not become the root either.
    orv_group_data_t loop[1];
    set_group(loop[0], 40, 40);
    EXPECT_FALSE(cache_->add_group(record(40, 0, loop, 1)));
    EXPECT_EQ(1, cache_->get_group_tree()->id);
}

// A chain of departments far deeper than any stack holds: converted,
// looked up, walked, removed and let go of without recursion.
TEST_F(CacheGroupWalk, DeepTreeNeedsNoStack) {
    const int depth = 150000;
    std::vector<orv_group_data_t> chain(depth);
    for (int i = 0; i < depth; ++i) {
        set_group(chain[i], i + 1, i);
        if (i + 1 < depth) {
            chain[i].children = &chain[i + 1];
            chain[i].child_count = 1;
        }
    }
    auto root = std::make_shared<orv_group_data_t>(chain[0]);
    cache_->set_group_tree(root);
    EXPECT_EQ(static_cast<size_t>(depth), cache_->get_group_ids().size());

    size_t visited = 0;
    walk_group_ids(
        1, [this](int64_t id) { return cache_->get_group(id); },
        [&](const node_t&) {
            ++visited;
            return group_walk_step::children;
        });
    EXPECT_EQ(static_cast<size_t>(depth), visited);
    size_t entered = 0, left = 0;
    walk_group_nodes(
        cache_->get_group_tree(),
        [&](const node_t&, const node_t&) {
            ++entered;
            return true;
        },
        [&](const node_t&, const node_t&) { ++left; });
    EXPECT_EQ(static_cast<size_t>(depth), entered);
    EXPECT_EQ(entered, left);

    // A reader may still hold a node of the part that goes.
    auto held = cache_->get_group(depth / 2);
    EXPECT_TRUE(cache_->remove_group(2));
    EXPECT_EQ(1u, cache_->get_group_ids().size());
    held.reset();
    cache_->set_group_tree(root);
    cache_->set_group_tree(nullptr);
    EXPECT_TRUE(cache_->get_group_ids().empty());
}

// The walks themselves, over node graphs that no well-formed tree has: each
// id is visited once, in depth-first order, and the visitor's answers hold.
TEST(GroupWalk, VisitsEachIdOnceInOrder) {
    // 1 -> (2 -> (4, 1), 3 -> (2, 5)); node 2 holds the root, 3 holds 2 again.
    auto n1 = node(1), n2 = node(2), n3 = node(3), n4 = node(4), n5 = node(5);
    n1->children = {n2, n3};
    n2->children = {n4, n1};
    n3->children = {n2, n5};
    std::map<int64_t, node_t> by_id{{1, n1}, {2, n2}, {3, n3}, {4, n4}, {5, n5}};
    auto resolve = [&](int64_t id) { return by_id.count(id) ? by_id[id] : nullptr; };

    std::vector<int64_t> seen;
    EXPECT_TRUE(walk_group_ids(1, resolve, [&](const node_t& n) {
        seen.push_back(n->id);
        return group_walk_step::children;
    }));
    EXPECT_EQ((std::vector<int64_t>{1, 2, 4, 3, 5}), seen);

    seen.clear();
    EXPECT_FALSE(walk_group_ids(1, resolve, [&](const node_t& n) {
        seen.push_back(n->id);
        return n->id == 4 ? group_walk_step::stop : group_walk_step::children;
    }));
    EXPECT_EQ((std::vector<int64_t>{1, 2, 4}), seen);

    seen.clear();
    walk_group_ids(1, resolve, [&](const node_t& n) {
        seen.push_back(n->id);
        return n->id == 2 ? group_walk_step::skip_children : group_walk_step::children;
    });
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 5}), seen);

    std::vector<std::string> trace;
    walk_group_nodes(
        n1,
        [&](const node_t& n, const node_t& up) {
            trace.push_back("+" + std::to_string(n->id) + (up ? "<" + std::to_string(up->id) : ""));
            return n->id != 3;
        },
        [&](const node_t& n, const node_t&) { trace.push_back("-" + std::to_string(n->id)); });
    EXPECT_EQ((std::vector<std::string>{"+1", "+2<1", "+4<2", "-4", "-2", "+3<1", "-1"}), trace);

    // The cycle is the test's own: break it so the nodes can go.
    n2->children.clear();
    n3->children.clear();
}
