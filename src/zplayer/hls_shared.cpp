/*
 * Lets several players draw on one SharedSource, whose master alone opens, analyses and seeks the
 * input. A player calls open until it succeeds, then analyse, then read; the others get past open
 * once the master's analysis has set the analysed flag. Analysis also starts the reader, which
 * feeds the sinks that reads take from.
 */
#include "hls_shared.h"

#include "decrypt_key_io.h"
#include "hls_context.h"
#include "shared_source.h"

namespace zplayer {

namespace {

SharedSource* sourceOf(hls_context* c) { return static_cast<SharedSource*>(c->shared); }

// The new stream gets its own index in dst and a deep copy of the codec parameters, so it does not
// depend on the source's input staying open.
bool copyStream(AVFormatContext* dst, const AVStream* src) {
    AVStream* st = avformat_new_stream(dst, nullptr);
    if (!st) return false;
    st->time_base = src->time_base;
    st->start_time = src->start_time;
    st->duration = src->duration;
    st->avg_frame_rate = src->avg_frame_rate;
    st->r_frame_rate = src->r_frame_rate;
    st->disposition = src->disposition;
    return avcodec_parameters_copy(st->codecpar, src->codecpar) >= 0;
}

}  // namespace

int hls_shared_open(hls_context* c, AVDictionary*) {
    SharedSource* src = sourceOf(c);
    if (!c->shared_master) {
        if (src->analysed.load()) return 0;
        // Paces a caller that retries on EAGAIN.
        hls_sleep(100);
        return AVERROR(EAGAIN);
    }
    // The reader reads from the input that is about to be replaced.
    src->stopReader();
    {
        std::lock_guard<std::mutex> lk(src->lock());
        if (src->input) {
            // Cleared before the input is closed, so a player that opens from here on waits for
            // the next analysis.
            src->analysed = 0;
            removeKeyHook(src->input);
            avformat_close_input(&src->input);
        }
    }
    AVFormatContext* in = avformat_alloc_context();
    if (!in) return AVERROR(ENOMEM);
    in->interrupt_callback = AVIOInterruptCB{SharedSource::interruptCallback, src};
    src->masterStreamId = c->shared_index;
    // The source may outlive this player, so its key hook is its own.
    if (!c->key.empty()) installKeyHook(in, c->key);
    AVDictionary* opts = nullptr;
    // avformat_open_input takes out the entries it uses, so it gets a copy and src->options stays
    // whole for the next try.
    av_dict_copy(&opts, src->options, 0);
    int ret = avformat_open_input(&in, src->url().c_str(), nullptr, &opts);
    av_dict_free(&opts);
    // On failure avformat_open_input has already freed the context, and src->input stays null.
    if (ret < 0) {
        hls_sleep(100);
        return ret;
    }
    std::lock_guard<std::mutex> lk(src->lock());
    src->input = in;
    return 0;
}

int hls_shared_analyse(hls_context* c) {
    SharedSource* src = sourceOf(c);
    if (c->shared_master) {
        if (!src->input || avformat_find_stream_info(src->input, nullptr) < 0) {
            HLOG(ZPLAYER_LOG_LEVEL_ERROR, "%s probe file can not get ctx \n");
            return -1;
        }
        src->analysed = 1;
        zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s probe success \n", "SharedSource");
        // Started last, because avformat_find_stream_info reads packets from the same input.
        src->startReader();
    } else if (!src->analysed.load()) {
        HLOG(ZPLAYER_LOG_LEVEL_ERROR, "%s probe file can not get ctx \n");
        return -1;
    }
    AVFormatContext* in = src->input;
    c->shared_input_discont = in->iformat && (in->iformat->flags & AVFMT_TS_DISCONT);
    // The player's own streams: its video first, then (master) the audio, so
    // the indexes that renumber the source's packets are 0 and 1.
    c->video_index = c->audio_index = -1;
    // An index that is out of range or not a video stream leaves video_index at -1.
    if (c->shared_index >= 0 && c->shared_index < static_cast<int>(in->nb_streams) &&
        in->streams[c->shared_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (!copyStream(c->fmt, in->streams[c->shared_index])) {
            HLOG(ZPLAYER_LOG_LEVEL_ERROR, "%s new stream failed \n");
            return -1;
        }
        c->video_index = static_cast<int>(c->fmt->nb_streams) - 1;
    }
    if (c->shared_master) {
        int audio = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (audio >= 0) {
            if (!copyStream(c->fmt, in->streams[audio])) {
                HLOG(ZPLAYER_LOG_LEVEL_ERROR, "%s new stream failed \n");
                return -1;
            }
            c->audio_index = static_cast<int>(c->fmt->nb_streams) - 1;
        }
    }
    c->fmt->start_time = in->start_time;
    c->fmt->duration = in->duration;
    c->fmt->start_time_realtime = in->start_time_realtime;
    return 0;
}

int hls_shared_read(hls_context* c, AVPacket* pkt) {
    SharedSource* src = sourceOf(c);
    if (src->takePacket(c->shared_index, pkt) != 0) {
        // Falls back to -1 when no read error is recorded, so a failed take never returns 0.
        const int err = src->lastReadError.load();
        return err < 0 ? err : -1;
    }
    // Whatever is not shared_index counts as audio: with shared_index 3, packets of stream 3
    // become video_index and those of stream 5 audio_index. A player without that stream has -1
    // there, so the packet is freed and the read fails.
    pkt->stream_index = pkt->stream_index == c->shared_index ? c->video_index : c->audio_index;
    if (pkt->stream_index < 0) {
        av_packet_unref(pkt);
        return -1;
    }
    return 0;
}

int hls_shared_seek(hls_context* c, int64_t position) {
    SharedSource* src = sourceOf(c);
    // Other players' positions are ignored; they only wait for the master's seek.
    if (c->shared_master) src->requestSeek(position);
    // Every player waits for the source; a stopped or idle reader never
    // clears the request, so abort and close end the wait too.
    while (src->seekPending()) {
        if (c->abort_state.load() == 1 || hls_handle_closed(c->self)) return -1;
        hls_sleep(20);
    }
    return 0;
}

}  // namespace zplayer
