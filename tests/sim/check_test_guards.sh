#!/usr/bin/env bash
# Checks the test command's guards (scripts/lib.sh) on folders of its own:
# a "test" that writes into the program's data folder or at the top of the
# root folder is named, a clean one is not, and a process that a test run
# leaves running is listed and ended while others are left alone.
#
#   check_test_guards.sh <scripts/lib.sh>
set -uo pipefail
source "$1"

work="$(mktemp -d "${TMPDIR:-/tmp}/guards.XXXXXX")"
keep_pid=""
cleanup() {
  if [ -n "$keep_pid" ]; then kill "$keep_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

root="$work/root"
dirs=("$root" "$work/home/.local/share" "$work/home/.config" "$work/home/.cache")
mkdir -p "$root/usr" "$root/thumb" "${dirs[1]}/orvdesk" "${dirs[1]}/other" "${dirs[2]}"
echo '{"close_opt": 1}' >"${dirs[1]}/orvdesk/config.json"
echo old >"$root/thumb/old.jpg"

# Each case: a "test" (shell code run between the two snapshots) and the
# report lines it must give; an empty list: the report is clean.
cases=(
  "clean run|echo ok >\"$work/elsewhere\"; echo x >\"${dirs[1]}/other/f\"|"
  "user settings rewritten|touch -d '2001-01-01' \"${dirs[1]}/orvdesk/config.json\"|written: ${dirs[1]}/orvdesk/config.json"
  "new picture under /thumb|echo jpg >\"$root/thumb/pk_1.jpg\"|written: $root/thumb/pk_1.jpg"
  "new folder at the top|mkdir \"$root/store\"|written: $root/store"
  "auto start file|mkdir -p \"${dirs[2]}/autostart\"; echo x >\"${dirs[2]}/autostart/t.desktop\"|written: ${dirs[2]}/autostart/t.desktop"
  "user file removed|rm \"${dirs[1]}/orvdesk/config.json\"|removed: ${dirs[1]}/orvdesk/config.json"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name action expected <<<"$c"
  before="$work/before" after="$work/after"
  orv_guard_snapshot "${dirs[@]}" >"$before"
  bash -c "$action"
  orv_guard_snapshot "${dirs[@]}" >"$after"
  report="$(orv_guard_report "$before" "$after")"
  rc=$?
  if [ -z "$expected" ]; then
    [ "$rc" -eq 0 ] && [ -z "$report" ] || fail "$name: reported a clean run: $report"
  else
    [ "$rc" -eq 1 ] || fail "$name: not caught (status $rc)"
    grep -qxF -- "$expected" <<<"$report" || fail "$name: report lacks '$expected': $report"
  fi
done

# A process of the run (it carries the run's folder in its environment) that
# outlives its parent, as a simulator whose test was killed does.
run="$work/run"
mkdir -p "$run"
survivor="$(ORV_TEST_RUN_ROOT="$run" bash -c 'sleep 300 >/dev/null 2>&1 & echo $!')"
# A process of another run (or none) is not ours to list or end.
ORV_TEST_RUN_ROOT="$work/other-run" sleep 300 >/dev/null 2>&1 &
keep_pid=$!
listed="$(orv_end_survivors "$run" 1)"
rc=$?
[ "$rc" -eq 1 ] || fail "survivor not reported (status $rc)"
grep -q "^$survivor sleep 300" <<<"$listed" || fail "survivor $survivor not listed: $listed"
grep -q "^$keep_pid " <<<"$listed" && fail "a process of another run was listed"
# Ended: the run is clean (a zombie nobody reaps counts as ended).
for ((i = 0; i < 100; i++)); do
  [ -n "$(orv_run_survivors "$run")" ] || break
  sleep 0.1
done
if [ -n "$(orv_run_survivors "$run")" ]; then
  fail "survivor $survivor still running"
  kill -KILL "$survivor" 2>/dev/null
fi
kill -0 "$keep_pid" 2>/dev/null || fail "the other run's process was ended"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all guard checks passed"
