// The packet descriptor that every compressed frame travels in.
#pragma once

#include <cstdint>

// Payload kinds, compared by equality.
enum MediaPacketType : uint32_t {
    MEDIA_PACKET_PCM = 1,
    MEDIA_PACKET_AUDIO = 8,
    MEDIA_PACKET_H264 = 16,
    MEDIA_PACKET_H265 = 128,
    MEDIA_PACKET_MJPEG = 4096,
};

struct MediaPacket {
    uint8_t* data = nullptr;  // producer's bytes before push; pool bytes after pop
    int32_t length = 0;
    uint32_t type = 0;
    int32_t seq = 0;
    int32_t key = 0;
    int64_t pts = 0;  // ms
    int64_t dts = 0;  // ms
    int64_t duration = 0;
};
