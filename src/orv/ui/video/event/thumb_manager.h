// ThumbManager: the pictures shown for events and devices.
//
// getThumb(url, type, key, name, size) downloads the picture once into the
// cache folder (file name: the name made safe for a path, plus ".jpg"),
// decrypts it in memory when the platform stored it encrypted (type 1:
// AES-128-CBC, type 2: AES-256-CBC, the key text zero-filled to 16 or 32
// bytes and its first 16 bytes as IV), decodes it as JPEG, scales it to fit
// size x size (size < 1 keeps it as decoded), keeps it in memory under the
// name and announces it with onGetThumb(name, picture).
//
// Every request that is not type 3 ends with exactly one onGetThumb; a
// download, read, decryption or decoding failure delivers a null picture, so
// a listener never waits forever. Type 3 (a kind the client cannot decrypt)
// is answered with a null picture as well.
//
// Several managers (or several copies of the program) may share one cache
// folder: each download writes a temporary file of its own ("<file>.<6
// random characters>.tmp") and renames it into place, so a picture file is
// always whole and a finished download is never lost to another one.
//
// Requests run one at a time on a worker thread of the manager's own, in the
// order they were queued. Pictures are decoded as images there and handed
// out as pixmaps on the manager's thread (the GUI thread): listeners there
// receive onGetThumb directly, others queued.
#pragma once

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class qt_thread_pool;

class ThumbManager : public QObject {
    Q_OBJECT
public:
    // The program's manager; its cache folder is the storage path of the
    // user settings followed by "/thumb".
    static ThumbManager* instance();

    // A manager over the given cache folder (tests and instance()).
    explicit ThumbManager(const std::string& cacheFolder, QObject* parent = nullptr);
    ~ThumbManager() override;

    // Queues one request and returns at once; the answer is onGetThumb.
    void getThumb(const std::string& url, int encryptType, const std::string& secretKey, const std::string& name,
                  int size);
    // Releases the pictures not asked for in the last 30 s (their entries
    // stay; a later request decodes the file again from disk) and drops the
    // requests that have not started.
    void clearOldThumbs();

    const std::string& cacheFolder() const { return cacheFolder_; }
    // The file that holds the picture of `name` as downloaded.
    std::string cachePath(const std::string& name) const;

    // Test seam: the wall clock (ms since 1970) of the last-request times.
    void setClock(std::function<int64_t()> clock);

    // Files below this size (plus 1) reuse the manager's buffers.
    static const int kBufferSize = 102400;
    static const int64_t kReleaseAgeMs = 30000;

signals:
    void onGetThumb(QString name, QPixmap picture);

private:
    struct Entry {
        std::string url;
        int encryptType = 0;
        std::string secretKey;
        std::string name;
        QImage picture;
        int64_t lastRequest = 0;
    };
    struct Buffers;

    void runRequest(const std::string& url, int encryptType, const std::string& secretKey, const std::string& name,
                    int size);
    QImage loadPicture(const std::string& url, int encryptType, const std::string& secretKey, const std::string& name,
                       int size);
    // Fetches url into path through a temporary file of this download's own.
    void download(const std::string& url, const std::string& path);
    void deliver(const std::string& name, const QImage& picture);
    int64_t now() const;

    const std::string cacheFolder_;
    std::function<int64_t()> clock_;
    std::mutex cacheLock_;
    std::map<std::string, Entry> cache_;
    std::unique_ptr<Buffers> buffers_;
    // Last member: destroyed first, it drops queued requests and waits for
    // the running one while the cache still exists.
    std::unique_ptr<qt_thread_pool> pool_;
};
