/*
 * Finds out over a private X connection whether the compositing selection of the default screen
 * has an owner. XcbCalls looks up the library's functions once per process; each query then
 * connects, turns the selection's name into an atom, asks for its owner and disconnects. Whatever
 * cannot be found out counts as compositing: only a reply that names no owner gives false.
 */
#include "orv/ui/common/compositing_check.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The libxcb entry points used here, resolved from the library that the
// xcb platform plugin has already loaded.
struct XcbCalls {
    // decltype takes the exact signature from the header without referring to the function itself,
    // so no link dependency arises.
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_get_selection_owner) getSelectionOwner = nullptr;
    decltype(&xcb_get_selection_owner_reply) getSelectionOwnerReply = nullptr;

    bool load() {
        void* lib = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
        // A missing library or symbol makes load() fail, and hasCompositingManager then answers
        // true.
        if (!lib) return false;
        connect = reinterpret_cast<decltype(connect)>(dlsym(lib, "xcb_connect"));
        hasError = reinterpret_cast<decltype(hasError)>(dlsym(lib, "xcb_connection_has_error"));
        disconnect = reinterpret_cast<decltype(disconnect)>(dlsym(lib, "xcb_disconnect"));
        internAtom = reinterpret_cast<decltype(internAtom)>(dlsym(lib, "xcb_intern_atom"));
        internAtomReply = reinterpret_cast<decltype(internAtomReply)>(dlsym(lib, "xcb_intern_atom_reply"));
        getSelectionOwner = reinterpret_cast<decltype(getSelectionOwner)>(dlsym(lib, "xcb_get_selection_owner"));
        getSelectionOwnerReply =
            reinterpret_cast<decltype(getSelectionOwnerReply)>(dlsym(lib, "xcb_get_selection_owner_reply"));
        // The handle stays open: the library is in use by the platform plugin anyway.
        return connect && hasError && disconnect && internAtom && internAtomReply && getSelectionOwner &&
               getSelectionOwnerReply;
    }
};

}  // namespace

bool hasCompositingManager() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    static XcbCalls xcb;
    // Runs on the first call only; a failed load is not tried again.
    static const bool loaded = xcb.load();
    if (!loaded) return true;

    int screen = 0;
    xcb_connection_t* c = xcb.connect(nullptr, &screen);
    if (!c) return true;
    bool owned = true;
    // xcb_connect returns an object even when connecting failed, so the error state is asked for,
    // and the object is disconnected in both cases.
    if (xcb.hasError(c) == 0) {
        // The connection filled in the default screen's number: screen 0 gives "_NET_WM_CM_S0".
        const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
        // The 0 asks the server to create the atom if it does not exist, so a name nobody has used
        // yet still leads to a reply without an owner.
        xcb_intern_atom_reply_t* atom =
            xcb.internAtomReply(c, xcb.internAtom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        if (atom) {
            xcb_get_selection_owner_reply_t* owner =
                xcb.getSelectionOwnerReply(c, xcb.getSelectionOwner(c, atom->atom), nullptr);
            if (owner) {
                owned = owner->owner != XCB_NONE;
                // libxcb allocates replies with malloc and leaves freeing them to the caller.
                std::free(owner);
            }
            std::free(atom);
        }
    }
    xcb.disconnect(c);
    return owned;
}
