/*
 * tqnet test control: switchable faults, injected events and read-back of
 * what the SDK received. For tests and demos only; the product never calls
 * these.
 *
 * Faults hold per serial number (sn) or for every camera (sn null or empty);
 * a camera's own setting wins over the one for every camera. A value of 0
 * switches a fault off. Faults are read when they matter, so switching one
 * while a session runs takes effect at its next frame or call.
 *
 * The environment variable TQNET_FAULTS sets faults for every camera when the
 * library loads and again at each tqnet_test_reset: a comma-separated list of
 * "name" (value 1) or "name=value" with the names below, for example
 * TQNET_FAULTS="stall=50,stall_report_ms=2000".
 */
#ifndef TQNET_TEST_H
#define TQNET_TEST_H

#include <stddef.h>
#include <stdint.h>

#include "tqnet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fault kinds of tqnet_test_set_fault, with their TQNET_FAULTS names. */
/* "refuse_session": TQNVDCreateSession fails with TQNET_ERR_REFUSED. */
#define TQNET_FAULT_REFUSE_SESSION 1
/* "wrong_credentials": TQNVDHandShake fails with TQNET_ERR_AUTH whatever it was given. */
#define TQNET_FAULT_WRONG_CREDENTIALS 2
/* "drop_stream" = n: after n media frames the stream ends and NVDEVENT_ERROR
 * (TQNET_ERR_STREAM_DROPPED) follows; the session stays until destroyed. */
#define TQNET_FAULT_DROP_STREAM 3
/* "stall" = n: after n media frames the session falls silent; after the stall
 * report time NVDEVENT_ERROR (TQNET_ERR_STREAM_TIMEOUT) follows. */
#define TQNET_FAULT_STALL 4
/* "stall_report_ms" = ms: the stall report time (default 3000 when 0; a
 * negative value: never report, a silent stall). */
#define TQNET_FAULT_STALL_REPORT_MS 5
/* "token_result" = v: NVDEVENT_TOKEN_CHECK carries v instead of 0. */
#define TQNET_FAULT_TOKEN_RESULT 6
/* "drop_close_event": NVDEVENT_SESSION_CLOSED is never sent. */
#define TQNET_FAULT_DROP_CLOSE_EVENT 7
/* "close_event_delay_ms" = ms: NVDEVENT_SESSION_CLOSED comes ms after the destroy. */
#define TQNET_FAULT_CLOSE_EVENT_DELAY_MS 8

/* Sets fault kind to value for camera sn (null or "": every camera).
 * TQNET_ERR_PARAM for an unknown kind. */
TQNET_API int tqnet_test_set_fault(const char* sn, int fault, int64_t value);

/* Sends NVDEVENT_ERROR with code on session sid (from the session's thread). */
TQNET_API int tqnet_test_inject_error(const char* sid, int32_t code);

/* Sends NVDEVENT_TIVEL_SEND_COMMAND_TO_DEVICE with text on session sid. */
TQNET_API int tqnet_test_inject_command(const char* sid, const char* text);

/* What TQNVDSetDeviceBusinessInfo last received for a camera. */
typedef struct TQNetTestBusinessInfo {
    int32_t calls; /* number of calls for this camera */
    int32_t business_type;
    int32_t enable;
    int32_t reserved_texts_empty; /* 1 when the three reserved texts were empty */
    char sn[64];
    char play_key[256];
    char relay_stream[1024];
    char ukey[256];
} TQNetTestBusinessInfo;

/* Copies the business information of camera sn into out (texts cut to the
 * field size); TQNET_ERR_PARAM when none was received. */
TQNET_API int tqnet_test_get_business_info(const char* sn, TQNetTestBusinessInfo* out);

/* State of a session as the SDK sees it. */
typedef struct TQNetTestSession {
    char sn[64];
    char relay_server_id[128];
    int32_t channel;
    int32_t bitrate_type;
    int32_t play_type;
    int32_t play_mode;
    int32_t sign_rule;
    int32_t max_cont_reconnect_cnt;
    int32_t media_on;       /* TQNVDMediaDataCallbackSwitch state */
    int32_t token_received; /* a transfer token arrived (its text is not kept) */
    int32_t paused;
    double speed;
    int64_t frames; /* media frames delivered so far */
} TQNetTestSession;

/* Copies the state of live session sid; TQNET_ERR_NO_SESSION when unknown or destroyed. */
TQNET_API int tqnet_test_get_session(const char* sid, TQNetTestSession* out);

/* Copies the id of the newest live session of camera sn into sid (size bytes);
 * TQNET_ERR_NO_SESSION when it has none. */
TQNET_API int tqnet_test_find_session(const char* sn, char* sid, size_t size);

/* Copies the text that TQNVDSetSessionInfo stored under key for session sid
 * (kept after the session is destroyed, until the reset); TQNET_ERR_PARAM
 * when none. */
TQNET_API int tqnet_test_get_session_info(const char* sid, const char* key, char* value, size_t size);

/* Number of sessions created and not yet destroyed. */
TQNET_API int tqnet_test_session_count(void);

/* Ends every session at once without further callbacks (and waits for their
 * threads), forgets cameras, business and session information, and sets the
 * faults back to those of TQNET_FAULTS. Start state and callbacks stay. Must
 * not be called from an SDK callback. */
TQNET_API void tqnet_test_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* TQNET_TEST_H */
