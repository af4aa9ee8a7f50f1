/*
 * Checks the texts needed at start-up and lets the log upload be initialised once per process,
 * storing none of the configuration.
 */
#include "xkbase_stand_in.h"

#include <atomic>

namespace {
std::atomic<bool> g_upload_ready{false};
}

int xkbase_base_init(const xkbase_config_t* config, const xkbase_callbacks_t* callbacks, int) {
    if (!config || !callbacks) return 2;
    if (!config->app_key[0] || !config->app_secret[0] || !config->package[0] || !config->device_name[0]) return 2;
    return 0;
}

int xkbsae_logupload_init(const xkbsae_logupload_config_t* config) {
    if (!config) return 2;
    // Test and set are one step, so racing calls cannot both get 0.
    if (g_upload_ready.exchange(true)) return 5;
    return 0;
}

const char* xkbsae_logupload_version() { return "1.0.6"; }
