// Message categories, unread counts of pushed messages and the message
// requests of the data cache.
#include <cstdio>
#include <cstring>

#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"

void data_config_t::message_get_message_category_list_async(int64_t ent_id, void* context) {
    emit api_->message_get_message_category_list(ent_id, context);
}

void data_config_t::message_get_category_enable_async(int64_t ent_id, const char* category_id, void* context) {
    if (category_id) emit api_->message_get_category_enable(ent_id, category_id, context);
}

void data_config_t::message_set_category_enable_async(int64_t ent_id, const char* category_id, bool enable,
                                                      void* context) {
    if (category_id) emit api_->message_set_category_enable(ent_id, category_id, enable, context);
}

void data_config_t::message_get_message_list_async(int64_t ent_id, const char* category_id, int64_t ts, int sort,
                                                   int size, void* context) {
    if (category_id) emit api_->message_get_message_list(ent_id, category_id, ts, sort, size, context);
}

void data_config_t::message_delete_message_list_async(int64_t ent_id, const char* category_id,
                                                      const std::set<std::string>& msg_ids, void* context) {
    if (!category_id) return;
    std::string joined;
    for (const auto& id : msg_ids) {
        if (!joined.empty()) joined += ",";
        joined += id;
    }
    emit api_->message_delete_message_list(ent_id, category_id, joined, context);
}

data_config_t::category_list_t data_config_t::get_message_category_list() {
    std::lock_guard<std::mutex> lk(mutex_);
    return message_categories_;
}

int data_config_t::get_message_category_count() {
    std::lock_guard<std::mutex> lk(mutex_);
    return static_cast<int>(message_categories_.size());
}

void data_config_t::set_message_category_list(const category_list_t& categories) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        message_categories_ = categories;
    }
    emit message_category_list_changed();
}

void data_config_t::set_message_category(const std::shared_ptr<orv_message_category_data_t>& category) {
    store_category(category, true);
}

void data_config_t::store_category(const std::shared_ptr<orv_message_category_data_t>& category, bool copy_enable) {
    if (!category) return;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        const size_t id_len = strnlen(category->id, sizeof(category->id));
        for (const auto& c : message_categories_) {
            if (!c || strnlen(c->id, sizeof(c->id)) != id_len || std::memcmp(c->id, category->id, id_len) != 0)
                continue;
            if (copy_enable) c->enable = category->enable;
            if (category->name[0])
                std::snprintf(c->name, sizeof(c->name), "%.*s", static_cast<int>(sizeof(c->name) - 1), category->name);
            if (category->reserved[0])
                std::snprintf(c->reserved, sizeof(c->reserved), "%.*s", static_cast<int>(sizeof(c->reserved) - 1),
                              category->reserved);
            break;
        }
    }
    emit message_category_list_changed();
}

void data_config_t::add_unread_message(int64_t ent_id, const char* category) {
    if (!category || !*category) return;
    std::lock_guard<std::mutex> lk(unread_mutex_);
    unread_counts_[ent_id][category] += 1;
}

void data_config_t::clear_unread_message_count(int64_t ent_id, const char* category, int count) {
    const bool named = category && *category;
    std::lock_guard<std::mutex> lk(unread_mutex_);
    auto it = unread_counts_.find(ent_id);
    if (it == unread_counts_.end()) {
        if (named && count > 0) unread_counts_[ent_id][category] = count;
        return;
    }
    if (named) {
        auto c = it->second.find(category);
        if (c != it->second.end()) c->second = count;
    } else if (count == 0) {
        for (auto& c : it->second) c.second = 0;
    }
}

void data_config_t::get_unread_message_count(int64_t ent_id, const char* category, int* count) {
    if (!count) return;
    *count = 0;
    std::lock_guard<std::mutex> lk(unread_mutex_);
    auto it = unread_counts_.find(ent_id);
    if (it == unread_counts_.end()) return;
    if (category && *category) {
        auto c = it->second.find(category);
        if (c != it->second.end()) *count = c->second;
        return;
    }
    for (const auto& c : it->second) *count += c.second;
}

void data_config_t::on_push_message_received(std::shared_ptr<orv_message_data_t> message) {
    if (message) {
        char action[sizeof(message->action) + 1];
        std::memcpy(action, message->action, sizeof(message->action));
        action[sizeof(message->action)] = 0;
        add_unread_message(message->ent_id, action);
    }
    emit message_list_changed(message, kChangePushed);
}

void data_config_t::on_message_get_message_category_list_finished(int64_t ent_id,
                                                                  std::shared_ptr<orv_data<category_list_t>> result) {
    if (!result || ent_id != get_current_ent_id()) return;
    if (result->err_no != 0) {
        emit message_get_category_list_async_failed(result->err_no, result->err_msg, result->context);
        return;
    }
    set_message_category_list(result->data);
}

void data_config_t::on_message_set_category_enable_finished(
    int64_t ent_id, std::string category_id, bool enable,
    std::shared_ptr<orv_data<std::shared_ptr<orv_message_category_data_t>>> result) {
    if (!result || ent_id != get_current_ent_id()) return;
    if (result->err_no == 0) store_category(result->data, true);
    emit message_async_set_category_enable_finish(ent_id, category_id, enable, result);
}

// The platform's answer to "get enable" carries no flag the library reads,
// so the record's enable is not news: only the texts are taken.
void data_config_t::on_message_get_category_enable_finished(
    int64_t ent_id, std::string category_id,
    std::shared_ptr<orv_data<std::shared_ptr<orv_message_category_data_t>>> result) {
    if (!result || ent_id != get_current_ent_id()) return;
    if (result->err_no == 0) store_category(result->data, false);
    emit message_async_get_category_enable_finish(ent_id, category_id, result);
}

void data_config_t::on_message_get_message_list_finished(
    int64_t ent_id, std::string category_id, int64_t ts, int sort, int size, int total,
    std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_message_data_t>>>> result) {
    if (!result || ent_id != get_current_ent_id()) return;
    // Only a first page that arrived has been shown: a failed load leaves
    // the unread count as it was.
    if (ts == 0 && result->err_no == ORV_OK) {
        clear_unread_message_count(ent_id, category_id.c_str(), 0);
        emit message_all_readed(ent_id, category_id);
    }
    emit message_async_get_message_list_finish(ent_id, category_id, ts, sort, size, total, result);
}

void data_config_t::on_message_delete_message_list_finished(int64_t ent_id, std::string category_id,
                                                            std::string msg_ids,
                                                            std::shared_ptr<orv_data<int>> result) {
    if (!result || ent_id != get_current_ent_id()) return;
    emit message_async_delete_message_list_finish(ent_id, category_id, msg_ids, result);
}
