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
