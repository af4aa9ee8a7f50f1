#!/usr/bin/env bash
# Checks that the run command, started while the program already runs for
# this user, only brings the running one to the front and says so: it exits
# 0 before it builds, writes the settings beside the program or starts a
# simulator. A lock left by a program that has ended does not stop it.
# The running program is stood in for by a process that holds its lock and
# listens on its command socket, in folders of this check's own; the build
# tools and the package installer are stubs that note their call and fail.
#
#   check_run_while_running.sh <project root>
set -uo pipefail
project="$1"

work="$(mktemp -d "${TMPDIR:-/tmp}/run-twice.XXXXXX")"
holder_pid=""
cleanup() {
  if [ -n "$holder_pid" ]; then kill "$holder_pid" 2>/dev/null; wait "$holder_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Folders of this check's own, whoever runs it.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CACHE_HOME="$work/cache"
export ORV_BUILD_DIR="$work/build"
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$work/bin" "$ORV_BUILD_DIR/src/orv"
mkdir -m 700 "$XDG_RUNTIME_DIR"
for tool in dpkg-query apt-get sudo cmake; do
  printf '#!/bin/sh\necho %s >>"%s/called"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH"
echo '{"sentinel": "the running program'"'"'s settings"}' >"$ORV_BUILD_DIR/src/orv/config.json"
echo "the running program's CA" >"$ORV_BUILD_DIR/src/orv/curl-ca-bundle.crt"
build_state() { find "$ORV_BUILD_DIR" -printf '%p %s %T@\n' | sort; }
before="$(build_state)"

# The stand-in for the running program: the lock and the command socket, and
# the commands it gets written to a file.
python3 - "$work/commands" >"$work/holder.out" <<'PY' &
import fcntl, os, socket, sys
run = os.environ["XDG_RUNTIME_DIR"]
fd = os.open(os.path.join(run, "orvdesk.lock"), os.O_RDWR | os.O_CREAT, 0o600)
fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(os.path.join(run, "orvdesk.ipc"))
server.listen(4)
server.settimeout(120)
print("ready", flush=True)
conn, _ = server.accept()
conn.settimeout(30)
data = b""
while True:
    chunk = conn.recv(4096)
    if not chunk:
        break
    data += chunk
with open(sys.argv[1] + ".part", "wb") as f:
    f.write(data)
os.rename(sys.argv[1] + ".part", sys.argv[1])
PY
holder_pid=$!
for _ in $(seq 300); do
  grep -q ready "$work/holder.out" 2>/dev/null && break
  kill -0 "$holder_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q ready "$work/holder.out" || { echo "FAIL: the stand-in for the running program did not start"; exit 1; }

# The program runs: the run command brings it forward and ends.
status=0
out="$(timeout 120 bash "$project/scripts/run.sh" 2>&1)" || status=$?
[ "$status" -eq 0 ] || fail "run.sh beside the running program: exit $status, expected 0"
grep -q "already running" <<<"$out" || fail "run.sh did not say that the program is already running: $out"
# A command sent before run.sh ended is written once the stand-in has read it.
for _ in $(seq 300); do
  [ -e "$work/commands" ] && break
  kill -0 "$holder_pid" 2>/dev/null || break
  sleep 0.1
done
kill "$holder_pid" 2>/dev/null
wait "$holder_pid" 2>/dev/null
holder_pid=""
[ "$(cat "$work/commands" 2>/dev/null)" = "show_main_wnd" ] ||
  fail "the running program was not asked to come to the front (got: $(cat "$work/commands" 2>/dev/null))"
[ ! -e "$work/called" ] || fail "run.sh went on to: $(sort -u "$work/called" | tr "\n" " ")"
[ "$before" = "$(build_state)" ] || fail "run.sh changed the build folder: $(diff <(echo "$before") <(build_state))"

# The program has ended, its lock file and socket are left: the run command
# goes on to its set-up (whose first stub ends it).
status=0
out="$(timeout 120 bash "$project/scripts/run.sh" 2>&1)" || status=$?
grep -q "already running" <<<"$out" && fail "run.sh took a lock nobody holds for a running program: $out"
[ -s "$work/called" ] || fail "run.sh did not go on to its set-up without a running program (exit $status): $out"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "ok"
