/*
 * tqnet: device network SDK (local stand-in).
 *
 * The calls a client makes to reach a camera, open a live or recording
 * session on it and receive its media. This build is a stand-in for the
 * camera network: a session plays the media file that the folder named by
 * the environment variable TQNET_MEDIA_DIR holds for the camera's serial
 * number ("<sn>.mp4", or any other container FFmpeg reads, "<sn>.<ext>"),
 * paced in real time. Live sessions loop the file; recording sessions play it
 * as a continuous recording of the camera (any time up to now) and honour
 * seek, pause, resume and speed.
 *
 * Credentials are checked against the licence secret of the IoT platform
 * (environment variable TQNET_LICENSE_SECRET):
 *   authorization = hex(HMAC-SHA256(secret, "product_id|sn|auth_time|rand_num|86400"))[:32]
 *   key i         = hex(HMAC-SHA256(secret, "sn|auth_time|key|i"))[:32]
 * Without a secret no licence is accepted.
 *
 * Conventions:
 * - Every call returns 0 on success and a negative TQNET_ERR_* number on
 *   failure, and copies every text and array it keeps; the caller's buffers
 *   need only live until the call returns.
 * - Events and media reach the caller through the callbacks given to
 *   TQNVDInit, on the SDK's own threads (one per session), never on the
 *   calling thread and never while the SDK holds a lock of its own: a
 *   callback may call back into the SDK (for example TQNVDSetSessionInfo).
 *   Callbacks of one session never run at the same time; pointers handed to
 *   a callback are valid only during that call.
 * - Events carry the session id the caller gave to TQNVDCreateSession.
 *   NVDEVENT_SESSION_CLOSED is the last callback of a session.
 * - Secrets (SDK key, app id, authorization, keys, tokens, play keys) are
 *   never written to the SDK's log.
 *
 * Test control (faults, injected events, what the SDK received) is declared
 * in tqnet_test.h.
 */
#ifndef TQNET_H
#define TQNET_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(ORV_BUILDING_tqnet)
#define TQNET_API __declspec(dllexport)
#else
#define TQNET_API __declspec(dllimport)
#endif
#else
#define TQNET_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- results ---------------------------------------------------------- */

#define TQNET_OK 0
#define TQNET_ERR_PARAM (-1)          /* null, empty or out-of-range argument */
#define TQNET_ERR_NOT_INIT (-2)       /* TQNVDcore_on_app_start / TQNVDInit not done */
#define TQNET_ERR_NO_SESSION (-3)     /* unknown or destroyed session id */
#define TQNET_ERR_SESSION_EXISTS (-4) /* the session id is in use */
#define TQNET_ERR_NO_HANDSHAKE (-5)   /* no successful TQNVDHandShake for the serial number */
#define TQNET_ERR_AUTH (-6)           /* credentials do not match (or no licence secret) */
#define TQNET_ERR_REFUSED (-7)        /* the camera refused the session */
#define TQNET_ERR_NO_MEDIA (-8)       /* the camera has no media (no file for its serial number) */
#define TQNET_ERR_STATE (-9)          /* call not valid for this session (e.g. pause on live) */

/* Error codes carried by NVDEVENT_ERROR. */
#define TQNET_ERR_STREAM_DROPPED (-20) /* the camera ended the stream */
#define TQNET_ERR_STREAM_TIMEOUT (-21) /* no media from the camera for too long */
#define TQNET_ERR_MEDIA_READ (-22)     /* the camera's media could not be read */

/* ---- events (second argument of TQNVDEventCallback) -------------------- */

/* data: const int32_t*, the result of the transfer-token check (0 = accepted).
 * Follows TQNVDTransferTokenToDevice. */
#define NVDEVENT_TOKEN_CHECK 1
/* data: const int64_t*, the device playback time in ms since 1970 (recording
 * sessions; about once a second of media and after each seek). */
#define NVDEVENT_PLAYBACK_TIME 3
/* no data: a recording session reached the end of the recordings (now). */
#define NVDEVENT_PLAYBACK_COMPLETE 4
/* no data: a TQNVDRecordSeek took effect. */
#define NVDEVENT_PLAYBACK_SEEK 5
/* no data: a TQNVDRecordPause took effect. */
#define NVDEVENT_PLAYBACK_PAUSE 7
/* no data: a TQNVDRecordCancelPause took effect. */
#define NVDEVENT_PLAYBACK_RESUME 8
/* data: const int32_t*, a TQNET_ERR_* stream error code. */
#define NVDEVENT_ERROR 11
/* data: const TQNVDTimelineHeader*; extra: const TQNVDTimelineRecord[record_count].
 * Follows TQNVDGetRecordMultiTypeTimeline. */
#define NVDEVENT_RECORD_TIMELINE 18
/* no data: the session is closed; nothing of this session follows.
 * Follows TQNVDDestroySession. */
#define NVDEVENT_SESSION_CLOSED 23
/* data: const char*, a command text from the device that asks for the
 * client's session information (answered with TQNVDSetSessionInfo). */
#define NVDEVENT_TIVEL_SEND_COMMAND_TO_DEVICE 29

/* ---- media frame types (second argument of TQNVDMediaCallback) --------- */

#define TQNVD_FRAME_H264 1 /* Annex B; key frames carry SPS/PPS */
#define TQNVD_FRAME_H265 2 /* Annex B; key frames carry VPS/SPS/PPS */
#define TQNVD_FRAME_AAC 3  /* ADTS */
#define TQNVD_FRAME_OPUS 4
#define TQNVD_FRAME_PCM_S16LE 5
#define TQNVD_FRAME_PCM_MULAW 6
#define TQNVD_FRAME_PCM_ALAW 7
#define TQNVD_FRAME_G726 8

/* ---- session parameters ------------------------------------------------ */

#define TQNVD_PLAY_LIVE 1 /* play_type of TQNVDCreateSession */
#define TQNVD_PLAY_RECORD 2

/* ---- log levels of TQSetLog -------------------------------------------- */

#define TQ_LOG_ERROR 1
#define TQ_LOG_WARN 2
#define TQ_LOG_INFO 3
#define TQ_LOG_DEBUG 4

/* ---- records ----------------------------------------------------------- */

/* Format of the audio frames of a session, handed with each audio frame. */
typedef struct TQNVDAudioDesc {
    int32_t sample_rate;
    int32_t bits_per_sample;
    int32_t channels;
} TQNVDAudioDesc;

/* data of NVDEVENT_RECORD_TIMELINE. */
typedef struct TQNVDTimelineHeader {
    int32_t result;       /* 0 */
    int32_t record_count; /* number of records in extra */
} TQNVDTimelineHeader;

/* One recorded piece: 16 bytes. */
typedef struct TQNVDTimelineItem {
    int64_t duration_ms;
    int32_t type; /* 1: continuous recording */
    int32_t reserved;
} TQNVDTimelineItem;

/* A run of consecutive pieces: the first starts at start_ms, each further
 * one where the previous ends. */
typedef struct TQNVDTimelineRecord {
    int64_t start_ms; /* ms since 1970 */
    uint16_t item_count;
    uint16_t reserved1;
    int32_t reserved2;
    const TQNVDTimelineItem* items; /* item_count items */
} TQNVDTimelineRecord;

/* Start parameters of TQInit: first field 20, the rest zero. */
typedef struct TQInitParam {
    int32_t version; /* 20 */
    uint8_t reserved[516];
} TQInitParam;

/* The camera's business information from the platform's media-stream
 * answer (TQNVDSetDeviceBusinessInfo). Null texts count as empty. */
typedef struct TQNVDBusinessInfo {
    int32_t business_type; /* 2 */
    const char* sn;
    const char* reserved_text[3]; /* empty texts */
    const char* play_key;
    const char* relay_stream;
    const char* ukey;
    int32_t enable; /* 1 */
} TQNVDBusinessInfo;

/* ---- callbacks ---------------------------------------------------------- */

/* One log line of the SDK (no trailing newline needed); called on any thread. */
typedef void (*TQLogCallback)(const char* text);

/* An event of session sid (see NVDEVENT_*); data and extra as documented at
 * each event, null where none. */
typedef void (*TQNVDEventCallback)(const char* sid, int event, const void* data, const void* extra);

/* One media frame of session sid: type TQNVD_FRAME_*, length bytes at data,
 * presentation and decode time in ms on the session's output clock
 * (continuous across loops and seeks, advancing at the playback speed), key
 * non-zero for a video key frame (and for every audio frame), desc the
 * audio format for audio frames and null for video. The result is ignored. */
typedef int (*TQNVDMediaCallback)(const char* sid, int type, const uint8_t* data, int length, int64_t pts, int64_t dts,
                                  int key, const TQNVDAudioDesc* desc);

/* ---- start ---------------------------------------------------------------- */

/* Registers the application: app_id non-blank, sdk_key 16 lower-case
 * hexadecimal digits, the other texts non-null. Must succeed before
 * TQNVDInit. Repeating it is harmless. */
TQNET_API int TQNVDcore_on_app_start(const char* app_id, const char* sdk_key, const char* app_version, const char* os,
                                     const char* os_version, const char* brand);

/* Sets the log sink (null: none), the highest level passed on (TQ_LOG_*) and
 * whether logging is on (non-zero). */
TQNET_API int TQSetLog(TQLogCallback sink, int level, int enable);

/* Core start: working folder, machine id, app id and the parameter block
 * (version 20). */
TQNET_API int TQInit(const char* work_dir, const char* machine_id, const char* app_id, const TQInitParam* param);

/* Starts the media layer with the event and media callbacks (both non-null);
 * reserved must be null. A later call replaces the callbacks. */
TQNET_API int TQNVDInit(TQNVDEventCallback on_event, const void* reserved, TQNVDMediaCallback on_media);

/* Region and country code of the caller (e.g. "", "cn"). */
TQNET_API int TQNVDUpdateCC(const char* region, const char* country_code);

/* ---- per camera (serial number) ----------------------------------------- */

/* Link-layer type of the camera (3: reached through the network). */
TQNET_API int TQNVDSetDeviceLLType(const char* sn, int type);

/* Name prefix of the camera ("<product id>/"). */
TQNET_API int TQNVDSetDevicePrefix(const char* sn, const char* prefix);

/* The camera's licence as issued by the platform; checked by TQNVDHandShake.
 * auth_time is the issue time in seconds since 1970. */
TQNET_API int TQNVDSetDeviceProductIdOfLicense(const char* sn, const char* product_id, uint32_t auth_time,
                                               int32_t rand_num, const char* authorization);

/* Handshake with the camera. With a licence set, TQNET_ERR_AUTH unless its
 * authorization matches; without one the camera is accepted unlicensed. */
TQNET_API int TQNVDHandShake(const char* sn);

/* The camera's stream keys: count (1..20) indexes and texts. TQNET_ERR_NO_HANDSHAKE
 * for a serial number without a successful handshake; for a licensed camera
 * TQNET_ERR_AUTH unless at least one key matches. */
TQNET_API int TQNVDUpdateSecretKey(const char* sn, int count, const int32_t* indexes, const char* const* keys,
                                   int secret_interval);

/* The camera's business information (see TQNVDBusinessInfo); sn non-empty. */
TQNET_API int TQNVDSetDeviceBusinessInfo(const TQNVDBusinessInfo* info);

/* ---- sessions ------------------------------------------------------------ */

/* Opens session sid (the caller's unique id) on camera sn: play_type
 * TQNVD_PLAY_LIVE or TQNVD_PLAY_RECORD; sign_rule 1 requires a checked
 * licence and key of the camera, 0 only a handshake. client_id, trace_id and
 * extra may be null. Media flows once TQNVDMediaDataCallbackSwitch turns it
 * on; a recording starts at today's local midnight until a seek. */
TQNET_API int TQNVDCreateSession(const char* sid, const char* sn, int channel, int bitrate_type, int play_type,
                                 int play_mode, int sign_rule, int max_cont_reconnect_cnt, const char* client_id,
                                 const char* relay_server_id, const char* trace_id, const char* extra);

/* Turns the media callback of a session on (non-zero) or off. */
TQNET_API int TQNVDMediaDataCallbackSwitch(const char* sid, int on);

/* Hands the transfer token (non-empty) to the camera; NVDEVENT_TOKEN_CHECK follows. */
TQNET_API int TQNVDTransferTokenToDevice(const char* sid, const char* token);

/* Asks a recording session for the recordings between start_ms and end_ms
 * (ms since 1970, at most 31 days apart); type 0 = every kind, max_items caps
 * the number of pieces. NVDEVENT_RECORD_TIMELINE follows. */
TQNET_API int TQNVDGetRecordMultiTypeTimeline(const char* sid, int type, int64_t start_ms, int64_t end_ms,
                                              int max_items);

/* Pauses / resumes a recording session; NVDEVENT_PLAYBACK_PAUSE /
 * NVDEVENT_PLAYBACK_RESUME follow. TQNET_ERR_STATE on a live session. */
TQNET_API int TQNVDRecordPause(const char* sid);
TQNET_API int TQNVDRecordCancelPause(const char* sid);

/* Moves a recording session to position_ms (ms since 1970); the two further
 * values are reserved (-1). NVDEVENT_PLAYBACK_SEEK follows; a position after
 * now ends the playback (NVDEVENT_PLAYBACK_COMPLETE). */
TQNET_API int TQNVDRecordSeek(const char* sid, int64_t position_ms, int reserved1, int reserved2);

/* Playback speed of a recording session, 0.25 to 16 (audio is left out at
 * any speed other than 1). */
TQNET_API int TQNVDSetRecordPlaySpeed(const char* sid, double rate);

/* Stores a named text of the session for the camera (key non-empty, value
 * may be empty). */
TQNET_API int TQNVDSetSessionInfo(const char* sid, const char* key, const char* value);

/* Ends a session: the id becomes unknown at once, media stops and
 * NVDEVENT_SESSION_CLOSED follows as its last callback. */
TQNET_API int TQNVDDestroySession(const char* sid);

#ifdef __cplusplus
}
#endif

#endif /* TQNET_H */
