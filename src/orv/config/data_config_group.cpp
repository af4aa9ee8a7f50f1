// The department tree of the data cache.
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/log/xlog.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"

namespace {

void copy_title(char (&dst)[256], const char (&src)[256]) { std::snprintf(dst, sizeof(dst), "%.*s", 255, src); }

// The library keeps a child array beside its count; a record whose array is
// missing has no children to convert, whatever its count says. Converted
// without recursion (a tree of any depth), and a record array met a second
// time is not followed again.
std::shared_ptr<orv_group_data_ex_t> fill_node(const orv_group_data_t& r) {
    auto n = std::make_shared<orv_group_data_ex_t>();
    n->id = r.id;
    copy_title(n->title, r.title);
    n->ent_id = r.ent_id;
    n->parent_id = r.parent_id;
    n->child_count = r.child_count;
    n->device_count = r.device_count;
    n->online_count = r.online_count;
    return n;
}

std::shared_ptr<orv_group_data_ex_t> convert(const orv_group_data_t& r) {
    auto root = fill_node(r);
    std::vector<std::pair<const orv_group_data_t*, orv_group_data_ex_t*>> pending{{&r, root.get()}};
    std::unordered_set<const orv_group_data_t*> seen{&r};
    while (!pending.empty()) {
        const orv_group_data_t* rec = pending.back().first;
        orv_group_data_ex_t* node = pending.back().second;
        pending.pop_back();
        if (!rec->children || rec->child_count <= 0) continue;
        if (!seen.insert(rec->children).second) continue;
        node->children.reserve(static_cast<size_t>(rec->child_count));
        for (int i = 0; i < rec->child_count; ++i) {
            node->children.push_back(fill_node(rec->children[i]));
            pending.emplace_back(&rec->children[i], node->children.back().get());
        }
    }
    return root;
}

// Every node of a subtree in the order of a depth-first walk (a node, then
// each child with everything below it); each node object once.
std::vector<std::shared_ptr<orv_group_data_ex_t>> preorder_nodes(const std::shared_ptr<orv_group_data_ex_t>& top) {
    std::vector<std::shared_ptr<orv_group_data_ex_t>> out;
    if (!top) return out;
    std::unordered_set<const orv_group_data_ex_t*> seen;
    std::vector<std::shared_ptr<orv_group_data_ex_t>> pending{top};
    while (!pending.empty()) {
        auto n = pending.back();
        pending.pop_back();
        if (!seen.insert(n.get()).second) continue;
        out.push_back(n);
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            if (*it) pending.push_back(*it);
    }
    return out;
}

void drop_subtree(const std::shared_ptr<orv_group_data_ex_t>& node,
                  std::map<int64_t, std::shared_ptr<orv_group_data_ex_t>>& map) {
    for (const auto& n : preorder_nodes(node)) {
        // Only the entry of this node: an id the tree repeats elsewhere keeps
        // its own node.
        if (n != node) {
            auto it = map.find(n->id);
            if (it != map.end() && it->second == n) map.erase(it);
        }
        n->child_count = 0;
        n->children.clear();
    }
}

}  // namespace

// Letting go of the last holder of a node would otherwise release its
// children from inside its own destructor, one stack frame per level: a deep
// tree would run out of stack. The children that nobody else holds are taken
// over here and released one after the other.
orv_group_data_ex_t::~orv_group_data_ex_t() {
    if (children.empty()) return;
    std::vector<std::shared_ptr<orv_group_data_ex_t>> pending;
    pending.swap(children);
    while (!pending.empty()) {
        std::shared_ptr<orv_group_data_ex_t> n = std::move(pending.back());
        pending.pop_back();
        if (n && n.use_count() == 1) {
            for (auto& c : n->children) pending.push_back(std::move(c));
            n->children.clear();
        }
    }
}

// The later of two nodes of one id keeps the entry, in the order of the walk
// (parents before children, siblings in order).
void data_config_t::build_group_map(const std::shared_ptr<orv_group_data_ex_t>& node) {
    for (const auto& n : preorder_nodes(node)) group_map_[n->id] = n;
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
    int64_t repeated = 0;
    bool refused = false;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto node = convert(*group);
        const auto nodes = preorder_nodes(node);
        // A department is in the tree once. A record that names one twice, or
        // one the tree already holds (say a child that reuses its ancestor's
        // id), would make every walk that goes by id go round for ever.
        std::unordered_set<int64_t> ids;
        for (const auto& n : nodes) {
            if (!ids.insert(n->id).second || (parent_id != 0 && group_map_.count(n->id))) {
                repeated = n->id;
                refused = true;
                break;
            }
        }
        if (!refused) {
            if (parent_id == 0) {
                group_tree_ = node;
                group_map_.clear();
                build_group_map(node);
            } else {
                auto it = group_map_.find(parent_id);
                if (it == group_map_.end() || !it->second) return false;
                auto parent = it->second;
                parent->child_count += 1;
                parent->children.push_back(node);
                for (const auto& n : nodes) group_map_[n->id] = n;
            }
        }
    }
    if (refused) {
        LOG_WARN("[data_config_t]%s group %lld is already in the tree: group %lld under %lld refused", __FUNCTION__,
                 static_cast<long long>(repeated), static_cast<long long>(group->id),
                 static_cast<long long>(parent_id));
        return false;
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
