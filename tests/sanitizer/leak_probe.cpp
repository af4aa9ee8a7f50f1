// Run by the leak-check tests of the sanitizer build. Each argument is a step:
//   own     loses a block of its own code
//   system  loads a system library that keeps what it makes in its globals
//           (fontconfig and its configuration) and closes it again
// It prints "leak_probe: done" once every step ran; LeakSanitizer then
// judges the exit.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

void* volatile g_block;

__attribute__((noinline)) void leakOwnBlock() {
    char* block = new char[128];
    std::memset(block, 1, 128);
    g_block = block;
    g_block = nullptr;
}

bool openAndCloseSystemLibrary() {
    void* lib = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "leak_probe: %s\n", dlerror());
        return false;
    }
    auto init = reinterpret_cast<int (*)()>(dlsym(lib, "FcInit"));
    if (!init || !init()) {
        std::fprintf(stderr, "leak_probe: FcInit failed\n");
        return false;
    }
    dlclose(lib);
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "own") == 0) {
            leakOwnBlock();
        } else if (std::strcmp(argv[i], "system") == 0) {
            if (!openAndCloseSystemLibrary()) return 2;
        } else {
            std::fprintf(stderr, "leak_probe: unknown step %s\n", argv[i]);
            return 2;
        }
    }
    std::printf("leak_probe: done\n");
    std::fflush(stdout);
    return 0;
}
