// The program's handle on the update library: configures it with the
// program's identity, starts version checks tagged by why they run, turns
// the library's callbacks into Qt signals, starts and stops the download of a
// new version and starts the downloaded installer with elevated rights.
//
// Check kinds: 0 a check someone asked for, 1 the delayed check, 2 the
// periodic check. Both signals are emitted on the library's worker threads
// (checkUpdate's answer from the stored record on the caller's thread);
// receivers on the GUI thread get them queued. Each emission carries its own
// copy of the record.
//
// The running version is turned into the library's version code. A code
// outside 1..INT_MAX (a version of 21.48 or later, or one that is not a
// number) is refused before the handle is made: the handle then stays null,
// every call answers UPDATE_ERR_INVALID_PARAM and no check ever reports.
#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "update.h"

class UpdateHelper : public QObject {
    Q_OBJECT
public:
    enum CheckKind { kCheckRequested = 0, kCheckDelayed = 1, kCheckPeriodic = 2 };

    // The process-wide helper for the running program's version, made on
    // first use. It is destroyed with the application object (or by
    // releaseInstance), before the update library's own statics go; the
    // next instance() after that makes a new one.
    static UpdateHelper* instance();
    static void releaseInstance();

    // A helper for `version` (the running version's text). The program uses
    // instance(); tests make their own.
    explicit UpdateHelper(const std::string& version, QObject* parent = nullptr);
    ~UpdateHelper() override;

    // The version text as a number: four pieces become
    // "%d%02d%02d%04d" read back as a number ("1.2.3.4" -> 102030004); any
    // other text loses its dots ("2.3" -> 23); not a number -> 0. The result
    // may lie outside what the library takes (see isValidVersionCode).
    static int64_t versionCode(const char* version);
    static bool isValidVersionCode(int64_t code);

    bool isValid() const { return handle_ != nullptr; }

    void checkUpdate(bool forceRequest);
    int requestLastVersion();
    int addDelayCheckTask(int seconds);
    int addPeriodicCheckTask(int seconds);
    int getLastVersion(update_last_version_data_t* out);
    int getUpdateProgress(update_progress_data_t* out);
    bool hasNewVersion();
    // A newer version is known and the service marks it forced (isForce 0).
    bool isForceUpdate();
    bool isUpdating();
    std::string getDownloadFile();
    int startUpdate();
    int stopUpdate();
    int clearOldCache();
    int clearAllCache();
    // Starts the installer through the elevation layer. Detached: on a thread
    // of its own, answering 0 at once; otherwise on the caller's thread,
    // answering 0 when it started, UPDATE_ERR_FILE_CHECK_FAILED when its
    // check failed and 1 when it could not start. 2 for a null path.
    // What starts is a copy of the file in a folder of its own that only
    // this user can write (made fresh for each start in the data folder),
    // whose MD5, taken over the bytes written to it, is compared with the
    // known newer version's: a file that differs (changed in the cache folder
    // since the download, or no newer version known), or is no regular file
    // (a FIFO is refused without being read), is deleted, not started, and
    // reported through installerCheckFailed. So nothing put at the path after
    // the check is started. An installer that cannot be copied or started is
    // logged and reported through installerStartFailed. Both come from the
    // thread that tried (so at once when not detached). The copy is made
    // executable (the update library writes the file as a plain one); copies
    // stay until the next helper is made, since an elevation prompt may hold
    // the start for as long as the user takes.
    int runInstaller(const char* path, bool detached);

    // Called on the starting thread once the installer has passed its check,
    // right before it is started: tests change the file at its path there.
    void setBeforeInstallerStart(std::function<void()> hook) { beforeInstallerStart_ = std::move(hook); }

signals:
    // errNo is the query's own result: 0, or the library's error number when
    // the check failed (the record is then the last stored one).
    void updateNewVersionPushed(int kind, std::shared_ptr<update_last_version_data_t> record, int errNo);
    void updateProgressChanged(std::shared_ptr<update_progress_data_t> progress);
    void installerStartFailed(QString path);
    void installerCheckFailed(QString path);

private:
    struct CheckContext {
        UpdateHelper* helper;
        int kind;
    };

    static void onLastVersion(const update_last_version_data_t* record, int errNo, void* context);
    static void onUpdateProgress(const update_progress_data_t* progress, void* helper);
    enum class CopyResult { Checked, CheckFailed, CopyFailed };
    int startInstaller(const std::string& program);
    CopyResult copyCheckedInstaller(const std::string& program, std::string* copy);
    static void removeInstallerCopies();

    void* handle_ = nullptr;
    CheckContext requested_{this, kCheckRequested};
    CheckContext delayed_{this, kCheckDelayed};
    CheckContext periodic_{this, kCheckPeriodic};
    // Detached installer starts still running; the destructor waits for
    // them, since they report through this object.
    std::mutex startersMutex_;
    std::condition_variable startersDone_;
    int starters_ = 0;
    std::function<void()> beforeInstallerStart_;
};
