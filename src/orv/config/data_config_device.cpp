// Device lists (loaded page by page per department) and device search of
// the data cache.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "common/utils/text_utils.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"

namespace {

// A department holds far fewer devices than this; a server that keeps
// sending full pages of new ids past it is not followed further.
const int64_t kMaxDevicesPerGroup = 1000000;

typedef std::map<int64_t, data_config_t::device_list_t> device_lists_t;

// A department's list may hold devices of its sub-departments (a page can
// list them there), so one device can stand in several lists, not only in
// the list of its own department: every change of a device goes to each
// list that holds it.

// Removes the device from every list (but the one of `keep`, when given);
// returns the departments whose lists held it, in ascending order.
std::vector<int64_t> drop_from_lists(device_lists_t& lists, const std::string& id, const int64_t* keep) {
    std::vector<int64_t> groups;
    for (auto& gl : lists) {
        if (keep && gl.first == *keep) continue;
        auto& list = gl.second;
        const auto end = std::remove_if(list.begin(), list.end(), [&](const std::shared_ptr<orv_device_data_t>& d) {
            return d && field_text(d->id) == id;
        });
        if (end == list.end()) continue;
        list.erase(end, list.end());
        groups.push_back(gl.first);
    }
    return groups;
}

// Puts the record in place of every element of its id; true when one list
// at least held it. With `only` set, in that department's list alone.
bool replace_in_lists(device_lists_t& lists, const std::shared_ptr<orv_device_data_t>& record, const int64_t* only) {
    const std::string id = field_text(record->id);
    bool found = false;
    for (auto& gl : lists) {
        if (only && gl.first != *only) continue;
        for (auto& d : gl.second) {
            if (d && field_text(d->id) == id) {
                d = record;
                found = true;
            }
        }
    }
    return found;
}

}  // namespace

// ---- request marks --------------------------------------------------------------

bool data_config_t::is_recent_request(int64_t group_id) {
    int64_t at;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = device_list_requests_.find(group_id);
        if (it == device_list_requests_.end()) return false;
        at = it->second;
    }
    const int64_t age = mono_now() - at;
    return age >= 0 && age < kListRequestWindowMs;
}

void data_config_t::mark_device_list_requested(int64_t /*ent_id*/, int64_t group_id) {
    const int64_t at = mono_now();
    std::lock_guard<std::mutex> lk(mutex_);
    device_list_requests_[group_id] = at;
}

void data_config_t::clear_device_list_request(int64_t /*ent_id*/, int64_t group_id) {
    std::lock_guard<std::mutex> lk(mutex_);
    device_list_requests_.erase(group_id);
}

bool data_config_t::is_device_list_requesting(int64_t /*ent_id*/, int64_t group_id) {
    return is_recent_request(group_id);
}

// ---- request starters -------------------------------------------------------------

bool data_config_t::device_get_list_async(int64_t ent_id, int64_t group_id, int page, int size, void* context) {
    if (is_recent_request(group_id)) return false;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        device_page_retries_.erase(group_id);
    }
    emit api_->device_get_list(ent_id, group_id, page, size, context);
    mark_device_list_requested(ent_id, group_id);
    return true;
}

void data_config_t::device_search_async(int64_t ent_id, const char* keyword, int64_t group_id, int page, int size,
                                        void* context) {
    if (!keyword) return;
    emit api_->device_search(ent_id, keyword, group_id, page, size, context);
}

uintptr_t data_config_t::new_device_info_ticket(void* context) {
    std::lock_guard<std::mutex> lk(mutex_);
    const uintptr_t ticket = ++last_device_info_ticket_;
    device_info_requests_[ticket] = context;
    return ticket;
}

void data_config_t::drop_device_info_ticket(uintptr_t ticket) {
    std::lock_guard<std::mutex> lk(mutex_);
    device_info_requests_.erase(ticket);
}

void data_config_t::device_get_info_async(int64_t ent_id, int64_t group_id, const char* product_key,
                                          const char* device_name, const char* token, void* context) {
    const uintptr_t ticket = new_device_info_ticket(context);
    api_->worker()->device_get_info(ent_id, group_id, product_key ? product_key : "", device_name ? device_name : "",
                                    token ? token : "", reinterpret_cast<void*>(ticket));
}

// ---- readers ------------------------------------------------------------------------

data_config_t::device_list_t data_config_t::get_device_list(int64_t group_id, int* total, int* page) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (total) {
        auto t = device_totals_.find(group_id);
        *total = t == device_totals_.end() ? -1 : t->second;
    }
    if (page) {
        auto p = device_pages_.find(group_id);
        *page = p == device_pages_.end() ? -1 : p->second;
    }
    auto it = device_lists_.find(group_id);
    return it == device_lists_.end() ? device_list_t() : it->second;
}

std::shared_ptr<orv_device_data_t> data_config_t::find_device(const char* id, bool lock) {
    if (!id) return nullptr;
    std::unique_lock<std::mutex> lk(mutex_, std::defer_lock);
    if (lock) lk.lock();
    auto it = devices_.find(id);
    if (it != devices_.end()) return it->second;
    for (const auto& d : device_search_list_)
        if (d && field_text(d->id) == id) return d;
    return nullptr;
}

std::shared_ptr<orv_device_data_t> data_config_t::get_device(const char* id) { return find_device(id, true); }

std::string data_config_t::get_device_sn(const char* product_key) {
    if (!product_key) return std::string();
    std::lock_guard<std::mutex> lk(mutex_);
    for (const auto& d : devices_)
        if (d.second && field_text(d.second->product_key) == product_key) return field_text(d.second->sn);
    return std::string();
}

std::string data_config_t::get_device_id(const char* product_key, const char* sn, bool lock) {
    if (!sn) return std::string();
    std::unique_lock<std::mutex> lk(mutex_, std::defer_lock);
    if (lock) lk.lock();
    for (const auto& d : devices_) {
        if (!d.second || field_text(d.second->sn) != sn) continue;
        if (product_key && field_text(d.second->product_key) != product_key) continue;
        return field_text(d.second->id);
    }
    return std::string();
}

data_config_t::device_list_t data_config_t::get_device_search_list() {
    std::lock_guard<std::mutex> lk(mutex_);
    return device_search_list_;
}

data_config_t::device_list_t data_config_t::get_group_search_list(int64_t group_id) {
    std::lock_guard<std::mutex> lk(mutex_);
    device_list_t out;
    for (const auto& d : device_search_list_)
        if (d && d->did == group_id) out.push_back(d);
    return out;
}

int data_config_t::get_device_count() {
    auto e = get_current_ent();
    return e ? e->device_count : 0;
}

int data_config_t::get_cached_device_count() {
    std::lock_guard<std::mutex> lk(mutex_);
    return static_cast<int>(devices_.size());
}

// ---- mutators -----------------------------------------------------------------------

// Stores one page; returns the number of devices that were new to the
// group. An id the group already lists (from an earlier page, or twice in
// this page) keeps its place: the newer record replaces the older one.
static int store_page(std::map<int64_t, data_config_t::device_list_t>& lists,
                      std::map<std::string, std::shared_ptr<orv_device_data_t>>& devices,
                      std::map<int64_t, int>& totals, std::map<int64_t, int>& pages, int64_t group_id, int page,
                      int total, const data_config_t::device_list_t& records) {
    data_config_t::device_list_t& list = lists[group_id];
    if (page <= 0 && !list.empty()) {
        // A device that another department's list still holds keeps its
        // record: it can still be found, changed and removed there.
        std::unordered_set<std::string> elsewhere;
        for (const auto& gl : lists) {
            if (gl.first == group_id) continue;
            for (const auto& d : gl.second)
                if (d) elsewhere.insert(field_text(d->id));
        }
        for (const auto& d : list)
            if (d && !elsewhere.count(field_text(d->id))) devices.erase(field_text(d->id));
        list.clear();
    }
    std::unordered_map<std::string, size_t> position;
    position.reserve(list.size() + records.size());
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]) position.emplace(field_text(list[i]->id), i);
    int added = 0;
    for (const auto& rec : records) {
        if (!rec) continue;
        const std::string id = field_text(rec->id);
        auto at = position.find(id);
        if (at != position.end()) {
            list[at->second] = rec;
        } else {
            position.emplace(id, list.size());
            list.push_back(rec);
            ++added;
        }
        devices[id] = rec;
    }
    totals[group_id] = total;
    pages[group_id] =
        static_cast<unsigned>(list.size()) < static_cast<unsigned>(total) ? page : data_config_t::kPagesComplete;
    return added;
}

void data_config_t::set_device_list(int64_t group_id, int page, int total, const device_list_t& records) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        store_page(device_lists_, devices_, device_totals_, device_pages_, group_id, page, total, records);
    }
    emit device_list_changed(group_id, kChangeReset);
}

bool data_config_t::add_device(std::shared_ptr<orv_device_data_t> record, bool notify) {
    if (!record) return false;
    const std::string id = field_text(record->id);
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (find_device(id.c_str(), false)) return false;
        device_lists_[record->did].push_back(record);
        devices_[id] = record;
    }
    if (notify) emit device_list_changed(record->did, kChangeAdded);
    return true;
}

bool data_config_t::update_device(std::shared_ptr<orv_device_data_t> record, int kind, bool notify) {
    if (!record) return false;
    const std::string id = field_text(record->id);
    int64_t old_group;
    const int64_t new_group = record->did;
    std::vector<int64_t> left;  // departments whose lists no longer hold it
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto old = find_device(id.c_str(), false);
        old_group = old ? old->did : -1;
        if (old_group != new_group) {
            // Moved: out of every other list (the old department's and any
            // that listed it beside its own), into the new department's.
            left = drop_from_lists(device_lists_, id, &new_group);
            if (!replace_in_lists(device_lists_, record, &new_group)) device_lists_[new_group].push_back(record);
        } else {
            replace_in_lists(device_lists_, record, nullptr);
        }
        devices_[id] = record;
    }
    if (notify) {
        if (old_group != new_group) {
            if (old_group != -1) emit device_list_changed(old_group, kChangeRemoved);
            for (int64_t g : left)
                if (g != old_group) emit device_list_changed(g, kChangeRemoved);
            emit device_list_changed(new_group, kChangeAdded);
        } else {
            emit device_info_changed(id, kind);
        }
    }
    return true;
}

bool data_config_t::remove_device(const char* id, bool notify) {
    if (!id) return false;
    int64_t group;
    std::vector<int64_t> left;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto rec = find_device(id, false);
        if (!rec) return false;
        group = rec->did;
        left = drop_from_lists(device_lists_, id, nullptr);
        devices_.erase(id);
    }
    if (notify) {
        emit device_list_changed(group, kChangeRemoved);
        for (int64_t g : left)
            if (g != group) emit device_list_changed(g, kChangeRemoved);
    }
    return true;
}

void data_config_t::set_device_search_list(int page, const device_list_t& records) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (page <= 0) device_search_list_.clear();
    device_search_list_.insert(device_search_list_.end(), records.begin(), records.end());
}

// ---- result handlers ----------------------------------------------------------------

void data_config_t::on_device_get_list_finished(int64_t ent_id, int64_t group_id, int page, int size, int total,
                                                std::shared_ptr<orv_data<device_list_t>> result) {
    if (!result || ent_id != get_current_ent_id()) return;
    clear_device_list_request(ent_id, group_id);

    if (result->err_no != 0) {
        // A failed page stores nothing: the group keeps what it had. The
        // page is asked again a bounded number of times (an expired sign-in
        // is not worth asking again) before the failure is reported.
        int tries;
        {
            std::lock_guard<std::mutex> lk(mutex_);
            tries = ++device_page_retries_[group_id];
            if (tries > kMaxPageRetries || is_session_ending(result->err_no)) device_page_retries_.erase(group_id);
        }
        if (tries <= kMaxPageRetries && !is_session_ending(result->err_no)) {
            emit api_->device_get_list(ent_id, group_id, page, size, result->context);
            mark_device_list_requested(ent_id, group_id);
            return;
        }
        emit device_get_list_async_failed(ent_id, group_id, page, size, result->err_no, result->err_msg,
                                          result->context);
        emit device_async_get_list_finish(group_id, false);
        return;
    }

    int added, stored_total, last_page;
    size_t cached;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        device_page_retries_.erase(group_id);
        added = store_page(device_lists_, devices_, device_totals_, device_pages_, group_id, page, total, result->data);
        stored_total = device_totals_[group_id];
        last_page = device_pages_[group_id];
        cached = device_lists_[group_id].size();
    }
    emit device_list_changed(group_id, kChangeReset);

    if (static_cast<unsigned>(cached) >= static_cast<unsigned>(stored_total)) {
        emit device_async_get_list_finish(group_id, true);
        return;
    }
    const bool full = size > 0 && static_cast<int64_t>(result->data.size()) == size;
    // A full page that brought nothing new would be asked for forever by a
    // server that repeats itself; so would one past any sensible size.
    const bool beyond = (static_cast<int64_t>(last_page) + 2) * size > kMaxDevicesPerGroup;
    if (full && added > 0 && !beyond) {
        if (is_recent_request(group_id)) return;
        emit api_->device_get_list(ent_id, group_id, last_page + 1, size, result->context);
        mark_device_list_requested(ent_id, group_id);
        return;
    }
    emit device_async_get_list_finish(group_id, true);
}

void data_config_t::on_device_search_finished(int64_t ent_id, std::string keyword, int64_t group_id, int page, int size,
                                              int /*total*/, std::shared_ptr<orv_data<device_list_t>> result) {
    if (!result || ent_id != get_current_ent_id()) return;
    set_device_search_list(page, result->data);
    emit device_async_search_finish(ent_id, keyword, group_id, page, size, result->err_no, result->err_msg,
                                    result->context);
}

void data_config_t::on_device_get_info_finished(int64_t ent_id, int64_t group_id, std::string product_key,
                                                std::string device_name, std::string token,
                                                std::shared_ptr<orv_data<std::shared_ptr<orv_device_data_t>>> result) {
    if (!result) return;
    // Every answer carries the ticket that we issued for its request, the
    // worker's token look-ups' too.
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = device_info_requests_.find(reinterpret_cast<uintptr_t>(result->context));
        if (it == device_info_requests_.end()) return;  // asked for by an account signed out since
        result->context = it->second;
        device_info_requests_.erase(it);
    }
    if (ent_id != get_current_ent_id()) return;
    if (result->err_no == 0 && result->data && update_device(result->data, 0, false))
        device_details_[field_text(result->data->id)].answered = result->data;
    emit device_async_get_info_finish(ent_id, group_id, product_key, device_name, token, result);
}
