"""Self-tests of the simulator's lifetime: it ends with the process that
started it, even when its standard input is still held open by another."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time
import unittest

from simproc import SIM

# A parent that starts the simulator with a pipe on its standard input,
# passes the pipe's writing end to a child that outlives it (as a forked
# helper or a browser process of a test can), prints the pids and the ready
# line, and ends.
PARENT = textwrap.dedent("""
    import os, subprocess, sys
    r, w = os.pipe()
    sim = subprocess.Popen([sys.executable, sys.argv[1], "--port", "0"], stdin=r,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    os.close(r)
    ready = sim.stdout.readline().decode().strip()
    holder = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(300)"], pass_fds=(w,),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    print("%d %d %s" % (sim.pid, holder.pid, ready), flush=True)
    os._exit(0)
""")


def gone(pid):
    """True when the process has ended (a zombie that nobody reaps counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


def wait_gone(pid, deadline_s):
    deadline = time.monotonic() + deadline_s
    while time.monotonic() < deadline:
        if gone(pid):
            return True
        time.sleep(0.05)
    return gone(pid)


def wait_gone_path(path, deadline_s):
    deadline = time.monotonic() + deadline_s
    while os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not os.path.exists(path)


class LifetimeTest(unittest.TestCase):
    def test_ends_with_its_parent_while_another_process_holds_its_input(self):
        out = subprocess.run([sys.executable, "-c", PARENT, SIM], stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr.decode(errors="replace"))
        sim_pid, holder_pid, ready = out.stdout.decode().strip().split(" ", 2)
        sim_pid, holder_pid = int(sim_pid), int(holder_pid)
        try:
            self.assertTrue(ready.startswith("PLATFORM_SIM_READY "), ready)
            workdir = json.loads(ready[len("PLATFORM_SIM_READY "):])["workdir"]
            self.assertFalse(gone(holder_pid), "the input is still held open")
            self.assertTrue(wait_gone(sim_pid, 30), "the simulator outlived the process that started it")
            # It stopped the clean way: its work folder is gone too.
            self.assertTrue(wait_gone_path(workdir, 10), workdir)
        finally:
            for pid in (sim_pid, holder_pid):
                if not gone(pid):
                    os.kill(pid, signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
