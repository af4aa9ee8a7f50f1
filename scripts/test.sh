#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs the whole test suite.
# Usage: scripts/test.sh [extra ctest arguments]
#
# ORV_BUILD_DIR  build folder, relative to the project root (default: build)
# ORV_BUILD_TYPE CMake build type (default: RelWithDebInfo)
# ORV_SANITIZE   ON for AddressSanitizer and UndefinedBehaviorSanitizer (default: OFF)
#
# Fails when a test fails, when a test did not run (skipped, not run,
# disabled) and when no test was found: a test that cannot run is no pass.
# Also fails when a test wrote into the user's folders of the program or at
# the top of the file system (the files are named), and when a process that
# the tests started is still running after them (listed, then ended). The
# program run by the user meanwhile (not by the tests) writes its own
# folders: such a program is named with what it wrote, and that does not
# count against the tests.
# Every test process runs with folders of its own (tests/support/isolated_test.sh)
# under one folder of the run, removed at the end.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$ROOT/scripts/lib.sh"
BUILD="$(orv_build_dir "$ROOT")"

bash "$ROOT/scripts/setup-deps.sh"
orv_ccache_env "$ROOT"

# Every option this script relies on is set here: the folder may have been
# configured before by the run script (without tests) or by hand. The
# benchmarks are built (not run), so a change that breaks one fails here.
cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE="${ORV_BUILD_TYPE:-RelWithDebInfo}" \
  -DORV_SANITIZE="${ORV_SANITIZE:-OFF}" \
  -DORV_BUILD_TESTS=ON \
  -DORV_BUILD_BENCH=ON >/dev/null
orv_build "$BUILD" -j "$(nproc)"

# One X server for the whole run, on a display number it picks itself. Tests
# stay offscreen; those that need a real X display ask for xcb through CTest's
# ENVIRONMENT and find DISPLAY set.
XVFB_PID=""
XVFB_TMP="$(mktemp -d)"
RUN_ROOT=""
GUARD_BEFORE="$XVFB_TMP/guard-before"
# Samples of the programs not part of the run, while it runs.
FOREIGN="$XVFB_TMP/foreign-programs"
WATCH_PID=""
# The folders of the program that belong to the user running this.
GUARD_DIRS=("/" "${XDG_DATA_HOME:-$HOME/.local/share}" "${XDG_CONFIG_HOME:-$HOME/.config}" "${XDG_CACHE_HOME:-$HOME/.cache}")
# What the tests left behind: processes still running (listed, then ended)
# and files written into the user's folders or at the top of the file
# system. Returns 1 when there is any; runs once, at the end of the run or
# at an earlier exit (an interrupt too).
LEFTOVERS_CHECKED=0
check_leftovers() {
  local problems=0 left written foreign
  LEFTOVERS_CHECKED=1
  [ -n "$RUN_ROOT" ] || return 0
  if [ -n "$WATCH_PID" ]; then
    kill "$WATCH_PID" 2>/dev/null || true
    wait "$WATCH_PID" 2>/dev/null || true
    WATCH_PID=""
  fi
  if ! left="$(orv_end_survivors "$RUN_ROOT" 20)"; then
    echo "test.sh: FAILED: processes started by the tests were still running (now ended):"
    echo "$left" | cut -c1-300 | sed 's/^/test.sh:   /'
    problems=1
  fi
  # The last sample comes before the snapshot: a program still running then
  # may have written until the end.
  orv_foreign_programs "$RUN_ROOT" >>"$FOREIGN"
  orv_guard_snapshot "${GUARD_DIRS[@]}" >"$XVFB_TMP/guard-after"
  foreign="$(orv_guard_foreign "$GUARD_BEFORE" "$XVFB_TMP/guard-after" "$FOREIGN")"
  if [ -n "$foreign" ]; then
    echo "test.sh: not by the tests: the program ran meanwhile, started by someone else, and wrote its own folders:"
    echo "$foreign" | sed -n '1,50s/^/test.sh:   /p'
  fi
  if ! written="$(orv_guard_report "$GUARD_BEFORE" "$XVFB_TMP/guard-after" "$FOREIGN")"; then
    echo "test.sh: FAILED: tests wrote outside their own folders:"
    echo "$written" | sed -n '1,50s/^/test.sh:   /p'
    problems=1
  fi
  rm -rf "$RUN_ROOT"
  return "$problems"
}
finish() {
  local status=$?
  if [ "$LEFTOVERS_CHECKED" -eq 0 ] && ! check_leftovers; then
    [ "$status" -ne 0 ] || status=1
  fi
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  rm -rf "$XVFB_TMP"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if ! orv_start_xvfb "$XVFB_TMP"; then
  echo "test.sh: Xvfb did not start" >&2
  exit 1
fi
echo "test.sh: Xvfb on display $DISPLAY"

# No audio device either.
export QT_QPA_PLATFORM=offscreen
export SDL_AUDIODRIVER=dummy
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

# Every test process makes its folders below this one (see
# tests/support/isolated_test.sh); its processes carry the name in their
# environment, which finds those that outlive the run.
RUN_ROOT="$(mktemp -d "${TMPDIR:-/tmp}/orv-test-run.XXXXXX")"
orv_watch_foreign_programs "$RUN_ROOT" "$FOREIGN" &
WATCH_PID=$!
orv_guard_snapshot "${GUARD_DIRS[@]}" >"$GUARD_BEFORE"
export ORV_TEST_RUN_ROOT="$RUN_ROOT"

cd "$BUILD"
LOG="$BUILD/Testing/test-sh-ctest.log"
mkdir -p "$(dirname "$LOG")"
status=0
ctest --output-on-failure --no-tests=error -j "$(nproc)" --timeout 300 "$@" 2>&1 | tee "$LOG" || status=$?

# ctest lists the tests that did not run (Skipped, Not Run, Disabled) after
# its summary; CTest counts a skip as passed, this script does not.
not_run="$(orv_tests_not_run "$LOG")"
if grep -q "^No tests were found" "$LOG"; then
  echo "test.sh: FAILED: ctest found no tests (filter: ${*:-none}; build folder: $BUILD)"
  [ "$status" -ne 0 ] || status=1
fi
if [ -n "$not_run" ]; then
  echo "test.sh: FAILED: these tests did not run:"
  echo "$not_run" | sed 's/^/test.sh:   /'
  [ "$status" -ne 0 ] || status=1
fi
if ! check_leftovers; then
  [ "$status" -ne 0 ] || status=1
fi
if [ "$status" -ne 0 ]; then
  echo "test.sh: FAILED (exit status $status)"
else
  echo "test.sh: all tests passed"
fi
exit "$status"
