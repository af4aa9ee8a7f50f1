"""What a person sees on an X server and a pointer they move: screen grabs
of the root window, the windows of a process, and clicks through the X
server's XTEST extension (the same path a real mouse takes: the window
manager and the program see an ordinary button press).

libX11 and libXtst through ctypes (Qt WebEngine's own dependencies), so the
benchmark needs nothing beyond the Python standard library. Xlib is not
thread-safe: each thread opens a Screen of its own.
"""

import array
import ctypes
import ctypes.util
import struct
import zlib

_Window = ctypes.c_ulong
_Atom = ctypes.c_ulong


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", _Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


def _libraries():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    d = ctypes.c_void_p
    for name, res, args in [
        ("XOpenDisplay", d, [ctypes.c_char_p]),
        ("XCloseDisplay", ctypes.c_int, [d]),
        ("XDefaultRootWindow", _Window, [d]),
        ("XDefaultScreen", ctypes.c_int, [d]),
        ("XDisplayWidth", ctypes.c_int, [d, ctypes.c_int]),
        ("XDisplayHeight", ctypes.c_int, [d, ctypes.c_int]),
        ("XGetImage", ctypes.POINTER(_XImage), [d, _Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]),
        ("XFree", ctypes.c_int, [d]),
        ("XInternAtom", _Atom, [d, ctypes.c_char_p, ctypes.c_int]),
        ("XGetWindowProperty", ctypes.c_int, [d, _Window, _Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, _Atom,
                                              ctypes.POINTER(_Atom), ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                              ctypes.POINTER(ctypes.c_void_p)]),
        ("XQueryTree", ctypes.c_int, [d, _Window, ctypes.POINTER(_Window), ctypes.POINTER(_Window),
                                      ctypes.POINTER(ctypes.POINTER(_Window)), ctypes.POINTER(ctypes.c_uint)]),
        ("XGetWindowAttributes", ctypes.c_int, [d, _Window, ctypes.POINTER(_XWindowAttributes)]),
        ("XTranslateCoordinates", ctypes.c_int, [d, _Window, _Window, ctypes.c_int, ctypes.c_int,
                                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(_Window)]),
        ("XMoveWindow", ctypes.c_int, [d, _Window, ctypes.c_int, ctypes.c_int]),
        ("XRaiseWindow", ctypes.c_int, [d, _Window]),
        ("XSync", ctypes.c_int, [d, ctypes.c_int]),
        ("XSetErrorHandler", d, [d]),
    ]:
        f = getattr(x11, name)
        f.restype, f.argtypes = res, args
    xtst.XTestQueryExtension.restype = ctypes.c_int
    xtst.XTestQueryExtension.argtypes = [d] + [ctypes.POINTER(ctypes.c_int)] * 4
    xtst.XTestFakeMotionEvent.restype = ctypes.c_int
    xtst.XTestFakeMotionEvent.argtypes = [d, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.restype = ctypes.c_int
    xtst.XTestFakeButtonEvent.argtypes = [d, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    return x11, xtst


_x11, _xtst = _libraries()
# Windows of the programs come and go while we look at them: an X error (a
# window that is already gone) is an answer to the call, not a reason for
# Xlib's default handler to end this process.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
_x11.XSetErrorHandler(ctypes.cast(_ERROR_HANDLER, ctypes.c_void_p))

_IS_VIEWABLE = 2
_Z_PIXMAP = 2


class Picture:
    """A grab: rows of 32-bit pixels (blue, green, red, pad) and where on the
    screen it was taken."""

    def __init__(self, x, y, width, height, rows):
        self.x, self.y, self.width, self.height, self.rows = x, y, width, height, rows

    def pixels(self, row):
        """Row `row` as 0xRRGGBB numbers."""
        line = bytearray(self.rows[row])
        line[3::4] = bytes(self.width)
        return array.array("I", bytes(line))

    def save_png(self, path):
        raw = bytearray()
        for line in self.rows:
            rgb = bytearray(3 * self.width)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            raw += b"\0" + rgb

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))


class Screen:
    """One connection to the X server in `display`."""

    def __init__(self, display):
        self._d = _x11.XOpenDisplay(display.encode())
        if not self._d:
            raise RuntimeError("cannot open the X display " + display)
        n = ctypes.c_int()
        if not _xtst.XTestQueryExtension(self._d, ctypes.byref(n), ctypes.byref(n), ctypes.byref(n),
                                         ctypes.byref(n)):
            raise RuntimeError("the X server on %s has no XTEST" % display)
        self._root = _x11.XDefaultRootWindow(self._d)
        screen = _x11.XDefaultScreen(self._d)
        self.width, self.height = _x11.XDisplayWidth(self._d, screen), _x11.XDisplayHeight(self._d, screen)
        self._atoms = {}

    def close(self):
        if self._d:
            _x11.XCloseDisplay(self._d)
            self._d = None

    def _atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = _x11.XInternAtom(self._d, name.encode(), 0)
        return self._atoms[name]

    def _property(self, window, name):
        """The property's items (numbers for format 32, else bytes), or None."""
        kind, fmt, count, after = _Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if _x11.XGetWindowProperty(self._d, window, self._atom(name), 0, 1024, 0, 0, ctypes.byref(kind),
                                   ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                   ctypes.byref(data)) != 0 or not data.value:
            return None
        try:
            if fmt.value == 32:  # Xlib hands 32-bit items over as C longs
                return list((ctypes.c_ulong * count.value).from_address(data.value))
            return ctypes.string_at(data.value, count.value * fmt.value // 8)
        finally:
            _x11.XFree(data)

    def _children(self, window):
        root, parent, children, n = _Window(), _Window(), ctypes.POINTER(_Window)(), ctypes.c_uint()
        if not _x11.XQueryTree(self._d, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                               ctypes.byref(n)):
            return None, []
        out = [children[i] for i in range(n.value)]
        if children:
            _x11.XFree(children)
        return parent.value, out

    def viewable(self, window):
        attrs = _XWindowAttributes()
        return bool(_x11.XGetWindowAttributes(self._d, window, ctypes.byref(attrs))) and \
            attrs.map_state == _IS_VIEWABLE

    def windows(self, pid, kind="_NET_WM_WINDOW_TYPE_DIALOG"):
        """The shown top-level windows of process `pid` of the given window
        type, with or without a window manager between them and the root."""
        found, level = [], [self._root]
        for _ in range(3):
            below = []
            for window in level:
                below += self._children(window)[1]
            for window in below:
                if self._property(window, "_NET_WM_PID") == [pid] and \
                        self._atom(kind) in (self._property(window, "_NET_WM_WINDOW_TYPE") or []) and \
                        self.viewable(window):
                    found.append(window)
            level = below
        return found

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen, or None."""
        attrs = _XWindowAttributes()
        if not _x11.XGetWindowAttributes(self._d, window, ctypes.byref(attrs)):
            return None
        x, y, child = ctypes.c_int(), ctypes.c_int(), _Window()
        if not _x11.XTranslateCoordinates(self._d, window, self._root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                          ctypes.byref(child)):
            return None
        return x.value, y.value, attrs.width, attrs.height

    def _top_level(self, window):
        while True:
            parent, _ = self._children(window)
            if not parent:
                return None
            if parent == self._root:
                return window
            window = parent

    def on_top(self, window, points):
        """Whether, at each screen point of `points`, `window` is the one a
        person sees (no other window is stacked over it there)."""
        top = self._top_level(window)
        for px, py in points:
            x, y, child = ctypes.c_int(), ctypes.c_int(), _Window()
            if top is None or not _x11.XTranslateCoordinates(self._d, self._root, self._root, px, py, ctypes.byref(x),
                                                             ctypes.byref(y), ctypes.byref(child)) \
                    or child.value != top:
                return False
        return True

    def move(self, window, x, y):
        _x11.XMoveWindow(self._d, window, x, y)
        _x11.XSync(self._d, 0)

    def raise_window(self, window):
        _x11.XRaiseWindow(self._d, window)
        _x11.XSync(self._d, 0)

    def grab(self, x, y, width, height):
        """The screen's pixels in the rectangle (cut to the screen), or None."""
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + width), min(self.height, y + height)
        if x1 <= x0 or y1 <= y0:
            return None
        image = _x11.XGetImage(self._d, self._root, x0, y0, x1 - x0, y1 - y0, 0xffffffff, _Z_PIXMAP)
        if not image:
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                raise RuntimeError("the screen has %d bits per pixel, not 32" % im.bits_per_pixel)
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            rows = [raw[r * im.bytes_per_line:r * im.bytes_per_line + 4 * im.width] for r in range(im.height)]
            return Picture(x0, y0, im.width, im.height, rows)
        finally:
            _x11.XFree(image.contents.data)
            _x11.XFree(image)

    def click(self, x, y, button=1):
        """Moves the pointer to (x, y) and presses and lets go of `button`."""
        _xtst.XTestFakeMotionEvent(self._d, -1, x, y, 0)
        _xtst.XTestFakeButtonEvent(self._d, button, 1, 0)
        # A person's press lasts a moment; the release comes 50 ms later.
        _xtst.XTestFakeButtonEvent(self._d, button, 0, 50)
        _x11.XSync(self._d, 0)

    def window_manager_running(self):
        return bool(self._property(self._root, "_NET_SUPPORTING_WM_CHECK"))
