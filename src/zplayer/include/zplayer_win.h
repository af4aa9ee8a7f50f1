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
    int32_t reserved0;    /* not set */
    int64_t pts;          /* ms */
    int32_t reserved1;    /* 0 */
    int32_t reserved2[3]; /* not set */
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

/* ---- Players ---------------------------------------------------------- */

/* Open-parameter block of VX_CLOUD_Zplayer_Open and _SetPlaySession (6044
 * bytes). Bytes not named here are reserved: fill them with zero. */
typedef struct zplayer_open_param_t {
    char serial_number[64]; /* NUL-terminated; only logged */
    char reserved[5972];
    int32_t force_hevc;      /* offset 6036: non-zero configures H.265 at once */
    int32_t external_source; /* offset 6040: > 0 for a player fed by writeStream */
} zplayer_open_param_t;

/* Media description of a player; the text pointers belong to the library. */
typedef struct zplayer_media_info_t {
    int32_t width;
    int32_t height;
    int32_t fps;
    const char* video_codec;
    const char* pixel_format;
    const char* audio_codec;
    int32_t channels;
    int32_t sample_rate;
    int32_t video_rate; /* bit rate / 8000 */
    int32_t audio_rate; /* bit rate / 8000 */
} zplayer_media_info_t;

/* Filled by VX_CLOUD_Zplayer_getStatus (72 bytes). */
typedef struct zplayer_status_t {
    int32_t is_hls; /* 1 for the HLS/VOD player */
    int32_t play_mode;
    int32_t stream_type; /* 0 audio only, 1 video only, 2 both */
    int32_t reserved;    /* not written */
    int64_t video_packets;
    int64_t video_buffered_ms;
    int64_t audio_packets;
    int64_t audio_buffered_ms;
    int64_t sync_level;
    int64_t buffering_max_time;
    int64_t max_buffering_delay;
} zplayer_status_t;

/* Optional recorder parameters (36 bytes). */
typedef struct zplayer_recorder_param_t {
    int32_t width;
    int32_t height;
    int32_t video_rate;    /* bit rate / 8000; 0: constant quality */
    int32_t rotation;      /* degrees */
    int32_t audio_bitrate; /* bits per second */
    int32_t audio_sample_rate;
    int32_t audio_channels;
    int32_t gif_min_interval; /* ms */
    int32_t frame_rate;       /* 0: the media's own */
} zplayer_recorder_param_t;

/* Packet handed to the packet hook. class: 1 H.264, 2 H.265, 3 AAC, 4 Opus,
 * 0 other; format: for 1 and 2 1 = length-prefixed, 0 = Annex B; for 3 1 when
 * the data carries ADTS headers. */
typedef struct zplayer_zpacket_t {
    int32_t reserved0;
    uint8_t* data;
    int32_t size;
    int32_t packet_class;
    int32_t format;
    int32_t reserved1;
} zplayer_zpacket_t;

/* The allocator pair the packet hook receives. alloc allocates size bytes
 * itself when data is null; free never frees packet data. */
typedef struct zplayer_zpacket_allocator_t {
    zplayer_zpacket_t* (*alloc)(uint8_t* data, int32_t size, int32_t packet_class);
    void (*free)(zplayer_zpacket_t** packet);
} zplayer_zpacket_allocator_t;

/* Format of caller-written audio; both fields non-zero or the frame is probed. */
typedef struct zplayer_audio_format_t {
    int32_t sample_rate;
    int32_t channels;
    int32_t reserved;
} zplayer_audio_format_t;

/* Stream types of VX_CLOUD_Zplayer_writeStream. */
#define ZPLAYER_STREAM_H264 1
#define ZPLAYER_STREAM_H265 2
#define ZPLAYER_STREAM_AAC 3
#define ZPLAYER_STREAM_OPUS 4
#define ZPLAYER_STREAM_PCM_S16LE 5
#define ZPLAYER_STREAM_PCM_MULAW 6
#define ZPLAYER_STREAM_PCM_ALAW 7
#define ZPLAYER_STREAM_G726LE 8
#define ZPLAYER_STREAM_MJPEG 9

/* Message codes of the message callback (values as noted per code). */
#define ZPLAYER_MSG_RECORD_FINISHED (-500)
#define ZPLAYER_MSG_PRIVATE_DATA (-600) /* a: buffer address, b: length */
#define ZPLAYER_MSG_ROTATE (-601)
#define ZPLAYER_MSG_SEI (-602)
#define ZPLAYER_MSG_SEI_PRIVATE (-603)
#define ZPLAYER_MSG_INIT_FAILED (-850)
#define ZPLAYER_MSG_HW_DECODER_IS_NOT_SUPPORT (-800)
#define ZPLAYER_MSG_HEVC_FAILED (-920)
#define ZPLAYER_MSG_CACHE_TOO_LARGE (-929)
#define ZPLAYER_MSG_ANALYSE_FAILED (-930)
#define ZPLAYER_MSG_OPEN_FAILED (-931)
#define ZPLAYER_MSG_NO_SPECIFIED_STREAM (-932)
#define ZPLAYER_MSG_READY (-948)
#define ZPLAYER_MSG_BUFFERING_END (-949)
#define ZPLAYER_MSG_BUFFERING_START (-950)
#define ZPLAYER_MSG_SEEK_DONE (-972)
#define ZPLAYER_MSG_BACKGROUND (-973)
#define ZPLAYER_MSG_PLAY_COMPLETE (-974)
#define ZPLAYER_MSG_PLAY_FAILED (-975) /* also: a live URL is gone for good (repeated 404/410) */
#define ZPLAYER_MSG_DESTROYED (-979)
#define ZPLAYER_MSG_PREVIEW_RESTART (-990)
#define ZPLAYER_MSG_VIDEO_SIZE_CHANGE (-991)
#define ZPLAYER_MSG_AUDIO_START (-992)
#define ZPLAYER_MSG_VIDEO_SIZE (-995)
#define ZPLAYER_MSG_BUFFERING_STATE (-996)
#define ZPLAYER_MSG_CLEAR_BUFFERS (-998)
#define ZPLAYER_MSG_VIDEO_FRAME (-999)

/* Callbacks. Every 64-bit value travels whole; user values are pointer-sized.
 * All are called on library threads. */
typedef void (*zplayer_msg_callback_t)(intptr_t handle, int32_t code, int64_t value1, int64_t value2, void* user);
typedef void (*zplayer_bd_callback_t)(intptr_t handle, uint32_t video_bytes_per_s, uint32_t audio_bytes_per_s,
                                      uint32_t video_packets_per_s, uint32_t audio_packets_per_s,
                                      uint32_t consumed_packets_per_s, uint32_t consumed_bytes_per_s, uint32_t zero1,
                                      uint32_t zero2, void* user);
typedef void (*zplayer_gp_callback_t)(intptr_t handle, int64_t time_ms, int64_t video_span_ms, int64_t audio_span_ms);
typedef zplayer_zpacket_t* (*zplayer_zpacket_callback_t)(const zplayer_zpacket_allocator_t* allocator,
                                                         zplayer_zpacket_t* packet, void* user);
/* The picture is valid only during the call. */
typedef void (*zplayer_zvideoframe_callback_t)(zplayer_video_frame_t* frame, void* user);
typedef void (*zplayer_audio_source_callback_t)(void* user, int32_t one, int32_t zero, const uint8_t* pcm,
                                                int32_t length, int64_t time_ms, int32_t bits);

/* Open and close. */
ZPLAYER_API intptr_t VX_CLOUD_Zplayer_Open(const zplayer_open_param_t* param, const char* session_id);
ZPLAYER_API intptr_t VX_CLOUD_Zplayer_OpenVideoUrl(const char* url, const char* session_id, int app);
ZPLAYER_API int VX_CLOUD_Zplayer_SetPlaySession(intptr_t handle, const zplayer_open_param_t* param);
ZPLAYER_API int VX_CLOUD_Zplayer_Close(intptr_t handle, int reserved);

/* Playback control. */
ZPLAYER_API int VX_CLOUD_Zplayer_Play_Live(intptr_t handle);
ZPLAYER_API int VX_CLOUD_Zplayer_Stop(intptr_t handle);
ZPLAYER_API int VX_CLOUD_Zplayer_SetLatencyType(intptr_t handle, int type);
ZPLAYER_API int VX_CLOUD_Zplayer_PlaySound(intptr_t handle);
ZPLAYER_API int VX_CLOUD_Zplayer_StopSound(intptr_t handle);
ZPLAYER_API int VX_CLOUD_Zplayer_Pause(intptr_t handle, uint32_t pause, int is_file);
ZPLAYER_API int VX_CLOUD_Zplayer_PauseMs(intptr_t handle, uint32_t pause);
ZPLAYER_API int VX_CLOUD_Zplayer_SeekTo(intptr_t handle, uint32_t position_ms, int flag);
ZPLAYER_API int64_t VX_CLOUD_Zplayer_Position(intptr_t handle);
ZPLAYER_API void VX_CLOUD_Zplayer_setAudioVolume(intptr_t handle, float volume);
ZPLAYER_API void VX_CLOUD_Zplayer_getAudioVolume(intptr_t handle, float* volume);
ZPLAYER_API void VX_CLOUD_Zplayer_setPlayBackRate(intptr_t handle, float rate);
ZPLAYER_API int VX_CLOUD_Zplayer_Snap(intptr_t handle, const char* path);
/* 0 delivered; -1 refused (unknown handle or stream type, not an external
 * source, a key frame awaited); -400 / -399 when a full queue gave up. */
ZPLAYER_API int VX_CLOUD_Zplayer_writeStream(intptr_t handle, int stream_type, const uint8_t* data, int length,
                                             int64_t pts, int64_t dts, int key,
                                             const zplayer_audio_format_t* audio_format);
/* key_type 1 or 2; the key is never logged. */
ZPLAYER_API void VX_CLOUD_Zplayer_setDecryptKey(intptr_t handle, const char* key, int reserved1, int key_type,
                                                int reserved2);
ZPLAYER_API void VX_CLOUD_Zplayer_setTransport(intptr_t handle, int protocol);

/* Callbacks. */
ZPLAYER_API int VX_CLOUD_Zplayer_SetMsgCallBack(zplayer_msg_callback_t callback, void* user, intptr_t handle);
ZPLAYER_API int VX_CLOUD_Zplayer_SetBDCallBack(intptr_t handle, int window, zplayer_bd_callback_t callback, void* user);
ZPLAYER_API int VX_CLOUD_Zplayer_SetGPPlayStateCallBack(intptr_t handle, int interval_s,
                                                        zplayer_gp_callback_t callback);
ZPLAYER_API int VX_CLOUD_Zplayer_SetZPacketCallBack(intptr_t handle, zplayer_zpacket_callback_t callback, void* user);
ZPLAYER_API int VX_CLOUD_Zplayer_SetZVideoFrameCallBack(intptr_t handle, zplayer_zvideoframe_callback_t callback,
                                                        void* user);
/* The picture format the frame callback receives: ZPLAYER_FORMAT_RGBA (the
 * default: every picture converted to packed RGBA of its own size) or
 * ZPLAYER_FORMAT_I420 (pictures as decoded, planes in data[0..2] with their
 * line sizes, nothing converted; pictures that are packed RGBA already still
 * come as RGBA). A caller that shows fewer pictures than it receives, or
 * shows them smaller, converts what it shows with
 * VX_CLOUD_Zplayer_ScaleToRGBA. 0, or -1 for another format. */
ZPLAYER_API int VX_CLOUD_Zplayer_SetZVideoFrameFormat(intptr_t handle, int format);
/* Converts an I420 picture (as the frame callback hands it over) to packed
 * RGBA of dst_width x dst_height, scaled bilinearly, with the colours of the
 * RGBA callback. *scaler caches the conversion between calls (start with
 * null, free with VX_CLOUD_Zplayer_FreeScaler); one scaler serves one thread
 * at a time. 0 written, -1 on a bad argument or when no conversion exists. */
typedef struct zplayer_scaler zplayer_scaler_t;
ZPLAYER_API int VX_CLOUD_Zplayer_ScaleToRGBA(zplayer_scaler_t** scaler, const zplayer_video_frame_t* src, uint8_t* dst,
                                             int dst_linesize, int dst_width, int dst_height);
ZPLAYER_API void VX_CLOUD_Zplayer_FreeScaler(zplayer_scaler_t* scaler);
/* Keeps an I420 picture of the frame callback past the call, without a
 * copy: called inside the callback with the frame it was given, returns a
 * handle under which frame's planes stay readable and unchanged until
 * VX_CLOUD_Zplayer_ReleasePicture (from any thread, also after the player
 * closed). Null outside the callback, for another format, or for a picture
 * the library cannot keep (the caller copies that one). Every handle is
 * released once. */
typedef struct zplayer_picture zplayer_picture_t;
ZPLAYER_API zplayer_picture_t* VX_CLOUD_Zplayer_KeepPicture(const zplayer_video_frame_t* frame);
ZPLAYER_API void VX_CLOUD_Zplayer_ReleasePicture(zplayer_picture_t* picture);
ZPLAYER_API void VX_CLOUD_Zplayer_setAudioSourceCallback(intptr_t handle, zplayer_audio_source_callback_t callback,
                                                         void* user, int64_t start_ms, uint8_t* buffer, int32_t size);

/* Queries. */
ZPLAYER_API void VX_CLOUD_Zplayer_getSettings(intptr_t handle, zplayer_play_setting_t* settings);
ZPLAYER_API void VX_CLOUD_Zplayer_getStatus(intptr_t handle, zplayer_status_t* status);
ZPLAYER_API void VX_CLOUD_Zplayer_getMediaInfo(intptr_t handle, zplayer_media_info_t* info);
ZPLAYER_API int64_t VX_CLOUD_Zplayer_getCacheDuration(intptr_t handle);
ZPLAYER_API int VX_CLOUD_Zplayer_getAVSync(intptr_t handle);
ZPLAYER_API int VX_CLOUD_Zplayer_getAudioInfo(intptr_t handle, int32_t* info);
ZPLAYER_API int64_t VX_CLOUD_Zplayer_getCurrentStreamTime(intptr_t handle);
ZPLAYER_API int VX_CLOUD_Zplayer_getAudioVolumeHeight(intptr_t handle);
ZPLAYER_API const char* VX_CLOUD_Zplayer_getHwDecoderName(intptr_t handle);
/* 0 new picture, 1 the held picture again, -2 none (also within 35 ms of the
 * last pull), -3 exiting, 1 closed, -1 unknown handle. Give every picture back
 * with VX_CLOUD_Zplayer_releaseVideoFrame. */
ZPLAYER_API int VX_CLOUD_Zplayer_getVideoFrame(intptr_t handle, zplayer_video_frame_t* frame);
ZPLAYER_API void VX_CLOUD_Zplayer_releaseVideoFrame(intptr_t handle, zplayer_video_frame_t* frame);

/* Setters. */
ZPLAYER_API void VX_CLOUD_Zplayer_set(intptr_t handle, const zplayer_play_setting_t* settings);
/* window: an X11 window id; 0 stops the render thread (once). */
ZPLAYER_API void VX_CLOUD_Zplayer_setView(intptr_t handle, intptr_t window);
ZPLAYER_API void VX_CLOUD_Zplayer_inBackGround(intptr_t handle, unsigned char flag);
ZPLAYER_API void VX_CLOUD_Zplayer_halfDisplay(intptr_t handle, int flag);
ZPLAYER_API void VX_CLOUD_Zplayer_setStreamType(intptr_t handle, long type);
ZPLAYER_API void VX_CLOUD_Zplayer_setPlayMode(intptr_t handle, int mode);
ZPLAYER_API void VX_CLOUD_Zplayer_setPreviewDuration(intptr_t handle, int duration_ms);
ZPLAYER_API void VX_CLOUD_Zplayer_setCacheFilePath(intptr_t handle, const char* path, int a, int b, int c, int d);
ZPLAYER_API int VX_CLOUD_Zplayer_stopCache(intptr_t handle, int64_t* position, int flag);
ZPLAYER_API int VX_CLOUD_Zplayer_resumeCache(intptr_t handle);
ZPLAYER_API int VX_CLOUD_Zplayer_setRefer(intptr_t handle, const char* referer);
ZPLAYER_API void VX_CLOUD_Zplayer_setHeaders(intptr_t handle, const char* headers);
ZPLAYER_API void VX_CLOUD_Zplayer_enableAnalyzeSei(intptr_t handle, unsigned char enable, unsigned char second);
ZPLAYER_API void VX_CLOUD_Zplayer_enableBufferingLogic(intptr_t handle, unsigned char flag);
ZPLAYER_API void VX_CLOUD_Zplayer_selectVideoStream(intptr_t handle, int index);
/* Several players reading the stream ids of one input share one demuxer (by uid). */
ZPLAYER_API void VX_CLOUD_Zplayer_setShared(intptr_t handle, int stream_id, int master, const char* url, int64_t uid);
ZPLAYER_API void VX_CLOUD_Zplayer_addToGroup(intptr_t handle, int group_id);
ZPLAYER_API void VX_CLOUD_Zplayer_removeGroup(intptr_t handle);

/* Recorder. format: a muxer name such as "mp4", or "gif". */
ZPLAYER_API int VX_CLOUD_Zplayer_initRecorder(intptr_t handle, const char* path, const char* format,
                                              const zplayer_recorder_param_t* param);
ZPLAYER_API int VX_CLOUD_Zplayer_startRecorder(intptr_t handle);
ZPLAYER_API int VX_CLOUD_Zplayer_stopRecorder(intptr_t handle);

/* Kept for callers; they only log or do nothing. */
ZPLAYER_API void VX_CLOUD_Zplayer_rotate(intptr_t handle, float angle, float x, float y, float z);
ZPLAYER_API void VX_CLOUD_Zplayer_setRenderless(intptr_t handle, unsigned char flag);
ZPLAYER_API void VX_CLOUD_Zplayer_setTranslate(intptr_t handle, float x, float y);
ZPLAYER_API void VX_CLOUD_Zplayer_setDisplayMode(intptr_t handle, int mode);
ZPLAYER_API void VX_CLOUD_Zplayer_clear(intptr_t handle);
ZPLAYER_API void VX_CLOUD_Zplayer_resetAudioRender(intptr_t handle, int value);
ZPLAYER_API void VX_CLOUD_ZPLAYER_SetTransportLog(int value);
ZPLAYER_API void VX_CLOUD_Zplayer_closeIosAudioDevice(void);

/* Milliseconds of a monotonic clock; wraps as an unsigned 32-bit value. */
ZPLAYER_API uint32_t now(void);

#ifdef __cplusplus
}
#endif

#endif
