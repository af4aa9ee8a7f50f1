// Stream lists of the HLS context on a context without a fetch thread: the
// buffered-time accounting, the read gating, the position and the end rules.
#include <gtest/gtest.h>

#include "hls_context.h"
#include "hls_fixture.h"

using namespace zplayer;
using zplayer_test::HlsEvents;

namespace {

// A context with streams made by hand; packets are queued as the fetch
// thread would.
class SyntheticContext : public ::testing::Test {
protected:
    // Thresholds are set by hand to keep the sums small: buffering ends at 300. The buffered times
    // start at -1 and become 0 once add() supplies the stream.
    void SetUp() override {
        h = hls_open("synthetic", HlsEvents::callback, &events, 0, 0, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, h);
        c = static_cast<hls_context*>(h->content);
        c->buffering_first = 300;
        c->buffer_max = 600;
        c->pos.latch[1] = 300;
        c->audio_buffered = c->video_buffered = -1;
    }
    void TearDown() override { hls_close(h); }

    hls_stream* add(AVMediaType kind) {
        // A time base of 1/1000 makes one pts unit a millisecond, so the tests can compare pts,
        // buffered time and position directly.
        AVStream* st = avformat_new_stream(c->fmt, nullptr);
        st->codecpar->codec_type = kind;
        st->time_base = AVRational{1, 1000};
        hls_handle* sh = hls_stream_create(c, h, st);
        // Takes a reference for the audio or video slot that stores the handle below.
        hls_handle_ref(sh);
        if (kind == AVMEDIA_TYPE_AUDIO) {
            c->audio = sh;
            c->audio_buffered = 0;
        } else {
            c->video = sh;
            c->video_buffered = 0;
        }
        return static_cast<hls_stream*>(sh->content);
    }
    // Puts the video handle in the audio slot too, with a reference of its own since two slots now
    // hold it. Call it after add(AVMEDIA_TYPE_VIDEO), otherwise there is no handle to share.
    void noAudio() {
        c->audio_buffered = kHlsNoAudio;
        hls_handle_ref(c->video.load());
        c->audio = c->video.load();
    }
    void queue(hls_stream* s, int64_t pts, int key = 1) {
        mbuf* b = do_mbuf_alloc_2(static_cast<int>(sizeof(hls_packet_record)), "test", __LINE__);
        mbuf_install_packet_ops(b, av_packet_alloc());
        MediaPacket& p = hls_record(b)->packet;
        p = MediaPacket{};
        // Equal pts and dts stand for a stream without reordered pictures.
        p.pts = p.dts = pts;
        p.length = 100;
        p.key = key;
        p.type = s->kind == AVMEDIA_TYPE_AUDIO ? MEDIA_PACKET_AUDIO : MEDIA_PACKET_H264;
        // The buffer goes over to the stream's list and is not released here. read() releases it
        // after popping it.
        hls_stream_queue(c, s, b);
    }
    // Reads once; the moved packets' pts go to moved.
    int read(hls_stream* s, std::vector<int64_t>* moved = nullptr) {
        mbuf head;
        mbuf_list_init(&head);
        int r = hls_stream_read(s->handle, 1000, &head);
        while (mbuf* b = mbuf_list_pop(&head)) {
            // The pts has to be copied out before the release, as it lives inside the buffer.
            if (moved) moved->push_back(hls_record(b)->packet.pts);
            b->ops->release(b);
        }
        return r;
    }
    int64_t position() {
        int64_t pos = 0;
        hls_pos_get(h, &pos, nullptr);
        return pos;
    }

    HlsEvents events;
    hls_handle* h = nullptr;
    hls_context* c = nullptr;
};

}  // namespace

TEST_F(SyntheticContext, BufferedTimeAndTheEndOfBuffering) {
    hls_stream* v = add(AVMEDIA_TYPE_VIDEO);
    noAudio();
    queue(v, 1000);
    queue(v, 1200);
    // 1200 - 1000 = 200, the span between the first and the last queued packet.
    EXPECT_EQ(200, v->buffered);
    EXPECT_EQ(1, c->pos.buffering) << "target 300 not reached";
    queue(v, 900);  // earlier than the first queued packet
    // Neither 300 nor a negative span comes out: the backward step gives 5000, which is above the
    // target and so ends the buffering.
    EXPECT_EQ(5000, v->buffered);
    EXPECT_EQ(0, c->pos.buffering);
    EXPECT_EQ((std::vector<int>{1, 0}), events.bufferingSequence());
}

TEST_F(SyntheticContext, ReadGatingAndThePositionFollowsTheMasterStream) {
    hls_stream* a = add(AVMEDIA_TYPE_AUDIO);
    hls_stream* v = add(AVMEDIA_TYPE_VIDEO);
    c->pos.den = 10000;
    // Audio gets 0 to 400 and video 10 to 410. The offset of 10 shows which stream set the
    // position, and the span of 400 exceeds the target of 300.
    for (int64_t t = 0; t <= 400; t += 100) {
        queue(a, t);
        queue(v, t + 10);
    }
    ASSERT_EQ(0, c->pos.buffering);
    c->pos.buffering = 1;  // buffering again, audio still buffered
    EXPECT_EQ(0, read(v)) << "video waits while audio is buffered";
    EXPECT_EQ(0, read(a)) << "audio waits while buffering";
    c->pos.buffering = 0;

    std::vector<int64_t> moved;
    // A video read returns 1, an audio read below returns 100, the length given to the packet.
    EXPECT_EQ(1, read(v, &moved));
    EXPECT_EQ(0, position()) << "video does not move the position while audio plays";
    EXPECT_EQ(100, read(a, &moved));
    EXPECT_EQ(0, position());
    EXPECT_EQ(100, read(a, &moved));
    // The first audio packet had pts 0, the second has 100, and the position follows the packet
    // just read.
    EXPECT_EQ(100, position());

    // Audio ends (end of data, list drained): from then on video leads.
    c->end_reached = 1;
    while (read(a) > 0) {}
    // -1 means the stream has ended, unlike the 0 above, which means nothing may be read yet.
    EXPECT_EQ(-1, read(a));
    EXPECT_EQ(1, c->audio_end);
    while (read(v) > 0) {}
    // Audio stopped at 400, so video's last packet at 410 carries the position on.
    EXPECT_EQ(410, position()) << "the last video packet, once past the audio's end";
}

TEST_F(SyntheticContext, EarlyEndOfDataIsReportedOnceBothStreamsEnded) {
    hls_stream* a = add(AVMEDIA_TYPE_AUDIO);
    hls_stream* v = add(AVMEDIA_TYPE_VIDEO);
    // The packets end at 1000 of 8000, which is what makes this end an early one.
    c->pos.den = 8000;
    queue(a, 0);
    queue(v, 0);
    queue(a, 1000);
    queue(v, 1000);
    c->end_reached = 1;
    while (read(a) > 0) {}
    EXPECT_EQ(0, events.count(HLS_EVENT_CANNOT_CONTINUE)) << "video has not ended yet";
    while (read(v) > 0) {}
    EXPECT_GE(events.count(HLS_EVENT_CANNOT_CONTINUE), 1) << "1 s of 8 s played, both streams ended";
    // A pending seek hides the end.
    c->seek_pos = 500;
    // Returns 0 rather than -1: with a seek pending, new data may still come for the drained list.
    EXPECT_EQ(0, read(v));
    c->seek_pos = -1;
}

TEST_F(SyntheticContext, StopCachingFindsTheLastKeyPacket) {
    hls_stream* v = add(AVMEDIA_TYPE_VIDEO);
    noAudio();
    queue(v, 0, 1);
    queue(v, 500, 0);
    queue(v, 1000, 1);
    queue(v, 1500, 0);
    int64_t at = 0;
    EXPECT_EQ(0, hls_stop_cache(h, &at, 0));
    // Key packets are at 0 and 1000. The later one is reported, not the last packet at 1500.
    EXPECT_EQ(1000, at);
    EXPECT_EQ(2, c->abort_state.load());
    EXPECT_EQ(0, hls_resume_cache(h));

    // Without any key packet: refused, unless forced.
    hls_stream_clear(v);
    queue(v, 2000, 0);
    EXPECT_EQ(-1, hls_stop_cache(h, &at, 0));
    // The output is written on refusal as well, so the 1000 of the earlier call does not linger.
    EXPECT_EQ(-1, at);
    EXPECT_EQ(0, c->abort_state.load());
    EXPECT_EQ(0, hls_stop_cache(h, &at, 1));
    // Forcing stops the caching but finds no key packet either, so the caller must still expect
    // -1.
    EXPECT_EQ(-1, at);
    EXPECT_EQ(2, c->abort_state.load());
}

TEST_F(SyntheticContext, CacheDurationWithoutAudioAndAtTheEnd) {
    hls_stream* v = add(AVMEDIA_TYPE_VIDEO);
    noAudio();
    c->pos.den = 3000;
    queue(v, 0);
    queue(v, 800);
    EXPECT_EQ(kHlsNoAudio, hls_cache_duration(h)) << "no audio: the largest value until the end";
    c->end_reached = 1;
    c->pos.num = 2500;
    // 3000 - 2500 = 500, the time left to the end, although the queued packets span 800.
    EXPECT_EQ(500, hls_cache_duration(h));
}
