#!/usr/bin/env python3
"""Starts of the real program, many per home folder, and whether a person
who clicks 登录 on the login page as soon as it shows is signed in (run by
hand, not by CI):

    python3 bench/login_restarts.py [--homes 25] [--starts 5] [--jobs 4]
                                    [--busy 8] [--no-openbox] [--build DIR]
                                    [--program PATH] [--deadline 120]
                                    [--keep DIR] [--no-click]
                                    [--page-delay MS]

Every home folder is started --starts times in a row (so every start but the
first finds the web profile of the one before it, as a user's program does),
--jobs home folders at a time, beside --busy busy loops, on one X server with
the openbox window manager. Each job has a platform simulator of its own
with the demo data set and its settings written by
scripts/write-run-config.py (the run command's); the login page does not
sign in by itself.

Each job's login dialog is moved to a place of its own on the screen (the
screen is made large enough; the middle, where a new dialog first shows, is
left free), so that the dialogs of the jobs never cover one another. The
page counts as drawn when a grab of the screen where the dialog is shows the
page's 登录 button: a block at least 150 pixels wide and 20 high of the
button's colour (#2177ff; the dialog is plain white while it loads). The
dialog must be the window on top there (a window stacked over it is a
cover: the dialog is raised and looked at again). Then the button's middle
is clicked with the pointer, through the X server (XTEST), as a mouse does.

A start fails when the sign-in POST (/console/api/login in the simulator's
request log) does not come within 20 s of that first click, or when the
page is not drawn within --deadline seconds of the start. A failed start is
clicked again (up to three times, each once the page is drawn again) to see
whether it comes round. A POST belongs to the last click before it; the
first click is lost when the sign-in POST belongs to a later click or never
comes. After the POST the program is given 20 s to sign in to the API
(/v1/user/login); signed in on the first click means both. The program is
then ended with SIGTERM.

Prints a line per start and a table for first starts and for starts with a
home folder that an earlier start used: starts, signed in on the first
click, failed, first clicks lost, posted but not signed in, and the seconds
from the start to the page drawn and from the click to the POST (median /
max). The program's log, the request log, the dialog as it was clicked and
the screen at the failure of a failed start are kept under --keep.

--page-delay makes each simulator a slow web server: every request of the
console's pages (the page, its scripts, its sign-in, the site icon) is
answered that many milliseconds late.

--no-click checks the benchmark itself: no start is clicked, and any
sign-in POST within 20 s of the page being drawn is reported (there must be
none, or the POSTs do not come from the clicks).

Needs the program built (bash scripts/run.sh or scripts/test.sh builds it).
Python standard library only, with libX11 and libXtst (Qt WebEngine's own
dependencies) through ctypes (bench/x11_screen.py).
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11_screen  # noqa: E402

# How long a click has to bring the sign-in POST, and the POST to bring
# the program's own sign-in to the API.
CLICK_WAIT = 20.0
# Clicks on a failed start after the first, to see whether it comes round.
MORE_CLICKS = 3
# The login page's sign-in button, as the screen shows it (0xRRGGBB), and
# the least block of it that counts as the button drawn.
BUTTON_COLOUR = 0x2177ff
BUTTON_MIN_WIDTH, BUTTON_MIN_HEIGHT = 150, 20
# A place on the screen for one login dialog (it is 438 x 498).
SLOT_W, SLOT_H = 460, 540
# Only one thread moves the pointer at a time: there is one.
POINTER = threading.Lock()


def http(port, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read() or b"{}")


class Sim:
    def __init__(self, folder, build, page_delay=0):
        env = dict(os.environ, ORV_SIM_QWEBCHANNEL_JS=os.path.join(build, "qwebchannel.js"))
        self.log = open(os.path.join(folder, "sim.log"), "w")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tools/platform-sim/platform_sim.py"), "--port", "0", "--tls",
             "--modules", "all", "--dataset", "demo-recent"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, env=env, text=True)
        self.ready = None
        deadline = time.time() + 120
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            if line.startswith("PLATFORM_SIM_READY "):
                self.ready = line[len("PLATFORM_SIM_READY "):].strip()
                break
        if not self.ready:
            raise RuntimeError("the simulator did not start (see %s)" % self.log.name)
        self.port = json.loads(self.ready)["http_port"]
        if page_delay > 0:
            http(self.port, "POST", "/__sim/script", {"path_regex": "/console/.*|/favicon\\.ico",
                                                     "delay_ms": page_delay, "pass": True, "times": -1})

    def requests(self):
        return http(self.port, "GET", "/__sim/requests")["requests"]

    def clear(self):
        http(self.port, "DELETE", "/__sim/requests")
        # Only a click signs in.
        http(self.port, "POST", "/__sim/web_console", {"auto_login": False})

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def start_x(width, height, openbox):
    """Starts an X server of the given size on a free display, and openbox
    on it when asked; returns the display's name and the processes (the X
    server first). Ends the script when either does not start."""
    number = next(n for n in range(150, 400) if not os.path.exists("/tmp/.X%d-lock" % n))
    display = ":%d" % number
    procs = [subprocess.Popen(["Xvfb", display, "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    deadline = time.time() + 60
    while not os.path.exists("/tmp/.X11-unix/X%d" % number):
        if procs[0].poll() is not None or time.time() > deadline:
            sys.exit("%s: Xvfb did not start on %s" % (os.path.basename(sys.argv[0]), display))
        time.sleep(0.1)
    if openbox:
        procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=display),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # A window mapped before openbox has claimed the screen may never be taken in.
        screen = x11_screen.Screen(display)
        deadline = time.time() + 60
        while not screen.window_manager_running():
            if procs[-1].poll() is not None or time.time() > deadline:
                sys.exit("%s: openbox did not start on %s" % (os.path.basename(sys.argv[0]), display))
            time.sleep(0.1)
        screen.close()
    return display, procs


def write_settings(sim, prog_dir):
    """Writes the program's settings for this simulator beside the program,
    as the run command does; returns what the script reports of them."""
    out = subprocess.run([sys.executable, os.path.join(ROOT, "scripts/write-run-config.py"), "--ready", sim.ready,
                          "--program-dir", prog_dir], check=True, capture_output=True, text=True).stdout
    settings = {}
    for line in out.splitlines():
        if "=" in line and not line.startswith("SERIALS"):
            k, v = line.split("=", 1)
            settings[k] = v.strip("'\"")
    return settings


def program_env(home, display, settings):
    """The program's environment with every folder of its own below `home`."""
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config",
               XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=runtime, TMPDIR=home, DISPLAY=display,
               QT_QPA_PLATFORM="xcb", RIPL_DISPATCH_URL=settings.get("PUSH_DISPATCH_URL", ""),
               TQNET_LICENSE_SECRET=settings.get("LICENSE_SECRET", ""))
    if os.getuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    return env


def end_program(p):
    """Ends the program as its quit signal does, or kills it after 60 s."""
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(60)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def stop_all(sims, procs):
    """Stops the simulators, then ends the processes in the order given."""
    for sim in sims:
        sim.stop()
    for p in procs:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()


def first(requests, method, path, after=0.0):
    """The time of the first such request at or after `after`, or None."""
    return next((r["time"] for r in requests if r["method"] == method and r["path"] == path and r["time"] >= after),
                None)


def layout(jobs):
    """The screen's size and each job's place for its dialog: a grid of
    places around the middle one, where the program first shows its dialog
    (centred), which stays free."""
    cols, rows = (3, 1) if jobs <= 2 else next((k, k) for k in range(3, 99, 2) if k * k - 1 >= jobs)
    width, height = max(1280, cols * SLOT_W), max(800, rows * SLOT_H)
    x0, y0 = (width - cols * SLOT_W) // 2, (height - rows * SLOT_H) // 2
    places = [(x0 + c * SLOT_W + 10, y0 + r * SLOT_H + 10) for r in range(rows) for c in range(cols)
              if (c, r) != (cols // 2, rows // 2)]
    return width, height, places[:jobs]


def button_area(picture):
    """(x, y, width, height) on the screen of the page's sign-in button in
    the grab, or None when it is not drawn."""
    lines = [(r, picture.pixels(r)) for r in range(picture.height)]
    lines = [(r, p) for r, p in lines if p.count(BUTTON_COLOUR) >= BUTTON_MIN_WIDTH]
    if len(lines) < BUTTON_MIN_HEIGHT:
        return None
    pixels = lines[len(lines) // 2][1]
    left = pixels.index(BUTTON_COLOUR)
    right = len(pixels) - 1 - pixels[::-1].index(BUTTON_COLOUR)
    return picture.x + left, picture.y + lines[0][0], right - left + 1, lines[-1][0] - lines[0][0] + 1


class Dialog:
    """The login dialog of one program, as the screen shows it."""

    def __init__(self, screen, pid, place):
        self.screen, self.pid, self.place = screen, pid, place
        self.window = None
        self.covers = 0
        self.picture = None

    def look(self):
        """The sign-in button's area when the page is drawn and the dialog
        is on top, else None. Keeps the grab in self.picture."""
        if self.window is None or not self.screen.viewable(self.window):
            windows = self.screen.windows(self.pid)
            if not windows:
                self.window = None
                return None
            self.window = windows[0]
            # Looked at once the window manager has moved it.
            self.screen.move(self.window, *self.place)
            return None
        rect = self.screen.geometry(self.window)
        if rect is None:
            return None
        x, y, w, h = rect
        grid = [(x + 2 + i * (w - 5) // 2, y + 2 + j * (h - 5) // 2) for i in range(3) for j in range(3)]
        if not self.screen.on_top(self.window, grid):
            self.covers += 1
            self.screen.raise_window(self.window)
            return None
        self.picture = self.screen.grab(x, y, w, h)
        return button_area(self.picture) if self.picture else None

    def click(self, area):
        """Clicks the middle of the button; the time of the press, or None
        when the dialog is not on top there."""
        x, y, w, h = area
        middle = (x + w // 2, y + h // 2)
        with POINTER:
            if not self.screen.on_top(self.window, [middle, (x + 1, y + 1), (x + w - 2, y + h - 2)]):
                self.covers += 1
                self.screen.raise_window(self.window)
                return None
            pressed = time.time()
            self.screen.click(*middle)
            return pressed


class Start:
    """What one start of the program did."""

    def __init__(self, home, number):
        self.home, self.number = home, number
        self.drawn = None      # seconds from the start to the page drawn
        self.drawn_at = None   # and the time
        self.clicks = []       # times of the clicks
        self.post = None       # time of the first sign-in POST
        self.api = None        # time of the program's sign-in to the API
        self.ended = False     # the program ended by itself
        self.loads = 0         # console page loads
        self.reloads = 0       # console page loads after the first click
        self.covers = 0

    def post_click(self):
        """The index of the click that the sign-in POST belongs to, or None."""
        if self.post is None:
            return None
        made = [i for i, t in enumerate(self.clicks) if t <= self.post]
        return made[-1] if made else None

    @property
    def early_post(self):
        return self.post is not None and (not self.clicks or self.post < self.clicks[0])

    @property
    def failed(self):
        return not self.clicks or self.post is None or self.post > self.clicks[0] + CLICK_WAIT

    @property
    def lost(self):
        return bool(self.clicks) and self.post_click() != 0

    @property
    def signed_in_first(self):
        return not self.failed and not self.lost and self.api is not None

    @property
    def click_to_post(self):
        return self.post - self.clicks[0] if self.post_click() == 0 else None


def run_start(args, screen, sim, env, prog_dir, home, place, h, s):
    """Starts the program once and clicks its login page as a person would.
    Returns the Start, the request log, and the dialog's grab at the first
    click and a grab of the screen when the start is worth keeping (else
    None)."""
    sim.clear()
    result = Start(h, s)
    started = time.time()
    with open(os.path.join(home, "output.txt"), "w") as out:
        p = subprocess.Popen([os.path.join(prog_dir, "orvdesk")], env=env, stdout=out, stderr=subprocess.STDOUT)
    dialog = Dialog(screen, p.pid, place)
    clicked = failed_screen = None

    def whole_screen():
        return screen.grab(0, 0, screen.width, screen.height)

    def wait_drawn(until):
        while time.time() < until:
            if p.poll() is not None:
                result.ended = True
                return None
            area = dialog.look()
            if area:
                return area
            time.sleep(0.05)
        return None

    def wait_request(method, path, after, until):
        while True:
            when = first(sim.requests(), method, path, after)
            if when is not None or time.time() >= until or p.poll() is not None:
                return when
            time.sleep(0.2)

    try:
        area = wait_drawn(started + args.deadline)
        if area:
            result.drawn_at = time.time()
            result.drawn = result.drawn_at - started
        if area and args.no_click:
            clicked = dialog.picture
            result.post = wait_request("POST", "/console/api/login", 0, time.time() + CLICK_WAIT)
        tries = 0
        while area and not args.no_click and len(result.clicks) <= MORE_CLICKS and tries < 10 * MORE_CLICKS:
            tries += 1
            pressed = dialog.click(area)
            if pressed is None:  # another window over the button: raised, look again
                area = wait_drawn(time.time() + CLICK_WAIT)
                continue
            if not result.clicks:
                clicked = dialog.picture
            result.clicks.append(pressed)
            result.post = wait_request("POST", "/console/api/login", 0, pressed + CLICK_WAIT)
            if result.post is not None:
                break
            if failed_screen is None:  # what the user sees when the first click has done nothing
                failed_screen = whole_screen()
            area = wait_drawn(time.time() + CLICK_WAIT)
        if result.post is not None and not args.no_click:
            result.api = wait_request("POST", "/v1/user/login", result.post, time.time() + CLICK_WAIT)
        worth_keeping = result.early_post or (
            result.drawn is None or result.post is not None if args.no_click else result.failed)
        if not worth_keeping:
            failed_screen = None
        elif failed_screen is None:
            failed_screen = whole_screen()
    finally:
        end_program(p)
    reqs = sim.requests()
    result.covers = dialog.covers
    result.loads = sum(1 for r in reqs if r["method"] == "GET" and r["path"] == "/console/")
    if result.clicks:
        # The main window loads the console page too, once signed in.
        until = result.post if result.post is not None else float("inf")
        result.reloads = sum(1 for r in reqs if r["method"] == "GET" and r["path"] == "/console/"
                             and result.clicks[0] < r["time"] < until)
    return result, reqs, clicked, failed_screen


def describe(args, r):
    parts = ["home %d start %d" % (r.home, r.number + 1)]
    if r.drawn is None:
        parts.append("FAILED: the page was not drawn within %g s%s" % (
            args.deadline, " (the program ended)" if r.ended else ""))
        return ", ".join(parts)
    parts.append("page drawn %.1f s after the start" % r.drawn)
    if args.no_click:
        parts.append("not clicked: %s" % ("no sign-in POST" if r.post is None else
                                          "A SIGN-IN POST CAME %.1f s after the page was drawn" % (
                                              r.post - r.drawn_at)))
    elif not r.clicks:
        parts.append("FAILED: never on top to be clicked")
    else:
        which = r.post_click()
        if r.early_post:
            parts.append("THE PAGE POSTED ITS SIGN-IN BEFORE THE CLICK")
        elif which is None:
            parts.append("FAILED: no sign-in POST after %d clicks" % len(r.clicks))
        elif which == 0:
            parts.append("%ssign-in POST %.2f s after the click" % (
                "FAILED: " if r.failed else "", r.post - r.clicks[0]))
        else:
            parts.append("FAILED: first click lost, sign-in POST %.2f s after click %d" % (
                r.post - r.clicks[which], which + 1))
        if r.post is not None:
            parts.append("program signed in" if r.api is not None else "program NOT signed in to the API")
        parts.append("page loads between the first click and the POST %d" % r.reloads)
    parts.append("console loads %d" % r.loads)
    if r.covers:
        parts.append("dialog covered %d times" % r.covers)
    return ", ".join(parts)


def figures(values):
    return "%.2f / %.2f" % (statistics.median(values), max(values)) if values else "-"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.environ.get("ORV_BUILD_DIR", "build"),
                    help="build folder, relative to the project root (default %(default)s: $ORV_BUILD_DIR when set, "
                         "else build)")
    ap.add_argument("--program", default=None, help="the program (default: <build>/src/orv/orvdesk)")
    ap.add_argument("--homes", type=int, default=25,
                    help="home folders, each a user of its own (default %(default)s)")
    ap.add_argument("--starts", type=int, default=5,
                    help="starts of the program in a row per home folder; every one but the first "
                         "finds the web profile of the one before (default %(default)s)")
    ap.add_argument("--jobs", type=int, default=4,
                    help="home folders started at a time, each with a simulator of its own (default %(default)s)")
    ap.add_argument("--busy", type=int, default=8,
                    help="busy loops run beside the starts to load the machine; 0 for none (default %(default)s)")
    ap.add_argument("--deadline", type=float, default=120,
                    help="seconds from a start to its login page drawn (default %(default)s)")
    ap.add_argument("--no-openbox", action="store_true",
                    help="no window manager on the X server (default: openbox)")
    ap.add_argument("--page-delay", type=int, default=0,
                    help="milliseconds by which the simulators answer every page request late (default %(default)s)")
    ap.add_argument("--keep", default=None,
                    help="folder for what failed starts leave (default: <build>/login-restarts)")
    ap.add_argument("--no-click", action="store_true",
                    help="check of the benchmark: click nothing and report any sign-in POST")
    args = ap.parse_args()
    build = args.build if os.path.isabs(args.build) else os.path.join(ROOT, args.build)
    program = args.program or os.path.join(build, "src/orv/orvdesk")
    if not os.access(program, os.X_OK):
        sys.exit("login_restarts: %s is missing (build the program first)" % program)
    keep = args.keep or os.path.join(build, "login-restarts")
    os.makedirs(keep, exist_ok=True)

    work = tempfile.mkdtemp(prefix="login-restarts-")
    procs = []
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.busy)]
    sims = []
    try:
        # One X server (and window manager) for all the starts.
        width, height, places = layout(args.jobs)
        display, started = start_x(width, height, not args.no_openbox)
        procs += started
        xvfb = started[0]

        jobs = []
        for j in range(args.jobs):
            folder = os.path.join(work, "job%d" % j)
            prog_dir = os.path.join(folder, "program")
            os.makedirs(prog_dir)
            os.link(program, os.path.join(prog_dir, "orvdesk")) if os.stat(program).st_dev == os.stat(
                prog_dir).st_dev else shutil.copy2(program, prog_dir)
            sim = Sim(folder, build, args.page_delay)
            sims.append(sim)
            settings = write_settings(sim, prog_dir)
            jobs.append((folder, prog_dir, sim, settings, places[j]))

        lock = threading.Lock()
        results = []
        homes = list(range(args.homes))

        def run_job(folder, prog_dir, sim, settings, place):
            screen = x11_screen.Screen(display)
            try:
                while True:
                    with lock:
                        if not homes:
                            return
                        h = homes.pop(0)
                    home = os.path.join(folder, "home%d" % h)
                    env = program_env(home, display, settings)
                    for s in range(args.starts):
                        if xvfb.poll() is not None:
                            print("login_restarts: the X server ended", flush=True)
                            return
                        result, reqs, clicked, failed_screen = run_start(args, screen, sim, env, prog_dir, home,
                                                                         place, h, s)
                        line = describe(args, result)
                        if failed_screen is not None:
                            dest = os.path.join(keep, "home%d-start%d" % (h, s + 1))
                            shutil.rmtree(dest, ignore_errors=True)
                            if os.path.isdir(os.path.join(home, "data")):
                                shutil.copytree(os.path.join(home, "data"), dest, ignore_dangling_symlinks=True,
                                                ignore=shutil.ignore_patterns("webview"))
                            os.makedirs(dest, exist_ok=True)
                            shutil.copy(os.path.join(home, "output.txt"), dest)
                            with open(os.path.join(dest, "requests.json"), "w") as f:
                                json.dump(reqs, f, indent=1)
                            if clicked:
                                clicked.save_png(os.path.join(dest, "clicked.png"))
                            failed_screen.save_png(os.path.join(dest, "screen.png"))
                            line += " (kept in %s)" % dest
                        with lock:
                            results.append(result)
                            print(line, flush=True)
            finally:
                screen.close()

        threads = [threading.Thread(target=run_job, args=job) for job in jobs]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        if args.no_click:
            posted = sum(1 for r in results if r.post is not None)
            print("no clicks: %d of %d starts drew the page; %d had a sign-in POST all the same" % (
                sum(1 for r in results if r.drawn is not None), len(results), posted))
            return 1 if posted or len(results) < args.homes * args.starts else 0
        head = ("", "starts", "signed in on 1st click", "failed", "1st clicks lost", "posted, not signed in",
                "start to drawn s (median / max)", "click to POST s (median / max)")
        table = [head]
        for name, pick in (("first starts", lambda r: r.number == 0),
                           ("later starts (home used before)", lambda r: r.number > 0)):
            rows = [r for r in results if pick(r)]
            table.append((name, str(len(rows)), str(sum(r.signed_in_first for r in rows)),
                          str(sum(r.failed for r in rows)), str(sum(r.lost for r in rows)),
                          str(sum(1 for r in rows if not r.failed and r.api is None)),
                          figures([r.drawn for r in rows if r.drawn is not None]),
                          figures([r.click_to_post for r in rows if r.click_to_post is not None])))
        widths = [max(len(row[i]) for row in table) for i in range(len(head))]
        for row in table:
            print("  ".join(cell.ljust(widths[0]) if i == 0 else cell.rjust(widths[i])
                            for i, cell in enumerate(row)))
        early = sum(r.early_post for r in results)
        if early:
            print("%d starts posted their sign-in before any click: those figures do not measure clicks" % early)
        return 1 if early or len(results) < args.homes * args.starts or any(r.failed for r in results) else 0
    finally:
        stop_all(sims, busy + procs[::-1])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
