#!/usr/bin/env python3
"""Runs test cases whose fixtures start the platform simulator with the
fixture's start bound cut to 1 ms (ORV_TEST_SIM_START_TIMEOUT_MS), so every
start fails the way it does on an overloaded machine, and checks that every
selected case is reported FAILED: none passed and none was skipped (CTest
counts a skipped case as passed, so a skip would hide the missing simulator).
Each case must also end within --case-limit-ms (default 10000): a fixture
whose start failed has nothing to wait for, and one that waits out a bound
for what never started (the threads of a client that never ran, say) makes
every run on a failed start take minutes.

  check_start_failure.py [--expect-skips] [--case-limit-ms N] <test program> <gtest filter>

--expect-skips turns the check around: it passes only when every case was
skipped, which is what a fixture asserting in SetUpTestSuite alone gives; it
shows that this check sees the fault it is meant to catch.
"""

import os
import re
import subprocess
import sys

CASE_LINE = r"^\[ *%s *\] (\S+) \(\d+ ms\)$"
CASE_TIME = re.compile(r"^\[ *(?:OK|FAILED|SKIPPED) *\] (\S+) \((\d+) ms\)$", re.M)


def run(program, gtest_filter):
    env = dict(os.environ, ORV_TEST_SIM_START_TIMEOUT_MS="1")
    proc = subprocess.run([program, "--gtest_filter=" + gtest_filter, "--gtest_color=no"],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    cases = {
        "ran": re.findall(r"^\[ RUN      \] (\S+)$", out, re.M),
        "ok": re.findall(CASE_LINE % "OK", out, re.M),
        "failed": re.findall(CASE_LINE % "FAILED", out, re.M),
        "skipped": re.findall(CASE_LINE % "SKIPPED", out, re.M),
        "ms": {case: int(ms) for case, ms in CASE_TIME.findall(out)},
    }
    return proc.returncode, out, cases


def main():
    args = sys.argv[1:]
    expect_skips = False
    case_limit_ms = 10000
    while args and args[0].startswith("--"):
        if args[0] == "--expect-skips":
            expect_skips = True
            args = args[1:]
        elif args[0] == "--case-limit-ms" and len(args) > 1 and args[1].isdigit():
            case_limit_ms = int(args[1])
            args = args[2:]
        else:
            break
    if len(args) != 2:
        print(__doc__)
        return 2
    program, gtest_filter = args
    code, out, cases = run(program, gtest_filter)
    ran = cases["ran"]
    problems = []
    if not ran:
        problems.append("no test case matched %r" % gtest_filter)
    if expect_skips:
        if sorted(cases["skipped"]) != sorted(ran):
            problems.append("expected every case to be skipped; skipped: %s" % cases["skipped"])
    else:
        if cases["ok"]:
            problems.append("passed without a simulator: %s" % ", ".join(cases["ok"]))
        if cases["skipped"]:
            problems.append("skipped instead of failed: %s" % ", ".join(cases["skipped"]))
        if sorted(cases["failed"]) != sorted(ran):
            problems.append("not every case that ran failed: ran %s, failed %s" % (ran, cases["failed"]))
        if code == 0:
            problems.append("the test program exited with 0")
        if "no ready line within 1 ms" not in out:
            problems.append("no failure names the simulator's start")
    slow = sorted("%s (%d ms)" % (case, ms) for case, ms in cases["ms"].items() if ms > case_limit_ms)
    if slow:
        problems.append("took longer than %d ms to fail: %s" % (case_limit_ms, ", ".join(slow)))
    if problems:
        sys.stdout.write(out)
        for p in problems:
            print("check_start_failure: " + p)
        return 1
    print("check_start_failure: %d case(s) of %s %s" %
          (len(ran), os.path.basename(program), "skipped as expected" if expect_skips else "failed as they must"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
