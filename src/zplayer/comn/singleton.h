#pragma once

namespace comn {

// Process-wide instance, built on first use (thread-safe) and destroyed at exit.
template <class T>
class Singleton {
public:
    static T& instance() {
        static T inst;
        return inst;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;
};

}  // namespace comn
