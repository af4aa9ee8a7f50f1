// One handle of the update library: configuration, the stored results, the
// version query, the update run, cache clearing and the check tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/client/client_context.h"
#include "update.h"
#include "update_worker_pool.h"

namespace update {

zentoc::client::client_context& lib_ctx();
// The update service's root URL.
std::string service_host();
void set_service_host(const char* host);

// Name of a cache file of the release: appId, version and title joined by
// "_" (at most 255 characters). The version and title come from the service,
// so path separators in them are replaced: the file always lands directly in
// the cache folder.
std::string cache_file_name(const std::string& app_id, const std::string& version, const std::string& title);
// The start of the names of one release's files: appId "_" version "_".
std::string cache_file_prefix(const std::string& app_id, const std::string& version);

// True when both are MD5 texts of the same digest (hex digits in either case).
bool md5_equal(const std::string& a, const std::string& b);

#define UPDATE_LOG(level, ...) ::update::lib_ctx().log((level), __VA_ARGS__)

class update_impl : public std::enable_shared_from_this<update_impl> {
public:
    // Made through create(); freed through delete_later().
    static std::shared_ptr<update_impl> create();
    ~update_impl();

    int init(const update_config_t* config);
    int uninit();
    // Hands the handle to a detached thread that drains the worker pool and
    // then lets the last reference go.
    void delete_later();

    int request_last_version(update_last_version_callback callback, void* user);
    int get_last_version(update_last_version_data_t* out);
    int get_update_progress(update_progress_data_t* out);
    int get_download_file(char* buffer, int size);
    int start_update(bool use_cache, update_progress_callback callback, void* user);
    int stop_update(bool clear_cache);
    int clear_all_cache();
    int clear_old_cache();

    int add_delay_check_task(int delay_seconds, update_last_version_callback callback, void* user);
    int remove_delay_check_task();
    int add_periodic_check_task(int period_seconds, update_last_version_callback callback, void* user);
    int remove_periodic_check_task();

private:
    struct check_task {
        int32_t id = 0;
        int32_t interval = 0;
        update_last_version_callback callback = nullptr;
        void* user = nullptr;
    };
    struct progress_context;

    update_impl();

    void query_job(update_last_version_callback callback, void* user);
    int query_last_version(const update_config_t& config, update_last_version_data_t* out);
    void start_update_thread(bool use_cache, update_progress_callback callback, void* user);
    int run_download(bool use_cache, update_progress_callback callback, void* user, update_progress_data_t* progress);
    // Moves the finished partial download onto the installer and checks its
    // MD5 (a mismatch deletes it); 0, UPDATE_ERR_DOWNLOAD_FAILED or
    // UPDATE_ERR_FILE_CHECK_FAILED. Reports progress 100 on success.
    int check_download(const std::string& partial, const std::string& target, const std::string& md5,
                       update_progress_callback callback, void* user, update_progress_data_t* progress);
    void notify_update_progress(update_progress_data_t* progress, update_progress_callback callback, void* user);
    static bool on_download_progress(void* user, int64_t total, int64_t done);
    int clear_cache(bool keep_new_version);

    int add_check_task(bool periodic, int seconds, update_last_version_callback callback, void* user);
    void remove_check_task_locked(bool periodic);
    void on_check_timer(bool periodic, int32_t id);

    // Callbacks to the caller run under this gate, and destroy clears the
    // alive flag under it, so no callback starts or is still running once
    // update_destroy_handle has returned (a callback may itself destroy).
    bool call_gate_enter();

    std::mutex mutex_;
    std::atomic<bool> alive_{false};
    update_config_t config_;
    update_last_version_data_t last_version_;
    update_progress_data_t progress_;
    std::atomic<bool> cancel_{false};
    bool clear_cache_ = false;
    update_worker_pool pool_;
    check_task delay_task_;
    check_task periodic_task_;

    std::recursive_mutex call_gate_;
    // Keeps the handle alive from creation until delete-later lets it go.
    std::shared_ptr<update_impl> self_;
};

}  // namespace update
