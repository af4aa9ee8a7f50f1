// Small media helpers shared by the player core, the live input and the
// HLS/VOD player.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace zplayer {

// Codec of a writeStream stream type (3 and unknown types are AAC).
AVCodecID streamTypeToCodecId(int streamType);

// 1 when the video data is length-prefixed ("avcc"), 0 for Annex B. The input
// format name decides first; Annex B data not starting with a four-byte start
// code gets its first three bytes set to 00 00 01.
int detectStreamFormat(const char* formatName, uint8_t* data, int length);

// Offset of the next start code searched from byte 4, the whole length when
// there is none, -1 below 5 bytes.
int nalUnitLength(const uint8_t* data, int length);

// The library's millisecond wall-clock time stamp.
int64_t nowMs();

}  // namespace zplayer
