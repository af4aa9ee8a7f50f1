// Audio decoder: codecs to 16-bit PCM, channel folding, resampler rebuilds,
// playback rate, close-out, and reconfiguration from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_decoder.h"
#include "media_fixture.h"
#include "zplayer_log.h"

namespace {

using zplayer::FFmpeg_AudioDecoder;
using zplayer_test::Demuxed;
using orv_test::runFfmpeg;
using zplayer_test::TempDir;

std::mutex g_logMu;
std::vector<std::string> g_log;
// Log lines may come from more than one thread in the threaded test, so the copy into g_log is
// made under the lock.
void logSink(int, const char* t, int) {
    std::lock_guard<std::mutex> lk(g_logMu);
    g_log.emplace_back(t);
}
int logCount(const std::string& needle) {
    std::lock_guard<std::mutex> lk(g_logMu);
    int n = 0;
    for (auto& l : g_log) n += l.find(needle) != std::string::npos;
    return n;
}

class AudioDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Emptied before the sink is installed, so the exact counts in a test cover that test's
        // own lines.
        g_log.clear();
        zplayer::setLogSink(&logSink);
        zplayer::setLogEnabled(true, ZPLAYER_LOG_LEVEL_DEBUG);
    }
    void TearDown() override {
        zplayer::setLogEnabled(false, 2);
        zplayer::setLogSink(nullptr);
    }
    // Renders a 440 Hz sine of secs seconds into the test's folder and returns its path. Channel
    // counts other than 2 and 6 get the mono layout. A failed run is a non-fatal EXPECT here, so
    // the path comes back anyway and the caller's ASSERT on opening the file ends the test.
    std::string make(const std::string& name, int rate, int channels, const std::string& encode, double secs = 1.0) {
        std::string out = dir.file(name);
        std::string layout = channels == 6 ? "5.1" : (channels == 2 ? "stereo" : "mono");
        EXPECT_TRUE(runFfmpeg("-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) + " -t " +
                              std::to_string(secs) + " -af aformat=channel_layouts=" + layout + " " + encode + " " +
                              out))
            << name;
        return out;
    }

    struct Result {
        int64_t bytes = 0;
        int okPackets = 0;
        bool allPcmType = true;
        bool ptsFromPackets = true;
    };
    // Feeds the whole stream to the decoder and sums up what comes out. A packet that yields
    // nothing is skipped and not treated as an error, since a codec may need input before its
    // first output; callers check the byte total instead. The two flags start true and one bad
    // packet turns them false for good.
    Result decodeAll(FFmpeg_AudioDecoder& dec, Demuxed& dm) {
        Result r;
        for (auto& p : dm.packets()) {
            MediaPacket out;
            if (!dec.decode(p.packet, out)) continue;
            ++r.okPackets;
            r.bytes += out.length;
            r.allPcmType &= out.type == MEDIA_PACKET_PCM;
            r.ptsFromPackets &= std::llabs(out.pts - p.packet.pts) <= 100;
        }
        return r;
    }
    TempDir dir;
};

TEST_F(AudioDecoderTest, CodecsDecodeToPcmOfTheRightSize) {
    struct Case {
        const char* name;
        int rate, channels;
        std::string encode;
        AVCodecID codec;
        // Whether setParameters also receives the demuxer's format context; with false, the rate,
        // channels and codec id alone must do.
        bool withInput;
        double tolerance;  // share of one second's bytes
    } cases[] = {
        {"a.aac", 16000, 1, "-c:a aac -b:a 32k -f adts", AV_CODEC_ID_AAC, false, 0.1},
        {"b.aac", 44100, 2, "-c:a aac -b:a 64k -f adts", AV_CODEC_ID_AAC, true, 0.1},
        {"alaw.wav", 8000, 1, "-c:a pcm_alaw", AV_CODEC_ID_PCM_ALAW, false, 0.02},
        {"mulaw.wav", 8000, 1, "-c:a pcm_mulaw", AV_CODEC_ID_PCM_MULAW, false, 0.02},
        {"s16.wav", 16000, 2, "-c:a pcm_s16le", AV_CODEC_ID_PCM_S16LE, false, 0.02},
        {"o.ogg", 48000, 1, "-c:a libopus -b:a 32k", AV_CODEC_ID_OPUS, true, 0.1},
        {"g.au", 8000, 1, "-c:a g726le -b:a 32k", AV_CODEC_ID_ADPCM_G726LE, true, 0.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Demuxed dm;
        ASSERT_TRUE(dm.open(make(c.name, c.rate, c.channels, c.encode), AVMEDIA_TYPE_AUDIO));
        FFmpeg_AudioDecoder dec;
        ASSERT_EQ(dec.setParameters(c.rate, c.channels, c.codec, nullptr, c.withInput ? dm.format() : nullptr), 0);
        Result r = decodeAll(dec, dm);
        // Two bytes per 16-bit sample: 44100 Hz stereo gives 176400 bytes for a second, and with
        // tolerance 0.1 a total from 158760 to 194040 passes.
        const double second = c.rate * c.channels * 2.0;
        EXPECT_NEAR(r.bytes / second, 1.0, c.tolerance);
        EXPECT_EQ(r.bytes % (2 * c.channels), 0);
        EXPECT_TRUE(r.allPcmType);
        EXPECT_TRUE(r.ptsFromPackets);
        EXPECT_GT(r.okPackets, 0);
    }
}

TEST_F(AudioDecoderTest, ChannelsFoldToStereoAndMonoStaysMono) {
    Demuxed six;
    ASSERT_TRUE(six.open(make("six.aac", 48000, 6, "-c:a aac -b:a 192k -f adts"), AVMEDIA_TYPE_AUDIO));
    FFmpeg_AudioDecoder dec;
    ASSERT_EQ(dec.setParameters(48000, 6, AV_CODEC_ID_AAC, nullptr, nullptr), 0);
    EXPECT_EQ(dec.outputChannels(), 2);
    Result r = decodeAll(dec, six);
    // Six channels went in but the size is that of two: 48000 x 2 x 2 = 192000 bytes, where
    // unfolded output would be 576000.
    EXPECT_NEAR(r.bytes / (48000 * 2 * 2.0), 1.0, 0.1);

    // The demuxer's format record (sample format, layout) is taken as given.
    Demuxed mono;
    ASSERT_TRUE(mono.open(make("m.aac", 16000, 1, "-c:a aac -f adts"), AVMEDIA_TYPE_AUDIO));
    FFmpeg_AudioDecoder dm;
    zplayer::AudioExtraFormat extra{AV_SAMPLE_FMT_FLTP, 0, static_cast<int64_t>(AV_CH_LAYOUT_MONO)};
    ASSERT_EQ(dm.setParameters(16000, 1, AV_CODEC_ID_AAC, &extra, mono.format()), 0);
    EXPECT_EQ(dm.outputChannels(), 1);
    r = decodeAll(dm, mono);
    EXPECT_NEAR(r.bytes / (16000 * 2.0), 1.0, 0.1);
}

TEST_F(AudioDecoderTest, SeveralFramesInOnePacketComeOutTogether) {
    Demuxed dm;
    ASSERT_TRUE(dm.open(make("a.aac", 16000, 1, "-c:a aac -f adts"), AVMEDIA_TYPE_AUDIO));
    auto& pk = dm.packets();
    ASSERT_GT(pk.size(), 6u);
    // Reference: frames 3, 4, 5 one by one after 0..2 to prime the decoder.
    FFmpeg_AudioDecoder ref;
    ASSERT_EQ(ref.setParameters(16000, 1, AV_CODEC_ID_AAC, nullptr, nullptr), 0);
    std::vector<uint8_t> expected;
    MediaPacket out;
    // Packets 0 to 2 are decoded but their output is dropped. AAC frames overlap with the one
    // before, so both decoders need the same history to give equal bytes from packet 3 on.
    for (size_t i = 0; i < 6; ++i)
        if (ref.decode(pk[i].packet, out) && i >= 3) expected.insert(expected.end(), out.data, out.data + out.length);

    FFmpeg_AudioDecoder dec;
    ASSERT_EQ(dec.setParameters(16000, 1, AV_CODEC_ID_AAC, nullptr, nullptr), 0);
    for (size_t i = 0; i < 3; ++i) dec.decode(pk[i].packet, out);
    std::vector<uint8_t> joined;
    for (size_t i = 3; i < 6; ++i) joined.insert(joined.end(), pk[i].bytes.begin(), pk[i].bytes.end());
    // Copying the descriptor keeps packet 3's pts and type; data and length are then switched to
    // the joined bytes, which must live until decode returns.
    MediaPacket three = pk[3].packet;
    three.data = joined.data();
    three.length = static_cast<int32_t>(joined.size());
    ASSERT_TRUE(dec.decode(three, out));
    EXPECT_EQ(out.pts, three.pts);
    ASSERT_EQ(out.length, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.length), expected);
}

TEST_F(AudioDecoderTest, SampleRateChangeRebuildsResamplerOnce) {
    Demuxed first, second;
    ASSERT_TRUE(first.open(make("r16.aac", 16000, 1, "-c:a aac -f adts"), AVMEDIA_TYPE_AUDIO));
    ASSERT_TRUE(second.open(make("r8.aac", 8000, 1, "-c:a aac -f adts"), AVMEDIA_TYPE_AUDIO));
    FFmpeg_AudioDecoder dec;
    ASSERT_EQ(dec.setParameters(16000, 1, AV_CODEC_ID_AAC, nullptr, nullptr), 0);
    Result a = decodeAll(dec, first);
    // Taken as a baseline because the first stream may already have logged this line; the
    // difference counts what the 8 kHz stream caused.
    int rebuiltBefore = logCount("swr_alloc_set_opts changed");
    Result b = decodeAll(dec, second);
    EXPECT_EQ(logCount("swr_alloc_set_opts changed") - rebuiltBefore, 1);
    // Output stays at the configured rate: one second of 8 kHz input gives 16 kHz worth.
    EXPECT_NEAR(a.bytes / 32000.0, 1.0, 0.1);
    // The 8000 input samples become 16000 at two bytes each, so 32000 bytes; output left at 8 kHz
    // would give 0.5 here.
    EXPECT_NEAR(b.bytes / 32000.0, 1.0, 0.15);
    EXPECT_EQ(dec.outputSampleRate(), 16000);
}

TEST_F(AudioDecoderTest, PlaybackRateStretchesTime) {
    Demuxed dm;
    ASSERT_TRUE(dm.open(make("long.wav", 16000, 2, "-c:a pcm_s16le", 3.0), AVMEDIA_TYPE_AUDIO));
    struct Case {
        float rate;
        double share;
    } cases[] = {{1.0f, 1.0}, {2.0f, 0.5}, {0.5f, 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        FFmpeg_AudioDecoder dec;
        ASSERT_EQ(dec.setParameters(16000, 2, AV_CODEC_ID_PCM_S16LE, nullptr, nullptr), 0);
        dec.setPlaybackRate(c.rate, 16000, 2);
        Result r = decodeAll(dec, dm);
        // At 4 bytes per stereo sample frame, three seconds are 192000 bytes. Rate 2.0 should
        // leave about 96000 and rate 0.5 about 384000; the margin scales with the share, so it is
        // 10 percent in every case.
        EXPECT_NEAR(r.bytes / (3.0 * 16000 * 4), c.share, 0.1 * c.share);
        EXPECT_EQ(r.bytes % 4, 0);
    }
    // Bad rates are refused and the stretcher is fed what the decoder outputs (2 channels, not 6).
    FFmpeg_AudioDecoder dec;
    ASSERT_EQ(dec.setParameters(16000, 2, AV_CODEC_ID_PCM_S16LE, nullptr, nullptr), 0);
    // NaN fails every ordered comparison, so a check such as rate <= 0 alone would let it pass;
    // the negative rate covers the ordinary case.
    dec.setPlaybackRate(NAN, 16000, 2);
    dec.setPlaybackRate(-1.0f, 16000, 2);
    EXPECT_FLOAT_EQ(dec.playbackRate(), 1.0f);
    dec.setPlaybackRate(2.0f, 16000, 6);
    Result r = decodeAll(dec, dm);
    EXPECT_NEAR(r.bytes / (3.0 * 16000 * 4), 0.5, 0.05);
}

TEST_F(AudioDecoderTest, CloseOutFailsUntilNewParameters) {
    Demuxed dm;
    ASSERT_TRUE(dm.open(make("a.wav", 8000, 1, "-c:a pcm_alaw"), AVMEDIA_TYPE_AUDIO));
    FFmpeg_AudioDecoder dec;
    MediaPacket out;
    MediaPacket empty = dm.packets()[0].packet;
    empty.length = 0;
    ASSERT_EQ(dec.setParameters(8000, 1, AV_CODEC_ID_PCM_ALAW, nullptr, nullptr), 0);
    EXPECT_FALSE(dec.decode(empty, out));
    EXPECT_TRUE(dec.decode(dm.packets()[0].packet, out));
    dec.closeOutDecoder();
    EXPECT_EQ(logCount("aac decoder close out decoder"), 1);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(dec.decode(dm.packets()[1].packet, out));
    // Each of the three refused calls logs one line, so the packet was turned away for want of a
    // context and not for its contents.
    EXPECT_EQ(logCount("aac decoder context is nil,return"), 3);
    ASSERT_EQ(dec.setParameters(8000, 1, AV_CODEC_ID_PCM_ALAW, nullptr, nullptr), 0);
    EXPECT_TRUE(dec.decode(dm.packets()[1].packet, out));
    // An unknown codec cannot open.
    EXPECT_EQ(dec.setParameters(8000, 1, AV_CODEC_ID_NONE, nullptr, nullptr), -1);
    // The failed setup also ends the decoder that worked a moment ago; there is no falling back to
    // the A-law one.
    EXPECT_FALSE(dec.decode(dm.packets()[1].packet, out));
}

TEST_F(AudioDecoderTest, RateChangesAndCloseOutFromOtherThreadsWhileDecoding) {
    Demuxed dm;
    ASSERT_TRUE(dm.open(make("c.aac", 16000, 2, "-c:a aac -f adts"), AVMEDIA_TYPE_AUDIO));
    FFmpeg_AudioDecoder dec;
    ASSERT_EQ(dec.setParameters(16000, 2, AV_CODEC_ID_AAC, nullptr, nullptr), 0);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> total{0};
    std::thread audio([&] {
        MediaPacket out;
        while (!stop)
            for (auto& p : dm.packets())
                if (dec.decode(p.packet, out)) {
                    // Reads the last 16-bit sample, at index length / 2 - 1, while the other
                    // thread reconfigures the decoder; volatile keeps the compiler from dropping
                    // the read. A stale pointer or too large a length can show up here.
                    volatile int16_t last = reinterpret_cast<int16_t*>(out.data)[out.length / 2 - 1];
                    (void)last;
                    total += out.length;
                }
    });
    const float rates[] = {1.0f, 2.0f, 0.5f, 1.5f};
    for (int i = 0; i < 60; ++i) {
        dec.setPlaybackRate(rates[i % 4], 16000, 2);
        // True at i = 14, 29, 44 and 59, so the decoder is closed and rebuilt four times amid 60
        // rate changes. Decodes falling between the two calls may fail, which the audio thread
        // tolerates.
        if (i % 15 == 14) {
            dec.closeOutDecoder();
            dec.setParameters(16000, 2, AV_CODEC_ID_AAC, nullptr, nullptr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    audio.join();
    EXPECT_GT(total.load(), 0);
}

}  // namespace
