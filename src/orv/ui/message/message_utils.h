// The push-message decoder.
//
// Takes the text of every pushed message from RiplHelper (queued onto the
// GUI thread), accepts only {"data": <Base64>, "encryptType": "AES128"},
// decrypts the body with the signed-in account's push key (AES-128-CBC, the
// key's first 16 bytes as key and IV), and emits push_message_received with
// a record made of the body's "task_id", "ent_id" (or "extend"."ent_id"),
// "msg_type", "desc" and "push_time". Anything else is dropped without a
// word: the server already has its acknowledgement, and the payload may
// carry data that must not reach the log.
//
// init() attaches the decoder to the glue's message signal and the data
// cache to the decoder; uninit() detaches both, so a message that arrives
// in between is lost. GUI thread only.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <memory>

#include "orv/net/orv_data.h"

class message_utils : public QObject {
    Q_OBJECT
public:
    static message_utils* instance();

    void init();
    void uninit();

    // The record of one payload, or null when the payload is dropped.
    static std::shared_ptr<orv_message_data_t> decode(const QString& text, const std::string& key);

signals:
    void push_message_received(std::shared_ptr<orv_message_data_t> message);

public slots:
    void on_receive_push_message(QString message);

private:
    message_utils() = default;
    QMetaObject::Connection fromRipl_;
    QMetaObject::Connection toCache_;
};
