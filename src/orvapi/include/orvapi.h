/*
 * orvapi: C client of the enterprise platform's web API.
 *
 * Conventions shared by every export:
 *  - Results are int error numbers: 0 success, 1 failed, 2 invalid param,
 *    3 not login, 4 memory not enough (a list longer than the caller's array:
 *    the count then holds the number needed; retry with that much room),
 *    5 net disconnect, 6 net server except (answer not JSON or a member
 *    missing), 101/102 sign-in expired, 1006 signed in on another terminal,
 *    any other number is the platform's own code (see orv_err_msg).
 *  - Records are allocated and zero-filled by the caller. Text fields are
 *    NUL-terminated; a longer value is cut to the field size less one byte.
 *    The library writes only the fields whose answer members it reads.
 *  - Memory the library allocates inside a record (children, id arrays,
 *    message texts) comes from malloc/calloc/strdup and is freed only by the
 *    matching release export; records themselves stay the caller's.
 *  - List exports take the array capacity in *count and return the number of
 *    records written there. Pages count from 0.
 *  - Every export runs synchronously on the caller's thread. Do not sign in,
 *    sign out or change the host while other requests of this library run.
 */
#ifndef ORVAPI_H
#define ORVAPI_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#define ORV_API __declspec(dllexport)
#elif defined(__GNUC__)
#define ORV_API __attribute__((visibility("default")))
#else
#define ORV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error numbers of the exports; any number not listed is the platform's own
 * code, with the text orv_err_msg gives. */
enum {
    ORV_OK = 0,
    ORV_FAILED = 1,
    ORV_INVALID_PARAM = 2,
    ORV_NOT_LOGIN = 3,
    ORV_MEMORY_NOT_ENOUGH = 4, /* the count then holds the number needed */
    ORV_NET_DISCONNECT = 5,
    ORV_NET_SERVER_EXCEPT = 6,
    /* The platform ended the sign-in: it expired (two services give two
     * codes), or the account signed in on another terminal. */
    ORV_KAVRO_ACCOUNT_EXPIRED = 101,
    ORV_ACCOUNT_EXPIRED = 102,
    ORV_MULTI_TERMINAL_LOGIN = 1006
};

/* Log callback: level 0 trace .. 4 error; the text is valid during the call only. */
typedef void (*orv_log_func)(int level, const char* text);

typedef struct orv_user_login_data_t {
    char access_token[1024];
    char push_key[64];
} orv_user_login_data_t;

typedef struct orv_user_data_t {
    char qid[32];
    char user_name[64];
    char nick_name[64];
    char remark[64];
    int64_t role_id;
    int64_t* department_ids; /* freed by orv_user_release */
    int department_count;
    bool is_creator;
} orv_user_data_t;

typedef struct orv_ent_data_t {
    int64_t id;
    char name[256];
    char brief[256];
    char logo[256];
    int type;
    int industry;
    int scale;
    char contact[64];
    char phone[16];
    char email[32];
    char area[64];
    char address[128];
    char creator[128];
    int certification;
    int certification_type;
    int device_count;
    int department_count;
    int member_count;
    int role_count;
} orv_ent_data_t;

typedef struct orv_ent_type_data_t {
    int64_t id;
    char name[64];
} orv_ent_type_data_t;

typedef struct orv_ent_industry_data_t {
    int64_t id;
    char name[32];
    int child_count;
    struct orv_ent_industry_data_t* children; /* freed by orv_ent_release_industry */
} orv_ent_industry_data_t;

typedef struct orv_ent_scale_data_t {
    int64_t id;
    char name[32];
} orv_ent_scale_data_t;

typedef struct orv_ent_area_data_t {
    char name[32];
    int child_count;
    struct orv_ent_area_data_t* children; /* freed by orv_ent_release_area */
} orv_ent_area_data_t;

typedef struct orv_app_data_t {
    char app_id[64];
    char title[64];
    char desc[256];
    char logo[256];
    int type;
    int64_t permission_label_id;
    char android[16];
    char ios[16];
    char pc[16];
    bool enabled;
} orv_app_data_t;

typedef struct orv_group_data_t {
    int64_t id;
    char title[256];
    int64_t ent_id;
    int64_t parent_id;
    int child_count;
    struct orv_group_data_t* children; /* freed by orv_group_release */
    int device_count;
    int online_count;
    int member_count;
} orv_group_data_t;

typedef struct orv_device_data_t {
    char id[64];
    char title[64];
    char sn[64];
    char token[64];
    char thumbnail_url[512];
    char thumbnail_secret_key[64];
    int thumbnail_encrypt; /* 0 none/unknown, 1 AES-128, 2 AES-256 */
    int online;
    uint64_t bind_ts;
    int64_t ent_id;
    int64_t did;
    char product_key[32];
    char product_name[64];
    char product_logo[256];
    char category_name[64];
    int media_stream;
    int media_stream_private_key;
    int media_stream_flv;
    int media_stream_private;
    int vip_level;
    int can_live;
    int live_expire;
    int live_user;
    char gateway_product_key[32];
    char gateway_device_name[64];
    int channel_id;
    int clarity_mode;
    int image_flip;
    int night_vision;
    int switch_state;
} orv_device_data_t;

typedef struct orv_device_ai_data_t {
    char product_key[32];
    char device_name[64];
    char ai_info[10240];
} orv_device_ai_data_t;

typedef struct orv_permission_data_t {
    int64_t id;
    char title[64];
    char name[64];
    int child_count;
    struct orv_permission_data_t* children;
} orv_permission_data_t;

typedef struct orv_permission_group_data_t {
    int64_t permission_label_id;
    char name[64];
    int permission_count;
    orv_permission_data_t* permissions; /* malloc'd; freed by orv_permission_release */
} orv_permission_group_data_t;

typedef struct orv_role_data_t {
    int64_t id;
    char title[64];
    char remark[128];
    bool is_admin;
    int label_count;
    /* Filled by the caller for add/modify. A record passed to orv_role_release
       must hold labels (and their permissions) from malloc/calloc. */
    orv_permission_group_data_t* labels;
    int permission_count;
    orv_permission_data_t* permissions; /* freed by orv_role_release */
} orv_role_data_t;

typedef struct orv_role_permission_data_t {
    int64_t role_id;
    const int64_t* permission_ids;
    int permission_count;
} orv_role_permission_data_t;

typedef struct orv_order_data_t {
    char order_id[32];
    char commodity_id[32];
    char commodity_name[64];
    int storage_period;
    int service_period;
    int total;
    int surplus;
    int used;
    char pay_price[16];
} orv_order_data_t;

typedef struct orv_message_category_data_t {
    char id[64];
    char name[64];
    char reserved[256];
    bool enable;
} orv_message_category_data_t;

typedef struct orv_message_data_t {
    char id[64];
    int64_t ent_id;
    char app_id[64];
    char action[64];
    char* text;   /* malloc'd (strdup); freed by orv_message_release */
    char* extend; /* same */
    int64_t ctime;
    char reserved[12];
    char* source; /* same */
} orv_message_data_t;

typedef struct orv_user_limit_item_t {
    int dep_max;
    int user_max;
    int device_max;
    int role_max;
} orv_user_limit_item_t;

/* Rows for the answer keys "0", "1" and "2" in that order. */
typedef struct orv_user_limit_t {
    orv_user_limit_item_t limits[3];
} orv_user_limit_t;

/* ---- service settings ---- */
ORV_API const char* orv_version(void);
ORV_API void orv_set_log_level(int level); /* 0..5; 5 (initial) passes nothing on */
ORV_API void orv_set_log_func(orv_log_func func);
ORV_API int orv_set_host(const char* host); /* scheme included, used as given */
ORV_API int orv_set_http_proxy(const char* host, int port);
ORV_API int orv_set_https_ca_path(const char* path);
ORV_API int orv_set_https_ca_file(const char* file);
ORV_API const char* orv_err_msg(int err_no);

/* ---- session ---- */
ORV_API int orv_user_login(const char* qid, const char* q, const char* t, orv_user_login_data_t* out);
ORV_API int orv_user_logout(void);

/* ---- users ---- */
ORV_API int orv_user_add(int64_t ent_id, const char* account, const char* remark, int64_t role_id,
                         const int64_t* group_ids, int group_count, orv_user_data_t* out);
ORV_API int orv_user_delete(int64_t ent_id, const char* qid);
ORV_API int orv_user_modify(int64_t ent_id, const char* qid, const char* remark, int64_t role_id,
                            const int64_t* group_ids, int group_count);
ORV_API int orv_user_get_info(int64_t ent_id, const char* qid, orv_user_data_t* out);
ORV_API int orv_user_get_list(int64_t ent_id, int page, int size, orv_user_data_t* items, int* count, int* total);
ORV_API int orv_user_release(orv_user_data_t* user);

/* ---- enterprises ---- */
ORV_API int orv_ent_get_config(orv_ent_type_data_t* types, int* type_count, orv_ent_industry_data_t* industries,
                               int* industry_count, orv_ent_scale_data_t* scales, int* scale_count,
                               orv_ent_area_data_t* areas, int* area_count);
ORV_API int orv_ent_create(orv_ent_data_t* ent);
ORV_API int orv_ent_delete(int64_t ent_id);
ORV_API int orv_ent_modify(const orv_ent_data_t* ent);
ORV_API int orv_ent_get_info(int64_t ent_id, orv_ent_data_t* out);
ORV_API int orv_ent_get_list(orv_ent_data_t* items, int* count);
ORV_API int orv_ent_upload_logo(const char* file, char* url, int url_size);
ORV_API int orv_ent_release_industry(orv_ent_industry_data_t* node);
ORV_API int orv_ent_release_area(orv_ent_area_data_t* node);

/* ---- apps and groups ---- */
ORV_API int orv_app_set_enable(int64_t ent_id, const char* app_id, bool enable);
ORV_API int orv_app_get_list(int64_t ent_id, bool enabled, int page, int size, orv_app_data_t* items, int* count,
                             int* total);
ORV_API int orv_group_add(int64_t ent_id, int64_t parent_group_id, const char* title, orv_group_data_t* out);
ORV_API int orv_group_delete(int64_t ent_id, int64_t group_id);
ORV_API int orv_group_modify(int64_t ent_id, int64_t group_id, const char* title);
ORV_API int orv_group_get_tree(int64_t ent_id, orv_group_data_t* root);
ORV_API int orv_group_get_list(int64_t ent_id, const char* qid, orv_group_data_t* items, int* count);
ORV_API int orv_group_release(orv_group_data_t* node);

/* ---- devices ---- */
ORV_API int orv_device_bind(int64_t ent_id, const char* product_key, const char* sn, const char* title,
                            const char* bind_code, int64_t group_id);
ORV_API int orv_device_unbind(int64_t ent_id, const char* product_key, const char* sn);
ORV_API int orv_device_set_title(int64_t ent_id, const char* product_key, const char* sn, const char* title);
ORV_API int orv_device_set_group(int64_t ent_id, const char* product_key, const char* sn, int64_t group_id);
ORV_API int orv_device_set_group_multi(int64_t ent_id, const orv_device_data_t* devices, int count, int64_t group_id);
ORV_API int orv_device_get_list(int64_t ent_id, int64_t group_id, int page, int size, orv_device_data_t* items,
                                int* count, int* total);
ORV_API int orv_device_search(int64_t ent_id, const char* keyword, int64_t group_id, int page, int size,
                              orv_device_data_t* items, int* count, int* total);
ORV_API int orv_device_get_info(int64_t ent_id, int64_t did, const char* product_key, const char* sn,
                                orv_device_data_t* out);
ORV_API int orv_device_get_ai_info(int64_t ent_id, const char* product_key, const char* device_name,
                                   orv_device_ai_data_t* out, int* count);

/* ---- roles and permissions ---- */
ORV_API int orv_role_add(int64_t ent_id, orv_role_data_t* role);
ORV_API int orv_role_delete(int64_t ent_id, int64_t role_id);
ORV_API int orv_role_modify(int64_t ent_id, const orv_role_data_t* role);
ORV_API int orv_role_set_permission_multi(int64_t ent_id, int64_t permission_label_id,
                                          const orv_role_permission_data_t* items, int count);
ORV_API int orv_role_get_list(int64_t ent_id, int reserved, orv_role_data_t* items, int* count);
ORV_API int orv_role_release(orv_role_data_t* role);
ORV_API int orv_permission_get_group_list(int64_t ent_id, orv_permission_group_data_t* items, int* count);
ORV_API int orv_permission_get_list(int64_t ent_id, int64_t permission_label_id, orv_permission_data_t* items,
                                    int* count);
ORV_API int orv_permission_release(orv_permission_group_data_t* group);

/* ---- cloud storage, messages, limits ---- */
ORV_API int orv_cloud_storage_assign(int64_t ent_id, const char* order_id, const char* product_key, const char* sn);
ORV_API int orv_cloud_storage_assign_multi(int64_t ent_id, const char* order_id, const orv_device_data_t* devices,
                                           int count);
ORV_API int orv_cloud_storage_get_list(int64_t ent_id, int page, int size, orv_order_data_t* items, int* count,
                                       int* total);
ORV_API int orv_message_get_category_list(int64_t ent_id, int page, int size, orv_message_category_data_t* items,
                                          int* count, int* total);
ORV_API int orv_message_set_category_enable(int64_t ent_id, const char* category_id, bool enable,
                                            orv_message_category_data_t* out);
ORV_API int orv_message_get_category_enable(int64_t ent_id, const char* category_id, orv_message_category_data_t* out);
ORV_API int orv_message_get_message_list(int64_t ent_id, const char* category_id, int64_t time, int sort, int limit,
                                         orv_message_data_t* items, int* count, int* total);
ORV_API int orv_message_delete_message_list(int64_t ent_id, const char* category_id, const char* msg_ids);
ORV_API int orv_message_release(orv_message_data_t* message);
ORV_API int orv_other_get_limit_info(int64_t ent_id, orv_user_limit_t* out);

/* ---- self-test: runs one named case against the host that is set ---- */
ORV_API int orv_unit_test(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* ORVAPI_H */
