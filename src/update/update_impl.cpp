/*
 * Runs version queries and installer downloads as jobs on a small worker pool, clears cached files
 * and lets a shared timer start further queries. A successful query stores its release record; an
 * update run copies that record, downloads to a ".tmp" file, renames it and compares the MD5.
 * mutex_ guards the configuration, the stored records and the check tasks and is released before a
 * callback is made. call_gate_ is held during a callback, so that uninit can wait for it and then
 * bar later ones through alive_. The order is init, a query that finds a newer version,
 * start_update, and at the end uninit followed by delete_later.
 */
#include "update_impl.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "common/json/json_helpers.h"
#include "common/net/http.h"
#include "common/utils/file_utils.h"
#include "common/utils/text_utils.h"
#include "update_timer.h"

#ifndef UPDATE_DEFAULT_HOST
// Used until set_service_host replaces it; a build may define its own value.
#define UPDATE_DEFAULT_HOST "https://upgrade.orvcloud.com"
#endif

namespace update {

namespace {

const int kQueryTimeoutSeconds = 10;
const int kDownloadTimeoutSeconds = 30;
const size_t kMaxCacheName = 255;

// Guards the text behind host_text(). Hold it for as long as the returned reference is used.
std::mutex g_host_mutex;
std::string& host_text() {
    // Allocated once and not destroyed, so a worker still asking for the host while the process
    // exits finds it intact.
    static std::string* host = new std::string(UPDATE_DEFAULT_HOST);
    return *host;
}

// Copies a text into a fixed field, cut to the field size less one byte,
// the rest zero-filled.
template <size_t N>
void copy_text(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    copy_utf8_text(field, N, text);
}

template <size_t N>
std::string field_text(const char (&field)[N]) {
    // strnlen stops at the field's end, so a field without a terminator is not read past: 32
    // filled bytes in appId give a 32-byte text.
    return std::string(field, strnlen(field, N));
}

bool config_valid(const update_config_t& c) {
    // Runs on the caller's own record, before init has terminated the fields, hence field_text
    // instead of plain C string calls. appType and deviceId are left unchecked, as any value of
    // them is accepted.
    return !field_text(c.projectId).empty() && !field_text(c.appId).empty() && !field_text(c.cache_dir).empty() &&
           !field_text(c.version).empty() && c.versionCode > 0;
}

// The service receives the values as they are; only bytes that cannot stand
// in a URL (spaces, controls, "&", "#" ...) are percent-encoded, which leaves
// every ordinary value untouched.
std::string query_value(const std::string& value) {
    bool plain = true;
    // The unsigned type matters: isalnum is undefined for negative values, which bytes above 127
    // would give with a signed char.
    for (unsigned char c : value) {
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_')) {
            plain = false;
            break;
        }
    }
    // "1.2.3-rc_4" is returned as it is; "a b" goes through url_encode as a whole.
    return plain ? value : url_encode(value.c_str());
}

// The download address comes from the service's reply: one that is not
// http or https would have the download read something else (a local file,
// FTP, LDAP ...) into the cache, so such a release is not usable.
bool record_usable(const update_last_version_data_t& r) {
    // Without a newer version the other fields are zero, so the tests below would refuse a valid
    // "nothing new" answer.
    if (r.has_new == 0) return true;
    return r.version[0] != '\0' && r.title[0] != '\0' && r.md5[0] != '\0' &&
           zentoc::http::is_web_url(r.down_url) && r.version_code >= 0 && r.size != 0;
}

}  // namespace

zentoc::client::client_context& lib_ctx() {
    // Never destroyed: the delete-later threads are detached and may still
    // log while the process exits.
    static zentoc::client::client_context* ctx = new zentoc::client::client_context("[update]");
    return *ctx;
}

std::string service_host() {
    // The copy is made under the lock, so a later set_service_host cannot change the text while a
    // query builds its URL from it.
    std::lock_guard<std::mutex> lock(g_host_mutex);
    return host_text();
}

void set_service_host(const char* host) {
    std::lock_guard<std::mutex> lock(g_host_mutex);
    // A std::string must not be built from a null pointer, so null becomes an empty text.
    host_text() = host ? host : "";
}

// Version and title come from the service. With both kinds of separator replaced they stay within
// a single file name and cannot point into another folder: "a/b\c" becomes "a_b_c".
static std::string safe_name_part(std::string text) {
    std::replace(text.begin(), text.end(), '/', '_');
    std::replace(text.begin(), text.end(), '\\', '_');
    return text;
}

std::string cache_file_name(const std::string& app_id, const std::string& version, const std::string& title) {
    std::string name = app_id + "_" + safe_name_part(version) + "_" + safe_name_part(title);
    // The cut is in bytes and takes the end of the title first. With the terminated record fields
    // the longest name is 31 + 1 + 15 + 1 + 127 = 175 bytes, so it acts only when a caller passes
    // longer parts.
    if (name.size() > kMaxCacheName) name.resize(kMaxCacheName);
    return name;
}

// Must build its parts exactly as cache_file_name does, or clear_old_cache would delete the
// installer it means to keep. The closing underscore ends the version, so the prefix for "1.2"
// does not match a file of "1.20".
std::string cache_file_prefix(const std::string& app_id, const std::string& version) {
    return app_id + "_" + safe_name_part(version) + "_";
}

bool md5_equal(const std::string& a, const std::string& b) {
    // Two empty texts count as different, so a missing checksum cannot pass as a match.
    if (a.size() != b.size() || a.empty()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Case is ignored because the service may send the hexadecimal digits in upper or lower
        // case. The casts keep tolower within its valid range.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// What stands at `path` when it is not a regular file (the link itself is
// looked at, not what it names); null for a regular file or nothing.
const char* other_than_file(const std::string& path, bool* folder) {
    struct stat st;
    *folder = false;
    // A failing lstat is treated as nothing being there; the later file calls then meet whatever
    // the cause was.
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
    *folder = S_ISDIR(st.st_mode);
    // Reported through *folder as well, because the caller needs remove_dir for it and remove_file
    // for the other kinds.
    if (*folder) return "a folder";
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    // Regular files, folders, links, FIFOs and sockets are dealt with above, which leaves
    // character and block devices.
    return "a device";
}

// ---- lifecycle ---------------------------------------------------------------

update_impl::update_impl() : pool_(2) {
    // Zeros are meaningful states: stage 0 is UPDATE_STAGE_IDLE, and has_new 0 makes start_update
    // refuse until a query has found a newer version.
    std::memset(&config_, 0, sizeof(config_));
    std::memset(&last_version_, 0, sizeof(last_version_));
    std::memset(&progress_, 0, sizeof(progress_));
}

// The C caller cannot hold a shared_ptr, so the object owns itself through self_ until
// delete_later takes that reference. Shared ownership is also what lets add_check_task use
// shared_from_this.
std::shared_ptr<update_impl> update_impl::create() {
    std::shared_ptr<update_impl> impl(new update_impl());
    impl->self_ = impl;
    return impl;
}

update_impl::~update_impl() { UPDATE_LOG(2, "%s this=%p", "update_impl::~update_impl", static_cast<void*>(this)); }

int update_impl::init(const update_config_t* config) {
    UPDATE_LOG(2, "%s this=%p", "update_impl::init", static_cast<void*>(this));
    // Checked before alive_ is set, so a refused configuration leaves the object uninitialised
    // instead of half started.
    if (config == nullptr || !config_valid(*config)) {
        UPDATE_LOG(2, "%s end, this=%p, ret=%d", "update_impl::init", static_cast<void*>(this), 2);
        return UPDATE_ERR_INVALID_PARAM;
    }
    // The exchange tests and sets in one step: of two calls at once only one sees false and goes
    // on.
    if (alive_.exchange(true)) {
        UPDATE_LOG(2, "%s end, this=%p, ret=%d", "update_impl::init", static_cast<void*>(this), 6);
        return UPDATE_ERR_MULTI_INIT;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        config_ = *config;
        // The caller's texts need not be terminated within their fields.
        config_.projectId[sizeof(config_.projectId) - 1] = '\0';
        config_.appId[sizeof(config_.appId) - 1] = '\0';
        config_.deviceId[sizeof(config_.deviceId) - 1] = '\0';
        config_.cache_dir[sizeof(config_.cache_dir) - 1] = '\0';
        config_.version[sizeof(config_.version) - 1] = '\0';
    }
    UPDATE_LOG(2, "%s end, this=%p, ret=%d", "update_impl::init", static_cast<void*>(this), 0);
    return 0;
}

// Ends the handle's activity towards its caller but does not set cancel_: a download under way
// goes on, without callbacks, and delays the freeing. That is why update_stop_update belongs
// before it.
int update_impl::uninit() {
    UPDATE_LOG(2, "%s this=%p", "update_impl::uninit", static_cast<void*>(this));
    {
        // Waits for a callback that is under way on a worker thread.
        std::lock_guard<std::recursive_mutex> gate(call_gate_);
        // alive_ is cleared under the gate, so a callback has either returned by now or will find
        // the flag false. The gate is recursive, so a callback may destroy its own handle without
        // blocking itself.
        alive_.store(false);
    }
    // Taken only after the gate is released. A callback holds the gate and may call exports that
    // lock mutex_; waiting for the gate with mutex_ held would deadlock with it.
    std::lock_guard<std::mutex> lock(mutex_);
    remove_check_task_locked(false);
    remove_check_task_locked(true);
    // The emptied configuration also stops latecomers: request_last_version finds no version, and
    // a run still queued finds no address or folder and ends with UPDATE_ERR_CONFIG_EXCEPT.
    std::memset(&config_, 0, sizeof(config_));
    std::memset(&last_version_, 0, sizeof(last_version_));
    std::memset(&progress_, 0, sizeof(progress_));
    return 0;
}

void update_impl::delete_later() {
    UPDATE_LOG(2, "%s this=%p", "update_impl::delete_later", static_cast<void*>(this));
    // Moving self_ out ends the self-ownership. From here on the object lives through this local
    // copy, the thread's copy and any timer callback that has locked its weak pointer.
    std::shared_ptr<update_impl> self = std::move(self_);
    // The thread is separate because the caller may be one of the pool's own workers, inside a
    // callback; shutting the pool down there would mean waiting for itself.
    std::thread([self]() mutable {
        // Queued jobs captured a raw this, so the pool must be finished before the reference is
        // dropped.
        self->pool_.shutdown();
        UPDATE_LOG(2, "%s end, this=%p", "update_impl::delete_later", static_cast<void*>(self.get()));
        // A timer callback that still holds a reference frees the handle when
        // it returns; otherwise this is the last one.
        self.reset();
    }).detach();
}

// Call with call_gate_ held. uninit clears alive_ only under that gate, so a true answer holds
// until the callback has returned.
bool update_impl::call_gate_enter() { return alive_.load(); }

// ---- version query -------------------------------------------------------------

int update_impl::request_last_version(update_last_version_callback callback, void* user) {
    std::string version;
    int version_code = 0;
    {
        // The two values are copied under the lock and used after it, so logging and queueing do
        // not hold up other callers.
        std::lock_guard<std::mutex> lock(mutex_);
        version = field_text(config_.version);
        version_code = config_.versionCode;
    }
    UPDATE_LOG(2, "%s this=%p, version=%s, version_code=%d, callback=%p", "update_impl::request_last_version",
               static_cast<void*>(this), version.c_str(), version_code, reinterpret_cast<void*>(callback));
    // init refuses an empty version, so this is the case of a handle not initialised or already
    // cleared by uninit.
    if (version.empty()) return UPDATE_ERR_INVALID_PARAM;
    // The raw this is enough, since delete_later keeps the object until the pool has shut down.
    // on_check_timer comes through here too, so timed and requested checks share one path.
    pool_.submit([this, callback, user]() { query_job(callback, user); });
    return 0;
}

void update_impl::query_job(update_last_version_callback callback, void* user) {
    // A handle destroyed before its query started has no configuration left
    // to ask with, and nobody to tell.
    if (!alive_.load()) {
        UPDATE_LOG(2, "%s skipped, this=%p, destroyed", "update_impl::query_job", static_cast<void*>(this));
        return;
    }
    update_config_t config;
    {
        // Works on a copy, so that mutex_ is free during the network request; the getters and
        // stop_update would otherwise wait for the reply or its timeout.
        std::lock_guard<std::mutex> lock(mutex_);
        config = config_;
    }
    update_last_version_data_t record;
    std::memset(&record, 0, sizeof(record));
    const int ret = query_last_version(config, &record);
    {
        // Success replaces the stored record. Failure leaves it and hands the older one to the
        // callback, which is why ret is passed along.
        std::lock_guard<std::mutex> lock(mutex_);
        if (ret == 0)
            last_version_ = record;
        else
            record = last_version_;
    }
    UPDATE_LOG(2, "%s this=%p, ret=%d, has_new=%d, version=%s, descript=%s", "update_impl::query_job",
               static_cast<void*>(this), ret, record.has_new, record.version, record.description);
    if (callback != nullptr) {
        // mutex_ has been released by now, so the callback may call the exports, which lock it
        // themselves.
        std::lock_guard<std::recursive_mutex> gate(call_gate_);
        if (call_gate_enter()) callback(&record, ret, user);
    }
}

int update_impl::query_last_version(const update_config_t& config, update_last_version_data_t* out) {
    static const char* const kName = "update_impl::query_last_version";
    const std::string url = service_host() + "/upgrade/getNewVersion";
    zentoc::http::query_map query;
    query["appId"] = query_value(field_text(config.appId));
    query["appType"] = std::to_string(config.appType);
    query["deviceId"] = query_value(field_text(config.deviceId));
    query["projectId"] = query_value(field_text(config.projectId));
    query["version"] = query_value(field_text(config.version));
    query["versionCode"] = std::to_string(config.versionCode);

    std::string response;
    const int status = zentoc::http::sync(zentoc::http::method_get, url.c_str(), nullptr, &query, nullptr, 0,
                                          kQueryTimeoutSeconds, &response, false);
    // A 401 goes on to the parser, so that its body can report an errorCode. Other answers, such
    // as 404 or 500, count as no usable reply and give UPDATE_ERR_NET_DISCONNECT.
    if (status != 200 && status != 401) {
        UPDATE_LOG(3, "%s failed, this=%p, url=%s, status=%d", kName, static_cast<void*>(this), url.c_str(), status);
        return UPDATE_ERR_NET_DISCONNECT;
    }
    UPDATE_LOG(1, "%s this=%p, status=%d, response=%s", kName, static_cast<void*>(this), status, response.c_str());
    const Json::Value root = json_parse(response.c_str());
    if (!root.isObject()) {
        UPDATE_LOG(3, "%s failed, this=%p, reply is not a JSON object", kName, static_cast<void*>(this));
        return UPDATE_ERR_NET_SERVER_EXCEPT;
    }
    // A reply without errorCode counts as successful; the check of "result" below still has to
    // pass.
    const int error_code = json_get_int(root, "errorCode", 0);
    if (error_code != 0) {
        UPDATE_LOG(3, "%s failed, this=%p, errorCode=%d", kName, static_cast<void*>(this), error_code);
        return UPDATE_ERR_NET_SERVER_EXCEPT;
    }
    const Json::Value result = json_get_member(root, "result");
    // Anything but an object cannot tell whether a newer version exists.
    if (!result.isObject()) {
        UPDATE_LOG(3, "%s failed, this=%p, no result", kName, static_cast<void*>(this));
        return UPDATE_ERR_NET_SERVER_EXCEPT;
    }

    // Clears the record first, so that a "nothing new" answer leaves all other fields at zero.
    std::memset(out, 0, sizeof(*out));
    // Folded to 0 or 1 whatever number is sent; recommand and isForce below are passed on
    // unchanged.
    out->has_new = json_get_int(result, "hasNew", 0) != 0 ? 1 : 0;
    if (out->has_new) {
        copy_text(out->version, json_get_string(result, "version", ""));
        out->version_code = json_get_int(result, "versionCode", 0);
        copy_text(out->title, json_get_string(result, "title", ""));
        // A size past what the record holds (the getter clamps 1e30 and
        // 2^64-1 alike to its maximum) bounds nothing: it is refused as 0,
        // like a negative one.
        const uint64_t size = json_get_uint64(result, "size", 0);
        // 9223372036854775807 is the largest size kept; one more becomes 0, and record_usable then
        // refuses the release.
        out->size = size > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(size);
        copy_text(out->md5, json_get_string(result, "md5", ""));
        copy_text(out->down_url, json_get_string(result, "downUrl", ""));
        copy_text(out->description, json_get_string(result, "description", ""));
        copy_text(out->publish_time, json_get_string(result, "publishTime", ""));
        out->recommand = json_get_int(result, "recommand", 0);
        out->is_force = json_get_int(result, "isForce", 0);
        copy_text(out->model, json_get_string(result, "model", ""));
        copy_text(out->hardware, json_get_string(result, "hardware", ""));
    }
    // An incomplete release fails the whole query, so query_job keeps the earlier record instead
    // of storing one that start_update could not use.
    if (!record_usable(*out)) {
        UPDATE_LOG(3, "%s failed, this=%p, incomplete release data", kName, static_cast<void*>(this));
        return UPDATE_ERR_NET_SERVER_EXCEPT;
    }
    return 0;
}

int update_impl::get_last_version(update_last_version_data_t* out) {
    if (out == nullptr) return UPDATE_ERR_INVALID_PARAM;
    // Copied under the lock, so the caller does not get a mix of two query results.
    std::lock_guard<std::mutex> lock(mutex_);
    *out = last_version_;
    return 0;
}

int update_impl::get_update_progress(update_progress_data_t* out) {
    if (out == nullptr) return UPDATE_ERR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(mutex_);
    *out = progress_;
    return 0;
}

int update_impl::get_download_file(char* buffer, int size) {
    if (buffer == nullptr || size < 1) return UPDATE_ERR_INVALID_PARAM;
    // Zeroing the whole buffer provides the terminator wherever the path is cut, and the empty
    // text when no newer version is known.
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::lock_guard<std::mutex> lock(mutex_);
    if (last_version_.has_new && last_version_.version[0] != '\0') {
        const std::string path = field_text(config_.cache_dir) + "/" +
                                 cache_file_name(field_text(config_.appId), field_text(last_version_.version),
                                                 field_text(last_version_.title));
        // Copies at most size - 1 bytes: a 20-byte path with size 8 gives 7 bytes and the
        // terminator. The path is given whether or not the file has been downloaded.
        std::memcpy(buffer, path.data(), std::min(path.size(), static_cast<size_t>(size - 1)));
    }
    return 0;
}

// ---- update run ------------------------------------------------------------------

struct update_impl::progress_context {
    // Carries the run through the download's untyped user pointer. It lives on run_download's
    // stack, so it is valid only while that method runs; progress points to the record that
    // start_update_thread owns.
    update_impl* impl;
    update_progress_callback callback;
    void* user;
    update_progress_data_t* progress;
};

int update_impl::start_update(bool use_cache, update_progress_callback callback, void* user) {
    static const char* const kName = "update_impl::start_update";
    UPDATE_LOG(2, "%s this=%p, use_cache=%d, callback=%p", kName, static_cast<void*>(this), use_cache ? 1 : 0,
               reinterpret_cast<void*>(callback));
    if (callback == nullptr) return UPDATE_ERR_INVALID_PARAM;
    {
        // Test and stage change share one lock, so two calls at once cannot both start a run.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!last_version_.has_new) {
            UPDATE_LOG(3, "%s failed, this=%p, err_no=%d, err_msg=%s", kName, static_cast<void*>(this),
                       UPDATE_ERR_NO_NEW_VERSION, "not has new version");
            return UPDATE_ERR_NO_NEW_VERSION;
        }
        if (progress_.stage != UPDATE_STAGE_IDLE && progress_.stage != UPDATE_STAGE_FINISHED) {
            UPDATE_LOG(3, "%s failed, this=%p, updating, stage=%d", kName, static_cast<void*>(this), progress_.stage);
            return UPDATE_ERR_UPDATING;
        }
        std::memset(&progress_, 0, sizeof(progress_));
        // Set here and not in the job, so a second call is refused with UPDATE_ERR_UPDATING even
        // while the first run still waits in the queue.
        progress_.stage = UPDATE_STAGE_PREPARING;
        // Drops a stop meant for an earlier run. A stop that comes after this lock is released
        // applies to the new one.
        cancel_.store(false);
        clear_cache_ = false;
    }
    pool_.submit([this, use_cache, callback, user]() { start_update_thread(use_cache, callback, user); });
    return 0;
}

int update_impl::stop_update(bool clear_cache) {
    UPDATE_LOG(2, "%s this=%p, clear_cache=%d", "update_impl::stop_update", static_cast<void*>(this),
               clear_cache ? 1 : 0);
    std::lock_guard<std::mutex> lock(mutex_);
    // A run that sees cancel_ then locks mutex_ to read clear_cache_, so it gets the value that
    // belongs to this stop. Once the download has succeeded, a stop only silences the callback;
    // the file check still decides the result.
    clear_cache_ = clear_cache;
    cancel_.store(true);
    return 0;
}

void update_impl::notify_update_progress(update_progress_data_t* progress, update_progress_callback callback,
                                         void* user) {
    copy_text(progress->err_msg, std::string(update_err_msg(progress->err_no)));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before the cancel test below, so a cancelled run still shows its end to
        // update_get_update_progress and lets start_update begin another.
        progress_ = *progress;
    }
    if (callback == nullptr || cancel_.load()) return;
    UPDATE_LOG(1, "%s this=%p, callback=%p, stage=%d, progress=%d, err_no=%d, err_msg=%s",
               "update_impl::notify_update_progress", static_cast<void*>(this), reinterpret_cast<void*>(callback),
               progress->stage, progress->progress, progress->err_no, progress->err_msg);
    std::lock_guard<std::recursive_mutex> gate(call_gate_);
    // cancel_ is tested again because a stop may have come during the wait for the gate. Query
    // callbacks use the same gate, so the two workers do not run callbacks at the same time.
    if (call_gate_enter() && !cancel_.load()) callback(progress, user);
}

bool update_impl::on_download_progress(void* user, int64_t total, int64_t done) {
    progress_context* ctx = static_cast<progress_context*>(user);
    update_impl* self = ctx->impl;
    // Returning false tells the download to stop.
    if (self->cancel_.load()) return false;
    int percent = 0;
    if (total > 0) {
        // done * 100 cannot overflow for any size a file system holds.
        const int64_t whole = (done >= total) ? 100 : (done * 100) / total;
        // One percent is held back until the file check has passed: 100 of 200 bytes gives 49, and
        // 200 of 200 gives 99. The lower bound keeps 1 of 200 at 0 instead of -1. An unknown total
        // stays at 0.
        percent = static_cast<int>(std::max<int64_t>(0, whole - 1));
    }
    // Only a changed percent is reported, so many small blocks do not each cause a callback.
    if (percent != ctx->progress->progress) {
        ctx->progress->progress = percent;
        self->notify_update_progress(ctx->progress, ctx->callback, ctx->user);
    }
    // Asked again because the callback just made may itself have stopped the update.
    return !self->cancel_.load();
}

void update_impl::start_update_thread(bool use_cache, update_progress_callback callback, void* user) {
    static const char* const kName = "update_impl::start_update_thread";
    UPDATE_LOG(2, "%s this=%p, use_cache=%d, callback=%p", kName, static_cast<void*>(this), use_cache ? 1 : 0,
               reinterpret_cast<void*>(callback));
    update_progress_data_t progress;
    std::memset(&progress, 0, sizeof(progress));
    progress.stage = UPDATE_STAGE_PREPARING;
    notify_update_progress(&progress, callback, user);

    progress.err_no = run_download(use_cache, callback, user, &progress);
    // Each way out of run_download passes here. Without this stage, start_update would keep
    // answering UPDATE_ERR_UPDATING.
    progress.stage = UPDATE_STAGE_FINISHED;
    notify_update_progress(&progress, callback, user);
    UPDATE_LOG(2, "%s end, this=%p, callback=%p, err_no=%d, err_msg=%s", kName, static_cast<void*>(this),
               reinterpret_cast<void*>(callback), progress.err_no, progress.err_msg);
}

int update_impl::run_download(bool use_cache, update_progress_callback callback, void* user,
                              update_progress_data_t* progress) {
    static const char* const kName = "update_impl::start_update_thread";
    std::string url, dir, name, md5;
    int64_t size = 0;
    {
        // The run keeps its own copy, so a query that finishes meanwhile cannot pair one release's
        // address with another's checksum.
        std::lock_guard<std::mutex> lock(mutex_);
        url = field_text(last_version_.down_url);
        dir = field_text(config_.cache_dir);
        md5 = field_text(last_version_.md5);
        size = last_version_.size;
        if (last_version_.version[0] != '\0' || last_version_.title[0] != '\0')
            name = cache_file_name(field_text(config_.appId), field_text(last_version_.version),
                                   field_text(last_version_.title));
    }
    if (url.empty() || dir.empty() || name.empty() || md5.empty() || size == 0) {
        UPDATE_LOG(3, "%s failed, this=%p, release data incomplete", kName, static_cast<void*>(this));
        return UPDATE_ERR_CONFIG_EXCEPT;
    }

    progress->stage = UPDATE_STAGE_DOWNLOADING;
    progress->progress = 0;
    notify_update_progress(progress, callback, user);

    const std::string target = dir + "/" + name;
    // The unfinished download has a name of its own; the installer's name is used only once all
    // bytes have arrived.
    const std::string partial_name = name + ".tmp";
    const std::string partial = dir + "/" + partial_name;
    // What is not a regular file where the installer or its partial download
    // belongs is no file of this run: it goes, as one that fails its check.
    // A folder goes with what it holds; links in it are unlinked, never
    // followed. What cannot be removed is named, since the run then fails.
    for (const std::string& path : {partial, target}) {
        bool folder = false;
        if (const char* what = other_than_file(path, &folder)) {
            const bool removed = folder ? remove_dir(path.c_str()) : remove_file(path.c_str());
            UPDATE_LOG(3, "%s this=%p, %s instead of a regular file, %s: %s", kName, static_cast<void*>(this), what,
                       removed ? "removed" : "could not be removed", path.c_str());
        }
    }
    if (file_exists(target.c_str())) {
        // An installer with the right MD5 ends the run without any network access; one with a
        // wrong MD5 is deleted below and fetched again.
        if (md5_equal(md5_hex_of_file(target.c_str()), md5)) {
            UPDATE_LOG(2, "%s this=%p, installer already complete: %s", kName, static_cast<void*>(this),
                       target.c_str());
            progress->progress = 100;
            notify_update_progress(progress, callback, user);
            return 0;
        }
        remove_file(target.c_str());
    } else {
        // Needed only here: when the target exists, its folder does too.
        make_dirs((dir + "/").c_str());
    }
    if (!use_cache) {
        remove_file(target.c_str());
        remove_file(partial.c_str());
    } else if (file_exists(partial.c_str()) && get_file_size(partial.c_str()) > size) {
        // More than the whole installer cannot be its beginning; asking the
        // server to continue past its end would only earn a 416.
        UPDATE_LOG(2, "%s this=%p, partial download larger than the installer, removed", kName,
                   static_cast<void*>(this));
        // With an announced size of 1000, a part of 1001 bytes goes and one of 1000 stays.
        remove_file(partial.c_str());
    }

    progress_context ctx{this, callback, user, progress};
    // A partial download that the server does not continue (any answer but a
    // 206 from its end; a 416 that does not make it the installer) or whose
    // continuation fails the checksum is dropped and the installer fetched
    // afresh, once: kept, it would fail every later run the same way.
    for (int attempt = 0;; ++attempt) {
        // Measured before the download, which changes the file; it tells below whether a bad
        // result can be blamed on old bytes.
        const bool resuming = use_cache && get_file_size(partial.c_str()) > 0;
        bool refused = false;
        // The installer is never taken past its announced size: a peer that
        // keeps sending would otherwise fill the disk before the checksum
        // could say no.
        const bool downloaded = zentoc::http::download(url.c_str(), nullptr, kDownloadTimeoutSeconds, dir.c_str(),
                                                       partial_name.c_str(), &update_impl::on_download_progress, &ctx,
                                                       use_cache, zentoc::http::kDownloadTotalSeconds, size, &refused);
        // Only a download that did not complete counts as cancelled; a complete one goes on to its
        // check even if a stop arrived at the last moment.
        if (!downloaded && cancel_.load()) {
            bool clear = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                clear = clear_cache_;
            }
            if (clear) remove_file(partial.c_str());
            UPDATE_LOG(2, "%s canceled, this=%p, clear_cache=%d", kName, static_cast<void*>(this), clear ? 1 : 0);
            return UPDATE_ERR_CANCELED;
        }
        const int result = downloaded ? check_download(partial, target, md5, callback, user, progress)
                                      : UPDATE_ERR_DOWNLOAD_FAILED;
        // Resuming 400 of 1000 bytes and ending with a wrong MD5 starts over once; on the second
        // attempt the same error is returned. A fresh download with a wrong MD5 is not repeated,
        // as no old bytes can be the cause. A broken connection is not either, and its part is
        // kept.
        const bool start_over =
            resuming && attempt == 0 && result != 0 && (refused || result == UPDATE_ERR_FILE_CHECK_FAILED);
        if (!start_over) {
            if (!downloaded) {
                UPDATE_LOG(3, "%s download failed, this=%p, url=%s", kName, static_cast<void*>(this),
                           zentoc::http::url_without_query(url).c_str());
            }
            // A part that broke off during a proper continuation stays for
            // a resume; one the server would not continue does not.
            if (refused) remove_file(partial.c_str());
            return result;
        }
        UPDATE_LOG(2, "%s this=%p, partial download not continued (refused=%d, err=%d), downloading afresh", kName,
                   static_cast<void*>(this), refused ? 1 : 0, result);
        // After a refusal the part is still here; after a failed check it was already renamed and
        // deleted. Removing both names covers either case.
        remove_file(partial.c_str());
        remove_file(target.c_str());
        // What the dropped part counted is gone with it.
        if (progress->progress != 0) {
            progress->progress = 0;
            notify_update_progress(progress, callback, user);
        }
    }
}

int update_impl::check_download(const std::string& partial, const std::string& target, const std::string& md5,
                                update_progress_callback callback, void* user, update_progress_data_t* progress) {
    static const char* const kName = "update_impl::start_update_thread";
    // The file is renamed first and hashed under its final name. A run interrupted in between does
    // no harm to the next one, which checks an existing target again.
    if (!move_file(partial.c_str(), target.c_str())) {
        UPDATE_LOG(3, "%s rename failed, this=%p, from=%s", kName, static_cast<void*>(this), partial.c_str());
        return UPDATE_ERR_DOWNLOAD_FAILED;
    }
    const std::string actual = md5_hex_of_file(target.c_str());
    if (!md5_equal(actual, md5)) {
        UPDATE_LOG(3, "%s file check failed, this=%p, md5=%s, expected=%s", kName, static_cast<void*>(this),
                   actual.c_str(), md5.c_str());
        // Must not stay, since update_get_download_file names this path. With the part renamed and
        // deleted, nothing is left to resume either.
        remove_file(target.c_str());
        return UPDATE_ERR_FILE_CHECK_FAILED;
    }
    // The stage is still UPDATE_STAGE_DOWNLOADING here; start_update_thread reports the finish
    // afterwards.
    progress->progress = 100;
    notify_update_progress(progress, callback, user);
    return 0;
}

// ---- cache -------------------------------------------------------------------------

namespace {
// State of one walk through the cache folder. Paths are gathered first and deleted afterwards, so
// the folder does not change while it is being listed.
struct clear_walk {
    std::string prefix;
    std::string keep;  // empty: keep nothing
    std::vector<std::string> doomed;
};

bool collect_cache_file(const char* path, bool is_dir, void* user) {
    clear_walk* walk = static_cast<clear_walk*>(user);
    if (is_dir) return true;
    const std::string name = get_file_name(path);
    // The prefix ends in an underscore, so files of appId "app2" do not match "app_". Names
    // without the prefix belong to others and are left alone.
    if (name.compare(0, walk->prefix.size(), walk->prefix) != 0) return true;
    // Matching by prefix keeps the version's ".tmp" part as well as its installer.
    if (!walk->keep.empty() && name.compare(0, walk->keep.size(), walk->keep) == 0) return true;
    walk->doomed.push_back(path);
    return true;
}
}  // namespace

int update_impl::clear_cache(bool keep_new_version) {
    const char* name = keep_new_version ? "update_impl::clear_old_cache" : "update_impl::clear_all_cache";
    clear_walk walk;
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dir = field_text(config_.cache_dir);
        walk.prefix = field_text(config_.appId) + "_";
        // Without a known newer version keep stays empty, and clear_old_cache then removes the
        // same files as clear_all_cache.
        if (keep_new_version && last_version_.has_new && last_version_.version[0] != '\0')
            walk.keep = cache_file_prefix(field_text(config_.appId), field_text(last_version_.version));
    }
    UPDATE_LOG(2, "%s this=%p, cache_dir=%s, keep=%s", name, static_cast<void*>(this), dir.c_str(), walk.keep.c_str());
    // A missing folder counts as already cleared. After uninit the folder and appId are empty, and
    // the bare "_" prefix must not be used to pick files.
    if (dir.empty() || walk.prefix == "_" || !file_exists(dir.c_str())) return 0;
    if (!walk_dir(dir.c_str(), &collect_cache_file, &walk)) {
        UPDATE_LOG(3, "%s failed, this=%p, cannot list %s", name, static_cast<void*>(this), dir.c_str());
        return UPDATE_ERR_FAILED;
    }
    for (const std::string& path : walk.doomed) remove_file(path.c_str());
    return 0;
}

int update_impl::clear_all_cache() { return clear_cache(false); }
int update_impl::clear_old_cache() { return clear_cache(true); }

// ---- check tasks ------------------------------------------------------------------

int update_impl::add_check_task(bool periodic, int seconds, update_last_version_callback callback, void* user) {
    const char* name = periodic ? "update_impl::add_periodic_check_task" : "update_impl::add_delay_check_task";
    UPDATE_LOG(2, periodic ? "%s this=%p, periodic=%d, callback=%p" : "%s this=%p, delay=%d, callback=%p", name,
               static_cast<void*>(this), seconds, reinterpret_cast<void*>(callback));
    if (callback == nullptr) return UPDATE_ERR_INVALID_PARAM;
    // Multiplied in 64 bits and then limited: 3000000 seconds would be 3000000000 ms, beyond the
    // 32-bit maximum of 2147483647, and is cut to that.
    const int64_t ms64 = static_cast<int64_t>(seconds) * 1000;
    const int32_t interval = static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, ms64)));
    // The timer holds only a weak reference: a call that races with the
    // handle's destruction finds it gone (or keeps it alive for the call).
    std::weak_ptr<update_impl> weak = shared_from_this();
    // The timer hands back the fired id, which on_check_timer compares with the stored one to tell
    // a current task from a replaced one.
    const int32_t id = update_timer::instance().add_task(interval, [weak, periodic](int32_t fired) {
        if (std::shared_ptr<update_impl> impl = weak.lock()) impl->on_check_timer(periodic, fired);
    });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The earlier task of this kind is removed even when the timer refused the new one with id
        // 0.
        remove_check_task_locked(periodic);
        check_task& task = periodic ? periodic_task_ : delay_task_;
        if (id != 0) task = check_task{id, interval, callback, user};
    }
    return id != 0 ? 0 : UPDATE_ERR_FAILED;
}

// The caller must hold mutex_. on_check_timer gets here from inside a timer callback, so the
// timer's remove_task must not wait for running callbacks. An empty slot is simply reset again.
void update_impl::remove_check_task_locked(bool periodic) {
    check_task& task = periodic ? periodic_task_ : delay_task_;
    if (task.id != 0) {
        UPDATE_LOG(2, "%s this=%p",
                   periodic ? "update_impl::remove_periodic_check_task" : "update_impl::remove_delay_check_task",
                   static_cast<void*>(this));
        update_timer::instance().remove_task(task.id);
    }
    task = check_task();
}

int update_impl::remove_delay_check_task() {
    std::lock_guard<std::mutex> lock(mutex_);
    remove_check_task_locked(false);
    return 0;
}

int update_impl::remove_periodic_check_task() {
    std::lock_guard<std::mutex> lock(mutex_);
    remove_check_task_locked(true);
    return 0;
}

int update_impl::add_delay_check_task(int delay_seconds, update_last_version_callback callback, void* user) {
    return add_check_task(false, delay_seconds, callback, user);
}

int update_impl::add_periodic_check_task(int period_seconds, update_last_version_callback callback, void* user) {
    return add_check_task(true, period_seconds, callback, user);
}

void update_impl::on_check_timer(bool periodic, int32_t id) {
    UPDATE_LOG(1, "%s this=%p", periodic ? "update_impl::on_periodic_check_timer" : "update_impl::on_delay_check_timer",
               static_cast<void*>(this));
    // The weak pointer can still be locked while a destroyed handle waits for its jobs, so
    // reaching this point does not mean the handle is in use.
    if (!alive_.load()) return;
    update_last_version_callback callback = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        check_task& task = periodic ? periodic_task_ : delay_task_;
        // A task replaced or removed during this pass has nothing to do.
        if (task.id != id) return;
        // Copied before the removal below, which resets the slot and with it the callback.
        callback = task.callback;
        user = task.user;
        if (!periodic) remove_check_task_locked(false);  // fires once
    }
    // Called after the lock is released, because request_last_version locks mutex_ again and a
    // std::mutex cannot be locked twice by one thread.
    if (callback != nullptr) request_last_version(callback, user);
}

}  // namespace update
