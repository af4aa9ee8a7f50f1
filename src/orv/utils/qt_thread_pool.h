// Runs blocking jobs on a Qt thread pool and hands each caller a future.
#pragma once

#include <QRunnable>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

class QThreadPool;

// A QRunnable around a callable. Each step writes a debug line, so the life of
// a job can be followed in the log.
class qt_thread_runnable : public QRunnable {
public:
    qt_thread_runnable(const std::function<void()>& job, bool auto_delete);
    ~qt_thread_runnable() override;
    void run() override;

private:
    std::function<void()> job_;
};

// One submitted job: runs at most once. Destroyed unrun, it frees the callable
// (and what it captured) first and then breaks the promise, so the callable's
// resources are gone by the time its future reports the broken promise.
template <class Callable>
struct pool_task {
    std::promise<void> promise;
    Callable callable;

    template <class C>
    explicit pool_task(C&& c) : callable(std::forward<C>(c)) {}
    void run() {
        try {
            callable();
            promise.set_value();
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    }
};

// Wraps a private QThreadPool (created and owned here) or Qt's process-wide
// pool (only borrowed). A closed pool starts nothing: its futures report a
// broken promise at once.
class qt_thread_pool {
public:
    // A count of 0 or less means QThread::idealThreadCount(). With
    // `use_global` the count is set on Qt's process-wide pool.
    explicit qt_thread_pool(bool use_global = false, int max_threads = 0);
    // Drops the queued jobs of a private pool and waits for the running ones
    // before deleting it: those jobs may use their owner, which is going away,
    // and a deferred deletion would never run once the event loop has ended.
    ~qt_thread_pool();
    qt_thread_pool(const qt_thread_pool&) = delete;
    qt_thread_pool& operator=(const qt_thread_pool&) = delete;

    // Runs `callable` (no arguments, no result) on the pool. The future holds
    // the callable's exception if it throws, or std::future_errc::
    // broken_promise when the job never runs (closed pool, clear()).
    template <class Callable>
    std::future<void> submit(Callable&& callable) {
        auto task = std::make_shared<pool_task<std::decay_t<Callable>>>(std::forward<Callable>(callable));
        std::future<void> result = task->promise.get_future();
        if (!closed_.load()) start(new qt_thread_runnable([task] { task->run(); }, true));
        return result;
    }

    // Drops the jobs that have not started; running ones go on.
    void clear();
    // Both return at once; close() answers whether the pool was closed already.
    bool open();
    bool close();

private:
    void start(qt_thread_runnable* runnable);

    std::atomic<bool> closed_{false};
    QThreadPool* pool_ = nullptr;
    bool use_global_ = false;
};
