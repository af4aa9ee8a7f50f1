// Live-player cost: N caller-written 720p25 H.264 streams played at real pace
// with the frame callback on, against plain libavcodec decoding plus the same
// RGBA conversion of the same frames (single-threaded decoders on both sides).
// Each configuration runs in a child process so its peak RSS is its own.
//
//   bench_zplayer_live [seconds]        (default 4 s of stream per player)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

double cpuSeconds() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long peakRssKiB() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

long currentRssKiB() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, rss = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
        std::fclose(f);
    }
    return rss * (sysconf(_SC_PAGESIZE) / 1024);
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
double runPlayers(const std::vector<Packet>& pk, int n, int& delivered, long& rssPerPlayerKiB) {
    long before = currentRssKiB();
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
    double c0 = cpuSeconds();
    std::vector<std::thread> feeders;
    for (int i = 0; i < n; ++i)
        feeders.emplace_back([&, i] {
            auto start = std::chrono::steady_clock::now();
            for (size_t k = 0; k < pk.size(); ++k) {
                int64_t pts = static_cast<int64_t>(k) * 40;
                VX_CLOUD_Zplayer_writeStream(handles[i], 1, pk[k].bytes.data(), static_cast<int>(pk[k].bytes.size()),
                                             pts, pts, pk[k].key ? 1 : 0, nullptr);
                std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * (k + 1)));
            }
        });
    for (auto& t : feeders) t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // let the queues drain
    long peak = currentRssKiB();
    double cpu = cpuSeconds() - c0;
    delivered = 0;
    for (int i = 0; i < n; ++i) {
        VX_CLOUD_Zplayer_SetZVideoFrameCallBack(handles[i], nullptr, nullptr);
        VX_CLOUD_Zplayer_Close(handles[i], 0);
        delivered += stats[i].distinct.load();
        if (std::getenv("BENCH_VERBOSE")) std::fprintf(stderr, "player %d callbacks %d\n", i, stats[i].callbacks.load());
    }
    rssPerPlayerKiB = (peak - before) / n;
    return cpu;
}

void runPlainOne(const std::vector<Packet>& pk, bool paced) {
    auto start = std::chrono::steady_clock::now();
    size_t frameNo = 0;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> rgba;
    for (const Packet& q : pk) {
        if (paced) std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * frameNo++));
        p->data = const_cast<uint8_t*>(q.bytes.data());
        p->size = static_cast<int>(q.bytes.size());
        avcodec_send_packet(ctx, p);
        while (avcodec_receive_frame(ctx, f) == 0) {
            rgba.resize(static_cast<size_t>(f->width) * f->height * 4);
            sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                       f->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            // The player's conversion: pictures taken as full range.
            const int* coeffs = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(sws, coeffs, 1, coeffs, 1, 0, 1 << 16, 1 << 16);
            uint8_t* dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
            int lines[4] = {f->width * 4, 0, 0, 0};
            sws_scale(sws, f->data, f->linesize, 0, f->height, dst, lines);
        }
    }
    sws_freeContext(sws);
    av_frame_free(&f);
    av_packet_free(&p);
    avcodec_free_context(&ctx);
}

// Plain single-threaded decoding plus the RGBA conversion; returns CPU seconds.
// Paced: n threads each take one frame every 40 ms, as the players do (a
// paced load runs on colder caches and clocks than a tight loop).
double runPlain(const std::vector<Packet>& pk, int n, bool paced) {
    double c0 = cpuSeconds();
    if (paced) {
        std::vector<std::thread> t;
        for (int r = 0; r < n; ++r) t.emplace_back([&] { runPlainOne(pk, true); });
        for (auto& x : t) x.join();
        return cpuSeconds() - c0;
    }
    for (int r = 0; r < n; ++r) runPlainOne(pk, false);
    return cpuSeconds() - c0;
}

int runOne(const std::string& file, int n, const char* label) {
    std::vector<Packet> pk = load(file);
    if (pk.empty()) return 1;
    int delivered = 0;
    long rssPer = 0;
    double playerCpu = runPlayers(pk, n, delivered, rssPer);
    double plainCpu = runPlain(pk, n, false);
    double pacedCpu = runPlain(pk, n, true);
    const int total = static_cast<int>(pk.size()) * n;
    std::printf("%-6s N=%-3d frames=%-5d delivered=%-5d dropped=%-4d cpu/frame player=%.3f ms plain=%.3f ms "
                "ratio=%.2f | paced plain=%.3f ms ratio=%.2f | rss/player=%.1f MiB peak=%.1f MiB\n",
                label, n, total, delivered, total - delivered, playerCpu * 1000 / total, plainCpu * 1000 / total,
                plainCpu > 0 ? playerCpu / plainCpu : 0.0, pacedCpu * 1000 / total,
                pacedCpu > 0 ? playerCpu / pacedCpu : 0.0, rssPer / 1024.0, peakRssKiB() / 1024.0);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 4;
    if (seconds <= 0) seconds = 4;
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
    } runs[] = {{f720.c_str(), 1, "720p"}, {f720.c_str(), 4, "720p"}, {f720.c_str(), 9, "720p"},
                {f720.c_str(), 16, "720p"}, {f1080.c_str(), 1, "1080p"}, {f1080.c_str(), 4, "1080p"}};
    for (const Run& r : runs) {
        pid_t pid = fork();
        if (pid == 0) _exit(runOne(r.file, r.n, r.label));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    std::string rm = "rm -rf '" + dir + "'";
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
