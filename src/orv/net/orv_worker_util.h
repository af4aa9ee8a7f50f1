// Small helpers of the worker's request bodies.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/utils/system_utils.h"
#include "common/utils/text_utils.h"
#include "orv/net/orv_worker.h"

// Qualified name of the running body ("orv_worker::ent_get_list_thread")
// for the log lines.
#define ORV_FN get_function_name(__PRETTY_FUNCTION__).c_str()

namespace orv_worker_util {

// A zeroed C array from calloc, freed with free.
template <class R>
class c_array {
public:
    c_array() = default;
    explicit c_array(int n) { allocate(n); }
    ~c_array() { reset(); }
    c_array(const c_array&) = delete;
    c_array& operator=(const c_array&) = delete;

    bool allocate(int n) {
        reset();
        if (n > 0) {
            p_ = static_cast<R*>(std::calloc(static_cast<size_t>(n), sizeof(R)));
            n_ = p_ ? n : 0;
        }
        return p_ != nullptr;
    }
    void zero() {
        if (p_) std::memset(p_, 0, sizeof(R) * static_cast<size_t>(n_));
    }
    void reset() {
        std::free(p_);
        p_ = nullptr;
        n_ = 0;
    }
    R* get() const { return p_; }
    int size() const { return n_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    R* p_ = nullptr;
    int n_ = 0;
};

// Calls `call(array, &count)` with a zeroed array of `capacity` records,
// growing it to the count the library asks for while it answers
// `too_small`. A library (or server) that keeps asking for more must not
// hold a pool thread forever: the loop also ends, with `too_small`, when the
// count asked for is not above the capacity just tried, is beyond
// kMaxGrowCount, or after kMaxGrowRounds calls. Out of memory gives
// `no_memory`. On return `items` holds the last array and `count` the
// library's count (0 unless the call succeeded).
template <class R, class Call>
int call_growing(int capacity, int too_small, int no_memory, c_array<R>& items, int& count, Call call) {
    for (int round = 1;; ++round) {
        if (!items.allocate(capacity)) {
            count = 0;
            return no_memory;
        }
        count = capacity;
        int ret = call(items.get(), &count);
        if (ret != too_small) {
            if (ret != 0)
                count = 0;
            else if (count > capacity)
                count = capacity;
            return ret;
        }
        int needed = count;
        count = 0;
        if (needed <= capacity || needed > orv_worker::kMaxGrowCount || round >= orv_worker::kMaxGrowRounds) return ret;
        capacity = needed;
    }
}

// The foundation's text of a fixed char field.
using ::field_text;

}  // namespace orv_worker_util
