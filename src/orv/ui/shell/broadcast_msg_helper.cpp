/*
 * Turns bytes arriving on a local socket into `exit` signals. The first helper creates the one
 * listener and the last to go deletes it, both through g_listener, which has no lock, so helpers
 * belong on one thread. Each connection gathers its bytes in a buffer of its own until they can be
 * judged; the listener then hands the message to the helpers registered at that moment.
 */
#include "orv/ui/shell/broadcast_msg_helper.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

#include "common/log/xlog.h"

const char BroadcastMsgHelper::kMessage[] = "orvdesk.Setup.Exit";

namespace {

// The listening socket shared by the process's helpers.
class ExitListener : public QObject {
public:
    ExitListener() {
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        const QString name = BroadcastMsgHelper::serverName();
        if (!server_.listen(name)) {
            // A socket file left by a program that ended without closing it.
            QLocalServer::removeServer(name);
            // A second failure is only logged: the listener stays, isListening answers false, and
            // listening is tried again only when the last helper has gone and a new one is made.
            if (!server_.listen(name))
                LOG_WARN("cannot listen for the installer's exit message: %s",
                         server_.errorString().toUtf8().constData());
        }
        connect(&server_, &QLocalServer::newConnection, this, &ExitListener::onNewConnection);
    }

    bool isListening() const { return server_.isListening(); }

    QList<BroadcastMsgHelper*> helpers;

private:
    void onNewConnection() {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket]() {
                buffers_.remove(socket);
                socket->deleteLater();
            });
        }
    }

    void onReadyRead(QLocalSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const QByteArray expected(BroadcastMsgHelper::kMessage);
        // Wait for more only while the bytes so far are a shorter prefix of the message:
        // "orvdesk.Se" waits, while "hello" is judged at once and matches nothing.
        if (buffer.size() < expected.size() && expected.startsWith(buffer)) return;
        // `buffer` refers into buffers_, so this copy must be taken before the entry is removed.
        const QByteArray message = buffer.trimmed();
        buffers_.remove(socket);
        socket->disconnectFromServer();
        // A helper's window may close and delete helpers while this runs.
        QList<QPointer<BroadcastMsgHelper>> targets;
        for (BroadcastMsgHelper* h : qAsConst(helpers)) targets.append(h);
        for (const QPointer<BroadcastMsgHelper>& h : targets) {
            if (h) h->handleMessage(message);
        }
    }

    QLocalServer server_;
    QHash<QLocalSocket*, QByteArray> buffers_;
};

ExitListener* g_listener = nullptr;

}  // namespace

QString BroadcastMsgHelper::serverName() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return runtime + QLatin1Char('/') + QLatin1String(kMessage);
    // Users can share the temp folder, so the user id keeps their sockets apart: user 1000 gets a
    // name ending in "-1000".
    return QDir::tempPath() + QLatin1Char('/') + QLatin1String(kMessage) + QLatin1Char('-') + QString::number(getuid());
}

bool BroadcastMsgHelper::isListening() { return g_listener && g_listener->isListening(); }

BroadcastMsgHelper::BroadcastMsgHelper() {
    if (!g_listener) g_listener = new ExitListener();
    g_listener->helpers.append(this);
}

BroadcastMsgHelper::~BroadcastMsgHelper() {
    if (!g_listener) return;
    g_listener->helpers.removeAll(this);
    if (g_listener->helpers.isEmpty()) {
        delete g_listener;
        g_listener = nullptr;
    }
}

void BroadcastMsgHelper::handleMessage(const QByteArray& message) {
    if (message == QByteArray(kMessage)) emit exit();
}
