/*
 * zplayer_win: media player library, C interface.
 *
 * Handles are the addresses of player objects, carried as intptr_t; 0 means
 * "no player". Results: 0 success, -1000 failed, -1001 unknown handle or a
 * missing argument.
 */
#ifndef ZPLAYER_WIN_H
#define ZPLAYER_WIN_H

#include <stdint.h>

#define ZPLAYER_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Log levels of the library log. */
#define ZPLAYER_LOG_LEVEL_TRACE 0
#define ZPLAYER_LOG_LEVEL_DEBUG 1
#define ZPLAYER_LOG_LEVEL_INFO 2
#define ZPLAYER_LOG_LEVEL_WARN 3
#define ZPLAYER_LOG_LEVEL_ERROR 4

/* Log sink: (level, text, text length); called on the logging thread. */
typedef void (*zplayer_log_callback_t)(int level, const char* text, int length);

/* Version text at byte 0, library name at byte 64. */
typedef struct zplayer_library_info_t {
    char version[64];
    char name[8];
} zplayer_library_info_t;

/* Play settings: 22 consecutive 32-bit fields; -1000 asks for a default. */
typedef struct zplayer_play_setting_t {
    int32_t skip_detect_fullstreaminfo;
    int32_t buffering_type;
    int32_t buffering_first;
    int32_t buffering_max_time;
    int32_t use_sound_speed;
    int32_t duration_sound_speed_1;
    float sound_speed_1;
    int32_t use_rtmp_delay_reconnection;
    int32_t duration_delay_reconnection;
    int32_t use_framedrop_first;
    int32_t max_buffering_delay;
    int32_t open_timeout;
    int32_t analyze_duration;
    int32_t huikan_skip_detect_fullstreaminfo;
    int32_t huikan_buffering_first;
    int32_t huikan_buffering_max_time;
    int32_t huikan_reopen_time;
    int32_t huikan_use_hls_discontinuity;
    int32_t reserved1;
    int32_t reserved2;
    int32_t use_ipv4;
    int32_t max_io_buffer;
} zplayer_play_setting_t;

/* Picture format codes. */
#define ZPLAYER_FORMAT_I420 2
#define ZPLAYER_FORMAT_SURFACE 256
#define ZPLAYER_FORMAT_BGRA 512
#define ZPLAYER_FORMAT_RGBA 1024
#define ZPLAYER_FORMAT_SURFACE2 2048

/* One decoded picture. */
typedef struct zplayer_video_frame_t {
    uint8_t* data[3];
    int32_t linesize[3];
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t reserved0;       /* not set */
    int64_t pts;             /* ms */
    int32_t reserved1;       /* 0 */
    int32_t reserved2[3];    /* not set */
    int64_t seq;
    int32_t sar_num;
    int32_t sar_den;
    int64_t unit18_time;
    int64_t stream_time;
    int64_t pkt_pts;
} zplayer_video_frame_t;

ZPLAYER_API int VX_CLOUD_Zplayer_Init(void);
ZPLAYER_API int VX_CLOUD_Zplayer_Cleanup(void);
ZPLAYER_API int VX_CLOUD_Zplayer_GetLibraryInfo(zplayer_library_info_t* info);
ZPLAYER_API void VX_CLOUD_Zplayer_setLog(unsigned char enabled, int min_level);
ZPLAYER_API void VX_CLOUD_Zplayer_setLogCallBack(zplayer_log_callback_t callback);
ZPLAYER_API void VX_CLOUD_Zplayer_SetLogPrint(int a, int b, int c);

/* Milliseconds of a monotonic clock; wraps as an unsigned 32-bit value. */
ZPLAYER_API uint32_t now(void);

#ifdef __cplusplus
}
#endif

#endif
