// The shared-ownership cell behind HLS context, stream and player-context
// handles, and the spin lock those records use.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "hls.h"

namespace zplayer {

// A new cell: one holder (the owner) and the owner's use.
hls_handle* hls_handle_new(void* content, void (*destroy)(void*));
// Takes a use of the content; null (and nothing held) when the cell is
// closed or empty. Every non-null result is given back with hls_handle_drop.
void* hls_handle_use(hls_handle* h);
void hls_handle_drop(hls_handle* h);
// One more holder of the cell.
void hls_handle_ref(hls_handle* h);
// The owner's release: closes the cell (the content goes with its last use)
// and gives up the holder.
void hls_handle_release(hls_handle* h);
// Gives up a holder without closing: the fetch thread's hold, a stream's
// back reference to its context, a consumer's hold on a stream.
void hls_handle_unref(hls_handle* h);
bool hls_handle_closed(const hls_handle* h);

// Scoped use of a handle's content.
template <class T>
class HlsUse {
public:
    explicit HlsUse(hls_handle* h) : m_h(h), m_p(h ? static_cast<T*>(hls_handle_use(h)) : nullptr) {}
    ~HlsUse() {
        if (m_p) hls_handle_drop(m_h);
    }
    HlsUse(const HlsUse&) = delete;
    HlsUse& operator=(const HlsUse&) = delete;
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    hls_handle* m_h;
    T* m_p;
};

// Recursive spin lock (lock word, owner, nesting); waiters yield between tries.
class HlsSpinLock {
public:
    void lock() {
        const std::thread::id self = std::this_thread::get_id();
        if (m_owner.load(std::memory_order_acquire) == self) {
            ++m_nesting;
            return;
        }
        while (m_word.exchange(1, std::memory_order_acquire) != 0) std::this_thread::yield();
        m_owner.store(self, std::memory_order_release);
        m_nesting = 1;
    }
    void unlock() {
        if (--m_nesting > 0) return;
        m_owner.store(std::thread::id(), std::memory_order_release);
        m_word.store(0, std::memory_order_release);
    }

private:
    std::atomic<int> m_word{0};
    std::atomic<std::thread::id> m_owner{};
    int m_nesting = 0;
};

}  // namespace zplayer
