// Stock FFmpeg 5.1 replacements for what the player's inputs once expected of
// a private FFmpeg build: probe hints, the live-playlist state, the "gone"
// state of a source, and the stream key for AES-128 HLS. The live input and
// the HLS context both use these.
#pragma once

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVDictionary;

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

// The AES-128 key hook for HLS inputs lives in decrypt_key_io.h.

}  // namespace zplayer
