// Recording a caller-written live stream through the exports: MP4 with H.264
// and AAC (also from a G.711 camera), GIF, and an unwritable folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "audio_export_driver.h"
#include "media_fixture.h"
#include "zplayer_win.h"

namespace {

using namespace std::chrono_literals;
using orv_test::runFfmpeg;
using zplayer_test::PacedWriter;
using zplayer_test::TempDir;
using zplayer_test::waitFor;

const int g_driver = setenv("SDL_AUDIODRIVER", "dummy", 1);

struct Events {
    std::mutex mu;
    std::vector<std::pair<int32_t, int64_t>> msgs;
    static void cb(intptr_t, int32_t code, int64_t a, int64_t, void* user) {
        auto* e = static_cast<Events*>(user);
        std::lock_guard<std::mutex> lk(e->mu);
        e->msgs.emplace_back(code, a);
    }
    // Time stamps of the decoded pictures reported from message index `from` on.
    std::vector<int64_t> videoPts(size_t from = 0) {
        std::lock_guard<std::mutex> lk(mu);
        std::vector<int64_t> out;
        for (size_t i = from; i < msgs.size(); ++i)
            if (msgs[i].first == -999) out.push_back(msgs[i].second);
        return out;
    }
    size_t size() {
        std::lock_guard<std::mutex> lk(mu);
        return msgs.size();
    }
    bool has(int32_t code, int64_t* a = nullptr) {
        std::lock_guard<std::mutex> lk(mu);
        for (auto& m : msgs)
            if (m.first == code) {
                if (a) *a = m.second;
                return true;
            }
        return false;
    }
};

struct Probe {
    bool ok = false;
    std::vector<AVCodecID> codecs;
    int audioRate = 0;
    double duration = 0;
};
Probe probe(const std::string& file) {
    Probe p;
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, file.c_str(), nullptr, nullptr) < 0) return p;
    p.ok = avformat_find_stream_info(f, nullptr) >= 0;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        p.codecs.push_back(f->streams[i]->codecpar->codec_id);
        if (f->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            p.audioRate = f->streams[i]->codecpar->sample_rate;
    }
    p.duration = f->duration / 1e6;
    avformat_close_input(&f);
    return p;
}

class RecorderPlayers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        ASSERT_TRUE(
            runFfmpeg("-f lavfi -i testsrc=size=160x120:rate=25 -t 4 -c:v libx264 -g 25 -bf 0 "
                      "-x264opts aud=1 -f h264 " +
                      dir->file("v.h264")));
        ASSERT_TRUE(runFfmpeg("-f lavfi -i sine=frequency=440:sample_rate=8000 -t 4 -f alaw " + dir->file("a.alaw")));
        ASSERT_TRUE(
            runFfmpeg("-f lavfi -i sine=frequency=440:sample_rate=16000 -t 4 -c:a aac -f adts " + dir->file("a.aac")));
    }
    static void TearDownTestSuite() { delete dir; }
    static TempDir* dir;
};
TempDir* RecorderPlayers::dir = nullptr;

// The packet being decoded is not counted as buffered: one video frame.
constexpr int64_t kInFlightMs = 40;
// The last frame of a file lasts one frame interval (a GIF at 10 fps: 100 ms)
// plus the container's rounding.
constexpr int64_t kLastFrameMs = 150;

TEST_F(RecorderPlayers, LiveStreamRecordsToMp4AndGif) {
    struct Case {
        const char* name;
        bool alaw;
        const char* format;
        bool withParams;
        std::vector<AVCodecID> codecs;
        int audioRate;
        // File time per stream time, at least: a GIF at 10 fps keeps a 40 ms
        // picture once 100 ms have passed, so 100 ms of file stand for 120 ms
        // (at most 140 ms) of stream.
        double minTimeScale;
    };
    const Case cases[] = {
        {"G.711 camera to mp4", true, "mp4", false, {AV_CODEC_ID_H264, AV_CODEC_ID_AAC}, 8000, 1.0},
        {"AAC camera to mp4", false, "mp4", false, {AV_CODEC_ID_H264, AV_CODEC_ID_AAC}, 16000, 1.0},
        {"G.711 camera to gif at 10 fps", true, "gif", true, {AV_CODEC_ID_GIF}, 0, 100.0 / 140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        intptr_t h = zplayer_test::openWrittenPlayer(2);
        ASSERT_GT(h, 0);
        Events ev;
        VX_CLOUD_Zplayer_SetMsgCallBack(&Events::cb, &ev, h);
        ASSERT_EQ(VX_CLOUD_Zplayer_Play_Live(h), 0);
        auto frames = zplayer_test::interleave(
            zplayer_test::h264Frames(dir->file("v.h264"), 25),
            c.alaw ? zplayer_test::alawFrames(dir->file("a.alaw"), 8000) : zplayer_test::aacFrames(dir->file("a.aac")));
        const std::string out = dir->file(std::string("rec.") + c.format);
        double recordedAtLeast = 0, recordedAtMost = 0;
        {
            PacedWriter w(h, frames, zplayer_audio_format_t{c.alaw ? 8000 : 16000, 1, 0}, false);
            ASSERT_TRUE(waitFor([&] {
                zplayer_media_info_t mi{};
                VX_CLOUD_Zplayer_getMediaInfo(h, &mi);
                int32_t ai[2];
                // Audio is being decoded too (-992): the recorder's time line
                // starts with whichever stream comes first, so pictures decoded
                // before the first sound would land before its start.
                return mi.width == 160 && VX_CLOUD_Zplayer_getAudioInfo(h, ai) == 0 && ev.has(-992);
            }));
            zplayer_recorder_param_t p{160, 120, 100, 0, 122880, 0, 0, 0, 10};
            ASSERT_EQ(VX_CLOUD_Zplayer_initRecorder(h, out.c_str(), c.format, c.withParams ? &p : nullptr), 0);
            // The recorder takes what is decoded while it records. Nothing older
            // than what still waits to be decoded now can reach it: the oldest
            // queued packet lies at most the buffered span behind the newest
            // written one (plus the packet in the decoder).
            const int64_t writtenAtStart = w.lastWrittenPts();
            zplayer_status_t st{};
            VX_CLOUD_Zplayer_getStatus(h, &st);
            const int64_t oldestRecordable =
                writtenAtStart - std::max(st.video_buffered_ms, st.audio_buffered_ms) - kInFlightMs;
            ASSERT_EQ(VX_CLOUD_Zplayer_startRecorder(h), 0);
            const size_t startMsg = ev.size();
            EXPECT_EQ(VX_CLOUD_Zplayer_startRecorder(h), -1);  // already recording
            // Record 1.5 s of stream, however fast or slow the machine decodes it.
            int64_t firstRecorded = -1, lastRecorded = -1;
            ASSERT_TRUE(waitFor([&] {
                std::vector<int64_t> pts = ev.videoPts(startMsg);
                if (pts.empty()) return false;
                firstRecorded = pts.front();
                lastRecorded = pts.back();
                return lastRecorded - firstRecorded >= 1500;
            }));
            EXPECT_EQ(VX_CLOUD_Zplayer_stopRecorder(h), 0);
            // Nothing newer than what was written by now can be in the file.
            const int64_t newestRecordable = w.lastWrittenPts();
            // The file's time line starts with whichever stream reaches the
            // recorder first; sound still queued at the start (at most the
            // buffered span) can put the first pictures before it.
            recordedAtLeast = (lastRecorded - firstRecorded - st.audio_buffered_ms) / 1000.0 * c.minTimeScale;
            recordedAtMost = (newestRecordable - oldestRecordable + kLastFrameMs) / 1000.0;
            ASSERT_TRUE(waitFor([&] { return ev.has(-500); }));
            int64_t result = 1;
            ev.has(-500, &result);
            EXPECT_EQ(result, 0);
            w.stop();
        }
        EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);
        Probe pr = probe(out);
        ASSERT_TRUE(pr.ok);
        EXPECT_EQ(pr.codecs, c.codecs);
        if (c.audioRate) {
            EXPECT_EQ(pr.audioRate, c.audioRate);
        }
        // The file holds every picture decoded while recording (a frame's
        // rounding aside) and nothing from outside that stretch of stream.
        // (A picture decoded just before the start may still report after it.)
        EXPECT_GE(pr.duration, recordedAtLeast - 0.09);
        EXPECT_LE(pr.duration, recordedAtMost);
        std::remove(out.c_str());
    }
}

TEST_F(RecorderPlayers, UnwritableFolderFailsAndLeavesNoFile) {
    intptr_t h = zplayer_test::openWrittenPlayer(2);
    ASSERT_GT(h, 0);
    ASSERT_EQ(VX_CLOUD_Zplayer_Play_Live(h), 0);
    {
        PacedWriter w(h, zplayer_test::h264Frames(dir->file("v.h264"), 25), zplayer_audio_format_t{0, 0, 0}, false);
        ASSERT_TRUE(waitFor([&] {
            zplayer_media_info_t mi{};
            VX_CLOUD_Zplayer_getMediaInfo(h, &mi);
            return mi.width == 160;
        }));
        const std::string bad = dir->file("missing/rec.mp4");
        ASSERT_EQ(VX_CLOUD_Zplayer_initRecorder(h, bad.c_str(), "mp4", nullptr), 0);
        EXPECT_EQ(VX_CLOUD_Zplayer_startRecorder(h), -1);
        struct stat st;
        EXPECT_NE(stat(bad.c_str(), &st), 0);
        w.stop();
    }
    EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);
}

}  // namespace
