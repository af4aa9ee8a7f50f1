// The push-message client library as the data layer offers it to the push
// glue: one configuration (the push app key and the callbacks, both given by
// the caller, which reads the key from the program settings) and the
// connection's life.
//
// The callbacks run on the library's client thread with the caller's
// context. All calls return the library's error number (0 on success), and
// are made on one thread; disconnect blocks until the library's client
// thread has ended.
#pragma once

#include "ripl.h"

struct push_client_callbacks_t {
    void* context = nullptr;
    ripl_connect_changed_func on_connect_changed = nullptr;
    ripl_kick_func on_kick_callback = nullptr;
    ripl_receive_message_func on_receive_message = nullptr;
};

// Initialises the library with the push service's app key (at most 15
// characters are kept; a null key counts as empty, which the library
// refuses), the callbacks, and the library's defaults for the rest.
int push_client_init(const char* app_key, const push_client_callbacks_t& callbacks);
int push_client_connect(const char* client_id);
void push_client_disconnect();
void push_client_uninit();
