#include "orv/ui/message/ripl_helper.h"

#include <cstring>

#include "orv/config/app_config.h"

RiplHelper* RiplHelper::instance() {
    // Never destroyed: receivers and senders it is connected to may be
    // gone by the time static objects are torn down at exit.
    static RiplHelper* self = new RiplHelper();
    return self;
}

RiplHelper::RiplHelper() {
    qRegisterMetaType<ripl_connect_state_t>("ripl_connect_state_t");
    qRegisterMetaType<ripl_kick_type_t>("ripl_kick_type_t");
}

bool RiplHelper::init() {
    ripl_config_t config;
    std::memset(&config, 0, sizeof(config));
    const std::string& appKey = app_config_t::instance()->push.app_key;
    std::strncpy(config.app_key, appKey.c_str(), sizeof(config.app_key) - 1);
    config.load_winsock2_dll = 1;
    config.context = this;
    config.on_connect_changed = &RiplHelper::onConnectChanged;
    config.on_kick_callback = &RiplHelper::onKickCallback;
    config.on_receive_message = &RiplHelper::onReceiveMessage;
    return ripl_init(&config) == 0;
}

bool RiplHelper::connect(const char* clientId) {
    if (!clientId || !*clientId) return false;
    return ripl_connect(clientId) == 0;
}

void RiplHelper::disconnect() { ripl_disconnect(); }

void RiplHelper::uninit() { ripl_uninit(); }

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
    if (self) emit self->riplReceiveMessage(text ? QString::fromUtf8(text) : QString());
}
