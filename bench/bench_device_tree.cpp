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
//     timed apart and left out of the loading figure, and so is the
//     window's first paint, done before the load starts,
//   - for the longest stall of each phase, how long the GUI thread ran in
//     it and how long it waited for a CPU (from /proc), and beside it the
//     longest gap of an idle event loop on a thread of its own in the same
//     process over the same time: on a loaded machine that is the stall the
//     scheduler alone gives a thread that needs almost no CPU,
//   - beside each time, its yardstick: the data cache alone loading every
//     department of the same enterprise at the tree's page size
//     (bench_data_cache, run as a separate process after the tree),
//   - the resident memory the tree's load added, per camera, beside the
//     data cache's own.
// The verdict: while loading and while searching, no stall of the GUI
// thread less its wait for a CPU within it is over 50 ms (on a loaded
// machine the scheduler alone makes longer ones; the idle loop shows them).
// A miss, or a figure that could not be taken, is listed at the end and the
// benchmark exits 1.
//
//   bench_device_tree [departments=200] [devices=20000] [search text=Camera 20]
//
// The default search text matches 10,000 of the 20,000 cameras; the tree
// shows the first 1000 (one search page).
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM is set. With
// BENCH_STALL_LOG set it also lists on stderr every gap over 25 ms with the
// events the GUI thread handled in it (receiver class, event type, wall and
// CPU time).
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/config/worker_settings.h"
#include "orv/net/orv_api.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orvapi.h"
#include "bench_failures.h"
#include "bench_sim_enterprise.h"
#include "bench_thread_clock.h"
#include "support/platform_sim.h"

namespace {

using bench::run_delay_ns;
using bench::thread_cpu_us;

// With BENCH_STALL_LOG set: every event the GUI thread handled for longer
// than a few ms (wall and thread CPU time, receiver class, event type), and
// every meter gap over the limit with the GUI thread's CPU time in it, so a
// long gap shows whether our handlers ran or the thread waited for a CPU.
class StallLogApp : public QApplication {
public:
    using QApplication::QApplication;
    struct Slow {
        qint64 at_ms;
        qint64 wall_us;
        int64_t cpu_us;
        QByteArray what;
    };
    QElapsedTimer* clock = nullptr;
    std::vector<Slow> slow;
    bool notify(QObject* receiver, QEvent* event) override {
        if (!clock || depth_ > 0) return QApplication::notify(receiver, event);
        ++depth_;
        const qint64 t0 = clock->nsecsElapsed();
        const int64_t c0 = thread_cpu_us();
        const int type = event->type();
        const QByteArray cls = receiver->metaObject()->className();
        const QByteArray name = receiver->objectName().toUtf8();
        const bool r = QApplication::notify(receiver, event);
        const qint64 wall = (clock->nsecsElapsed() - t0) / 1000;
        --depth_;
        if (wall >= 200)
            slow.push_back({t0 / 1000000, wall, thread_cpu_us() - c0,
                            cls + "(" + name + ") event " + QByteArray::number(type)});
        return r;
    }

private:
    int depth_ = 0;
};

// The yardstick of the stalls: an event loop on a thread of its own that
// does nothing but tick every millisecond, so its longest gap is what the
// machine's load alone does to a thread that asks for almost no CPU.
class IdleLoop : public QThread {
public:
    std::atomic<qint64> longest{0};

protected:
    void run() override {
        QElapsedTimer clock;
        clock.start();
        qint64 last = -1;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            if (last >= 0 && now - last > longest.load()) longest.store(now - last);
            last = now;
        });
        tick.start();
        exec();
    }
};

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
    if (!p.waitForFinished(900000)) {
        p.kill();
        p.waitForFinished();
        return;
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    auto t = QRegularExpression(QStringLiteral("time to a complete tree: (\\d+) ms")).match(out);
    auto m = QRegularExpression(QStringLiteral("memory added by the load: (-?\\d+) KiB")).match(out);
    // A load that did not complete prints a time of -1 and no memory worth
    // comparing.
    if (t.hasMatch()) *ms = t.captured(1).toLong();
    if (t.hasMatch() && m.hasMatch()) *kib = m.captured(1).toLong();
}

}  // namespace

int main(int argc, char** argv) {
    const int departments = argc > 1 ? std::atoi(argv[1]) : 200;
    const int devices = argc > 2 ? std::atoi(argv[2]) : 20000;
    const QString search = argc > 3 ? QString::fromUtf8(argv[3]) : QStringLiteral("Camera 20");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    StallLogApp app(argc, argv);
    const bool stall_log = qEnvironmentVariableIsSet("BENCH_STALL_LOG");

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
    // The longest gap less the GUI thread's wait for a CPU within it: the
    // stall that the program's own work made, which the 50 ms limit judges
    // (on a loaded machine the scheduler alone makes longer ones).
    // With what the GUI thread ran in it: the rest it was blocked.
    double own_stall = 0, load_own_stall = 0, own_stall_cpu_ms = 0, load_own_stall_cpu_ms = 0;
    // The GUI thread's CPU time and its wait for a CPU within the longest gap.
    int64_t last_cpu = 0, stall_cpu_us = 0, stall_waited_ns = 0, load_stall_cpu_us = 0, load_stall_waited_ns = 0;
    struct Gap {
        qint64 at_ms, ms;
        int64_t cpu_us, waited_ns;
    };
    int64_t last_wait = 0;
    std::vector<Gap> gaps;
    QTimer meter;
    meter.setInterval(1);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const int64_t cpu = thread_cpu_us();
        const int64_t waited = run_delay_ns();
        if (last_tick >= 0 && now - last_tick > stall) {
            stall = now - last_tick;
            stall_cpu_us = cpu - last_cpu;
            stall_waited_ns = waited - last_wait;
        }
        if (last_tick >= 0 && (now - last_tick) - (waited - last_wait) / 1e6 > own_stall) {
            own_stall = (now - last_tick) - (waited - last_wait) / 1e6;
            own_stall_cpu_ms = (cpu - last_cpu) / 1000.0;
        }
        if (stall_log && last_tick >= 0 && now - last_tick > 25) gaps.push_back({last_tick, now - last_tick, cpu - last_cpu, waited - last_wait});
        last_tick = now;
        last_wait = waited;
        last_cpu = cpu;
    });
    IdleLoop idle;
    idle.start();
    qint64 idle_load_stall = -1;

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
            last_wait = run_delay_ns();
            last_cpu = thread_cpu_us();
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
            load_stall_cpu_us = stall_cpu_us;
            load_stall_waited_ns = stall_waited_ns;
            load_own_stall = own_stall;
            load_own_stall_cpu_ms = own_stall_cpu_ms;
            idle_load_stall = idle.longest.exchange(0);
            stall = 0;
            own_stall = 0;
            own_stall_cpu_ms = 0;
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
    // Only a bound for a load that hangs (77 s for 100,000 cameras on a
    // loaded machine).
    QTimer::singleShot(600000, &app, &QCoreApplication::quit);

    // The window's first paint (its backing store, style and fonts) is the
    // window's start, not the tree's loading: it is done before the clock
    // starts. On a loaded machine it alone took over 50 ms.
    tree.show();
    QElapsedTimer exposing;
    exposing.start();
    while (!(tree.windowHandle() && tree.windowHandle()->isExposed()) && exposing.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    tree.repaint();
    QCoreApplication::processEvents();

    clock.start();
    if (stall_log) app.clock = &clock;
    meter.start();
    check.start();
    cache.ent_get_list_async();
    app.exec();

    if (stall_log) {
        for (const auto& g : gaps) {
            std::fprintf(stderr, "gap at %lld ms: %lld ms, GUI thread CPU %.1f ms, waited for a CPU %.1f ms\n",
                         static_cast<long long>(g.at_ms), static_cast<long long>(g.ms), g.cpu_us / 1000.0,
                         g.waited_ns / 1e6);
            for (const auto& e : app.slow)
                if (e.at_ms + e.wall_us / 1000 >= g.at_ms && e.at_ms <= g.at_ms + g.ms && e.wall_us >= 1000)
                    std::fprintf(stderr, "    event at %lld ms: %.1f ms (CPU %.1f ms) %s\n", static_cast<long long>(e.at_ms),
                                 e.wall_us / 1000.0, e.cpu_us / 1000.0, e.what.constData());
            std::map<QByteArray, std::pair<int, qint64>> sum;
            for (const auto& e : app.slow)
                if (e.at_ms + e.wall_us / 1000 >= g.at_ms && e.at_ms <= g.at_ms + g.ms) {
                    auto& s = sum[e.what];
                    ++s.first;
                    s.second += e.wall_us;
                }
            for (const auto& s : sum)
                std::fprintf(stderr, "    %d events of at least 0.2 ms, %.1f ms in all: %s\n", s.second.first,
                             s.second.second / 1000.0, s.first.constData());
        }
        std::vector<StallLogApp::Slow> worst = app.slow;
        std::sort(worst.begin(), worst.end(), [](const auto& a, const auto& b) { return a.wall_us > b.wall_us; });
        for (size_t i = 0; i < worst.size() && i < 15; ++i)
            std::fprintf(stderr, "slow event at %lld ms: %.1f ms (CPU %.1f ms) %s\n",
                         static_cast<long long>(worst[i].at_ms), worst[i].wall_us / 1000.0, worst[i].cpu_us / 1000.0,
                         worst[i].what.constData());
    }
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
    const qint64 idle_search_stall = idle.longest.load();
    idle.quit();
    idle.wait();
    std::printf(
        "  in the longest loading stall the GUI thread ran %.1f ms and waited for a CPU %.1f ms; an idle event "
        "loop in the same process at the same time: longest stall %lld ms while loading, %lld ms while searching\n",
        load_stall_cpu_us / 1000.0, load_stall_waited_ns / 1e6, static_cast<long long>(idle_load_stall),
        static_cast<long long>(idle_search_stall));
    std::printf("  in the longest search stall the GUI thread ran %.1f ms and waited for a CPU %.1f ms\n",
                stall_cpu_us / 1000.0, stall_waited_ns / 1e6);
    std::printf(
        "longest stall less the GUI thread's wait for a CPU in it: %.1f ms while loading (%.1f ms of it running), "
        "%.1f ms while searching (%.1f ms running); limit 50 ms (the benchmark's own burst of clicks is no "
        "user's and is not judged)\n",
        load_own_stall, load_own_stall_cpu_ms, own_stall, own_stall_cpu_ms);
    std::vector<std::string> failures;
    if (done_at < 0) failures.push_back("no result: the tree did not complete within 600 s");
    if (search_ms < 0) failures.push_back("no result: the search did not finish");
    if (cache_ms < 0 || cache_kib < 0)
        failures.push_back("no result: the data cache alone (bench_data_cache) gave no time or memory for the same load");
    if (load_own_stall > 50)
        failures.push_back("MISSED: GUI stall while loading " + std::to_string(std::lround(load_own_stall)) +
                           " ms less the wait for a CPU (limit 50 ms)");
    if (own_stall > 50)
        failures.push_back("MISSED: GUI stall while searching " + std::to_string(std::lround(own_stall)) +
                           " ms less the wait for a CPU (limit 50 ms)");
    std::printf("GUI stalls within 50 ms: %s\n", load_own_stall <= 50 && own_stall <= 50 ? "yes" : "NO");
    return bench::report_failures(failures);
}
