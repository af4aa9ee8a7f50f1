// Dumps left by earlier runs wait in the dump folder until an upload of them
// succeeded. The folder is bounded, so that a machine that keeps crashing
// while the upload service cannot be reached does not fill its disk: the
// newest kCrashDumpsKept dumps stay, and together at most kCrashDumpBytesKept
// bytes; older ones go first.
//
// Not for the signal handler: these allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kCrashDumpsKept = 10;
constexpr uint64_t kCrashDumpBytesKept = 50ull * 1024 * 1024;

struct crash_dump_entry {
    std::string path;
    uint64_t size = 0;
    int64_t mtime_ns = 0;  // last change, for the age order
};

// Every regular file under `folder` (any depth, links left out) whose name
// contains ".dmp", oldest first (ties by path). Empty when the folder cannot
// be listed.
std::vector<crash_dump_entry> list_crash_dumps(const std::string& folder);

// Drops the oldest entries of `dumps` (as listed above) until at most
// `max_count` remain and together they take at most `max_bytes`, removing
// their files. Returns the dropped entries, oldest first; `failed` (when
// given) receives those whose file could not be removed.
std::vector<crash_dump_entry> trim_crash_dumps(std::vector<crash_dump_entry>& dumps, size_t max_count,
                                               uint64_t max_bytes, std::vector<crash_dump_entry>* failed = nullptr);
