#!/usr/bin/env bash
# Pictures of every window, for people (not run by CI): the main window with
# its top bar, the live view at 1, 4, 9 and 25 cells, the split picker, the
# playback page, the event page with its calendar, the clip player, the
# message centre, the settings dialog, the update prompt and progress window
# (the simulator is asked for a newer version), the device-info dialog and
# the demo pages; and every pop-up a user opens from them, opened by clicks
# through the X server: the enterprise list and the account menu of the top
# bar, the developer's clip-download dialog, the tray menu (as Qt opens it
# on a right-click of the tray icon: the script's X server has no tray), the
# device tree's menus, the loop-play dialog, the live cell's context menu, the
# split picker's custom-split dialog, the playback page's speed, scale and
# source menus and its calendar, the event page's drop-downs. Each pop-up is
# saved as popup_*.png (its own window) and popup_*_screen.png (the whole
# screen with it). The blank-button test's driver opens them against the
# platform simulator with the run script's "demo-recent" data set (cameras
# with cloud recordings up to now), signed in as the demo account, with the
# program's style sheet, under an X server of this script's own, and saves
# one PNG per window:
#   build/gallery/*.png       at scale 1 (1280x800 screen)
#   build/gallery/2x/*.png    at QT_SCALE_FACTOR=2 (2560x1600 screen)
# A button the test finds blank is also saved, under blank/.
#
# Usage: scripts/gallery.sh            (builds the driver when needed)
# ORV_BUILD_DIR  build folder, relative to the project root (default: build);
#                configured here with the tests, as the test script does
# ORV_GALLERY_SCALES  the scales to draw (default: "1 2")
# ORV_GALLERY_WM=1    runs openbox on the X server, as a desktop would
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$ROOT/scripts/lib.sh"
BUILD="$(orv_build_dir "$ROOT")"
OUT="$BUILD/gallery"
DRIVER="$BUILD/tests/ui/looks/ui_looks_tests"

bash "$ROOT/scripts/setup-deps.sh"
orv_ccache_env "$ROOT"
# The driver is a test: the folder is configured with the tests whatever
# configured it before (the run script builds it without them), with every
# option set as the test script sets it, so the scripts take turns on one
# folder.
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${ORV_BUILD_TYPE:-RelWithDebInfo}" \
  -DORV_SANITIZE="${ORV_SANITIZE:-OFF}" -DORV_BUILD_TESTS=ON -DORV_BUILD_BENCH=OFF >/dev/null
orv_build "$BUILD" --target ui_looks_tests

XVFB_PID=""
TMP="$(mktemp -d)"
WM_PID=""
stop_xvfb() {
  if [ -n "$WM_PID" ]; then kill "$WM_PID" 2>/dev/null || true; wait "$WM_PID" 2>/dev/null || true; fi
  WM_PID=""
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  XVFB_PID=""
}
cleanup() {
  stop_xvfb
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# An X server with a screen of $1 (WxH), on a display number it picks.
start_xvfb() {
  local number=""
  rm -f "$TMP/displayfd"
  mkfifo "$TMP/displayfd"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$TMP/displayfd" >"$TMP/xvfb.log" 2>&1 &
  XVFB_PID=$!
  read -r -t 60 number <"$TMP/displayfd" || true
  if [ -z "$number" ]; then
    cat "$TMP/xvfb.log" >&2 || true
    echo "gallery.sh: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$number"
  # The window manager has claimed the screen (or given up) before the
  # driver's windows come, so it takes them all in.
  if [ -n "${ORV_GALLERY_WM:-}" ]; then
    openbox --sm-disable >"$TMP/wm.log" 2>&1 &
    WM_PID=$!
    for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
  fi
}

# Tells which of the driver's cases failed at scale $1 (exit status $2) and
# what each reported, from its log $3; a driver that ended before naming any
# is said to have done so, with the end of its log.
report_failures() {
  local failed
  failed="$(sed -n 's/^\[  FAILED  \] \([^ ,]*\).* ([0-9]* ms)$/\1/p' "$3" | sort -u | tr '\n' ' ')"
  if [ -z "$failed" ]; then
    echo "gallery.sh: at scale $1 the driver ended with status $2 before naming a failed case; the end of $3:" >&2
    tail -n 20 "$3" >&2
    return
  fi
  echo "gallery.sh: at scale $1 these cases failed: ${failed% } (the whole output: $3)" >&2
  if ! grep -q '^\[==========\] .* ran\.' "$3"; then
    echo "gallery.sh: and the driver ended with status $2 before its last case" >&2
  fi
  # Each failure's report under its case's name: from its "Failure" line up
  # to the next line of the test framework's own.
  awk '/^\[ RUN      \]/ { name = $4 } /^\[/ { show = 0 } /: Failure$/ { show = 1; print name ":" } show { print "  " $0 }' \
    "$3" >&2
}

export QT_QPA_PLATFORM=xcb
export SDL_AUDIODRIVER=dummy
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

status=0
for scale in ${ORV_GALLERY_SCALES:-1 2}; do
  if [ "$scale" = 1 ]; then dir="$OUT"; else dir="$OUT/${scale}x"; fi
  rm -rf "$dir/blank"
  mkdir -p "$dir"
  start_xvfb "$((1280 * scale))x$((800 * scale))"
  echo "gallery.sh: scale $scale on display $DISPLAY, pictures in $dir"
  # The driver is the blank-button test: a blank button fails it, and the
  # pictures are saved all the same. It runs as the tests do, with home,
  # data and config folders of its own, so neither what an earlier run of the
  # program left in yours nor a run before this one changes the pictures,
  # and it writes nothing there; it draws on this script's screen. Its case
  # that brings a window manager of its own draws no picture and is left out.
  driver_status=0
  (cd "$TMP" && QT_SCALE_FACTOR="$scale" ORV_GALLERY_DIR="$dir" ORV_TEST_SHARED_DISPLAY=1 \
    /bin/sh "$ROOT/tests/support/isolated_test.sh" "$DRIVER" --gtest_filter='-HoverUnderWindowManager.*' \
    >"$dir/driver.log" 2>&1) || driver_status=$?
  if [ "$driver_status" -ne 0 ]; then
    status=1
    report_failures "$scale" "$driver_status" "$dir/driver.log"
  fi
  stop_xvfb
  ls "$dir"/*.png
done
exit "$status"
