#!/usr/bin/env bash
# How often the login page shows within 2 s of its first load, over many
# starts of the program under CPU load (run by hand, not by CI):
#
#   bash bench/first_page_starts.sh [STARTS=50] [BUSY_LOOPS=6]
#
# Starts BUSY_LOOPS busy shell loops beside the runs, then runs the start-up
# benchmark STARTS times over one data folder (every start after the first
# finds the browser profile that the start before it left, as a user's
# program does) and prints its per-start lines and the figure
# "first page within 2000 ms of its load: N of STARTS starts". Needs the
# benchmarks built (-DORV_BUILD_BENCH=ON); uses the display in DISPLAY or an
# Xvfb of its own.
#
# ORV_BUILD_DIR  build folder, relative to the project root (default: build)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$ROOT/scripts/lib.sh"
BUILD="$(orv_build_dir "$ROOT")"
STARTS="${1:-50}"
LOOPS="${2:-6}"
BENCH="$BUILD/bench/bench_startup"
if [ ! -x "$BENCH" ]; then
  echo "first_page_starts: $BENCH is missing (configure with -DORV_BUILD_BENCH=ON and build it)" >&2
  exit 2
fi

HOG_PIDS=()
stop_hog() {
  for pid in "${HOG_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${HOG_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  HOG_PIDS=()
}
trap stop_hog EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for _ in $(seq 1 "$LOOPS"); do
  ( while :; do :; done ) &
  HOG_PIDS+=("$!")
done
echo "first_page_starts: $STARTS starts beside $LOOPS busy loops ($(nproc) cores)"

export QTWEBENGINE_DISABLE_SANDBOX="${QTWEBENGINE_DISABLE_SANDBOX:-1}"
if [ -n "${DISPLAY:-}" ]; then
  "$BENCH" "$STARTS" --same-data --alone
else
  xvfb-run -a -s "-screen 0 1280x800x24" "$BENCH" "$STARTS" --same-data --alone
fi
