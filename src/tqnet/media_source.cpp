/*
 * Demuxes a media file with libavformat and turns its packets into frames with millisecond time
 * stamps. Video packets pass through a bitstream filter that rewrites them as Annex B, while audio
 * packets skip the filter and get an ADTS header where AAC lacks one. Both end up in one queue,
 * which is refilled from the file when it runs empty. A successful open has to come before any
 * read or seek, since those use the demuxer, filter and packet that it sets up. A seek empties the
 * queue and the filter, so nothing from the old position follows it.
 */
#include "media_source.h"

#include <algorithm>
#include <deque>
#include <dirent.h>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace tqnet {

namespace {

const AVRational kMs{1, 1000};

// Returns 0 for a codec that cannot be passed on; open takes that as a reason to try the next
// stream.
int audio_frame_type(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_AAC:
            return TQNVD_FRAME_AAC;
        case AV_CODEC_ID_OPUS:
            return TQNVD_FRAME_OPUS;
        case AV_CODEC_ID_PCM_S16LE:
            return TQNVD_FRAME_PCM_S16LE;
        case AV_CODEC_ID_PCM_MULAW:
            return TQNVD_FRAME_PCM_MULAW;
        case AV_CODEC_ID_PCM_ALAW:
            return TQNVD_FRAME_PCM_ALAW;
        case AV_CODEC_ID_ADPCM_G726LE:
            return TQNVD_FRAME_G726;
        default:
            return 0;
    }
}

// True when an Annex B buffer holds a sequence parameter set.
bool has_parameter_sets(const uint8_t* p, size_t n, bool hevc) {
    // A four-byte start code needs no case of its own, because its last three bytes match one
    // position later. Writing the bound as i + 3 < n keeps the header byte readable and avoids the
    // unsigned wrap that n - 3 would give for tiny buffers.
    for (size_t i = 0; i + 3 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
        uint8_t h = p[i + 3];
        // The unit type sits in different bits for each codec: an H.264 header byte 0x67 & 0x1f
        // gives 7, and an H.265 byte 0x42 shifted right once gives 33.
        int type = hevc ? (h >> 1) & 0x3f : h & 0x1f;
        if (hevc ? type == 33 : type == 7) return true;
    }
    return false;
}

bool is_annexb(const uint8_t* p, int n) {
    return (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) ||
           (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1);
}

// Position of the rate in the MPEG-4 table, which is what an ADTS header stores: 8000 gives 11.
// The order of the table therefore matters, and an unlisted rate falls back to index 4, 44100.
int sample_rate_index(int rate) {
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < 13; ++i)
        if (rates[i] == rate) return i;
    return 4;
}

}  // namespace

// Owns the libav objects. The destructor's free functions accept null pointers, so an open that
// failed halfway is cleaned up the same way as a complete one.
struct MediaSource::Impl {
    AVFormatContext* fmt = nullptr;
    AVBSFContext* bsf = nullptr;
    AVPacket* pkt = nullptr;
    int video = -1;
    int audio = -1;
    int video_type = 0;
    int audio_type = 0;
    int64_t start_ms = 0;
    uint8_t adts_profile = 1, adts_rate = 4, adts_channels = 2;  // AAC LC, 44.1 kHz, stereo
    bool aac_needs_header = false;
    TQNVDAudioDesc desc{};
    std::deque<MediaFrame> ready;

    ~Impl() {
        av_packet_free(&pkt);
        av_bsf_free(&bsf);
        avformat_close_input(&fmt);
    }

    // Subtracting the file's start time makes the first stamps begin near 0 even when the
    // container starts its clock elsewhere; seek adds it back.
    int64_t to_ms(int64_t ts, AVRational tb) const { return av_rescale_q(ts, tb, kMs) - start_ms; }

    // A packet with only one of the two stamps uses it for both, and one with neither gets 0 for
    // both.
    void stamp(MediaFrame& f, const AVPacket* p, AVRational tb) const {
        int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        int64_t dts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        f.pts_ms = pts != AV_NOPTS_VALUE ? to_ms(pts, tb) : 0;
        f.dts_ms = dts != AV_NOPTS_VALUE ? to_ms(dts, tb) : f.pts_ms;
        f.duration_ms = p->duration > 0 ? av_rescale_q(p->duration, tb, kMs) : 0;
    }

    void take_video(AVPacket* p) {
        AVStream* st = fmt->streams[video];
        MediaFrame f;
        f.type = video_type;
        f.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
        stamp(f, p, st->time_base);
        const AVCodecParameters* par = bsf->par_out;
        bool hevc = video_type == TQNVD_FRAME_H265;
        // Joining in the middle of the stream works only if a key frame brings its parameter sets.
        // They are added from the filter's output header when the packet has none, and only when
        // that header has start codes, since other layouts would not parse inside an Annex B
        // stream.
        if (f.key && !has_parameter_sets(p->data, p->size, hevc) && par->extradata &&
            is_annexb(par->extradata, par->extradata_size))
            f.data.assign(par->extradata, par->extradata + par->extradata_size);
        f.data.insert(f.data.end(), p->data, p->data + p->size);
        ready.push_back(std::move(f));
    }

    void take_audio(const AVPacket* p) {
        MediaFrame f;
        f.type = audio_type;
        f.audio = true;
        f.key = true;
        f.desc = desc;
        stamp(f, p, fmt->streams[audio]->time_base);
        // A packet that begins with the twelve set bits of the ADTS sync word already has its
        // header and is passed on unchanged.
        if (aac_needs_header && !(p->size >= 2 && p->data[0] == 0xff && (p->data[1] & 0xf0) == 0xf0)) {
            // ADTS header without CRC: the frame length covers the header.
            size_t len = static_cast<size_t>(p->size) + 7;
            uint8_t h[7];
            h[0] = 0xff;
            h[1] = 0xf1;
            // The fields straddle byte borders. With profile 1, rate index 4 and 2 channels this
            // byte is 0x50 and the channel bits of the next are 0x80. For a 200-byte payload len
            // is 207, so h[4] is 25 and the top three bits of h[5] are 7: 25 * 8 + 7 = 207.
            h[2] = static_cast<uint8_t>((adts_profile << 6) | (adts_rate << 2) | (adts_channels >> 2));
            h[3] = static_cast<uint8_t>(((adts_channels & 3) << 6) | ((len >> 11) & 3));
            h[4] = static_cast<uint8_t>((len >> 3) & 0xff);
            h[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1f);
            h[6] = 0xfc;
            f.data.assign(h, h + 7);
        }
        f.data.insert(f.data.end(), p->data, p->data + p->size);
        ready.push_back(std::move(f));
    }
};

MediaSource::MediaSource() : d_(new Impl) {}
MediaSource::~MediaSource() = default;

bool MediaSource::open(const std::string& path, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (avformat_open_input(&d_->fmt, path.c_str(), nullptr, nullptr) < 0) return fail("cannot open the media file");
    // The stream probe decodes a few frames; decoders with their own thread
    // pools (one thread per core each) would cost far more to start than
    // those frames take, on the thread that creates the session.
    std::vector<AVDictionary*> probe(d_->fmt->nb_streams, nullptr);
    for (AVDictionary*& o : probe) av_dict_set(&o, "threads", "1", 0);
    const int probed = avformat_find_stream_info(d_->fmt, probe.empty() ? nullptr : probe.data());
    // Released before the result is checked, so that a failed probe does not leak the options.
    for (AVDictionary*& o : probe) av_dict_free(&o);
    if (probed < 0) return fail("cannot read the media file's streams");
    d_->video = av_find_best_stream(d_->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (d_->video < 0) return fail("no video stream");
    AVStream* vs = d_->fmt->streams[d_->video];
    const char* filter = nullptr;
    if (vs->codecpar->codec_id == AV_CODEC_ID_H264) {
        d_->video_type = TQNVD_FRAME_H264;
        filter = "h264_mp4toannexb";
    } else if (vs->codecpar->codec_id == AV_CODEC_ID_HEVC) {
        d_->video_type = TQNVD_FRAME_H265;
        filter = "hevc_mp4toannexb";
    } else {
        return fail("video is neither H.264 nor H.265");
    }
    const AVBitStreamFilter* f = av_bsf_get_by_name(filter);
    if (!f || av_bsf_alloc(f, &d_->bsf) < 0) return fail("no Annex B filter");
    // The filter reads its input parameters and time base during av_bsf_init, so both must be set
    // before that call.
    avcodec_parameters_copy(d_->bsf->par_in, vs->codecpar);
    d_->bsf->time_base_in = vs->time_base;
    if (av_bsf_init(d_->bsf) < 0) return fail("cannot start the Annex B filter");

    // Picks the first audio stream with a supported codec; a file without one still opens and
    // plays as video only.
    for (unsigned i = 0; i < d_->fmt->nb_streams; ++i) {
        const AVCodecParameters* par = d_->fmt->streams[i]->codecpar;
        int type = par->codec_type == AVMEDIA_TYPE_AUDIO ? audio_frame_type(par->codec_id) : 0;
        if (!type) continue;
        d_->audio = static_cast<int>(i);
        d_->audio_type = type;
        // Mu-law gives 8 bits here, while AAC gives 0 and is described as 16.
        int bits = av_get_bits_per_sample(par->codec_id);
        d_->desc = TQNVDAudioDesc{par->sample_rate, bits > 0 ? bits : 16, par->ch_layout.nb_channels};
        if (type == TQNVD_FRAME_AAC) {
            d_->aac_needs_header = true;
            d_->adts_rate = static_cast<uint8_t>(sample_rate_index(par->sample_rate));
            d_->adts_channels = static_cast<uint8_t>(par->ch_layout.nb_channels & 7);
            // The first bytes of the AAC configuration hold five bits of object type, four of rate
            // index and four of channels, and they override the values derived from the stream.
            // For 0x12 0x10 the object is 2, hence profile 1, the rate index 4 and the channels 2.
            // The ADTS profile has only two bits, so objects outside 1 to 4 are sent as profile 1.
            if (par->extradata_size >= 2) {
                int object = par->extradata[0] >> 3;
                d_->adts_profile = static_cast<uint8_t>(object >= 1 && object <= 4 ? object - 1 : 1);
                d_->adts_rate = static_cast<uint8_t>(((par->extradata[0] & 7) << 1) | (par->extradata[1] >> 7));
                d_->adts_channels = static_cast<uint8_t>((par->extradata[1] >> 3) & 0xf);
            }
        }
        break;
    }

    // Must be set before the scan below, because to_ms subtracts it.
    if (d_->fmt->start_time != AV_NOPTS_VALUE) d_->start_ms = av_rescale_q(d_->fmt->start_time, AV_TIME_BASE_Q, kMs);
    d_->pkt = av_packet_alloc();
    if (!d_->pkt) return fail("out of memory");
    // The length of the video decides where a pass ends, so that looping keeps
    // the frame rate; containers that do not store it are read through once.
    int64_t dur = 0;
    if (vs->duration != AV_NOPTS_VALUE && vs->duration > 0) {
        dur = av_rescale_q(vs->duration, vs->time_base, kMs);
    } else {
        AVRational rate = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
        // At 25 frames per second the inverted rate 1/25 s gives 40 ms, which is also the value
        // for an unknown rate.
        int64_t frame_ms = rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), kMs) : 40;
        while (av_read_frame(d_->fmt, d_->pkt) >= 0) {
            if (d_->pkt->stream_index == d_->video && d_->pkt->pts != AV_NOPTS_VALUE) {
                int64_t len = d_->pkt->duration > 0 ? av_rescale_q(d_->pkt->duration, vs->time_base, kMs) : frame_ms;
                // The maximum is kept because, with reordered frames, the last packet in the file
                // need not be the last one shown.
                dur = std::max(dur, d_->to_ms(d_->pkt->pts, vs->time_base) + len);
            }
            av_packet_unref(d_->pkt);
        }
        if (!seek(0)) return fail("cannot rewind the media file");
    }
    if (dur <= 0 && d_->fmt->duration != AV_NOPTS_VALUE) dur = av_rescale_q(d_->fmt->duration, AV_TIME_BASE_Q, kMs);
    // Never 0, because the session divides by this length when it maps a time of day to a place in
    // the file.
    duration_ms_ = dur > 0 ? dur : 1;
    return true;
}

MediaSource::Read MediaSource::next(MediaFrame& out) {
    // One packet need not yield a frame: it may belong to another stream, or the filter may want
    // more input. Reading goes on until the queue has something.
    while (d_->ready.empty()) {
        int r = av_read_frame(d_->fmt, d_->pkt);
        if (r == AVERROR_EOF) return Read::end;
        if (r < 0) return Read::error;
        if (d_->pkt->stream_index == d_->video) {
            // On success the filter takes over the packet's contents and leaves the packet blank,
            // so the same one can receive the output. On failure the contents are still ours and
            // must be released.
            if (av_bsf_send_packet(d_->bsf, d_->pkt) < 0) {
                av_packet_unref(d_->pkt);
                return Read::error;
            }
            while (av_bsf_receive_packet(d_->bsf, d_->pkt) == 0) {
                d_->take_video(d_->pkt);
                av_packet_unref(d_->pkt);
            }
        } else if (d_->pkt->stream_index == d_->audio && d_->pkt->size > 0) {
            d_->take_audio(d_->pkt);
        }
        av_packet_unref(d_->pkt);
    }
    out = std::move(d_->ready.front());
    d_->ready.pop_front();
    return Read::frame;
}

bool MediaSource::seek(int64_t ms) {
    AVStream* vs = d_->fmt->streams[d_->video];
    int64_t ts = av_rescale_q(ms + d_->start_ms, kMs, vs->time_base);
    // Frames queued or held in the filter belong to the old position and would otherwise come out
    // first.
    d_->ready.clear();
    av_bsf_flush(d_->bsf);
    if (av_seek_frame(d_->fmt, d_->video, ts, AVSEEK_FLAG_BACKWARD) >= 0) return true;
    // Second attempt for files where no key frame can be found: it accepts any frame, so the next
    // video frame may not be a key frame.
    return av_seek_frame(d_->fmt, d_->video, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) >= 0;
}

std::string find_media_file(const std::string& dir, const std::string& sn) {
    if (dir.empty() || sn.empty() || sn.find('/') != std::string::npos || sn == "." || sn == "..") return {};
    DIR* d = opendir(dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // For sn "CAM1" this turns away "CAM10.mp4" and "CAM1." but keeps "CAM1.mp4". The size
        // test comes first so that the index of the dot is in range.
        if (name.size() <= sn.size() + 1 || name.compare(0, sn.size(), sn) != 0 || name[sn.size()] != '.') continue;
        if (name.find('.', sn.size() + 1) != std::string::npos) continue;  // "<sn>.<ext>" only
        std::string path = dir + "/" + name;
        struct stat st;
        // Directory order is arbitrary, so the smallest path wins: "CAM1.mkv" is chosen before
        // "CAM1.mp4" on every run.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (found.empty() || path < found)) found = path;
    }
    closedir(d);
    return found;
}

}  // namespace tqnet
