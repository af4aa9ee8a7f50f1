// Lines per second through the logger, and what each line costs its caller:
// N threads log at once while the writer runs and writes a file. Beside it,
// in the same rounds, a plain logger (one mutex, a vector of formatted lines,
// one writer thread) does the same work, so a loaded machine moves both
// figures alike. Rounds alternate which of the two goes first; medians are
// reported. Producers are never held back: a caller that waits on the
// logger shows up in its own time per line.
//
// Usage: bench_log [lines per thread] [rounds] [threads] [folder]
// BENCH_LOG_SHAPE=1 also prints more percentiles of each run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "common/log/program_logger.h"
#include "common/log/xlog.h"

using namespace varnel::xlog;
using bench_clock = std::chrono::steady_clock;

namespace {

struct run_result {
    double lines_per_s = 0;
    double p50_us = 0, p99_us = 0, max_us = 0;
    double rss_growth_mib = 0;
};

long rss_kib() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Samples the resident size while a run lasts; the figure is its peak
// growth over the size at the start.
class rss_probe {
public:
    rss_probe() : base_(rss_kib()), peak_(base_) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                long r = rss_kib();
                if (r > peak_) peak_ = r;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    double finish_mib() {
        stop_ = true;
        thread_.join();
        return (peak_ - base_) / 1024.0;
    }

private:
    long base_;
    long peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs `body(thread, i)` per line on `threads` threads and times each call.
template <class Body>
void produce(int threads, long per_thread, std::vector<std::vector<uint32_t>>& ns, Body body) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            uint32_t* out = ns[t].data();
            for (long i = 0; i < per_thread; ++i) {
                auto a = bench_clock::now();
                body(t, i);
                auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(bench_clock::now() - a).count();
                out[i] = d > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d);
            }
        });
    for (auto& th : pool) th.join();
}

void fill_percentiles(std::vector<std::vector<uint32_t>>& ns, run_result* r) {
    std::vector<uint32_t> all;
    for (auto& v : ns) all.insert(all.end(), v.begin(), v.end());
    if (all.empty()) return;
    auto at = [&](double q) {
        size_t k = static_cast<size_t>(q * (all.size() - 1));
        std::nth_element(all.begin(), all.begin() + k, all.end());
        return all[k] / 1000.0;
    };
    if (getenv("BENCH_LOG_SHAPE"))
        std::printf("  p90 %.2f p95 %.2f p98 %.2f p99 %.2f p99.5 %.2f p99.9 %.2f\n", at(0.90), at(0.95), at(0.98),
                    at(0.99), at(0.995), at(0.999));
    r->p50_us = at(0.50);
    r->p99_us = at(0.99);
    r->max_us = *std::max_element(all.begin(), all.end()) / 1000.0;
}

// The plain logger: the caller formats the whole line with one snprintf and
// appends it under one mutex; the writer swaps the vector out and writes.
class plain_logger {
public:
    explicit plain_logger(const std::string& path) {
        file_ = std::fopen(path.c_str(), "ab");
        writer_ = std::thread([this] { run(); });
    }
    ~plain_logger() {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        writer_.join();
        if (file_) std::fclose(file_);
    }
    void log(const char* text, const char* file, int line) {
        using namespace std::chrono;
        int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        time_t secs = static_cast<time_t>(ms / 1000);
        thread_local time_t cached = -1;
        thread_local struct tm t;
        thread_local int tid = static_cast<int>(::syscall(SYS_gettid));
        if (secs != cached) {
            localtime_r(&secs, &t);
            cached = secs;
        }
        char buf[8192];
        int n = std::snprintf(buf, sizeof(buf), "%d-%02d-%02d %02d:%02d:%02d.%03u[%s][%d] %s %s (%s):%d \r\n",
                              t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                              static_cast<unsigned>(ms % 1000), "bench", tid, "LOG_INFO ", text, file, line);
        std::string s(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof(buf) - 1));
        std::lock_guard<std::mutex> g(mutex_);
        queue_.push_back(std::move(s));
    }

private:
    void run() {
        std::vector<std::string> batch;
        std::unique_lock<std::mutex> lk(mutex_);
        for (;;) {
            if (queue_.empty()) {
                if (stop_) break;
                cv_.wait_for(lk, std::chrono::milliseconds(100));
                continue;
            }
            batch.swap(queue_);
            lk.unlock();
            for (const auto& s : batch)
                if (file_) std::fwrite(s.data(), 1, s.size(), file_);
            batch.clear();
            lk.lock();
        }
        if (file_) std::fflush(file_);
    }

    FILE* file_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> queue_;
    bool stop_ = false;
    std::thread writer_;
};

run_result run_plain(int threads, long per_thread, const std::string& folder) {
    // Timing slots are made and touched before the memory probe starts.
    std::vector<std::vector<uint32_t>> ns(threads, std::vector<uint32_t>(static_cast<size_t>(per_thread)));
    run_result r;
    rss_probe probe;
    auto t0 = bench_clock::now();
    {
        plain_logger plain(folder + "plain.log");
        produce(threads, per_thread, ns, [&](int t, long i) {
            char buf[8192];
            std::snprintf(buf, sizeof(buf), "[bench]%s thread=%d line=%ld value=%f", "operator()", t, i, i * 0.5);
            plain.log(buf, "bench_log.cpp", __LINE__);
        });
    }
    double s = std::chrono::duration<double>(bench_clock::now() - t0).count();
    r.rss_growth_mib = probe.finish_mib();
    r.lines_per_s = threads * static_cast<double>(per_thread) / s;
    fill_percentiles(ns, &r);
    return r;
}

run_result run_xlog(int threads, long per_thread, const std::string& folder, uint64_t* written) {
    ILogManager* mgr = moduleInstance();
    // A stop switches every logger off; each round starts it afresh.
    mgr->enableLogger(0, true);
    mgr->setLoggerDisplay(0, false);  // files only: a terminal would dominate
    init_main_logger(folder.c_str(), "bench", 0, 20);
    const uint64_t base = mgr->getTotalWriteCount();
    // Timing slots are made and touched before the memory probe starts.
    std::vector<std::vector<uint32_t>> ns(threads, std::vector<uint32_t>(static_cast<size_t>(per_thread)));
    run_result r;
    rss_probe probe;
    auto t0 = bench_clock::now();
    produce(threads, per_thread, ns,
            [&](int t, long i) { LOG_INFO("[bench]%s thread=%d line=%ld value=%f", __func__, t, i, i * 0.5); });
    mgr->stop();  // drains the queue and closes the file
    double s = std::chrono::duration<double>(bench_clock::now() - t0).count();
    r.rss_growth_mib = probe.finish_mib();
    r.lines_per_s = threads * static_cast<double>(per_thread) / s;
    fill_percentiles(ns, &r);
    *written = mgr->getTotalWriteCount() - base;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void clear_folder(const std::string& folder) {
    std::string cmd = "rm -f '" + folder + "'*.log";
    if (std::system(cmd.c_str()) != 0) {}
}

}  // namespace

int main(int argc, char** argv) {
    const long per_thread = argc > 1 ? std::atol(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
    std::string folder = argc > 4 ? argv[4] : "/tmp/bench_log_" + std::to_string(::getpid()) + "/";
    if (folder.back() != '/') folder += '/';
    std::string mk = "mkdir -p '" + folder + "'";
    if (std::system(mk.c_str()) != 0) return 1;

    std::vector<run_result> xs, ps;
    for (int round = 0; round < rounds; ++round) {
        uint64_t written = 0;
        run_result x, p;
        if (round % 2 == 0) {
            x = run_xlog(threads, per_thread, folder, &written);
            clear_folder(folder);
            p = run_plain(threads, per_thread, folder);
        } else {
            p = run_plain(threads, per_thread, folder);
            clear_folder(folder);
            x = run_xlog(threads, per_thread, folder, &written);
        }
        clear_folder(folder);
        if (written < static_cast<uint64_t>(threads) * per_thread) {
            std::fprintf(stderr, "round %d: only %llu of %ld lines written\n", round,
                         static_cast<unsigned long long>(written), threads * per_thread);
            return 1;
        }
        std::printf(
            "round %d  xlog %8.0f lines/s p50 %6.2f p99 %7.2f max %9.1f us rss+ %6.1f MiB | "
            "plain %8.0f lines/s p50 %6.2f p99 %7.2f max %9.1f us rss+ %6.1f MiB\n",
            round, x.lines_per_s, x.p50_us, x.p99_us, x.max_us, x.rss_growth_mib, p.lines_per_s, p.p50_us, p.p99_us,
            p.max_us, p.rss_growth_mib);
        std::fflush(stdout);
        xs.push_back(x);
        ps.push_back(p);
    }
    auto med = [](const std::vector<run_result>& v, double run_result::*f) {
        std::vector<double> d;
        for (const auto& r : v) d.push_back(r.*f);
        return median(d);
    };
    std::printf("threads=%d lines per round=%ld rounds=%d (medians)\n", threads, threads * per_thread, rounds);
    for (int k = 0; k < 2; ++k) {
        const auto& v = k == 0 ? xs : ps;
        std::printf("%-5s %9.0f lines/s  caller p50 %6.2f us  p99 %7.2f us  max %9.1f us  rss growth %6.1f MiB\n",
                    k == 0 ? "xlog" : "plain", med(v, &run_result::lines_per_s), med(v, &run_result::p50_us),
                    med(v, &run_result::p99_us), med(v, &run_result::max_us), med(v, &run_result::rss_growth_mib));
    }
    std::string rm = "rmdir '" + folder + "' 2>/dev/null";
    if (std::system(rm.c_str()) != 0) {}
    return 0;
}
