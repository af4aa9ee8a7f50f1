// The device tree against the simulator's demo enterprise: departments and
// cameras with their counts, states and levels, device lists loaded on
// demand through the request queue, the search, double-click plays through
// the hub, the context menu, and the mended faults (item map emptied with
// the tree, a notice about the root department rebuilds the tree).
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "live_test_env.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "signal_catcher.h"

using namespace data_test;
using namespace live_test;

namespace {

class DeviceTree : public LiveFixture {
protected:
    void SetUp() override {
        LiveFixture::SetUp();
        if (HasFatalFailure()) return;
        tree_.reset(new DeviceTreeWidget(nullptr, hub_.get(), api_.get()));
        tree_->resize(400, 700);
        tree_->show();
        // Built from the cache, then the tree asked again when shown.
        ASSERT_TRUE(wait_until([&] { return tree_->groupItem(kGroupA) && !tree_->isLoadingShown(); }));
    }
    void TearDown() override {
        tree_.reset();
        LiveFixture::TearDown();
    }
    QStringList topTexts() const {
        QStringList t;
        for (int i = 0; i < tree_->treeWidget()->topLevelItemCount(); ++i)
            t << tree_->treeWidget()->topLevelItem(i)->text(0);
        return t;
    }
    // Every department below the root that has an item, each clicked open
    // within one event.
    std::vector<int64_t> openEveryDepartment() {
        const int64_t root = cache_->get_group_tree()->id;
        std::vector<int64_t> groups;
        for (int64_t g : cache_->get_group_ids())
            if (g != root && tree_->groupItem(g)) groups.push_back(g);
        for (int64_t g : groups) tree_->onItemClicked(tree_->groupItem(g), 0);
        return groups;
    }
    std::unique_ptr<DeviceTreeWidget> tree_;
};

}  // namespace

TEST_F(DeviceTree, ListsDepartmentsAndLoadsCamerasWhenOpened) {
    EXPECT_EQ(QStringLiteral("Demo Enterprise(157/312)"), tree_->titleButton()->text());
    const QStringList top = topTexts();
    ASSERT_EQ(8, top.size()) << top.join("|").toStdString();
    EXPECT_EQ(QStringLiteral("Branch A(3/6)"), top[0]);
    EXPECT_EQ(QStringLiteral("Branch B(3/6)"), top[1]);
    QTreeWidgetItem* a = tree_->groupItem(kGroupA);
    EXPECT_EQ(QTreeWidgetItem::ShowIndicator, a->childIndicatorPolicy());
    EXPECT_TRUE(tree_->groupItem(kGroupA1));  // sub-department under Branch A

    // Nothing of Branch A is loaded until the user opens it.
    EXPECT_EQ(0u, cache_->get_device_list(kGroupA).size());
    tree_->onItemClicked(a, 0);
    EXPECT_TRUE(a->isExpanded());
    ASSERT_TRUE(wait_until([&] { return tree_->findDeviceItem("dev-000004"); }));
    QTreeWidgetItem* cam = tree_->findDeviceItem("dev-000001");
    ASSERT_TRUE(cam);
    EXPECT_EQ(QStringLiteral("Camera 1"), cam->text(0));
    EXPECT_EQ(QStringLiteral("未绑定会员，功能限制使用"), cam->toolTip(0));
    // Odd cameras are online (idle), even ones offline.
    EXPECT_EQ(DeviceTreeWidget::kStateIdle, tree_->iconState(cam));
    EXPECT_EQ(DeviceTreeWidget::kStateOffline, tree_->iconState(tree_->findDeviceItem("dev-000002")));
}

TEST_F(DeviceTree, RequestQueueKeepsEightInFlight) {
    // Ten departments opened at once: eight requests go out on a tick, the
    // others as answers come back; a department is queued once.
    int opened = 0;
    for (int64_t g = kSite1; g < kSite1 + 6; ++g) {
        tree_->onItemClicked(tree_->groupItem(g), 0);
        ++opened;
    }
    tree_->onItemClicked(tree_->groupItem(kGroupA), 0);
    tree_->onItemClicked(tree_->groupItem(kGroupB), 0);
    tree_->onItemClicked(tree_->groupItem(kGroupA1), 0);
    tree_->onItemClicked(tree_->groupItem(kGroupA1), 0);  // closed again
    tree_->onItemClicked(tree_->groupItem(kGroupA1), 0);  // and reopened: still one request queued
    EXPECT_EQ(9, tree_->queuedRequests());
    tree_->onRequestTimer();
    EXPECT_LE(tree_->deviceRequestsInFlight(), DeviceTreeWidget::kMaxRequestsInFlight);
    EXPECT_EQ(1, tree_->queuedRequests());
    ASSERT_TRUE(wait_until([&] { return tree_->queuedRequests() == 0 && tree_->deviceRequestsInFlight() == 0; }));
    ASSERT_TRUE(wait_until([&] { return tree_->groupItem(kSite1)->childCount() == 50; }, 20000));
}

TEST_F(DeviceTree, OpenedDepartmentIsRequestedInTheNextTurn) {
    // With slots free, a department opened by the user is asked for as soon
    // as the event loop turns, not at the next half-second tick.
    tree_->onItemClicked(tree_->groupItem(kGroupB), 0);
    EXPECT_EQ(1, tree_->queuedRequests());
    QCoreApplication::processEvents();
    EXPECT_EQ(0, tree_->queuedRequests());
    ASSERT_TRUE(wait_until([&] { return tree_->groupItem(kGroupB)->childCount() > 0; }));
}

TEST_F(DeviceTree, DoubleClickPlaysThroughTheHub) {
    tree_->onItemClicked(tree_->groupItem(kGroupA), 0);
    ASSERT_TRUE(wait_until([&] { return tree_->findDeviceItem("dev-000003"); }));
    QSignalSpy live(hub_.get(), &VideoDataManager::playLiving);
    tree_->onItemDoubleClicked(tree_->findDeviceItem("dev-000003"), 0);
    ASSERT_EQ(1, live.count());
    EXPECT_EQ(QStringLiteral("dev-000003"), live[0][0].toString());
    EXPECT_EQ(1, live[0][1].toInt());
    EXPECT_FALSE(live[0][2].toBool());

    // The cell's report turns the camera's icon to playing, a failure to failed.
    emit hub_->playerVideoStart("dev-000003", 1, 0, 0, VEDEO_PLAY_LIVE);
    EXPECT_EQ(DeviceTreeWidget::kStatePlaying, tree_->iconState(tree_->findDeviceItem("dev-000003")));
    emit hub_->playerVideoStart("dev-000003", 1, 0, -1, VEDEO_PLAY_LIVE);
    EXPECT_EQ(DeviceTreeWidget::kStateOffline, tree_->iconState(tree_->findDeviceItem("dev-000003")));
    emit hub_->playerVideoStop("dev-000003", 1, 0, VEDEO_PLAY_LIVE);
    EXPECT_EQ(DeviceTreeWidget::kStateIdle, tree_->iconState(tree_->findDeviceItem("dev-000003")));

    // In the events mode a double click shows the device's events.
    hub_->setVideoPlayType(VEDEO_PLAY_EVENT);
    QSignalSpy events(hub_.get(), &VideoDataManager::showEventList);
    tree_->onItemDoubleClicked(tree_->findDeviceItem("dev-000003"), 0);
    ASSERT_EQ(1, events.count());
    EXPECT_EQ(QStringLiteral("dev-000003"), events[0][0].toString());
}

TEST_F(DeviceTree, TwoChannelCameraHasChannelItems) {
    const int64_t lastSite = kSite1 + 5;
    tree_->onItemClicked(tree_->groupItem(lastSite), 0);
    ASSERT_TRUE(wait_until([&] { return tree_->findDeviceItem("dev-dl0001"); }, 20000));
    QTreeWidgetItem* dual = tree_->findDeviceItem("dev-dl0001");
    ASSERT_EQ(2, dual->childCount());
    EXPECT_TRUE(dual->isExpanded());
    EXPECT_EQ(DeviceTreeWidget::kChannelItem, dual->child(1)->data(0, DeviceTreeWidget::kRoleKind).toInt());
    EXPECT_EQ(2, dual->child(1)->data(0, DeviceTreeWidget::kRoleChannel).toInt());
    // Rows that cannot have children say so to the view (it then skips
    // their child look-ups when it lays out a large tree); the two-channel
    // camera does not.
    EXPECT_FALSE(dual->flags() & Qt::ItemNeverHasChildren);
    for (int i = 0; i < dual->childCount(); ++i) EXPECT_TRUE(dual->child(i)->flags() & Qt::ItemNeverHasChildren);
    int singles = 0;
    for (int i = 0; i < dual->parent()->childCount(); ++i) {
        QTreeWidgetItem* c = dual->parent()->child(i);
        if (c->data(0, DeviceTreeWidget::kRoleKind).toInt() != DeviceTreeWidget::kDeviceItem || c == dual) continue;
        ++singles;
        EXPECT_TRUE(c->flags() & Qt::ItemNeverHasChildren) << c->text(0).toStdString();
    }
    EXPECT_GT(singles, 0);
    QSignalSpy live(hub_.get(), &VideoDataManager::playLiving);
    tree_->onItemDoubleClicked(dual->child(1), 0);
    ASSERT_EQ(1, live.count());
    EXPECT_EQ(2, live[0][1].toInt());
}

TEST_F(DeviceTree, SearchShowsMatchesAndEmptyResult) {
    // A department title matches: no camera has it in its name.
    tree_->searchEdit()->setText(QStringLiteral("Branch A"));
    EXPECT_TRUE(tree_->clearAction()->isVisible());
    auto done = catch_signal(cache_.get(), &data_config_t::device_async_search_finish);
    tree_->searchButton()->click();
    EXPECT_TRUE(tree_->isSearchMode());
    EXPECT_EQ(QStringLiteral("Branch A"), hub_->searchText());
    ASSERT_TRUE(done->wait());
    ASSERT_TRUE(wait_until([&] { return tree_->groupItem(kGroupA) != nullptr; }));
    // Only departments that match (or hold a match) are shown.
    EXPECT_FALSE(tree_->groupItem(kGroupB));
    EXPECT_FALSE(tree_->groupItem(kGroupA1));
    EXPECT_TRUE(tree_->emptyLabel()->isHidden());
    EXPECT_EQ(1, tree_->treeWidget()->topLevelItemCount());

    // A camera matches: the search from the root covers every department,
    // and the hit's department is shown open with that camera only.
    tree_->searchEdit()->setText(QStringLiteral("Dual Lens"));
    auto cam = catch_signal(cache_.get(), &data_config_t::device_async_search_finish);
    tree_->searchButton()->click();
    ASSERT_TRUE(cam->wait());
    ASSERT_TRUE(wait_until([&] { return tree_->findDeviceItem("dev-dl0001") != nullptr; }));
    QTreeWidgetItem* site = tree_->groupItem(kSite1 + 5);
    ASSERT_TRUE(site);
    EXPECT_TRUE(site->isExpanded());
    EXPECT_EQ(1, site->childCount());
    EXPECT_EQ(site, tree_->findDeviceItem("dev-dl0001")->parent());
    EXPECT_FALSE(tree_->groupItem(kGroupA));
    EXPECT_EQ(1, tree_->treeWidget()->topLevelItemCount());

    tree_->searchEdit()->setText(QStringLiteral("no such camera"));
    auto none = catch_signal(cache_.get(), &data_config_t::device_async_search_finish);
    tree_->searchButton()->click();
    ASSERT_TRUE(none->wait());
    ASSERT_TRUE(wait_until([&] { return !tree_->emptyLabel()->isHidden(); }));
    EXPECT_EQ(QStringLiteral("数据为空"), tree_->emptyLabel()->text());

    // The clear action returns to browsing.
    tree_->clearAction()->trigger();
    EXPECT_FALSE(tree_->isSearchMode());
    EXPECT_TRUE(hub_->searchText().isEmpty());
    ASSERT_TRUE(wait_until([&] { return tree_->groupItem(kGroupB) && !tree_->isLoadingShown(); }));
}

TEST_F(DeviceTree, ItemMapIsEmptiedWithTheTree) {
    tree_->onItemClicked(tree_->groupItem(kGroupA), 0);
    ASSERT_TRUE(wait_until([&] { return tree_->findDeviceItem("dev-000001"); }));
    tree_->refresh();  // clears the tree at once, rebuilds the map 1 s later
    EXPECT_EQ(0, tree_->itemMapSize());
    // A late list answer for a department of the cleared tree reaches no
    // item (under the sanitizer this was a use after free).
    tree_->onDeviceListChanged(kGroupA, kChangeReset);
    tree_->onGroupTreeChanged(kGroupA, kChangeDetails);
    tree_->onGroupTreeChanged(kGroupA1, kChangeRemoved);
    ASSERT_TRUE(wait_until([&] { return tree_->groupItem(kGroupA) && !tree_->isLoadingShown(); }));
    // The department the user opened stays open after a refresh.
    EXPECT_TRUE(tree_->groupItem(kGroupA)->isExpanded());
}

TEST_F(DeviceTree, RootNoticeRebuildsWithoutDuplicates) {
    const int before = tree_->treeWidget()->topLevelItemCount();
    for (int kind : {kChangeAdded, kChangeDetails}) {
        tree_->onGroupTreeChanged(cache_->get_group_tree()->id, kind);
        EXPECT_EQ(before, tree_->treeWidget()->topLevelItemCount()) << kind;
        std::set<QString> seen;
        for (const QString& t : topTexts()) EXPECT_TRUE(seen.insert(t).second) << t.toStdString();
    }
}

TEST_F(DeviceTree, ContextMenuEntries) {
    tree_->onItemClicked(tree_->groupItem(kGroupA), 0);
    ASSERT_TRUE(wait_until([&] { return tree_->findDeviceItem("dev-000001"); }));
    QStringList shown;
    tree_->setMenuRunner([&](const QList<QAction*>& actions) -> QAction* {
        shown.clear();
        for (QAction* a : actions) shown << a->text() + (a->isEnabled() ? "" : "(off)");
        return nullptr;
    });
    struct {
        int type;
        bool group;
        bool playing;
        QStringList expected;
    } cases[] = {
        {VEDEO_PLAY_LIVE, false, false, {"播放视频", "设备信息"}},
        {VEDEO_PLAY_LIVE, false, true, {"关闭视频", "设备信息"}},
        {VEDEO_PLAY_LIVE, true, false, {"播放全部", "全屏轮播"}},
        {VEDEO_PLAY_PLAYBACK, true, false, {"播放全部"}},
        {VEDEO_PLAY_EVENT, true, false, {}},
    };
    for (const auto& c : cases) {
        hub_->setVideoPlayType(c.type);
        if (c.playing) emit hub_->playerVideoStart("dev-000001", 1, 0, 0, VEDEO_PLAY_LIVE);
        shown.clear();
        tree_->showContextMenu(QPoint(), kGroupA, c.group, c.group ? QString() : QStringLiteral("dev-000001"), 1);
        EXPECT_EQ(c.expected, shown) << c.type << c.group;
        emit hub_->playerVideoStop("dev-000001", 1, 0, VEDEO_PLAY_LIVE);
    }
    // A department without devices offers its entries disabled.
    hub_->setVideoPlayType(VEDEO_PLAY_LIVE);
    auto empty = cache_->get_group(kGroupA1);
    empty->device_count = 0;
    tree_->showContextMenu(QPoint(), kGroupA1, true, QString(), 1);
    EXPECT_EQ((QStringList{"播放全部(off)", "全屏轮播(off)"}), shown);
}

TEST_F(DeviceTree, PlayAllPlaysTheDepartmentUpToTheLimit) {
    QSignalSpy live(hub_.get(), &VideoDataManager::playLiving);
    tree_->playGroup(kGroupA);  // Branch A with Floor 1: 6 cameras
    ASSERT_EQ(6, live.count());
    for (const auto& args : live) EXPECT_TRUE(args[2].toBool());
    live.clear();
    hub_->setVideoPlayType(VEDEO_PLAY_PLAYBACK);
    QSignalSpy relay(hub_.get(), &VideoDataManager::playRelay);
    tree_->playGroup(cache_->get_group_tree()->id);  // the enterprise: capped at 9 in playback
    EXPECT_EQ(VideoDataManager::kMaxOtherVideos, relay.count());
}

// "播放全部" on a department takes its sub-departments' cameras too, after
// its own, in the order of the tree (the demo's "Floor 1" holds none, though
// its count says two: here it gets two).
TEST_F(DeviceTree, PlayAllTakesTheSubDepartmentsCamerasAfterItsOwn) {
    ASSERT_EQ(200, sim().request("POST", "/__sim/orv/devices",
                                 "{\"ent_id\": " + std::to_string(kEntId) + ", \"count\": 2, \"did\": " +
                                     std::to_string(kGroupA1) + "}")
                       .status);
    QSignalSpy live(hub_.get(), &VideoDataManager::playLiving);
    tree_->playGroup(kGroupA);
    ASSERT_EQ(8, live.count());
    std::vector<int64_t> departments;
    for (const auto& args : live) {
        const std::string id = args[0].toString().toStdString();
        std::shared_ptr<orv_device_data_t> device = cache_->get_device(id.c_str());
        ASSERT_TRUE(device) << id;
        departments.push_back(device->did);
    }
    EXPECT_EQ((std::vector<int64_t>{kGroupA, kGroupA, kGroupA, kGroupA, kGroupA, kGroupA, kGroupA1, kGroupA1}),
              departments);
}

// A tree that names a department twice (the second time below a sibling,
// holding the first): each department gets one item, in the place where the
// walk meets it first, and a search over that tree marks it once.
TEST_F(DeviceTree, DepartmentNamedTwiceGetsOneItem) {
    auto group = [](orv_group_data_t& g, int64_t id, int64_t parent, const char* title, orv_group_data_t* kids,
                    int count) {
        std::memset(&g, 0, sizeof(g));
        g.id = id;
        g.parent_id = parent;
        std::snprintf(g.title, sizeof(g.title), "%s", title);
        g.device_count = 1;
        g.children = kids;
        g.child_count = count;
    };
    const int64_t root = cache_->get_group_tree()->id;
    orv_group_data_t x_kid[1], y_kid[1], kids[2];
    group(x_kid[0], 502, 501, "Y", nullptr, 0);
    group(y_kid[0], 501, 502, "X again", nullptr, 0);
    group(kids[0], 501, root, "X", x_kid, 1);
    group(kids[1], 502, root, "Y again", y_kid, 1);
    auto rec = std::make_shared<orv_group_data_t>();
    group(*rec, root, 0, "Demo", kids, 2);
    cache_->set_group_tree(rec);

    std::map<qlonglong, QStringList> items;  // group id -> texts of its items
    std::vector<QTreeWidgetItem*> pending;
    for (int i = 0; i < tree_->treeWidget()->topLevelItemCount(); ++i)
        pending.push_back(tree_->treeWidget()->topLevelItem(i));
    while (!pending.empty()) {
        QTreeWidgetItem* it = pending.back();
        pending.pop_back();
        if (it->data(0, Qt::UserRole).toInt() == 0) items[it->data(0, Qt::UserRole + 1).toLongLong()] << it->text(0);
        for (int i = 0; i < it->childCount(); ++i) pending.push_back(it->child(i));
    }
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("X(0/1)", items[501].join("|").toStdString());
    EXPECT_EQ("Y(0/1)", items[502].join("|").toStdString());
    EXPECT_EQ(tree_->groupItem(501), tree_->groupItem(502)->parent());
}

TEST_F(DeviceTree, OpeningEveryDepartmentInOneEventBuildsTheWholeTree) {
    // Every department opened within one event (the tree then lays itself
    // out and sets the other icons in later turns) and loaded page by page
    // (refills spread over turns): each department ends with exactly its
    // cached cameras in the cache's order, with the icons a full walk sets.
    const std::vector<int64_t> groups = openEveryDepartment();
    ASSERT_GE(groups.size(), 8u);
    for (int64_t g : groups) {
        QTreeWidgetItem* item = tree_->groupItem(g);
        EXPECT_TRUE(item->isExpanded()) << g;
        EXPECT_TRUE(item->data(0, DeviceTreeWidget::kRoleIconOpen).toBool()) << g;
    }

    // The cameras a department shows: its own, in list order.
    auto shown = [&](int64_t g) {
        std::vector<std::string> ids;
        QTreeWidgetItem* item = tree_->groupItem(g);
        for (int i = 0; item && i < item->childCount(); ++i)
            if (item->child(i)->data(0, DeviceTreeWidget::kRoleKind).toInt() == DeviceTreeWidget::kDeviceItem)
                ids.push_back(item->child(i)->data(0, DeviceTreeWidget::kRoleId).toString().toStdString());
        return ids;
    };
    auto cached = [&](int64_t g) {
        std::vector<std::string> ids;
        for (const auto& d : cache_->get_device_list(g))
            if (d && d->did == g) ids.push_back(std::string(d->id, strnlen(d->id, sizeof(d->id))));
        return ids;
    };
    auto complete = [&] {
        if (tree_->queuedRequests() || tree_->deviceRequestsInFlight() || tree_->hasDeferredWork()) return false;
        for (int64_t g : groups) {
            int total = -1;
            cache_->get_device_list(g, &total);
            if (total < 0 || shown(g) != cached(g)) return false;
        }
        return true;
    };
    ASSERT_TRUE(wait_until(complete, 30000));

    int cameras = 0;
    for (int64_t g : groups) {
        QTreeWidgetItem* item = tree_->groupItem(g);
        EXPECT_TRUE(item->data(0, DeviceTreeWidget::kRoleIconOpen).toBool()) << g;
        for (const std::string& id : shown(g)) {
            QTreeWidgetItem* cam = tree_->findDeviceItem(QString::fromStdString(id));
            ASSERT_TRUE(cam) << id;
            if (cam->childCount() > 0) continue;  // a multi-channel camera shows idle
            ++cameras;
            EXPECT_EQ(hub_->isDeviceOnline(id) ? DeviceTreeWidget::kStateIdle : DeviceTreeWidget::kStateOffline,
                      tree_->iconState(cam))
                << id;
        }
    }
    EXPECT_GT(cameras, 100);

    // A refresh takes the loaded tree out at once and frees it in slices;
    // the rebuilt tree lists each department once and keeps them open.
    const int top = tree_->treeWidget()->topLevelItemCount();
    tree_->refresh();
    EXPECT_EQ(0, tree_->treeWidget()->topLevelItemCount());
    ASSERT_TRUE(wait_until([&] { return tree_->groupItem(kGroupA) && !tree_->isLoadingShown(); }));
    ASSERT_TRUE(wait_until([&] { return !tree_->hasDeferredWork(); }));
    EXPECT_EQ(top, tree_->treeWidget()->topLevelItemCount());
    std::set<QString> seen;
    for (const QString& t : topTexts()) EXPECT_TRUE(seen.insert(t).second) << t.toStdString();
    for (int64_t g : groups) EXPECT_TRUE(tree_->groupItem(g) && tree_->groupItem(g)->isExpanded()) << g;
}

TEST_F(DeviceTree, LargeTreeShownAfterLoadingOpensItsDepartmentsAgainInSlices) {
    // Every department open and loaded, then a refresh: the rebuilt tree is
    // shown with its departments closed and opens them again while shown,
    // each after the department above it. A department the user opens and
    // closes again while it waits for its turn stays closed. (The figure
    // is lowered so that the demo enterprise counts as large.)
    tree_->setUnfoldRows(0);
    const std::vector<int64_t> groups = openEveryDepartment();
    ASSERT_GE(groups.size(), 8u);
    ASSERT_TRUE(wait_until([&] {
        return !tree_->queuedRequests() && !tree_->deviceRequestsInFlight() && !tree_->hasDeferredWork() &&
               !tree_->isLoadingShown();
    }));

    QTreeWidget* view = tree_->treeWidget();
    std::vector<int64_t> openedWhileShown;
    std::vector<int64_t> openedBeforeParent;
    int64_t closedByUser = -1;
    QMetaObject::Connection c = QObject::connect(view, &QTreeWidget::itemExpanded, [&](QTreeWidgetItem* item) {
        if (!view->isVisible() || item->data(0, DeviceTreeWidget::kRoleKind).toInt() != DeviceTreeWidget::kGroupItem)
            return;
        const int64_t id = item->data(0, DeviceTreeWidget::kRoleId).toLongLong();
        openedWhileShown.push_back(id);
        if (item->parent() && !item->parent()->isExpanded()) openedBeforeParent.push_back(id);
        if (closedByUser >= 0) return;
        // The user opens and closes the last department still waiting.
        for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
            QTreeWidgetItem* waiting = tree_->groupItem(*it);
            if (waiting && !waiting->isExpanded() && (!waiting->parent() || waiting->parent()->isExpanded())) {
                closedByUser = *it;
                tree_->onItemClicked(waiting, 0);
                tree_->onItemClicked(waiting, 0);
                break;
            }
        }
    });
    tree_->refresh();
    ASSERT_TRUE(wait_until([&] {
        return tree_->groupItem(kGroupA) && !tree_->isLoadingShown() && !tree_->hasDeferredWork() &&
               !tree_->queuedRequests() && !tree_->deviceRequestsInFlight();
    }));
    QObject::disconnect(c);

    ASSERT_GE(closedByUser, 0) << "no department was opened while the tree was shown";
    EXPECT_TRUE(openedBeforeParent.empty()) << openedBeforeParent.size() << " opened before their parent";
    for (int64_t g : groups) {
        QTreeWidgetItem* item = tree_->groupItem(g);
        ASSERT_TRUE(item) << g;
        EXPECT_EQ(g != closedByUser, item->isExpanded()) << g;
        EXPECT_EQ(item->isExpanded(), item->data(0, DeviceTreeWidget::kRoleIconOpen).toBool()) << g;
        if (g != closedByUser) {
            EXPECT_NE(std::find(openedWhileShown.begin(), openedWhileShown.end(), g), openedWhileShown.end()) << g;
        }
    }
}
