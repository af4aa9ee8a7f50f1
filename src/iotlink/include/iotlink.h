/*
 * iotlink: client of the IoT platform's signed web API.
 *
 * Every export runs synchronously on the calling thread and returns an error
 * number (0 = success) unless stated otherwise:
 *   0 success, 1 failed, 2 invalid param, 3 memory not enough (the count
 *   argument then holds the number needed), 4 net disconnect (no usable HTTP
 *   answer), 5 answer not JSON or a required member missing, 6 library not
 *   initialised; any other number is the platform's own code (its text via
 *   iot_err_msg).
 *
 * Records are allocated by the caller and passed zero-filled. Text fields are
 * NUL-terminated UTF-8; a longer value is cut to the field's size less one.
 * Arrays that the library allocates inside a record are freed only by the
 * matching release export.
 */
#ifndef IOTLINK_H
#define IOTLINK_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ORV_BUILDING_iotlink)
#define IOT_API __declspec(dllexport)
#else
#define IOT_API __declspec(dllimport)
#endif
#else
#define IOT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- service settings ------------------------------------------------- */

/* Log callback: level (0 trace .. 4 error) and one line, valid during the call
 * only. May be called from several threads at once. */
typedef void (*iot_log_func)(int level, const char* text);

/* The library's version text (owned by the library). */
IOT_API const char* iot_version(void);
/* 0 trace, 1 debug, 2 info, 3 warn, 4 error, 5 none (initial); other values are ignored. */
IOT_API void iot_set_log_level(int level);
/* Null switches the passing-on of log lines off. */
IOT_API void iot_set_log_func(iot_log_func func);
/* Proxy for this library's requests: 2 for a null host or a port outside
 * 1..65534; an empty host clears the proxy. */
IOT_API int iot_set_http_proxy(const char* host, int port);
/* CA folder / CA bundle file for HTTPS (null or empty: none). Always 0. */
IOT_API int iot_set_https_ca_path(const char* path);
IOT_API int iot_set_https_ca_file(const char* file);

/* ---- state, initialisation, error texts ------------------------------- */

#pragma pack(push, 1)
typedef struct iot_init_data_t {
    char app_key[32];       /* required */
    char app_secret[64];    /* required; signs every request, never sent or logged */
    char app_ver[16];       /* required */
    char os_ver[16];        /* required */
    char device_id[64];     /* required; this computer's id */
    char country_code[8];   /* empty: "CN" */
    char country_region[8]; /* empty: "cn"; selects the API host */
    char language[8];       /* empty: "zh-CN" */
    char timezone[8];       /* empty: "UTC+8" */
    bool beta;              /* beta build of the caller */
    char reserved[256];     /* zeroed by the caller */
} iot_init_data_t;
#pragma pack(pop)

/* Initialises the library (0 also when it already is; the record is then
 * ignored); 2 when data is null or a required field is empty. */
IOT_API int iot_init(const iot_init_data_t* data);
/* Ends the session, the sign-in and the gateway registrations. Always 0. */
IOT_API int iot_uninit(void);
/* API base URL (scheme and host, no trailing "/"); 2 for null; the empty text
 * brings the region rule back. Takes effect at the next iot_init. */
IOT_API int iot_set_host(const char* host);
/* Text of an error number; never null, valid for the life of the process. */
IOT_API const char* iot_err_msg(int err_no);

/* ---- countries, languages, sign-in ------------------------------------ */

#pragma pack(push, 1)
typedef struct iot_country_data_t {
    char name[64];
    char code[8];
    char region[8];
    char host[256]; /* first of the country's hosts */
} iot_country_data_t;

typedef struct iot_language_data_t {
    char name[64];
    char code[8];
} iot_language_data_t;

typedef struct iot_user_login_data_t {
    char sid[128];
    char push_alias[64];
} iot_user_login_data_t;
#pragma pack(pop)

/* List exports: *count is the capacity on entry and the number of records on
 * return; 3 (with *count = number needed) when the array is too small. */
IOT_API int iot_get_country_list(iot_country_data_t* items, int* count);
IOT_API int iot_get_language_list(iot_language_data_t* items, int* count);
/* Signs in with the account's Q and T; later requests without a camera token
 * carry this sign-in. qid must be non-null. */
IOT_API int iot_user_login(const char* qid, const char* q, const char* t, iot_user_login_data_t* out);
IOT_API int iot_user_logout(void);

/* ---- camera auth data and gateways ------------------------------------ */

typedef struct iot_camera_secret_key_t {
    int32_t index;
    char key[64];
} iot_camera_secret_key_t;

typedef struct iot_camera_auth_data_t {
    char product_id[32];
    char sn[32];
    int64_t auth_time;
    int32_t rand_num;
    char authorization[64];
    int32_t expire;
    iot_camera_secret_key_t* secret_keys; /* freed by iot_camera_release_auth_data */
    int32_t secret_key_count;
    int32_t secret_interval;
} iot_camera_auth_data_t;

/* Connection credentials and stream keys of one camera, with its token. */
IOT_API int iot_camera_get_auth_data(const char* product_key, const char* device_name, const char* token,
                                     iot_camera_auth_data_t* out);
/* Frees the key array (null accepted). Needs no initialisation. Always 0. */
IOT_API int iot_camera_release_auth_data(iot_camera_auth_data_t* data);
/* Registers the gateway through which a camera is reached. */
IOT_API int iot_save_gateway_info(const char* product_key, const char* device_name, const char* gateway_product_key,
                                  const char* gateway_device_name);

/* ---- event clips, play URLs, media streams ---------------------------- */

typedef struct iot_video_message_query_t {
    char nextid[64];     /* paging cursor; sent when not empty */
    int64_t start_time;  /* seconds; the window is sent only when above 0 */
    int64_t end_time;    /* sent as "timestamp" */
    char event_type[64]; /* sent when not empty */
    int limit;           /* sent when 1..999 */
    int use_v2;          /* non-zero: second list generation */
} iot_video_message_query_t;

typedef struct iot_video_message_item_t {
    char id[64];
    char title[256];
    char cloud_id[64];
    char event_type[256];
    int64_t ctime; /* seconds since 1970 */
    char tname[64];
    char image_url[512];
    char image_secretkey[64];
    int image_encrypt; /* 0 none, 1 AES128, 2 AES256, 3 other */
    char video_url[512];
    char video_secretkey[128];
    int video_encrypt; /* 0 none, 1 chacha2, 2 other */
    int offset;        /* seconds from the start of the cloud recording */
    int duration;
} iot_video_message_item_t;

typedef struct iot_video_play_data_t {
    char url[1024];
    int expire_time;
} iot_video_play_data_t;

typedef struct iot_media_stream_data_t {
    char url[1024]; /* out: FLV URL, or the private stream's description as JSON */
    int64_t time;   /* out: when the answer was taken, ms since 1970 */
    bool flv;       /* in: true asks for FLV, false for the private stream */
} iot_media_stream_data_t;

/* query and next_id_out (64 bytes) are optional; *count: capacity in, records out. */
IOT_API int iot_video_get_message_list(const char* product_key, const char* device_name, const char* token,
                                       const iot_video_message_query_t* query, char* next_id_out,
                                       iot_video_message_item_t* items, unsigned* count);
/* extend is optional. */
IOT_API int iot_video_get_message_info(const char* product_key, const char* device_name, const char* token,
                                       const char* message_id, const char* extend, iot_video_message_item_t* out);
IOT_API int iot_video_get_play_url(const char* product_key, const char* device_name, const char* token, const char* url,
                                   iot_video_play_data_t* out);
IOT_API int iot_video_get_media_info(const char* product_key, const char* device_name, const char* token,
                                     iot_media_stream_data_t* inout);

/* ---- event types, properties, services, AI data, SIM cards ------------ */

typedef struct iot_event_type_data_t {
    char event_type[256];
    char name[256];
    char icon[256];
} iot_event_type_data_t;

typedef struct iot_property_item_t {
    char identifier[256];
    int64_t value_int;
    double value_double;
    char value_text[512];
    int64_t timestamp;
    int value_type; /* 0 array or object, 1 integer or boolean, 2 floating point, 3 text */
} iot_property_item_t;

typedef struct iot_property_data_t {
    iot_property_item_t* items; /* freed by iot_property_release_data */
    int count;
    char extend[512];
    char message_id[64];
} iot_property_data_t;

typedef struct iot_invoke_service_result_t {
    int error_no;
    char result[1024];
} iot_invoke_service_result_t;

/* Large: allocate on the heap. */
typedef struct iot_device_ai_data_t {
    char product_key[32];
    char device_name[128];
    char ai_info[204800];
} iot_device_ai_data_t;

typedef struct iot_card_detail_data_t {
    char iccid[128];
    char msisdn[128];
    int operator_type;
    char card_status[64];
    char activate_time[64];
    char service_expired_ts[64];
} iot_card_detail_data_t;

/* token optional; *count must be above 0 (capacity in, records out). */
IOT_API int iot_event_get_types(const char* product_key, const char* token, iot_event_type_data_t* items, int* count);
/* items, type optional; extend is sent only when 0 or 1. */
IOT_API int iot_property_get_data(const char* product_key, const char* device_name, const char* token,
                                  const char* items, const char* type, int extend, iot_property_data_t* out);
/* items may be the empty text. */
IOT_API int iot_property_set_data(const char* product_key, const char* device_name, const char* token,
                                  const char* items);
/* Frees the item array (null accepted). Needs no initialisation. Always 0. */
IOT_API int iot_property_release_data(iot_property_data_t* data);
IOT_API int iot_service_invoke(const char* product_key, const char* device_name, const char* token,
                               const char* identifier, const char* input, iot_invoke_service_result_t* out);
IOT_API int iot_device_get_ai_info(const char* product_key, const char* device_name, const char* token,
                                   iot_device_ai_data_t* out);
/* token optional; iccid_out holds 128 bytes. */
IOT_API int iot_get_device_iccid(const char* product_key, const char* device_name, const char* token, char* iccid_out);
/* token optional. */
IOT_API int iot_get_device_card_detail(const char* product_key, const char* device_name, const char* token,
                                       const char* iccid, iot_card_detail_data_t* out);

#ifdef __cplusplus
}
#endif

#endif /* IOTLINK_H */
