// Loads an enterprise of many departments and cameras from the platform
// simulator into the data cache, the way the device tree does after
// sign-in (enterprise list, department tree, then every department's device
// list page by page), and reports:
//   - the time from the enterprise-list request to the last department's
//     end of loading (a complete tree),
//   - the peak resident memory of the process,
//   - the longest time the GUI thread's event loop did not run (a 1 ms
//     timer measures the gaps between its ticks), and how long the thread
//     waited for a CPU within it: the 50 ms limit is judged on the rest,
//     the time the thread was not kept from running, so that a loaded
//     machine does not fail the load for the scheduler's delays,
//   - the number of device-list requests and of all requests the simulator
//     received for the load.
//
//   bench_data_cache [departments=200] [devices=20000] [page_size=100]
//
// With BENCH_SIM_URL set (http://127.0.0.1:port of a simulator started with
// --modules orv_platform --stay), that simulator is reset and used instead
// of a new one, so that two simulator versions can be compared in turns.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "bench_failures.h"
#include "bench_thread_clock.h"
#include "common/net/http.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orvapi.h"
#include "bench_sim_enterprise.h"
#include "support/platform_sim.h"

namespace {

// "count" of a /__sim/requests answer, or -1.
long request_count(const std::string& answer) {
    size_t at = answer.find("\"count\":");
    return at == std::string::npos ? -1 : std::atol(answer.c_str() + at + 8);
}

long resident_kib() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_rss_kib() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const int departments = argc > 1 ? std::atoi(argv[1]) : 200;
    const int devices = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int page_size = argc > 3 ? std::atoi(argv[3]) : 100;
    QCoreApplication app(argc, argv);

    orv_test::PlatformSim sim;
    const char* external = std::getenv("BENCH_SIM_URL");
    if (!external && !sim.start({"--modules", "orv_platform"})) {
        std::fprintf(stderr, "simulator: %s\n", sim.last_error().c_str());
        return 2;
    }
    const std::string base = external ? external : sim.base_url();
    // A control request to the simulator; the HTTP status, the answer in *out.
    auto control = [&](int method, const std::string& path, const std::string& body, std::string* out) {
        std::string answer;
        int status =
            zentoc::http::sync(method, (base + path).c_str(), nullptr, nullptr, body.c_str(), 2, 60, &answer, false);
        if (out) *out = answer;
        return status;
    };
    if (external && control(1, "/__sim/reset", "{}", nullptr) != 200) {
        std::fprintf(stderr, "could not reset the simulator\n");
        return 2;
    }
    if (!bench::sign_in_to_generated_enterprise(base, departments, devices)) return 2;

    const long rss_before = peak_rss_kib();
    const long resident_before = resident_kib();
    long resident_loaded = -1;
    orv_api api;
    data_config_t cache(&api);

    QElapsedTimer clock;
    qint64 last_tick = -1, longest_stall = 0;
    // The longest gap less the GUI thread's wait for a CPU within it, and
    // that wait in the longest gap.
    double longest_own_ms = 0, longest_stall_waited_ms = 0;
    int64_t last_wait = 0;
    QTimer meter;
    meter.setInterval(1);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const int64_t waited = bench::run_delay_ns();
        if (last_tick >= 0) {
            const double waited_ms = (waited - last_wait) / 1e6;
            if (now - last_tick > longest_stall) {
                longest_stall = now - last_tick;
                longest_stall_waited_ms = waited_ms;
            }
            const double own = (now - last_tick) - waited_ms;
            if (own > longest_own_ms) longest_own_ms = own;
        }
        last_tick = now;
        last_wait = waited;
    });

    std::set<int64_t> finished;
    size_t groups = 0;
    qint64 done_at = -1;
    bool failed = false;
    QObject::connect(&cache, &data_config_t::ent_changed,
                     [&](bool) { cache.group_get_tree_async(cache.get_current_ent_id()); });
    QObject::connect(&cache, &data_config_t::group_tree_changed, [&](int64_t id, int flags) {
        if (id != 0 || !(flags & 1)) return;
        const std::vector<int64_t> ids = cache.get_group_ids();
        groups = ids.size();
        for (int64_t g : ids) cache.device_get_list_async(cache.get_current_ent_id(), g, 0, page_size, nullptr);
    });
    QObject::connect(&cache, &data_config_t::device_async_get_list_finish, [&](int64_t g, bool ok) {
        if (!ok) failed = true;
        finished.insert(g);
        if (groups && finished.size() == groups && done_at < 0) {
            done_at = clock.elapsed();
            resident_loaded = resident_kib();
            QTimer::singleShot(50, &app, &QCoreApplication::quit);
        }
    });
    QObject::connect(&cache, &data_config_t::ent_get_list_async_failed, [&] {
        failed = true;
        app.quit();
    });
    // Only a bound for a load that hangs: 100,000 cameras at the device
    // tree's page size (10,000 requests) took two minutes on a loaded machine.
    QTimer::singleShot(600000, &app, &QCoreApplication::quit);

    clock.start();
    meter.start();
    cache.ent_get_list_async();
    app.exec();
    meter.stop();

    const long rss_after = peak_rss_kib();
    std::string list_log, all_log;
    control(0, "/__sim/requests?path=/v1/device/list", "", &list_log);
    control(0, "/__sim/requests", "", &all_log);
    std::printf("departments: %zu (+ root), devices cached: %d of %d, page size %d\n", groups ? groups - 1 : 0,
                cache.get_cached_device_count(), devices, page_size);
    std::printf("time to a complete tree: %lld ms%s\n", static_cast<long long>(done_at),
                done_at < 0 ? " (did not complete)" : "");
    std::printf("peak resident memory: %ld KiB (%ld KiB before the load)\n", rss_after, rss_before);
    std::printf("memory added by the load: %ld KiB, %.2f KiB per camera\n", resident_loaded - resident_before,
                devices > 0 ? (resident_loaded - resident_before) / static_cast<double>(devices) : 0.0);
    std::printf("longest GUI event-loop stall: %lld ms, %.1f ms of it waiting for a CPU; longest stall less that "
                "wait: %.1f ms (limit 50 ms)\n",
                static_cast<long long>(longest_stall), longest_stall_waited_ms, longest_own_ms);
    std::printf("requests: %ld device-list, %ld in all (sign-in and set-up included)\n", request_count(list_log),
                request_count(all_log));
    std::vector<std::string> why;
    if (failed) why.push_back("no result: a list request failed");
    if (done_at < 0) why.push_back("no result: the tree did not complete within 600 s");
    if (cache.get_cached_device_count() != devices)
        why.push_back("no result: " + std::to_string(cache.get_cached_device_count()) + " of " +
                      std::to_string(devices) + " devices cached");
    if (longest_own_ms > 50)
        why.push_back("MISSED: GUI stall " + std::to_string(std::lround(longest_own_ms)) +
                      " ms less the wait for a CPU (limit 50 ms)");
    std::printf("%s\n", why.empty() ? "OK" : "NOT OK");
    orv_user_logout();
    return bench::report_failures(why);
}
