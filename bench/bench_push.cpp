// Push messages through the push library and the message decoder into the
// data cache that the message centre reads, against the platform
// simulator's push service. Signs the demo account in, connects the push
// client with the session's access token, then sends rounds of encrypted
// messages (one frame, one item each) and waits until every one of them has
// been counted. Reports per round size:
//   - messages per second from the send request to the last message counted,
//   - messages lost (sent but not counted; must be 0),
//   - the decoder alone on the same payloads (messages per second), the
//     yardstick for what the glue and the push path add.
//
//   bench_push [messages per round=2000] [rounds=3]
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM is set.
#include <QApplication>
#include <QByteArray>
#include <QDataStream>
#include <QElapsedTimer>
#include <QTimer>

#include <json/json.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/crypto/aes_helper.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/ui/message/message_utils.h"
#include "orv/ui/message/ripl_helper.h"
#include "orvapi.h"
#include "ripl_frame.h"
#include "support/platform_sim.h"

namespace {

const int64_t kEntId = 9007199254740993LL;

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

std::string payload(const std::string& key, int serial) {
    const std::string body = "{\"task_id\":\"bench-" + std::to_string(serial) +
                             "\",\"ent_id\":" + std::to_string(kEntId) +
                             ",\"push_time\":" + std::to_string(1700000000000LL + serial) +
                             ",\"msg_type\":\"motion\",\"desc\":\"Motion on camera 3\"}";
    std::string cipher;
    if (!aes128_encrypt_base64(key.c_str(), body.c_str(), AES_API_CONTEXT, AES_CIPHER_CBC, cipher)) return {};
    return "{\"data\":\"" + cipher + "\",\"encryptType\":\"AES128\"}";
}

// One message frame of the push protocol (big-endian: version, kind, prop
// length and prop, data length, then the item: id, reserved, length, text).
QByteArray messageFrame(int id, const std::string& text) {
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    const QByteArray prop = QByteArray("id:") + QByteArray::number(id);
    out << quint16(ripl_proto::PROTOCOL_VERSION) << quint16(ripl_proto::OP_MESSAGE) << quint16(prop.size());
    out.writeRawData(prop.constData(), prop.size());
    out << quint32(16 + text.size()) << quint64(id) << quint32(0) << quint32(text.size());
    out.writeRawData(text.data(), static_cast<int>(text.size()));
    return frame;
}

// The frames go out as raw bytes: the simulator lists every message frame it
// builds itself, one openssl run per push key and message, which took the
// send request past its time limit and would be what the figure measured.
std::string sendBody(const std::vector<std::string>& texts, int firstId) {
    Json::Value frames(Json::arrayValue);
    int id = firstId;
    for (const std::string& text : texts) {
        Json::Value frame;
        frame["raw_base64"] = messageFrame(id, text).toBase64().toStdString();
        frames.append(frame);
        ++id;
    }
    Json::Value body;
    body["frames"] = frames;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, body);
}

bool fillLogin(QWidget*, int, acount_info* out) {
    orv_user_login_data_t data;
    std::memset(&data, 0, sizeof(data));
    if (orv_user_login("10001", "q.cookie.10001", "t.cookie.10001", &data) != 0) return false;
    out->qid = "10001";
    out->q = "q.cookie.10001";
    out->t = "t.cookie.10001";
    out->username = "owner";
    out->access_token = data.access_token;
    out->push_key = data.push_key;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int perRound = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    orv_test::PlatformSim sim;
    if (!sim.start({"--modules", "orv_platform,push"})) {
        std::fprintf(stderr, "simulator: %s\n", sim.last_error().c_str());
        return 2;
    }
    const std::string base = sim.base_url();
    setenv("ORVAPI_STATIC_HOST", base.c_str(), 1);
    orv_set_host(base.c_str());
    const std::string dispatch = "http://127.0.0.1:" + std::to_string(sim.port("push_dispatch")) + "/dispatch";
    setenv("RIPL_DISPATCH_URL", dispatch.c_str(), 1);
    app_config_t* cfg = app_config_t::instance();
    cfg->platform.api_host = base;
    cfg->platform.web_host = base;
    cfg->push.app_key = "sim-push-key";

    acount::instance()->set_login_runner(fillLogin);
    if (!acount::instance()->ensure_login(nullptr)) {
        std::fprintf(stderr, "sign-in failed\n");
        return 2;
    }
    const std::string key = acount::instance()->get_push_key();
    data_config_t* data = data_config_t::instance();
    data->ent_get_list_async(nullptr);
    if (!waitFor([data]() { return data->get_current_ent_id() == kEntId; }, 20000)) {
        std::fprintf(stderr, "enterprise list not loaded\n");
        return 2;
    }
    if (!RiplHelper::instance()->init() ||
        !RiplHelper::instance()->connect(acount::instance()->get_access_token().c_str())) {
        std::fprintf(stderr, "push client did not start\n");
        return 2;
    }
    message_utils::instance()->init();
    const std::string token = acount::instance()->get_access_token();
    const bool bound = waitFor(
        [&]() {
            Json::Value st;
            Json::Reader().parse(sim.request("GET", "/__sim/push/state").body, st);
            for (const Json::Value& c : st["connections"])
                if (c["open"].asBool() && c["bound"].asBool() && c["client_id"].asString() == token) return true;
            return false;
        },
        20000);
    if (!bound) {
        std::fprintf(stderr, "push client not bound\n");
        return 2;
    }

    int counted = 0;
    QObject::connect(data, &data_config_t::message_list_changed,
                     [&counted](std::shared_ptr<orv_message_data_t>, int flags) {
                         if (flags == kChangePushed) ++counted;
                     });

    std::printf("messages per round: %d, rounds: %d\n", perRound, rounds);
    std::printf("%-6s %14s %8s %18s\n", "round", "messages/s", "lost", "decoder alone/s");
    int nextId = 1, failures = 0;
    for (int r = 0; r < rounds; ++r) {
        std::vector<std::string> texts;
        texts.reserve(perRound);
        for (int i = 0; i < perRound; ++i) texts.push_back(payload(key, nextId + i));
        const std::string body = sendBody(texts, nextId);
        nextId += perRound;

        // The decoder alone over the same payloads.
        QElapsedTimer plain;
        plain.start();
        int decoded = 0;
        for (const std::string& t : texts)
            if (message_utils::decode(QString::fromStdString(t), key)) ++decoded;
        const double plainRate = decoded * 1000.0 / std::max<qint64>(1, plain.elapsed());

        const int before = counted;
        QElapsedTimer clock;
        clock.start();
        const orv_test::SimReply sent =
            sim.request("POST", "/__sim/push/send", body, {{"Content-Type", "application/json"}});
        if (sent.status != 200) {
            std::fprintf(stderr, "send failed: status %d %s\n", sent.status, sent.body.c_str());
            return 2;
        }
        waitFor([&]() { return counted - before >= perRound; }, 60000);
        const qint64 ms = std::max<qint64>(1, clock.elapsed());
        // Anything beyond the expected number would be a duplicate; wait a
        // moment for stragglers before judging.
        waitFor([] { return false; }, 200);
        const int got = counted - before;
        const int lost = perRound - std::min(got, perRound);
        if (got != perRound) ++failures;
        std::printf("%-6d %14.0f %8d %18.0f%s\n", r + 1, got * 1000.0 / ms, lost, plainRate,
                    got > perRound ? " (duplicates)" : "");
    }

    RiplHelper::instance()->disconnect();
    RiplHelper::instance()->uninit();
    message_utils::instance()->uninit();
    orv_user_logout();
    return failures == 0 ? 0 : 1;
}
