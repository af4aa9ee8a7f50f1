// A camera's media file, read frame by frame the way the camera sends it:
// video as Annex B (parameter sets in front of every key frame), AAC as ADTS,
// other audio as it is stored; time stamps in ms from the start of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tqnet.h"

namespace tqnet {

struct MediaFrame {
    int type = 0;  // TQNVD_FRAME_*
    std::vector<uint8_t> data;
    int64_t pts_ms = 0;
    int64_t dts_ms = 0;
    int64_t duration_ms = 0;  // 0 when the file does not say
    bool key = false;
    bool audio = false;
    TQNVDAudioDesc desc{};
};

class MediaSource {
public:
    MediaSource();
    ~MediaSource();
    MediaSource(const MediaSource&) = delete;
    MediaSource& operator=(const MediaSource&) = delete;

    // Opens path; false (with the reason in *error) when it cannot be read or
    // holds no H.264 or H.265 video.
    bool open(const std::string& path, std::string* error);

    enum class Read { frame, end, error };
    // The next frame in file order; end at the end of the file.
    Read next(MediaFrame& out);

    // Moves to the last video key frame at or before ms (from the file start).
    bool seek(int64_t ms);

    // Length of the video in ms (at least 1): where one pass of the file ends.
    int64_t duration_ms() const { return duration_ms_; }

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    int64_t duration_ms_ = 1;
};

// "<dir>/<sn>.<ext>" of the first regular file whose name without extension
// is sn; empty when there is none (or sn could leave the folder).
std::string find_media_file(const std::string& dir, const std::string& sn);

}  // namespace tqnet
