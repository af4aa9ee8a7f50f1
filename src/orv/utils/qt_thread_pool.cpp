/*
 * Runs submitted jobs on a Qt pool, either a private one or the process-wide one. The closed flag
 * is looked at in submit alone, so close() leaves jobs that are already queued to run, and open()
 * lets new ones in again.
 */
#include "orv/utils/qt_thread_pool.h"

#include <QThread>
#include <QThreadPool>

#include "common/log/xlog.h"

qt_thread_runnable::qt_thread_runnable(const std::function<void()>& job, bool auto_delete) : job_(job) {
    setAutoDelete(auto_delete);
    LOG_DEBUG("[thread_pool]%s this=%p, thread=%p, auto_delete=%d", "qt_thread_runnable::qt_thread_runnable",
              static_cast<void*>(this), static_cast<void*>(QThread::currentThreadId()), auto_delete ? 1 : 0);
}

qt_thread_runnable::~qt_thread_runnable() {
    LOG_DEBUG("[thread_pool]%s this=%p, thread=%p", "qt_thread_runnable::~qt_thread_runnable", static_cast<void*>(this),
              static_cast<void*>(QThread::currentThreadId()));
}

void qt_thread_runnable::run() {
    LOG_DEBUG("[thread_pool]%s this=%p, thread=%p", "qt_thread_runnable::run", static_cast<void*>(this),
              static_cast<void*>(QThread::currentThreadId()));
    if (job_) job_();
}

qt_thread_pool::qt_thread_pool(bool use_global, int max_threads) : use_global_(use_global) {
    pool_ = use_global ? QThreadPool::globalInstance() : new QThreadPool();
    pool_->setMaxThreadCount(max_threads > 0 ? max_threads : QThread::idealThreadCount());
}

qt_thread_pool::~qt_thread_pool() {
    if (pool_ && !use_global_) {
        // Clearing comes before waiting, or the wait would last for the whole queue. It also
        // deletes the queued self-deleting runnables, which breaks the promises of their futures.
        pool_->clear();
        pool_->waitForDone();
        delete pool_;
    }
    pool_ = nullptr;
}

void qt_thread_pool::start(qt_thread_runnable* runnable) { pool_->start(runnable, 0); }

void qt_thread_pool::clear() { pool_->clear(); }

bool qt_thread_pool::open() {
    closed_.exchange(false);
    return true;
}

bool qt_thread_pool::close() { return closed_.exchange(true); }
