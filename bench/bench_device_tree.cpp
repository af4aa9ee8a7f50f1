// The device tree over an enterprise of many departments and cameras from
// the platform simulator: signs in, builds the tree widget over the data
// cache and the video hub, opens every department the way a user would
// (all in one go; each opening queues its device list; the tree keeps at most eight
// requests in flight and the cache fetches the further pages), then runs a
// search. Reports:
//   - the time from the enterprise-list request to a complete tree (every
//     department's item holding all its cameras),
//   - the longest time the GUI thread's event loop did not run while the
//     tree loaded, and while the search ran and its result was built
//     (a 1 ms timer measures the gaps between its ticks); the benchmark's
//     own burst of clicks that opens every department in one event is
//     timed apart and left out of the loading figure.
//
//   bench_device_tree [departments=200] [devices=20000] [search text=Camera 20]
//
// The default search text matches 10,000 of the 20,000 cameras; the tree
// shows the first 1000 (one search page).
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM is set.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/config/worker_settings.h"
#include "orv/net/orv_api.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/video_data_manager.h"
#include "orvapi.h"
#include "bench_sim_enterprise.h"
#include "support/platform_sim.h"

int main(int argc, char** argv) {
    const int departments = argc > 1 ? std::atoi(argv[1]) : 200;
    const int devices = argc > 2 ? std::atoi(argv[2]) : 20000;
    const QString search = argc > 3 ? QString::fromUtf8(argv[3]) : QStringLiteral("Camera 20");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    orv_test::PlatformSim sim;
    if (!sim.start({"--modules", "orv_platform"})) {
        std::fprintf(stderr, "simulator: %s\n", sim.last_error().c_str());
        return 2;
    }
    const std::string base = sim.base_url();
    if (!bench::sign_in_to_generated_enterprise(base, departments, devices)) return 2;
    app_config_t::instance()->platform.web_host = base;

    orv_api api;
    connect_worker_to_settings(api.worker(), app_config_t::instance(), acount::instance());
    data_config_t cache(&api);
    VideoDataManager hub(&cache);
    DeviceTreeWidget tree(nullptr, &hub, &api);
    tree.resize(400, 900);

    QElapsedTimer clock;
    qint64 last_tick = -1, stall = 0, load_stall = 0;
    QTimer meter;
    meter.setInterval(1);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last_tick >= 0 && now - last_tick > stall) stall = now - last_tick;
        last_tick = now;
    });

    qint64 done_at = -1, search_ms = -1, clicks_ms = -1;
    bool opened = false, searching = false;
    qint64 search_start = 0;
    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (searching) return;
        auto root = cache.get_group_tree();
        if (!root || tree.isLoadingShown()) return;
        const std::vector<int64_t> ids = cache.get_group_ids();
        if (!opened) {
            QElapsedTimer burst;
            burst.start();
            for (int64_t g : ids) {
                QTreeWidgetItem* item = tree.groupItem(g);
                if (item && !item->isExpanded()) tree.onItemClicked(item, 0);
            }
            clicks_ms = burst.elapsed();
            opened = true;
            last_tick = clock.elapsed();
            return;
        }
        int complete = 0;
        for (int64_t g : ids) {
            if (g == root->id) {
                ++complete;
                continue;
            }
            QTreeWidgetItem* item = tree.groupItem(g);
            auto node = cache.get_group(g);
            if (item && node && item->childCount() - static_cast<int>(node->children.size()) == node->device_count)
                ++complete;
        }
        if (complete == static_cast<int>(ids.size())) {
            done_at = clock.elapsed();
            load_stall = stall;
            stall = 0;
            searching = true;
            search_start = clock.elapsed();
            tree.searchEdit()->setText(search);
            tree.searchButton()->click();
        }
    });
    QObject::connect(&cache, &data_config_t::device_async_search_finish, [&] {
        QTimer::singleShot(0, [&] {
            search_ms = clock.elapsed() - search_start;
            QTimer::singleShot(100, &app, &QCoreApplication::quit);
        });
    });
    QObject::connect(&cache, &data_config_t::ent_changed,
                     [&](bool) { cache.group_get_tree_async(cache.get_current_ent_id()); });
    QTimer::singleShot(180000, &app, &QCoreApplication::quit);

    clock.start();
    meter.start();
    check.start();
    tree.show();
    cache.ent_get_list_async();
    app.exec();

    int shown = 0;
    for (QTreeWidgetItemIterator it(tree.treeWidget()); *it; ++it)
        if ((*it)->data(0, DeviceTreeWidget::kRoleKind).toInt() == DeviceTreeWidget::kDeviceItem) ++shown;
    std::printf("departments: %d, devices: %d, cached: %d\n", departments, devices, cache.get_cached_device_count());
    std::printf("time to a complete tree (every department open with all its cameras): %lld ms%s\n",
                static_cast<long long>(done_at), done_at < 0 ? " (did not complete)" : "");
    std::printf(
        "longest GUI event-loop stall while loading: %lld ms (the opening clicks of %zu departments in one "
        "event: %lld ms)\n",
        static_cast<long long>(load_stall), static_cast<size_t>(departments), static_cast<long long>(clicks_ms));
    std::printf("search \"%s\": result shown after %lld ms, %d camera items; longest stall %lld ms\n",
                search.toUtf8().constData(), static_cast<long long>(search_ms), shown, static_cast<long long>(stall));
    orv_user_logout();
    return done_at >= 0 && search_ms >= 0 ? 0 : 1;
}
