/*
 * Sends single files through an uploader that is installed at run time, and empties a folder of
 * crash dumps through the same path. The uploader is one process-wide function object behind a
 * mutex, and callers copy it out before they run it. The dump round trims the folder first, then
 * uploads and deletes dump by dump until the list ends or a result shows that the next one would
 * fail too.
 */
#include "orv/net/log_upload.h"

#include <mutex>
#include <vector>

#include "common/log/xlog.h"
#include "common/utils/file_utils.h"

namespace {

std::mutex g_upload_mutex;
log_upload_function g_upload;

}  // namespace

void set_log_upload_function(log_upload_function upload) {
    std::lock_guard<std::mutex> lk(g_upload_mutex);
    // An empty function uninstalls the uploader. An upload already running goes on with its own
    // copy.
    g_upload = std::move(upload);
}

int log_upload(const char* path, const char* ext, const char* module, const char* reqid, int timeout_seconds) {
    if (!path) return 2;
    log_upload_function f;
    {
        // The copy lets the blocking upload run without the mutex, so another thread can install
        // an uploader or test for one meanwhile.
        std::lock_guard<std::mutex> lk(g_upload_mutex);
        f = g_upload;
    }
    if (!f) return kLogUploadUnavailable;
    return f(path, ext, module, reqid, timeout_seconds);
}

namespace {

// The upload service's numbers that say nothing about the dump itself: the
// next dump would fail the same way.
constexpr int kUploadNotInitBase = 3;
constexpr int kUploadNotInitModule = 4;
constexpr int kUploadDispatchFailed = 6;
constexpr int kUploadBusy = 8;

constexpr const char* kCrashExt = "dmp";
constexpr const char* kCrashModule = "crash";
constexpr int kCrashUploadTimeoutSeconds = 60;

bool uploader_installed() {
    std::lock_guard<std::mutex> lk(g_upload_mutex);
    return static_cast<bool>(g_upload);
}

}  // namespace

int upload_crash_dumps(const std::string& folder, size_t max_count, uint64_t max_bytes) {
    const char* fn = "upload_crash_dumps";
    if (!file_exists(folder.c_str())) return 0;
    std::vector<crash_dump_entry> dumps = list_crash_dumps(folder);
    std::vector<crash_dump_entry> stuck;
    for (const crash_dump_entry& e : trim_crash_dumps(dumps, max_count, max_bytes, &stuck)) {
        LOG_WARN("[orv_worker]%s crash dump removed, over the bound of %zu dumps or %llu bytes, file=%s, size=%llu", fn,
                 max_count, static_cast<unsigned long long>(max_bytes), get_file_name(e.path).c_str(),
                 static_cast<unsigned long long>(e.size));
    }
    for (const crash_dump_entry& e : stuck)
        LOG_ERROR("[orv_worker]%s crash dump could not be removed, file=%s", fn, get_file_name(e.path).c_str());

    int uploaded = 0;
    for (size_t i = 0; i < dumps.size(); ++i) {
        const std::string name = get_file_name(dumps[i].path);
        // Asked separately because 9 is ambiguous: it is kLogUploadUnavailable, but also the
        // support library's number for one failed upload, after which the round should go on.
        const bool installed = uploader_installed();
        const int ret =
            installed ? log_upload(dumps[i].path.c_str(), kCrashExt, kCrashModule, nullptr, kCrashUploadTimeoutSeconds)
                      : kLogUploadUnavailable;
        if (ret == 0) {
            ++uploaded;
            LOG_INFO("[orv_worker]%s crash upload ok, file=%s", fn, name.c_str());
            // A dump that cannot be deleted still counts as uploaded, and a later round that finds
            // it sends it again.
            if (!remove_file(dumps[i].path.c_str()))
                LOG_ERROR("[orv_worker]%s uploaded crash dump could not be removed, file=%s", fn, name.c_str());
            continue;
        }
        LOG_ERROR("[orv_worker]%s crash upload failed, file=%s, ret=%d; the dump is kept", fn, name.c_str(), ret);
        if (!installed || ret == kUploadNotInitBase || ret == kUploadNotInitModule || ret == kUploadDispatchFailed ||
            ret == kUploadBusy) {
            // With 5 dumps and a busy uploader at i = 1, this reports 5 - 1 - 1 = 3 more; the
            // failed dump has its own line above.
            if (i + 1 < dumps.size())
                LOG_WARN("[orv_worker]%s %zu more crash dumps kept for a later upload", fn, dumps.size() - i - 1);
            break;
        }
    }
    return uploaded;
}
