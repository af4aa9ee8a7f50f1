// VideoDownloader: saves event clips as MP4 files, one after another.
//
// enqueue hands over one task; a worker thread of the downloader's own asks
// the IoT platform for the clip's signed play URL, remuxes the clip into the
// task's output path (decrypting it with the clip's secret key, key type as
// for playback; an unencrypted clip gets no key) and reports the task with
// downloadVideoFinish(task id, output path, success) on the worker thread.
//
// A task whose id is queued or running is ignored. Destruction lets the
// running task finish, drops the queued ones without a signal and joins the
// worker.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "orv/player/clip_remux.h"

struct VideoDownloadTask {
    std::string productKey;
    std::string deviceName;
    std::string token;
    std::string videoUrl;
    int videoEncryptType = 0;
    std::string videoSecretKey;
    std::string taskId;
    std::string outputPath;
};

class orv_worker;

class VideoDownloader : public QObject {
    Q_OBJECT
public:
    static VideoDownloader* instance();

    // `worker` resolves device tokens (null: the task's token is used as is).
    explicit VideoDownloader(orv_worker* worker);
    ~VideoDownloader() override;

    void enqueue(const VideoDownloadTask& task);
    // True while a task with this id is queued or running.
    bool isRegistered(const std::string& taskId);

signals:
    void downloadVideoFinish(QString taskId, QString path, bool success);

private:
    void deal_work_run();
    bool runTask(const VideoDownloadTask& task);

    orv_worker* const tokens_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<VideoDownloadTask> queue_;
    // Ids of the queued tasks and of the running one.
    std::set<std::string> registry_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

