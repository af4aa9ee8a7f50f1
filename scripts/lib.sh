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
