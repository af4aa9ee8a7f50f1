/*
 * zplayer_win: remux of a stream (HLS playlist, file or stream URL) into a
 * local file without decoding. The start export is spelled "Trancode".
 */
#ifndef ZPLAYER_REMUX_H
#define ZPLAYER_REMUX_H

#include <stdint.h>

#ifndef ZPLAYER_API
#define ZPLAYER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Progress of an asynchronous remux, on the remux thread:
 *   (1, percent 0..99, user) when the percentage grows;
 *   (1, 100, user) then (0, 0, user) at the end of a successful copy;
 *   (-1, 0, user) after a failure; nothing after a cancellation.
 * The callback must not call VX_CLOUD_Transcode_stopRemux or _close. */
typedef void (*zplayer_remux_callback_t)(int32_t state, int64_t percent, void* user);

/* A new remux job object, or null. */
ZPLAYER_API void* VX_CLOUD_Transcode_create(void);

/* Copies input_url into output_path (format from the file name). start_ms and
 * end_ms limit the copy (0 = from the beginning / to the end). key (or null)
 * with key_type 1 or 2 decrypts AES-128 HLS. Without a callback the copy runs
 * on this thread and its result (0 or -1) is returned; with one it runs on a
 * thread of its own and 0 means it started. -1 for a null object. */
ZPLAYER_API int VX_CLOUD_Trancode_startRemux(void* transcode, const char* input_url, int64_t start_ms, int64_t end_ms,
                                             const char* key, int key_type, const char* output_path,
                                             zplayer_remux_callback_t callback, void* user);

/* Cancels the copy (for good: the object copies nothing afterwards), waits
 * for its thread and removes the partial output file. 0, or -1 for null. */
ZPLAYER_API int VX_CLOUD_Transcode_stopRemux(void* transcode);

/* Cancels and waits as stopRemux does, then frees the object. */
ZPLAYER_API int VX_CLOUD_Transcode_close(void* transcode);

#ifdef __cplusplus
}
#endif

#endif
