/*
 * ripl: client of the platform's push-message service.
 *
 * The caller hands over an app key and three callbacks once (ripl_init),
 * then connects with a client identity (ripl_connect). From then on one
 * client thread of the library asks the dispatch service for push servers,
 * keeps a TCP session with one of them, acknowledges every message and
 * reports messages, connection changes and kicks through the callbacks.
 *
 * Error numbers (text through ripl_err_msg):
 *   1 failed, 2 invalid param, 3 memory not enough, 4 net disconnect,
 *   5 net server except, 6 identify failed, 7 not init, 8 multi init.
 *
 * Callbacks run on the library's client thread, never on the caller's; they
 * must return promptly and must not call ripl_disconnect or ripl_uninit.
 * Texts handed to a callback are NUL-terminated and valid during the call
 * only.
 */
#ifndef RIPL_H
#define RIPL_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(ORV_BUILDING_ripl)
#define RIPL_API __declspec(dllexport)
#else
#define RIPL_API __declspec(dllimport)
#endif
#else
#define RIPL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Connection states reported through on_connect_changed (0 is never
 * reported: it is the state of a client that has not bound yet). */
typedef enum ripl_connect_state_t {
    RIPL_CONNECT_STATE_NONE = 0,      /* "none" */
    RIPL_CONNECT_STATE_CONNECT = 1,   /* "connect": first bind since ripl_connect */
    RIPL_CONNECT_STATE_RECONNECT = 2, /* "reconnect": a later bind */
    RIPL_CONNECT_STATE_DISCONNECT = 3 /* "disconnect": a bound session ended */
} ripl_connect_state_t;

/* Kick types as the server sends them; other values are passed on as received. */
typedef enum ripl_kick_type_t {
    RIPL_KICK_TYPE_SYSTEM = 0,            /* "system" */
    RIPL_KICK_TYPE_OTHER_CLIENT_LOGIN = 1 /* "other client login" */
} ripl_kick_type_t;

typedef void (*ripl_connect_changed_func)(int state, void* context);
typedef void (*ripl_kick_func)(const char* client_id, int kick_type, void* context);
/* text: the message text (NUL-terminated); length: its length in bytes. */
typedef void (*ripl_receive_message_func)(int64_t id, int msgtype, const char* text, int length, void* context);
/* Log callback: level (0 trace .. 4 error) and one line. */
typedef void (*ripl_log_func)(int level, const char* text);

/* Configuration, copied by ripl_init (the caller's record is not kept).
 * Numbers below their minimum get the defaults noted here. */
typedef struct ripl_config_t {
    char app_key[16];                             /* required, NUL-terminated, at most 15 characters */
    int keep_alive_time;                          /* seconds between pings when idle; < 1: 300 */
    int kick;                                     /* sent to the server as is */
    int max_receive_buffer_length;                /* largest frame in bytes; -1: no limit; other < 1: 65536 */
    int max_retry_count;                          /* retries before giving up; 0 (or < 0): never give up */
    int min_retry_time_interval;                  /* seconds, shortest retry wait and its step; < 1: 5 */
    int max_retry_time_interval;                  /* seconds, longest retry wait; < 1: 60 */
    int load_winsock2_dll;                        /* socket-layer start-up flag; nothing to do on this platform */
    void* context;                                /* last argument of every callback */
    ripl_connect_changed_func on_connect_changed; /* may be null */
    ripl_kick_func on_kick_callback;              /* may be null */
    ripl_receive_message_func on_receive_message; /* may be null */
} ripl_config_t;

/* ---- service settings ------------------------------------------------- */

/* The library's version text (owned by the library, valid while it is loaded). */
RIPL_API const char* ripl_version(void);
/* 0 trace, 1 debug, 2 info, 3 warn, 4 error, 5 none (initial); values
 * outside 0..5 leave the level unchanged. Returns 0. */
RIPL_API int ripl_set_log_level(int level);
/* Null switches logging off. Returns 0. */
RIPL_API int ripl_set_log_func(ripl_log_func func);
/* Proxy of the dispatch request: 2 for a null host or a port outside
 * 1..65534; an empty host clears the proxy. */
RIPL_API int ripl_set_http_proxy(const char* host, int port);
/* CA folder / CA bundle file of the dispatch request (null: none). 0. */
RIPL_API int ripl_set_https_ca_path(const char* path);
RIPL_API int ripl_set_https_ca_file(const char* file);
/* Dispatch URL, used as given (the query "appkey" is appended); 2 for null. */
RIPL_API int ripl_set_host(const char* url);
/* Constant text of an error number; the empty text for unknown numbers. */
RIPL_API const char* ripl_err_msg(int err_no);

/* ---- client ------------------------------------------------------------ */

/* 0; 2 when config is null or its app key is empty; 8 when already
 * initialised (the first configuration stays). */
RIPL_API int ripl_init(const ripl_config_t* config);
/* Starts the client thread for this identity (a running client of another
 * identity is stopped first). 0; 2 for a null or empty id; 7 before ripl_init. */
RIPL_API int ripl_connect(const char* client_id);
/* Stops the client and returns 0 once its thread has ended. */
RIPL_API int ripl_disconnect(void);
/* Stops a client that still runs, then forgets the configuration;
 * ripl_init may be called again afterwards. */
RIPL_API void ripl_uninit(void);

#ifdef __cplusplus
}
#endif

#endif /* RIPL_H */
