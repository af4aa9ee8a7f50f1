// Start-up entry points of the support library (log upload) as the program
// calls them. This is a stand-in that checks and keeps its input and
// reports success; the maintenance services replace it with the library.
#pragma once

typedef struct xkbase_config_t {
    char app_key[32];
    char app_secret[64];
    char package[64];
    char device_name[64];
} xkbase_config_t;

typedef struct xkbase_callbacks_t {
    void (*log)(int level, const char* text);
} xkbase_callbacks_t;

typedef struct xkbsae_logupload_config_t {
    char ca_file[256];
    char oss_ca_path[256];
    char region[8];
} xkbsae_logupload_config_t;

// 2 when a text of the config is empty (or an argument is null), else 0.
int xkbase_base_init(const xkbase_config_t* config, const xkbase_callbacks_t* callbacks, int flag);
// 2 for a null config, 5 on a second call, else 0.
int xkbsae_logupload_init(const xkbsae_logupload_config_t* config);
const char* xkbsae_logupload_version();
