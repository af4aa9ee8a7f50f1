// Helpers shared by the logging tests: a temp folder, a settable wall
// clock, and small file readers.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log/logger_manager.h"
#include "support/test_time.h"

namespace logtest {

// The static lives inside an inline function, so all source files that include this header share
// one clock, which starts at 0. It is atomic, so a test can set it while another thread reads it
// through testClock().
inline std::atomic<int64_t>& clockMs() {
    static std::atomic<int64_t> ms{0};
    return ms;
}
inline int64_t testClock() { return clockMs().load(); }

// Milliseconds of a UTC calendar time; tests run with TZ=UTC, so local
// time in lines and file names equals it.
inline int64_t utcMs(int y, int mo, int d, int h, int mi, int s, int ms) {
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0: 2024 and 3 are stored as 124 and 2.
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // timegm() ignores TZ, so the result does not depend on useUtc() having run.
    return static_cast<int64_t>(timegm(&t)) * 1000 + ms;
}

inline void useUtc() {
    setenv("TZ", "UTC0", 1);
    tzset();
}

class TempDir {
public:
    TempDir() {
        // mkdtemp() writes the chosen name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/xlog_test_XXXXXX";
        char* p = mkdtemp(tmpl);
        path_ = p ? p : "/tmp";
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path_ + "'";
        if (system(cmd.c_str()) != 0) {}
    }
    const std::string& path() const { return path_; }
    std::string sub(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Bare names, subfolders included, sorted because readdir() promises no order. A folder that
// cannot be opened gives an empty list.
inline std::vector<std::string> listFiles(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void touch(const std::string& path, const std::string& content = "x") {
    std::ofstream f(path, std::ios::binary);
    f << content;
}

// Lines of a log file, each still ending in CR LF.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t b = 0;
    for (size_t e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) out.push_back(text.substr(b, e + 1 - b));
    // An unterminated tail is kept as a last piece: "a\r\nb" gives "a\r\n" and "b".
    if (b < text.size()) out.push_back(text.substr(b));
    return out;
}

// The predicate runs before the deadline is checked, so it is tried at least once, then about
// every 2 ms.
template <class Pred>
bool waitFor(Pred pred, int timeout_ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_time::bound_ms(timeout_ms));
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline varnel::xlog::LoggerSettings settingsOf(varnel::xlog::LoggerManager& m, int id) {
    varnel::xlog::LoggerSettings s{};
    m.getLoggerSettings(id, &s);
    return s;
}

}  // namespace logtest
