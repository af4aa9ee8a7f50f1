#include "orv/utils/settings_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "common/utils/file_utils.h"

namespace {

struct target_state {
    std::mutex mutex;          // one save of this path at a time
    uint64_t next_ticket = 0;  // guarded by the registry mutex
    uint64_t written = 0;      // newest ticket written; guarded by `mutex`
};

std::mutex g_registry_mutex;

// Never destroyed: a save still running on a pool thread while the program
// exits (the worker's pool is waited for by a singleton destroyed after this
// file's statics) must find the registry intact.
std::map<std::string, std::shared_ptr<target_state>>& registry() {
    static auto* m = new std::map<std::string, std::shared_ptr<target_state>>();
    return *m;
}

std::shared_ptr<target_state> state_of(const std::string& path) {
    std::lock_guard<std::mutex> lk(g_registry_mutex);
    std::shared_ptr<target_state>& s = registry()[path];
    if (!s) s = std::make_shared<target_state>();
    return s;
}

bool write_all(int fd, const std::string& content) {
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The rename is only durable once the folder's entry is on the disk too.
void sync_parent(const std::string& path) {
    std::string dir = get_parent_dir(path);
    if (dir == path) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// `from` must already be on the disk (fsync) when it is renamed: a file
// found under its final name is trusted to be whole.
bool rename_synced(const std::string& from, const std::string& path) {
    if (::rename(from.c_str(), path.c_str()) != 0) return false;
    sync_parent(path);
    return true;
}

bool replace_locked(const std::string& path, const std::string& content) {
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_all(fd, content) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && rename_synced(tmp, path)) return true;
    ::unlink(tmp.c_str());
    return false;
}

}  // namespace

uint64_t save_file_ticket(const std::string& path) {
    std::shared_ptr<target_state> s = state_of(path);
    std::lock_guard<std::mutex> lk(g_registry_mutex);
    return ++s->next_ticket;
}

bool save_file_replace(const std::string& path, const std::string& content, uint64_t ticket) {
    if (path.empty()) return false;
    std::shared_ptr<target_state> s = state_of(path);
    std::lock_guard<std::mutex> lk(s->mutex);
    if (ticket != 0 && ticket < s->written) return true;
    if (!replace_locked(path, content)) return false;
    if (ticket > s->written) s->written = ticket;
    return true;
}

bool save_file_replace(const std::string& path, const std::string& content) {
    return save_file_replace(path, content, save_file_ticket(path));
}

bool move_file_into_place(const std::string& from, const std::string& path) {
    if (from.empty() || path.empty()) return false;
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    return ok && rename_synced(from, path);
}

bool is_safe_path_part(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string safe_file_name_part(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return std::string();
    std::string out = name;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
    }
    return out;
}
