// Pictures drawn into a native X11 window (run under Xvfb), read back from the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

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

TEST(Render, WindowShowsThePicture) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (Xvfb missing)";
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) GTEST_SKIP() << "cannot open the X display";
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // SDL's own renderer: no GL driver is loaded (and unloaded) behind the test's back.
    setenv("SDL_RENDER_DRIVER", "software", 0);

    TempDir dir;
    std::string es = dir.file("red.h264");
    ASSERT_TRUE(
        runFfmpeg("-f lavfi -i color=c=red:size=160x120:rate=25 -t 1.2 -pix_fmt yuv420p -c:v libx264 "
                  "-preset ultrafast -g 25 -bf 0 -f h264 " +
                  es));
    Demuxed in;
    ASSERT_TRUE(in.open(es, AVMEDIA_TYPE_VIDEO));

    const int W = 320, H = 240;
    int screen = DefaultScreen(dpy);
    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, W, H, 0, BlackPixel(dpy, screen),
                                     BlackPixel(dpy, screen));
    XMapWindow(dpy, win);
    XSync(dpy, False);

    zplayer_open_param_t param;
    std::memset(&param, 0, sizeof param);
    param.external_source = 1;
    intptr_t h = VX_CLOUD_Zplayer_Open(&param, nullptr);
    ASSERT_NE(h, 0);
    VX_CLOUD_Zplayer_setStreamType(h, 1);
    VX_CLOUD_Zplayer_setView(h, static_cast<intptr_t>(win));  // before play: the thread reads it at start
    ASSERT_EQ(VX_CLOUD_Zplayer_Play_Live(h), 0);
    int64_t pts = 0;
    for (auto& p : in.packets()) {
        VX_CLOUD_Zplayer_writeStream(h, 1, p.bytes.data(), static_cast<int>(p.bytes.size()), pts, pts, p.packet.key,
                                     nullptr);
        pts += 40;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }

    // The window's centre, read back from the screen, turns red.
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
    EXPECT_TRUE(zplayer_test::waitFor(centreIsRed, std::chrono::milliseconds(5000)))
        << "rgb " << r << "," << g << "," << b;

    VX_CLOUD_Zplayer_setView(h, 0);
    VX_CLOUD_Zplayer_setView(h, 0);  // once only; the second does nothing
    EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
}

}  // namespace
