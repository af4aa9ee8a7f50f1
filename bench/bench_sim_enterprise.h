// Shared set-up of the benchmarks over a generated enterprise: the
// enterprise client pointed at a simulator, the simulator asked to build an
// enterprise of many departments and cameras, and the demo account signed in
// straight through the client.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/net/http.h"
#include "orv/config/acount.h"
#include "orvapi.h"

namespace bench {

// Id of the enterprise the simulator builds.
constexpr int64_t kGeneratedEntId = 9007199254740993LL;

// Points the enterprise client at the simulator at `base`, has the simulator
// build an enterprise of `departments` departments and `devices` cameras and
// signs the demo account in. False (said on stderr) when a step fails.
inline bool sign_in_to_generated_enterprise(const std::string& base, int departments, int devices) {
    setenv("ORVAPI_STATIC_HOST", base.c_str(), 1);
    orv_set_host(base.c_str());
    const std::string tree_body = "{\"ent_id\": " + std::to_string(kGeneratedEntId) +
                                  ", \"departments\": " + std::to_string(departments) +
                                  ", \"devices\": " + std::to_string(devices) + "}";
    std::string answer;
    if (zentoc::http::sync(1, (base + "/__sim/orv/tree").c_str(), nullptr, nullptr, tree_body.c_str(), 2, 60, &answer,
                           false) != 200) {
        std::fprintf(stderr, "could not build the enterprise\n");
        return false;
    }
    orv_user_login_data_t login;
    std::memset(&login, 0, sizeof(login));
    if (orv_user_login("10001", "q.cookie.10001", "t.cookie.10001", &login) != 0) {
        std::fprintf(stderr, "sign-in failed\n");
        return false;
    }
    acount::instance()->set_qid("10001");
    return true;
}

}  // namespace bench
