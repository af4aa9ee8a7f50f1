#!/usr/bin/env python3
"""Starts of the real program whose home folder an earlier start used, and
whether each one signs in (run by hand, not by CI):

    python3 bench/login_restarts.py [--homes 25] [--starts 5] [--jobs 4]
                                    [--busy 8] [--no-openbox] [--build DIR]
                                    [--program PATH]

Every home folder is started --starts times in a row (so every start but the
first finds the web profile of the one before it, as a user's program does),
--jobs home folders at a time, beside --busy busy loops, on one X server with
the openbox window manager. Each job has a platform simulator of its own
with the demo data set, its settings written by scripts/write-run-config.py
(the run command's), and the login page pressing 登录 by itself once its
bridge is connected. A start counts as signed in when, in its simulator's
request log, the console page fetched both its scripts
(/console/qwebchannel.js and /console/pages.js), the page posted its sign-in
(/console/api/login) and the program signed in to the API (/v1/user/login);
a start that does not within --deadline seconds is dead. The program is
then ended with SIGTERM. Prints a line per start and the figures; the
program's log of a dead start is kept under --keep.

Needs the program built (bash scripts/run.sh or scripts/test.sh builds it).
Python standard library only.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def http(port, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read() or b"{}")


class Sim:
    def __init__(self, folder, build):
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
        http(self.port, "POST", "/__sim/web_console", {"auto_login": True})

    def requests(self):
        return http(self.port, "GET", "/__sim/requests")["requests"]

    def clear(self):
        http(self.port, "DELETE", "/__sim/requests")
        http(self.port, "POST", "/__sim/web_console", {"auto_login": True})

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


def signed_in(requests):
    paths = [(r["method"], r["path"]) for r in requests]
    return all(p in paths for p in [("GET", "/console/qwebchannel.js"), ("GET", "/console/pages.js"),
                                     ("POST", "/console/api/login"), ("POST", "/v1/user/login")])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.environ.get("ORV_BUILD_DIR", "build"))
    ap.add_argument("--program", default=None, help="the program (default: <build>/src/orv/orvdesk)")
    ap.add_argument("--homes", type=int, default=25)
    ap.add_argument("--starts", type=int, default=5)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--busy", type=int, default=8)
    ap.add_argument("--deadline", type=float, default=120)
    ap.add_argument("--no-openbox", action="store_true")
    ap.add_argument("--keep", default=None, help="folder for the logs of dead starts (default: <build>/login-restarts)")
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
        number = next(n for n in range(150, 400) if not os.path.exists("/tmp/.X%d-lock" % n))
        display = ":%d" % number
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        deadline = time.time() + 60
        while not os.path.exists("/tmp/.X11-unix/X%d" % number):
            if xvfb.poll() is not None or time.time() > deadline:
                sys.exit("login_restarts: Xvfb did not start on " + display)
            time.sleep(0.1)
        if not args.no_openbox:
            procs.append(subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=display),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        jobs = []
        for j in range(args.jobs):
            folder = os.path.join(work, "job%d" % j)
            prog_dir = os.path.join(folder, "program")
            os.makedirs(prog_dir)
            os.link(program, os.path.join(prog_dir, "orvdesk")) if os.stat(program).st_dev == os.stat(
                prog_dir).st_dev else shutil.copy2(program, prog_dir)
            sim = Sim(folder, build)
            sims.append(sim)
            out = subprocess.run([sys.executable, os.path.join(ROOT, "scripts/write-run-config.py"), "--ready",
                                  sim.ready, "--program-dir", prog_dir], check=True, capture_output=True,
                                 text=True).stdout
            settings = {}
            for line in out.splitlines():
                if "=" in line and not line.startswith("SERIALS"):
                    k, v = line.split("=", 1)
                    settings[k] = v.strip("'\"")
            jobs.append((folder, prog_dir, sim, settings))

        lock = threading.Lock()
        results = []
        homes = list(range(args.homes))

        def run_job(folder, prog_dir, sim, settings):
            while True:
                with lock:
                    if not homes:
                        return
                    h = homes.pop(0)
                home = os.path.join(folder, "home%d" % h)
                runtime = os.path.join(home, "run")
                os.makedirs(runtime, mode=0o700)
                env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config",
                           XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=runtime, TMPDIR=home,
                           DISPLAY=display, QT_QPA_PLATFORM="xcb",
                           RIPL_DISPATCH_URL=settings.get("PUSH_DISPATCH_URL", ""),
                           TQNET_LICENSE_SECRET=settings.get("LICENSE_SECRET", ""))
                if os.getuid() == 0:
                    env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
                for s in range(args.starts):
                    if xvfb.poll() is not None:
                        print("login_restarts: the X server ended", flush=True)
                        return
                    sim.clear()
                    started = time.time()
                    with open(os.path.join(home, "output.txt"), "w") as out:
                        p = subprocess.Popen([os.path.join(prog_dir, "orvdesk")], env=env, stdout=out,
                                             stderr=subprocess.STDOUT)
                    ok = False
                    while time.time() - started < args.deadline and p.poll() is None:
                        if signed_in(sim.requests()):
                            ok = True
                            break
                        time.sleep(0.5)
                    took = time.time() - started
                    reqs = sim.requests()
                    p.send_signal(signal.SIGTERM)
                    try:
                        p.wait(60)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()
                    # What the program's log of this start says of the page.
                    log_dir = os.path.join(home, "data/orvdesk/log")
                    logs = sorted(os.listdir(log_dir), key=lambda n: os.path.getmtime(os.path.join(log_dir, n))) \
                        if os.path.isdir(log_dir) else []
                    text = open(os.path.join(log_dir, logs[-1]), errors="replace").read() if logs else ""
                    reloads = text.count("the page's bridge did not connect")
                    lost_ver = text.count("did not report the ver cookie")
                    scripts = sum(1 for r in reqs if r["path"] in ("/console/qwebchannel.js", "/console/pages.js"))
                    pages = sum(1 for r in reqs if r["path"] == "/console/" and r["method"] == "GET")
                    line = ("home %d start %d: %s in %.1f s (console loads %d, script fetches %d, "
                            "reloads for a page without bridge %d, ver cookie lost %d)") % (
                        h, s + 1, "signed in" if ok else "DEAD", took, pages, scripts, reloads, lost_ver)
                    if not ok:
                        dest = os.path.join(keep, "home%d-start%d" % (h, s + 1))
                        shutil.rmtree(dest, ignore_errors=True)
                        if os.path.isdir(os.path.join(home, "data")):
                            shutil.copytree(os.path.join(home, "data"), dest, ignore_dangling_symlinks=True,
                                            ignore=shutil.ignore_patterns("webview"))
                        os.makedirs(dest, exist_ok=True)
                        shutil.copy(os.path.join(home, "output.txt"), dest)
                        with open(os.path.join(dest, "requests.json"), "w") as f:
                            json.dump(reqs, f, indent=1)
                        line += " (kept in %s)" % dest
                    with lock:
                        results.append((s, ok, reloads))
                        print(line, flush=True)

        threads = [threading.Thread(target=run_job, args=job) for job in jobs]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for name, pick in (("first starts", lambda s: s == 0),
                           ("starts with a home folder an earlier start used", lambda s: s > 0)):
            rows = [(ok, reloads) for s, ok, reloads in results if pick(s)]
            print("%s: %d of %d dead; %d needed a reload of a page without bridge" % (
                name, sum(1 for ok, _ in rows if not ok), len(rows), sum(1 for _, r in rows if r)))
        return 1 if any(not ok for _, ok, _ in results) else 0
    finally:
        for sim in sims:
            sim.stop()
        for p in busy + procs[::-1]:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
