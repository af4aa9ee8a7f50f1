#include "orv/ui/video/event/video_downloader.h"

#include "common/log/xlog.h"
#include "common/utils/file_utils.h"
#include "orv/net/orv_api.h"
#include "orv/net/orv_worker.h"
#include "zplayer_remux.h"

int clip_remux_key_type(int encryptType) {
    // As for playback: clips of encryption type 1 use the library's key type
    // 2, clips of type 2 its key type 1.
    if (encryptType == 1) return 2;
    if (encryptType == 2) return 1;
    return 0;
}

bool remux_clip_to_file(const std::string& url, int encryptType, const std::string& key,
                        const std::string& outputPath) {
    void* job = VX_CLOUD_Transcode_create();
    if (!job) return false;
    const int keyType = clip_remux_key_type(encryptType);
    const char* keyText = keyType != 0 && !key.empty() ? key.c_str() : nullptr;
    const int ret = VX_CLOUD_Trancode_startRemux(job, url.c_str(), 0, 0, keyText, keyText ? keyType : 0,
                                                 outputPath.c_str(), nullptr, nullptr);
    VX_CLOUD_Transcode_close(job);
    if (ret != 0) remove_file(outputPath.c_str());
    return ret == 0;
}

VideoDownloader* VideoDownloader::instance() {
    static VideoDownloader downloader(orv_api::instance()->worker());
    return &downloader;
}

VideoDownloader::VideoDownloader(orv_worker* worker) : tokens_(worker) {}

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
        if (!worker_.joinable()) worker_ = std::thread([this] { deal_work_run(); });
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
        const bool ok = runTask(task);
        {
            std::lock_guard<std::mutex> lk(lock_);
            registry_.erase(task.taskId);
        }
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
