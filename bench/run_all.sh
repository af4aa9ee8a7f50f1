#!/usr/bin/env bash
# Builds the benchmarks and runs them one after another, writing one report.
#
#   bash bench/run_all.sh [report file]      (default: bench-report.txt in the build folder)
#   bash bench/run_all.sh --help             what it measures, its settings, how long
#
# Environment:
#   ORV_BENCH_BUILD_DIR  build folder, relative to the project root (default build-bench)
#   BENCH_ONLY           space-separated benchmark names to run (default: all
#                        but the hour-long session soak)
#   BENCH_QUICK=1        shorter runs (fewer rounds) for a smoke check
#   BENCH_SOAK=1         adds the session soak to the run
#
# Benchmarks that need a display (the embedded browser, native video windows)
# run under one Xvfb started here; the others run on Qt's offscreen platform.
# Each benchmark prints its own figures, including the plain-library yardstick
# of the same run; this script adds the machine's state before each one and
# ends the report with a summary of the entries that failed and why
# (bench/entry_result.sh).
set -u

usage() {
    cat <<'EOF_USAGE'
Usage: bash bench/run_all.sh [report file]

Builds the project with its benchmarks (-DORV_BUILD_BENCH=ON) in its own
folder (with BENCH_ONLY, only the benchmarks it names), then runs the
benchmarks one after another, all but the session soak unless asked, and
writes one report (default: bench-report.txt in that folder).

What it measures:
  bench_zplayer_live     cost of live players (decode + picture callback) against plain libavcodec
  bench_zplayer_vod      time to the first picture and seek latency of recordings (file, HLS, HTTP)
  bench_orvapi_devices   parse time of a 10,000-device list
  bench_data_cache       loading a large enterprise into the data cache
  bench_device_tree      the device tree over 2,000 to 100,000 cameras
  bench_log              lines per second through the logger
  bench_push             push messages through to the message centre's data
  bench_startup          start-up to the login page, sign-in to the main window (needs X: Xvfb)
  bench_cells            pictures per second in 9 and 25 live cells (needs X: Xvfb)
  bench_playback_seek    open and seek latency on the playback page (needs X: Xvfb)
Only when asked (BENCH_SOAK=1, or BENCH_ONLY naming it):
  bench_session_soak     memory, threads and descriptors over an hour of nine playing
                         live cells with sign-out/sign-in cycles (needs X: Xvfb;
                         3600 s; with BENCH_QUICK=1, 300 s)
Each benchmark prints a plain-library yardstick of the same run beside its
own figures; the script adds the machine's load before each one. Where a
benchmark gives a verdict (a figure within its target of a yardstick doing
the same work, or within a limit), a miss fails that benchmark, and so does
a figure it could not take ("no result"); a figure that holds work its
yardstick does not do is printed without a verdict. The report ends with a
summary: each entry that failed, with the lines that say why. The script
exits 1 when an entry failed.

Environment:
  ORV_BENCH_BUILD_DIR  build folder, relative to the project root (default build-bench)
  BENCH_ONLY           space-separated benchmark names to run (default: all
                       but bench_session_soak), e.g. BENCH_ONLY="bench_log bench_push"
  BENCH_QUICK=1        fewer rounds and smaller sizes, for a smoke check
  BENCH_SOAK=1         runs bench_session_soak too, after the others

How long: the first build of the benchmark folder is a whole build of the
project (some 780 steps; minutes with a warm ccache, far longer on a cold
one). The default run then takes about 15 minutes (measured on 8 cores
that were busy with other work: 13.5 minutes), one benchmark at a time:
  bench_zplayer_live 5 min, bench_playback_seek 2 min, bench_cells 1.5 min,
  bench_device_tree 2 min (three sizes), bench_startup 1.5 min (two runs),
  bench_zplayer_vod 1 min, the others a few seconds to 15 s each.
BENCH_QUICK=1 takes about 10 minutes (bench_zplayer_live 1 min). Each
benchmark is stopped after 30 minutes at most (so 7 hours is the bound
of a default run that hangs). BENCH_ONLY shortens the run; the session
soak, only when asked, adds its hour (five minutes with BENCH_QUICK=1).
EOF_USAGE
}

case "${1:-}" in
    -h | --help)
        usage
        exit 0
        ;;
    -*)
        echo "run_all.sh: unknown option: $1" >&2
        usage >&2
        exit 2
        ;;
esac
if [ $# -gt 1 ]; then
    usage >&2
    exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/${ORV_BENCH_BUILD_DIR:-build-bench}"
report="${1:-$build/bench-report.txt}"
quick="${BENCH_QUICK:-0}"
soak="${BENCH_SOAK:-0}"
# The benchmarks read variables of their own (bench_zplayer_live's BENCH_ONLY
# picks one configuration), so the list is not passed on to them.
only="${BENCH_ONLY:-}"
unset BENCH_ONLY

# name | arguments (full) | arguments (quick) | needs X | time limit in s (default 1800) | only when asked
benches=(
    "bench_zplayer_live|6 3|3 1|no"
    "bench_zplayer_vod|5|2|no"
    "bench_orvapi_devices|10000 5|10000 2|no"
    "bench_data_cache|200 20000 100|200 20000 100|no"
    "bench_data_cache|1000 100000 100|1000 100000 100|no"
    "bench_device_tree|20 2000|20 2000|no"
    "bench_device_tree|200 20000|200 20000|no"
    "bench_device_tree|1000 100000|1000 100000|no"
    "bench_log|||no"
    "bench_push|2000 3|500 1|no"
    "bench_startup|5|2|yes"
    "bench_startup|5 --enterprise|2 --enterprise|yes"
    "bench_cells|||yes"
    "bench_playback_seek|||yes"
    "bench_session_soak|3600|300 10|yes|4000|asked"
)

# BENCH_ONLY builds only the benchmarks it names (with what they depend on);
# a name that is not in the table above is a typo, not a benchmark that
# printed nothing.
targets=()
for name in $only; do
    known=0
    for entry in "${benches[@]}"; do
        [ "${entry%%|*}" = "$name" ] && known=1
    done
    if [ "$known" = 0 ]; then
        echo "run_all.sh: BENCH_ONLY names no benchmark: $name" >&2
        exit 2
    fi
    targets+=("$name")
done

source "$root/scripts/lib.sh"
source "$root/bench/entry_result.sh"
orv_ccache_env "$root"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_TESTS=ON -DORV_BUILD_BENCH=ON \
    >/dev/null || exit 1
if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" || exit 1
else
    cmake --build "$build" -j"$(nproc)" || exit 1
fi

XVFB_PID=""
XVFB_TMP="$(mktemp -d)"
cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    rm -rf "$XVFB_TMP"
}
trap cleanup EXIT
unset DISPLAY
command -v Xvfb >/dev/null && orv_start_xvfb "$XVFB_TMP"
export SDL_AUDIODRIVER=dummy QTWEBENGINE_DISABLE_SANDBOX=1
# The benchmarks sign in and keep settings as the program does: they get
# home, data, config, cache and runtime folders of this run, never the
# user's, whose settings of the program they would overwrite.
for d in home data config cache run; do mkdir -p "$XVFB_TMP/$d"; done
chmod 700 "$XVFB_TMP/run"
export HOME="$XVFB_TMP/home" XDG_DATA_HOME="$XVFB_TMP/data" XDG_CONFIG_HOME="$XVFB_TMP/config" \
    XDG_CACHE_HOME="$XVFB_TMP/cache" XDG_RUNTIME_DIR="$XVFB_TMP/run"


mkdir -p "$(dirname "$report")"
{
    echo "orvdesk benchmark report"
    echo "date: $(date -u '+%Y-%m-%d %H:%M:%S UTC')"
    echo "commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
    echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo), $(uname -sr)"
} >"$report"

failed=0
entries=0
summary=""
out="$XVFB_TMP/entry.out"
# An entry that failed: its heading and why, one line each, for the summary
# at the end of the report.
entry_failed() {
    failed=1
    summary+="  FAILED $1"$'\n'
    while IFS= read -r why; do
        [ -n "$why" ] && summary+="    $why"$'\n'
    done
}
for entry in "${benches[@]}"; do
    IFS='|' read -r name full short needs_x limit asked <<<"$entry"
    if [ -n "$only" ]; then
        grep -qw "$name" <<<"$only" || continue
    elif [ "$asked" = "asked" ] && [ "$soak" != "1" ]; then
        continue
    fi
    args="$full"
    [ "$quick" = "1" ] && args="$short"
    exe="$build/bench/$name"
    entries=$((entries + 1))
    {
        echo
        echo "=== $name $args"
        echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    } >>"$report"
    if [ ! -x "$exe" ]; then
        echo "not built" >>"$report"
        entry_failed "$name $args" <<<"not built"
        continue
    fi
    platform=offscreen
    if [ "$needs_x" = "yes" ]; then
        if [ -z "${DISPLAY:-}" ]; then
            echo "needs a display and no Xvfb is installed" >>"$report"
            entry_failed "$name $args" <<<"needs a display and no Xvfb is installed"
            continue
        fi
        platform=xcb
    fi
    start=$(date +%s)
    # shellcheck disable=SC2086
    (cd "$build" && QT_QPA_PLATFORM=$platform timeout "${limit:-1800}" "$exe" $args) >"$out" 2>"$build/$name.stderr"
    rc=$?
    cat "$out" >>"$report"
    echo "exit status $rc after $(($(date +%s) - start)) s" >>"$report"
    if why=$(bench_entry_why "$out" $rc "${limit:-1800}"); then continue; fi
    [ $rc -eq 0 ] && head -n 1 <<<"$why" >>"$report"
    tail -n 5 "$build/$name.stderr" | sed 's/^/  stderr: /' >>"$report"
    [ -n "$why" ] || why=$(tail -n 3 "$build/$name.stderr")
    entry_failed "$name $args (exit status $rc)" <<<"$why"
done

{
    echo
    if [ $failed -eq 0 ]; then
        echo "summary: $entries entries, all passed"
    else
        echo "summary: $entries entries, $(grep -c '^  FAILED ' <<<"$summary") failed:"
        printf '%s' "$summary"
    fi
} >>"$report"
cat "$report"
echo
echo "report: $report"
exit $failed
