// Live-player cost: N caller-written 720p25 H.264 streams played at real pace
// with the frame callback on, against plain libavcodec decoding plus the same
// RGBA conversion of the same frames, each picture handed to the same callback
// work (single-threaded decoders on both sides).
//
// Plain decoding is measured twice: as N threads taking one frame every 40 ms,
// like the players (the like-for-like baseline, "same pace"), and as one tight
// loop over all frames ("tight loop"). The tight loop runs on warm caches and
// without N streams sharing the cores, so it is cheaper per frame than the
// same code at real pace; its ratio is printed for reference.
//
// CPU is counted in the steady state: from the end of the first two seconds
// of stream (decoder start, first touches of the buffers) to the end, on
// both sides.
//
// Each configuration runs in a child process so its memory is its own, and
// is repeated (players, plain at the same pace, tight loop, in turn) so that
// medians ride out a noisy machine. Memory per player is the growth of the
// process's anonymous resident memory while the players run, divided by N
// (library code pages, shared by all players, are not counted; the total
// resident growth is printed beside it).
//
// Delivered frames are counted until the players have drained their queues
// (nothing more for 600 ms); "end latency" is the longest time, over the
// rounds, from the last write to the last picture, so a player that falls
// behind on a busy machine shows as late rather than as dropping frames it
// still delivers.
//
// Wake-ups are the context switches (voluntary and involuntary) of the
// process over the same steady window, per delivered frame and stream: for
// the players without the threads that feed them (the camera's side), for
// the plain decoders as they are (they pace themselves).
//
//   bench_zplayer_live [seconds] [rounds]   (defaults: 6 s of stream, 3 rounds)
//   BENCH_ONLY=720p:4        runs that configuration alone, in this process
//   BENCH_PLAYERS_ONLY=1     leaves the plain runs out (for profiling)
//   BENCH_SCAN=1             after the table, the largest N of 720p players
//                            (16 to 64 in steps of 8) that drops no frame
//   BENCH_SCAN=only          that scan alone, without the table
//   BENCH_HOGS=6             six processes that spin beside the runs (a
//                            loaded machine: the players' threads and the
//                            plain decoders compete with them for cores)
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <algorithm>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "zplayer_win.h"

namespace {

struct Packet {
    std::vector<uint8_t> bytes;
    bool key;
};

// Frames (two seconds at 25 fps) left out of the CPU count at the start.
constexpr size_t kWarmupFrames = 50;

// Context switches of this process (every thread, ended ones included).
long contextSwitches() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_nvcsw + ru.ru_nivcsw;
}

long threadContextSwitches() {
    rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_nvcsw + ru.ru_nivcsw;
}

// The same count read from /proc/self/task/*/status (live threads only).
long taskContextSwitches() {
    long total = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = std::string("/proc/self/task/") + e->d_name + "/status";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) continue;
        char line[256];
        long v;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &v) == 1 ||
                std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &v) == 1)
                total += v;
        std::fclose(f);
    }
    closedir(d);
    return total;
}

double cpuSeconds() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Resident memory from /proc/self/status: {VmRSS, RssAnon} in KiB.
struct Resident {
    long total = 0, anon = 0;
};

Resident resident() {
    Resident r;
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return r;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        std::sscanf(line, "VmRSS: %ld", &r.total);
        std::sscanf(line, "RssAnon: %ld", &r.anon);
    }
    std::fclose(f);
    return r;
}

bool makeFixture(const std::string& path, int w, int h, int seconds) {
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(w) +
                      "x" + std::to_string(h) + ":rate=25 -t " + std::to_string(seconds) +
                      " -pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -bf 0 -f h264 " + path;
    return std::system(cmd.c_str()) == 0;
}

std::vector<Packet> load(const std::string& path) {
    std::vector<Packet> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        out.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

struct PlayerStats {
    std::atomic<int> callbacks{0}, distinct{0};
    uint64_t last = 0;
    static void onFrame(zplayer_video_frame_t* f, void* user) {
        auto* s = static_cast<PlayerStats*>(user);
        s->callbacks++;
        // A sparse fingerprint: cheap next to the conversion it follows.
        uint64_t sum = 0;
        const size_t n = static_cast<size_t>(f->width) * f->height * 4;
        for (size_t i = 0; i < n; i += 4093) sum = sum * 1099511628211ULL + f->data[0][i];
        if (sum != s->last) {
            s->distinct++;
            s->last = sum;
        }
    }
};

// Plays the packets through n players at 25 fps; returns CPU seconds.
struct PlayerRun {
    double cpu = 0;
    int delivered = 0;
    long switches = 0;  // of the players, feeders left out
    long taskSwitches = 0;
    double anonPerPlayerMiB = 0, totalPerPlayerMiB = 0;
    double endLatencyMs = 0;  // from the last write to the last picture
};

PlayerRun runPlayers(const std::vector<Packet>& pk, int n) {
    PlayerRun run;
    Resident before = resident();
    std::vector<intptr_t> handles(n);
    std::vector<PlayerStats> stats(n);
    for (int i = 0; i < n; ++i) {
        zplayer_open_param_t param;
        std::memset(&param, 0, sizeof param);
        param.external_source = 1;
        handles[i] = VX_CLOUD_Zplayer_Open(&param, nullptr);
        VX_CLOUD_Zplayer_setStreamType(handles[i], 1);
        VX_CLOUD_Zplayer_SetZVideoFrameCallBack(handles[i], &PlayerStats::onFrame, &stats[i]);
        VX_CLOUD_Zplayer_Play_Live(handles[i]);
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> feeders;
    std::atomic<long> feederSwitches{0};
    for (int i = 0; i < n; ++i)
        feeders.emplace_back([&, i] {
            long s0 = 0;
            for (size_t k = 0; k < pk.size(); ++k) {
                if (k == kWarmupFrames) s0 = threadContextSwitches();
                int64_t pts = static_cast<int64_t>(k) * 40;
                VX_CLOUD_Zplayer_writeStream(handles[i], 1, pk[k].bytes.data(), static_cast<int>(pk[k].bytes.size()),
                                             pts, pts, pk[k].key ? 1 : 0, nullptr);
                std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * (k + 1)));
            }
            feederSwitches += threadContextSwitches() - s0;
        });
    std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * kWarmupFrames));
    double c0 = cpuSeconds();
    long w0 = contextSwitches(), t0 = taskContextSwitches();
    for (auto& t : feeders) t.join();
    // Let the queues drain: a player that fell behind (its threads starved
    // on a busy machine) still delivers what it holds, as a plain decoder
    // finishes its frames however late. A frame counts as dropped when
    // nothing more arrives for 600 ms (or 10 s after the last write); the time
    // from the last write to the last picture is the players' end latency.
    const auto fed = std::chrono::steady_clock::now();
    auto lastChange = fed;
    int seen = -1;
    for (;;) {
        int sum = 0;
        for (const PlayerStats& s : stats) sum += s.distinct.load();
        const auto t = std::chrono::steady_clock::now();
        if (sum != seen) {
            seen = sum;
            lastChange = t;
        }
        if (seen >= static_cast<int>(pk.size()) * n || t - lastChange >= std::chrono::milliseconds(600) ||
            t - fed >= std::chrono::seconds(10))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.endLatencyMs = std::chrono::duration<double, std::milli>(lastChange - fed).count();
    Resident during = resident();
    run.cpu = cpuSeconds() - c0;
    run.switches = contextSwitches() - w0 - feederSwitches.load();
    run.taskSwitches = taskContextSwitches() - t0;  // feeders have ended: theirs are gone
    for (int i = 0; i < n; ++i) {
        VX_CLOUD_Zplayer_SetZVideoFrameCallBack(handles[i], nullptr, nullptr);
        VX_CLOUD_Zplayer_Close(handles[i], 0);
        run.delivered += stats[i].distinct.load();
        if (std::getenv("BENCH_VERBOSE"))
            std::fprintf(stderr, "player %d callbacks %d\n", i, stats[i].callbacks.load());
    }
    run.anonPerPlayerMiB = (during.anon - before.anon) / 1024.0 / n;
    run.totalPerPlayerMiB = (during.total - before.total) / 1024.0 / n;
    return run;
}

double threadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// One plain decoder over the frames; returns its CPU seconds after the warm-up.
double runPlainOne(const std::vector<Packet>& pk, bool paced, std::chrono::steady_clock::time_point start) {
    double c0 = 0;
    size_t frameNo = 0;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    SwsContext* sws = nullptr;
    const SwsContext* ranged = nullptr;
    std::vector<uint8_t> rgba;
    PlayerStats stats;
    for (const Packet& q : pk) {
        if (frameNo == kWarmupFrames) c0 = threadCpuSeconds();
        if (paced) std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * frameNo));
        ++frameNo;
        p->data = const_cast<uint8_t*>(q.bytes.data());
        p->size = static_cast<int>(q.bytes.size());
        avcodec_send_packet(ctx, p);
        while (avcodec_receive_frame(ctx, f) == 0) {
            rgba.resize(static_cast<size_t>(f->width) * f->height * 4);
            sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                       f->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (sws != ranged) {  // the player's conversion: pictures taken as full range
                const int* coeffs = sws_getCoefficients(SWS_CS_DEFAULT);
                sws_setColorspaceDetails(sws, coeffs, 1, coeffs, 1, 0, 1 << 16, 1 << 16);
                ranged = sws;
            }
            uint8_t* dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
            int lines[4] = {f->width * 4, 0, 0, 0};
            sws_scale(sws, f->data, f->linesize, 0, f->height, dst, lines);
            // The same per-picture work as the players' frame callback.
            zplayer_video_frame_t out;
            std::memset(&out, 0, sizeof out);
            out.data[0] = rgba.data();
            out.linesize[0] = lines[0];
            out.width = f->width;
            out.height = f->height;
            out.format = ZPLAYER_FORMAT_RGBA;
            PlayerStats::onFrame(&out, &stats);
        }
    }
    sws_freeContext(sws);
    av_frame_free(&f);
    av_packet_free(&p);
    avcodec_free_context(&ctx);
    return threadCpuSeconds() - c0;
}

// Plain single-threaded decoding plus the RGBA conversion; returns CPU seconds.
// Paced: n threads each take one frame every 40 ms, as the players do (a
// paced load runs on colder caches and clocks than a tight loop).
double runPlain(const std::vector<Packet>& pk, int n, bool paced, long* switches = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    if (paced) {
        std::vector<std::thread> t;
        for (int r = 0; r < n; ++r) t.emplace_back([&] { runPlainOne(pk, true, start); });
        std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * kWarmupFrames));
        double c0 = cpuSeconds();
        long w0 = contextSwitches();
        for (auto& x : t) x.join();
        if (switches) *switches = contextSwitches() - w0;
        return cpuSeconds() - c0;
    }
    double cpu = 0;
    for (int r = 0; r < n; ++r) cpu += runPlainOne(pk, false, start);
    return cpu;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int runOne(const std::string& file, int n, const char* label, int rounds) {
    std::vector<Packet> pk = load(file);
    if (pk.empty()) return 1;
    const bool playersOnly = std::getenv("BENCH_PLAYERS_ONLY") != nullptr;
    if (pk.size() <= kWarmupFrames) return 1;
    const int total = static_cast<int>(pk.size()) * n;
    const int counted = static_cast<int>(pk.size() - kWarmupFrames) * n;
    std::vector<double> player, paced, tight, wakes, taskWakes, plainWakes;
    int worstDelivered = total;
    double worstEndLatency = 0;
    PlayerRun first;
    for (int r = 0; r < rounds; ++r) {
        PlayerRun run = runPlayers(pk, n);
        if (r == 0) first = run;
        worstDelivered = std::min(worstDelivered, run.delivered);
        worstEndLatency = std::max(worstEndLatency, run.endLatencyMs);
        player.push_back(run.cpu * 1000 / counted);
        wakes.push_back(static_cast<double>(run.switches) / counted);
        taskWakes.push_back(static_cast<double>(run.taskSwitches) / counted);
        if (playersOnly) continue;
        long sw = 0;
        paced.push_back(runPlain(pk, n, true, &sw) * 1000 / counted);
        plainWakes.push_back(static_cast<double>(sw) / counted);
        tight.push_back(runPlain(pk, n, false) * 1000 / counted);
    }
    const double p = median(player), q = median(paced), t = median(tight);
    // The ratio of each round (players and plain of the same round, side by
    // side): lowest, median, highest.
    std::vector<double> ratios;
    for (size_t i = 0; i < paced.size(); ++i)
        if (paced[i] > 0) ratios.push_back(player[i] / paced[i]);
    std::sort(ratios.begin(), ratios.end());
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf(
        "%-5s N=%-2d frames=%-4d delivered=%-4d dropped=%-3d end latency=%.0f ms | cpu/frame (median of %d) "
        "player=%.3f ms, "
        "plain same pace=%.3f ms ratio=%.2f (rounds %.2f/%.2f/%.2f), plain tight loop=%.3f ms ratio=%.2f | "
        "memory/player "
        "anon=%.1f MiB (resident %.1f MiB) | wake-ups/frame/stream player=%.2f (live threads %.2f) plain=%.2f "
        "| load %.1f\n",
        label, n, total, worstDelivered, total - worstDelivered, worstEndLatency, rounds, p, q, q > 0 ? p / q : 0.0,
        ratios.empty() ? 0.0 : ratios.front(), median(ratios), ratios.empty() ? 0.0 : ratios.back(), t,
        t > 0 ? p / t : 0.0, first.anonPerPlayerMiB, first.totalPerPlayerMiB, median(wakes), median(taskWakes),
        median(plainWakes), load[0]);
    std::fflush(stdout);
    return 0;
}

int benchMain(int argc, char** argv);

// Processes that spin until killed; their ids are returned for the kill.
std::vector<pid_t> startHogs(int n) {
    std::vector<pid_t> out;
    for (int i = 0; i < n; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long x = 0;
            for (;;) x = x + 1;
        }
        if (pid > 0) out.push_back(pid);
    }
    return out;
}

void stopHogs(const std::vector<pid_t>& hogs) {
    for (pid_t pid : hogs) kill(pid, SIGKILL);
    for (pid_t pid : hogs) waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const char* hogsEnv = std::getenv("BENCH_HOGS");
    const std::vector<pid_t> hogs = startHogs(hogsEnv ? std::max(0, std::atoi(hogsEnv)) : 0);
    if (!hogs.empty()) std::printf("%zu CPU hogs running beside the runs\n", hogs.size());
    std::fflush(stdout);
    const int status = benchMain(argc, argv);
    stopHogs(hogs);
    return status;
}

namespace {

int benchMain(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 6;
    if (seconds <= 2) seconds = 6;  // two of them are warm-up
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (rounds <= 0) rounds = 3;
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    char tmpl[] = "/tmp/bench_zplayer_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl, f720 = dir + "/720p.h264", f1080 = dir + "/1080p.h264";
    if (!makeFixture(f720, 1280, 720, seconds) || !makeFixture(f1080, 1920, 1080, seconds)) {
        std::fprintf(stderr, "cannot make the fixtures (is the ffmpeg tool installed?)\n");
        return 1;
    }
    struct Run {
        const char* file;
        int n;
        const char* label;
    } runs[] = {{f720.c_str(), 1, "720p"},  {f720.c_str(), 4, "720p"},  {f720.c_str(), 9, "720p"},
                {f720.c_str(), 16, "720p"}, {f720.c_str(), 32, "720p"}, {f1080.c_str(), 1, "1080p"},
                {f1080.c_str(), 4, "1080p"}};
    const char* only = std::getenv("BENCH_ONLY");
    const char* scan = std::getenv("BENCH_SCAN");
    const bool scanOnly = scan && std::string(scan) == "only";
    bool matched = false;
    for (const Run& r : runs) {
        if (scanOnly) break;
        if (only) {  // one configuration, in this process (profilers see it)
            if (std::string(only) == std::string(r.label) + ":" + std::to_string(r.n)) {
                matched = true;
                runOne(r.file, r.n, r.label, rounds);
            }
            continue;
        }
        pid_t pid = fork();
        if (pid == 0) _exit(runOne(r.file, r.n, r.label, rounds));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    if (scan && !only) {
        // Players alone, one round each, until one drops.
        setenv("BENCH_PLAYERS_ONLY", "1", 1);
        for (int n = 16; n <= 64; n += 8) {
            pid_t pid = fork();
            if (pid == 0) _exit(runOne(f720, n, "720p", 1));
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    std::string rm = "rm -rf '" + dir + "'";
    const bool removed = std::system(rm.c_str()) == 0;
    if (only && !matched) {
        std::fprintf(stderr, "BENCH_ONLY=%s names no configuration (e.g. 720p:9, 1080p:4)\n", only);
        return 2;
    }
    return removed ? 0 : 1;
}

}  // namespace
