// The local command channel between starts of the program.
//
// A second start of the program (which finds the single-instance lock held)
// sends "show_main_wnd" to the running one, which brings its login dialog,
// or else its main window, to the front. The channel is a local socket of
// the user's own ($XDG_RUNTIME_DIR, else the temp folder with the user id;
// only the user may connect), named "orvdesk.ipc". Each command is
// one UTF-8 line. Every command received is logged; of the commands that
// arrive together, only the last one is acted on.
//
// GUI thread only. The running instance owns the socket name: it is the one
// holding the single-instance lock, so a socket file left by a crashed run
// is replaced when listening starts.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;
class QWidget;

class AppIpc : public QObject {
    Q_OBJECT
public:
    static const char kShowMainWnd[];
    // Longest command line accepted; a peer that sends more is dropped.
    static constexpr int kMaxCommandBytes = 1024;

    static AppIpc* instance();

    // The full path of the socket.
    static QString serverName();

    // Starts listening; true when the socket is open.
    bool listen();
    bool isListening() const;
    // Sends one command to the running instance: connects, writes and waits
    // (at most timeoutMs) until it is written. False when nobody listens.
    bool send(const QString& command, int timeoutMs = 2000);

    // The window a "show_main_wnd" brings forward: the login dialog when one
    // exists, else the main window; null when there is neither.
    static QWidget* findTargetWindow();
    // A minimised window is shown normal, any other shown; then it is raised
    // and activated.
    static void raiseWindow(QWidget* window);

    // The commands that the last pass of receive() read, in order.
    const QStringList& lastBatch() const { return lastBatch_; }

public slots:
    // Reads every complete command that has arrived and executes the last.
    void receive();

private:
    AppIpc() = default;
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);
    void scheduleReceive();

    QLocalServer* server_ = nullptr;
    QHash<QLocalSocket*, QByteArray> buffers_;
    QStringList pending_;
    QStringList lastBatch_;
    bool receiveScheduled_ = false;
};
