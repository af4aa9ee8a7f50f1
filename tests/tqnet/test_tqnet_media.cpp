// Media frames: Annex B video at the file's rate and size, audio types, the
// media switch, missing media.
#include "tqnet_fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace tqnet_test;

namespace {

// Decodes one Annex B key frame; {width, height}, or {0, 0} when it cannot.
std::pair<int, int> decoded_size(const std::vector<uint8_t>& annexb) {
    // Each step runs only if the ones before it worked, and a failure leaves the size at {0, 0}.
    // The free functions accept null pointers, so one exit serves all cases.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::pair<int, int> size{0, 0};
    if (ctx && pkt && frame && avcodec_open2(ctx, codec, nullptr) == 0 &&
        av_new_packet(pkt, static_cast<int>(annexb.size())) == 0) {
        // Copied into a packet from av_new_packet because the decoder may read past the end of the
        // data, and that call adds the padding for it.
        memcpy(pkt->data, annexb.data(), annexb.size());
        // A decoder may hold a frame back until it sees more input. The null packet says that
        // nothing follows, so the single frame comes out.
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_send_packet(ctx, nullptr) == 0 &&
            avcodec_receive_frame(ctx, frame) == 0)
            size = {frame->width, frame->height};
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return size;
}

// Annex B (starts with a start code) and holds an SPS before its IDR slice.
bool annexb_with_sps(const std::vector<uint8_t>& d) {
    // Accepts the three-byte start code 00 00 01 and the four-byte 00 00 00 01. The size check
    // comes first so that d[3] can be read.
    if (d.size() < 5 || d[0] != 0 || d[1] != 0 || !(d[2] == 1 || (d[2] == 0 && d[3] == 1))) return false;
    bool sps = false;
    // A four-byte start code is found one position later, by its last three bytes. The bound keeps
    // d[i + 3], the byte after the start code, inside the data.
    for (size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        // The low five bits of the NAL header are its type: 0x67 gives 7, an SPS, and 0x65 gives
        // 5, an IDR slice.
        int type = d[i + 3] & 0x1f;
        if (type == 7) sps = true;
        // The first IDR slice decides, since an SPS behind it would come too late for the decoder.
        // Data without an IDR slice gives false.
        if (type == 5) return sps;
    }
    return false;
}

}  // namespace

// The file has 20 frames, so 45 frames cross its end twice, at frames 20 and 40. Key frames, time
// steps and contents must go on there without a break.
TEST_F(TqnetTest, LiveFramesArriveAtTheFilesRateAndSize) {
    std::string sid = open_session(kSnAac, TQNVD_PLAY_LIVE);
    // Two and a quarter passes of the one-second file.
    ASSERT_TRUE(Recorder::get().wait_video_frames(sid, 45, 8000));
    auto v = Recorder::get().frames(sid);
    ASSERT_GE(v.size(), 45u);

    for (size_t i = 0; i < 45; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(TQNVD_FRAME_H264, v[i].type);
        EXPECT_FALSE(v[i].has_desc);
        EXPECT_EQ(i % 10 == 0 ? 1 : 0, v[i].key) << "a key frame every 10 frames, as in the file";
        if (v[i].key) {
            EXPECT_TRUE(annexb_with_sps(v[i].data)) << "key frames carry their parameter sets";
        }
        if (i > 0) {
            EXPECT_NEAR(50, v[i].dts - v[i - 1].dts, 1) << "output clock at 20 fps, across the loop too";
        }
    }
    EXPECT_EQ(std::make_pair(kWidth, kHeight), decoded_size(v[0].data));
    // The next pass repeats the file frame for frame.
    for (size_t i = 0; i < kFps; ++i) EXPECT_EQ(v[i].data, v[i + kFps].data) << i;
    // Real-time pace: 40 frames take two seconds.
    int64_t span = v[44].at_ms - v[4].at_ms;
    EXPECT_GT(span, 1800);
    EXPECT_LT(span, 2300);
}

TEST_F(TqnetTest, AudioFramesCarryTheirTypeAndFormat) {
    struct Case {
        const char* sn;
        int type;
        int bits;
    };
    const Case cases[] = {
        {kSnAac, TQNVD_FRAME_AAC, 16}, {kSnAlaw, TQNVD_FRAME_PCM_ALAW, 8}, {kSnMulaw, TQNVD_FRAME_PCM_MULAW, 8}};
    std::vector<std::string> sids;
    // All three sessions are opened before any is checked, so they run at the same time and a
    // mix-up between cameras would show.
    for (const Case& c : cases) sids.push_back(open_session(c.sn, TQNVD_PLAY_LIVE));
    for (size_t i = 0; i < sids.size(); ++i) {
        SCOPED_TRACE(cases[i].sn);
        ASSERT_TRUE(Recorder::get().wait(sids[i], [](const std::vector<Event>&, const std::vector<Frame>& f) {
            size_t audio = 0;
            // Only audio frames come with a description, so counting the descriptions counts the
            // audio.
            for (const Frame& x : f) audio += x.has_desc;
            return audio >= 5;
        }));
        for (const Frame& f : Recorder::get().frames(sids[i], false)) {
            if (f.type == TQNVD_FRAME_H264) continue;
            EXPECT_EQ(cases[i].type, f.type);
            ASSERT_TRUE(f.has_desc);
            EXPECT_EQ(8000, f.desc.sample_rate);
            EXPECT_EQ(1, f.desc.channels);
            EXPECT_EQ(cases[i].bits, f.desc.bits_per_sample);
            // An ADTS header without CRC has 7 bytes. This stops the test before the header bytes
            // below are read from a frame that is too short.
            ASSERT_GT(f.data.size(), 7u);
            if (f.type == TQNVD_FRAME_AAC) {
                EXPECT_EQ(0xff, f.data[0]);
                EXPECT_EQ(0xf1, f.data[1]) << "ADTS, MPEG-4, no CRC";
                // The ADTS frame length has 13 bits, spread over three bytes, and includes the
                // header. Bytes 0x40, 0x0c, 0x9f give 0 + 96 + 4 = 100.
                size_t adts_len = ((f.data[3] & 3u) << 11) | (f.data[4] << 3) | (f.data[5] >> 5);
                EXPECT_EQ(f.data.size(), adts_len);
            }
        }
    }
}

// Does not use open_session, which switches the media on at once and would hide the state before
// it.
TEST_F(TqnetTest, MediaSwitchStartsAndStopsFrames) {
    admit(kSnAac);
    std::string sid = new_sid();
    ASSERT_EQ(TQNET_OK, TQNVDCreateSession(sid.c_str(), kSnAac, 1, 2, TQNVD_PLAY_LIVE, 1, 1, 3, "u", "r", "u", ""));
    TQNetTestSession st{};
    ASSERT_EQ(TQNET_OK, tqnet_test_get_session(sid.c_str(), &st));
    EXPECT_EQ(0, st.media_on);
    EXPECT_EQ(0, st.frames);

    ASSERT_EQ(TQNET_OK, TQNVDMediaDataCallbackSwitch(sid.c_str(), 1));
    ASSERT_TRUE(Recorder::get().wait_video_frames(sid, 3));
    EXPECT_EQ(1, Recorder::get().frames(sid)[0].key) << "the stream starts with a key frame";
    ASSERT_EQ(TQNET_OK, TQNVDMediaDataCallbackSwitch(sid.c_str(), 0));
    // Frames may still arrive until the session has taken the switch. The condition is checked at
    // the start, on each new event or frame, and once more at the timeout, so it also works when
    // nothing arrives any more.
    ASSERT_TRUE(Recorder::get().wait(sid, [&](const std::vector<Event>&, const std::vector<Frame>&) {
        TQNetTestSession s{};
        return tqnet_test_get_session(sid.c_str(), &s) == TQNET_OK && s.media_on == 0;
    }));
    size_t n = Recorder::get().frames(sid, false).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing may arrive meanwhile
    EXPECT_EQ(n, Recorder::get().frames(sid, false).size());
}

// The refusal must leave no trace: no session is counted, and the id is unknown to later calls.
TEST_F(TqnetTest, CameraWithoutMediaIsRefused) {
    admit(kSnNoMedia);
    std::string sid = new_sid();
    EXPECT_EQ(TQNET_ERR_NO_MEDIA,
              TQNVDCreateSession(sid.c_str(), kSnNoMedia, 1, 2, TQNVD_PLAY_LIVE, 1, 1, 3, "u", "r", "u", ""));
    EXPECT_EQ(0, tqnet_test_session_count());
    EXPECT_EQ(TQNET_ERR_NO_SESSION, TQNVDMediaDataCallbackSwitch(sid.c_str(), 1));
}
