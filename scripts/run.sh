#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it against the
# platform simulator with the demo data set, so the client works on a fresh
# machine: sign in on the login page with the prefilled demo account (without
# a display the page signs in by itself and a screenshot is saved).
#
# ORV_BUILD_DIR     build folder, relative to the project root (default: build,
#                   the folder the test script uses too, so both share one build)
# ORV_RUN_TLS       1: the program reaches the API, IoT and update hosts over
#                   https too (the simulator always serves HTTPS, which its
#                   object stores and push dispatch use; its test CA becomes
#                   the program's CA bundle)
# ORV_RUN_SECONDS   without a display: how long the program runs under Xvfb
#                   before the screenshot is taken and it is stopped (default 30)
# ORV_RUN_DEMO      1: demo (exhibition) mode: the video tab (视频监控 on the
#                   workbench) opens the demo display's settings page instead
#                   of the video page
# ORV_RUN_UPDATE    what the update service offers: none (default: the program
#                   is up to date), optional or forced (a newer version, whose
#                   installer is a script that only says it ran)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$ROOT/scripts/lib.sh"
BUILD="$(orv_build_dir "$ROOT")"
case "${ORV_RUN_UPDATE:-none}" in
  none | optional | forced) ;;
  *) echo "run.sh: ORV_RUN_UPDATE is none, optional or forced, not \"$ORV_RUN_UPDATE\"" >&2; exit 2 ;;
esac

# The program runs once per user, and a second start only brings the running
# one to the front. Found before anything is built, written or started: the
# running program keeps its settings beside it and the simulator it talks to.
# (Without python3 nothing of this script can be running yet.)
if command -v python3 >/dev/null && running="$(python3 "$ROOT/scripts/show-running-program.py" orvdesk)"; then
  if [ "$running" = "running" ]; then
    echo "run.sh: orvdesk is already running; its window was brought to the front."
  else
    echo "run.sh: orvdesk is already running (it did not take the request to come to the front)."
  fi
  echo "run.sh: nothing was started; quit it first to start it again with this script."
  exit 0
fi

# From here to its end the script holds a lock of its own, one per user and
# build folder: a second run in the same folder before the program runs (while
# this one builds, writes the settings, starts the simulator or the program)
# would build in the same folder at once, point the settings beside the
# program at its own simulator and stop that simulator when it ends. It says
# so and leaves everything as it is. The kernel frees the lock when this
# script ends however it ends; what it starts that may outlive a moment runs
# with the lock's descriptor closed, so that a program or simulator left
# behind does not keep it.
RUN_LOCK_DIR="${XDG_RUNTIME_DIR:-}"
if [[ "$RUN_LOCK_DIR" != /* ]] || [ ! -d "$RUN_LOCK_DIR" ]; then
  RUN_LOCK_DIR="${TMPDIR:-/tmp}/orvdesk-run-$(id -u)"
  # Anything but a folder there (a file, a link that leads nowhere) is not
  # this script's to remove.
  if { [ -e "$RUN_LOCK_DIR" ] || [ -L "$RUN_LOCK_DIR" ]; } && [ ! -d "$RUN_LOCK_DIR" ]; then
    echo "run.sh: $RUN_LOCK_DIR, where this script keeps its lock, is not a folder; remove it, or set XDG_RUNTIME_DIR or TMPDIR to a folder of yours" >&2
    exit 1
  fi
  mkdir -p -m 700 "$RUN_LOCK_DIR"
  if [ ! -O "$RUN_LOCK_DIR" ] || [ -L "$RUN_LOCK_DIR" ]; then
    echo "run.sh: $RUN_LOCK_DIR belongs to another user; set XDG_RUNTIME_DIR or TMPDIR to a folder of yours" >&2
    exit 1
  fi
fi
RUN_LOCK="$RUN_LOCK_DIR/orvdesk-run-$(printf '%s' "$(realpath -m -- "$BUILD")" | sha256sum | cut -c1-16).lock"
exec {RUN_LOCK_FD}>>"$RUN_LOCK"
lock_status=0
flock -n -E 75 "$RUN_LOCK_FD" || lock_status=$?
if [ "$lock_status" -eq 75 ]; then
  echo "run.sh: orvdesk is being built or started by another run command (build folder $BUILD)."
  echo "run.sh: nothing was built, written or started; that command shows the program's window once it runs."
  exit 0
elif [ "$lock_status" -ne 0 ]; then
  echo "run.sh: could not lock $RUN_LOCK (flock exit $lock_status)" >&2
  exit 1
fi

bash "$ROOT/scripts/setup-deps.sh" {RUN_LOCK_FD}>&-
orv_ccache_env "$ROOT"

# Every option this script relies on is set here, so whatever configured the
# folder before (the test script, a sanitizer build) does not carry over.
# The test script sets them back the same way.
cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORV_SANITIZE=OFF \
  -DORV_BUILD_TESTS=OFF \
  -DORV_BUILD_BENCH=OFF >/dev/null {RUN_LOCK_FD}>&-
orv_build "$BUILD" -j "$(nproc)" --target orvdesk {RUN_LOCK_FD}>&-
PROGRAM="$BUILD/src/orv/orvdesk"
PROGRAM_DIR="$(dirname "$PROGRAM")"

RUN_DIR="$(mktemp -d)"
SIM_PID=""
XVFB_PID=""
APP_PID=""
cleanup() {
  # A second Ctrl+C or signal would end the script here, half-way, and
  # leave Xvfb and the run folder behind; what this waits for ends by
  # itself (the program quits on its signal, the simulator on its input).
  trap '' INT TERM HUP
  for pid in "$APP_PID" "$XVFB_PID"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  # The simulator stops when its input closes.
  exec 9>&- 2>/dev/null || true
  if [ -n "$SIM_PID" ]; then wait "$SIM_PID" 2>/dev/null || true; fi
  rm -rf "$RUN_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The login page loads Qt's web-channel script from the simulator, which
# serves it from a file: the script exists only inside libQt5WebChannel.
QWC_JS="$BUILD/qwebchannel.js"
if [ ! -s "$QWC_JS" ]; then
  g++ -std=c++17 -fPIC "$ROOT/tests/ui/acount/write_qwebchannel_js.cpp" \
    $(pkg-config --cflags --libs Qt5Core Qt5WebChannel) -o "$RUN_DIR/write_qwebchannel_js"
  "$RUN_DIR/write_qwebchannel_js" "$QWC_JS"
fi
export ORV_SIM_QWEBCHANNEL_JS="$QWC_JS"

# The simulator plays every peer of the platform on 127.0.0.1.
# Its object stores (log uploads) answer over HTTPS only, so it always
# serves TLS; the data set dates its recordings, events and messages in the
# last seven days.
SIM_ARGS=(--port 0 --tls --modules all --dataset demo-recent)
mkfifo "$RUN_DIR/sim.in"
PLATFORM_SIM_UPDATE_OFFER="${ORV_RUN_UPDATE:-none}" python3 "$ROOT/tools/platform-sim/platform_sim.py" "${SIM_ARGS[@]}" \
  <"$RUN_DIR/sim.in" >"$RUN_DIR/sim.out" 2>"$BUILD/platform-sim.log" {RUN_LOCK_FD}>&- &
SIM_PID=$!
exec 9>"$RUN_DIR/sim.in"
READY=""
for _ in $(seq 600); do
  READY="$(grep -m1 '^PLATFORM_SIM_READY ' "$RUN_DIR/sim.out" || true)"
  [ -n "$READY" ] && break
  if ! kill -0 "$SIM_PID" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$READY" ]; then
  echo "run.sh: the platform simulator did not start; see $BUILD/platform-sim.log" >&2
  exit 1
fi

# The program's settings (config.json, and the simulator's CA for its object
# stores and push dispatch) beside the program, written by the same script
# that the whole-program tests use; it also names the cameras (one media file
# each for the device-SDK stand-in), the stand-in's licence secret and the
# push dispatch address.
MEDIA_DIR="$BUILD/demo-media"
CONFIG_ARGS=(--ready "${READY#PLATFORM_SIM_READY }" --program-dir "$PROGRAM_DIR")
if [ "${ORV_RUN_TLS:-0}" = "1" ]; then CONFIG_ARGS+=(--api-tls); fi
if [ "${ORV_RUN_DEMO:-0}" = "1" ]; then CONFIG_ARGS+=(--demo); fi
RUN_SETTINGS="$(python3 "$ROOT/scripts/write-run-config.py" "${CONFIG_ARGS[@]}")"
eval "$RUN_SETTINGS"

mkdir -p "$MEDIA_DIR"
if [ ! -s "$MEDIA_DIR/.clip.mp4" ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc=size=640x360:rate=25" -t 10 \
    -c:v libx264 -pix_fmt yuv420p -g 25 "$MEDIA_DIR/.clip.tmp.mp4"
  mv "$MEDIA_DIR/.clip.tmp.mp4" "$MEDIA_DIR/.clip.mp4"
fi
for sn in "${SERIALS[@]}"; do
  [ -e "$MEDIA_DIR/$sn.mp4" ] || ln "$MEDIA_DIR/.clip.mp4" "$MEDIA_DIR/$sn.mp4"
done
export TQNET_MEDIA_DIR="$MEDIA_DIR"
export TQNET_LICENSE_SECRET="$LICENSE_SECRET"
# The push library reaches the simulator's dispatch service through its
# environment override (the program sets no push host).
export RIPL_DISPATCH_URL="$PUSH_DISPATCH_URL"

if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
SIM_URL="http://127.0.0.1:$(echo "${READY#PLATFORM_SIM_READY }" | python3 -c 'import json,sys; print(json.load(sys.stdin)["http_port"])')"
echo "run.sh: simulator ready ($SIM_URL); demo account: the login page's prefilled \"owner\""
echo "run.sh: push a demo alert with: python3 scripts/push-alert.py --sim $SIM_URL"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  status=0
  "$PROGRAM" "$@" {RUN_LOCK_FD}>&- || status=$?
  exit "$status"
fi

# No display: the program runs under an Xvfb of its own for a while, and a
# screenshot of the screen is saved. Nobody can press the sign-in button
# there, so the simulator's login page presses it by itself and the
# screenshot shows the signed-in client.
READY="${READY#PLATFORM_SIM_READY }" python3 - <<'PY'
import json, os, urllib.request
port = json.loads(os.environ["READY"])["http_port"]
req = urllib.request.Request("http://127.0.0.1:%d/__sim/web_console" % port, data=b'{"auto_login": true}',
                             headers={"Content-Type": "application/json"}, method="POST")
urllib.request.urlopen(req, timeout=30).read()
PY
if ! orv_start_xvfb "$RUN_DIR" {RUN_LOCK_FD}>&-; then
  echo "run.sh: Xvfb did not start" >&2
  exit 1
fi
QT_QPA_PLATFORM=xcb "$PROGRAM" "$@" {RUN_LOCK_FD}>&- &
APP_PID=$!
sleep "${ORV_RUN_SECONDS:-30}"
SHOT="$BUILD/orvdesk-screenshot.png"
ffmpeg -nostdin -loglevel error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$SHOT" &&
  echo "run.sh: no display; screenshot of the program saved to $SHOT"
if ! kill -0 "$APP_PID" 2>/dev/null; then
  status=0
  wait "$APP_PID" || status=$?
  APP_PID=""
  echo "run.sh: the program ended early (exit $status)" >&2
  exit 1
fi
