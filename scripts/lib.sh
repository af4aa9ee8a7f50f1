# Helpers shared by the scripts in this folder (sourced, not run).

# The build folder: $ORV_BUILD_DIR taken relative to the project root (an
# absolute path stays as it is), by default <root>/build.
orv_build_dir() {
  local root="$1" dir="${ORV_BUILD_DIR:-build}"
  case "$dir" in
    /*) ;;
    *) dir="$root/$dir" ;;
  esac
  echo "$dir"
}

# ccache settings under which a fresh clone in another folder (as CI makes)
# still hits the cache filled by earlier builds: paths are taken relative to
# the project root, and the compiler's working folder is left out of the hash.
orv_ccache_env() {
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$1}"
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
}

# Prints the tests that ctest's summary (in the log file $1) lists as
# skipped, not run or disabled, one per line ("12 - Suite.Case (Skipped)").
orv_tests_not_run() {
  awk '
    /^[0-9]+% tests passed/ { summary = 1 }
    summary && /^[ \t]+[0-9]+ - .* \((Skipped|Not Run|Disabled)\)$/ {
      sub(/^[ \t]+/, ""); print
    }' "$1"
}

# Starts Xvfb (1280x800x24, no TCP) on a display number it picks itself, its
# fifo and log in the folder $1; sets XVFB_PID and exports DISPLAY. Returns 1,
# with Xvfb's log on stderr, when it did not come up.
orv_start_xvfb() {
  local dir="$1" number=""
  mkfifo "$dir/displayfd"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/displayfd" >"$dir/xvfb.log" 2>&1 &
  XVFB_PID=$!
  # Xvfb writes its display number once it accepts connections; EOF (it died)
  # or the time bound ends the wait.
  read -r -t 60 number <"$dir/displayfd" || true
  if [ -z "$number" ]; then
    cat "$dir/xvfb.log" >&2 || true
    return 1
  fi
  export DISPLAY=":$number"
}

# What a test run must leave alone, one line an entry, sorted: the names at
# the top of the root folder $1, and every file and folder (with size,
# modification and change time) below the program's folders in the data,
# config and cache folders $2 $3 $4, the auto-start folder, and the folders
# that an empty storage path would put at the top of $1.
orv_guard_snapshot() {
  local root="${1%/}" data="$2" config="$3" cache="$4" d there=()
  for d in "$data/orvdesk" "$config/orvdesk" "$cache/orvdesk" "$config/autostart" \
    "$root/thumb" "$root/data" "$root/video" "$root/capture"; do
    if [ -e "$d" ]; then there+=("$d"); fi
  done
  {
    find "${root:-/}" -mindepth 1 -maxdepth 1 -printf '%p\n' 2>/dev/null
    if [ "${#there[@]}" -gt 0 ]; then find "${there[@]}" -printf '%p\t%s\t%T@\t%C@\n' 2>/dev/null; fi
  } | LC_ALL=C sort
}

# Programs that are not part of the test run $1 while they run: an orvdesk
# process without ORV_TEST_RUN_ROOT=$1 in its environment (a user trying the
# program during the run, or another run's). Prints one sample: a line
# "S<TAB>TIME", then for each such process
# "P<TAB>PID<TAB>START<TAB>DATA<TAB>CONFIG<TAB>CACHE<TAB>COMMAND" with its
# start time and the data, config and cache folders of its environment
# (times in seconds since the epoch). A process that ends while it is read is
# left out without a word.
#
# This and orv_run_survivors read the process table under ORV_PROC_ROOT
# (default /proc), so that a check can hand them one in which a process has
# gone half-way.
orv_foreign_programs() {
  local marker="ORV_TEST_RUN_ROOT=$1" f pid env stat key boot=0 tick home data config cache
  local proc="${ORV_PROC_ROOT:-/proc}"
  while read -r key stat; do
    if [ "$key" = btime ]; then boot="$stat"; fi
  done <"$proc/stat"
  tick="$(getconf CLK_TCK)"
  printf 'S\t%s\n' "$EPOCHSECONDS"
  for f in $(grep -lxF orvdesk "$proc"/[0-9]*/comm 2>/dev/null); do
    pid="${f#"$proc"/}"
    pid="${pid%/comm}"
    # Redirections apply left to right: stderr goes first, so that a process
    # gone since it was listed fails the open without a word.
    env="$(tr '\0' '\n' 2>/dev/null <"$proc/$pid/environ")" || continue
    grep -qxF -- "$marker" <<<"$env" && continue
    read -r stat 2>/dev/null <"$proc/$pid/stat" || continue
    stat="${stat##*) }"
    set -- $stat
    home="$(sed -n 's/^HOME=//p' <<<"$env")"
    data="$(sed -n 's/^XDG_DATA_HOME=//p' <<<"$env")"
    config="$(sed -n 's/^XDG_CONFIG_HOME=//p' <<<"$env")"
    cache="$(sed -n 's/^XDG_CACHE_HOME=//p' <<<"$env")"
    printf 'P\t%s\t%s\t%s\t%s\t%s\t%s\n' "$pid" "$((boot + ${20} / tick))" \
      "${data:-${home:+$home/.local/share}}" "${config:-${home:+$home/.config}}" "${cache:-${home:+$home/.cache}}" \
      "$(tr '\0' ' ' 2>/dev/null <"$proc/$pid/cmdline")"
  done
}

# Samples the programs that are not part of the run $1 into the file $2
# every second until it is ended (in the background).
orv_watch_foreign_programs() {
  while :; do
    orv_foreign_programs "$1" >>"$2" || true
    sleep 1
  done
}

# Sorts the changes between two snapshots (files $1 and $2) by who could
# have made them, given the samples of programs not part of the run (file
# $3, may be empty): one line a change, "-<TAB>written: PATH" (or
# "removed: PATH") for the run's, "PID<TAB>COMMAND<TAB>written: PATH" for
# a change in the folders of such a program while it ran (from a second
# before its start to the first sample that no longer saw it).
orv_guard_changes() {
  {
    LC_ALL=C comm -13 "$1" "$2" | awk -F'\t' '{ print "W\t" $1 "\t" $4 }'
    LC_ALL=C comm -23 "$1" "$2" | cut -f1 | while IFS= read -r path; do
      # A changed entry is listed as written already.
      if ! cut -f1 "$2" | grep -qxF -- "$path"; then printf 'R\t%s\n' "$path"; fi
    done
  } | awk -F'\t' -v samples="${3:-/dev/null}" '
    # After a sample: a program it did not see had ended by then.
    function ended(   k) {
      for (k in last) if (last[k] != sample && !(k in end)) end[k] = sample
    }
    BEGIN {
      while ((getline line < samples) > 0) {
        split(line, f, "\t")
        if (f[1] == "S") {
          if (sample != "") ended()
          sample = f[2]
          continue
        }
        k = f[2] "/" f[3]
        if (!(k in start)) {
          order[++n] = k
          pid[k] = f[2]
          start[k] = f[3]
          command[k] = f[7]
          folders[k] = ""
          if (f[4] != "") folders[k] = folders[k] "\t" f[4] "/orvdesk"
          if (f[5] != "") folders[k] = folders[k] "\t" f[5] "/orvdesk\t" f[5] "/autostart"
          if (f[6] != "") folders[k] = folders[k] "\t" f[6] "/orvdesk"
        }
        last[k] = sample
      }
      if (sample != "") ended()
    }
    function under(path, dirs,   d, i, count) {
      count = split(dirs, d, "\t")
      for (i = 2; i <= count; ++i)
        if (path == d[i] || index(path, d[i] "/") == 1) return 1
      return 0
    }
    {
      what = ($1 == "W" ? "written: " : "removed: ") $2
      by = "-"
      for (i = 1; i <= n; ++i) {
        k = order[i]
        if (!under($2, folders[k])) continue
        # Written before it started or after it ended: not by it.
        if ($1 == "W" && ($3 + 0 < start[k] - 1 || ((k in end) && $3 + 0 > end[k] + 1))) continue
        by = pid[k] "\t" command[k]
        break
      }
      print by "\t" what
    }'
}

# Compares two snapshots (files $1 and $2); prints "written: PATH" for each
# entry that is new or changed and "removed: PATH" for each one that went,
# and returns 1 when there is any. Changes that a program not part of the
# run made in its own folders while it ran (samples in file $3) are left
# out: orv_guard_foreign names them.
orv_guard_report() {
  local changes
  changes="$(orv_guard_changes "$@" | sed -n 's/^-\t//p')"
  [ -n "$changes" ] || return 0
  echo "$changes"
  return 1
}

# The changes that programs not part of the run made in their own folders
# while they ran (arguments as orv_guard_report): for each program a line
# "orvdesk PID (COMMAND)" and its changes below it, indented.
orv_guard_foreign() {
  orv_guard_changes "$@" | awk -F'\t' '
    $1 != "-" {
      if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1; head[$1] = "orvdesk " $1 " (" $2 ")" }
      lines[$1] = lines[$1] "  " $3 "\n"
    }
    END { for (i = 1; i <= n; ++i) printf "%s\n%s", head[order[i]], lines[order[i]] }'
}

# True when process $1 descends from process $2.
orv_descends_from() {
  local pid="$1" ancestor="$2" stat proc="${ORV_PROC_ROOT:-/proc}"
  while [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
    [ "$pid" = "$ancestor" ] && return 0
    read -r stat 2>/dev/null <"$proc/$pid/stat" || return 1
    stat="${stat##*) }"
    set -- $stat
    pid="$2"
  done
  return 1
}

# Prints "PID COMMAND" for each running process (not a zombie) whose
# environment holds ORV_TEST_RUN_ROOT=$1, other than this shell and its own
# children: the processes that a test run started and left behind.
orv_run_survivors() {
  local marker="ORV_TEST_RUN_ROOT=$1" f pid state proc="${ORV_PROC_ROOT:-/proc}"
  for f in $(grep -lzxF -- "$marker" "$proc"/[0-9]*/environ 2>/dev/null); do
    pid="${f#"$proc"/}"
    pid="${pid%/environ}"
    orv_descends_from "$pid" "$$" && continue
    read -r state 2>/dev/null <"$proc/$pid/stat" || continue
    state="${state##*) }"
    [ "${state%% *}" = "Z" ] && continue
    echo "$pid $(tr '\0' ' ' 2>/dev/null <"$proc/$pid/cmdline")"
  done
}

# Waits up to $2 seconds for the processes of the run $1 to end (a simulator
# stops shortly after its test), then lists those still running, ends them
# (by pid: TERM, then KILL) and returns 1; returns 0 when none is left.
orv_end_survivors() {
  local run="$1" deadline=$((SECONDS + $2)) left pid
  while :; do
    left="$(orv_run_survivors "$run")"
    [ -n "$left" ] || return 0
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.2
  done
  echo "$left"
  for pid in $(echo "$left" | cut -d' ' -f1); do kill -TERM "$pid" 2>/dev/null || true; done
  deadline=$((SECONDS + 5))
  while [ -n "$(orv_run_survivors "$run")" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
  for pid in $(orv_run_survivors "$run" | cut -d' ' -f1); do kill -KILL "$pid" 2>/dev/null || true; done
  return 1
}
