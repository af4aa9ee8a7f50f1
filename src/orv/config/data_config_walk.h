// Walks over the department tree without recursion.
//
// The tree comes from the platform and from the management pages, so it is
// input: a department may appear twice, a chain of pages may make it as deep
// as it likes. Every walk over departments therefore keeps its own stack on
// the heap and visits each group id once, so that no tree can make it loop
// or run out of stack.
//
// Order: a department, then each of its sub-departments with everything
// below it, in the tree's order (depth first, parents before children).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "orv/config/data_config.h"

// What a visitor asks of the walk after it saw a department.
enum class group_walk_step {
    children,       // go on with its sub-departments
    skip_children,  // leave its sub-departments out
    stop,           // end the walk here
};

// Walks from `root_id`, resolving every id when its turn comes through
// `resolve(id)` (a null node is passed over with what is below it), so a
// visitor that lets the event loop run sees the tree as it is by then.
// The sub-departments are read from a node after its visit. Returns false
// when a visitor stopped the walk.
template <class Resolve, class Visit>
bool walk_group_ids(int64_t root_id, Resolve resolve, Visit visit) {
    std::vector<int64_t> pending{root_id};
    std::unordered_set<int64_t> seen;
    while (!pending.empty()) {
        const int64_t id = pending.back();
        pending.pop_back();
        if (!seen.insert(id).second) continue;
        const std::shared_ptr<orv_group_data_ex_t> node = resolve(id);
        if (!node) continue;
        const group_walk_step step = visit(node);
        if (step == group_walk_step::stop) return false;
        if (step == group_walk_step::skip_children) continue;
        const auto children = node->children;  // the visit may have let the tree change
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (*it && !seen.count((*it)->id)) pending.push_back((*it)->id);
    }
    return true;
}

// Walks the nodes themselves from `root` (no lookup by id):
// `enter(node, parent)` before the node's sub-departments, returning false to
// leave them out, and `leave(node, parent)` after all of them (only for a node
// that was gone into); `parent` is the node it was reached from, null for
// `root`. A node whose id was seen before in this walk is passed over with
// what is below it.
template <class Enter, class Leave>
void walk_group_nodes(const std::shared_ptr<orv_group_data_ex_t>& root, Enter enter, Leave leave) {
    typedef std::shared_ptr<orv_group_data_ex_t> node_t;
    struct frame {
        node_t node;
        node_t parent;
        size_t next;  // index of the next child to go into
    };
    if (!root) return;
    std::unordered_set<int64_t> seen;
    std::vector<frame> stack;
    seen.insert(root->id);
    if (!enter(root, node_t())) return;
    stack.push_back({root, node_t(), 0});
    while (!stack.empty()) {
        frame& top = stack.back();
        if (top.next >= top.node->children.size()) {
            const frame done = top;
            stack.pop_back();
            leave(done.node, done.parent);
            continue;
        }
        const node_t child = top.node->children[top.next++];
        const node_t parent = top.node;
        if (!child || !seen.insert(child->id).second) continue;
        if (enter(child, parent)) stack.push_back({child, parent, 0});
    }
}

// walk_group_nodes without a step after the sub-departments.
template <class Enter>
void walk_group_nodes(const std::shared_ptr<orv_group_data_ex_t>& root, Enter enter) {
    typedef std::shared_ptr<orv_group_data_ex_t> node_t;
    walk_group_nodes(root, enter, [](const node_t&, const node_t&) {});
}
