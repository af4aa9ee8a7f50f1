// The account signed in to the program: identity and cookies from the web
// login, access token and push key from the platform login.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class QWidget;

struct acount_info {
    std::string qid;
    std::string q;
    std::string t;
    int type = 0;  // 1 "mobile", 2 "formal", 0 anything else
    std::string nickname;
    std::string username;
    std::string img_url;
    std::string login_email;
    int64_t timestamp = 0;
    std::string access_token;
    std::string push_key;

    void clear() { *this = acount_info(); }
    // The five session values are present, and the qid can name the
    // account's folder below the data folder (it comes from a web page's
    // script, so one that would climb out of that folder is refused).
    bool is_valid() const;
};

// Login dialog modes.
enum acount_login_mode {
    ACOUNT_LOGIN_FIRST = 0,
    ACOUNT_LOGIN_LOGOUT = 1,
    ACOUNT_LOGIN_EXPIRED = 2,
    ACOUNT_LOGIN_ELSEWHERE = 3,
};

class acount : public QObject {
    Q_OBJECT
public:
    // Runs the login dialog modally with a parent and a mode; true when it
    // was accepted, with the dialog's record copied into `out`. The
    // application shell installs it; without one no sign-in can happen.
    typedef std::function<bool(QWidget* parent, int mode, acount_info* out)> login_runner;

    static acount* instance();

    void set_login_runner(login_runner runner);

    bool is_login();
    bool ensure_login(QWidget* parent);
    bool relogin(QWidget* parent, int mode);
    bool show_login_dialog(QWidget* parent, int mode);
    // Empties the record, then emits logout().
    void clear();

    std::string get_qid();
    std::string get_q();
    std::string get_t();
    std::string get_username();
    std::string get_img_url();
    std::string get_access_token();
    std::string get_push_key();
    void set_qid(const char* text);
    void set_q(const char* text);
    void set_t(const char* text);
    void set_access_token(const char* text);

    std::string get_show_name();
    std::string get_img_path();

    // A copy of the whole record.
    acount_info get_info();

signals:
    void login();
    void logout();

private:
    acount() = default;

    std::mutex mutex_;
    acount_info info_;
    login_runner runner_;
};
