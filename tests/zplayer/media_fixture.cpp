/*
 * Makes the temporary folder that holds generated media and loads one stream of a media file into
 * memory. Opening reads the file to its end, copies the payloads of the chosen stream and converts
 * their times to milliseconds, then points the descriptors at those copies. The format context
 * stays open until the destructor.
 */
#include "media_fixture.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace zplayer_test {

TempDir::TempDir() {
    // mkdtemp writes the folder's name over the six X in place, so this has to be a writable
    // array.
    char tmpl[] = "/tmp/zplayer_test_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::string cmd = "rm -rf '" + m_path + "'";
    int rc = std::system(cmd.c_str());
    (void)rc;
}

bool Demuxed::open(const std::string& file, AVMediaType kind) {
    if (avformat_open_input(&m_fmt, file.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(m_fmt, nullptr) < 0) return false;
    m_index = av_find_best_stream(m_fmt, kind, -1, -1, nullptr, 0);
    if (m_index < 0) return false;
    AVRational tb = m_fmt->streams[m_index]->time_base;
    AVPacket* pkt = av_packet_alloc();
    int seq = 0;
    while (av_read_frame(m_fmt, pkt) >= 0) {
        if (pkt->stream_index == m_index) {
            DemuxedPacket d;
            d.bytes.assign(pkt->data, pkt->data + pkt->size);
            d.packet.length = pkt->size;
            d.packet.type = kind == AVMEDIA_TYPE_VIDEO ? MEDIA_PACKET_H264 : MEDIA_PACKET_AUDIO;
            d.packet.key = (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
            d.packet.seq = seq++;
            // A missing pts falls back to dts, and with neither the time is 0. In a 1/16000 time
            // base, 1024 ticks become 64 ms.
            int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            d.packet.pts = pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, tb, AVRational{1, 1000});
            d.packet.dts = pkt->dts == AV_NOPTS_VALUE ? d.packet.pts : av_rescale_q(pkt->dts, tb, AVRational{1, 1000});
            m_packets.push_back(std::move(d));
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    for (auto& d : m_packets) d.packet.data = d.bytes.data();
    return !m_packets.empty();
}

Demuxed::~Demuxed() {
    if (m_fmt) avformat_close_input(&m_fmt);
}

}  // namespace zplayer_test
