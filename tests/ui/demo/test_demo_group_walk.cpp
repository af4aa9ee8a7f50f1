// The demo mode's walks over the departments: the two page calls that made
// the loader loop (the second is refused by the cache), and a tree that
// names a department twice, which gives every department's devices once and
// one item in the pop-up tree.
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/ui/video/demo/demo_device_manager.h"
#include "orv/ui/video/demo/demo_device_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"

namespace {

void group(orv_group_data_t& g, int64_t id, int64_t parent, orv_group_data_t* kids = nullptr, int count = 0) {
    std::memset(&g, 0, sizeof(g));
    g.id = id;
    g.parent_id = parent;
    std::snprintf(g.title, sizeof(g.title), "group %lld", static_cast<long long>(id));
    g.device_count = 1;
    // Only the pointer is stored, so the caller's array must outlive the use of this node.
    g.children = kids;
    g.child_count = count;
}

std::shared_ptr<orv_device_data_t> device(const char* id, int64_t did) {
    auto d = std::make_shared<orv_device_data_t>();
    std::memset(d.get(), 0, sizeof(*d));
    std::snprintf(d->id, sizeof(d->id), "%s", id);
    d->did = did;
    return d;
}

std::string ids(const DemoDeviceManager::device_list_t& list) {
    std::string out;
    for (const auto& d : list) out += std::string(out.empty() ? "" : ",") + d->id;
    return out;
}

class DemoGroupWalk : public ::testing::Test {
protected:
    void SetUp() override {
        // Every list the walk reads is known, so nothing is asked of the platform.
        QObject::disconnect(&api_, nullptr, api_.worker(), nullptr);
        manager_.reset(new DemoDeviceManager(&cache_));
    }
    std::string load(int64_t id) {
        DemoDeviceManager::device_list_t list;
        bool full = false;
        // The limit of 1000 is far above the one or two devices in these tests, so a full list
        // would mean that the walk collects devices over and over.
        manager_->loadGroupDevices(id, list, 1000, full);
        EXPECT_FALSE(full);
        return ids(list);
    }

    orv_api api_;
    // Members are destroyed in reverse order: the manager before the cache it points to, the cache
    // before its api.
    data_config_t cache_{&api_};
    std::unique_ptr<DemoDeviceManager> manager_;
};

}  // namespace

TEST_F(DemoGroupWalk, ChildReusingAnAncestorsIdCannotMakeTheLoaderLoop) {
    auto root = std::make_shared<orv_group_data_t>();
    group(*root, 1, 0);
    cache_.set_group_tree(root);
    auto c = std::make_shared<orv_group_data_t>();
    group(*c, 777011, 1);
    ASSERT_TRUE(cache_.add_group(c));
    orv_group_data_t again[1];
    // Closes a ring: 777011 holds 777012, which would hold 777011 again. The cache must refuse the
    // whole node d, not just this child.
    group(again[0], 777011, 777012);
    auto d = std::make_shared<orv_group_data_t>();
    group(*d, 777012, 777011, again, 1);
    EXPECT_FALSE(cache_.add_group(d));
    // 777012 gets a known, empty list although it was refused, so a walk that did reach it would
    // have nothing to wait for.
    for (int64_t g : {1, 777012}) cache_.set_device_list(g, 0, 0, {});
    cache_.set_device_list(777011, 0, 1, {device("loop-cam", 777011)});
    EXPECT_EQ("loop-cam", load(777011));
    EXPECT_EQ("loop-cam", load(1));
}

TEST_F(DemoGroupWalk, DepartmentNamedTwiceIsLoadedAndShownOnce) {
    // 1 -> (10 -> 11, 11 -> 10): the lookup gives 11 the second node, whose
    // child 10 the walk has seen already.
    orv_group_data_t a_kid[1], b_kid[1], kids[2];
    group(a_kid[0], 11, 10);
    group(b_kid[0], 10, 11);
    group(kids[0], 10, 1, a_kid, 1);
    group(kids[1], 11, 1, b_kid, 1);
    auto root = std::make_shared<orv_group_data_t>();
    group(*root, 1, 0, kids, 2);
    cache_.set_group_tree(root);
    cache_.set_device_list(1, 0, 0, {});
    cache_.set_device_list(10, 0, 1, {device("a1", 10)});
    cache_.set_device_list(11, 0, 1, {device("b1", 11)});
    // Department 1 has no devices, 10 gives a1 and 11 gives b1. The second mention of 10 and of 11
    // adds nothing.
    EXPECT_EQ("a1,b1", load(1));

    VideoDataManager hub(&cache_);
    DemoDeviceWidget tree(nullptr, manager_.get(), &hub);
    for (bool groupOnly : {true, false}) {
        SCOPED_TRACE(groupOnly);
        tree.setGroupOnly(groupOnly);
        tree.onGroupTreeChanged(0, kChangeReset);
        std::map<qlonglong, int> groups;
        std::vector<std::string> devices;
        std::vector<QTreeWidgetItem*> pending;
        for (int i = 0; i < tree.tree()->topLevelItemCount(); ++i) pending.push_back(tree.tree()->topLevelItem(i));
        // Visits nested items as well as top-level ones, expanded or not, so a repeated department
        // is counted wherever it hangs.
        while (!pending.empty()) {
            QTreeWidgetItem* it = pending.back();
            pending.pop_back();
            // Role UserRole is 0 on a department's item; the next role then holds its numeric id,
            // and on other items the device id as text.
            if (it->data(0, Qt::UserRole).toInt() == 0)
                ++groups[it->data(0, Qt::UserRole + 1).toLongLong()];
            else
                devices.push_back(it->data(0, Qt::UserRole + 1).toString().toStdString());
            for (int i = 0; i < it->childCount(); ++i) pending.push_back(it->child(i));
        }
        // Root 1 has no item of its own, so only 10 and 11 are expected, once each.
        EXPECT_EQ((std::map<qlonglong, int>{{10, 1}, {11, 1}}), groups);
        EXPECT_EQ(groupOnly ? 0u : 2u, devices.size());
        // 11 stays where the tree names it first, below 10 (1 -> 10 -> 11), and does not appear
        // beside it as the root's second child.
        EXPECT_EQ(tree.groupItem(10), tree.groupItem(11)->parent());
    }
}
