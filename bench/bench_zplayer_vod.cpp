// VOD playback latency: time to the first picture and seek latency of the
// HLS/VOD player (VX_CLOUD_Zplayer_OpenHls) on a 30 s 720p25 H.264 + AAC
// recording, as an MP4 file and as an HLS playlist, read from disk and over
// HTTP on 127.0.0.1 (the platform simulator's recording store); against
// plain libavformat/libavcodec on the same input: open + first decode, and
// av_seek_frame + decode to the target on an input already open, each also
// with the RGBA conversion of the picture found (the player's frame callback
// gets packed RGBA).
// The verdict (the player's median within 1.5x of the yardstick's) is given
// where both do the same work: the accurate seek, whose decoding from the
// key frame to the target is the bulk of it, against libav + RGBA. The first
// picture holds the player's start (its threads, sound output and the 300 ms
// it buffers before it plays) and a key-frame seek takes a few ms, mostly
// the hand-over between the player's threads and the 300 ms buffer it
// refills after a seek: the yardstick does none of that, so those figures
// are printed with it for scale, without a verdict. A miss, or a figure
// that could not be taken, is listed at the end and the benchmark exits 1.
//
//   bench_zplayer_vod [runs]        (default 5 opens per input)
//
// The recording is made with the ffmpeg tool at start; the server is stopped
// at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_failures.h"
#include "bench_libav_yardstick.h"
#include "hls.h"
#include "zplayer_win.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

struct Stats {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double median() const {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0.0 : s[s.size() / 2];
    }
    std::string text() const {
        if (v.empty()) return "   no result";
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        char buf[96];
        std::snprintf(buf, sizeof buf, "%7.0f ms (min %5.0f, max %5.0f)", s[s.size() / 2], s.front(), s.back());
        return buf;
    }
};

// ------------------------------------------------------------- fixtures

// The picture carries its own frame number: 16 blocks of 32x32 pixels along
// the top edge, white for a set bit (least significant first), so a picture
// handed to the frame callback tells which frame it is.
bool makeRecording(const std::string& dir) {
    const std::string mp4 = dir + "/vod.mp4";
    if (!sh("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 "
            "-filter_complex \"testsrc2=size=1280x720:rate=25[v];color=black:size=512x32:rate=25,format=yuv420p,"
            "geq=lum='255*mod(floor(N/pow(2,floor(X/32))),2)':cb=128:cr=128[s];"
            "[v][s]overlay=0:0:shortest=1,format=yuv420p[o]\" -map '[o]' -map 0:a -t 30 -c:v libx264 "
            "-preset ultrafast -g 50 -c:a aac -b:a 96k -ac 2 -movflags +faststart '" +
            mp4 + "'"))
        return false;
    return sh("mkdir -p '" + dir + "/hls' && ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + mp4 +
              "' -c copy -f hls -hls_time 4 -hls_list_size 0 -hls_playlist_type vod -hls_segment_filename '" + dir +
              "/hls/seg%03d.ts' '" + dir + "/hls/index.m3u8'");
}

constexpr int kFrameMs = 40;

// The time of the frame a packed RGBA picture shows; -1 when it is too small.
int64_t pictureTime(const zplayer_video_frame_t* f) {
    if (!f->data[0] || f->width < 512 || f->height < 32) return -1;
    const int stride = f->linesize[0] > 0 ? f->linesize[0] : f->width * 4;
    int64_t n = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const uint8_t* px = f->data[0] + 16 * stride + (bit * 32 + 16) * 4;
        if (px[0] > 128) n |= int64_t(1) << bit;
    }
    return n * kFrameMs;
}

// The platform simulator's recording store (Range requests honoured, as a
// recording server does) serving the folder on 127.0.0.1, port of the
// system's choice. It also stops when its stdin closes.
class RecordingServer {
public:
    bool start(const std::string& dir) {
        std::string src = __FILE__;
        const std::string sim = src.substr(0, src.rfind('/')) + "/../tools/platform-sim/platform_sim.py";
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            dup2(in[0], 0);
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
            close(out[0]);
            close(in[1]);
            execlp("python3", "python3", "-u", sim.c_str(), "--port", "0", "--modules", "hls_test",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        m_stdin = in[1];
        if (m_pid < 0) return false;
        m_out = fdopen(out[0], "r");
        char line[4096];
        // PLATFORM_SIM_READY {"http_port": N, ...}
        while (m_out && std::fgets(line, sizeof line, m_out)) {
            const char* p = std::strstr(line, "\"http_port\":");
            if (std::strncmp(line, "PLATFORM_SIM_READY", 18) == 0 && p) {
                m_port = std::atoi(p + 12);
                break;
            }
        }
        if (m_port <= 0) return false;
        return sh("curl -s -f -o /dev/null -X POST --data '{\"dir\": \"" + dir +
                  "\"}' http://127.0.0.1:" + std::to_string(m_port) + "/__sim/hls/config");
    }
    ~RecordingServer() {
        if (m_stdin >= 0) close(m_stdin);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out) std::fclose(m_out);
    }
    std::string url(const std::string& rel) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/hls/" + rel;
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    int m_stdin = -1;
    FILE* m_out = nullptr;
};

// ------------------------------------------------------------- the player

struct Watch {
    std::mutex mu;
    Clock::time_point first{};
    bool gotFirst = false;
    // Armed seek: the first picture within the window after the seek call.
    int64_t lo = 0, hi = 0;
    bool armed = false, hit = false;
    Clock::time_point hitAt{};
    int64_t hitPts = 0;
    static void onFrame(zplayer_video_frame_t* f, void* user) {
        auto* w = static_cast<Watch*>(user);
        std::lock_guard<std::mutex> lk(w->mu);
        if (!w->gotFirst) {
            w->gotFirst = true;
            w->first = Clock::now();
        }
        if (!w->armed || w->hit) return;
        const int64_t t = pictureTime(f);
        if (t >= w->lo && t <= w->hi) {
            w->hit = true;
            w->hitAt = Clock::now();
            w->hitPts = t;
        }
    }
};

bool waitUntil(const std::function<bool()>& f, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return f();
}

intptr_t openPlayer(const std::string& url, Watch& w) {
    intptr_t h = VX_CLOUD_Zplayer_OpenHls(url.c_str(), 0, 0, 0, 0, 0, nullptr);
    if (!h) return 0;
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, &Watch::onFrame, &w);
    return h;
}

void closePlayer(intptr_t h) {
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, nullptr, nullptr);
    VX_CLOUD_Zplayer_Close(h, 0);
}

const int64_t kTargets[] = {7300, 15100, 22700, 3900, 27500};

struct PlayerFigures {
    Stats ttfp, seekKey, seekAccurate, landKey, landAccurate;
};

PlayerFigures measurePlayer(const std::string& url, int runs) {
    PlayerFigures out;
    for (int r = 0; r < runs; ++r) {
        Watch w;
        const auto t0 = Clock::now();
        intptr_t h = openPlayer(url, w);
        if (!h || VX_CLOUD_Zplayer_Play_Live(h) != 0) {
            if (h) closePlayer(h);
            continue;
        }
        if (waitUntil(
                [&] {
                    std::lock_guard<std::mutex> lk(w.mu);
                    return w.gotFirst;
                },
                10000)) {
            std::lock_guard<std::mutex> lk(w.mu);
            out.ttfp.add(std::chrono::duration<double, std::milli>(w.first - t0).count());
        }
        if (r < 2) {
            // Seeks on the first two runs: key-frame seeks, then accurate ones.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (int accurate = 0; accurate < 2; ++accurate) {
                for (int64_t t : kTargets) {
                    {
                        std::lock_guard<std::mutex> lk(w.mu);
                        // The first picture near the target ends the wait: the
                        // targets lie far apart, so it is one the seek led to.
                        w.lo = t - 6000;
                        w.hi = t + 2040;
                        w.armed = true;
                        w.hit = false;
                    }
                    const auto s0 = Clock::now();
                    VX_CLOUD_Zplayer_SeekTo(h, static_cast<uint32_t>(t), accurate);
                    const bool hit = waitUntil(
                        [&] {
                            std::lock_guard<std::mutex> lk(w.mu);
                            return w.hit;
                        },
                        10000);
                    if (std::getenv("BENCH_VERBOSE")) {
                        std::lock_guard<std::mutex> lk(w.mu);
                        std::fprintf(stderr, "seek %lld accurate %d: %s %.0f ms, picture %lld\n",
                                     static_cast<long long>(t), accurate, hit ? "hit" : "missed",
                                     hit ? std::chrono::duration<double, std::milli>(w.hitAt - s0).count() : 0.0,
                                     static_cast<long long>(w.hitPts));
                    }
                    if (hit) {
                        std::lock_guard<std::mutex> lk(w.mu);
                        (accurate ? out.seekAccurate : out.seekKey)
                            .add(std::chrono::duration<double, std::milli>(w.hitAt - s0).count());
                        (accurate ? out.landAccurate : out.landKey).add(static_cast<double>(w.hitPts - t));
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            }
        }
        closePlayer(h);
    }
    return out;
}

// ------------------------------------------------------------- references

struct RefFigures {
    Stats ttfp, seekKey, seekAccurate;
};

// Open + first picture `runs` times; then, on one input already open, the
// same seeks as the player's: to the first picture after the key frame, and
// to the first picture at the target (the player's accurate rule, 20 ms
// slack). With rgba, the picture found is converted as the player's frame
// callback gets it.
RefFigures measureReference(const std::string& url, int runs, bool rgba) {
    RefFigures out;
    for (int r = 0; r < runs; ++r) {
        const double ms = bench::openToPicture(url, rgba);
        if (ms >= 0) out.ttfp.add(ms);
    }
    const std::vector<int64_t> targets(std::begin(kTargets), std::end(kTargets));
    for (int accurate = 0; accurate < 2; ++accurate)
        for (double ms : bench::seeksOnOpenInput(url, rgba, targets, accurate != 0, 2))
            if (ms >= 0) (accurate ? out.seekAccurate : out.seekKey).add(ms);
    return out;
}

// What failed the run: figures that could not be taken and verdicts missed,
// one line each, printed at the end.
std::vector<std::string> g_failures;

// The verdict of the player's figure against the yardstick of the same work;
// a miss is listed under `what`.
std::string verdict(const std::string& what, const Stats& player, const Stats& ref) {
    if (player.v.empty() || ref.v.empty()) return "";  // listed as no result
    return bench::ratio_verdict(what, player.median(), ref.median(), 1.5, &g_failures);
}

// One figure's line; one that could not be taken is listed under `what`.
void line(const char* head, const char* who, const Stats& s, const std::string& note, const std::string& what) {
    std::printf("  %-15s %-18s %s   %s\n", head, who, s.text().c_str(), note.c_str());
    if (s.v.empty()) g_failures.push_back("no result: " + what);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    char tmpl[] = "/tmp/bench_zplayer_vod_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    std::printf("making the 30 s 720p25 H.264 + AAC recording in %s ...\n", dir.c_str());
    std::fflush(stdout);
    auto g0 = Clock::now();
    if (!makeRecording(dir)) {
        std::fprintf(stderr, "the ffmpeg tool failed\n");
        return 1;
    }
    std::printf("made in %.1f s\n", msSince(g0) / 1000.0);
    {
        RecordingServer http;
        const bool httpOk = http.start(dir);
        if (!httpOk) {
            std::fprintf(stderr, "no HTTP server; disk inputs only\n");
            g_failures.push_back("no result: the HTTP inputs (the recording server did not start)");
        }
        struct Input {
            const char* name;
            std::string url;
        };
        std::vector<Input> inputs = {{"mp4  file", dir + "/vod.mp4"}, {"hls  file", dir + "/hls/index.m3u8"}};
        if (httpOk) {
            inputs.push_back({"mp4  http", http.url("vod.mp4")});
            inputs.push_back({"hls  http", http.url("hls/index.m3u8")});
        }
        std::printf("\n%d opens per input for the first picture; seeks to", runs);
        for (int64_t t : kTargets) std::printf(" %.1f", t / 1000.0);
        std::printf(" s, twice each (median, min, max)\n");
        for (const Input& in : inputs) {
            PlayerFigures p = measurePlayer(in.url, runs);
            RefFigures r = measureReference(in.url, runs, false);
            RefFigures c = measureReference(in.url, runs, true);
            std::printf("\n[%s] %s\n", in.name, in.url.c_str());
            const std::string tag = std::string("[") + in.name + "] ";
            line("first picture", "player", p.ttfp,
                 "(no verdict: holds the player's start, its threads, sound output and first 300 ms buffer)",
                 tag + "first picture, player");
            line("", "libav", r.ttfp, "(open + first decode, for scale)", tag + "first picture, libav");
            line("", "libav + RGBA", c.ttfp, "(for scale)", tag + "first picture, libav + RGBA");
            line("seek, key frame", "player", p.seekKey,
                 "lands " + p.landKey.text() +
                     " from the target (no verdict: mostly the hand-over between the player's threads and the "
                     "300 ms buffer it refills after a seek)",
                 tag + "seek, key frame, player");
            line("", "libav", r.seekKey, "(for scale)", tag + "seek, key frame, libav");
            line("", "libav + RGBA", c.seekKey, "(for scale)", tag + "seek, key frame, libav + RGBA");
            line("seek, accurate", "player", p.seekAccurate, "lands " + p.landAccurate.text() + " from the target",
                 tag + "seek, accurate, player");
            line("", "libav", r.seekAccurate, "(for scale: the player's pictures come as RGBA)",
                 tag + "seek, accurate, libav");
            line("", "libav + RGBA", c.seekAccurate,
                 verdict(tag + "seek, accurate", p.seekAccurate, c.seekAccurate),
                 tag + "seek, accurate, libav + RGBA");
            std::printf("                  (libav: av_seek_frame + decode to the target, input already open)\n");
            std::fflush(stdout);
        }
    }
    sh("rm -rf '" + dir + "'");
    return bench::report_failures(g_failures);
}
