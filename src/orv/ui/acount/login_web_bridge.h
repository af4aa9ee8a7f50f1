// The object that the login page's script sees as "webBridge": the page
// calls its slots, and each re-emits as a signal for the login dialog.
#pragma once

#include <QObject>
#include <QString>

struct acount_info;

class LoginWebBridge : public QObject {
    Q_OBJECT
public:
    LoginWebBridge() = default;

    // The account of a user-information text (JSON); text that does not
    // parse gives an empty record.
    static void parseUserInfo(const QString& userInfo, acount_info* out);

signals:
    void closed();
    void sizeChanged(int width, int height);
    // `info` lives on the emitter's stack: receivers must be connected
    // directly and copy it during the call.
    void login(acount_info* info);
    void logout();
    void loginFailed(int errCode, QString errMsg);

public slots:
    void onClosed();
    void onSizeChanged(int width, int height);
    void onLogin(QString userInfo);
    void onLogout();
    void onLoginFailed(int errCode, QString errMsg);
};
