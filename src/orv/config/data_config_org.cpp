// Enterprises, users, apps, roles and limits of the data cache.
#include <cstring>

#include "common/utils/text_utils.h"
#include "orv/config/acount.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"

namespace {

// Compares in place: lookups run once per record of a page's batch over the
// whole list, so they must not build a string per comparison.
template <size_t N>
bool text_is(const char (&field)[N], const char* text) {
    // A null text matches no record, not even one with an empty field.
    if (!text) return false;
    // A field that fills all N characters has no terminator, so its length is bounded by N. The
    // field "abc" against "ab" already differs at the third character, while "ab" against "abc"
    // agrees for n = 2 and is turned down because text[2] is 'c'. The end test runs after the n
    // characters matched, so it never reads past the end of text.
    const size_t n = strnlen(field, N);
    return std::strncmp(field, text, n) == 0 && text[n] == '\0';
}

}  // namespace

// ---- enterprises ------------------------------------------------------------------

void data_config_t::ent_get_list_async(void* context) { emit api_->ent_get_list(context); }

// The list is replaced as a whole under the lock, and the signals follow once it is released: a
// slot may call back into a getter, and std::mutex cannot be taken twice by one thread. The
// current enterprise is worked out again from the new list. The first half of the returned pair
// decides whether ent_changed goes out, the second half is its argument.
void data_config_t::set_ent_list(const std::vector<std::shared_ptr<orv_ent_data_t>>& list) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        ent_list_ = list;
    }
    emit ent_list_changed(0, kChangeReset);
    const std::pair<bool, bool> r = update_current_ent();
    if (r.first) emit ent_changed(r.second);
}

bool data_config_t::add_ent(std::shared_ptr<orv_ent_data_t> ent) {
    if (!ent) return false;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // An id already in the list is refused and the stored record stays; update_ent or
        // replace_ent is the way to exchange it. Check and insertion share one lock, so two
        // threads adding the same id cannot both succeed.
        for (const auto& e : ent_list_)
            if (e && e->id == ent->id) return false;
        ent_list_.push_back(ent);
    }
    emit ent_list_changed(ent->id, kChangeAdded);
    return true;
}

bool data_config_t::remove_ent(int64_t ent_id) {
    bool was_current = false;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = ent_list_.begin();
        for (; it != ent_list_.end(); ++it)
            if (*it && (*it)->id == ent_id) break;
        if (it == ent_list_.end()) return false;
        ent_list_.erase(it);
        // Decided under the same lock as the removal, so that no other thread can switch the
        // current enterprise between the two. The new choice is made further down, after the lock
        // is released and listeners have heard of the removal.
        was_current = current_ent_ && current_ent_->id == ent_id;
    }
    emit ent_list_changed(ent_id, kChangeRemoved);
    if (was_current) {
        const std::pair<bool, bool> r = update_current_ent();
        if (r.first) emit ent_changed(r.second);
    }
    return true;
}

// Exchanges the stored record for one with the same id and returns false when there is none. With
// setting_changed the whole list is requested again, and ent_list_changed is left to set_ent_list
// when it stores the answer. Otherwise listeners get a details change at once, followed by
// ent_changed(false) if the record is the current enterprise.
bool data_config_t::update_ent(std::shared_ptr<orv_ent_data_t> ent, bool setting_changed) {
    if (!ent) return false;
    bool is_current = false;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = ent_list_.begin();
        for (; it != ent_list_.end(); ++it)
            if (*it && (*it)->id == ent->id) break;
        if (it == ent_list_.end()) return false;
        *it = ent;
        // Readers of the current enterprise see the new details at once.
        if (current_ent_ && current_ent_->id == ent->id) {
            current_ent_ = ent;
            is_current = true;
        }
    }
    if (setting_changed) {
        emit api_->ent_get_list(nullptr);
        emit ent_changed(true);
    } else {
        emit ent_list_changed(ent->id, kChangeDetails);
        if (is_current) emit ent_changed(false);
    }
    return true;
}

// The silent counterpart of update_ent: no signal is sent and no request made, so a caller that
// wants listeners to know must tell them itself. The current enterprise is moved to the new record
// too, otherwise it would go on showing the old one.
bool data_config_t::replace_ent(std::shared_ptr<orv_ent_data_t> ent) {
    if (!ent) return false;
    std::lock_guard<std::mutex> lk(mutex_);
    for (auto& e : ent_list_) {
        if (e && e->id == ent->id) {
            e = ent;
            if (current_ent_ && current_ent_->id == ent->id) current_ent_ = ent;
            return true;
        }
    }
    return false;
}

std::shared_ptr<orv_ent_data_t> data_config_t::get_ent(int64_t ent_id) {
    std::lock_guard<std::mutex> lk(mutex_);
    for (const auto& e : ent_list_)
        if (e && e->id == ent_id) return e;
    return nullptr;
}

// The vector is a copy, so a caller can walk it without the lock while the cache changes. The
// records themselves are shared with the cache, not copied.
std::vector<std::shared_ptr<orv_ent_data_t>> data_config_t::get_ent_list() {
    std::lock_guard<std::mutex> lk(mutex_);
    return ent_list_;
}

int data_config_t::get_ent_count() {
    std::lock_guard<std::mutex> lk(mutex_);
    return static_cast<int>(ent_list_.size());
}

int data_config_t::get_department_count() {
    auto e = get_current_ent();
    return e ? e->department_count : 0;
}

int data_config_t::get_member_count() {
    auto e = get_current_ent();
    return e ? e->member_count : 0;
}

// Taken from the enterprise record, not from the cached roles: get_role_count gives the size of
// role_list_, and the two can differ, for instance before the roles are loaded.
int data_config_t::get_ent_role_count() {
    auto e = get_current_ent();
    return e ? e->role_count : 0;
}

// False as long as either the enterprise or the signed-in user's record is not yet known, so an
// early call cannot tell "not the creator" from "not loaded".
bool data_config_t::is_ent_creator() {
    auto e = get_current_ent();
    auto u = get_current_user();
    if (!e || !u) return false;
    return field_text(u->qid) == field_text(e->creator);
}

void data_config_t::on_ent_get_list_finished(
    std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_ent_data_t>>>> result) {
    if (!result) return;
    // A failed request leaves the cached list as it was; the context goes back with the failure
    // signal so that the requester can recognise its own call.
    if (result->err_no != 0) {
        emit ent_get_list_async_failed(result->err_no, result->err_msg, result->context);
        return;
    }
    set_ent_list(result->data);
}

// ---- users ------------------------------------------------------------------------

void data_config_t::user_get_list_async(int64_t ent_id, void* context) { emit api_->user_get_list(ent_id, context); }

void data_config_t::user_get_info_async(int64_t ent_id, const char* qid, void* context) {
    emit api_->user_get_info(ent_id, qid ? qid : "", context);
}

void data_config_t::set_user_list(const std::vector<std::shared_ptr<orv_user_data_t>>& list) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        user_list_ = list;
    }
    emit user_list_changed(std::string(), kChangeReset);
    // The lock is released by now, as get_user takes it itself. If the account's own record is in
    // the new list it becomes the current user, with a second user_list_changed that carries its
    // qid. If it is not, the current user stays as before.
    const std::string own = acount::instance()->get_qid();
    auto found = get_user(own.c_str());
    if (found) set_current_user(found, true);
}

bool data_config_t::add_user(std::shared_ptr<orv_user_data_t> user, bool notify) {
    if (!user) return false;
    const std::string qid = field_text(user->qid);
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // The mutex is already held here, hence the look-up without locking; passing true would
        // lock it a second time in the same thread.
        if (find_user(qid.c_str(), false)) return false;
        user_list_.push_back(user);
    }
    // Done before the signal, so that a slot asking for the current user already gets the new
    // record, and without a notice of its own, so that one addition gives at most one signal.
    if (qid == acount::instance()->get_qid()) set_current_user(user, false);
    if (notify) emit user_list_changed(qid, kChangeAdded);
    return true;
}

bool data_config_t::remove_user(const char* qid, bool notify) {
    if (!qid) return false;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = user_list_.begin();
        for (; it != user_list_.end(); ++it)
            if (*it && text_is((*it)->qid, qid)) break;
        if (it == user_list_.end()) return false;
        user_list_.erase(it);
    }
    if (notify) emit user_list_changed(qid, kChangeRemoved);
    return true;
}

// The pointer in the list is exchanged and the old record is not written to, so whoever still
// holds the old one keeps it unchanged. The flags are passed on to the listeners as given. A qid
// that is not in the list returns false and changes nothing, which lets callers pair this with
// add_user.
bool data_config_t::update_user(std::shared_ptr<orv_user_data_t> user, int flags, bool notify) {
    if (!user) return false;
    const std::string qid = field_text(user->qid);
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = user_list_.begin();
        for (; it != user_list_.end(); ++it)
            if (*it && text_is((*it)->qid, qid.c_str())) break;
        if (it == user_list_.end()) return false;
        *it = user;
    }
    if (qid == acount::instance()->get_qid()) set_current_user(user, false);
    if (notify) emit user_list_changed(qid, flags);
    return true;
}

void data_config_t::set_current_user(std::shared_ptr<orv_user_data_t> user, bool notify) {
    if (!user) return;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        current_user_ = user;
    }
    if (notify) emit user_list_changed(field_text(user->qid), kChangeReset);
}

std::shared_ptr<orv_user_data_t> data_config_t::get_current_user() {
    std::lock_guard<std::mutex> lk(mutex_);
    return current_user_;
}

// Pass lock = false only while holding mutex_, as add_user does. The deferred unique_lock then
// stays unlocked and releases nothing at the end, so the caller's lock is untouched.
std::shared_ptr<orv_user_data_t> data_config_t::find_user(const char* qid, bool lock) {
    if (!qid) return nullptr;
    std::unique_lock<std::mutex> lk(mutex_, std::defer_lock);
    if (lock) lk.lock();
    for (const auto& u : user_list_)
        if (u && text_is(u->qid, qid)) return u;
    return nullptr;
}

std::shared_ptr<orv_user_data_t> data_config_t::get_user(const char* qid) { return find_user(qid, true); }

std::vector<std::shared_ptr<orv_user_data_t>> data_config_t::get_user_list() {
    std::lock_guard<std::mutex> lk(mutex_);
    return user_list_;
}

int data_config_t::get_user_count() {
    std::lock_guard<std::mutex> lk(mutex_);
    return static_cast<int>(user_list_.size());
}

// The first name that is not empty wins, in the order remark, nick_name, user_name. With an empty
// remark and the nick_name "Ann" the result is "Ann", whatever user_name holds. Without a record,
// or with all three empty, the account's own show name is used.
std::string data_config_t::get_current_user_show_name() {
    auto u = get_current_user();
    if (u) {
        for (const std::string& s : {field_text(u->remark), field_text(u->nick_name), field_text(u->user_name)})
            if (!s.empty()) return s;
    }
    return acount::instance()->get_show_name();
}

std::string data_config_t::get_current_user_name() {
    auto u = get_current_user();
    if (u && u->user_name[0]) return field_text(u->user_name);
    return acount::instance()->get_username();
}

void data_config_t::on_user_get_info_finished(int64_t ent_id, std::string qid,
                                              std::shared_ptr<orv_data<std::shared_ptr<orv_user_data_t>>> result) {
    // An answer for another enterprise than the current one is dropped, failures included: if
    // enterprise 5 was asked and the user has switched to 7 meanwhile, its record must not end up
    // among the users of 7.
    if (!result || ent_id != get_current_ent_id()) return;
    if (result->err_no != 0) {
        emit user_info_get_async_failed(ent_id, qid, result->err_no, result->err_msg, result->context);
        return;
    }
    auto record = result->data;
    if (!record) return;
    // add_user refuses a qid that is already cached, and the refusal is what selects the update.
    // Either way one change signal reports the record.
    if (!add_user(record, true)) update_user(record, 1, true);
    // For the account's own qid the record is set again, this time with a notice: add_user and
    // update_user set the current user silently.
    if (qid == acount::instance()->get_qid()) set_current_user(record, true);
}

// The worker's user-list request only checks that the members can be
// listed (its payload is one record); the full list comes from the user
// page, so a success leaves the cached list as it is and reports it anew.
void data_config_t::on_user_get_list_finished(int64_t ent_id,
                                              std::shared_ptr<orv_data<std::shared_ptr<orv_user_data_t>>> result) {
    if (!result || ent_id != get_current_ent_id()) return;
    if (result->err_no != 0) {
        emit user_list_get_async_failed(ent_id, result->err_no, result->err_msg, result->context);
        return;
    }
    // get_user_list returns a copy and has released the mutex before set_user_list takes it. Going
    // through the setter also looks up the account's own record again.
    set_user_list(get_user_list());
}

// ---- apps ---------------------------------------------------------------------------

void data_config_t::set_app_list(const std::vector<std::shared_ptr<orv_app_data_t>>& list) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        app_list_ = list;
    }
    // An empty id together with kChangeReset stands for the list as a whole, where the other
    // changes name one app.
    emit app_list_changed(std::string(), kChangeReset);
}

bool data_config_t::add_app(std::shared_ptr<orv_app_data_t> app) {
    if (!app) return false;
    const std::string id = field_text(app->app_id);
    {
        std::lock_guard<std::mutex> lk(mutex_);
        for (const auto& a : app_list_)
            if (a && text_is(a->app_id, id.c_str())) return false;
        app_list_.push_back(app);
    }
    emit app_list_changed(id, kChangeAdded);
    return true;
}

bool data_config_t::remove_app(const char* app_id) {
    if (!app_id) return false;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = app_list_.begin();
        for (; it != app_list_.end(); ++it)
            if (*it && text_is((*it)->app_id, app_id)) break;
        if (it == app_list_.end()) return false;
        app_list_.erase(it);
    }
    emit app_list_changed(app_id, kChangeRemoved);
    return true;
}

// Works like update_user: the record with the same app_id is exchanged, not edited, and an unknown
// id returns false without a signal.
bool data_config_t::update_app(std::shared_ptr<orv_app_data_t> app, int flags) {
    if (!app) return false;
    const std::string id = field_text(app->app_id);
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = app_list_.begin();
        for (; it != app_list_.end(); ++it)
            if (*it && text_is((*it)->app_id, id.c_str())) break;
        if (it == app_list_.end()) return false;
        *it = app;
    }
    emit app_list_changed(id, flags);
    return true;
}

// The wanted state is part of the search condition, so an app that already has it is not found and
// no signal goes out; repeated calls with the same value are therefore quiet. Unlike update_app
// this writes into the shared record, so holders of the pointer see the new flag too.
void data_config_t::set_app_enable(const char* app_id, bool enable) {
    if (!app_id) return;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        std::shared_ptr<orv_app_data_t> found;
        for (const auto& a : app_list_)
            if (a && text_is(a->app_id, app_id) && a->enabled != enable) {
                found = a;
                break;
            }
        if (!found) return;
        found->enabled = enable;
    }
    emit app_enable_changed(app_id, enable);
}

std::shared_ptr<orv_app_data_t> data_config_t::get_app(const char* app_id) {
    if (!app_id) return nullptr;
    std::lock_guard<std::mutex> lk(mutex_);
    for (const auto& a : app_list_)
        if (a && text_is(a->app_id, app_id)) return a;
    return nullptr;
}

// Reads the flag while the lock is held, since set_app_enable writes it in place under the same
// lock. An app that is not in the list counts as disabled.
bool data_config_t::is_app_enabled(const char* app_id) {
    if (!app_id) return false;
    std::lock_guard<std::mutex> lk(mutex_);
    for (const auto& a : app_list_)
        if (a && text_is(a->app_id, app_id)) return a->enabled;
    return false;
}

std::vector<std::shared_ptr<orv_app_data_t>> data_config_t::get_app_list() {
    std::lock_guard<std::mutex> lk(mutex_);
    return app_list_;
}

int data_config_t::get_app_count() {
    std::lock_guard<std::mutex> lk(mutex_);
    return static_cast<int>(app_list_.size());
}

// ---- roles ------------------------------------------------------------------------

void data_config_t::role_get_list_async(int64_t ent_id, void* context) { emit api_->role_get_list(ent_id, context); }

void data_config_t::set_role_list(const std::vector<std::shared_ptr<orv_role_data_t>>& list) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        role_list_ = list;
    }
    emit role_list_changed(0, kChangeReset);
}

bool data_config_t::add_role(std::shared_ptr<orv_role_data_t> role) {
    if (!role) return false;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        role_list_.push_back(role);
    }
    emit role_list_changed(role->id, kChangeAdded);
    return true;
}

bool data_config_t::remove_role(int64_t role_id) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = role_list_.begin();
        for (; it != role_list_.end(); ++it)
            if (*it && (*it)->id == role_id) break;
        if (it == role_list_.end()) return false;
        role_list_.erase(it);
    }
    emit role_list_changed(role_id, kChangeRemoved);
    return true;
}

bool data_config_t::update_role(std::shared_ptr<orv_role_data_t> role, int flags) {
    if (!role) return false;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = role_list_.begin();
        for (; it != role_list_.end(); ++it)
            if (*it && (*it)->id == role->id) break;
        if (it == role_list_.end()) return false;
        *it = role;
    }
    emit role_list_changed(role->id, flags);
    return true;
}

// Follows the same rule as find_user: without lock the caller must already hold mutex_.
std::shared_ptr<orv_role_data_t> data_config_t::find_role(int64_t role_id, bool lock) {
    std::unique_lock<std::mutex> lk(mutex_, std::defer_lock);
    if (lock) lk.lock();
    for (const auto& r : role_list_)
        if (r && r->id == role_id) return r;
    return nullptr;
}

std::shared_ptr<orv_role_data_t> data_config_t::get_role(int64_t role_id) { return find_role(role_id, true); }

std::vector<std::shared_ptr<orv_role_data_t>> data_config_t::get_role_list() {
    std::lock_guard<std::mutex> lk(mutex_);
    return role_list_;
}

int data_config_t::get_role_count() {
    std::lock_guard<std::mutex> lk(mutex_);
    return static_cast<int>(role_list_.size());
}

void data_config_t::on_role_get_list_finished(
    int64_t ent_id, std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_role_data_t>>>> result) {
    // As with the users, roles of an enterprise that is no longer the current one are dropped
    // without a signal.
    if (!result || ent_id != get_current_ent_id()) return;
    if (result->err_no != 0) {
        emit role_get_list_async_failed(ent_id, result->err_no, result->err_msg, result->context);
        return;
    }
    set_role_list(result->data);
}

// ---- limits -------------------------------------------------------------------------

void data_config_t::set_limit_info(std::shared_ptr<orv_user_limit_t> limits) {
    // The limits have a mutex of their own, apart from the lists. is_over_limit takes the two one
    // after the other and never nested, so no lock order has to be kept between them.
    std::lock_guard<std::mutex> lk(limit_mutex_);
    limit_info_ = std::move(limits);
}

std::shared_ptr<orv_user_limit_t> data_config_t::get_limit_info() {
    std::lock_guard<std::mutex> lk(limit_mutex_);
    return limit_info_;
}

bool data_config_t::is_over_limit() {
    auto ent = get_current_ent();
    const int c = ent ? ent->certification : 0;
    const int t = ent ? ent->certification_type : 0;
    // Picks the row of limits: certification 2 gives row 0, certification 1 with type 1 gives row
    // 1, everything else row 2. So certification 1 with type 2 gives row 2, as does having no
    // current enterprise.
    const int index = c == 2 ? 0 : ((c == 1 && t == 1) ? 1 : 2);
    auto limits = get_limit_info();
    // Until limits have been stored nothing counts as exceeded.
    if (!limits) return false;
    const orv_user_limit_item_t& m = limits->limits[index];
    // Both arrays must keep the same order (roles, members, departments, devices), because they
    // are compared index by index.
    const int counts[4] = {ent ? ent->role_count : 0, ent ? ent->member_count : 0, ent ? ent->department_count : 0,
                           ent ? ent->device_count : 0};
    const int maxima[4] = {m.role_max, m.user_max, m.dep_max, m.device_max};
    // A maximum below 1 means that this count is not limited. Reaching the maximum is still
    // allowed: with a maximum of 10, a count of 10 passes and 11 is over.
    for (int i = 0; i < 4; ++i)
        if (maxima[i] >= 1 && counts[i] > maxima[i]) return true;
    return false;
}
