#include "common/utils/file_utils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/utils/text_utils.h"

namespace {

// Paths that the walk builds or hands on stay within this size; longer ones
// are skipped rather than cut.
constexpr size_t kMaxEntryPath = walk_dir_max_path;
constexpr size_t kMaxMakeDirsPath = 260;
constexpr size_t kCopyBlock = 2048;

// Every path goes through the same conversion as the rest of the system
// (an identity here, kept so that the boundary stays in one place).
std::string fs_path(const char* utf8) { return utf8_to_ansi(utf8); }

bool lstat_ok(const std::string& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0; }

std::string join(const std::string& folder, const char* name) {
    std::string p = folder;
    p += '/';
    p += name;
    return p;
}

bool is_dot_entry(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

std::vector<std::string> list_names(DIR* d) {
    std::vector<std::string> names;
    while (const struct dirent* e = ::readdir(d)) {
        if (!is_dot_entry(e->d_name)) names.emplace_back(e->d_name);
    }
    return names;
}

}  // namespace

// ---- the running program and the user -------------------------------------

std::string get_module_path() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buf.size()) return ansi_to_utf8(std::string(buf.data(), n).c_str());
        buf.resize(buf.size() * 2);
    }
}

std::string get_module_dir() { return get_parent_dir(get_module_path()); }

std::string get_module_dir_with_slash() {
    const std::string path = get_module_path();
    if (path.empty()) return path;
    return get_parent_dir(path) + "/";
}

std::string get_module_name() { return get_file_name(get_module_path()); }

std::string get_home_dir() {
    if (const char* h = std::getenv("HOME"); h && h[0]) return ansi_to_utf8(h);
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return ansi_to_utf8(found->pw_dir);
    return std::string();
}

std::string get_appdata_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return ansi_to_utf8(xdg);
    const std::string home = get_home_dir();
    if (home.empty()) return std::string();
    return home + "/.local/share";
}

// ---- path texts -------------------------------------------------------------

namespace {

size_t last_separator(const std::string& p) {
    const size_t slash = p.rfind('/');
    return slash != std::string::npos ? slash : p.rfind('\\');
}

}  // namespace

std::string get_file_name(const char* path) {
    if (!path) return std::string();
    const std::string p(path);
    const size_t sep = last_separator(p);
    return sep == std::string::npos ? p : p.substr(sep + 1);
}

std::string get_parent_dir(const char* path) {
    if (!path) return std::string();
    const std::string p(path);
    const size_t sep = last_separator(p);
    return sep == std::string::npos ? p : p.substr(0, sep);
}

std::string get_file_extension(const char* path) {
    if (!path) return std::string();
    const std::string p(path);
    const size_t dot = p.rfind('.');
    return dot == std::string::npos ? p : p.substr(dot + 1);
}

std::string replace_extension(const char* path, const char* suffix) {
    if (!path) return std::string();
    std::string p(path);
    const size_t dot = p.rfind('.');
    if (dot != std::string::npos) p.resize(dot);
    if (suffix) p += suffix;
    return p;
}

// ---- files and folders -------------------------------------------------------

bool file_exists(const char* path) {
    struct stat st;
    return path && ::stat(fs_path(path).c_str(), &st) == 0;
}

bool is_dir(const char* path) {
    struct stat st;
    return path && ::stat(fs_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t get_file_size(const char* path) {
    if (!path) return 0;
    FILE* f = std::fopen(fs_path(path).c_str(), "rb");
    if (!f) return 0;
    struct stat st;
    const int64_t size = (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode)) ? int64_t(st.st_size) : 0;
    std::fclose(f);
    return size;
}

bool make_dir(const char* path) { return path && ::mkdir(fs_path(path).c_str(), 0777) == 0; }

bool make_dirs(const char* path) {
    if (!path || !*path) return false;
    const std::string p = fs_path(path);
    if (p == "/") return true;  // the root of the only drive
    if (p.size() > kMaxMakeDirsPath) return false;
    bool last = false;
    size_t from = 0;
    for (;;) {
        // Backslashes first, as the rest of the system has always done.
        size_t sep = p.find('\\', from);
        if (sep == std::string::npos) sep = p.find('/', from);
        if (sep == std::string::npos) break;
        if (sep != 0) last = ::mkdir(p.substr(0, sep).c_str(), 0777) == 0;
        from = sep + 1;
    }
    return last;
}

namespace {

// The walk behind walk_dir and copy_dir. Every entry is classified with
// lstat, never through a link: folders are reported and walked into, regular
// files reported; symbolic links are reported (as files) only with
// `with_links`, for the tree copy that recreates them. FIFOs, sockets and
// devices are never reported: a reader that opened one could block for good
// or read something that is no file of the tree.
bool walk_tree(const std::string& base, walk_dir_callback callback, void* user, bool with_links) {
    DIR* d = ::opendir(base.c_str());
    if (!d) return false;
    while (const struct dirent* e = ::readdir(d)) {
        if (is_dot_entry(e->d_name)) continue;
        const std::string path = join(base, e->d_name);
        if (path.size() > kMaxEntryPath) continue;
        struct stat st;
        if (!lstat_ok(path, &st)) continue;  // gone since the listing
        const bool folder_entry = S_ISDIR(st.st_mode);
        if (!folder_entry && !S_ISREG(st.st_mode) && !(with_links && S_ISLNK(st.st_mode))) continue;
        if (!callback(ansi_to_utf8(path.c_str()).c_str(), folder_entry, user)) break;
        if (folder_entry && !walk_tree(path, callback, user, with_links)) break;
    }
    ::closedir(d);
    return true;
}

}  // namespace

bool walk_dir(const char* folder, walk_dir_callback callback, void* user) {
    if (!folder || !callback) return false;
    return walk_tree(fs_path(folder), callback, user, false);
}

namespace {

struct copy_tree {
    std::string source;
    std::string target;
    bool failed = false;
};

bool copy_link(const std::string& from, const std::string& to) {
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(from.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return false;
    buf[static_cast<size_t>(n)] = 0;
    ::unlink(to.c_str());
    return ::symlink(buf.data(), to.c_str()) == 0;
}

bool copy_entry(const char* path, bool folder_entry, void* user) {
    auto* tree = static_cast<copy_tree*>(user);
    const std::string entry(path);
    const std::string target = tree->target + "/" + entry.substr(tree->source.size() + 1);
    bool ok;
    struct stat st;
    if (target.size() > kMaxEntryPath || !lstat_ok(entry, &st)) {
        ok = false;
    } else if (folder_entry) {
        ok = S_ISDIR(st.st_mode) && (make_dirs((target + "/").c_str()) || is_dir(target.c_str()));
    } else if (S_ISLNK(st.st_mode)) {
        ok = copy_link(entry, target);  // the link itself, never what it points at
    } else {
        ok = S_ISREG(st.st_mode) && copy_file(entry.c_str(), target.c_str());
    }
    if (!ok) tree->failed = true;
    return ok;
}

}  // namespace

bool copy_dir(const char* from, const char* to) {
    if (!from || !to || !is_dir(from)) return false;
    copy_tree tree;
    tree.source = fs_path(from);
    tree.target = fs_path(to);
    make_dirs((tree.target + "/").c_str());
    if (!is_dir(tree.target.c_str())) return false;
    // A file that could not be copied makes the whole copy fail, so that a
    // partial tree is never reported as a good one.
    return walk_tree(tree.source, copy_entry, &tree, true) && !tree.failed;
}

namespace {

// Removes the folder `name` of the open folder `parent` with everything in
// it. Each step goes by descriptor from a folder already open, and nothing is
// opened through a link, so a folder swapped for a link at any moment is
// never followed: what was opened is what is emptied, and the link itself is
// left (or unlinked, when it stands inside the folder).
bool remove_tree_at(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    for (const std::string& entry : list_names(d)) {
        // Files and links alike go by unlink (a link goes, its target
        // stays); only a folder, which unlink refuses, is emptied first.
        if (::unlinkat(fd, entry.c_str(), 0) == 0 || errno != EISDIR) continue;
        remove_tree_at(fd, entry.c_str());
    }
    ::closedir(d);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

bool remove_dir(const char* path) {
    if (!path) return false;
    std::string base = fs_path(path);
    // With a separator behind it the last part would be resolved even when
    // it is a link.
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const size_t sep = base.rfind('/');
    const std::string name = sep == std::string::npos ? base : base.substr(sep + 1);
    if (name.empty() || is_dot_entry(name.c_str())) return false;
    const std::string parent = sep == std::string::npos ? "." : sep == 0 ? "/" : base.substr(0, sep);
    const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) return false;
    const bool removed = remove_tree_at(parent_fd, name.c_str());
    ::close(parent_fd);
    return removed;
}

bool remove_path(const char* path, bool is_folder) { return is_folder ? remove_dir(path) : remove_file(path); }

bool copy_file(const char* from, const char* to) {
    if (!from || !to || std::strcmp(from, to) == 0) return false;
    const std::string src = fs_path(from);
    const std::string dst = fs_path(to);
    FILE* in = std::fopen(src.c_str(), "rb");
    if (!in) return false;
    struct stat si, so;
    // Another spelling of the same file would be emptied by opening the target.
    if (::fstat(::fileno(in), &si) != 0 || S_ISDIR(si.st_mode) ||
        (::stat(dst.c_str(), &so) == 0 && so.st_dev == si.st_dev && so.st_ino == si.st_ino)) {
        std::fclose(in);
        return false;
    }
    FILE* out = std::fopen(dst.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char buf[kCopyBlock];
    bool ok = true;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0) {
        if (std::fwrite(buf, 1, n, out) != n) {
            ok = false;
            break;
        }
    }
    if (std::ferror(in)) ok = false;
    if (std::fclose(out) != 0) ok = false;  // buffered data that fails to land shows here
    std::fclose(in);
    return ok;
}

bool move_file(const char* from, const char* to) {
    if (!from || !to) return false;
    const std::string src = fs_path(from);
    const std::string dst = fs_path(to);
    if (src == dst) return true;
    struct stat st;
    if (!lstat_ok(src, &st)) return false;
    return ::rename(src.c_str(), dst.c_str()) == 0;
}

bool remove_file(const char* path) { return path && ::unlink(fs_path(path).c_str()) == 0; }

namespace {

// Opens and measures a file; false when its size is unknown or not below INT_MAX.
FILE* open_measured(const char* path, const char* mode, int64_t* size) {
    if (!path || !mode) return nullptr;
    FILE* f = std::fopen(fs_path(path).c_str(), mode);
    if (!f) return nullptr;
    off_t end = -1;
    if (::fseeko(f, 0, SEEK_END) == 0) end = ::ftello(f);
    if (end < 0 || end >= INT_MAX || ::fseeko(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    *size = end;
    return f;
}

}  // namespace

bool read_file(const char* path, char** data, int* len, const char* mode) {
    if (!data || !len) return false;
    int64_t size = 0;
    FILE* f = open_measured(path, mode, &size);
    if (!f) return false;
    char* buf = new (std::nothrow) char[static_cast<size_t>(size) + 1];
    if (!buf) {
        std::fclose(f);
        return false;
    }
    const size_t n = std::fread(buf, 1, static_cast<size_t>(size), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        delete[] buf;
        return false;
    }
    buf[n] = 0;
    *data = buf;
    *len = static_cast<int>(n);
    return true;
}

bool read_file_into(const char* path, char* buffer, int* len, const char* mode) {
    if (!buffer || !len || *len < 0) return false;
    int64_t size = 0;
    FILE* f = open_measured(path, mode, &size);
    if (!f) return false;
    if (size > *len) {
        std::fclose(f);
        return false;
    }
    const size_t n = std::fread(buffer, 1, static_cast<size_t>(size), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return false;
    *len = static_cast<int>(n);
    return true;
}

bool write_file(const char* path, const void* data, int len, const char* mode) {
    if (!path || !data || !mode || len < 0) return false;
    FILE* f = std::fopen(fs_path(path).c_str(), mode);
    if (!f) return false;
    bool ok = std::fwrite(data, 1, static_cast<size_t>(len), f) == static_cast<size_t>(len);
    if (std::fclose(f) != 0) ok = false;
    return ok;
}
