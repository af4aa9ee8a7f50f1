#include "orv/net/log_upload.h"

#include <mutex>

namespace {

std::mutex g_upload_mutex;
log_upload_function g_upload;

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
