// What the worker's log and crash uploads need from the maintenance layer:
// zipping a folder, and handing one file to the log-upload service.
//
// The upload itself belongs to the support library; until it is linked in
// (it installs itself with set_log_upload_function) every upload answers
// kLogUploadUnavailable, so a caller logs a failed upload instead of
// reporting one that never happened.
#pragma once

#include <functional>
#include <string>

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

// Zips the files below `source` into `zip_path` (".zip" is appended when the
// file name has no "."), each named by its path relative to `base` (the
// source folder when null). Only regular files go in: symbolic links, FIFOs
// and devices below `source` are left out (a link could carry a file from
// elsewhere into the upload, a FIFO could block the call for good). `level`
// 0..9; mode 1 creates a new archive.
// Encrypted archives are not made: a password gives 2. Returns 0 on
// success, 2 for bad arguments, 3 when the archive cannot be written, 4 when
// a source file cannot be read.
int zip_compress_folder(const char* zip_path, const char* source, const char* base, const char* password, int level,
                        int mode);
