/*
 * update: client of the update service.
 *
 * A handle, made from a configuration record, asks the service for the
 * newest release, downloads and checks its installer into a cache folder,
 * reports the progress, clears the cache and runs delayed and periodic
 * checks. Results come back through callbacks on the handle's worker threads
 * and are also kept in the handle for polling.
 *
 * Conventions:
 *  - Exports return an int error number: 0 success, otherwise one of the
 *    UPDATE_ERR_* values below (update_err_msg gives its text). A null handle
 *    always gives UPDATE_ERR_INVALID_PARAM.
 *  - Records are fixed-layout, allocated by the caller; texts are
 *    NUL-terminated and a longer value is cut to the field size less one.
 *  - Records handed to a callback are valid only during the call. Callbacks
 *    must return promptly: a handle runs at most two jobs at a time.
 *  - Exports may be called from any thread. Set the module settings (log,
 *    host, proxy, CA) before creating a handle.
 *  - At the end call update_stop_update, then update_destroy_handle; the
 *    handle must not be used after update_destroy_handle, and no callback is
 *    made once it has returned.
 */
#ifndef UPDATE_H
#define UPDATE_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#define UPDATE_API __declspec(dllexport)
#elif defined(__GNUC__)
#define UPDATE_API __attribute__((visibility("default")))
#else
#define UPDATE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    UPDATE_ERR_OK = 0,
    UPDATE_ERR_FAILED = 1,             /* "failed" */
    UPDATE_ERR_INVALID_PARAM = 2,      /* "invalid param" */
    UPDATE_ERR_NO_MEMORY = 3,          /* "memory not enough" */
    UPDATE_ERR_NET_DISCONNECT = 4,     /* "net disconnect": no usable HTTP answer */
    UPDATE_ERR_NET_SERVER_EXCEPT = 5,  /* "net server except": bad reply or error reported */
    UPDATE_ERR_MULTI_INIT = 6,         /* "multi init" */
    UPDATE_ERR_NO_NEW_VERSION = 7,     /* "not has new version" */
    UPDATE_ERR_UPDATING = 8,           /* (empty text): an update run is in progress */
    UPDATE_ERR_CONFIG_EXCEPT = 9,      /* "update config except": release data incomplete */
    UPDATE_ERR_DOWNLOAD_FAILED = 10,   /* "download failed" */
    UPDATE_ERR_FILE_CHECK_FAILED = 11, /* "file check failed": MD5 differs */
    UPDATE_ERR_CANCELED = 12           /* "update canceled" */
};

/* Stages of an update run (update_progress_data_t.stage). */
enum {
    UPDATE_STAGE_IDLE = 0, /* never started */
    UPDATE_STAGE_PREPARING = 1,
    UPDATE_STAGE_DOWNLOADING = 2,
    UPDATE_STAGE_FINISHED = 3 /* err_no holds the result */
};

/* Argument of update_create_handle; the library keeps a copy. */
typedef struct update_config_t {
    char projectId[32]; /* required */
    char appId[32];     /* required; prefix of every cache file */
    int appType;
    char deviceId[64];   /* may be empty */
    char cache_dir[256]; /* required; forward slashes; created when missing */
    char version[64];    /* the running version as text; required */
    int versionCode;     /* the running version as a number; above 0 */
} update_config_t;

/* The answer of a version query. All zeros unless a query succeeded; when
 * has_new is 0 only has_new is meaningful. A newer version is accepted only
 * with an http or https down_url and a size above 0. */
typedef struct update_last_version_data_t {
    char version[16];
    int version_code;
    char title[128];
    int64_t size; /* installer size in bytes; a download never takes more */
    char md5[64]; /* MD5 of the installer, hexadecimal (either case) */
    char down_url[512];
    char description[5120];
    char publish_time[32];
    int recommand;
    int has_new;  /* 1 when a newer version exists */
    int is_force; /* passed on as the service sends it */
    char model[32];
    char hardware[32];
} update_last_version_data_t;

/* Progress of one update run. */
typedef struct update_progress_data_t {
    int err_no;       /* result, meaningful at UPDATE_STAGE_FINISHED */
    char err_msg[64]; /* update_err_msg(err_no) */
    int stage;        /* UPDATE_STAGE_* */
    int progress;     /* percent 0..100; 100 only after the file check */
} update_progress_data_t;

/* Log callback: level 0 trace .. 4 error; the text is valid during the call only. */
typedef void (*update_log_func)(int level, const char* text);

/* Result of one version query. err_no is the query's own result (0, or
 * UPDATE_ERR_NET_DISCONNECT / UPDATE_ERR_NET_SERVER_EXCEPT ...). On failure
 * the record is the one stored from the last successful query (all zeros
 * when there was none), so a caller must look at err_no before reading
 * "no newer version" into has_new == 0. */
typedef void (*update_last_version_callback)(const update_last_version_data_t* record, int err_no, void* user);

/* One progress change of an update run. Not called any more once the run is
 * cancelled through update_stop_update. */
typedef void (*update_progress_callback)(const update_progress_data_t* progress, void* user);

/* ---- module settings ------------------------------------------------------ */

/* The library's version text ("major.minor.build[.revision]"), owned by the library. */
UPDATE_API const char* update_version(void);
/* 0 trace .. 4 error, 5 none (initial); other values are ignored. */
UPDATE_API void update_set_log_level(int level);
/* Null switches the log lines off. Lines start with "[update]". */
UPDATE_API void update_set_log_func(update_log_func func);
/* The update service's root URL (scheme included); 2 for null. */
UPDATE_API int update_set_host(const char* host);
/* 2 when the host is null or the port is outside 1..65534; an empty host clears the proxy. */
UPDATE_API int update_set_http_proxy(const char* host, int port);
/* CA folder / CA bundle for HTTPS; null counts as empty (none). Always 0. */
UPDATE_API int update_set_https_ca_path(const char* path);
UPDATE_API int update_set_https_ca_file(const char* file);
/* Text of an error number; never null (empty for unknown numbers). */
UPDATE_API const char* update_err_msg(int err_no);

/* ---- handle ------------------------------------------------------------------ */

/* Makes a handle from a valid configuration (2 otherwise; *handle then stays
 * as it was). */
UPDATE_API int update_create_handle(const update_config_t* config, void** handle);
/* Removes the handle's check tasks and returns at once; the handle is freed
 * on a thread of its own once its running and queued jobs have ended. */
UPDATE_API int update_destroy_handle(void* handle);

/* Queues a version query; the callback (may be null) runs later on a worker
 * thread. 2 when the configured version is empty. */
UPDATE_API int update_request_last_version(void* handle, update_last_version_callback callback, void* user);
/* Copies of the stored records. */
UPDATE_API int update_get_last_version(void* handle, update_last_version_data_t* out);
UPDATE_API int update_get_update_progress(void* handle, update_progress_data_t* out);
/* Path of the newer version's installer in the cache folder, cut to fit the
 * buffer; an empty text when no newer version is known. */
UPDATE_API int update_get_download_file(void* handle, char* buffer, int size);

/* Starts downloading the known newer version (7 when there is none, 8 while
 * a run is in progress). use_cache: reuse a complete installer and resume a
 * partial download. A download that would pass the announced size is
 * stopped and deleted (UPDATE_ERR_DOWNLOAD_FAILED). */
UPDATE_API int update_start_update(void* handle, bool use_cache, update_progress_callback callback, void* user);
/* Asks the running update to stop (does not wait); clear_cache also deletes
 * its partial download. */
UPDATE_API int update_stop_update(void* handle, bool clear_cache);

/* Delete this appId's files in the cache folder (all of them, or all but the
 * known newer version's). 1 when the folder exists but cannot be listed. */
UPDATE_API int update_clear_all_cache(void* handle);
UPDATE_API int update_clear_old_cache(void* handle);

/* One version query after delay_seconds (replacing an earlier delay task),
 * or one every period_seconds (replacing an earlier periodic task). Times are
 * counted in 100 ms ticks of one timer shared by all handles, which runs only
 * while a task exists; a time of 0 registers a task that never fires.
 * 2 for a null callback, 1 when the timer refused the task. */
UPDATE_API int update_add_delay_check_task(void* handle, int delay_seconds, update_last_version_callback callback,
                                           void* user);
UPDATE_API int update_remove_delay_check_task(void* handle);
UPDATE_API int update_add_periodic_check_task(void* handle, int period_seconds, update_last_version_callback callback,
                                              void* user);
UPDATE_API int update_remove_periodic_check_task(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* UPDATE_H */
