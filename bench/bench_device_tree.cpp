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
//     timed apart and left out of the loading figure,
//   - beside each time, its yardstick: the data cache alone loading every
//     department of the same enterprise at the tree's page size
//     (bench_data_cache, run as a separate process after the tree),
//   - the resident memory the tree's load added, per camera, beside the
//     data cache's own.
//
//   bench_device_tree [departments=200] [devices=20000] [search text=Camera 20]
//
// The default search text matches 10,000 of the 20,000 cameras; the tree
// shows the first 1000 (one search page).
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM is set.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/config/worker_settings.h"
#include "orv/net/orv_api.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orvapi.h"
#include "bench_sim_enterprise.h"
#include "support/platform_sim.h"

namespace {

long resident_kib() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The data cache alone on the same enterprise: bench_data_cache beside this
// program, at the tree's page size. Its time to a complete tree and its
// memory added (KiB), or -1 when it did not run.
void cache_yardstick(int departments, int devices, long* ms, long* kib) {
    *ms = *kib = -1;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_data_cache"),
            {QString::number(departments), QString::number(devices), QString::number(DeviceTreeWidget::kListPageSize)});
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return;
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    auto t = QRegularExpression(QStringLiteral("time to a complete tree: (\\d+) ms")).match(out);
    auto m = QRegularExpression(QStringLiteral("memory added by the load: (-?\\d+) KiB")).match(out);
    if (t.hasMatch()) *ms = t.captured(1).toLong();
    if (m.hasMatch()) *kib = m.captured(1).toLong();
}

}  // namespace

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

    const long rss_before = resident_kib();
    long rss_loaded = -1;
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
            rss_loaded = resident_kib();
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
    const int cached = cache.get_cached_device_count();
    orv_user_logout();
    long cache_ms = -1, cache_kib = -1;
    cache_yardstick(departments, devices, &cache_ms, &cache_kib);
    auto ratio = [](double a, double b) { return a >= 0 && b > 0 ? a / b : -1.0; };
    std::printf("departments: %d, devices: %d, cached: %d, page size %d\n", departments, devices, cached,
                DeviceTreeWidget::kListPageSize);
    std::printf(
        "time to a complete tree (every department open with all its cameras): %lld ms%s; the data cache alone "
        "at the same page size: %ld ms (%.2fx)\n",
        static_cast<long long>(done_at), done_at < 0 ? " (did not complete)" : "", cache_ms,
        ratio(static_cast<double>(done_at), static_cast<double>(cache_ms)));
    const long tree_kib = rss_loaded >= 0 ? rss_loaded - rss_before : -1;
    std::printf(
        "memory added by the load: %ld KiB, %.2f KiB per camera; the data cache alone: %ld KiB, %.2f KiB per "
        "camera (%.2fx)\n",
        tree_kib, devices > 0 ? tree_kib / static_cast<double>(devices) : 0.0, cache_kib,
        devices > 0 ? cache_kib / static_cast<double>(devices) : 0.0,
        ratio(static_cast<double>(tree_kib), static_cast<double>(cache_kib)));
    std::printf(
        "longest GUI event-loop stall while loading: %lld ms (the opening clicks of %zu departments in one "
        "event: %lld ms)\n",
        static_cast<long long>(load_stall), static_cast<size_t>(departments), static_cast<long long>(clicks_ms));
    std::printf("search \"%s\": result shown after %lld ms, %d camera items; longest stall %lld ms\n",
                search.toUtf8().constData(), static_cast<long long>(search_ms), shown, static_cast<long long>(stall));
    const bool stalls_ok = load_stall <= 50 && clicks_ms <= 50 && stall <= 50;
    std::printf("GUI stalls within 50 ms: %s\n", stalls_ok ? "yes" : "NO");
    return done_at >= 0 && search_ms >= 0 ? 0 : 1;
}
