// Recorder: MP4 with AAC from float and from 16-bit (G.711-like) audio,
// jittered video times, scaling, GIF timing, rotation, and the failures of
// an unwritable folder and a full disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "media_fixture.h"
#include "zrecorder.h"

namespace {

using namespace std::chrono_literals;
using zplayer::RecorderSettings;
using zplayer::ZRecorder;
using zplayer_test::TempDir;
using zplayer_test::waitFor;

// Collects what the recorder posts. The mutex is needed because the test polls finished() while
// the recorder may still be posting.
struct Owner : zplayer::RecorderOwner {
    std::mutex mu;
    std::vector<std::pair<int32_t, int64_t>> msgs;
    void postMessage(int32_t code, int64_t a, int64_t) override {
        std::lock_guard<std::mutex> lk(mu);
        msgs.emplace_back(code, a);
    }
    // Code -500 ends a recording, and its first value is the result: -1 after a failed write. The
    // value is stored in a only when the message has arrived; otherwise a keeps what it had.
    bool finished(int64_t* a = nullptr) {
        std::lock_guard<std::mutex> lk(mu);
        for (auto& m : msgs)
            if (m.first == -500) {
                if (a) *a = m.second;
                return true;
            }
        return false;
    }
};

// Returns a 4:2:0 picture that the caller must free. The diagonal gradient shifts by 4 levels with
// each i, so consecutive pictures differ and the encoder has something to code.
AVFrame* videoFrame(int w, int h, int i, int64_t ptsMs) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    // Format and size must be set before this call, which derives the planes from them. Rows may
    // be padded for alignment, so the loops below step by linesize, not by width.
    av_frame_get_buffer(f, 32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>((x + y + 4 * i) & 0xff);
    // The two chroma planes have half the width and height; 128 is neutral, which leaves the
    // picture grey.
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) f->data[p][y * f->linesize[p] + x] = 128;
    f->pts = ptsMs;
    return f;
}

// sampleFormat s16 (what the decoder gives for G.711) or fltp (AAC).
AVFrame* audioFrame(AVSampleFormat fmt, int rate, int samples, int64_t first, int64_t ptsMs) {
    // The caller frees the frame. The sound is mono, so float planar and 16-bit samples both lie
    // in data[0] alone.
    AVFrame* f = av_frame_alloc();
    f->format = fmt;
    f->sample_rate = rate;
    f->nb_samples = samples;
    f->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    av_frame_get_buffer(f, 0);
    for (int i = 0; i < samples; ++i) {
        // The phase comes from the running sample index, not from i, so the tone goes on without a
        // click from one frame to the next: with 160-sample frames the second one starts at first
        // = 160.
        double v = 0.25 * std::sin(2 * M_PI * 440 * (first + i) / rate);
        if (fmt == AV_SAMPLE_FMT_S16)
            reinterpret_cast<int16_t*>(f->data[0])[i] = static_cast<int16_t>(v * 32767);
        else
            reinterpret_cast<float*>(f->data[0])[i] = static_cast<float>(v);
    }
    f->pts = ptsMs;
    return f;
}

struct Probe {
    bool ok = false;
    std::vector<AVCodecID> codecs;
    std::vector<int> packets;
    std::vector<std::vector<int64_t>> pts;  // per stream, in ms
    int audioRate = 0;
    double duration = 0;
    double rotation = 0;
};
// Reads the whole file back, so packet counts and times come from what was really written and not
// from the header. A file that cannot be opened gives ok = false and empty lists.
Probe probe(const std::string& file) {
    Probe p;
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, file.c_str(), nullptr, nullptr) < 0) return p;
    avformat_find_stream_info(f, nullptr);
    p.ok = true;
    // The container duration is in microseconds; the tests compare seconds.
    p.duration = f->duration / 1e6;
    p.packets.assign(f->nb_streams, 0);
    p.pts.resize(f->nb_streams);
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        p.codecs.push_back(f->streams[i]->codecpar->codec_id);
        if (f->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            p.audioRate = f->streams[i]->codecpar->sample_rate;
        if (auto* m = reinterpret_cast<const int32_t*>(
                av_stream_get_side_data(f->streams[i], AV_PKT_DATA_DISPLAYMATRIX, nullptr)))
            p.rotation = av_display_rotation_get(m);
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(f, pkt) >= 0) {
        ++p.packets[pkt->stream_index];
        // Each stream has its own time base, so times are brought to milliseconds here. This
        // rounds, and checks on uneven spacing have to allow 1 ms.
        p.pts[pkt->stream_index].push_back(
            av_rescale_q(pkt->pts, f->streams[pkt->stream_index]->time_base, AVRational{1, 1000}));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&f);
    return p;
}

bool exists(const std::string& f) {
    struct stat st;
    return stat(f.c_str(), &st) == 0;
}

class RecorderTest : public ::testing::Test {
protected:
    // Settings shared by the tests: a 160x120 output at the 30 fps that feed() delivers. Audio is
    // left unset, so a test that wants sound sets channels and rate itself.
    RecorderSettings base(const std::string& name, const std::string& format) {
        RecorderSettings s;
        s.path = dir.file(name);
        s.format = format;
        s.width = 160;
        s.height = 120;
        s.streamFps = 30;
        return s;
    }
    // Feeds the recorder as the decoders do, never faster than it encodes.
    // Video at 30 fps with the usual 33/34 ms jitter; audio frames of the given size.
    void feed(ZRecorder& r, int videoFrames, int inW, int inH, AVSampleFormat afmt = AV_SAMPLE_FMT_NONE, int arate = 0,
              int asamples = 0) {
        int64_t audioSamples = 0;
        for (int i = 0; i < videoFrames; ++i) {
            // Adding 15, half the divisor, rounds to the nearest millisecond: i = 2 gives 2015 /
            // 30 = 67.
            const int64_t pts = 1000 + (i * 1000 + 15) / 30;  // 1000, 1033, 1067, 1100, ...
            AVFrame* v = videoFrame(inW, inH, i, pts);
            r.onVideoFrame(v);
            av_frame_free(&v);
            // Keeps audio about one picture interval ahead of the video. At 8000 Hz with 160
            // samples, frames starting at 0 and 20 ms go with the first picture, and those at 40
            // and 60 ms with the second. The format is tested first, so a video-only feed never
            // divides by a zero rate.
            while (afmt != AV_SAMPLE_FMT_NONE && (audioSamples * 1000 / arate) <= pts - 1000 + 33) {
                AVFrame* a = audioFrame(afmt, arate, asamples, audioSamples, 1000 + audioSamples * 1000 / arate);
                r.onAudioFrame(a);
                av_frame_free(&a);
                audioSamples += asamples;
            }
            // Waits for the recorder to drain its queues. A failed wait ends only feed(), not the
            // test that called it.
            ASSERT_TRUE(waitFor([&] { return r.queuedFrames(true) < 8 && r.queuedFrames(false) < 60; }));
        }
    }
    TempDir dir;
};

TEST_F(RecorderTest, Mp4FromFloatAndSixteenBitAudio) {
    struct Case {
        const char* name;
        AVSampleFormat fmt;
        int rate;
        int samples;
        int inW, inH;
    };
    // The first case needs neither re-chunking nor scaling. The second needs both: 160-sample
    // frames must be gathered into the encoder's 1024, and 320x240 shrunk to 160x120.
    const Case cases[] = {
        {"AAC source, float frames of the encoder's size", AV_SAMPLE_FMT_FLTP, 16000, 1024, 160, 120},
        {"G.711 source, 16-bit frames of 160 samples, scaled picture", AV_SAMPLE_FMT_S16, 8000, 160, 320, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        ZRecorder r;
        r.setOwner(&owner);
        RecorderSettings s = base("rec.mp4", "mp4");
        s.audioChannels = 1;
        s.audioSampleRate = c.rate;
        r.setSettings(s);
        ASSERT_EQ(r.start(), 0);
        EXPECT_EQ(r.recordState(), 2);
        EXPECT_EQ(r.start(), -1);  // not closed
        feed(r, 60, c.inW, c.inH, c.fmt, c.rate, c.samples);
        // stop() does not promise a finished file; the file may be read only once the -500 message
        // is there.
        r.stop();
        ASSERT_TRUE(waitFor([&] { return owner.finished(); }));
        EXPECT_EQ(r.recordState(), 0);
        EXPECT_FALSE(r.lastFailed());
        Probe p = probe(s.path);
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.codecs.size(), 2u);
        EXPECT_EQ(p.codecs[0], AV_CODEC_ID_H264);
        EXPECT_EQ(p.codecs[1], AV_CODEC_ID_AAC);
        EXPECT_EQ(p.audioRate, c.rate);
        EXPECT_EQ(p.packets[0], 60);  // no two pictures on one tick
        // 60 pictures at 30 fps last 2 s; the tolerance leaves room for the ends of the audio.
        EXPECT_NEAR(p.duration, 2.0, 0.2);
        // Re-chunked audio: one encoder frame (1024 samples) apart.
        const auto& ap = p.pts[1];
        ASSERT_GT(ap.size(), 10u);
        // The expected step is 64 ms at 16000 Hz and 128 ms at 8000 Hz. The first and the last gap
        // are left out.
        for (size_t i = 2; i + 1 < ap.size(); ++i) EXPECT_NEAR(ap[i] - ap[i - 1], 1024 * 1000 / c.rate, 1) << i;
        std::remove(s.path.c_str());
    }
}

TEST_F(RecorderTest, GifTiming) {
    struct Case {
        const char* name;
        int fps;
        int minInterval;
        int maxFrames;
        int64_t step;  // ms between written frames, 0 = their own
    };
    // The 60 pictures cover 0 to 1967 ms, so one per 100 ms makes about 20; the check accepts 19
    // to 21. Without a rate, 58 to 60 must survive, and their spacing is not checked because the
    // source times are uneven.
    const Case cases[] = {
        {"10 fps requested keeps one frame per 100 ms", 10, 0, 21, 100},
        {"no rate and no interval keeps every frame", 0, 0, 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        ZRecorder r;
        r.setOwner(&owner);
        RecorderSettings s = base("rec.gif", "gif");
        s.fps = c.fps;
        s.gifMinInterval = c.minInterval;
        s.audioChannels = 1;  // ignored for GIF
        s.audioSampleRate = 16000;
        r.setSettings(s);
        ASSERT_EQ(r.start(), 0);
        EXPECT_FALSE(r.hasAudioStream());
        feed(r, 60, 160, 120);
        r.stop();
        ASSERT_TRUE(waitFor([&] { return owner.finished(); }));
        Probe p = probe(s.path);
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.codecs.size(), 1u);
        EXPECT_EQ(p.codecs[0], AV_CODEC_ID_GIF);
        EXPECT_LE(p.packets[0], c.maxFrames);
        EXPECT_GE(p.packets[0], c.maxFrames - 2);
        if (c.step) {
            for (size_t i = 1; i < p.pts[0].size(); ++i) EXPECT_EQ(p.pts[0][i] - p.pts[0][i - 1], c.step);
        }
        std::remove(s.path.c_str());
    }
}

TEST_F(RecorderTest, RotationIsWrittenAsADisplayMatrix) {
    Owner owner;
    ZRecorder r;
    r.setOwner(&owner);
    RecorderSettings s = base("rot.mp4", "mp4");
    s.rotation = 90;
    r.setSettings(s);
    ASSERT_EQ(r.start(), 0);
    EXPECT_FALSE(r.hasAudioStream());  // no audio channels: video only
    feed(r, 10, 160, 120);
    r.stop();
    ASSERT_TRUE(waitFor([&] { return owner.finished(); }));
    Probe p = probe(s.path);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.packets[0], 10);  // frames still queued at the stop are all encoded
    // A picture shown turned 90 degrees clockwise reads back as -90, as
    // players of phone videos expect.
    EXPECT_NEAR(p.rotation, -90.0, 0.01);
}

TEST_F(RecorderTest, UnwritableFolderFailsToStartAndLeavesNothing) {
    Owner owner;
    ZRecorder r;
    r.setOwner(&owner);
    // A plain file in the place of a folder makes opening the path fail whatever rights the test
    // runs with, even as root.
    std::string notDir = dir.file("plain");
    FILE* f = std::fopen(notDir.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    RecorderSettings s = base("x", "mp4");
    s.path = notDir + "/rec.mp4";
    r.setSettings(s);
    EXPECT_EQ(r.start(), -1);
    EXPECT_EQ(r.recordState(), 0);
    // Now the path is writable and only the format name is unknown, so a file left behind would
    // come from the failed start itself.
    s.path = dir.file("ok.mp4");
    s.format = "no-such-muxer";
    r.setSettings(s);
    EXPECT_EQ(r.start(), -1);
    EXPECT_FALSE(exists(s.path));
    // A start that fails is reported by its return value alone; no -500 message follows.
    EXPECT_FALSE(owner.finished());
}

TEST_F(RecorderTest, FullDiskLeavesNoFileAndReportsTheFailure) {
    Owner owner;
    ZRecorder r;
    r.setOwner(&owner);
    RecorderSettings s = base("full.mp4", "mp4");
    s.videoRate = 500;  // 4 Mbit/s of noise-free gradient still outgrows the limit below
    s.audioChannels = 1;
    s.audioSampleRate = 16000;
    r.setSettings(s);
    // Files of this process may not grow past 20 KB: writes beyond fail as on a full disk.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // By default this signal kills the process when a file outgrows the limit. Ignored, it lets
    // the write return an error, which is what the recorder has to handle.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    // Only the soft limit is lowered, so the old value can be put back without special rights.
    lim.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    ASSERT_EQ(r.start(), 0);
    // The recorder must go on emptying its queues after writes begin to fail, or the wait inside
    // feed() times out.
    feed(r, 60, 320, 240, AV_SAMPLE_FMT_FLTP, 16000, 1024);
    r.stop();
    // The outcome is kept and asserted only after the limit is restored, so a timeout here does
    // not leave the small limit in force for later tests.
    bool done = waitFor([&] { return owner.finished(); });
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(done);
    int64_t a = 0;
    owner.finished(&a);
    EXPECT_EQ(a, -1);
    EXPECT_TRUE(r.lastFailed());
    EXPECT_FALSE(exists(s.path));
    EXPECT_EQ(r.recordState(), 0);

    // The recorder is usable again afterwards.
    Owner owner2;
    // A fresh owner is needed: the first one already holds a -500 message, so its finished() would
    // return true at once.
    r.setOwner(&owner2);
    s.path = dir.file("again.mp4");
    r.setSettings(s);
    ASSERT_EQ(r.start(), 0);
    feed(r, 10, 160, 120, AV_SAMPLE_FMT_FLTP, 16000, 1024);
    r.stop();
    ASSERT_TRUE(waitFor([&] { return owner2.finished(); }));
    // The failure flag belongs to the latest recording and must not carry over from the failed
    // one.
    EXPECT_FALSE(r.lastFailed());
    EXPECT_TRUE(probe(s.path).ok);
}

}  // namespace
