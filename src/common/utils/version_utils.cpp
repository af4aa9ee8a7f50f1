// Version texts of the program, of loaded modules and of files.
//
// Each module linked with the common foundation carries one version record
// in its own ELF section, filled from the CMake project version. The record
// is read back from the module's file rather than from memory, so a file that
// is not loaded (an installer) is read the same way, and a file without the
// record has no version ("B").
#include "common/utils/version_utils.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/utils/file_utils.h"
#include "common/utils/text_utils.h"
#include "orv_version.h"

namespace {

constexpr char kSectionName[] = "orv_version";
constexpr char kMagic[12] = "ORV-VERSION";

struct version_record {
    char magic[12];
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    uint32_t revision;
};

__attribute__((used, section("orv_version"))) const version_record k_module_version = {
    "ORV-VERSION", ORV_VERSION_MAJOR, ORV_VERSION_MINOR, ORV_VERSION_BUILD, ORV_VERSION_REVISION};

class fd_guard {
public:
    explicit fd_guard(int fd) : fd_(fd) {}
    ~fd_guard() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

bool read_at(int fd, void* buf, size_t n, uint64_t off, uint64_t file_size) {
    if (off > file_size || n > file_size - off) return false;
    return ::pread(fd, buf, n, static_cast<off_t>(off)) == static_cast<ssize_t>(n);
}

// Finds the version record in an ELF64 file by its section name.
int read_version_record(const char* path, version_record* rec) {
    fd_guard fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return -2;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return -2;
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    Elf64_Ehdr eh;
    if (size < sizeof(eh)) return -2;
    if (!read_at(fd.get(), &eh, sizeof(eh), 0, size)) return -4;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return -2;
    if (eh.e_shoff == 0 || eh.e_shnum == 0 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum)
        return -2;

    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    if (!read_at(fd.get(), sh.data(), sh.size() * sizeof(Elf64_Shdr), eh.e_shoff, size)) return -4;
    const Elf64_Shdr& names_hdr = sh[eh.e_shstrndx];
    if (names_hdr.sh_size > (1u << 20)) return -4;
    std::vector<char> names(names_hdr.sh_size + 1, 0);
    if (!read_at(fd.get(), names.data(), names_hdr.sh_size, names_hdr.sh_offset, size)) return -4;

    for (const Elf64_Shdr& s : sh) {
        if (s.sh_name >= names_hdr.sh_size || std::strcmp(&names[s.sh_name], kSectionName) != 0) continue;
        if (s.sh_type != SHT_PROGBITS || s.sh_size < sizeof(version_record)) return -6;
        if (!read_at(fd.get(), rec, sizeof(*rec), s.sh_offset, size)) return -4;
        if (std::memcmp(rec->magic, kMagic, sizeof(kMagic)) != 0) return -6;
        return 0;
    }
    return -2;
}

void store(unsigned* p, unsigned v) {
    if (p) *p = v;
}

struct module_lookup {
    const void* address = nullptr;  // find by address ...
    const char* name = nullptr;     // ... or by file name / path
    std::string path;
    bool found = false;
};

std::string self_exe_path() { return utf8_to_ansi(get_module_path().c_str()); }

int find_module(struct dl_phdr_info* info, size_t, void* data) {
    auto* q = static_cast<module_lookup*>(data);
    // The program itself comes first, with an empty name.
    const bool program = info->dlpi_name == nullptr || info->dlpi_name[0] == 0;
    const std::string path = program ? self_exe_path() : std::string(info->dlpi_name);
    bool match = false;
    if (q->address) {
        const auto a = reinterpret_cast<uintptr_t>(q->address);
        for (int i = 0; i < info->dlpi_phnum && !match; ++i) {
            const ElfW(Phdr)& ph = info->dlpi_phdr[i];
            if (ph.p_type != PT_LOAD) continue;
            const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
            match = a >= start && a < start + ph.p_memsz;
        }
    } else if (q->name) {
        match = path == q->name || get_file_name(path) == q->name;
    }
    if (!match) return 0;
    q->path = path;
    q->found = true;
    return 1;
}

int versions_of(const std::string& path, unsigned* major, unsigned* minor, unsigned* build, unsigned* revision) {
    return get_file_version_numbers(path.c_str(), major, minor, build, revision);
}

// Reads the numbers first, then formats them (never in one expression: the
// order of argument evaluation is unspecified).
template <typename Reader>
std::string version_text(Reader&& read) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (read(&a, &b, &c, &d) != 0) return std::string();
    return format_version(a, b, c, d);
}

}  // namespace

int get_file_version_numbers(const char* path, unsigned* major, unsigned* minor, unsigned* build, unsigned* revision) {
    if (!path) return -1;
    version_record rec;
    const int rc = read_version_record(path, &rec);
    if (rc != 0) return rc;
    store(major, rec.major);
    store(minor, rec.minor);
    store(build, rec.build);
    store(revision, rec.revision);
    return 0;
}

int get_module_version_numbers(module_handle module, unsigned* major, unsigned* minor, unsigned* build,
                               unsigned* revision) {
    module_lookup q;
    q.address = module;
    if (!module || !::dl_iterate_phdr(find_module, &q) || q.path.empty()) return -8;
    return versions_of(q.path, major, minor, build, revision);
}

int get_module_version_numbers_by_name(const char* name, unsigned* major, unsigned* minor, unsigned* build,
                                       unsigned* revision) {
    module_lookup q;
    q.name = name;
    if (!name || !*name || !::dl_iterate_phdr(find_module, &q)) return -7;
    if (q.path.empty()) return -8;
    return versions_of(q.path, major, minor, build, revision);
}

std::string format_version(unsigned major, unsigned minor, unsigned build, unsigned revision) {
    char buf[32];
    if (revision != 0)
        std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u", major, minor, build, revision);
    else
        std::snprintf(buf, sizeof(buf), "%u.%u.%u", major, minor, build);
    return buf;
}

std::string get_module_version(module_handle module) {
    return version_text([module](unsigned* a, unsigned* b, unsigned* c, unsigned* d) {
        return get_module_version_numbers(module, a, b, c, d);
    });
}

std::string get_module_version_by_name(const char* name) {
    return version_text([name](unsigned* a, unsigned* b, unsigned* c, unsigned* d) {
        return get_module_version_numbers_by_name(name, a, b, c, d);
    });
}

std::string get_file_version(const char* path) {
    if (!path || !file_exists(path) || is_dir(path)) return "A";
    const std::string text = version_text([path](unsigned* a, unsigned* b, unsigned* c, unsigned* d) {
        return get_file_version_numbers(utf8_to_ansi(path).c_str(), a, b, c, d);
    });
    return text.empty() ? "B" : text;
}

std::string get_app_version() {
    static std::once_flag once;
    static std::string cached;
    std::call_once(once, [] { cached = get_file_version(get_module_path().c_str()); });
    return cached;
}

module_handle get_this_module_handle(bool keep_ref) {
    Dl_info info;
    std::memset(&info, 0, sizeof(info));
    const void* self = reinterpret_cast<const void*>(&get_this_module_handle);
    if (::dladdr(self, &info) == 0 || !info.dli_fbase) return nullptr;
    if (keep_ref && info.dli_fname && info.dli_fname[0]) {
        // A reference that is never dropped keeps the module loaded for good.
        ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    }
    // Any address inside the module identifies it; the code address itself
    // is the surest one (the base of a non-PIE program is not mapped).
    return self;
}

int compare_version(const char* a, const char* b) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    int va[4] = {0, 0, 0, 0};
    int vb[4] = {0, 0, 0, 0};
    std::sscanf(a, "%d.%d.%d.%d", &va[0], &va[1], &va[2], &va[3]);
    std::sscanf(b, "%d.%d.%d.%d", &vb[0], &vb[1], &vb[2], &vb[3]);
    for (int i = 0; i < 4; ++i) {
        if (va[i] != vb[i]) {
            const int64_t d = int64_t(va[i]) - vb[i];  // no overflow on extreme parts
            return d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : static_cast<int>(d);
        }
    }
    return 0;
}
