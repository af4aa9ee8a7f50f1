/*
 * Turns encoded files into lists of frames with millisecond time stamps and feeds them to a player
 * in real time. ADTS and A-law files are cut by hand, while H.264 goes through libavformat. Lists
 * can be merged by time before a PacedWriter takes them over and writes them from its own thread.
 * The writer only borrows the player handle, so it has to be stopped before that handle is closed.
 */
#include "audio_export_driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavformat/avformat.h>
}

namespace zplayer_test {

namespace {
// Gives an empty list when the file cannot be opened. With fps above 0 the stamps come from the
// packet index, because a raw elementary stream carries no usable ones: at 15 fps packets 0, 1 and
// 2 get 0, 66 and 133 ms.
std::vector<WrittenFrame> demux(const std::string& file, int streamType, int fps) {
    std::vector<WrittenFrame> out;
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, file.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(f, nullptr);
    AVPacket* p = av_packet_alloc();
    int i = 0;
    while (av_read_frame(f, p) >= 0) {
        WrittenFrame w;
        w.streamType = streamType;
        w.data.assign(p->data, p->data + p->size);
        w.key = (p->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
        if (fps > 0) {
            w.pts = i * 1000 / fps;
        } else {
            AVRational tb = f->streams[p->stream_index]->time_base;
            w.pts = p->pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(p->pts, tb, AVRational{1, 1000});
        }
        out.push_back(std::move(w));
        ++i;
        // The bytes were copied into the frame above, so the packet's buffer can go before the
        // next read reuses the packet.
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&f);
    return out;
}
}  // namespace

std::vector<WrittenFrame> aacFrames(const std::string& adtsFile) {
    // The ADTS demuxer does not keep the headers; the raw bytes do, frame by frame.
    std::vector<WrittenFrame> out;
    std::ifstream in(adtsFile, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    int i = 0;
    int rate = 16000;
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    // An ADTS header starts with twelve set bits and is at least 7 bytes long. Parsing ends at the
    // first position that does not match; there is no search for a later sync word.
    while (pos + 7 <= b.size() && b[pos] == 0xFF && (b[pos + 1] & 0xF0) == 0xF0) {
        int sfi = (b[pos + 2] >> 2) & 0xF;
        if (sfi < 12) rate = rates[sfi];
        // The 13-bit length is spread over three bytes and includes the header: 0x80, 0x10, 0x5F
        // give 0 + 128 + 2 = 130.
        size_t len = ((b[pos + 3] & 3) << 11) | (b[pos + 4] << 3) | (b[pos + 5] >> 5);
        // A length below 7 could not even cover the header, and 0 would keep the loop in place
        // forever. A last frame cut short by the end of the file is dropped.
        if (len < 7 || pos + len > b.size()) break;
        WrittenFrame w;
        w.streamType = ZPLAYER_STREAM_AAC;
        w.data.assign(b.begin() + pos, b.begin() + pos + len);
        // Each frame holds 1024 samples. Computing from the index keeps rounding from adding up:
        // at 44100 Hz frame 10 is at 232 ms, where ten steps of 23 ms would give 230.
        w.pts = static_cast<int64_t>(i) * 1024 * 1000 / rate;
        w.key = 1;
        out.push_back(std::move(w));
        pos += len;
        ++i;
    }
    return out;
}

std::vector<WrittenFrame> alawFrames(const std::string& rawFile, int sampleRate) {
    std::ifstream in(rawFile, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<WrittenFrame> out;
    // A-law uses one byte per sample, so 20 ms at 8000 Hz is 160 bytes. The rate must be at least
    // 50, or the frame size becomes 0 and the loop below never advances. A partial frame at the
    // end is left out.
    const size_t frame = static_cast<size_t>(sampleRate) / 50;
    for (size_t pos = 0, i = 0; pos + frame <= b.size(); pos += frame, ++i) {
        WrittenFrame w;
        w.streamType = ZPLAYER_STREAM_PCM_ALAW;
        w.data.assign(b.begin() + pos, b.begin() + pos + frame);
        w.pts = static_cast<int64_t>(i) * 20;
        w.key = 1;
        out.push_back(std::move(w));
    }
    return out;
}

std::vector<WrittenFrame> h264Frames(const std::string& annexbFile, int fps) {
    return demux(annexbFile, ZPLAYER_STREAM_H264, fps);
}

std::vector<WrittenFrame> interleave(std::vector<WrittenFrame> a, const std::vector<WrittenFrame>& b) {
    a.insert(a.end(), b.begin(), b.end());
    // The stable sort keeps each list's own order among equal stamps and puts frames of a before
    // those of b.
    std::stable_sort(a.begin(), a.end(), [](const WrittenFrame& x, const WrittenFrame& y) { return x.pts < y.pts; });
    return a;
}

intptr_t openWrittenPlayer(int streamType) {
    zplayer_open_param_t param;
    std::memset(&param, 0, sizeof param);
    param.external_source = 1;
    intptr_t h = VX_CLOUD_Zplayer_Open(&param, nullptr);
    if (h <= 0) return h;
    VX_CLOUD_Zplayer_setStreamType(h, streamType);
    return h;
}

// The thread starts in the body, once the members that run() reads have been initialised.
PacedWriter::PacedWriter(intptr_t handle, std::vector<WrittenFrame> frames, zplayer_audio_format_t format, bool loop,
                         int leadMs)
    : m_handle(handle), m_frames(std::move(frames)), m_format(format), m_loop(loop), m_lead(leadMs) {
    m_thread = std::thread([this] { run(); });
}

PacedWriter::~PacedWriter() { stop(); }

// May be called repeatedly, since a joined thread is no longer joinable. It returns after a write
// in progress has ended. A stopped writer also reports finished(), so that alone does not prove
// that all frames were written.
void PacedWriter::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

void PacedWriter::run() {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    if (m_frames.empty()) {
        m_done = true;
        return;
    }
    // Length of one pass, including the gap after its last frame. Stamps 0, 20, 40 give 60, so the
    // second pass runs at 60, 80, 100 and time keeps rising. A single frame counts as 20 ms.
    const int64_t span = m_frames.back().pts + (m_frames.size() > 1 ? m_frames[1].pts - m_frames[0].pts : 20);
    int64_t offset = 0;
    size_t i = 0;
    while (!m_stop.load()) {
        if (i == m_frames.size()) {
            if (!m_loop) break;
            i = 0;
            offset += span;
        }
        const WrittenFrame& f = m_frames[i];
        const int64_t pts = f.pts + offset;
        const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
        // With a lead of 200 ms, a frame stamped 500 is held until 300 ms have passed. The short
        // sleep lets stop() take effect quickly.
        if (pts > elapsed + m_lead) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const bool audio = f.streamType >= 3 && f.streamType <= 8;
        VX_CLOUD_Zplayer_writeStream(m_handle, f.streamType, f.data.data(), static_cast<int>(f.data.size()), pts, pts,
                                     f.key, audio ? &m_format : nullptr);
        m_lastPts.store(pts);
        ++i;
    }
    m_done = true;
}

}  // namespace zplayer_test
