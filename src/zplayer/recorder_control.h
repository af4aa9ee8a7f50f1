// What the player core needs of its recorder.
#pragma once

#include <memory>
#include <string>

#include "media_sink.h"
#include "zplayer_win.h"

namespace zplayer {

class Zplayer;

class RecorderControl : public RecorderInput {
public:
    // The parameters as the owner settled them (see Zplayer::initRecorder).
    virtual void configure(Zplayer* owner, const zplayer_media_info_t& info, const std::string& path,
                           const std::string& format, const zplayer_recorder_param_t& params) = 0;
    // 0 recording; -1 when not closed or the muxer cannot be made.
    virtual int start() = 0;
    // Lets the encode threads finish the file; they post -500 when done.
    virtual void stop() = 0;
};

// Builds the recorder of a new player; null when the build has none.
std::unique_ptr<RecorderControl> createRecorder();

}  // namespace zplayer
