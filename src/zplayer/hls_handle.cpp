/*
 * Keeps two counts for each cell: refs keeps the cell itself allocated, while uses keeps its
 * content alive. The drop that brings uses to zero destroys the content, and closed turns new uses
 * away while running ones finish.
 */
#include "hls_handle.h"

#include <new>

namespace zplayer {

namespace {

int32_t atomicAdd(int32_t* p, int32_t d) { return __atomic_add_fetch(p, d, __ATOMIC_ACQ_REL); }

}  // namespace

hls_handle* hls_handle_new(void* content, void (*destroy)(void*)) {
    auto* h = new (std::nothrow) hls_handle;
    if (!h) return nullptr;
    h->refs = 1;
    h->uses = 1;
    h->closed = 0;
    h->content = content;
    h->destroy = destroy;
    return h;
}

void hls_handle_drop(hls_handle* h) {
    if (atomicAdd(&h->uses, -1) != 0) return;
    // The exchange lets one caller take the content. A late hls_handle_use on a closed cell can
    // lift uses from 0 to 1 and drop it to 0 again, but then finds null and destroys nothing.
    void* content = __atomic_exchange_n(&h->content, nullptr, __ATOMIC_ACQ_REL);
    if (content && h->destroy) h->destroy(content);
}

void* hls_handle_use(hls_handle* h) {
    // Counted before closed is read, so a release in between cannot destroy the content about to
    // be returned.
    atomicAdd(&h->uses, 1);
    if (__atomic_load_n(&h->closed, __ATOMIC_ACQUIRE) != 0) {
        hls_handle_drop(h);
        return nullptr;
    }
    void* content = __atomic_load_n(&h->content, __ATOMIC_ACQUIRE);
    if (!content) {
        hls_handle_drop(h);
        return nullptr;
    }
    return content;
}

void hls_handle_ref(hls_handle* h) { atomicAdd(&h->refs, 1); }

bool hls_handle_closed(const hls_handle* h) { return __atomic_load_n(&h->closed, __ATOMIC_ACQUIRE) != 0; }

void hls_handle_release(hls_handle* h) {
    // Keeps the content in place while closed is set. With no other user, uses goes 1, 2, 1, 0.
    atomicAdd(&h->uses, 1);
    int32_t expected = 0;
    const bool closedNow =
        __atomic_compare_exchange_n(&h->closed, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    if (closedNow && __atomic_load_n(&h->content, __ATOMIC_ACQUIRE) != nullptr) {
        // The temporary use and the owner's.
        hls_handle_drop(h);
        hls_handle_drop(h);
    } else {
        hls_handle_drop(h);
    }
    if (atomicAdd(&h->refs, -1) <= 0) {
        if (__atomic_load_n(&h->closed, __ATOMIC_ACQUIRE) == 0) hls_handle_drop(h);
        delete h;
    }
}

void hls_handle_unref(hls_handle* h) {
    if (atomicAdd(&h->refs, -1) <= 0) {
        // The last holder leaves an open cell: its content goes with it.
        if (__atomic_load_n(&h->closed, __ATOMIC_ACQUIRE) == 0) {
            __atomic_store_n(&h->closed, 1, __ATOMIC_RELEASE);
            hls_handle_drop(h);
        }
        delete h;
    }
}

}  // namespace zplayer
