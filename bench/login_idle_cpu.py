#!/usr/bin/env python3
"""CPU time of the program while its login page sits idle, two builds side
by side (run by hand, not by CI):

    python3 bench/login_idle_cpu.py --base OLD/orvdesk --new NEW/orvdesk
                                    [--pairs 8] [--seconds 90] [--settle 10]
                                    [--no-openbox]

Each pair starts both programs at the same time, on one X server with the
openbox window manager, each with a platform simulator of its own (the demo
data set, settings written by scripts/write-run-config.py as the run
command writes them) and a home folder of its own. Once a program's login
page is drawn (its 登录 button is on the screen, as bench/login_restarts.py
sees it) it is left alone for --settle seconds; then the CPU time of the
program and of every process below it is read, and again --seconds later.
Nothing is clicked. The programs are then ended with SIGTERM.

Prints a line per pair and, for each build, the CPU seconds per --seconds
(mean, median, every run) and the new build against the old one: over all
runs, and per pair (the ratio of the two programs that ran at the same
time, so a pair shares whatever else the machine was doing).

Python standard library only, with libX11 and libXtst through ctypes
(bench/x11_screen.py).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import login_restarts as lr  # noqa: E402
import x11_screen  # noqa: E402

ROOT = lr.ROOT
TICKS = os.sysconf("SC_CLK_TCK")


def tree_cpu(pid):
    """CPU seconds (user and system) of the process and its descendants."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(entry)] = (int(fields[1]), (int(fields[11]) + int(fields[12])) / TICKS)
    total, wanted = 0.0, {pid}
    changed = True
    while changed:
        changed = False
        for p, (ppid, _) in parents.items():
            if ppid in wanted and p not in wanted:
                wanted.add(p)
                changed = True
    for p in wanted:
        if p in parents:
            total += parents[p][1]
    return total


class Job:
    """One build's program, simulator and settings."""

    def __init__(self, name, program, folder, build):
        self.name = name
        self.folder = folder
        self.prog_dir = os.path.join(folder, "program")
        os.makedirs(self.prog_dir)
        shutil.copy2(program, self.prog_dir)
        self.sim = lr.Sim(folder, build)
        self.settings = lr.write_settings(self.sim, self.prog_dir)
        self.runs = []

    def measure(self, display, place, number, args, barrier):
        """Starts the program with a new home, waits for its page, then
        measures. Appends the CPU seconds (or None on a failure)."""
        home = os.path.join(self.folder, "home%d" % number)
        env = lr.program_env(home, display, self.settings)
        self.sim.clear()
        screen = x11_screen.Screen(display)
        used = None
        barrier.wait()
        with open(os.path.join(home, "output.txt"), "w") as out:
            p = subprocess.Popen([os.path.join(self.prog_dir, "orvdesk")], env=env, stdout=out,
                                 stderr=subprocess.STDOUT)
        try:
            dialog = lr.Dialog(screen, p.pid, place)
            deadline = time.time() + args.deadline
            drawn = False
            while time.time() < deadline and p.poll() is None:
                if dialog.look():
                    drawn = True
                    break
                time.sleep(0.1)
            # Both programs start their idle time together: the slower page
            # decides when.
            try:
                barrier.wait(timeout=args.deadline)
            except threading.BrokenBarrierError:
                drawn = False
            if drawn:
                time.sleep(args.settle)
                before = tree_cpu(p.pid)
                time.sleep(args.seconds)
                if p.poll() is None:
                    used = tree_cpu(p.pid) - before
        finally:
            lr.end_program(p)
            screen.close()
        self.runs.append(used)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--base", required=True, help="the program to compare against (an orvdesk binary)")
    ap.add_argument("--new", required=True, help="the program measured (an orvdesk binary)")
    ap.add_argument("--build", default=os.environ.get("ORV_BUILD_DIR", "build"),
                    help="build folder whose qwebchannel.js the simulators serve (default: %(default)s)")
    ap.add_argument("--pairs", type=int, default=8, help="runs of each build, both at once (default: %(default)s)")
    ap.add_argument("--seconds", type=float, default=90, help="idle time measured (default: %(default)s)")
    ap.add_argument("--settle", type=float, default=10,
                    help="seconds from the page drawn to the measurement (default: %(default)s)")
    ap.add_argument("--deadline", type=float, default=120,
                    help="seconds from a start to its page drawn (default: %(default)s)")
    ap.add_argument("--no-openbox", action="store_true", help="no window manager on the X server")
    args = ap.parse_args()
    build = args.build if os.path.isabs(args.build) else os.path.join(ROOT, args.build)
    for program in (args.base, args.new):
        if not os.access(program, os.X_OK):
            sys.exit("login_idle_cpu: %s is missing" % program)

    work = tempfile.mkdtemp(prefix="login-idle-cpu-")
    procs, jobs = [], []
    try:
        width, height, places = lr.layout(2)
        display, procs = lr.start_x(width, height, not args.no_openbox)
        jobs = [Job("base", args.base, os.path.join(work, "base"), build),
                Job("new", args.new, os.path.join(work, "new"), build)]
        for n in range(args.pairs):
            barrier = threading.Barrier(2)
            threads = [threading.Thread(target=j.measure, args=(display, places[i], n, args, barrier))
                       for i, j in enumerate(jobs)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            base, new = jobs[0].runs[-1], jobs[1].runs[-1]
            ratio = "%+.0f %%" % (100 * (new / base - 1)) if base and new is not None else "-"
            print("pair %d: base %s s, new %s s, new against base %s" % (
                n + 1, "%.2f" % base if base is not None else "failed",
                "%.2f" % new if new is not None else "failed", ratio), flush=True)
        for j in jobs:
            ok = [r for r in j.runs if r is not None]
            if ok:
                print("%s: mean %.2f s, median %.2f s per %.0f s (%d of %d runs): %s" % (
                    j.name, statistics.mean(ok), statistics.median(ok), args.seconds, len(ok), len(j.runs),
                    ", ".join("%.2f" % r for r in ok)))
        pairs = [(b, n) for b, n in zip(jobs[0].runs, jobs[1].runs) if b and n is not None]
        if pairs:
            means = statistics.mean(b for b, _ in pairs), statistics.mean(n for _, n in pairs)
            ratios = sorted(100 * (n / b - 1) for b, n in pairs)
            print("new against base: %+.1f %% (means), per pair median %+.1f %%, from %+.1f %% to %+.1f %%" % (
                100 * (means[1] / means[0] - 1), statistics.median(ratios), ratios[0], ratios[-1]))
        return 0 if len(pairs) == args.pairs else 1
    finally:
        lr.stop_all([j.sim for j in jobs], procs[::-1])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
