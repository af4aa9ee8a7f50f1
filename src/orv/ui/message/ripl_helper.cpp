/*
 * Wraps the push client's C-style functions and callbacks in a QObject. init() registers static
 * functions with this object as their context; each casts the context back and emits the matching
 * signal. The int results of the client become bool, with 0 as success.
 */
#include "orv/ui/message/ripl_helper.h"

#include "orv/config/app_config.h"
#include "orv/net/push_client.h"

RiplHelper* RiplHelper::instance() {
    // Never destroyed: receivers and senders it is connected to may be
    // gone by the time static objects are torn down at exit.
    static RiplHelper* self = new RiplHelper();
    return self;
}

RiplHelper::RiplHelper() {
    // Both types travel in signals emitted on the library's thread. Qt can queue such arguments
    // for another thread only when their types are registered.
    qRegisterMetaType<ripl_connect_state_t>("ripl_connect_state_t");
    qRegisterMetaType<ripl_kick_type_t>("ripl_kick_type_t");
}

bool RiplHelper::init() {
    push_client_callbacks_t callbacks;
    callbacks.context = this;
    callbacks.on_connect_changed = &RiplHelper::onConnectChanged;
    callbacks.on_kick_callback = &RiplHelper::onKickCallback;
    callbacks.on_receive_message = &RiplHelper::onReceiveMessage;
    return push_client_init(app_config_t::instance()->push.app_key.c_str(), callbacks) == 0;
}

// Hides QObject::connect() inside this class, as disconnect() does its counterpart; a signal
// connection made here needs the QObject:: prefix.
bool RiplHelper::connect(const char* clientId) {
    if (!clientId || !*clientId) return false;
    return push_client_connect(clientId) == 0;
}

void RiplHelper::disconnect() { push_client_disconnect(); }

void RiplHelper::uninit() { push_client_uninit(); }

void RiplHelper::onConnectChanged(int state, void* context) {
    RiplHelper* self = static_cast<RiplHelper*>(context);
    if (self) emit self->riplConnectChanged(static_cast<ripl_connect_state_t>(state));
}

void RiplHelper::onKickCallback(const char*, int kickType, void* context) {
    RiplHelper* self = static_cast<RiplHelper*>(context);
    if (self) emit self->riplKickCallback(static_cast<ripl_kick_type_t>(kickType));
}

void RiplHelper::onReceiveMessage(int64_t, int, const char* text, int, void* context) {
    RiplHelper* self = static_cast<RiplHelper*>(context);
    // fromUtf8() copies the text up to its zero byte, so the signal does not depend on the
    // library's buffer. A null text is still sent on, as a null string.
    if (self) emit self->riplReceiveMessage(text ? QString::fromUtf8(text) : QString());
}
