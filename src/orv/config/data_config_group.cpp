// The department tree of the data cache.
#include <cstdio>
#include <cstring>

#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"

namespace {

void copy_title(char (&dst)[256], const char (&src)[256]) { std::snprintf(dst, sizeof(dst), "%.*s", 255, src); }

// The library keeps a child array beside its count; a record whose array is
// missing has no children to convert, whatever its count says.
std::shared_ptr<orv_group_data_ex_t> convert(const orv_group_data_t& r) {
    auto n = std::make_shared<orv_group_data_ex_t>();
    n->id = r.id;
    copy_title(n->title, r.title);
    n->ent_id = r.ent_id;
    n->parent_id = r.parent_id;
    n->child_count = r.child_count;
    if (r.children) {
        for (int i = 0; i < r.child_count; ++i) n->children.push_back(convert(r.children[i]));
    }
    n->device_count = r.device_count;
    n->online_count = r.online_count;
    return n;
}

void drop_subtree(const std::shared_ptr<orv_group_data_ex_t>& node,
                  std::map<int64_t, std::shared_ptr<orv_group_data_ex_t>>& map) {
    for (const auto& c : node->children) {
        if (!c) continue;
        drop_subtree(c, map);
        map.erase(c->id);
    }
    node->child_count = 0;
    node->children.clear();
}

}  // namespace

void data_config_t::build_group_map(const std::shared_ptr<orv_group_data_ex_t>& node) {
    if (!node) return;
    group_map_[node->id] = node;
    for (const auto& c : node->children) build_group_map(c);
}

void data_config_t::group_get_tree_async(int64_t ent_id, void* context) { emit api_->group_get_tree(ent_id, context); }

void data_config_t::set_group_tree(std::shared_ptr<orv_group_data_t> root) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        group_tree_.reset();
        if (root) group_tree_ = convert(*root);
        group_map_.clear();
        build_group_map(group_tree_);
    }
    emit group_tree_changed(0, kChangeReset);
}

bool data_config_t::add_group(std::shared_ptr<orv_group_data_t> group) {
    if (!group) return false;
    const int64_t parent_id = group->parent_id;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto node = convert(*group);
        if (parent_id == 0) {
            group_tree_ = node;
            group_map_.clear();
            build_group_map(node);
        } else {
            auto it = group_map_.find(parent_id);
            if (it == group_map_.end() || !it->second) return false;
            auto parent = it->second;
            for (const auto& c : parent->children)
                if (c && c->id == node->id) return false;
            parent->child_count += 1;
            parent->children.push_back(node);
            group_map_[node->id] = node;
        }
    }
    emit group_tree_changed(parent_id, kChangeAdded);
    return true;
}

bool data_config_t::remove_group(int64_t group_id) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = group_map_.find(group_id);
        if (it == group_map_.end() || !it->second) return false;
        auto node = it->second;
        drop_subtree(node, group_map_);
        group_map_.erase(group_id);
        auto p = group_map_.find(node->parent_id);
        if (p != group_map_.end() && p->second) {
            auto& kids = p->second->children;
            for (auto k = kids.begin(); k != kids.end(); ++k) {
                if (*k && (*k)->id == group_id) {
                    kids.erase(k);
                    p->second->child_count -= 1;
                    break;
                }
            }
        }
    }
    emit group_tree_changed(group_id, kChangeRemoved);
    return true;
}

bool data_config_t::update_group(std::shared_ptr<orv_group_data_t> group, int flags) {
    if (!group) return false;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = group_map_.find(group->id);
        if (it == group_map_.end() || !it->second) return false;
        if (flags & kChangeDetails) copy_title(it->second->title, group->title);
    }
    emit group_tree_changed(group->id, flags);
    return true;
}

std::shared_ptr<orv_group_data_ex_t> data_config_t::get_group_tree() {
    std::lock_guard<std::mutex> lk(mutex_);
    return group_tree_;
}

std::shared_ptr<orv_group_data_ex_t> data_config_t::find_group(int64_t group_id, bool lock) {
    std::unique_lock<std::mutex> lk(mutex_, std::defer_lock);
    if (lock) lk.lock();
    auto it = group_map_.find(group_id);
    return it == group_map_.end() ? nullptr : it->second;
}

std::shared_ptr<orv_group_data_ex_t> data_config_t::get_group(int64_t group_id) { return find_group(group_id, true); }

std::vector<int64_t> data_config_t::get_group_ids() {
    std::lock_guard<std::mutex> lk(mutex_);
    std::vector<int64_t> ids;
    ids.reserve(group_map_.size());
    for (const auto& g : group_map_) ids.push_back(g.first);
    return ids;
}

void data_config_t::on_group_get_tree_finished(int64_t ent_id,
                                               std::shared_ptr<orv_data<std::shared_ptr<orv_group_data_t>>> result) {
    if (!result || ent_id != get_current_ent_id()) return;
    if (result->err_no != 0) {
        emit group_get_tree_async_failed(ent_id, result->err_no, result->err_msg, result->context);
        return;
    }
    set_group_tree(result->data);
}
