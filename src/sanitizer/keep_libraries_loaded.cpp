// Linked into every program of the sanitizer build (cmake/OrvSanitizers.cmake),
// never into a release.
//
// LeakSanitizer checks for leaks at exit, after the libraries that were
// unloaded on the way have gone. A system library that keeps blocks in its
// own globals until it is unloaded (Mesa's GL driver unloaded with the X
// connection, say) then shows them as leaks whose frames name no module, so
// no suppression can match them and a clean run fails. Closing a system
// library here keeps it loaded: its blocks stay reachable from its globals,
// and a block it does lose names the library, which tests/support/lsan.supp
// can suppress. The build's own libraries unload as usual, so a test that
// loads one again still starts it afresh.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace {

bool isOwnLibrary(const char* path) {
    static const char kOwnDir[] = ORV_OWN_LIBRARY_DIR;
    return path && std::strncmp(path, kOwnDir, sizeof kOwnDir - 1) == 0;
}

}  // namespace

// Defined in the executable and exported, so it comes before the sanitizer
// runtime's and the C library's dlclose for every library of the process.
extern "C" int dlclose(void* handle) {
    using Close = int (*)(void*);
    static const Close next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* map = nullptr;
    if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && !isOwnLibrary(map->l_name)) return 0;
    return next(handle);
}
