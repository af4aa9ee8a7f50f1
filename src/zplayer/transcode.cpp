/*
 * Copies the streams of an input URL into an output file with FFmpeg, without decoding them.
 * startRemux() stores the job and runs process() on a worker thread when there is a callback, or
 * on the caller's thread when there is none. The cancel flag links the threads: stopRemux() sets
 * it, and both the packet loop and FFmpeg's blocking calls poll it. The C functions at the end
 * wrap one object as an opaque handle.
 */
#include "transcode.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "decrypt_key_io.h"
#include "ffmpeg_build_ext.h"
#include "zplayer_log.h"

namespace zplayer {

namespace {
const char* const kTag = "[transcode]";
const char* const kFn = "Transcode::process";

// Only a regular file of our own making is removed; a path that names a
// device or a link is left alone.
void removePartial(const std::string& path) {
    struct stat st;
    // lstat describes a link itself where stat would follow it, so a link to a regular file fails
    // the S_ISREG test.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
}
}  // namespace

// Destroying a std::thread that is still joinable terminates the program, so the worker is joined
// first.
Transcode::~Transcode() { stopRemux(); }

// FFmpeg polls this during blocking I/O and gives up when it returns 1, so a cancel also takes
// effect while a read is stalled, not just between packets.
int Transcode::interruptCallback(void* opaque) {
    auto* t = static_cast<Transcode*>(opaque);
    return (t && t->m_cancel.load()) ? 1 : 0;
}

// State 1 carries progress in percent, 0 means finished and -1 failed. The callback runs on
// whichever thread runs process().
void Transcode::report(int32_t state, int64_t percent) {
    if (m_cb) m_cb(state, percent, m_user);
}

int Transcode::startRemux(const char* url, int64_t startMs, int64_t endMs, const char* key, int keyType,
                          const char* outputPath, zplayer_remux_callback_t cb, void* user) {
    m_url = url ? url : "";
    m_output = outputPath ? outputPath : "";
    m_key.clear();
    if (key) m_key = key;
    m_start = startMs;
    m_end = endMs;
    m_keyType = keyType;
    m_cb = cb;
    m_user = user;
    // Without a callback the call blocks and returns the result of the copy. With one, 0 means
    // just that the worker was started, and the outcome arrives through the callback.
    if (!cb) return process();
    std::lock_guard<std::mutex> lk(m_workerLock);
    if (m_worker.joinable()) return -1;  // one copy at a time per object
    // std::thread throws when the system cannot create a thread; caught here, it becomes -1 and
    // does not cross the C interface.
    try {
        m_worker = std::thread([this] { process(); });
    } catch (...) {
        return -1;
    }
    return 0;
}

int Transcode::stopRemux() {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s cancel download %lx \n", kTag,
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    m_cancel = 1;
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(m_workerLock);
        // The callback may call stopRemux() on the worker itself, and a thread cannot join itself;
        // the worker is then left for a later stop or the destructor. Otherwise it is moved to a
        // local, so the join runs outside the lock and just one of two concurrent stops gets it.
        if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) t = std::move(m_worker);
    }
    if (t.joinable()) t.join();
    return 0;
}

int Transcode::process() {
    // An end of 0 means up to the end of the input, so it is exempt from the order check.
    if (m_end != 0 && m_end < m_start) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s %s parameters invalid \n", kTag, kFn);
        report(-1, 0);
        return -1;
    }

    // Allocated by hand so the interrupt callback is in place before the open, which can already
    // block. The variables used after the labels are declared up here because a goto may not jump
    // forward over an initialisation.
    AVFormatContext* in = avformat_alloc_context();
    AVFormatContext* out = nullptr;
    // Answers the playlist's key URIs with the caller's key; outlives the input.
    DecryptKeyIo keyIo;
    AVDictionary* opts = nullptr;
    AVPacket* pkt = nullptr;
    std::vector<int> streamMap;
    std::vector<int64_t> lastDts;
    bool headerWritten = false;
    bool fileOpened = false;
    int ret = 0;
    int64_t length = 0;
    int reference = -1;

    if (!in) {
        ret = AVERROR(ENOMEM);
        goto done;
    }
    in->interrupt_callback.callback = &Transcode::interruptCallback;
    in->interrupt_callback.opaque = this;

    if (!m_key.empty()) {
        // Any other key type is logged and the copy goes on without the key.
        if (m_keyType == 2 || m_keyType == 1) {
            av_dict_set(&opts, m_keyType == 2 ? "decryption_key_marlo" : "decryption_key_Kavro", m_key.c_str(), 0);
            if (keyIo.setKey(m_key.c_str())) keyIo.attach(in);
        } else {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s %s decrypt key type is unkown \n", kTag, kFn);
        }
    }
    // Stock FFmpeg has no discontinuity fix; the read loop keeps time stamps continuous.
    av_dict_set(&opts, "http_persistent", "0", 0);

    // On failure FFmpeg frees the context and sets in to null, hence the null test in the cleanup.
    // opts comes back with the entries that were not used and is freed there too.
    ret = avformat_open_input(&in, m_url.c_str(), nullptr, &opts);
    if (ret < 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avformat_open_input failed ret = %d \n", kTag, ret);
        goto done;
    }
    ret = avformat_find_stream_info(in, nullptr);
    if (ret < 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avformat_find_stream_info failed ret = %d \n", kTag, ret);
        goto done;
    }

    if (m_start != 0) {
        // An input without a start time starts at 0; it still has to seek, or
        // the copy would start at the beginning and be reported as done.
        const int64_t inputStart = in->start_time != AV_NOPTS_VALUE ? in->start_time : 0;
        // Stream -1 means the position is in microseconds: a start of 5000 ms in an input that
        // begins at 1400000 gives 6400000. The backward flag lands on a key frame at or before
        // that point, so the copy may begin a little early.
        ret = av_seek_frame(in, -1, m_start * 1000 + inputStart, AVSEEK_FLAG_BACKWARD);
        if (ret < 0) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s av_seek_frame failed \n", kTag);
            goto done;
        }
    }

    // The length in milliseconds serves the progress figure alone; if it stays 0, the percentage
    // does too.
    if (m_end != 0)
        length = m_end - m_start;
    else if (in->duration != AV_NOPTS_VALUE && in->duration > 0)
        length = in->duration / 1000;

    av_dump_format(in, 0, m_url.c_str(), 0);
    ret = avformat_alloc_output_context2(&out, nullptr, nullptr, m_output.c_str());
    if (ret < 0 || !out) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avformat_alloc_output_context2 failed \n", kTag);
        // Without an error code here, the exit path would take a missing output context for
        // success.
        if (ret >= 0) ret = AVERROR_UNKNOWN;
        goto done;
    }

    // Maps input to output stream indexes, with -1 for streams left out: data, video, audio
    // becomes -1, 0, 1.
    streamMap.assign(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters* par = in->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && (par->width < 1 || par->height < 1)) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s,video param can not find,remove stream \n", kTag);
            continue;
        }
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && (par->sample_rate < 1 || par->ch_layout.nb_channels < 1)) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s,audio param can not find,remove stream \n", kTag);
            continue;
        }
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO &&
            par->codec_type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        AVStream* os = avformat_new_stream(out, nullptr);
        if (!os) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avformat_new_stream failed \n", kTag);
            ret = AVERROR(ENOMEM);
            goto done;
        }
        ret = avcodec_parameters_copy(os->codecpar, par);
        if (ret < 0) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avcodec_parameters_copy failed \n", kTag);
            goto done;
        }
        // A tag from the source container may not be valid in the output, and 0 lets the muxer
        // pick its own. HEVC gets hvc1 because Apple's players expect that tag.
        os->codecpar->codec_tag = 0;
        if (par->codec_id == AV_CODEC_ID_HEVC) os->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        // This is a hint that the muxer may change when the header is written, so the loop below
        // rescales to ost->time_base as it stands afterwards.
        os->time_base = in->streams[i]->time_base;
        streamMap[i] = os->index;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) reference = static_cast<int>(i);
    }
    // The output keeps its own last written dts per stream (none at first).
    lastDts.assign(out->nb_streams, AV_NOPTS_VALUE);

    av_dump_format(out, 0, m_output.c_str(), 1);
    // Formats with AVFMT_NOFILE do their own I/O and get no file handle. fileOpened records that
    // the handle is ours to close and the file ours to remove on a cancel.
    if (!(out->oformat->flags & AVFMT_NOFILE)) {
        ret = avio_open(&out->pb, m_output.c_str(), AVIO_FLAG_WRITE);
        if (ret < 0) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avio_open failed \n", kTag);
            goto done;
        }
        fileOpened = true;
    }
    ret = avformat_write_header(out, nullptr);
    if (ret < 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s avformat_write_header failed \n", kTag);
        goto done;
    }
    headerWritten = true;

    {
        // The input time that becomes 0 in the output: the start of the first video stream that
        // has one, otherwise the container's start.
        int64_t baseMs = 0;
        if (in->start_time != AV_NOPTS_VALUE) {
            baseMs = in->start_time / 1000;
            for (unsigned i = 0; i < in->nb_streams; ++i) {
                const AVStream* st = in->streams[i];
                if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->start_time != AV_NOPTS_VALUE) {
                    baseMs = av_rescale_q(st->start_time, st->time_base, AVRational{1, 1000});
                    break;
                }
            }
        }
        bool firstSeen = false;
        TimestampContinuity continuity;
        pkt = av_packet_alloc();
        if (!pkt) {
            ret = AVERROR(ENOMEM);
            goto trailer;
        }
        const AVRounding rnd = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
        while (!m_cancel.load()) {
            ret = av_read_frame(in, pkt);
            if (ret < 0) break;
            continuity.apply(in, pkt);
            const int si = pkt->stream_index;
            if (si < 0 || si >= static_cast<int>(streamMap.size()) || streamMap[si] < 0) {
                av_packet_unref(pkt);
                continue;
            }
            AVStream* ist = in->streams[si];
            AVStream* ost = out->streams[streamMap[si]];
            // After a seek the first kept packet sets the base, as the key frame reached can lie
            // before the requested start. If 10000 ms was asked for and the packet is at 8000 ms,
            // the base is 8000 and that packet gets time 0.
            if (m_start != 0 && !firstSeen) {
                firstSeen = true;
                int64_t first = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                if (first != AV_NOPTS_VALUE) baseMs = av_rescale_q(first, ist->time_base, AVRational{1, 1000});
            }
            const int64_t base = av_rescale_q(baseMs, AVRational{1, 1000}, ist->time_base);
            if (pkt->pts != AV_NOPTS_VALUE)
                pkt->pts = av_rescale_q_rnd(pkt->pts - base, ist->time_base, ost->time_base, rnd);
            if (pkt->dts != AV_NOPTS_VALUE)
                pkt->dts = av_rescale_q_rnd(pkt->dts - base, ist->time_base, ost->time_base, rnd);
            pkt->duration = av_rescale_q(pkt->duration, ist->time_base, ost->time_base);
            pkt->pos = -1;

            // With video, the copy ends at a key frame at or past the limit, so the last group of
            // pictures stays whole; without video, the first packet to reach it ends the copy.
            // Time stamps are already rebased here, so the limit is the length: 10000 ms for a
            // range of 10000 to 20000.
            if (m_end != 0 && (reference < 0 || (si == reference && (pkt->flags & AV_PKT_FLAG_KEY))) &&
                pkt->pts != AV_NOPTS_VALUE &&
                pkt->pts >= av_rescale_q(m_end - m_start, AVRational{1, 1000}, ost->time_base)) {
                av_packet_unref(pkt);
                ret = 0;
                break;
            }

            if (pkt->pts != AV_NOPTS_VALUE) {
                const int64_t ms = av_rescale_q(pkt->pts, ost->time_base, AVRational{1, 1000});
                // At 2500 ms of 10000 this gives 25. It is capped at 99 because 100 is reported
                // after the trailer is written, and it is sent only when it has grown.
                int64_t percent = length > 0 ? ms * 100 / length : 0;
                if (percent > 99) percent = 99;
                if (percent > m_lastPercent) {
                    report(1, percent);
                    m_lastPercent = static_cast<int32_t>(percent);
                }
            }

            const int oi = streamMap[si];
            // Muxers refuse a dts that does not increase within a stream. If the last was 3600 and
            // this packet has dts and pts 3600, both become 3601, since pts may not lie before
            // dts.
            if (lastDts[oi] != AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE && lastDts[oi] >= pkt->dts) {
                zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s trans muxer stream [%d] dts[%lld] > pkt dts[%lld] pts[%lld] \n",
                            kTag, oi, static_cast<long long>(lastDts[oi]), static_cast<long long>(pkt->dts),
                            static_cast<long long>(pkt->pts));
                pkt->dts = lastDts[oi] + 1;
                if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < pkt->dts) pkt->pts = pkt->dts;
            }
            if (pkt->dts != AV_NOPTS_VALUE) lastDts[oi] = pkt->dts;
            pkt->stream_index = oi;
            // The muxer takes over the packet's data and leaves pkt blank for the next read.
            ret = av_interleaved_write_frame(out, pkt);
            av_packet_unref(pkt);
            if (ret < 0) break;
        }
    }

trailer:
    // A trailer without a written header is invalid. Its error replaces ret only if the copy
    // itself went well, so the first failure is the one kept.
    if (headerWritten) {
        int tr = av_write_trailer(out);
        if (tr < 0 && (ret >= 0 || ret == AVERROR_EOF)) ret = tr;
    }

done:
    av_packet_free(&pkt);
    av_dict_free(&opts);
    if (in) avformat_close_input(&in);
    if (out) {
        // Freeing the output context does not close its file handle, so that comes first.
        if (fileOpened) avio_closep(&out->pb);
        avformat_free_context(out);
    }

    // A cancel is checked before the result: even a copy that had just finished is removed, and
    // the callback gets no final state.
    if (m_cancel.load()) {
        // A cancelled copy leaves no partial file behind.
        if (fileOpened) removePartial(m_output);
        return -1;
    }
    // End of file is how av_read_frame signals a normal end, so it counts as success.
    if (ret >= 0 || ret == AVERROR_EOF) {
        report(1, 100);
        report(0, 0);
        return 0;
    }
    report(-1, 0);
    return -1;
}

}  // namespace zplayer

using zplayer::Transcode;

extern "C" {

// Returns null when memory runs out, as an exception must not reach a C caller.
ZPLAYER_API void* VX_CLOUD_Transcode_create(void) { return new (std::nothrow) Transcode(); }

ZPLAYER_API int VX_CLOUD_Trancode_startRemux(void* transcode, const char* input_url, int64_t start_ms, int64_t end_ms,
                                             const char* key, int key_type, const char* output_path,
                                             zplayer_remux_callback_t callback, void* user) {
    if (!transcode) return -1;
    return static_cast<Transcode*>(transcode)->startRemux(input_url, start_ms, end_ms, key, key_type, output_path,
                                                          callback, user);
}

ZPLAYER_API int VX_CLOUD_Transcode_stopRemux(void* transcode) {
    if (!transcode) return -1;
    return static_cast<Transcode*>(transcode)->stopRemux();
}

ZPLAYER_API int VX_CLOUD_Transcode_close(void* transcode) {
    if (!transcode) return -1;
    delete static_cast<Transcode*>(transcode);  // cancels and joins first
    return 0;
}

}  // extern "C"
