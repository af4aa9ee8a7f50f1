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
    int paused;
    int phase; /* 0 playing, 1 paused, 2 resumed, 3 sped up */
} state;

static void sleep_ms(int ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&ts, NULL);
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
            if (s->phase == 1) s->out->distinct_while_paused++;
            if (s->phase == 2) s->out->after_resume++;
            if (s->phase == 3) s->out->after_speed++;
            s->last_sum = sum;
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

int c_drive_annexb(const char* path, int stream_type, int width, int height, const char* snap_path,
                   c_drive_result* out) {
    long size = 0;
    unsigned char* data = read_file(path, &size);
    zplayer_open_param_t* param;
    intptr_t h;
    state s;
    long pos, au_start = -1;
    int frame = 0, au_key = 0, rc = 0;
    memset(out, 0, sizeof *out);
    if (!data) {
        snprintf(out->error, sizeof out->error, "cannot read %s", path);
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

    /* Access units begin with an access unit delimiter. */
    for (pos = 0; rc == 0 && pos + 4 <= size; ++pos) {
        int sc = 0;
        if (data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1) sc = 3;
        if (!sc) continue;
        if (pos + sc >= size) break;
        {
            int type = nal_type(data + pos + sc, stream_type);
            long start = (pos > 0 && data[pos - 1] == 0) ? pos - 1 : pos;
            if (is_aud(type, stream_type)) {
                if (au_start >= 0) {
                    int64_t pts = (int64_t)frame * 40;
                    VX_CLOUD_Zplayer_writeStream(h, stream_type, data + au_start, (int)(start - au_start), pts, pts,
                                                 au_key, NULL);
                    out->frames_written++;
                    frame++;
                    sleep_ms(40);
                    if (frame == 30) {
                        out->pause_result = VX_CLOUD_Zplayer_Pause(h, 1, 1);
                        out->pause_again = VX_CLOUD_Zplayer_Pause(h, 1, 1);
                        sleep_ms(100); /* let a picture already being shown settle */
                        pthread_mutex_lock(&s.lock);
                        s.phase = 1;
                        pthread_mutex_unlock(&s.lock);
                        sleep_ms(300);
                        pthread_mutex_lock(&s.lock);
                        s.phase = 2;
                        pthread_mutex_unlock(&s.lock);
                        out->resume_result = VX_CLOUD_Zplayer_Pause(h, 0, 1);
                    }
                    if (frame == 45) {
                        VX_CLOUD_Zplayer_setPlayBackRate(h, 2.0f);
                        pthread_mutex_lock(&s.lock);
                        s.phase = 3;
                        pthread_mutex_unlock(&s.lock);
                    }
                }
                au_start = start;
                au_key = 0;
            }
            if (is_key(type, stream_type)) au_key = 1;
        }
        pos += sc - 1;
    }
    if (rc == 0 && au_start >= 0) {
        int64_t pts = (int64_t)frame * 40;
        VX_CLOUD_Zplayer_writeStream(h, stream_type, data + au_start, (int)(size - au_start), pts, pts, au_key, NULL);
        out->frames_written++;
    }
    /* Let the decoder catch up with what was written (slow builds need longer).
     * Nothing more comes: a live player that ran dry under load rebuffers and
     * would hold the tail until more data fills its cache, so what is queued
     * plays out without buffering. */
    VX_CLOUD_Zplayer_enableBufferingLogic(h, 0);
    {
        int waited, decoded = 0, k;
        for (waited = 0; waited < 5000; waited += 50) {
            pthread_mutex_lock(&s.lock);
            for (decoded = 0, k = 0; k < out->event_count; ++k) decoded += out->events[k] == ZPLAYER_MSG_VIDEO_FRAME;
            pthread_mutex_unlock(&s.lock);
            if (decoded >= out->frames_written - 2) break;
            sleep_ms(50);
        }
    }
    sleep_ms(200);
    out->snap_result = VX_CLOUD_Zplayer_Snap(h, snap_path);
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, NULL, NULL);
    VX_CLOUD_Zplayer_setView(h, 0);
    out->close_result = VX_CLOUD_Zplayer_Close(h, 0);
    out->close_again = VX_CLOUD_Zplayer_Close(h, 0);
    pthread_mutex_destroy(&s.lock);
    free(data);
    return rc;
}
