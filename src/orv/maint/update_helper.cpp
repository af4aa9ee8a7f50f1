#include "orv/maint/update_helper.h"

#include <QCoreApplication>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/log/xlog.h"
#include "common/utils/file_utils.h"
#include "common/utils/system_utils.h"
#include "common/utils/text_utils.h"
#include "orv/utils/app_utils.h"
#include "orv_version.h"

namespace {

// The program's identity at the update service.
constexpr const char* kProjectId = "334";
constexpr const char* kAppId = "ent_v2_pc";
constexpr int kAppType = 1;
// Folders of the data folder from which checked installers are started.
constexpr const char* kInstallerRunPrefix = "installer-";

void copy_text(char* dst, size_t size, const std::string& text) { std::snprintf(dst, size, "%s", text.c_str()); }

// A decimal number at the start of the text, as atoi reads it but without
// overflow: 0 when there is none; out-of-range values saturate.
long long leading_number(const std::string& text) {
    errno = 0;
    return std::strtoll(text.c_str(), nullptr, 10);
}

// The name mkdtemp gives a copy's folder: the prefix and six letters or
// digits.
bool isCopyFolderName(const char* name) {
    const size_t prefix = std::strlen(kInstallerRunPrefix);
    if (std::strncmp(name, kInstallerRunPrefix, prefix) != 0 || std::strlen(name) != prefix + 6) return false;
    for (const char* p = name + prefix; *p; ++p) {
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) return false;
    }
    return true;
}

// Removes the folder `name` of the data folder when it is a copy's folder as
// copyCheckedInstaller leaves it: a folder of this user's that no one else
// may enter (mkdtemp's 0700), holding nothing or the one copy of an
// installer (named, like the cache's installers, after the program's appId).
// Anything else of such a name is not the program's and stays, except a link
// standing in a copy's place, which goes as the link. Everything is done
// from the descriptor of the folder that was looked at, never by its path
// again, so a folder swapped for a link meanwhile is never followed.
void removeInstallerCopy(int dataFd, const char* name) {
    const int fd = ::openat(dataFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st;
        if (::fstatat(dataFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) ::unlinkat(dataFd, name, 0);
        return;
    }
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return;
    }
    struct stat st;
    bool isCopy =
        ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
    const std::string installerPrefix = std::string(kAppId) + "_";
    std::vector<std::string> entries;
    while (isCopy) {
        const struct dirent* e = ::readdir(folder);
        if (!e) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat entry;
        // The copy is a regular file; a link may stand in its place.
        isCopy = entries.empty() && std::strncmp(e->d_name, installerPrefix.c_str(), installerPrefix.size()) == 0 &&
                 ::fstatat(fd, e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                 (S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode));
        entries.emplace_back(e->d_name);
    }
    if (isCopy) {
        for (const std::string& entry : entries) ::unlinkat(fd, entry.c_str(), 0);
        ::unlinkat(dataFd, name, AT_REMOVEDIR);
    }
    ::closedir(folder);
}

}  // namespace

namespace {
UpdateHelper* g_instance = nullptr;
}  // namespace

UpdateHelper* UpdateHelper::instance() {
    if (!g_instance) {
        // All four numbers of the build's version: the short form of the
        // version text drops a zero revision, and a three-piece text would
        // give a code of another scale ("1.3.0" -> 130) than the service's.
        g_instance =
            new UpdateHelper(std::to_string(ORV_VERSION_MAJOR) + "." + std::to_string(ORV_VERSION_MINOR) + "." +
                             std::to_string(ORV_VERSION_BUILD) + "." + std::to_string(ORV_VERSION_REVISION));
        // Gone with the application object, while the update library's timer
        // and worker pools still exist: a static helper would destroy its
        // handle after the library's own statics at exit.
        qAddPostRoutine(&UpdateHelper::releaseInstance);
    }
    return g_instance;
}

void UpdateHelper::releaseInstance() {
    UpdateHelper* helper = g_instance;
    g_instance = nullptr;
    delete helper;
}

UpdateHelper::UpdateHelper(const std::string& version, QObject* parent) : QObject(parent) {
    qRegisterMetaType<std::shared_ptr<update_last_version_data_t>>("std::shared_ptr<update_last_version_data_t>");
    qRegisterMetaType<std::shared_ptr<update_progress_data_t>>("std::shared_ptr<update_progress_data_t>");
    // Installers started by an earlier run have long been under way.
    removeInstallerCopies();

    const int64_t code = versionCode(version.c_str());
    if (!isValidVersionCode(code)) {
        LOG_ERROR("[update] version \"%s\" gives the version code %lld, outside 1..%d: no update checks",
                  version.c_str(), static_cast<long long>(code), INT_MAX);
        return;
    }
    update_config_t config;
    std::memset(&config, 0, sizeof(config));
    copy_text(config.projectId, sizeof(config.projectId), kProjectId);
    copy_text(config.appId, sizeof(config.appId), kAppId);
    config.appType = kAppType;
    copy_text(config.deviceId, sizeof(config.deviceId), get_machine_id());
    copy_text(config.cache_dir, sizeof(config.cache_dir), get_app_data_dir(true) + "/update");
    copy_text(config.version, sizeof(config.version), version);
    config.versionCode = static_cast<int>(code);
    const int err = update_create_handle(&config, &handle_);
    if (err != UPDATE_ERR_OK) {
        handle_ = nullptr;
        LOG_ERROR("[update] update_create_handle failed: %d", err);
    }
}

UpdateHelper::~UpdateHelper() {
    {
        std::unique_lock<std::mutex> lock(startersMutex_);
        startersDone_.wait(lock, [this]() { return starters_ == 0; });
    }
    if (!handle_) return;
    update_stop_update(handle_, false);
    update_destroy_handle(handle_);
    handle_ = nullptr;
}

int64_t UpdateHelper::versionCode(const char* version) {
    if (!version) return 0;
    std::vector<std::string> pieces;
    std::string piece;
    for (const char* p = version;; ++p) {
        if (*p == '.' || *p == '\0') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
            if (*p == '\0') break;
        } else {
            piece += *p;
        }
    }
    std::string text;
    if (pieces.size() == 4) {
        char buf[128];
        std::snprintf(buf, sizeof(buf), "%lld%02lld%02lld%04lld", leading_number(pieces[0]), leading_number(pieces[1]),
                      leading_number(pieces[2]), leading_number(pieces[3]));
        text = buf;
    } else {
        for (const std::string& p : pieces) text += p;
    }
    return leading_number(text);
}

bool UpdateHelper::isValidVersionCode(int64_t code) { return code >= 1 && code <= INT_MAX; }

void UpdateHelper::checkUpdate(bool forceRequest) {
    if (isUpdating()) return;
    if (!forceRequest) {
        update_last_version_data_t record;
        if (getLastVersion(&record) == UPDATE_ERR_OK && record.has_new) {
            emit updateNewVersionPushed(kCheckRequested, std::make_shared<update_last_version_data_t>(record),
                                        UPDATE_ERR_OK);
            return;
        }
    }
    requestLastVersion();
}

int UpdateHelper::requestLastVersion() { return update_request_last_version(handle_, &onLastVersion, &requested_); }

int UpdateHelper::addDelayCheckTask(int seconds) {
    return update_add_delay_check_task(handle_, seconds, &onLastVersion, &delayed_);
}

int UpdateHelper::addPeriodicCheckTask(int seconds) {
    return update_add_periodic_check_task(handle_, seconds, &onLastVersion, &periodic_);
}

int UpdateHelper::getLastVersion(update_last_version_data_t* out) { return update_get_last_version(handle_, out); }

int UpdateHelper::getUpdateProgress(update_progress_data_t* out) { return update_get_update_progress(handle_, out); }

bool UpdateHelper::hasNewVersion() {
    update_last_version_data_t record;
    return getLastVersion(&record) == UPDATE_ERR_OK && record.has_new;
}

bool UpdateHelper::isForceUpdate() {
    update_last_version_data_t record;
    return getLastVersion(&record) == UPDATE_ERR_OK && record.has_new && record.is_force == 0;
}

bool UpdateHelper::isUpdating() {
    update_progress_data_t progress;
    return getUpdateProgress(&progress) == UPDATE_ERR_OK && progress.stage != UPDATE_STAGE_IDLE &&
           progress.stage != UPDATE_STAGE_FINISHED;
}

std::string UpdateHelper::getDownloadFile() {
    char buffer[512] = {0};
    if (update_get_download_file(handle_, buffer, sizeof(buffer)) != UPDATE_ERR_OK) return std::string();
    return buffer;
}

int UpdateHelper::startUpdate() { return update_start_update(handle_, true, &onUpdateProgress, this); }

int UpdateHelper::stopUpdate() { return update_stop_update(handle_, false); }

int UpdateHelper::clearOldCache() { return update_clear_old_cache(handle_); }

int UpdateHelper::clearAllCache() { return update_clear_all_cache(handle_); }

int UpdateHelper::runInstaller(const char* path, bool detached) {
    if (!path) return UPDATE_ERR_INVALID_PARAM;
    const std::string program(path);
    LOG_INFO("[update] starting the installer %s", program.c_str());
    if (detached) {
        {
            std::lock_guard<std::mutex> lock(startersMutex_);
            ++starters_;
        }
        // The elevation prompt may take the user a while: never on the GUI thread.
        std::thread([this, program]() {
            startInstaller(program);
            std::lock_guard<std::mutex> lock(startersMutex_);
            --starters_;
            startersDone_.notify_all();
        }).detach();
        return UPDATE_ERR_OK;
    }
    return startInstaller(program);
}

UpdateHelper::CopyResult UpdateHelper::copyCheckedInstaller(const std::string& program, std::string* copy) {
    update_last_version_data_t record;
    if (getLastVersion(&record) != UPDATE_ERR_OK || !record.has_new) return CopyResult::CheckFailed;
    // Neither the open nor a read may wait: a FIFO at the path would hold the
    // caller (the GUI thread for a forced update) for good.
    const int in = ::open(program.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return CopyResult::CheckFailed;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG_ERROR("[update] the installer %s is not a regular file: refused", program.c_str());
        ::close(in);
        return CopyResult::CheckFailed;
    }
    std::string dir = get_app_data_dir(true) + "/" + kInstallerRunPrefix + "XXXXXX";
    if (!::mkdtemp(&dir[0])) {
        LOG_ERROR("[update] no private folder for the installer %s: %s", program.c_str(), std::strerror(errno));
        ::close(in);
        return CopyResult::CopyFailed;
    }
    const std::string target = dir + "/" + get_file_name(program);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool readOk = md != nullptr && EVP_DigestInit_ex(md, EVP_md5(), nullptr) == 1;
    bool writeOk = out >= 0 && ::fchmod(out, 0700) == 0;
    std::vector<char> buf(64 * 1024);
    while (readOk && writeOk) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0) {
            readOk = errno == EINTR;
            continue;
        }
        // The digest is of the bytes written to the copy, not of the file
        // read again: the copy is exactly what was checked.
        readOk = EVP_DigestUpdate(md, buf.data(), static_cast<size_t>(n)) == 1;
        for (ssize_t done = 0; writeOk && done < n;) {
            const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            writeOk = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    // Closed before the start: a file still open for writing cannot be run.
    if (out >= 0 && ::close(out) != 0) writeOk = false;
    ::close(in);
    std::string actual;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (readOk && EVP_DigestFinal_ex(md, digest, &len) == 1) actual = hex_encode(digest, static_cast<int>(len));
    EVP_MD_CTX_free(md);
    if (!writeOk) {
        LOG_ERROR("[update] the installer %s could not be copied to %s", program.c_str(), target.c_str());
        remove_dir(dir.c_str());
        return CopyResult::CopyFailed;
    }
    if (actual.empty() || QString::fromStdString(actual).compare(QString::fromUtf8(record.md5), Qt::CaseInsensitive)) {
        remove_dir(dir.c_str());
        return CopyResult::CheckFailed;
    }
    *copy = target;
    return CopyResult::Checked;
}

void UpdateHelper::removeInstallerCopies() {
    const std::string data = get_app_data_dir(false);
    const int dataFd = ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dataFd < 0) return;
    DIR* list = ::fdopendir(dataFd);
    if (!list) {
        ::close(dataFd);
        return;
    }
    std::vector<std::string> names;
    while (const struct dirent* e = ::readdir(list)) {
        if (isCopyFolderName(e->d_name)) names.emplace_back(e->d_name);
    }
    for (const std::string& name : names) removeInstallerCopy(dataFd, name.c_str());
    ::closedir(list);
}

int UpdateHelper::startInstaller(const std::string& program) {
    // The library checked the file when its download ended, but anything
    // able to write the cache folder may have changed it since, and may
    // change it again between any check and a start by its path. So what
    // runs (with elevated rights) is a copy in a folder only this user can
    // write, checked as it is written.
    std::string copy;
    const CopyResult copied = copyCheckedInstaller(program, &copy);
    if (copied == CopyResult::CheckFailed) {
        LOG_ERROR("[update] the installer %s does not match the new version's MD5: removed, not started",
                  program.c_str());
        remove_file(program.c_str());
        emit installerCheckFailed(QString::fromStdString(program));
        return UPDATE_ERR_FILE_CHECK_FAILED;
    }
    if (copied == CopyResult::Checked) {
        if (beforeInstallerStart_) beforeInstallerStart_();
        LOG_INFO("[update] the installer %s starts from its checked copy %s", program.c_str(), copy.c_str());
        if (run_as_admin(copy.c_str(), nullptr, nullptr, 1)) return UPDATE_ERR_OK;
        remove_dir(get_parent_dir(copy).c_str());
    }
    LOG_ERROR("[update] the installer %s could not be started", program.c_str());
    emit installerStartFailed(QString::fromStdString(program));
    return UPDATE_ERR_FAILED;
}

void UpdateHelper::onLastVersion(const update_last_version_data_t* record, int errNo, void* context) {
    auto copy = std::make_shared<update_last_version_data_t>();
    if (record)
        *copy = *record;
    else
        std::memset(copy.get(), 0, sizeof(*copy));
    const CheckContext* ctx = static_cast<const CheckContext*>(context);
    if (ctx && ctx->helper) emit ctx->helper->updateNewVersionPushed(ctx->kind, copy, errNo);
}

void UpdateHelper::onUpdateProgress(const update_progress_data_t* progress, void* helper) {
    if (!progress || !helper) return;
    auto copy = std::make_shared<update_progress_data_t>(*progress);
    emit static_cast<UpdateHelper*>(helper)->updateProgressChanged(copy);
}
