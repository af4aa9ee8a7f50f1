#define _POSIX_C_SOURCE 200809L
#include "player_c_driver.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zplayer_win.h"

typedef struct state {
    pthread_mutex_t lock;
    c_drive_result* out;
    int width, height;
    uint64_t last_sum;
    /* 0 playing, 1 pause returned (a picture may still be on its way),
     * 2 paused (the presenter came back and found the player paused),
     * 3 resumed, 4 sped up */
    int phase;
    int repeats_while_paused; /* the held picture delivered again in phase 2 */
} state;

static void sleep_ms(int ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&ts, NULL);
}

static long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Waits up to ms for *value (read under the lock) to reach at_least. */
static int wait_for(state* s, const int* value, int at_least, int ms) {
    long long deadline = now_ms() + ms;
    int v;
    for (;;) {
        pthread_mutex_lock(&s->lock);
        v = *value;
        pthread_mutex_unlock(&s->lock);
        if (v >= at_least) return 1;
        if (now_ms() >= deadline) return 0;
        sleep_ms(10);
    }
}

static int read_locked(state* s, const int* value) {
    int v;
    pthread_mutex_lock(&s->lock);
    v = *value;
    pthread_mutex_unlock(&s->lock);
    return v;
}

static void set_phase(state* s, int phase) {
    pthread_mutex_lock(&s->lock);
    s->phase = phase;
    pthread_mutex_unlock(&s->lock);
}

static void on_message(intptr_t handle, int32_t code, int64_t a, int64_t b, void* user) {
    state* s = (state*)user;
    (void)handle;
    (void)a;
    (void)b;
    pthread_mutex_lock(&s->lock);
    if (s->out->event_count < 4096) s->out->events[s->out->event_count++] = code;
    pthread_mutex_unlock(&s->lock);
}

static void on_frame(zplayer_video_frame_t* f, void* user) {
    state* s = (state*)user;
    uint64_t sum = 0;
    int i;
    pthread_mutex_lock(&s->lock);
    s->out->callbacks++;
    if (!f || !f->data[0] || f->width != s->width || f->height != s->height || f->format != ZPLAYER_FORMAT_RGBA ||
        f->linesize[0] != f->width * 4 || f->data[1] || f->data[2] || f->linesize[1] || f->linesize[2] || f->pts) {
        s->out->bad_pictures++;
    } else {
        /* A cheap fingerprint of the picture: the test pattern moves every frame. */
        for (i = 0; i < f->width * f->height * 4; i += 7) sum = sum * 31 + f->data[0][i];
        if (sum != s->last_sum) {
            s->out->distinct_pictures++;
            if (s->phase == 1) s->out->in_flight_at_pause++;
            if (s->phase == 2) s->out->distinct_while_paused++;
            if (s->phase == 3) s->out->after_resume++;
            if (s->phase == 4) s->out->after_speed++;
            s->last_sum = sum;
        } else if (s->phase == 1) {
            /* The held picture again: the presenter has been back for the
             * next one since the pause returned and found the player paused,
             * so whatever it had taken before is delivered. */
            s->phase = 2;
        } else if (s->phase == 2) {
            s->repeats_while_paused++;
        }
    }
    pthread_mutex_unlock(&s->lock);
}

static unsigned char* read_file(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    unsigned char* buf;
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    buf = (unsigned char*)malloc((size_t)*size);
    if (buf && fread(buf, 1, (size_t)*size, f) != (size_t)*size) {
        free(buf);
        buf = NULL;
    }
    fclose(f);
    return buf;
}

/* NAL type at a start code ending before p (p points at the NAL header). */
static int nal_type(const unsigned char* p, int stream_type) {
    return stream_type == 1 ? (p[0] & 0x1f) : ((p[0] >> 1) & 0x3f);
}

static int is_aud(int type, int stream_type) { return stream_type == 1 ? type == 9 : type == 35; }
static int is_key(int type, int stream_type) { return stream_type == 1 ? type == 5 : (type >= 16 && type <= 21); }

/* The access units of an Annex B stream: each begins with an access unit
 * delimiter. Returns their count (0 when there is none). */
typedef struct access_unit {
    long start, size;
    int key;
} access_unit;

static int split_access_units(const unsigned char* data, long size, int stream_type, access_unit** units) {
    long pos, au_start = -1;
    int count = 0, cap = 0, au_key = 0;
    *units = NULL;
    for (pos = 0; pos + 4 <= size; ++pos) {
        int type;
        long start;
        if (!(data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1)) continue;
        type = nal_type(data + pos + 3, stream_type);
        start = (pos > 0 && data[pos - 1] == 0) ? pos - 1 : pos;
        if (is_aud(type, stream_type)) {
            if (au_start >= 0) {
                if (count == cap) {
                    cap = cap ? cap * 2 : 64;
                    *units = (access_unit*)realloc(*units, (size_t)cap * sizeof **units);
                }
                (*units)[count].start = au_start;
                (*units)[count].size = start - au_start;
                (*units)[count++].key = au_key;
            }
            au_start = start;
            au_key = 0;
        }
        if (is_key(type, stream_type)) au_key = 1;
        pos += 2;
    }
    if (au_start >= 0) {
        *units = (access_unit*)realloc(*units, (size_t)(count + 1) * sizeof **units);
        (*units)[count].start = au_start;
        (*units)[count].size = size - au_start;
        (*units)[count++].key = au_key;
    }
    return count;
}

/* How long the driver waits for what it checks: long enough for a machine
 * under heavy load, and the stream goes on meanwhile. */
#define WAIT_MS 30000
#define WAIT_FRAMES (WAIT_MS / 40)

int c_drive_annexb(const char* path, int stream_type, int width, int height, const char* snap_path,
                   c_drive_result* out) {
    long size = 0;
    unsigned char* data = read_file(path, &size);
    access_unit* units = NULL;
    zplayer_open_param_t* param;
    intptr_t h;
    state s;
    int count, frame, step = 0, step_start = 0, rc = 0;
    memset(out, 0, sizeof *out);
    if (!data) {
        snprintf(out->error, sizeof out->error, "cannot read %s", path);
        return -1;
    }
    count = split_access_units(data, size, stream_type, &units);
    if (count == 0 || !units[0].key) {
        snprintf(out->error, sizeof out->error, "no access units beginning with a key picture in %s", path);
        free(units);
        free(data);
        return -1;
    }
    memset(&s, 0, sizeof s);
    pthread_mutex_init(&s.lock, NULL);
    s.out = out;
    s.width = width;
    s.height = height;

    param = (zplayer_open_param_t*)calloc(1, sizeof *param);
    strcpy(param->serial_number, "C-DRIVER-1");
    param->external_source = 1;
    h = VX_CLOUD_Zplayer_Open(param, NULL);
    free(param);
    if (h == 0 || h == -1001) {
        snprintf(out->error, sizeof out->error, "open failed");
        free(units);
        free(data);
        return -1;
    }
    VX_CLOUD_Zplayer_setStreamType(h, 1);
    VX_CLOUD_Zplayer_SetMsgCallBack(on_message, &s, h);
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, on_frame, &s);
    if (VX_CLOUD_Zplayer_Play_Live(h) != 0) {
        snprintf(out->error, sizeof out->error, "play failed");
        rc = -1;
    }
    out->live_pause = VX_CLOUD_Zplayer_Pause(h, 1, 0);

    /* A camera's stream at 25 pictures a second: the file once, and again
     * from its start while a step waits for pictures. Steps: pause once
     * pictures come, resume once the pause has held, speed up once pictures
     * come again, and end once they come after the speed change. */
    for (frame = 0; rc == 0 && step < 3; ++frame) {
        const access_unit* au = &units[frame % count];
        int64_t pts = (int64_t)frame * 40;
        if (frame - step_start > WAIT_FRAMES) {
            snprintf(out->error, sizeof out->error, "step %d saw no picture within %d ms", step, WAIT_MS);
            break;
        }
        VX_CLOUD_Zplayer_writeStream(h, stream_type, data + au->start, (int)au->size, pts, pts, au->key, NULL);
        out->frames_written++;
        sleep_ms(40);
        if (step == 0 && frame + 1 >= 30 && read_locked(&s, &out->distinct_pictures) > 0) {
            out->pause_result = VX_CLOUD_Zplayer_Pause(h, 1, 1);
            out->pause_again = VX_CLOUD_Zplayer_Pause(h, 1, 1);
            set_phase(&s, 1);
            /* A picture the presenter took before the pause may still come;
             * then the held picture comes again and again, while any new
             * picture would be one shown during the pause. */
            if (!wait_for(&s, &s.repeats_while_paused, 10, WAIT_MS))
                snprintf(out->error, sizeof out->error, "the held picture did not come again during the pause");
            set_phase(&s, 3);
            out->resume_result = VX_CLOUD_Zplayer_Pause(h, 0, 1);
            step = 1;
            step_start = frame;
        } else if (step == 1 && frame + 1 >= 45 && read_locked(&s, &out->after_resume) > 0) {
            VX_CLOUD_Zplayer_setPlayBackRate(h, 2.0f);
            set_phase(&s, 4);
            step = 2;
            step_start = frame;
        } else if (step == 2 && frame + 1 >= count && read_locked(&s, &out->after_speed) > 0) {
            step = 3;
        }
    }
    /* Let the decoder catch up with what was written (slow builds need longer).
     * Nothing more comes: a live player that ran dry under load rebuffers and
     * would hold the tail until more data fills its cache, so what is queued
     * plays out without buffering. */
    VX_CLOUD_Zplayer_enableBufferingLogic(h, 0);
    {
        long long deadline = now_ms() + WAIT_MS;
        int decoded = 0, k;
        do {
            pthread_mutex_lock(&s.lock);
            for (decoded = 0, k = 0; k < out->event_count; ++k) decoded += out->events[k] == ZPLAYER_MSG_VIDEO_FRAME;
            pthread_mutex_unlock(&s.lock);
            if (decoded >= out->frames_written - 2) break;
            sleep_ms(50);
        } while (now_ms() < deadline);
    }
    out->snap_result = VX_CLOUD_Zplayer_Snap(h, snap_path);
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, NULL, NULL);
    VX_CLOUD_Zplayer_setView(h, 0);
    out->close_result = VX_CLOUD_Zplayer_Close(h, 0);
    out->close_again = VX_CLOUD_Zplayer_Close(h, 0);
    pthread_mutex_destroy(&s.lock);
    free(units);
    free(data);
    return rc;
}
