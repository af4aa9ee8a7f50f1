// HLS context: handle cell, the hls_* operations, the fetch thread against
// recordings served on 127.0.0.1, keys, seeks, and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "hls_context.h"
#include "hls_fixture.h"

using namespace zplayer_test;
using Clock = std::chrono::steady_clock;

namespace {

// Whole milliseconds on the steady clock, rounded down, so the lower-bound checks on elapsed time
// cannot pass early through rounding.
int64_t msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// What Context::open hands to the library. A test changes only the fields it is about; the
// defaults let a plain recording start.
struct Options {
    int bufferingFirst = 300;
    int bufferMax = 600;
    int openTimeout = 0;
    // Null means hls_set_decrypt_key is not called at all, which is how the "no key" case is made.
    const char* key = nullptr;
    int64_t seek = 0;
    int accurate = 0;
};

// One context with its events; closed on destruction.
struct Context {
    // The library holds a pointer to this member as its callback argument, so a Context must stay
    // where it is in memory while its handle is open.
    HlsEvents events;
    hls_handle* h = nullptr;

    // False if either step fails. When hls_open succeeded but hls_setting did not, the handle
    // stays in h and the destructor still closes it.
    bool open(const std::string& url, const Options& o = Options()) {
        h = hls_open(url.c_str(), HlsEvents::callback, &events, o.seek, o.accurate, "sid", nullptr, nullptr);
        if (!h) return false;
        if (o.key) hls_set_decrypt_key(h, o.key, 3);
        // hls_setting reports success with a nonzero value, the reverse of calls such as
        // hls_pos_get and hls_stop_cache, which return 0.
        return hls_setting(h, 0, o.bufferingFirst, o.bufferMax, 0, nullptr, 0, 0, o.openTimeout, 0, 0, -1, 0, nullptr,
                           -1) != 0;
    }
    bool waitReady() { return events.waitEvent(HLS_EVENT_OPENED); }
    // Clearing h makes a second call do nothing, so a test can close early to time it and the
    // destructor can still run afterwards.
    void close() {
        if (h) hls_close(h);
        h = nullptr;
    }
    // The body runs before the members are destroyed, so events is still alive for callbacks that
    // arrive while the handle closes.
    ~Context() { close(); }
};

// One server is shared by the whole suite and reset before each test, so scripted faults, rates
// and request counts do not carry over. The exact counts in OpenRetriesThenFails depend on that.
class HlsServed : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = HlsServer::startNew(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so the bodies can use server
        // without a null check.
        ASSERT_TRUE(server) << "recordings or simulator unavailable";
        server->sim.reset();
        // The recordings' directory is posted again after every reset; tests that reset in the
        // middle repeat this step too.
        server->sim.request("POST", "/__sim/hls/config", "{\"dir\": \"" + HlsMedia::get().dir() + "\"}");
    }
    static HlsServer* server;
};
HlsServer* HlsServed::server = nullptr;

// Looks through the whole history, so once buffering has ended the result stays true even if a
// later event reports buffering again.
bool bufferingEnded(const std::vector<HlsEvent>& v) {
    for (auto& e : v)
        if (e.event == HLS_EVENT_BUFFERING && e.buffering.buffering == 0) return true;
    return false;
}

int destroyed = 0;
// Only counts. The content in the handle test is an int on the stack, so there is nothing to free.
void countDestroy(void*) { ++destroyed; }

}  // namespace

// The cell keeps holders (ref, unref, release) apart from active uses of the content (use, drop).
// The content is destroyed once the owner has released and no use is left; the cell itself lasts
// until its last holder lets go.
TEST(HlsHandle, ContentGoesWithTheLastUseAndClosedCellsRefuseUse) {
    using namespace zplayer;
    int content = 0;
    destroyed = 0;
    hls_handle* h = hls_handle_new(&content, countDestroy);
    hls_handle_ref(h);  // a second holder (like the fetch thread)
    ASSERT_EQ(&content, hls_handle_use(h));
    hls_handle_release(h);  // the owner closes while a use is active
    EXPECT_EQ(0, destroyed) << "content must outlive the active use";
    EXPECT_EQ(nullptr, hls_handle_use(h)) << "closed cell";
    // Ends the last active use after the owner's release, so the destroy callback runs now and the
    // count goes from 0 to 1.
    hls_handle_drop(h);
    EXPECT_EQ(1, destroyed);
    hls_handle_unref(h);  // the last holder frees the cell

    // A holder that only lets go never closes the content for the owner.
    destroyed = 0;
    h = hls_handle_new(&content, countDestroy);
    hls_handle_ref(h);
    hls_handle_unref(h);
    EXPECT_EQ(&content, hls_handle_use(h));
    // The order is turned round here: the use ends first and the owner releases afterwards. The
    // content must still be destroyed exactly once.
    hls_handle_drop(h);
    hls_handle_release(h);
    EXPECT_EQ(1, destroyed);
}

TEST(HlsOpen, ArgumentsAndTheFirstBufferingReport) {
    HlsEvents events;
    // 4095 characters is the longest URL accepted. The push_back further down makes it 4096, which
    // is refused with EINVAL.
    std::string url(4095, 'a');
    hls_handle* h = hls_open(url.c_str(), HlsEvents::callback, &events, 0, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, h);
    auto ev = events.all();
    // The report is already there when hls_open returns, and the thread check below shows that it
    // was raised on the caller's own thread.
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(HLS_EVENT_BUFFERING, ev[0].event);
    EXPECT_EQ(1, ev[0].buffering.buffering);
    EXPECT_EQ(-1, ev[0].buffering.den);
    EXPECT_EQ(std::this_thread::get_id(), ev[0].thread);
    // Start values that are not valid answers here, so the checks prove that hls_pos_get wrote
    // both.
    int64_t pos = 5, dur = 5;
    EXPECT_EQ(0, hls_pos_get(h, &pos, &dur));
    EXPECT_EQ(0, pos);
    EXPECT_EQ(-1, dur);
    EXPECT_EQ(-1, hls_seek(h, 0, 0)) << "duration unknown";
    EXPECT_EQ(-1, hls_stop_cache(h, &pos, 1)) << "no stream yet";
    hls_close(h);
    EXPECT_EQ(1u, events.all().size()) << "no event after close, not even the free report";

    url.push_back('a');
    // Cleared so that the EINVAL below can only come from this call.
    errno = 0;
    EXPECT_EQ(nullptr, hls_open(url.c_str(), HlsEvents::callback, &events, 0, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(EINVAL, errno);
    // A missing callback and a missing URL are each refused with a null handle.
    EXPECT_EQ(nullptr, hls_open("x", nullptr, &events, 0, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, hls_open(nullptr, HlsEvents::callback, &events, 0, 0, nullptr, nullptr, nullptr));
}

TEST(HlsKeyIo, KeyUrisOfAPlaylist) {
    // Covers a relative URI, a root-relative one with a query, a full URL on another host, a CRLF
    // line end, and two methods that must give no key URI: NONE and SAMPLE-AES.
    const std::string pl =
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k1.key\",IV=0x01\r\n#EXTINF:1,\nseg0.ts\n"
        "#EXT-X-KEY:METHOD=NONE\n#EXT-X-KEY:METHOD=AES-128,URI=\"/abs/k2.key?x=1\"\n"
        "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k3.key\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"https://o.example/k4\"\n";
    // URIs resolve against the playlist's address without its query: k1.key lands beside
    // index.m3u8 under /a/b/, /abs/k2.key?x=1 replaces the path and keeps its own query, and the
    // full URL stays as it is.
    auto uris = zplayer::DecryptKeyIo::keyUris(pl, "http://h:1/a/b/index.m3u8?t=2");
    std::set<std::string> want{"http://h:1/a/b/k1.key", "http://h:1/abs/k2.key?x=1", "https://o.example/k4"};
    EXPECT_EQ(want, uris);
    zplayer::DecryptKeyIo io;
    EXPECT_TRUE(io.setKey(kHlsKeyHex));
    // A key of 16 characters is accepted as well as the fixture's hex key.
    EXPECT_TRUE(io.setKey("0123456789abcdef"));
    EXPECT_FALSE(io.setKey("0123456789abcdeZ0123456789abcdef")) << "not hex";
    EXPECT_FALSE(io.setKey("short"));
    // Two keys were accepted earlier, yet none is held now: a refused key also drops the one
    // before it.
    EXPECT_FALSE(io.hasKey());
}

// Runs the same checks over HLS, MP4 over HTTP and a local file, with and without audio. Durations
// are nominal milliseconds and also give the expected packet and key frame counts.
TEST_F(HlsServed, RecordingsPlayToTheirEnd) {
    struct Case {
        const char* name;
        std::string url;
        bool audio;
        int64_t duration;
    } cases[] = {
        {"hls", server->url("vod/index.m3u8"), true, 4000},
        {"mp4 over http", server->url("clip.mp4"), true, 4000},
        {"local mp4", HlsMedia::get().file("clip.mp4"), true, 4000},
        {"hls without audio", server->url("vonly/index.m3u8"), false, 3000},
        {"hls with a discontinuity", server->url("disc/index.m3u8"), true, 4000},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Context ctx;
        ASSERT_TRUE(ctx.open(tc.url));
        ASSERT_TRUE(ctx.waitReady());
        // Streams are looked up by the a0v1 value of their event: 1 is video, 0 is audio.
        hls_handle* video = ctx.events.stream(1);
        hls_handle* audio = ctx.events.stream(0);
        ASSERT_NE(nullptr, video);
        EXPECT_EQ(tc.audio, audio != nullptr);
        auto all = ctx.events.all();
        bool sawInfo = false;
        for (auto& e : all) {
            if (e.event == HLS_EVENT_MEDIA_INFO) {
                sawInfo = true;
                EXPECT_EQ(160, e.media.width);
                EXPECT_EQ(120, e.media.height);
                EXPECT_STREQ("h264", e.media.video_codec);
                EXPECT_EQ(tc.audio ? 16000 : 0, e.media.sample_rate);
            }
            if (e.event == HLS_EVENT_STREAM_ADDED && e.stream.a0v1 == 0) {
                EXPECT_EQ(1, e.stream.channels);
                EXPECT_EQ(16, e.stream.bits_per_sample);
            }
            if (e.event == HLS_EVENT_STREAM_ADDED && e.stream.a0v1 == 1) {
                EXPECT_FLOAT_EQ(15.0f, e.stream.frame_rate);
            }
        }
        EXPECT_TRUE(sawInfo);
        // The event is expected exactly once for a recording without sound and not at all
        // otherwise.
        EXPECT_EQ(tc.audio ? 0 : 1, ctx.events.count(HLS_EVENT_NO_AUDIO));
        int64_t pos = 0, dur = 0;
        ASSERT_EQ(0, hls_pos_get(ctx.h, &pos, &dur));
        EXPECT_NEAR(tc.duration, dur, 100);

        StreamConsumer v(video, false, 1);
        std::unique_ptr<StreamConsumer> a;
        if (audio) a.reset(new StreamConsumer(audio, true));
        ASSERT_TRUE(v.waitEnd(10000));
        if (a) {
            ASSERT_TRUE(a->waitEnd(10000));
        }
        auto vp = v.packets();
        // At 15 frames a second with 5 frames of slack: 4000 ms needs more than 55 packets, 3000
        // ms more than 40.
        ASSERT_GT(vp.size(), size_t(tc.duration / 1000 * 15 - 5));
        EXPECT_EQ(1, vp.front().key);
        EXPECT_NEAR(0, vp.front().pts, 100);
        int64_t lastPts = 0;
        // Takes the largest time stamp, because packets in decoding order need not end with the
        // latest picture.
        for (auto& p : vp) lastPts = std::max(lastPts, p.pts);
        EXPECT_NEAR(tc.duration, lastPts, 150) << "time stamps run on to the end of the recording";
        // Guards the four-byte comparison that follows.
        ASSERT_GE(vp.front().bytes.size(), 4u);
        EXPECT_EQ(0, std::memcmp(vp.front().bytes.data(), "\0\0\0\1", 4)) << "annex B start code";
        int keys = 0;
        for (auto& p : vp) keys += p.key;
        // At least one key frame for each second, so 4 for the 4000 ms recordings and 3 for the
        // 3000 ms one.
        EXPECT_GE(keys, static_cast<int>(tc.duration / 1000));
        if (a) {
            EXPECT_GT(a->packets().size(), size_t(tc.duration / 1000 * 15));
        }
        ASSERT_EQ(0, hls_pos_get(ctx.h, &pos, &dur));
        EXPECT_GE(pos, dur - 100) << "position at the end once everything was read";
        // Reported once at most: it depends on how far the position (the
        // audio) has come when the download ends.
        EXPECT_LE(ctx.events.count(HLS_EVENT_DOWNLOADED), 1);
        auto seq = ctx.events.bufferingSequence();
        // The first two entries are read below, so the list must hold at least the start and the
        // end of the first buffering.
        ASSERT_GE(seq.size(), 2u);
        EXPECT_EQ(1, seq[0]);
        EXPECT_EQ(0, seq[1]);
        EXPECT_EQ(0, ctx.events.count(HLS_EVENT_CANNOT_CONTINUE));
    }
}

TEST_F(HlsServed, SeekRulesAndTheShortClipClamp) {
    Context ctx;
    ASSERT_TRUE(ctx.open(HlsMedia::get().file("clip.mp4")));
    ASSERT_TRUE(ctx.waitReady());
    int64_t pos = 0, dur = 0;
    ASSERT_EQ(0, hls_pos_get(ctx.h, &pos, &dur));
    ASSERT_GT(dur, 3000);
    // Keep the reader idle so a queued seek stays pending while we look.
    ASSERT_EQ(0, hls_stop_cache(ctx.h, &pos, 1));
    EXPECT_EQ(-1, hls_seek(ctx.h, -1, 0));
    // The duration itself is a valid target, as the later seek to dur shows; one millisecond more
    // is refused.
    EXPECT_EQ(-1, hls_seek(ctx.h, dur + 1, 0));
    EXPECT_EQ(0, hls_seek_wait(ctx.h)) << "a refused seek leaves nothing pending";
    ASSERT_EQ(0, hls_seek(ctx.h, 1500, 0));
    EXPECT_EQ(-1, hls_seek(ctx.h, dur + 1, 0));
    // While a seek is pending, hls_pos_get reports its target instead of the playing position.
    ASSERT_EQ(0, hls_pos_get(ctx.h, &pos, nullptr));
    EXPECT_EQ(1500, pos) << "pending target unchanged by the refused seek";
    // Replaces the pending 1500. A target in the last second is pulled back to one second before
    // the end, so with a duration of 4000 it becomes 3000.
    ASSERT_EQ(0, hls_seek(ctx.h, dur, 0));
    ASSERT_EQ(0, hls_pos_get(ctx.h, &pos, nullptr));
    EXPECT_EQ(dur - 1000, pos);
    EXPECT_EQ(1, hls_seek_wait(ctx.h));
    ASSERT_EQ(0, hls_resume_cache(ctx.h));
    ASSERT_TRUE(ctx.events.waitEvent(HLS_EVENT_SEEK_DONE));
    EXPECT_TRUE(ctx.events.waitFor([](const std::vector<HlsEvent>&) { return true; }));
    // The pending flag is polled for up to 3 s, since the event may be seen before the flag has
    // cleared.
    auto until = Clock::now() + std::chrono::seconds(3);
    while (hls_seek_wait(ctx.h) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0, hls_seek_wait(ctx.h));
    for (auto& e : ctx.events.all())
        if (e.event == HLS_EVENT_SEEK_DONE) {
            // The event carries the clamped target, not the 1500 that was replaced.
            EXPECT_EQ(dur - 1000, e.value);
        }
    // Two seeks were accepted, but the second replaced the first while the reader was idle, so
    // only one flush happens.
    EXPECT_EQ(1, ctx.events.count(HLS_EVENT_SEEK_FLUSHED));

    // Under one second the target would go negative: it is clamped at 0 and
    // the seek completes instead of leaving every read interrupted.
    Context shortClip;
    ASSERT_TRUE(shortClip.open(HlsMedia::get().file("short.mp4")));
    ASSERT_TRUE(shortClip.waitReady());
    ASSERT_EQ(0, hls_pos_get(shortClip.h, &pos, &dur));
    ASSERT_GT(dur, 0);
    ASSERT_LT(dur, 1000);
    // With a duration of 800, for example, one second before the end would be -200, which becomes
    // 0.
    ASSERT_EQ(0, hls_seek(shortClip.h, dur, 0));
    ASSERT_EQ(0, hls_pos_get(shortClip.h, &pos, nullptr));
    EXPECT_EQ(0, pos);
    ASSERT_TRUE(shortClip.events.waitEvent(HLS_EVENT_SEEK_DONE));
    for (auto& e : shortClip.events.all())
        if (e.event == HLS_EVENT_SEEK_DONE) {
            EXPECT_EQ(0, e.value);
        }
    // Playback must go on after the clamped seek: packets arrive and the stream reaches its end.
    StreamConsumer v(shortClip.events.stream(1), false);
    EXPECT_TRUE(v.waitEnd(5000));
    EXPECT_FALSE(v.packets().empty());
}

TEST_F(HlsServed, SeeksLandOnKeyFramesOrExactlyOnTheTarget) {
    for (int accurate = 0; accurate < 2; ++accurate) {
        SCOPED_TRACE(accurate ? "accurate" : "key frame");
        Context ctx;
        ASSERT_TRUE(ctx.open(server->url("vod/index.m3u8")));
        ASSERT_TRUE(ctx.waitReady());
        ASSERT_TRUE(ctx.events.waitFor([](const std::vector<HlsEvent>& v) { return bufferingEnded(v); }));
        ASSERT_EQ(0, hls_seek(ctx.h, 2500, accurate));
        ASSERT_TRUE(ctx.events.waitEvent(HLS_EVENT_SEEK_DONE));
        // The consumers start only after the seek is done, so their first packets show where it
        // landed.
        StreamConsumer v(ctx.events.stream(1), false);
        StreamConsumer a(ctx.events.stream(0), true);
        ASSERT_TRUE(v.waitEnd(8000));
        ASSERT_TRUE(a.waitEnd(8000));
        auto vp = v.packets();
        auto ap = a.packets();
        ASSERT_FALSE(vp.empty());
        ASSERT_FALSE(ap.empty());
        if (!accurate) {
            // Key frames lie 1 s apart from the first picture (the audio's
            // priming puts that a little after 0).
            EXPECT_EQ(1, vp.front().key) << "video up to the first key packet is dropped";
            // Of the key frames a second apart, the last one before 2500 is the one near 2000; the
            // 100 ms of room covers the priming offset.
            EXPECT_GE(vp.front().pts, 2000);
            EXPECT_LT(vp.front().pts, 2100);
            continue;
        }
        EXPECT_GE(vp.front().pts, 2500);
        // Pictures are about 67 ms apart at 15 frames a second, so the first one at or after 2500
        // lies less than 70 ms beyond it.
        EXPECT_LT(vp.front().pts, 2500 + 70);
        EXPECT_GE(ap.front().pts, vp.front().pts) << "no audio before the landing packet";
        std::vector<int> states;
        int64_t landing = -1;
        for (auto& e : ctx.events.all()) {
            if (e.event != HLS_EVENT_ACCURATE_SEEK) continue;
            // Repeats of the same state are folded into one, so only the order of the states is
            // compared.
            if (states.empty() || states.back() != e.value) states.push_back(static_cast<int>(e.value));
            // State 2 reports packets that are still before the target; state 3 reports the one
            // the seek lands on.
            if (e.value == 2) {
                EXPECT_LT(e.pts, 2500);
            }
            if (e.value == 3) landing = e.pts;
        }
        EXPECT_EQ((std::vector<int>{1, 2, 3}), states);
        // landing starts at -1, so this also fails if state 3 was never reported.
        EXPECT_EQ(vp.front().pts, landing);
    }
}

TEST_F(HlsServed, EncryptedRecordingPlaysOnlyWithItsKey) {
    // Created before any context so that it covers the right key, the wrong key and the missing
    // key.
    LogCapture log;
    {
        Context ctx;
        Options o;
        o.key = kHlsKeyHex;
        ASSERT_TRUE(ctx.open(server->url("aes/index.m3u8"), o));
        ASSERT_TRUE(ctx.waitReady());
        StreamConsumer v(ctx.events.stream(1), false, 20);
        ASSERT_TRUE(v.waitEnd(8000));
        auto vp = v.packets();
        ASSERT_GT(vp.size(), 50u);
        // The data really is the picture: it decodes.
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* dec = avcodec_alloc_context3(codec);
        ASSERT_EQ(0, avcodec_open2(dec, codec, nullptr));
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int frames = 0;
        for (auto& p : vp) {
            // Decoding stops at the first packet without stored bytes, since the pictures after a
            // gap may refer to missing ones.
            if (p.bytes.empty()) break;
            // The packet only borrows the bytes, which stay owned by vp; it has no buffer
            // reference, so av_packet_free does not free them.
            pkt->data = p.bytes.data();
            pkt->size = static_cast<int>(p.bytes.size());
            // One packet may yield no frame or several, so the decoder is drained after each one.
            if (avcodec_send_packet(dec, pkt) >= 0)
                while (avcodec_receive_frame(dec, frame) >= 0) {
                    EXPECT_EQ(160, frame->width);
                    ++frames;
                }
        }
        // A null packet tells the decoder that the input is over, which releases the frames it was
        // still holding back.
        avcodec_send_packet(dec, nullptr);
        while (avcodec_receive_frame(dec, frame) >= 0) ++frames;
        EXPECT_GE(frames, 15);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        EXPECT_EQ(0, server->requestCount("aes/stream.key")) << "the key comes from the caller";
    }
    struct Case {
        const char* name;
        const char* key;
    } wrong[] = {{"wrong key", "00112233445566778899aabbccddeeff"}, {"no key", nullptr}};
    for (auto& tc : wrong) {
        SCOPED_TRACE(tc.name);
        Context ctx;
        Options o;
        o.key = tc.key;
        ASSERT_TRUE(ctx.open(server->url("aes/index.m3u8"), o));
        // OPENED also ends the wait, so an unwanted success fails the checks below at once instead
        // of after 20 s.
        ASSERT_TRUE(ctx.events.waitFor(
            [](const std::vector<HlsEvent>& v) {
                for (auto& e : v)
                    if (e.event == HLS_EVENT_OPEN_FAILED || e.event == HLS_EVENT_ANALYSE_FAILED ||
                        e.event == HLS_EVENT_OPENED)
                        return true;
                return false;
            },
            20000));
        EXPECT_EQ(0, ctx.events.count(HLS_EVENT_OPENED));
        // Either failure will do, but exactly one of them must be reported.
        EXPECT_EQ(1, ctx.events.count(HLS_EVENT_OPEN_FAILED) + ctx.events.count(HLS_EVENT_ANALYSE_FAILED));
    }
    // An empty log would make the two checks below pass without proving anything.
    EXPECT_FALSE(log.lines().empty());
    EXPECT_FALSE(log.contains(kHlsKeyHex));
    EXPECT_FALSE(log.contains("00112233445566778899aabbccddeeff"));
}

TEST_F(HlsServed, OpenRetriesThenFails) {
    // 3 uncounted tries, then a budget of 10.
    Context ctx;
    auto t0 = Clock::now();
    ASSERT_TRUE(ctx.open(server->url("missing/index.m3u8")));
    ASSERT_TRUE(ctx.events.waitEvent(HLS_EVENT_OPEN_FAILED, 15000));
    // The 3 uncounted tries and the budget of 10 add up to 13 requests.
    EXPECT_EQ(13, server->requestCount("missing/index.m3u8"));
    // 13 tries at 50 ms each make 650 ms, so the tries must be spaced out and not fired in a tight
    // loop.
    EXPECT_GE(msSince(t0), 13 * 50);
    int64_t pos = 1, dur = 1;
    EXPECT_EQ(0, hls_pos_get(ctx.h, &pos, &dur)) << "the context stays until closed";
    // After a failed open the duration reads 0, whereas it is -1 while the open has not been
    // decided.
    EXPECT_EQ(0, dur);
    EXPECT_EQ(0, ctx.events.count(HLS_EVENT_STREAM_ADDED));

    // The open time-out cuts each of the first three tries short.
    server->sim.reset();
    server->sim.request("POST", "/__sim/hls/config", "{\"dir\": \"" + HlsMedia::get().dir() + "\"}");
    // The first three requests stall for 5 s and the later ones get a 404, so only the first three
    // can run into the time-out.
    ASSERT_TRUE(server->sim.script(R"([{"path":"/hls/vod/index.m3u8","fault":"stall","stall_ms":5000,"times":3},
                                       {"path":"/hls/vod/index.m3u8","status":404,"times":-1}])"));
    Context slow;
    Options o;
    o.openTimeout = 300;
    t0 = Clock::now();
    ASSERT_TRUE(slow.open(server->url("vod/index.m3u8"), o));
    ASSERT_TRUE(slow.events.waitEvent(HLS_EVENT_OPEN_FAILED, 15000));
    const int64_t took = msSince(t0);
    // Three time-outs of 300 ms take at least 900 ms. Waiting out the stalls would take 15 s, far
    // beyond the 4 s limit below.
    EXPECT_GE(took, 3 * 300);
    EXPECT_LT(took, 4000) << "stalled tries were cut at the time-out";
    EXPECT_EQ(13, server->requestCount("vod/index.m3u8"));
}

TEST_F(HlsServed, MissingSegmentsEndPlaybackEarly) {
    // Segments 2..7 of the 8 s recording are gone: data ends at 2 s.
    ASSERT_TRUE(server->sim.script(R"({"path":"^/hls/long/seg00[2-7]\\.ts","status":404,"times":-1})"));
    Context ctx;
    ASSERT_TRUE(ctx.open(server->url("long/index.m3u8")));
    ASSERT_TRUE(ctx.waitReady());
    StreamConsumer v(ctx.events.stream(1), false);
    StreamConsumer a(ctx.events.stream(0), true);
    // Both streams must still reach their end, so a consumer is not left waiting for the missing
    // data.
    ASSERT_TRUE(v.waitEnd(15000));
    ASSERT_TRUE(a.waitEnd(15000));
    ASSERT_TRUE(ctx.events.waitEvent(HLS_EVENT_CANNOT_CONTINUE, 3000));
    auto vp = v.packets();
    ASSERT_FALSE(vp.empty());
    EXPECT_LT(vp.back().pts, 2100);
}

// An expectDuration of -1 marks the case that never gets as far as opening; the live playlist
// reports 1 as its duration.
TEST_F(HlsServed, CloseIsPromptWhateverTheServerDoes) {
    struct Case {
        const char* name;
        std::string rel;
        const char* script;
        int64_t expectDuration;
    } cases[] = {
        {"live playlist that never ends", "live/index.m3u8", nullptr, 1},
        {"segment server stalls", "vod/index.m3u8",
         R"({"path":"/hls/vod/seg002.ts","fault":"stall","stall_ms":20000,"times":-1})", 4000},
        {"playlist server stalls", "vod/index.m3u8",
         R"({"path":"/hls/vod/index.m3u8","fault":"stall","stall_ms":20000,"times":-1})", -1},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        server->sim.reset();
        server->sim.request("POST", "/__sim/hls/config", "{\"dir\": \"" + HlsMedia::get().dir() + "\"}");
        if (tc.script) {
            ASSERT_TRUE(server->sim.script(tc.script));
        }
        Context ctx;
        ASSERT_TRUE(ctx.open(server->url(tc.rel)));
        if (tc.expectDuration != -1) {
            ASSERT_TRUE(ctx.waitReady());
            int64_t pos = 0, dur = 0;
            ASSERT_EQ(0, hls_pos_get(ctx.h, &pos, &dur));
            EXPECT_EQ(tc.expectDuration, dur);
            // The consumer lives only in this block, so it has stopped using the stream before the
            // context is closed.
            StreamConsumer v(ctx.events.stream(1), false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        auto t0 = Clock::now();
        // Closed by hand so that the time can be measured. The scripted stalls last 20 s, so a
        // close that waited for the server would miss the limit.
        ctx.close();
        EXPECT_LT(msSince(t0), 1000);
    }
}

TEST_F(HlsServed, BufferingFollowsTheDataWhenTheServerIsSlow) {
    // About 20 KB per one-second segment at 12 KB/s: the consumer outruns the
    // download and has to wait again.
    ASSERT_TRUE(server->setRate(12000, "vod/seg"));
    Context ctx;
    Options o;
    o.bufferingFirst = 400;
    o.bufferMax = 800;
    ASSERT_TRUE(ctx.open(server->url("vod/index.m3u8"), o));
    ASSERT_TRUE(ctx.waitReady());
    StreamConsumer v(ctx.events.stream(1), false);
    StreamConsumer a(ctx.events.stream(0), true);
    ASSERT_TRUE(v.waitEnd(20000));
    auto seq = ctx.events.bufferingSequence();
    ASSERT_GE(seq.size(), 4u) << "buffering, playing, buffering again, playing";
    // Even entries must be 1 and odd ones 0: each wait is followed by playing, and the list starts
    // with a wait.
    for (size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(i % 2 == 0 ? 1 : 0, seq[i]) << i;
}

TEST_F(HlsServed, StopAndResumeCaching) {
    // Segments arrive slowly enough that the reader cannot have read the
    // whole recording by the time caching stops, however loaded the machine.
    ASSERT_TRUE(server->setRate(24000, "vod/seg"));
    Context ctx;
    ASSERT_TRUE(ctx.open(server->url("vod/index.m3u8")));
    ASSERT_TRUE(ctx.waitReady());
    ASSERT_TRUE(ctx.events.waitFor([](const std::vector<HlsEvent>& v) { return bufferingEnded(v); }));
    // A negative start value, so the check for a position above 0 proves that the call wrote it.
    int64_t at = -5;
    ASSERT_EQ(0, hls_stop_cache(ctx.h, &at, 0));
    EXPECT_GT(at, 0);
    // Lets a read that was already under way finish before the count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Packet reads are the sign of a working reader: the count must stand still over the next 300
    // ms and grow again after the resume.
    const int reads = ctx.events.count(HLS_EVENT_PACKET_READ);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(reads, ctx.events.count(HLS_EVENT_PACKET_READ)) << "the reader idles";
    ASSERT_EQ(0, hls_resume_cache(ctx.h));
    StreamConsumer v(ctx.events.stream(1), false);
    StreamConsumer a(ctx.events.stream(0), true);
    EXPECT_TRUE(v.waitEnd(20000));
    EXPECT_GT(ctx.events.count(HLS_EVENT_PACKET_READ), reads);
    bool keyAtStop = false;
    // The time stamp must match exactly, and on a key packet, so the position from hls_stop_cache
    // is a place where decoding can start.
    for (auto& p : v.packets()) keyAtStop |= p.pts == at && p.key == 1;
    EXPECT_TRUE(keyAtStop) << "the reported position is a queued key packet";
}
