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
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$ROOT/scripts/lib.sh"
BUILD="$(orv_build_dir "$ROOT")"

bash "$ROOT/scripts/setup-deps.sh"
orv_ccache_env "$ROOT"

# Every option this script relies on is set here: the folder may have been
# configured before by the run script (without tests) or by hand.
cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE="${ORV_BUILD_TYPE:-RelWithDebInfo}" \
  -DORV_SANITIZE="${ORV_SANITIZE:-OFF}" \
  -DORV_BUILD_TESTS=ON \
  -DORV_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

# One X server for the whole run, on a display number it picks itself. Tests
# stay offscreen; those that need a real X display ask for xcb through CTest's
# ENVIRONMENT and find DISPLAY set.
XVFB_PID=""
XVFB_TMP="$(mktemp -d)"
stop_xvfb() {
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  rm -rf "$XVFB_TMP"
}
trap stop_xvfb EXIT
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
if [ "$status" -ne 0 ]; then
  echo "test.sh: FAILED (exit status $status)"
else
  echo "test.sh: all tests passed"
fi
exit "$status"
