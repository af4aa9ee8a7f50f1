#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs the whole test suite.
# Usage: scripts/test.sh [extra ctest arguments]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${ORV_BUILD_DIR:-$ROOT/build}"

bash "$ROOT/scripts/setup-deps.sh"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${ORV_BUILD_TYPE:-RelWithDebInfo}" \
  -DORV_SANITIZE="${ORV_SANITIZE:-OFF}" >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

# Tests run without a display and without an audio device.
export QT_QPA_PLATFORM=offscreen
export SDL_AUDIODRIVER=dummy
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
