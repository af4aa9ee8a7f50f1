#!/usr/bin/env bash
# Checks the run command's lock folder when there is no runtime folder
# (XDG_RUNTIME_DIR unset): it uses a folder of its own under the temp folder,
# and when something other than a folder stands at that path (a file, a link
# that leads nowhere) it says what stands there and what to do, exits 1
# before it installs or builds anything, and leaves that thing as it is.
# The package and build tools are stubs that note their call and fail.
#
#   check_run_lock_folder.sh <project root>
set -uo pipefail
project="$1"

work="$(mktemp -d "${TMPDIR:-/tmp}/run-lock-folder.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

export HOME="$work/home" XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp" ORV_BUILD_DIR="$work/build"
unset XDG_RUNTIME_DIR ORV_RUN_UPDATE
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$TMPDIR" "$work/bin" "$ORV_BUILD_DIR"
for tool in dpkg-query apt-get sudo cmake; do
  printf '#!/bin/sh\necho %s >>"%s/called"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH"
lock_dir="$TMPDIR/orvdesk-run-$(id -u)"

# What stands at the lock folder's path, made by each case.
for what in file dangling-link; do
  rm -rf "$lock_dir" "$work/called"
  case "$what" in
    file) echo "not a folder" >"$lock_dir" ;;
    dangling-link) ln -s "$work/nowhere" "$lock_dir" ;;
  esac
  before="$(ls -l "$lock_dir"; cat "$lock_dir" 2>/dev/null)"
  status=0
  out="$(timeout 300 bash "$project/scripts/run.sh" 2>&1)" || status=$?
  [ "$status" -eq 1 ] || fail "$what: exit $status, expected 1: $out"
  grep -qF "run.sh: $lock_dir, where this script keeps its lock, is not a folder; remove it, or set XDG_RUNTIME_DIR or TMPDIR to a folder of yours" <<<"$out" ||
    fail "$what: the run command did not say what stands at $lock_dir and what to do: $out"
  [ ! -e "$work/called" ] || fail "$what: the run command went on to: $(tr '\n' ' ' <"$work/called")"
  [ "$before" = "$(ls -l "$lock_dir"; cat "$lock_dir" 2>/dev/null)" ] || fail "$what: $lock_dir was changed"
done

# A folder there is the lock folder: the run takes its lock in it and goes
# on (to the package check, whose stub fails).
rm -rf "$lock_dir" "$work/called"
status=0
out="$(timeout 300 bash "$project/scripts/run.sh" 2>&1)" || status=$?
[ -d "$lock_dir" ] && [ -n "$(find "$lock_dir" -name 'orvdesk-run-*.lock')" ] ||
  fail "without a runtime folder the run command took no lock in $lock_dir: $out"
grep -q dpkg-query "$work/called" 2>/dev/null || fail "with its lock taken the run command did not go on: $out"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "ok"
