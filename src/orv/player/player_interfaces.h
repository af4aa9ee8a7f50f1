// The two interfaces through which a player object talks upward: player
// events (base_player_callback) and decoded pictures (video_render_interface).
//
// Both are called on library threads (the media library's message, statistics
// and video threads, the device SDK's event and media threads). Implementers
// must not block for long and must not call back into the player that is
// calling them, except through queued signals.
#pragma once

#include <cstdint>

// Events of one stream. The first three are required; the others default to
// doing nothing.
class base_player_callback {
public:
    virtual ~base_player_callback() = default;

    virtual void on_video_buffering(bool buffering) = 0;
    virtual void on_video_is_ready() = 0;
    virtual void on_error(int code) = 0;
    virtual void on_record_end(int result) {}
    virtual void on_record_timer(int value) {}
    // header: at most 16 characters; text: the SEI payload after the header.
    virtual void on_sei_info(const char* header, const char* text) {}
    virtual void on_resolution_changed(int a, int b) {}
    virtual void on_playback_time_point_changed(uint64_t ms) {}
    virtual void on_playback_pause(bool paused) {}
    virtual void on_playback_complete() {}
    virtual void on_playback_seek() {}
    virtual void on_token_check_result(int result) {}
    virtual void on_get_playback_timelines_finished() {}
    virtual void on_data_trans_info(int value) {}
};

// One decoded picture, valid only during the render call: width x height
// pixels of 4 bytes (R, G, B, A), rows of width x 4 bytes without padding.
struct video_render_frame_t {
    const uint8_t* data;
    int32_t width;
    int32_t height;
    int32_t reserved;
    int32_t pass1;  // copied unchanged from the library's frame record
    int32_t pass2;
};

// Receives the decoded pictures of a player in owner-draw mode. Called on a
// library thread with the process-wide render mutex held, so pictures of all
// players reach their renderers one at a time.
// One decoded picture as planar YUV 4:2:0 (I420), valid only during the
// call: Y, U and V planes with their line sizes. Converted to RGBA only by
// a renderer that shows it, at the size it shows it
// (zplayer::scale_to_rgba).
struct video_render_planes_t {
    const uint8_t* data[3];
    int32_t linesize[3];
    int32_t width;
    int32_t height;
};

class video_render_interface {
public:
    virtual ~video_render_interface() = default;
    virtual void render(const video_render_frame_t* frame) = 0;
    // A renderer that answers true receives the player's I420 pictures
    // through render_planes instead of RGBA ones through render (pictures
    // that are RGBA already still come through render). Asked when the
    // renderer is set.
    virtual bool takes_planes() const { return false; }
    virtual void render_planes(const video_render_planes_t* /*frame*/) {}
};
