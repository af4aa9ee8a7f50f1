// Stock FFmpeg 5.1 replacements for what the player's inputs once expected of
// a private FFmpeg build: probe hints, the live-playlist state, the "gone"
// state of a source, and the stream key for AES-128 HLS. The live input and
// the HLS context both use these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVDictionary;
struct AVPacket;

namespace zplayer {

// Smallest probe size with which stock FFmpeg still detects streams reliably.
constexpr int64_t kMinStockProbeSize = 32 * 1024;
// The probe size a time-sync group member asks for.
constexpr int64_t kGroupProbeSize = 409600;

// "hls" (FFmpeg 5.1) or "hls,applehttp" (older builds).
bool isHlsFormatName(const char* name);

// An opened HLS input whose playlist has no end marker yet (a live playlist).
bool isLiveHlsPlaylist(const AVFormatContext* ctx);

// Fast-open hints for a context about to be opened: analyse duration and a
// stock-valid probe size (no fps_probe_size). streamType 0 audio only, 1 video
// only, 2 both.
void applyProbeHints(AVFormatContext* ctx, int streamType, bool inGroup, int analyzeDurationMs);

// Open failures that say the source is gone for good (HTTP 404, or a 4xx the
// HTTP layer does not name, such as 410); transient failures reset the count.
class GoneTracker {
public:
    static constexpr int kGoneAfter = 3;
    // true once kGoneAfter gone-like failures came in a row.
    bool onOpenResult(int err);
    int count() const { return m_count; }

private:
    int m_count = 0;
};
bool isGoneError(int err);

// Keeps the time stamps of an input continuous across discontinuities. Stock
// FFmpeg hands each HLS segment's time stamps on as they are, so after an
// #EXT-X-DISCONTINUITY they can start again from zero (or leap far ahead).
// For inputs whose format declares such discontinuities, a packet whose
// decoding time leaves its stream's expected next time by more than
// kBackUs backwards or kAheadUs forwards moves one offset for the whole input,
// so that the packet lands where its stream left off; every stream shares the
// offset, so audio and video stay in step. Other inputs pass untouched.
class TimestampContinuity {
public:
    static constexpr int64_t kBackUs = 100 * 1000;
    static constexpr int64_t kAheadUs = 10 * 1000 * 1000;
    // Applies the offset to pkt's pts and dts (in its stream's time base);
    // whether the format declares discontinuities is read from fmt.
    void apply(const AVFormatContext* fmt, AVPacket* pkt);
    // The same for a context that only carries the streams of an input opened
    // elsewhere (a shared source): the caller says what that input declares.
    void apply(const AVFormatContext* fmt, AVPacket* pkt, bool declaresDiscontinuities);
    // After a seek time stamps are taken as the input gives them again.
    void reset();
    int64_t offsetUs() const { return m_offsetUs; }

private:
    struct Track {
        int64_t nextUs;  // expected next decoding time, offset applied; kUnknown at first
        int64_t lastUs;
        int64_t stepUs;  // last gap between packets, used when a packet has no duration
    };
    static constexpr int64_t kUnknown = INT64_MIN;
    int64_t m_offsetUs = 0;
    std::vector<Track> m_tracks;
};

// The AES-128 key hook for HLS inputs lives in decrypt_key_io.h.

}  // namespace zplayer
