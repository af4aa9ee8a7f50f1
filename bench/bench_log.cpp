// Lines per second through the logger: 8 threads log at once, the writer
// runs and writes a file. Usage: bench_log [lines per thread] [folder] [threads]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/log/program_logger.h"
#include "common/log/xlog.h"

using namespace varnel::xlog;

int main(int argc, char** argv) {
    const int kThreads = argc > 3 ? std::atoi(argv[3]) : 8;
    const long per_thread = argc > 1 ? std::atol(argv[1]) : 100000;
    std::string folder = argc > 2 ? argv[2] : "/tmp/bench_log_" + std::to_string(::getpid()) + "/";
    if (folder.back() != '/') folder += '/';

    ILogManager* mgr = moduleInstance();
    mgr->setLoggerDisplay(0, false);  // files only: a terminal would dominate
    init_main_logger(folder.c_str(), "bench", 0, 20);
    const uint64_t base = mgr->getTotalWriteCount();

    // Without back-pressure in the logger, a producer that outruns the
    // writer grows the queue; hold producers at a bounded backlog so the
    // figure is the sustained rate, not the rate of filling memory.
    const uint64_t kMaxBacklog = getenv("BACKLOG") ? std::atol(getenv("BACKLOG")) : 50000;
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    std::vector<double> push_seconds(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            double busy = 0;
            for (long i = 0; i < per_thread; ++i) {
                if ((i & 255) == 0)
                    while (mgr->getPendingCount() > kMaxBacklog)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                auto a = clock::now();
                LOG_INFO("[bench]%s thread=%d line=%ld value=%f", __func__, t, i, i * 0.5);
                busy += std::chrono::duration<double>(clock::now() - a).count();
            }
            push_seconds[t] = busy;
        });
    for (auto& th : threads) th.join();
    auto t_pushed = clock::now();
    mgr->stop();  // drains the queue and closes the file
    auto t_done = clock::now();

    const double total = static_cast<double>(kThreads) * per_thread;
    const double all_s = std::chrono::duration<double>(t_done - t0).count();
    const double push_s = std::chrono::duration<double>(t_pushed - t0).count();
    double busy_sum = 0;
    for (double b : push_seconds) busy_sum += b;
    std::printf("threads=%d lines=%.0f written=%llu bytes=%llu\n", kThreads, total,
                static_cast<unsigned long long>(mgr->getTotalWriteCount() - base),
                static_cast<unsigned long long>(mgr->getTotalWriteBytes()));
    std::printf("end-to-end: %.3f s, %.0f lines/s (queued in %.3f s)\n", all_s, total / all_s, push_s);
    std::printf("caller cost: %.2f us per line (format + queue, mean over threads)\n", busy_sum / total * 1e6);
    std::printf("files in %s\n", folder.c_str());
    return 0;
}
