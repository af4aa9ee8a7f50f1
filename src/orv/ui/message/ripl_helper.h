// Glue between the push-message library and the program.
//
// RiplHelper hands three plain callbacks to the data layer's push client,
// which configures the library, and forwards connect, disconnect and uninit
// through it. The callbacks run on
// the library's client thread; each only emits a signal of this object, which
// lives on the GUI thread, so connected receivers are called queued there.
// The helper keeps no state: the connection state lives in the library.
//
// Calls on the GUI thread only. disconnect() blocks until the library's
// client thread has ended.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

#include "orv/net/push_client.h"

Q_DECLARE_METATYPE(ripl_connect_state_t)
Q_DECLARE_METATYPE(ripl_kick_type_t)

class RiplHelper : public QObject {
    Q_OBJECT
public:
    static RiplHelper* instance();

    // ripl_init with the push app key of the program settings; true when the
    // library accepted it.
    bool init();
    // False for a null or empty id without calling the library; else
    // ripl_connect, true when it succeeded.
    bool connect(const char* clientId);
    void disconnect();
    void uninit();

    // The callbacks handed to the library; each does nothing without a
    // context.
    static void onConnectChanged(int state, void* context);
    static void onKickCallback(const char* clientId, int kickType, void* context);
    static void onReceiveMessage(int64_t id, int msgType, const char* text, int length, void* context);

signals:
    void riplConnectChanged(ripl_connect_state_t state);
    void riplKickCallback(ripl_kick_type_t kickType);
    void riplReceiveMessage(QString message);

private:
    RiplHelper();
};
