// Media fixtures for the decoder tests: generated with the ffmpeg tool
// (orv_test::runFfmpeg) into a temporary folder, then demuxed into packet
// descriptors with libavformat.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "comn/media_packet.h"
#include "support/ffmpeg_tool.h"
#include "support/test_time.h"

namespace zplayer_test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct DemuxedPacket {
    std::vector<uint8_t> bytes;
    MediaPacket packet;  // data points into bytes; pts/dts in ms
};

// The packets of the first stream of the given kind, in file order.
class Demuxed {
public:
    bool open(const std::string& file, AVMediaType kind);
    ~Demuxed();
    AVFormatContext* format() { return m_fmt; }
    AVStream* stream() { return m_fmt->streams[m_index]; }
    std::vector<DemuxedPacket>& packets() { return m_packets; }

private:
    AVFormatContext* m_fmt = nullptr;
    int m_index = -1;
    std::vector<DemuxedPacket> m_packets;
};

// Polls `f` every 5 ms until it holds or `limit` has passed; true when it held.
template <class F>
bool waitFor(F f, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + limit * test_time::kFactor;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

}  // namespace zplayer_test
