// Pictures drawn into a native X11 window (run under Xvfb), read back from the screen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "media_fixture.h"
#include "zplayer_win.h"

// Last: Xlib's macros clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// SDL's X11 driver keeps one-time allocations in helper libraries that it
// unloads at exit, where no suppression can name them; the player's own
// teardown is leak-checked by the close tests.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace {

using orv_test::runFfmpeg;
using zplayer_test::Demuxed;
using zplayer_test::TempDir;

const int W = 320, H = 240;

// A mapped top-level window of W x H on the display at (x, y). The tests of
// one run share the display and read the window back from the screen: each
// test keeps to its own corner.
Window makeWindow(Display* dpy, int x = 0, int y = 0) {
    const int screen = DefaultScreen(dpy);
    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), x, y, W, H, 0, BlackPixel(dpy, screen),
                                     BlackPixel(dpy, screen));
    XMapWindow(dpy, win);
    XSync(dpy, False);
    return win;
}

// A player fed from outside that draws into the window; 0 when it cannot start.
intptr_t openInto(Window win) {
    zplayer_open_param_t param;
    std::memset(&param, 0, sizeof param);
    param.external_source = 1;
    intptr_t h = VX_CLOUD_Zplayer_Open(&param, nullptr);
    if (!h) return 0;
    VX_CLOUD_Zplayer_setStreamType(h, 1);
    VX_CLOUD_Zplayer_setView(h, static_cast<intptr_t>(win));  // before play: the thread reads it at start
    if (VX_CLOUD_Zplayer_Play_Live(h) != 0) {
        VX_CLOUD_Zplayer_Close(h, 0);
        return 0;
    }
    return h;
}

// The packets of a red 160 x 120 H.264 stream, made in the folder.
bool redStream(const TempDir& dir, Demuxed* in) {
    const std::string es = dir.file("red.h264");
    return runFfmpeg(
               "-f lavfi -i color=c=red:size=160x120:rate=25 -t 1.2 -pix_fmt yuv420p -c:v libx264 "
               "-preset ultrafast -g 25 -bf 0 -f h264 " +
               es) &&
           in->open(es, AVMEDIA_TYPE_VIDEO);
}

// Feeds the packets at 25 per second and waits until the window's centre,
// read back from the screen, is red.
bool showsRed(Display* dpy, Window win, intptr_t h, Demuxed& in, std::string* seen) {
    int64_t pts = 0;
    for (auto& p : in.packets()) {
        VX_CLOUD_Zplayer_writeStream(h, 1, p.bytes.data(), static_cast<int>(p.bytes.size()), pts, pts, p.packet.key,
                                     nullptr);
        pts += 40;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    int r = -1, g = -1, b = -1;
    auto centreIsRed = [&] {
        XImage* img = XGetImage(dpy, win, 0, 0, W, H, AllPlanes, ZPixmap);
        if (!img) return false;
        unsigned long px = XGetPixel(img, W / 2, H / 2);
        r = static_cast<int>((px & img->red_mask) >> __builtin_ctzl(img->red_mask));
        g = static_cast<int>((px & img->green_mask) >> __builtin_ctzl(img->green_mask));
        b = static_cast<int>((px & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
        XDestroyImage(img);
        return r > 180 && g < 80 && b < 80;
    };
    const bool red = zplayer_test::waitFor(centreIsRed, std::chrono::milliseconds(5000));
    *seen = "rgb " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
    return red;
}

// Players whose windows come and go at the same time, as when one clip closes
// while the next opens: every render thread makes and takes down its SDL
// window and renderer (with the GL renderer SDL picks by default, which loads
// and unloads the GL library with its windows) beside the others. The process
// survives, and a player opened afterwards still draws.
// Part of the window test below: both read the screen back, and the stress
// must not run beside another test's read.
void playersOpeningAndClosingTogether(Display* dpy, Demuxed& in) {
    // The right-hand corners, away from the other tests' windows.
    const int right = DisplayWidth(dpy, DefaultScreen(dpy)) - W;
    const int bottom = DisplayHeight(dpy, DefaultScreen(dpy)) - H;
    const int kThreads = 6, kRounds = 12;
    std::atomic<int> opened{0}, closed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            Display* own = XOpenDisplay(nullptr);
            if (!own) return;
            for (int i = 0; i < kRounds; ++i) {
                Window win = makeWindow(own, right, 0);
                intptr_t h = openInto(win);
                if (h) {
                    ++opened;
                    // A few pictures, so that some threads draw while others
                    // make or take down their windows.
                    int64_t pts = 0;
                    for (size_t k = 0; k < 3 && k < in.packets().size(); ++k) {
                        auto& p = in.packets()[k];
                        VX_CLOUD_Zplayer_writeStream(h, 1, p.bytes.data(), static_cast<int>(p.bytes.size()), pts, pts,
                                                     p.packet.key, nullptr);
                        pts += 40;
                    }
                    VX_CLOUD_Zplayer_setView(h, 0);
                    if (VX_CLOUD_Zplayer_Close(h, 0) == 0) ++closed;
                }
                XDestroyWindow(own, win);
                XSync(own, False);
            }
            XCloseDisplay(own);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(opened.load(), kThreads * kRounds);
    EXPECT_EQ(closed.load(), opened.load());

    Window win = makeWindow(dpy, right, bottom);
    intptr_t h = openInto(win);
    ASSERT_NE(h, 0);
    std::string seen;
    EXPECT_TRUE(showsRed(dpy, win, h, in, &seen)) << seen;
    VX_CLOUD_Zplayer_setView(h, 0);
    EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);
    XDestroyWindow(dpy, win);
}

TEST(Render, WindowShowsThePicture) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (Xvfb missing)";
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) GTEST_SKIP() << "cannot open the X display";
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    TempDir dir;
    Demuxed in;
    ASSERT_TRUE(redStream(dir, &in));
    playersOpeningAndClosingTogether(dpy, in);
    // SDL's own renderer: no GL driver is loaded (and unloaded) behind the test's back.
    setenv("SDL_RENDER_DRIVER", "software", 0);
    Window win = makeWindow(dpy);
    intptr_t h = openInto(win);
    ASSERT_NE(h, 0);
    std::string seen;
    EXPECT_TRUE(showsRed(dpy, win, h, in, &seen)) << seen;

    VX_CLOUD_Zplayer_setView(h, 0);
    VX_CLOUD_Zplayer_setView(h, 0);  // once only; the second does nothing
    EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
}

}  // namespace
