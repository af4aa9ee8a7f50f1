#!/usr/bin/env bash
# Runs chosen tests many times, several copies at a time, beside busy loops,
# to find out whether they hold on a loaded machine: a test that fails now
# and then fails here within a run or two. Builds nothing.
#
# Usage: scripts/stress-test.sh [--copies N] [--jobs J] [--busy B] [--build DIR] TEST
#   TEST       a test's full name (as `ctest -N` lists it) or a ctest -R regex;
#              every test it matches runs N times
#   --copies   runs of each test (default 100)
#   --jobs     runs at the same time (default 8)
#   --busy     busy loops beside them, one core each (default 8; 0 for none)
#   --build    the build folder (default: $ORV_BUILD_DIR, else build; as
#              scripts/test.sh, relative to the project root)
#
# Each run is the test's command as CTest has it (through the test launcher,
# tests/support/isolated_test.sh: folders of its own, and an X server of its
# own when it asks for xcb) with its ENVIRONMENT, working folder and time
# limit, in the environment scripts/test.sh gives the suite. Prints, for each
# test, "N of M failed" and the first failure's output; exits 1 when any run
# failed, timed out or skipped. The busy loops and the runs still going end
# with the script, on Ctrl+C too. The runs' output stays in
# <build>/Testing/stress/ until the next run.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$ROOT/scripts/lib.sh"

COPIES=100
JOBS=8
BUSY=8
BUILD="$(orv_build_dir "$ROOT")"
usage() {
  sed -n '6,13s/^# \{0,1\}//p' "$0" >&2
  exit 2
}
number() {
  case "$2" in
    '' | *[!0-9]*) echo "stress-test.sh: $1 takes a number" >&2; exit 2 ;;
  esac
}
while [ $# -gt 0 ]; do
  case "$1" in
    --copies) number "$1" "${2:-}"; COPIES="$2"; shift 2 ;;
    --jobs) number "$1" "${2:-}"; JOBS="$2"; shift 2 ;;
    --busy) number "$1" "${2:-}"; BUSY="$2"; shift 2 ;;
    --build) [ -n "${2:-}" ] || usage; BUILD="$(realpath -m -- "$2")"; shift 2 ;;
    -h | --help) usage ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || usage
[ "$COPIES" -gt 0 ] && [ "$JOBS" -gt 0 ] || usage
WANTED="$1"
if [ ! -f "$BUILD/CTestTestfile.cmake" ]; then
  echo "stress-test.sh: no tests in $BUILD (build with tests first: bash scripts/test.sh, or --build DIR)" >&2
  exit 2
fi

TMP="$(mktemp -d)"
OUT="$BUILD/Testing/stress"
BUSY_PIDS=()
XVFB_PID=""
RUN_ROOT=""
declare -A RUNNING=()  # pid of a run -> "test-index copy"
finish() {
  local status=$? pid left
  trap - EXIT INT TERM
  for pid in "${!RUNNING[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${!RUNNING[@]}"; do wait "$pid" 2>/dev/null || true; done
  for pid in "${BUSY_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${BUSY_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$RUN_ROOT" ] && ! left="$(orv_end_survivors "$RUN_ROOT" 10)"; then
    echo "stress-test.sh: processes of the runs were still running (now ended):"
    echo "$left" | cut -c1-300 | sed 's/^/stress-test.sh:   /'
  fi
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  rm -rf "$TMP" ${RUN_ROOT:+"$RUN_ROOT"}
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The tests as CTest has them: a full name picks that test alone, anything
# else is a regex. Each becomes a script that runs it once (in $TMP/N.sh,
# its time limit in $TMP/N.limit, its name in $TMP/N.name, its skip rules in
# $TMP/N.skip).
(cd "$BUILD" && ctest --show-only=json-v1) >"$TMP/tests.json"
python3 - "$TMP" "$WANTED" <<'EOF'
import json, re, shlex, sys
tmp, wanted = sys.argv[1], sys.argv[2]
tests = json.load(open(tmp + "/tests.json"))["tests"]
chosen = [t for t in tests if t["name"] == wanted] or [t for t in tests if re.search(wanted, t["name"])]
if not chosen:
    sys.exit("stress-test.sh: no test matches %r" % wanted)
for i, t in enumerate(chosen):
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    if "command" not in t:
        sys.exit("stress-test.sh: %s has no command (not built?)" % t["name"])
    if props.get("FIXTURES_REQUIRED"):
        sys.exit("stress-test.sh: %s needs CTest fixtures; run it with ctest" % t["name"])
    env = props.get("ENVIRONMENT", [])
    with open("%s/%d.sh" % (tmp, i), "w") as f:
        f.write("cd %s || exit 1\n" % shlex.quote(props.get("WORKING_DIRECTORY", ".")))
        f.write("exec env %s %s\n" % (" ".join(shlex.quote(e) for e in env),
                                       " ".join(shlex.quote(a) for a in t["command"])))
    with open("%s/%d.limit" % (tmp, i), "w") as f:
        f.write("%d\n" % int(float(props.get("TIMEOUT", 300))))
    with open("%s/%d.name" % (tmp, i), "w") as f:
        f.write(t["name"] + "\n")
    with open("%s/%d.skip" % (tmp, i), "w") as f:
        for r in props.get("SKIP_REGULAR_EXPRESSION", []):
            f.write(r + "\n")
        if "SKIP_RETURN_CODE" in props:
            f.write("\x01%d\n" % int(props["SKIP_RETURN_CODE"]))
EOF
TESTS=$(ls "$TMP"/*.sh | wc -l)
rm -rf "$OUT"
mkdir -p "$OUT"

# The environment scripts/test.sh gives the suite: one X server for tests
# that run offscreen but look at DISPLAY (those that ask for xcb get one of
# their own from the launcher), no audio device, and the runs' folders under
# one folder, whose name finds the processes a run left behind.
if ! orv_start_xvfb "$TMP"; then
  echo "stress-test.sh: Xvfb did not start" >&2
  exit 1
fi
export QT_QPA_PLATFORM=offscreen
export SDL_AUDIODRIVER=dummy
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
RUN_ROOT="$(mktemp -d "${TMPDIR:-/tmp}/orv-stress-run.XXXXXX")"
export ORV_TEST_RUN_ROOT="$RUN_ROOT"

for _ in $(seq "$BUSY"); do
  (while :; do :; done) &
  BUSY_PIDS+=($!)
done
echo "stress-test.sh: $TESTS test(s), $COPIES runs each, $JOBS at a time, beside $BUSY busy loops"

declare -A PASSED=() FAILED=() SKIPPED=() FIRST=()
for ((t = 0; t < TESTS; ++t)); do PASSED[$t]=0; FAILED[$t]=0; SKIPPED[$t]=0; FIRST[$t]=""; done

# Sorts out the run that ended with `status`: passed, skipped or failed.
record() {
  local t="$1" copy="$2" status="$3" log="$OUT/$1.$2.log" rule skipped=0
  while IFS= read -r rule; do
    case "$rule" in
      $'\x01'*) if [ "$status" -eq "${rule#?}" ]; then skipped=1; fi ;;
      *) if grep -qE -- "$rule" "$log"; then skipped=1; fi ;;
    esac
  done <"$TMP/$t.skip"
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "stress-test.sh: the run went past its time limit ($(cat "$TMP/$t.limit") s) and was ended" >>"$log"
    skipped=0
  fi
  if [ "$skipped" -eq 1 ]; then
    SKIPPED[$t]=$((SKIPPED[$t] + 1))
    [ -n "${FIRST[$t]}" ] || FIRST[$t]="$log"
  elif [ "$status" -eq 0 ]; then
    PASSED[$t]=$((PASSED[$t] + 1))
    rm -f "$log"
  else
    FAILED[$t]=$((FAILED[$t] + 1))
    [ -n "${FIRST[$t]}" ] || FIRST[$t]="$log"
    echo "stress-test.sh: $(cat "$TMP/$t.name"): run $copy failed (exit status $status)"
  fi
}

# Runs copy after copy of each test, round robin, $JOBS at a time. `timeout`
# runs each in a process group of its own and ends the whole group (the
# test, its X server, its window manager) at the time limit or when this
# script ends it.
started=0
total=$((TESTS * COPIES))
while [ "$started" -lt "$total" ] || [ "${#RUNNING[@]}" -gt 0 ]; do
  while [ "$started" -lt "$total" ] && [ "${#RUNNING[@]}" -lt "$JOBS" ]; do
    t=$((started % TESTS))
    copy=$((started / TESTS + 1))
    timeout -k 10 "$(cat "$TMP/$t.limit")" bash "$TMP/$t.sh" >"$OUT/$t.$copy.log" 2>&1 </dev/null &
    RUNNING[$!]="$t $copy"
    started=$((started + 1))
  done
  ended=""
  status=0
  wait -n -p ended "${!RUNNING[@]}" || status=$?
  [ -n "$ended" ] || continue
  read -r t copy <<<"${RUNNING[$ended]}"
  unset "RUNNING[$ended]"
  record "$t" "$copy" "$status"
done

any=0
for ((t = 0; t < TESTS; ++t)); do
  name="$(cat "$TMP/$t.name")"
  bad=$((FAILED[$t] + SKIPPED[$t]))
  skips=""
  [ "${SKIPPED[$t]}" -eq 0 ] || skips=" (${SKIPPED[$t]} of them skipped)"
  echo "stress-test.sh: $name: $bad of $COPIES failed$skips"
  if [ "$bad" -gt 0 ]; then
    any=1
    echo "stress-test.sh: the first failure's output ($(basename "${FIRST[$t]}")):"
    sed 's/^/    /' "${FIRST[$t]}"
  fi
done
[ "$any" -eq 0 ] || echo "stress-test.sh: the failed runs' output is in $OUT"
exit "$any"
