// Feeds a player through the exports at real pace: caller-written frames of
// an elementary stream, as the device SDK's media callback does.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "zplayer_win.h"

namespace zplayer_test {

struct WrittenFrame {
    int streamType;  // writeStream's stream type
    std::vector<uint8_t> data;
    int64_t pts;  // ms
    int key;
};

// AAC (ADTS) frames of a file made with the ffmpeg tool.
std::vector<WrittenFrame> aacFrames(const std::string& adtsFile);
// G.711 A-law: 20 ms frames of a raw A-law file.
std::vector<WrittenFrame> alawFrames(const std::string& rawFile, int sampleRate);
// H.264 Annex B access units of a raw file, at the given frame rate.
std::vector<WrittenFrame> h264Frames(const std::string& annexbFile, int fps);
// Merges by time.
std::vector<WrittenFrame> interleave(std::vector<WrittenFrame> a, const std::vector<WrittenFrame>& b);

intptr_t openWrittenPlayer(int streamType);

// Writes frames at real pace on a thread of its own, looping when asked,
// keeping about leadMs ahead of the clock.
class PacedWriter {
public:
    PacedWriter(intptr_t handle, std::vector<WrittenFrame> frames, zplayer_audio_format_t format, bool loop,
                int leadMs = 200);
    ~PacedWriter();
    void stop();
    bool finished() const { return m_done.load(); }
    // Time stamp of the newest frame written so far (-1 before the first).
    int64_t lastWrittenPts() const { return m_lastPts.load(); }

private:
    void run();
    intptr_t m_handle;
    std::vector<WrittenFrame> m_frames;
    zplayer_audio_format_t m_format;
    bool m_loop;
    int m_lead;
    std::atomic<bool> m_stop{false}, m_done{false};
    std::atomic<int64_t> m_lastPts{-1};
    std::thread m_thread;
};

}  // namespace zplayer_test
