// Receives the installer's request to close the program.
//
// The installer connects to the per-user local socket named after the
// message "orvdesk.Setup.Exit" (in $XDG_RUNTIME_DIR; without it, in the temp
// folder with the user id appended) and sends that name. Every live helper
// of the process then emits `exit`; the login dialog and the main window
// each own one and connect it to their close. The helpers of a process share
// one listening socket, open while at least one helper exists.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class BroadcastMsgHelper : public QObject {
    Q_OBJECT
public:
    static const char kMessage[];

    BroadcastMsgHelper();
    ~BroadcastMsgHelper() override;

    // The full path of the local socket the installer connects to.
    static QString serverName();
    // Whether the process listens for the message now.
    static bool isListening();

    // Emits `exit` when `message` is the installer's exit message.
    void handleMessage(const QByteArray& message);

signals:
    void exit();
};
