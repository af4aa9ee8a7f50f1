/*
 * Turns the text of a pushed message into a record and passes it on to the data cache. init()
 * links the chain from RiplHelper through on_receive_push_message() and decode() to the cache, and
 * uninit() cuts it at both ends. decode() keeps no state and returns null at the first check that
 * fails, in which case nothing is emitted.
 */
#include "orv/ui/message/message_utils.h"

#include <cstdio>
#include <cstring>

#include "common/crypto/aes_helper.h"
#include "common/json/json_helpers.h"
#include "orv/config/acount.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_data.h"
#include "orv/ui/message/ripl_helper.h"

namespace {

// Copies into a fixed array whose size N is deduced, cuts at N - 1 bytes and always ends with a
// zero byte: "abcdef" into char[4] becomes "abc".
template <size_t N>
void copyText(char (&dst)[N], const std::string& src) {
    std::snprintf(dst, N, "%.*s", static_cast<int>(N - 1), src.c_str());
}

}  // namespace

message_utils* message_utils::instance() {
    // Never destroyed: receivers and senders it is connected to may be
    // gone by the time static objects are torn down at exit.
    static message_utils* self = new message_utils();
    return self;
}

void message_utils::init() {
    // The stored handles make a repeated init() harmless. A second connection would deliver each
    // message twice.
    if (!fromRipl_)
        fromRipl_ = connect(RiplHelper::instance(), &RiplHelper::riplReceiveMessage, this,
                            &message_utils::on_receive_push_message);
    if (!toCache_)
        toCache_ = connect(this, &message_utils::push_message_received, data_config_t::instance(),
                           &data_config_t::on_push_message_received);
}

void message_utils::uninit() {
    disconnect(fromRipl_);
    disconnect(toCache_);
    // Empty handles let the next init() connect again.
    fromRipl_ = QMetaObject::Connection();
    toCache_ = QMetaObject::Connection();
}

std::shared_ptr<orv_message_data_t> message_utils::decode(const QString& text, const std::string& key) {
    if (text.isEmpty()) return nullptr;
    const QByteArray utf8 = text.toUtf8();
    const Json::Value payload = json_parse(utf8.constData());
    if (payload.isNull()) return nullptr;
    const std::string data = json_get_string(payload, "data", "");
    if (data.empty()) return nullptr;
    if (json_get_string(payload, "encryptType", "") != "AES128") return nullptr;

    std::string plain;
    if (!aes128_decrypt_base64(key.c_str(), data.c_str(), AES_API_CONTEXT, AES_CIPHER_CBC, plain)) return nullptr;
    const Json::Value body = json_parse(plain.c_str());
    if (body.isNull()) return nullptr;

    // The record carries its own deleter, so the early returns below release it without further
    // steps.
    std::shared_ptr<orv_message_data_t> record = make_record<orv_message_data_t>(&delete_message_record);
    if (!record) return nullptr;
    copyText(record->id, json_get_string(body, "task_id", ""));
    record->ent_id = json_get_int64(body, "ent_id", 0);
    // The enterprise id at the top level wins; the one inside "extend" counts only when the first
    // is missing or 0.
    if (record->ent_id == 0) {
        const Json::Value extend = json_get_member(body, "extend");
        if (!extend.isNull()) record->ent_id = json_get_int64(extend, "ent_id", 0);
    }
    copyText(record->action, json_get_string(body, "msg_type", ""));
    const std::string desc = json_get_string(body, "desc", "");
    // One byte more than the text, for the closing zero. An empty "desc" therefore gives an empty
    // string and not a null pointer.
    record->text = static_cast<char*>(std::malloc(desc.size() + 1));
    if (!record->text) return nullptr;
    std::memcpy(record->text, desc.c_str(), desc.size() + 1);
    record->ctime = static_cast<int64_t>(json_get_uint64(body, "push_time", 0));
    // Id, enterprise and time are required; an empty "msg_type" or "desc" does not drop the
    // message.
    if (record->id[0] == 0 || record->ent_id == 0 || record->ctime == 0) return nullptr;
    return record;
}

void message_utils::on_receive_push_message(QString message) {
    // The key is fetched for each message, so a changed push key applies from the next one on. A
    // null text from RiplHelper arrives as an empty string, which decode() turns into null.
    std::shared_ptr<orv_message_data_t> record = decode(message, acount::instance()->get_push_key());
    if (record) emit push_message_received(record);
}
