#!/usr/bin/env python3
"""Platform simulator: plays the platform's peers on 127.0.0.1 for tests and
the demo. See README.md next to this file."""

import argparse
import importlib.util
import json
import os
import shutil
import signal
import sys
import tempfile
import threading
import traceback

# Leave no __pycache__ folders in the source tree.
sys.dont_write_bytecode = True

# Bound of the clean-up at exit.
SHUTDOWN_LIMIT_S = 10
TOOL_DIR = os.path.dirname(os.path.abspath(__file__))
MODULES_DIR = os.path.join(TOOL_DIR, "modules")
sys.path.insert(0, TOOL_DIR)
sys.path.insert(1, MODULES_DIR)

from simcore import Sim  # noqa: E402
from simcore.server import eprint  # noqa: E402


def module_file(name):
    """modules/<name>.py, or the package modules/<name>/__init__.py."""
    path = os.path.join(MODULES_DIR, name + ".py")
    package = os.path.join(MODULES_DIR, name, "__init__.py")
    return package if not os.path.isfile(path) and os.path.isfile(package) else path


def module_paths(module_list):
    names = [n.strip() for n in module_list.split(",") if n.strip()]
    out = []
    for name in names:
        if name == "all":
            if os.path.isdir(MODULES_DIR):
                for f in sorted(os.listdir(MODULES_DIR)):
                    if f.startswith(("_", ".")):
                        continue
                    if f.endswith(".py"):
                        out.append((os.path.join(MODULES_DIR, f), False))
                    elif os.path.isfile(os.path.join(MODULES_DIR, f, "__init__.py")):
                        out.append((os.path.join(MODULES_DIR, f, "__init__.py"), False))
        elif "/" in name or name.endswith(".py"):
            out.append((os.path.abspath(name), True))
        else:
            out.append((module_file(name), True))
    return out


def load_modules(sim, module_list):
    seen = set()
    for path, required in module_paths(module_list):
        is_package = os.path.basename(path) == "__init__.py"
        stem = os.path.basename(os.path.dirname(path)) if is_package else \
            os.path.splitext(os.path.basename(path))[0]
        if stem in seen:
            continue
        seen.add(stem)
        if not os.path.isfile(path):
            raise SystemExit("no module %s" % path)
        mod_name = "simmod_" + stem
        spec_ = importlib.util.spec_from_file_location(
            mod_name, path,
            submodule_search_locations=[os.path.dirname(path)] if is_package else None)
        mod = importlib.util.module_from_spec(spec_)
        sys.modules[mod_name] = mod
        spec_.loader.exec_module(mod)
        register = getattr(mod, "register", None)
        if register is None:
            if required:
                raise SystemExit("module %s has no register(sim)" % path)
            continue  # a helper file shared by modules
        register(sim)
        sim.modules.append(stem)


def make_media(module_list, folder):
    """--make-media: every loaded module that serves made media makes it into folder."""
    sim = Sim(tempfile.mkdtemp(prefix="platform-sim-"), tool_dir=TOOL_DIR)
    try:
        load_modules(sim, module_list)
        for stem in sim.modules:
            make = getattr(sys.modules["simmod_" + stem], "make_media", None)
            if make is not None:
                make(os.path.abspath(folder))
    except BaseException as e:
        if not isinstance(e, SystemExit):
            traceback.print_exc(file=sys.stderr)
        else:
            eprint(e)
        return 2
    finally:
        shutil.rmtree(sim.workdir, ignore_errors=True)
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--port", type=int, default=0, help="HTTP port (0: pick a free one)")
    ap.add_argument("--tls", action="store_true", help="also serve HTTPS with a run-time test CA")
    ap.add_argument("--https-port", type=int, default=0, help="HTTPS port (0: pick a free one)")
    ap.add_argument("--modules", default="", help="comma-separated module names, or 'all'")
    ap.add_argument("--dataset", default=None, help="data set to load (empty, demo, ...; default empty); "
                    "the modules build it, so it needs --modules")
    ap.add_argument("--workdir", default=None, help="work folder (default: a new temp folder, "
                    "removed on exit)")
    ap.add_argument("--stay", action="store_true",
                    help="keep serving when stdin closes or the parent process ends "
                         "(stop with SIGTERM/SIGINT)")
    ap.add_argument("--media-dir", default=os.environ.get("PLATFORM_SIM_MEDIA_DIR") or None,
                    help="ready-made media (from --make-media) to serve instead of making them "
                         "(default: $PLATFORM_SIM_MEDIA_DIR)")
    ap.add_argument("--make-media", metavar="DIR", default=None,
                    help="make the media of the modules (default iot_platform) into DIR and exit")
    ap.add_argument("--verbose", action="store_true", help="log each request to stderr")
    args = ap.parse_args()
    # Taken first: a parent that ends during the (slower) start-up is seen too.
    parent = os.getppid()
    if args.make_media:
        return make_media(args.modules or "iot_platform", args.make_media)
    # Data sets are built by the modules: without any, a data set would be
    # loaded into nothing and the simulator would serve none of it.
    if args.dataset is not None and not args.modules.strip():
        ap.error("--dataset %s needs --modules (e.g. --modules all --dataset %s): without modules "
                 "nothing serves the data set" % (args.dataset, args.dataset))
    dataset = args.dataset or "empty"

    own_workdir = args.workdir is None
    workdir = tempfile.mkdtemp(prefix="platform-sim-") if own_workdir else os.path.abspath(args.workdir)
    os.makedirs(workdir, exist_ok=True)
    stop = threading.Event()

    def cleanup_and_exit(code):
        # A listener that does not stop (a client thread stuck in a module)
        # must not keep the process alive.
        watchdog = threading.Timer(SHUTDOWN_LIMIT_S, lambda: os._exit(code))
        watchdog.daemon = True
        watchdog.start()
        try:
            sim.shutdown()
        finally:
            if own_workdir:
                shutil.rmtree(workdir, ignore_errors=True)
            sys.stderr.flush()
            os._exit(code)

    # Installed before the (slower) start-up, so a stop request then still
    # ends in the clean-up below. A hang-up that was ignored at start (under
    # nohup) stays ignored: the terminal closing is not meant to end us.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        if sig == signal.SIGHUP and signal.getsignal(sig) == signal.SIG_IGN:
            continue
        signal.signal(sig, lambda *_: stop.set())

    sim = Sim(workdir, verbose=args.verbose or os.environ.get("PLATFORM_SIM_VERBOSE") == "1",
              tool_dir=TOOL_DIR)
    sim.media_dir = os.path.abspath(args.media_dir) if args.media_dir else None
    try:
        sim.start_main(args.port, args.tls, args.https_port)
        load_modules(sim, args.modules)
        sim.startup_dataset = dataset
        sim.load_dataset(dataset)
    except BaseException as e:
        if not isinstance(e, SystemExit):
            traceback.print_exc(file=sys.stderr)
        else:
            eprint(e)
        cleanup_and_exit(2)
    if stop.is_set():
        cleanup_and_exit(0)

    sys.stdout.write("PLATFORM_SIM_READY " + json.dumps(sim.ready_info(), sort_keys=True) + "\n")
    sys.stdout.flush()
    # Later prints (from modules, say) must not block on a pipe nobody reads.
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())

    if not args.stay:
        def watch_stdin():
            try:
                while os.read(sys.stdin.fileno(), 4096):
                    pass
            except OSError:
                pass
            eprint("standard input closed, stopping (--stay keeps serving)")
            stop.set()
        threading.Thread(target=watch_stdin, name="stdin-watch", daemon=True).start()

    # Standard input stays open while any process holds its other end, and a
    # child of the test (a browser helper, a forked process) may have it: the
    # end of the process that started the simulator ends it as well.
    while not stop.wait(0.5):
        if not args.stay and os.getppid() != parent:
            eprint("the process that started the simulator ended, stopping (--stay keeps serving)")
            break
    cleanup_and_exit(0)


if __name__ == "__main__":
    sys.exit(main())
