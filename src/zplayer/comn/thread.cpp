#include "comn/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace comn {

Thread::~Thread() {
    // Owners stop their thread before their own parts go; this only reaps it.
    m_stop.store(true);
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(m_handleLock);
        t = std::move(m_thread);
    }
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

void Thread::reapLocked() {
    // A thread that ended by itself is joined here so its handle is released.
    if (m_thread.joinable() && m_ended.load()) m_thread.join();
}

bool Thread::start() {
    std::lock_guard<std::mutex> lk(m_handleLock);
    reapLocked();
    if (m_thread.joinable()) return false;
    m_stop.store(false);
    m_ended.store(false);
    m_exitCode.store(0);
    try {
        // The new thread waits for m_handleLock, so the handle is stored first.
        m_thread = std::thread(&Thread::procedure, this);
    } catch (...) {
        m_ended.store(true);
        return false;
    }
    return true;
}

void Thread::procedure() {
    {
        std::lock_guard<std::mutex> lk(m_handleLock);
        m_threadId.store(static_cast<uint32_t>(syscall(SYS_gettid)));
    }
    int code = 0;
    if (!m_stop.load()) {
        if (readyToRun())
            code = run();
        else
            code = 1;
        exitRun();
    }
    m_exitCode.store(code);
    m_threadId.store(0);
    m_ended.store(true);
}

void Thread::stop() {
    m_stop.exchange(true);
    wakeUp();
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(m_handleLock);
        if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) return;
        t = std::move(m_thread);
    }
    // Joined outside the lock: the new thread takes it once at its start.
    if (t.joinable()) t.join();
}

}  // namespace comn
