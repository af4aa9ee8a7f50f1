/*
 * Passes the calls of the login page's script on as Qt signals, and turns the JSON account text of
 * a login into an acount_info first.
 */
#include "orv/ui/acount/login_web_bridge.h"

#include "common/json/json_helpers.h"
#include "common/log/xlog.h"
#include "orv/config/acount.h"

void LoginWebBridge::parseUserInfo(const QString& userInfo, acount_info* out) {
    // Cleared before parsing, so text that is no JSON object leaves an empty record and not the
    // caller's old values.
    out->clear();
    const QByteArray text = userInfo.toUtf8();
    const Json::Value root = json_parse(text.constData());
    if (!root.isObject()) return;
    out->qid = json_get_string(root, "qid", "");
    out->nickname = json_get_string(root, "nickname", "");
    out->username = json_get_string(root, "username", "");
    out->img_url = json_get_string(root, "img_url", "");
    out->login_email = json_get_string(root, "login_email", "");
    out->timestamp = json_get_int(root, "timestamp", 0);
    const std::string type = json_get_string(root, "type", "");
    // "mobile" gives 1 and "formal" 2; a missing or different type gives 0.
    out->type = type == "mobile" ? 1 : type == "formal" ? 2 : 0;
}

void LoginWebBridge::onClosed() { emit closed(); }

void LoginWebBridge::onSizeChanged(int width, int height) { emit sizeChanged(width, height); }

void LoginWebBridge::onLogin(QString userInfo) {
    LOG_INFO("[login] %s userInfo=%s", "LoginWebBridge::onLogin", userInfo.toUtf8().constData());
    // The record lives only until emit returns, which is long enough for slots that run inside the
    // emit.
    acount_info info;
    parseUserInfo(userInfo, &info);
    emit login(&info);
}

void LoginWebBridge::onLogout() { emit logout(); }

void LoginWebBridge::onLoginFailed(int errCode, QString errMsg) {
    LOG_INFO("[login] %s errCode=%d, userInfo=%s", "LoginWebBridge::onLoginFailed", errCode,
             errMsg.toUtf8().constData());
    emit loginFailed(errCode, errMsg);
}
