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
# the top of the root folder $1, and every file and folder (with size and
# modification time) below the program's folders in the data, config and
# cache folders $2 $3 $4, the auto-start folder, and the folders that an
# empty storage path would put at the top of $1.
orv_guard_snapshot() {
  local root="${1%/}" data="$2" config="$3" cache="$4" d
  {
    find "${root:-/}" -mindepth 1 -maxdepth 1 -printf '%p\n' 2>/dev/null
    for d in "$data/orvdesk" "$config/orvdesk" "$cache/orvdesk" "$config/autostart" \
      "$root/thumb" "$root/data" "$root/video" "$root/capture"; do
      if [ -e "$d" ]; then find "$d" -printf '%p\t%s\t%T@\n' 2>/dev/null; fi
    done
  } | LC_ALL=C sort
}

# Compares two snapshots (files $1 and $2); prints "written: PATH" for each
# entry that is new or changed and "removed: PATH" for each one that went,
# and returns 1 when there is any.
orv_guard_report() {
  local changes
  changes="$(
    LC_ALL=C comm -13 "$1" "$2" | cut -f1 | sed 's/^/written: /'
    LC_ALL=C comm -23 "$1" "$2" | cut -f1 | while IFS= read -r path; do
      # A changed entry is listed as written already.
      if ! cut -f1 "$2" | grep -qxF -- "$path"; then echo "removed: $path"; fi
    done
  )"
  [ -n "$changes" ] || return 0
  echo "$changes"
  return 1
}

# True when process $1 descends from process $2.
orv_descends_from() {
  local pid="$1" ancestor="$2" stat
  while [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
    [ "$pid" = "$ancestor" ] && return 0
    read -r stat 2>/dev/null <"/proc/$pid/stat" || return 1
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
  local marker="ORV_TEST_RUN_ROOT=$1" f pid state
  for f in $(grep -lzxF -- "$marker" /proc/[0-9]*/environ 2>/dev/null); do
    pid="${f#/proc/}"
    pid="${pid%/environ}"
    orv_descends_from "$pid" "$$" && continue
    read -r state 2>/dev/null <"/proc/$pid/stat" || continue
    state="${state##*) }"
    [ "${state%% *}" = "Z" ] && continue
    echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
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
