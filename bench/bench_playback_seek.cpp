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
//              target).
// A picture is on the surface when the player hands it over (the surface
// takes the decoded planes and converts the one its next upload tick shows).
// A thread of the benchmark watches each surface and notes every picture as
// it arrives, so an upload tick that takes a picture before the GUI thread
// would have looked at it does not hide it.
//
// Beside them the yardsticks on the same inputs, each run soon after the
// figure it goes with. The verdict (the page within 1.5x of the yardstick)
// is given where the yardstick does the same work: the cloud seek opens the
// target clip in a player of its own once the platform has answered with
// the clip's play URL, so from that answer to the picture the page is
// judged against the cell's player without the page (the program's object
// for a player-library handle, opening the same clip at the same offset
// with the same settings). The rest holds work no yardstick here does and
// is printed without a verdict, with libavformat/libavcodec on the same
// input for scale: the opens (the camera's token and SDK session, the
// cloud's list and play-URL requests, the process's first player started
// cold) and the device seek, a few ms of hand-offs from the cell to the
// camera's session and on to the player's threads around a seek and decode
// that take libav about one. A miss, or a figure that could not be taken,
// is listed at the end and the benchmark exits 1.
//
// Device drags alternate 12 minutes forward and back within yesterday. Each
// cloud drag waits until the camera's two clips (4 minutes apart, each its
// own HLS playlist) have played to the end, then goes back 1 s into the
// first clip, so every cloud seek opens a new stream at an offset.
//
//   bench_playback_seek [drags per kind=5]
//
// Needs an X display with OpenGL (DISPLAY of an Xvfb). QT_QPA_PLATFORM
// defaults to xcb; local time is pinned to UTC+8, where the simulator's
// clips lie on 2023-11-15. Built with the tests (it uses their simulator
// fixture). BENCH_VERBOSE=1 prints every drag on stderr.
#include <QApplication>
#include <QDateTime>
#include <QMouseEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_demo_session.h"
#include "bench_failures.h"
#include "bench_libav_yardstick.h"
#include "data_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/config/worker_settings.h"
#include "orv/net/orv_api.h"
#include "orv/player/orv_player.h"
#include "orv/player/zplayer.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "orv/ui/video/playback/video_ch.h"
#include "orv/ui/video/playback/video_relay_page_widget.h"
#include "orv/ui/video/playback/video_time_line_widget.h"

using data_test::wait_until;

namespace {

const char* const kLicenseSecret = "sim-license-secret-3c9a";
const char* const kDevice = "dev-000001";
const char* const kCloud = "dev-000003";
// The simulator's clips of SN000003 (3 s each).
const int kClips[2] = {1700004580, 1700004820};
// A seek into the last 2 s of a clip plays the next clip.
constexpr int64_t kClipTailMs = 2000;
constexpr double kTarget = 1.5;

using Clock = std::chrono::steady_clock;
const Clock::time_point kStart = Clock::now();
// Milliseconds since the benchmark started; any thread.
double nowMs() { return std::chrono::duration<double, std::milli>(Clock::now() - kStart).count(); }

int64_t pictures(VideoWidget* cell) { return cell->videoSurface()->proxy()->pictures.load(); }

void mouse(QWidget* w, QEvent::Type type, int x, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(x, 10), w->mapToGlobal(QPoint(x, 10)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Whole pixels of `ruler` that move its position by about `seconds`.
int pixelsFor(VideoCh* ruler, double seconds) {
    return static_cast<int>(std::lround(seconds * ruler->width() / ruler->span()));
}

// Drags `ruler` by dx pixels (its position moves by dx * span / width);
// returns the position at the release.
double drag(VideoCh* ruler, int dx) {
    const int w = ruler->width();
    const int x0 = dx > 0 ? w - 10 : 10;
    mouse(ruler, QEvent::MouseButtonPress, x0, Qt::LeftButton);
    for (int k = 1; k <= 4; ++k) mouse(ruler, QEvent::MouseMove, x0 - dx * k / 4, Qt::LeftButton);
    mouse(ruler, QEvent::MouseButtonRelease, x0 - dx, Qt::NoButton);
    return ruler->position();
}

// Milliseconds, printed to a tenth: a seek on an open file takes about one.
struct Figures {
    std::vector<double> v;
    void add(double x) {
        if (x >= 0) v.push_back(x);
    }
    double median() const {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s.empty() ? -1 : s[s.size() / 2];
    }
    std::string text() const {
        if (v.empty()) return "no result";
        const auto mm = std::minmax_element(v.begin(), v.end());
        char buf[96];
        std::snprintf(buf, sizeof buf, "median %7.1f  (min %.1f, max %.1f, n=%zu)", median(), *mm.first, *mm.second,
                      v.size());
        return buf;
    }
};

// What failed the run: figures that could not be taken and verdicts missed,
// one line each, printed at the end.
std::vector<std::string> g_failures;

// Prints one figure; one that could not be taken counts as a failure.
void figure(const char* kind, const char* label, const Figures& f, const std::string& note) {
    std::printf("  %-32s %s   %s\n", label, f.text().c_str(), note.c_str());
    const std::string name(label + std::strspn(label, " "));
    if (f.v.empty()) g_failures.push_back(std::string("no result: [") + kind + "] " + name);
}

// The verdict of the player's figure against the yardstick of the same work.
std::string verdict(const char* kind, const char* label, const Figures& player, const Figures& ref) {
    if (player.v.empty() || ref.v.empty()) return "";  // counted as no result
    return bench::ratio_verdict(std::string("[") + kind + "] " + label, player.median(), ref.median(), kTarget,
                                &g_failures);
}

// The device camera's pictures carry their frame number: 16 blocks of 32x32
// pixels along the top edge, white for a set bit (least significant first).
constexpr int kDeviceFrameMs = 40;
constexpr int64_t kDeviceFileMs = 8000;

// The file time of the picture `p` holds and no upload tick has taken yet;
// -1 when it holds none. Under p.mutex.
int64_t frameTime(const XVideoRenderProxy& p) {
    if (!p.newPicture || p.width < 512 || p.height < 32) return -1;
    // Row 16 of the strip, the middle of each block: the luma of the
    // decoded planes (kept or copied), or the red of an RGBA copy.
    const uint8_t* row = nullptr;
    int step = 1;
    if (p.planar && p.held)
        row = p.heldPlanes.data[0] + static_cast<size_t>(16) * p.heldPlanes.linesize[0];
    else if (p.planar && p.buffer.size() >= static_cast<size_t>(p.width) * p.height)
        row = p.buffer.data() + static_cast<size_t>(16) * p.width;
    else if (!p.planar && p.buffer.size() >= static_cast<size_t>(p.width) * 32 * 4) {
        row = p.buffer.data() + static_cast<size_t>(16) * p.width * 4;
        step = 4;
    }
    if (!row) return -1;
    int64_t n = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (row[static_cast<size_t>(bit * 32 + 16) * step] > 128) n |= int64_t(1) << bit;
    return n * kDeviceFrameMs;
}

// Every picture handed to one surface, noted by a thread of its own as it
// arrives: when (ms since start), the surface's picture count, and the
// frame's file time (-1 when unreadable: not the device camera's, or taken
// by an upload tick before it was read).
class PictureLog {
public:
    struct Entry {
        double ms;
        int64_t count;
        int64_t frame;
    };
    explicit PictureLog(XVideoRenderProxy* proxy) : proxy_(proxy), thread_([this] { run(); }) {}
    ~PictureLog() {
        stop_ = true;
        thread_.join();
    }
    size_t size() const {
        std::lock_guard<std::mutex> lk(mutex_);
        return entries_.size();
    }
    std::vector<Entry> from(size_t first) const {
        std::lock_guard<std::mutex> lk(mutex_);
        return first < entries_.size() ? std::vector<Entry>(entries_.begin() + first, entries_.end())
                                       : std::vector<Entry>();
    }
    // The time of the first picture after `count` noted at or after `ms`;
    // -1 when none yet.
    double firstAfter(int64_t count, double ms) const {
        std::lock_guard<std::mutex> lk(mutex_);
        for (const Entry& e : entries_)
            if (e.count > count && e.ms >= ms) return e.ms;
        return -1;
    }

private:
    void run() {
        int64_t last = 0;
        while (!stop_) {
            Entry e{0, 0, -1};
            {
                std::lock_guard<std::recursive_mutex> lk(proxy_->mutex);
                e.count = proxy_->pictures.load();
                if (e.count != last) e.frame = frameTime(*proxy_);
            }
            if (e.count != last) {
                last = e.count;
                e.ms = nowMs();
                std::lock_guard<std::mutex> lk(mutex_);
                entries_.push_back(e);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    XVideoRenderProxy* proxy_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// When the first picture of the device's seek to `key` (file ms of the key
// frame) arrived, from the pictures noted since just before the seek: the
// first one reached by a jump (not by playing on) that shows the key frame
// or one of the frames after it; -1 when none yet. A picture the watcher
// could not read is placed by the picture count: the run from the key frame
// is one picture per frame.
double targetPicture(const std::vector<PictureLog::Entry>& log, double seekAt, int64_t key) {
    int64_t last = -1;
    for (size_t i = 0; i < log.size(); ++i) {
        const PictureLog::Entry& e = log[i];
        if (e.frame < 0) continue;
        const int64_t before = last;
        last = e.frame;
        if (e.ms < seekAt || before < 0) continue;
        const int64_t d = std::llabs(e.frame - before);
        const bool jump = d > 200 && d < kDeviceFileMs - 200;
        if (!jump || e.frame < key || e.frame > key + 200) continue;
        const int64_t firstCount = e.count - (e.frame - key) / kDeviceFrameMs;
        double at = e.ms;
        for (size_t j = i; j-- > 0;) {
            const PictureLog::Entry& b = log[j];
            if (b.ms < seekAt || b.count < firstCount || (b.frame >= 0 && (b.frame < key || b.frame > e.frame))) break;
            at = b.ms;
        }
        return at;
    }
    return -1;
}

// The play URLs the platform answered the cloud player with, and when the
// answer reached the GUI thread, where the player takes it: connected before
// any player is, so noted just before the player's own slot runs.
class PlayUrlAnswers {
public:
    struct Answer {
        double ms;
        std::string url;
    };
    explicit PlayUrlAnswers(data_config_t* cache) {
        QObject::connect(cache, &data_config_t::device_async_get_video_play_url_finish, &guard_,
                         [this](std::string, std::string, std::string, std::string,
                                std::shared_ptr<orv_data<std::shared_ptr<iot_video_play_data_t>>> r) {
                             if (!r || r->err_no != 0 || !r->data) return;
                             answers_.push_back(Answer{nowMs(), r->data->url});
                         });
    }
    // The first answer at or after ms; ms -1 when none yet.
    Answer firstAfter(double ms) const {
        for (const Answer& a : answers_)
            if (a.ms >= ms) return a;
        return Answer{-1, {}};
    }

private:
    QObject guard_;
    std::vector<Answer> answers_;
};

struct DeviceSample {
    double seek = -1;     // release -> seek reaching the player
    double picture = -1;  // seek reaching the player -> first picture of the target
};

struct CloudSample {
    double seek = -1;     // release -> seek reaching the player
    double picture = -1;  // seek reaching the player -> first picture of the clip
    double answer = -1;   // seek reaching the player -> the platform's play URL
    double played = -1;   // play URL -> first picture of the clip
    std::string url;      // the clip the seek opened, and where in it
    int64_t offset = 0;
};

// Where in its clip the cloud player starts when asked for `ms`: the player
// opens a clip at the start when the target lies before it, between clips
// or in its last 2 s (then the next clip); -1 when past the last clip.
int64_t clipOffset(const orv_player::segment_list_t& segs, int64_t ms, int* index) {
    for (size_t i = 0; i < segs.size(); ++i) {
        const int64_t start = segs[i]->ctime * 1000;
        if (ms <= start + static_cast<int64_t>(segs[i]->duration) * 1000 - kClipTailMs) {
            *index = static_cast<int>(i);
            return std::max<int64_t>(0, ms - start);
        }
    }
    *index = -1;
    return -1;
}

// libav opening `url` and decoding its first picture there (at `offset` ms
// when above 0: a player opening a clip at its start does not seek).
double libavOpen(const std::string& url, int64_t offset) {
    return bench::openToPicture(url, false, offset > 0 ? offset : -1, false);
}

// A renderer that notes when its first picture arrives (library thread).
class FirstPicture : public video_render_interface {
public:
    void render(const video_render_frame_t* frame) override { note(frame != nullptr); }
    bool takes_planes() const override { return true; }
    void render_planes(const video_render_planes_t* frame) override { note(frame != nullptr); }
    double at() const {
        std::lock_guard<std::mutex> lk(mutex_);
        return at_;
    }

private:
    void note(bool picture) {
        std::lock_guard<std::mutex> lk(mutex_);
        if (picture && at_ < 0) at_ = nowMs();
    }
    mutable std::mutex mutex_;
    double at_ = -1;
};

// The cell's player without the page: the program's object for a player
// library handle opening `url` at `offset` ms with the cell's play settings,
// in the order the cell's player does when the play URL arrives, to its
// first picture (decoded planes, as the cell takes them); -1 when it shows
// none.
double playerOpen(const std::string& url, int64_t offset) {
    FirstPicture first;
    double ms = -1;
    {
        zplayer player;
        player.set_view(&first, true);
        const double t0 = nowMs();
        if (player.open_hls(url.c_str(), 1, static_cast<int>(static_cast<uint32_t>(offset)),
                            static_cast<int>(static_cast<uint64_t>(offset) >> 32))) {
            player.set_msg_callback();
            zplayer_play_setting_t setting;
            orv_player::default_play_setting(&setting);
            player.set_play_setting(&setting);
            if (player.play_live()) {
                player.sound_off();
                if (wait_until([&] { return first.at() >= 0; }, 10000)) ms = first.at() - t0;
            }
        }
        player.set_view(nullptr, true);
        player.close();
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int drags = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 5;
    const bool verbose = std::getenv("BENCH_VERBOSE") != nullptr;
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
    PlayUrlAnswers answers(&cache);

    hub.setVideoPlayType(VEDEO_PLAY_PLAYBACK);
    VideoRelayPageWidget page(nullptr, &hub);
    page.resize(1280, 760);
    page.show();
    VideoTimeLineWidget* timeline = page.timeline();
    VideoWidget* device = page.panel()->cellAt(0);
    VideoWidget* cloud = page.panel()->cellAt(1);
    PictureLog deviceLog(device->videoSurface()->proxy());
    PictureLog cloudLog(cloud->videoSurface()->proxy());
    // The position the cloud row last asked its cell to play (seconds).
    uint64_t cloudAsked = 0;
    QObject::connect(timeline->ruler(1), &VideoCh::timeChanged, &page,
                     [&](int, uint64_t t, bool, bool moving, bool) {
                         if (!moving) cloudAsked = t;
                     });

    // Open: from the request to the first picture on the surface, one
    // recording at a time.
    Figures deviceOpen, cloudOpen, cloudOpenAnswer, cloudOpenPlayed, cloudRefOpen;
    hub.setRecordSource(0);
    const double o0 = nowMs();
    hub.playVideo(kDevice, 1, VEDEO_PLAY_PLAYBACK, false);
    if (wait_until([&] { return device->player() && deviceLog.firstAfter(0, o0) >= 0; }, 30000))
        deviceOpen.add(deviceLog.firstAfter(0, o0) - o0);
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
    {
        const int64_t base = pictures(cloud);
        const double picked = nowMs();
        timeline->setChannelDate(1, static_cast<int>(QDateTime(QDate(2023, 11, 15), QTime(0, 0)).toSecsSinceEpoch()));
        PlayUrlAnswers::Answer a{-1, {}};
        double shown = -1;
        wait_until(
            [&] {
                a = answers.firstAfter(picked);
                shown = a.ms < 0 ? -1 : cloudLog.firstAfter(base, a.ms);
                return shown >= 0;
            },
            30000);
        if (shown >= 0) {
            cloudOpen.add(shown - picked);
            cloudOpenAnswer.add(a.ms - picked);
            cloudOpenPlayed.add(shown - a.ms);
            int index = -1;
            const int64_t offset =
                clipOffset(cloud->player()->segments(), static_cast<int64_t>(cloudAsked) * 1000, &index);
            for (int r = 0; r < drags; ++r) cloudRefOpen.add(libavOpen(a.url, offset));
            if (verbose)
                std::fprintf(stderr, "cloud open: clip %d at %lld ms, play URL %.0f, picture %.0f, %s\n", index,
                             static_cast<long long>(offset), a.ms - picked, shown - picked, a.url.c_str());
        }
    }
    if (!wait_until([&] { return timeline->ruler(1)->segments().size() >= 2 && pictures(cloud) >= 10; }, 30000)) {
        std::fprintf(stderr, "the cloud recording shows no pictures\n");
        return 2;
    }
    std::printf("ruler width %d px, 1-hour scale; %d drags per kind\n", timeline->ruler(0)->width(), drags);

    // The moment the cell hands a seek to its player: the player reports
    // buffering at once, on the GUI thread.
    double seekAt[2] = {-1, -1};
    auto watchSeek = [&](VideoWidget* cell, int i) {
        QObject::connect(cell->player(), &orv_player::player_video_buffering, &page, [&, i](bool) {
            if (seekAt[i] < 0) seekAt[i] = nowMs();
        });
    };
    watchSeek(device, 0);
    watchSeek(cloud, 1);
    bool cloudDone = false;
    QObject::connect(cloud->player(), &orv_player::player_playback_complete, &page, [&] { cloudDone = true; });

    // Each drag's yardsticks run soon after it, on the same input.
    std::vector<DeviceSample> deviceRuns;
    std::vector<CloudSample> cloudRuns;
    Figures deviceRefSeek, cloudRefSeek, cloudPlayerSeek;
    // A cloud drag's yardsticks run once its clips have played to the end,
    // so they find the machine as the drag did: the device playing, the
    // cloud cell idle.
    size_t cloudMeasured = 0;
    auto cloudYardsticks = [&] {
        for (; cloudMeasured < cloudRuns.size(); ++cloudMeasured) {
            const CloudSample& c = cloudRuns[cloudMeasured];
            if (c.url.empty()) continue;
            // The page's open follows the platform's answer from the same
            // server at once; an open after the server sat idle for seconds
            // came out twice as slow. The first open only wakes it.
            playerOpen(c.url, c.offset);
            cloudPlayerSeek.add(playerOpen(c.url, c.offset));
            cloudRefSeek.add(libavOpen(c.url, c.offset));
        }
    };
    for (int k = 0; k < drags; ++k) {
        // Device: 12 minutes forward, then back.
        data_test::spin(1500);
        DeviceSample s;
        seekAt[0] = -1;
        const size_t logFrom = deviceLog.size() > 8 ? deviceLog.size() - 8 : 0;
        VideoCh* r0 = timeline->ruler(0);
        const double released = nowMs();
        const double target = drag(r0, pixelsFor(r0, k % 2 == 0 ? 720 : -720));
        // The stand-in plays the file in a loop from local midnight and
        // starts a seek at the key frame (one a second) before the target.
        const int64_t offset = (static_cast<int64_t>(target) * 1000) % kDeviceFileMs;
        const int64_t key = offset / 1000 * 1000;
        double shown = -1;
        wait_until(
            [&] {
                if (seekAt[0] < 0) return false;
                shown = targetPicture(deviceLog.from(logFrom), seekAt[0], key);
                return shown >= 0;
            },
            15000);
        if (seekAt[0] >= 0) s.seek = seekAt[0] - released;
        if (seekAt[0] >= 0 && shown >= 0) s.picture = shown - seekAt[0];
        if (verbose)
            std::fprintf(stderr, "device drag %d: target offset %lld, seek %.0f, picture %.0f\n", k,
                         static_cast<long long>(offset), s.seek, s.picture);
        deviceRuns.push_back(s);
        for (double ms : bench::seeksOnOpenInput(deviceFile, false, {offset}, false, 1)) deviceRefSeek.add(ms);

        // Cloud: once both clips have played to the end, back to the first
        // clip, 1 s into it. A drag moves the ruler by whole pixels (3 s
        // each at this width), so the ruler is first put where such a drag
        // lands 1.5 s into the clip, as a position report could have put
        // it; the cell asks for whole seconds, so the seek goes to 1 s.
        wait_until([&] { return cloudDone; }, 30000);
        cloudDone = false;
        cloudYardsticks();
        CloudSample c;
        VideoCh* r1 = timeline->ruler(1);
        const double goal = kClips[0] + 1.5;
        const int dx = pixelsFor(r1, goal - r1->position());
        r1->setPoint(goal - static_cast<double>(dx) * r1->span() / r1->width(), false);
        seekAt[1] = -1;
        const int64_t base = pictures(cloud);
        const double cloudReleased = nowMs();
        const double cloudTarget = drag(r1, dx);
        int index = -1;
        c.offset = clipOffset(cloud->player()->segments(), static_cast<int64_t>(cloudTarget) * 1000, &index);
        double shownAt = -1;
        PlayUrlAnswers::Answer a{-1, {}};
        wait_until(
            [&] {
                if (seekAt[1] < 0) return false;
                a = answers.firstAfter(seekAt[1]);
                if (a.ms < 0) return false;
                shownAt = cloudLog.firstAfter(base, a.ms);
                return shownAt >= 0;
            },
            15000);
        if (seekAt[1] >= 0) c.seek = seekAt[1] - cloudReleased;
        if (seekAt[1] >= 0 && a.ms >= 0) {
            c.answer = a.ms - seekAt[1];
            c.url = a.url;
        }
        if (a.ms >= 0 && shownAt >= 0) {
            c.picture = shownAt - seekAt[1];
            c.played = shownAt - a.ms;
        }
        if (verbose)
            std::fprintf(stderr, "cloud drag %d: clip %d at %lld ms, seek %.0f, play URL %.0f, picture %.0f, %s\n", k,
                         index, static_cast<long long>(c.offset), c.seek, c.answer, c.picture, c.url.c_str());
        cloudRuns.push_back(c);
    }
    wait_until([&] { return cloudDone; }, 30000);
    cloudYardsticks();

    Figures deviceRefOpen;
    for (int r = 0; r < drags; ++r) deviceRefOpen.add(bench::openToPicture(deviceFile, false));

    Figures deviceDelay, devicePicture, cloudDelay, cloudPicture, cloudAnswer, cloudPlayed;
    for (const DeviceSample& x : deviceRuns) {
        deviceDelay.add(x.seek);
        devicePicture.add(x.picture);
    }
    for (const CloudSample& x : cloudRuns) {
        cloudDelay.add(x.seek);
        cloudPicture.add(x.picture);
        cloudAnswer.add(x.answer);
        cloudPlayed.add(x.played);
    }
    std::printf("(all in ms; device file %s, cloud clips from %s)\n", deviceFile.c_str(),
                data_test::sim().base_url().c_str());
    std::printf("\n[device]\n");
    figure("device", "open -> first picture", deviceOpen,
           "(no verdict: holds the camera's token and SDK session and the player's start)");
    figure("device", "  libav open + first decode", deviceRefOpen, "(the bare file, for scale)");
    figure("device", "release -> seek at player", deviceDelay, "(the cell's deliberate drag delay)");
    figure("device", "seek at player -> picture", devicePicture,
           "(no verdict: holds the hand-offs from the cell to the camera's session and on to the player's threads)");
    figure("device", "  libav seek + decode", deviceRefSeek, "(the file already open, as the camera has it; for scale)");

    std::printf("\n[cloud]\n");
    figure("cloud", "day picked -> first picture", cloudOpen, "(no verdict: holds the clip list and play-URL requests)");
    figure("cloud", "  day picked -> play URL", cloudOpenAnswer, "(the platform's answers)");
    figure("cloud", "  play URL -> first picture", cloudOpenPlayed, "(no verdict: the process's first player, started cold)");
    figure("cloud", "  libav open + first decode", cloudRefOpen, "(the same clip and offset, for scale)");
    figure("cloud", "release -> seek at player", cloudDelay, "(the cell's deliberate drag delay)");
    figure("cloud", "seek at player -> picture", cloudPicture, "(no verdict: holds the clip's play-URL request)");
    figure("cloud", "  seek at player -> play URL", cloudAnswer, "(the platform's answer)");
    figure("cloud", "  play URL -> picture", cloudPlayed,
           verdict("cloud", "play URL -> picture", cloudPlayed, cloudPlayerSeek));
    figure("cloud", "  player alone: open -> picture", cloudPlayerSeek,
           "(the cell's player without the page, same clip, offset and settings)");
    figure("cloud", "  libav open + seek + decode", cloudRefSeek, "(the same clip and offset, for scale)");

    return bench::report_failures(g_failures);
}
