// Remux through the exports: an HLS recording served on 127.0.0.1 copied to
// MP4 (compared with "ffmpeg -c copy"), progress, start and end limits,
// cancelling, and the results of bad calls.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media_fixture.h"
#include "zplayer_remux.h"

namespace {

using namespace std::chrono_literals;
using orv_test::runFfmpeg;
using zplayer_test::TempDir;
using zplayer_test::waitFor;

// A plain HTTP server for one folder on 127.0.0.1; segment requests can be
// slowed down. It ends when the test closes its stdin.
class HttpFolder {
public:
    // Writes the server script next to the served folder, starts python3 on it and reads the
    // chosen port from its first line of output. When a step fails, the port stays 0, so tests
    // must check port() before they build a URL.
    HttpFolder(const std::string& root, double segmentDelayS) {
        std::string script = root + "/../serve_" + std::to_string(getpid()) + ".py";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the script before python3 opens it. The script binds port 0, so the system picks a free
        // port and parallel runs cannot collide on a fixed one.
        std::ofstream(script) << R"PY(
import http.server, os, sys, threading, time
root, delay = sys.argv[1], float(sys.argv[2])
class H(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        if self.path.endswith('.ts') and delay > 0:
            time.sleep(delay)
        return super().do_GET()
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
srv.daemon_threads = True
print(srv.server_address[1], flush=True)
def watch():
    sys.stdin.read()
    os._exit(0)
threading.Thread(target=watch, daemon=True).start()
srv.serve_forever()
)PY";
        // Index 0 is the read end, index 1 the write end: "in" feeds the child's stdin, "out"
        // carries its stdout back.
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The child must drop its copy of the write end. If it kept one, its read of stdin
            // would not reach end of file when the parent closes m_stdin, and the watch thread
            // would wait on.
            close(in[1]);
            close(out[0]);
            std::string d = std::to_string(segmentDelayS);
            execlp("python3", "python3", script.c_str(), root.c_str(), d.c_str(), (char*)nullptr);
            // Reached only when execlp fails. _exit leaves without running the parent's exit
            // handlers or flushing its copied stdio buffers in the child; the parent then reads
            // end of file and keeps port 0.
            _exit(127);
        }
        close(in[0]);
        // With the parent's copy of the write end closed, a child that dies before printing gives
        // fgets an end of file instead of blocking it.
        close(out[1]);
        m_stdin = in[1];
        FILE* f = fdopen(out[0], "r");
        char line[64] = {0};
        // Blocks until the script prints its port, which it does after the socket is bound and
        // listening. A request sent right after the constructor is therefore accepted; "40213\n"
        // becomes 40213.
        if (f && fgets(line, sizeof line, f)) m_port = std::atoi(line);
        if (f) fclose(f);
        m_script = script;
    }
    // Closing the pipe ends the script's stdin read and SIGTERM covers a child that has not got
    // that far. waitpid then reaps it, so no zombie stays behind and the script file is removed
    // after its process is gone.
    ~HttpFolder() {
        if (m_stdin >= 0) close(m_stdin);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::remove(m_script.c_str());
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path; }
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    // Write end of the child's stdin. It is held open for the object's life; if the test process
    // dies, the system closes it and the server still ends.
    int m_stdin = -1;
    int m_port = 0;
    std::string m_script;
};

// What a media file holds, with the three vectors indexed by stream number. A file that cannot be
// opened leaves them empty, so tests assert the size before indexing.
struct Probe {
    std::vector<AVMediaType> types;
    std::vector<AVCodecID> codecs;
    std::vector<int> packets;
    double duration = 0;
    // Time of the first packet in file order that has a time stamp, whichever stream it belongs
    // to; -1 while none was seen.
    int64_t firstPtsMs = -1;
};
Probe probe(const std::string& file) {
    Probe p;
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, file.c_str(), nullptr, nullptr) < 0) return p;
    avformat_find_stream_info(f, nullptr);
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        p.types.push_back(f->streams[i]->codecpar->codec_type);
        p.codecs.push_back(f->streams[i]->codecpar->codec_id);
    }
    p.packets.assign(f->nb_streams, 0);
    // The container duration is in microseconds: 4000000 becomes 4.0 seconds.
    p.duration = f->duration / 1e6;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(f, pkt) >= 0) {
        // Counts by reading the whole file rather than trusting a header, so a lost or doubled
        // packet shows up when two files are compared.
        ++p.packets[pkt->stream_index];
        if (p.firstPtsMs < 0 && pkt->pts != AV_NOPTS_VALUE)
            p.firstPtsMs = av_rescale_q(pkt->pts, f->streams[pkt->stream_index]->time_base, AVRational{1, 1000});
        // av_read_frame hands over a new reference on each call; without this the packet data
        // would leak.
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

// Records the callback's (state, percent) pairs. The test polls while a copy is still reporting,
// hence the lock. State 1 is progress, 0 a finished copy and -1 a failed one. The object must
// outlive the copy it was passed to.
struct Progress {
    std::mutex mu;
    std::vector<std::pair<int32_t, int64_t>> calls;
    // Static, so that it fits the plain function pointer of the C interface; the object comes back
    // through the user pointer.
    static void cb(int32_t state, int64_t percent, void* user) {
        auto* p = static_cast<Progress*>(user);
        std::lock_guard<std::mutex> lk(p->mu);
        p->calls.emplace_back(state, percent);
    }
    std::vector<std::pair<int32_t, int64_t>> copy() {
        std::lock_guard<std::mutex> lk(mu);
        return calls;
    }
    // True once the last call is a final state, be it success or failure, so callers still check
    // which one it was. It locks through copy() and must not be called with mu held, as the mutex
    // is not recursive.
    bool ended() {
        auto c = copy();
        return !c.empty() && (c.back().first == 0 || c.back().first == -1);
    }
};

class RemuxTest : public ::testing::Test {
protected:
    // Makes the recordings once for the whole suite. The tests read them and write their output
    // under other names, so they do not depend on the order they run in.
    static void SetUpTestSuite() {
        dir = new TempDir;
        mkdir(dir->file("hls").c_str(), 0755);
        // 4 s, a key frame and a segment every second.
        ASSERT_TRUE(
            runFfmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=sample_rate=16000 -t 4 "
                      "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -c:a aac -f hls -hls_time 1 "
                      "-hls_list_size 0 -hls_playlist_type vod " +
                      dir->file("hls/index.m3u8")));
        // The same, AES-128 encrypted; its key URI leads nowhere, the key comes from the caller.
        mkdir(dir->file("enc").c_str(), 0755);
        // The raw 16 key bytes. The table of results passes the same key in hex, where '0' is 30
        // and 'a' is 61.
        std::ofstream(dir->file("k.key"), std::ios::binary).write("0123456789abcdef", 16);
        // The first line is the key URI that ffmpeg writes into the playlist, the second the file
        // it reads the key from while encrypting.
        std::ofstream(dir->file("k.info")) << "http://127.0.0.1:1/k.key\n" << dir->file("k.key") << "\n";
        ASSERT_TRUE(
            runFfmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -t 2 -c:v libx264 -g 25 -f hls -hls_time 1 "
                      "-hls_list_size 0 -hls_playlist_type vod -hls_key_info_file " +
                      dir->file("k.info") + " " + dir->file("enc/index.m3u8")));
    }
    static void TearDownTestSuite() { delete dir; }
    static TempDir* dir;
};
TempDir* RemuxTest::dir = nullptr;

TEST_F(RemuxTest, HlsOverHttpEqualsAStreamCopyAndReportsProgress) {
    HttpFolder http(dir->file("hls"), 0);
    ASSERT_GT(http.port(), 0);
    const std::string out = dir->file("remux.mp4"), ref = dir->file("ref.mp4");
    // The reference copy reads the same URL as the export, so differences between the two files
    // come from the copying and not from the source.
    ASSERT_TRUE(runFfmpeg("-i " + http.url("index.m3u8") + " -c copy " + ref));

    void* t = VX_CLOUD_Transcode_create();
    ASSERT_NE(t, nullptr);
    Progress pr;
    // With a callback the call returns while the copy goes on, so 0 here means started, not
    // finished.
    ASSERT_EQ(VX_CLOUD_Trancode_startRemux(t, http.url("index.m3u8").c_str(), 0, 0, nullptr, 0, out.c_str(),
                                           &Progress::cb, &pr),
              0);
    ASSERT_TRUE(waitFor([&] { return pr.ended(); }));
    EXPECT_EQ(VX_CLOUD_Transcode_close(t), 0);

    auto calls = pr.copy();
    // Four calls are the least that show two rising progress values, then (1, 100), then (0, 0).
    // This also keeps the indexes counted from the end in range.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[calls.size() - 2], std::make_pair(1, int64_t{100}));
    EXPECT_EQ(calls.back(), std::make_pair(0, int64_t{0}));
    // Leaves out the last two calls, checked above. The others must stay at 99 or less and rise
    // strictly, so 100 is kept for a completed copy and no value is repeated.
    for (size_t i = 0; i + 2 < calls.size(); ++i) {
        EXPECT_EQ(calls[i].first, 1);
        EXPECT_LE(calls[i].second, 99);
        if (i) {
            EXPECT_GT(calls[i].second, calls[i - 1].second);
        }
    }
    // The last value before 100 must be near the end; a copy that jumped from, say, 40 to 100
    // would fail here.
    EXPECT_GE(calls[calls.size() - 3].second, 90);

    Probe a = probe(out), b = probe(ref);
    EXPECT_EQ(a.types, b.types);
    EXPECT_EQ(a.codecs, b.codecs);
    EXPECT_EQ(a.packets, b.packets);
    EXPECT_NEAR(a.duration, b.duration, 0.1);
    EXPECT_NEAR(a.duration, 4.0, 0.15);
}

TEST_F(RemuxTest, StartAndEndLimitTheCopyAndRebaseIt) {
    const std::string out = dir->file("part.mp4");
    void* t = VX_CLOUD_Transcode_create();
    // Without a callback the call returns after the copy has ended, so the output can be probed at
    // once.
    ASSERT_EQ(VX_CLOUD_Trancode_startRemux(t, dir->file("hls/index.m3u8").c_str(), 1500, 3000, nullptr, 0, out.c_str(),
                                           nullptr, nullptr),
              0);
    VX_CLOUD_Transcode_close(t);
    Probe p = probe(out);
    ASSERT_EQ(p.types.size(), 2u);
    // The copy's times must start near 0. Times carried over from the source would begin at 1000
    // ms or later.
    EXPECT_LE(p.firstPtsMs, 50);
    // From the key frame at 1 s to the key frame at or past 1.5 s of output.
    EXPECT_GE(p.duration, 1.4);
    EXPECT_LE(p.duration, 2.2);
    // The whole recording has 4 s x 25 frames = 100 video packets, so fewer than 100 proves that
    // the limits cut something.
    EXPECT_LT(p.packets[0], 100);
}

TEST_F(RemuxTest, StartIsHonouredWhenTheInputHasNoStartTime) {
    // WAV carries no start time; the copy must still begin at 2 s, not at 0.
    const std::string in = dir->file("tone.wav"), out = dir->file("tail.wav");
    ASSERT_TRUE(runFfmpeg("-f lavfi -i sine=sample_rate=8000 -t 4 -c:a pcm_s16le " + in));
    void* t = VX_CLOUD_Transcode_create();
    // An end of 0 sets no end limit: the copy runs from 2000 ms to the end of the 4 s tone.
    ASSERT_EQ(VX_CLOUD_Trancode_startRemux(t, in.c_str(), 2000, 0, nullptr, 0, out.c_str(), nullptr, nullptr), 0);
    VX_CLOUD_Transcode_close(t);
    Probe p = probe(out);
    ASSERT_EQ(p.types.size(), 1u);
    // 4 s less the 2 s skipped leaves 2 s; an ignored start would give 4 s.
    EXPECT_NEAR(p.duration, 2.0, 0.15);
}

TEST_F(RemuxTest, DiscontinuityKeepsTheCopyContinuous) {
    // Two 2 s recordings, each with its own time stamps from the start, joined
    // by a discontinuity: the second half's time stamps go back by 2 s.
    mkdir(dir->file("disc").c_str(), 0755);
    const std::string enc =
        " -t 2 -c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -c:a aac -f hls -hls_time 1 "
        "-hls_list_size 0 -hls_playlist_type vod ";
    // Two separate encoder runs with equal settings, so that each starts its time stamps afresh
    // and both have the same packet counts.
    for (const char* part : {"a", "b"})
        ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=sample_rate=16000" + enc +
                              "-hls_segment_filename " + dir->file("disc/" + std::string(part) + "%d.ts") + " " +
                              dir->file("disc/" + std::string(part) + ".m3u8")));
    std::ofstream(dir->file("disc/index.m3u8"))
        << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
           "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:1.0,\na0.ts\n#EXTINF:1.0,\na1.ts\n#EXT-X-DISCONTINUITY\n"
           "#EXTINF:1.0,\nb0.ts\n#EXTINF:1.0,\nb1.ts\n#EXT-X-ENDLIST\n";
    const std::string out = dir->file("disc.mp4");
    void* t = VX_CLOUD_Transcode_create();
    Progress pr;
    ASSERT_EQ(VX_CLOUD_Trancode_startRemux(t, dir->file("disc/index.m3u8").c_str(), 0, 0, nullptr, 0, out.c_str(),
                                           &Progress::cb, &pr),
              0);
    ASSERT_TRUE(waitFor([&] { return pr.ended(); }));
    EXPECT_EQ(VX_CLOUD_Transcode_close(t), 0);
    // ended() is also true for a failed copy, so the final state is checked here.
    ASSERT_EQ(pr.copy().back(), std::make_pair(0, int64_t{0}));

    Probe whole = probe(out), half = probe(dir->file("disc/a.m3u8"));
    ASSERT_EQ(whole.types.size(), 2u);
    ASSERT_EQ(half.packets.size(), 2u);
    // Without the fix the second half lands on top of the first (about 2 s);
    // each half's audio may run a frame or two past its video.
    EXPECT_NEAR(whole.duration, 4.0, 0.25);
    // Each half has 2 s x 25 = 50 video packets, so about 100 are expected; the margin of 2 allows
    // for packets at the edges of the joint.
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(whole.packets[i], 2 * half.packets[i], 2) << "stream " << i;
}

TEST_F(RemuxTest, CancelEndsWithinASecondAndLeavesNoFile) {
    HttpFolder slow(dir->file("hls"), 1.0);  // every segment takes 1 s
    ASSERT_GT(slow.port(), 0);
    const std::string out = dir->file("cancel.mp4");
    void* t = VX_CLOUD_Transcode_create();
    Progress pr;
    ASSERT_EQ(VX_CLOUD_Trancode_startRemux(t, slow.url("index.m3u8").c_str(), 0, 0, nullptr, 0, out.c_str(),
                                           &Progress::cb, &pr),
              0);
    // The delay applies to segments and not to the playlist, but opening the input may take
    // several segments, hence the long limit.
    ASSERT_TRUE(waitFor([&] { return exists(out); }, 8000ms));  // header written, a segment read blocks
    std::this_thread::sleep_for(300ms);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(VX_CLOUD_Transcode_stopRemux(t), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
    // Checked straight after the stop, so stopRemux must have removed the partial file by the time
    // it returns.
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(pr.ended());  // a cancelled copy reports nothing at its end
    // Cancelled for good: a new start copies nothing.
    EXPECT_EQ(VX_CLOUD_Trancode_startRemux(t, dir->file("hls/index.m3u8").c_str(), 0, 0, nullptr, 0, out.c_str(),
                                           nullptr, nullptr),
              -1);
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(VX_CLOUD_Transcode_close(t), 0);
}

// Runs one table of inputs on a new handle per case, then the three calls with a null handle.
TEST_F(RemuxTest, ResultsOfCallsAndInputs) {
    struct Case {
        const char* name;
        std::string url;
        int64_t start, end;
        const char* key;
        int keyType;
        bool async;
        int expected;       // the call's result
        int32_t lastState;  // last callback state (async), 99 for none
    };
    const std::string local = dir->file("hls/index.m3u8");
    // Shows where a failure is reported. Without a callback it is the call's own result, -1. With
    // one, the call returns 0 because the copy has started, and the failure arrives as a last
    // callback of (-1, 0).
    const std::vector<Case> cases = {
        {"whole local copy without a callback", local, 0, 0, nullptr, 0, false, 0, 99},
        {"unknown key type is ignored", local, 0, 0, "00112233445566778899aabbccddeeff", 7, false, 0, 99},
        {"encrypted recording with its key", dir->file("enc/index.m3u8"), 0, 0, "30313233343536373839616263646566", 2,
         false, 0, 99},
        {"encrypted recording with a wrong key", dir->file("enc/index.m3u8"), 0, 0, "ffeeddccbbaa99887766554433221100",
         2, false, -1, 99},
        {"refused connection", "http://127.0.0.1:1/none.m3u8", 0, 0, nullptr, 0, false, -1, 99},
        {"end before start", local, 3000, 1000, nullptr, 0, true, 0, -1},
        {"missing input with a callback", dir->file("none.m3u8"), 0, 0, nullptr, 0, true, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Progress pr;
        const std::string out = dir->file("r.mp4");
        void* t = VX_CLOUD_Transcode_create();
        // The user pointer is passed even without a callback, so the empty list checked below
        // shows that nothing was written through it.
        int rc = VX_CLOUD_Trancode_startRemux(t, c.url.c_str(), c.start, c.end, c.key, c.keyType, out.c_str(),
                                              c.async ? &Progress::cb : nullptr, &pr);
        EXPECT_EQ(rc, c.expected);
        if (c.async) {
            ASSERT_TRUE(waitFor([&] { return pr.ended(); }));
            EXPECT_EQ(pr.copy().back(), std::make_pair(c.lastState, int64_t{0}));
        } else {
            EXPECT_TRUE(pr.copy().empty());
        }
        VX_CLOUD_Transcode_close(t);
        // The cases share one output name; removing the file keeps a case from starting with the
        // previous one's result.
        std::remove(out.c_str());
    }
    EXPECT_EQ(VX_CLOUD_Trancode_startRemux(nullptr, "x", 0, 0, nullptr, 0, "y.mp4", nullptr, nullptr), -1);
    EXPECT_EQ(VX_CLOUD_Transcode_stopRemux(nullptr), -1);
    EXPECT_EQ(VX_CLOUD_Transcode_close(nullptr), -1);
}

}  // namespace
