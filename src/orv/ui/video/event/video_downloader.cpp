/*
 * Downloads clips one after another on a single background thread. enqueue() records the task id,
 * queues the task and wakes the thread, which takes tasks from the front, obtains a play URL and
 * remuxes the clip into the output file. The outcome is announced with downloadVideoFinish. lock_
 * guards the queue and the set of ids.
 */
#include "orv/ui/video/event/video_downloader.h"

#include "common/log/xlog.h"
#include "common/utils/file_utils.h"
#include "orv/net/orv_api.h"
#include "orv/net/orv_worker.h"

VideoDownloader* VideoDownloader::instance() {
    static VideoDownloader downloader(orv_api::instance()->worker());
    return &downloader;
}

VideoDownloader::VideoDownloader(orv_worker* worker) : tokens_(worker) {}

// Waits for the task in progress to end; tasks still queued are dropped without a signal. Setting
// stop_ under the lock keeps the thread from missing the wake-up between its check and its wait.
VideoDownloader::~VideoDownloader() {
    {
        std::lock_guard<std::mutex> lk(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void VideoDownloader::enqueue(const VideoDownloadTask& task) {
    {
        std::lock_guard<std::mutex> lk(lock_);
        if (stop_) return;
        // The thread starts with the first task, not with the object.
        if (!worker_.joinable()) worker_ = std::thread([this] { deal_work_run(); });
        // A second task with the same id is ignored while the first is queued or running.
        if (registry_.count(task.taskId)) return;
        registry_.insert(task.taskId);
        queue_.push_back(task);
    }
    wake_.notify_all();
}

bool VideoDownloader::isRegistered(const std::string& taskId) {
    std::lock_guard<std::mutex> lk(lock_);
    return registry_.count(taskId) != 0;
}

void VideoDownloader::deal_work_run() {
    LOG_INFO("[VideoDownloader]%s begin", "VideoDownloader::deal_work_run");
    while (!stop_) {
        VideoDownloadTask task;
        {
            std::unique_lock<std::mutex> lk(lock_);
            wake_.wait(lk, [this] { return stop_ || !queue_.empty(); });
            if (stop_) break;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs without the lock, so enqueue() and isRegistered() do not block for the length of a
        // download.
        const bool ok = runTask(task);
        {
            // The id is released before the signal, so a listener may enqueue the same id again,
            // after a failure for instance.
            std::lock_guard<std::mutex> lk(lock_);
            registry_.erase(task.taskId);
        }
        // Emitted on the worker thread: receivers living in another thread get it queued under
        // Qt's default connection type.
        emit downloadVideoFinish(QString::fromStdString(task.taskId), QString::fromStdString(task.outputPath), ok);
    }
    LOG_INFO("[VideoDownloader]%s end", "VideoDownloader::deal_work_run");
}

bool VideoDownloader::runTask(const VideoDownloadTask& task) {
    if (task.productKey.empty() || task.deviceName.empty() || task.videoUrl.empty()) return false;
    std::string playUrl;
    const int err =
        tokens_ ? tokens_->get_video_play_url(task.productKey, task.deviceName, task.token, task.videoUrl, &playUrl)
                : orv_worker::fetch_video_play_url(task.productKey, task.deviceName, task.token, task.videoUrl, &playUrl);
    if (err != 0) {
        LOG_ERROR("[VideoDownloader]play url failed err=%d", err);
        return false;
    }
    return remux_clip_to_file(playUrl, task.videoEncryptType, task.videoSecretKey, task.outputPath);
}
