#!/usr/bin/env bash
# Checks that the run command, started while another one for the same build
# folder is still setting the program up (building, or with its simulator up
# and the program starting), says so and exits 0 without building, writing
# the settings beside the program or starting a simulator; and that the first
# one then goes on as if alone: its program signs in against its own
# simulator. Only the run command itself holds its lock, not the simulator
# or the program it starts.
# The build tool, the package tools and the program are stand-ins in folders
# of this check's own: the build "builds" the program stand-in, which signs
# in on the simulator that the settings beside it name. The first run's build
# and program wait at their start until the check lets them go on; those of
# any other run do not wait.
#
#   check_run_during_setup.sh <project root>
set -uo pipefail
project="$1"

work="$(mktemp -d "${TMPDIR:-/tmp}/run-during-setup.XXXXXX")"
first_pid=""
cleanup() {
  if [ -n "$first_pid" ]; then
    # The stand-ins stop waiting, so the first run ends by itself.
    touch "$work/build.release" "$work/program.release"
    kill "$first_pid" 2>/dev/null
    wait "$first_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Folders of this check's own, whoever runs it; a display name makes the run
# command start the program in the foreground (the stand-in opens none).
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp"
export ORV_BUILD_DIR="$work/build" DISPLAY=":run-during-setup"
unset WAYLAND_DISPLAY ORV_RUN_TLS ORV_RUN_DEMO ORV_RUN_UPDATE ORV_RUN_SECONDS
export RUN_CHECK_WORK="$work"
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$TMPDIR" "$work/bin" "$ORV_BUILD_DIR/src/orv" "$ORV_BUILD_DIR/demo-media"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Each stand-in notes its call as "<run> <tool>" in $work/called.
for tool in apt-get sudo; do
  printf '#!/bin/sh\necho "${RUN_CHECK_ROLE:-?} %s" >>"%s/called"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
done
# Every package counts as installed.
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/bin/dpkg-query"
cat >"$work/bin/hold" <<'SH'
#!/bin/sh
# hold NAME: the first run waits here until $RUN_CHECK_WORK/NAME.release
# exists (or the check's folder has gone with the check).
[ "${RUN_CHECK_ROLE:-}" = first ] || exit 0
touch "$RUN_CHECK_WORK/$1.held"
i=0
while [ ! -e "$RUN_CHECK_WORK/$1.release" ]; do
  i=$((i + 1))
  [ "$i" -le 24000 ] && [ -d "$RUN_CHECK_WORK" ] || exit 1
  sleep 0.1
done
SH
cat >"$work/bin/cmake" <<'SH'
#!/bin/sh
echo "${RUN_CHECK_ROLE:-?} cmake $1" >>"$RUN_CHECK_WORK/called"
[ "$1" = --build ] || exit 0
hold build || exit 1
cp "$RUN_CHECK_WORK/orvdesk" "$2/src/orv/orvdesk"
SH
cat >"$work/orvdesk" <<'PY'
#!/usr/bin/env python3
import json, os, subprocess, sys, urllib.request
work, role = os.environ["RUN_CHECK_WORK"], os.environ.get("RUN_CHECK_ROLE", "?")
with open(os.path.join(work, "called"), "a") as f:
    f.write(role + " orvdesk\n")
if subprocess.call(["hold", "program"]) != 0:
    sys.exit(1)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "config.json")) as f:
    web = json.load(f)["environments"]["online"]["web_host"]
try:
    req = urllib.request.Request(web + "/console/api/login", data=b'{"account": "owner"}',
                                 headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(req, timeout=30) as r:
        result = "code %s" % json.load(r).get("code")
except Exception as e:
    result = "failed: %r" % e
with open(os.path.join(work, role + ".signed-in"), "w") as f:
    f.write("%s %s\n" % (web, result))
PY
chmod +x "$work/bin/"* "$work/orvdesk"
export PATH="$work/bin:$PATH"
# What the run command would otherwise make with the compiler and ffmpeg.
echo "// qwebchannel.js" >"$ORV_BUILD_DIR/qwebchannel.js"
echo "clip" >"$ORV_BUILD_DIR/demo-media/.clip.mp4"
echo '{"sentinel": "an earlier run'"'"'s settings"}' >"$ORV_BUILD_DIR/src/orv/config.json"
build_state() { find "$ORV_BUILD_DIR" -printf '%p %s %T@\n' | sort; }

# The processes with a file of the runtime folder (where the lock is) open.
lock_holders() {
  find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -lname "$XDG_RUNTIME_DIR/*" 2>/dev/null |
    cut -d/ -f3 | sort -u | tr '\n' ' '
}
# Waits for the file $1 while the first run goes on, for up to 900 s: a run's
# set-up forks some hundred times and starts Python thrice, which took up to
# nine minutes on a machine loaded several times over.
wait_for() {
  local deadline=$((SECONDS + 900))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ -e "$1" ] && return 0
    kill -0 "$first_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -e "$1" ]
}

RUN_CHECK_ROLE=first bash "$project/scripts/run.sh" >"$work/first.out" 2>&1 &
first_pid=$!

# The second run, at each point of the first one's set-up.
for moment in build program; do
  if ! wait_for "$work/$moment.held"; then
    echo "FAIL: the first run did not reach its $moment step: $(cat "$work/first.out")"
    exit 1
  fi
  before="$(build_state)"
  called="$(cat "$work/called")"
  status=0
  out="$(RUN_CHECK_ROLE=second timeout 600 bash "$project/scripts/run.sh" 2>&1)" || status=$?
  [ "$status" -eq 0 ] || fail "run.sh during the first one's $moment: exit $status, expected 0"
  grep -q "orvdesk is being built or started by another run command" <<<"$out" ||
    fail "run.sh during the first one's $moment did not say that another run command sets orvdesk up: $out"
  grep -q "simulator ready" <<<"$out" && fail "run.sh during the first one's $moment started a simulator: $out"
  [ "$called" = "$(cat "$work/called")" ] ||
    fail "run.sh during the first one's $moment went on to: $(diff <(echo "$called") "$work/called" | sed -n 's/^> //p' | tr '\n' ' ')"
  [ "$before" = "$(build_state)" ] ||
    fail "run.sh during the first one's $moment changed the build folder: $(diff <(echo "$before") <(build_state) | head -20)"
  holders="$(lock_holders)"
  [ "$holders" = "$first_pid " ] ||
    fail "during the first run's $moment its lock is held by [${holders}], expected the run command alone ($first_pid)"
  touch "$work/$moment.release"
done

deadline=$((SECONDS + 900))
while kill -0 "$first_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
status=0
wait "$first_pid" || status=$?
first_pid=""
[ "$status" -eq 0 ] || fail "the first run ended with exit $status: $(cat "$work/first.out")"
sim="$(sed -n 's/^run\.sh: simulator ready (\(http:[^)]*\)).*/\1/p' "$work/first.out")"
[ -n "$sim" ] || fail "the first run did not say that its simulator is ready: $(cat "$work/first.out")"
[ "$(cat "$work/first.signed-in" 2>/dev/null)" = "$sim code 0" ] ||
  fail "the first run's program did not sign in on its own simulator ($sim): $(cat "$work/first.signed-in" 2>/dev/null)"
holders="$(lock_holders)"
[ -z "$holders" ] || fail "the lock is still held after the run command ended, by [${holders}]"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "ok"
