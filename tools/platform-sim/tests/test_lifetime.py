"""Self-tests of the simulator's lifetime: it ends with the process that
started it, even when its standard input is still held open by another, and
on a hang-up unless it was started ignoring hang-ups (under nohup)."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time
import unittest

from simproc import SIM, SimProcess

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

    def test_hang_up_ends_it_unless_ignored_at_start(self):
        for ignored in (True, False):
            with self.subTest(ignored=ignored):
                # What nohup does before it starts its command.
                setup = (lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN)) if ignored else None
                sim = SimProcess(preexec_fn=setup)
                try:
                    workdir = sim.info["workdir"]
                    # Ignored, the kernel drops the hang-up as it is sent:
                    # nothing in the simulator can act on it later.
                    self.assertEqual(hup_ignored(sim.proc.pid), ignored)
                    os.kill(sim.proc.pid, signal.SIGHUP)
                    if ignored:
                        status, _, _ = sim.request("GET", "/__sim/requests", timeout=30)
                        self.assertEqual(status, 200)
                        self.assertIsNone(sim.proc.poll(), "the simulator ended on an ignored hang-up")
                    else:
                        self.assertEqual(sim.wait_exit(30), 0, "the hang-up did not end the simulator")
                        self.assertTrue(wait_gone_path(workdir, 10), workdir)
                finally:
                    sim.close()


def hup_ignored(pid):
    """Whether the process ignores SIGHUP (its SigIgn mask in /proc)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("SigIgn:"):
                return bool(int(line.split()[1], 16) & (1 << (signal.SIGHUP - 1)))
    raise AssertionError("no SigIgn line for process %d" % pid)


if __name__ == "__main__":
    unittest.main()
