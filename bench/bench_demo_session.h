// Shared set-up of the benchmarks that run the program's video pages against
// the simulator's demo data set: settings pointed at the simulator and a
// folder of the benchmark's own, the demo account signed in through the
// worker, and the enterprise list, department tree and product list loaded.
#pragma once

#include <QObject>

#include <cstdio>
#include <string>

#include "data_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"

namespace bench {

// The process's resident size in KiB (VmRSS), 0 when unreadable.
inline long resident_kib() {
    long kib = 0;
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) std::sscanf(line, "VmRSS: %ld", &kib);
    std::fclose(f);
    return kib;
}

// Loads the demo data set into the tests' simulator and points the settings
// at it, with `folder` as data and storage folder. False (said on stderr)
// when the data set does not load.
inline bool use_demo_simulator(const std::string& folder) {
    data_test::sim();
    data_test::reset_sim();
    if (!data_test::sim().load_dataset(R"({"name": "demo"})")) {
        std::fprintf(stderr, "simulator: %s\n", data_test::sim().last_error().c_str());
        return false;
    }
    app_config_t* cfg = app_config_t::instance();
    cfg->last_ent_id = 0;
    cfg->platform.web_host = data_test::sim().base_url();
    cfg->platform.app_data_path = folder;
    cfg->storage_path = folder + "/store";
    cfg->online.api_app_key = "sim-web-app";
    return true;
}

// Signs the demo account in through `api`'s worker and loads the enterprise
// list, then asks for the department tree and the product list. False (said
// on stderr) when the sign-in or the enterprise list fails.
inline bool sign_in_demo(orv_api& api, data_config_t& cache) {
    data_test::sign_in_demo_account(&api);
    if (acount::instance()->get_access_token().empty()) {
        std::fprintf(stderr, "sign-in failed\n");
        return false;
    }
    bool entReady = false;
    QObject guard;
    QObject::connect(&cache, &data_config_t::ent_changed, &guard, [&entReady](bool) { entReady = true; });
    cache.ent_get_list_async();
    if (!data_test::wait_until([&] { return entReady; }, 20000)) {
        std::fprintf(stderr, "enterprise list not loaded\n");
        return false;
    }
    cache.group_get_tree_async(cache.get_current_ent_id());
    cache.product_get_support_list_async();
    return true;
}

}  // namespace bench
