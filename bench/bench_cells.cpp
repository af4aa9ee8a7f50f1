// Live cells of the grid on a real X server: 9 and 25 cells of the live page
// each play a 720p25 camera from the device-SDK stand-in (the simulator's
// demo enterprise, one media file for every camera), drawn with OpenGL.
// After a warm-up, over a window of S seconds, reports per configuration:
//   - pictures delivered to each cell's render proxy per second (lowest,
//     mean, highest over the cells; the stream has 25),
//   - texture uploads per second of each cell (the surface uploads every
//     80 ms, 12.5 a second),
//   - window composes per second (update requests the top-level window
//     handles; each redraws the whole window),
//   - CPU per delivered picture of the whole process (players, stand-in,
//     GUI thread with its OpenGL work), of the GUI thread alone, of Mesa's
//     llvmpipe threads, of the stand-in's session threads (demux and
//     pacing) and of the player threads (every other thread: the player
//     library's decode, RGBA conversion and picture hand-over), against
//     plain libavcodec decoding plus RGBA conversion of the same frames in
//     this run (N threads, one frame every 40 ms each, single-threaded
//     decoders as in the players); the ratio that counts is the player
//     threads' against plain,
//   - the longest time the GUI thread's event loop did not run (a 1 ms timer
//     measures the gaps between its ticks), while the cells opened and in
//     the window,
//   - resident memory with the cells playing and the process's peak.
//
//   bench_cells [seconds=10] [cells=9,25]
//
// Needs an X display with OpenGL (DISPLAY of an Xvfb; Mesa's llvmpipe draws
// on the CPU, which the process CPU includes). QT_QPA_PLATFORM defaults to
// xcb. Built with the tests (it uses their simulator fixture).
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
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

#include "bench_demo_session.h"
#include "data_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/config/user_config.h"
#include "orv/config/worker_settings.h"
#include "orv/net/orv_api.h"
#include "orv/player/zplayer.h"
#include "orv/ui/resources/orv_resources.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/video_data_manager.h"
#include "orv/ui/video/video_living_page_widget.h"
#include "orv/ui/video/video_panel_widget.h"
#include "orv/ui/video/view_type_manager.h"

using data_test::wait_until;

namespace {

// The licence secret of the simulator's data set, shared with the stand-in.
const char* const kLicenseSecret = "sim-license-secret-3c9a";
// The demo enterprise's six sites hold fifty cameras each.
const int64_t kSite1 = 9007199254741101LL;
const int kSites = 6;
const int kWarmupMs = 2000;

double cpuSeconds(int who) {
    rusage ru;
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long residentKiB() {
    long kib = 0;
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) std::sscanf(line, "VmRSS: %ld", &kib);
    std::fclose(f);
    return kib;
}

long peakKiB() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// The longest gap between the ticks of a 1 ms timer on the GUI thread.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            if (last_ >= 0 && now - last_ > longest_) longest_ = now - last_;
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    // The longest gap since the last call.
    qint64 take() {
        const qint64 l = longest_;
        longest_ = 0;
        return l;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1, longest_ = 0;
};

// Counts the update requests (whole-window composes) of a top-level widget.
class ComposeCounter : public QObject {
public:
    explicit ComposeCounter(QWidget* window) { window->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::UpdateRequest) ++count;
        return false;
    }
    int64_t count = 0;
};

// CPU seconds of this process's threads by group, read from
// /proc/self/task/<tid>/stat: the GUI thread, Mesa's llvmpipe threads, the
// stand-in's session threads, Qt's named helper threads, and the player
// threads (the unnamed rest).
struct ThreadCpu {
    double gui = 0, gl = 0, source = 0, qt = 0, player = 0;
};

std::map<long, std::pair<std::string, double>> taskTimes() {
    std::map<long, std::pair<std::string, double>> out;
    DIR* d = opendir("/proc/self/task");
    if (!d) return out;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (dirent* e = readdir(d)) {
        const long tid = std::atol(e->d_name);
        if (tid <= 0) continue;
        char path[64], buf[512];
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
        FILE* f = std::fopen(path, "r");
        if (!f) continue;
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        const char* open = std::strchr(buf, '(');
        const char* close = std::strrchr(buf, ')');
        if (!open || !close || close < open) continue;
        unsigned long utime = 0, stime = 0;
        // After the name: state and eleven more fields, then utime and stime.
        if (std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
            continue;
        out[tid] = {std::string(open + 1, close), (utime + stime) / tick};
    }
    closedir(d);
    return out;
}

ThreadCpu threadCpuSince(const std::map<long, std::pair<std::string, double>>& before) {
    ThreadCpu t;
    const long gui = getpid();
    const std::string self = program_invocation_short_name;
    for (const auto& [tid, v] : taskTimes()) {
        auto it = before.find(tid);
        const double cpu = v.second - (it != before.end() ? it->second.second : 0.0);
        const std::string& name = v.first;
        if (tid == gui)
            t.gui += cpu;
        else if (name.rfind("llvmpipe", 0) == 0)
            t.gl += cpu;
        else if (name == "tqnet-session")
            t.source += cpu;
        else if (name == self.substr(0, 15))
            t.player += cpu;
        else
            t.qt += cpu;
    }
    return t;
}

// Runs the event loop for ms, sleeping while there is nothing to do (a loop
// of processEvents calls would spin and count its own CPU as the GUI's).
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Plain decoding of the file's video stream by `n` threads, each taking one
// packet every 40 ms and converting each picture to RGBA as the players do;
// returns the CPU seconds per picture after the warm-up.
double plainCpuPerPicture(const std::string& file, int n, int seconds) {
    std::atomic<long> pictures{0};
    std::atomic<int> failed{0};
    const auto start = std::chrono::steady_clock::now();
    const auto warm = start + std::chrono::milliseconds(kWarmupMs);
    const auto end = warm + std::chrono::seconds(seconds);
    auto one = [&] {
        AVFormatContext* fmt = nullptr;
        if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) {
            ++failed;
            return;
        }
        avformat_find_stream_info(fmt, nullptr);
        const int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec = vs >= 0 ? avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id) : nullptr;
        AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!ctx || avcodec_parameters_to_context(ctx, fmt->streams[vs]->codecpar) < 0) {
            ++failed;
            avformat_close_input(&fmt);
            return;
        }
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        AVPacket* p = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        SwsContext* sws = nullptr;
        std::vector<uint8_t> rgba;
        long k = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (av_read_frame(fmt, p) < 0) {  // loop the file as the stand-in does
                av_seek_frame(fmt, vs, 0, AVSEEK_FLAG_BACKWARD);
                avcodec_flush_buffers(ctx);
                continue;
            }
            if (p->stream_index != vs) {
                av_packet_unref(p);
                continue;
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * k++));
            avcodec_send_packet(ctx, p);
            av_packet_unref(p);
            while (avcodec_receive_frame(ctx, f) == 0) {
                rgba.resize(static_cast<size_t>(f->width) * f->height * 4);
                sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                           f->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                uint8_t* dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
                int lines[4] = {f->width * 4, 0, 0, 0};
                sws_scale(sws, f->data, f->linesize, 0, f->height, dst, lines);
                if (std::chrono::steady_clock::now() >= warm) ++pictures;
            }
        }
        sws_freeContext(sws);
        av_frame_free(&f);
        av_packet_free(&p);
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back(one);
    std::this_thread::sleep_until(warm);
    const double c0 = cpuSeconds(RUSAGE_SELF);
    for (auto& t : threads) t.join();
    const double cpu = cpuSeconds(RUSAGE_SELF) - c0;
    if (failed || pictures == 0) return -1;
    return cpu / pictures;
}

struct Stats {
    double lo = 0, mean = 0, hi = 0;
};

Stats stats(const std::vector<double>& v) {
    Stats s;
    if (v.empty()) return s;
    s.lo = *std::min_element(v.begin(), v.end());
    s.hi = *std::max_element(v.begin(), v.end());
    for (double x : v) s.mean += x;
    s.mean /= v.size();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 10;
    std::vector<int> counts;
    for (const char* c = argc > 2 ? argv[2] : "9,25"; *c;) {
        counts.push_back(std::atoi(c));
        while (*c && *c != ',') ++c;
        if (*c == ',') ++c;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The simulator signs camera licences with the secret the SDK stand-in
    // checks them against.
    setenv("PLATFORM_SIM_IOT_LICENSE_SECRET", kLicenseSecret, 1);
    setenv("TQNET_LICENSE_SECRET", kLicenseSecret, 1);
    QApplication app(argc, argv);
    initUiResources();
    app_config_t::instance()->sdk_key = "0123456789abcdef";
    data_test::start_log_capture();

    data_test::TempDir dir;
    const std::string media = dir.path() + "/media", file = media + "/720p.mp4";
    const std::string make = "mkdir -p '" + media +
                             "' && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                             "testsrc=size=1280x720:rate=25 -t 8 -c:v libx264 -preset veryfast -g 50 -bf 0 "
                             "-pix_fmt yuv420p '" +
                             file + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the 720p media (is the ffmpeg tool installed?)\n");
        return 2;
    }
    setenv("TQNET_MEDIA_DIR", media.c_str(), 1);

    if (!bench::use_demo_simulator(dir.path())) return 2;
    app_config_t* cfg = app_config_t::instance();
    cfg->max_play_video_count = 25;
    user_config_t::instance()->user_folder = dir.path() + "/" + data_test::kQid;

    orv_api api;
    connect_worker_to_settings(api.worker(), cfg, acount::instance());
    data_config_t cache(&api);
    VideoDataManager hub(&cache);
    if (!bench::sign_in_demo(api, cache)) return 2;
    if (!wait_until([&] { return cache.get_group_tree() != nullptr; }, 20000)) return 2;
    for (int s = 0; s < kSites; ++s) cache.device_get_list_async(cache.get_current_ent_id(), kSite1 + s, 0, 50);
    if (!wait_until(
            [&] {
                for (int s = 0; s < kSites; ++s) {
                    int total = -1;
                    if (static_cast<int>(cache.get_device_list(kSite1 + s, &total).size()) != total) return false;
                }
                return true;
            },
            30000)) {
        std::fprintf(stderr, "the sites' device lists did not load\n");
        return 2;
    }

    // Online single-channel cameras, each with the same media; their details
    // read once (list records carry no property values), as the hub's
    // refreshing fetch does.
    const int most = *std::max_element(counts.begin(), counts.end());
    std::vector<QString> cams;
    for (int s = 0; s < kSites && static_cast<int>(cams.size()) < most; ++s) {
        for (const auto& d : cache.get_device_list(kSite1 + s)) {
            if (static_cast<int>(cams.size()) == most) break;
            if (!d || d->online != 1 || std::strcmp(d->product_key, "pk_cam01") != 0) continue;
            const std::string link = media + "/" + d->sn + ".mp4";
            if (symlink(file.c_str(), link.c_str()) != 0) continue;
            d->media_stream = 0;
            auto full = hub.getCacheDeviceData(d->id, true);
            if (!full || full->switch_state != 1) continue;
            cams.push_back(QString::fromUtf8(d->id));
        }
    }
    if (static_cast<int>(cams.size()) < most) {
        std::fprintf(stderr, "only %zu playable cameras\n", cams.size());
        return 2;
    }

    ViewTypeManager views;
    VideoLivingPageWidget page(nullptr, &hub, &views);
    page.resize(1280, 760);
    page.show();
    wait_until([&] { return page.isVisible(); });
    VideoPanelWidget* grid = page.panel();
    StallMeter meter;
    ComposeCounter composes(&page);
    int status = 0;

    std::printf("720p25 live cells from the device-SDK stand-in, %d s window after %d ms warm-up\n", seconds,
                kWarmupMs);
    for (int n : counts) {
        grid->setPageSize(n, false);
        spin(500);
        meter.take();
        for (int i = 0; i < n; ++i) hub.playVideo(cams[i], 1, VEDEO_PLAY_LIVE, false);
        const bool started = wait_until(
            [&] {
                for (int i = 0; i < n; ++i) {
                    VideoWidget* c = grid->cellAt(i);
                    if (!c || c->videoSurface()->proxy()->pictures.load() < 5) return false;
                }
                return true;
            },
            60000);
        const qint64 openStall = meter.take();
        if (!started) {
            std::printf("N=%d: not every cell received pictures within 60 s\n", n);
            // The program's last log lines tell why.
            data_test::flush_log();
            const std::vector<std::string> lines = data_test::log_lines();
            for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
                std::printf("log: %s\n", lines[i].c_str());
            status = 1;
        }
        spin(kWarmupMs);

        std::vector<int64_t> pic0(n), up0(n);
        for (int i = 0; i < n; ++i) {
            pic0[i] = grid->cellAt(i)->videoSurface()->proxy()->pictures.load();
            up0[i] = grid->cellAt(i)->videoSurface()->uploads();
        }
        meter.take();
        const int64_t composes0 = composes.count;
        const auto tasks0 = taskTimes();
        const double cpu0 = cpuSeconds(RUSAGE_SELF), gui0 = cpuSeconds(RUSAGE_THREAD);
        QElapsedTimer window;
        window.start();
        spin(seconds * 1000);
        const double secs = window.elapsed() / 1000.0;
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0, gui = cpuSeconds(RUSAGE_THREAD) - gui0;
        const ThreadCpu threads = threadCpuSince(tasks0);
        const double composeRate = (composes.count - composes0) / secs;
        const qint64 playStall = meter.take();
        const long rss = residentKiB();

        std::vector<double> pics, ups;
        double delivered = 0;
        for (int i = 0; i < n; ++i) {
            const double p = grid->cellAt(i)->videoSurface()->proxy()->pictures.load() - pic0[i];
            delivered += p;
            pics.push_back(p / secs);
            ups.push_back((grid->cellAt(i)->videoSurface()->uploads() - up0[i]) / secs);
        }
        const Stats ps = stats(pics), us = stats(ups);
        grid->closeAll();
        wait_until([] { return zplayer::instance_count() == 0; }, 20000);

        const double plain = plainCpuPerPicture(file, n, seconds);
        double load[3] = {0, 0, 0};
        getloadavg(load, 3);
        std::printf(
            "N=%-2d pictures/s per cell: lowest %.1f mean %.1f highest %.1f | uploads/s per cell: lowest %.1f "
            "mean %.1f highest %.1f\n",
            n, ps.lo, ps.mean, ps.hi, us.lo, us.mean, us.hi);
        auto perPicture = [&](double s) { return delivered > 0 ? s * 1000 / delivered : 0.0; };
        std::printf("     window composes/s %.1f\n", composeRate);
        std::printf(
            "     cpu/picture: process %.2f ms (GUI thread %.2f ms), plain decode+RGBA same pace %.2f ms, "
            "ratio %.2f\n",
            perPicture(cpu), perPicture(gui), plain * 1000, plain > 0 && delivered > 0 ? cpu / delivered / plain : 0.0);
        std::printf(
            "     cpu/picture by thread: player (decode+RGBA+hand-over) %.2f ms, ratio to plain %.2f | GUI %.2f, "
            "llvmpipe %.2f, stand-in %.2f, other %.2f ms\n",
            perPicture(threads.player), plain > 0 ? perPicture(threads.player) / (plain * 1000) : 0.0,
            perPicture(threads.gui), perPicture(threads.gl), perPicture(threads.source), perPicture(threads.qt));
        std::printf(
            "     longest GUI stall: %lld ms while opening, %lld ms while playing | resident %ld MiB, "
            "peak %ld MiB | load %.1f\n",
            static_cast<long long>(openStall), static_cast<long long>(playStall), rss / 1024, peakKiB() / 1024,
            load[0]);
        std::fflush(stdout);
    }
    page.hide();
    wait_until([] { return zplayer::instance_count() == 0; }, 20000);
    return status;
}
