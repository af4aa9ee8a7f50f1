// Tests of windows under a window manager (openbox) on the test's X server:
// input through the X server (XTEST), so keys and clicks go where the
// window manager put the focus and to the window it shows at a point, and
// what the window manager made of our windows (managed, stacking order).
#pragma once

#include <QProcess>
#include <QString>
#include <QWidget>

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "data_test_env.h"
#include "screen_grab.h"

namespace wm_test {

// Input through the X server's XTEST extension, and reads of the window
// manager's properties, on a connection of its own (requests of extensions
// are sent by hand: only libxcb's core headers are installed).
class XInput {
public:
    XInput() : c_(xcb_connect(nullptr, nullptr)) {}
    ~XInput() { xcb_disconnect(c_); }
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    bool ready() {
        if (xcb_connection_has_error(c_)) return false;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xtest_);
        return ext && ext->present;
    }
    // The key code that gives `keysym` without modifiers (0 when none).
    xcb_keycode_t keycode(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map =
            xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, count), nullptr);
        if (!map) return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t found = 0;
        for (int i = 0; i < count && !found; ++i)
            if (syms[i * map->keysyms_per_keycode] == keysym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i);
        free(map);
        return found;
    }
    void tap(xcb_keycode_t code) {
        fake(XCB_KEY_PRESS, code, 0, 0);
        fake(XCB_KEY_RELEASE, code, 0, 0);
        xcb_flush(c_);
    }
    // Puts the pointer at a point of the root window (X server pixels).
    void move(const QPoint& global) {
        fake(XCB_MOTION_NOTIFY, 0, global.x(), global.y());
        xcb_flush(c_);
    }
    // A press and release of `button` (1 left, 3 right) at a point of the screen.
    void click(const QPoint& global, uint8_t button = 1) {
        fake(XCB_MOTION_NOTIFY, 0, global.x(), global.y());
        fake(XCB_BUTTON_PRESS, button, 0, 0);
        fake(XCB_BUTTON_RELEASE, button, 0, 0);
        xcb_flush(c_);
    }
    // Whether the window manager manages the window (it gave it WM_STATE).
    bool managed(WId window) {
        const xcb_atom_t state = atom("WM_STATE");
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, static_cast<xcb_window_t>(window), state, state, 0, 2), nullptr);
        const bool has = reply && reply->type == state && xcb_get_property_value_length(reply) > 0;
        free(reply);
        return has;
    }
    // Where the X server has the window's top-left corner on the screen.
    // Qt's own idea of a window's place can be off under a window manager
    // (a tool window moved while it is being shown reads (0, 0)).
    QPoint origin(WId window) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
            c_, xcb_translate_coordinates(c_, static_cast<xcb_window_t>(window), root, 0, 0), nullptr);
        const QPoint at = reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint();
        free(reply);
        return at;
    }
    // The widget's rectangle on the screen, as the X server has its window.
    QRect onScreen(QWidget* widget) {
        QWidget* top = widget->window();
        return QRect(origin(top->winId()) + widget->mapTo(top, QPoint(0, 0)), widget->size());
    }
    // The windows the window manager manages, bottom to top
    // (_NET_CLIENT_LIST_STACKING).
    std::vector<WId> stacking() {
        std::vector<WId> out;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 1024), nullptr);
        if (reply && reply->format == 32) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
            out.assign(ids, ids + xcb_get_property_value_length(reply) / 4);
        }
        free(reply);
        return out;
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 1, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        return a;
    }
    // XTEST FakeInput (minor opcode 2); a motion is absolute, on the root.
    void fake(uint8_t type, uint8_t detail, int x, int y) {
        struct {
            uint8_t major, minor;
            uint16_t length;
            uint8_t type, detail, pad0[2];
            uint32_t time;
            xcb_window_t root;
            uint8_t pad1[8];
            int16_t x, y;
            uint8_t pad2[7], device;
        } req{};
        static_assert(sizeof(req) == 36, "FakeInput request");
        req.type = type;
        req.detail = detail;
        req.root = XCB_NONE;
        req.x = static_cast<int16_t>(x);
        req.y = static_cast<int16_t>(y);
        struct iovec parts[4];
        parts[2].iov_base = &req;
        parts[2].iov_len = sizeof(req);
        parts[3].iov_base = nullptr;
        parts[3].iov_len = 0;
        xcb_protocol_request_t request = {1, &xtest_, 2, 1};
        xcb_send_request(c_, 0, parts + 2, &request);
    }

    xcb_connection_t* c_;
    xcb_extension_t xtest_ = {"XTEST", 0};
};

inline bool window_manager_running() {
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    p.waitForFinished(3000);
    return p.readAllStandardOutput().contains("window id");
}

// openbox on the test's display, for the life of the object.
class Openbox {
public:
    Openbox() = default;
    Openbox(const Openbox&) = delete;
    Openbox& operator=(const Openbox&) = delete;
    ~Openbox() { stop(); }
    // Starts it and waits until it has claimed the screen.
    bool start() {
        process_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        return process_.waitForStarted(5000) && data_test::wait_until(window_manager_running, 20000);
    }
    // Its process id (0 when it is not running), for a test that holds it
    // still as a busy machine would.
    qint64 pid() const { return process_.processId(); }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        process_.waitForFinished(5000);
    }

private:
    QProcess process_;
};

// Shows `window` and waits until it is exposed and the window manager has
// taken it in. Beside busy loops a window mapped while openbox was still
// starting was now and then never taken in, though openbox had claimed the
// screen; mapped again, it is.
inline bool show_managed(XInput& x, QWidget* window) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        window->hide();
        window->show();
        if (data_test::wait_until([&] { return screen_test::exposed(window) && x.managed(window->winId()); }, 15000))
            return true;
    }
    return false;
}

}  // namespace wm_test
