// The HLS context's fetch thread: opens the input (with retries), analyses
// its streams, reads packets ahead into the stream lists and performs seeks.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include "hls_context.h"
#include "hls_shared.h"

namespace zplayer {

namespace {

constexpr int kNoStreamError = -520173;
constexpr int kNoVideoSizeError = 1128612933;
constexpr int kSourceGoneError = -52017;
constexpr int32_t kMaxNalSize = 5242880;

// Installed for the whole process by av_log_set_callback. FFmpeg's levels grow with detail:
// anything above AV_LOG_INFO is dropped, and below 25, which takes in AV_LOG_WARNING at 24, a
// message is logged as an error. Longer messages are cut to 511 characters.
void hls_log_bridge(void*, int level, const char* fmt, va_list vl) {
    if (level > AV_LOG_INFO) return;
    char line[512];
    std::vsnprintf(line, sizeof line, fmt, vl);
    line[511] = '\0';
    zplayer_log(level < 25 ? ZPLAYER_LOG_LEVEL_ERROR : ZPLAYER_LOG_LEVEL_INFO, "%s %s \n", "ffmpeg", line);
}

// ts × num × 1000 ÷ den without 64-bit overflow.
int64_t toMs(int64_t ts, AVRational tb) {
    if (tb.den == 0) return 0;
    // 900000 ticks of 1/90000 give 10000 ms; fractions are cut off toward zero.
    return static_cast<int64_t>(static_cast<__int128>(ts) * tb.num * 1000 / tb.den);
}

bool isHevcStartCode(const uint8_t* d, int n) {
    return (n >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1) ||
           (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1);
}

// Walks the 4-byte length prefixes of length-prefixed H.265 data; false when
// one announces more than the limit. The walk never leaves the packet.
bool hevcLengthsValid(const uint8_t* d, int n) {
    int off = 0;
    while (off + 4 <= n) {
        const uint32_t len = static_cast<uint32_t>(d[off]) << 24 | static_cast<uint32_t>(d[off + 1]) << 16 |
                             static_cast<uint32_t>(d[off + 2]) << 8 | d[off + 3];
        if (len > static_cast<uint32_t>(kMaxNalSize)) return false;
        off += 4;
        // A length that runs past the packet ends the walk with a true result; only one above the
        // limit rejects. In a 10-byte packet a first prefix of 2 moves off from 0 to 6, and a
        // prefix of 9 there stops at off 10 with nothing left.
        if (len > static_cast<uint32_t>(n - off)) break;
        off += static_cast<int>(len);
    }
    return true;
}

int videoDegrees(AVStream* st) {
    const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix) return 0;
    const double rot = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(rot)) return 0;
    // av_display_rotation_get counts counterclockwise, so the sign is turned: -90 is reported as
    // 90.
    return static_cast<int>(std::lround(-rot));
}

hls_stream* streamOf(hls_handle* h) {
    return h ? static_cast<hls_stream*>(__atomic_load_n(&h->content, __ATOMIC_ACQUIRE)) : nullptr;
}

// hls_add_stream: creates the stream record and its handle, fills the stream
// record and the media information, and reports it.
hls_stream_info_t* addStream(hls_context* c, hls_handle* h, int index, hls_media_info_t* info) {
    if (!c->fmt || index < 0 || index >= static_cast<int>(c->fmt->nb_streams)) return nullptr;
    AVStream* st = c->fmt->streams[index];
    AVCodecParameters* par = st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (par->codec_id == AV_CODEC_ID_NONE) return nullptr;
    } else if (par->codec_type != AVMEDIA_TYPE_VIDEO) {
        return nullptr;
    }
    hls_handle* sh = hls_stream_create(c, h, st);
    if (!sh) return nullptr;
    hls_stream* s = streamOf(sh);
    hls_stream_info_t& rec = s->info;
    rec.stream = sh;
    rec.codec_id = par->codec_id;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        // The slot gets its own hold before the handle is published, since consumers may load it
        // at once. The exchange may return the video handle that parsePat puts into the audio slot
        // of a clip without audio; its extra hold goes back here when real audio turns up later.
        hls_handle_ref(sh);
        if (hls_handle* old = c->audio.exchange(sh)) hls_handle_unref(old);
        c->audio_tb = st->time_base;
        c->lock.lock();
        c->audio_buffered = 0;
        c->lock.unlock();
        rec.a0v1 = 0;
        rec.channels = par->ch_layout.nb_channels;
        rec.sample_rate = par->sample_rate;
        rec.bits_per_sample = 16;
        rec.sample_format = par->format;
        rec.channel_layout =
            par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<int64_t>(par->ch_layout.u.mask) : 0;
        if (info) {
            info->channels = rec.channels;
            info->sample_rate = rec.sample_rate;
            info->audio_codec = avcodec_get_name(par->codec_id);
            info->audio_rate = static_cast<int32_t>(par->bit_rate / 8000);
        }
    } else {
        const int degrees = videoDegrees(st);
        if (degrees != 0) {
            int32_t d = degrees;
            hls_emit(c, HLS_EVENT_ROTATION, &d);
        }
        hls_handle_ref(sh);
        if (hls_handle* old = c->video.exchange(sh)) hls_handle_unref(old);
        c->lock.lock();
        // Cover art is no running video: video_buffered stays at -1, which the read loop and the
        // end check treat as no video to wait for.
        if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) c->video_buffered = 0;
        c->file_start_time = st->start_time;
        c->lock.unlock();
        rec.a0v1 = 1;
        const AVRational fr = st->r_frame_rate;
        rec.frame_rate = fr.den ? static_cast<float>(fr.num / fr.den) : 0.0f;
        if (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC) {
            const char* name = par->codec_id == AV_CODEC_ID_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb";
            if (c->bsf) av_bsf_free(&c->bsf);
            const AVBitStreamFilter* f = av_bsf_get_by_name(name);
            // The time base has to be in place before av_bsf_init, hence the comma expression
            // ahead of it. A failure frees the filter and leaves bsf null; the stream is still
            // added, and preparePacket hands its packets on unfiltered.
            if (!f || av_bsf_alloc(f, &c->bsf) < 0 || avcodec_parameters_copy(c->bsf->par_in, par) < 0 ||
                (c->bsf->time_base_in = st->time_base, av_bsf_init(c->bsf) < 0)) {
                if (c->bsf) av_bsf_free(&c->bsf);
                HLOG(ZPLAYER_LOG_LEVEL_ERROR, "%s failed to init *_mp4toannexb\n");
            }
        }
        if (info) {
            info->width = par->width;
            info->height = par->height;
            info->video_codec = avcodec_get_name(par->codec_id);
            info->pixel_format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
            info->fps = st->avg_frame_rate.den ? st->avg_frame_rate.num / st->avg_frame_rate.den : 15;
            info->video_rate = static_cast<int32_t>(par->bit_rate / 8000);
        }
        HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s file start time is %lld\n", static_cast<long long>(c->file_start_time));
    }
    c->has_stream = 1;
    hls_emit(c, HLS_EVENT_STREAM_ADDED, &rec);
    return &rec;
}

// Analyses the opened input and adds at most one video and one audio stream; one of the two kinds
// is enough. 0 is the only success value: kNoVideoSizeError is positive, so a caller testing for <
// 0 would miss it.
int parsePat(hls_context* c, hls_handle* h) {
    AVFormatContext* fmt = c->fmt;
    fmt->max_analyze_duration = 50000000;
    if (c->fast_open && fmt->nb_streams > 0)
        HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s setting is skip full streaminfo detect!! \n");
    int ret;
    if (c->shared) {
        ret = hls_shared_analyse(c);
        if (ret < 0) return ret;
    } else {
        ret = avformat_find_stream_info(fmt, nullptr);
        if (ret < 0) {
            if (fmt->nb_streams == 0) {
                errno = 120;
                return kNoStreamError;
            }
            return ret;
        }
    }
    if (fmt->nb_streams == 0) {
        errno = 120;
        return kNoStreamError;
    }
    if (c->max_cache_filesize > 0 && fmt->pb) {
        const int64_t size = avio_size(fmt->pb);
        if (size > c->max_cache_filesize) hls_emit(c, HLS_EVENT_TOO_LARGE, nullptr);
    }
    c->lock.lock();
    c->seek_pos = -1;
    c->last_seek_result = 0;
    c->end_reached = 0;
    c->file_start_time = 0;
    c->audio_buffered = -1;
    c->video_buffered = -1;
    c->lock.unlock();
    c->media_info = hls_media_info_t{};

    for (int pass = 0; pass < 2; ++pass) {
        const AVMediaType kind = pass == 0 ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        int index = -1;
        if (pass == 0 && c->select_video >= 0) {
            // select_video counts video streams alone: with audio at 0 and video at 1 and 2, a
            // value of 1 picks index 2. A number too high leaves -1, and the clip goes on without
            // video.
            int seen = 0;
            for (unsigned i = 0; i < fmt->nb_streams; ++i) {
                if (fmt->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
                if (seen++ == c->select_video) {
                    index = static_cast<int>(i);
                    break;
                }
            }
            HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s find selected video stream (%d):%d \n", c->select_video, index);
        } else {
            index = av_find_best_stream(fmt, kind, -1, -1, nullptr, 0);
        }
        if (index < 0) continue;
        AVCodecParameters* par = fmt->streams[index]->codecpar;
        if (kind == AVMEDIA_TYPE_AUDIO && (par->sample_rate == 0 || par->ch_layout.nb_channels == 0)) continue;
        // Judged after the analysis: stock stream-info detection has no count
        // of examined frames, and a size still unknown by now stays unknown.
        if (kind == AVMEDIA_TYPE_VIDEO && par->width == 0) return kNoVideoSizeError;
        // These record the pass, 0 for video and 1 for audio, not the FFmpeg stream index, which
        // is in the stream record.
        if (pass == 0)
            c->video_index = pass;
        else
            c->audio_index = pass;
        if (!addStream(c, h, index, &c->media_info)) {
            HLOG(ZPLAYER_LOG_LEVEL_ERROR, "%s hls add stream failed stream idx = %d \n", index);
            return -1;
        }
    }
    hls_handle* audio = c->audio.load();
    hls_handle* video = c->video.load();
    if (!audio && !video) {
        HLOG(ZPLAYER_LOG_LEVEL_ERROR, "%s parse file error ,no video stream no audio stream \n");
        return -1;
    }
    hls_emit(c, HLS_EVENT_MEDIA_INFO, &c->media_info);
    if (!audio) {
        hls_emit(c, HLS_EVENT_NO_AUDIO, nullptr);
        c->lock.lock();
        c->audio_buffered = kHlsNoAudio;
        c->lock.unlock();
        // Without audio the video handle fills the audio slot too, with a hold of its own, so
        // readLoop's read-ahead check measures the video list instead. Code that asks for real
        // audio has to compare the two slots, as preparePacket does.
        hls_handle_ref(video);
        c->audio.store(video);
    }
    // Microseconds become milliseconds: 12500000 gives 12500. AV_NOPTS_VALUE is negative and ends
    // up as 1 ms, while 0 and -1 leave pos.den at -1, so hls_seek refuses and a read at the end
    // reports CANNOT_CONTINUE.
    if (fmt->duration != -1 && fmt->duration != 0) {
        int64_t ms = fmt->duration / 1000;
        if (fmt->duration < 0) {
            HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s duration < 0 we set 1 instead \n");
            ms = 1;
        }
        c->lock.lock();
        c->pos.den = ms;
        c->lock.unlock();
    }
    return 0;
}

hls_handle* findStream(hls_context* c, int index) {
    for (hls_handle* sh : c->streams) {
        hls_stream* s = streamOf(sh);
        if (s && s->index == index) return sh;
    }
    return nullptr;
}

// hls_prepare_packet: null when the packet is dropped.
hls_stream* preparePacket(hls_context* c, hls_handle* h, mbuf* b) {
    hls_packet_record* rec = hls_record(b);
    AVPacket* pkt = rec->avpkt;
    hls_handle* sh = findStream(c, pkt->stream_index);
    if (!sh) {
        // With a chosen video stream, packets of streams not added at the start are dropped.
        // Otherwise a stream that turns up while reading is added on its packet, if FFmpeg now
        // rates it best of its kind and that kind is still missing.
        if (c->select_video >= 0) return nullptr;
        const int bestVideo = av_find_best_stream(c->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const int bestAudio = av_find_best_stream(c->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        const bool hasVideo = c->video.load() != nullptr;
        const bool hasAudio = c->audio.load() != nullptr && c->audio.load() != c->video.load();
        hls_stream_info_t* added = nullptr;
        if (pkt->stream_index == bestVideo && !hasVideo) {
            added = addStream(c, h, pkt->stream_index, nullptr);
        } else if (pkt->stream_index == bestAudio && !hasAudio) {
            added = addStream(c, h, pkt->stream_index, nullptr);
        } else if (pkt->stream_index != bestVideo && pkt->stream_index != bestAudio) {
            HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s can not add new stream for index %d \n", pkt->stream_index);
        }
        if (!added) return nullptr;
        sh = added->stream;
    }
    hls_stream* s = streamOf(sh);
    if (!s) return nullptr;
    if (c->packet_hook.load()) hls_emit(c, HLS_EVENT_PACKET_HOOK, pkt);

    MediaPacket& mp = rec->packet;
    if (s->kind == AVMEDIA_TYPE_VIDEO) {
        if (c->bsf) {
            if (s->codec_id == AV_CODEC_ID_HEVC && pkt->data && !isHevcStartCode(pkt->data, pkt->size) &&
                !hevcLengthsValid(pkt->data, pkt->size)) {
                HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s video packet is invalid pts = %lld \n",
                     static_cast<long long>(pkt->pts));
                return nullptr;
            }
            // The filter takes over the packet it is sent, so it gets a clone; pkt survives a
            // failure and goes on unfiltered. Only the first output is kept. The rest is drained
            // because av_bsf_send_packet refuses new input while output is pending.
            AVPacket* in = av_packet_clone(pkt);
            AVPacket* out = av_packet_alloc();
            bool filtered = false;
            if (in && out && av_bsf_send_packet(c->bsf, in) >= 0) {
                filtered = av_bsf_receive_packet(c->bsf, out) >= 0;
                // Whatever else the filter holds belongs to this packet too.
                AVPacket* rest = av_packet_alloc();
                while (rest && av_bsf_receive_packet(c->bsf, rest) >= 0) av_packet_unref(rest);
                av_packet_free(&rest);
            }
            if (filtered) {
                av_packet_unref(pkt);
                av_packet_move_ref(pkt, out);
            } else {
                HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s failed to filter \n");
            }
            av_packet_free(&in);
            av_packet_free(&out);
        }
        mp.type = MEDIA_PACKET_H264;
        mp.key = (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
        // readLoop sets ref_lost after a seek. Video other than a key frame may refer to frames
        // that were never read, so it is dropped until a key frame clears the flag.
        if (mp.key) {
            c->ref_lost = 0;
        } else if (c->ref_lost) {
            HLOG(ZPLAYER_LOG_LEVEL_DEBUG, "%s drop video packet pts = %lld as reflost \n",
                 static_cast<long long>(pkt->pts));
            return nullptr;
        }
    } else {
        mp.type = MEDIA_PACKET_AUDIO;
        mp.key = 1;
        // Audio passes during that time, except with the concat demuxer, where it waits for the
        // key frame as well if there is a video stream.
        if (c->ref_lost && c->fmt->iformat && std::strcmp(c->fmt->iformat->name, "concat") == 0 && c->video.load()) {
            HLOG(ZPLAYER_LOG_LEVEL_DEBUG, "%s drop audio packet pts = %lld as reflost \n",
                 static_cast<long long>(pkt->pts));
            return nullptr;
        }
    }
    if (pkt->pts == AV_NOPTS_VALUE) pkt->pts = pkt->dts;
    if (pkt->dts == AV_NOPTS_VALUE) pkt->dts = pkt->pts;
    const int64_t pts = pkt->pts == AV_NOPTS_VALUE ? 0 : pkt->pts;
    c->lock.lock();
    if (c->file_start_time == AV_NOPTS_VALUE) c->file_start_time = pts;
    c->lock.unlock();
    if (s->start_time == AV_NOPTS_VALUE) s->start_time = pts;
    // When the demuxer knows no start, the first packet to get here defines it, and doSeek later
    // adds the same value to its targets. With a start_time of 1400000 us, base is 1400; a pts of
    // 216000 at 1/90000 is 2400 ms and becomes 1000.
    if (c->fmt->start_time == AV_NOPTS_VALUE) c->fmt->start_time = av_rescale_q(pts, s->time_base, AV_TIME_BASE_Q);
    const int64_t base = c->fmt->start_time / 1000;
    mp.pts = toMs(pts, s->time_base) - base;
    mp.dts = toMs(pkt->dts == AV_NOPTS_VALUE ? pts : pkt->dts, s->time_base) - base;
    mp.duration = toMs(pkt->duration, s->time_base);
    mp.seq = s->serial++;
    mp.data = pkt->data;
    mp.length = pkt->size;
    HLOG(ZPLAYER_LOG_LEVEL_TRACE,
         "%s  pts sync index = %d key=%d pts=%lld base=%lld packet pts = %lld start_time = %lld size = %d \n",
         pkt->stream_index, mp.key, static_cast<long long>(mp.pts), static_cast<long long>(base),
         static_cast<long long>(pkt->pts), static_cast<long long>(s->start_time), pkt->size);
    return s;
}

int64_t doSeek(hls_context* c) {
    HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s do_hls_seek \n");
    // hls_interrupt aborts all I/O while this is set, the seek's own included, so it is cleared
    // before the first FFmpeg call.
    c->seek_in_progress = 0;
    const int64_t position = c->seek_pos.load();
    int64_t result = -1;
    int ret;
    if (c->shared) {
        ret = hls_shared_seek(c, position);
    } else {
        int64_t start = 0;
        if (c->fmt->start_time != AV_NOPTS_VALUE) {
            start = c->fmt->start_time;
            HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s fmt start time is valid  %lld \n", static_cast<long long>(start));
        }
        // Positions count from the start of the clip, FFmpeg's stamps from start_time: 5000 ms
        // with a start of 1400000 us seeks to 6400000. The flag asks for a point at or before the
        // target, so an accurate seek still has to skip packets up to it.
        ret = av_seek_frame(c->fmt, -1, position * 1000 + start, AVSEEK_FLAG_BACKWARD);
        if (ret < 0 && position == 0) ret = av_seek_frame(c->fmt, -1, 500 * 1000 + start, AVSEEK_FLAG_BACKWARD);
        if (ret < 0) {
            HLOG(ZPLAYER_LOG_LEVEL_ERROR, "%s av_seek_frame(%d, %lld) failed\n", -1, static_cast<long long>(position));
            if (position == c->init_seek) {
                c->init_seek = 0;
                c->accurate = 0;
            }
        }
    }
    if (ret >= 0) {
        for (hls_handle* sh : c->streams) {
            HlsUse<hls_stream> s(sh);
            if (s) hls_stream_clear(s.get());
        }
        hls_emit(c, HLS_EVENT_SEEK_FLUSHED, nullptr);
        c->lock.lock();
        c->pos.buffering = 1;
        c->pos.latch[0] = 0;
        c->last_seek_result = position;
        c->end_reached = position == c->pos.den ? 1 : 0;
        // Only streams that exist are reset; -1 and kHlsNoAudio mark a missing one and must
        // outlive the seek.
        if (c->audio_buffered != -1 && c->audio_buffered != kHlsNoAudio) c->audio_buffered = 0;
        if (c->video_buffered != -1) c->video_buffered = 0;
        c->lock.unlock();
        c->read_since_seek = false;
        c->ts_fix.reset();
        result = position;
        if (c->accurate.load()) {
            // Kind 1 opens an accurate seek; readLoop sends 2 for a video packet before the target
            // and 3 for the first one at or past it.
            hls_accurate_seek_t ev{1, nullptr};
            hls_emit(c, HLS_EVENT_ACCURATE_SEEK, &ev);
        }
    }
    HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s do_hls_seek finish \n");
    c->seek_in_progress = 0;
    c->read_once = 0;
    hls_emit(c, HLS_EVENT_SEEK_DONE, &result);
    hls_emit_buffering(c);
    return result;
}

mbuf* newPacketBuffer() {
    mbuf* b = do_mbuf_alloc_2(static_cast<int>(sizeof(hls_packet_record)), "avpacket_alloc_buffer", __LINE__);
    if (!b) return nullptr;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) {
        b->ops->release(b);
        return nullptr;
    }
    hls_packet_record* rec = hls_record(b);
    rec->unused = 0;
    rec->packet = MediaPacket{};
    mbuf_install_packet_ops(b, pkt);
    return b;
}

// Handles a failed read; false when reading must end.
bool readFailed(hls_context* c, int ret) {
    // End of file and an I/O error are both treated as the end of the data. The thread stays
    // alive, so a later seek can start reading again.
    if (ret == AVERROR_EOF || ret == AVERROR(EIO)) {
        c->lock.lock();
        const int64_t den = c->pos.den, num = c->pos.num, vb = c->video_buffered;
        const bool ended = c->end_reached != 0;
        c->lock.unlock();
        // Within a second of the end counts as complete: position 50000 plus 9500 buffered plus
        // 1000 passes a duration of 60000. Once end_reached is set, ended keeps the event from
        // repeating.
        if (!ended && den > 0 && num + (vb == -1 ? 0 : vb) + 1000 >= den) {
            HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s video download complete \n");
            hls_emit(c, HLS_EVENT_DOWNLOADED, nullptr);
        }
        // A seek or an abort also breaks off the read through hls_interrupt, and that is not the
        // end of the clip. With a shared source, an end met before the first packet since the last
        // seek does not count either.
        if (c->abort_state.load() != 1 && !c->seek_in_progress.load() && !ended) {
            bool setEnd = true;
            if (!c->shared) {
                HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s ffmpeg av_read_frame return %d,failed\n", ret);
            } else if (!c->read_since_seek) {
                HLOG(ZPLAYER_LOG_LEVEL_WARN, "%s eof? \n");
                setEnd = false;
            } else {
                HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s shared source read frame return %d,failed\n", ret);
            }
            if (setEnd) {
                c->lock.lock();
                c->end_reached = 1;
                c->lock.unlock();
            }
        }
        c->lock.lock();
        const bool wasBuffering = c->pos.buffering != 0;
        c->pos.buffering = 0;
        const bool unknownDuration = c->pos.den == -1;
        c->lock.unlock();
        if (wasBuffering) hls_emit_buffering(c);
        if (unknownDuration) hls_emit(c, HLS_EVENT_CANNOT_CONTINUE, nullptr);
        hls_wait(c, 50);
        return true;
    }
    // The first 11 failures in a row wait 10 ms each, later ones 50. A count above 0 also switches
    // off the read-ahead limit in readLoop, until a good read resets it.
    if (c->read_errors < 11) {
        if (!c->shared && c->fmt->pb && c->fmt->pb->error == kSourceGoneError) {
            hls_emit(c, HLS_EVENT_CANNOT_CONTINUE, nullptr);
            HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s av_read_frame ret = -52017,stop read thread \n");
            return false;
        }
        ++c->read_errors;
        hls_wait(c, 10);
        return true;
    }
    hls_wait(c, 50);
    return true;
}

// One pass reads one packet at most. Each pass takes a use of its own and gives it back, so the
// context can go away between two passes, which ends the loop. Seeks are performed here on the
// reading thread, so a seek never runs beside a packet read.
void readLoop(hls_handle* h) {
    for (;;) {
        HlsUse<hls_context> use(h);
        hls_context* c = use.get();
        if (!c) break;
        const int abortState = c->abort_state.load();
        if (abortState == 1) break;
        if (abortState == 2) {
            hls_wait(c, 100);
            continue;
        }
        c->lock.lock();
        const bool seekPending = c->seek_pos.load() != -1 && c->file_start_time != AV_NOPTS_VALUE;
        c->lock.unlock();
        if (seekPending) {
            c->lock.lock();
            c->end_reached = 0;
            c->lock.unlock();
            const int64_t r = doSeek(c);
            c->ref_lost = 1;
            c->lock.lock();
            if (r == -1)
                HLOG(ZPLAYER_LOG_LEVEL_ERROR, "%s do_hls_seek failed skip \n");
            else
                c->pos.num = r;
            c->seek_pos = -1;
            c->end_reached = 0;
            c->lock.unlock();
        }
        c->lock.lock();
        const bool atEnd = c->pos.num == c->pos.den;
        const int buffering = c->pos.buffering;
        const int64_t vb = c->video_buffered;
        c->lock.unlock();
        if (atEnd) hls_wait(c, 50);
        if (c->read_errors == 0) {
            int64_t ab = 0;
            if (HlsUse<hls_stream> a{c->audio.load()}) {
                a->lock.lock();
                ab = a->buffered;
                a->lock.unlock();
            }
            // Reading pauses when the stream in the audio slot holds more than max_read_ahead ms,
            // but not while video is empty or the player is buffering. With a limit of 30000 and
            // 31000 ms of audio, reading goes on at vb 0 and pauses at vb 400. Without video vb is
            // -1, which does not prevent the pause.
            if (ab > c->max_read_ahead && ab != 0 && vb != 0 && !buffering) {
                hls_wait(c, 10);
                continue;
            }
        }
        mbuf* b = newPacketBuffer();
        if (!b) {
            hls_wait(c, 10);
            continue;
        }
        hls_packet_record* rec = hls_record(b);
        int ret = c->shared ? hls_shared_read(c, rec->avpkt) : av_read_frame(c->fmt, rec->avpkt);
        if (ret < 0) {
            b->ops->release(b);
            if (!readFailed(c, ret)) break;
            continue;
        }
        c->read_since_seek = true;
        c->read_errors = 0;
        // Has to run before preparePacket, which works out the millisecond times from the stamps
        // corrected here.
        if (c->shared)
            c->ts_fix.apply(c->fmt, rec->avpkt, c->shared_input_discont);
        else
            c->ts_fix.apply(c->fmt, rec->avpkt);
        hls_stream* s = preparePacket(c, h, b);
        // Also sent for packets that preparePacket dropped; their record then lacks times and
        // data, and the buffer goes away right after.
        hls_emit(c, HLS_EVENT_PACKET_READ, &rec->packet);
        if (!s) {
            b->ops->release(b);
            continue;
        }
        const MediaPacket& mp = rec->packet;
        // Take an accurate seek to 5000: video at 4960 is passed to the callback as kind 2 and
        // released, audio at 4960 is released silently. The first video at or past 5000, say 5040,
        // ends the phase and sets landing_time. Audio from 5000 on is not held back by this step.
        if (c->accurate.load() && c->seek_pos.load() == -1) {
            if (mp.pts >= c->last_seek_result) {
                if (s->kind == AVMEDIA_TYPE_VIDEO) {
                    c->accurate = 0;
                    hls_accurate_seek_t ev{3, &rec->packet};
                    hls_emit(c, HLS_EVENT_ACCURATE_SEEK, &ev);
                    c->landing_time = mp.pts;
                }
            } else {
                if (s->kind != AVMEDIA_TYPE_AUDIO) {
                    hls_accurate_seek_t ev{2, &rec->packet};
                    hls_emit(c, HLS_EVENT_ACCURATE_SEEK, &ev);
                }
                b->ops->release(b);
                continue;
            }
        }
        // Once video has landed, audio before it is dropped so that both start together: with a
        // landing at 5040, audio at 5010 goes, while audio at 5045 is queued and ends the check.
        if (s->kind == AVMEDIA_TYPE_AUDIO && c->landing_time.load() != -1) {
            if (mp.pts < c->landing_time.load()) {
                b->ops->release(b);
                continue;
            }
            c->landing_time = -1;
        }
        hls_stream_queue(c, s, b);
    }
}

}  // namespace

// FFmpeg polls this during blocking I/O, and 1 makes it give up. The paused state 2 does not
// abort. The open timeout covers just the first three attempts, while open_tries is 0 to 2; from
// the fourth on an attempt has no time limit here.
int hls_interrupt(void* opaque) {
    auto* h = static_cast<hls_handle*>(opaque);
    if (!h || hls_handle_closed(h)) return 1;
    auto* c = static_cast<hls_context*>(__atomic_load_n(&h->content, __ATOMIC_ACQUIRE));
    if (!c) return 1;
    if (c->abort_state.load() == 1 || c->seek_in_progress.load()) return 1;
    if (!c->opened.load() && c->open_timeout > 0 && c->open_tries.load() < 3 &&
        hls_now_ms() - c->open_start.load() > c->open_timeout) {
        c->open_timed_out = 1;
        return 1;
    }
    return 0;
}

void hls_fetch_loop(hls_handle* h) {
    // The thread owns one hold and one use of h (taken by hls_setting).
    auto* c = static_cast<hls_context*>(__atomic_load_n(&h->content, __ATOMIC_ACQUIRE));
    // The use goes back before readLoop, which takes its own on each pass; the flag keeps it from
    // being dropped twice at the exit.
    bool useHeld = true;
    c->fmt->interrupt_callback = AVIOInterruptCB{hls_interrupt, h};
    av_log_set_callback(hls_log_bridge);

    AVDictionary* opts = nullptr;
    // Stock options only: the session-report, jitter, cache-file, IPv4 and
    // I/O-buffer options have no stock counterpart and are left out.
    if (!c->referer.empty()) av_dict_set(&opts, "referer", c->referer.c_str(), 0);
    if (!c->headers.empty()) av_dict_set(&opts, "headers", c->headers.c_str(), 0);
    av_dict_set(&opts, "reconnect", "1", 0);
    av_dict_set(&opts, "safe", "0", 0);
    av_dict_set(&opts, "http_multiple", "0", 0);

    HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s hls avformat_open_input \n");
    c->open_tries = 0;
    c->opened = 0;
    c->open_timed_out = 0;
    // The first three failures count in open_tries and only later ones use up the budget: 10
    // allows 13 attempts, and the 100 of a shared source that is not the master allows 103.
    int budget = (c->shared && !c->shared_master) ? 100 : 10;
    int ret = -1;
    while (c->abort_state.load() == 0) {
        c->open_start = hls_now_ms();
        c->open_timed_out = 0;
        // avformat_open_input frees the context on failure and nulls the pointer, so a retry needs
        // a new one with its own interrupt callback.
        if (!c->fmt) {
            c->fmt = avformat_alloc_context();
            if (c->fmt) c->fmt->interrupt_callback = AVIOInterruptCB{hls_interrupt, h};
        }
        if (!c->fmt) {
            ret = AVERROR(ENOMEM);
        } else if (c->shared) {
            ret = hls_shared_open(c, opts);
        } else {
            AVDictionary* tryOpts = nullptr;
            // avformat_open_input takes the options it knows out of the dictionary, so each
            // attempt gets a copy and opts stays complete for the next.
            av_dict_copy(&tryOpts, opts, 0);
            c->key_io.attach(c->fmt);
            ret = avformat_open_input(&c->fmt, c->url, nullptr, &tryOpts);
            av_dict_free(&tryOpts);
        }
        if (ret >= 0 && !c->open_timed_out.load()) break;
        // An open that succeeded although the timeout had struck counts as failed, so ret must
        // turn negative for the check after the loop.
        if (ret >= 0) ret = AVERROR_EXIT;
        HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s avformat_open_input try failed \n");
        if (c->open_tries.load() < 3)
            ++c->open_tries;
        else
            --budget;
        hls_wait(c, 50);
        if (c->fmt) {
            HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s avformat_open_input avformat_close_input \n");
            avformat_close_input(&c->fmt);
        }
        if (budget <= 0) break;
    }
    if (ret < 0 || !c->fmt) {
        if (ret >= 0) ret = AVERROR_EXIT;
        c->lock.lock();
        c->pos.den = 0;
        c->pos.num = 0;
        c->lock.unlock();
        HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s hls avformat_open_input failed erro code = %d \n", ret);
        if (c->abort_state.load() != 1) {
            HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s hls avformat_open_input failed \n");
            int32_t code = ret;
            hls_emit(c, HLS_EVENT_OPEN_FAILED, &code);
        }
    } else {
        // Ends the open timeout in hls_interrupt, so the analysis below is not cut short by it,
        // and stops hls_set_decrypt_key from changing the key.
        c->opened = 1;
        HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s hls hls_parse_pat \n");
        int pr = c->abort_state.load() == 1 ? AVERROR_EXIT : parsePat(c, h);
        if (pr == 0) {
            HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s hls avformatcontext ready \n");
            hls_emit(c, HLS_EVENT_OPENED, c->fmt);
            // Has to come after parsePat, which finds the duration hls_seek needs and clears
            // seek_pos. This only records the target; readLoop carries it out.
            if (c->init_seek != 0) hls_seek(h, c->init_seek, c->accurate.load());
            // Without this use the context may be freed between two passes of readLoop, so c must
            // not be touched once the loop has returned.
            hls_handle_drop(h);
            useHeld = false;
            readLoop(h);
        } else {
            HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s hls hls_parse_pat failed error code = %d\n", pr);
            c->lock.lock();
            c->pos.den = 0;
            c->pos.num = 0;
            c->lock.unlock();
            if (c->abort_state.load() != 1) {
                HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s hls hls_parse_pat failed \n");
                int32_t code = pr;
                hls_emit(c, HLS_EVENT_ANALYSE_FAILED, &code);
            }
        }
    }
    if (useHeld) hls_handle_drop(h);
    av_dict_free(&opts);
    HLOG(ZPLAYER_LOG_LEVEL_INFO, "%s hls hls_fetch_loop exit \n");
    hls_handle_unref(h);
}

}  // namespace zplayer
