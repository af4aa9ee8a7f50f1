/*
 * Passes the push connection's calls straight to the ripl library; only initialisation does work
 * of its own, filling the configuration from the key and callbacks.
 */
#include "orv/net/push_client.h"

#include <cstring>

int push_client_init(const char* app_key, const push_client_callbacks_t& callbacks) {
    ripl_config_t config;
    std::memset(&config, 0, sizeof(config));
    // The zeroed struct supplies the terminator, as strncpy adds none when it cuts a long key.
    if (app_key) std::strncpy(config.app_key, app_key, sizeof(config.app_key) - 1);
    config.load_winsock2_dll = 1;
    config.context = callbacks.context;
    config.on_connect_changed = callbacks.on_connect_changed;
    config.on_kick_callback = callbacks.on_kick_callback;
    config.on_receive_message = callbacks.on_receive_message;
    return ripl_init(&config);
}

int push_client_connect(const char* client_id) { return ripl_connect(client_id); }

void push_client_disconnect() { ripl_disconnect(); }

void push_client_uninit() { ripl_uninit(); }
