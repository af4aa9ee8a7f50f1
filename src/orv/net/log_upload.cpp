#include "orv/net/log_upload.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/utils/file_utils.h"

namespace {

std::mutex g_upload_mutex;
log_upload_function g_upload;

struct zip_walk {
    zipFile zf;
    std::string base;
    int level;
    int error;
};

// Opens a regular file of the folder for reading; -1 with *skip set for an
// entry that is no file of ours to send: a symbolic link (its target may lie
// anywhere), a FIFO or device (a read could block the worker for good).
int open_regular(const std::string& path, bool* skip) {
    *skip = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *skip = errno == ELOOP;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *skip = true;
        ::close(fd);
        return -1;
    }
    return fd;
}

int add_file(zipFile zf, const std::string& path, const std::string& name, int level) {
    bool skip = false;
    const int fd = open_regular(path, &skip);
    if (fd < 0) return skip ? 0 : 4;
    FILE* in = ::fdopen(fd, "rb");
    if (!in) {
        ::close(fd);
        return 4;
    }
    zip_fileinfo info;
    std::memset(&info, 0, sizeof(info));
    int ret = zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, level, 1);
    if (ret != ZIP_OK) {
        std::fclose(in);
        return 3;
    }
    std::vector<char> buf(64 * 1024);
    int result = 0;
    for (;;) {
        size_t n = std::fread(buf.data(), 1, buf.size(), in);
        if (n > 0 && zipWriteInFileInZip(zf, buf.data(), static_cast<unsigned>(n)) != ZIP_OK) {
            result = 3;
            break;
        }
        if (n < buf.size()) {
            if (std::ferror(in)) result = 4;
            break;
        }
    }
    std::fclose(in);
    if (zipCloseFileInZip(zf) != ZIP_OK && result == 0) result = 3;
    return result;
}

bool on_entry(const char* path, bool is_dir, void* user) {
    zip_walk* w = static_cast<zip_walk*>(user);
    if (w->error != 0) return false;
    if (is_dir) return true;
    std::string name = path;
    if (name.compare(0, w->base.size(), w->base) == 0) {
        name = name.substr(w->base.size());
        while (!name.empty() && (name[0] == '/' || name[0] == '\\')) name.erase(0, 1);
    }
    w->error = add_file(w->zf, path, name, w->level);
    return w->error == 0;
}

}  // namespace

void set_log_upload_function(log_upload_function upload) {
    std::lock_guard<std::mutex> lk(g_upload_mutex);
    g_upload = std::move(upload);
}

int log_upload(const char* path, const char* ext, const char* module, const char* reqid, int timeout_seconds) {
    if (!path) return 2;
    log_upload_function f;
    {
        std::lock_guard<std::mutex> lk(g_upload_mutex);
        f = g_upload;
    }
    if (!f) return kLogUploadUnavailable;
    return f(path, ext, module, reqid, timeout_seconds);
}

int zip_compress_folder(const char* zip_path, const char* source, const char* base, const char* password, int level,
                        int mode) {
    if (!zip_path || !*zip_path || !source || !is_dir(source) || password) return 2;
    std::string target = zip_path;
    if (get_file_name(target).find('.') == std::string::npos) target += ".zip";
    if (level < 0 || level > 9) level = 9;
    zipFile zf = zipOpen64(target.c_str(), mode == 1 ? APPEND_STATUS_CREATE : APPEND_STATUS_ADDINZIP);
    if (!zf) return 3;
    zip_walk w{zf, base ? std::string(base) : std::string(source), level, 0};
    walk_dir(source, on_entry, &w);
    if (zipClose(zf, nullptr) != ZIP_OK && w.error == 0) w.error = 3;
    return w.error;
}
