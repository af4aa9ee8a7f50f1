// Interfaces between the decoders and their owners.
#pragma once

#include <cstdint>

#include "zplayer_win.h"

struct AVFrame;

namespace zplayer {

// Receiver of decoded pictures (the video path). Called on the decode thread
// with no decoder lock held; the picture is valid only during the call.
class TMediaSink {
public:
    virtual ~TMediaSink() = default;
    virtual uint8_t onFrame(zplayer_video_frame_t* frame) = 0;
};

// What the decoders need of the recorder: its state and its two inputs.
class RecorderInput {
public:
    static constexpr int kRecording = 2;
    virtual ~RecorderInput() = default;
    virtual int recordState() = 0;
    virtual void onVideoFrame(AVFrame* frame) = 0;
    virtual void onAudioFrame(AVFrame* frame) = 0;
};

}  // namespace zplayer
