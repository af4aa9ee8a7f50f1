// Fixtures of the HLS/VOD tests: recordings made once per test program with
// the ffmpeg tool, served on 127.0.0.1 by the platform simulator's
// recording store, an event recorder for HLS contexts and a stream consumer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comn/media_packet.h"
#include "hls.h"
#include "media_fixture.h"
#include "support/platform_sim.h"

namespace zplayer_test {

// 32 hex digits of the encrypted recording's key.
extern const char kHlsKeyHex[];

// Recordings (160x120 at 15 fps, 1 s GOP; 16 kHz mono AAC), made on first use:
//   vod/index.m3u8     4 s HLS, 1 s segments          long/index.m3u8  8 s HLS
//   aes/index.m3u8     4 s HLS, AES-128 (key URI "stream.key" is not served)
//   vonly/index.m3u8   3 s HLS without audio          live/index.m3u8  vod without its end tag
//   clip.mp4           4 s MP4                        short.mp4        0.8 s MP4
class HlsMedia {
public:
    static HlsMedia& get();
    bool ok() const { return m_ok; }
    const std::string& dir() const { return m_dir; }
    std::string file(const std::string& rel) const { return m_dir + "/" + rel; }

private:
    HlsMedia();
    bool make();
    // Made once per build tree and shared by the test processes.
    std::string m_dir;
    bool m_ok = false;
};

// The simulator with the recording store serving HlsMedia's folder.
class HlsServer {
public:
    // A started server (the caller deletes it), or null when the recordings
    // or the simulator are unavailable.
    static HlsServer* startNew();
    bool start();
    std::string url(const std::string& rel) const { return sim.base_url() + "/hls/" + rel; }
    // Requests the store received for one file.
    int requestCount(const std::string& rel);
    bool setRate(int bytesPerSecond, const std::string& prefix = "");
    orv_test::PlatformSim sim;
};

struct HlsEvent {
    int event = 0;
    hls_buffering_t buffering{};
    hls_stream_info_t stream{};
    hls_media_info_t media{};
    int64_t value = 0;  // seek result, error code, degrees, accurate-seek state
    int64_t pts = 0;    // packet events
    std::thread::id thread;
};

// Collects a context's events (the user value of hls_open).
class HlsEvents {
public:
    static void callback(void* user, int event, void* payload);

    std::vector<HlsEvent> all();
    std::vector<int> codes();
    int count(int event);
    // Waits until pred holds over the events so far (bounded).
    bool waitFor(const std::function<bool(const std::vector<HlsEvent>&)>& pred, int timeoutMs = 8000);
    bool waitEvent(int event, int timeoutMs = 8000);
    // Buffering flags of the event-4 reports, consecutive repeats folded.
    std::vector<int> bufferingSequence();
    hls_handle* stream(int a0v1);

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<HlsEvent> m_events;
};

struct ConsumedPacket {
    int64_t pts;
    int key;
    uint32_t type;
    std::vector<uint8_t> bytes;  // kept for the first few video packets only
};

// Reads one stream on a thread of its own as a player's looper would.
class StreamConsumer {
public:
    StreamConsumer(hls_handle* stream, bool audio, int keepBytes = 0);
    ~StreamConsumer();
    void stop();
    bool waitEnd(int timeoutMs);
    bool ended() const { return m_ended.load(); }
    std::vector<ConsumedPacket> packets();

private:
    void run();
    hls_handle* m_stream;
    bool m_audio;
    int m_keepBytes;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::mutex m_lock;
    std::vector<ConsumedPacket> m_packets;
    std::thread m_thread;
};

// Captures library log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines();
    bool contains(const std::string& text);
};

}  // namespace zplayer_test
