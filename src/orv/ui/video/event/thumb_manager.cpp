#include "orv/ui/video/event/thumb_manager.h"

#include <QPointer>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/crypto/aes_helper.h"
#include "common/log/xlog.h"
#include "common/net/http.h"
#include "common/utils/file_utils.h"
#include "common/utils/time_utils.h"
#include "orv/config/app_config.h"
#include "orv/utils/qt_thread_pool.h"
#include "orv/utils/settings_file.h"

namespace {

const int kTypeAes128 = 1;
const int kTypeAes256 = 2;
const int kTypeUnsupported = 3;

}  // namespace

// Two input and two output buffers lent to requests whose file fits; larger
// files get buffers of their own for the request.
struct ThumbManager::Buffers {
    std::mutex lock;
    std::unique_ptr<char[]> in[2];
    std::unique_ptr<char[]> out[2];

    Buffers() {
        for (auto& b : in) b.reset(new char[kBufferSize]);
        for (auto& b : out) b.reset(new char[kBufferSize]);
    }
};

namespace {

// Buffers for one request: borrowed from the pool when the file fits,
// returned to it at the end of the request.
class RequestBuffers {
public:
    RequestBuffers(std::mutex& lock, std::unique_ptr<char[]>* in, std::unique_ptr<char[]>* out, int n, int pooled)
        : lock_(lock), inSlots_(in), outSlots_(out) {
        if (n < pooled) {
            std::lock_guard<std::mutex> lk(lock_);
            for (int i = 0; i < 2 && !in_; ++i)
                if (inSlots_[i]) in_ = std::move(inSlots_[i]);
            for (int i = 0; i < 2 && !out_; ++i)
                if (outSlots_[i]) out_ = std::move(outSlots_[i]);
            pooled_ = true;
        }
        if (!in_) in_.reset(new char[n]);
        if (!out_) out_.reset(new char[n]);
    }
    ~RequestBuffers() {
        if (!pooled_) return;
        std::lock_guard<std::mutex> lk(lock_);
        for (int i = 0; i < 2 && in_; ++i)
            if (!inSlots_[i]) inSlots_[i] = std::move(in_);
        for (int i = 0; i < 2 && out_; ++i)
            if (!outSlots_[i]) outSlots_[i] = std::move(out_);
    }
    char* in() const { return in_.get(); }
    char* out() const { return out_.get(); }

private:
    std::mutex& lock_;
    std::unique_ptr<char[]>* inSlots_;
    std::unique_ptr<char[]>* outSlots_;
    std::unique_ptr<char[]> in_;
    std::unique_ptr<char[]> out_;
    bool pooled_ = false;
};

}  // namespace

ThumbManager* ThumbManager::instance() {
    static ThumbManager manager(app_config_t::instance()->storage_dir() + "/thumb");
    return &manager;
}

ThumbManager::ThumbManager(const std::string& cacheFolder, QObject* parent)
    : QObject(parent), cacheFolder_(cacheFolder), buffers_(new Buffers), pool_(new qt_thread_pool(false, 1)) {
    pool_->open();
}

ThumbManager::~ThumbManager() { pool_.reset(); }

void ThumbManager::setClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

int64_t ThumbManager::now() const { return clock_ ? clock_() : now_ms(); }

std::string ThumbManager::cachePath(const std::string& name) const {
    // The name is platform data (an event id, a device name): only its safe
    // form may stand in the path, so it cannot leave the cache folder.
    const std::string part = safe_file_name_part(name);
    if (part.empty()) return std::string();
    return cacheFolder_ + "/" + part + ".jpg";
}

void ThumbManager::getThumb(const std::string& url, int encryptType, const std::string& secretKey,
                            const std::string& name, int size) {
    pool_->submit(
        [this, url, encryptType, secretKey, name, size] { runRequest(url, encryptType, secretKey, name, size); });
}

void ThumbManager::clearOldThumbs() {
    {
        std::lock_guard<std::mutex> lk(cacheLock_);
        const int64_t limit = now() - kReleaseAgeMs;
        for (auto& kv : cache_)
            if (kv.second.lastRequest < limit && !kv.second.picture.isNull()) kv.second.picture = QImage();
    }
    pool_->clear();
}

void ThumbManager::runRequest(const std::string& url, int encryptType, const std::string& secretKey,
                              const std::string& name, int size) {
    if (encryptType == kTypeUnsupported) {
        deliver(name, QImage());
        return;
    }
    QImage cached;
    {
        std::lock_guard<std::mutex> lk(cacheLock_);
        auto it = cache_.find(name);
        if (it == cache_.end()) {
            Entry e;
            e.url = url;
            e.encryptType = encryptType;
            e.secretKey = secretKey;
            e.name = name;
            it = cache_.emplace(name, std::move(e)).first;
        }
        it->second.lastRequest = now();
        cached = it->second.picture;
    }
    if (!cached.isNull()) {
        deliver(name, cached);
        return;
    }
    const QImage result = loadPicture(url, encryptType, secretKey, name, size);
    {
        std::lock_guard<std::mutex> lk(cacheLock_);
        auto it = cache_.find(name);
        if (it != cache_.end()) it->second.picture = result;
    }
    deliver(name, result);
}

QImage ThumbManager::loadPicture(const std::string& url, int encryptType, const std::string& secretKey,
                                 const std::string& name, int size) {
    const std::string path = cachePath(name);
    if (path.empty()) {
        LOG_ERROR("[ThumbManager]unusable name for a cache file");
        return QImage();
    }
    if (!is_dir(cacheFolder_.c_str())) make_dirs((cacheFolder_ + "/").c_str());
    if (!file_exists(path.c_str())) download(url, path);
    if (!file_exists(path.c_str())) {
        LOG_ERROR("[ThumbManager]download failed for %s", name.c_str());
        return QImage();
    }
    const int64_t fileSize = get_file_size(path.c_str());
    if (fileSize < 0 || fileSize >= 0x7FFFFFFF) return QImage();
    const int n = static_cast<int>(fileSize) + 1;
    RequestBuffers buf(buffers_->lock, buffers_->in, buffers_->out, n, kBufferSize);
    int len = n;
    if (!read_file_into(path.c_str(), buf.in(), &len, "rb")) return QImage();
    const char* data = buf.in();
    if (encryptType == kTypeAes128 || encryptType == kTypeAes256) {
        if (len <= 0) return QImage();
        // The key is the zero-filled record field: 16 bytes for AES-128,
        // 32 for AES-256; a shorter text is padded with zeros, never read
        // past its end.
        const uint32_t keyLen = encryptType == kTypeAes128 ? 16 : 32;
        char key[32] = {0};
        std::memcpy(key, secretKey.data(), std::min<size_t>(secretKey.size(), keyLen));
        if (!aes128_decrypt_raw(key, keyLen, reinterpret_cast<const unsigned char*>(buf.in()),
                                static_cast<uint32_t>(len), reinterpret_cast<unsigned char*>(buf.out()),
                                static_cast<uint32_t>(n), AES_CIPHER_CBC)) {
            LOG_ERROR("[ThumbManager]decryption failed for %s", name.c_str());
            return QImage();
        }
        data = buf.out();
    }
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(data), len, "JPG") || image.isNull()) {
        LOG_ERROR("[ThumbManager]picture of %s does not decode", name.c_str());
        return QImage();
    }
    if (size >= 1) return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

void ThumbManager::download(const std::string& url, const std::string& path) {
    // Another manager, or another copy of the program on the same storage
    // folder, may fetch the same picture at the same time: each download
    // gets a temporary file of its own, so none truncates or deletes a file
    // that another one is still writing.
    std::string tmpl = path + ".XXXXXX.tmp";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int fd = ::mkstemps(buf.data(), 4);
    if (fd < 0) {
        LOG_ERROR("[ThumbManager]no temporary file beside %s: %s", path.c_str(), std::strerror(errno));
        return;
    }
    ::close(fd);
    const std::string tmpPath(buf.data());
    const std::string tmpName = tmpPath.substr(cacheFolder_.size() + 1);
    if (!zentoc::http::download(url.c_str(), nullptr, 0, (cacheFolder_ + "/").c_str(), tmpName.c_str(), nullptr,
                                nullptr, false)) {
        remove_file(tmpPath.c_str());
        return;
    }
    // rename() replaces a file that another download finished meanwhile
    // (the same picture) in one step: readers see one whole file or the
    // other. Should it fail, that other file serves as well.
    if (!move_file(tmpPath.c_str(), path.c_str())) remove_file(tmpPath.c_str());
}

void ThumbManager::deliver(const std::string& name, const QImage& picture) {
    // Pixmaps belong to the GUI thread: the picture is turned into one there.
    const QString qname = QString::fromStdString(name);
    QMetaObject::invokeMethod(
        this,
        [this, qname, picture] { emit onGetThumb(qname, picture.isNull() ? QPixmap() : QPixmap::fromImage(picture)); },
        Qt::QueuedConnection);
}
