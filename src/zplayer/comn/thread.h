// Base of the library's workers that own exactly one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace comn {

class Thread {
public:
    Thread() = default;
    virtual ~Thread();

    // Starts the thread; false when one is still held or creation failed.
    bool start();
    // Asks the body to finish, wakes it and waits for the thread to end.
    // Never call from the thread itself.
    void stop();

    bool isRunning() const { return m_threadId.load() != 0; }
    uint32_t threadId() const { return m_threadId.load(); }
    int exitCode() const { return m_exitCode.load(); }
    bool isStopping() const { return m_stop.load(); }

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

protected:
    virtual int run() = 0;
    virtual bool readyToRun() { return true; }
    virtual void exitRun() {}
    virtual void wakeUp() {}

    std::atomic<bool> m_stop{false};

private:
    void procedure();
    void reapLocked();

    std::mutex m_handleLock;
    std::thread m_thread;
    std::atomic<uint32_t> m_threadId{0};
    std::atomic<bool> m_ended{true};
    std::atomic<int> m_exitCode{0};
};

}  // namespace comn
