// What the worker's log and crash uploads need from the maintenance layer:
// zipping a folder, and handing one file to the log-upload service.
//
// The upload itself belongs to the support library; until it is linked in
// (it installs itself with set_log_upload_function) every upload answers
// kLogUploadUnavailable, so a caller logs a failed upload instead of
// reporting one that never happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/crash/crash_dump_queue.h"

// The worker packs the log folder with the zip helper's zip_compress_folder.
#include "orv/zip/zip_helper.h"

// Returned while no uploader is installed.
constexpr int kLogUploadUnavailable = 9;

// The support library's upload: (path, ext, module, reqid or null, timeout
// seconds) -> 0 on success, 8 while another upload runs, another number on
// failure.
typedef std::function<int(const char* path, const char* ext, const char* module, const char* reqid,
                          int timeout_seconds)>
    log_upload_function;

void set_log_upload_function(log_upload_function upload);
int log_upload(const char* path, const char* ext, const char* module, const char* reqid, int timeout_seconds);

// Uploads the crash dumps left in `folder` by earlier runs (every file whose
// name contains ".dmp", at any depth), oldest first, and removes each one
// only once its upload succeeded; a dump whose upload failed stays for the
// next start. Before that the folder is cut to the newest `max_count` dumps
// of at most `max_bytes` together, oldest removed first. A failure that
// would fail every other dump too (no uploader, the library not initialised,
// the dispatch service unreachable, another upload running) ends the round
// at once. Each removal and each result is logged. Returns the number of
// dumps uploaded. Blocking: runs on a worker thread.
int upload_crash_dumps(const std::string& folder, size_t max_count = kCrashDumpsKept,
                       uint64_t max_bytes = kCrashDumpBytesKept);
