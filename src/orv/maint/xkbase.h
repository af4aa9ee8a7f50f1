// The support library: base initialisation, its logger, one HTTPS request
// function and the log-upload service. One call uploads one local file (a
// zipped log folder or a crash dump): a signed dispatch request to the
// log-dispatch service names an object store and temporary credentials,
// then the object-storage module uploads the file.
//
// Uploads block the calling thread; only one runs at a time (a second one
// returns 8 at once). Error numbers: 0 success, 1 unusable dispatch reply,
// 2 invalid param, 3 base not initialised, 4 log upload not initialised,
// 5 second init, 6 dispatch failed twice, 7 object-storage init failed,
// 8 busy, 9 upload failed.
// No log line carries the app secret, the app key in the clear, a request
// signature, a credential of the reply or a token.
#pragma once

#include <curl/curl.h>

extern "C" {

typedef struct xkbase_config_t {
    char app_key[32];
    char app_secret[64];
    char package[64];
    char device_name[64];  // sent as "uniqid"
} xkbase_config_t;

typedef struct xkbase_callbacks_t {
    void (*log)(int level, const char* text);
} xkbase_callbacks_t;

typedef struct xkbsae_logupload_config_t {
    char ca_file[256];      // CA bundle of the dispatch service
    char oss_ca_path[256];  // CA folder of the object stores
    char region[8];         // "cn": the China dispatch service
} xkbsae_logupload_config_t;

typedef struct xkbase_http_args_t {
    const char* url;
    const char* body;  // non-null: a POST
    char* reply;       // out: heap text owned by the caller (free())
    int timeout;
    int http_status;  // out
    const char* ca_file;
    struct curl_slist* headers;
} xkbase_http_args_t;

int xkbase_base_init(const xkbase_config_t* config, const xkbase_callbacks_t* callbacks, int flag);
const char* xkbase_error_name(int err_no);
// The China dispatch base URL ("https://host[:port]") and the overseas
// dispatch host name: settings of the deployment.
void xkbase_set_dispatch_hosts(const char* china_base_url, const char* overseas_host);

int xkbsae_logupload_init(const xkbsae_logupload_config_t* config);
int xkbsae_logupload(const char* path, const char* ext, const char* module, const char* reqid, int timeout);
// The same upload, stored under `object_name` (a plain file name: letters,
// digits, ".", "_" and "-") in the folder of the key that the dispatch
// service gave, so that the same file sent twice lands on the same object.
// When the store refuses that name (403), the file goes under the dispatched
// key. Any other name, or none, keeps the dispatched key.
int xkbsae_logupload_named(const char* path, const char* ext, const char* module, const char* reqid, int timeout,
                           const char* object_name);
int xkbsae_logupload_errmsg(const char* path, const char* ext, const char* module, const char* reqid, int timeout,
                            char* err_out, int err_size);
void xkbsae_logupload_deinit();
const char* xkbsae_logupload_version();
int xkbsae_logupload_is_busy();
void xkbsae_logupload_set_busy(int busy);

void xkbase_set_log_level(int level);
void xkbase_set_log_quiet();
const xkbase_config_t* xkbase_get_config();
void* xkbase_get_log_func();

int xkbase_curl_http(xkbase_http_args_t* args);
void xkbase_md5_hex(const void* data, int length, char* out);
void xkbase_sha1_hex(const void* data, int length, char* out);
}

// Seams of the dispatch: the nonce drawn for the next dispatch (10000000 to
// 99999999, from RAND_bytes) and the clock in seconds. Null restores the
// default.
typedef long (*xkbase_nonce_func)();
typedef long (*xkbase_clock_func)();
void xkbase_set_test_seams(xkbase_nonce_func nonce, xkbase_clock_func clock);
