/*
 * Holds the one signed-in account record and guards it, together with the installed login runner,
 * by a single mutex. A sign-in copies the runner, runs it unlocked, stores the record it filled,
 * prepares the user's configuration and then emits login(). Getters return copies, and signals are
 * emitted with the mutex released, so slots may call back in.
 */
#include "orv/config/acount.h"

#include "orv/config/user_config.h"
#include "orv/utils/settings_file.h"

// Display fields such as nickname do not count; emptying just the access token is enough to end
// the signed-in state.
bool acount_info::is_valid() const {
    return !qid.empty() && !q.empty() && !t.empty() && !access_token.empty() && !push_key.empty() &&
           is_safe_path_part(qid);
}

acount* acount::instance() {
    static acount self;
    return &self;
}

void acount::set_login_runner(login_runner runner) {
    std::lock_guard<std::mutex> lk(mutex_);
    runner_ = std::move(runner);
}

bool acount::is_login() {
    std::lock_guard<std::mutex> lk(mutex_);
    return info_.is_valid();
}

bool acount::ensure_login(QWidget* parent) {
    if (is_login()) return true;
    return show_login_dialog(parent, ACOUNT_LOGIN_FIRST);
}

bool acount::relogin(QWidget* parent, int mode) { return show_login_dialog(parent, mode); }

bool acount::show_login_dialog(QWidget* parent, int mode) {
    login_runner runner;
    {
        // The runner is copied so that the modal dialog runs without the lock; std::mutex is not
        // recursive, and a getter called from the dialog's event loop would otherwise deadlock.
        std::lock_guard<std::mutex> lk(mutex_);
        runner = runner_;
    }
    acount_info filled;
    // A missing runner or a cancelled dialog leaves the stored record unchanged.
    if (!runner || !runner(parent, mode, &filled)) return false;
    bool valid;
    std::string qid;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        info_ = filled;
        valid = info_.is_valid();
        qid = info_.qid;
    }
    if (!valid) return false;
    // Must precede login(), so that directly connected slots run after the account's configuration
    // is initialised.
    user_config_t::instance()->init(qid.c_str());
    emit login();
    return true;
}

void acount::clear() {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        info_.clear();
    }
    emit logout();
}

#define ACOUNT_GETTER(NAME, FIELD)              \
    std::string acount::NAME() {                \
        std::lock_guard<std::mutex> lk(mutex_); \
        return info_.FIELD;                     \
    }
// A null text is stored as empty, which for these four fields makes is_valid() false.
#define ACOUNT_SETTER(NAME, FIELD)              \
    void acount::NAME(const char* text) {       \
        std::lock_guard<std::mutex> lk(mutex_); \
        info_.FIELD = text ? text : "";         \
    }

ACOUNT_GETTER(get_qid, qid)
ACOUNT_GETTER(get_q, q)
ACOUNT_GETTER(get_t, t)
ACOUNT_GETTER(get_username, username)
ACOUNT_GETTER(get_img_url, img_url)
ACOUNT_GETTER(get_access_token, access_token)
ACOUNT_GETTER(get_push_key, push_key)
ACOUNT_SETTER(set_qid, qid)
ACOUNT_SETTER(set_q, q)
ACOUNT_SETTER(set_t, t)
ACOUNT_SETTER(set_access_token, access_token)

acount_info acount::get_info() {
    std::lock_guard<std::mutex> lk(mutex_);
    return info_;
}

std::string acount::get_show_name() {
    std::lock_guard<std::mutex> lk(mutex_);
    if (!info_.nickname.empty()) return info_.nickname;
    if (!info_.username.empty()) {
        // A username such as "U1234" gives way to the login e-mail when there is one; otherwise it
        // is shown as it is.
        if (info_.username[0] == 'U' && !info_.login_email.empty()) return info_.login_email;
        return info_.username;
    }
    return info_.login_email;
}

std::string acount::get_img_path() {
    std::string folder = user_config_t::instance()->user_folder;
    std::string url;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        url = info_.img_url;
    }
    // The picture's name comes from the page's script: take only a name
    // that stays inside the account's folder.
    size_t cut = url.find_last_of("/\\");
    // "a/b/face.png" becomes "face.png"; a url ending in a slash leaves an empty name, and the
    // result is then the folder with a trailing slash.
    std::string name = cut == std::string::npos ? url : url.substr(cut + 1);
    if (name == "." || name == "..") name.clear();
    return folder + "/" + name;
}
