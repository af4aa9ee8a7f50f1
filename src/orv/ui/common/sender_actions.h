// What each of the widgets that share one slot does when it signals, filled
// once when the owner is built, so the shared slot finds the action of its
// sender with one lookup instead of comparing the sender with every widget.
// Args are the slot's own arguments, handed on to the action.
#pragma once

#include <QHash>
#include <QObject>

#include <functional>
#include <utility>

template <class... Args>
class SenderActions {
public:
    using Action = std::function<void(Args...)>;

    void add(const QObject* from, Action action) { actions_.insert(from, std::move(action)); }

    // Runs the action of `from`; false (and nothing run) when it has none.
    bool run(const QObject* from, Args... args) const {
        const auto it = actions_.constFind(from);
        if (it == actions_.constEnd()) return false;
        // A copy: the action may close the owner and with it this table.
        const Action action = it.value();
        action(args...);
        return true;
    }

    bool has(const QObject* from) const { return actions_.contains(from); }

private:
    QHash<const QObject*, Action> actions_;
};
