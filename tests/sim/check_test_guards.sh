#!/usr/bin/env bash
# Checks the test command's guards (scripts/lib.sh) on folders of its own:
# a "test" that writes into the program's data folder or at the top of the
# root folder is named, a clean one is not, the program run by someone else
# meanwhile is named with what it wrote in its own folders without counting
# against the run, and a process that a test run leaves running is listed
# and ended while others are left alone.
#
#   check_test_guards.sh <scripts/lib.sh>
set -uo pipefail
source "$1"

work="$(mktemp -d "${TMPDIR:-/tmp}/guards.XXXXXX")"
keep_pid=""
program_pids=()
cleanup() {
  local pid
  for pid in "$keep_pid" "${program_pids[@]}"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; fi
  done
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

run="$work/run"
mkdir -p "$run"

# The program, as the process list names it: a shell under the program's
# name that runs $2 and then waits for a line on the pipe $1 (close_program)
# before it runs $3 and ends (what it writes as it closes). Further
# arguments: its environment (env(1) form). Sets program_pid.
bin="$work/bin"
mkdir -p "$bin"
ln -s "$(command -v bash)" "$bin/orvdesk"
start_program() {
  local pipe="$1" run_code="$2" close_code="$3"
  shift 3
  mkfifo "$pipe"
  # Held open for writing here, so neither side waits for the other to open it.
  exec {program_fd}<>"$pipe"
  env "$@" "$bin/orvdesk" -c "$run_code; read -r _ <\"$pipe\"; $close_code" &
  program_pid=$!
  program_pids+=("$program_pid")
}
# Lets the program started last close, and waits for it.
close_program() {
  echo >&"$program_fd"
  wait "$program_pid"
  exec {program_fd}>&-
}
# Waits (up to 20 s) for the file $1.
wait_file() {
  local i
  for ((i = 0; i < 200; i++)); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
sampled() { grep -q "^P"$'\t'"$1"$'\t' "$samples"; }
log="${dirs[1]}/orvdesk/log/orvdesk.log"
# The user's own program: the user's folders and no marker of the run.
user_env=(-u ORV_TEST_RUN_ROOT -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME "HOME=$work/home")

# It starts and closes during the run, writing its log in its data folder:
# named with the log, the run is clean.
samples="$work/samples-user"
orv_guard_snapshot "${dirs[@]}" >"$work/before"
orv_foreign_programs "$run" >>"$samples"
start_program "$work/go-user" "mkdir -p \"${log%/*}\"; echo start >\"$log\"" "echo closed >>\"$log\"" "${user_env[@]}"
user_pid=$program_pid
wait_file "$log" || fail "the user's program did not start"
orv_foreign_programs "$run" >>"$samples"
sampled "$user_pid" || fail "the user's program $user_pid was not sampled: $(cat "$samples")"
close_program
orv_foreign_programs "$run" >>"$samples"
orv_guard_snapshot "${dirs[@]}" >"$work/after"
report="$(orv_guard_report "$work/before" "$work/after" "$samples")" ||
  fail "the user's program counted against the run: $report"
foreign="$(orv_guard_foreign "$work/before" "$work/after" "$samples")"
grep -q "^orvdesk $user_pid (.*orvdesk -c " <<<"$foreign" || fail "the user's program is not named: $foreign"
grep -qxF "  written: $log" <<<"$foreign" || fail "the user's log is not named: $foreign"
# Without the samples the same changes are the run's.
orv_guard_report "$work/before" "$work/after" >/dev/null && fail "the log counted as clean without the samples"

# A process of the run under the program's name writes there: it is no
# program of the user's, and the write counts against the run.
samples="$work/samples-run"
orv_guard_snapshot "${dirs[@]}" >"$work/before"
start_program "$work/go-run" "echo test >\"${dirs[1]}/orvdesk/test.log\"" ":" \
  ORV_TEST_RUN_ROOT="$run" HOME="$work/home"
run_pid=$program_pid
wait_file "${dirs[1]}/orvdesk/test.log" || fail "the run's process did not start"
orv_foreign_programs "$run" >>"$samples"
sampled "$run_pid" && fail "the run's process $run_pid was sampled as another program"
close_program
orv_guard_snapshot "${dirs[@]}" >"$work/after"
report="$(orv_guard_report "$work/before" "$work/after" "$samples")" && fail "the run's write was not caught"
grep -qxF "written: ${dirs[1]}/orvdesk/test.log" <<<"$report" || fail "the run's write is not named: $report"
[ -z "$(orv_guard_foreign "$work/before" "$work/after" "$samples")" ] || fail "the run's write was put on a program"

# The user's program ran earlier in the run and had ended: a later write in
# its folder is the run's.
now="$(date +%s)"
printf 'S\t%s\nP\t4242\t%s\t%s\t%s\t%s\torvdesk\nS\t%s\n' "$((now - 100))" "$((now - 120))" \
  "${dirs[1]}" "${dirs[2]}" "${dirs[3]}" "$((now - 90))" >"$work/samples-ended"
orv_guard_snapshot "${dirs[@]}" >"$work/before"
echo later >>"$log"
orv_guard_snapshot "${dirs[@]}" >"$work/after"
report="$(orv_guard_report "$work/before" "$work/after" "$work/samples-ended")" &&
  fail "a write after the user's program ended was not caught"
grep -qxF "written: $log" <<<"$report" || fail "the write after the end is not named: $report"

# A process of the run (it carries the run's folder in its environment) that
# outlives its parent, as a simulator whose test was killed does.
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

# Processes that end while they are read: listed, then gone before their
# environment (101), their command line (102, 201) or their state (202) is
# read. They are left out or sampled with what was read, without a word on
# stderr (the test command printed one line per such process and sample).
proc="$work/proc"
stat_line() { echo "$1 (orvdesk) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 500"; }
for pid in 101 102 103 201 202; do mkdir -p "$proc/$pid"; done
echo "btime 1000" >"$proc/stat"
for pid in 101 102 103; do echo orvdesk >"$proc/$pid/comm"; done
printf 'HOME=%s\0' "$work/home" >"$proc/102/environ"
printf 'ORV_TEST_RUN_ROOT=%s\0' "$run" | tee "$proc/103/environ" "$proc/201/environ" >"$proc/202/environ"
for pid in 102 103 201; do stat_line "$pid" >"$proc/$pid/stat"; done
sample="$(ORV_PROC_ROOT="$proc" orv_foreign_programs "$run" 2>"$work/proc-err")"
[ -s "$work/proc-err" ] && fail "a program gone meanwhile was reported: $(cat "$work/proc-err")"
grep -q "^P"$'\t'"101"$'\t' <<<"$sample" && fail "a program gone before its environment was sampled: $sample"
grep -qx "P"$'\t'"102"$'\t'"$((1000 + 500 / $(getconf CLK_TCK)))"$'\t'"$work/home/.local/share"$'\t.*' <<<"$sample" ||
  fail "a program gone before its command line was not sampled: $sample"
listed="$(ORV_PROC_ROOT="$proc" orv_run_survivors "$run" 2>"$work/proc-err")"
[ -s "$work/proc-err" ] && fail "a survivor gone meanwhile was reported: $(cat "$work/proc-err")"
[ "$listed" = $'103 \n201 ' ] || fail "survivors gone meanwhile: $listed"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all guard checks passed"
