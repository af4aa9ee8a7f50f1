#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
#
# ORV_BUILD_DIR  build folder, relative to the project root (default: build,
#                the folder the test script uses too, so both share one build)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$ROOT/scripts/lib.sh"
BUILD="$(orv_build_dir "$ROOT")"

bash "$ROOT/scripts/setup-deps.sh"
orv_ccache_env "$ROOT"

# Every option this script relies on is set here, so whatever configured the
# folder before (the test script, a sanitizer build) does not carry over.
# The test script sets them back the same way.
cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORV_SANITIZE=OFF \
  -DORV_BUILD_TESTS=OFF \
  -DORV_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target orvdesk
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec "$BUILD/src/orv/orvdesk" "$@"
