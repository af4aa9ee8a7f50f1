#!/usr/bin/env python3
"""Finds a running orvdesk of this user and brings its window to the front.

The program runs once per user: the running one holds an flock on a lock file
named after the program, and listens on a local socket for commands from a
second start. This does what a second start of the program does, without
starting one (and without a display): when the lock is held it sends
"show_main_wnd" over the socket.

    show-running-program.py [NAME]    NAME: the program file's name (orvdesk)

Exit status 0 when the program runs (it prints "running", or "running
unreachable" when its socket took no command, as while it is still starting),
1 when it does not run.
"""

import errno
import fcntl
import os
import pwd
import socket
import sys

COMMAND = b"show_main_wnd\n"
# The fallback folder of the lock under the cache folder.
LOCK_FOLDER = "single-instance"


def home_dir():
    home = os.environ.get("HOME")
    if home:
        return home
    try:
        return pwd.getpwuid(os.getuid()).pw_dir
    except KeyError:
        return ""


def lock_path(name):
    """Where the program keeps its lock: the runtime folder when it is set
    and a folder, else a folder of its own in the cache folder."""
    file_name = name.replace("/", "_").replace("\\", "_") + ".lock"
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime.startswith("/") and os.path.isdir(runtime):
        return os.path.join(runtime, file_name)
    cache = os.environ.get("XDG_CACHE_HOME", "")
    if not cache.startswith("/"):
        home = home_dir()
        if not home.startswith("/"):
            return None
        cache = os.path.join(home, ".cache")
    return os.path.join(cache, LOCK_FOLDER, file_name)


def socket_path(name):
    """The program's command socket: in the runtime folder when that is
    set, else in the temp folder, marked with the user id."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime:
        return os.path.join(runtime, name + ".ipc")
    temp = os.path.normpath(os.environ.get("TMPDIR") or "/tmp")
    return os.path.join(temp, "%s.ipc-%d" % (name, os.getuid()))


def lock_held(path):
    """Whether another process holds the lock. The file is neither created
    nor followed through a link; only a moment's try of the lock is taken."""
    if path is None:
        return False
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        return e.errno in (errno.EWOULDBLOCK, errno.EAGAIN)
    finally:
        os.close(fd)
    return False


def bring_forward(path):
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(2)
            s.connect(path)
            s.sendall(COMMAND)
        return True
    except OSError:
        return False


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "orvdesk"
    if not lock_held(lock_path(name)):
        return 1
    print("running" if bring_forward(socket_path(name)) else "running unreachable")
    return 0


if __name__ == "__main__":
    sys.exit(main())
