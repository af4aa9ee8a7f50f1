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
//   - CPU per picture shown (uploaded to a texture) of the cells' process,
//     without the stand-in's session threads (the camera's side), against
//     the same figure of the plain Qt window below (its whole process per
//     upload), and the process's CPU per stream (ms a second),
//   - the longest time the GUI thread's event loop did not run (a 1 ms timer
//     measures the gaps between its ticks), while the cells opened and in
//     the window; Qt runs timers only when no other event source is ready,
//     so this spans back-to-back events (an upload pass, a compose, a cell's
//     start) and is an upper bound,
//   - beside it, the longest wait of an event that another thread posts to
//     the GUI thread every 5 ms, from posting to handling: how long input
//     and other events wait for the GUI thread,
//   - resident memory with the cells playing and the process's peak,
//   - the median and longest window compose, and beside them the same
//     figures of a plain Qt window of the same size: N QOpenGLWidgets in a
//     grid, each fed by its own plain decoder thread (decode + RGBA at 25
//     pictures/s) and drawn with Qt's texture blitter, one 80 ms timer
//     uploading every picture and then repainting all widgets as the cells
//     do, with its longest GUI stall from showing the window to the end of
//     the warm-up and while playing. It shows what Qt and the OpenGL driver
//     cost for N surfaces alone.
//
//   bench_cells [seconds=10] [cells=9,25]
//   BENCH_CELLS_ONLY=1   leaves the plain yardsticks out (for profiling)
//
// Needs an X display with OpenGL (DISPLAY of an Xvfb; Mesa's llvmpipe draws
// on the CPU, which the process CPU includes). QT_QPA_PLATFORM defaults to
// xcb. Built with the tests (it uses their simulator fixture).
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QOpenGLTexture>
#include <QOpenGLTextureBlitter>
#include <QOpenGLWidget>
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
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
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
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/video_living_page_widget.h"
#include "orv/ui/video/panel/video_panel_widget.h"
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

// The longest wait of an event posted to the GUI thread: a thread of its own
// posts one every 5 ms stamped with the time, and the GUI thread notes how
// long it waited when it handles it.
class EventWaitProbe : public QObject {
public:
    EventWaitProbe() {
        poster_ = std::thread([this] {
            std::unique_lock<std::mutex> lk(mutex_);
            while (!stop_) {
                QCoreApplication::postEvent(this, new Stamp(std::chrono::steady_clock::now()));
                wake_.wait_for(lk, std::chrono::milliseconds(5), [this] { return stop_; });
            }
        });
    }
    ~EventWaitProbe() override {
        {
            std::lock_guard<std::mutex> lk(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        poster_.join();
        QCoreApplication::removePostedEvents(this);
    }
    // The longest wait since the last call, in ms.
    qint64 take() {
        const qint64 l = longest_;
        longest_ = 0;
        return l;
    }

protected:
    void customEvent(QEvent* e) override {
        if (e->type() != kType) return;
        const auto waited = std::chrono::steady_clock::now() - static_cast<Stamp*>(e)->posted;
        longest_ = std::max<qint64>(longest_, std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    }

private:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 31);
    struct Stamp : QEvent {
        explicit Stamp(std::chrono::steady_clock::time_point t) : QEvent(kType), posted(t) {}
        std::chrono::steady_clock::time_point posted;
    };
    std::thread poster_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    qint64 longest_ = 0;
};

// Counts and times the update requests (whole-window composes) of a
// top-level widget.
class ComposeCounter : public QObject {
public:
    explicit ComposeCounter(QWidget* window) { window->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::UpdateRequest) return false;
        ++count;
        QElapsedTimer t;
        t.start();
        watched->event(e);
        times.push_back(t.elapsed());
        return true;
    }
    // Median and longest compose since the last call, in ms.
    std::pair<qint64, qint64> take() {
        std::vector<qint64> v;
        v.swap(times);
        if (v.empty()) return {0, 0};
        std::sort(v.begin(), v.end());
        return {v[v.size() / 2], v.back()};
    }
    int64_t count = 0;

private:
    std::vector<qint64> times;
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
// packet every 40 ms and converting each picture to RGBA as the players do,
// for the warm-up and `seconds` more. A sink, when given, receives each
// picture on its decoder's thread.
class PlainDecoders {
public:
    using Sink = std::function<void(int index, const uint8_t* rgba, int width, int height)>;

    PlainDecoders(const std::string& file, int n, int seconds, Sink sink = {})
        : file_(file),
          sink_(std::move(sink)),
          start_(std::chrono::steady_clock::now()),
          warm_(start_ + std::chrono::milliseconds(kWarmupMs)),
          end_(warm_ + std::chrono::seconds(seconds)) {
        for (int i = 0; i < n; ++i) threads_.emplace_back([this, i] { run(i); });
    }
    ~PlainDecoders() { join(); }

    // Waits for the decoders; returns the CPU seconds of the whole process
    // per picture after the warm-up (-1 when a decoder failed).
    double finish() {
        std::this_thread::sleep_until(warm_);
        const double c0 = cpuSeconds(RUSAGE_SELF);
        join();
        const double cpu = cpuSeconds(RUSAGE_SELF) - c0;
        if (failed_ || pictures_ == 0) return -1;
        return cpu / pictures_;
    }
    void join() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void run(int index) {
        const std::string& file = file_;
        const auto start = start_, warm = warm_, end = end_;
        std::atomic<long>& pictures = pictures_;
        std::atomic<int>& failed = failed_;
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
                if (sink_) sink_(index, rgba.data(), f->width, f->height);
                if (std::chrono::steady_clock::now() >= warm) ++pictures;
            }
        }
        sws_freeContext(sws);
        av_frame_free(&f);
        av_packet_free(&p);
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
    }

    const std::string file_;
    const Sink sink_;
    const std::chrono::steady_clock::time_point start_, warm_, end_;
    std::atomic<long> pictures_{0};
    std::atomic<int> failed_{0};
    std::vector<std::thread> threads_;
};

// CPU seconds per picture of plain decoding by `n` threads (see above).
double plainCpuPerPicture(const std::string& file, int n, int seconds) {
    return PlainDecoders(file, n, seconds).finish();
}

// One widget of the plain Qt yardstick: holds the latest picture of its
// decoder and draws it, scaled to fit and centred, with Qt's blitter.
class PlainSurface : public QOpenGLWidget {
public:
    // Decoder thread: keeps a copy of the picture.
    void offer(const uint8_t* rgba, int w, int h) {
        std::lock_guard<std::mutex> lk(mutex_);
        incoming_.assign(rgba, rgba + static_cast<size_t>(w) * h * 4);
        inW_ = w;
        inH_ = h;
        fresh_ = true;
    }
    // GUI thread: uploads the latest picture; true when there was one.
    bool upload() {
        {
            std::lock_guard<std::mutex> lk(mutex_);
            if (!fresh_) return false;
            picture_.swap(incoming_);
            size_ = QSize(inW_, inH_);
            fresh_ = false;
        }
        if (!isValid()) return false;
        makeCurrent();
        if (!texture_ || QSize(texture_->width(), texture_->height()) != size_) {
            texture_ = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target2D);
            texture_->setSize(size_.width(), size_.height());
            texture_->setFormat(QOpenGLTexture::RGBA8_UNorm);
            texture_->setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
            texture_->allocateStorage(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8);
        }
        texture_->setData(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8, static_cast<const void*>(picture_.data()));
        doneCurrent();
        return true;
    }
    ~PlainSurface() override {
        makeCurrent();
        texture_.reset();
        blitter_.destroy();
        doneCurrent();
    }

protected:
    void initializeGL() override { blitter_.create(); }
    void paintGL() override {
        QOpenGLFunctions* gl = context()->functions();
        gl->glClearColor(0.12f, 0.15f, 0.17f, 1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        if (!texture_) return;
        const QSize fit = size_.scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit);
        blitter_.bind();
        blitter_.blit(texture_->textureId(), QOpenGLTextureBlitter::targetTransform(target, rect()),
                      QOpenGLTextureBlitter::OriginTopLeft);
        blitter_.release();
    }

private:
    std::mutex mutex_;
    std::vector<uint8_t> incoming_, picture_;
    int inW_ = 0, inH_ = 0;
    bool fresh_ = false;
    QSize size_;
    std::unique_ptr<QOpenGLTexture> texture_;
    QOpenGLTextureBlitter blitter_;
};

struct PlainWindowFigures {
    // The longest stall from showing the window to the end of the warm-up,
    // and in the measured window.
    qint64 openStall = 0, stall = 0, composeMedian = 0, composeLongest = 0;
    // The longest wait of a posted event, the same way.
    qint64 openWait = 0, wait = 0;
    double composesPerSecond = 0;
    // CPU of the process per picture shown (uploaded), in ms.
    double cpuPerShown = 0;
};

// The plain Qt yardstick: a window of `size` with `n` PlainSurfaces in a grid
// fed by plain decoders, measured over `seconds` after the warm-up.
PlainWindowFigures plainWindow(const std::string& file, int n, int seconds, QSize size) {
    QWidget window;
    auto* grid = new QGridLayout(&window);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    int columns = 1;
    while (columns * columns < n) ++columns;
    std::vector<PlainSurface*> surfaces;
    for (int i = 0; i < n; ++i) {
        surfaces.push_back(new PlainSurface());
        grid->addWidget(surfaces.back(), i / columns, i % columns);
    }
    window.resize(size);
    StallMeter meter;
    EventWaitProbe probe;
    window.show();
    wait_until(
        [&] { return std::all_of(surfaces.begin(), surfaces.end(), [](PlainSurface* s) { return s->isValid(); }); });
    ComposeCounter composes(&window);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(XVideoWidget::kUploadIntervalMs);
    long shown = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        std::vector<PlainSurface*> uploaded;
        for (PlainSurface* s : surfaces)
            if (s->upload()) uploaded.push_back(s);
        shown += static_cast<long>(uploaded.size());
        for (PlainSurface* s : uploaded) s->update();
    });
    tick.start();
    PlainDecoders decoders(file, n, seconds,
                           [&surfaces](int i, const uint8_t* rgba, int w, int h) { surfaces[i]->offer(rgba, w, h); });
    spin(kWarmupMs);
    PlainWindowFigures out;
    out.openStall = meter.take();
    out.openWait = probe.take();
    composes.take();
    const int64_t composes0 = composes.count;
    const long shown0 = shown;
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    spin(seconds * 1000);
    out.cpuPerShown = shown > shown0 ? (cpuSeconds(RUSAGE_SELF) - cpu0) * 1000 / (shown - shown0) : 0;
    out.stall = meter.take();
    out.wait = probe.take();
    out.composesPerSecond = (composes.count - composes0) * 1000.0 / std::max<qint64>(1, clock.elapsed());
    std::tie(out.composeMedian, out.composeLongest) = composes.take();
    tick.stop();
    decoders.join();
    return out;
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
    EventWaitProbe probe;
    ComposeCounter composes(&page);
    int status = 0;

    std::printf("720p25 live cells from the device-SDK stand-in, %d s window after %d ms warm-up\n", seconds,
                kWarmupMs);
    for (int n : counts) {
        grid->setPageSize(n, false);
        spin(500);
        meter.take();
        probe.take();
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
        const qint64 openWait = probe.take();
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
        probe.take();
        composes.take();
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
        const qint64 playWait = probe.take();
        const auto [composeMedian, composeLongest] = composes.take();
        const long rss = bench::resident_kib();

        std::vector<double> pics, ups;
        double delivered = 0, shown = 0;
        for (int i = 0; i < n; ++i) {
            const double p = grid->cellAt(i)->videoSurface()->proxy()->pictures.load() - pic0[i];
            delivered += p;
            pics.push_back(p / secs);
            const double u = grid->cellAt(i)->videoSurface()->uploads() - up0[i];
            shown += u;
            ups.push_back(u / secs);
        }
        const Stats ps = stats(pics), us = stats(ups);
        grid->closeAll();
        wait_until([] { return zplayer::instance_count() == 0; }, 20000);

        // BENCH_CELLS_ONLY leaves the yardsticks out (for profiling the cells).
        const bool cellsOnly = std::getenv("BENCH_CELLS_ONLY") != nullptr;
        const double plain = cellsOnly ? 0 : plainCpuPerPicture(file, n, seconds);
        const PlainWindowFigures yard = cellsOnly ? PlainWindowFigures{} : plainWindow(file, n, seconds, page.size());
        double load[3] = {0, 0, 0};
        getloadavg(load, 3);
        std::printf(
            "N=%-2d pictures/s per cell: lowest %.1f mean %.1f highest %.1f | uploads/s per cell: lowest %.1f "
            "mean %.1f highest %.1f\n",
            n, ps.lo, ps.mean, ps.hi, us.lo, us.mean, us.hi);
        auto perPicture = [&](double s) { return delivered > 0 ? s * 1000 / delivered : 0.0; };
        std::printf(
            "     window composes/s %.1f, compose median %lld ms, longest %lld ms | plain Qt window of %d OpenGL "
            "widgets fed by plain decoders: composes/s %.1f, compose median %lld ms, longest %lld ms, longest GUI "
            "stall %lld ms while opening, %lld ms while playing, longest event wait %lld ms while opening, %lld ms "
            "while playing\n",
            composeRate, static_cast<long long>(composeMedian), static_cast<long long>(composeLongest), n,
            yard.composesPerSecond, static_cast<long long>(yard.composeMedian),
            static_cast<long long>(yard.composeLongest), static_cast<long long>(yard.openStall),
            static_cast<long long>(yard.stall), static_cast<long long>(yard.openWait),
            static_cast<long long>(yard.wait));
        std::printf(
            "     cpu/picture: process %.2f ms (GUI thread %.2f ms), plain decode+RGBA same pace %.2f ms, "
            "ratio %.2f\n",
            perPicture(cpu), perPicture(gui), plain * 1000, plain > 0 && delivered > 0 ? cpu / delivered / plain : 0.0);
        std::printf(
            "     cpu/picture by thread: player (decode+RGBA+hand-over) %.2f ms, ratio to plain %.2f | GUI %.2f, "
            "llvmpipe %.2f, stand-in %.2f, other %.2f ms\n",
            perPicture(threads.player), plain > 0 ? perPicture(threads.player) / (plain * 1000) : 0.0,
            perPicture(threads.gui), perPicture(threads.gl), perPicture(threads.source), perPicture(threads.qt));
        // Per picture shown: the cells' process without the stand-in's
        // session threads (the camera's side, which the yardstick has no
        // part of) against the plain Qt window's process, both per upload.
        const double cellsPerShown = shown > 0 ? (cpu - threads.source) * 1000 / shown : 0.0;
        std::printf(
            "     cpu/picture shown: cells %.2f ms (process %.2f ms with the stand-in), plain Qt window %.2f ms, "
            "ratio %.2f | cpu per stream: process %.1f ms/s (%.1f %% of a core)\n",
            cellsPerShown, shown > 0 ? cpu * 1000 / shown : 0.0, yard.cpuPerShown,
            yard.cpuPerShown > 0 ? cellsPerShown / yard.cpuPerShown : 0.0, cpu * 1000 / secs / n, cpu * 100 / secs / n);
        std::printf(
            "     longest GUI stall: %lld ms while opening, %lld ms while playing | longest event wait: %lld ms while "
            "opening, %lld ms while playing | resident %ld MiB, peak %ld MiB | load %.1f\n",
            static_cast<long long>(openStall), static_cast<long long>(playStall), static_cast<long long>(openWait),
            static_cast<long long>(playWait), rss / 1024, peakKiB() / 1024, load[0]);
        std::fflush(stdout);
    }
    page.hide();
    wait_until([] { return zplayer::instance_count() == 0; }, 20000);
    return status;
}
