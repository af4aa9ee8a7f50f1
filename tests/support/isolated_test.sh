#!/bin/sh
# Runs one test process (the command in "$@") with folders of its own: home,
# data, config, cache, state, runtime and temp folders in a fresh folder that
# is removed when the process ends. CTest starts every test program through
# this, so no test reads or writes the user's settings, pictures or caches,
# and no two test processes share a folder.
#
# The fresh folder is made under $ORV_TEST_RUN_ROOT when set (the test
# script's folder for the run, removed after it even when a test was killed
# before it could clean up), else under $TMPDIR or /tmp.
set -u

base="${ORV_TEST_RUN_ROOT:-${TMPDIR:-/tmp}}"
if ! root="$(mktemp -d "$base/orvt.XXXXXX")"; then
  echo "isolated_test.sh: cannot make a folder under $base" >&2
  exit 1
fi
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$root"
}
trap cleanup EXIT
# Signals end the script after the test process has returned; EXIT cleans up.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if ! mkdir "$root/home" "$root/data" "$root/config" "$root/cache" "$root/state" "$root/run" "$root/tmp" ||
  ! chmod 700 "$root/run"; then
  echo "isolated_test.sh: cannot make the folders in $root" >&2
  exit 1
fi

# An X server that wants a cookie keeps working with the new home.
if [ -z "${XAUTHORITY:-}" ] && [ -n "${HOME:-}" ] && [ -f "$HOME/.Xauthority" ]; then
  export XAUTHORITY="$HOME/.Xauthority"
fi

export ORV_TEST_ROOT="$root"
export HOME="$root/home"
export XDG_DATA_HOME="$root/data"
export XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache"
export XDG_STATE_HOME="$root/state"
export XDG_RUNTIME_DIR="$root/run"
export TMPDIR="$root/tmp"
# No session bus: not the user's (the tests leave the desktop alone), and
# not one libdbus would start itself when the address is unset. That start
# forks from whichever thread first asks (Qt's accessibility bridge, with the
# GUI thread waiting for it), and under the sanitizer build the child can
# hang for good before its exec, on an allocator lock another thread held at
# the fork. An address where nothing listens fails at once: the same "no
# bus" without the fork.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/run/no-bus"

# A test on a real X server gets a server of its own: tests that move the
# pointer, stack windows or start a window manager would otherwise disturb
# each other when CTest runs them side by side on one display. Its screen is
# 1280x800 unless the test asks for another (ORV_TEST_XVFB_SCREEN, WxHxDepth).
if [ "${QT_QPA_PLATFORM:-}" = xcb ] && [ -z "${ORV_TEST_SHARED_DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  mkfifo "$root/displayfd"
  Xvfb -displayfd 3 -screen 0 "${ORV_TEST_XVFB_SCREEN:-1280x800x24}" -nolisten tcp 3>"$root/displayfd" >"$root/xvfb.log" 2>&1 &
  xvfb_pid=$!
  # Xvfb writes its display number once it accepts connections; its end
  # (a failed start) closes the pipe and ends the read.
  number=""
  read -r number <"$root/displayfd"
  if [ -z "$number" ]; then
    echo "isolated_test.sh: Xvfb did not start" >&2
    cat "$root/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$number"
fi

# Under the sanitizer build, the project's leak suppressions (see the file)
# unless the test gives its own file.
case "${LSAN_OPTIONS:-}" in
*suppressions=*) ;;
*) export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/lsan.supp" ;;
esac
# UndefinedBehaviorSanitizer reports and carries on by default, so a finding
# in a test that otherwise passes would only be a line in a log nobody reads:
# the first one ends the test process with a failure and its stack.
case "${UBSAN_OPTIONS:-}" in
*halt_on_error=*) ;;
*) export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1" ;;
esac

"$@"
status=$?
exit "$status"
