// Playback latency on the playback page, at the GUI level: the page plays a
// device recording (device-SDK stand-in, SD-card source) in window 0 and a
// cloud recording (HLS from the platform simulator) in window 1, and the
// benchmark drags a ruler the way a user does (press, moves, release).
// Per kind (device, cloud) it reports, in milliseconds:
//   - open:    from asking the cell to play the recording (for the cloud
//              camera: picking the day that holds its clips, so the list
//              of clips is fetched too) to its first picture on the cell's
//              surface,
//   - delay:   from the release to the seek reaching the cell's player (the
//              cell applies a user's drag 2 s after the release, on its 1 s
//              check tick; that delay is deliberate),
//   - picture: from the seek reaching the player to the first picture of the
//              new position on the cell's surface (device: the camera's
//              picture shows its own frame number, so the picture of the
//              target is told from the pictures still playing; cloud: the
//              first picture of the target clip's player, which opens at the
//              target),
// and beside them the yardstick on the same file: libavformat/libavcodec
// open + first decode, and av_seek_frame + decode to the target on an input
// already open (for the cloud, whose seek opens the clip at the target, also
// open + seek + decode), with the RGBA conversion the cell's picture gets.
// The target is within 1.5x of the yardstick.
// Device drags alternate 12 minutes forward and back within yesterday. Each
// cloud drag waits until the camera's two clips (4 minutes apart, each its
// own HLS playlist) have played to the end, then goes back into the first
// clip, so every cloud seek opens a new stream.
//
//   bench_playback_seek [drags per kind=5]
//
// Needs an X display with OpenGL (DISPLAY of an Xvfb). QT_QPA_PLATFORM
// defaults to xcb; local time is pinned to UTC+8, where the simulator's
// clips lie on 2023-11-15. Built with the tests (it uses their simulator
// fixture).
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_demo_session.h"
#include "bench_libav_yardstick.h"
#include "data_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/config/worker_settings.h"
#include "orv/net/orv_api.h"
#include "orv/player/orv_player.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/playback/video_relay_page_widget.h"
#include "orv/ui/video/playback/video_time_line_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/panel/video_panel_widget.h"

using data_test::wait_until;

namespace {

const char* const kLicenseSecret = "sim-license-secret-3c9a";
const char* const kDevice = "dev-000001";
const char* const kCloud = "dev-000003";
// The simulator's clips of SN000003 (3 s each).
const int kClips[2] = {1700004580, 1700004820};
// A seek into the last 2 s of a clip plays the next clip.
constexpr int64_t kClipTailMs = 2000;

int64_t pictures(VideoWidget* cell) { return cell->videoSurface()->proxy()->pictures.load(); }

void mouse(QWidget* w, QEvent::Type type, int x, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(x, 10), w->mapToGlobal(QPoint(x, 10)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Drags `ruler` so that its position moves by `seconds`; returns the
// position at the release.
int drag(VideoCh* ruler, double seconds) {
    const int w = ruler->width();
    const int dx = static_cast<int>(seconds * w / ruler->span());
    const int x0 = dx > 0 ? w - 10 : 10;
    mouse(ruler, QEvent::MouseButtonPress, x0, Qt::LeftButton);
    for (int k = 1; k <= 4; ++k) mouse(ruler, QEvent::MouseMove, x0 - dx * k / 4, Qt::LeftButton);
    mouse(ruler, QEvent::MouseButtonRelease, x0 - dx, Qt::NoButton);
    return static_cast<int>(ruler->position());
}

struct Sample {
    int64_t seek = -1;     // release -> seek reaching the player
    int64_t picture = -1;  // seek reaching the player -> first picture of the target
};

struct Figures {
    std::vector<int64_t> v;
    void add(double x) {
        if (x >= 0) v.push_back(static_cast<int64_t>(x + 0.5));
    }
    int64_t median() const {
        std::vector<int64_t> s = v;
        std::sort(s.begin(), s.end());
        return s.empty() ? -1 : s[s.size() / 2];
    }
    std::string text() const {
        if (v.empty()) return "no result";
        std::vector<int64_t> s = v;
        std::sort(s.begin(), s.end());
        char buf[96];
        std::snprintf(buf, sizeof buf, "median %5lld  (min %lld, max %lld, n=%zu)", static_cast<long long>(median()),
                      static_cast<long long>(s.front()), static_cast<long long>(s.back()), s.size());
        return buf;
    }
};

std::string versus(const Figures& player, const Figures& ref) {
    if (player.v.empty() || ref.v.empty()) return "";
    const double r = static_cast<double>(player.median()) / std::max<double>(static_cast<double>(ref.median()), 0.5);
    char buf[64];
    std::snprintf(buf, sizeof buf, "player %.2fx %s", r, r <= 1.5 ? "ok" : "MISSED (target 1.5x)");
    return buf;
}

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The libav figures of one file: open + first picture, and seeks on an input
// already open to each of `targets` (ms), to the first picture at or after
// the key frame (key) or at the target (accurate); each picture converted to
// RGBA as the cell gets it.
struct Yardstick {
    Figures open, seek, openSeek;
};

Yardstick measureLibav(const std::string& url, const std::vector<int64_t>& targets, bool accurate, int runs) {
    Yardstick y;
    for (int r = 0; r < runs; ++r) y.open.add(bench::openToPicture(url, true));
    for (int64_t t : targets) y.openSeek.add(bench::openToPicture(url, true, t, accurate));
    for (double ms : bench::seeksOnOpenInput(url, true, targets, accurate, 2)) y.seek.add(ms);
    return y;
}

void report(const char* kind, const Figures& open, const std::vector<Sample>& s, const Yardstick& y, bool seekOpens) {
    Figures delay, picture;
    for (const Sample& x : s) {
        if (x.seek >= 0) delay.add(static_cast<double>(x.seek));
        if (x.picture >= 0) picture.add(static_cast<double>(x.picture));
    }
    std::printf("\n[%s]\n", kind);
    std::printf("  open -> first picture         %s   %s\n", open.text().c_str(), versus(open, y.open).c_str());
    std::printf("    libav open + first decode   %s\n", y.open.text().c_str());
    std::printf("  release -> seek at player     %s   (the cell's deliberate drag delay)\n", delay.text().c_str());
    const Figures& ref = seekOpens ? y.openSeek : y.seek;
    std::printf("  seek at player -> picture     %s   %s\n", picture.text().c_str(), versus(picture, ref).c_str());
    std::printf("    libav seek + decode         %s   (input already open)\n", y.seek.text().c_str());
    if (seekOpens)
        std::printf("    libav open + seek + decode  %s   (the cloud seek opens the clip)\n",
                    y.openSeek.text().c_str());
}

// The device camera's pictures carry their frame number: 16 blocks of 32x32
// pixels along the top edge, white for a set bit (least significant first).
constexpr int kDeviceFrameMs = 40;
constexpr int64_t kDeviceFileMs = 8000;

// The file time of the picture the cell's surface holds; -1 when none.
int64_t surfaceTime(VideoWidget* cell) {
    XVideoRenderProxy* proxy = cell->videoSurface()->proxy();
    std::lock_guard<std::recursive_mutex> lk(proxy->mutex);
    if (proxy->width < 512 || proxy->height < 32 || proxy->buffer.size() < static_cast<size_t>(proxy->width) * 32 * 4)
        return -1;
    int64_t n = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const uint8_t* px = proxy->buffer.data() + (static_cast<size_t>(16) * proxy->width + bit * 32 + 16) * 4;
        if (px[0] > 128) n |= int64_t(1) << bit;
    }
    return n * kDeviceFrameMs;
}

}  // namespace

int main(int argc, char** argv) {
    const int drags = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 5;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("TZ", "Asia/Shanghai", 1);
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    data_test::TempDir dir;
    const std::string media = dir.path() + "/media";
    const std::string deviceFile = media + "/SN000001.mp4";
    const std::string make = "mkdir -p '" + media +
                             "' && ffmpeg -nostdin -hide_banner -loglevel error -y -filter_complex "
                             "\"testsrc=size=640x360:rate=25[v];color=black:size=512x32:rate=25,format=yuv420p,"
                             "geq=lum='255*mod(floor(N/pow(2,floor(X/32))),2)':cb=128:cr=128[s];"
                             "[v][s]overlay=0:0:shortest=1,format=yuv420p[o]\" -map '[o]' -t 8 -c:v libx264 "
                             "-preset veryfast -g 25 -bf 0 -pix_fmt yuv420p '" +
                             deviceFile + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the camera's media (is the ffmpeg tool installed?)\n");
        return 2;
    }
    setenv("TQNET_MEDIA_DIR", media.c_str(), 1);
    setenv("TQNET_LICENSE_SECRET", kLicenseSecret, 1);
    setenv("PLATFORM_SIM_IOT_LICENSE_SECRET", kLicenseSecret, 1);

    if (!bench::use_demo_simulator(dir.path())) return 2;
    app_config_t* cfg = app_config_t::instance();
    cfg->sdk_key = "0123456789abcdef";

    orv_api api;
    connect_worker_to_settings(api.worker(), cfg, acount::instance());
    data_config_t cache(&api);
    VideoDataManager hub(&cache);
    if (!bench::sign_in_demo(api, cache)) return 2;
    cache.device_get_list_async(cache.get_current_ent_id(), data_test::kGroupA, 0, 50);
    if (!wait_until([&] { return cache.get_device(kDevice) && cache.get_device(kCloud); }, 20000)) {
        std::fprintf(stderr, "the cameras did not load\n");
        return 2;
    }

    hub.setVideoPlayType(VEDEO_PLAY_PLAYBACK);
    VideoRelayPageWidget page(nullptr, &hub);
    page.resize(1280, 760);
    page.show();
    VideoTimeLineWidget* timeline = page.timeline();
    VideoWidget* device = page.panel()->cellAt(0);
    VideoWidget* cloud = page.panel()->cellAt(1);
    std::vector<std::pair<int64_t, int>> reports[2];  // (ms since release clock start, seconds)
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&hub, &VideoDataManager::playerPlaybackTimePointChanged, [&](QString, int, int index, int ts) {
        if (index == 0 || index == 1) reports[index].emplace_back(clock.elapsed(), ts);
    });

    // Open: from the request to the first picture on the surface, one
    // recording at a time.
    Figures deviceOpen, cloudOpen;
    hub.setRecordSource(0);
    auto o0 = Clock::now();
    hub.playVideo(kDevice, 1, VEDEO_PLAY_PLAYBACK, false);
    if (wait_until([&] { return device->player() && pictures(device) >= 1; }, 30000)) deviceOpen.add(msSince(o0));
    hub.setRecordSource(1);
    hub.playVideo(kCloud, 1, VEDEO_PLAY_PLAYBACK, false);
    if (!wait_until([&] { return device->player() && pictures(device) >= 10; }, 30000)) {
        std::fprintf(stderr, "the device recording shows no pictures\n");
        return 2;
    }
    // Yesterday is recorded all day (today only up to now).
    timeline->setChannelDate(
        0, static_cast<int>(QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0)).toSecsSinceEpoch()));
    if (!wait_until([&] { return cloud->player() && timeline->ruler(1)->isEnabled(); }, 30000)) return 2;
    // The simulator makes its recordings with the ffmpeg tool on first use
    // (seconds): made before the clock starts, as a recording server has them.
    for (const char* asset : {"clip", "clip_aes"})
        data_test::sim().request("GET", std::string("/iot/media/") + asset + "/index.m3u8");
    // The cloud camera's recordings lie on another day: its recording opens
    // when the day is picked.
    o0 = Clock::now();
    timeline->setChannelDate(1, static_cast<int>(QDateTime(QDate(2023, 11, 15), QTime(0, 0)).toSecsSinceEpoch()));
    if (wait_until([&] { return cloud->player() && pictures(cloud) >= 1; }, 30000)) cloudOpen.add(msSince(o0));
    if (!wait_until([&] { return timeline->ruler(1)->segments().size() >= 2 && pictures(cloud) >= 10; }, 30000)) {
        std::fprintf(stderr, "the cloud recording shows no pictures\n");
        return 2;
    }
    std::printf("ruler width %d px, 1-hour scale; %d drags per kind\n", timeline->ruler(0)->width(), drags);

    // The moment the cell hands a seek to its player: the player reports
    // buffering at once.
    int64_t seekAt[2] = {-1, -1};
    auto watchSeek = [&](VideoWidget* cell, int i) {
        QObject::connect(cell->player(), &orv_player::player_video_buffering, &page, [&, i](bool) {
            if (seekAt[i] < 0) seekAt[i] = clock.elapsed();
        });
    };
    watchSeek(device, 0);
    watchSeek(cloud, 1);
    bool cloudDone = false;
    QObject::connect(cloud->player(), &orv_player::player_playback_complete, &page, [&] { cloudDone = true; });

    std::vector<Sample> deviceRuns, cloudRuns;
    std::vector<int64_t> deviceTargets, cloudTargets;
    for (int k = 0; k < drags; ++k) {
        // Device: 12 minutes forward, then back.
        data_test::spin(1500);
        Sample s;
        reports[0].clear();
        seekAt[0] = -1;
        const int64_t released = clock.elapsed();
        const int target = drag(timeline->ruler(0), k % 2 == 0 ? 720 : -720);
        // The stand-in plays the file in a loop from local midnight and
        // starts a seek at the key frame (one a second) before the target.
        const int64_t offset = (static_cast<int64_t>(target) * 1000) % kDeviceFileMs;
        const int64_t key = offset / 1000 * 1000;
        deviceTargets.push_back(offset);
        int64_t last = surfaceTime(device);
        int64_t shown = -1;
        wait_until(
            [&] {
                const int64_t t = surfaceTime(device);
                if (t < 0 || t == last) return false;
                // The target's key frame, reached by a jump rather than by
                // playing on into it.
                const bool jump = std::llabs(t - last) > 200 && std::llabs(t - last) < kDeviceFileMs - 200;
                last = t;
                if (seekAt[0] >= 0 && jump && t >= key && t <= key + 200) {
                    shown = clock.elapsed();
                    return true;
                }
                return false;
            },
            15000);
        if (seekAt[0] >= 0) s.seek = seekAt[0] - released;
        if (seekAt[0] >= 0 && shown >= 0) s.picture = shown - seekAt[0];
        if (std::getenv("BENCH_VERBOSE"))
            std::fprintf(stderr, "device drag %d: target offset %lld, seek %lld, picture %lld\n", k,
                         static_cast<long long>(offset), static_cast<long long>(s.seek),
                         static_cast<long long>(s.picture));
        deviceRuns.push_back(s);

        // Cloud: once both clips have played to the end, back to the first
        // clip, one second into it.
        wait_until([&] { return cloudDone; }, 30000);
        cloudDone = false;
        Sample c;
        seekAt[1] = -1;
        const int goal = kClips[0] + 1;
        const int64_t cloudReleased = clock.elapsed();
        const int cloudTarget = drag(timeline->ruler(1), goal - timeline->ruler(1)->position());
        // The player plays a target in the last 2 s of a clip, or between
        // clips, from the start of the clip that follows.
        int index = -1;
        int64_t offsetMs = 0;
        {
            const auto segs = cloud->player()->segments();
            const int64_t t = static_cast<int64_t>(cloudTarget) * 1000;
            for (size_t i = 0; i < segs.size() && index < 0; ++i) {
                const int64_t start = segs[i]->ctime * 1000;
                if (t <= start + static_cast<int64_t>(segs[i]->duration) * 1000 - kClipTailMs) {
                    index = static_cast<int>(i);
                    offsetMs = std::max<int64_t>(0, t - start);
                }
            }
        }
        int64_t opened = -1;
        int64_t base = 0;
        wait_until(
            [&] {
                if (opened < 0) {
                    if (cloud->player() && cloud->player()->segment_index() == index && seekAt[1] >= 0) {
                        opened = clock.elapsed();
                        base = pictures(cloud);
                    }
                    return false;
                }
                return pictures(cloud) > base;
            },
            15000);
        if (seekAt[1] >= 0) c.seek = seekAt[1] - cloudReleased;
        if (opened >= 0 && pictures(cloud) > base) c.picture = clock.elapsed() - cloudReleased - c.seek;
        cloudTargets.push_back(offsetMs);
        if (std::getenv("BENCH_VERBOSE"))
            std::fprintf(stderr, "cloud drag %d: clip %d at %lld ms, seek %lld, picture %lld\n", k, index,
                         static_cast<long long>(cloudTargets.back()), static_cast<long long>(c.seek),
                         static_cast<long long>(c.picture));
        cloudRuns.push_back(c);
    }
    // The yardstick on the same files: the device camera's file, and the
    // cloud clip's playlist as the player got it from the simulator.
    std::string clipUrl;
    for (const auto& seg : cloud->player()->segments()) {
        const std::string v = seg->video_url;
        const std::string prefix = "oss://iot-sim/";
        if (v.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string asset = v.substr(prefix.size(), v.find('/', prefix.size()) - prefix.size());
        clipUrl = data_test::sim().base_url() + "/iot/media/" + asset + "/index.m3u8";
        break;
    }
    const Yardstick deviceRef = measureLibav(deviceFile, deviceTargets, false, drags);
    const Yardstick cloudRef = clipUrl.empty() ? Yardstick{} : measureLibav(clipUrl, cloudTargets, false, drags);
    std::printf("(all in ms; device file %s, cloud clip %s)\n", deviceFile.c_str(), clipUrl.c_str());
    report("device", deviceOpen, deviceRuns, deviceRef, false);
    report("cloud", cloudOpen, cloudRuns, cloudRef, true);
    return 0;
}
