/*
 * Carries one-line text commands from one process to another over a local socket and acts on them.
 * send() runs in the later process and blocks on its own socket, while listen() opens the server
 * in the running one. There each connection gets its own buffer, onReadyRead() moves complete
 * lines from it to the shared pending_ list, and a zero timer lets receive() take that list as one
 * batch and perhaps raise a window.
 */
#include "orv/ui/main/app_ipc.h"

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <mutex>

#include "common/log/xlog.h"

const char AppIpc::kShowMainWnd[] = "show_main_wnd";

AppIpc* AppIpc::instance() {
    static std::mutex mutex;
    static AppIpc* self = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (!self) self = new AppIpc();
    return self;
}

QString AppIpc::serverName() {
    // Both ends get the path here, so they meet only when they see the same XDG_RUNTIME_DIR.
    // Without it, user id 1000 and temp folder /tmp give /tmp/orvdesk.ipc-1000.
    const QString name = QStringLiteral("orvdesk.ipc");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return runtime + QLatin1Char('/') + name;
    return QDir::tempPath() + QLatin1Char('/') + name + QLatin1Char('-') + QString::number(getuid());
}

bool AppIpc::listen() {
    if (server_ && server_->isListening()) return true;
    if (!server_) {
        server_ = new QLocalServer(this);
        // Must precede listen(), which applies the access option as it creates the socket.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &AppIpc::onNewConnection);
    }
    const QString name = serverName();
    if (!server_->listen(name)) {
        // Only the holder of the single-instance lock listens, so a socket
        // file that is there already was left by a run that ended abruptly.
        QLocalServer::removeServer(name);
        if (!server_->listen(name)) {
            LOG_WARN("[AppIpc] cannot listen on %s: %s", name.toUtf8().constData(),
                     server_->errorString().toUtf8().constData());
            return false;
        }
    }
    return true;
}

bool AppIpc::isListening() const { return server_ && server_->isListening(); }

bool AppIpc::send(const QString& command, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(serverName(), QIODevice::WriteOnly);
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray line = command.toUtf8();
    // A newline ends a command, so one inside is blanked: "a\nb" travels as "a b\n".
    line.replace('\n', ' ');
    line.append('\n');
    socket.write(line);
    // waitForBytesWritten() also returns false when nothing is left to write; the empty queue then
    // counts as success.
    const bool written = socket.waitForBytesWritten(timeoutMs) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return written;
}

void AppIpc::onNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket]() {
            // Takes in the last bytes before the buffer goes; a line still without its newline is
            // discarded.
            onReadyRead(socket);
            buffers_.remove(socket);
            socket->deleteLater();
        });
        // Bytes that came before readyRead was connected would otherwise wait for a further
        // signal.
        if (socket->bytesAvailable() > 0) onReadyRead(socket);
    }
}

void AppIpc::onReadyRead(QLocalSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    int end;
    // "a\nb\nc" queues a and b and keeps c until its newline arrives.
    while ((end = buffer.indexOf('\n')) >= 0) {
        pending_.append(QString::fromUtf8(buffer.constData(), end));
        buffer.remove(0, end + 1);
    }
    if (buffer.size() > kMaxCommandBytes) {
        LOG_WARN("[AppIpc] command longer than %d bytes, connection dropped", kMaxCommandBytes);
        buffer.clear();
        // abort() emits disconnected at once, and that handler re-enters this method and removes
        // the buffer, so `buffer` must be cleared before and not touched after.
        socket->abort();
    }
    if (!pending_.isEmpty()) scheduleReceive();
}

// Commands that arrive in the same pass of the event loop form one batch.
void AppIpc::scheduleReceive() {
    if (receiveScheduled_) return;
    receiveScheduled_ = true;
    QTimer::singleShot(0, this, &AppIpc::receive);
}

void AppIpc::receive() {
    // Reset first, so that commands arriving later can schedule another pass.
    receiveScheduled_ = false;
    if (pending_.isEmpty()) return;
    lastBatch_ = pending_;
    pending_.clear();
    for (const QString& cmd : qAsConst(lastBatch_)) LOG_INFO("get cmd from other process %s", cmd.toUtf8().constData());
    if (lastBatch_.last() != QLatin1String(kShowMainWnd)) return;
    raiseWindow(findTargetWindow());
}

QWidget* AppIpc::findTargetWindow() {
    QWidget* login = nullptr;
    QWidget* mainWnd = nullptr;
    const QWidgetList widgets = QApplication::allWidgets();
    // A main window does not end the search, since a login dialog further on takes precedence.
    for (QWidget* w : widgets) {
        if (!login && w->inherits("LoginDialog")) login = w;
        if (!mainWnd && qobject_cast<QMainWindow*>(w)) mainWnd = w;
        if (login && mainWnd) break;
    }
    return login ? login : mainWnd;
}

void AppIpc::raiseWindow(QWidget* window) {
    if (!window) return;
    // show() alone would leave a minimised window minimised.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}
