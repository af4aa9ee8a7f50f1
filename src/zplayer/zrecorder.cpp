/*
 * Encodes decoded audio and video frames and muxes them into one recording file. pushFrame()
 * copies frames into two bounded queues, and one thread per stream pops, converts and encodes
 * them, both writing through one locked muxer. start() builds the muxer before it starts the
 * threads, while stop() only marks the state. The audio thread then empties its queue and raises
 * m_audioFinished, after which the video thread, once its own queue is empty, writes the trailer,
 * closes the file and tells the owner. The threads outlive a recording and serve the next one
 * until close() joins them.
 */
#include "zrecorder.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "zplayer_log.h"

namespace zplayer {

namespace {
const char* const kTag = "ZRecorder";
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

ZRecorder::ZRecorder() = default;

ZRecorder::~ZRecorder() {
    // Joining comes first: finishFile() drains and frees the encoders, which neither thread may
    // still be using.
    close();
    // A player closed while recording still leaves a playable file: what was
    // encoded gets its trailer (nobody is told any more).
    if (m_out && m_state.load() != kClosed) finishFile(false);
    clean();
    for (auto* q : {&m_audioQ, &m_videoQ})
        for (AVFrame* f : *q) av_frame_free(&f);
}

// finishFile() holds this lock while it calls the owner, so once setOwner(nullptr) returns no
// message can still be on its way to the old owner. The mutex is not recursive: calling this from
// inside that message would block for good.
void ZRecorder::setOwner(RecorderOwner* owner) {
    std::lock_guard<std::mutex> lk(m_ownerLock);
    m_owner = owner;
}

// The worker threads read m_set without a lock, so change settings only while no recording runs.
void ZRecorder::setSettings(const RecorderSettings& s) { m_set = s; }

// Queues a deep copy, so the caller keeps its frame and may reuse it at once. The copy is made
// before the lock is taken, which keeps the popping thread from waiting on it. Returns false on a
// null frame or a failed copy; dropping an older frame to make room still counts as success.
bool ZRecorder::pushFrame(AVFrame* f, bool video) {
    if (!f) return false;
    AVFrame* c = av_frame_alloc();
    if (!c) return false;
    c->format = f->format;
    c->width = f->width;
    c->height = f->height;
    c->nb_samples = f->nb_samples;
    c->sample_rate = f->sample_rate;
    if (av_channel_layout_copy(&c->ch_layout, &f->ch_layout) < 0 || av_frame_get_buffer(c, 32) < 0 ||
        av_frame_copy(c, f) < 0 || av_frame_copy_props(c, f) < 0) {
        av_frame_free(&c);
        return false;
    }
    std::mutex& mu = video ? m_videoQLock : m_audioQLock;
    std::deque<AVFrame*>& q = video ? m_videoQ : m_audioQ;
    const size_t limit = video ? kMaxVideoFrames : kMaxAudioFrames;
    std::lock_guard<std::mutex> lk(mu);
    // The test runs before the push, so a queue peaks at limit + 1 frames. The oldest frame goes,
    // and the newest is kept.
    if (q.size() > limit) {
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s drop one frame \n", kTag);
        av_frame_free(&q.front());
        q.pop_front();
    }
    q.push_back(c);
    return true;
}

size_t ZRecorder::queuedFrames(bool video) {
    std::lock_guard<std::mutex> lk(video ? m_videoQLock : m_audioQLock);
    return video ? m_videoQ.size() : m_audioQ.size();
}

// Never waits: null means the queue is empty. A returned frame belongs to the caller, who must
// free it.
AVFrame* ZRecorder::popFrame(bool video) {
    std::lock_guard<std::mutex> lk(video ? m_videoQLock : m_audioQLock);
    std::deque<AVFrame*>& q = video ? m_videoQ : m_audioQ;
    if (q.empty()) return nullptr;
    AVFrame* f = q.front();
    q.pop_front();
    return f;
}

// Both streams share one zero point, set by whichever frame gets here first, which keeps sound and
// picture aligned. If video starts at 5000 ms and audio at 5040, they become 0 and 40. A negative
// base means none is set yet.
int64_t ZRecorder::rebase(int64_t pts) {
    std::lock_guard<std::mutex> lk(m_baseLock);
    if (m_timeBase < 0) m_timeBase = pts;
    return pts - m_timeBase;
}

int ZRecorder::addStream(int id) {
    const AVCodecID codecId = static_cast<AVCodecID>(id);
    const AVCodec* codec = avcodec_find_encoder(codecId);
    if (!codec) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s can not find codec \n", kTag);
        return -1;
    }
    AVStream* st = avformat_new_stream(m_out, nullptr);
    if (!st) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s can not add new stream \n", kTag);
        return -1;
    }
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    if (!enc) return -1;
    // The context is stored in a member without being opened; createMuxer() opens it, and clean()
    // frees it.
    if (codec->type == AVMEDIA_TYPE_AUDIO) {
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc->bit_rate = 122880;
        // Three or more channels are recorded as mono; encodeAudio() has the resampler mix them
        // down.
        int ch = m_set.audioChannels >= 3 ? 1 : m_set.audioChannels;
        if (ch == 2)
            enc->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        else if (ch == 1)
            enc->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        else
            av_channel_layout_default(&enc->ch_layout, ch > 0 ? ch : 1);
        enc->sample_rate = m_set.audioSampleRate;
        enc->time_base = AVRational{1, enc->sample_rate > 0 ? enc->sample_rate : 1};
        enc->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        m_audioStream = st;
        m_audioEnc = enc;
    } else {
        enc->width = m_set.width;
        enc->height = m_set.height;
        // The configured rate wins over the stream's, and a result outside 10 to 60 becomes 25.
        // With no configured rate and a stream reporting 90, the encoder runs at 25.
        int fps = m_set.fps > 0 ? m_set.fps : m_set.streamFps;
        if (fps < 10 || fps > 60) {
            fps = 25;
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s set fps as %d \n", kTag, fps);
        }
        m_fps = fps;
        enc->time_base = AVRational{1, fps};
        enc->framerate = AVRational{fps, 1};
        st->time_base = enc->time_base;
        if (codecId == AV_CODEC_ID_GIF) {
            enc->pix_fmt = AV_PIX_FMT_RGB8;
        } else {
            enc->pix_fmt = AV_PIX_FMT_YUV420P;
            if (m_set.videoRate > 0) {
                // videoRate counts in units of 8000 bit/s, so 100 gives 800000 bit/s. Without a
                // rate, the constant quality setting below decides the size instead.
                enc->bit_rate = static_cast<int64_t>(m_set.videoRate) * 8000;
            } else {
                av_opt_set(enc->priv_data, "crf", "26", 0);
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s set crf 26 \n", kTag);
            }
            enc->profile = FF_PROFILE_H264_BASELINE;
            enc->thread_type = FF_THREAD_FRAME;
            enc->thread_count = 0;
            av_opt_set(enc->priv_data, "tune", "zerolatency", 0);
            if (m_set.rotation != 0) {
                // This muxer has no "rotate" tag: the display matrix carries
                // it. The mp4 track matrix as written from this angle reads
                // back as -rotation, the sign readers turn into a clockwise
                // turn of that many degrees.
                auto* m = reinterpret_cast<int32_t*>(
                    av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
                if (m) av_display_rotation_set(m, static_cast<double>(m_set.rotation));
            }
        }
        m_videoStream = st;
        m_videoEnc = enc;
    }
    // Must be set before the encoder is opened: containers such as mp4 keep the codec headers once
    // in the file header, not in the packets.
    if (m_out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return 0;
}

// Undoes a createMuxer() that failed halfway. The opened flag is read first because clean() clears
// it; when the failure came before the file was opened, whatever already lies at that path is left
// alone.
void ZRecorder::discardOutput() {
    const bool opened = m_fileOpened;
    const std::string path = m_set.path;
    clean();
    // Only a regular file is removed: never a device or what a link points to.
    struct stat st;
    if (opened && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
}

// The order matters: streams first, then opened encoders whose parameters are copied to the
// streams, then the file, then the header, which needs all of these. A stream that cannot be added
// is only logged, while a failure in a later step discards the output.
bool ZRecorder::createMuxer() {
    m_writeFailed = false;
    int ret = avformat_alloc_output_context2(&m_out, nullptr, m_set.format.c_str(), m_set.path.c_str());
    if (ret < 0 || !m_out) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s alloc output context failed %d \n", kTag, ret);
        m_out = nullptr;
        return false;
    }
    const bool gif = m_set.format == "gif";
    if (gif) {
        // A GIF has no sound, and no audio thread will raise this flag, so it is set here;
        // otherwise the video thread would wait for it forever after stop().
        m_audioFinished = true;
        if (addStream(AV_CODEC_ID_GIF) < 0) zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s add video frame failed \n", kTag);
    } else {
        m_audioFinished = false;
        if (addStream(AV_CODEC_ID_H264) < 0) zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s add video frame failed \n", kTag);
        if (m_set.audioChannels > 0 && m_set.audioEnabled && addStream(AV_CODEC_ID_AAC) < 0)
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s add audio frame failed \n", kTag);
        // Same reason: without an audio stream nobody else would report the audio as finished.
        if (!m_audioStream) m_audioFinished = true;
    }
    char err[AV_ERROR_MAX_STRING_SIZE] = {0};
    if (m_videoEnc) {
        ret = avcodec_open2(m_videoEnc, m_videoEnc->codec, nullptr);
        if (ret < 0 || avcodec_parameters_from_context(m_videoStream->codecpar, m_videoEnc) < 0) {
            av_strerror(ret, err, sizeof err);
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s open video encoder:%s failed,%s\n", kTag, m_videoEnc->codec->name,
                        err);
            discardOutput();
            return false;
        }
    }
    if (m_audioEnc) {
        ret = avcodec_open2(m_audioEnc, m_audioEnc->codec, nullptr);
        if (ret < 0 || avcodec_parameters_from_context(m_audioStream->codecpar, m_audioEnc) < 0) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s open audio encoder failed \n", kTag);
            discardOutput();
            return false;
        }
        // Collects converted samples until a whole encoder frame is there. The size is only a
        // start, four encoder frames (4096 samples for a frame of 1024), as the FIFO grows when a
        // write needs more.
        m_fifo = av_audio_fifo_alloc(m_audioEnc->sample_fmt, m_audioEnc->ch_layout.nb_channels,
                                     m_audioEnc->frame_size > 0 ? m_audioEnc->frame_size * 4 : 4096);
    }
    if (!(m_out->oformat->flags & AVFMT_NOFILE)) {
        if (avio_open(&m_out->pb, m_set.path.c_str(), AVIO_FLAG_WRITE) < 0) {
            zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s open io failed \n", kTag);
            discardOutput();
            return false;
        }
        m_fileOpened = true;
    }
    // The muxer may replace the streams' time bases here, so packets are rescaled to st->time_base
    // when written, not to the value set in addStream().
    ret = avformat_write_header(m_out, nullptr);
    if (ret < 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s write header failed %d \n", kTag, ret);
        discardOutput();
        return false;
    }
    return true;
}

// A thread still running from an earlier recording is joinable and is kept; only a missing one is
// created. Clearing m_stop lets recording start again after close().
void ZRecorder::startThreads() {
    m_stop = false;
    if (!m_videoThread.joinable() && m_videoStream) m_videoThread = std::thread(&ZRecorder::videoThread, this);
    if (!m_audioThread.joinable() && m_set.format != "gif" && m_audioStream)
        m_audioThread = std::thread(&ZRecorder::audioThread, this);
}

int ZRecorder::start() {
    if (m_state.load() != kClosed) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s state is not closed \n", kTag);
        return -1;
    }
    if (!createMuxer()) {
        m_state = kClosed;
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s create muxer failed \n", "[Zplayer]");
        return -1;
    }
    // The threads start while the state is still kClosed, and frames they pop before the next line
    // takes effect are freed without being encoded.
    startThreads();
    m_state = kRecording;
    return 0;
}

// Returns at once, with the file still open. The video thread completes it later and reports
// through kMsgRecordFinished. In any state but kRecording the call changes nothing, so a second
// stop() does no harm.
void ZRecorder::stop() {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "ZRecorder::stop()");
    if (m_state.load() == kRecording) m_state = kStopping;
}

// The lock is needed because both encoding threads feed the same muxer, which is not thread-safe.
// The muxer takes over the packet's data. One failed write marks the whole recording as failed,
// and finishFile() then removes the file.
int ZRecorder::writePacket(AVPacket* pkt) {
    std::lock_guard<std::mutex> lk(m_writeMutex);
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s write packet id = %d dts = %lld pts = %lld size = %d \n", kTag,
                pkt->stream_index, static_cast<long long>(pkt->dts), static_cast<long long>(pkt->pts), pkt->size);
    if (av_interleaved_write_frame(m_out, pkt) < 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s write frame error \n", kTag);
        m_writeFailed = true;
        return -1;
    }
    return 0;
}

void ZRecorder::drainEncoder(AVCodecContext* enc, AVStream* st) {
    if (!enc || !st) return;
    // A null frame tells the encoder that the input has ended, and it then hands out the packets
    // it held back. It takes no more frames afterwards, so this belongs only at the end of a
    // recording.
    if (avcodec_send_frame(enc, nullptr) < 0) return;
    AVPacket* pkt = av_packet_alloc();
    while (pkt && avcodec_receive_packet(enc, pkt) == 0) {
        pkt->stream_index = st->index;
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        writePacket(pkt);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

// Runs on the video thread once the audio is finished, or in the destructor after both threads are
// joined, so no one else is using the encoders.
void ZRecorder::finishFile(bool notify) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "ZRecorder::flushEncoder() 1111");
    drainEncoder(m_videoEnc, m_videoStream);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "ZRecorder::flushEncoder() 2222");
    drainEncoder(m_audioEnc, m_audioStream);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "ZRecorder::flushEncoder() 3333");
    // Read after both drains, since they write packets too and may be the ones to fail.
    bool failed = m_writeFailed.load();
    if (m_out) {
        std::lock_guard<std::mutex> lk(m_writeMutex);
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "ZRecorder::flushEncoder() av_interleaved_write_frame");
        // A null packet flushes what the muxer still holds back for interleaving.
        if (av_interleaved_write_frame(m_out, nullptr) < 0) failed = true;
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "ZRecorder::flushEncoder() av_interleaved_write_frame end");
        if (av_write_trailer(m_out) < 0) failed = true;
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "ZRecorder::flushEncoder() av_write_trailer end");
        // What is still buffered must reach the disk too, or the file is cut.
        if (m_fileOpened) {
            if (avio_closep(&m_out->pb) < 0) failed = true;
            m_fileOpened = false;
        }
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "ZRecorder::flushEncoder() end");
    const std::string path = m_set.path;
    clean();
    if (failed) {
        // A file that could not be written whole is not left looking like a recording.
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s recording not written whole, file removed \n", kTag);
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
    }
    // The result is stored before the state, so whoever sees kClosed finds the outcome of this
    // recording. The state itself changes only after clean(), as start() may build a new muxer
    // from then on.
    m_lastFailed = failed;
    m_state = kClosed;
    if (!notify) return;
    std::lock_guard<std::mutex> lk(m_ownerLock);
    if (m_owner) m_owner->postMessage(kMsgRecordFinished, failed ? -1 : 0, 0);
}

void ZRecorder::encodeVideo(AVFrame* f) {
    int64_t pts = rebase(f->pts);
    const bool gif = m_set.format == "gif";
    AVFrame* src = f;
    AVFrame* scaled = nullptr;
    const AVPixelFormat outFmt = gif ? AV_PIX_FMT_RGB8 : AV_PIX_FMT_YUV420P;
    // Thins out GIF frames and spaces the kept ones evenly. m_gifLastOut holds the arrival time of
    // the last kept frame, m_gifLastIn the stamp it was given. With fps 10 and a minimum interval
    // of 50, m is 100: of frames arriving at 0, 40, 80 and 120 ms, the first and last are kept and
    // stamped 0 and 100. The next must arrive at 220 or later and gets 200.
    if (gif) {
        if (m_gifLastIn < 0) {
            m_gifLastIn = m_gifLastOut = pts;
        } else {
            int m = m_set.gifMinInterval;
            if (m_set.fps > 0 && 1000 / m_set.fps > m) m = 1000 / m_set.fps;
            if (m != 0) {
                if (pts < m_gifLastOut + m) {
                    zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s can not encode video frame \n", kTag);
                    return;
                }
                m_gifLastOut = pts;
                const int fr = m_set.fps > 0 ? m_set.fps : m_fps;
                pts = m_gifLastIn + 1000 / fr;
                m_gifLastIn = pts;
            }
        }
        zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s gif video frame pts = %lld \n", kTag, static_cast<long long>(pts));
    }
    // The encoder's size is fixed once it is open, so a frame of another size or format, as after
    // a change of stream resolution, is scaled to fit.
    const bool asIs = !gif && f->width == m_videoEnc->width && f->height == m_videoEnc->height && f->format == outFmt;
    if (asIs) {
        sws_freeContext(m_sws);
        m_sws = nullptr;
    } else {
        // The scaler is kept between frames and rebuilt only when the input's size or format
        // changes. If building it fails, this frame is dropped and the next one tries again.
        if (!m_sws || m_swsW != f->width || m_swsH != f->height || m_swsFmt != f->format) {
            sws_freeContext(m_sws);
            m_sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), m_videoEnc->width,
                                   m_videoEnc->height, outFmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
            m_swsW = f->width;
            m_swsH = f->height;
            m_swsFmt = f->format;
        }
        scaled = av_frame_alloc();
        if (!m_sws || !scaled) {
            av_frame_free(&scaled);
            return;
        }
        scaled->format = outFmt;
        scaled->width = m_videoEnc->width;
        scaled->height = m_videoEnc->height;
        if (av_frame_get_buffer(scaled, 32) < 0) {
            av_frame_free(&scaled);
            return;
        }
        sws_scale(m_sws, f->data, f->linesize, 0, f->height, scaled->data, scaled->linesize);
        src = scaled;
    }
    // Nearest tick of 1/fps; normal arrival jitter must never give two
    // frames the same time stamp, which the muxer refuses.
    int64_t encPts = av_rescale_rnd(pts, m_videoEnc->time_base.den,
                                    static_cast<int64_t>(m_videoEnc->time_base.num) * 1000, AV_ROUND_NEAR_INF);
    // At 25 fps, frames at 40 and 55 ms both round to tick 1, so the second is moved to 2.
    // INT64_MIN stands for no frame yet.
    if (m_lastVideoPts != INT64_MIN && encPts <= m_lastVideoPts) encPts = m_lastVideoPts + 1;
    m_lastVideoPts = encPts;
    src->pts = encPts;
    // The copied frame still carries the picture type from decoding, which an encoder may obey;
    // clearing it leaves the choice of key frames to the encoder. Writing to src is fine even when
    // it is f, as that is the recorder's own copy.
    src->pict_type = AV_PICTURE_TYPE_NONE;
    src->key_frame = 0;
    if (avcodec_send_frame(m_videoEnc, src) < 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s can not encode video frame \n", kTag);
    } else {
        AVPacket* pkt = av_packet_alloc();
        // One frame may yield no packet or several, so the loop reads until the encoder has
        // nothing more to give.
        while (pkt && avcodec_receive_packet(m_videoEnc, pkt) == 0) {
            pkt->stream_index = m_videoStream->index;
            av_packet_rescale_ts(pkt, m_videoEnc->time_base, m_videoStream->time_base);
            writePacket(pkt);
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    av_frame_free(&scaled);
}

void ZRecorder::videoThread() {
    while (!m_stop.load()) {
        AVFrame* f = popFrame(true);
        if (!f) {
            // Checked only when the queue is empty, so frames queued before stop() still reach the
            // file. finishFile() leaves the state at kClosed, which keeps this branch from running
            // twice.
            if (m_state.load() == kStopping && m_audioFinished.load()) {
                finishFile(true);
            } else {
                zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "ZRecorder::videoThread() m_audioFinish %d",
                            m_audioFinished.load() ? 1 : 0);
            }
            sleepMs(30);
            continue;
        }
        // While closed, frames are popped and thrown away, so none of them pile up for the next
        // recording.
        if (m_videoEnc && m_state.load() != kClosed) encodeVideo(f);
        av_frame_free(&f);
    }
}

void ZRecorder::encodeAudioFrame(AVFrame* f, int64_t ptsMs) {
    // Milliseconds become encoder ticks of one sample each: 20 ms at 48000 Hz is 960.
    f->pts = av_rescale_q(ptsMs, AVRational{1, 1000}, m_audioEnc->time_base);
    if (avcodec_send_frame(m_audioEnc, f) < 0) {
        zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s can not encode audio frame \n", kTag);
        return;
    }
    AVPacket* pkt = av_packet_alloc();
    while (pkt && avcodec_receive_packet(m_audioEnc, pkt) == 0) {
        pkt->stream_index = m_audioStream->index;
        av_packet_rescale_ts(pkt, m_audioEnc->time_base, m_audioStream->time_base);
        writePacket(pkt);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

void ZRecorder::encodeAudio(AVFrame* f) {
    const int64_t P = rebase(f->pts);
    AVCodecContext* enc = m_audioEnc;
    // The encoder takes its own sample format, rate and layout, whatever the
    // decoder gives (16-bit for G.711, PCM and G.726).
    const uint64_t inMask = f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? f->ch_layout.u.mask : 0;
    // The resampler is rebuilt when the input format changes in midstream. Layouts without a
    // native mask all compare as 0, so the channel count is checked as well.
    if (!m_swr || m_swrRate != f->sample_rate || m_swrFmt != f->format || m_swrLayout != inMask ||
        m_swrChannels != f->ch_layout.nb_channels) {
        swr_free(&m_swr);
        // A frame that gives only a channel count gets the default layout for that count, since
        // the resampler needs a real one.
        AVChannelLayout inL{};
        if (f->ch_layout.nb_channels > 0 && f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_copy(&inL, &f->ch_layout);
        else
            av_channel_layout_default(&inL, f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 1);
        int ret = swr_alloc_set_opts2(&m_swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &inL,
                                      static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inL);
        if (ret < 0 || !m_swr || swr_init(m_swr) < 0) {
            swr_free(&m_swr);
            zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s can not encode audio frame \n", kTag);
            return;
        }
        m_swrRate = f->sample_rate;
        m_swrFmt = f->format;
        m_swrLayout = inMask;
        m_swrChannels = f->ch_layout.nb_channels;
    }
    AVFrame* conv = av_frame_alloc();
    if (!conv) return;
    conv->format = enc->sample_fmt;
    av_channel_layout_copy(&conv->ch_layout, &enc->ch_layout);
    conv->sample_rate = enc->sample_rate;
    // An upper bound that includes samples held inside the resampler; the true count replaces it
    // after the conversion.
    conv->nb_samples = swr_get_out_samples(m_swr, f->nb_samples);
    if (conv->nb_samples <= 0 || av_frame_get_buffer(conv, 0) < 0) {
        av_frame_free(&conv);
        return;
    }
    int n =
        swr_convert(m_swr, conv->data, conv->nb_samples, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (n < 0) {
        av_frame_free(&conv);
        return;
    }
    conv->nb_samples = n;
    // A frame size of 0 means the encoder takes any length, so the converted block is used as it
    // is.
    const int fs = enc->frame_size > 0 ? enc->frame_size : n;
    // A block of exactly one encoder frame skips the FIFO and keeps its own time. Leftover samples
    // are dropped, as they would otherwise come out later, behind newer sound.
    if (n == fs) {
        av_audio_fifo_reset(m_fifo);
        m_lastAudioPts = P;
        encodeAudioFrame(conv, P);
        av_frame_free(&conv);
        return;
    }
    if (n > 0 && av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(conv->data), n) < n) {
        av_frame_free(&conv);
        return;
    }
    av_frame_free(&conv);
    while (av_audio_fifo_size(m_fifo) >= fs) {
        AVFrame* chunk = av_frame_alloc();
        if (!chunk) return;
        chunk->format = enc->sample_fmt;
        av_channel_layout_copy(&chunk->ch_layout, &enc->ch_layout);
        chunk->sample_rate = enc->sample_rate;
        chunk->nb_samples = fs;
        if (av_frame_get_buffer(chunk, 0) < 0 ||
            av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(chunk->data), fs) < fs) {
            av_frame_free(&chunk);
            return;
        }
        int64_t pts = P;
        // Chunks follow each other by their own length, which smooths arrival jitter. With 1024
        // samples at 48000 Hz the step is 21 ms: after 100 comes 121, even if the input says 140.
        // If the input says 400, the gap of 279 exceeds 200 and the chunk takes 400, so a pause in
        // the sound is kept.
        if (m_lastAudioPts >= 0) {
            int64_t next = m_lastAudioPts + static_cast<int64_t>(fs) * 1000 / enc->sample_rate;
            pts = std::llabs(next - P) > 200 ? P : next;
        }
        m_lastAudioPts = pts;
        encodeAudioFrame(chunk, pts);
        av_frame_free(&chunk);
    }
}

void ZRecorder::audioThread() {
    while (!m_stop.load()) {
        AVFrame* f = popFrame(false);
        if (!f) {
            if (m_state.load() == kStopping) {
                zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "ZRecorder::audioThread() m_audioFinish = 1");
                // Raised only after the last queued frame has been encoded, because the video
                // thread takes it as leave to drain and free the audio encoder.
                m_audioFinished = true;
            }
            sleepMs(30);
            continue;
        }
        if (m_audioEnc && m_fifo && m_state.load() != kClosed) encodeAudio(f);
        av_frame_free(&f);
    }
}

// Ends the threads but writes no trailer. Each thread first completes its current frame or 30 ms
// sleep. Must not be called from either thread, and so not from the owner's postMessage() either,
// which runs on the video thread: a thread cannot join itself.
void ZRecorder::close() {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "ZRecorder::close() begin");
    m_stop = true;
    if (m_videoThread.joinable()) m_videoThread.join();
    if (m_audioThread.joinable()) m_audioThread.join();
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "ZRecorder::close() end");
}

// Puts everything back to the state start() expects, and may be called repeatedly. No thread may
// be encoding at that time.
void ZRecorder::clean() {
    avcodec_free_context(&m_videoEnc);
    avcodec_free_context(&m_audioEnc);
    if (m_out) {
        // The I/O handle has to be closed before the context that points to it is freed.
        if (m_fileOpened) avio_closep(&m_out->pb);
        avformat_free_context(m_out);
        m_out = nullptr;
    }
    m_fileOpened = false;
    // The streams belonged to the context just freed, so these pointers would dangle.
    m_videoStream = m_audioStream = nullptr;
    sws_freeContext(m_sws);
    m_sws = nullptr;
    m_swsW = m_swsH = 0;
    m_swsFmt = -1;
    {
        std::lock_guard<std::mutex> lk(m_baseLock);
        m_timeBase = -1;
    }
    m_gifLastIn = m_gifLastOut = -1;
    m_lastVideoPts = INT64_MIN;
    m_lastAudioPts = -1;
    // Switching the sound off thus holds for one recording; the other settings stay as they are.
    m_set.audioEnabled = true;
    swr_free(&m_swr);
    m_swrRate = 0;
    m_swrFmt = -1;
    m_swrLayout = 0;
    m_swrChannels = 0;
    if (m_fifo) {
        av_audio_fifo_free(m_fifo);
        m_fifo = nullptr;
    }
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "ZRecorder::clean() end");
}

}  // namespace zplayer
