// Records the arguments of every call of one worker signal as it reaches a
// receiver on the test's (GUI) thread through a queued connection.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "data_test_env.h"

namespace data_test {

// Order in which results and session errors reached their receivers.
std::vector<std::string>& arrival_order();

template <class Obj, class... Args>
class Catcher {
public:
    typedef std::tuple<std::decay_t<Args>...> call_t;

    Catcher(Obj* sender, void (Obj::*sig)(Args...), std::string name) : name_(std::move(name)) {
        QObject::connect(sender, sig, &receiver_, [this](Args... args) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) off_thread_ = true;
            calls_.emplace_back(args...);
            arrival_order().push_back(name_);
        });
    }

    size_t count() const { return calls_.size(); }
    bool wait(size_t n = 1, int timeout_ms = 10000) {
        return wait_until([this, n] { return calls_.size() >= n; }, timeout_ms);
    }
    const call_t& last() const { return calls_.back(); }
    const std::vector<call_t>& calls() const { return calls_; }
    // The envelope: the signal's last argument.
    template <size_t N = sizeof...(Args)>
    const auto& result() const {
        return std::get<N - 1>(calls_.back());
    }
    bool off_thread() const { return off_thread_; }

private:
    std::string name_;
    QObject receiver_;
    std::vector<call_t> calls_;
    bool off_thread_ = false;
};

template <class Obj, class... Args>
std::unique_ptr<Catcher<Obj, Args...>> catch_signal(Obj* sender, void (Obj::*sig)(Args...),
                                                    std::string name = std::string()) {
    return std::unique_ptr<Catcher<Obj, Args...>>(new Catcher<Obj, Args...>(sender, sig, std::move(name)));
}

}  // namespace data_test
