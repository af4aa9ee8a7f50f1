# How bench/run_all.sh judges one benchmark's run (sourced).
#
#   bench_entry_why <output file> <exit status> <time limit in s>
#
# Prints why the run failed, one reason a line (nothing when it passed), and
# returns 0 when it passed. The reasons are the lines a benchmark lists
# after a line "failed:", else its lines that say a verdict missed
# ("MISSED", "NOT OK") or a figure could not be taken ("no result"). A
# benchmark that prints such a line yet exits 0 has failed all the same: a
# miss that does not fail the run goes unseen. So has one that printed
# nothing. A run with another exit status and no such line gets no reason
# here (the caller adds what it printed on stderr).
bench_entry_why() {
    local out="$1" rc="$2" limit="$3" why
    why=$(sed -n '/^failed:$/,$p' "$out" | tail -n +2 | sed 's/^ *//')
    [ -n "$why" ] || why=$(grep -E 'MISSED|NOT OK|no result' "$out" | sed 's/^ *//')
    if [ "$rc" -eq 0 ]; then
        if [ -n "$why" ]; then
            echo "printed a missed verdict or a figure it could not take, yet exited 0"
            printf '%s\n' "$why"
            return 1
        fi
        if [ ! -s "$out" ]; then
            echo "printed no figures"
            return 1
        fi
        return 0
    fi
    if [ "$rc" -eq 124 ]; then echo "stopped after $limit s"; fi
    if [ -n "$why" ]; then printf '%s\n' "$why"; fi
    return 1
}
