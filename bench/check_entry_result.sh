#!/usr/bin/env bash
# Checks how the benchmark runner judges one benchmark's run
# (bench/entry_result.sh): a missed verdict or a figure that could not be
# taken fails the run even when the benchmark exited 0, the reasons given
# are the benchmark's own lines, and a clean run passes.
#
#   check_entry_result.sh <bench/entry_result.sh>
set -uo pipefail
source "$1"

work="$(mktemp -d "${TMPDIR:-/tmp}/entry_result.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0

# Each case: name | what the benchmark printed (\n between lines) | its exit
# status | passes (yes/no) | the reasons given, joined by " / ".
cases=(
    "figures only|open -> first picture  median 12.0\nseek  median 3.0|0|yes|"
    "verdict ok|seek  median 40.0   player 1.20x ok (target 1.5x)|0|yes|"
    "miss left at exit 0|seek  median 90.0   player 2.40x MISSED (target 1.5x)|0|no|printed a missed verdict or a figure it could not take, yet exited 0 / seek  median 90.0   player 2.40x MISSED (target 1.5x)"
    "figure not taken at exit 0|seek at player -> picture  no result|0|no|printed a missed verdict or a figure it could not take, yet exited 0 / seek at player -> picture  no result"
    "limit missed at exit 0|GUI stalls within 50 ms: yes\nNOT OK|0|no|printed a missed verdict or a figure it could not take, yet exited 0 / NOT OK"
    "failed list|picture  median 90.0   player 2.40x MISSED (target 1.5x)\n\nfailed:\n  MISSED: [cloud] picture: player 2.40x MISSED (target 1.5x)\n  no result: [device] open|1|no|MISSED: [cloud] picture: player 2.40x MISSED (target 1.5x) / no result: [device] open"
    "limit missed|longest stall 60 ms\nNOT OK|1|no|NOT OK"
    "printed nothing||0|no|printed no figures"
    "stopped by the time limit|round 1 done|124|no|stopped after 1800 s"
    "crashed without a word|round 1 done|134|no|"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name printed rc passes reasons <<<"$c"
    if [ -n "$printed" ]; then printf '%b\n' "$printed" >"$work/out"; else : >"$work/out"; fi
    got=$(bench_entry_why "$work/out" "$rc" 1800)
    status=$?
    got_reasons=$(sed ':a;N;$!ba;s/\n/ \/ /g' <<<"$got")
    want_status=1
    [ "$passes" = yes ] && want_status=0
    if [ "$status" -ne "$want_status" ]; then
        echo "FAIL: $name: status $status, want $want_status"
        failures=$((failures + 1))
    fi
    if [ "$got_reasons" != "$reasons" ]; then
        echo "FAIL: $name: reasons"
        echo "  got:  $got_reasons"
        echo "  want: $reasons"
        failures=$((failures + 1))
    fi
done
if [ "$failures" -ne 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "all ${#cases[@]} cases passed"
