// Starts a program through run_as_admin while other threads allocate, then
// ends at once: the tests see what the started program does after the
// program that started it is gone.
//   orvutils_run_as_admin_probe <program> <parameters>
// Exit status 0 when run_as_admin reported a start, 1 when it did not, 2 on
// wrong use.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "orv/utils/app_utils.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 4; ++i)
        busy.emplace_back([&stop, i] {
            std::vector<std::unique_ptr<char[]>> kept(64);
            for (size_t n = 1; !stop.load(std::memory_order_relaxed); n = n % 4093 + 1) {
                kept[n % kept.size()].reset(new char[n * (i + 1)]);
                kept[n % kept.size()][0] = 1;
            }
        });
    const bool started = run_as_admin(argv[1], argv[2], nullptr, 1);
    stop = true;
    for (std::thread& t : busy) t.join();
    return started ? 0 : 1;
}
