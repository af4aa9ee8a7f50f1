// Video decoder: codecs, picture formats, skip levels, damaged input, concurrency.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media_fixture.h"
#include "video_decoder.h"
#include "zplayer_log.h"

namespace {

using orv_test::runFfmpeg;
using zplayer::FFmpeg_VideoDecoder;
using zplayer_test::Demuxed;
using zplayer_test::TempDir;

// A copy of a frame's plain values that outlives the callback. No plane pointer is kept; the
// checks that need the pixels run inside onFrame and leave only their result here.
struct Picture {
    int width, height, format;
    int64_t pts, seq;
    int linesize0;
    bool planesOk;
    uint8_t rgba[4];
};

// The decoder hands its pictures to onFrame, and a test collects them with take(). Both hold the
// mutex, because one test decodes on one thread while another flushes and closes the decoder.
class CollectSink : public zplayer::TMediaSink {
public:
    uint8_t onFrame(zplayer_video_frame_t* f) override {
        // planesOk starts as true and is only recomputed for the two formats below, so a frame in
        // another format keeps it. That is why tests compare the format as well.
        Picture p{f->width, f->height, f->format, f->pts, f->seq, f->linesize[0], true, {0, 0, 0, 0}};
        if (f->format == ZPLAYER_FORMAT_I420) {
            // Rows may be padded, so linesize only has to reach the width: for 160x120 at least
            // 160 bytes for luma and 80 for each chroma plane. The reads below then touch luma row
            // 119 and chroma row 59.
            p.planesOk =
                f->data[0] && f->data[1] && f->data[2] && f->linesize[0] >= f->width && f->linesize[1] >= f->width / 2;
            // Touch the last row of every plane so a stale buffer shows under the sanitizer.
            volatile uint8_t sum = f->data[0][(f->height - 1) * f->linesize[0] + f->width - 1] +
                                   f->data[1][(f->height / 2 - 1) * f->linesize[1]] +
                                   f->data[2][(f->height / 2 - 1) * f->linesize[2]];
            (void)sum;
        } else if (f->format == ZPLAYER_FORMAT_RGBA) {
            // Packed RGBA uses one plane with four bytes per pixel, so a 64 pixel row needs at
            // least 256 bytes and the second plane pointer must be null.
            p.planesOk = f->data[0] && !f->data[1] && f->linesize[0] >= f->width * 4;
            // The centre pixel stands for the whole picture: at 64x48 it is row 24, byte 128 of
            // that row.
            const uint8_t* c = f->data[0] + (f->height / 2) * f->linesize[0] + (f->width / 2) * 4;
            std::copy(c, c + 4, p.rgba);
        }
        std::lock_guard<std::mutex> lk(mu);
        pictures.push_back(p);
        return 1;
    }
    std::vector<Picture> take() {
        std::lock_guard<std::mutex> lk(mu);
        // Moving the vector out leaves the member empty, so each call returns only the pictures
        // since the previous one. Tests also call it just to throw away what came before.
        return std::move(pictures);
    }
    std::mutex mu;
    std::vector<Picture> pictures;
};

// The members are static because the log hook is a plain function with no user pointer to carry an
// object. The text is copied into a string, so the lines stay readable after the call.
struct LogLines {
    static std::mutex mu;
    static std::vector<std::string> lines;
    static void sink(int, const char* t, int) {
        std::lock_guard<std::mutex> lk(mu);
        lines.emplace_back(t);
    }
    static int count(const std::string& needle) {
        std::lock_guard<std::mutex> lk(mu);
        int n = 0;
        // Adds one per line that holds the text, however often it occurs within that line.
        for (auto& l : lines) n += l.find(needle) != std::string::npos;
        return n;
    }
};
std::mutex LogLines::mu;
std::vector<std::string> LogLines::lines;

class VideoDecoderTest : public ::testing::Test {
protected:
    // Old lines are cleared before the hook is set, so counts in one test do not include those of
    // the test before.
    void SetUp() override {
        LogLines::lines.clear();
        zplayer::setLogSink(&LogLines::sink);
        zplayer::setLogEnabled(true, ZPLAYER_LOG_LEVEL_DEBUG);
    }
    void TearDown() override {
        zplayer::setLogEnabled(false, 2);
        zplayer::setLogSink(nullptr);
    }
    // 1 s of 160x120 test picture at 25 fps.
    std::string make(const std::string& name, const std::string& encode, const std::string& filter = "") {
        std::string out = dir.file(name);
        std::string vf = filter.empty() ? "" : " -vf " + filter;
        // A non-fatal check, because the fatal ASSERT macros return without a value and cannot be
        // used in a function that returns a string.
        EXPECT_TRUE(runFfmpeg("-f lavfi -i testsrc=size=160x120:rate=25 -t 1" + vf + " " + encode + " " + out)) << name;
        return out;
    }
    TempDir dir;
};

// No B pictures, so decoding order is display order, and a key frame every 10 pictures: in a clip
// of 25 the keys are packets 0, 10 and 20. Several tests index packet 10 on that ground. The pixel
// format is forced because the test source is RGB.
const char* kH264 = "-c:v libx264 -preset ultrafast -bf 0 -g 10 -pix_fmt yuv420p -f mpegts";
const char* kHevc =
    "-c:v libx265 -preset ultrafast -x265-params log-level=none:bframes=0:keyint=10 -pix_fmt yuv420p -f mpegts";

// Covers opening with and without the container's stream description, and sources in full-range
// 4:2:0 and in 4:2:2, which must still arrive as I420.
TEST_F(VideoDecoderTest, DecodesEachCodecIntoPicturesOfTheRightSize) {
    struct Case {
        const char* name;
        std::string encode;
        AVCodecID codec;
        bool withStream;
    } cases[] = {
        {"h264.ts", kH264, AV_CODEC_ID_H264, false},
        {"h264s.ts", kH264, AV_CODEC_ID_H264, true},
        {"hevc.ts", kHevc, AV_CODEC_ID_HEVC, false},
        {"vp8.webm", "-c:v libvpx -deadline realtime -g 10 -b:v 200k", AV_CODEC_ID_VP8, true},
        {"vp9.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 10 -b:v 200k", AV_CODEC_ID_VP9, true},
        {"yuvj.ts", "-c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuvj420p -f mpegts", AV_CODEC_ID_H264, false},
        {"422.ts", "-c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv422p -f mpegts", AV_CODEC_ID_H264, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = make(c.name, c.encode);
        Demuxed dm;
        ASSERT_TRUE(dm.open(file, AVMEDIA_TYPE_VIDEO));
        FFmpeg_VideoDecoder dec;
        CollectSink sink;
        dec.setSink(&sink);
        EXPECT_EQ(dec.decode(dm.packets()[0].packet), -1);  // not open yet
        ASSERT_TRUE(dec.open(c.codec, c.withStream ? dm.stream() : nullptr));
        ASSERT_NE(dec.codecName(), nullptr);
        if (c.codec == AV_CODEC_ID_VP9) {
            EXPECT_STREQ(dec.codecName(), "libvpx-vp9");
        }
        // A decoded packet reports its whole length as the result; other outcomes in these tests
        // are 0 for a dropped packet and a negative value for a failure.
        for (auto& p : dm.packets()) EXPECT_EQ(dec.decode(p.packet), p.packet.length);
        auto pics = sink.take();
        // Packets without reordering give one picture each, in order.
        ASSERT_EQ(pics.size(), dm.packets().size());
        for (size_t i = 0; i < pics.size(); ++i) {
            EXPECT_EQ(pics[i].width, 160);
            EXPECT_EQ(pics[i].height, 120);
            EXPECT_EQ(pics[i].format, ZPLAYER_FORMAT_I420);
            EXPECT_TRUE(pics[i].planesOk);
            // Time stamp and sequence number must travel from the packet to its own picture, which
            // shows that none was swapped or repeated.
            EXPECT_EQ(pics[i].pts, dm.packets()[i].packet.pts);
            EXPECT_EQ(pics[i].seq, dm.packets()[i].packet.seq);
        }
        dec.close();
        EXPECT_EQ(dec.decode(dm.packets()[0].packet), -1);
    }
}

TEST_F(VideoDecoderTest, PlanarAlphaBecomesRgba) {
    // Half-transparent red, decoded as 4:2:0 with alpha, delivered as packed RGBA.
    std::string file = dir.file("alpha.mkv");
    // Halving the alpha of 255 gives about 128, and FFV1 is lossless, so the value reaches the
    // decoder unchanged.
    ASSERT_TRUE(
        runFfmpeg("-f lavfi -i color=c=red:size=64x48:rate=10,format=rgba,colorchannelmixer=aa=0.5 -t 0.3 "
                  "-vf format=yuva420p -c:v ffv1 " +
                  file));
    Demuxed dm;
    ASSERT_TRUE(dm.open(file, AVMEDIA_TYPE_VIDEO));
    FFmpeg_VideoDecoder dec;
    CollectSink sink;
    dec.setSink(&sink);
    // The stream is passed along because FFV1 leaves the picture size to the container.
    ASSERT_TRUE(dec.open(AV_CODEC_ID_FFV1, dm.stream()));
    for (auto& p : dm.packets()) dec.decode(p.packet);
    auto pics = sink.take();
    ASSERT_EQ(pics.size(), dm.packets().size());
    for (auto& p : pics) {
        EXPECT_EQ(p.format, ZPLAYER_FORMAT_RGBA);
        EXPECT_EQ(p.width, 64);
        EXPECT_TRUE(p.planesOk);
        // The limits leave room for rounding in the colour conversion. Red above 200 at half alpha
        // also shows that the colour is not multiplied by the alpha, which would bring it down to
        // about 128.
        EXPECT_GT(p.rgba[0], 200);  // red
        EXPECT_LT(p.rgba[1], 60);
        EXPECT_NEAR(p.rgba[3], 128, 8);  // alpha kept
    }
}

// Counts pictures per packet index while walking the stream with a level plan.
TEST_F(VideoDecoderTest, SkipLevelsDropWhatTheyShould) {
    // I/P/B with non-reference B pictures; key frame every 10.
    std::string file = make("bf.ts",
                            "-c:v libx264 -preset ultrafast -bf 2 -b_strategy 0 -x264-params b-pyramid=none "
                            "-g 10 -keyint_min 10 -sc_threshold 0 -pix_fmt yuv420p -f mpegts");
    Demuxed dm;
    ASSERT_TRUE(dm.open(file, AVMEDIA_TYPE_VIDEO));
    const size_t n = dm.packets().size();
    int keys = 0;
    for (auto& p : dm.packets()) keys += p.packet.key;
    ASSERT_GE(keys, 2);

    // Each level gets a fresh decoder over the same packets, so the counts differ by level alone.
    // The level is set before the first packet and must still be in force after the last.
    auto runAt = [&](int level) {
        FFmpeg_VideoDecoder dec;
        CollectSink sink;
        dec.setSink(&sink);
        EXPECT_TRUE(dec.open(AV_CODEC_ID_H264));
        dec.setRequestedLevel(level);  // raising applies to the very next packet
        for (auto& p : dm.packets()) dec.decode(p.packet);
        dec.flush();
        EXPECT_EQ(dec.currentLevel(), level);
        return sink.take().size();
    };
    size_t all = runAt(0);
    size_t level1 = runAt(1);
    size_t level5 = runAt(5);
    EXPECT_GE(all, n - 3);       // the last pictures may wait for reordering
    EXPECT_LT(level1, all - 5);  // non-reference pictures skipped
    // More pictures than key frames means that the P pictures still come through at this level.
    EXPECT_GT(level1, static_cast<size_t>(keys));
    // Intra pictures only (the last may still sit in the reorder delay).
    EXPECT_LE(level5, static_cast<size_t>(keys));
    EXPECT_GE(level5, static_cast<size_t>(keys - 1));
}

// Raising the level works at once, but lowering must wait: pictures in the middle of a group may
// refer to ones that were skipped, and only a key frame starts afresh.
TEST_F(VideoDecoderTest, LoweringWaitsForKeyFrame) {
    std::string file = make("k.ts", kH264);
    Demuxed dm;
    ASSERT_TRUE(dm.open(file, AVMEDIA_TYPE_VIDEO));
    FFmpeg_VideoDecoder dec;
    CollectSink sink;
    dec.setSink(&sink);
    ASSERT_TRUE(dec.open(AV_CODEC_ID_H264));
    dec.setRequestedLevel(3);
    auto& pk = dm.packets();
    dec.decode(pk[0].packet);
    EXPECT_EQ(dec.currentLevel(), 3);
    EXPECT_EQ(LogLines::count("Zplayer A-V sync level ZPLAYER_SKIP_LEVEL3"), 1);
    dec.setRequestedLevel(0);
    for (int i = 1; i < 10; ++i) {
        // Guards the premise of the loop: a key frame among packets 1 to 9 would rightly lower the
        // level early.
        ASSERT_FALSE(pk[static_cast<size_t>(i)].packet.key);
        dec.decode(pk[static_cast<size_t>(i)].packet);
        EXPECT_EQ(dec.currentLevel(), 3) << i;
    }
    ASSERT_TRUE(pk[10].packet.key);
    dec.decode(pk[10].packet);
    EXPECT_EQ(dec.currentLevel(), 0);
    // One line for the whole change, although nine packets passed while the request was pending.
    EXPECT_EQ(LogLines::count("Zplayer A-V sync level ZPLAYER_SKIP_NONE"), 1);
}

// In HEVC, pictures that follow a key frame in the stream but are shown before it may refer to
// pictures from before that key frame. After level 5 those were skipped, so packets older than the
// key frame must go.
TEST_F(VideoDecoderTest, LeavingLevel5OnHevcDropsOlderPackets) {
    std::string file = make("h.ts", kHevc);
    Demuxed dm;
    ASSERT_TRUE(dm.open(file, AVMEDIA_TYPE_VIDEO));
    auto& pk = dm.packets();
    ASSERT_TRUE(pk[10].packet.key);
    FFmpeg_VideoDecoder dec;
    CollectSink sink;
    dec.setSink(&sink);
    ASSERT_TRUE(dec.open(AV_CODEC_ID_HEVC));
    dec.setRequestedLevel(5);
    for (int i = 0; i < 5; ++i) dec.decode(pk[static_cast<size_t>(i)].packet);
    dec.setRequestedLevel(0);
    // Only the copy's time stamp is changed. The key frame at 10000 becomes the limit against
    // which the next two packets are judged.
    MediaPacket key = pk[10].packet;
    key.pts = 10000;
    EXPECT_GT(dec.decode(key), 0);
    EXPECT_EQ(dec.currentLevel(), 0);
    MediaPacket older = pk[11].packet;
    older.pts = 9999;
    EXPECT_EQ(dec.decode(older), 0);  // dropped without decoding
    EXPECT_EQ(LogLines::count("should drop packet pts = 9999"), 1);
    // The same bytes as the dropped packet with a later time stamp, so the time stamp alone
    // decides between 0 and a decoded packet.
    MediaPacket newer = pk[11].packet;
    newer.pts = 10040;
    EXPECT_GT(dec.decode(newer), 0);

    // The same on H.264 drops nothing.
    std::string f264 = make("k.ts", kH264);
    Demuxed d264;
    ASSERT_TRUE(d264.open(f264, AVMEDIA_TYPE_VIDEO));
    // No sink is set, since only the return value matters here.
    FFmpeg_VideoDecoder avc;
    ASSERT_TRUE(avc.open(AV_CODEC_ID_H264));
    avc.setRequestedLevel(5);
    avc.decode(d264.packets()[0].packet);
    avc.setRequestedLevel(0);
    MediaPacket k2 = d264.packets()[10].packet;
    k2.pts = 10000;
    avc.decode(k2);
    MediaPacket o2 = d264.packets()[11].packet;
    o2.pts = 9999;
    EXPECT_GT(avc.decode(o2), 0);
}

TEST_F(VideoDecoderTest, DamagedPacketsAreDroppedAndDecodingRecoversAtKeyFrame) {
    std::string file = make("k.ts", kH264);
    Demuxed dm;
    ASSERT_TRUE(dm.open(file, AVMEDIA_TYPE_VIDEO));
    auto& pk = dm.packets();
    FFmpeg_VideoDecoder dec;
    CollectSink sink;
    dec.setSink(&sink);
    ASSERT_TRUE(dec.open(AV_CODEC_ID_H264));
    for (int i = 0; i < 3; ++i) dec.decode(pk[static_cast<size_t>(i)].packet);
    sink.take();

    // Garbage, a NAL unit that claims a slice but holds noise, and an empty packet.
    std::vector<uint8_t> garbage(300);
    // A fixed pattern (11, 48, 85 and so on, cut to a byte) rather than random noise, so each run
    // feeds the same bytes.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    // A start code, then a header byte that announces an H.264 key picture slice, then filler that
    // is no valid slice header.
    std::vector<uint8_t> badSlice = {0, 0, 0, 1, 0x65, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    int failures = 0;
    for (auto* bytes : {&garbage, &badSlice}) {
        // Time stamp and the other fields come from a real packet; only the data and its length
        // are replaced.
        MediaPacket bad = pk[3].packet;
        bad.data = bytes->data();
        bad.length = static_cast<int32_t>(bytes->size());
        int r = dec.decode(bad);
        EXPECT_LE(r, static_cast<int>(bytes->size()));
        failures += r < 0;
    }
    // One failure is enough, because a decoder may pass over bytes without a start code and report
    // no error. Each failure that is reported must have left a log line.
    EXPECT_GE(failures, 1);
    EXPECT_GE(LogLines::count("Decode video frame"), failures);
    MediaPacket empty = pk[4].packet;
    empty.data = nullptr;
    empty.length = 0;
    // The result is left open. FFmpeg itself takes a packet without data as the end of the stream,
    // so the good packets below also show that decoding goes on after it.
    dec.decode(empty);
    // A truncated packet: whatever comes out, nothing reads past its end.
    MediaPacket cut = pk[5].packet;
    cut.length /= 3;
    dec.decode(cut);
    sink.take();

    // Packets 6 to 9 are never fed. Starting at key frame 10 needs nothing from before the damage,
    // so all 15 packets of a 25 picture clip must give their picture.
    for (size_t i = 10; i < pk.size(); ++i) EXPECT_EQ(dec.decode(pk[i].packet), pk[i].packet.length) << i;
    auto pics = sink.take();
    ASSERT_EQ(pics.size(), pk.size() - 10);
    for (size_t i = 0; i < pics.size(); ++i) {
        EXPECT_EQ(pics[i].width, 160);
        EXPECT_EQ(pics[i].pts, pk[10 + i].packet.pts);
    }
}

TEST_F(VideoDecoderTest, LevelFlushAndCloseFromOtherThreadsWhileDecoding) {
    std::string file = make("k.ts", kH264);
    Demuxed dm;
    ASSERT_TRUE(dm.open(file, AVMEDIA_TYPE_VIDEO));
    // The time stamps that may come out; a picture with another one would not belong to any packet
    // fed.
    std::set<int64_t> fed;
    for (auto& p : dm.packets()) fed.insert(p.packet.pts);
    FFmpeg_VideoDecoder dec;
    CollectSink sink;
    dec.setSink(&sink);
    ASSERT_TRUE(dec.open(AV_CODEC_ID_H264));
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::vector<Picture> seen;  // the decode thread's until it is joined
    std::thread decoder([&] {
        while (!stop) {
            for (auto& p : dm.packets()) {
                // Once the other thread has closed the decoder, this thread opens it again. The
                // packet that met the closed decoder is not repeated, so gaps are expected and
                // only the pictures that do come out are checked.
                if (dec.decode(p.packet) < 0 && !dec.isOpen()) dec.open(AV_CODEC_ID_H264);
            }
            auto pics = sink.take();
            seen.insert(seen.end(), pics.begin(), pics.end());
            delivered += static_cast<int>(pics.size());
        }
    });
    std::thread other([&] {
        // Interference starts once pictures flow.
        zplayer_test::waitFor([&] { return delivered.load() > 0; });
        // Walks through levels 0 to 5 ten times, with 20 flushes and 6 closes, so that they land
        // at varying points of a running decode.
        for (int i = 0; i < 60; ++i) {
            dec.setRequestedLevel(i % 6);
            if (i % 3 == 0) dec.flush();
            if (i % 10 == 0) dec.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        stop = true;
    });
    // This thread must be joined first, as it sets the stop flag that ends the decode loop. After
    // both joins the list of seen pictures can be read without a lock.
    other.join();
    decoder.join();
    // Every picture that came out meanwhile is a whole picture of a packet that went in.
    ASSERT_FALSE(seen.empty());
    for (const Picture& p : seen) {
        ASSERT_EQ(p.width, 160);
        ASSERT_EQ(p.height, 120);
        ASSERT_TRUE(p.planesOk);
        ASSERT_EQ(fed.count(p.pts), 1u) << p.pts;
    }
    // And the decoder is whole afterwards: from the first key frame, one picture per packet.
    if (!dec.isOpen()) {
        ASSERT_TRUE(dec.open(AV_CODEC_ID_H264));
    }
    // The last level requested above was 5 (59 % 6). The return to 0 takes effect at a key frame,
    // which the first packet is, so no picture of the final pass is skipped.
    dec.setRequestedLevel(0);
    dec.flush();
    // Emptied after the flush, so that pictures left from the concurrent part do not enter the
    // count below.
    sink.take();
    for (auto& p : dm.packets()) EXPECT_EQ(dec.decode(p.packet), p.packet.length);
    auto pics = sink.take();
    ASSERT_EQ(pics.size(), dm.packets().size());
    for (size_t i = 0; i < pics.size(); ++i) EXPECT_EQ(pics[i].pts, dm.packets()[i].packet.pts) << i;
}

}  // namespace
