// Seek latency on the playback page's timeline, at the GUI level: the page
// plays a device recording (device-SDK stand-in, SD-card source) in window 0
// and a cloud recording (HLS from the platform simulator) in window 1, and
// the benchmark drags a ruler the way a user does (press, moves, release).
// For each drag it reports, in milliseconds from the release:
//   - seek: until the cell hands the seek to its player (the cell applies a
//     user's drag 2 s after the release, on its 1 s check tick),
//   - picture: until the first picture of the new position reaches the
//     cell's surface (device: the first picture after the recording reports
//     a time at the target; cloud: the first picture of the target clip's
//     player after it opened at the target).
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
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_demo_session.h"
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
#include "orv/ui/video/video_data_manager.h"
#include "orv/ui/video/video_panel_widget.h"

using data_test::wait_until;

namespace {

const char* const kLicenseSecret = "sim-license-secret-3c9a";
const char* const kDevice = "dev-000001";
const char* const kCloud = "dev-000003";
// The simulator's clips of SN000003 (3 s each).
const int kClips[2] = {1700004580, 1700004820};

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
    int64_t seek = -1;
    int64_t picture = -1;
};

void report(const char* kind, std::vector<Sample> s) {
    auto line = [&](const char* what, int64_t Sample::*field) {
        std::vector<int64_t> v;
        for (const Sample& x : s)
            if (x.*field >= 0) v.push_back(x.*field);
        std::sort(v.begin(), v.end());
        if (v.empty()) {
            std::printf("%-7s %-8s no result in %zu drags\n", kind, what, s.size());
            return;
        }
        std::printf("%-7s %-8s n=%zu  min %lld  median %lld  max %lld ms\n", kind, what, v.size(),
                    static_cast<long long>(v.front()), static_cast<long long>(v[v.size() / 2]),
                    static_cast<long long>(v.back()));
    };
    line("seek", &Sample::seek);
    line("picture", &Sample::picture);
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
    const std::string make = "mkdir -p '" + media +
                             "' && ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                             "testsrc=size=640x360:rate=25 -t 8 -c:v libx264 -preset veryfast -g 25 -bf 0 "
                             "-pix_fmt yuv420p '" +
                             media + "/SN000001.mp4'";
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

    hub.setRecordSource(0);
    hub.playVideo(kDevice, 1, VEDEO_PLAY_PLAYBACK, false);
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
    timeline->setChannelDate(1, static_cast<int>(QDateTime(QDate(2023, 11, 15), QTime(0, 0)).toSecsSinceEpoch()));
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
    for (int k = 0; k < drags; ++k) {
        // Device: 12 minutes forward, then back.
        data_test::spin(1500);
        Sample s;
        reports[0].clear();
        seekAt[0] = -1;
        const int64_t released = clock.elapsed();
        const int target = drag(timeline->ruler(0), k % 2 == 0 ? 720 : -720);
        int64_t atTarget = -1;
        int64_t before = 0;
        wait_until(
            [&] {
                if (atTarget < 0) {
                    for (const auto& r : reports[0])
                        if (r.second >= target - 1 && r.second < target + 10) {
                            atTarget = r.first;
                            before = pictures(device);
                        }
                    return false;
                }
                return pictures(device) > before;
            },
            15000);
        if (seekAt[0] >= 0) s.seek = seekAt[0] - released;
        if (atTarget >= 0 && pictures(device) > before) s.picture = clock.elapsed() - released;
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
        const int index = cloudTarget >= kClips[1] ? 1 : 0;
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
        if (opened >= 0 && pictures(cloud) > base) c.picture = clock.elapsed() - cloudReleased;
        cloudRuns.push_back(c);
    }
    report("device", deviceRuns);
    report("cloud", cloudRuns);
    return 0;
}
