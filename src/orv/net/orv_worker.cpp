/*
 * Turns platform requests into pool jobs: a request method copies its arguments into a closure,
 * and its _thread twin makes the library call on a pool thread, fills an orv_data envelope and
 * emits a finished signal. Failures travel the same way, as err_no and err_msg in the envelope, so
 * a receiver checks err_no before it uses the payload. get_device_token differs: it works on the
 * caller's thread, returns its answer directly and keeps a cache guarded by token_mutex_.
 * Callbacks supplied from outside are guarded separately by provider_mutex_. Jobs may overlap and
 * finish in another order than they were requested, which is why the signals repeat the request's
 * arguments.
 */
#include "orv/net/orv_worker.h"

#include <QThread>

#include <cstring>

#include "common/log/xlog.h"
#include "common/utils/time_utils.h"
#include "orv/net/orv_worker_util.h"
#include "orv/utils/qt_thread_pool.h"
#include "orv/utils/settings_file.h"

using namespace orv_worker_util;

// The meta types are registered before a job can emit, because a queued connection cannot carry an
// argument type Qt does not know. The pool gets one thread per processor core that Qt reports.
orv_worker::orv_worker() : pool_(new qt_thread_pool(false, QThread::idealThreadCount())) {
    orv_register_meta_types();

    // The session-error filter connects first, so its queued call for a
    // result runs before any other receiver's call for the same result.
    connect(this, &orv_worker::user_get_list_finished, this,
            [this](int64_t, std::shared_ptr<orv_data<std::shared_ptr<orv_user_data_t>>> r) {
                // Naming this as the context object makes the lambda run in the worker's own
                // thread, although the signal is emitted on a pool thread. The envelope is shared
                // with the other receivers, so the filter reads the error fields and leaves the
                // payload alone.
                if (r) on_session_result(r->err_no, r->err_msg);
            });
    connect(this, &orv_worker::user_get_info_finished, this,
            [this](int64_t, std::string, std::shared_ptr<orv_data<std::shared_ptr<orv_user_data_t>>> r) {
                if (r) on_session_result(r->err_no, r->err_msg);
            });
    connect(this, &orv_worker::ent_get_list_finished, this,
            [this](std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_ent_data_t>>>> r) {
                if (r) on_session_result(r->err_no, r->err_msg);
            });
    connect(this, &orv_worker::group_get_tree_finished, this,
            [this](int64_t, std::shared_ptr<orv_data<std::shared_ptr<orv_group_data_t>>> r) {
                if (r) on_session_result(r->err_no, r->err_msg);
            });
    connect(this, &orv_worker::device_get_list_finished, this,
            [this](int64_t, int64_t, int, int, int,
                   std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_device_data_t>>>> r) {
                if (r) on_session_result(r->err_no, r->err_msg);
            });
    // This is the last of the filtered results. Device search, device info, login, logout, file
    // and message results are not connected here, so a new request whose errors should end the
    // session needs its own connect in this constructor.
    connect(this, &orv_worker::role_get_list_finished, this,
            [this](int64_t, std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_role_data_t>>>> r) {
                if (r) on_session_result(r->err_no, r->err_msg);
            });
    // Opened last, so that the filters are already connected when the first job emits.
    pool_->open();
}

// Jobs capture this and use the mutexes, the providers and the signals. Resetting the pool in the
// destructor body ends them before any member is destroyed, whatever order the members are
// declared in.
orv_worker::~orv_worker() {
    pool_->close();
    pool_->clear();
    // Waits for the running tasks while everything they use still exists.
    pool_.reset();
}

// The job runs after the caller has returned, so it must own what it uses: the request methods
// capture strings by value, never by reference. The context pointer is copied as a bare value.
void orv_worker::submit(std::function<void()> job) { pool_->submit(std::move(job)); }

// Acts on the pool alone. Cached device tokens stay until clear_device_tokens is called.
void orv_worker::clear() { pool_->clear(); }

// Emits without the is_session_ending test, for callers that have already decided the error is
// global. The signal leaves on the calling thread.
void orv_worker::raise_global_exception(int err_no, const std::string& err_msg) {
    emit global_exception(err_no, err_msg);
}

// Adds the global signal to the request's own finished signal and does not replace it: the
// receivers of the request still get the same error in their envelope.
void orv_worker::on_session_result(int err_no, const std::string& err_msg) {
    if (is_session_ending(err_no)) emit global_exception(err_no, err_msg);
}

// ---- device tokens ---------------------------------------------------------------

namespace {

// Providers are set on the GUI thread and called on pool threads: each is
// copied under the lock and called outside it.
template <class F>
void set_locked(std::mutex& m, F& slot, F value) {
    // The move assignment destroys the previous callable while the lock is held, so whatever that
    // callable captured must not call back into a method that takes the same mutex when it is
    // destroyed.
    std::lock_guard<std::mutex> lk(m);
    slot = std::move(value);
}

// The copy is complete before the lock is released. A provider may therefore call back into the
// worker without a deadlock, but a replaced provider can still be running, or about to run, after
// its setter has returned, so what it captures must outlive such a late call.
template <class F>
F copy_locked(std::mutex& m, const F& slot) {
    std::lock_guard<std::mutex> lk(m);
    return slot;
}

}  // namespace

// An empty function is accepted and brings back the default, enterprise id 0. The other providers
// work alike, each with its own default.
void orv_worker::set_current_ent_provider(std::function<int64_t()> provider) {
    set_locked(provider_mutex_, ent_provider_, std::move(provider));
}

void orv_worker::set_device_sn_provider(std::function<std::string(const std::string&)> provider) {
    set_locked(provider_mutex_, sn_provider_, std::move(provider));
}

// Both functions change under one lock, and get_device_token copies both under one lock, so a
// ticket is never withdrawn through a function from a different pair than the one that issued it.
void orv_worker::set_device_info_tickets(std::function<void*()> issue, std::function<void(void*)> withdraw) {
    std::lock_guard<std::mutex> lk(provider_mutex_);
    issue_ticket_ = std::move(issue);
    withdraw_ticket_ = std::move(withdraw);
}

void orv_worker::set_settings_provider(std::function<orv_worker_settings_t()> provider) {
    set_locked(provider_mutex_, settings_provider_, std::move(provider));
}

void orv_worker::set_session_provider(std::function<orv_worker_session_t()> provider) {
    set_locked(provider_mutex_, session_provider_, std::move(provider));
}

// Replaces now_ms as the source of the day number in get_device_token; an empty function restores
// now_ms.
void orv_worker::set_clock(std::function<int64_t()> clock) { set_locked(provider_mutex_, clock_, std::move(clock)); }

// Asks the provider anew on each call and stores nothing, so two calls within one job may see
// different settings. Without a provider the result is a default-constructed record.
orv_worker_settings_t orv_worker::settings() {
    const auto f = copy_locked(provider_mutex_, settings_provider_);
    return f ? f() : orv_worker_settings_t();
}

orv_worker_session_t orv_worker::session() {
    const auto f = copy_locked(provider_mutex_, session_provider_);
    return f ? f() : orv_worker_session_t();
}

// Returns 0 without a provider. The value becomes part of the token cache key, which keeps the
// tokens of two enterprises apart.
int64_t orv_worker::current_ent_id() {
    const auto f = copy_locked(provider_mutex_, ent_provider_);
    return f ? f() : 0;
}

// The provider runs on the calling thread, often a pool thread, so it has to cope with calls from
// several threads at once.
std::string orv_worker::device_sn_of(const std::string& product_key) {
    const auto f = copy_locked(provider_mutex_, sn_provider_);
    return f ? f(product_key) : std::string();
}

// For example, a fetch notes generation 4, this call raises it to 5, and when the fetch returns 4
// no longer equals 5: its caller still gets the token, but the emptied cache stays empty.
void orv_worker::clear_device_tokens() {
    std::lock_guard<std::mutex> lk(token_mutex_);
    token_cache_.clear();
    // A fetch that started before this point must not store its token.
    ++token_generation_;
}

// Blocks for the length of a device request when the cache has no entry, so it belongs on a pool
// thread. The order is the caller's token, then the cache, then the platform. A failure shows only
// as an empty string, since the token returned on the error paths is known to be empty by then.
std::string orv_worker::get_device_token(const std::string& product_key, const std::string& device_name,
                                         const std::string& token) {
    // A token the caller already holds wins; it is neither checked nor cached.
    if (!token.empty()) return token;
    const int64_t ent_id = current_ent_id();
    const auto clock = copy_locked(provider_mutex_, clock_);
    const int64_t ms = clock ? clock() : now_ms();
    // Integer division gives whole days of the clock: 86399999 gives day 0 and 86400000 gives day
    // 1. With the day in the key, an entry stops matching when the day changes, so a token is
    // fetched anew on the next day. For enterprise 7 on day 2 the key ends up as "7_", the product
    // key, the device name and "_2".
    const uint64_t day = static_cast<uint64_t>(ms) / 86400000ULL;
    const std::string key = std::to_string(ent_id) + "_" + product_key + "_" + device_name + "_" + std::to_string(day);
    // Read under the same lock as the lookup. Were it read later, a clear between the two steps
    // would go unnoticed and the old session's token would be stored.
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lk(token_mutex_);
        auto it = token_cache_.find(key);
        // An empty cached token counts as a miss, so a device that had no token is asked for again
        // on the next call.
        if (it != token_cache_.end() && !it->second.empty()) return it->second;
        // The lock ends here and is not held during the request. Two threads that miss the same
        // key may both fetch; the later one to finish leaves its token in the cache.
        generation = token_generation_;
    }

    std::shared_ptr<orv_device_data_t> record = make_record<orv_device_data_t>();
    // Leaves before a ticket is issued, so there is nothing to withdraw.
    if (!record) return token;
    // The ticket is taken before the request: an answer to a session that
    // signed out meanwhile then finds it gone, even when the next sign-in
    // is to the same enterprise.
    std::function<void*()> issue;
    // Both are copied out first and called without the lock, like the other providers.
    std::function<void(void*)> withdraw;
    {
        std::lock_guard<std::mutex> lk(provider_mutex_);
        issue = issue_ticket_;
        withdraw = withdraw_ticket_;
    }
    void* ticket = issue ? issue() : nullptr;
    int ret = orv_device_get_info(ent_id, 0, product_key.c_str(), device_name.c_str(), record.get());
    if (ret != ORV_OK) {
        // No signal is emitted on this path, so no receiver will ever see the ticket; it has to be
        // given back here.
        if (ticket && withdraw) withdraw(ticket);
        return token;
    }
    // Copied out before the record is shared with the receivers of the signal.
    std::string fresh = field_text(record->token);

    // No release function is needed: the shared pointer's deleter frees the record when the last
    // reference goes.
    auto result = std::make_shared<orv_data<std::shared_ptr<orv_device_data_t>>>();
    result->err_no = ORV_OK;
    result->err_msg = orv_err_msg(ORV_OK);
    result->data = record;
    // From here the ticket belongs to the receivers of the signal. Without an issuer it is null.
    result->context = ticket;
    // Lets the rest of the program update its device from the same answer. The token argument is
    // the one requested with, here empty; the new token is inside the record.
    emit device_get_info_finished(ent_id, 0, product_key, device_name, token, result);

    std::lock_guard<std::mutex> lk(token_mutex_);
    // Stores only if no clear came in since the lookup. The token is returned either way.
    if (generation == token_generation_) token_cache_[key] = fresh;
    return fresh;
}

// ---- files ------------------------------------------------------------------------

void orv_worker::save_file(std::string file, std::string content) {
    // The ticket is taken here, in request order, so that of two saves of
    // one file the later request's content is the one that stays.
    uint64_t ticket = save_file_ticket(file);
    // The ticket is captured with the content, so the order of requests survives even if the pool
    // runs the jobs in another order.
    submit([this, file, content, ticket] { save_file_thread(file, content, ticket); });
}

void orv_worker::save_file_thread(const std::string& file, const std::string& content, uint64_t ticket) {
    auto result = std::make_shared<orv_data<std::string>>();
    // The helper reports just success or failure, so any failure becomes ORV_FAILED. The payload
    // is the file name in both cases, which lets a receiver tell which save failed.
    result->err_no = save_file_replace(file, content, ticket) ? ORV_OK : ORV_FAILED;
    result->err_msg = orv_err_msg(result->err_no);
    result->data = file;
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, file=%s", ORV_FN, result->err_no, result->err_msg.c_str(),
             file.c_str());
    emit save_file_finished(result);
}

// ---- session ----------------------------------------------------------------------

void orv_worker::user_login(std::string qid, std::string q, std::string t) {
    submit([this, qid, q, t] { user_login_thread(qid, q, t); });
}

// The login record lies inside the envelope itself, not behind a shared pointer, so its fields can
// always be read; they mean something only when err_no is ORV_OK.
void orv_worker::user_login_thread(const std::string& qid, const std::string& q, const std::string& t) {
    auto result = std::make_shared<orv_data<orv_user_login_data_t>>();
    std::memset(&result->data, 0, sizeof(result->data));
    result->err_no = orv_user_login(qid.c_str(), q.c_str(), t.c_str(), &result->data);
    result->err_msg = orv_err_msg(result->err_no);
    // Of the three arguments, just qid is logged. Keep q and t out of the log when changing this
    // line.
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, qid=%s", ORV_FN, result->err_no, result->err_msg.c_str(),
             qid.c_str());
    emit user_login_finished(result);
}

void orv_worker::user_logout() {
    submit([this] { user_logout_thread(); });
}

// The payload pointer stays null, as there is nothing to hand over. The token cache is left alone;
// emptying it is the separate call clear_device_tokens.
void orv_worker::user_logout_thread() {
    auto result = std::make_shared<orv_data<void*>>();
    result->err_no = orv_user_logout();
    result->err_msg = orv_err_msg(result->err_no);
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s", ORV_FN, result->err_no, result->err_msg.c_str());
    emit user_logout_finished(result);
}

// ---- users, enterprises, groups ---------------------------------------------

void orv_worker::user_get_list(int64_t ent_id, void* context) {
    submit([this, ent_id, context] { user_get_list_thread(ent_id, context); });
}

// Nothing reads the payload (the receiver refreshes its list on its own);
// the request checks that the enterprise's members can be listed, which
// also lets the session-error filter see an expired sign-in. One record of
// the first page travels as the payload.
void orv_worker::user_get_list_thread(int64_t ent_id, void* context) {
    auto result = std::make_shared<orv_data<std::shared_ptr<orv_user_data_t>>>();
    result->context = context;
    result->data = make_record<orv_user_data_t>(&delete_user_record);
    // count goes in as 1 to match the single record behind the pointer. total is used for the log
    // alone.
    int count = 1, total = 0;
    result->err_no = orv_user_get_list(ent_id, 0, 1, result->data.get(), &count, &total);
    result->err_msg = orv_err_msg(result->err_no);
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, ent_id=%lld, total=%d", ORV_FN, result->err_no,
             result->err_msg.c_str(), static_cast<long long>(ent_id), total);
    emit user_get_list_finished(ent_id, result);
}

void orv_worker::user_get_info(int64_t ent_id, std::string qid, void* context) {
    submit([this, ent_id, qid, context] { user_get_info_thread(ent_id, qid, context); });
}

void orv_worker::user_get_info_thread(int64_t ent_id, const std::string& qid, void* context) {
    auto result = std::make_shared<orv_data<std::shared_ptr<orv_user_data_t>>>();
    result->context = context;
    // The deleter must be named: the default of make_record is meant for records without nested
    // memory.
    result->data = make_record<orv_user_data_t>(&delete_user_record);
    result->err_no = orv_user_get_info(ent_id, qid.c_str(), result->data.get());
    result->err_msg = orv_err_msg(result->err_no);
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, ent_id=%lld", ORV_FN, result->err_no, result->err_msg.c_str(),
             static_cast<long long>(ent_id));
    emit user_get_info_finished(ent_id, qid, result);
}

void orv_worker::ent_get_list(void* context) {
    submit([this, context] { ent_get_list_thread(context); });
}

void orv_worker::ent_get_list_thread(void* context) {
    typedef std::vector<std::shared_ptr<orv_ent_data_t>> list_t;
    // The envelope runs orv_clear_vector in its destructor, before the vector itself is destroyed.
    // A record that a receiver still holds by shared pointer survives this.
    auto result = std::make_shared<orv_data<list_t>>(&orv_clear_vector<list_t>);
    result->context = context;
    c_array<orv_ent_data_t> items;
    int count = 0;
    result->err_no = call_growing(6, ORV_MEMORY_NOT_ENOUGH, ORV_MEMORY_NOT_ENOUGH, items, count,
                                  [](orv_ent_data_t* a, int* n) { return orv_ent_get_list(a, n); });
    result->err_msg = orv_err_msg(result->err_no);
    // Stays 0 on failure, so the log does not show a count left over from a failed call.
    int filled = 0;
    if (result->err_no == ORV_OK) {
        append_plain_copies(items.get(), count, result->data);
        filled = count;
    }
    // The payload holds its own copies, so the array can be freed before the receivers start work.
    items.reset();
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, count=%d", ORV_FN, result->err_no, result->err_msg.c_str(), filled);
    emit ent_get_list_finished(result);
}

void orv_worker::group_get_tree(int64_t ent_id, void* context) {
    submit([this, ent_id, context] { group_get_tree_thread(ent_id, context); });
}

void orv_worker::group_get_tree_thread(int64_t ent_id, void* context) {
    auto result = std::make_shared<orv_data<std::shared_ptr<orv_group_data_t>>>();
    result->context = context;
    // One root record stands for the tree. Its deleter is the one for groups, so that what hangs
    // below the root is freed with it.
    result->data = make_record<orv_group_data_t>(&delete_group_record);
    result->err_no = orv_group_get_tree(ent_id, result->data.get());
    result->err_msg = orv_err_msg(result->err_no);
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, ent_id=%lld", ORV_FN, result->err_no, result->err_msg.c_str(),
             static_cast<long long>(ent_id));
    emit group_get_tree_finished(ent_id, result);
}

// ---- devices ----------------------------------------------------------------------

typedef std::vector<std::shared_ptr<orv_device_data_t>> device_list_t;

void orv_worker::device_get_list(int64_t ent_id, int64_t group_id, int page, int size, void* context) {
    // The closure copies the arguments and the this pointer.
    submit([=] { device_get_list_thread(ent_id, group_id, page, size, context); });
}

void orv_worker::device_get_list_thread(int64_t ent_id, int64_t group_id, int page, int size, void* context) {
    auto result = std::make_shared<orv_data<device_list_t>>(&orv_clear_vector<device_list_t>);
    result->context = context;
    int count = 0, total = 0;
    // Checked before anything is allocated: 0, negative sizes and sizes above kMaxGrowCount end as
    // ORV_INVALID_PARAM without a request. The page number is passed on unchecked.
    if (size <= 0 || size > kMaxGrowCount) {
        result->err_no = ORV_INVALID_PARAM;
    } else {
        c_array<orv_device_data_t> items(size);
        if (!items) {
            result->err_no = ORV_MEMORY_NOT_ENOUGH;
        } else {
            // count tells the library how many records fit and comes back as its answer.
            count = size;
            result->err_no = orv_device_get_list(ent_id, group_id, page, size, items.get(), &count, &total);
            // The smaller number bounds the copy, so the loop stays inside the array. With size
            // 20, an answer of 3 copies 3 records and an answer of 25 copies 20.
            if (result->err_no == ORV_OK) append_plain_copies(items.get(), std::min(count, size), result->data);
        }
    }
    // Clears what a failed call may have left, so that receivers do not build their paging on a
    // stale total.
    if (result->err_no != ORV_OK) {
        count = 0;
        total = 0;
    }
    result->err_msg = orv_err_msg(result->err_no);
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, ent_id=%lld, group_id=%lld, page=%d, size=%d, count=%d", ORV_FN,
             result->err_no, result->err_msg.c_str(), static_cast<long long>(ent_id), static_cast<long long>(group_id),
             page, size, count);
    emit device_get_list_finished(ent_id, group_id, page, size, total, result);
}

void orv_worker::device_search(int64_t ent_id, std::string keyword, int64_t group_id, int page, int size,
                               void* context) {
    submit([=] { device_search_thread(ent_id, keyword, group_id, page, size, context); });
}

// Takes the same steps as device_get_list_thread with a keyword added. The size check, the bound
// on the copy and the clearing on failure have to stay in step between the two.
void orv_worker::device_search_thread(int64_t ent_id, const std::string& keyword, int64_t group_id, int page, int size,
                                      void* context) {
    auto result = std::make_shared<orv_data<device_list_t>>(&orv_clear_vector<device_list_t>);
    result->context = context;
    int count = 0, total = 0;
    if (size <= 0 || size > kMaxGrowCount) {
        result->err_no = ORV_INVALID_PARAM;
    } else {
        c_array<orv_device_data_t> items(size);
        if (!items) {
            result->err_no = ORV_MEMORY_NOT_ENOUGH;
        } else {
            count = size;
            result->err_no =
                orv_device_search(ent_id, keyword.c_str(), group_id, page, size, items.get(), &count, &total);
            if (result->err_no == ORV_OK) append_plain_copies(items.get(), std::min(count, size), result->data);
        }
    }
    if (result->err_no != ORV_OK) {
        count = 0;
        total = 0;
    }
    result->err_msg = orv_err_msg(result->err_no);
    LOG_INFO(
        "[orv_worker]%s err_no=%d, err_msg=%s, ent_id=%lld, keyword=%s, group_id=%lld, page=%d, size=%d, "
        "count=%d",
        ORV_FN, result->err_no, result->err_msg.c_str(), static_cast<long long>(ent_id), keyword.c_str(),
        static_cast<long long>(group_id), page, size, count);
    // The keyword goes back with the result, so a receiver can drop the answer to an earlier
    // search that arrives late.
    emit device_search_finished(ent_id, keyword, group_id, page, size, total, result);
}

void orv_worker::device_get_info(int64_t ent_id, int64_t group_id, std::string product_key, std::string device_name,
                                 std::string token, void* context) {
    submit([=] { device_get_info_thread(ent_id, group_id, product_key, device_name, token, context); });
}

// Emits the same signal as get_device_token. There the context is a ticket, here it is the
// caller's value, so receivers must be able to handle both.
void orv_worker::device_get_info_thread(int64_t ent_id, int64_t group_id, const std::string& product_key,
                                        const std::string& device_name, const std::string& token, void* context) {
    auto result = std::make_shared<orv_data<std::shared_ptr<orv_device_data_t>>>();
    result->context = context;
    result->data = make_record<orv_device_data_t>();
    result->err_no =
        orv_device_get_info(ent_id, group_id, product_key.c_str(), device_name.c_str(), result->data.get());
    result->err_msg = orv_err_msg(result->err_no);
    // The record is read only after success. The gateway is saved before the signal goes out, so
    // receivers can count on that call having been made.
    if (result->err_no == ORV_OK) {
        const orv_device_data_t& d = *result->data;
        std::string gw_pk = field_text(d.gateway_product_key);
        std::string gw_dn = field_text(d.gateway_device_name);
        // Both parts are needed to name a gateway. If either is empty, nothing is saved.
        if (!gw_pk.empty() && !gw_dn.empty())
            iot_save_gateway_info(field_text(d.product_key).c_str(), field_text(d.sn).c_str(), gw_pk.c_str(),
                                  gw_dn.c_str());
    }
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, product_key=%s, device_name=%s", ORV_FN, result->err_no,
             result->err_msg.c_str(), product_key.c_str(), device_name.c_str());
    emit device_get_info_finished(ent_id, group_id, product_key, device_name, token, result);
}

// ---- roles ------------------------------------------------------------------------

void orv_worker::role_get_list(int64_t ent_id, void* context) {
    submit([this, ent_id, context] { role_get_list_thread(ent_id, context); });
}

void orv_worker::role_get_list_thread(int64_t ent_id, void* context) {
    typedef std::vector<std::shared_ptr<orv_role_data_t>> list_t;
    // No release function here: the vector's own destructor drops the references, and
    // delete_role_record frees each role with the last one.
    auto result = std::make_shared<orv_data<list_t>>();
    result->context = context;
    c_array<orv_role_data_t> items;
    int count = 0;
    result->err_no = call_growing(12, ORV_MEMORY_NOT_ENOUGH, ORV_MEMORY_NOT_ENOUGH, items, count,
                                  [ent_id](orv_role_data_t* a, int* n) { return orv_role_get_list(ent_id, 0, a, n); });
    result->err_msg = orv_err_msg(result->err_no);
    int filled = 0;
    if (result->err_no == ORV_OK) {
        for (int i = 0; i < count; ++i) {
            // A role owns nested memory, so append_plain_copies will not do: a byte copy would
            // share pointers with the array, which are released below. When memory runs out the
            // list ends early with err_no unchanged.
            auto rec = make_record<orv_role_data_t>(&delete_role_record);
            if (!rec) break;
            copy_role_data(rec.get(), &items.get()[i]);
            result->data.push_back(rec);
        }
        filled = count;
    }
    // Every record of the array, filled or not, goes back to the library.
    for (int i = 0; i < items.size(); ++i) orv_role_release(&items.get()[i]);
    // Must follow the release loop, which still needs the array and its size.
    items.reset();
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, count=%d", ORV_FN, result->err_no, result->err_msg.c_str(), filled);
    emit role_get_list_finished(ent_id, result);
}

// ---- messages ---------------------------------------------------------------------

void orv_worker::message_get_message_category_list(int64_t ent_id, void* context) {
    submit([this, ent_id, context] { message_get_message_category_list_thread(ent_id, context); });
}

void orv_worker::message_get_message_category_list_thread(int64_t ent_id, void* context) {
    typedef std::vector<std::shared_ptr<orv_message_category_data_t>> list_t;
    auto result = std::make_shared<orv_data<list_t>>(&orv_clear_vector<list_t>);
    result->context = context;
    c_array<orv_message_category_data_t> items;
    int count = 0;
    result->err_no = call_growing(10, ORV_MEMORY_NOT_ENOUGH, ORV_MEMORY_NOT_ENOUGH, items, count,
                                  [ent_id](orv_message_category_data_t* a, int* n) {
                                      return orv_message_get_category_list(ent_id, 0, 10, a, n, nullptr);
                                  });
    result->err_msg = orv_err_msg(result->err_no);
    int filled = 0;
    if (result->err_no == ORV_OK) {
        // Category records own no nested memory, so byte copies are enough and the array needs no
        // release call per record, unlike roles and messages.
        append_plain_copies(items.get(), count, result->data);
        filled = count;
    }
    items.reset();
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, count=%d", ORV_FN, result->err_no, result->err_msg.c_str(), filled);
    emit message_get_message_category_list_finished(ent_id, result);
}

void orv_worker::message_set_category_enable(int64_t ent_id, std::string category_id, bool enalbe, void* context) {
    submit([=] { message_set_category_enable_thread(ent_id, category_id, enalbe, context); });
}

// The library writes to a zeroed local record, which is copied to the payload on success only.
// After a failure the payload is therefore still all zero, whatever the call wrote.
void orv_worker::message_set_category_enable_thread(int64_t ent_id, const std::string& category_id, bool enalbe,
                                                    void* context) {
    auto result = std::make_shared<orv_data<std::shared_ptr<orv_message_category_data_t>>>();
    result->context = context;
    result->data = make_record<orv_message_category_data_t>();
    orv_message_category_data_t local;
    std::memset(&local, 0, sizeof(local));
    result->err_no = orv_message_set_category_enable(ent_id, category_id.c_str(), enalbe, &local);
    result->err_msg = orv_err_msg(result->err_no);
    // The pointer is tested as well, because make_record returns null when memory runs out. A
    // successful result can then carry a null record, so receivers look at the pointer too.
    if (result->err_no == ORV_OK && result->data) std::memcpy(result->data.get(), &local, sizeof(local));
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, ent_id=%lld, category_id=%s", ORV_FN, result->err_no,
             result->err_msg.c_str(), static_cast<long long>(ent_id), category_id.c_str());
    emit message_set_category_enable_finished(ent_id, category_id, enalbe, result);
}

void orv_worker::message_get_category_enable(int64_t ent_id, std::string category_id, void* context) {
    submit([=] { message_get_category_enable_thread(ent_id, category_id, context); });
}

// Handles its record as message_set_category_enable_thread does: a local one first, copied on
// success. Receivers can treat both payloads alike.
void orv_worker::message_get_category_enable_thread(int64_t ent_id, const std::string& category_id, void* context) {
    auto result = std::make_shared<orv_data<std::shared_ptr<orv_message_category_data_t>>>();
    result->context = context;
    result->data = make_record<orv_message_category_data_t>();
    orv_message_category_data_t local;
    std::memset(&local, 0, sizeof(local));
    result->err_no = orv_message_get_category_enable(ent_id, category_id.c_str(), &local);
    result->err_msg = orv_err_msg(result->err_no);
    if (result->err_no == ORV_OK && result->data) std::memcpy(result->data.get(), &local, sizeof(local));
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, ent_id=%lld, category_id=%s", ORV_FN, result->err_no,
             result->err_msg.c_str(), static_cast<long long>(ent_id), category_id.c_str());
    emit message_get_category_enable_finished(ent_id, category_id, result);
}

void orv_worker::message_get_message_list(int64_t ent_id, std::string category_id, int64_t ts, int sort, int size,
                                          void* context) {
    submit([=] { message_get_message_list_thread(ent_id, category_id, ts, sort, size, context); });
}

// Combines the size check of the device lists with the deep copies of the role list, since
// messages own nested memory.
void orv_worker::message_get_message_list_thread(int64_t ent_id, const std::string& category_id, int64_t ts, int sort,
                                                 int size, void* context) {
    typedef std::vector<std::shared_ptr<orv_message_data_t>> list_t;
    auto result = std::make_shared<orv_data<list_t>>(&orv_clear_vector<list_t>);
    result->context = context;
    int count = 0, total = 0;
    if (size <= 0 || size > kMaxGrowCount) {
        result->err_no = ORV_INVALID_PARAM;
    } else {
        c_array<orv_message_data_t> items(size);
        if (!items) {
            result->err_no = ORV_MEMORY_NOT_ENOUGH;
        } else {
            count = size;
            result->err_no =
                orv_message_get_message_list(ent_id, category_id.c_str(), ts, sort, size, items.get(), &count, &total);
            if (result->err_no == ORV_OK) {
                // Bounded by both numbers, as for devices, so an answer larger than the array is
                // cut at size.
                for (int i = 0; i < std::min(count, size); ++i) {
                    auto rec = make_record<orv_message_data_t>(&delete_message_record);
                    if (!rec) break;
                    // Has to happen before the release loop below, which gives the nested memory
                    // of the source back to the library.
                    copy_message_data(rec.get(), &items.get()[i]);
                    result->data.push_back(rec);
                }
            }
            // Runs to size, not count, and also after a failed call, so records the library filled
            // before it gave up are released too.
            for (int i = 0; i < size; ++i) orv_message_release(&items.get()[i]);
        }
    }
    if (result->err_no != ORV_OK) count = 0;
    result->err_msg = orv_err_msg(result->err_no);
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, ent_id=%lld, id=%s, size=%d, count=%d, total=%d", ORV_FN,
             result->err_no, result->err_msg.c_str(), static_cast<long long>(ent_id), category_id.c_str(), size, count,
             total);
    // Repeats ts, sort and size, so that a receiver can tell which stretch of the list the records
    // belong to.
    emit message_get_message_list_finished(ent_id, category_id, ts, sort, size, total, result);
}

void orv_worker::message_delete_message_list(int64_t ent_id, std::string category_id, std::string msg_ids,
                                             void* context) {
    submit([=] { message_delete_message_list_thread(ent_id, category_id, msg_ids, context); });
}

void orv_worker::message_delete_message_list_thread(int64_t ent_id, const std::string& category_id,
                                                    const std::string& msg_ids, void* context) {
    auto result = std::make_shared<orv_data<int>>();
    result->context = context;
    result->err_no = orv_message_delete_message_list(ent_id, category_id.c_str(), msg_ids.c_str());
    result->err_msg = orv_err_msg(result->err_no);
    // The payload restates err_no as 1 or 0 for the request as a whole; it is not the number of
    // messages deleted.
    result->data = result->err_no == ORV_OK ? 1 : 0;
    LOG_INFO("[orv_worker]%s err_no=%d, err_msg=%s, ent_id=%lld, category_id=%s, msg_ids=%s", ORV_FN, result->err_no,
             result->err_msg.c_str(), static_cast<long long>(ent_id), category_id.c_str(), msg_ids.c_str());
    emit message_delete_message_list_finished(ent_id, category_id, msg_ids, result);
}
