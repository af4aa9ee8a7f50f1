/* A caller of the player library written in C: it uses the exports and
 * nothing else, as the main program does. */
#ifndef PLAYER_C_DRIVER_H
#define PLAYER_C_DRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct c_drive_result {
    int frames_written;
    int callbacks;             /* frame callback calls */
    int distinct_pictures;     /* callbacks whose picture differed from the one before */
    int bad_pictures;          /* wrong size, format or line size */
    int in_flight_at_pause;    /* new pictures after the pause returned, taken by the presenter before it */
    int distinct_while_paused; /* new pictures after those, until the resume */
    int after_resume;          /* new pictures after resume */
    int after_speed;           /* new pictures after the rate change */
    int pause_result, pause_again, resume_result, live_pause;
    int snap_result;
    int close_result, close_again;
    int events[4096];
    int event_count;
    char error[256];
} c_drive_result;

/* Plays an Annex B file (access units start with an AUD) through
 * writeStream at 25 frames a second, pausing, resuming and speeding up as
 * pictures come; stream_type 1 H.264, 2 H.265. A step whose pictures do not
 * come within the driver's deadline leaves a message in `error`. */
int c_drive_annexb(const char* path, int stream_type, int width, int height, const char* snap_path,
                   c_drive_result* out);

#ifdef __cplusplus
}
#endif

#endif
