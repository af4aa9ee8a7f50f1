// One remux job: copies the usable audio, video and subtitle streams of an
// input into a file, time stamps rebased to 0, decoding times increasing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "zplayer_remux.h"

namespace zplayer {

class Transcode {
public:
    Transcode() = default;
    ~Transcode();
    Transcode(const Transcode&) = delete;
    Transcode& operator=(const Transcode&) = delete;

    int startRemux(const char* url, int64_t startMs, int64_t endMs, const char* key, int keyType,
                   const char* outputPath, zplayer_remux_callback_t cb, void* user);
    int stopRemux();
    int process();

    bool cancelled() const { return m_cancel.load() != 0; }

private:
    static int interruptCallback(void* opaque);
    void report(int32_t state, int64_t percent);

    std::atomic<int32_t> m_cancel{0};
    std::mutex m_workerLock;
    std::thread m_worker;
    std::string m_url;
    std::string m_output;
    std::string m_key;
    int64_t m_start = 0;
    int64_t m_end = 0;
    int32_t m_keyType = 0;
    zplayer_remux_callback_t m_cb = nullptr;
    void* m_user = nullptr;
    int32_t m_lastPercent = 0;
};

}  // namespace zplayer
