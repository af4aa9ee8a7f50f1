// The library's C exports: module settings and thin forwards to the handle.
#include <memory>

#include "update.h"
#include "update_impl.h"

using update::lib_ctx;
using update::update_impl;

namespace {
// The handle given to the caller is the raw pointer from impl.get(), so the cast back is exact.
// The exports test for null first, because a member call through a null pointer is undefined.
update_impl* as_impl(void* handle) { return static_cast<update_impl*>(handle); }
}  // namespace

extern "C" {

UPDATE_API const char* update_version(void) { return lib_ctx().version(); }

UPDATE_API void update_set_log_level(int level) { lib_ctx().set_log_level(level); }

UPDATE_API void update_set_log_func(update_log_func func) { lib_ctx().set_log_func(func); }

UPDATE_API int update_set_host(const char* host) {
    // Logged before the check, so a refused call leaves a line too; null is shown as an empty text
    // because %s must not get a null pointer.
    UPDATE_LOG(2, "%s host=%s", "update_set_host", host ? host : "");
    if (host == nullptr) return UPDATE_ERR_INVALID_PARAM;
    // One host serves all handles. query_last_version reads it afresh for each query, so a change
    // applies from the next query on.
    update::set_service_host(host);
    return 0;
}

UPDATE_API int update_set_http_proxy(const char* host, int port) {
    return lib_ctx().set_http_proxy(host, port, "update_set_http_proxy");
}

UPDATE_API int update_set_https_ca_path(const char* path) {
    return lib_ctx().set_https_ca_path(path, "update_set_https_ca_path");
}

UPDATE_API int update_set_https_ca_file(const char* file) {
    return lib_ctx().set_https_ca_file(file, "update_set_https_ca_file");
}

// Returns string literals, so the pointer stays valid and is not to be freed.
UPDATE_API const char* update_err_msg(int err_no) {
    switch (err_no) {
        case UPDATE_ERR_FAILED:
            return "failed";
        case UPDATE_ERR_INVALID_PARAM:
            return "invalid param";
        case UPDATE_ERR_NO_MEMORY:
            return "memory not enough";
        case UPDATE_ERR_NET_DISCONNECT:
            return "net disconnect";
        case UPDATE_ERR_NET_SERVER_EXCEPT:
            return "net server except";
        case UPDATE_ERR_MULTI_INIT:
            return "multi init";
        case UPDATE_ERR_NO_NEW_VERSION:
            return "not has new version";
        case UPDATE_ERR_CONFIG_EXCEPT:
            return "update config except";
        case UPDATE_ERR_DOWNLOAD_FAILED:
            return "download failed";
        case UPDATE_ERR_FILE_CHECK_FAILED:
            return "file check failed";
        case UPDATE_ERR_CANCELED:
            return "update canceled";
        // Success and UPDATE_ERR_UPDATING end here along with unknown numbers, so a run that
        // finishes well carries an empty err_msg.
        default:
            return "";
    }
}

UPDATE_API int update_create_handle(const update_config_t* config, void** handle) {
    if (config == nullptr || handle == nullptr) return UPDATE_ERR_INVALID_PARAM;
    // The object holds a reference to itself in self_, which keeps it alive after this local
    // pointer goes; the caller gets only the raw address.
    std::shared_ptr<update_impl> impl = update_impl::create();
    const int ret = impl->init(config);
    if (ret != 0) {
        // Because of that self-reference a refused object would not go away with the local
        // pointer; delete_later releases it. *handle is not written on this path.
        impl->delete_later();
        return ret;
    }
    *handle = impl.get();
    return 0;
}

UPDATE_API int update_destroy_handle(void* handle) {
    if (handle == nullptr) return UPDATE_ERR_INVALID_PARAM;
    update_impl* impl = as_impl(handle);
    // uninit comes first: it waits for a running callback, bars later ones and needs the object
    // alive. After delete_later another thread may free the object at any moment, so nothing may
    // touch impl below it.
    impl->uninit();
    impl->delete_later();
    return 0;
}

UPDATE_API int update_request_last_version(void* handle, update_last_version_callback callback, void* user) {
    if (handle == nullptr) return UPDATE_ERR_INVALID_PARAM;
    return as_impl(handle)->request_last_version(callback, user);
}

UPDATE_API int update_get_last_version(void* handle, update_last_version_data_t* out) {
    if (handle == nullptr) return UPDATE_ERR_INVALID_PARAM;
    return as_impl(handle)->get_last_version(out);
}

UPDATE_API int update_get_update_progress(void* handle, update_progress_data_t* out) {
    if (handle == nullptr) return UPDATE_ERR_INVALID_PARAM;
    return as_impl(handle)->get_update_progress(out);
}

UPDATE_API int update_get_download_file(void* handle, char* buffer, int size) {
    if (handle == nullptr) return UPDATE_ERR_INVALID_PARAM;
    return as_impl(handle)->get_download_file(buffer, size);
}

UPDATE_API int update_start_update(void* handle, bool use_cache, update_progress_callback callback, void* user) {
    if (handle == nullptr) return UPDATE_ERR_INVALID_PARAM;
    // Returns as soon as the run is queued: 0 means accepted, and the outcome of the download
    // comes later with UPDATE_STAGE_FINISHED.
    return as_impl(handle)->start_update(use_cache, callback, user);
}

UPDATE_API int update_stop_update(void* handle, bool clear_cache) {
    if (handle == nullptr) return UPDATE_ERR_INVALID_PARAM;
    return as_impl(handle)->stop_update(clear_cache);
}

UPDATE_API int update_clear_all_cache(void* handle) {
    if (handle == nullptr) return UPDATE_ERR_INVALID_PARAM;
    return as_impl(handle)->clear_all_cache();
}

UPDATE_API int update_clear_old_cache(void* handle) {
    if (handle == nullptr) return UPDATE_ERR_INVALID_PARAM;
    return as_impl(handle)->clear_old_cache();
}

UPDATE_API int update_add_delay_check_task(void* handle, int delay_seconds, update_last_version_callback callback,
                                           void* user) {
    if (handle == nullptr) return UPDATE_ERR_INVALID_PARAM;
    // The delay task and the periodic task have a slot each, so adding one kind leaves the other
    // in place.
    return as_impl(handle)->add_delay_check_task(delay_seconds, callback, user);
}

UPDATE_API int update_remove_delay_check_task(void* handle) {
    if (handle == nullptr) return UPDATE_ERR_INVALID_PARAM;
    return as_impl(handle)->remove_delay_check_task();
}

UPDATE_API int update_add_periodic_check_task(void* handle, int period_seconds, update_last_version_callback callback,
                                              void* user) {
    if (handle == nullptr) return UPDATE_ERR_INVALID_PARAM;
    return as_impl(handle)->add_periodic_check_task(period_seconds, callback, user);
}

UPDATE_API int update_remove_periodic_check_task(void* handle) {
    if (handle == nullptr) return UPDATE_ERR_INVALID_PARAM;
    return as_impl(handle)->remove_periodic_check_task();
}

}  // extern "C"
