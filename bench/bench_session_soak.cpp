// A long session of the live page on a real X server: "播放全部" on the demo
// enterprise's second site fills a nine-cell page (the device-SDK stand-in
// plays a 640x360 25 fps stream for every camera), and the page plays for
// the whole run, with five sign-out/sign-in cycles and two page changes
// spread over it. Signing out does what the log-out does to the video tab
// and the data layer (the page and its cells go, the platform session ends,
// the account and every cache are emptied); signing in loads the enterprise,
// the department tree and the product list again, builds a new page and
// plays the same site.
//
// Printed over time: resident size, the heap in use (of the allocator's main
// arena, where the GUI thread allocates; the other threads' arenas are not
// counted), threads, open descriptors and running players. At the end:
//   - the growth per hour of the resident size and of the heap in use,
//     fitted over the samples after the first minutes,
//   - the same growth while playing only: fitted within each stretch
//     between two events (30 s after the event on), weighted by length,
//   - what each sign-out/sign-in cycle kept: the resident size and heap
//     30 s (a twentieth of a short run) after the new page plays, against
//     the same moment of the session before,
//   - the range of threads and descriptors after the first minutes.
//
//   bench_session_soak [seconds=3600] [sample seconds=30]
//   BENCH_SOAK_SECONDS   the run's length when no argument gives it
//   BENCH_SOAK_TRIM=1    after each sign-out, has the allocator give back
//                        what it can (malloc_trim) and prints the resident
//                        size then: what the allocator kept, not the program
//
// Needs an X display with OpenGL (DISPLAY of an Xvfb). Built with the tests
// (it uses their simulator fixture). The program's log goes to files in the
// run's own folder, as the program's does.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_demo_session.h"
#include "common/log/program_logger.h"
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
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "orv/ui/video/video_living_page_widget.h"
#include "orv/ui/video/view_type_manager.h"
#include "orvapi.h"

using data_test::wait_until;

namespace {

const char* const kLicenseSecret = "sim-license-secret-3c9a";
const int64_t kSite2 = 9007199254741102LL;
const int kCells = 9;
const int kCycles = 5;
// From an event (sign-in, page change) until the figures count again; a
// twentieth of the run when that is shorter.
const int kSettleMs = 30000;

double residentMiB() { return bench::resident_kib() / 1024.0; }

double heapInUseMiB() { return mallinfo2().uordblks / 1048576.0; }

int entries(const char* folder) {
    DIR* d = opendir(folder);
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

struct Sample {
    double t = 0, rss = 0, heap = 0;
    int threads = 0, fds = 0, players = 0;
};

// Least-squares slope of y over t (per second); 0 with fewer than two points.
double slope(const std::vector<Sample>& s, double from, double to, double Sample::*y) {
    double n = 0, st = 0, sy = 0, stt = 0, sty = 0;
    for (const Sample& x : s) {
        if (x.t < from || x.t > to) continue;
        n += 1;
        st += x.t;
        sy += x.*y;
        stt += x.t * x.t;
        sty += x.t * (x.*y);
    }
    const double d = n * stt - st * st;
    return n >= 2 && d > 0 ? (n * sty - st * sy) / d : 0;
}

// Runs the event loop for ms, sleeping while there is nothing to do.
void spin(int ms) {
    if (ms <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class Soak {
public:
    explicit Soak(const std::string& folder) : folder_(folder) {
        app_config_t* cfg = app_config_t::instance();
        connect_worker_to_settings(api_.worker(), cfg, acount::instance());
    }

    bool signIn() {
        if (!bench::sign_in_demo(api_, cache_)) return false;
        bool products = false;
        QObject guard;
        QObject::connect(&cache_, &data_config_t::product_support_list_changed, &guard,
                         [&products] { products = true; });
        if (!wait_until([&] { return cache_.get_group(kSite2) != nullptr && products; }, 30000)) {
            std::fprintf(stderr, "department tree or product list not loaded\n");
            return false;
        }
        user_config_t::instance()->user_folder = folder_ + "/" + data_test::kQid;
        page_.reset(new VideoLivingPageWidget(nullptr, &hub_, &views_));
        page_->resize(1280, 760);
        page_->show();
        if (!wait_until([this] { return page_->isVisible(); }, 10000)) return false;
        page_->panel()->setPageSize(kCells, false);
        return playSite();
    }

    // The device tree's "播放全部": as many of the site's cameras as the hub
    // lets one action play, from the grid's selected cell on.
    bool playSite() {
        data_config_t::device_list_t out;
        bool full = false;
        hub_.loadGroupDevices(kSite2, out, hub_.maxVideoCount(), &full, QString());
        QStringList ids;
        for (const auto& d : out) {
            ids.append(QString::fromUtf8(d->id));
            const std::string link = folder_ + "/media/" + d->sn + ".mp4";
            if (access(link.c_str(), F_OK) != 0 && symlink((folder_ + "/cam.mp4").c_str(), link.c_str()) != 0)
                return false;
        }
        if (ids.size() < kCells) {
            std::fprintf(stderr, "the site lists %d cameras\n", static_cast<int>(ids.size()));
            return false;
        }
        hub_.playVideoList(ids, VEDEO_PLAY_LIVE, true);
        return true;
    }

    bool signOut() {
        page_.reset();
        if (!wait_until([] { return zplayer::instance_count() == 0; }, 30000)) {
            std::fprintf(stderr, "%d players left after the page closed\n", zplayer::instance_count());
            return false;
        }
        bool done = false;
        QObject guard;
        QObject::connect(api_.worker(), &orv_worker::user_logout_finished, &guard,
                         [&done](std::shared_ptr<orv_data<void*>>) { done = true; });
        emit api_.user_logout();
        wait_until([&done] { return done; }, 20000);
        user_config_t::instance()->clear();
        acount::instance()->clear();
        cache_.clear(true, true);
        return true;
    }

    void nextPage() { hub_.requestNextPage(true); }

    // Cells of the shown page that play (a player and no error).
    int playingCells() const {
        if (!page_) return 0;
        VideoPanelWidget* grid = page_->panel();
        int n = 0;
        for (int i = grid->firstIndex(); i < grid->firstIndex() + grid->pageSize(); ++i) {
            VideoWidget* c = grid->cellAt(i);
            if (c && c->player() && c->errorCode() == 0) ++n;
        }
        return n;
    }

private:
    const std::string folder_;
    orv_api api_;
    data_config_t cache_{&api_};
    VideoDataManager hub_{&cache_};
    ViewTypeManager views_;
    std::unique_ptr<VideoLivingPageWidget> page_;
};

}  // namespace

int main(int argc, char** argv) {
    const char* envSeconds = std::getenv("BENCH_SOAK_SECONDS");
    int seconds = envSeconds && std::atoi(envSeconds) > 0 ? std::atoi(envSeconds) : 3600;
    if (argc > 1 && std::atoi(argv[1]) > 0) seconds = std::atoi(argv[1]);
    const int sampleSeconds = argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 30;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    setenv("PLATFORM_SIM_IOT_LICENSE_SECRET", kLicenseSecret, 1);
    setenv("TQNET_LICENSE_SECRET", kLicenseSecret, 1);
    QApplication app(argc, argv);
    initUiResources();
    app_config_t::instance()->sdk_key = "0123456789abcdef";

    data_test::TempDir dir;
    init_main_logger((dir.path() + "/log/").c_str(), "orvdesk", 0, 0);
    const std::string make = "mkdir -p '" + dir.path() +
                             "/media' && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                             "testsrc=size=640x360:rate=25 -t 8 -c:v libx264 -preset veryfast -g 50 -bf 0 "
                             "-pix_fmt yuv420p '" +
                             dir.path() + "/cam.mp4'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the media (is the ffmpeg tool installed?)\n");
        return 2;
    }
    setenv("TQNET_MEDIA_DIR", (dir.path() + "/media").c_str(), 1);
    if (!bench::use_demo_simulator(dir.path())) return 2;
    app_config_t::instance()->max_play_video_count = kCells;

    const double run = seconds;
    const double warm = std::min(180.0, run / 5);
    const int settleMs = std::min(kSettleMs, seconds * 1000 / 20);
    const bool trim = std::getenv("BENCH_SOAK_TRIM") != nullptr;
    // Events: a sign-out/sign-in cycle at each sixth of the run, a page
    // change halfway between the first two and between the third and fourth.
    struct Event {
        double at;
        int kind;  // 0 sign-out and in, 1 page change
    };
    std::vector<Event> events;
    for (int k = 1; k <= kCycles; ++k) events.push_back({run * k / (kCycles + 1), 0});
    events.push_back({run * 1.5 / (kCycles + 1), 1});
    events.push_back({run * 3.5 / (kCycles + 1), 1});
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });

    std::vector<Sample> samples;
    QElapsedTimer clock;
    Soak soak(dir.path());
    auto take = [&] {
        Sample s;
        s.t = clock.elapsed() / 1000.0;
        s.rss = residentMiB();
        s.heap = heapInUseMiB();
        s.threads = entries("/proc/self/task");
        s.fds = entries("/proc/self/fd");
        s.players = zplayer::instance_count();
        samples.push_back(s);
        std::printf("t=%6.0f s  resident %7.1f MiB  heap in use %7.1f MiB  threads %3d  descriptors %3d  players %2d  "
                    "playing cells %d\n",
                    s.t, s.rss, s.heap, s.threads, s.fds, s.players, soak.playingCells());
        std::fflush(stdout);
        return s;
    };

    std::printf("live page, %d cells of a 640x360 25 fps stream, %d s, %d sign-out/sign-in cycles, 2 page changes\n",
                kCells, seconds, kCycles);
    clock.start();
    if (!soak.signIn()) return 2;
    QTimer sampler;
    sampler.setInterval(sampleSeconds * 1000);
    QObject::connect(&sampler, &QTimer::timeout, take);
    sampler.start();
    take();

    // What each cycle kept: figures settleMs after the new page plays,
    // against those kSettleMs after the session before began playing.
    std::vector<std::pair<double, double>> settled;  // resident, heap
    auto settle = [&](const char* what) {
        spin(settleMs);
        const Sample s = take();
        settled.push_back({s.rss, s.heap});
        std::printf("-- %s: resident %.1f MiB, heap in use %.1f MiB, %d cells playing\n", what, s.rss, s.heap,
                    soak.playingCells());
    };
    settle("first session playing");
    std::vector<std::pair<double, double>> quiet;  // stretches free of events
    double quietFrom = clock.elapsed() / 1000.0;
    int cycle = 0;
    for (const Event& e : events) {
        spin(static_cast<int>(e.at * 1000 - clock.elapsed()));
        quiet.push_back({quietFrom, clock.elapsed() / 1000.0});
        if (e.kind == 0) {
            ++cycle;
            std::printf("-- sign-out %d\n", cycle);
            if (!soak.signOut()) return 1;
            take();
            if (trim) {
                // What the allocator keeps of the freed memory, against what
                // is still in use: the resident size once it gave back what it
                // can.
                malloc_trim(0);
                std::printf("-- after the allocator's trim: resident %.1f MiB\n", residentMiB());
            }
            std::printf("-- sign-in %d\n", cycle);
            if (!soak.signIn()) return 1;
            settle(("session " + std::to_string(cycle + 1) + " playing").c_str());
        } else {
            std::printf("-- next page\n");
            soak.nextPage();
            spin(settleMs);
        }
        quietFrom = clock.elapsed() / 1000.0;
    }
    spin(static_cast<int>(run * 1000 - clock.elapsed()));
    quiet.push_back({quietFrom, clock.elapsed() / 1000.0});
    sampler.stop();
    take();

    const double end = samples.back().t;
    std::printf("\nafter the first %.0f s:\n", warm);
    std::printf("  growth per hour, whole run:   resident %+.1f MiB, heap in use %+.1f MiB\n",
                slope(samples, warm, end, &Sample::rss) * 3600, slope(samples, warm, end, &Sample::heap) * 3600);
    double weighted = 0, weightedHeap = 0, length = 0;
    for (const auto& [from, to] : quiet) {
        int n = 0;
        for (const Sample& s : samples) n += s.t >= std::max(from, warm) && s.t <= to;
        if (n < 3) continue;
        weighted += slope(samples, std::max(from, warm), to, &Sample::rss) * (to - from);
        weightedHeap += slope(samples, std::max(from, warm), to, &Sample::heap) * (to - from);
        length += to - from;
    }
    if (length > 0)
        std::printf("  growth per hour, playing only: resident %+.1f MiB, heap in use %+.1f MiB (%.0f s of stretches)\n",
                    weighted / length * 3600, weightedHeap / length * 3600, length);
    else
        std::printf("  growth per hour, playing only: too few samples between the events (shorter sample interval)\n");
    for (size_t i = 1; i < settled.size(); ++i)
        std::printf("  cycle %zu kept: resident %+.1f MiB, heap in use %+.1f MiB\n", i,
                    settled[i].first - settled[i - 1].first, settled[i].second - settled[i - 1].second);
    int tLo = 1 << 30, tHi = 0, fLo = 1 << 30, fHi = 0;
    for (const Sample& s : samples) {
        if (s.t < warm) continue;
        tLo = std::min(tLo, s.threads);
        tHi = std::max(tHi, s.threads);
        fLo = std::min(fLo, s.fds);
        fHi = std::max(fHi, s.fds);
    }
    std::printf("  threads %d..%d, descriptors %d..%d\n", tLo, tHi, fLo, fHi);
    std::fflush(stdout);
    return 0;
}
