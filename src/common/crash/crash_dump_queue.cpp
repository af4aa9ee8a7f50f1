/*
 * Finds the dump files in a folder and keeps their number and total size within given limits.
 * list_crash_dumps gathers entries through collect_dump and sorts them by age; trim_crash_dumps
 * relies on that order, because it cuts from the front and would remove the wrong files from an
 * unsorted list.
 */
#include "common/crash/crash_dump_queue.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/utils/file_utils.h"
#include "common/utils/text_utils.h"

namespace {

bool collect_dump(const char* path, bool is_dir, void* user) {
    if (is_dir || get_file_name(path).find(".dmp") == std::string::npos) return true;
    struct stat st;
    // lstat does not follow a symbolic link, so a link fails S_ISREG; a file that is gone by now
    // is skipped as well.
    if (::lstat(utf8_to_ansi(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    crash_dump_entry e;
    e.path = path;
    e.size = static_cast<uint64_t>(st.st_size);
    e.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    static_cast<std::vector<crash_dump_entry>*>(user)->push_back(std::move(e));
    return true;
}

}  // namespace

std::vector<crash_dump_entry> list_crash_dumps(const std::string& folder) {
    std::vector<crash_dump_entry> dumps;
    if (folder.empty() || !walk_dir(folder.c_str(), collect_dump, &dumps)) return {};
    std::sort(dumps.begin(), dumps.end(), [](const crash_dump_entry& a, const crash_dump_entry& b) {
        return a.mtime_ns != b.mtime_ns ? a.mtime_ns < b.mtime_ns : a.path < b.path;
    });
    return dumps;
}

std::vector<crash_dump_entry> trim_crash_dumps(std::vector<crash_dump_entry>& dumps, size_t max_count,
                                               uint64_t max_bytes, std::vector<crash_dump_entry>* failed) {
    uint64_t total = 0;
    for (const crash_dump_entry& e : dumps) total += e.size;
    size_t drop = 0;
    // Sizes 30, 30 and 10 against a max_bytes of 50 total 70, so one entry goes and 40 remain. A
    // newest file that is larger than max_bytes on its own is dropped too.
    while (drop < dumps.size() && (dumps.size() - drop > max_count || total > max_bytes)) {
        total -= dumps[drop].size;
        ++drop;
    }
    std::vector<crash_dump_entry> dropped(dumps.begin(), dumps.begin() + static_cast<std::ptrdiff_t>(drop));
    dumps.erase(dumps.begin(), dumps.begin() + static_cast<std::ptrdiff_t>(drop));
    // An entry whose file cannot be removed has still left dumps and is still returned; only
    // failed tells the difference.
    for (const crash_dump_entry& e : dropped)
        if (!remove_file(e.path.c_str()) && failed) failed->push_back(e);
    return dropped;
}
