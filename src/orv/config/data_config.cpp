/*
 * Holds the core of the cache: it wires the worker's answers to handlers, tracks the current
 * enterprise, empties the cached data and runs two blocking queries on a pool. Requests made on
 * the pool write their results under a lock and then emit a finish signal. The current enterprise
 * is a record shared with ent_list_, and a change of its id is saved through on_ent_changed so
 * that a later start can pick it again. Signals go out after the locks are released, because
 * receivers call getters that take the same non-recursive mutexes.
 */
#include "orv/config/data_config.h"

#include <cstring>

#include "common/log/xlog.h"
#include "common/utils/time_utils.h"
#include "orv/config/app_config.h"
#include "orv/net/orv_api.h"
#include "orv/utils/qt_thread_pool.h"

// The parts are joined without escaping, so the result is not unique: ("a_b", "c", "d") and ("a",
// "b_c", "d") both give "a_b_c_d". With a null middle part, ("a", null, "c") gives "a__c".
std::string make_device_key(const char* a, const char* b, const char* c) {
    std::string key = a ? a : "";
    key += "_";
    key += b ? b : "";
    key += "_";
    key += c ? c : "";
    return key;
}

data_config_t* data_config_t::instance() {
    static data_config_t self;
    return &self;
}

data_config_t::data_config_t(orv_api* api)
    : api_(api ? api : orv_api::instance()), pool_(new qt_thread_pool(false, 0)) {
    // Qt can queue a signal to another thread only when its argument types are registered, so this
    // comes before the connections.
    orv_register_meta_types();
    qRegisterMetaType<message_changed_flags>("message_changed_flags");
    qRegisterMetaType<std::shared_ptr<orv_message_data_t>>("std::shared_ptr<orv_message_data_t>");
    orv_register_data_type<product_list_t>();

    // The cache listens to its own signal, so an id change is saved whichever function announced
    // it.
    connect(this, &data_config_t::ent_changed, this, &data_config_t::on_ent_changed);
    connect_worker();

    // The worker's token lookups run on pool threads and ask the cache for
    // the current enterprise and a product's device; both guard themselves.
    orv_worker* w = api_->worker();
    w->set_current_ent_provider([this] { return get_current_ent_id(); });
    w->set_device_sn_provider([this](const std::string& pk) { return get_device_sn(pk.c_str()); });
    // The ticket travels as a number cast to a pointer and is cast back when dropped. The null
    // context marks the request as the worker's own look-up, with no caller waiting for it.
    w->set_device_info_tickets([this] { return reinterpret_cast<void*>(new_device_info_ticket(nullptr)); },
                               [this](void* t) { drop_device_info_ticket(reinterpret_cast<uintptr_t>(t)); });
    pool_->open();
}

data_config_t::~data_config_t() {
    // Tasks that have not started never run; running ones finish first.
    pool_->close();
    pool_->clear();
    // Tasks hold a plain this, lock its mutexes and emit its signals, so the pool must go while
    // the members are still alive.
    pool_.reset();
    orv_worker* w = api_->worker();
    // The worker's functions captured this as well; they are taken back before the object is gone.
    w->set_current_ent_provider(nullptr);
    w->set_device_sn_provider(nullptr);
    w->set_device_info_tickets(nullptr, nullptr);
}

// The default connection type queues a signal emitted on a thread other than the cache's own, so
// the handlers run on the cache's thread. Targets named on_* are handlers of this class.
void data_config_t::connect_worker() {
    orv_worker* w = api_->worker();
    connect(w, &orv_worker::ent_get_list_finished, this, &data_config_t::on_ent_get_list_finished);
    connect(w, &orv_worker::user_get_list_finished, this, &data_config_t::on_user_get_list_finished);
    connect(w, &orv_worker::user_get_info_finished, this, &data_config_t::on_user_get_info_finished);
    connect(w, &orv_worker::group_get_tree_finished, this, &data_config_t::on_group_get_tree_finished);
    connect(w, &orv_worker::device_get_list_finished, this, &data_config_t::on_device_get_list_finished);
    connect(w, &orv_worker::device_search_finished, this, &data_config_t::on_device_search_finished);
    connect(w, &orv_worker::device_get_auth_data_finished, this, &data_config_t::on_device_get_auth_data_finished);
    // From here the device_async_*_finish targets are signals, not handlers: the worker's answer
    // is passed on unchanged and nothing is cached on the way.
    connect(w, &orv_worker::device_get_video_message_finished, this,
            &data_config_t::device_async_get_video_message_finish);
    connect(w, &orv_worker::device_get_video_message_info_finished, this,
            &data_config_t::device_async_get_video_message_info_finish);
    connect(w, &orv_worker::device_get_video_play_url_finished, this,
            &data_config_t::device_async_get_video_play_url_finish);
    connect(w, &orv_worker::device_get_property_data_finished, this,
            &data_config_t::device_async_get_property_data_finish);
    connect(w, &orv_worker::device_invoke_service_finished, this, &data_config_t::device_async_invoke_service_finish);
    connect(w, &orv_worker::device_get_ai_info_finished, this, &data_config_t::device_async_get_ai_info_finish);
    connect(w, &orv_worker::device_get_info_finished, this, &data_config_t::on_device_get_info_finished);
    connect(w, &orv_worker::role_get_list_finished, this, &data_config_t::on_role_get_list_finished);
    connect(w, &orv_worker::product_get_support_list_finished, this,
            &data_config_t::on_product_get_support_list_finished);
    connect(w, &orv_worker::product_get_event_type_list_finished, this,
            &data_config_t::on_product_get_event_type_list_finished);
    connect(w, &orv_worker::message_get_message_category_list_finished, this,
            &data_config_t::on_message_get_message_category_list_finished);
    connect(w, &orv_worker::message_set_category_enable_finished, this,
            &data_config_t::on_message_set_category_enable_finished);
    connect(w, &orv_worker::message_get_category_enable_finished, this,
            &data_config_t::on_message_get_category_enable_finished);
    connect(w, &orv_worker::message_get_message_list_finished, this,
            &data_config_t::on_message_get_message_list_finished);
    connect(w, &orv_worker::message_delete_message_list_finished, this,
            &data_config_t::on_message_delete_message_list_finished);
}

// An empty function puts the default clock back, as mono_now and wall_now fall back when theirs is
// unset.
void data_config_t::set_clocks(std::function<int64_t()> monotonic, std::function<int64_t()> wall) {
    std::lock_guard<std::mutex> lk(clock_mutex_);
    mono_clock_ = std::move(monotonic);
    wall_clock_ = std::move(wall);
}

int64_t data_config_t::mono_now() {
    std::function<int64_t()> f;
    {
        std::lock_guard<std::mutex> lk(clock_mutex_);
        // Copied under the lock and called outside it, so a slow clock, or one that calls
        // set_clocks, cannot block on clock_mutex_.
        f = mono_clock_;
    }
    if (f) return f();
    return steady_ms();
}

int64_t data_config_t::wall_now() {
    std::function<int64_t()> f;
    {
        std::lock_guard<std::mutex> lk(clock_mutex_);
        f = wall_clock_;
    }
    return f ? f() : now_ms();
}

// ---- current enterprise -------------------------------------------------------

std::shared_ptr<orv_ent_data_t> data_config_t::get_current_ent() {
    std::lock_guard<std::mutex> lk(mutex_);
    return current_ent_;
}

// 0 stands for no current enterprise, which is also what on_ent_changed then saves.
int64_t data_config_t::get_current_ent_id() {
    std::lock_guard<std::mutex> lk(mutex_);
    return current_ent_ ? current_ent_->id : 0;
}

// Only an enterprise in ent_list_ can become current; an unknown id returns false and sends no
// signal. Choosing the current id again skips the search and still emits ent_changed, with false.
bool data_config_t::set_current_ent(int64_t ent_id) {
    bool id_changed = false;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (!current_ent_ || current_ent_->id != ent_id) {
            std::shared_ptr<orv_ent_data_t> found;
            for (const auto& e : ent_list_) {
                if (e && e->id == ent_id) {
                    found = e;
                    break;
                }
            }
            if (!found) return false;
            current_ent_ = found;
            id_changed = true;
        }
    }
    // mutex_ is released by now: on_ent_changed runs inside this emit when on the same thread, and
    // it locks mutex_ again to read the id.
    emit ent_changed(id_changed);
    return true;
}

// Brings current_ent_ in line with ent_list_ after the list has changed. The first value of the
// result tells whether current_ent_ was set or reset, the second whether its id changed. No signal
// is sent here, so announcing the result is left to the caller.
std::pair<bool, bool> data_config_t::update_current_ent() {
    std::lock_guard<std::mutex> lk(mutex_);
    std::shared_ptr<orv_ent_data_t> first;
    for (const auto& e : ent_list_) {
        if (e) {
            first = e;
            break;
        }
    }
    if (!current_ent_) {
        if (!first) return {false, false};
        const int64_t last = app_config_t::instance()->last_ent_id;
        std::shared_ptr<orv_ent_data_t> chosen = first;
        // The remembered enterprise wins if it is still listed, otherwise the first one does. With
        // ids 3, 7 and 9, a last id of 7 chooses 7, and a last id of 4 chooses 3.
        if (last != 0) {
            for (const auto& e : ent_list_) {
                if (e && e->id == last) {
                    chosen = e;
                    break;
                }
            }
        }
        current_ent_ = chosen;
        return {true, true};
    }
    if (!first) {
        current_ent_.reset();
        return {true, true};
    }
    for (const auto& e : ent_list_) {
        if (e && e->id == current_ent_->id) {
            // The id is the same but the list may hold a newer record, so the pointer is moved to
            // it and only the first value is true.
            current_ent_ = e;
            return {true, false};
        }
    }
    current_ent_ = first;
    return {true, true};
}

// The signal carries no id, so the current one is read back here. clear does not emit ent_changed,
// so the saved id outlasts it and update_current_ent can choose that enterprise again.
void data_config_t::on_ent_changed(bool id_changed) {
    if (!id_changed) return;
    app_config_t* cfg = app_config_t::instance();
    cfg->last_ent_id = get_current_ent_id();
    cfg->save_user_config(true);
}

// ---- clearing -------------------------------------------------------------------

void data_config_t::clear(bool clear_ents, bool notify) {
    {
        // Product support data and event types are not touched in either mode.
        std::lock_guard<std::mutex> lk(mutex_);
        if (clear_ents) {
            ent_list_.clear();
            current_ent_.reset();
        }
        user_list_.clear();
        current_user_.reset();
        app_list_.clear();
        group_tree_.reset();
        group_map_.clear();
        // Lists, id map, totals, pages and retries describe the same devices and go under one
        // lock, so no reader meets a total without its list.
        device_lists_.clear();
        devices_.clear();
        device_totals_.clear();
        device_pages_.clear();
        device_page_retries_.clear();
        device_auth_data_.clear();
        role_list_.clear();
        message_categories_.clear();
        if (clear_ents) {
            // Signing out: nothing the account saw may reach the next one.
            old_device_auth_data_.clear();
            device_search_list_.clear();
            device_list_requests_.clear();
            device_info_requests_.clear();
        }
    }
    if (clear_ents) {
        {
            std::lock_guard<std::mutex> lk(unread_mutex_);
            unread_counts_.clear();
        }
        {
            std::lock_guard<std::mutex> lk(limit_mutex_);
            limit_info_.reset();
            // Outdates limit queries still running: one that started at generation 4 finds 5 here
            // and its result is not stored.
            ++limit_generation_;
        }
        api_->worker()->clear_device_tokens();
    }
    // All locks are released, so receivers may call the getters at once. An id of 0 or an empty
    // text goes with kChangeReset because no single record is meant.
    if (notify) {
        if (clear_ents) emit ent_list_changed(0, kChangeReset);
        emit user_list_changed(std::string(), kChangeReset);
        emit app_list_changed(std::string(), kChangeReset);
        emit group_tree_changed(0, kChangeReset);
        emit device_list_changed(0, kChangeReset);
        emit role_list_changed(0, kChangeReset);
    }
    if (clear_ents) emit logged_out();
}

// The notify_*_reset functions send one reset signal apiece and leave the data alone, so a caller
// can empty quietly with clear and announce later.
void data_config_t::notify_ent_list_reset() { emit ent_list_changed(0, kChangeReset); }

void data_config_t::notify_user_list_reset() { emit user_list_changed(std::string(), kChangeReset); }

void data_config_t::notify_app_list_reset() { emit app_list_changed(std::string(), kChangeReset); }

void data_config_t::notify_group_tree_reset() { emit group_tree_changed(0, kChangeReset); }

void data_config_t::notify_device_list_reset() { emit device_list_changed(0, kChangeReset); }

void data_config_t::notify_role_list_reset() { emit role_list_changed(0, kChangeReset); }

// ---- pool tasks -----------------------------------------------------------------

bool data_config_t::get_ent_info_async(int64_t ent_id, void* context) {
    // Runs on a pool thread. A new record takes the old one's place instead of being edited, since
    // getters have handed out pointers to the old one.
    pool_->submit([this, ent_id, context] {
        auto rec = std::make_shared<orv_ent_data_t>();
        std::memset(rec.get(), 0, sizeof(*rec));
        if (orv_ent_get_info(ent_id, rec.get()) == 0) {
            std::lock_guard<std::mutex> lk(mutex_);
            for (auto& e : ent_list_) {
                if (e && e->id == rec->id) {
                    e = rec;
                    // The current enterprise must point to the same record as the list, or its
                    // getter would keep returning the old details.
                    if (current_ent_ && current_ent_->id == rec->id) current_ent_ = rec;
                    break;
                }
            }
        }
        // Sent after success and failure alike and without an error code; the lock ended with the
        // block above.
        emit get_ent_info_async_finish(ent_id, context);
    });
    return true;
}

bool data_config_t::get_other_limit_info_async(int64_t ent_id, void* context) {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lk(limit_mutex_);
        // Taken when the request is made, not inside the task, because a log-out may come before
        // the task starts.
        generation = limit_generation_;
    }
    pool_->submit([this, ent_id, context, generation] {
        auto rec = std::make_shared<orv_user_limit_t>();
        std::memset(rec.get(), 0, sizeof(*rec));
        if (orv_other_get_limit_info(ent_id, rec.get()) == 0) {
            // Limits asked for before a log-out belong to the old account.
            std::lock_guard<std::mutex> lk(limit_mutex_);
            // A failed query or an outdated generation leaves limit_info_ as it was; the finish
            // signal below is sent all the same.
            if (generation == limit_generation_) limit_info_ = rec;
        }
        emit get_other_limit_info_async_finish(ent_id, context);
    });
    // True only says that the request was handed to the pool, not that limits arrived.
    return true;
}
